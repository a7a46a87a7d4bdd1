/*
 * Gives each setup test a throwaway machine, runs the setup script on it inside the test process,
 * and reads back what the run left: files, registry keys, menu entries, messages and the dialog
 * trace. SetUp and TearDown change state of the whole process (platform root, current directory,
 * environment variables), so only one fixture can be live at a time. Dialog answers go in through
 * one environment variable and the trace comes out through a file named by another. Script has to
 * come before the RunSetup it answers, and the readers work on whatever the root holds at that
 * moment.
 */
#include "SetupFixture.h"

#include "platform/common/Text.h"
#include "platform/paths/Paths.h"
#include "platform/root/Root.h"
#include "platform/tests/support/TestFolder.h"
#include "setup/script/SetupScript.h"
#include "setup/toolkit/DesktopMenu.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void SetupFixture::SetUp() {
    m_root = testsupport::MakeTestFolder("kv-setup");
    ASSERT_FALSE(m_root.empty());
    platform::Root::Use(m_root);
    ASSERT_EQ(platform::Root::Initialise(m_root, u"SETUPTEST"), platform::Status::Success);
    m_medium = m_root + "/drives/c/DISK1";
    fs::create_directories(m_medium);
    for (const auto& file : fs::directory_iterator(KV_MEDIUM_DIR)) {
        // The link targets must be absolute, because a relative one would be resolved from DISK1.
        // A subfolder is linked as a single entry.
        fs::create_symlink(file.path(), m_medium + "/" + file.path().filename().string());
    }
    // Saved before the move so that TearDown can leave the test folder again before removing it.
    m_previousDirectory = fs::current_path().string();
    fs::current_path(m_medium);
    setenv("MSCUISTF_TRACE", (m_root + "/trace").c_str(), 1);
    // Answers inherited from the calling shell would otherwise drive the dialogs.
    unsetenv("MSCUISTF_SCRIPT");
    m_messages = std::make_unique<platform::MessageRecorder>();
}

void SetupFixture::TearDown() {
    // The manager goes first, as it runs on the root that is deleted below.
    StopManager();
    m_messages.reset();
    unsetenv("MSCUISTF_SCRIPT");
    unsetenv("MSCUISTF_TRACE");
    std::error_code error;
    // The error_code form doesn't throw, so the folder is removed even when SetUp stopped early
    // and the saved directory is empty.
    fs::current_path(m_previousDirectory, error);
    testsupport::RemoveTestFolder(m_root);
}

void SetupFixture::StartManager(long clockOffsetSeconds) {
    // An offset of 3600 becomes "+3600s"; -60 becomes "-60s", its minus coming from the number
    // itself. With 0 the manager simply inherits this process's environment.
    if (clockOffsetSeconds != 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"),
                   QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"));
        // Relative, so that the programs the service starts see its clock.
        env.insert(QStringLiteral("FAKETIME"),
                   QStringLiteral("%1%2s")
                       .arg(clockOffsetSeconds > 0 ? QStringLiteral("+") : QString())
                       .arg(clockOffsetSeconds));
        // The steady clock stays real, so time-outs keep their length.
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        m_manager.setProcessEnvironment(env);
        // Tasks get a clean environment; these settings hand them the
        // service's clock.
        std::ofstream conf(m_root + "/platform.conf", std::ios::app);
        // The stream closes with this block, so the lines are on disk before the manager starts.
        for (const char* name : {"LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC"}) {
            conf << "task_env." << name << '=' << env.value(QString::fromLatin1(name)).toStdString()
                 << '\n';
        }
    }
    m_manager.setProgram(QStringLiteral(KV_BIN_DIR "/platformd"));
    m_manager.setArguments({QStringLiteral("--root"), QString::fromStdString(m_root)});
    m_manager.setStandardOutputFile(QString::fromStdString(m_root + "/platformd.out"));
    m_manager.setStandardErrorFile(QString::fromStdString(m_root + "/platformd.out"));
    m_manager.start();
    // A failed ASSERT here leaves only StartManager; the calling test goes on unless it checks for
    // fatal failures.
    ASSERT_TRUE(m_manager.waitForStarted(5000));
    QElapsedTimer timer;
    timer.start();
    // A started process is not yet a ready one, so the wait is for its socket, at most 30 s.
    while (!fs::exists(m_root + "/run/scm.sock")) {
        ASSERT_LT(timer.elapsed(), 30000) << "platformd did not publish its socket";
        QTest::qWait(10);
    }
}

void SetupFixture::StopManager() {
    // Covers a manager never started or already stopped by the test, so TearDown can always call
    // this.
    if (m_manager.state() == QProcess::NotRunning) {
        return;
    }
    // By its process id; the manager stops its services as it goes.
    m_manager.terminate();
    // Longer than the 20 s the manager gives its services.
    if (!m_manager.waitForFinished(30000)) {
        m_manager.kill();
        m_manager.waitForFinished(5000);
    }
}

// Replaces the whole list; it stays set for later runs until the next call or TearDown.
void SetupFixture::Script(const std::string& steps) {
    setenv("MSCUISTF_SCRIPT", steps.c_str(), 1);
}

