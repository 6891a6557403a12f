#pragma once

#include "calendar/MeetingService.h"
#include "platform/calendar/CalendarEvent.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace quenrow {

class MeetingAppWatcher;
class UserPreferences;

// The link an alert offers for joining a meeting. Calendar invitations are
// outside input: only links that safeToOpen marks may be opened with one click
// (http, https and the meeting applications' own schemes); any other link can
// still be shown and copied.
struct JoinLink
{
    QUrl url;
    bool safeToOpen = false;

    bool operator==(const JoinLink &) const = default;
};

// Finds meeting links in calendar events, and reports meeting applications
// starting while smartSilenceOnJoin is on, so that joining silences an alert.
class JoinDetector : public QObject
{
    Q_OBJECT

public:
    // Watches the shared watcher with the shared preferences once started.
    explicit JoinDetector(QObject *parent = nullptr);
    JoinDetector(MeetingAppWatcher &watcher, UserPreferences &preferences,
                 QObject *parent = nullptr);

    // Begins watching for launches; calling it again while it watches does nothing.
    void start();
    // Called once per meeting application that starts, shortly after it is noticed.
    std::function<void()> onMeetingAppLaunched;

    // Whether the link belongs to one of the known meeting services.
    static bool isMeetingURL(const QUrl &url);
    // The service a link belongs to, by its host fragments or by one of its join
    // forms; none for another link.
    static std::optional<MeetingService> service(const QUrl &url);
    // The first http(s) meeting link in a free text.
    static std::optional<QUrl> extractJoinURL(const QString &text);
    // The event's URL field when it is a meeting link, else the first meeting
    // link in its notes, then in its location, else the URL field as it is.
    // Computed anew on every call.
    static std::optional<JoinLink> joinURL(const CalendarEvent &event);
    static bool isSafeToOpen(const QUrl &url);

private:
    MeetingAppWatcher *m_watcher = nullptr;
    UserPreferences *m_preferences = nullptr;
    QMetaObject::Connection m_launchObserver;
};

} // namespace quenrow
