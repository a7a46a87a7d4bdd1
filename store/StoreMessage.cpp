#include "store/StoreMessage.h"

#include "platform/ui/MessageBox.h"
#include "store/ServiceKeys.h"

void ShowErrorCode(const char16_t* code) {
    platform::ShowMessage(std::u16string(u"Error Code ") + code, StoreCaption,
                          platform::MessageIcon::Error, platform::MessageButtons::Ok);
}

void ShowWarning(const std::u16string& text) {
    platform::ShowMessage(text, StoreCaption, platform::MessageIcon::Exclamation,
                          platform::MessageButtons::Ok);
}

bool IsSingleKeyName(const std::u16string& name) {
    return !name.empty() && name.find(u'\\') == std::u16string::npos;
}
