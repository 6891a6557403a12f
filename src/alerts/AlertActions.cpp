/*
 * Turns the presses and keys of one alert into hook calls and keeps the state to be shown. Snooze
 * and dismiss reach their hooks directly unless requireQuiz answers true; then startQuiz stores
 * the action and submitQuiz performs it after a right answer. m_quiz is the switch between the two
 * modes: while it is set, the row is empty and join, copy, snooze and dismiss return without
 * effect. Changes to the shown state are announced through changed().
 */
#include "alerts/AlertActions.h"

#include "alerts/QuizGenerator.h"
#include "base/Logging.h"
#include "calendar/BrowserUtilities.h"
#include "calendar/JoinDetector.h"

#include <algorithm>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcAlertActions, "AlertActions")

QString AlertActions::GatedAction::verb() const
{
    if (!m_snooze)
        return QStringLiteral("dismiss");
    return QStringLiteral("snooze for %1m").arg(m_minutes);
}

// The clock is kept by reference for the timers of later calls, so it must outlive this object.
AlertActions::AlertActions(const AlertEvent &event, Hooks hooks, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_event(event)
    , m_hooks(std::move(hooks))
    , m_clock(clock)
{ }

AlertActions::~AlertActions() = default;

bool AlertActions::offersJoin(const std::optional<QUrl> &url)
{
    return url && JoinDetector::isSafeToOpen(*url);
}

bool AlertActions::offersJoin() const
{
    return offersJoin(m_event.joinURL);
}

bool AlertActions::offersCopy() const
{
    // Does not ask JoinDetector, so a link that Join refuses can still be copied.
    return m_event.joinURL.has_value() && !m_event.joinURL->isEmpty();
}

QList<AlertActions::Button> AlertActions::buttons() const
{
    if (m_quiz)
        return {};
    QList<Button> row;
    if (offersJoin())
        row << Button::join;
    if (offersCopy())
        row << Button::copyLink;
    row << Button::snooze << Button::dismiss;
    return row;
}

QString AlertActions::title(Button button)
{
    switch (button) {
    case Button::join:
        return QStringLiteral("Join");
    case Button::copyLink:
        return QStringLiteral("Copy link");
    case Button::snooze:
        // The 5 is plain text here and in accessibleName(); a new snoozeMinutes value needs both
        // changed as well.
        return QStringLiteral("Snooze 5m");
    case Button::dismiss:
        return QStringLiteral("Dismiss");
    }
    return {};
}

QString AlertActions::icon(Button button)
{
    switch (button) {
    case Button::join:
        return QStringLiteral("video.fill");
    case Button::copyLink:
        return QStringLiteral("doc.on.doc");
    case Button::snooze:
        return QStringLiteral("moon.zzz.fill");
    case Button::dismiss:
        return QStringLiteral("xmark");
    }
    return {};
}

QString AlertActions::accessibleName(Button button)
{
    switch (button) {
    case Button::join:
        return tr("Join meeting");
    case Button::copyLink:
        return tr("Copy meeting link");
    case Button::snooze:
        return tr("Snooze for 5 minutes");
    case Button::dismiss:
        return tr("Dismiss alert");
    }
    return {};
}

QString AlertActions::currentTitle(Button button) const
{
    if (button == Button::copyLink && m_copiedJoinURL)
        return QStringLiteral("Copied");
    return title(button);
}

QString AlertActions::currentIcon(Button button) const
{
    if (button == Button::copyLink && m_copiedJoinURL)
        return QStringLiteral("checkmark");
    return icon(button);
}

void AlertActions::setPressed(std::optional<Button> button)
{
    // Repeated mouse reports of the same button cause no further changed().
    if (m_pressed == button)
        return;
    m_pressed = button;
    Q_EMIT changed();
}

void AlertActions::press(Button button)
{
    switch (button) {
    case Button::join:
        join();
        break;
    case Button::copyLink:
        copyJoinLink();
        break;
    case Button::snooze:
        snooze();
        break;
    case Button::dismiss:
        dismiss();
        break;
    }
}

void AlertActions::join()
{
    if (m_quiz || !offersJoin())
        return;
    // An unset hook counts as a link that could not be opened.
    const bool opened = m_hooks.onJoin && m_hooks.onJoin();
    if (!opened) {
        // Closing now would leave the user with neither the meeting nor the link.
        qCWarning(lcAlertActions) << "Could not open the join link of" << m_event.title;
        m_joinFailure = QStringLiteral("Couldn't open the meeting link. Copy it instead.");
        Q_EMIT changed();
        return;
    }
    // A success after an earlier failure takes the old message away.
    if (m_joinFailure) {
        m_joinFailure.reset();
        Q_EMIT changed();
    }
}

bool AlertActions::joinSibling(const QUrl &url)
{
    // Unlike join(), this ignores m_quiz and leaves m_joinFailure alone; the caller learns of a
    // failure only from the result.
    if (!offersJoin(url))
        return false;
    const bool opened =
        m_hooks.openLink ? m_hooks.openLink(url) : BrowserUtilities::openJoinURL(url);
    if (!opened)
        qCWarning(lcAlertActions) << "Could not open a sibling's join link";
    return opened;
}

void AlertActions::copyJoinLink()
{
    if (m_quiz || !offersCopy())
        return;
    if (m_hooks.copyText)
        m_hooks.copyText(m_event.joinURL->toString(QUrl::FullyEncoded));

    // Each copy arms its own reset and none cancels an earlier one, so the label
    // returns 1.6 s after the first of several quick copies.
    std::erase_if(m_copyResets, [](const auto &timer) { return !timer->isActive(); });
    m_copyResets.push_back(m_clock.singleShot(copiedFeedback, [this] {
        // With copies at 0 s and 1 s, the timer at 1.6 s clears the label and the one at 2.6 s
        // finds nothing left to do.
        if (!m_copiedJoinURL)
            return;
        m_copiedJoinURL = false;
        Q_EMIT changed();
    }));
    if (!m_copiedJoinURL) {
        m_copiedJoinURL = true;
        Q_EMIT changed();
    }
}

void AlertActions::snooze(int minutes)
{
    if (m_quiz)
        return;
    // Without the hook no question is asked. The minutes travel inside the action, so snooze(10)
    // still means 10 after the quiz.
    if (m_hooks.requireQuiz && m_hooks.requireQuiz()) {
        startQuiz(GatedAction::snooze(minutes));
        return;
    }
    if (m_hooks.onSnooze)
        m_hooks.onSnooze(minutes);
}

void AlertActions::dismiss()
{
    if (m_quiz)
        return;
    if (m_hooks.requireQuiz && m_hooks.requireQuiz()) {
        startQuiz(GatedAction::dismiss());
        return;
    }
    if (m_hooks.onDismiss)
        m_hooks.onDismiss();
}

bool AlertActions::handleKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Modifiers are compared exactly, so Shift+S does not snooze.
    const bool plain = modifiers == Qt::NoModifier;
    if (m_quiz) {
        // The prompt's Submit and back link own Return and Escape; the answer
        // field takes everything else.
        if (plain && key == Qt::Key_Return) {
            submitQuiz();
            return true;
        }
        if (plain && key == Qt::Key_Escape) {
            cancelQuiz();
            return true;
        }
        // Unused keys go back to the caller, which lets an S be typed into the answer instead of
        // snoozing the alert.
        return false;
    }
    // With no Join on offer, Return matches nothing below and is reported as unused.
    if (plain && key == Qt::Key_Return && offersJoin()) {
        join();
        return true;
    }
    if (modifiers == Qt::ControlModifier && key == Qt::Key_C && offersCopy()) {
        copyJoinLink();
        return true;
    }
    if (plain && key == Qt::Key_S) {
        snooze();
        return true;
    }
    if (plain && key == Qt::Key_Escape) {
        dismiss();
        return true;
    }
    return false;
}

