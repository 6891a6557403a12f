/*
 * Keeps the app's settings in memory as Qt properties and passes assignments on to the
 * user-defaults store. Construction fills the members through a reader; after that the property
 * getters hand out copies of those members, and setters lead to assign(), which ties together a
 * member, its change signal and its key. Above the plain values sit helpers that answer questions
 * or edit one entry of a larger value: the work-hours test, the toggles for calendars and reminder
 * lists, and the per-profile instruction overrides. Voice enrollment is pulled in from a separate
 * store on request, so its two properties are as fresh as the last refresh.
 */
#pragma once

#include "preferences/AlertStyle.h"
#include "preferences/PanelMaterial.h"
#include "preferences/ResponseAssistantDoubleClickEffort.h"
#include "preferences/ResponseAssistantPromptMigration.h"
#include "preferences/ResponseAssistantProvider.h"
#include "preferences/ResponseAssistantVerbosity.h"
#include "preferences/ResponseEffort.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace quenrow {

// Forward declarations are enough because this header uses the three classes by reference alone.
// Code that calls a method on what defaults() returns has to include the full definition of
// UserDefaults itself.
class NotificationHub;
class PreferenceReader;
class UserDefaults;

// The app's settings, one property per user-defaults key of the same name.
// Every key is read once, at creation; from then on each assignment writes its
// key at once, also when the value did not change, and the object never reads
// the user defaults again: a value that arrives in the store from outside (the
// synced-folder mirror) takes effect at the next launch.
//
// Each property's change signal carries the new value and is emitted before the
// value is in place; a slot that reads the property there still sees the old one.
//
// Main thread only.
class UserPreferences : public QObject
{
    Q_OBJECT

