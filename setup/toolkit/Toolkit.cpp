/*
 * Carries out the calls of a setup script against one shared state. The frame comes first, and the
 * installation services start only with its handles; an opened description then feeds the copy
 * list. Dialogs run in the code of loaded libraries, which reach the script's symbols through
 * function pointers, and they stay on one stack together with the copy's progress window. Shutdown
 * has two halves: one removes the dialogs and the frame, the other empties the symbols, the
 * description, the copy list and the libraries.
 */
#include "setup/toolkit/Toolkit.h"

#include "platform/common/Text.h"
#include "platform/module/Module.h"
#include "platform/paths/Paths.h"
#include "platform/ui/MessageBox.h"
#include "setup/toolkit/CopyList.h"
#include "setup/toolkit/CopyProgressDialog.h"
#include "setup/toolkit/DesktopMenu.h"
#include "setup/toolkit/DialogLibrary.h"
#include "setup/toolkit/DialogStack.h"
#include "setup/toolkit/FrameWindow.h"
#include "setup/toolkit/SetupInf.h"

#include <QApplication>
#include <QImage>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace {

// Everything the toolkit holds between InitializeFrame and its shutdown.
// Made once and never destroyed: widgets must not outlive the application
// object, and a static destructor would run after it.
struct ToolkitState {
    std::unique_ptr<FrameWindow> frame;
    std::string startFolder;                    // Windows path, trailing backslash
    bool installReady = false;                  // FInitializeInstall succeeded
    std::map<std::string, std::string> symbols; // the script's and the dialogs' symbols
    std::optional<SetupInf> inf;                // the open description
    CopyList copyList;
    std::map<std::u16string, platform::Module> libraries; // dialog libraries, by upper-cased name
    DialogStack dialogs;                                  // children of the frame: killed first
    QPoint progressPosition{24, 24};                      // of the copy's window, within the frame
    int waitCursors = 0;                                  // wait cursors shown and not restored
};

// The state is made at the first call, and its address doubles as the instance handle that
// HinstFrame gives out.
ToolkitState& State() {
    static ToolkitState* state = new ToolkitState;
    return *state;
}

// Windows travel as untyped pointers to their QWidget, which both sides of
// every untyped hand-over convert from and back to.
WindowHandle FrameHandle() {
    return static_cast<QWidget*>(State().frame.get());
}

// A null text counts as an empty one, since making a std::string from null is undefined.
std::string Text(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

// An empty path would become a lone backslash, so FAddSectionFilesToCopyList refuses empty folders
// before it calls this.
std::string WithBackslash(std::string path) {
    if (path.empty() || path.back() != '\\') {
        path += '\\';
    }
    return path;
}

// A dialog library, loaded once per installation: from the start folder
// when it is there, else through the platform's search.
platform::Module* DialogLibrary(const std::string& name) {
    ToolkitState& state = State();
    const std::u16string wide = platform::FromUtf8(name);
    if (wide.empty() || wide.find_first_of(u"\\/") != std::u16string::npos) {
        return nullptr;
    }
    // Names that differ only in case, such as KD.DLL and kd.dll, share one entry and so one load.
    const std::u16string key = platform::UpperCase(wide);
    auto found = state.libraries.find(key);
    if (found != state.libraries.end()) {
        return &found->second;
    }
    // A failed load is not remembered, so a later call tries both places again.
    platform::Module module;
    if (!platform::Succeeded(
            platform::Module::Load(platform::FromUtf8(state.startFolder) + wide, module)) &&
        !platform::Succeeded(platform::Module::Load(wide, module))) {
        return nullptr;
    }
    // The pointer leads into the map, whose elements stay put when others are added; it holds
    // until TerminateInstall clears the map.
    return &state.libraries.emplace(key, module).first->second;
}

// The help dialog named in one FDoDialogExt call.
struct HelpRequest {
    std::string library;
    int templateNumber = 0;
    std::string procedure;
};

int ShowHelp(StfDialogHost* host, void* owner) {
    // The context is the HelpRequest on the stack of the running FDoDialogExt, so it is good only
    // during that call.
    const auto* request = host != nullptr ? static_cast<HelpRequest*>(host->helpContext) : nullptr;
    if (request == nullptr || request->library.empty() || request->procedure.empty()) {
        return 0;
    }
    platform::Module* library = DialogLibrary(request->library);
    auto procedure =
        library != nullptr
            ? reinterpret_cast<StfDialogProcedure>(library->Procedure(request->procedure.c_str()))
            : nullptr;
    if (procedure == nullptr) {
        return 0;
    }
    // The fresh host leaves reuse and showHelp null: a help dialog is made anew each time and gets
    // no help of its own.
    StfDialogHost help{};
    help.parent = owner;
    help.templateNumber = request->templateNumber;
    help.getSymbol = &CbGetSymbolValue;
    help.setSymbol = &FSetSymbolValue;
    // Owning the result at once deletes the help dialog when this function returns, while its
    // library is still held by the map.
    std::unique_ptr<QWidget> dialog(static_cast<QWidget*>(procedure(&help)));
    return dialog != nullptr ? 1 : 0;
}

// A component of a directory path, as the platform allows it.
bool IsValidComponent(const std::string& part) {
    if (part.empty() || part == "." || part == ".." || part.back() == ' ' || part.back() == '.') {
        return false;
    }
    // Bytes are read as unsigned, so those of UTF-8 above 0x7F do not turn negative and fail the
    // first test. That test also keeps a zero byte from strchr, which would find it at the end of
    // its list.
    for (unsigned char c : part) {
        if (c < 0x20 || std::strchr("<>:\"/|?*", c) != nullptr) {
            return false;
        }
    }
    return true;
}

} // namespace

