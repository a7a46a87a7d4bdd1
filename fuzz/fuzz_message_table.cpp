// A program's message table as the event viewer reads it from the file the
// source's registration names (anybody's program), and the texts it holds
// formatted with insertion strings from a record.
#include "fuzz/FuzzInput.h"
#include "platform/eventlog/MessageTable.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    std::vector<std::u16string> strings;
    for (uint8_t count = input.Byte() % 8; count > 0; --count) {
        strings.push_back(input.Wide());
    }
    const uint32_t id = input.Number();
    const std::u16string direct = input.Wide();
    FormatMessageText(direct, strings);
    const std::string section = input.Rest();
    MessageTable table;
    if (MessageTable::Parse(section.data(), section.size(), table) != Status::Success) {
        return 0;
    }
    std::u16string text;
    if (table.Find(id, text) == Status::Success) {
        FormatMessageText(text, strings);
    }
    return 0;
}
