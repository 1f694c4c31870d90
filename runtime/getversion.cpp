// The version, build, compiler, platform and legal-notice texts shown by
// the banner and published in sys.
#include "Umbrix.h"

namespace {

// Builds the version texts from the constants below and the platform macro; the full version
// string embeds the build info, and both are formatted anew on each call into static buffers
// shared by all callers.
constexpr int kBuildNumber = 11;
constexpr const char *kBuildDate = "Apr 29 2005";
constexpr const char *kBuildTime = "04:00:00";
constexpr const char *kCompiler = "\n[GCC 3.4.3]";

}  // namespace

const char *Um_GetBuildInfo(void) {
    static char buildinfo[50];
    UmOS_snprintf(buildinfo, sizeof buildinfo, "#%d, %.20s, %.9s", kBuildNumber, kBuildDate,
                  kBuildTime);
    return buildinfo;
}

const char *Um_GetCompiler(void) { return kCompiler; }

const char *Um_GetPlatform(void) { return UM_PLATFORM; }

const char *Um_GetVersion(void) {
    static char version[250];
    // At most 80 + 2 + 80 + 2 + 80 = 244 characters, so 250 bytes hold it.
    UmOS_snprintf(version, sizeof version, "%.80s (%.80s) %.80s", UM_VERSION, Um_GetBuildInfo(),
                  Um_GetCompiler());
    return version;
}

const char *Um_GetCopyright(void) {
    return "Copyright (c) The Umbrix authors.\n"
           "All Rights Reserved.";
}
