/*
 * Keeps setup's dialogs with the newest last, so reuse looks only at the end and removal works
 * back from it.
 */
#include "setup/toolkit/DialogStack.h"

#include "platform/common/Text.h"

QWidget* DialogStack::Top(const std::string& libraryName, int templateNumber) const {
    if (m_entries.empty()) {
        return nullptr;
    }
    const Entry& top = m_entries.back();
    const bool same = top.templateNumber == templateNumber &&
                      platform::EqualsNoCase(platform::FromUtf8(top.libraryName),
                                             platform::FromUtf8(libraryName));
    return same ? top.dialog.get() : nullptr;
}

void DialogStack::Push(Entry entry) {
    m_entries.push_back(std::move(entry));
}

void DialogStack::Kill(int count) {
    // Any negative count means the whole stack; Kill(5) on two dialogs stops once both are gone.
    size_t remove = count < 0 ? m_entries.size() : static_cast<size_t>(count);
    while (remove > 0 && !m_entries.empty()) {
        m_entries.pop_back();
        --remove;
    }
}
