/*
 * Installs the service and its editor as a straight sequence of steps, each built on toolkit calls
 * that report success as nonzero. Require turns a failed call into FatalExit, which shows the
 * failure dialog and shuts the toolkit down; the resulting Ended then travels up through every
 * caller, so no later step runs. Dialog steps loop over RunDialog until an event they accept
 * arrives, and take their own dialog off the stack before returning Going. The paths gathered by
 * the first steps are kept in members, which the copy, the service registration and the program
 * group then use.
 */
#include "setup/script/SetupScript.h"

#include "platform/common/Text.h"
#include "platform/paths/Paths.h"
#include "platform/registry/Registry.h"
#include "platform/scm/ServiceControl.h"
#include "platform/ui/MessageBox.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

constexpr const char* kDialogLibrary = "mscuistf.dll";
constexpr const char* kGroup = "Quendel Software";
// Includes the terminating zero, so an event name may have at most 14 bytes: "CONTINUE" takes 9 of
// the 15.
constexpr size_t kEventBuffer = 15;
// Also counts the terminating zero: a path of 254 bytes passes, one of 255 is reported as an
// overflow.
constexpr size_t kPathBuffer = 255;

// Both keys lie below the key of the service, so the name in them has to stay the same as
// config.name in RegisterService.
const char16_t kEntriesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries";
const char16_t kAllowKey[] = u"SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Allow";

const char kSuccessText[] =
    "Success!!\n\nkelvand/kelvedit have been successfully\ninstalled.  To begin using the kelvand "
    "service, please\nclick on the 'kelvedit' icon.\n\nThank you for using kelvand!";

// The registry calls the library must offer, whether or not setup uses them.
const char* const kRegistryProcedures[] = {"RegCloseKey", "RegCreateKeyA",  "RegDeleteKeyA",
                                           "RegOpenKeyA", "RegQueryValueA", "RegSetValueA"};

constexpr const char* kRemovingDialogs = "removing dialogs from the screen";
constexpr const char* kRestoringCursor = "restoring the cursor";

// What failed, for the line dialog 400 adds below its text.
constexpr const char* kFailedStepSymbol = "FailedStep";

// Adds a backslash only where none ends the path, so "C:\DISK1" and "C:\DISK1\" both give
// "C:\DISK1\". An empty path becomes a lone backslash; callers that can meet one test for it
// first.
std::string WithBackslash(std::string path) {
    if (path.empty() || path.back() != '\\') {
        path += '\\';
    }
    return path;
}

// The current directory as a Windows path with a trailing backslash. Linux
// shows no critical-error boxes to suppress while reading it, and its file
// names are already in the 8-bit character set setup works in (UTF-8 serves
// as both the OEM and the ANSI set), so nothing is converted.
std::string CurrentFolder() {
    std::error_code error;
    const std::string current = std::filesystem::current_path(error).string();
    std::u16string folder;
    // Without a usable Windows path the result stays empty, not a lone backslash, and MainSequence
    // then opens plain "setup.inf".
    if (error || !platform::Succeeded(platform::ToWindowsPath(current, folder))) {
        return {};
    }
    return WithBackslash(platform::ToUtf8(folder));
}

std::string StatusText(platform::Status status) {
    std::string text = platform::ToUtf8(platform::FormatStatusText(platform::Code(status)));
    // The text is put at the end of a longer message, so its closing line breaks are dropped. If
    // nothing remains, the numeric code stands in for it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(platform::Code(status)) : text;
}

// A symbol's whole value, however long.
std::string SymbolText(const char* name) {
    // The first call, without a buffer, only asks for the length; one byte more leaves room for
    // the terminating zero. The resize after the second call cuts that byte off again.
    std::string value(CbGetSymbolValue(name, nullptr, 0) + 1, '\0');
    value.resize(CbGetSymbolValue(name, value.data(), value.size()));
    return value;
}

} // namespace

