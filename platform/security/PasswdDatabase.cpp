/*
 * Wraps the C library's account and group calls and copies their results into entries that own
 * their strings. Lookups of one account or group share a template that supplies the buffer and
 * turns the error number into a Status; each passes it a lambda making the actual call. Walking
 * all accounts uses the library's shared position instead, so it runs under a lock from rewind to
 * close. Listing a group's members builds on that walk.
 */
#include "platform/security/PasswdDatabase.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

// getpwent_r and friends share one iteration position per process.
std::mutex g_iterationLock;

// The strings in pw point into the lookup's buffer, so they must be copied before it is resized or
// freed. A null field becomes an empty string, since std::string cannot be built from null.
PasswdEntry FromPasswd(const passwd& pw) {
    PasswdEntry entry;
    entry.name = pw.pw_name ? pw.pw_name : "";
    entry.uid = pw.pw_uid;
    entry.gid = pw.pw_gid;
    entry.gecos = pw.pw_gecos ? pw.pw_gecos : "";
    entry.home = pw.pw_dir ? pw.pw_dir : "";
    return entry;
}

// Runs one reentrant lookup, growing its buffer while it reports ERANGE.
// lookup(buffer, size, found) returns the call's error number.
template <typename Lookup> Status LookUp(Lookup lookup) {
    std::vector<char> buffer(4096);
    while (true) {
        bool found = false;
        const int error = lookup(buffer.data(), buffer.size(), found);
        // Doubling from 4096 reaches 4194304 bytes after ten rounds; ERANGE at that size falls
        // through and ends as Failed, so the growth is bounded.
        if (error == ERANGE && buffer.size() < (1u << 22)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Some systems report an absent entry as ENOENT or ESRCH, so these two lead to NotFound,
        // not Failed.
        if (error != 0 && error != ENOENT && error != ESRCH) {
            return Fail(Status::Failed);
        }
        return found ? Status::Success : Fail(Status::NotFound);
    }
}

} // namespace

Status PasswdDatabase::FindUser(const std::string& name, PasswdEntry& entry) {
    if (name.empty()) {
        return Fail(Status::NotFound);
    }
    return LookUp([&](char* buffer, size_t size, bool& found) {
        passwd pw{};
        passwd* result = nullptr;
        const int error = getpwnam_r(name.c_str(), &pw, buffer, size, &result);
        if (error == 0 && result != nullptr) {
            entry = FromPasswd(pw);
            found = true;
        }
        return error;
    });
}

Status PasswdDatabase::FindUserIgnoringCase(const std::string& name, PasswdEntry& entry) {
    if (Succeeded(FindUser(name, entry))) {
        return Status::Success;
    }
    std::string lower = name;
    for (char& c : lower) {
        // The cast is needed because a plain char from a UTF-8 sequence may be negative, which
        // tolower does not accept.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == name ? Fail(Status::NotFound) : FindUser(lower, entry);
}

Status PasswdDatabase::FindUid(uint32_t uid, PasswdEntry& entry) {
    return LookUp([&](char* buffer, size_t size, bool& found) {
        passwd pw{};
        passwd* result = nullptr;
        const int error = getpwuid_r(uid, &pw, buffer, size, &result);
        if (error == 0 && result != nullptr) {
            entry = FromPasswd(pw);
            found = true;
        }
        return error;
    });
}

Status PasswdDatabase::FindGroup(const std::string& name, GroupEntry& entry) {
    if (name.empty()) {
        return Fail(Status::NotFound);
    }
    return LookUp([&](char* buffer, size_t size, bool& found) {
        group gr{};
        group* result = nullptr;
        const int error = getgrnam_r(name.c_str(), &gr, buffer, size, &result);
        if (error == 0 && result != nullptr) {
            entry.name = gr.gr_name;
            entry.gid = gr.gr_gid;
            // The caller may pass an entry filled earlier; without this its old members would stay
            // in front of the new ones.
            entry.members.clear();
            for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) {
                entry.members.emplace_back(*m);
            }
            found = true;
        }
        return error;
    });
}

Status PasswdDatabase::GroupIdsOf(const std::string& name, uint32_t primaryGid,
                                  std::vector<uint32_t>& gids) {
    int count = 32;
    std::vector<gid_t> groups;
    while (true) {
        groups.resize(static_cast<size_t>(count));
        const int previous = count;
        if (getgrouplist(name.c_str(), primaryGid, groups.data(), &count) >= 0) {
            break;
        }
        // The call reports the number it needs; a count that does not grow
        // means the call failed for another reason.
        if (count <= previous) {
            return Fail(Status::Failed);
        }
    }
    // On success count holds the number of ids written, so this cuts off the unused tail. For an
    // account in 40 groups the first call fails and sets count to 40, and the second one fits.
    groups.resize(static_cast<size_t>(count));
    gids.assign(groups.begin(), groups.end());
    return Status::Success;
}

std::vector<PasswdEntry> PasswdDatabase::AllUsers() {
    std::vector<PasswdEntry> users;
    // Held until after endpwent: another walk in between would move the shared position, and this
    // one could skip or repeat accounts.
    std::lock_guard<std::mutex> lock(g_iterationLock);
    setpwent();
    std::vector<char> buffer(4096);
    while (true) {
        passwd pw{};
        passwd* result = nullptr;
        const int error = getpwent_r(&pw, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < (1u << 22)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || result == nullptr) {
            break;
        }
        users.push_back(FromPasswd(pw));
    }
    endpwent();
    return users;
}

std::vector<std::string> PasswdDatabase::MembersOf(const GroupEntry& group) {
    std::vector<std::string> members;
    auto add = [&members](const std::string& name) {
        if (std::find(members.begin(), members.end(), name) == members.end()) {
            members.push_back(name);
        }
    };
    for (const auto& name : group.members) {
        add(name);
    }
    // The group's own list need not name accounts that have it as their primary group, so finding
    // those takes a walk over the whole account database on each call.
    for (const auto& user : AllUsers()) {
        if (user.gid == group.gid) {
            add(user.name);
        }
    }
    return members;
}

} // namespace platform
