#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace quenrow {

// The rules behind the onboarding pages' choices: the first lead time picked on
// the customize page, and the calendars page's summary.
class CustomizeChoices
{
public:
    // The lead times the customize page offers, in seconds, in the order offered.
    static constexpr std::array<qint64, 8> leadChoices {30, 60, 120, 300, 600, 900, 1800, 3600};

    // "30 seconds", "1 minute", "2 minutes", "1 hour", ... (whole units, rounded down).
    static QString formatLead(qint64 seconds);
    // The picker entry of `seconds`: "5 minutes before the meeting".
    static QString leadChoiceTitle(qint64 seconds);
    // What the picker shows: the longest stored lead time, or one minute when
    // none is stored.
    static qint64 shownLeadTime(const QList<qint64> &leadTimesSeconds);
    // The list to write after picking `seconds`: the first (longest) lead time is
    // replaced, the others stay; the preferences normalise what is written.
    static QList<qint64> leadTimesAfterChoosing(const QList<qint64> &leadTimesSeconds,
                                                qint64 seconds);

    // "All N enabled" when nothing is stored (every calendar is on), otherwise
    // "K of N enabled" with K the stored identifiers, also those of calendars
    // that no longer exist.
    static QString enabledLabel(std::optional<qsizetype> storedCount, qsizetype listed);

    CustomizeChoices() = delete;
};

} // namespace quenrow
