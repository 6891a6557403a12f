#pragma once

#include "settings/ui/SettingsPane.h"

#include <QList>

class QButtonGroup;
class QCheckBox;
class QPushButton;

namespace quenrow {

class NotificationHub;
class StyleCard;

// The Style category: the four alert styles as cards, whether the alert lists
// attendees, and a button that shows a sample alert in the stored style.
class StylePane : public SettingsPane
{
    Q_OBJECT

public:
    StylePane(UserPreferences &preferences, NotificationHub &notifications,
              QWidget *parent = nullptr);

    const QList<StyleCard *> &cards() const { return m_cards; }
    QCheckBox *attendeesToggle() const { return m_attendees; }
    QPushButton *previewButton() const { return m_preview; }

    static const QString title;
    static const QString subtitle;
    static const QString attendeesTitle;
    static const QString attendeesCaption;

protected:
    void refresh() override;

private:
    QWidget *buildCustomize();

    NotificationHub &m_notifications;
    QButtonGroup *m_group = nullptr;
    QList<StyleCard *> m_cards;
    QCheckBox *m_attendees = nullptr;
    QPushButton *m_preview = nullptr;
};

} // namespace quenrow
