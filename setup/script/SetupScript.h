#pragma once

#include "platform/module/Module.h"
#include "setup/toolkit/Toolkit.h"

#include <cstddef>
#include <string>

// The installation script of kelvand: the welcome, the choice of the
// destination directory, the copy of the service and the editor, the
// service's registration and keys, the program group and the closing
// message, on the setup toolkit. Texts are 8-bit (UTF-8) and paths Windows
// paths of this computer. Every way out shuts the toolkit down first; the
// exit code is always 0.
class SetupScript {
public:
    enum class EventClass { GoOn, Exit, Cancel, Back, Other };

    int Run(const std::string& commandLine);

    // How a dialog was closed, from the first two characters of "DLGEVENT":
    // their codes as signed 8-bit values, summed as an unsigned 16-bit one.
    static EventClass ClassifyEvent(const std::string& event);

private:
    // Ended once setup has shut down: every step then returns at once.
    enum class [[nodiscard]] Flow{Going, Ended};

    struct DialogRow {
        int templateNumber;
        const char* procedure;
        int helpTemplate; // 0: none
        const char* helpProcedure;
    };

    Flow MainSequence();
    Flow RunDialog(const DialogRow& row, EventClass& event);
    Flow ConfirmQuit();
    Flow WelcomeStep();
    Flow DestinationStep(bool& accepted);
    Flow BadPathStep();
    Flow CopyListStep();
    Flow InstallStep();
    Flow RegisterService();
    Flow CreateServiceKey(const char16_t* path);
    Flow ReadSymbol(const char* name, size_t bufferSize, std::string& value);
    Flow ReportOverflow(const std::string& step);
    // Going for a nonzero toolkit result, else the fatal path. `step` says
    // what was being done, in words for dialog 400 ("reading ...").
    Flow Require(int result, const std::string& step);
    Flow FatalExit(const std::string& step);
    // Shuts the toolkit down and releases the registry services library.
    Flow EndSetup();
    bool LoadRegistryLibrary();

    std::string m_startFolder;          // where setup was started, trailing backslash
    std::string m_sourceDirectory;      // STF_SRCDIR: the installation medium
    std::string m_systemDirectory;      // trailing backslash
    std::string m_destinationDirectory; // trailing backslash
    bool m_fatalPathTaken = false;      // the failure dialog was shown once
    bool m_ended = false;
    platform::Module m_registryLibrary; // "ADVAPI32.DLL"
    WindowHandle m_frame = nullptr;
    InstanceHandle m_instance = nullptr;
};