int InitializeFrame(const char* commandLine) {
    ToolkitState& state = State();
    if (state.frame != nullptr) {
        return -1;
    }
    // Qt widgets need a QApplication; a plain QCoreApplication fails this cast as well.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return 0;
    }
    std::error_code error;
    const std::string current = std::filesystem::current_path(error).string();
    std::u16string startFolder;
    if (error || !platform::Succeeded(platform::ToWindowsPath(current, startFolder))) {
        platform::ShowMessage(
            platform::FromUtf8("Setup must be started from a folder on a drive of this "
                               "computer, and " +
                               current +
                               " lies on none.\n\nMap the installation folder as a drive "
                               "in the computer's platform.conf (for example "
                               "drive.A=" +
                               current + ") and start setup again."),
            u"MS-Setup Error", platform::MessageIcon::Error);
        return 0;
    }
    // Said before anything is asked, rather than as "Permission denied"
    // once the files are copied.
    const std::u16string system = platform::SystemDirectoryPath();
    std::string systemFolder;
    if (platform::Succeeded(platform::ToLinuxPath(system, systemFolder)) &&
        !platform::AccountMayCreateIn(systemFolder)) {
        platform::ShowMessage(
            u"Setup must be run as root (or by a user who can write the system directory and "
            u"the destination directory).\n\nThis account cannot write the system directory " +
                system + u" (" + platform::FromUtf8(systemFolder) + u").",
            u"MS-Setup Error", platform::MessageIcon::Error);
        return 0;
    }
    // The state is written only after the checks have passed, so a refused call leaves it as it
    // was and can be repeated.
    state.startFolder = WithBackslash(platform::ToUtf8(startFolder));
    state.frame = std::make_unique<FrameWindow>();
    state.frame->show();
    return 1;
}

WindowHandle HwndFrame() {
    return FrameHandle();
}

InstanceHandle HinstFrame() {
    // Null before there is a frame and again after TerminateFrame, although the state itself lives
    // on.
    return State().frame != nullptr ? &State() : nullptr;
}

int FInitializeInstall(InstanceHandle instance, WindowHandle frame) {
    ToolkitState& state = State();
    // Without a frame FrameHandle is null and would match a null argument, so the frame itself is
    // tested first.
    if (state.frame == nullptr || instance != &state || frame != FrameHandle()) {
        return 0;
    }
    state.symbols["STF_SRCDIR"] = state.startFolder;
    state.installReady = true;
    return 1;
}

void TerminateFrame() {
    ToolkitState& state = State();
    // Qt deletes a widget's children with it, so resetting the frame first would leave the stack
    // to delete the same dialogs a second time.
    state.dialogs.Kill(-1);
    // Override cursors belong to the whole application and would outlast the frame, so
    // HShowWaitCursor calls without a matching restore are undone here.
    while (state.waitCursors > 0) {
        QApplication::restoreOverrideCursor();
        --state.waitCursors;
    }
    state.frame.reset();
}

// Clearing the symbols also drops STF_SRCDIR and the copy failure, so a script must read them
// before this call. FOpenInf then fails until FInitializeInstall succeeds again, which needs the
// frame.
void TerminateInstall() {
    ToolkitState& state = State();
    state.installReady = false;
    state.symbols.clear();
    state.inf.reset();
    state.copyList.Reset();
    state.progressPosition = QPoint(24, 24);
    // Dialogs still on the stack keep their own library loaded.
    state.libraries.clear();
}

