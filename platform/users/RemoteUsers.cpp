/*
 * Asks another computer about its users and groups. The two list calls pack their arguments into a
 * request, send it with CallRemote and move the reply into the caller's variables, while the user
 * name is read from a pooled session. Output arguments are written only on success, or on MoreData
 * for the enumeration, so a failed call leaves them as they were.
 */
#include "platform/users/RemoteUsers.h"

#include "platform/remote/SessionPool.h"

namespace platform {

Status EnumerateRemoteUsers(const std::u16string& server, uint32_t level, uint32_t filter,
                            uint32_t preferredMaxLength, std::vector<UserInfo10>& users,
                            uint32_t& totalEntries, uint32_t& resumeHandle) {
    remote::Request request;
    request.kind = remote::MessageKind::UserEnum;
    request.level = level;
    request.filter = filter;
    request.size = preferredMaxLength;
    request.resume = resumeHandle;
    remote::Reply reply;
    const Status s = remote::CallRemote(server, request, reply);
    // MoreData is a partial success: the reply carries a batch and a handle to go on from, so it
    // must not end here as a failure.
    if (s != Status::Success && s != Status::MoreData) {
        return Fail(s);
    }
    std::vector<UserInfo10> batch;
    batch.reserve(reply.users.size());
    for (auto& user : reply.users) {
        batch.push_back({std::move(user.name), std::move(user.comment), std::move(user.userComment),
                         std::move(user.fullName)});
    }
    users = std::move(batch);
    totalEntries = reply.total;
    resumeHandle = reply.resume;
    if (s == Status::MoreData) {
        // MoreData reaches the caller both as the return value and as the last error.
        SetLastError(Code(s));
    }
    return s;
}

Status GetRemoteGroupMembers(const std::u16string& server, const std::u16string& group,
                             uint32_t preferredMaxLength, bool globalGroup,
                             std::vector<std::u16string>& members) {
    remote::Request request;
    request.kind = remote::MessageKind::GroupMembers;
    request.name = group;
    request.size = preferredMaxLength;
    // The flag is all that tells a global group (1) from a local one (0) in the request.
    request.flag = globalGroup ? 1 : 0;
    remote::Reply reply;
    const Status s = remote::CallRemote(server, request, reply);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    members = std::move(reply.names);
    return Status::Success;
}

Status GetRemoteUserName(const std::u16string& server, std::u16string& name) {
    std::shared_ptr<remote::RemoteSession> session;
    const Status s = remote::SessionPool::Instance().Get(server, session);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    // A session without a user name is reported as NoSuchUser rather than as success with an empty
    // name.
    if (session->FarUserName().empty()) {
        return Fail(Status::NoSuchUser);
    }
    name = session->FarUserName();
    return Status::Success;
}

} // namespace platform