int SetupFixture::RunSetup(const std::string& commandLine) {
    SetupScript script;
    return script.Run(commandLine);
}

// Reads the file afresh on each call; a missing file gives no lines.
std::vector<std::string> SetupFixture::Trace() const {
    std::vector<std::string> lines;
    std::ifstream in(m_root + "/trace");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> SetupFixture::MessageTexts() const {
    std::vector<std::string> texts;
    for (const std::u16string& text : m_messages->Texts()) {
        texts.push_back(platform::ToUtf8(text));
    }
    return texts;
}

bool SetupFixture::ShowedSuccess() const {
    for (const platform::MessageRequest& message : m_messages->Messages()) {
        // The whole text must match, line breaks included.
        if (platform::ToUtf8(message.text) == SuccessText) {
            return true;
        }
    }
    return false;
}

std::string SetupFixture::LinuxPath(const std::string& windowsPath) const {
    std::string path;
    // A failed translation marks the test as failed but doesn't stop it.
    EXPECT_EQ(platform::ToLinuxPath(platform::FromUtf8(windowsPath), path),
              platform::Status::Success);
    return path;
}

bool SetupFixture::FileExists(const std::string& windowsPath) const {
    return fs::is_regular_file(LinuxPath(windowsPath));
}

bool SetupFixture::Registration(platform::ServiceConfig& config) const {
    platform::RegistryKey hive;
    platform::RegistryKey key;
    if (!platform::Succeeded(platform::RegistryKey::Connect(u"", hive)) ||
        !platform::Succeeded(hive.Open(u"SYSTEM\\CurrentControlSet\\Services\\kelvand2", key))) {
        return false;
    }
    auto dword = [&](const char16_t* name, uint32_t& out) {
        uint32_t size = sizeof out;
        return platform::Succeeded(key.QueryValue(name, nullptr, &out, size));
    };
    auto text = [&](const char16_t* name, std::u16string& out) {
        platform::ValueType type;
        std::vector<uint8_t> data;
        if (!platform::Succeeded(key.QueryValue(name, type, data))) {
            return false;
        }
        out = platform::DecodeRegString(data.data(), static_cast<uint32_t>(data.size()));
        return true;
    };
    config.name = u"kelvand2";
    // Stops at the first value that can't be read, leaving the config partly filled, so use it
    // only on true.
    return dword(u"Type", config.serviceType) && dword(u"Start", config.startType) &&
           dword(u"ErrorControl", config.errorControl) && text(u"ImagePath", config.binaryPath) &&
           text(u"DisplayName", config.displayName) && text(u"ObjectName", config.accountName);
}

bool SetupFixture::KeyExists(const std::u16string& path, bool* empty) const {
    platform::RegistryKey hive;
    platform::RegistryKey key;
    if (!platform::Succeeded(platform::RegistryKey::Connect(u"", hive)) ||
        !platform::Succeeded(hive.Open(path, key))) {
        return false;
    }
    // Written only when the key exists. Index 0 must report NoMoreItems for both subkeys and
    // values; any other status, even an error, counts as not empty.
    if (empty != nullptr) {
        std::u16string name;
        *empty = key.EnumKey(0, name) == platform::Status::NoMoreItems &&
                 key.EnumValue(0, name) == platform::Status::NoMoreItems;
    }
    return true;
}

// A missing file and an empty one both give an empty string.
std::string SetupFixture::ReadFile(const std::string& linuxPath) const {
    std::ifstream in(linuxPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string SetupFixture::MenuEntry(const std::string& item) const {
    return ReadFile(DesktopMenu::EntryFile("Quendel Software", item));
}

bool SetupFixture::AnyMenuFile() const {
    std::error_code error;
    // A missing folder yields no entries and so false. Only the default place below the root is
    // searched, not folders set through desktop.data or desktop.config.
    for (const auto& entry : fs::recursive_directory_iterator(m_root + "/desktop", error)) {
        if (entry.is_regular_file()) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> SetupFixture::ExecWords(const std::string& entry) {
    // The leading line break keeps keys such as TryExec from matching.
    const size_t start = entry.find("\nExec=");
    if (start == std::string::npos) {
        return {};
    }
    const size_t begin = start + 6;
    // Without a closing line break the count is huge and substr stops at the end of the text.
    const std::string value = entry.substr(begin, entry.find('\n', begin) - begin);
    // First the escapes of a string value, then the quoting of the command.
    std::string line;
    for (size_t i = 0; i < value.size(); ++i) {
        // One backslash in an argument is four in the file, doubled by QuotedArgument and again by
        // EntryText. This pass leaves two, the next one.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            line += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            line += value[i];
        }
    }
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Tested before the quote, so an escaped quote doesn't end the quoting.
        if (quoted && c == '\\' && i + 1 < line.size()) {
            word += line[++i];
        } else if (c == '"') {
            quoted = !quoted;
            // Makes "" count as an empty word.
            inWord = true;
        } else if (c == '%' && i + 1 < line.size() && line[i + 1] == '%') {
            // A single % is kept as it stands.
            word += '%';
            ++i;
        } else if (c == ' ' && !quoted) {
            // Runs of spaces add no empty words.
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no space after it to push it.
    if (inWord) {
        words.push_back(word);
    }
    return words;
}
