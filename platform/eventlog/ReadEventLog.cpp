#include "platform/eventlog/EventLog.h"

#include "platform/eventlog/EventLogDatabase.h"
#include "platform/root/Root.h"

#include <sys/stat.h>

namespace platform {

Status ReadEventLog(const std::u16string& source, std::vector<EventRecord>& records) {
    struct stat info;
    if (::stat(Root::EventLogFile().c_str(), &info) != 0) {
        // A computer that has never logged has an empty log; a root that
        // does not exist has none.
        if (::stat(Root::Path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return Fail(Status::NotFound);
        }
        records.clear();
        return Status::Success;
    }
    std::unique_ptr<EventLogDatabase> db;
    Status s = EventLogDatabase::Open(Root::EventLogFile(), false, db);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    return db->Read(source, records);
}

} // namespace platform