    Q_PROPERTY(std::optional<QSet<QString>> enabledCalendarIDs READ enabledCalendarIDs WRITE
                   setEnabledCalendarIDs NOTIFY enabledCalendarIDsChanged)
    Q_PROPERTY(qint64 leadTimeSeconds READ leadTimeSeconds WRITE setLeadTimeSeconds NOTIFY
                   leadTimeSecondsChanged)
    Q_PROPERTY(QList<qint64> leadTimesSeconds READ leadTimesSeconds WRITE setLeadTimesSeconds NOTIFY
                   leadTimesSecondsChanged)
    Q_PROPERTY(QString soundName READ soundName WRITE setSoundName NOTIFY soundNameChanged)
    Q_PROPERTY(std::optional<QString> micDeviceUID READ micDeviceUID WRITE setMicDeviceUID NOTIFY
                   micDeviceUIDChanged)
    Q_PROPERTY(bool autoRecordMeetings READ autoRecordMeetings WRITE setAutoRecordMeetings NOTIFY
                   autoRecordMeetingsChanged)
    Q_PROPERTY(bool showTomorrowInMenu READ showTomorrowInMenu WRITE setShowTomorrowInMenu NOTIFY
                   showTomorrowInMenuChanged)
    Q_PROPERTY(bool didAskRecordingPermissions READ didAskRecordingPermissions WRITE
                   setDidAskRecordingPermissions NOTIFY didAskRecordingPermissionsChanged)
    Q_PROPERTY(bool monologueNudgeEnabled READ monologueNudgeEnabled WRITE setMonologueNudgeEnabled
                   NOTIFY monologueNudgeEnabledChanged)
    Q_PROPERTY(qint64 monologueNudgeThresholdSeconds READ monologueNudgeThresholdSeconds WRITE
                   setMonologueNudgeThresholdSeconds NOTIFY monologueNudgeThresholdSecondsChanged)
    Q_PROPERTY(
        qint64 monologueNudgeSilenceResetSeconds READ monologueNudgeSilenceResetSeconds WRITE
            setMonologueNudgeSilenceResetSeconds NOTIFY monologueNudgeSilenceResetSecondsChanged)
    Q_PROPERTY(
        qint64 monologueNudgeAutoDismissSeconds READ monologueNudgeAutoDismissSeconds WRITE
            setMonologueNudgeAutoDismissSeconds NOTIFY monologueNudgeAutoDismissSecondsChanged)
    Q_PROPERTY(qint64 monologueNudgeRepeatSeconds READ monologueNudgeRepeatSeconds WRITE
                   setMonologueNudgeRepeatSeconds NOTIFY monologueNudgeRepeatSecondsChanged)
    Q_PROPERTY(bool betaChannelEnabled READ betaChannelEnabled WRITE setBetaChannelEnabled NOTIFY
                   betaChannelEnabledChanged)
    Q_PROPERTY(bool responseAssistantEnabled READ responseAssistantEnabled WRITE
                   setResponseAssistantEnabled NOTIFY responseAssistantEnabledChanged)
    Q_PROPERTY(
        QString responseAssistantActiveProfileID READ responseAssistantActiveProfileID WRITE
            setResponseAssistantActiveProfileID NOTIFY responseAssistantActiveProfileIDChanged)
    Q_PROPERTY(qint64 responseAssistantTranscriptWindowMinutes READ
                   responseAssistantTranscriptWindowMinutes WRITE
                       setResponseAssistantTranscriptWindowMinutes NOTIFY
                           responseAssistantTranscriptWindowMinutesChanged)
    Q_PROPERTY(
        quenrow::ResponseAssistantProvider responseAssistantProvider READ responseAssistantProvider
            WRITE setResponseAssistantProvider NOTIFY responseAssistantProviderChanged)
    Q_PROPERTY(QString responseAssistantModel READ responseAssistantModel WRITE
                   setResponseAssistantModel NOTIFY responseAssistantModelChanged)
    Q_PROPERTY(QString responseAssistantOpenAIModel READ responseAssistantOpenAIModel WRITE
                   setResponseAssistantOpenAIModel NOTIFY responseAssistantOpenAIModelChanged)
    Q_PROPERTY(quenrow::ResponseAssistantVerbosity responseAssistantVerbosity READ
                   responseAssistantVerbosity WRITE setResponseAssistantVerbosity NOTIFY
                       responseAssistantVerbosityChanged)
    Q_PROPERTY(qint64 responseAssistantPanelWidth READ responseAssistantPanelWidth WRITE
                   setResponseAssistantPanelWidth NOTIFY responseAssistantPanelWidthChanged)
    Q_PROPERTY(qint64 responseAssistantFontSize READ responseAssistantFontSize WRITE
                   setResponseAssistantFontSize NOTIFY responseAssistantFontSizeChanged)
    Q_PROPERTY(bool responseAssistantFastMode READ responseAssistantFastMode WRITE
                   setResponseAssistantFastMode NOTIFY responseAssistantFastModeChanged)
    Q_PROPERTY(bool responseAssistantDoubleClickEnabled READ responseAssistantDoubleClickEnabled
                   WRITE setResponseAssistantDoubleClickEnabled NOTIFY
                       responseAssistantDoubleClickEnabledChanged)
    Q_PROPERTY(quenrow::ResponseAssistantDoubleClickEffort responseAssistantDoubleClickEffort READ
                   responseAssistantDoubleClickEffort WRITE setResponseAssistantDoubleClickEffort
                       NOTIFY responseAssistantDoubleClickEffortChanged)
    Q_PROPERTY(bool responseAssistantPreWarm READ responseAssistantPreWarm WRITE
                   setResponseAssistantPreWarm NOTIFY responseAssistantPreWarmChanged)
    Q_PROPERTY(
        QString responseAssistantSystemPromptOverride READ responseAssistantSystemPromptOverride
            WRITE setResponseAssistantSystemPromptOverride NOTIFY
                responseAssistantSystemPromptOverrideChanged)
    Q_PROPERTY(QMap<QString, QString> responseAssistantSharedInstructionsOverrides READ
                   responseAssistantSharedInstructionsOverrides WRITE
                       setResponseAssistantSharedInstructionsOverrides NOTIFY
                           responseAssistantSharedInstructionsOverridesChanged)
    Q_PROPERTY(qint64 responseAssistantBulletCount READ responseAssistantBulletCount WRITE
                   setResponseAssistantBulletCount NOTIFY responseAssistantBulletCountChanged)
    Q_PROPERTY(qint64 responseAssistantWordMin READ responseAssistantWordMin WRITE
                   setResponseAssistantWordMin NOTIFY responseAssistantWordMinChanged)
    Q_PROPERTY(qint64 responseAssistantWordMax READ responseAssistantWordMax WRITE
                   setResponseAssistantWordMax NOTIFY responseAssistantWordMaxChanged)
    Q_PROPERTY(quenrow::ResponseEffort responseAssistantEffort READ responseAssistantEffort WRITE
                   setResponseAssistantEffort NOTIFY responseAssistantEffortChanged)
    Q_PROPERTY(
        std::optional<double> responseAssistantPanelOriginX READ responseAssistantPanelOriginX WRITE
            setResponseAssistantPanelOriginX NOTIFY responseAssistantPanelOriginXChanged)
    Q_PROPERTY(
        std::optional<double> responseAssistantPanelOriginY READ responseAssistantPanelOriginY WRITE
            setResponseAssistantPanelOriginY NOTIFY responseAssistantPanelOriginYChanged)
    Q_PROPERTY(double responseAssistantPanelOpacity READ responseAssistantPanelOpacity WRITE
                   setResponseAssistantPanelOpacity NOTIFY responseAssistantPanelOpacityChanged)
    Q_PROPERTY(
        quenrow::PanelMaterial responseAssistantPanelMaterial READ responseAssistantPanelMaterial
            WRITE setResponseAssistantPanelMaterial NOTIFY responseAssistantPanelMaterialChanged)
    Q_PROPERTY(bool didEnrollVoice READ didEnrollVoice WRITE setDidEnrollVoice NOTIFY
                   didEnrollVoiceChanged)
    Q_PROPERTY(std::optional<QDateTime> voiceEnrolledAt READ voiceEnrolledAt WRITE
                   setVoiceEnrolledAt NOTIFY voiceEnrolledAtChanged)
    Q_PROPERTY(bool autoStopRecording READ autoStopRecording WRITE setAutoStopRecording NOTIFY
                   autoStopRecordingChanged)
    Q_PROPERTY(qint64 autoStopSilenceSeconds READ autoStopSilenceSeconds WRITE
                   setAutoStopSilenceSeconds NOTIFY autoStopSilenceSecondsChanged)
    Q_PROPERTY(qint64 autoStopGraceSeconds READ autoStopGraceSeconds WRITE setAutoStopGraceSeconds
                   NOTIFY autoStopGraceSecondsChanged)
    Q_PROPERTY(qint64 maxRecordingMinutes READ maxRecordingMinutes WRITE setMaxRecordingMinutes
                   NOTIFY maxRecordingMinutesChanged)
    Q_PROPERTY(
        bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool didCompleteOnboarding READ didCompleteOnboarding WRITE setDidCompleteOnboarding
                   NOTIFY didCompleteOnboardingChanged)
    Q_PROPERTY(qint64 repeatIntervalSeconds READ repeatIntervalSeconds WRITE
                   setRepeatIntervalSeconds NOTIFY repeatIntervalSecondsChanged)
    Q_PROPERTY(qint64 maxAlertSoundSeconds READ maxAlertSoundSeconds WRITE setMaxAlertSoundSeconds
                   NOTIFY maxAlertSoundSecondsChanged)
    Q_PROPERTY(bool autoDismissAtStart READ autoDismissAtStart WRITE setAutoDismissAtStart NOTIFY
                   autoDismissAtStartChanged)
    Q_PROPERTY(bool showMenuBarText READ showMenuBarText WRITE setShowMenuBarText NOTIFY
                   showMenuBarTextChanged)
    Q_PROPERTY(
        quenrow::AlertStyle alertStyle READ alertStyle WRITE setAlertStyle NOTIFY alertStyleChanged)
    Q_PROPERTY(bool remindersEnabled READ remindersEnabled WRITE setRemindersEnabled NOTIFY
                   remindersEnabledChanged)
    Q_PROPERTY(
        bool showAttendees READ showAttendees WRITE setShowAttendees NOTIFY showAttendeesChanged)
    Q_PROPERTY(
        bool wrapUpEnabled READ wrapUpEnabled WRITE setWrapUpEnabled NOTIFY wrapUpEnabledChanged)
    Q_PROPERTY(
        qint64 wrapUpMinutes READ wrapUpMinutes WRITE setWrapUpMinutes NOTIFY wrapUpMinutesChanged)
    Q_PROPERTY(QString joinBrowserBundleID READ joinBrowserBundleID WRITE setJoinBrowserBundleID
                   NOTIFY joinBrowserBundleIDChanged)
    Q_PROPERTY(QMap<QString, qint64> perCalendarLeadTime READ perCalendarLeadTime WRITE
                   setPerCalendarLeadTime NOTIFY perCalendarLeadTimeChanged)
    Q_PROPERTY(qint64 travelTimePaddingMinutes READ travelTimePaddingMinutes WRITE
                   setTravelTimePaddingMinutes NOTIFY travelTimePaddingMinutesChanged)
    Q_PROPERTY(bool suppressDuringFocus READ suppressDuringFocus WRITE setSuppressDuringFocus NOTIFY
                   suppressDuringFocusChanged)
    Q_PROPERTY(std::optional<QSet<QString>> enabledReminderListIDs READ enabledReminderListIDs WRITE
                   setEnabledReminderListIDs NOTIFY enabledReminderListIDsChanged)
    Q_PROPERTY(qint64 reminderLeadTimeSeconds READ reminderLeadTimeSeconds WRITE
                   setReminderLeadTimeSeconds NOTIFY reminderLeadTimeSecondsChanged)
    Q_PROPERTY(bool skipDeclined READ skipDeclined WRITE setSkipDeclined NOTIFY skipDeclinedChanged)
    Q_PROPERTY(bool skipNoAttendees READ skipNoAttendees WRITE setSkipNoAttendees NOTIFY
                   skipNoAttendeesChanged)
    Q_PROPERTY(
        bool skipNoJoinURL READ skipNoJoinURL WRITE setSkipNoJoinURL NOTIFY skipNoJoinURLChanged)
    Q_PROPERTY(qint64 minDurationMinutes READ minDurationMinutes WRITE setMinDurationMinutes NOTIFY
                   minDurationMinutesChanged)
    Q_PROPERTY(QString titleBlocklist READ titleBlocklist WRITE setTitleBlocklist NOTIFY
                   titleBlocklistChanged)
    Q_PROPERTY(bool smartSilenceOnJoin READ smartSilenceOnJoin WRITE setSmartSilenceOnJoin NOTIFY
                   smartSilenceOnJoinChanged)
    Q_PROPERTY(QString preMeetingShortcutName READ preMeetingShortcutName WRITE
                   setPreMeetingShortcutName NOTIFY preMeetingShortcutNameChanged)
    Q_PROPERTY(qint64 preMeetingShortcutMinutes READ preMeetingShortcutMinutes WRITE
                   setPreMeetingShortcutMinutes NOTIFY preMeetingShortcutMinutesChanged)
    Q_PROPERTY(bool requireQuizToDismiss READ requireQuizToDismiss WRITE setRequireQuizToDismiss
                   NOTIFY requireQuizToDismissChanged)
    Q_PROPERTY(bool workHoursEnabled READ workHoursEnabled WRITE setWorkHoursEnabled NOTIFY
                   workHoursEnabledChanged)
    Q_PROPERTY(qint64 workHoursStartMinute READ workHoursStartMinute WRITE setWorkHoursStartMinute
                   NOTIFY workHoursStartMinuteChanged)
    Q_PROPERTY(qint64 workHoursEndMinute READ workHoursEndMinute WRITE setWorkHoursEndMinute NOTIFY
                   workHoursEndMinuteChanged)
    Q_PROPERTY(QSet<qint64> workHoursDays READ workHoursDays WRITE setWorkHoursDays NOTIFY
                   workHoursDaysChanged)

public:
    using ResponseEffort = quenrow::ResponseEffort;
    using PanelMaterial = quenrow::PanelMaterial;

