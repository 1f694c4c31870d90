/* The codec registry: search functions, the codec cache and the named
   error handlers. */
#ifndef UM_CODECS_H
#define UM_CODECS_H

#include "object.h"

UM_BEGIN_DECLS

/* Creates the registry of the current interpreter on first use (the
   standard error handlers, then an import of the encodings package). */
UmAPI_FUNC(int) _UmCodecRegistry_Init(void);

UmAPI_FUNC(int) UmCodec_Register(UmObject *search_function);
UmAPI_FUNC(UmObject *) _UmCodec_Lookup(const char *encoding);
UmAPI_FUNC(UmObject *) UmCodec_Encode(UmObject *object, const char *encoding, const char *errors);
UmAPI_FUNC(UmObject *) UmCodec_Decode(UmObject *object, const char *encoding, const char *errors);
UmAPI_FUNC(UmObject *) UmCodec_Encoder(const char *encoding);
UmAPI_FUNC(UmObject *) UmCodec_Decoder(const char *encoding);
UmAPI_FUNC(UmObject *) UmCodec_StreamReader(const char *encoding, UmObject *stream,
                                            const char *errors);
UmAPI_FUNC(UmObject *) UmCodec_StreamWriter(const char *encoding, UmObject *stream,
                                            const char *errors);

UmAPI_FUNC(int) UmCodec_RegisterError(const char *name, UmObject *error);
UmAPI_FUNC(UmObject *) UmCodec_LookupError(const char *name);
UmAPI_FUNC(UmObject *) UmCodec_StrictErrors(UmObject *exc);
UmAPI_FUNC(UmObject *) UmCodec_IgnoreErrors(UmObject *exc);
UmAPI_FUNC(UmObject *) UmCodec_ReplaceErrors(UmObject *exc);
UmAPI_FUNC(UmObject *) UmCodec_XMLCharRefReplaceErrors(UmObject *exc);
UmAPI_FUNC(UmObject *) UmCodec_BackslashReplaceErrors(UmObject *exc);

UM_END_DECLS

#endif /* UM_CODECS_H */
