// A registry on a damaged file, a full disk and a read-only mount: every
// read or write that meets the fault fails with the fault's own code, and
// nothing reads around it.
#include "platform/tests/ctl/CtlRunner.h"
#include "platform/tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\faulty";

class RegistryFaultTest : public ::testing::Test {
protected:
    RegistryFaultTest() {
        m_dir = testsupport::MakeTestFolder("kv-fault");
        m_root = m_dir + "/root";
    }
    ~RegistryFaultTest() override {
        if (m_daemon > 0) {
            testsupport::Stop(m_daemon);
        }
        if (m_mounted) {
            ::umount2(m_dir.c_str(), MNT_DETACH);
        }
        testsupport::RemoveTestFolder(m_dir);
    }
    CtlResult Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", m_root});
        return RunCtl(args);
    }
    // A root on a file system of its own, `size` bytes large.
    bool MountSmallDisk(const char* size) {
        const std::string options = std::string("size=") + size + ",mode=0755";
        m_mounted = ::mount("tmpfs", m_dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
        return m_mounted;
    }
    // A service registered by its values, as the manager keeps it, and some
    // values and keys beside it, so that the file has pages of every kind.
    void WriteRegistry() {
        ASSERT_EQ(Ctl({"init", "--computer", "FAULTY"}).exitCode, 0);
        const std::vector<std::vector<std::string>> values = {
            {"Type", "REG_DWORD", "16"},
            {"Start", "REG_DWORD", "3"},
            {"ErrorControl", "REG_DWORD", "1"},
            {"DisplayName", "REG_SZ", "Faulty service"},
            {"ObjectName", "REG_SZ", "LocalSystem"},
            {"ImagePath", "REG_EXPAND_SZ", "/bin/true"},
        };
        for (const auto& v : values) {
            ASSERT_EQ(
                Ctl({"reg", "add", kServiceKey, "--value", v[0], "--type", v[1], "--data", v[2]})
                    .exitCode,
                0);
        }
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(Ctl({"reg", "add", kServiceKey + "\\Entries\\account" + std::to_string(i),
                           "--value", "Text", "--data", std::string(300, 'x')})
                          .exitCode,
                      0);
        }
    }

    std::string m_dir;
    std::string m_root;
    bool m_mounted = false;
    pid_t m_daemon = 0;
};

// Zeroes each page of the file in turn (the header page aside, which the
// open itself checks). Whatever a read meets, it prints what the whole file
// would, or fails as damage: never fewer lines, never "does not exist".
TEST_F(RegistryFaultTest, AZeroedPageIsReportedByEveryReadThatMeetsIt) {
    WriteRegistry();
    const std::string file = m_root + "/registry.db";
    const CtlResult whole = Ctl({"reg", "query", kServiceKey});
    ASSERT_EQ(whole.exitCode, 0);
    ASSERT_FALSE(std::filesystem::exists(file + "-wal")); // all of it is in the file
    std::ifstream in(file, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t kPage = 4096;
    ASSERT_EQ(good.size() % kPage, 0u);
    int reported = 0;
    for (size_t page = 1; page < good.size() / kPage; ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        std::string damaged = good;
        std::fill(damaged.begin() + page * kPage, damaged.begin() + (page + 1) * kPage, '\0');
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        // A manager that cannot read the registrations may refuse to start;
        // the registry's own reads are then the only ones.
        bool published = false;
        m_daemon = testsupport::StartPlatformd(m_root, {}, "/dev/null", "/dev/null", published);
        std::vector<std::vector<std::string>> reads = {{"reg", "query", kServiceKey}};
        if (published) {
            reads.push_back({"sc", "qc", "faulty"});
            reads.push_back({"sc", "query", "faulty"});
        } else {
            EXPECT_NE(testsupport::Wait(m_daemon), 0);
            m_daemon = 0;
        }
        for (const auto& args : reads) {
            const CtlResult result = Ctl(args);
            if (result.exitCode == 0 && args[0] == "reg") {
                EXPECT_EQ(result.out, whole.out);
            } else if (result.exitCode != 0) {
                EXPECT_EQ(result.exitCode, 1) << args[1];
                EXPECT_NE(result.err.find("corrupt"), std::string::npos) << args[1] << result.err;
                ++reported;
            }
        }
        // A write that meets the damage is damage too, never a deleted key.
        const CtlResult write = Ctl({"reg", "add", kServiceKey, "--value", "New", "--data", "x"});
        EXPECT_EQ(write.err.find("marked for deletion"), std::string::npos) << write.err;
        if (write.exitCode != 0) {
            EXPECT_NE(write.err.find("corrupt"), std::string::npos) << write.err;
        }
        if (m_daemon != 0) {
            ASSERT_EQ(testsupport::Stop(m_daemon), 0);
            m_daemon = 0;
        }
    }
    EXPECT_GT(reported, 0);
}

TEST_F(RegistryFaultTest, AFullDiskIsReportedAsSuchAndKeepsWhatWasThere) {
    if (!MountSmallDisk("1m")) {
        GTEST_SKIP() << "no tmpfs mount (not root?)";
    }
    WriteRegistry();
    // Fill the disk but for room to open the registry (its shared-memory
    // file), not to write a large value.
    const std::string filler = m_dir + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
    }
    ASSERT_EQ(::truncate(filler.c_str(), std::filesystem::file_size(filler) - 48 * 1024), 0);
    const CtlResult write = Ctl({"reg", "add", kServiceKey + "\\Big", "--value", "Blob", "--type",
                                 "REG_BINARY", "--data", std::string(120000, 'a')});
    EXPECT_EQ(write.exitCode, 1);
    EXPECT_NE(write.err.find("There is not enough space on the disk. (error 112)"),
              std::string::npos)
        << write.err;
    std::filesystem::remove(filler);
    const CtlResult read = Ctl({"reg", "query", kServiceKey, "--value", "ImagePath"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "ImagePath\tREG_EXPAND_SZ\t/bin/true\n");
    EXPECT_EQ(Ctl({"reg", "query", kServiceKey + "\\Big", "--value", "Blob"}).exitCode, 1);
}

TEST_F(RegistryFaultTest, AReadOnlyFileSystemIsWriteProtected) {
    if (!MountSmallDisk("4m")) {
        GTEST_SKIP() << "no tmpfs mount (not root?)";
    }
    WriteRegistry();
    ASSERT_EQ(::mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"reg", "add", kServiceKey, "--value", "New", "--data", "x"},
             {"reg", "delete", kServiceKey + "\\Entries"},
             {"reg", "query", kServiceKey}}) {
        const CtlResult result = Ctl(args);
        EXPECT_EQ(result.exitCode, 1) << args[1];
        EXPECT_NE(result.err.find("The media is write protected. (error 19)"), std::string::npos)
            << args[1] << ": " << result.err;
    }
}

} // namespace
