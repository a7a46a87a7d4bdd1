#include "service/AdminCommands.h"

#include "platform/common/Status.h"
#include "platform/common/Text.h"
#include "platform/console/Console.h"
#include "platform/paths/Paths.h"
#include "platform/process/Memory.h"
#include "platform/registry/Registry.h"
#include "platform/scm/ServiceControl.h"
#include "platform/sync/Sync.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/ServiceMain.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <vector>

namespace {

// The longest program path the registration takes, in characters.
constexpr size_t kMaxProgramPath = 512;

const std::u16string kDisplayName = ServiceDisplayName;
const std::u16string kName = ServiceName;

void Print(const std::u16string& text) {
    platform::ConsolePrint(text);
}

std::u16string Hex(uint32_t value) {
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

void PrintUsage() {
    Print(u"kelvand2 version 2.0, " + kDisplayName + u"\n");
    Print(std::u16string(63, u'-') + u"\n");
    Print(kName + u" -install          to install the service\n");
    Print(kName + u" -stop             to stop the service\n");
    Print(kName + u" -remove           to stop AND remove the service\n");
    Print(u"\nStartServiceCtrlDispatcher being called.\n");
    Print(u"This may take several seconds.  Please wait...\n");
}

// The path the manager starts: the Windows path of the running program when
// it lies on a mapped drive (the system directory, once installed), else its
// Linux path.
bool ProgramPathForRegistration(std::u16string& path) {
    std::string linuxPath;
    if (!platform::Succeeded(platform::CurrentProgramPath(linuxPath))) {
        return false;
    }
    std::u16string windowsPath;
    path = platform::Succeeded(platform::ToWindowsPath(linuxPath, windowsPath))
               ? windowsPath
               : platform::FromUtf8(linuxPath);
    if (path.size() > kMaxProgramPath) {
        platform::SetLastError(platform::Code(platform::Status::InsufficientBuffer));
        return false;
    }
    return true;
}

bool CreateServiceKey(const char16_t* path) {
    platform::RegistryKey hive;
    platform::RegistryKey key;
    return platform::Succeeded(platform::RegistryKey::Connect(u"", hive)) &&
           platform::Succeeded(hive.Create(path, StoreKeyClass, key));
}

// Sends stop and waits while the service is stop pending, a second at a
// time, without an upper limit. Prints nothing when the service does not
// take the control (it is not running).
void StopAndWait(const platform::ServiceHandle& service) {
    platform::ServiceStatusRecord status;
    if (!platform::Succeeded(platform::ControlService(service, platform::ControlStop, status))) {
        return;
    }
    Print(u"Stopping " + kDisplayName + u".");
    platform::Sleep(1000);
    while (platform::Succeeded(platform::QueryServiceStatus(service, status)) &&
           status.currentState == platform::ServiceStopPending) {
        Print(u".");
        platform::Sleep(1000);
    }
    if (status.currentState == platform::ServiceStopped) {
        Print(u"\n" + kDisplayName + u" stopped\n");
    } else {
        Print(u"\n" + kDisplayName + u" failed to stop!\n");
    }
}

// Opens the manager and the service with full access, printing a failure.
bool OpenInstalledService(platform::ServiceHandle& manager, platform::ServiceHandle& service) {
    if (!platform::Succeeded(
            platform::OpenServiceManager(u"", platform::ManagerAllAccess, manager))) {
        Print(u"OpenSCManager failed - " + FormatLastError() + u"\n");
        return false;
    }
    if (!platform::Succeeded(
            platform::OpenService(manager, kName, platform::ServiceAllAccess, service))) {
        Print(u"OpenService failed - " + FormatLastError() + u"\n");
        return false;
    }
    return true;
}

} // namespace

std::u16string FormatLastError(size_t bufferChars) {
    const std::u16string text = platform::FormatStatusText(platform::LastError());
    if (text.empty() || text.size() + 14 > bufferChars) {
        return u"";
    }
    const std::u16string withoutLineEnd = text.size() >= 2 ? text.substr(0, text.size() - 2) : u"";
    return withoutLineEnd + u" (0x" + Hex(platform::LastError()) + u")";
}

void InstallService() {
    std::u16string programPath;
    if (!ProgramPathForRegistration(programPath)) {
        Print(u"Unable to install " + kDisplayName + u" - " + FormatLastError() + u"\n");
        return;
    }
    platform::ServiceHandle manager;
    if (!platform::Succeeded(
            platform::OpenServiceManager(u"", platform::ManagerAllAccess, manager))) {
        Print(u"OpenSCManager failed - " + FormatLastError() + u"\n");
    } else {
        platform::ServiceConfig config;
        config.name = kName;
        config.displayName = kDisplayName;
        config.serviceType = platform::ServiceOwnProcess | platform::ServiceInteractive;
        config.startType = platform::StartAutomatic;
        config.errorControl = platform::ErrorNormal;
        config.binaryPath = programPath;
        config.accountName = u""; // the local system account
        platform::ServiceHandle service;
        if (platform::Succeeded(
                platform::CreateService(manager, config, platform::ServiceAllAccess, service))) {
            Print(kDisplayName + u" installed\n");
        } else {
            Print(u"CreateService failed - " + FormatLastError() + u"\n");
        }
    }
    if (!CreateServiceKey(EntriesKey)) {
        Print(u"Failed to create 'Entries' registry key - " + FormatLastError() + u"\n");
        return;
    }
    if (!CreateServiceKey(AllowKey)) {
        Print(u"Failed to create 'Allow' registry key - " + FormatLastError() + u"\n");
        return;
    }
    // The editor seals stored passwords to this computer's public key.
    EnsurePasswordKeyPair();
}

void RemoveService() {
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    if (!OpenInstalledService(manager, service)) {
        return;
    }
    StopAndWait(service);
    if (platform::Succeeded(platform::DeleteService(service))) {
        Print(kDisplayName + u" removed\n");
    } else {
        Print(u"DeleteService failed - " + FormatLastError() + u"\n");
    }
}

void StopInstalledService() {
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
    if (!OpenInstalledService(manager, service)) {
        return;
    }
    StopAndWait(service);
}

constexpr uint32_t kFinalFlushMs = 30000;

int RunKelvand(int argc, char** argv) {
    // The first build runs on the service thread and every rebuild on
    // ChkRegChange: with a heap per thread the freed list of one stayed
    // beside the built list of the other.
    platform::UseOneHeap();
    platform::UseSmallDatabaseCaches();
    std::vector<std::u16string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(platform::FromUtf8(argv[i]));
    }
    if (args.size() > 1 && !args[1].empty() && (args[1][0] == u'-' || args[1][0] == u'/')) {
        const std::u16string word = args[1].substr(1);
        if (platform::EqualsNoCase(word, u"install")) {
            InstallService();
            return 0;
        }
        if (platform::EqualsNoCase(word, u"remove")) {
            RemoveService();
            return 0;
        }
        if (platform::EqualsNoCase(word, u"stop")) {
            StopInstalledService();
            return 0;
        }
        if (platform::EqualsNoCase(word, u"debug")) {
            SetDebugMode(true);
            DebugService(args);
            return 0;
        }
    }
    PrintUsage();
    if (!platform::Succeeded(platform::StartServiceDispatcher(kName, CronServiceMain))) {
        LogEvent(LevelError, MsgDispatcherFailed, u"Start of ServiceCtrlDispatcher failed.");
    }
    // The stop did not wait for the event log: what is still queued gets a
    // while of its own, after the manager has seen the service stopped.
    FlushEventLog(kFinalFlushMs);
    return 0;
}
