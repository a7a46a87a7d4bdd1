// platformctl reg: reads and writes one computer's HKEY_LOCAL_MACHINE.
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/ctl/RegValueText.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

using namespace platform;

namespace {

// The exit statuses. kFound also stands for plain success, and kNotFound for failures other than a
// missing key, such as a file that can't be written.
constexpr int kFound = 0;
constexpr int kNotFound = 1;
constexpr int kUsage = 2;

// The parsed form of query, add and delete. The optionals tell an option that was left out from
// one given with an empty argument, which the duplicate check and the choice between key and value
// depend on.
struct RegArguments {
    std::string action;
    std::string key;
    std::optional<std::string> value;
    std::optional<std::string> type;
    std::optional<std::string> data;
};

int UsageError(const std::string& why) {
    std::fprintf(stderr, "platformctl reg: %s\n", why.c_str());
    std::fprintf(stderr,
                 "usage: platformctl reg query|add|delete KEY [--value NAME "
                 "[--type REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY|REG_MULTI_SZ --data DATA]]\n"
                 "       platformctl reg export KEY FILE [--utf8]\n"
                 "       platformctl reg import FILE\n");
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
    // A parameter the registry rejects counts as wrong usage, status 2; every other failure gives
    // 1.
    return s == Status::InvalidParameter ? kUsage : kNotFound;
}

bool ParseArguments(const std::vector<std::string>& args, RegArguments& parsed, std::string& why) {
    if (args.size() < 2) {
        why = args.empty() ? "no action given" : "no key given";
        return false;
    }
    parsed.action = args[0];
    parsed.key = args[1];
    // Options come in pairs of name and argument, hence the step of two. In "add KEY --value N
    // --data D" the names are at 2 and 4.
    for (size_t i = 2; i < args.size(); i += 2) {
        // The slot points at the field that the option fills, so the checks for a missing argument
        // and a repeated option are written once for all three.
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
    // These two checks run after the loop because the options may come in any order.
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
    // Walks the values by index until a name matches without regard to case: asking for "path"
    // prints "Path" if it was stored so. If the enumeration ends or fails first, the name as asked
    // for is used.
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
    // Prints only after a successful read; the status goes back to the caller, which does the
    // reporting.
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
    // With --value only that one value is printed; the listing of values and subkeys below is for
    // the key as a whole.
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
    // The status is kept from the loop condition because a failed call ends the loop either way.
    // Only NoMoreItems means the end of the list; another status is an error, though the lines
    // before it are already printed.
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
        // The key is printed as the user typed it, not in its normalised form, so a line can be
        // passed back as the KEY of another command.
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
                              "' (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY or REG_MULTI_SZ)");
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
    // With --value the key itself stays and loses one value; without it, the key goes together
    // with everything below it.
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

// Connects to the registry of the computer in the context and reports a failure itself. Callers
// compare the result with kFound and otherwise return it unchanged as the exit status.
int OpenRegistry(const CommandContext& context, RegistryKey& hive) {
    const Status s = RegistryKey::Connect(context.computer, hive);
    if (!Succeeded(s)) {
        const std::string computer =
            context.computer.empty() ? "this computer" : "'" + ToUtf8(context.computer) + "'";
        return Failure("cannot open the registry of " + computer, s);
    }
    return kFound;
}

// The whole file, or standard input for "-".
bool ReadWholeFile(const std::string& file, std::vector<uint8_t>& bytes) {
    if (file == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
        // Reaching the end of input sets other stream flags, so bad() is tested alone; empty input
        // counts as read.
        return !std::cin.bad();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

bool WriteWholeFile(const std::string& file, const std::vector<uint8_t>& bytes) {
    if (file == "-") {
        // The flush is part of the check, since fwrite may only have filled the buffer.
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
               std::fflush(stdout) == 0;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing before the test writes out what is still buffered, so an error at that point also
    // turns the result false. A file that couldn't be opened ends there too.
    out.close();
    return static_cast<bool>(out);
}

// reg export KEY FILE [--utf8]: the key and its subtree, read at one moment.
int Export(const CommandContext& context, const std::vector<std::string>& args) {
    bool utf8 = false;
    std::vector<std::string> words;
    // Starts at 1 to skip the word "export". --utf8 may stand anywhere among the arguments.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--utf8") {
            utf8 = true;
        } else if (args[i].size() > 2 && args[i].compare(0, 2, "--") == 0) {
            return UsageError("unknown option '" + args[i] + "'");
        } else {
            words.push_back(args[i]);
        }
    }
    if (words.size() != 2) {
        return UsageError("export needs KEY and FILE");
    }
    std::u16string path;
    std::string why;
    if (!NormaliseKeyPath(words[0], path, why)) {
        return UsageError("malformed key '" + words[0] + "': " + why);
    }
    RegistryKey hive;
    if (const int status = OpenRegistry(context, hive); status != kFound) {
        return status;
    }
    RegistryKey key;
    Status s = hive.Open(path, key);
    if (!Succeeded(s)) {
        return Failure("cannot open key '" + words[0] + "'", s);
    }
    // The exported key comes first in the list, and the keys below it follow in the order of the
    // scan.
    std::vector<RegFileKey> keys(1);
    keys[0].path = path;
    std::vector<RegTreeKey> below;
    // The scan is skipped if reading the key's own values fails, so s holds the status of the call
    // that failed.
    if (!Succeeded(s = key.QueryValues(keys[0].values)) ||
        !Succeeded(s = key.ScanTree(UINT32_MAX, below))) {
        return Failure("cannot read key '" + words[0] + "'", s);
    }
    for (RegTreeKey& entry : below) {
        // Scanned paths are relative to the exported key and get its path in front: "B" under
        // SOFTWARE\A becomes SOFTWARE\A\B. The values are moved, so the scanned entries are not to
        // be used after this.
        keys.push_back({path + u'\\' + entry.path, std::move(entry.values)});
    }
    std::u16string text;
    // The text is complete before the output file is opened, so a key that can't be formatted
    // leaves an existing file untouched.
    if (!FormatRegFile(keys, text, why)) {
        std::fprintf(stderr, "platformctl reg: cannot export '%s': %s\n", words[0].c_str(),
                     why.c_str());
        return kNotFound;
    }
    if (!WriteWholeFile(words[1], EncodeRegFile(text, utf8))) {
        std::fprintf(stderr, "platformctl reg: cannot write '%s': %s\n", words[1].c_str(),
                     std::strerror(errno));
        return kNotFound;
    }
    return kFound;
}

// reg import FILE: every change of the file in one transaction, after the
// whole file has been read, so a file with an error changes nothing.
int Import(const CommandContext& context, const std::vector<std::string>& args) {
    if (args.size() != 2) {
        return UsageError("import needs FILE");
    }
    const std::string& file = args[1];
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, bytes)) {
        std::fprintf(stderr, "platformctl reg: cannot read '%s': %s\n", file.c_str(),
                     std::strerror(errno));
        return kNotFound;
    }
    std::vector<RegSectionEdit> sections;
    RegFileError error;
    // Parsing comes before the registry is opened, so an error in the file is reported with its
    // line and column even if the computer can't be reached. It gives status 2, while an
    // unreadable file gives 1.
    if (!ParseRegFile(bytes, sections, error)) {
        std::fprintf(stderr, "platformctl reg: %s:%zu:%zu: %s; nothing was imported\n",
                     file.c_str(), error.line, error.column, error.what.c_str());
        return kUsage;
    }
    RegistryKey hive;
    if (const int status = OpenRegistry(context, hive); status != kFound) {
        return status;
    }
    // All sections go in one call. Splitting it would lose the all-or-nothing result that the
    // messages below promise.
    const Status s = hive.Apply(sections);
    const std::string computer = ToUtf8(context.computer);
    if (s == Status::NotSupported) {
        std::fprintf(stderr,
                     "platformctl reg: cannot import '%s': the registry of '%s' takes "
                     "no import as one transaction (its bridge is older than this one or "
                     "refuses it); nothing was imported\n",
                     file.c_str(), computer.c_str());
        return kNotFound;
    }
    // The limits in this message are those of a remote transaction, so for this computer the same
    // status goes on to the general failure below.
    if (s == Status::MoreData && !context.computer.empty()) {
        std::fprintf(stderr,
                     "platformctl reg: cannot import '%s': it holds more changes than one "
                     "transaction to '%s' carries (4096 writes, 4 MiB); import it in parts; "
                     "nothing was imported\n",
                     file.c_str(), computer.c_str());
        return kNotFound;
    }
    if (!Succeeded(s)) {
        return Failure("cannot import '" + file + "'; nothing was imported", s);
    }
    return kFound;
}

} // namespace

