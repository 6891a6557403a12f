/*
 * Builds a settings row whose status text and buttons are a view of the preferences, brought up to
 * date by refresh(). Opening the sheet and clearing the enrollment go through one controller;
 * clearing and the sheet's dismissal both end in reloadFromStore(), which has the preferences take
 * up the store's state before the widgets are set from them. The controller must outlive the sheet
 * that refers to it, which fixes the order in the destructor.
 */
#include "settings/ui/VoiceEnrollmentRow.h"

#include "base/Clock.h"
#include "preferences/UserPreferences.h"
#include "settings/BehaviorTexts.h"
#include "settings/ui/PaneWidgets.h"
#include "speakers/VoiceEnrollmentController.h"
#include "speakers/VoiceEnrollmentStore.h"
#include "speakers/ui/VoiceEnrollmentSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace quenrow {

VoiceEnrollmentRow::VoiceEnrollmentRow(UserPreferences &preferences, Clock &clock, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("voiceEnrollmentRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(PaneWidgets::text(BehaviorTexts::voiceTitle, 13, QFont::Normal, this));
    // Empty for now: refresh(), which closes the constructor, fills it in and needs the label and
    // the three buttons to exist.
    m_status = PaneWidgets::secondaryText(QString(), 11, this);
    m_status->setObjectName(QStringLiteral("voiceStatus"));
    m_status->setWordWrap(true);
    texts->addWidget(m_status);
    row->addLayout(texts, 1);

    const auto button = [this](const QString &title, const QString &name) {
        auto *b = new QPushButton(title, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    };
    m_reenroll = button(BehaviorTexts::reenrollButton, QStringLiteral("reenroll"));
    m_clear = button(BehaviorTexts::clearButton, QStringLiteral("clearEnrollment"));
    m_clear->setFlat(true);
    PaneWidgets::setColour(m_clear, PaneWidgets::red());
    m_enroll = button(BehaviorTexts::enrollButton, QStringLiteral("enroll"));
    for (QPushButton *b : {m_reenroll, m_clear, m_enroll})
        row->addWidget(b, 0, Qt::AlignTop);

    connect(m_enroll, &QPushButton::clicked, this, &VoiceEnrollmentRow::openSheet);
    connect(m_reenroll, &QPushButton::clicked, this, &VoiceEnrollmentRow::openSheet);
    connect(m_clear, &QPushButton::clicked, this, &VoiceEnrollmentRow::clearEnrollment);
    refresh();
}

// Left to QWidget's own destructor, the child sheet would be deleted after m_controller had
// already gone with the other members.
VoiceEnrollmentRow::~VoiceEnrollmentRow()
{
    // The sheet watches the controller: it goes first.
    delete m_sheet;
}

VoiceEnrollmentSheet *VoiceEnrollmentRow::sheet() const
{
    return m_sheet;
}

VoiceEnrollmentController &VoiceEnrollmentRow::controller()
{
    if (!m_controller)
        m_controller = VoiceEnrollmentController::makeShared();
    return *m_controller;
}

void VoiceEnrollmentRow::refresh()
{
    const bool enrolled = m_preferences.didEnrollVoice();
    m_status->setText(
        BehaviorTexts::voiceStatus(enrolled, m_preferences.voiceEnrolledAt(), m_clock.now()));
    m_reenroll->setVisible(enrolled);
    m_clear->setVisible(enrolled);
    m_enroll->setVisible(!enrolled);
}

void VoiceEnrollmentRow::reloadFromStore()
{
    m_preferences.refreshVoiceEnrollmentState(VoiceEnrollmentStore::shared());
    refresh();
}

void VoiceEnrollmentRow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored; the store is reread just for the application's own showing.
    if (!event->spontaneous())
        reloadFromStore();
}

void VoiceEnrollmentRow::openSheet()
{
    // A second request brings the open sheet forward instead of stacking another.
    if (m_sheet) {
        m_sheet->raise();
        return;
    }
    // A child of the row, so it goes when the pane does; as a dialog it is still
    // a window of its own, modal over the settings window.
    m_sheet = new VoiceEnrollmentSheet(
        controller(), [this] { sheetDismissed(); }, this);
    m_sheet->setObjectName(QStringLiteral("voiceEnrollmentSheet"));
    m_sheet->show();
}

void VoiceEnrollmentRow::sheetDismissed()
{
    // This runs from the sheet's own callback, so the sheet is left for the event loop to delete
    // once that call has returned. Clearing the pointer now lets openSheet() build a new one
    // before the deletion has happened.
    if (m_sheet) {
        m_sheet->hide();
        m_sheet->deleteLater();
        m_sheet = nullptr;
    }
    reloadFromStore();
}

void VoiceEnrollmentRow::clearEnrollment()
{
    controller().clearEnrollment();
    // A removal that failed leaves the enrollment, which the row then keeps showing.
    reloadFromStore();
}

} // namespace quenrow
