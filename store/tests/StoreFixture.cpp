#include "StoreFixture.h"

#include <cstdlib>
#include <filesystem>

using platform::RegistryKey;
using platform::Succeeded;

const char16_t InvalidRegistryText[] =
    u"Invalid kelvedit registry entries!  Please re-install kelvand!";

std::u16string ErrorText(const char16_t* code) {
    return std::u16string(u"Error Code ") + code;
}

void StoreFixture::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "store-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    platform::Root::Use(m_root);
    ASSERT_TRUE(Succeeded(platform::Root::Initialise(m_root, LocalName)));
    CreateKey(EntriesKey);
    CreateKey(AllowKey);
}

void StoreFixture::TearDown() {
    std::error_code error;
    std::filesystem::remove_all(m_root, error);
}

RegistryKey StoreFixture::Hive() const {
    RegistryKey hive;
    EXPECT_TRUE(Succeeded(RegistryKey::Connect(u"", hive)));
    return hive;
}

void StoreFixture::CreateKey(const std::u16string& path) const {
    RegistryKey key;
    ASSERT_TRUE(Succeeded(Hive().Create(path, StoreKeyClass, key)));
}

bool StoreFixture::KeyExists(const std::u16string& path) const {
    RegistryKey key;
    return Succeeded(Hive().Open(path, key));
}

bool StoreFixture::ValueExists(const std::u16string& path, const std::u16string& name) const {
    RegistryKey key;
    uint32_t size = 0;
    return Succeeded(Hive().Open(path, key)) &&
           Succeeded(key.QueryValue(name, nullptr, nullptr, size));
}

std::vector<uint8_t> StoreFixture::ValueBytes(const std::u16string& path,
                                              const std::u16string& name) const {
    RegistryKey key;
    platform::ValueType type;
    std::vector<uint8_t> data;
    EXPECT_TRUE(Succeeded(Hive().Open(path, key)));
    EXPECT_TRUE(Succeeded(key.QueryValue(name, type, data)));
    return data;
}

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
    size_t split = path.rfind(u'\\');
    RegistryKey parent;
    ASSERT_TRUE(Succeeded(Hive().Open(path.substr(0, split), parent)));
    ASSERT_TRUE(Succeeded(parent.DeleteTree(path.substr(split + 1))));
}

std::u16string StoreFixture::AccountPath(const std::u16string& account) {
    return std::u16string(EntriesKey) + u"\\" + account;
}

std::u16string StoreFixture::EntryPath(const std::u16string& account, uint32_t number) {
    std::u16string path = AccountPath(account) + u"\\";
    for (char c : std::to_string(number))
        path.push_back(static_cast<char16_t>(c));
    return path;
}

std::vector<std::u16string> StoreFixture::TakeMessages() {
    std::vector<std::u16string> texts = m_messages.Texts();
    m_messages.Clear();
    return texts;
}
