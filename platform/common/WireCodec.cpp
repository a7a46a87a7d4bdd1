/*
 * Writes and reads message fields by shifting bytes, low byte first, so the result does not depend
 * on the machine's byte order. Reader fields take their numbers through Get, with Count guarding
 * texts and byte strings, and share m_offset and m_ok.
 */
#include "platform/common/WireCodec.h"

namespace platform {

void WireWriter::Text(const std::u16string& text, size_t) {
    Number(static_cast<uint32_t>(text.size()));
    for (char16_t unit : text) {
        Short(unit);
    }
}

void WireWriter::Bytes(const std::vector<uint8_t>& bytes, size_t) {
    Number(static_cast<uint32_t>(bytes.size()));
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

void WireWriter::Put(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        // 0x1234 in two bytes goes out as 34 12.
        m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void WireReader::Bounded(uint32_t& value, uint32_t limit) {
    Number(value);
    if (value > limit) {
        m_ok = false;
    }
}

void WireReader::Flag(bool& value) {
    uint32_t number = 0;
    Bounded(number, 1);
    value = number != 0;
}

void WireReader::Text(std::u16string& text, size_t maxUnits) {
    uint32_t count = 0;
    if (!Count(maxUnits, 2, count)) {
        return;
    }
    text.resize(count);
    for (auto& unit : text) {
        unit = static_cast<char16_t>(Get(2));
    }
}

void WireReader::Bytes(std::vector<uint8_t>& bytes, size_t maxBytes) {
    uint32_t count = 0;
    if (!Count(maxBytes, 1, count)) {
        return;
    }
    bytes.assign(m_bytes + m_offset, m_bytes + m_offset + count);
    m_offset += count;
}

bool WireReader::Count(size_t limit, size_t itemSize, uint32_t& count) {
    Number(count);
    // Dividing what is left, rather than multiplying count, cannot overflow: 7 bytes left hold 3
    // two-byte units, so a count of 4 fails.
    if (!m_ok || count > limit || (m_size - m_offset) / itemSize < count) {
        m_ok = false;
    }
    return m_ok;
}

uint64_t WireReader::Get(int bytes) {
    // m_offset never passes m_size, so the subtraction cannot wrap; a failed read leaves the
    // offset where it was.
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
