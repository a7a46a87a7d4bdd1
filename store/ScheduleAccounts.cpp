/*
 * Collects the value names under a computer's Entries and Allow keys into one set, where a name
 * found in both appears once.
 */
#include "store/ScheduleAccounts.h"

#include "platform/registry/Registry.h"
#include "store/ServiceKeys.h"

#include <vector>

namespace {

void AddValueNames(const platform::RegistryKey& hive, const char16_t* path,
                   std::unordered_set<std::u16string>& names) {
    platform::RegistryKey key;
    std::vector<platform::RegValue> values;
    // A key that cannot be opened or read adds nothing, and names from the other key are still
    // returned.
    if (!platform::Succeeded(hive.Open(path, key)) || !platform::Succeeded(key.QueryValues(values)))
        return;
    for (platform::RegValue& value : values) {
        // A key's default value has no name and stands for no account.
        if (!value.name.empty())
            names.insert(std::move(value.name));
    }
}

} // namespace

std::unordered_set<std::u16string> NamesInSchedule(const std::u16string& computer) {
    std::unordered_set<std::u16string> names;
    platform::RegistryKey hive;
    if (!platform::Succeeded(platform::RegistryKey::Connect(computer, hive)))
        return names;
    AddValueNames(hive, EntriesKey, names);
    AddValueNames(hive, AllowKey, names);
    return names;
}