    // The single instance over UserDefaults::standard(), created on first use.
    static UserPreferences &shared();

    // Reads every key and runs the one-time profile migration, which writes
    // "responseAssistantActiveProfileID" and the flag
    // "responseAssistantInterviewV2MigrationCompleted"; nothing else is written.
    UserPreferences(UserDefaults &defaults, NotificationHub &notifications,
                    QObject *parent = nullptr);

    // A const method that still hands out a mutable store. Writing a property's key through this
    // reference goes past the cached member and its signal, so the getter goes on returning the
    // old value; use the setter for keys that have a property.
    UserDefaults &defaults() const { return m_defaults; }

    // An optional without a value and an optional that holds an empty set are different states:
    // the first means nothing was ever chosen and stands for all calendars, the second is an
    // explicit choice with no calendar in it. Test has_value() before looking at the set. QSet has
    // no defined iteration order, so sort the IDs before showing them.
    std::optional<QSet<QString>> enabledCalendarIDs() const { return m_enabledCalendarIDs; }
    qint64 leadTimeSeconds() const { return m_leadTimeSeconds; }
    // A list of its own next to leadTimeSeconds(); neither getter derives its result from the
    // other. As a QList it keeps order and duplicates, unlike the QSet settings. The result is a
    // copy, so a change to it has no effect until it is passed back through the setter.
    QList<qint64> leadTimesSeconds() const { return m_leadTimesSeconds; }
    QString soundName() const { return m_soundName; }
    // No value is distinct from an empty string here, so callers should test the optional and not
    // the text. The other string settings are plain QStrings and have no such separate "not set"
    // state.
    std::optional<QString> micDeviceUID() const { return m_micDeviceUID; }
    bool autoRecordMeetings() const { return m_autoRecordMeetings; }
    bool showTomorrowInMenu() const { return m_showTomorrowInMenu; }
    bool didAskRecordingPermissions() const { return m_didAskRecordingPermissions; }
    bool monologueNudgeEnabled() const { return m_monologueNudgeEnabled; }
    qint64 monologueNudgeThresholdSeconds() const { return m_monologueNudgeThresholdSeconds; }
    qint64 monologueNudgeSilenceResetSeconds() const { return m_monologueNudgeSilenceResetSeconds; }
    qint64 monologueNudgeAutoDismissSeconds() const { return m_monologueNudgeAutoDismissSeconds; }
    qint64 monologueNudgeRepeatSeconds() const { return m_monologueNudgeRepeatSeconds; }
    bool betaChannelEnabled() const { return m_betaChannelEnabled; }
    bool responseAssistantEnabled() const { return m_responseAssistantEnabled; }
    // May already differ from what the store held before launch, because the one-time profile
    // migration runs while the object is being created. Read it from here and not from the store
    // before this object exists.
    QString responseAssistantActiveProfileID() const { return m_responseAssistantActiveProfileID; }
    // The unit is part of the property name while the type is a bare qint64, so the compiler
    // accepts seconds where minutes are meant. Multiply by 60 before comparing with one of the
    // ...Seconds settings: 5 minutes is 300 seconds.
    qint64 responseAssistantTranscriptWindowMinutes() const
    {
        return m_responseAssistantTranscriptWindowMinutes;
    }
    ResponseAssistantProvider responseAssistantProvider() const
    {
        return m_responseAssistantProvider;
    }
    // One of two separate model settings; this getter does not look at
    // responseAssistantProvider(). The caller has to pick between this one and
    // responseAssistantOpenAIModel() to suit the provider in use.
    QString responseAssistantModel() const { return m_responseAssistantModel; }
    QString responseAssistantOpenAIModel() const { return m_responseAssistantOpenAIModel; }
    ResponseAssistantVerbosity responseAssistantVerbosity() const
    {
        return m_responseAssistantVerbosity;
    }
    qint64 responseAssistantPanelWidth() const { return m_responseAssistantPanelWidth; }
    qint64 responseAssistantFontSize() const { return m_responseAssistantFontSize; }
    bool responseAssistantFastMode() const { return m_responseAssistantFastMode; }
    bool responseAssistantDoubleClickEnabled() const
    {
        return m_responseAssistantDoubleClickEnabled;
    }
    ResponseAssistantDoubleClickEffort responseAssistantDoubleClickEffort() const
    {
        return m_responseAssistantDoubleClickEffort;
    }
    bool responseAssistantPreWarm() const { return m_responseAssistantPreWarm; }
    QString responseAssistantSystemPromptOverride() const
    {
        return m_responseAssistantSystemPromptOverride;
    }
    // The whole map, keyed by profile ID. To look up one profile,
    // responseAssistantSharedInstructionsOverride() is simpler and already covers the profile
    // without an entry.
    QMap<QString, QString> responseAssistantSharedInstructionsOverrides() const
    {
        return m_responseAssistantSharedInstructionsOverrides;
    }
    qint64 responseAssistantBulletCount() const { return m_responseAssistantBulletCount; }
    qint64 responseAssistantWordMin() const { return m_responseAssistantWordMin; }
    qint64 responseAssistantWordMax() const { return m_responseAssistantWordMax; }
    // ResponseEffort here is the class's own alias of quenrow::ResponseEffort, so both spellings
    // name the same type and need no conversion. The same holds for PanelMaterial below.
    ResponseEffort responseAssistantEffort() const { return m_responseAssistantEffort; }
    // X and Y are two independent optionals, so a caller that wants to restore a position has to
    // check that both hold a value before using either. A missing value is not the same as 0,
    // which is a valid coordinate.
    std::optional<double> responseAssistantPanelOriginX() const
    {
        return m_responseAssistantPanelOriginX;
    }
    std::optional<double> responseAssistantPanelOriginY() const
    {
        return m_responseAssistantPanelOriginY;
    }
    double responseAssistantPanelOpacity() const { return m_responseAssistantPanelOpacity; }
    PanelMaterial responseAssistantPanelMaterial() const
    {
        return m_responseAssistantPanelMaterial;
    }
    // This and voiceEnrolledAt() are a cached copy of the enrollment store's state. They follow
    // that store when refreshVoiceEnrollmentState() is called, not by themselves, so call it after
    // an enrollment is added or removed.
    bool didEnrollVoice() const { return m_didEnrollVoice; }
    std::optional<QDateTime> voiceEnrolledAt() const { return m_voiceEnrolledAt; }
    bool autoStopRecording() const { return m_autoStopRecording; }
    qint64 autoStopSilenceSeconds() const { return m_autoStopSilenceSeconds; }
    qint64 autoStopGraceSeconds() const { return m_autoStopGraceSeconds; }
    qint64 maxRecordingMinutes() const { return m_maxRecordingMinutes; }
    // Returns the remembered choice and does not ask the operating system whether the app is
    // registered as a login item. If the user changes that in the system settings, this value does
    // not follow.
    bool launchAtLogin() const { return m_launchAtLogin; }
    bool didCompleteOnboarding() const { return m_didCompleteOnboarding; }
    qint64 repeatIntervalSeconds() const { return m_repeatIntervalSeconds; }
    qint64 maxAlertSoundSeconds() const { return m_maxAlertSoundSeconds; }
    bool autoDismissAtStart() const { return m_autoDismissAtStart; }
    bool showMenuBarText() const { return m_showMenuBarText; }
    AlertStyle alertStyle() const { return m_alertStyle; }
    bool remindersEnabled() const { return m_remindersEnabled; }
    bool showAttendees() const { return m_showAttendees; }
    bool wrapUpEnabled() const { return m_wrapUpEnabled; }
    qint64 wrapUpMinutes() const { return m_wrapUpMinutes; }
    QString joinBrowserBundleID() const { return m_joinBrowserBundleID; }
    // Lead times by calendar ID. QMap::value() gives 0 for a calendar without an entry, which
    // looks the same as a stored lead time of 0; use contains() or find() when the difference
    // matters.
    QMap<QString, qint64> perCalendarLeadTime() const { return m_perCalendarLeadTime; }
    qint64 travelTimePaddingMinutes() const { return m_travelTimePaddingMinutes; }
    bool suppressDuringFocus() const { return m_suppressDuringFocus; }
    std::optional<QSet<QString>> enabledReminderListIDs() const { return m_enabledReminderListIDs; }
    qint64 reminderLeadTimeSeconds() const { return m_reminderLeadTimeSeconds; }
    bool skipDeclined() const { return m_skipDeclined; }
    bool skipNoAttendees() const { return m_skipNoAttendees; }
    bool skipNoJoinURL() const { return m_skipNoJoinURL; }
    qint64 minDurationMinutes() const { return m_minDurationMinutes; }
    QString titleBlocklist() const { return m_titleBlocklist; }
    bool smartSilenceOnJoin() const { return m_smartSilenceOnJoin; }
    QString preMeetingShortcutName() const { return m_preMeetingShortcutName; }
    qint64 preMeetingShortcutMinutes() const { return m_preMeetingShortcutMinutes; }
    bool requireQuizToDismiss() const { return m_requireQuizToDismiss; }
    bool workHoursEnabled() const { return m_workHoursEnabled; }
    // Counted from midnight as one number: 9:00 is 9 * 60 = 540 and 17:30 is 17 * 60 + 30 = 1050.
    // With a window from 540 to 1050, minute 540 is inside, 1049 is the last one inside and 1050
    // is outside.
    qint64 workHoursStartMinute() const { return m_workHoursStartMinute; }
    // May be smaller than the start, which makes the window run past midnight. From 1320 (22:00)
    // to 360 (6:00), 23:00 = 1380 and 5:59 = 359 are inside, while 6:00 = 360 and noon = 720 are
    // outside. Setting it equal to the start gives an empty window and not a full day; to allow
    // the full day, turn work hours off.
    qint64 workHoursEndMinute() const { return m_workHoursEndMinute; }
    // Uses the numbering of calendarWeekday(), which is not that of QDate::dayOfWeek(), where
    // Monday is 1 and Sunday is 7. A Wednesday is 3 for Qt but 4 here, and a Sunday is 7 for Qt
    // but 1 here, so convert a date with calendarWeekday() before looking it up.
    QSet<qint64> workHoursDays() const { return m_workHoursDays; }

