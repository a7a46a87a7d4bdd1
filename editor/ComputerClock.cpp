#include "editor/ComputerClock.h"

#include "platform/common/Text.h"
#include "platform/sync/Clock.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

// A reply's second is whole and the call took a moment: a difference this
// small is the same clock.
constexpr int64_t kSameClockSeconds = 2;

platform::LocalTime ReadingIn(const QTimeZone& zone, int64_t utcSeconds) {
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(utcSeconds, zone);
    const QDate date = moment.date();
    const QTime time = moment.time();
    platform::LocalTime reading;
    reading.year = static_cast<uint16_t>(date.year());
    reading.month = static_cast<uint16_t>(date.month());
    // Sunday's 7 becomes 0, while Monday's 1 to Saturday's 6 stay as they are.
    reading.dayOfWeek = static_cast<uint16_t>(date.dayOfWeek() % 7); // Qt's Sunday is 7
    reading.day = static_cast<uint16_t>(date.day());
    reading.hour = static_cast<uint16_t>(time.hour());
    reading.minute = static_cast<uint16_t>(time.minute());
    reading.second = static_cast<uint16_t>(time.second());
    return reading;
}

ZoneClock ZoneOf(const QTimeZone& zone) {
    // The function holds its own copy of the zone, so it may outlive the caller's object.
    return [zone](int64_t utcSeconds) { return ReadingIn(zone, utcSeconds); };
}

QString Bare(const std::u16string& computer) {
    return QString::fromStdU16String(computer);
}

// "UTC+5:45", "UTC-3".
QString OffsetName(int32_t seconds) {
    // The sign is taken off before dividing, so that hours and minutes both come out positive:
    // -12600 gives 210 minutes, hence 3 and 30, "UTC-3:30".
    const int32_t minutes = (seconds < 0 ? -seconds : seconds) / 60;
    QString text = QStringLiteral("UTC%1%2").arg(seconds < 0 ? '-' : '+').arg(minutes / 60);
    if (minutes % 60 != 0) {
        text += QStringLiteral(":%1").arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

} // namespace

TargetClock ClockFromReply(const ControlReply& reply, int64_t localNow,
                           const std::u16string& computer) {
    TargetClock clock;
    int64_t ahead = reply.now - localNow;
    // With localNow at 1000, a reply of 999 or 1001 counts as the same clock, while 1002 gives a
    // clock two seconds ahead.
    if (ahead > -kSameClockSeconds && ahead < kSameClockSeconds) {
        ahead = 0;
    }
    clock.now = [ahead] { return platform::UtcSeconds() + ahead; };
    clock.zone = NamedZone(reply.zone);
    if (!clock.zone) {
        // A zone made from an offset alone has no changes of its own, so each instant is read with
        // the same offset.
        clock.zone = ZoneOf(QTimeZone(reply.utcOffset));
        const QString zone = reply.zone.empty() ? QStringLiteral("a zone without a name")
                                                : QStringLiteral("the zone ") +
                                                      QString::fromStdU16String(reply.zone);
        clock.note = QStringLiteral("On %1's present offset, %2: this computer does not know %3, "
                                    "so a change of the offset there is not foreseen.")
                         .arg(Bare(computer), OffsetName(reply.utcOffset), zone);
    }
    return clock;
}

TargetClock ThisComputersClock(QString note) {
    // The braces fill TargetClock in the order of its members: zone, now, note.
    return {platform::LocalTimeAt, platform::UtcSeconds, std::move(note)};
}
