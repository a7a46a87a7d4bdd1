/*
 * Reads a program's messages out of its own ELF file and looks them up by identifier. Load opens
 * the file, has ReadSection locate and copy the message section, and passes the bytes to Parse,
 * which collects the entries of all blobs in one map. Find then works on that map alone, without
 * touching the file. Both reading steps build their result aside and hand it over only when
 * complete, so a failed call leaves the caller's table unchanged.
 */
#include "platform/eventlog/MessageTable.h"

#include "platform/common/Text.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A table is a few kilobytes; anything far larger is not one of ours.
constexpr uint64_t kMaxSectionSize = 16u << 20;
// Eight characters without a terminating zero, so it is compared by sizeof with memcmp and never
// as a C string.
constexpr char kMagic[8] = {'K', 'V', 'M', 'S', 'G', 'T', 'B', '1'};

// Owns the descriptor, so each early return in Load closes it. Copying is deleted because two
// owners would close the same number twice. A negative value from a failed open is held but not
// closed.
class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Reads exactly size bytes at offset; false on a short file or an error.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            // A signal interrupted the call before anything was read, so the same range is asked
            // for again.
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // pread may return fewer bytes than asked; the loop goes on from where it stopped.
        out += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Assembled byte by byte because an entry may start at any address after a text of odd length, and
// so the host's byte order does not matter. The bytes 31 00 00 40 give 0x40000031.
uint32_t Get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Finds the section's contents. The file is outside input: every offset and
// size is checked against the file's length before it is used.
Status ReadSection(int fd, uint64_t fileSize, const char* wanted, std::vector<unsigned char>& out) {
    Elf64_Ehdr header;
    // The entry size must match because the headers are read straight into an array of Elf64_Shdr.
    // Requiring e_shoff below the file size keeps the subtraction in the count check from
    // wrapping.
    if (!ReadAt(fd, 0, &header, sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff == 0 ||
        header.e_shoff >= fileSize) {
        return Status::BadFormat;
    }
    Elf64_Shdr first;
    if (!ReadAt(fd, header.e_shoff, &first, sizeof first)) {
        return Status::BadFormat;
    }
    // Many sections: the real count and name-table index live in section 0.
    uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    uint64_t namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    // The count is limited to what fits between the table's start and the file's end before memory
    // is taken for it. With 1000 bytes and a table at 360, 640 / 64 allows 10 sections.
    if (count == 0 || count > (fileSize - header.e_shoff) / sizeof(Elf64_Shdr) ||
        namesIndex >= count) {
        return Status::BadFormat;
    }
    std::vector<Elf64_Shdr> sections(count);
    if (!ReadAt(fd, header.e_shoff, sections.data(), count * sizeof(Elf64_Shdr))) {
        return Status::BadFormat;
    }
    const Elf64_Shdr& names = sections[namesIndex];
    // Written as a subtraction after the offset check, since offset plus size could overflow 64
    // bits and pass.
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset ||
        names.sh_size > kMaxSectionSize) {
        return Status::BadFormat;
    }
    // The extra zero byte ends the last name even if the file left it unterminated, so strcmp
    // below stays inside the buffer.
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!ReadAt(fd, names.sh_offset, nameTable.data(), names.sh_size)) {
        return Status::BadFormat;
    }
    for (const auto& s : sections) {
        if (s.sh_name >= names.sh_size || std::strcmp(&nameTable[s.sh_name], wanted) != 0) {
            continue;
        }
        // A NOBITS section has a size but no bytes in the file, so there is nothing to read for
        // it.
        if (s.sh_type == SHT_NOBITS || s.sh_offset > fileSize ||
            s.sh_size > fileSize - s.sh_offset || s.sh_size > kMaxSectionSize) {
            return Status::BadFormat;
        }
        std::vector<unsigned char> data(s.sh_size);
        if (!ReadAt(fd, s.sh_offset, data.data(), data.size())) {
            return Status::BadFormat;
        }
        out = std::move(data);
        return Status::Success;
    }
    return Status::NotFound;
}

} // namespace

Status MessageTable::Load(const std::string& programPath, MessageTable& table) {
    FileHandle file(::open(programPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        // The status is chosen from errno before another system call can overwrite it.
        return Fail(errno == EACCES ? Status::AccessDenied : Status::NotFound);
    }
    // Asked of the open descriptor, not the path, so the size belongs to the file being read even
    // if the path is replaced meanwhile.
    struct stat info;
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Fail(Status::NotFound);
    }
    std::vector<unsigned char> section;
    const Status s = ReadSection(file.Get(), static_cast<uint64_t>(info.st_size),
                                 KV_MESSAGE_TABLE_SECTION, section);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    return Parse(section.data(), section.size(), table);
}

// The position only grows and never passes size, which keeps each size - at from wrapping. One
// message of 5 bytes makes a blob of 29: the position goes to 8 after the magic, 16 after the
// entry's header, 21 after the text and 29 after the end marker.
Status MessageTable::Parse(const void* data, size_t size, MessageTable& table) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::map<uint32_t, std::string> texts;
    size_t at = 0;
    bool sawBlob = false;
    while (at < size) {
        if (p[at] == 0) {
            ++at; // alignment between two blobs
            continue;
        }
        if (size - at < sizeof kMagic || std::memcmp(p + at, kMagic, sizeof kMagic) != 0) {
            return Fail(Status::BadFormat);
        }
        at += sizeof kMagic;
        sawBlob = true;
        for (;;) {
            // Reaching the end without an end marker lands here as well, so a truncated blob is
            // rejected.
            if (size - at < 8) {
                return Fail(Status::BadFormat);
            }
            const uint32_t id = Get32(p + at);
            const uint32_t length = Get32(p + at + 4);
            at += 8;
            // Both numbers must be zero to end the blob; a non-zero identifier with length zero is
            // an empty message and is stored.
            if (id == 0 && length == 0) {
                break;
            }
            if (length > size - at) {
                return Fail(Status::BadFormat);
            }
            // The first definition of an identifier wins, as the linker's
            // order puts the program's own table first.
            texts.emplace(id, std::string(reinterpret_cast<const char*>(p + at), length));
            at += length;
        }
    }
    // An empty section, or one of zero bytes only, is damaged and not a table without messages. A
    // blob with just its end marker is accepted.
    if (!sawBlob) {
        return Fail(Status::BadFormat);
    }
    table.m_texts = std::move(texts);
    return Status::Success;
}

Status MessageTable::Find(uint32_t id, std::u16string& text) const {
    const auto it = m_texts.find(id);
    if (it == m_texts.end()) {
        return Fail(Status::NotFound);
    }
    // Texts stay UTF-8 in the map and are converted at each lookup, so loading does not convert
    // messages that are never asked for.
    text = FromUtf8(it->second);
    return Status::Success;
}

} // namespace platform