    // The setters write even when nothing changed, so code that runs often, such as a sync loop,
    // should compare with the getter first. For this property, passing std::nullopt goes back to
    // "all calendars", while passing an empty set selects none.
    void setEnabledCalendarIDs(const std::optional<QSet<QString>> &value);
    void setLeadTimeSeconds(qint64 value);
    // Replaces the whole list. To add or remove one lead time, take the copy from
    // leadTimesSeconds(), change it and pass it back.
    void setLeadTimesSeconds(const QList<qint64> &value);
    void setSoundName(const QString &value);
    void setMicDeviceUID(const std::optional<QString> &value);
    void setAutoRecordMeetings(bool value);
    void setShowTomorrowInMenu(bool value);
    void setDidAskRecordingPermissions(bool value);
    void setMonologueNudgeEnabled(bool value);
    void setMonologueNudgeThresholdSeconds(qint64 value);
    void setMonologueNudgeSilenceResetSeconds(qint64 value);
    void setMonologueNudgeAutoDismissSeconds(qint64 value);
    void setMonologueNudgeRepeatSeconds(qint64 value);
    void setBetaChannelEnabled(bool value);
    void setResponseAssistantEnabled(bool value);
    // Takes any string; the signature does not tie it to an existing profile. Code that looks up
    // the profile should be ready for an ID that matches none.
    void setResponseAssistantActiveProfileID(const QString &value);
    void setResponseAssistantTranscriptWindowMinutes(qint64 value);
    void setResponseAssistantProvider(ResponseAssistantProvider value);
    void setResponseAssistantModel(const QString &value);
    void setResponseAssistantOpenAIModel(const QString &value);
    void setResponseAssistantVerbosity(ResponseAssistantVerbosity value);
    void setResponseAssistantPanelWidth(qint64 value);
    // The accepted sizes are bounded by clampedResponseAssistantFontSize(), declared in the
    // private section; keep the limits there, so that they are defined in one place.
    void setResponseAssistantFontSize(qint64 value);
    void setResponseAssistantFastMode(bool value);
    void setResponseAssistantDoubleClickEnabled(bool value);
    void setResponseAssistantDoubleClickEffort(ResponseAssistantDoubleClickEffort value);
    void setResponseAssistantPreWarm(bool value);
    void setResponseAssistantSystemPromptOverride(const QString &value);
    // Replaces the entries of all profiles at once. To change a single profile's text use
    // setResponseAssistantSharedInstructionsOverride(), which leaves the others alone and drops
    // the entry when the text is empty.
    void setResponseAssistantSharedInstructionsOverrides(const QMap<QString, QString> &value);
    void setResponseAssistantBulletCount(qint64 value);
    // The lower and upper word bounds are separate properties, so moving the range takes two
    // assignments, with two signals and two writes. A listener that needs a consistent pair should
    // wait until both calls are done, for example by handling the change through a queued call.
    void setResponseAssistantWordMin(qint64 value);
    void setResponseAssistantWordMax(qint64 value);
    void setResponseAssistantEffort(ResponseEffort value);
    // Moving the panel means calling this and the setter for Y, one after the other. During the
    // first of the two calls a listener has one new coordinate at most, so it should not place the
    // panel from a single signal.
    void setResponseAssistantPanelOriginX(const std::optional<double> &value);
    void setResponseAssistantPanelOriginY(const std::optional<double> &value);
    void setResponseAssistantPanelOpacity(double value);
    void setResponseAssistantPanelMaterial(PanelMaterial value);
    void setDidEnrollVoice(bool value);
    // Passing std::nullopt is how the date is cleared. Prefer applyVoiceEnrollmentState() when the
    // enrollment itself changed, so that the date and didEnrollVoice do not drift apart.
    void setVoiceEnrolledAt(const std::optional<QDateTime> &value);
    void setAutoStopRecording(bool value);
    void setAutoStopSilenceSeconds(qint64 value);
    void setAutoStopGraceSeconds(qint64 value);
    void setMaxRecordingMinutes(qint64 value);
    void setLaunchAtLogin(bool value);
    void setDidCompleteOnboarding(bool value);
    void setRepeatIntervalSeconds(qint64 value);
    void setMaxAlertSoundSeconds(qint64 value);
    void setAutoDismissAtStart(bool value);
    void setShowMenuBarText(bool value);
    void setAlertStyle(AlertStyle value);
    void setRemindersEnabled(bool value);
    void setShowAttendees(bool value);
    void setWrapUpEnabled(bool value);
    void setWrapUpMinutes(qint64 value);
    void setJoinBrowserBundleID(const QString &value);
    // Replaces the whole map. Calendars missing from `value` lose their own lead time, so start
    // from the copy perCalendarLeadTime() returns when only one entry should change.
    void setPerCalendarLeadTime(const QMap<QString, qint64> &value);
    void setTravelTimePaddingMinutes(qint64 value);
    void setSuppressDuringFocus(bool value);
    void setEnabledReminderListIDs(const std::optional<QSet<QString>> &value);
    void setReminderLeadTimeSeconds(qint64 value);
    void setSkipDeclined(bool value);
    void setSkipNoAttendees(bool value);
    void setSkipNoJoinURL(bool value);
    void setMinDurationMinutes(qint64 value);
    void setTitleBlocklist(const QString &value);
    void setSmartSilenceOnJoin(bool value);
    void setPreMeetingShortcutName(const QString &value);
    void setPreMeetingShortcutMinutes(qint64 value);
    void setRequireQuizToDismiss(bool value);
    void setWorkHoursEnabled(bool value);
    void setWorkHoursStartMinute(qint64 value);
    void setWorkHoursEndMinute(qint64 value);
    // Days are matched against the weekday of the moment itself, not of the evening on which a
    // window began. With the window 22:00 to 6:00 and the days {6}, Friday 23:00 matches, but
    // Saturday 2:00 counts as day 7 and does not; add 7 to cover the rest of that night.
    void setWorkHoursDays(const QSet<qint64> &value);

