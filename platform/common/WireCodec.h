#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The two directions of a little-endian message of fixed fields: numbers,
// texts (a u32 count of UTF-16 units, then the units), byte strings (a u32
// count, then the bytes) and lists (a u32 count, then the items). A
// protocol lists each message's fields once, in a function template that
// either the writer or the reader walks, so its encoder and decoder cannot
// drift; the limits a field is given are checked by the reader only.

class WireWriter {
public:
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
// every later one fails too, so a decoder checks Ok() once at the end. A
// field read after the failure is left as it was.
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

} // namespace platform
