#pragma once

#include "platform/calendar/IcalDocument.h"

#include <QDateTime>
#include <QList>

namespace quenrow {

// One occurrence of an event series.
struct IcalOccurrence
{
    QDateTime start;
    QDateTime end; // invalid when the event has no end
    bool isAllDay = false;
    const IcalItem *item = nullptr; // the master, or the override that replaces this occurrence
};

// What one query may spend on expanding series. A rule that fires every few
// seconds would otherwise cost the time since its start, or millions of
// occurrences in the window; such a series is left out and the rest of the
// calendar still answers.
class IcalExpansionBudget
{
public:
    // More occurrences than this in the expanded window: no meeting series.
    static constexpr qsizetype maxOccurrencesPerSeries = 2000;
    // Rule steps one series may take, counted from its start when it has a COUNT.
    static constexpr qint64 maxStepsPerSeries = 20000;
    // Once the query has taken this many steps, each further series gets only
    // a few, which still covers any ordinary series.
    static constexpr qint64 stepsPerQuery = 100000;
    static constexpr qint64 stepsPerSeriesOnceSpent = 200;

    qint64 seriesStepLimit() const
    {
        return m_spent < stepsPerQuery ? maxStepsPerSeries : stepsPerSeriesOnceSpent;
    }
    void spend(qint64 steps) { m_spent += steps; }
    qint64 spent() const { return m_spent; }

private:
    qint64 m_spent = 0;
};

// The occurrences of one series in a window, or why the series was left out.
struct IcalExpansion
{
    enum class Skipped {
        no,
        // Too many occurrences or steps: it stays that way until the series changes.
        tooBusy,
        // This query had spent its steps; another query may expand it.
        budgetSpent,
    };

    QList<IcalOccurrence> occurrences;
    Skipped skipped = Skipped::no;
};

// Expands VEVENT series: RRULE, RDATE, EXDATE and RECURRENCE-ID overrides, in
// the series' own time zone. Used on the thread that owns the documents.
class IcalRecurrence
{
public:
    // The occurrences of one series that overlap [from, to), by start. `master`
    // is null for overrides whose series is missing; each then stands alone.
    // When the master's rules are too costly, only its overrides are returned.
    static IcalExpansion occurrences(const IcalItem *master,
                                     const QList<const IcalItem *> &overrides,
                                     const QDateTime &from, const QDateTime &to,
                                     IcalExpansionBudget &budget);

    // Fills the item's earliest and latest bounds.
    static void computeBounds(IcalItem &item);
};

} // namespace quenrow
