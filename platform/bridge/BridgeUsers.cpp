/*
 * Answers the account requests of a session by calling the platform's account functions and moving
 * their results into the reply. ServeUsers picks the call by request kind and passes its status
 * back as it came; result fields are filled only when the call gave data. No state is kept between
 * requests, which BridgeServer runs on worker threads.
 */
#include "platform/bridge/BridgeHandlers.h"

#include "platform/security/Security.h"
#include "platform/users/Users.h"

namespace platform::bridge {

namespace {

using remote::MessageKind;

void EnumerateUsers(const remote::Request& request, remote::Reply& reply) {
    std::vector<UserInfo10> users;
    uint32_t total = 0;
    uint32_t resume = request.resume;
    reply.status = platform::EnumerateUsers(u"", request.level, request.filter, request.size, users,
                                            total, resume);
    // MoreData carries results too: the users read so far go back with `resume`, from which a
    // later request can go on.
    if (reply.status != Status::Success && reply.status != Status::MoreData) {
        return;
    }
    for (auto& user : users) {
        reply.users.push_back({std::move(user.name), std::move(user.comment),
                               std::move(user.userComment), std::move(user.fullName)});
    }
    reply.total = total;
    reply.resume = resume;
}

} // namespace

void ServeUsers(const remote::Request& request, remote::Reply& reply) {
    switch (request.kind) {
    case MessageKind::UserEnum:
        return EnumerateUsers(request, reply);
    case MessageKind::GroupMembers: {
        std::vector<std::u16string> members;
        reply.status = request.flag != 0
                           ? GetGroupUsers(u"", request.name, request.size, members)
                           : GetLocalGroupMembers(u"", request.name, request.size, members);
        if (Succeeded(reply.status)) {
            reply.names = std::move(members);
        }
        return;
    }
    case MessageKind::AccountLookup: {
        Sid sid;
        std::u16string domain;
        reply.status = LookupAccountName(u"", request.name, sid, domain);
        if (Succeeded(reply.status)) {
            // The answer travels in general fields: the SID in `data`, the domain in `computer`.
            reply.data = std::move(sid);
            reply.computer = std::move(domain);
        }
        return;
    }
    default:
        reply.status = Status::NotSupported;
        return;
    }
}

} // namespace platform::bridge
