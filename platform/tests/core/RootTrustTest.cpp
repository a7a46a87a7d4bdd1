// Whether a root's settings are used: every folder from / to the file is
// checked on what was opened, and the settings are read from that very
// descriptor, so that no link or folder can be swapped in between.
#include "platform/root/RootFiles.h"
#include "platform/tests/core/TempRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

// An account that is nobody on this machine owns the planted files: root
// may give a file to any uid, and the check looks at the number only.
constexpr uid_t kSomeUser = 54321;

std::string MakeFolder(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    return made != nullptr ? made : "";
}

// base/parent/root, all root's and mode 0755 above the root; the root holds
// drive.C=/srv/trusted in its settings and a copy of them in root.conf.
struct Layout {
    std::string base;
    std::string parent;
    std::string root;
    std::string read; // the path the settings are read through
};

Layout MakeLayout() {
    Layout layout;
    layout.base = MakeFolder("kv-trust");
    chmod(layout.base.c_str(), 0755);
    layout.parent = layout.base + "/parent";
    layout.root = layout.parent + "/root";
    std::filesystem::create_directory(layout.parent);
    chmod(layout.parent.c_str(), 0755);
    Root::Initialise(layout.root, u"TRUSTPC");
    std::ofstream(layout.root + "/platform.conf") << "drive.C=/srv/trusted\n";
    std::ofstream(layout.root + "/root.conf") << "drive.C=/srv/trusted\n";
    layout.read = layout.root;
    return layout;
}

struct TrustCase {
    const char* name;
    std::function<void(Layout&)> change;
    bool trusted;
};

const TrustCase kTrustCases[] = {
    {"a root as made", [](Layout&) {}, true},
    {"platform.conf a link to a file of root's",
     [](Layout& l) {
         std::filesystem::remove(l.root + "/platform.conf");
         std::filesystem::create_symlink(l.root + "/root.conf", l.root + "/platform.conf");
     },
     false},
    {"a folder above the root that everybody may write",
     [](Layout& l) { chmod(l.parent.c_str(), 0777); }, false},
    {"a folder above the root that another account owns",
     [](Layout& l) { lchown(l.parent.c_str(), kSomeUser, 0); }, false},
    {"a sticky folder above the root, as /tmp", [](Layout& l) { chmod(l.parent.c_str(), 01777); },
     true},
    {"the root reached through a link in a checked folder",
     [](Layout& l) {
         std::filesystem::create_directory_symlink(l.root, l.base + "/link");
         l.read = l.base + "/link";
     },
     true},
    {"the root reached through a link in a folder everybody may write",
     [](Layout& l) {
         std::filesystem::create_directory(l.base + "/open");
         chmod((l.base + "/open").c_str(), 0777);
         std::filesystem::create_directory_symlink(l.root, l.base + "/open/link");
         l.read = l.base + "/open/link";
     },
     false},
    {"platform.conf that a group other than root's may write",
     [](Layout& l) {
         chown((l.root + "/platform.conf").c_str(), 0, 27);
         chmod((l.root + "/platform.conf").c_str(), 0664);
     },
     false},
    {"platform.conf that is no regular file",
     [](Layout& l) {
         std::filesystem::remove(l.root + "/platform.conf");
         mkfifo((l.root + "/platform.conf").c_str(), 0644);
     },
     false},
};

TEST(RootTrustTest, EveryFolderAndTheFileAreCheckedOnWhatWasOpened) {
    for (const TrustCase& c : kTrustCases) {
        SCOPED_TRACE(c.name);
        Layout layout = MakeLayout();
        ASSERT_FALSE(layout.base.empty());
        c.change(layout);
        std::string why;
        EXPECT_EQ(CheckRootTrust(layout.read, why), c.trusted) << why;
        EXPECT_EQ(RootSetting(layout.read, "drive.C", "default"),
                  c.trusted ? "/srv/trusted" : "default");
        std::error_code ignored;
        std::filesystem::remove_all(layout.base, ignored);
    }
}

// A link at platform.conf that flips between a file of another account and
// one of root's while the settings are read: the stat-then-open of old took
// the account's values whenever the flip fell between the two.
TEST(RootTrustTest, AFlippingLinkNeverGivesAnotherAccountsValues) {
    TempRoot root;
    const std::string user = MakeFolder("kv-trust-user");
    ASSERT_FALSE(user.empty());
    std::ofstream(user + "/conf") << "drive.C=/srv/user\n";
    ASSERT_EQ(chown(user.c_str(), kSomeUser, kSomeUser), 0);
    ASSERT_EQ(chown((user + "/conf").c_str(), kSomeUser, kSomeUser), 0);
    std::ofstream(root.Path() + "/root.conf") << "drive.C=/srv/root\n";
    const std::string conf = root.Path() + "/platform.conf";
    const std::string next = root.Path() + "/platform.conf.next";
    std::filesystem::remove(conf);

    std::atomic<bool> stop{false};
    std::atomic<long> flips{0};
    std::thread flipper([&] {
        const std::string targets[] = {user + "/conf", root.Path() + "/root.conf"};
        for (long i = 0; !stop; ++i) {
            ::unlink(next.c_str());
            if (::symlink(targets[i % 2].c_str(), next.c_str()) == 0 &&
                ::rename(next.c_str(), conf.c_str()) == 0) {
                ++flips;
            }
        }
    });
    int usersValues = 0;
    for (int i = 0; i < 3000; ++i) {
        usersValues += RootSetting(root.Path(), "drive.C", "default") == "/srv/user" ? 1 : 0;
    }
    stop = true;
    flipper.join();
    EXPECT_GT(flips.load(), 100);
    EXPECT_EQ(usersValues, 0);
    std::error_code ignored;
    std::filesystem::remove_all(user, ignored);
}

} // namespace
