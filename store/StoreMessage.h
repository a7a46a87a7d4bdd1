#pragma once

#include <functional>
#include <string>

// The store's own message boxes: caption "kelvedit", OK button, no owner.
inline constexpr char16_t StoreCaption[] = u"kelvedit";

// "Error Code " followed by `code` ("RS0016").
void ShowErrorCode(const char16_t* code);
// A text of its own, with the exclamation icon.
void ShowWarning(const std::u16string& text);

// A problem of the stored schedule, as a program with nobody to answer a
// message box (the service) receives it: the account and the entry key being
// read when it arose (either may be empty) and the message's text.
struct StoreProblem {
    std::u16string account;
    std::u16string entryKey;
    std::u16string text;
};
using StoreProblemSink = std::function<void(const StoreProblem&)>;

// Sends the calling thread's store messages to `sink` instead of message
// boxes (an empty sink: boxes again). Returns the previous sink.
StoreProblemSink SetStoreProblemSink(StoreProblemSink sink);

// What the calling thread's store is reading, for the problems it meets
// meanwhile; the previous context comes back when the scope ends.
class StoreContextScope {
public:
    StoreContextScope(const std::u16string& account, const std::u16string& entryKey);
    ~StoreContextScope();
    StoreContextScope(const StoreContextScope&) = delete;
    StoreContextScope& operator=(const StoreContextScope&) = delete;

private:
    std::u16string m_account;
    std::u16string m_entryKey;
};

// False for a name that would not name exactly one key below its parent
// (empty, or holding a backslash), so outside names never reach other keys.
bool IsSingleKeyName(const std::u16string& name);
