// setup.inf as the installer reads it from its medium: a description it
// accepts names only plain files, never a folder or a way out of one.
#include "setup/toolkit/SetupInf.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetupInf inf;
    if (!inf.Parse(std::string(reinterpret_cast<const char*>(data), size))) {
        return 0;
    }
    for (const char* section : {"Service Files", "Standard Files"}) {
        std::vector<std::string> files;
        if (!inf.SectionFiles(section, files)) {
            continue;
        }
        for (const std::string& file : files) {
            if (file.empty() || file == "." || file == ".." ||
                file.find_first_of("/\\:") != std::string::npos) {
                std::abort();
            }
        }
    }
    return 0;
}
