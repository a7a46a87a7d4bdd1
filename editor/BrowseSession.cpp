#include "editor/BrowseSession.h"

#include "editor/NetworkTreeFiller.h"

#include <QMetaObject>
#include <QString>

std::shared_ptr<BrowseSession> BrowseSession::Create(NetworkTreeFiller* filler) {
    return std::shared_ptr<BrowseSession>(new BrowseSession(filler));
}

void BrowseSession::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
}

bool BrowseSession::IsStopped() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stopped;
}

bool BrowseSession::Post(std::function<void(NetworkTreeFiller&)> change) {
    // Posting under the lock: Stop cannot slip in between the test and the
    // post, and the filler is alive until Stop has run, so the post never
    // names a destroyed object. Qt drops what is still queued for the filler
    // when it is destroyed; what runs before that checks the flag itself.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stopped) {
        return false;
    }
    NetworkTreeFiller* filler = m_filler;
    std::shared_ptr<BrowseSession> self = shared_from_this();
    QMetaObject::invokeMethod(
        filler,
        [self, filler, change = std::move(change)] {
            if (!self->IsStopped()) {
                change(*filler);
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool BrowseSession::InsertItem(uint32_t id, uint32_t parentId, const std::u16string& text,
                               int image, uint32_t data) {
    QString itemText = QString::fromStdU16String(text);
    return Post(
        [=](NetworkTreeFiller& filler) { filler.InsertItem(id, parentId, itemText, image, data); });
}

bool BrowseSession::BeginWalk() {
    return Post([](NetworkTreeFiller& filler) { filler.BeginWalk(); });
}

bool BrowseSession::EndWalk() {
    return Post([](NetworkTreeFiller& filler) { filler.EndWalk(); });
}
