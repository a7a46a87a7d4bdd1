// Writes to another computer's registry: one request each, or queued in a
// transaction scope and sent as one RegTransaction at its commit; an
// import's sections go as one RegTransaction too.
#include "platform/remote/RemoteRegistryBackend.h"

#include "platform/remote/SessionPool.h"

#include <algorithm>

namespace platform::remote {

// A write first has its key turned into a far handle, then either joins the calling thread's open
// scope or goes out as a request of its own. BeginTransaction opens the scope, Queue collects the
// writes, and CommitTransaction sends them together; RollbackTransaction drops them unsent. While
// one thread's scope is open, writes and scopes of other threads wait until EndScope wakes them. A
// key created in a scope is known by the negated position of its write, which later writes refer
// to. Apply stays outside scopes and builds its own transaction from an import's sections.
Status RemoteRegistryBackend::CreateKey(int64_t parent, const std::u16string& path,
                                        const std::u16string& keyClass, int64_t& key,
                                        bool& created) {
    if (const Status s = Real(parent, parent); !Succeeded(s)) {
        return s;
    }
    if (InOwnScope()) {
        WireWrite write;
        write.op = static_cast<uint32_t>(WriteOp::CreateKey);
        write.path = path;
        // The class text travels in name; WriteOneByOne puts it back into keyClass.
        write.name = keyClass;
        created = false; // known only once the scope has gone
        return Queue(parent, std::move(write), &key);
    }
    Request request;
    request.kind = MessageKind::RegCreateKey;
    request.key = static_cast<uint64_t>(parent);
    request.path = path;
    request.keyClass = keyClass;
    Reply reply;
    const Status s = Call(request, reply);
    if (Succeeded(s)) {
        key = static_cast<int64_t>(reply.key);
        created = reply.flag != 0;
    }
    return s;
}

Status RemoteRegistryBackend::SetValue(int64_t key, const std::u16string& name, ValueType type,
                                       const std::vector<uint8_t>& data) {
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    // Checked ahead of the scope, so data over the limit is neither queued nor sent.
    if (data.size() > MaxDataBytes) {
        return Status::InvalidParameter;
    }
    if (InOwnScope()) {
        WireWrite write;
        write.op = static_cast<uint32_t>(WriteOp::SetValue);
        write.name = name;
        write.type = static_cast<uint32_t>(type);
        write.data = data;
        return Queue(key, std::move(write));
    }
    Request request;
    request.kind = MessageKind::RegSetValue;
    request.key = static_cast<uint64_t>(key);
    request.name = name;
    request.type = static_cast<uint32_t>(type);
    request.data = data;
    Reply reply;
    return Call(request, reply);
}

Status RemoteRegistryBackend::DeleteValue(int64_t key, const std::u16string& name) {
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    // Success from here on means only that the write was queued; the far side's answer comes with
    // the commit.
    if (InOwnScope()) {
        WireWrite write;
        write.op = static_cast<uint32_t>(WriteOp::DeleteValue);
        write.name = name;
        return Queue(key, std::move(write));
    }
    Request request;
    request.kind = MessageKind::RegDeleteValue;
    request.key = static_cast<uint64_t>(key);
    request.name = name;
    Reply reply;
    return Call(request, reply);
}

Status RemoteRegistryBackend::DeleteKey(int64_t key, const std::u16string& name, bool tree) {
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    if (InOwnScope()) {
        WireWrite write;
        write.op = static_cast<uint32_t>(WriteOp::DeleteKey);
        write.name = name;
        write.flag = tree ? 1 : 0;
        return Queue(key, std::move(write));
    }
    Request request;
    request.kind = MessageKind::RegDeleteKey;
    request.key = static_cast<uint64_t>(key);
    request.name = name;
    request.flag = tree ? 1 : 0;
    Reply reply;
    return Call(request, reply);
}

// Once the wait is over, an open scope can only be this thread's, so m_scope alone is the answer.
// A thread never waits for its own scope.
bool RemoteRegistryBackend::InOwnScope() {
    std::unique_lock lock(m_scopeLock);
    m_scopeEnded.wait(lock,
                      [this] { return !m_scope || m_scopeOwner == std::this_thread::get_id(); });
    return m_scope;
}

Status RemoteRegistryBackend::Queue(int64_t key, WireWrite write, int64_t* made) {
    std::lock_guard lock(m_scopeLock);
    if (!Succeeded(m_scopeFailure)) {
        return m_scopeFailure;
    }
    // A bridge that takes a transaction in parts takes far more writes.
    const size_t most = m_session->Version() >= KindVersion(MessageKind::RegTransactionPart)
                            ? MaxPartWrites
                            : MaxTransactionWrites;
    if (m_writes.size() >= most) {
        m_scopeFailure = Status::InvalidParameter;
        return m_scopeFailure;
    }
    if (key < 0) {
        write.ref = static_cast<uint32_t>(-key);
    } else {
        write.key = static_cast<uint64_t>(key);
    }
    m_writes.push_back(std::move(write));
    if (made != nullptr) {
        *made = -static_cast<int64_t>(m_writes.size());
    }
    return Status::Success;
}

Status RemoteRegistryBackend::BeginTransaction() {
    if (m_session->Version() < KindVersion(MessageKind::RegTransaction)) {
        return Status::NotSupported;
    }
    std::unique_lock lock(m_scopeLock);
    m_scopeEnded.wait(lock,
                      [this] { return !m_scope || m_scopeOwner == std::this_thread::get_id(); });
    // The wait lets only the owner through while a scope is open, so this is the same thread
    // beginning a second one.
    if (m_scope) {
        m_scopeFailure = Status::InvalidParameter; // nested: the outer scope rolls back
        return Status::InvalidParameter;
    }
    m_scope = true;
    m_scopeOwner = std::this_thread::get_id();
    m_scopeFailure = Status::Success;
    m_writes.clear();
    return Status::Success;
}

Status RemoteRegistryBackend::CommitTransaction() {
    Request request;
    {
        std::lock_guard lock(m_scopeLock);
        if (!m_scope || m_scopeOwner != std::this_thread::get_id()) {
            return Status::InvalidHandle;
        }
        if (!Succeeded(m_scopeFailure)) {
            const Status failure = m_scopeFailure;
            EndScope();
            return failure;
        }
        request.kind = MessageKind::RegTransaction;
        request.writes = std::move(m_writes);
    }
    Status s = request.writes.empty() ? Status::Success : SendWrites(request.writes);
    if (s == Status::NotSupported) {
        // A bridge that has turned the kind off still takes the writes one
        // by one, as every bridge did before scopes.
        s = WriteOneByOne(request.writes);
    }
    std::lock_guard lock(m_scopeLock);
    EndScope();
    return s;
}

// Sends the writes in order and stops at the first failure; those already sent are not undone.
// made gets one entry per write, a handle for a creation and 0 otherwise, so ref n is found at
// made[n - 1].
Status RemoteRegistryBackend::WriteOneByOne(const std::vector<WireWrite>& writes) {
    std::vector<int64_t> made;
    // Closes the created handles on every way out. It is declared after made and so destroyed
    // before it, while the list still exists.
    struct CloseMade {
        RemoteRegistryBackend& backend;
        std::vector<int64_t>& made;
        ~CloseMade() {
            for (int64_t key : made) {
                if (key > 0) {
                    backend.PostClose(key);
                }
            }
        }
    } closing{*this, made};
    for (const WireWrite& write : writes) {
        // A ref must point to an earlier write that created a key: with made holding 57 and 0, ref
        // 1 gives handle 57, while refs 2 and 3 are refused.
        if (write.ref != 0 && (write.ref > made.size() || made[write.ref - 1] <= 0)) {
            return Status::InvalidHandle; // never the hive in its place
        }
        Request request;
        request.key = write.ref == 0 ? write.key : static_cast<uint64_t>(made[write.ref - 1]);
        request.name = write.name;
        switch (static_cast<WriteOp>(write.op)) {
        case WriteOp::CreateKey:
            request.kind = MessageKind::RegCreateKey;
            request.path = write.path;
            request.keyClass = write.name;
            break;
        case WriteOp::SetValue:
            request.kind = MessageKind::RegSetValue;
            request.type = write.type;
            request.data = write.data;
            break;
        case WriteOp::DeleteValue:
            request.kind = MessageKind::RegDeleteValue;
            break;
        case WriteOp::DeleteKey:
            request.kind = MessageKind::RegDeleteKey;
            // Only the whole-tree bit is passed on in a single request.
            request.flag = write.flag & WriteWholeTree;
            break;
        }
        Reply reply;
        const Status s = Call(request, reply);
        // Added for other kinds of write too, or the positions that refs count by would shift.
        made.push_back(Succeeded(s) && request.kind == MessageKind::RegCreateKey
                           ? static_cast<int64_t>(reply.key)
                           : 0);
        if (!Succeeded(s)) {
            return s;
        }
    }
    return Status::Success;
}

namespace {

// The writes of an import's sections, on the key `key`, as the local
// registry's Apply makes them: a section's key and the keys on its path are
// created, then its values set or deleted; deleting what is not there is no
// failure.
std::vector<WireWrite> SectionWrites(int64_t key, const std::vector<RegSectionEdit>& sections) {
    std::vector<WireWrite> writes;
    for (const RegSectionEdit& section : sections) {
        WireWrite onKey;
        onKey.key = static_cast<uint64_t>(key);
        // Removal takes the key with everything below it, and the section's values are not looked
        // at.
        if (section.remove) {
            onKey.op = static_cast<uint32_t>(WriteOp::DeleteKey);
            onKey.name = section.path;
            onKey.flag = WriteWholeTree | WriteIfPresent;
            writes.push_back(std::move(onKey));
            continue;
        }
        // An empty path means the values belong to key itself, so onKey keeps its handle and
        // nothing is created.
        if (!section.path.empty()) {
            onKey.op = static_cast<uint32_t>(WriteOp::CreateKey);
            onKey.path = section.path;
            onKey.name = u"REG_SZ"; // the class text the local import gives
            writes.push_back(std::move(onKey));
            onKey = {};
            // The size after the push is the creation's position counted from 1. If a removal came
            // first and this section then creates its key, the size is 2 and its values carry ref
            // 2. The reset above clears the old handle, so ref alone names the target.
            onKey.ref = static_cast<uint32_t>(writes.size());
        }
        for (const RegSectionEdit::Value& value : section.values) {
            // onKey serves as the template that carries the target into each value's write.
            WireWrite write = onKey;
            write.name = value.name;
            if (value.remove) {
                write.op = static_cast<uint32_t>(WriteOp::DeleteValue);
                write.flag = WriteIfPresent;
            } else {
                write.op = static_cast<uint32_t>(WriteOp::SetValue);
                write.type = static_cast<uint32_t>(value.type);
                write.data = value.data;
            }
            writes.push_back(std::move(write));
        }
    }
    return writes;
}

} // namespace

Status RemoteRegistryBackend::Apply(int64_t key, const std::vector<RegSectionEdit>& sections) {
    constexpr uint32_t kIfPresentVersion = 4; // WriteIfPresent
    if (m_session->Version() <
        std::max(KindVersion(MessageKind::RegTransaction), kIfPresentVersion)) {
        return Status::NotSupported;
    }
    if (InOwnScope()) {
        return Status::InvalidParameter; // an import is a transaction of its own
    }
    if (const Status s = Real(key, key); !Succeeded(s)) {
        return s;
    }
    std::vector<WireWrite> writes = SectionWrites(key, sections);
    if (writes.empty()) {
        return Status::Success;
    }
    if (m_session->Version() < KindVersion(MessageKind::RegTransactionPart) &&
        !FitsOneRequest(writes)) {
        return Status::MoreData;
    }
    return SendWrites(writes);
}

namespace {

// What a write takes on the wire.
size_t WireBytes(const WireWrite& write) {
    return 36 + 2 * write.path.size() + 2 * write.name.size() + write.data.size();
}

} // namespace

bool RemoteRegistryBackend::FitsOneRequest(const std::vector<WireWrite>& writes) {
    if (writes.size() > MaxTransactionWrites) {
        return false;
    }
    size_t bytes = 64;
    for (const WireWrite& write : writes) {
        bytes += WireBytes(write);
    }
    return bytes <= MaxFrameBytes;
}

Status RemoteRegistryBackend::SendCommit(Request& request, Reply& reply) {
    bool sent = false;
    const Status s = m_session->Call(request, reply, &sent);
    if (Succeeded(s) || (m_session->IsAlive() && s != Status::Timeout)) {
        return s; // the far side's own answer
    }
    SetLastRemoteError(m_session->DeathReason());
    // Sent and unanswered: the far side may have committed it all.
    return sent ? Status::CallFailed : Status::Unreachable;
}

Status RemoteRegistryBackend::SendWrites(std::vector<WireWrite>& writes) {
    Reply reply;
    if (FitsOneRequest(writes)) {
        Request request;
        request.kind = MessageKind::RegTransaction;
        request.writes.swap(writes);
        const Status s = SendCommit(request, reply);
        writes.swap(request.writes); // kept for a caller that writes them one by one
        return s;
    }
    if (m_session->Version() < KindVersion(MessageKind::RegTransactionPart)) {
        return Status::InvalidParameter; // more than one request of an older bridge holds
    }
    // Parts of at most MaxTransactionWrites writes and PartBytes each; refs
    // count from the first write of the whole. They go a window at a time
    // without waiting between them: a part after one that failed finds the
    // transaction rolled back and is refused, so the commit, last, lands
    // only when every part before it did.
    constexpr size_t kWindow = 8;
    size_t start = 0;
    while (start < writes.size()) {
        std::vector<Request> window;
        while (start < writes.size() && window.size() < kWindow) {
            size_t end = start;
            size_t bytes = 0;
            while (end < writes.size() && end - start < MaxTransactionWrites &&
                   (end == start || bytes + WireBytes(writes[end]) <= PartBytes)) {
                bytes += WireBytes(writes[end]);
                ++end;
            }
            Request part;
            part.kind = MessageKind::RegTransactionPart;
            part.flag = (start == 0 ? PartFirst : 0) | (end == writes.size() ? PartCommit : 0);
            part.writes.assign(writes.begin() + static_cast<ptrdiff_t>(start),
                               writes.begin() + static_cast<ptrdiff_t>(end));
            window.push_back(std::move(part));
            start = end;
        }
        std::vector<Reply> replies;
        std::vector<Status> statuses;
        size_t sent = 0;
        m_session->CallInOrder(window, replies, statuses, sent);
        const bool commits = start == writes.size();
        for (size_t i = 0; i < window.size(); ++i) {
            if (Succeeded(statuses[i])) {
                continue;
            }
            const bool answered = i < sent && replies[i].kind == window[i].kind;
            if (answered) {
                // The far side's own refusal: it has rolled the whole back,
                // and refused the parts after it.
                return statuses[i];
            }
            SetLastRemoteError(m_session->DeathReason());
            // Unanswered with the commit sent: it may have landed. Without
            // the commit the far side rolls back as the session ends.
            return commits && sent == window.size() ? Status::CallFailed : Status::Unreachable;
        }
    }
    return Status::Success;
}

// The queued writes have not left this side, so dropping them is the whole rollback. After a
// commit has ended the scope, or on a thread that does not own it, this does nothing.
void RemoteRegistryBackend::RollbackTransaction() {
    std::lock_guard lock(m_scopeLock);
    if (m_scope && m_scopeOwner == std::this_thread::get_id()) {
        EndScope();
    }
}

// The caller holds m_scopeLock, which is not recursive, so nothing called from here may take it.
// The closes were put off until now because queued writes may name those keys; handles the cache
// held for a key are closed ahead of it.
void RemoteRegistryBackend::EndScope() {
    for (int64_t key : m_closeAfterScope) {
        for (int64_t below : m_cache.Forget(key)) {
            PostClose(below);
        }
        PostClose(key);
    }
    m_closeAfterScope.clear();
    m_scope = false;
    m_scopeOwner = std::thread::id();
    m_scopeFailure = Status::Success;
    m_writes.clear();
    // All waiters are woken, and each checks its condition again under the lock.
    m_scopeEnded.notify_all();
}

} // namespace platform::remote