int RunRegCommand(const CommandContext& context, const std::vector<std::string>& args) {
    // Export and import branch off before ParseArguments, which would take the FILE argument for
    // an unknown option.
    if (!args.empty() && args[0] == "export") {
        return Export(context, args);
    }
    if (!args.empty() && args[0] == "import") {
        return Import(context, args);
    }
    RegArguments parsed;
    std::string why;
    if (!ParseArguments(args, parsed, why)) {
        return UsageError(why);
    }
    // The three actions share one signature, so the steps that follow are written once: check the
    // path, connect, then run. An unknown action stays null and is refused before any connection
    // is made.
    int (*action)(RegistryKey&, const RegArguments&, const std::u16string&) =
        parsed.action == "query"    ? Query
        : parsed.action == "add"    ? Add
        : parsed.action == "delete" ? Delete
                                    : nullptr;
    if (action == nullptr) {
        return UsageError("unknown action '" + parsed.action + "'");
    }
    std::u16string path;
    // The normalised path is for the registry calls, while parsed.key keeps the user's spelling
    // for messages and listings.
    if (!NormaliseKeyPath(parsed.key, path, why)) {
        return UsageError("malformed key '" + parsed.key + "': " + why);
    }
    RegistryKey hive;
    if (const int status = OpenRegistry(context, hive); status != kFound) {
        return status;
    }
    return action(hive, parsed, path);
}