    // Whether alerts may fire at `moment` as far as work hours go: always when
    // work hours are off; otherwise when the moment's weekday in `timeZone` is
    // one of workHoursDays and its minute of the day lies in the window from
    // workHoursStartMinute (included) to workHoursEndMinute (excluded), which may
    // run past midnight. A window that starts where it ends never matches.
    bool isWithinWorkHours(const QDateTime &moment,
                           const QTimeZone &timeZone = QTimeZone::systemTimeZone()) const;
    // The weekday numbering of workHoursDays: 1 = Sunday ... 7 = Saturday; 0 for
    // an invalid date.
    static int calendarWeekday(const QDate &date);

    // No stored set means every calendar (or reminder list) is enabled. Toggling
    // one stores an explicit set from then on, starting from `allKnownIDs` when
    // there was none.
    bool isCalendarEnabled(const QString &calendarID) const;
    // `allKnownIDs` should be the complete current list, since an ID missing from it ends up
    // disabled. With no stored set, known IDs {A, B, C} and B switched off, the stored set becomes
    // {A, C}. A calendar D that appears later is not in that set and so counts as disabled until
    // it is switched on; before the first toggle it would have been enabled.
    void setCalendar(const QString &calendarID, bool enabled, const QSet<QString> &allKnownIDs);
    // Uses enabledReminderListIDs and so is independent of the calendars: choosing calendars
    // explicitly leaves the reminder lists in their "all enabled" state, and the other way round.
    // It does not take remindersEnabled into account by contract, so check that setting
    // separately.
    bool isReminderListEnabled(const QString &listID) const;
    // Here `allKnownIDs` means reminder list IDs. Passing the calendar IDs compiles just as well,
    // but would store a starting set that matches no list, leaving the lists disabled on the first
    // toggle.
    void setReminderList(const QString &listID, bool enabled, const QSet<QString> &allKnownIDs);

