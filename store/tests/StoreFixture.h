#pragma once

#include "platform/registry/Registry.h"
#include "platform/root/Root.h"
#include "platform/ui/MessageBox.h"
#include "store/ServiceKeys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A small computer of its own for each test: a fresh platform root with the
// service's keys as the installer leaves them, and a recorder that answers
// every message box.
class StoreFixture : public ::testing::Test {
protected:
    static constexpr char16_t LocalName[] = u"STORETEST";
    // Not in any network map, so it cannot be reached.
    static constexpr char16_t FarComputer[] = u"FARAWAY";

    void SetUp() override;
    void TearDown() override;

    platform::RegistryKey Hive() const;
    // Creates a key (with any missing keys on its path) below HKLM.
    void CreateKey(const std::u16string& path) const;
    bool KeyExists(const std::u16string& path) const;
    bool ValueExists(const std::u16string& path, const std::u16string& name) const;
    std::vector<uint8_t> ValueBytes(const std::u16string& path, const std::u16string& name) const;
    void SetBinary(const std::u16string& path, const std::u16string& name,
                   const std::vector<uint8_t>& data) const;
    void DeleteValue(const std::u16string& path, const std::u16string& name) const;
    void DeleteTree(const std::u16string& path) const;

    static std::u16string AccountPath(const std::u16string& account);
    static std::u16string EntryPath(const std::u16string& account, uint32_t number);

    // The texts of the boxes shown so far, then forgets them.
    std::vector<std::u16string> TakeMessages();

    std::string m_root;
    platform::MessageRecorder m_messages;
};

// "Error Code " and a code, as the store shows it.
std::u16string ErrorText(const char16_t* code);
extern const char16_t InvalidRegistryText[];
