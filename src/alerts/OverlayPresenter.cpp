#include "alerts/OverlayPresenter.h"

#include "calendar/BrowserUtilities.h"
#include "platform/windows/AlertMotion.h"
#include "preferences/UserPreferences.h"

#include <QPointer>

#include <algorithm>

namespace quenrow {

using std::chrono::milliseconds;

OverlayPresenter::OverlayPresenter(Services services, QObject *parent)
    : QObject(parent)
    , m_screens(services.screens)
    , m_windowFactory(services.windows)
    , m_audio(services.audio)
    , m_settings(std::move(services.settings))
    , m_openJoinURL(std::move(services.openJoinURL))
    , m_reduceMotion(std::move(services.reduceMotion))
    , m_clock(services.clock)
{
    // Windows sized for the old layout would be wrong; the alert closes instead.
    connect(
        &m_screens, &ScreenList::screenParametersChanged, this, [this] { dismiss(); },
        Qt::QueuedConnection);
}

OverlayPresenter::~OverlayPresenter() = default;

OverlayPresenter::SettingsSource OverlayPresenter::settingsFrom(UserPreferences &preferences)
{
    return [&preferences] {
        return Settings {preferences.alertStyle(), preferences.autoDismissAtStart()};
    };
}

OverlayPresenter::LinkOpener OverlayPresenter::joinLinkOpener(UserPreferences &preferences)
{
    return [&preferences](const QUrl &url) {
        return BrowserUtilities::openJoinURL(url,
                                             BrowserSettings {preferences.joinBrowserBundleID()});
    };
}

void OverlayPresenter::present(const AlertEvent &event)
{
    if (isPresenting()) {
        if (m_lastEvent == event)
            return;
        dismissImmediately();
    }
    m_snoozeTimer.reset();
    m_lastEvent = event;
    ++m_presentation;

    const QList<ScreenInfo> screens = m_screens.screens();
    const int keyScreen = keyScreenIndex(screens);
    const AlertStyle style = m_settings ? m_settings().alertStyle : AlertStyle::midnight;
    for (int i = 0; i < screens.size(); ++i) {
        auto window = m_windowFactory.createWindow(screens[i], event, style, actionsFor(event));
        window->show(i == keyScreen);
        m_windows.push_back(std::move(window));
    }

    m_audio.startAlerting();
    scheduleAutoDismissIfNeeded(event);
}

int OverlayPresenter::keyScreenIndex(const QList<ScreenInfo> &screens) const
{
    const QPoint pointer = m_screens.pointerPosition();
    const auto under = std::find_if(screens.begin(), screens.end(),
                                    [&](const ScreenInfo &s) { return s.frame.contains(pointer); });
    return under == screens.end() ? 0 : int(under - screens.begin());
}

AlertWindowActions OverlayPresenter::actionsFor(const AlertEvent &event)
{
    const QPointer<OverlayPresenter> self(this);
    // A window still takes clicks and keys while it fades out: a second click on
    // Join must not open the meeting again, nor a late Escape close the next alert.
    const quint64 presentation = m_presentation;
    const auto showing = [self, presentation] {
        return self && self->isPresenting() && self->m_presentation == presentation;
    };
    AlertWindowActions actions;
    actions.onDismiss = [self, showing] {
        if (showing())
            self->dismiss();
    };
    actions.onSnooze = [self, showing](int minutes) {
        if (showing())
            self->snooze(minutes);
    };
    actions.onJoin = [self, showing, event] {
        if (!self)
            return false;
        // Already closing: nothing to open, and nothing that stays up.
        return !showing() || self->join(event);
    };
    return actions;
}

void OverlayPresenter::dismissImmediately()
{
    m_audio.stop();
    m_autoDismissTimer.reset();
    for (const auto &window : m_windows)
        window->orderOut();
    m_windows.clear();
}

void OverlayPresenter::dismiss()
{
    m_audio.stop();
    m_autoDismissTimer.reset();
    // From here on nothing counts as showing, so an alert may come up during the fade.
    auto taken = std::move(m_windows);
    m_windows.clear();

    if (m_reduceMotion && m_reduceMotion()) {
        for (const auto &window : taken)
            window->orderOut();
        return;
    }
    for (auto &window : taken) {
        AlertWindow *fading = window.get();
        m_fading.push_back(std::move(window));
        fading->fadeOut(AlertMotion::fadeDuration, [this, fading] { finishFade(fading); });
    }
}

void OverlayPresenter::finishFade(AlertWindow *window)
{
    const auto it = std::find_if(m_fading.begin(), m_fading.end(),
                                 [window](const auto &fading) { return fading.get() == window; });
    if (it == m_fading.end())
        return;
    // Keep it alive until its own callback has returned.
    std::unique_ptr<AlertWindow> done = std::move(*it);
    m_fading.erase(it);
    done->orderOut();
}

void OverlayPresenter::snooze(int minutes)
{
    const std::optional<AlertEvent> snoozed = m_lastEvent;
    dismiss();
    if (!snoozed)
        return;
    m_snoozeTimer = m_clock.singleShot(milliseconds(qint64(minutes) * 60 * 1000),
                                       [this, snoozed] { present(*snoozed); });
}

void OverlayPresenter::scheduleAutoDismissIfNeeded(const AlertEvent &event)
{
    if (!m_settings || !m_settings().autoDismissAtStart)
        return;
    const qint64 untilStart = m_clock.now().msecsTo(event.startDate);
    if (untilStart <= 0)
        return;
    m_autoDismissTimer = m_clock.singleShot(milliseconds(untilStart), [this] { dismiss(); });
}

bool OverlayPresenter::join(const AlertEvent &event)
{
    // A link that could not be opened keeps the alert up: closing it would
    // leave the user with neither the meeting nor the link.
    if (event.joinURL && !(m_openJoinURL && m_openJoinURL(*event.joinURL)))
        return false;
    dismiss();
    return true;
}

} // namespace quenrow
