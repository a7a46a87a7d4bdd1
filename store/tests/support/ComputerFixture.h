#pragma once

#include "platform/registry/Registry.h"
#include "platform/tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A computer of its own for each test: a fresh platform root in a temporary
// folder, made the process's root, with the service's keys as the installer
// leaves them; and helpers for the registry below its HKEY_LOCAL_MACHINE.
class ComputerFixture : public ::testing::Test {
protected:
    // The root is a new folder named folderPrefix-XXXXXX in the temporary
    // folder; the computer is named computerName.
    ComputerFixture(std::string folderPrefix, std::u16string computerName);

    void SetUp() override;
    void TearDown() override;

    platform::RegistryKey Hive() const;
    // Creates a key (with any missing keys on its path) below HKLM.
    void CreateKey(const std::u16string& path) const;
    bool KeyExists(const std::u16string& path) const;
    bool ValueExists(const std::u16string& path, const std::u16string& name) const;
    std::vector<uint8_t> ValueBytes(const std::u16string& path, const std::u16string& name) const;

    // The keys of an account's entries and of one of them.
    static std::u16string AccountPath(const std::u16string& account);
    static std::u16string EntryPath(const std::u16string& account, uint32_t number);

    // Zeroes a page of the registry file that holds value rows written
    // last (but for the very last ones), as a disk that lost a page would;
    // the process's next registry call reads the damaged file afresh.
    // False (with why) when the sqlite3 program, which finds the page, is
    // not installed.
    bool ZeroNewestValuePage(std::string& why) const;

    std::string m_root;
    // Off for tests that start from a computer the service was never
    // installed on.
    bool m_createServiceKeys = true;

private:
    std::string m_folderPrefix;
    std::u16string m_computerName;
};

// "Error Code " and a code, as the store shows it.
std::u16string ErrorText(const char16_t* code);