SetupScript::EventClass SetupScript::ClassifyEvent(const std::string& event) {
    // A missing character counts as 0, so an empty event sums to 0 and is Other.
    const auto first = static_cast<int8_t>(event.size() > 0 ? event[0] : '\0');
    const auto second = static_cast<int8_t>(event.size() > 1 ? event[1] : '\0');
    // Traced for the names in use: "CONTINUE" gives 67 + 79 = 146, "EXIT" 69 + 88 = 157, "CANCEL"
    // 67 + 65 = 132 and "BACK" 66 + 65 = 131. "OK" gives 79 + 75 = 154 and is Other. Only the sum
    // counts, so a new event name must not start with two letters that add up to one of these.
    switch (static_cast<uint16_t>(first + second)) {
    case 146:
        return EventClass::GoOn;
    case 157:
        return EventClass::Exit;
    case 132:
        return EventClass::Cancel;
    case 131:
        return EventClass::Back;
    default:
        return EventClass::Other;
    }
}

int SetupScript::Run(const std::string& commandLine) {
    const int frame = InitializeFrame(commandLine.c_str());
    // With -1 setup leaves without EndSetup; a result of 0 does go through it.
    if (frame == -1) {
        return 0;
    }
    m_frame = HwndFrame();
    m_instance = HinstFrame();
    // The order matters: FInitializeInstall is not called when the frame result is 0.
    if (frame == 0 || FInitializeInstall(m_instance, m_frame) == 0) {
        (void)EndSetup();
        return 0;
    }
    m_startFolder = CurrentFolder();
    if (!LoadRegistryLibrary()) {
        (void)EndSetup();
        return 0;
    }
    // Ended means that EndSetup has already run inside the step that failed or was quit, so only
    // the normal end still has to shut down here.
    if (MainSequence() == Flow::Going) {
        (void)EndSetup();
    }
    return 0;
}

bool SetupScript::LoadRegistryLibrary() {
    if (!platform::Succeeded(platform::Module::Load(u"ADVAPI32.DLL", m_registryLibrary))) {
        return false;
    }
    // Checked before the first dialog, so that a library lacking one of the procedures ends setup
    // before anything is asked or copied.
    for (const char* name : kRegistryProcedures) {
        if (m_registryLibrary.Procedure(name) == nullptr) {
            m_registryLibrary.Free();
            return false;
        }
    }
    return true;
}

SetupScript::Flow SetupScript::MainSequence() {
    if (Require(FSetBitmap(kDialogLibrary, 1), "showing bitmap 1 of mscuistf.dll") == Flow::Ended) {
        return Flow::Ended;
    }
    SetWindowText(m_frame, "Quendel Software kelvand Setup");
    const std::string inf = m_startFolder + "setup.inf";
    if (Require(FOpenInf(inf.c_str(), 1, 0), "reading the installation description " + inf) ==
        Flow::Ended) {
        return Flow::Ended;
    }
    const std::string system = platform::ToUtf8(platform::SystemDirectoryPath());
    // The length is tested before the backslash is added, against the same limit that ReadSymbol
    // applies to a symbol's value.
    if (system.size() >= kPathBuffer) {
        return ReportOverflow("finding the system directory " + system);
    }
    m_systemDirectory = WithBackslash(system);
    m_destinationDirectory = "C:\\QUENDEL\\";
    // Must be known before DestinationStep, which refuses this directory as the destination.
    if (ReadSymbol("STF_SRCDIR", kPathBuffer, m_sourceDirectory) == Flow::Ended) {
        return Flow::Ended;
    }
    // A destination step left with cancel or back accepted no path: setup
    // asks again from the welcome.
    for (bool accepted = false; !accepted;) {
        // DestinationStep is reached only after the welcome was continued, and it sets the flag
        // anew each time, so the loop ends just when a path was accepted.
        if (WelcomeStep() == Flow::Ended || DestinationStep(accepted) == Flow::Ended) {
            return Flow::Ended;
        }
    }
    if (CopyListStep() == Flow::Ended || InstallStep() == Flow::Ended) {
        return Flow::Ended;
    }
    return Flow::Going;
}

