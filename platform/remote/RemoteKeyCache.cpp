/*
 * Answers enumerations and value queries on far keys from batches fetched earlier, and holds keys
 * opened ahead until they are claimed. The Keep methods store data with the stamp passed as
 * `asked`, and lookups use it only while IsCurrent accepts that stamp. An enumeration or query
 * that returns false has no answer; one that returns true has put the outcome in `status`, which
 * may be NotFound or NoMoreItems. m_lock guards both tables: m_handles for cached data, m_opened
 * for unclaimed keys. Unclaimed keys that are dropped go back to the caller.
 */
#include "platform/remote/RemoteKeyCache.h"

#include "platform/common/Text.h"

#include <algorithm>
#include <atomic>

namespace platform::remote {

namespace {

std::mutex g_clockLock;
std::function<RemoteKeyCache::Clock::time_point()> g_clock; // guarded by g_clockLock
// Lets Now() skip the lock while no test clock is set.
std::atomic<bool> g_testClock = false;

// Names outside ASCII are always asked of the far side, so that a far side
// folding letter case other than this side does can never be answered for.
bool IsAscii(const std::u16string& text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// A path that names one subkey, as an enumeration gives it.
bool IsOneAsciiName(const std::u16string& path) {
    return !path.empty() && IsAscii(path) && path.find(u'\\') == std::u16string::npos;
}

} // namespace

void RemoteKeyCache::SetClockForTests(std::function<Clock::time_point()> clock) {
    std::lock_guard<std::mutex> guard(g_clockLock);
    g_testClock = static_cast<bool>(clock);
    g_clock = std::move(clock);
}

RemoteKeyCache::Clock::time_point RemoteKeyCache::Now() {
    if (g_testClock.load()) {
        std::lock_guard<std::mutex> guard(g_clockLock);
        // Checked again under the lock, since the clock may have been removed after the flag was
        // read. It runs with g_clockLock held, so it must not call Now() or SetClockForTests().
        if (g_clock) {
            return g_clock();
        }
    }
    return Clock::now();
}

// The age must be strictly below m_maxAge: with a limit of 2 s, data asked for at 10 s serves
// until just before 12 s. A limit of zero makes nothing current, and a different generation ends
// the data whatever its age.
bool RemoteKeyCache::IsCurrent(const Stamp& asked, const Stamp& now) const {
    return asked.generation == now.generation && now.when >= asked.when &&
           now.when - asked.when < m_maxAge;
}

// The caller must hold m_lock for as long as it uses the pointer. Each part has its own stamp and
// is emptied separately; a handle with no part left is erased.
RemoteKeyCache::Handle* RemoteKeyCache::Current(int64_t key, const Stamp& now) {
    const auto found = m_handles.find(key);
    if (found == m_handles.end()) {
        return nullptr;
    }
    Handle& handle = found->second;
    if (handle.hasValues && !IsCurrent(handle.values.asked, now)) {
        handle.hasValues = false;
        handle.values = {};
    }
    if (handle.hasSubkeys && !IsCurrent(handle.subkeys.asked, now)) {
        handle.hasSubkeys = false;
        handle.subkeys = {};
    }
    if (handle.hasValueNames && !IsCurrent(handle.valueNames.asked, now)) {
        handle.hasValueNames = false;
        handle.valueNames = {};
    }
    if (!handle.hasValues && !handle.hasSubkeys && !handle.hasValueNames) {
        m_handles.erase(found);
        return nullptr;
    }
    return &handle;
}

bool RemoteKeyCache::EnumKey(int64_t key, uint32_t index, const Stamp& now, uint32_t& cursorIndex,
                             std::u16string& cursorName, std::u16string& name, Status& status) {
    std::lock_guard<std::mutex> guard(m_lock);
    const Handle* handle = Current(key, now);
    if (handle == nullptr || !handle->hasSubkeys || index < handle->subkeys.first) {
        return false;
    }
    const auto& batch = handle->subkeys;
    // In a batch of 5 starting at 10, index 12 is item 2. Index 15 lies past it: NoMoreItems if
    // the batch reached the end, otherwise unknown. The test against `first` above keeps this
    // unsigned subtraction from wrapping.
    const size_t at = index - batch.first;
    if (at < batch.items.size()) {
        name = batch.items[at].name;
        cursorIndex = index;
        cursorName = batch.items[at].cursorName;
        status = Status::Success;
        return true;
    }
    if (batch.end) {
        status = Status::NoMoreItems; // the cursor stays where it was
        return true;
    }
    return false;
}

bool RemoteKeyCache::EnumValue(int64_t key, uint32_t index, const Stamp& now, uint32_t& cursorIndex,
                               int64_t& cursorId, std::u16string& name, Status& status) {
    std::lock_guard<std::mutex> guard(m_lock);
    const Handle* handle = Current(key, now);
    if (handle == nullptr) {
        return false;
    }
    // Values read ahead are all of them, from the first.
    uint32_t first = 0;
    const std::vector<WireValue>* items = nullptr;
    bool end = true;
    if (handle->hasValues) {
        items = &handle->values.values;
    } else if (handle->hasValueNames && index >= handle->valueNames.first) {
        first = handle->valueNames.first;
        items = &handle->valueNames.items;
        end = handle->valueNames.end;
    } else {
        return false;
    }
    const size_t at = index - first;
    if (at < items->size()) {
        name = (*items)[at].name;
        cursorIndex = index;
        cursorId = static_cast<int64_t>((*items)[at].id);
        status = Status::Success;
        return true;
    }
    if (end) {
        status = Status::NoMoreItems;
        return true;
    }
    return false;
}

bool RemoteKeyCache::QueryValue(int64_t key, const std::u16string& name, const Stamp& now,
                                ValueType& type, std::vector<uint8_t>& data, Status& status) {
    if (!IsAscii(name)) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const Handle* handle = Current(key, now);
    // Names alone are not enough: KeepReadAhead clears their data, and a missing name may lie
    // beyond the batch.
    if (handle == nullptr || !handle->hasValues) {
        return false;
    }
    const std::u16string upper = UpperCase(name);
    const auto& names = handle->values.upperNames;
    const auto found = std::find(names.begin(), names.end(), upper);
    // The set is whole, so absence is an answer too; `type` and `data` are left untouched.
    if (found == names.end()) {
        status = Status::NotFound;
        return true;
    }
    const WireValue& value = handle->values.values[static_cast<size_t>(found - names.begin())];
    type = static_cast<ValueType>(value.type);
    data = value.data;
    status = Status::Success;
    return true;
}

void RemoteKeyCache::KeepValues(int64_t key, const Stamp& asked, std::vector<WireValue> values) {
    if (!Enabled()) {
        return;
    }
    Values kept;
    kept.asked = asked;
    kept.upperNames.reserve(values.size());
    // upperNames runs parallel to the values, so a position found in one indexes the other. It
    // must be filled before `values` is moved from below.
    for (const WireValue& value : values) {
        kept.upperNames.push_back(UpperCase(value.name));
    }
    kept.values = std::move(values);
    std::lock_guard<std::mutex> guard(m_lock);
    Handle& handle = m_handles[key];
    handle.values = std::move(kept);
    handle.hasValues = true;
}

void RemoteKeyCache::KeepSubkeys(int64_t key, const Stamp& asked, uint32_t first,
                                 std::vector<WireKeyName> subkeys, bool end) {
    if (!Enabled()) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    Handle& handle = m_handles[key];
    handle.subkeys = {asked, first, std::move(subkeys), end};
    handle.hasSubkeys = true;
}

void RemoteKeyCache::KeepValueNames(int64_t key, const Stamp& asked, uint32_t first,
                                    std::vector<WireValue> names, bool end) {
    if (!Enabled()) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    Handle& handle = m_handles[key];
    handle.valueNames = {asked, first, std::move(names), end};
    handle.hasValueNames = true;
}

void RemoteKeyCache::KeepReadAhead(int64_t key, const Stamp& asked, uint32_t flag,
                                   std::vector<WireValue> values) {
    const bool end = (flag & ReadValuesEnd) != 0;
    // Both bits are needed here: a set without its end would make QueryValue answer NotFound for
    // values that exist.
    if ((flag & ReadValuesWhole) != 0 && end) {
        KeepValues(key, asked, std::move(values));
    } else if (!values.empty() || end) {
        // The first names only: the data is asked for value by value.
        for (WireValue& value : values) {
            value.data.clear();
        }
        // An empty list with `end` set is kept, as it says the key has no values; without `end` it
        // says nothing and is dropped.
        KeepValueNames(key, asked, 0, std::move(values), end);
    }
}

bool RemoteKeyCache::SubkeysFrom(int64_t parent, const std::u16string& path, const Stamp& now,
                                 uint32_t& index, std::vector<std::u16string>& names) {
    if (!IsOneAsciiName(path)) {
        return false;
    }
    const std::u16string upper = UpperCase(path);
    std::lock_guard<std::mutex> guard(m_lock);
    const Handle* handle = Current(parent, now);
    if (handle == nullptr || !handle->hasSubkeys) {
        return false;
    }
    const auto& items = handle->subkeys.items;
    for (size_t at = 0; at < items.size(); ++at) {
        if (UpperCase(items[at].name) == upper) {
            // Counts from the start of the whole enumeration: a match at position 3 of a batch
            // starting at 20 gives 23. The names returned begin with the match itself.
            index = handle->subkeys.first + static_cast<uint32_t>(at);
            names.clear();
            for (size_t i = at; i < items.size() && names.size() < MaxOpenItems; ++i) {
                names.push_back(items[i].name);
            }
            return true;
        }
    }
    return false;
}

// The new batch replaces the parent's earlier one. Keys still unclaimed in that one are returned,
// because from here on only the caller knows of them.
std::vector<int64_t> RemoteKeyCache::KeepOpened(int64_t parent, const Stamp& asked,
                                                std::vector<Opened> opened) {
    std::vector<int64_t> displaced;
    std::lock_guard<std::mutex> guard(m_lock);
    OpenedBatch& batch = m_opened[parent];
    for (const Opened& before : batch.items) {
        displaced.push_back(before.key);
    }
    batch.asked = asked;
    batch.items = std::move(opened);
    return displaced;
}

bool RemoteKeyCache::ClaimOpened(int64_t parent, const std::u16string& path, const Stamp& now,
                                 int64_t& key) {
    if (!IsOneAsciiName(path)) {
        return false;
    }
    const std::u16string upper = UpperCase(path);
    Opened claimed;
    Stamp asked;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_opened.find(parent);
        // A stale batch is left in place for TakeStaleOpened to hand back; erasing it here would
        // lose its keys.
        if (found == m_opened.end() || !IsCurrent(found->second.asked, now)) {
            return false;
        }
        auto& items = found->second.items;
        const auto item = std::find_if(items.begin(), items.end(),
                                       [&](const Opened& o) { return UpperCase(o.name) == upper; });
        if (item == items.end()) {
            return false;
        }
        // Taken out of the batch so that a later claim cannot get the same entry. The stamp is
        // copied because the batch may be gone once the lock is released.
        claimed = std::move(*item);
        items.erase(item);
        asked = found->second.asked;
    }
    key = claimed.key;
    // Must come after the lock is released: KeepReadAhead leads to methods that take m_lock, which
    // one thread cannot lock twice. With the batch's stamp the values age from the request, not
    // from the claim.
    KeepReadAhead(key, asked, claimed.flag, std::move(claimed.values));
    return true;
}

std::vector<int64_t> RemoteKeyCache::TakeStaleOpened(const Stamp& now) {
    std::vector<int64_t> stale;
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_opened.begin(); it != m_opened.end();) {
        // Batches whose keys were all claimed are removed too, though they add nothing to the
        // result.
        if (it->second.items.empty() || !IsCurrent(it->second.asked, now)) {
            for (const Opened& opened : it->second.items) {
                stale.push_back(opened.key);
            }
            it = m_opened.erase(it);
        } else {
            ++it;
        }
    }
    return stale;
}

// Takes current batches as well as stale ones; the cached data in m_handles stays.
std::vector<int64_t> RemoteKeyCache::TakeAllOpened() {
    std::vector<int64_t> all;
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [parent, batch] : m_opened) {
        for (const Opened& opened : batch.items) {
            all.push_back(opened.key);
        }
    }
    m_opened.clear();
    return all;
}

// Drops the key's cached data and the unclaimed keys opened under it, which are returned. Keys
// already claimed have entries of their own and stay.
std::vector<int64_t> RemoteKeyCache::Forget(int64_t key) {
    std::vector<int64_t> below;
    std::lock_guard<std::mutex> guard(m_lock);
    m_handles.erase(key);
    const auto found = m_opened.find(key);
    if (found != m_opened.end()) {
        for (const Opened& opened : found->second.items) {
            below.push_back(opened.key);
        }
        m_opened.erase(found);
    }
    return below;
}

// Stale entries count too, since they go only when a lookup reaches that key or Forget drops it.
size_t RemoteKeyCache::HandleCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handles.size();
}

} // namespace platform::remote
