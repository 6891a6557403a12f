#pragma once

#include "settings/ui/SettingsPane.h"

#include <QList>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace quenrow {

// The Timing category: up to three lead times before a meeting, travel padding
// for events with a location, a wrap-up alert before the end, and the tip about
// the per-event title tag. Every control writes its preference at once; the
// stored lead-time list is normalised on each write, so rows follow it.
class TimingPane : public SettingsPane
{
    Q_OBJECT

public:
    // One stored lead time: its label, its picker and its remove button.
    struct LeadRow
    {
        QWidget *widget = nullptr;
        QLabel *label = nullptr;
        QComboBox *picker = nullptr;
        QPushButton *remove = nullptr;
    };

    explicit TimingPane(UserPreferences &preferences, QWidget *parent = nullptr);

    // Always three; the ones past the stored list are hidden.
    const QList<LeadRow> &leadRows() const { return m_leadRows; }
    QPushButton *addButton() const { return m_add; }
    QComboBox *travelPicker() const { return m_travel; }
    QCheckBox *wrapUpToggle() const { return m_wrapUp; }
    QComboBox *wrapUpPicker() const { return m_wrapUpMinutes; }
    QLabel *tip() const { return m_tip; }

    static const QString title;
    static const QString subtitle;
    static const QString tipText;

protected:
    void refresh() override;

private:
    QWidget *buildLeadTimes(QWidget *parent);
    QWidget *buildTravel(QWidget *parent);
    QWidget *buildWrapUp(QWidget *parent);
    void chooseLeadTime(qsizetype index, int option);
    void removeLeadTime(qsizetype index);

    QList<LeadRow> m_leadRows;
    QPushButton *m_add = nullptr;
    QComboBox *m_travel = nullptr;
    QCheckBox *m_wrapUp = nullptr;
    QComboBox *m_wrapUpMinutes = nullptr;
    QLabel *m_tip = nullptr;
};

} // namespace quenrow
