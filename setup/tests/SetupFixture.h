#pragma once

#include "platform/registry/Registry.h"
#include "platform/scm/ServiceControl.h"
#include "platform/ui/MessageBox.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A computer to install on: a fresh platform root in a temporary folder, the
// installation medium in its C:\DISK1 (links to the built medium's files),
// the process's current directory there as setup expects, messages
// recorded, and the dialogs' trace in a file of the root. The manager
// (platformd) runs only for the tests that start it.
class SetupFixture : public testing::Test {
protected:
    static constexpr const char* SourceDirectory = "C:\\DISK1\\";
    static constexpr const char* SuccessText =
        "Success!!\n\nkelvand/kelvedit have been successfully\ninstalled.  To begin using the "
        "kelvand service, please\nclick on the 'kelvedit' icon.\n\nThank you for using kelvand!";

    void SetUp() override;
    void TearDown() override;

    // With an offset the manager, every service it starts and their tasks
    // run on a clock that many seconds off the real one (libfaketime).
    void StartManager(long clockOffsetSeconds = 0);
    void StopManager();

    // The dialogs' answers, as MSCUISTF_SCRIPT lists them; none: a person's.
    void Script(const std::string& steps);
    // Runs the script in this process, as the setup program does.
    int RunSetup(const std::string& commandLine = "");

    // The trace lines of the dialogs closed so far.
    std::vector<std::string> Trace() const;
    std::vector<std::string> MessageTexts() const;
    bool ShowedSuccess() const;

    std::string LinuxPath(const std::string& windowsPath) const;
    bool FileExists(const std::string& windowsPath) const;
    // The registration, read through the manager; false when missing.
    bool Registration(platform::ServiceConfig& config) const;
    // Whether the key exists; `empty` tells whether it has no values or subkeys.
    bool KeyExists(const std::u16string& path, bool* empty = nullptr) const;
    std::string ReadFile(const std::string& linuxPath) const;
    std::string MenuEntry(const std::string& item) const;
    // The words of a desktop entry's Exec line, unquoted and unescaped as a
    // desktop runs them; empty when the entry has none.
    static std::vector<std::string> ExecWords(const std::string& entry);
    bool AnyMenuFile() const;

    std::string m_root;
    std::string m_medium; // the Linux folder of C:\DISK1
    std::string m_previousDirectory;
    std::unique_ptr<platform::MessageRecorder> m_messages;
    QProcess m_manager;
};