    // The user's replacement for a profile's shared instructions; "" when none.
    QString responseAssistantSharedInstructionsOverride(const QString &profileID) const;
    // An empty text removes the profile's entry; any other text is stored as it is.
    void setResponseAssistantSharedInstructionsOverride(const QString &text,
                                                        const QString &profileID);
    // The migration status has no change signal of its own, so a view that shows
    // responseAssistantPromptMigrationStatus() has to ask for it again after calling this.
    void resetLegacyResponseAssistantPrompt();
    // Computed from the stored legacy prompt on every call, so a reset counts at once.
    ResponseAssistantPromptMigration::Status responseAssistantPromptMigrationStatus() const;

    // Copies the enrollment store's state into didEnrollVoice and voiceEnrolledAt,
    // assigning each only when it differs. `store` offers hasEnrollment() and
    // loadMarker(), an optional marker with an `enrolledAt` date.
    template<typename VoiceEnrollmentStore>
    void refreshVoiceEnrollmentState(const VoiceEnrollmentStore &store)
    {
        // Asked separately from the marker, because an enrollment can be reported while no marker
        // can be loaded. In that case the flag is true and the date is empty, and both are passed
        // on as they are.
        const bool has = store.hasEnrollment();
        const auto marker = store.loadMarker();
        // The marker is dereferenced only when it is there. The date is wrapped in std::optional
        // explicitly because a plain QDateTime and std::nullopt have no common type for the
        // conditional operator. Handing over to an ordinary method keeps the comparing and
        // assigning out of the template, so it does not depend on the store's type.
        applyVoiceEnrollmentState(
            has, marker ? std::optional<QDateTime>(marker->enrolledAt) : std::nullopt);
    }
    // The comparison before each assignment matters because a setter would write its key even for
    // an equal value, and a refresh usually finds nothing new. The two properties are assigned one
    // after the other, so a slot on one signal can still find the other property at its old value;
    // use the signal's own argument.
    void applyVoiceEnrollmentState(bool hasEnrollment, const std::optional<QDateTime> &enrolledAt);

Q_SIGNALS:
    // With a direct connection the slot runs inside the setter, before the member changes, so it
    // must use `value`. With a queued connection it runs later from the event loop, when the
    // setter has finished, and the getter then gives the current value, which may be newer than
    // `value` if there were several assignments.
    void enabledCalendarIDsChanged(const std::optional<QSet<QString>> &value);
    void leadTimeSecondsChanged(qint64 value);
    void leadTimesSecondsChanged(const QList<qint64> &value);
    void soundNameChanged(const QString &value);
    void micDeviceUIDChanged(const std::optional<QString> &value);
    void autoRecordMeetingsChanged(bool value);
    void showTomorrowInMenuChanged(bool value);
    void didAskRecordingPermissionsChanged(bool value);
    void monologueNudgeEnabledChanged(bool value);
    void monologueNudgeThresholdSecondsChanged(qint64 value);
    void monologueNudgeSilenceResetSecondsChanged(qint64 value);
    void monologueNudgeAutoDismissSecondsChanged(qint64 value);
    void monologueNudgeRepeatSecondsChanged(qint64 value);
    void betaChannelEnabledChanged(bool value);
    void responseAssistantEnabledChanged(bool value);
    // The migration at creation happens before outside code can connect, so its result is not seen
    // as a signal. Read the property once when connecting, then follow the signal.
    void responseAssistantActiveProfileIDChanged(const QString &value);
    void responseAssistantTranscriptWindowMinutesChanged(qint64 value);
    // The enum is spelled here without its namespace, while the property declares it as
    // quenrow::ResponseAssistantProvider. Connections by function pointer do not care, but the
    // string-based SIGNAL() form compares the text and needs the spelling used here.
    void responseAssistantProviderChanged(ResponseAssistantProvider value);
    void responseAssistantModelChanged(const QString &value);
    void responseAssistantOpenAIModelChanged(const QString &value);
    void responseAssistantVerbosityChanged(ResponseAssistantVerbosity value);
    void responseAssistantPanelWidthChanged(qint64 value);
    void responseAssistantFontSizeChanged(qint64 value);
    void responseAssistantFastModeChanged(bool value);
    void responseAssistantDoubleClickEnabledChanged(bool value);
    void responseAssistantDoubleClickEffortChanged(ResponseAssistantDoubleClickEffort value);
    void responseAssistantPreWarmChanged(bool value);
    void responseAssistantSystemPromptOverrideChanged(const QString &value);
    // Carries the complete map and not the profile that changed; a listener interested in one
    // profile has to compare its entry with the one it last saw.
    void responseAssistantSharedInstructionsOverridesChanged(const QMap<QString, QString> &value);
    void responseAssistantBulletCountChanged(qint64 value);
    void responseAssistantWordMinChanged(qint64 value);
    void responseAssistantWordMaxChanged(qint64 value);
    void responseAssistantEffortChanged(ResponseEffort value);
    // Carries X alone. To follow the position, remember the values from this signal and the one
    // for Y, and act when the pair is complete.
    void responseAssistantPanelOriginXChanged(const std::optional<double> &value);
    void responseAssistantPanelOriginYChanged(const std::optional<double> &value);
    void responseAssistantPanelOpacityChanged(double value);
    void responseAssistantPanelMaterialChanged(PanelMaterial value);
    void didEnrollVoiceChanged(bool value);
    void voiceEnrolledAtChanged(const std::optional<QDateTime> &value);
    void autoStopRecordingChanged(bool value);
    void autoStopSilenceSecondsChanged(qint64 value);
    void autoStopGraceSecondsChanged(qint64 value);
    void maxRecordingMinutesChanged(qint64 value);
    void launchAtLoginChanged(bool value);
    void didCompleteOnboardingChanged(bool value);
    void repeatIntervalSecondsChanged(qint64 value);
    void maxAlertSoundSecondsChanged(qint64 value);
    void autoDismissAtStartChanged(bool value);
    void showMenuBarTextChanged(bool value);
    void alertStyleChanged(AlertStyle value);
    void remindersEnabledChanged(bool value);
    void showAttendeesChanged(bool value);
    void wrapUpEnabledChanged(bool value);
    void wrapUpMinutesChanged(qint64 value);
    void joinBrowserBundleIDChanged(const QString &value);
    void perCalendarLeadTimeChanged(const QMap<QString, qint64> &value);
    void travelTimePaddingMinutesChanged(qint64 value);
    void suppressDuringFocusChanged(bool value);
    void enabledReminderListIDsChanged(const std::optional<QSet<QString>> &value);
    void reminderLeadTimeSecondsChanged(qint64 value);
    void skipDeclinedChanged(bool value);
    void skipNoAttendeesChanged(bool value);
    void skipNoJoinURLChanged(bool value);
    void minDurationMinutesChanged(qint64 value);
    void titleBlocklistChanged(const QString &value);
    void smartSilenceOnJoinChanged(bool value);
    void preMeetingShortcutNameChanged(const QString &value);
    void preMeetingShortcutMinutesChanged(qint64 value);
    void requireQuizToDismissChanged(bool value);
    void workHoursEnabledChanged(bool value);
    // Moving the window changes start and end one at a time, so a listener that recalculates
    // alerts at once may work with the new start and the old end. From 540-1020 to 1080-1320, the
    // state in between is 1080-1020, which reads as a window past midnight.
    void workHoursStartMinuteChanged(qint64 value);
    void workHoursEndMinuteChanged(qint64 value);
    void workHoursDaysChanged(const QSet<qint64> &value);

private:
    // Static because it needs nothing but the number, so it can be called while the members are
    // still being initialised as well as from the setter.
    static qint64 clampedResponseAssistantFontSize(qint64 size);
    // Takes the reader so that it can look up keys while the object is being built. It is an
    // ordinary member, so when it runs from the initialiser list it may touch only members
    // declared above m_responseAssistantActiveProfileID; m_defaults and m_notifications are among
    // them.
    QString migratedActiveProfileID(const PreferenceReader &read);

