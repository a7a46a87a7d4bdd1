/*
 * Writes start times as text. The instants of all entries given are collected, sorted, cut to the
 * wanted number and only then turned into clock readings, because order and duplicates are settled
 * on instants while readings can repeat. The first entry alone supplies the zone, the startup flag
 * and the delay, so entries passed together must agree in these.
 */
#include "editor/NextRunText.h"

#include "store/CronEntry.h"
#include "store/schedule/DueMinute.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

QString ReadingText(const platform::LocalTime& t) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Months count from 1: January gives (1 + 11) % 12 = 0 and December (12 + 11) % 12 = 11.
    return QString::asprintf("%s %d %s %d %02d:%02d", days[t.dayOfWeek % 7], t.day,
                             months[(t.month + 11) % 12], t.year, t.hour, t.minute);
}

// "UTC+2", "UTC-3:30".
QString OffsetText(int64_t offsetSeconds) {
    // The sign is written separately, so the minutes are made positive first: -12600 seconds
    // become 210 minutes, then "UTC-3:30".
    const int64_t minutes = offsetSeconds < 0 ? -offsetSeconds / 60 : offsetSeconds / 60;
    QString text = QString::asprintf("UTC%c%lld", offsetSeconds < 0 ? '-' : '+',
                                     static_cast<long long>(minutes / 60));
    if (minutes % 60 != 0)
        text += QString::asprintf(":%02lld", static_cast<long long>(minutes % 60));
    return text;
}

} // namespace

QString StartText(int64_t instant, const TargetClock& clock) {
    return ReadingText(clock.zone(instant));
}

QString NextRunsText(const CCronEntry& entry, const TargetClock& clock, size_t count) {
    return NextRunsText(std::vector<const CCronEntry*>{&entry}, clock, count, QStringLiteral(", "));
}

QString NextRunsText(const std::vector<const CCronEntry*>& entries, const TargetClock& clock,
                     size_t count, const QString& separator) {
    // The halves of a split line share every value but their days.
    const CCronEntry* first = entries.empty() ? nullptr : entries.front();
    if (first != nullptr && first->AtStartup() != 0)
        return QStringLiteral("At startup");
    // An entry's own zone tells its times as its schedule says them.
    const ZoneClock zone = first != nullptr ? EntryZone(*first, clock.zone) : clock.zone;
    if (!zone)
        return QStringLiteral("Never (unknown time zone)");
    const int64_t now = clock.now();
    std::vector<int64_t> starts;
    for (const CCronEntry* entry : entries) {
        // Each entry is asked for the full count, since the earliest starts may all come from one
        // of them.
        const std::vector<int64_t> own = NextEntryStarts(*entry, now, count, clock.zone);
        starts.insert(starts.end(), own.begin(), own.end());
    }
    std::sort(starts.begin(), starts.end());
    // Removes only neighbouring equals, hence the sort before it; a minute in which two entries
    // start is listed once.
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    if (starts.size() > count)
        starts.resize(count);
    if (starts.empty())
        return QStringLiteral("Never");
    std::vector<platform::LocalTime> readings;
    for (int64_t start : starts)
        readings.push_back(zone(start));
    QStringList parts;
    for (size_t i = 0; i < starts.size(); ++i) {
        QString text = ReadingText(readings[i]);
        bool repeated = false;
        for (size_t j = 0; j < starts.size(); ++j)
            repeated = repeated || (j != i && WallSeconds(readings[j]) == WallSeconds(readings[i]));
        // A reading's wall seconds less its instant are the zone's offset: when the two differ by
        // 7200, the text gains "UTC+2".
        if (repeated)
            text += QStringLiteral(" ") + OffsetText(WallSeconds(readings[i]) - starts[i]);
        parts << text;
    }
    QString text = parts.join(separator);
    // An empty list has no starts and has returned "Never" above, so `first` is not null here.
    if (!first->TimeZone().empty())
        text += QStringLiteral(" (") + QString::fromStdU16String(first->TimeZone()) + u')';
    // The stored delay is one more than the seconds shown, with 0 for none: 31 reads "up to 30 s".
    if (first->RandomDelay() != 0)
        text += QStringLiteral(", each up to %1 s later").arg(first->RandomDelay() - 1);
    return text;
}
