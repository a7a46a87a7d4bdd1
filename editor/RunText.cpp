#include "editor/RunText.h"

QString DurationText(const RunRecord& run) {
    switch (static_cast<RunEnd>(run.ended)) {
    case RunEnd::Running:
        return QStringLiteral("running");
    case RunEnd::LogonFailed:
    case RunEnd::NotStarted:
    case RunEnd::OverlapSkipped:
        // It never ran, so it lasted nothing worth a number.
        return QStringLiteral("-");
    default:
        break;
    }
    const uint64_t ms = run.durationMs;
    if (ms < 60000)
        return QString::asprintf("%.1f s", static_cast<double>(ms) / 1000.0);
    const auto seconds = static_cast<unsigned long long>(ms / 1000);
    // Seconds stop mattering once a run takes hours.
    if (seconds < 3600)
        return QString::asprintf("%llu min %llu s", seconds / 60, seconds % 60);
    return QString::asprintf("%llu h %llu min", seconds / 3600, seconds % 3600 / 60);
}

QString ResultText(const RunRecord& run) {
    QString how;
    // A negative exit status means there is none to show, and then a nonzero signal is used. With
    // neither, `how` stays empty and a finished run reads just "Finished".
    if (run.exitStatus >= 0)
        how = QStringLiteral("exit status %1").arg(run.exitStatus);
    else if (run.signal != 0)
        how = QStringLiteral("signal %1").arg(run.signal);
    switch (static_cast<RunEnd>(run.ended)) {
    case RunEnd::Running:
        return QStringLiteral("Running");
    case RunEnd::Finished:
        return how.isEmpty() ? QStringLiteral("Finished") : QStringLiteral("Ended, ") + how;
    case RunEnd::TimeLimit:
        return QStringLiteral("Stopped at its time limit");
    case RunEnd::OverlapStopped:
        return QStringLiteral("Stopped for a new run");
    case RunEnd::ServiceStopped:
        return QStringLiteral("Service stopped");
    case RunEnd::LogonFailed:
        return QStringLiteral("Logon refused");
    case RunEnd::NotStarted:
        return QStringLiteral("Not started");
    case RunEnd::OverlapSkipped:
        return QStringLiteral("Skipped, a run was still going");
    }
    // Reached when the stored number matches no RunEnd value; the raw number is shown.
    return QStringLiteral("Unknown (%1)").arg(run.ended);
}
