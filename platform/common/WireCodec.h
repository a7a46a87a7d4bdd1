#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

// The two directions of a little-endian message of fixed fields: numbers,
// texts (a u32 count of UTF-16 units, then the units), byte strings (a u32
// count, then the bytes) and lists (a u32 count, then the items). A
// protocol lists each message's fields once, in a function template that
// either the writer or the reader walks, so its encoder and decoder cannot
// drift. The reader checks the limits a field is given; a sender that must
// not send what its peer would refuse walks the fields with WireSizer first.

// Walks the fields as the writer does, to size the message and to check
// each against the limit the reader holds it to: a message it passes is one
// the reader accepts (each item of a list takes at least 4 bytes).
class WireSizer {
public:
    void Short(const uint16_t&) { m_size += 2; }
    void Number(const uint32_t&) { m_size += 4; }
    void Wide(const uint64_t&) { m_size += 8; }
    void Signed32(const int32_t&) { m_size += 4; }
    void Signed(const int64_t&) { m_size += 8; }
    void Bounded(const uint32_t& value, uint32_t limit) {
        Check(value <= limit);
        m_size += 4;
    }
    void Flag(const bool&) { m_size += 4; }
    void Text(const std::u16string& text, size_t maxUnits) {
        Check(text.size() <= maxUnits);
        m_size += 4 + 2 * text.size();
    }
    void Bytes(const std::vector<uint8_t>& bytes, size_t maxBytes) {
        Check(bytes.size() <= maxBytes);
        m_size += 4 + bytes.size();
    }
    template <class T, class Item>
    void List(const std::vector<T>& items, size_t maxItems, Item item) {
        Check(items.size() <= maxItems);
        m_size += 4;
        for (const T& value : items) {
            item(*this, const_cast<T&>(value));
        }
    }
    bool Ok() const { return true; }
    size_t Size() const { return m_size; }
    bool InBounds() const { return m_inBounds; }

private:
    void Check(bool within) { m_inBounds = m_inBounds && within; }
    size_t m_size = 0;
    bool m_inBounds = true;
};

class WireWriter {
public:
    WireWriter() = default;
    // `size` from a WireSizer walk, so the message is never moved as it grows.
    explicit WireWriter(size_t size) { m_bytes.reserve(size); }

    void Short(const uint16_t& value) { Put(value, 2); }
    void Number(const uint32_t& value) { Put(value, 4); }
    void Wide(const uint64_t& value) { Put(value, 8); }
    void Signed32(const int32_t& value) { Put(static_cast<uint32_t>(value), 4); }
    void Signed(const int64_t& value) { Put(static_cast<uint64_t>(value), 8); }
    void Bounded(const uint32_t& value, uint32_t) { Number(value); }
    void Flag(const bool& value) { Number(value ? 1 : 0); }
    void Text(const std::u16string& text, size_t);
    void Bytes(const std::vector<uint8_t>& bytes, size_t);
    template <class T, class Item> void List(const std::vector<T>& items, size_t, Item item) {
        Number(static_cast<uint32_t>(items.size()));
        for (const T& value : items) {
            // The field lists take their items as the reader fills them;
            // the writer only reads them.
            item(*this, const_cast<T&>(value));
        }
    }
    bool Ok() const { return true; }
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    void Put(uint64_t value, int bytes);
    std::vector<uint8_t> m_bytes;
};

// The first field that is missing or out of its limit fails the reader, and
// every later one fails too, so a decoder checks Ok() once at the end and
// keeps nothing it read when it failed. Counts are checked against what the
// message still holds before anything is allocated for them.
class WireReader {
public:
    WireReader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