int FSetBitmap(const char* library, int number) {
    ToolkitState& state = State();
    platform::Module* module = state.frame != nullptr ? DialogLibrary(Text(library)) : nullptr;
    auto loader = module != nullptr
                      ? reinterpret_cast<StfBitmapLoader>(module->Procedure(StfBitmapLoaderName))
                      : nullptr;
    QImage image;
    // On any failure, including a loader that reports success but leaves the image empty, the
    // frame keeps the bitmap it had.
    if (loader == nullptr || loader(number, &image) == 0 || image.isNull()) {
        return 0;
    }
    state.frame->SetBitmap(QPixmap::fromImage(image));
    return 1;
}

int FOpenInf(const char* file, int, int) {
    ToolkitState& state = State();
    std::string path;
    // Loading into a local description keeps the one opened earlier in use when this open fails.
    SetupInf inf;
    if (!state.installReady ||
        !platform::Succeeded(platform::ToLinuxPath(platform::FromUtf8(Text(file)), path)) ||
        !inf.Load(path)) {
        return 0;
    }
    state.inf = std::move(inf);
    return 1;
}

size_t CbGetSymbolValue(const char* name, char* buffer, size_t size) {
    const ToolkitState& state = State();
    const auto found = state.symbols.find(Text(name));
    const std::string value = found != state.symbols.end() ? found->second : std::string();
    // A null buffer or a size of 0 merely asks for the length.
    if (buffer != nullptr && size > 0) {
        // One byte is kept for the closing zero: with a size of 5, C:\DISK1 is cut to C:\D and the
        // result is 8.
        const size_t copied = std::min(value.size(), size - 1);
        std::memcpy(buffer, value.data(), copied);
        buffer[copied] = '\0';
    }
    return value.size();
}

int FSetSymbolValue(const char* name, const char* value) {
    const std::string key = Text(name);
    if (key.empty()) {
        return 0;
    }
    // A null value is stored as an empty text, which reads the same as a symbol never set.
    State().symbols[key] = Text(value);
    return 1;
}

int FDoDialogExt(WindowHandle frame, const char* library, int templateNumber, const char* procedure,
                 const char* helpLibrary, int helpTemplate, const char* helpProcedure) {
    ToolkitState& state = State();
    if (state.frame == nullptr || frame != FrameHandle()) {
        return 0;
    }
    const std::string libraryName = Text(library);
    platform::Module* module = DialogLibrary(libraryName);
    auto run = module != nullptr && procedure != nullptr
                   ? reinterpret_cast<StfDialogProcedure>(module->Procedure(procedure))
                   : nullptr;
    if (run == nullptr) {
        return 0;
    }
    HelpRequest help{Text(helpLibrary), helpTemplate, Text(helpProcedure)};
    // The host and the help request live on this call's stack, so a library must not use them
    // after its procedure returns.
    StfDialogHost host{};
    host.parent = FrameHandle();
    host.templateNumber = templateNumber;
    // Only the top dialog is offered: with template 5 lying under template 6, asking for 5 makes a
    // second dialog of it.
    host.reuse = state.dialogs.Top(libraryName, templateNumber);
    host.getSymbol = &CbGetSymbolValue;
    host.setSymbol = &FSetSymbolValue;
    host.showHelp = &ShowHelp;
    host.helpContext = &help;
    auto* dialog = static_cast<QWidget*>(run(&host));
    if (dialog == nullptr) {
        return 0;
    }
    // A reused dialog already belongs to its stack entry; pushing it again would give one widget
    // two owners.
    if (dialog != host.reuse) {
        DialogStack::Entry entry;
        entry.library = *module;
        entry.libraryName = libraryName;
        entry.templateNumber = templateNumber;
        entry.dialog.reset(dialog);
        state.dialogs.Push(std::move(entry));
    }
    return 1;
}

int FKillNDialogs(int count) {
    // DialogStack::Kill takes any negative count as all, so -2 and below are stopped here and only
    // -1 keeps that meaning.
    if (count < -1) {
        return 0;
    }
    State().dialogs.Kill(count);
    return 1;
}

int FValidDir(const char* path) {
    const std::string text = Text(path);
    // The shortest path is a root such as C:\, three characters. The size is tested first so that
    // the characters indexed after it exist.
    if (text.size() < 3 || text.size() > 254 || text[1] != ':' || text[2] != '\\' ||
        !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
        return 0;
    }
    // One trailing backslash may close the path (C:\ itself is the root).
    std::string rest = text.substr(3);
    if (rest.size() > 1 && rest.back() == '\\') {
        rest.pop_back();
    }
    size_t start = 0;
    // For A\B the parts start at 0 and 2; start then becomes 4, past the size of 3, and the loop
    // ends. A start equal to the size is still let in, so a backslash left at the end yields an
    // empty part and is refused. The root has an empty rest and skips the loop.
    while (!rest.empty() && start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        if (!IsValidComponent(rest.substr(start, end - start))) {
            return 0;
        }
        start = end + 1;
    }
    std::string linuxPath;
    // A well-formed path must also convert to a Linux path; the converted path itself is not
    // needed.
    return platform::Succeeded(platform::ToLinuxPath(platform::FromUtf8(text), linuxPath)) ? 1 : 0;
}

