/*
 * Edits the test computer's registry directly, without the store's functions, and hands out the
 * recorded message texts. A failed ASSERT leaves only the helper, so the calling test runs on with
 * the failure recorded.
 */
#include "StoreFixture.h"

using platform::RegistryKey;
using platform::Succeeded;

// The extern declaration in StoreFixture.h gives this const array external linkage, which other
// test files need to link to it.
const char16_t InvalidRegistryText[] =
    u"Invalid kelvedit registry entries!  Please re-install kelvand!";

void StoreFixture::SetBinary(const std::u16string& path, const std::u16string& name,
                             const std::vector<uint8_t>& data) const {
    RegistryKey key;
    ASSERT_TRUE(Succeeded(Hive().Open(path, key)));
    ASSERT_TRUE(Succeeded(key.SetValue(name, platform::ValueType::Binary, data.data(),
                                       static_cast<uint32_t>(data.size()))));
}

void StoreFixture::DeleteValue(const std::u16string& path, const std::u16string& name) const {
    RegistryKey key;
    ASSERT_TRUE(Succeeded(Hive().Open(path, key)));
    ASSERT_TRUE(Succeeded(key.DeleteValue(name)));
}

void StoreFixture::DeleteTree(const std::u16string& path) const {
    // Splits at the last backslash: A\B\C opens A\B and deletes C below it.
    size_t split = path.rfind(u'\\');
    RegistryKey parent;
    ASSERT_TRUE(Succeeded(Hive().Open(path.substr(0, split), parent)));
    ASSERT_TRUE(Succeeded(parent.DeleteTree(path.substr(split + 1))));
}

std::vector<std::u16string> StoreFixture::TakeMessages() {
    std::vector<std::u16string> texts = m_messages.Texts();
    m_messages.Clear();
    return texts;
}
