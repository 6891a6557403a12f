#pragma once

#include <QList>
#include <QString>

#include <array>

namespace quenrow {

// The Timing pane's choices and the operations its rows perform on the stored
// lead times. Every result is written whole to leadTimesSeconds, whose
// normalisation may reorder or merge it.
class LeadTimes
{
public:
    static constexpr std::array<qint64, 8> leadTimes {30, 60, 120, 300, 600, 900, 1800, 3600};
    static constexpr std::array<qint64, 5> travelTimePaddings {0, 5, 10, 15, 30};
    static constexpr std::array<qint64, 5> wrapUpMinutes {1, 2, 5, 10, 15};
    static constexpr int maximum = 3;

    // "30 seconds", "1 minute" (60 to 119), "2 minutes", "1 hour" (3600 to 7199), "2 hours".
    static QString label(qint64 seconds);
    // The first of 60, 300, 1800 and 3600 not in the list; 60 when all are.
    static qint64 suggestedNewLeadTime(const QList<qint64> &existing);

    // Each leaves the list as it is for an index it no longer has: a row drawn
    // for an index a removal or merge just took away reads and writes nothing.
    static QList<qint64> replaced(const QList<qint64> &list, qsizetype index, qint64 seconds);
    static QList<qint64> removed(const QList<qint64> &list, qsizetype index);
    static QList<qint64> appended(const QList<qint64> &list);

    static QString travelPaddingLabel(qint64 minutes);
    static QString wrapUpLabel(qint64 minutes);

    LeadTimes() = delete;
};

} // namespace quenrow
