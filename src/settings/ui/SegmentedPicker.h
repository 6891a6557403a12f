#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;

namespace quenrow {

// A row of exclusive, checkable segments, each tagged with the raw value it
// stands for, with an optional title in front. A click reports the segment's
// value; setSelection() shows a value without reporting it. A disabled picker
// cannot be clicked, so it never reports.
class SegmentedPicker : public QWidget
{
    Q_OBJECT

public:
    struct Segment
    {
        QString label;
        QString value;
    };

    SegmentedPicker(const QString &title, const QList<Segment> &segments,
                    QWidget *parent = nullptr);

    QList<QAbstractButton *> segments() const { return m_segments; }
    // The value of the checked segment; empty when none is.
    QString selection() const;
    // A value of no segment leaves every segment unchecked.
    void setSelection(const QString &value);

Q_SIGNALS:
    void chosen(const QString &value);

private:
    QButtonGroup *m_group;
    QList<QAbstractButton *> m_segments;
};

} // namespace quenrow
