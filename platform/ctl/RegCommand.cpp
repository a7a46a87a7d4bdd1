// platformctl reg: reads and writes one computer's HKEY_LOCAL_MACHINE.
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/ctl/RegValueText.h"
#include "platform/registry/Registry.h"

#include <cstdio>
#include <optional>

using namespace platform;

namespace {

constexpr int kFound = 0;
constexpr int kNotFound = 1;
constexpr int kUsage = 2;

struct RegArguments {
    std::string action;
    std::string key;
    std::optional<std::string> value;
    std::optional<std::string> type;
    std::optional<std::string> data;
};

int UsageError(const std::string& why) {
    std::fprintf(stderr, "platformctl reg: %s\n", why.c_str());
    std::fprintf(stderr, "usage: platformctl reg query|add|delete KEY [--value NAME "
                         "[--type REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY --data DATA]]\n");
    return kUsage;
}

// One line naming what failed and the system's text for why.
int Failure(const std::string& what, Status s) {
    // "Not found" reads better for keys and values than the file-system wording.
    std::string text = s == Status::NotFound ? "not found" : ToUtf8(FormatStatusText(Code(s)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    std::fprintf(stderr, "platformctl reg: %s: %s (error %u)\n", what.c_str(),
                 text.empty() ? "failed" : text.c_str(), Code(s));
    return s == Status::InvalidParameter ? kUsage : kNotFound;
}

bool ParseArguments(const std::vector<std::string>& args, RegArguments& parsed, std::string& why) {
    if (args.size() < 2) {
        why = args.empty() ? "no action given" : "no key given";
        return false;
    }
    parsed.action = args[0];
    parsed.key = args[1];
    for (size_t i = 2; i < args.size(); i += 2) {
        std::optional<std::string>* slot = args[i] == "--value"  ? &parsed.value
                                           : args[i] == "--type" ? &parsed.type
                                           : args[i] == "--data" ? &parsed.data
                                                                 : nullptr;
        if (slot == nullptr) {
            why = "unknown option '" + args[i] + "'";
            return false;
        }
        if (i + 1 >= args.size()) {
            why = "option " + args[i] + " needs an argument";
            return false;
        }
        if (slot->has_value()) {
            why = "option " + args[i] + " given twice";
            return false;
        }
        *slot = args[i + 1];
    }
    if ((parsed.type || parsed.data) && !parsed.value) {
        why = "--type and --data need --value";
        return false;
    }
    if ((parsed.type || parsed.data) && parsed.action != "add") {
        why = "--type and --data belong to 'add'";
        return false;
    }
    return true;
}

// The value's name as it was written, which the lookup ignored the case of;
// the line is then the same as in the key's full listing.
std::u16string StoredValueName(const RegistryKey& key, const std::u16string& name) {
    std::u16string stored;
    for (uint32_t i = 0; Succeeded(key.EnumValue(i, stored, UINT32_MAX)); ++i) {
        if (EqualsNoCase(stored, name)) {
            return stored;
        }
    }
    return name;
}

// A value that the listing named and that cannot be read now is a failure
// of the listing, never a line left out.
Status PrintValue(const RegistryKey& key, const std::u16string& name) {
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;
    const Status s = key.QueryValue(name, type, data);
    if (Succeeded(s)) {
        std::printf("%s\t%s\t%s\n", ToUtf8(name).c_str(), ValueTypeName(type).c_str(),
                    FormatValueData(type, data).c_str());
    }
    return s;
}

int Query(RegistryKey& hive, const RegArguments& args, const std::u16string& path) {
    RegistryKey key;
    Status s = hive.Open(path, key);
    if (!Succeeded(s)) {
        return Failure("cannot open key '" + args.key + "'", s);
    }
    if (args.value) {
        const std::u16string name = FromUtf8(*args.value);
        ValueType type = ValueType::None;
        std::vector<uint8_t> data;
        s = key.QueryValue(name, type, data);
        if (!Succeeded(s)) {
            return Failure("cannot read value '" + *args.value + "' of '" + args.key + "'", s);
        }
        std::printf("%s\t%s\t%s\n", ToUtf8(StoredValueName(key, name)).c_str(),
                    ValueTypeName(type).c_str(), FormatValueData(type, data).c_str());
        return kFound;
    }
    std::u16string name;
    uint32_t index = 0;
    // Names up to the platform's limit of value names; longer ones were not
    // written by the platform's own tools.
    constexpr uint32_t kMaxValueName = 16383;
    while (Succeeded(s = key.EnumValue(index, name, kMaxValueName))) {
        s = PrintValue(key, name);
        if (!Succeeded(s)) {
            return Failure("cannot read value '" + ToUtf8(name) + "' of '" + args.key + "'", s);
        }
        ++index;
    }
    if (s != Status::NoMoreItems) {
        return Failure("cannot list the values of '" + args.key + "'", s);
    }
    index = 0;
    while (Succeeded(s = key.EnumKey(index, name))) {
        std::printf("%s\\%s\n", args.key.c_str(), ToUtf8(name).c_str());
        ++index;
    }
    if (s != Status::NoMoreItems) {
        return Failure("cannot list the subkeys of '" + args.key + "'", s);
    }
    return kFound;
}

int Add(RegistryKey& hive, const RegArguments& args, const std::u16string& path) {
    // Everything is checked before anything is written.
    ValueType type = ValueType::String;
    std::vector<uint8_t> bytes;
    if (args.value) {
        if (args.type && !ParseValueType(*args.type, type)) {
            return UsageError("unknown value type '" + *args.type +
                              "' (REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY)");
        }
        std::string why;
        if (!ParseValueData(type, args.data.value_or(""), bytes, why)) {
            return UsageError(why);
        }
    }
    RegistryKey key;
    Status s = hive.Create(path, u"REG_SZ", key);
    if (!Succeeded(s)) {
        return Failure("cannot create key '" + args.key + "'", s);
    }
    if (args.value) {
        s = key.SetValue(FromUtf8(*args.value), type, bytes.data(),
                         static_cast<uint32_t>(bytes.size()));
        if (!Succeeded(s)) {
            return Failure("cannot set value '" + *args.value + "' of '" + args.key + "'", s);
        }
    }
    return kFound;
}

int Delete(RegistryKey& hive, const RegArguments& args, const std::u16string& path) {
    Status s;
    if (args.value) {
        RegistryKey key;
        s = hive.Open(path, key);
        if (!Succeeded(s)) {
            return Failure("cannot open key '" + args.key + "'", s);
        }
        s = key.DeleteValue(FromUtf8(*args.value));
        if (!Succeeded(s)) {
            return Failure("cannot delete value '" + *args.value + "' of '" + args.key + "'", s);
        }
        return kFound;
    }
    s = hive.DeleteTree(path);
    if (!Succeeded(s)) {
        return Failure("cannot delete key '" + args.key + "'", s);
    }
    return kFound;
}

} // namespace

int RunRegCommand(const CommandContext& context, const std::vector<std::string>& args) {
    RegArguments parsed;
    std::string why;
    if (!ParseArguments(args, parsed, why)) {
        return UsageError(why);
    }
    int (*action)(RegistryKey&, const RegArguments&, const std::u16string&) =
        parsed.action == "query"    ? Query
        : parsed.action == "add"    ? Add
        : parsed.action == "delete" ? Delete
                                    : nullptr;
    if (action == nullptr) {
        return UsageError("unknown action '" + parsed.action + "'");
    }
    std::u16string path;
    if (!NormaliseKeyPath(parsed.key, path, why)) {
        return UsageError("malformed key '" + parsed.key + "': " + why);
    }
    RegistryKey hive;
    const Status s = RegistryKey::Connect(context.computer, hive);
    if (!Succeeded(s)) {
        const std::string computer =
            context.computer.empty() ? "this computer" : "'" + ToUtf8(context.computer) + "'";
        return Failure("cannot open the registry of " + computer, s);
    }
    return action(hive, parsed, path);
}
