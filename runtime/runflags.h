// The compiler-flags record for the run functions and the driver while the
// compiler's header is not in the build yet.
#ifndef UM_RUNTIME_RUNFLAGS_H
#define UM_RUNTIME_RUNFLAGS_H

#if !__has_include("compile.h")
typedef struct {
    int cf_flags;
} UmCompilerFlags;
#define UMCF_SOURCE_IS_UTF8 0x0100
#define UMCF_DONT_IMPLY_DEDENT 0x0200
#define UM_RUNFLAGS_FALLBACK 1
#endif

#endif  // UM_RUNTIME_RUNFLAGS_H