CursorHandle HShowWaitCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The handle is the new depth, so it starts at 1 and FRestoreCursor can refuse 0 and below.
    return ++State().waitCursors;
}

int FRestoreCursor(CursorHandle cursor) {
    ToolkitState& state = State();
    // Any positive handle restores the latest wait cursor, as Qt keeps override cursors on a
    // stack. The count keeps a surplus call from removing a cursor set elsewhere.
    if (cursor <= 0 || state.waitCursors == 0) {
        return 0;
    }
    QApplication::restoreOverrideCursor();
    --state.waitCursors;
    return 1;
}

void ResetCopyList() {
    State().copyList.Reset();
}

int FAddSectionFilesToCopyList(const char* section, const char* source, const char* destination) {
    ToolkitState& state = State();
    std::vector<std::string> files;
    // All tests come before the first Add, so a refused call leaves the list unchanged. A section
    // without files succeeds and adds nothing.
    if (!state.inf || !state.inf->SectionFiles(Text(section), files) || Text(source).empty() ||
        Text(destination).empty()) {
        return 0;
    }
    for (const std::string& file : files) {
        state.copyList.Add(
            {WithBackslash(Text(source)) + file, WithBackslash(Text(destination)) + file});
    }
    return 1;
}

void ProSetPos(int x, int y) {
    State().progressPosition = QPoint(x, y);
}

int GrcCopyFilesInCopyList(InstanceHandle instance) {
    ToolkitState& state = State();
    if (state.frame == nullptr || instance != &state) {
        return grcNotOkay;
    }
    auto progress = std::make_unique<CopyProgressDialog>(state.frame.get());
    CopyProgressDialog& window = *progress;
    // The stored position is relative to the frame, while a window moves in screen coordinates:
    // with the frame's origin at 100,50 the default 24,24 becomes 124,74.
    window.move(state.frame->mapToGlobal(state.progressPosition));
    window.show();
    DialogStack::Entry entry;
    entry.dialog = std::move(progress);
    // The reference to the window outlives the move, since only its owner changes. FKillNDialogs
    // counts this window like any other dialog.
    state.dialogs.Push(std::move(entry));
    std::string failure;
    const int result = state.copyList.CopyAll(window, failure);
    // Written whatever the result, so the text of an earlier failed copy is replaced.
    state.symbols[kCopyFailureSymbol] = failure;
    return result;
}

int FCreateProgManGroup(const char* group, const char*, int) {
    return DesktopMenu::CreateGroup(Text(group)) ? 1 : 0;
}

int FShowProgManGroup(const char* group, const char*, int) {
    // The desktop shows its menu itself; the group only has to be there.
    return DesktopMenu::GroupExists(Text(group)) ? 1 : 0;
}

int FCreateProgManItem(const char* group, const char* item, const char* command, int options) {
    return DesktopMenu::CreateItem(Text(group), Text(item), Text(command),
                                   (options & cmoOverwrite) != 0)
               ? 1
               : 0;
}

void DoMsgBox(const char* text, const char* caption, int type) {
    platform::MessageIcon icon = platform::MessageIcon::None;
    // Only the icon bits count: 17 & 0xF0 is 16 and gives the error icon, while 0 or 80 matches no
    // case and gives none. The low bits do not change the single OK button.
    switch (type & 0xF0) {
    case 16:
        icon = platform::MessageIcon::Error;
        break;
    case 32:
        icon = platform::MessageIcon::Question;
        break;
    case 48:
        icon = platform::MessageIcon::Exclamation;
        break;
    case 64:
        icon = platform::MessageIcon::Information;
        break;
    }
    platform::ShowMessage(platform::FromUtf8(Text(text)), platform::FromUtf8(Text(caption)), icon,
                          platform::MessageButtons::Ok, FrameHandle());
}

int SetWindowText(WindowHandle window, const char* text) {
    ToolkitState& state = State();
    // Without a frame both handles could be null and compare equal, so null is refused before the
    // frame is used.
    if (window == nullptr || window != FrameHandle()) {
        return 0;
    }
    state.frame->setWindowTitle(QString::fromStdString(Text(text)));
    return 1;
}

// Events run before the flag is read, so a close handled among them is reported by this same call.
// Reading clears it, and the next call returns false unless the frame was closed again.
bool DispatchWaitingMessages() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    FrameWindow* frame = State().frame.get();
    return frame != nullptr && frame->TakeQuitMessage();
}