    // T is deduced from both `member` and `value`, so the two must have exactly the same type: an
    // int literal for a qint64 member does not compile. `changed` is the signal to emit and `key`
    // the store key. Emitting comes before updating the member, and listeners rely on that order.
    // Changing a key's text leaves the value that users have saved under the old one unread.
    template<typename T, typename Signal>
    void assign(T &member, const T &value, Signal changed, const QString &key);
    // Takes neither a member nor a signal: it deals with the store side alone. Calling it directly
    // for a property would leave the getter and the listeners behind, so property changes go
    // through assign().
    template<typename T>
    void persist(const QString &key, const T &value);

    // Borrowed, not owned, like the hub below: both must outlive this object. They are declared
    // first because members are initialised in declaration order, whatever order the initialiser
    // list uses, and later initialisers may need them.
    UserDefaults &m_defaults;
    NotificationHub &m_notifications;

    std::optional<QSet<QString>> m_enabledCalendarIDs;
    // The numbers, bools and enums in this section have no default initialisers, so the
    // constructor has to set each of them; one that is left out holds an indeterminate value. A
    // new setting therefore needs its read in the constructor as well as the property, getter,
    // setter, signal and member.
    qint64 m_leadTimeSeconds;
    QList<qint64> m_leadTimesSeconds;
    QString m_soundName;
    std::optional<QString> m_micDeviceUID;
    bool m_autoRecordMeetings;
    bool m_showTomorrowInMenu;
    bool m_didAskRecordingPermissions;
    bool m_monologueNudgeEnabled;
    qint64 m_monologueNudgeThresholdSeconds;
    qint64 m_monologueNudgeSilenceResetSeconds;
    qint64 m_monologueNudgeAutoDismissSeconds;
    qint64 m_monologueNudgeRepeatSeconds;
    bool m_betaChannelEnabled;
    bool m_responseAssistantEnabled;
    // Its place in this list matters: moving it changes which members are ready when the migrated
    // ID is worked out during construction.
    QString m_responseAssistantActiveProfileID;
    qint64 m_responseAssistantTranscriptWindowMinutes;
    ResponseAssistantProvider m_responseAssistantProvider;
    QString m_responseAssistantModel;
    QString m_responseAssistantOpenAIModel;
    ResponseAssistantVerbosity m_responseAssistantVerbosity;
    qint64 m_responseAssistantPanelWidth;
    qint64 m_responseAssistantFontSize;
    bool m_responseAssistantFastMode;
    bool m_responseAssistantDoubleClickEnabled;
    ResponseAssistantDoubleClickEffort m_responseAssistantDoubleClickEffort;
    bool m_responseAssistantPreWarm;
    QString m_responseAssistantSystemPromptOverride;
    QMap<QString, QString> m_responseAssistantSharedInstructionsOverrides;
    qint64 m_responseAssistantBulletCount;
    qint64 m_responseAssistantWordMin;
    qint64 m_responseAssistantWordMax;
    ResponseEffort m_responseAssistantEffort;
    // Without a value until a position is known. Keep it optional and do not swap in a special
    // number such as -1, since screen coordinates can be negative with more than one display.
    std::optional<double> m_responseAssistantPanelOriginX;
    std::optional<double> m_responseAssistantPanelOriginY;
    double m_responseAssistantPanelOpacity;
    PanelMaterial m_responseAssistantPanelMaterial;
    bool m_didEnrollVoice;
    std::optional<QDateTime> m_voiceEnrolledAt;
    bool m_autoStopRecording;
    qint64 m_autoStopSilenceSeconds;
    qint64 m_autoStopGraceSeconds;
    qint64 m_maxRecordingMinutes;
    bool m_launchAtLogin;
    bool m_didCompleteOnboarding;
    qint64 m_repeatIntervalSeconds;
    qint64 m_maxAlertSoundSeconds;
    bool m_autoDismissAtStart;
    bool m_showMenuBarText;
    AlertStyle m_alertStyle;
    bool m_remindersEnabled;
    bool m_showAttendees;
    bool m_wrapUpEnabled;
    qint64 m_wrapUpMinutes;
    QString m_joinBrowserBundleID;
    QMap<QString, qint64> m_perCalendarLeadTime;
    qint64 m_travelTimePaddingMinutes;
    bool m_suppressDuringFocus;
    std::optional<QSet<QString>> m_enabledReminderListIDs;
    qint64 m_reminderLeadTimeSeconds;
    bool m_skipDeclined;
    bool m_skipNoAttendees;
    bool m_skipNoJoinURL;
    qint64 m_minDurationMinutes;
    QString m_titleBlocklist;
    bool m_smartSilenceOnJoin;
    QString m_preMeetingShortcutName;
    qint64 m_preMeetingShortcutMinutes;
    bool m_requireQuizToDismiss;
    bool m_workHoursEnabled;
    // Minute of the day, kept as plain numbers without a date or time zone. The zone comes in when
    // a moment is tested, so the same window applies to local time wherever the user is.
    qint64 m_workHoursStartMinute;
    qint64 m_workHoursEndMinute;
    // Holds numbers from 1 (Sunday) to 7 (Saturday). An empty set matches no day, so with work
    // hours on no moment is inside them; 0 stands for an invalid date and has no place here.
    QSet<qint64> m_workHoursDays;
};

} // namespace quenrow
