// The entry points of the registry services library "ADVAPI32.DLL": the
// platform's classic registry calls with 8-bit (UTF-8) texts, over this
// computer's registry. Keys are opaque handles (see KeyHandleTable); the
// results are the platform's error codes, 0 for success.

#include "platform/common/Status.h"
#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "setup/advapi32/KeyHandleTable.h"

#include <cstdint>
#include <cstring>

#define REG_EXPORT extern "C" __attribute__((visibility("default")))

using RegHandle = void*;

namespace {

constexpr uint32_t kRegSz = 1;

uintptr_t HandleValue(RegHandle handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

int32_t Result(platform::Status s) {
    return static_cast<int32_t>(platform::Code(s));
}

std::u16string Wide(const char* text) {
    return text != nullptr ? platform::FromUtf8(text) : std::u16string();
}

// Opens (or creates) the subkey and hands out a handle to it.
int32_t OpenOrCreate(RegHandle parent, const char* subKey, RegHandle* result, bool create) {
    if (result == nullptr) {
        return Result(platform::Status::InvalidParameter);
    }
    platform::RegistryKey key;
    const std::u16string path = Wide(subKey);
    const platform::Status s =
        KeyHandleTable::Instance().With(HandleValue(parent), [&](platform::RegistryKey& from) {
            return create ? from.Create(path, u"", key) : from.Open(path, key);
        });
    if (!platform::Succeeded(s)) {
        return Result(s);
    }
    *result = reinterpret_cast<RegHandle>(KeyHandleTable::Instance().Add(std::move(key)));
    return 0;
}

} // namespace

REG_EXPORT int32_t RegCloseKey(RegHandle key) {
    return KeyHandleTable::Instance().Remove(HandleValue(key))
               ? 0
               : Result(platform::Status::InvalidHandle);
}

REG_EXPORT int32_t RegCreateKeyA(RegHandle parent, const char* subKey, RegHandle* result) {
    return OpenOrCreate(parent, subKey, result, true);
}

REG_EXPORT int32_t RegOpenKeyA(RegHandle parent, const char* subKey, RegHandle* result) {
    return OpenOrCreate(parent, subKey, result, false);
}

// Deletes a subkey that has no subkeys of its own.
REG_EXPORT int32_t RegDeleteKeyA(RegHandle parent, const char* subKey) {
    const std::u16string name = Wide(subKey);
    if (name.empty()) {
        return Result(platform::Status::InvalidParameter);
    }
    return Result(KeyHandleTable::Instance().With(
        HandleValue(parent), [&](platform::RegistryKey& from) { return from.DeleteKey(name); }));
}

// The default value of a subkey (of the key itself for an empty name), as
// text. A key without one reads as the empty text. With a null buffer, or
// one too small (ERROR_MORE_DATA), *size receives the bytes needed,
// terminating zero counted.
REG_EXPORT int32_t RegQueryValueA(RegHandle parent, const char* subKey, char* value,
                                  int32_t* size) {
    std::u16string text;
    bool found = false;
    const std::u16string path = Wide(subKey);
    const platform::Status s =
        KeyHandleTable::Instance().With(HandleValue(parent), [&](platform::RegistryKey& from) {
            platform::RegistryKey key;
            platform::Status opened = from.Open(path, key);
            if (!platform::Succeeded(opened)) {
                return opened;
            }
            platform::ValueType type = platform::ValueType::None;
            std::vector<uint8_t> data;
            const platform::Status read = key.QueryValue(u"", type, data);
            if (read == platform::Status::NotFound) {
                return platform::Status::Success;
            }
            if (!platform::Succeeded(read)) {
                return read;
            }
            if (type != platform::ValueType::String && type != platform::ValueType::ExpandString) {
                return platform::Status::BadFormat;
            }
            text = platform::DecodeRegString(data.data(), static_cast<uint32_t>(data.size()));
            found = true;
            return platform::Status::Success;
        });
    if (!platform::Succeeded(s)) {
        return Result(s);
    }
    const std::string bytes = found ? platform::ToUtf8(text) : std::string();
    const int32_t needed = static_cast<int32_t>(bytes.size() + 1);
    if (value == nullptr) {
        if (size != nullptr) {
            *size = needed;
        }
        return 0;
    }
    if (size == nullptr) {
        return Result(platform::Status::InvalidParameter);
    }
    if (*size < needed) {
        *size = needed;
        return Result(platform::Status::MoreData);
    }
    std::memcpy(value, bytes.c_str(), bytes.size() + 1);
    *size = needed;
    return 0;
}

// Sets the default value of a subkey, created when missing, to a text; the
// length comes from the text itself, as the classic call ignores `size`.
REG_EXPORT int32_t RegSetValueA(RegHandle parent, const char* subKey, uint32_t type,
                                const char* data, uint32_t size) {
    (void)size;
    if (type != kRegSz || data == nullptr) {
        return Result(platform::Status::InvalidParameter);
    }
    const std::u16string path = Wide(subKey);
    const std::u16string text = Wide(data);
    return Result(
        KeyHandleTable::Instance().With(HandleValue(parent), [&](platform::RegistryKey& from) {
            platform::RegistryKey key;
            platform::Status s = from.Create(path, u"", key);
            return platform::Succeeded(s) ? key.SetString(u"", text) : s;
        }));
}
