#pragma once

#include "alerts/AlertEvent.h"
#include "alerts/AlertSoundPlayer.h"
#include "alerts/AlertWindow.h"
#include "base/Clock.h"
#include "platform/screens/ScreenList.h"
#include "preferences/AlertStyle.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenrow {

class UserPreferences;

// Puts an alert on every screen and takes it away again: one window per screen
// while an alert shows, the alert sound, the return of a snoozed alert, the
// close at the meeting's start when the user asked for it, and the close when
// the screen layout changes. Main thread only.
class OverlayPresenter : public QObject
{
    Q_OBJECT

public:
    // What the presenter reads of the preferences, afresh for every alert.
    struct Settings
    {
        AlertStyle alertStyle = AlertStyle::midnight;
        bool autoDismissAtStart = false;
    };
    using SettingsSource = std::function<Settings()>;
    // Returns whether a browser or handler was started for the link.
    using LinkOpener = std::function<bool(const QUrl &)>;
    // True while the desktop asks for reduced motion.
    using MotionSource = std::function<bool()>;

    struct Services
    {
        ScreenList &screens;
        AlertWindowFactory &windows;
        AlertSoundPlayer &audio;
        SettingsSource settings;
        LinkOpener openJoinURL;
        MotionSource reduceMotion;
        Clock &clock = Clock::system();
    };

    explicit OverlayPresenter(Services services, QObject *parent = nullptr);
    ~OverlayPresenter() override;

    // alertStyle and autoDismissAtStart of the shared preferences.
    static SettingsSource settingsFrom(UserPreferences &preferences);
    // Opens a join link in the browser chosen in the preferences.
    static LinkOpener joinLinkOpener(UserPreferences &preferences);

    // Shows the alert on every screen with its sound. An alert equal to the one
    // showing changes nothing; a different one replaces it at once.
    void present(const AlertEvent &event);
    // Fades the alert out and stops the sound. A pending snooze survives.
    void dismiss();

    bool isPresenting() const { return !m_windows.empty(); }
    // The alert most recently presented; it stays after the alert closed.
    const std::optional<AlertEvent> &lastEvent() const { return m_lastEvent; }

private:
    void dismissImmediately();
    void snooze(int minutes);
    bool join(const AlertEvent &event);
    void scheduleAutoDismissIfNeeded(const AlertEvent &event);
    void finishFade(AlertWindow *window);
    int keyScreenIndex(const QList<ScreenInfo> &screens) const;
    AlertWindowActions actionsFor(const AlertEvent &event);

    ScreenList &m_screens;
    AlertWindowFactory &m_windowFactory;
    AlertSoundPlayer &m_audio;
    SettingsSource m_settings;
    LinkOpener m_openJoinURL;
    MotionSource m_reduceMotion;
    Clock &m_clock;

    std::vector<std::unique_ptr<AlertWindow>> m_windows;
    // Windows of a dismissed alert while they fade; no longer counted as showing.
    std::vector<std::unique_ptr<AlertWindow>> m_fading;
    std::unique_ptr<Timer> m_snoozeTimer;
    std::unique_ptr<Timer> m_autoDismissTimer;
    std::optional<AlertEvent> m_lastEvent;
    // Counts the alerts put up, so a window's actions know whether theirs still shows.
    quint64 m_presentation = 0;
};

} // namespace quenrow
