#include "store/tests/support/ComputerFixture.h"

#include "platform/root/Root.h"
#include "platform/tests/support/TestFolder.h"
#include "store/ServiceKeys.h"

#include <cstdlib>
#include <filesystem>
#include <utility>

using platform::RegistryKey;
using platform::Succeeded;

ComputerFixture::ComputerFixture(std::string folderPrefix, std::u16string computerName)
    : m_folderPrefix(std::move(folderPrefix)), m_computerName(std::move(computerName)) {}

void ComputerFixture::SetUp() {
    m_root = testsupport::MakeTestFolder(m_folderPrefix);
    ASSERT_FALSE(m_root.empty());
    platform::Root::Use(m_root);
    ASSERT_TRUE(Succeeded(platform::Root::Initialise(m_root, m_computerName)));
    if (m_createServiceKeys) {
        CreateKey(EntriesKey);
        CreateKey(AllowKey);
    }
}

void ComputerFixture::TearDown() {
    // Whatever still works in the root (a manager or a service a test could
    // not stop) goes with it, so no run leaves one behind.
    testsupport::RemoveTestFolder(m_root);
}

RegistryKey ComputerFixture::Hive() const {
    RegistryKey hive;
    EXPECT_TRUE(Succeeded(RegistryKey::Connect(u"", hive)));
    return hive;
}

void ComputerFixture::CreateKey(const std::u16string& path) const {
    RegistryKey key;
    ASSERT_TRUE(Succeeded(Hive().Create(path, StoreKeyClass, key)));
}

bool ComputerFixture::KeyExists(const std::u16string& path) const {
    RegistryKey key;
    return Succeeded(Hive().Open(path, key));
}

bool ComputerFixture::ValueExists(const std::u16string& path, const std::u16string& name) const {
    RegistryKey key;
    uint32_t size = 0;
    return Succeeded(Hive().Open(path, key)) &&
           Succeeded(key.QueryValue(name, nullptr, nullptr, size));
}

std::vector<uint8_t> ComputerFixture::ValueBytes(const std::u16string& path,
                                                 const std::u16string& name) const {
    RegistryKey key;
    platform::ValueType type;
    std::vector<uint8_t> data;
    EXPECT_TRUE(Succeeded(Hive().Open(path, key)));
    EXPECT_TRUE(Succeeded(key.QueryValue(name, type, data)));
    return data;
}

std::u16string ComputerFixture::AccountPath(const std::u16string& account) {
    return std::u16string(EntriesKey) + u"\\" + account;
}

std::u16string ComputerFixture::EntryPath(const std::u16string& account, uint32_t number) {
    std::u16string path = AccountPath(account) + u"\\";
    for (char c : std::to_string(number))
        path.push_back(static_cast<char16_t>(c));
    return path;
}

std::u16string ErrorText(const char16_t* code) {
    return std::u16string(u"Error Code ") + code;
}
