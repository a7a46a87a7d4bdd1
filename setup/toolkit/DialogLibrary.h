#pragma once

// The bond between the toolkit and a dialog library: what a dialog
// procedure exported by the library receives, and what it returns. The two
// sides are built apart and meet through the loader only, so everything here
// is plain C. Texts are 8-bit (UTF-8); windows are Qt widgets passed as
// untyped pointers, both sides sharing the process's one Qt.

#include <cstddef>

extern "C" {

// What the toolkit lends a dialog procedure for one call.
struct StfDialogHost {
    void* parent;       // the frame window (a QWidget) the dialog belongs to
    int templateNumber; // which of the library's dialogs to show
    // The dialog of this template that is already at the top of the
    // toolkit's dialog stack, to be shown again instead of a new one; or null.
    void* reuse;
    // The toolkit's symbol table: the read returns the value's length and
    // copies as much as fits, zero-terminated; the write returns nonzero.
    size_t (*getSymbol)(const char* name, char* buffer, size_t size);
    int (*setSymbol)(const char* name, const char* value);
    // Shows the help dialog named in the toolkit's call over `owner` and
    // returns when it is closed (nonzero), or 0 when there is none.
    int (*showHelp)(StfDialogHost* host, void* owner);
    void* helpContext; // the toolkit's own, for showHelp
};

// A dialog procedure: shows the dialog and returns once the user has closed
// it, with "DLGEVENT" set. The dialog stays on screen, inert, and is the
// caller's to delete (as a QWidget) while the library is loaded. Null when
// the dialog could not be shown. A help procedure's dialog is modal and is
// deleted by the caller as soon as it returns.
typedef void* (*StfDialogProcedure)(StfDialogHost* host);

// The library's bitmap resources: draws bitmap `number` into `image` (a
// QImage) and returns nonzero, or returns 0 when there is no such bitmap.
typedef int (*StfBitmapLoader)(int number, void* image);
}

// The name under which a dialog library exports its bitmap loader.
constexpr const char* StfBitmapLoaderName = "StfLoadBitmap";
