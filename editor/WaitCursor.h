#pragma once

// Shows the wait cursor for as long as the object lives: around the service
// calls that block the window.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};
