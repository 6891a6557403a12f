#pragma once

#include "alerts/AlertEvent.h"
#include "alerts/Quiz.h"
#include "base/Clock.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenrow {

// What the actions area of one alert view does: the button row (Join, Copy
// link, Snooze, Dismiss), its keys, the copy feedback, sibling joins and the
// quiz that stands before Snooze and Dismiss when the user asked for one. It
// holds no widgets; the view shows its state and forwards clicks and keys.
// Every window of an alert has its own, so a question asked on one screen stays
// there.
class AlertActions : public QObject
{
    Q_OBJECT

public:
    enum class Button { join, copyLink, snooze, dismiss };

    // What a correct quiz answer performs.
    class GatedAction
    {
    public:
        static GatedAction snooze(int minutes) { return GatedAction(true, minutes); }
        static GatedAction dismiss() { return GatedAction(false, 0); }

        bool isSnooze() const { return m_snooze; }
        int minutes() const { return m_minutes; }
        // "dismiss", or "snooze for 5m".
        QString verb() const;

        bool operator==(const GatedAction &) const = default;

    private:
        GatedAction(bool snooze, int minutes)
            : m_snooze(snooze)
            , m_minutes(minutes)
        { }

        bool m_snooze;
        int m_minutes;
    };

    struct Hooks
    {
        // Opens a sibling row's link; returns whether a browser or handler was
        // started.
        std::function<bool(const QUrl &)> openLink;
        // Opens the alert's own link and closes the alert on every screen;
        // false when the link could not be opened and the alert stays up.
        std::function<bool()> onJoin;
        std::function<void(int minutes)> onSnooze;
        std::function<void()> onDismiss;
        // Puts plain text on the clipboard.
        std::function<void(const QString &)> copyText;
        // Read at every press of Snooze or Dismiss, so a change applies at once.
        std::function<bool()> requireQuiz;
        // A new question; QuizGenerator::random() when not set.
        std::function<Quiz()> drawQuiz;
    };

    static constexpr int snoozeMinutes = 5;
    static constexpr std::chrono::milliseconds copiedFeedback {1600};
    static constexpr std::chrono::milliseconds quizFocusDelay {50};
    // Pressed buttons: only the fill dims; the whole button shrinks a little.
    static constexpr double pressedFillOpacity = 0.75;
    static constexpr double pressedScale = 0.97;
    static constexpr std::chrono::milliseconds pressAnimation {80};

    AlertActions(const AlertEvent &event, Hooks hooks, Clock &clock = Clock::system(),
                 QObject *parent = nullptr);
    ~AlertActions() override;

    const AlertEvent &event() const { return m_event; }

    // The row, left to right; empty while a question is shown. Copy link needs
    // a join link; Join also needs one that is safe to open with one click.
    QList<Button> buttons() const;
    bool offersJoin() const;
    bool offersCopy() const;
    // Whether a sibling row offers its own Join for this link.
    static bool offersJoin(const std::optional<QUrl> &url);

    static QString title(Button button);
    static QString icon(Button button);
    static QString accessibleName(Button button);
    // The button's title and icon at this moment (Copy link turns into Copied).
    QString currentTitle(Button button) const;
    QString currentIcon(Button button) const;

    bool copiedJoinURL() const { return m_copiedJoinURL; }
    // Set after Join could not open the link; the alert stays up.
    std::optional<QString> joinFailure() const { return m_joinFailure; }

    // The mouse is down on a button (none: released or moved away).
    void setPressed(std::optional<Button> button);
    std::optional<Button> pressed() const { return m_pressed; }

    void press(Button button);
    void join();
    void copyJoinLink();
    void snooze(int minutes = snoozeMinutes);
    void dismiss();
    // A sibling row's Join: opens the link and nothing else.
    bool joinSibling(const QUrl &url);

    // Return, Escape, S and Ctrl+C as the row or the quiz prompt takes them.
    // Returns whether the key was used.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);

    const std::optional<Quiz> &quiz() const { return m_quiz; }
    GatedAction quizAction() const { return m_quizAction; }
    QString quizAnswer() const { return m_quizAnswer; }
    void setQuizAnswer(const QString &answer);
    bool quizWasWrong() const { return m_quizWasWrong; }
    bool quizFieldFocused() const { return m_quizFieldFocused; }
    void setQuizFieldFocused(bool focused);
    QString quizHeader() const;
    QString quizBackTitle() const;

    void startQuiz(GatedAction action);
    void submitQuiz();
    void cancelQuiz();

Q_SIGNALS:
    // Anything shown changed.
    void changed();

private:
    Quiz drawQuiz() const;

    AlertEvent m_event;
    Hooks m_hooks;
    Clock &m_clock;
    bool m_copiedJoinURL = false;
    std::vector<std::unique_ptr<Timer>> m_copyResets;
    std::optional<QString> m_joinFailure;
    std::optional<Button> m_pressed;
    std::optional<Quiz> m_quiz;
    GatedAction m_quizAction = GatedAction::dismiss();
    QString m_quizAnswer;
    bool m_quizWasWrong = false;
    bool m_quizFieldFocused = false;
    std::unique_ptr<Timer> m_focusTimer;
};

} // namespace quenrow