void AlertActions::setQuizAnswer(const QString &answer)
{
    // Setting the text already held is silent, so a field that writes back what it was given
    // starts no signal loop.
    if (m_quizAnswer == answer)
        return;
    m_quizAnswer = answer;
    Q_EMIT changed();
}

void AlertActions::setQuizFieldFocused(bool focused)
{
    if (m_quizFieldFocused == focused)
        return;
    m_quizFieldFocused = focused;
    Q_EMIT changed();
}

QString AlertActions::quizHeader() const
{
    return QStringLiteral("Quick check, then I'll ") + m_quizAction.verb();
}

QString AlertActions::quizBackTitle() const
{
    return m_quizWasWrong ? QStringLiteral("Try a different one →")
                          : QStringLiteral("Back to alert");
}

Quiz AlertActions::drawQuiz() const
{
    return m_hooks.drawQuiz ? m_hooks.drawQuiz() : QuizGenerator::random();
}

void AlertActions::startQuiz(GatedAction action)
{
    // Everything left from an earlier question is cleared before changed() goes out, so listeners
    // see a fresh prompt. The pressed button goes too, as its row disappears.
    m_quizAction = action;
    m_quiz = drawQuiz();
    m_quizAnswer.clear();
    m_quizWasWrong = false;
    m_pressed.reset();
    // The field exists only once the prompt is shown.
    m_focusTimer = m_clock.singleShot(quizFocusDelay, [this] {
        // The question may have been answered or cancelled within the delay.
        if (m_quiz)
            setQuizFieldFocused(true);
    });
    Q_EMIT changed();
}

void AlertActions::submitQuiz()
{
    if (!m_quiz)
        return;
    if (m_quiz->check(m_quizAnswer)) {
        // Copied first: cancelQuiz() emits changed(), and a listener that starts another question
        // would overwrite m_quizAction.
        const GatedAction action = m_quizAction;
        cancelQuiz();
        // Calls the hooks directly; going through snooze() or dismiss() would consult requireQuiz
        // again and could ask another question.
        if (action.isSnooze()) {
            if (m_hooks.onSnooze)
                m_hooks.onSnooze(action.minutes());
        } else if (m_hooks.onDismiss) {
            m_hooks.onDismiss();
        }
        return;
    }
    m_quizAnswer.clear();
    m_quizWasWrong = true;
    // A wrong answer brings a new question for the same stored action. Focus is set at once,
    // without the delay, because the prompt is already up.
    m_quiz = drawQuiz();
    m_quizFieldFocused = true;
    Q_EMIT changed();
}

void AlertActions::cancelQuiz()
{
    // m_quizAction keeps its old value; it matters only while m_quiz is set, and startQuiz()
    // overwrites it.
    m_quiz.reset();
    m_quizAnswer.clear();
    m_quizWasWrong = false;
    m_quizFieldFocused = false;
    m_focusTimer.reset();
    Q_EMIT changed();
}

} // namespace quenrow
