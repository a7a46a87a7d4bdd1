#pragma once

#include "EventLogFixture.h"

#include "platform/common/Text.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"

#include <filesystem>
#include <string>

// A computer whose Application log has a source "Demo" registered as the
// service registers itself: EventMessageFile names the demo program in the
// system directory, where the fixture puts a copy of it.
class MessageSourceFixture : public EventLogFixture {
protected:
    void SetUp() override {
        EventLogFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(Register(u"Demo", u"%SystemRoot%\\System32\\msgtable_demo",
                                         platform::ValueType::ExpandString));
        ASSERT_NO_FATAL_FAILURE(Install(DemoProgram(), u"%SystemRoot%\\System32\\msgtable_demo"));
    }

    static std::string DemoProgram() { return std::string(KV_BIN_DIR) + "/msgtable_demo"; }

    void Register(const std::u16string& source, const std::u16string& messageFile,
                  platform::ValueType type) {
        platform::RegistryKey hive;
        ASSERT_EQ(platform::RegistryKey::Connect(u"", hive), platform::Status::Success);
        platform::RegistryKey key;
        ASSERT_EQ(
            hive.Create(u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source,
                        u"", key),
            platform::Status::Success);
        ASSERT_EQ(key.SetString(u"EventMessageFile", messageFile, type), platform::Status::Success);
        ASSERT_EQ(key.SetDword(u"TypesSupported", 7), platform::Status::Success);
    }

    // Copies a program to where a Windows path of this computer points.
    void Install(const std::string& program, const std::u16string& windowsPath) {
        std::string target;
        ASSERT_EQ(platform::ToLinuxPath(platform::ExpandEnvironmentText(windowsPath), target),
                  platform::Status::Success);
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::filesystem::copy_file(program, target,
                                   std::filesystem::copy_options::overwrite_existing);
    }
};
