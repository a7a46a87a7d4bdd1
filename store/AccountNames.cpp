#include "store/AccountNames.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "store/ServiceKeys.h"

#include <map>

std::vector<std::u16string> CaseTwins(const std::vector<std::u16string>& names) {
    // Grouping indexes rather than names keeps the result in step with the input. Ann, ann and Bob
    // give ann, Ann and an empty text; Ann listed twice gives two empty ones.
    std::map<std::u16string, std::vector<size_t>> byCapitals;
    for (size_t i = 0; i < names.size(); ++i) {
        byCapitals[platform::UpperCase(names[i])].push_back(i);
    }
    std::vector<std::u16string> twins(names.size());
    for (const auto& [capitals, indexes] : byCapitals) {
        for (size_t i : indexes) {
            for (size_t j : indexes) {
                // The same account listed twice is no collision.
                if (names[j] != names[i]) {
                    twins[i] = names[j];
                    break;
                }
            }
        }
    }
    return twins;
}

std::u16string CaseTwinWarning(const std::u16string& name, const std::u16string& twin) {
    return u"The accounts " + name + u" and " + twin +
           u" differ only in letter case, which the registry does not tell apart; neither "
           u"one's schedule is run";
}

std::u16string StoredCaseTwin(const platform::RegistryKey& hive, const std::u16string& account) {
    for (const char16_t* path : {EntriesKey, AllowKey}) {
        platform::RegistryKey key;
        std::u16string stored;
        if (platform::Succeeded(hive.Open(path, key)) &&
            platform::Succeeded(key.QueryValueName(account, stored)) && stored != account)
            return stored;
    }
    return std::u16string();
}
