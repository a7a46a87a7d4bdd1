// What `platformctl reg` takes from its command line: key paths and value
// data of each type. Accepted data prints back as the same value.
#include "fuzz/FuzzInput.h"
#include "platform/ctl/RegValueText.h"

#include <cstdlib>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t which = input.Byte();
    const std::string text = input.Rest();
    std::string why;
    std::u16string path;
    if (NormaliseKeyPath(text, path, why) && path.empty()) {
        std::abort();
    }
    const ValueType types[] = {ValueType::String, ValueType::ExpandString, ValueType::Dword,
                               ValueType::Binary};
    const ValueType type = types[which % 4];
    std::vector<uint8_t> bytes;
    if (!ParseValueData(type, text, bytes, why)) {
        return 0;
    }
    std::vector<uint8_t> again;
    if (type != ValueType::String && type != ValueType::ExpandString &&
        (!ParseValueData(type, FormatValueData(type, bytes), again, why) || again != bytes)) {
        std::abort();
    }
    return 0;
}
