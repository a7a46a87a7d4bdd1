#pragma once

// Schedules for the benchmarks, written as the editor stores them but in
// one transaction, so that 100,000 entries take seconds, not minutes.
#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "store/ServiceKeys.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// One entry of the benchmark's schedules, as the editor stores it.
inline void AddEntryValues(platform::RegSectionEdit& key, const std::vector<int>& hours,
                           const std::vector<int>& minutes, const std::u16string& command) {
    using platform::ValueType;
    std::vector<uint8_t> hourMask(3), minuteMask(8);
    for (int hour : hours) {
        hourMask[hour / 8] |= static_cast<uint8_t>(1u << (hour % 8));
    }
    for (int minute : minutes) {
        minuteMask[minute / 8] |= static_cast<uint8_t>(1u << (minute % 8));
    }
    const std::vector<uint8_t> zero = {0, 0, 0, 0}, one = {1, 0, 0, 0}, two = {2, 0, 0, 0};
    key.values = {
        {u"CmdString", false, ValueType::String, platform::EncodeRegString(command)},
        {u"DOM", false, ValueType::Binary, {0xFF, 0xFF, 0xFF, 0x7F}},
        {u"DOW", false, ValueType::Binary, {0x7F}},
        {u"Hour", false, ValueType::Binary, hourMask},
        {u"Minute", false, ValueType::Binary, minuteMask},
        {u"Month", false, ValueType::Binary, {0xFF, 0x0F}},
        {u"Enabled", false, ValueType::Dword, one},
        {u"Impersonate", false, ValueType::Dword, zero},
        {u"UserName", false, ValueType::String, platform::EncodeRegString(u"")},
        {u"Domain", false, ValueType::String, platform::EncodeRegString(u"")},
        {u"Password", false, ValueType::String, platform::EncodeRegString(u"")},
        {u"Priority", false, ValueType::Dword, two},
        {u"Interact", false, ValueType::Dword, zero},
    };
}

// Writes `count` entries for each account in one transaction (as an import
// would), each account allowed and marked; the Entries and Allow keys are
// made when missing. Every `allowEvery`-th account is allowed.
inline void WriteSchedule(const std::vector<std::u16string>& accounts, int count,
                          const std::vector<int>& hours, const std::vector<int>& minutes,
                          const std::u16string& command, size_t allowEvery = 1) {
    platform::RegSectionEdit entries{EntriesKey, false, {}};
    platform::RegSectionEdit allow{AllowKey, false, {}};
    std::vector<platform::RegSectionEdit> sections;
    for (size_t a = 0; a < accounts.size(); ++a) {
        const std::u16string& account = accounts[a];
        const std::vector<uint8_t> marker = {1, 2, 3, 4};
        entries.values.push_back({account, false, platform::ValueType::Binary, marker});
        if (a % allowEvery == 0) {
            allow.values.push_back({account, false, platform::ValueType::Binary, marker});
        }
        for (int i = 1; i <= count; ++i) {
            platform::RegSectionEdit key{std::u16string(EntriesKey) + u"\\" + account + u"\\" +
                                             platform::FromUtf8(std::to_string(i)),
                                         false,
                                         {}};
            AddEntryValues(key, hours, minutes, command);
            sections.push_back(std::move(key));
        }
    }
    sections.insert(sections.begin(), std::move(allow));
    sections.insert(sections.begin(), std::move(entries));
    platform::RegistryKey hive;
    if (!platform::Succeeded(platform::RegistryKey::Connect(u"", hive)) ||
        !platform::Succeeded(hive.Apply(sections))) {
        std::fprintf(stderr, "writing the schedule failed\n");
        std::exit(1);
    }
}

// The numbers of a comma list ("5,6,7"); "-1" or empty gives none.
inline std::vector<int> MaskBits(const std::string& list) {
    std::vector<int> bits;
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        const int bit = std::atoi(list.substr(start, end - start).c_str());
        if (bit >= 0) {
            bits.push_back(bit);
        }
        start = end + 1;
    }
    return bits;
}
