#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class NetworkTreeFiller;

// What the select-computer dialog and its browsing thread share, and all
// the thread holds of the dialog. The thread asks for tree changes here;
// each is carried out later on the user-interface thread, in order. Stop is
// one-sided: the dialog never waits for the thread, and once Stop has
// returned no change of the thread reaches the tree, even one already on its
// way, so the thread may go on in a slow network call after the dialog is
// gone.
class BrowseSession : public std::enable_shared_from_this<BrowseSession> {
public:
    // `filler` must live until Stop has been called.
    static std::shared_ptr<BrowseSession> Create(NetworkTreeFiller* filler);

    // User-interface thread.
    void Stop();
    bool IsStopped() const;

    // Browsing thread. Each returns false once the session has stopped.
    bool InsertItem(uint32_t id, uint32_t parentId, const std::u16string& text, int image,
                    uint32_t data);
    bool BeginWalk();
    bool EndWalk();

private:
    explicit BrowseSession(NetworkTreeFiller* filler) : m_filler(filler) {}
    bool Post(std::function<void(NetworkTreeFiller&)> change);

    mutable std::mutex m_lock;
    bool m_stopped = false;      // guarded by m_lock
    NetworkTreeFiller* m_filler; // used only on the user-interface thread, until stopped
};
