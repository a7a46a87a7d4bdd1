#include "store/tests/support/ComputerFixture.h"

#include "platform/root/Root.h"
#include "platform/tests/support/TestFolder.h"
#include "store/ServiceKeys.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    // A test computer tells nobody outside the test of its runs: no mail to
    // the machine's mailboxes, nothing in its journal or in node_exporter's
    // folder. The tests of those turn them on.
    std::ofstream(m_root + "/platform.conf", std::ios::app)
        << "mail.on=never\njournal=0\nmetrics.textfile_dir=off\n";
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

bool ComputerFixture::ZeroNewestValuePage(std::string& why) const {
    const std::string file = platform::Root::RegistryFile();
    // The leaf before the last of the table in its own order: new rows, and
    // not the last page, which every scan of any key reads (for the
    // largest id).
    // Another process writes the log into the file first, so the page is
    // where the file says it is; the zeroing is a process of its own too, as
    // an open and close here would drop this process's locks on the file.
    const std::string checkpoint =
        "sqlite3 '" + file + "' 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null 2>&1";
    if (std::system(checkpoint.c_str()) != 0) {
        why = "the sqlite3 program is not installed";
        return false;
    }
    const std::string find = "sqlite3 '" + file +
                             "' \"SELECT pageno FROM dbstat WHERE name = 'reg_values' AND "
                             "pagetype = 'leaf' ORDER BY path DESC LIMIT 1 OFFSET 1\"";
    FILE* pipe = ::popen(find.c_str(), "r");
    long page = 0;
    if (pipe == nullptr || std::fscanf(pipe, "%ld", &page) != 1 || page < 2) {
        if (pipe != nullptr)
            ::pclose(pipe);
        why = "no page of values found";
        return false;
    }
    ::pclose(pipe);
    // A new file in its place: the connection this process keeps is to the
    // old one, and a cached page of it would hide the damage.
    const std::string zero = "dd if=/dev/zero of='" + file +
                             "' bs=4096 seek=" + std::to_string(page - 1) +
                             " count=1 conv=notrunc 2>/dev/null && " + "cp -p '" + file + "' '" +
                             file + ".new' && mv '" + file + ".new' '" + file + "'";
    if (std::system(zero.c_str()) != 0) {
        why = "the page could not be zeroed";
        return false;
    }
    return true;
}

RegistryKey ComputerFixture::Hive() const {
    RegistryKey hive;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // one.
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
    // The query runs only if the key opened, and passes no buffer since only its success matters.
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
    // Digits are ASCII, so each char widens to the same char16_t.
    for (char c : std::to_string(number))
        path.push_back(static_cast<char16_t>(c));
    return path;
}

std::u16string ErrorText(const char16_t* code) {
    return std::u16string(u"Error Code ") + code;
}