SetupScript::Flow SetupScript::RunDialog(const DialogRow& row, EventClass& event) {
    // A row without help has template 0 and a null procedure; the toolkit is given empty strings
    // for both names instead of null pointers.
    const char* helpLibrary = row.helpTemplate != 0 ? kDialogLibrary : "";
    const char* helpProcedure = row.helpProcedure != nullptr ? row.helpProcedure : "";
    if (Require(FDoDialogExt(m_frame, kDialogLibrary, row.templateNumber, row.procedure,
                             helpLibrary, row.helpTemplate, helpProcedure),
                "showing dialog " + std::to_string(row.templateNumber) + " of mscuistf.dll") ==
        Flow::Ended) {
        return Flow::Ended;
    }
    // Asked before the event is read: once the frame is closed, the answer to the dialog no longer
    // matters and the fatal path is taken.
    if (DispatchWaitingMessages()) {
        return FatalExit("the Setup window was closed");
    }
    std::string text;
    if (ReadSymbol("DLGEVENT", kEventBuffer, text) == Flow::Ended) {
        return Flow::Ended;
    }
    // The output is written only on the way that returns Going; callers must test the result
    // before they look at it.
    event = ClassifyEvent(text);
    return Flow::Going;
}

SetupScript::Flow SetupScript::ConfirmQuit() {
    static constexpr DialogRow kQuit{200, "FQuitDlgProc", 900, "FHelpDlgProc"};
    for (;;) {
        EventClass event = EventClass::Other;
        if (RunDialog(kQuit, event) == Flow::Ended) {
            return Flow::Ended;
        }
        switch (event) {
        case EventClass::Cancel:
        case EventClass::GoOn:
            // The user stays: only the quit dialog goes, and the calling step runs its own dialog
            // again, which is then back at the top of the stack.
            return Require(FKillNDialogs(1), kRemovingDialogs);
        case EventClass::Exit:
            // The number of dialogs below differs: the quit lies over one at the welcome, but over
            // two when asked from the bad path dialog. Hence -1 instead of a count. The result is
            // not tested, as setup ends either way.
            FKillNDialogs(-1);
            return EndSetup();
        default:
            break;
        }
    }
}

SetupScript::Flow SetupScript::WelcomeStep() {
    static constexpr DialogRow kWelcome{100, "FInfoDlgProc", 900, "FHelpDlgProc"};
    for (;;) {
        EventClass event = EventClass::Other;
        if (RunDialog(kWelcome, event) == Flow::Ended) {
            return Flow::Ended;
        }
        if (event == EventClass::GoOn) {
            return Require(FKillNDialogs(1), kRemovingDialogs);
        }
        // Cancel has nothing to go back to here, so it asks for the quit just as exit does. Going
        // from ConfirmQuit, like back or an unknown event, shows the welcome again.
        if ((event == EventClass::Exit || event == EventClass::Cancel) &&
            ConfirmQuit() == Flow::Ended) {
            return Flow::Ended;
        }
    }
}

