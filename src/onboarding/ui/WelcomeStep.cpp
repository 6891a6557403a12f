/*
 * Builds the welcome page: a large symbol, the titles, a list of bullets, and two parts that start
 * hidden, the no-calendar row and the progress bar. setState() picks which of those two shows
 * while calendar access is requested or after it was refused. The button in the no-calendar row
 * opens a dialog for adding a calendar source, and addSource() keeps that to one dialog at a time.
 */
#include "onboarding/ui/WelcomeStep.h"

#include "calendar/ui/CalendarSourceDialog.h"
#include "onboarding/OnboardingText.h"
#include "onboarding/ui/OnboardingStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenrow {

WelcomeStep::WelcomeStep(CalendarDatabase &database, QWidget *parent)
    : QWidget(parent)
    , m_database(database)
{
    setObjectName(QStringLiteral("welcomeStep"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    column->addWidget(OnboardingStyle::symbol(QStringLiteral("bell.badge.fill"), 72,
                                              OnboardingStyle::accent(this), this),
                      0, Qt::AlignHCenter);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(12);
    titles->addWidget(
        OnboardingStyle::text(QStringLiteral("Welcome to Quenrow"), 32, QFont::Bold, this), 0,
        Qt::AlignHCenter);
    QLabel *subtitle = OnboardingStyle::secondaryText(OnboardingText::welcomeSubtitle(), 16, this);
    subtitle->setAlignment(Qt::AlignHCenter);
    // Narrower than the page, which keeps the centred subtitle a compact block under the title.
    subtitle->setMaximumWidth(380);
    titles->addWidget(subtitle, 0, Qt::AlignHCenter);
    column->addLayout(titles);

    auto *bullets = new QVBoxLayout;
    bullets->setContentsMargins(0, 8, 0, 0);
    bullets->setSpacing(14);
    for (const OnboardingText::Row &bullet : OnboardingText::welcomeBullets()) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        QLabel *icon =
            OnboardingStyle::symbol(bullet.icon, 18, OnboardingStyle::accent(this), this);
        // One width for all symbols, so the bullet texts line up at the same left edge.
        icon->setFixedWidth(22);
        icon->setAlignment(Qt::AlignCenter);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        QLabel *text = OnboardingStyle::text(bullet.title, 14, QFont::Normal, this);
        m_bullets << text;
        row->addWidget(text, 0, Qt::AlignVCenter);
        row->addStretch();
        bullets->addLayout(row);
    }
    // Leading-aligned as a block, the block centred on the page.
    auto *centred = new QHBoxLayout;
    centred->addStretch();
    centred->addLayout(bullets);
    centred->addStretch();
    column->addLayout(centred);

    // The message and its button share this container, so one visibility call in setState() covers
    // both.
    m_noCalendarRow = new QWidget(this);
    auto *noCalendar = new QVBoxLayout(m_noCalendarRow);
    noCalendar->setContentsMargins(0, 0, 0, 0);
    noCalendar->setSpacing(6);
    m_noCalendar = OnboardingStyle::text(OnboardingText::noCalendarFound(), 13, QFont::Medium,
                                         m_noCalendarRow);
    m_noCalendar->setObjectName(QStringLiteral("noCalendarFound"));
    noCalendar->addWidget(m_noCalendar, 0, Qt::AlignHCenter);
    m_addSource = new QPushButton(OnboardingText::addCalendarSource(), m_noCalendarRow);
    m_addSource->setObjectName(QStringLiteral("addCalendarSource"));
    // An auto-default button can answer Return in a dialog; that key is meant for the onboarding
    // view's primary button.
    m_addSource->setAutoDefault(false);
    connect(m_addSource, &QPushButton::clicked, this, &WelcomeStep::addSource);
    noCalendar->addWidget(m_addSource, 0, Qt::AlignHCenter);
    m_noCalendarRow->hide();
    column->addWidget(m_noCalendarRow);

    // Spinning: no range.
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(80, 6);
    // Shown by setState() only while a request runs.
    m_progress->hide();
    column->addWidget(m_progress, 0, Qt::AlignHCenter);
    column->addStretch();
}

// A running request wins over an earlier refusal: true and true show only the progress bar, false
// and true only the no-calendar row, false and false neither. Trying again therefore hides the old
// message until the new answer is in.
void WelcomeStep::setState(bool requesting, bool refused)
{
    m_progress->setVisible(requesting);
    m_noCalendarRow->setVisible(refused && !requesting);
}

// A second click while the dialog is open raises it instead of stacking another. This relies on
// m_dialog becoming null when the dialog is destroyed, since nothing here resets it.
void WelcomeStep::addSource()
{
    if (m_dialog) {
        m_dialog->raise();
        return;
    }
    // The top-level window is the parent, not this page, so the dialog sits over the whole
    // onboarding window.
    auto *dialog = new CalendarSourceDialog(m_database, window());
    // Closing destroys the dialog, so the next click builds a fresh one with none of the earlier
    // input.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dialog;
    // open() makes the dialog modal to its window and returns at once, so m_dialog has to be set
    // before it.
    dialog->open();
}

CalendarSourceDialog *WelcomeStep::sourceDialog() const
{
    return m_dialog;
}

} // namespace quenrow
