#include "TabFixture.h"

#include "kelvantab/CrontabParser.h"
#include "kelvantab/EntryLines.h"
#include "kelvantab/ScheduleChange.h"
#include "store/StoreMessage.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

using platform::RegistryKey;
using platform::Succeeded;

namespace {

// Writes a key's values first and then goes down into its subkeys, so one text covers the tree. A
// value n under path p holding the bytes 01 and ff gives the line "p n = 01 ff".
void DumpKey(const RegistryKey& key, const std::string& path, std::string& out) {
    for (uint32_t i = 0;; ++i) {
        std::u16string name;
        if (!Succeeded(key.EnumValue(i, name)))
            break;
        platform::ValueType type = platform::ValueType::None;
        std::vector<uint8_t> data;
        key.QueryValue(name, type, data);
        out += path + " " + platform::ToUtf8(name) + " =";
        for (uint8_t b : data) {
            // Room for a space, two hex digits and the terminating null.
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", b);
            out += hex;
        }
        out += "\n";
    }
    for (uint32_t i = 0;; ++i) {
        std::u16string name;
        if (!Succeeded(key.EnumKey(i, name)))
            break;
        RegistryKey sub;
        if (Succeeded(key.Open(name, sub)))
            DumpKey(sub, path + "\\" + platform::ToUtf8(name), out);
    }
}

} // namespace

void TabFixture::SetUp() {
    ComputerFixture::SetUp();
    ASSERT_EQ(EnsurePasswordKeyPair(), 0);
    const std::string pattern = testsupport::MakeTestFolder("kvtab-work");
    ASSERT_FALSE(pattern.empty());
    m_work = pattern;
    // Every account may write here; sticky, as /tmp, so that none can
    // replace what another made (a computer root below it stays trusted).
    std::filesystem::permissions(m_work,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
}

void TabFixture::TearDown() {
    testsupport::RemoveTestFolder(m_work);
    ComputerFixture::TearDown();
}

std::string TabFixture::Dump() const {
    std::string out;
    RegistryKey service;
    if (Succeeded(Hive().Open(ServiceKey, service)))
        DumpKey(service, "kelvand2", out);
    return out;
}

std::unique_ptr<CTabEntry> TabFixture::Load(const std::string& account) const {
    auto tab = std::make_unique<CTabEntry>();
    tab->InitAccount(platform::FromUtf8(account), u"", 1, u"");
    return tab;
}

std::string TabFixture::EntryTexts(const std::string& account) const {
    std::vector<std::string> lines;
    const std::unique_ptr<CTabEntry> tab = Load(account);
    for (const auto& e : tab->EntryList) {
        std::string line = platform::ToUtf8(e->CmdString) + " |";
        for (size_t i = 0; i < CCronEntry::ScheduleSize; ++i)
            line += " " + std::to_string(e->Schedule()[i]);
        line += " | " + std::to_string(e->Enabled) + " " + std::to_string(e->Impersonate) + " " +
                platform::ToUtf8(e->UserName) + " " + platform::ToUtf8(e->Domain) + " " +
                std::to_string(e->Priority) + " " + std::to_string(e->Interact) + " " +
                std::to_string(e->TimeLimit) + " " + std::to_string(e->Overlap) + "\n";
        lines.push_back(line);
    }
    // Sorting keeps the order of the entry list out of the comparison.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines)
        out += line;
    return out;
}

int TabFixture::ApplyRefusedHalfWay(const std::u16string& computer, const std::u16string& account,
                                    std::vector<std::u16string>& messages) {
    CrontabParser parser({});
    if (!parser.Parse("*/5 * * * * first new\n*/7 * * * * second new\n*/9 * * * * refused\n"))
        return -1;
    AccountChange change;
    change.account = account;
    // Numbering from 100 keeps the new entries apart from 1 and 2, which the same change deletes.
    uint32_t number = 100;
    for (const CrontabLine& line : parser.Lines()) {
        for (CCronEntry e : EntriesFromLine(line, computer)) {
            e.EntryNumber = number++;
            change.writes.push_back(e);
        }
    }
    // The write to be refused is the last one, so there are earlier writes to take back.
    CCronEntry& refused = change.writes.back();
    refused.Impersonate = 1;
    refused.UserName = u"nobody";
    refused.Domain = computer;
    refused.Password = u"sealed1:AAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    refused.PasswordSealed = 1;
    change.deletes = {1, 2};
    change.allow = 1;
    // The sink holds a reference to the caller's messages, so the previous one must be put back
    // before returning.
    const StoreProblemSink previous =
        SetStoreProblemSink([&](const StoreProblem& problem) { messages.push_back(problem.text); });
    const int result = ApplyChanges(computer, {change});
    SetStoreProblemSink(previous);
    return result;
}

std::string TabFixture::File(const std::string& name, const std::string& text) const {
    const std::string path = m_work + "/" + name;
    WriteText(path, text);
    return path;
}