SetupScript::Flow SetupScript::DestinationStep(bool& accepted) {
    static constexpr DialogRow kDestination{300, "FEditDlgProc", 900, "FHelpDlgProc"};
    // Cleared at once, so that leaving by cancel or back reports no path.
    accepted = false;
    std::string shown = m_destinationDirectory;
    // Only the shown text loses the backslash: "C:\QUENDEL\" is offered as "C:\QUENDEL".
    // WithBackslash adds it again to what is typed.
    if (!shown.empty() && shown.back() == '\\') {
        shown.pop_back();
    }
    // Set once, ahead of the loop: a repeated dialog 300 keeps what the user typed, as the edit
    // field takes EditTextIn only on its first run.
    if (Require(FSetSymbolValue("EditTextIn", shown.c_str()), "setting the symbol EditTextIn") ==
            Flow::Ended ||
        Require(FSetSymbolValue("EditFocus", "END"), "setting the symbol EditFocus") ==
            Flow::Ended) {
        return Flow::Ended;
    }
    for (;;) {
        EventClass event = EventClass::Other;
        if (RunDialog(kDestination, event) == Flow::Ended) {
            return Flow::Ended;
        }
        if (event == EventClass::Exit) {
            if (ConfirmQuit() == Flow::Ended) {
                return Flow::Ended;
            }
            continue;
        }
        // Leaves the loop before EditTextOut is read, so text typed before cancel or back is
        // dropped and m_destinationDirectory keeps its value.
        if (event == EventClass::Cancel || event == EventClass::Back) {
            break;
        }
        std::string typed;
        if (ReadSymbol("EditTextOut", kPathBuffer, typed) == Flow::Ended) {
            return Flow::Ended;
        }
        // The empty path is refused before WithBackslash could turn it into a lone backslash.
        if (typed.empty() || FValidDir(typed.c_str()) == 0) {
            if (BadPathStep() == Flow::Ended) {
                return Flow::Ended;
            }
            continue;
        }
        // UTF-8 never puts a backslash byte inside a longer character, so
        // the last byte tells whether the path ends in a backslash.
        m_destinationDirectory = WithBackslash(typed);
        // A plain comparison of bytes, with the letter case counting: with the source "C:\DISK1\",
        // the text "C:\DISK1" is refused, but "c:\disk1" is accepted. The member is already
        // assigned at this point, so a refused source is offered again when the step is next
        // entered.
        if (m_destinationDirectory != m_sourceDirectory) {
            accepted = true;
            break;
        }
        if (BadPathStep() == Flow::Ended) {
            return Flow::Ended;
        }
    }
    // Reached with an accepted path as well as after cancel or back; either way dialog 300 is the
    // top one, because the quit and bad path dialogs have removed themselves.
    return Require(FKillNDialogs(1), kRemovingDialogs);
}

SetupScript::Flow SetupScript::BadPathStep() {
    static constexpr DialogRow kBadPath{6400, "FInfo0DlgProc", 0, nullptr};
    for (;;) {
        EventClass event = EventClass::Other;
        if (RunDialog(kBadPath, event) == Flow::Ended) {
            return Flow::Ended;
        }
        // Both answers only acknowledge the refusal and lead back to dialog 300, which is still on
        // the stack below this one.
        if (event == EventClass::Cancel || event == EventClass::GoOn) {
            return Require(FKillNDialogs(1), kRemovingDialogs);
        }
        if (event == EventClass::Exit && ConfirmQuit() == Flow::Ended) {
            return Flow::Ended;
        }
    }
}

SetupScript::Flow SetupScript::CopyListStep() {
    const CursorHandle cursor = HShowWaitCursor();
    // Clears the list first, so that it holds just the two sections added below. The copying
    // itself waits for InstallStep.
    ResetCopyList();
    // The two sections differ in their target: the service's files go to the system directory, the
    // others to the directory the user chose.
    if (Require(FAddSectionFilesToCopyList("Service Files", m_sourceDirectory.c_str(),
                                           m_systemDirectory.c_str()),
                "listing the files of the section [Service Files] of setup.inf") == Flow::Ended ||
        Require(FAddSectionFilesToCopyList("Standard Files", m_sourceDirectory.c_str(),
                                           m_destinationDirectory.c_str()),
                "listing the files of the section [Standard Files] of setup.inf") == Flow::Ended) {
        return Flow::Ended;
    }
    ProSetPos(155, 130);
    return Require(FRestoreCursor(cursor), kRestoringCursor);
}

