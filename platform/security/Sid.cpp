// Security identifiers in the platform's binary layout: revision, number of
// sub-authorities, a 48-bit identifier authority in big-endian order, then
// the 32-bit sub-authorities in little-endian order.
#include "platform/common/Text.h"
#include "platform/security/Security.h"
#include "platform/security/SecurityLayout.h"

#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace platform {

namespace {

constexpr uint64_t NtAuthority = 5;
constexpr uint64_t UnixUsersAuthority = 22; // the authority Unix-aware tools use for uids
constexpr uint32_t UnixUserRid = 1;
constexpr uint32_t LocalSystemRid = 18;
constexpr uint32_t BuiltinDomainRid = 32;
constexpr uint32_t AdministratorsRid = 544;

// Writes the authority from its top byte down and each sub-authority from its low byte up.
// Authority 5 with {18} gives 01 01 00 00 00 00 00 05 12 00 00 00.
Sid MakeSid(uint64_t authority, std::initializer_list<uint32_t> subAuthorities) {
    Sid sid;
    sid.push_back(SidRevision);
    sid.push_back(static_cast<uint8_t>(subAuthorities.size()));
    for (int shift = 40; shift >= 0; shift -= 8) {
        sid.push_back(static_cast<uint8_t>(authority >> shift));
    }
    for (uint32_t sub : subAuthorities) {
        for (int shift = 0; shift < 32; shift += 8) {
            sid.push_back(static_cast<uint8_t>(sub >> shift));
        }
    }
    return sid;
}

uint64_t AuthorityOf(const Sid& sid) {
    uint64_t authority = 0;
    for (size_t i = 2; i < SidHeaderSize; ++i) {
        authority = (authority << 8) | sid[i];
    }
    return authority;
}

// The index must be below the count in sid[1], which callers ensure; index 1 starts at byte 12.
// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit an
// int.
uint32_t SubAuthorityOf(const Sid& sid, size_t index) {
    const size_t at = SidHeaderSize + 4 * index;
    return static_cast<uint32_t>(sid[at]) | static_cast<uint32_t>(sid[at + 1]) << 8 |
           static_cast<uint32_t>(sid[at + 2]) << 16 | static_cast<uint32_t>(sid[at + 3]) << 24;
}

// Parses one decimal (or, for the authority, "0x" hexadecimal) component.
bool ParseNumber(std::string_view text, uint64_t limit, uint64_t& value) {
    int base = 10;
    // from_chars does not accept a 0x prefix, so it is removed first. A bare "0x" is too short for
    // this branch; decimal parsing then stops at the x and the end check refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && value <= limit;
}

} // namespace

size_t SidLengthAt(const uint8_t* data, size_t available) {
    // The size test must come before data[0] and data[1] are read. A count of 2 then gives 8 + 4 *
    // 2 = 16 bytes, and the largest count, 15, gives 68.
    if (data == nullptr || available < SidHeaderSize || data[0] != SidRevision ||
        data[1] > SidMaxSubAuthorities) {
        return 0;
    }
    const size_t length = SidHeaderSize + 4 * size_t{data[1]};
    return length <= available ? length : 0;
}

bool IsValidSid(const Sid& sid) {
    // Equality also refuses bytes after the last sub-authority. An empty vector needs its own
    // test, since its length of 0 would equal its size.
    return !sid.empty() && SidLengthAt(sid.data(), sid.size()) == sid.size();
}

Sid SidForUid(uint32_t uid) {
    if (uid == 0) {
        return MakeSid(NtAuthority, {LocalSystemRid});
    }
    // For uid 1000 the sub-authorities are the bytes 01 00 00 00 E8 03 00 00.
    return MakeSid(UnixUsersAuthority, {UnixUserRid, uid});
}

bool UidForSid(const Sid& sid, uint32_t& uid) {
    if (!IsValidSid(sid)) {
        return false;
    }
    if (sid == MakeSid(NtAuthority, {LocalSystemRid})) {
        uid = 0;
        return true;
    }
    // The count is tested before the sub-authorities are read, so indexes 0 and 1 are both within
    // the vector.
    if (AuthorityOf(sid) == UnixUsersAuthority && sid[1] == 2 &&
        SubAuthorityOf(sid, 0) == UnixUserRid) {
        uid = SubAuthorityOf(sid, 1);
        return true;
    }
    return false;
}

Sid AdministratorsSid() {
    return MakeSid(NtAuthority, {BuiltinDomainRid, AdministratorsRid});
}

std::u16string SidToText(const Sid& sid) {
    if (!IsValidSid(sid)) {
        return {};
    }
    std::string text = "S-" + std::to_string(sid[0]) + "-";
    const uint64_t authority = AuthorityOf(sid);
    if (authority <= 0xFFFFFFFF) {
        text += std::to_string(authority);
    } else {
        // The platform writes authorities beyond 32 bits as twelve hex digits.
        char hex[24];
        // Authority 4294967296 becomes 0x000100000000, which takes 15 bytes with the terminator.
        std::snprintf(hex, sizeof hex, "0x%012llX", static_cast<unsigned long long>(authority));
        text += hex;
    }
    for (size_t i = 0; i < sid[1]; ++i) {
        text += "-" + std::to_string(SubAuthorityOf(sid, i));
    }
    return FromUtf8(text);
}

Status SidFromText(const std::u16string& text, Sid& sid) {
    const std::string narrow = ToUtf8(text);
    if (narrow.size() < 2 || (narrow[0] != 'S' && narrow[0] != 's') || narrow[1] != '-') {
        return Fail(Status::InvalidSid);
    }
    std::vector<std::string_view> parts;
    std::string_view rest(narrow);
    rest.remove_prefix(2);
    while (true) {
        const size_t dash = rest.find('-');
        // The views point into narrow, which must outlive parts. Empty pieces are kept, so
        // "S-1-5-" ends in an empty part that ParseNumber refuses later.
        parts.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dash + 1);
    }
    // Revision and authority, then up to fifteen sub-authorities.
    if (parts.size() < 2 || parts.size() > 2 + SidMaxSubAuthorities) {
        return Fail(Status::InvalidSid);
    }
    uint64_t revision = 0;
    uint64_t authority = 0;
    // The text comparison accepts just a plain "1", where ParseNumber alone would also take "01"
    // or "0x1".
    if (parts[0] != "1" || !ParseNumber(parts[0], 0xFF, revision) || revision != SidRevision ||
        !ParseNumber(parts[1], 0xFFFFFFFFFFFF, authority)) {
        return Fail(Status::InvalidSid);
    }
    // The number of sub-authorities is known only at run time, so MakeSid writes a bare header,
    // the count byte is patched and the loop appends the values. "S-1-5-32-544" has four parts,
    // hence count 2.
    Sid parsed = MakeSid(authority, {});
    parsed[1] = static_cast<uint8_t>(parts.size() - 2);
    for (size_t i = 2; i < parts.size(); ++i) {
        uint64_t sub = 0;
        // ParseNumber would take hexadecimal here, so the digit test keeps it to the authority.
        if (parts[i].find_first_not_of("0123456789") != std::string_view::npos ||
            !ParseNumber(parts[i], 0xFFFFFFFF, sub)) {
            return Fail(Status::InvalidSid);
        }
        for (int shift = 0; shift < 32; shift += 8) {
            parsed.push_back(static_cast<uint8_t>(sub >> shift));
        }
    }
    // Assigned only after every part has parsed, so a failure leaves the caller's sid unchanged.
    sid = std::move(parsed);
    return Status::Success;
}

} // namespace platform
