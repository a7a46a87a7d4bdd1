/*
 * Hands the store's problem texts to the calling thread's sink, together with the account and
 * entry key being read, or to a message box when that thread has no sink. Sink and context are
 * thread-local, so a thread must set its own. Context scopes nest: the constructor moves the outer
 * context into the object, and the destructor moves it back, so scopes must end in reverse order.
 */
#include "store/StoreMessage.h"

#include "platform/ui/MessageBox.h"

namespace {

thread_local StoreProblemSink t_sink;
thread_local std::u16string t_account;
thread_local std::u16string t_entryKey;

void Show(const std::u16string& text, platform::MessageIcon icon) {
    // The sink receives no icon, so an error and a warning differ there only in their text.
    if (t_sink) {
        t_sink(StoreProblem{t_account, t_entryKey, text});
        return;
    }
    platform::ShowMessage(text, StoreCaption, icon, platform::MessageButtons::Ok);
}

} // namespace

void ShowErrorCode(const char16_t* code) {
    Show(std::u16string(u"Error Code ") + code, platform::MessageIcon::Error);
}

void ShowWarning(const std::u16string& text) {
    Show(text, platform::MessageIcon::Exclamation);
}

StoreProblemSink SetStoreProblemSink(StoreProblemSink sink) {
    StoreProblemSink previous = std::move(t_sink);
    t_sink = std::move(sink);
    return previous;
}

StoreContextScope::StoreContextScope(const std::u16string& account, const std::u16string& entryKey)
    : m_account(std::move(t_account)), m_entryKey(std::move(t_entryKey)) {
    t_account = account;
    t_entryKey = entryKey;
}

StoreContextScope::~StoreContextScope() {
    t_account = std::move(m_account);
    t_entryKey = std::move(m_entryKey);
}

bool IsSingleKeyName(const std::u16string& name) {
    return !name.empty() && name.find(u'\\') == std::u16string::npos;
}
