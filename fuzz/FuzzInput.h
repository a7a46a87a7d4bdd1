#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the fuzz targets share: the input taken apart into the pieces a
// target feeds to the code under test.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_offset >= m_size; }
    uint8_t Byte() { return Empty() ? 0 : m_data[m_offset++]; }
    uint32_t Number() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<uint32_t>(Byte()) << (8 * i);
        }
        return value;
    }
    // The next `count` bytes (fewer at the end).
    std::string Bytes(size_t count) {
        const size_t n = std::min(count, m_size - std::min(m_offset, m_size));
        std::string out(reinterpret_cast<const char*>(m_data + m_offset), n);
        m_offset += n;
        return out;
    }
    // A piece of length given by the next byte.
    std::string Piece() { return Bytes(Byte()); }
    std::string Rest() { return Bytes(m_size); }
    // UTF-16 code units, two bytes each, from a piece.
    std::u16string Wide() {
        const std::string bytes = Piece();
        std::u16string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          (static_cast<uint8_t>(bytes[i + 1]) << 8));
        }
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// A scratch file of this process's own for targets whose code reads files.
std::string FuzzScratchFile(const std::string& name, const std::string& content);
// A platform root of this process's own, initialised once, for targets that
// need a computer.
const std::string& FuzzRoot();