    void Short(uint16_t& value) { value = static_cast<uint16_t>(Get(2)); }
    void Number(uint32_t& value) { value = static_cast<uint32_t>(Get(4)); }
    void Wide(uint64_t& value) { value = Get(8); }
    void Signed32(int32_t& value) { value = static_cast<int32_t>(static_cast<uint32_t>(Get(4))); }
    void Signed(int64_t& value) { value = static_cast<int64_t>(Get(8)); }
    // A number from 0 to `limit`.
    void Bounded(uint32_t& value, uint32_t limit);
    // 0 or 1.
    void Flag(bool& value);
    void Text(std::u16string& text, size_t maxUnits);
    void Bytes(std::vector<uint8_t>& bytes, size_t maxBytes);
    template <class T, class Item> void List(std::vector<T>& items, size_t maxItems, Item item) {
        uint32_t count = 0;
        Number(count);
        // Every item takes at least 4 bytes, so a count the message cannot
        // hold fails before anything is allocated for it.
        if (!m_ok || count > maxItems || (m_size - m_offset) / 4 < count) {
            m_ok = false;
            return;
        }
        items.clear();
        items.reserve(count);
        for (uint32_t i = 0; i < count && m_ok; ++i) {
            items.emplace_back();
            item(*this, items.back());
        }
    }
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_offset == m_size; }

private:
    uint64_t Get(int bytes);
    // The count of a text or byte string, when the rest of the message
    // holds that many items of `itemSize` bytes and it is within `limit`.
    bool Count(size_t limit, size_t itemSize, uint32_t& count);

    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_offset = 0;
    bool m_ok = true;
};

// Small and called for every field, so defined here where the protocols'
// field lists can inline them.

inline void WireWriter::Text(const std::u16string& text, size_t) {
    Number(static_cast<uint32_t>(text.size()));
    // A little-endian machine holds the units in the wire's order.
    if constexpr (std::endian::native == std::endian::little) {
        const auto* units = reinterpret_cast<const uint8_t*>(text.data());
        m_bytes.insert(m_bytes.end(), units, units + 2 * text.size());
    } else {
        for (char16_t unit : text) {
            Short(unit);
        }
    }
}

inline void WireWriter::Bytes(const std::vector<uint8_t>& bytes, size_t) {
    Number(static_cast<uint32_t>(bytes.size()));
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

inline void WireWriter::Put(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

inline void WireReader::Bounded(uint32_t& value, uint32_t limit) {
    Number(value);
    if (value > limit) {
        m_ok = false;
    }
}

inline void WireReader::Flag(bool& value) {
    uint32_t number = 0;
    Bounded(number, 1);
    value = number != 0;
}

inline void WireReader::Text(std::u16string& text, size_t maxUnits) {
    uint32_t count = 0;
    if (!Count(maxUnits, 2, count)) {
        return;
    }
    // Count has checked that the message holds them all.
    text.resize(count);
    if constexpr (std::endian::native == std::endian::little) {
        if (count != 0) {
            std::memcpy(text.data(), m_bytes + m_offset, 2 * size_t{count});
        }
        m_offset += 2 * size_t{count};
    } else {
        for (auto& unit : text) {
            unit = static_cast<char16_t>(m_bytes[m_offset] | (m_bytes[m_offset + 1] << 8));
            m_offset += 2;
        }
    }
}

inline void WireReader::Bytes(std::vector<uint8_t>& bytes, size_t maxBytes) {
    uint32_t count = 0;
    if (!Count(maxBytes, 1, count)) {
        return;
    }
    bytes.assign(m_bytes + m_offset, m_bytes + m_offset + count);
    m_offset += count;
}

inline bool WireReader::Count(size_t limit, size_t itemSize, uint32_t& count) {
    Number(count);
    if (!m_ok || count > limit || (m_size - m_offset) / itemSize < count) {
        m_ok = false;
    }
    return m_ok;
}

inline uint64_t WireReader::Get(int bytes) {
    if (!m_ok || m_size - m_offset < static_cast<size_t>(bytes)) {
        m_ok = false;
        return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<uint64_t>(m_bytes[m_offset + i]) << (8 * i);
    }
    m_offset += bytes;
    return value;
}

} // namespace platform
