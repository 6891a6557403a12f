#pragma once

#include "calendar/SyncHealth.h"
#include "capture/MicrophoneCaptureState.h"
#include "capture/SystemAudioCaptureState.h"
#include "meetings/Meeting.h"
#include "platform/calendar/CalendarEvent.h"
#include "platform/tray/StatusMenu.h"
#include "recording/RecordingState.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace quenrow {

// A row of a failed recording's block.
struct RecordingFailureMenuRow
{
    enum class Action { retry, reveal, dismiss };

    QString title;
    std::optional<Action> action;

    bool operator==(const RecordingFailureMenuRow &) const = default;
};

// Everything the status menu shows, read at the moment it is built.
struct StatusMenuInputs
{
    QList<CalendarEvent> events; // the scheduler's events of today (and tomorrow)
    SyncHealth health;
    std::optional<QString> captureStartFailure;
    RecordingState recording;
    QList<Meeting> recentMeetings; // newest first, at most five
    std::optional<CalendarEvent> nextEvent;
    float micLevel = 0;
    MicrophoneCaptureState microphone = MicrophoneCaptureState::healthy;
    SystemAudioCaptureState systemAudio = SystemAudioCaptureState::healthy;
    bool showTomorrowInMenu = false;
    bool responseAssistantEnabled = false;
    QDateTime now; // today, tomorrow and elapsed times, in the local zone
    QLocale locale;
};

// Rows that follow only the calendar, the day and the recent meetings, kept
// from one build to the next: the once-a-second refresh while recording would
// otherwise redo every event's link check and every date's text.
class StatusMenuCache
{
public:
    struct Events
    {
        QList<CalendarEvent> events;
        QDate today;
        bool showTomorrowInMenu = false;
        QLocale locale;
        QList<StatusMenuRow> rows;
    };
    struct Recent
    {
        QList<Meeting> meetings;
        QLocale locale;
        QList<StatusMenuRow> rows;
    };

private:
    friend class StatusMenuBuilder;

    std::optional<Events> m_events;
    std::optional<Recent> m_recent;
};

// The status menu as a pure function of what it shows. Row ids name what a row
// does; an event's row is "event:" + its identifier + ":" + its start in
// milliseconds since the epoch, and a recent meeting's "meeting:" + its id.
class StatusMenuBuilder
{
public:
    // The same menu with or without a cache; with one, unchanged sections are reused.
    static StatusMenu build(const StatusMenuInputs &inputs, StatusMenuCache *cache = nullptr);

    // At most `max` characters (grapheme clusters): longer texts keep max − 1 and "…".
    static QString truncated(const QString &text, int max);
    static QString captureStartFailureMenuTitle(const QString &message);
    static QList<RecordingFailureMenuRow> recordingFailureMenuRows(RecordingFailureKind kind);
    // Whole seconds as minutes:seconds; minutes do not fold into hours ("75:03").
    static QString formatElapsed(const QDateTime &startedAt, const QDateTime &now);
    // Eight cells of 5 dB each from −40 dB to 0 dB of a linear peak.
    static QString micLevelBars(float peak);
    static std::optional<QString> micWarningText(MicrophoneCaptureState state);
    static std::optional<QString> systemAudioWarningText(SystemAudioCaptureState state);
    // "Today", "Tomorrow" or the day as "dddd, MMM d" in the locale.
    static QString dayHeaderTitle(const QDate &day, const QDate &today, const QLocale &locale);
    // "9:05am": always this shape, whatever the locale's AM/PM texts.
    static QString shortTime(const QTime &time);
    // The locale's short date and short time.
    static QString shortDateTime(const QDateTime &dateTime, const QLocale &locale);

    // Ids of the fixed rows.
    static inline const QString staleWarningRow = QStringLiteral("warning:stale");
    static inline const QString noCalendarRow = QStringLiteral("warning:noCalendar");
    static inline const QString captureStartFailureRow = QStringLiteral("captureStartFailure");
    static inline const QString armRow = QStringLiteral("arm");
    static inline const QString disarmRow = QStringLiteral("disarm");
    static inline const QString recordNowRow = QStringLiteral("recordNow");
    static inline const QString stopRow = QStringLiteral("stop");
    static inline const QString viewFinishedRow = QStringLiteral("viewFinished");
    static inline const QString retryRow = QStringLiteral("retry");
    static inline const QString revealFailedRow = QStringLiteral("revealFailed");
    static inline const QString dismissRow = QStringLiteral("dismiss");
    static inline const QString seeAllTranscriptsRow = QStringLiteral("seeAllTranscripts");
    static inline const QString revealRecordingsRow = QStringLiteral("revealRecordings");
    static inline const QString triggerAssistantRow = QStringLiteral("triggerAssistant");
    static inline const QString openTranscriptsRow = QStringLiteral("openTranscripts");
    static inline const QString settingsRow = QStringLiteral("settings");
    static inline const QString checkForUpdatesRow = QStringLiteral("checkForUpdates");
    static inline const QString aboutRow = QStringLiteral("about");
    static inline const QString quitRow = QStringLiteral("quit");

    static QString eventRowId(const CalendarEvent &event);
    static QString meetingRowId(const QUuid &meetingId);

    StatusMenuBuilder() = delete;
};

} // namespace quenrow
