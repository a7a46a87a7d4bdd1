/*
 * Turns a stored event record into readable text. FormatEventText looks up the record's source in
 * the registry for its list of message files, turns each name into a local path and asks a
 * process-wide cache for the message with the record's identifier. The first file that has it
 * decides the text, and the record's strings then fill its inserts. Files that cannot be resolved
 * or read are passed over, so NotFound covers every failure.
 */
#include "platform/eventlog/EventLog.h"

#include "platform/common/Text.h"
#include "platform/eventlog/MessageTable.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"

#include <map>
#include <mutex>
#include <sys/stat.h>

namespace platform {

namespace {

// Ends with a backslash because the source name is appended directly to form the key's path.
constexpr const char16_t* kApplicationLogKey =
    u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// A viewer formats many records of few sources: each program's table is read
// once and read again only when its file changes.
class TableCache {
public:
    static TableCache& Instance() {
        static TableCache cache;
        return cache;
    }

    // The stat on each call is what notices a replaced file. A file that has vanished gives
    // NotFound even while its old table is still in the map.
    Status Find(const std::string& path, uint32_t id, std::u16string& text) {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) {
            return Status::NotFound;
        }
        // Held while the table is loaded too, so two threads asking for the same new file do not
        // both read it; lookups in other files wait meanwhile.
        std::lock_guard<std::mutex> guard(m_lock);
        Entry& entry = m_entries[path];
        if (!entry.loaded || entry.device != info.st_dev || entry.inode != info.st_ino ||
            entry.size != info.st_size || entry.modified != info.st_mtim.tv_sec ||
            entry.modifiedNs != info.st_mtim.tv_nsec) {
            entry = Entry();
            // A failed load is kept like a good one: its status answers later lookups until the
            // file changes, so a program without a table is not opened for each record.
            entry.status = MessageTable::Load(path, entry.table);
            entry.loaded = true;
            entry.device = info.st_dev;
            entry.inode = info.st_ino;
            entry.size = info.st_size;
            entry.modified = info.st_mtim.tv_sec;
            entry.modifiedNs = info.st_mtim.tv_nsec;
        }
        if (!Succeeded(entry.status)) {
            return entry.status;
        }
        return entry.table.Find(id, text);
    }

private:
    struct Entry {
        bool loaded = false;
        Status status = Status::NotFound; // of loading the table
        MessageTable table;
        dev_t device = 0; // the file's identity and version when it was read
        ino_t inode = 0;
        off_t size = 0;
        time_t modified = 0;
        long modifiedNs = 0;
    };
    std::mutex m_lock;
    std::map<std::string, Entry> m_entries; // guarded by m_lock
};

// The message files a registration names: one or more, separated by ';'.
std::vector<std::u16string> SplitFileList(const std::u16string& list) {
    std::vector<std::u16string> files;
    size_t start = 0;
    // The bound includes size() itself, the start left by a trailing ';', where only an empty name
    // remains. For "a;;b" the start goes 0, 2, 3, 5 and the result is "a" and "b"; empty names are
    // dropped.
    while (start <= list.size()) {
        size_t end = list.find(u';', start);
        if (end == std::u16string::npos) {
            end = list.size();
        }
        if (end > start) {
            files.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return files;
}

Status ReadMessageFiles(const std::u16string& source, std::vector<std::u16string>& files) {
    RegistryKey hive;
    Status s = RegistryKey::Connect(u"", hive);
    if (!Succeeded(s)) {
        return s;
    }
    RegistryKey key;
    s = hive.Open(kApplicationLogKey + source, key);
    if (!Succeeded(s)) {
        return s;
    }
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;
    s = key.QueryValue(u"EventMessageFile", type, data);
    if (!Succeeded(s)) {
        return s;
    }
    // Only the two text types can hold a file list; the bytes of another type must not be decoded
    // as a string.
    if (type != ValueType::String && type != ValueType::ExpandString) {
        return Status::BadFormat;
    }
    files = SplitFileList(DecodeRegString(data.data(), static_cast<uint32_t>(data.size())));
    return Status::Success;
}

} // namespace

// The caller's text is assigned only on success; a failure leaves it as it was.
Status FormatEventText(const EventRecord& record, std::u16string& text) {
    std::vector<std::u16string> files;
    if (!Succeeded(ReadMessageFiles(record.source, files))) {
        return Fail(Status::NotFound);
    }
    for (const auto& file : files) {
        const std::u16string expanded = ExpandEnvironmentText(file);
        std::string path;
        if (!expanded.empty() && expanded[0] == u'/') {
            path = ToUtf8(expanded); // already a path of this machine
        } else if (!Succeeded(ToLinuxPath(expanded, path))) {
            // One name without a local path does not spoil the rest of the list.
            continue;
        }
        std::u16string message;
        if (Succeeded(TableCache::Instance().Find(path, record.eventId, message))) {
            text = FormatMessageText(message, record.strings);
            return Status::Success;
        }
    }
    return Fail(Status::NotFound);
}

} // namespace platform
