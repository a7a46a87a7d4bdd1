#pragma once

// The setup toolkit: the frame window, dialogs from dialog libraries, the
// symbol table they share with the script, the installation description,
// the copy list and the program groups of the desktop's menu. Texts are
// 8-bit (UTF-8) and paths are Windows paths of this computer's drive map.
// Every call belongs on the thread that made the QApplication.

#include "setup/toolkit/CopyList.h"

#include <cstddef>

using WindowHandle = void*;
using InstanceHandle = void*;
using CursorHandle = int;

// Item option: an item of the same name is replaced.
constexpr int cmoOverwrite = 1024;

// Creates the frame window: 1 on success; 0 when it cannot be made (no
// application object; or, each said in a message, the start folder lies on
// no drive of this computer or the account cannot write the system
// directory); -1 when the frame exists already, setup running in this process.
int InitializeFrame(const char* commandLine);
WindowHandle HwndFrame();
InstanceHandle HinstFrame();
// Prepares the installation services and sets STF_SRCDIR to the start
// folder (with a trailing backslash). Nonzero on success.
int FInitializeInstall(InstanceHandle instance, WindowHandle frame);
void TerminateFrame();
void TerminateInstall();

// Shows bitmap `number` of a dialog library on the frame.
int FSetBitmap(const char* library, int number);
// Reads an installation description; 0 when it is missing or malformed.
int FOpenInf(const char* file, int check, int checkSymbols);

// Copies the symbol's value (empty when unset) into the buffer, cut to fit
// and zero-terminated, and returns its full length: a result not smaller
// than the size means it did not fit.
size_t CbGetSymbolValue(const char* name, char* buffer, size_t size);
int FSetSymbolValue(const char* name, const char* value);

// Shows a dialog of a dialog library (loaded by name from the start folder
// first) and returns once the user has closed it, "DLGEVENT" set. The dialog
// stays on the dialog stack; showing the template that is at the top again
// reuses it.
int FDoDialogExt(WindowHandle frame, const char* library, int templateNumber, const char* procedure,
                 const char* helpLibrary, int helpTemplate, const char* helpProcedure);
// Removes that many of the most recent dialogs (fewer when the stack holds
// fewer), or all with -1.
int FKillNDialogs(int count);

// Nonzero when the text is a well-formed drive-qualified directory path.
int FValidDir(const char* path);

CursorHandle HShowWaitCursor();
int FRestoreCursor(CursorHandle cursor);

void ResetCopyList();
// Adds every file of a section of the open description, from the source
// folder to the destination folder. 0 when the section is missing.
int FAddSectionFilesToCopyList(const char* section, const char* source, const char* destination);
// Where the copy's progress window appears, in pixels within the frame.
void ProSetPos(int x, int y);
// Copies the listed files, showing their progress; grcOkay, grcUserQuit or
// grcNotOkay. The progress window stays on the dialog stack. After
// grcNotOkay the symbol STF_COPYFAILURE names the file that could not be
// copied, its destination and why ("C:\DISK1\x to C:\QUENDEL\x: why").
int GrcCopyFilesInCopyList(InstanceHandle instance);
constexpr const char* kCopyFailureSymbol = "STF_COPYFAILURE";

// Program groups are folders of the desktop's application menu, items its
// entries (see DesktopMenu.h).
int FCreateProgManGroup(const char* group, const char* path, int options);
int FShowProgManGroup(const char* group, const char* command, int options);
int FCreateProgManItem(const char* group, const char* item, const char* command, int options);

// An error message with a stop icon (type 16) over the frame.
void DoMsgBox(const char* text, const char* caption, int type);

// The window services the script uses beside the toolkit: the title of a
// window, and the dispatch of the messages waiting in the queue, which
// reports whether a quit message was among them (the frame was closed).
int SetWindowText(WindowHandle window, const char* text);
bool DispatchWaitingMessages();
