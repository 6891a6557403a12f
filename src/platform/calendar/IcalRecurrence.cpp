/*
 * Expands a series and its overrides into the occurrences that overlap a time window, sorted by
 * start, and works out the rough bounds that let a query pass over an item without expanding it. A
 * master's starts are gathered from DTSTART, RRULE and RDATE, then thinned by EXDATE and by the
 * overrides, which are added afterwards as occurrences of their own. Rules run on wall-clock times
 * without a zone, and each result is turned into an instant in the series' zone. Steps taken are
 * charged to a budget the caller passes in, and a series that costs too much is reported as
 * skipped. computeBounds has to run on an item before its bounds can rule out any query.
 */
#include "platform/calendar/IcalRecurrence.h"

#include <QScopeGuard>
#include <QSet>

#include <algorithm>

namespace quenrow {

namespace {

constexpr qint64 secondsPerDay = 86400;
constexpr qint64 msPerDay = secondsPerDay * 1000;

// When an item starts and how long it lasts. All-day items are measured in durationDays, others in
// durationSeconds, and an invalid startInstant means the item has no usable start.
struct Timing
{
    IcalTimeValue start;
    QDateTime startInstant;
    bool allDay = false;
    bool hasEnd = false;
    qint64 durationSeconds = 0;
    qint64 durationDays = 0;

    bool isValid() const { return startInstant.isValid(); }
    // Counts each day as 86400 seconds, though a local day can have 23 or 25 hours. Callers add a
    // day or more of margin to cover this.
    qint64 spanSeconds() const { return allDay ? durationDays * secondsPerDay : durationSeconds; }
};

icalproperty *first(icalcomponent *component, icalproperty_kind kind)
{
    return icalcomponent_get_first_property(component, kind);
}

QDate dateOf(const icaltimetype &time)
{
    return QDate(time.year, time.month, time.day);
}

// The fallback is used when DTSTART is missing or unreadable; callers pass an override's
// RECURRENCE-ID. With no start at all the result stays invalid.
Timing timingOf(const IcalItem &item, const IcalTimeValue &fallbackStart = {})
{
    Timing timing;
    timing.start = item.resolver->value(first(item.component, ICAL_DTSTART_PROPERTY));
    if (timing.start.isNull())
        timing.start = fallbackStart;
    if (timing.start.isNull())
        return timing;
    timing.startInstant = IcalTimeResolver::toDateTime(timing.start);
    timing.allDay = timing.start.isDate();

    // DURATION is looked at only when the item has no DTEND property.
    if (icalproperty *dtend = first(item.component, ICAL_DTEND_PROPERTY)) {
        const IcalTimeValue end = item.resolver->value(dtend);
        if (!end.isNull()) {
            timing.hasEnd = true;
            // Counting calendar days keeps a clock change out of the result: 28 to 30 March is 2
            // days even if one of them has 23 hours.
            if (timing.allDay)
                timing.durationDays = dateOf(timing.start.time).daysTo(dateOf(end.time));
            else
                timing.durationSeconds =
                    timing.startInstant.secsTo(IcalTimeResolver::toDateTime(end));
        }
    } else if (icalproperty *duration = first(item.component, ICAL_DURATION_PROPERTY)) {
        const icaldurationtype value = icalproperty_get_duration(duration);
        if (!icaldurationtype_is_bad_duration(value) && !icaldurationtype_is_null_duration(value)) {
            timing.hasEnd = true;
            timing.durationSeconds = icaldurationtype_as_int(value);
            // Whole days only, for an all-day start: 36 hours are 129600 seconds, and 129600 /
            // 86400 gives 1.
            timing.durationDays = timing.durationSeconds / secondsPerDay;
        } else if (icaldurationtype_is_null_duration(value)) {
            // A zero duration is still an end, equal to the start, and not a missing one.
            timing.hasEnd = true;
        }
    }
    // An all-day event lasts at least its day; an end before the start is none.
    if (timing.allDay) {
        // All-day items thus have an end in every case: without DTEND, or with DTEND equal to
        // DTSTART, the 0 days become 1.
        timing.hasEnd = true;
        timing.durationDays = std::max<qint64>(timing.durationDays, 1);
    } else {
        // A negative length becomes 0, so such an occurrence ends the instant it starts.
        timing.durationSeconds = std::max<qint64>(timing.durationSeconds, 0);
    }
    return timing;
}

// Applies the item's length to one start. An all-day end is the local midnight after the last day:
// 12 January plus 2 days ends at 00:00 on 14 January. A timed item without an end leaves
// occurrence.end invalid.
IcalOccurrence occurrenceAt(const Timing &timing, const QDateTime &start, const IcalItem *item)
{
    IcalOccurrence occurrence;
    occurrence.start = start;
    occurrence.isAllDay = timing.allDay;
    occurrence.item = item;
    if (timing.allDay)
        occurrence.end =
            QDateTime(start.date().addDays(timing.durationDays), QTime(0, 0), Qt::LocalTime);
    else if (timing.hasEnd)
        occurrence.end = start.addSecs(timing.durationSeconds);
    return occurrence;
}

bool overlaps(const IcalOccurrence &occurrence, const QDateTime &from, const QDateTime &to)
{
    // Touching the window is not overlapping: 9:00 to 10:00 is outside both a window that starts
    // at 10:00 and one that ends at 9:00. Without an end, the start serves as both.
    const QDateTime end = occurrence.end.isValid() ? occurrence.end : occurrence.start;
    return occurrence.start < to && end > from;
}

bool mayOverlap(const IcalItem &item, const QDateTime &from, const QDateTime &to)
{
    // Both comparisons are strict, so the reversed limits computeBounds sets for an item without a
    // start fail for any window.
    return item.earliest < to.toMSecsSinceEpoch() && item.latest > from.toMSecsSinceEpoch();
}

// A floating EXDATE or RECURRENCE-ID in a zoned series means the series' zone.
IcalTimeValue inSeriesZone(IcalTimeValue value, const IcalZone &seriesZone)
{
    // Dates and values with a zone of their own stay as they are. In a Berlin series,
    // EXDATE:20260112T090000 becomes 9:00 in Berlin, which is 08:00 UTC.
    if (!value.isDate() && value.zone.kind == IcalZone::Kind::floating)
        value.zone = seriesZone;
    return value;
}

// Occurrence starts that EXDATE or an override takes out of the series.
struct Exclusions
{
    // In milliseconds since 1970, so the same moment matches whatever zone it was written in.
    QSet<qint64> instants;
    QSet<QDate> dates; // DATE values: every occurrence on that day, in the series' zone

