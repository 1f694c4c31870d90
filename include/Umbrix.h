/* The whole C-level interface of the interpreter, for the interpreter's
   own sources and for extension modules. */
#ifndef UMBRIX_H
#define UMBRIX_H

#include <assert.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "umconfig.h"
#include "umport.h"
#include "umem.h"
#include "object.h"
#include "objimpl.h"

#include "intobject.h"
#include "boolobject.h"
#include "longobject.h"
#include "floatobject.h"
#include "complexobject.h"
#include "rangeobject.h"
#include "stringobject.h"
#include "unicodeobject.h"
#include "bufferobject.h"
#include "tupleobject.h"
#include "listobject.h"
#include "dictobject.h"
#include "setobject.h"
#include "methodobject.h"
#include "moduleobject.h"
#include "funcobject.h"
#include "cellobject.h"
#include "classobject.h"
#include "fileobject.h"
#include "cobject.h"
#include "iterobject.h"
#include "sliceobject.h"
#include "descrobject.h"
#include "weakrefobject.h"
#include "structseq.h"

#include "codecs.h"
#include "umerrors.h"
#include "umstate.h"
#include "umpin.h"
#include "modsupport.h"
#include "umrun.h"
#include "ceval.h"
#include "sysmodule.h"
#include "import.h"
#include "code.h"
#include "compile.h"
#include "umthread.h"
#include "abstract.h"
#include "frameobject.h"
#include "traceback.h"
#include "genobject.h"

#endif /* UMBRIX_H */
