#include "editor/ScheduleFingerprint.h"

#include "platform/registry/Registry.h"
#include "store/ServiceKeys.h"

namespace {

// FNV-1a over the bytes handed to it.
class Hash {
public:
    void Add(const void* bytes, size_t size) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (size_t i = 0; i < size; ++i) {
            m_value = (m_value ^ p[i]) * 0x100000001b3ull;
        }
    }
    void Add(const std::u16string& text) {
        Add(text.data(), text.size() * sizeof(char16_t));
        const char16_t end = 0;
        Add(&end, sizeof end);
    }
    uint64_t Value() const { return m_value; }

private:
    uint64_t m_value = 0xcbf29ce484222325ull;
};

void AddValues(Hash& hash, const std::vector<platform::RegValue>& values) {
    for (const platform::RegValue& value : values) {
        hash.Add(value.name);
        const auto type = static_cast<uint32_t>(value.type);
        hash.Add(&type, sizeof type);
        hash.Add(value.data.data(), value.data.size());
    }
}

} // namespace

bool ScheduleFingerprint(const std::u16string& computer, uint64_t& fingerprint) {
    platform::RegistryKey hive;
    if (!platform::Succeeded(platform::RegistryKey::Connect(computer, hive))) {
        return false;
    }
    Hash hash;
    for (const char16_t* path : {EntriesKey, AllowKey}) {
        platform::RegistryKey key;
        if (!platform::Succeeded(hive.Open(path, key))) {
            // A missing key is part of what is stored too.
            hash.Add(std::u16string(u"-"));
            continue;
        }
        std::vector<platform::RegValue> values;
        if (!platform::Succeeded(key.QueryValues(values))) {
            return false;
        }
        AddValues(hash, values);
        const platform::Status scanned = key.ScanTree(2, [&hash](const platform::RegTreeKey& sub) {
            hash.Add(sub.path);
            AddValues(hash, sub.values);
        });
        if (!platform::Succeeded(scanned)) {
            return false;
        }
    }
    fingerprint = hash.Value();
    return true;
}
