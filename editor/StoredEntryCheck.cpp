#include "editor/StoredEntryCheck.h"

#include "platform/common/Text.h"
#include "store/CronEntry.h"
#include "store/TabEntry.h"

#include <cstring>
#include <string>

bool SameStoredEntry(const CCronEntry& a, const CCronEntry& b) {
    // A password the editor wrote itself is clear text in its record and
    // sealed in the registry, and sealing is not repeatable: the two forms
    // cannot be compared, only two of the same form can.
    const bool samePassword = a.PasswordSealed != b.PasswordSealed || a.Password == b.Password;
    return a.CmdString == b.CmdString &&
           std::memcmp(a.Schedule(), b.Schedule(), CCronEntry::ScheduleSize) == 0 &&
           a.Enabled == b.Enabled && a.Impersonate == b.Impersonate && a.UserName == b.UserName &&
           a.Domain == b.Domain && samePassword && a.Priority == b.Priority &&
           a.Interact == b.Interact && static_cast<const EntryValues&>(a) == b;
}

std::u16string ChangedElsewhereText(const std::u16string& computer, const std::u16string& account,
                                    const CCronEntry& shown) {
    CTabEntry stored;
    stored.InitAccount(account, u"", 0, computer);
    const CCronEntry* now = stored.FindEntry(shown.EntryNumber);
    const std::u16string which =
        u"Entry " + platform::FromUtf8(std::to_string(shown.EntryNumber)) + u" of " + account;
    if (now == nullptr) {
        return which + u" was removed by someone else while you edited it.\n\n"
                       u"Your changes have not been saved.";
    }
    if (!SameStoredEntry(*now, shown)) {
        return which + u" was changed by someone else while you edited it.\n\n"
                       u"Your changes have not been saved, so theirs are not lost; "
                       u"the tree now shows the entry as it is.";
    }
    return {};
}
