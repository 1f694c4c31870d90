// The Zip directory reader over arbitrary bytes: the input is written out
// as an archive, an importer is made over it (which reads the central
// directory), and every member it lists is read back and looked up as a
// module. Any outcome is fine but a crash or a sanitizer report.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Umbrix.h"

namespace {

UmObject *zipimporter_type;
UmObject *directory_cache;
std::string archive_path;

void set_up() {
    Um_Initialize();
    UmObject *mod = UmImport_ImportModule("zipimport");
    if (mod == nullptr)
        abort();
    zipimporter_type = UmObject_GetAttrString(mod, "zipimporter");
    directory_cache = UmObject_GetAttrString(mod, "_zip_directory_cache");
    if (zipimporter_type == nullptr || directory_cache == nullptr)
        abort();
    archive_path = "/tmp/zipdir_fuzz." + std::to_string(getpid()) + ".zip";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool initialised = false;
    if (!initialised) {
        set_up();
        initialised = true;
    }
    FILE *fp = fopen(archive_path.c_str(), "wb");
    if (fp == nullptr)
        return 0;
    fwrite(data, 1, size, fp);
    fclose(fp);
    // Each input is a new archive under the same name.
    UmDict_Clear(directory_cache);

    UmObject *imp = UmObject_CallFunction(zipimporter_type, "(s)", archive_path.c_str());
    if (imp == nullptr) {
        UmErr_Clear();
        return 0;
    }
    UmObject *files = UmObject_GetAttrString(imp, "_files");
    if (files != nullptr && UmDict_Check(files)) {
        UmObject *keys = UmDict_Keys(files);
        int n = keys != nullptr ? UmList_GET_SIZE(keys) : 0;
        for (int i = 0; i < n && i < 64; i++) {
            UmObject *key = UmList_GET_ITEM(keys, i);
            UmObject *r = UmObject_CallMethod(imp, "get_data", "(O)", key);
            Um_XDECREF(r);
            UmErr_Clear();
            // The member's name without its suffix, as a module name.
            std::string name(UmString_AS_STRING(key), static_cast<size_t>(UmString_GET_SIZE(key)));
            size_t dot = name.rfind('.');
            if (dot != std::string::npos && dot > 0) {
                std::string module = name.substr(0, dot);
                r = UmObject_CallMethod(imp, "is_package", "(s)", module.c_str());
                Um_XDECREF(r);
                UmErr_Clear();
                r = UmObject_CallMethod(imp, "get_source", "(s)", module.c_str());
                Um_XDECREF(r);
                UmErr_Clear();
            }
        }
        Um_XDECREF(keys);
    }
    UmErr_Clear();
    Um_XDECREF(files);
    Um_DECREF(imp);
    return 0;
}