SetupScript::Flow SetupScript::InstallStep() {
    const int copied = GrcCopyFilesInCopyList(m_instance);
    // The result is a code, not a number of files. The quit is tested first, so that it gets its
    // own wording and is not reported as a failed file.
    if (copied == grcUserQuit) {
        return FatalExit("copying the files: the copy was quit");
    }
    if (copied > 0) {
        // Read with SymbolText because the text may be longer than a fixed buffer; ReadSymbol
        // would report an overflow in place of the copy failure.
        const std::string failure = SymbolText(kCopyFailureSymbol);
        return FatalExit(failure.empty() ? "copying the files" : "copying " + failure);
    }
    const CursorHandle cursor = HShowWaitCursor();
    // Follows the copy, since the service is registered with the path of a program in the system
    // directory, and precedes the program group, so a service that cannot be registered leaves no
    // icons behind.
    if (RegisterService() == Flow::Ended) {
        return Flow::Ended;
    }
    const std::string editor = m_destinationDirectory + "kelvedit2.exe";
    const std::string readme = m_destinationDirectory + "readme.wri";
    const std::string group = std::string("the program group ") + kGroup;
    // The chain stops at its first failure: once one call has led to Ended, the ones after it are
    // not made.
    if (Require(FCreateProgManGroup(kGroup, "", 1), "creating " + group) == Flow::Ended ||
        Require(FShowProgManGroup(kGroup, "1", 1), "showing " + group) == Flow::Ended ||
        Require(FCreateProgManItem(kGroup, "kelvedit", editor.c_str(), cmoOverwrite),
                "creating the item kelvedit of " + group) == Flow::Ended ||
        Require(FCreateProgManItem(kGroup, "Read Me First!", readme.c_str(), cmoOverwrite),
                "creating the item Read Me First! of " + group) == Flow::Ended ||
        Require(FRestoreCursor(cursor), kRestoringCursor) == Flow::Ended ||
        Require(FKillNDialogs(1), kRemovingDialogs) == Flow::Ended) {
        return Flow::Ended;
    }
    // Shown while the toolkit is still up; Run shuts it down after this step returns Going.
    platform::ShowMessage(platform::FromUtf8(kSuccessText), u"Quendel Software Setup",
                          platform::MessageIcon::Information, platform::MessageButtons::Ok,
                          nullptr);
    return Flow::Going;
}

SetupScript::Flow SetupScript::RegisterService() {
    // The system directory ends in its backslash, so the name follows it
    // with exactly one separator.
    const std::string programPath = m_systemDirectory + "kelvand2.exe";
    platform::ServiceHandle manager;
    const platform::Status opened =
        platform::OpenServiceManager(u"", platform::ManagerAllAccess, manager);
    if (!platform::Succeeded(opened)) {
        return FatalExit("registering the service: the service control manager cannot be "
                         "reached (is platformd running?): " +
                         StatusText(opened));
    }
    platform::ServiceConfig config;
    config.name = u"kelvand2";
    config.displayName = u"Quendel Software cron daemon";
    config.serviceType = platform::ServiceOwnProcess | platform::ServiceInteractive;
    config.startType = platform::StartAutomatic;
    config.errorControl = platform::ErrorNormal;
    config.binaryPath = platform::FromUtf8(programPath);
    config.accountName = u""; // the local system account, no password
    platform::ServiceHandle service;
    const platform::Status created =
        platform::CreateService(manager, config, platform::ServiceAllAccess, service);
    // Handled apart from other failures because the user can do something about it: the message
    // names the command that removes the old service.
    if (created == platform::Status::ServiceExists) {
        return FatalExit("registering the service: the service kelvand2 exists already; remove "
                         "it first with kelvand2.exe -remove in the system directory");
    }
    if (!platform::Succeeded(created)) {
        return FatalExit("registering the service: " + StatusText(created));
    }
    service.Close();
    manager.Close();
    // The keys are created only after the service itself was registered.
    if (CreateServiceKey(kEntriesKey) == Flow::Ended ||
        CreateServiceKey(kAllowKey) == Flow::Ended) {
        return Flow::Ended;
    }
    return Flow::Going;
}

