#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The uid range of normal accounts, as /etc/login.defs sets it for useradd.
class LoginDefs {
public:
    static constexpr uint32_t DefaultUidMin = 1000;
    static constexpr uint32_t DefaultUidMax = 60000;

    // Reads UID_MIN and UID_MAX from the file; a missing file, line or a
    // value that is not a number keeps the default, and a range whose
    // minimum lies above its maximum is replaced by the defaults.
    static LoginDefs Read(const std::string& path = "/etc/login.defs");

    uint32_t UidMin() const { return m_uidMin; }
    uint32_t UidMax() const { return m_uidMax; }

private:
    uint32_t m_uidMin = DefaultUidMin;
    uint32_t m_uidMax = DefaultUidMax;
};

} // namespace platform
