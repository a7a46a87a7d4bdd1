#pragma once

#include <string>
#include <vector>

namespace platform {
class RegistryKey;
}

// Account names that the registry cannot tell apart: it finds keys and
// values by the name in capitals, while Unix names keep their letter case
// (`useradd --badname`), so "Ann" and "ann" would share one schedule and one
// permission. For each name, the first other name equal to it in capitals,
// or empty when it has none.
std::vector<std::u16string> CaseTwins(const std::vector<std::u16string>& names);

// What the service logs and the editor shows for such a pair.
std::u16string CaseTwinWarning(const std::u16string& name, const std::u16string& twin);

// The account, other than `account` but equal to it in capitals, that the
// registry of `hive` keeps a schedule marker or an Allow value for; empty
// when there is none. A write for `account` would land on that account's.
std::u16string StoredCaseTwin(const platform::RegistryKey& hive, const std::u16string& account);