SetupScript::Flow SetupScript::CreateServiceKey(const char16_t* path) {
    // Created empty, or an existing key opened and left as it is; the same
    // class as the service's own installation gives its keys.
    platform::RegistryKey hive;
    platform::RegistryKey key;
    // One status serves both calls: if the connection fails, Create is skipped and the report
    // below carries the connection's error.
    platform::Status status = platform::RegistryKey::Connect(u"", hive);
    if (platform::Succeeded(status)) {
        status = hive.Create(path, u"REG_SZ", key);
    }
    if (!platform::Succeeded(status)) {
        return FatalExit("creating the key HKEY_LOCAL_MACHINE\\" +
                         platform::ToUtf8(std::u16string(path)) + ": " + StatusText(status));
    }
    return Flow::Going;
}

SetupScript::Flow SetupScript::ReadSymbol(const char* name, size_t bufferSize, std::string& value) {
    if (name == nullptr || *name == '\0') {
        return FatalExit("reading a symbol without a name");
    }
    std::vector<char> buffer(bufferSize, '\0');
    // The length returned is that of the whole value even when it does not fit, which is how the
    // next test notices a cut value. A length equal to the buffer size is too long already, as the
    // terminating zero needs a byte.
    const size_t length = CbGetSymbolValue(name, buffer.data(), buffer.size());
    if (length >= bufferSize) {
        return ReportOverflow("reading the symbol " + std::string(name) + ": its value of " +
                              std::to_string(length) + " bytes does not fit a buffer of " +
                              std::to_string(bufferSize));
    }
    value.assign(buffer.data(), length);
    return Flow::Going;
}

SetupScript::Flow SetupScript::ReportOverflow(const std::string& step) {
    // The box comes first, then the failure dialog with the step's text.
    DoMsgBox("Buffer Overflow", "MS-Setup Error", 16);
    return FatalExit(step);
}

SetupScript::Flow SetupScript::Require(int result, const std::string& step) {
    // The step's text is used only on failure.
    return result != 0 ? Flow::Going : FatalExit(step);
}

SetupScript::Flow SetupScript::FatalExit(const std::string& step) {
    // After the shutdown no dialog can be shown any more, so a late failure just passes Ended on.
    if (m_ended) {
        return Flow::Ended;
    }
    if (!m_fatalPathTaken) {
        // Set before any call that can fail. Require and RunDialog below lead back into this
        // method on failure; the second entry then skips the dialog and goes straight to EndSetup,
        // instead of recursing without end.
        m_fatalPathTaken = true;
        // Dialog 400 shows it below its text; losing it would only lose
        // that line, so a failure here is not a failure of setup.
        FSetSymbolValue(kFailedStepSymbol, step.c_str());
        // Clears the stack, whatever step failed, so that dialog 400 stands alone and the count of
        // 1 further down removes exactly it.
        if (Require(FKillNDialogs(-1), kRemovingDialogs) == Flow::Ended) {
            return Flow::Ended;
        }
        static constexpr DialogRow kFailed{400, "FInfo0DlgProc", 0, nullptr};
        for (;;) {
            EventClass event = EventClass::Other;
            if (RunDialog(kFailed, event) == Flow::Ended) {
                return Flow::Ended;
            }
            // The dialog has no way back into setup: exit, back and unknown events only show it
            // again.
            if (event == EventClass::Cancel || event == EventClass::GoOn) {
                break;
            }
        }
        if (Require(FKillNDialogs(1), kRemovingDialogs) == Flow::Ended) {
            return Flow::Ended;
        }
    }
    return EndSetup();
}

SetupScript::Flow SetupScript::EndSetup() {
    if (!m_ended) {
        // Set before the calls below, so that a further call of EndSetup shuts nothing down twice.
        // The result is Ended in either case, which lets a step return this call directly.
        m_ended = true;
        TerminateFrame();
        TerminateInstall();
        m_registryLibrary.Free();
    }
    return Flow::Ended;
}
