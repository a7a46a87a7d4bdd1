// The registry's text export format as platformctl reg import reads it: a
// file that is refused changes nothing and names a line of it.
#include "platform/registry/RegFile.h"

#include <algorithm>
#include <cstdlib>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<RegSectionEdit> sections;
    RegFileError error;
    if (!ParseRegFile(bytes, sections, error) && (!sections.empty() || error.line < 1)) {
        std::abort();
    }
    return 0;
}