    // An all-day series is matched by day: Exchange writes its moved and
    // cancelled days as midnight in a zone of its own
    // ("RECURRENCE-ID;TZID=W. Europe Standard Time:20260112T000000"), which is
    // that day there and no instant of the series' floating dates.
    void add(const IcalTimeValue &value, bool allDaySeries)
    {
        if (value.isNull())
            return;
        if (value.isDate() || allDaySeries)
            dates.insert(dateOf(value.time));
        else if (const QDateTime instant = IcalTimeResolver::toDateTime(value); instant.isValid())
            instants.insert(instant.toMSecsSinceEpoch());
    }

    bool contains(const QDateTime &start, const IcalZone &zone, bool allDay) const
    {
        if (instants.contains(start.toMSecsSinceEpoch()))
            return true;
        if (dates.isEmpty())
            return false;
        // A timed start must be moved to the series' zone before its day is read: 23:30 UTC on 11
        // January is 00:30 on 12 January in Berlin, so an excluded 12 January removes it.
        const QDate date =
            allDay ? start.date() : dateOf(IcalTimeResolver::toWallTime(start, zone));
        return dates.contains(date);
    }
};

// Rewrites UNTIL in the terms the rule is run in: a plain date for an all-day series, otherwise
// wall-clock time in the series' zone. A floating UNTIL in a timed series is in those terms
// already.
icaltimetype untilInSeriesTime(icaltimetype until, const Timing &timing)
{
    const IcalZone &zone = timing.start.zone;
    if (timing.allDay) {
        if (!until.is_date) {
            const IcalZone untilZone = icaltime_is_utc(until) ? IcalZone::utc() : zone;
            // The instant decides the day in local time: on a computer at UTC+1, 20260111T230000Z
            // is midnight of 12 January, so that day is still included.
            const QDate date = IcalTimeResolver::toDateTime(until, untilZone).toLocalTime().date();
            until = icaltime_null_date();
            until.year = date.year();
            until.month = date.month();
            until.day = date.day();
        }
    } else if (until.is_date) {
        // The whole last day counts.
        until.is_date = 0;
        until.hour = 23;
        until.minute = 59;
        until.second = 59;
    } else if (icaltime_is_utc(until)) {
        // For a series at UTC+1, 20260112T080000Z becomes 9:00, which keeps an occurrence at 9:00
        // that day.
        until = IcalTimeResolver::toWallTime(IcalTimeResolver::toDateTime(until, IcalZone::utc()),
                                             zone);
    }
    until.zone = nullptr;
    return until;
}

// Meant for sub-daily rules, as anything but secondly and minutely counts as hourly. Every 15
// minutes gives 60 * 15 = 900. The interval is at least 1 because callers divide by the result.
qint64 secondsPerStep(const icalrecurrencetype &rule)
{
    const qint64 unit = rule.freq == ICAL_SECONDLY_RECURRENCE ? 1
        : rule.freq == ICAL_MINUTELY_RECURRENCE               ? 60
                                                              : 3600;
    return unit * std::max<qint64>(rule.interval, 1);
}

// Adds the rule's starts that may overlap the window, or says why the series
// costs too much.
IcalExpansion::Skipped addRuleStarts(icalproperty *property, const Timing &timing,
                                     const QDateTime &from, const QDateTime &to,
                                     IcalExpansionBudget &budget, QList<QDateTime> &starts)
{
    icalrecurrencetype rule = icalproperty_get_rrule(property);
    // A rule without a frequency adds nothing, and the series keeps its other starts.
    if (rule.freq == ICAL_NO_RECURRENCE)
        return IcalExpansion::Skipped::no;
    if (!icaltime_is_null_time(rule.until))
        rule.until = untilInSeriesTime(rule.until, timing);

    // Reaches back by the item's length and a spare day to find occurrences that began earlier and
    // are still running: for a 3-day event and a window from 10 January, the search begins on 6
    // January.
    const QDateTime searchFrom = from.addSecs(-timing.spanSeconds() - secondsPerDay);
    // Relies on libical ordering its frequencies from secondly upwards, with daily right after
    // hourly.
    const bool subDaily = rule.freq < ICAL_DAILY_RECURRENCE;
    // A sub-daily rule steps at least once per interval: one that would step
    // more often in the window than a series may occur costs too much whatever
    // its BY parts keep, since libical walks every step.
    if (subDaily) {
        // A minutely rule over 8 days makes 8 * 1440 = 11520 steps; COUNT=10 would cap that at 10.
        qint64 steps = searchFrom.secsTo(to) / secondsPerStep(rule);
        if (rule.count > 0)
            steps = std::min<qint64>(steps, rule.count);
        if (steps > IcalExpansionBudget::maxOccurrencesPerSeries)
            return IcalExpansion::Skipped::tooBusy;
    }

    // The rule runs on wall-clock times of the series' zone.
    icaltimetype wallStart = timing.start.time;
    // Without a zone libical does plain clock arithmetic. The conversion of each result below then
    // keeps a 9:00 event at 9:00 across clock changes.
    wallStart.zone = nullptr;
    icaltimetype jump = IcalTimeResolver::toWallTime(searchFrom, timing.start.zone);
    jump.zone = nullptr;
    if (timing.allDay) {
        jump.is_date = 1;
        jump.hour = jump.minute = jump.second = 0;
    }
    const bool jumpAhead = rule.count == 0 && icaltime_compare(jump, wallStart) > 0;

    // Jumping ahead keeps long-running series cheap. libical keeps the rule's
    // interval aligned when it jumps for daily and longer rules only, and
    // cannot count occurrences it skipped, so COUNT rules run from the start.
    // A sub-daily rule restarts at the last step of its own interval before
    // the window; BY parts are read from the time of day, which stays aligned.
    icaltimetype iteratorStart = wallStart;
    if (jumpAhead && subDaily) {
        const qint64 step = secondsPerStep(rule);
        const qint64 first = icaltime_as_timet(wallStart);
        const qint64 target = icaltime_as_timet(jump);
        // Integer division rounds down to a step of the rule: with 900-second steps from 9:00 and
        // a target of 10:50, 6600 / 900 gives 7, so it restarts at 10:45.
        iteratorStart = icaltime_from_timet_with_zone(
            time_t(first + (target - first) / step * step), 0, nullptr);
    }
    icalrecur_iterator *iterator = icalrecur_iterator_new(rule, iteratorStart);
    if (!iterator)
        return IcalExpansion::Skipped::no;
    const auto freeIterator = qScopeGuard([iterator] { icalrecur_iterator_free(iterator); });
    // Has to happen before the first call for a next occurrence.
    if (jumpAhead && !subDaily)
        icalrecur_iterator_set_start(iterator, jump);

    const qint64 stepLimit = budget.seriesStepLimit();
    qint64 steps = 0;
    qsizetype added = 0;
    // Charges the steps on every way out of the loop, early returns included. The capture is by
    // reference, so the final count is used.
    const auto spend = qScopeGuard([&] { budget.spend(steps); });
    for (;;) {
        // A limit below the maximum for one series means the shared budget is what ran short;
        // otherwise the series itself is too costly. The check comes before the step, so a limit
        // of 0 stops at once.
        if (steps == stepLimit)
            return stepLimit < IcalExpansionBudget::maxStepsPerSeries
                ? IcalExpansion::Skipped::budgetSpent
                : IcalExpansion::Skipped::tooBusy;
        ++steps;
        const icaltimetype next = icalrecur_iterator_next(iterator);
        if (icaltime_is_null_time(next))
            break;
        const QDateTime start = IcalTimeResolver::toDateTime(next, timing.start.zone);
        if (!start.isValid())
            continue;
        // Starts come in ascending order, so the first one at or past the window's end finishes
        // the rule. Those before searchFrom are dropped but still cost a step.
        if (start >= to)
            break;
        if (start < searchFrom)
            continue;
        if (++added > IcalExpansionBudget::maxOccurrencesPerSeries)
            return IcalExpansion::Skipped::tooBusy;
        starts.append(start);
    }
    return IcalExpansion::Skipped::no;
}

void addRecurrenceDates(const IcalItem &item, const Timing &timing, QList<QDateTime> &starts)
{
    for (icalproperty *property = first(item.component, ICAL_RDATE_PROPERTY); property;
         property = icalcomponent_get_next_property(item.component, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(property);
        // A PERIOD value leaves the plain time null, so the start of the period is taken.
        const icaltimetype time =
            icaltime_is_null_time(value.time) ? value.period.start : value.time;
        const IcalTimeValue start =
            inSeriesZone(item.resolver->value(property, time), timing.start.zone);
        if (const QDateTime instant = IcalTimeResolver::toDateTime(start); instant.isValid())
            starts.append(instant);
    }
}

bool recurs(const IcalItem &item)
{
    return first(item.component, ICAL_RRULE_PROPERTY) || first(item.component, ICAL_RDATE_PROPERTY);
}

IcalTimeValue recurrenceId(const IcalItem &item)
{
    return item.resolver->value(first(item.component, ICAL_RECURRENCEID_PROPERTY));
}

// Appends the master's occurrences in the window. Starts from all sources are collected before
// anything is excluded, so EXDATE and overrides act on DTSTART and RDATE as well as on rule
// results. Nothing is appended until the rules have all run within their limits.
IcalExpansion::Skipped expandMaster(const IcalItem &master,
                                    const QList<const IcalItem *> &overrides, const QDateTime &from,
                                    const QDateTime &to, IcalExpansionBudget &budget,
                                    QList<IcalOccurrence> &result)
{
    const Timing timing = timingOf(master);
    if (!timing.isValid())
        return IcalExpansion::Skipped::no;
    if (!recurs(master)) {
        const IcalOccurrence occurrence = occurrenceAt(timing, timing.startInstant, &master);
        if (overlaps(occurrence, from, to))
            result.append(occurrence);
        return IcalExpansion::Skipped::no;
    }

    // DTSTART counts as an occurrence even if the rule would not produce it. When the rule does,
    // the duplicate is removed below.
    QList<QDateTime> starts {timing.startInstant};
    for (icalproperty *rule = first(master.component, ICAL_RRULE_PROPERTY); rule;
         rule = icalcomponent_get_next_property(master.component, ICAL_RRULE_PROPERTY)) {
        if (const auto skipped = addRuleStarts(rule, timing, from, to, budget, starts);
            skipped != IcalExpansion::Skipped::no)
            return skipped;
    }
    addRecurrenceDates(master, timing, starts);

    Exclusions exclusions;
    for (icalproperty *exdate = first(master.component, ICAL_EXDATE_PROPERTY); exdate;
         exdate = icalcomponent_get_next_property(master.component, ICAL_EXDATE_PROPERTY))
        exclusions.add(inSeriesZone(master.resolver->value(exdate), timing.start.zone),
                       timing.allDay);
    // Cancelled overrides and those outside the window are included too. Otherwise an occurrence
    // moved to next month would still show at its old time.
    for (const IcalItem *override : overrides)
        exclusions.add(inSeriesZone(recurrenceId(*override), timing.start.zone), timing.allDay);

    // unique only removes neighbours, so the list must be sorted first. An RDATE that repeats a
    // rule's start then counts once.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (const QDateTime &start : std::as_const(starts)) {
        if (exclusions.contains(start, timing.start.zone, timing.allDay))
            continue;
        const IcalOccurrence occurrence = occurrenceAt(timing, start, &master);
        // Needed because the starts reach back before the window and include DTSTART and RDATE
        // values from any time.
        if (overlaps(occurrence, from, to))
            result.append(occurrence);
    }
    return IcalExpansion::Skipped::no;
}

} // namespace

IcalExpansion IcalRecurrence::occurrences(const IcalItem *master,
                                          const QList<const IcalItem *> &overrides,
                                          const QDateTime &from, const QDateTime &to,
                                          IcalExpansionBudget &budget)
{
    IcalExpansion expansion;
    QList<IcalOccurrence> &result = expansion.occurrences;
    // Cancelling the master ends the whole series, its overrides included.
    if (master && master->isCancelled)
        return expansion;
    if (master && mayOverlap(*master, from, to)) {
        expansion.skipped = expandMaster(*master, overrides, from, to, budget, result);
        // A skipped series shows none of its regular occurrences, but its overrides are still
        // added below and the reason is returned in expansion.skipped.
        if (expansion.skipped != IcalExpansion::Skipped::no)
            result.clear();
    }

    for (const IcalItem *override : overrides) {
        if (override->isCancelled || !mayOverlap(*override, from, to))
            continue;
        // An override without a DTSTART of its own stays at the time it replaces.
        const Timing timing = timingOf(*override, recurrenceId(*override));
        if (!timing.isValid())
            continue;
        const IcalOccurrence occurrence = occurrenceAt(timing, timing.startInstant, override);
        if (overlaps(occurrence, from, to))
            result.append(occurrence);
    }
    // Stable, so at equal starts the master's occurrence comes before an override's, and overrides
    // keep their given order.
    std::stable_sort(
        result.begin(), result.end(),
        [](const IcalOccurrence &a, const IcalOccurrence &b) { return a.start < b.start; });
    return expansion;
}

// Sets bounds that may be too wide but must not cut off an occurrence, since mayOverlap drops
// items on their word. Rules are not expanded here; only their UNTIL is read.
void IcalRecurrence::computeBounds(IcalItem &item)
{
    const Timing timing = timingOf(item, item.isOverride ? recurrenceId(item) : IcalTimeValue {});
    if (!timing.isValid()) {
        // Without a start there is nothing to find; keep it out of every query.
        item.earliest = std::numeric_limits<qint64>::max();
        item.latest = std::numeric_limits<qint64>::min();
        return;
    }
    const qint64 start = timing.startInstant.toMSecsSinceEpoch();
    const qint64 span = timing.spanSeconds() * 1000;
    item.earliest = start - msPerDay;
    item.latest = start + span + msPerDay;
    if (item.isOverride) {
        // Wherever the occurrence moved to, the one it replaces stays replaced.
        const QDateTime replaced = IcalTimeResolver::toDateTime(recurrenceId(item));
        if (replaced.isValid()) {
            item.earliest = std::min(item.earliest, replaced.toMSecsSinceEpoch() - msPerDay);
            item.latest = std::max(item.latest, replaced.toMSecsSinceEpoch() + span + msPerDay);
        }
        return;
    }
    if (!recurs(item))
        return;

    for (icalproperty *property = first(item.component, ICAL_RRULE_PROPERTY); property;
         property = icalcomponent_get_next_property(item.component, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(property);
        // The end of a COUNT rule is known only by expanding it, so it is treated like a rule
        // without an end.
        if (rule.count > 0 || icaltime_is_null_time(rule.until)) {
            item.latest = std::numeric_limits<qint64>::max();
            return;
        }
        const IcalZone zone = icaltime_is_utc(rule.until) ? IcalZone::utc() : timing.start.zone;
        const QDateTime until = IcalTimeResolver::toDateTime(rule.until, zone);
        if (!until.isValid()) {
            item.latest = std::numeric_limits<qint64>::max();
            return;
        }
        // The second spare day covers a date-only UNTIL, whose whole last day counts.
        // UNTIL=20260112 is read as midnight, yet an occurrence at 23:00 that day still belongs to
        // the series.
        item.latest = std::max(item.latest, until.toMSecsSinceEpoch() + span + 2 * msPerDay);
    }
    QList<QDateTime> dates;
    addRecurrenceDates(item, timing, dates);
    // An RDATE may lie before DTSTART or after the last UNTIL, so it can widen either bound.
    for (const QDateTime &date : std::as_const(dates)) {
        item.earliest = std::min(item.earliest, date.toMSecsSinceEpoch() - msPerDay);
        item.latest = std::max(item.latest, date.toMSecsSinceEpoch() + span + msPerDay);
    }
}

} // namespace quenrow
