#pragma once

#include "platform/eventlog/EventLog.h"

#include <memory>
#include <string>

struct sqlite3;

namespace platform {

// One connection to a computer's Application log, an SQLite file:
//   events(record INTEGER PRIMARY KEY AUTOINCREMENT, time, source, type,
//          category, id, user BLOB)
//   strings(record, position, text), the insertion strings of each record.
// AUTOINCREMENT keeps record numbers increasing from 1 and never reused.
// Writers take the write lock at the start (BEGIN IMMEDIATE), so two
// processes appending at once wait for each other instead of failing.
class EventLogDatabase {
public:
    ~EventLogDatabase();
    EventLogDatabase(const EventLogDatabase&) = delete;
    EventLogDatabase& operator=(const EventLogDatabase&) = delete;

    // Opens the log, creating the file (readable by root only) and its
    // tables when `create` is set. NotFound when it is missing and not to
    // be created, AccessDenied when the file may not be opened.
    static Status Open(const std::string& path, bool create, std::unique_ptr<EventLogDatabase>& db);

    // Appends the record and sets its record number.
    Status Append(EventRecord& record);
    // Appends the records in their order in one transaction, all or none,
    // and sets their record numbers.
    Status AppendAll(std::vector<EventRecord>& records);
    // Every record in order of its number, of one source only when `source`
    // is not empty (letter case ignored).
    Status Read(const std::u16string& source, std::vector<EventRecord>& records);

    // For a process that forked: drops the connection without closing it,
    // since closing a connection inherited from the parent could disturb
    // the parent's locks.
    void Abandon() { m_db = nullptr; }

private:
    explicit EventLogDatabase(sqlite3* db) : m_db(db) {}
    sqlite3* m_db;
};

} // namespace platform
