#pragma once

#include "platform/root/Root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// A computer of its own in a temporary folder for each test.
class EventLogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder =
            (std::filesystem::temp_directory_path() / "kv-eventlog-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        m_root = folder;
        platform::Root::Use(m_root);
        ASSERT_EQ(platform::Root::Initialise(m_root, u"EVHOST"), platform::Status::Success);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    std::string m_root;
};
