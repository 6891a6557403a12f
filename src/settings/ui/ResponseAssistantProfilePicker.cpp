/*
 * Shows a row of exclusive buttons, one of which is checked for the current profile id.
 * setSelection() works out which ids and names are wanted, has rebuild() replace the buttons if
 * the ids differ from those on show, and checks the matching one without emitting chosen(). A
 * click records the id and emits chosen().
 */
#include "settings/ui/ResponseAssistantProfilePicker.h"

#include "assistant/ResponseAssistantProfile.h"
#include "settings/AssistantPaneTexts.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

namespace quenrow {

namespace {

const char profileIDProperty[] = "profileID";

} // namespace

ResponseAssistantProfilePicker::ResponseAssistantProfilePicker(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("profilePicker"));
    auto *form = new QHBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->addWidget(new QLabel(AssistantPaneTexts::activeProfileTitle, this));
    form->addStretch(1);
    m_row = new QHBoxLayout;
    m_row->setSpacing(0);
    form->addLayout(m_row);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    // Also fires when the checked segment is clicked again, so chosen() can repeat the current id.
    connect(m_group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *button) {
        const QString id = button->property(profileIDProperty).toString();
        m_selection = id;
        Q_EMIT chosen(id);
    });
    // Needs at least one built-in profile, and m_row and m_group already created.
    setSelection(ResponseAssistantProfile::builtIn().constFirst().id);
}

QList<QAbstractButton *> ResponseAssistantProfilePicker::segments() const
{
    QList<QAbstractButton *> ordered;
    for (int i = 0; i < m_row->count(); ++i) {
        if (auto *button = qobject_cast<QAbstractButton *>(m_row->itemAt(i)->widget()))
            ordered << button;
    }
    return ordered;
}

void ResponseAssistantProfilePicker::setSelection(const QString &id)
{
    m_selection = id;
    QStringList ids;
    QStringList names;
    for (const ResponseAssistantProfile &profile : ResponseAssistantProfile::builtIn()) {
        ids << profile.id;
        names << profile.name;
    }
    if (const std::optional<QString> unavailable = AssistantPaneTexts::unavailableProfile(id)) {
        ids << id;
        names << *unavailable;
    }
    // Unchanged ids keep their buttons, and with them the keyboard focus. With built-in ids a and
    // b, selecting x, if reported unavailable, gives a, b, x and a third button; selecting a
    // afterwards gives a, b and drops it.
    if (ids != m_ids)
        rebuild(ids, names);
    for (QAbstractButton *segment : segments()) {
        if (segment->property(profileIDProperty).toString() == id && !segment->isChecked()) {
            // This mutes the segment's own signals only; the group still unchecks the previous
            // segment.
            const QSignalBlocker blocker(segment);
            segment->setChecked(true);
        }
    }
}

void ResponseAssistantProfilePicker::rebuild(const QStringList &ids, const QStringList &names)
{
    // segments() returns a separate list, so taking buttons out of the row does not disturb the
    // loop.
    for (QAbstractButton *segment : segments()) {
        m_group->removeButton(segment);
        m_row->removeWidget(segment);
        delete segment;
    }
    m_ids = ids;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        auto *segment = new QPushButton(names.at(i), this);
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setProperty(profileIDProperty, ids.at(i));
        m_group->addButton(segment);
        m_row->addWidget(segment);
    }
}

} // namespace quenrow
