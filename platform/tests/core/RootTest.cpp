/*
 * Checks how a platform root is chosen, laid out and configured on disk. Each test works in a
 * temporary folder that becomes the current root, and then compares the paths, file modes and
 * settings that Root reports with what is really there. The last test sets a fresh folder against
 * one already in use, since only the fresh one may have its group and mode changed.
 */
#include "platform/tests/core/TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <grp.h>
#include <sys/stat.h>

using namespace platform;

namespace {

TEST(RootTest, UseSetsThePathAndTheEnvironment) {
    TempRoot root;
    EXPECT_EQ(Root::Path(), root.Path());
    // The environment carries the choice on to child processes, which inherit it.
    EXPECT_STREQ(std::getenv("PLATFORM_ROOT"), root.Path().c_str());
    EXPECT_EQ(Root::RegistryFile(), root.Path() + "/registry.db");
}

TEST(RootTest, InitialiseCreatesTheLayout) {
    TempRoot root;
    ASSERT_EQ(root.InitStatus(), Status::Success);
    for (const char* folder : {"run", "drives/c", "drives/d", "services", "secret"}) {
        struct stat st {};
        ASSERT_EQ(stat((root.Path() + "/" + folder).c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    }
    struct stat secret {};
    ASSERT_EQ(stat(Root::SecretDir().c_str(), &secret), 0);
    // Only the owner may enter the folder for secrets; group and others get nothing.
    EXPECT_EQ(secret.st_mode & 0777, 0700u);
    struct stat conf {};
    EXPECT_EQ(stat((root.Path() + "/platform.conf").c_str(), &conf), 0);
}

TEST(RootTest, RelativeRootsAreRefused) {
    EXPECT_EQ(Root::Initialise("relative/root", u"X"), Status::InvalidParameter);
}

TEST(RootTest, SettingsReadKeyValueLines) {
    TempRoot root;
    {
        // Opening the stream replaces the whole file, and the block closes it before the settings
        // are read.
        std::ofstream conf(root.Path() + "/platform.conf");
        conf << "# a comment=not a setting\n"
                "admin_groups = wheel,adm\n"
                "\n"
                "  drive.C=/srv/c  \n"
                "broken line\n"
                "drive.c=/srv/c2\n"
                "empty=\n";
    }
    EXPECT_EQ(Root::Setting("admin_groups", "x"), "wheel,adm");
    // Keys ignore case and the last line wins: drive.C first gives /srv/c, then drive.c replaces
    // it with /srv/c2. Spaces around keys and values are dropped.
    EXPECT_EQ(Root::Setting("drive.C", "x"), "/srv/c2");
    EXPECT_EQ(Root::Setting("# a comment", "fallback"), "fallback");
    // A key with nothing after the equals sign is set to empty text, which is not the same as
    // missing, so the fallback is not used.
    EXPECT_EQ(Root::Setting("empty", "fallback"), "");
    EXPECT_EQ(Root::Setting("missing", "fallback"), "fallback");
}

} // namespace

namespace {

TEST(RootTest, OnlyAFreshFolderBecomesTheAdministratorsFolder) {
    TempRoot fresh;
    struct stat st {};
    ASSERT_EQ(stat(fresh.Path().c_str(), &st), 0);
    // The group does not exist on every system, so these checks run only where it does. In 02775
    // the leading 2 makes new files take over the folder's group.
    if (getgrnam("sudo") != nullptr) {
        EXPECT_EQ(st.st_gid, getgrnam("sudo")->gr_gid);
        EXPECT_EQ(st.st_mode & 07777, 02775u);
    }

    TempRoot used(u"TESTPC", false);
    // The temporary stream closes at the end of this statement, so the folder already has content
    // when Initialise looks at it.
    std::ofstream(used.Path() + "/someone-elses-file") << "x";
    ASSERT_EQ(chmod(used.Path().c_str(), 01777), 0);
    ASSERT_EQ(Root::Initialise(used.Path(), u"TESTPC"), Status::Success);
    ASSERT_EQ(stat(used.Path().c_str(), &st), 0);
    // Initialise still succeeds here, but the mode set above and the group stay as they were.
    // Group 0 is expected because the test runs as root.
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    EXPECT_EQ(st.st_gid, 0u);
}

} // namespace
