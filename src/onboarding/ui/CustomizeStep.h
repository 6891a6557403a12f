#pragma once

#include <QList>
#include <QWidget>

class QButtonGroup;
class QComboBox;

namespace quenrow {

class StyleCard;
class UserPreferences;

// The customize page: the alert style as the Style pane's cards, and the first
// lead time. Both are stored at once.
class CustomizeStep : public QWidget
{
    Q_OBJECT

public:
    explicit CustomizeStep(UserPreferences &preferences, QWidget *parent = nullptr);

    const QList<StyleCard *> &cards() const { return m_cards; }
    // One entry per lead choice, its data the seconds; none selected when the
    // stored first lead time is not among them.
    QComboBox *leadPicker() const { return m_lead; }

private:
    void refresh();

    UserPreferences &m_preferences;
    QButtonGroup *m_group = nullptr;
    QList<StyleCard *> m_cards;
    QComboBox *m_lead = nullptr;
};

} // namespace quenrow
