#pragma once

#include "platform/common/Status.h"
#include "platform/registry/Registry.h"
#include "platform/remote/BridgeProtocol.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::remote {

// What a remote registry backend keeps of the batched reads of its open keys:
// per handle the values read ahead at its open and the last batch of subkey
// and of value names, and the subkeys opened ahead of their Open (after the
// first Open of a name its enumeration gave). Each answers calls only while
// it is current: younger than the session's bound and read since the last
// request of the session that could write (its write generation). Old ones
// are dropped when met; keys opened ahead that can no longer be handed out
// go back to the caller, which closes them.
class RemoteKeyCache {
public:
    using Clock = std::chrono::steady_clock;

    // When a batch was asked for: the time and the session's write generation.
    struct Stamp {
        Clock::time_point when;
        uint64_t generation = 0;
    };

    // The clock batches are dated by; tests set one of their own, an empty
    // function restores the steady clock. Process-wide.
    static void SetClockForTests(std::function<Clock::time_point()> clock);
    static Clock::time_point Now();

    explicit RemoteKeyCache(uint32_t maxAgeMs) : m_maxAge(std::chrono::milliseconds(maxAgeMs)) {}

    bool Enabled() const { return m_maxAge.count() > 0; }

    // Each answers as the far side would have (true, with `status` and the
    // outputs set as RegistryBackend sets them), or returns false when what
    // it holds cannot tell.
    bool EnumKey(int64_t key, uint32_t index, const Stamp& now, uint32_t& cursorIndex,
                 std::u16string& cursorName, std::u16string& name, Status& status);
    bool EnumValue(int64_t key, uint32_t index, const Stamp& now, uint32_t& cursorIndex,
                   int64_t& cursorId, std::u16string& name, Status& status);
    bool QueryValue(int64_t key, const std::u16string& name, const Stamp& now, ValueType& type,
                    std::vector<uint8_t>& data, Status& status);

    // What an open read ahead (the reply's flag and values).
    void KeepReadAhead(int64_t key, const Stamp& asked, uint32_t flag,
                       std::vector<WireValue> values);
    // Every value of the key, in creation order.
    void KeepValues(int64_t key, const Stamp& asked, std::vector<WireValue> values);
    // The subkeys (value names) of indexes first, first + 1, ...; `end`: no
    // index follows the last.
    void KeepSubkeys(int64_t key, const Stamp& asked, uint32_t first,
                     std::vector<WireKeyName> subkeys, bool end);
    void KeepValueNames(int64_t key, const Stamp& asked, uint32_t first,
                        std::vector<WireValue> names, bool end);

    // A subkey opened ahead: its handle and what its open read ahead.
    struct Opened {
        std::u16string name;
        int64_t key = 0;
        uint32_t flag = 0;
        std::vector<WireValue> values;
    };
    // When `path` is one subkey name of the current batch of `parent`: its
    // index and the names from it on (at most MaxOpenItems).
    bool SubkeysFrom(int64_t parent, const std::u16string& path, const Stamp& now, uint32_t& index,
                     std::vector<std::u16string>& names);
    // Returns the keys opened ahead before below `parent` that nobody took.
    std::vector<int64_t> KeepOpened(int64_t parent, const Stamp& asked, std::vector<Opened> opened);
    // The key opened ahead for `path` below `parent`, once, with what was read
    // ahead at its open.
    bool ClaimOpened(int64_t parent, const std::u16string& path, const Stamp& now, int64_t& key);
    // The keys opened ahead that can no longer be handed out.
    std::vector<int64_t> TakeStaleOpened(const Stamp& now);
    std::vector<int64_t> TakeAllOpened();

    // Drops what the handle holds; returns the keys opened ahead below it.
    std::vector<int64_t> Forget(int64_t key);
    size_t HandleCount() const;

private:
    struct Values {
        Stamp asked;
        std::vector<WireValue> values;
        std::vector<std::u16string> upperNames; // of `values`, for lookups
    };
    template <class Item> struct Batch {
        Stamp asked;
        uint32_t first = 0;
        std::vector<Item> items;
        bool end = false;
    };
    struct Handle {
        bool hasValues = false;
        Values values;
        bool hasSubkeys = false;
        Batch<WireKeyName> subkeys;
        bool hasValueNames = false;
        Batch<WireValue> valueNames;
    };

    struct OpenedBatch {
        Stamp asked;
        std::vector<Opened> items;
    };

    bool IsCurrent(const Stamp& asked, const Stamp& now) const;
    // The handle's entry when it holds anything current, its old parts dropped.
    Handle* Current(int64_t key, const Stamp& now);

    const Clock::duration m_maxAge;
    mutable std::mutex m_lock;
    std::map<int64_t, Handle> m_handles;     // guarded by m_lock
    std::map<int64_t, OpenedBatch> m_opened; // guarded by m_lock: by parent
};

} // namespace platform::remote
