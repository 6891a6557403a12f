/*
 * Holds the application's settings in memory, loads them from the user defaults on construction
 * and writes changes back. The constructor reads each key through PreferenceReader and puts a
 * default where nothing usable is stored. Most setters go through assign(), which emits the change
 * signal, then replaces the member, then stores it, so a directly connected slot that reads the
 * member still finds the old value. The lead times and the font size correct an unsuitable value
 * by assigning a second time. Work hours, calendar filters and the legacy prompt check are
 * answered from the members alone.
 */
#include "preferences/UserPreferences.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/OpenAIResponseAssistantModel.h"
#include "preferences/PreferenceReader.h"
#include "preferences/ResponseAssistantModel.h"

#include <algorithm>
#include <type_traits>

namespace quenrow {

namespace {

const QString interviewV2 = QStringLiteral("interview-v2");

// None has to stay none: a missing list means that everything is enabled, an empty one that
// nothing is.
std::optional<QSet<QString>> toSet(const std::optional<QStringList> &list)
{
    if (!list)
        return std::nullopt;
    return QSet<QString>(list->cbegin(), list->cend());
}

// Distinct values, longest first, at most three.
QList<qint64> normalizedLeadTimes(QList<qint64> leadTimes)
{
    // Sorting comes first because std::unique drops only neighbouring duplicates, and the cut
    // comes last so that duplicates take no place. [300, 60, 300, 600] gives [600, 300, 60];
    // cutting before removing duplicates would lose the 60.
    std::sort(leadTimes.begin(), leadTimes.end(), std::greater<>());
    leadTimes.erase(std::unique(leadTimes.begin(), leadTimes.end()), leadTimes.end());
    if (leadTimes.size() > 3)
        leadTimes.resize(3);
    return leadTimes;
}

// These settings are held as text, so the parser only serves as a check and its result is dropped.
// A missing or unknown text gives the fallback, which is not checked itself.
template<typename Enum>
QString knownOr(const std::optional<QString> &text,
                std::optional<Enum> (*fromRawValue)(QStringView), const QString &fallback)
{
    return text && fromRawValue(*text) ? *text : fallback;
}

// The stored forms of the settings' types.
QVariant encode(qint64 value)
{
    // Gives a LongLong variant, the integer type that PreferenceReader::exactInteger() accepts; it
    // would refuse an int variant.
    return QVariant(value);
}
QVariant encode(bool value)
{
    return QVariant(value);
}
QVariant encode(double value)
{
    return QVariant(value);
}
QVariant encode(const QString &value)
{
    return QVariant(value);
}
QVariant encode(const QDateTime &value)
{
    return QVariant(value);
}
QVariant encode(const QList<qint64> &value)
{
    // Each element becomes a variant of its own, which is the shape
    // PreferenceReader::integerArray() walks through. A variant made straight from the
    // QList<qint64> would have that list type instead of being a QVariantList.
    QVariantList list;
    for (const qint64 element : value)
        list.append(element);
    return list;
}
QVariant encode(const QSet<qint64> &value)
{
    // A QSet has no dependable order; sorting makes equal sets give equal stored lists.
    QList<qint64> sorted(value.cbegin(), value.cend());
    std::sort(sorted.begin(), sorted.end());
    return encode(sorted);
}
QVariant encode(const QSet<QString> &value)
{
    // Sorted for the same reason as the numbers, but passed on as a QStringList variant.
    QStringList sorted(value.cbegin(), value.cend());
    sorted.sort();
    return sorted;
}
// Serves the maps of texts and of integers by encoding each value with the overload for its type.
// Those overloads have to be declared above: for a built-in type such as qint64, a template finds
// only the functions visible where it is defined.
template<typename V>
QVariant encode(const QMap<QString, V> &value)
{
    QVariantMap map;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        map.insert(it.key(), encode(it.value()));
    return map;
}
// Argument-dependent lookup finds the rawValue() that stands beside the enumeration, so each
// stored enumeration needs one. The constraint keeps this template from taking other types, such
// as a plain int.
template<typename Enum>
requires std::is_enum_v<Enum> QVariant encode(Enum value)
{
    return rawValue(value);
}
// None removes the key.
template<typename T>
QVariant encode(const std::optional<T> &value)
{
    return value ? encode(*value) : QVariant();
}

} // namespace

UserPreferences &UserPreferences::shared()
{
    // Built on the first call, exactly once even when several threads arrive together. It is never
    // deleted, so no destructor runs at exit and late callers still find a live object.
    static UserPreferences *const instance =
        new UserPreferences(UserDefaults::standard(), NotificationHub::shared());
    return *instance;
}

// Fills the members directly, so loading emits no change signals. A value that had to be replaced
// by its default or corrected stays in the store as it was until its setter is called; only the
// profile migration writes during loading.
UserPreferences::UserPreferences(UserDefaults &defaults, NotificationHub &notifications,
                                 QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_notifications(notifications)
{
    // In key-table order: leadTimesSeconds falls back to the leadTimeSeconds read
    // just before it, and the migration runs right after reading the profile.
    const PreferenceReader read(defaults);
    // A single element that is not a text makes the whole list none, which enables all calendars.
    m_enabledCalendarIDs = toSet(read.stringArray(QStringLiteral("enabledCalendarIDs")));
    m_leadTimeSeconds = read.strictInteger(QStringLiteral("leadTimeSeconds")).value_or(60);
    // An empty or unusable list falls back to the single lead time; the stored
    // list is not rewritten and leadTimeSeconds not aligned until an assignment.
    const auto storedLeadTimes = read.integerArray(QStringLiteral("leadTimesSeconds"));
    // With leadTimeSeconds at 120, an empty list gives [120]. A stored [60, 600] gives [600, 60],
    // whatever leadTimeSeconds says.
    m_leadTimesSeconds = storedLeadTimes && !storedLeadTimes->isEmpty()
        ? normalizedLeadTimes(*storedLeadTimes)
        : QList<qint64> {m_leadTimeSeconds};
    m_soundName = read.string(QStringLiteral("soundName")).value_or(QStringLiteral("Submarine"));
    m_micDeviceUID = read.string(QStringLiteral("micDeviceUID"));
    // A setting that defaults to true needs strictBool(): boolean() returns a plain bool and
    // cannot report that the key is missing.
    m_autoRecordMeetings = read.strictBool(QStringLiteral("autoRecordMeetings")).value_or(true);
    m_showTomorrowInMenu = read.boolean(QStringLiteral("showTomorrowInMenu"));
    m_didAskRecordingPermissions = read.boolean(QStringLiteral("didAskRecordingPermissions"));
    m_monologueNudgeEnabled = read.boolean(QStringLiteral("monologueNudgeEnabled"));
    m_monologueNudgeThresholdSeconds =
        read.strictInteger(QStringLiteral("monologueNudgeThresholdSeconds")).value_or(60);
    m_monologueNudgeSilenceResetSeconds =
        read.strictInteger(QStringLiteral("monologueNudgeSilenceResetSeconds")).value_or(2);
    m_monologueNudgeAutoDismissSeconds =
        read.strictInteger(QStringLiteral("monologueNudgeAutoDismissSeconds")).value_or(10);
    m_monologueNudgeRepeatSeconds =
        read.strictInteger(QStringLiteral("monologueNudgeRepeatSeconds")).value_or(0);
    m_betaChannelEnabled = read.boolean(QStringLiteral("betaChannelEnabled"));
    m_responseAssistantEnabled = read.boolean(QStringLiteral("responseAssistantEnabled"));
    // The migration writes through m_defaults, which the initialiser list has already bound.
    m_responseAssistantActiveProfileID = migratedActiveProfileID(read);
    m_responseAssistantTranscriptWindowMinutes =
        read.strictInteger(QStringLiteral("responseAssistantTranscriptWindowMinutes")).value_or(75);
    // Only the exact stored form counts: "openai" selects OpenAI, while "OpenAI" is treated like a
    // missing key and gives anthropic.
    m_responseAssistantProvider = read.enumeration(QStringLiteral("responseAssistantProvider"),
                                                   &responseAssistantProviderFromRawValue)
                                      .value_or(ResponseAssistantProvider::anthropic);
    // An identifier that is no longer offered is replaced in memory only, so the stored text
    // survives until the next assignment.
    m_responseAssistantModel =
        knownOr(read.string(QStringLiteral("responseAssistantModel")),
                &responseAssistantModelFromRawValue, QStringLiteral("claude-sonnet-5"));
    m_responseAssistantOpenAIModel =
        knownOr(read.string(QStringLiteral("responseAssistantOpenAIModel")),
                &openAIResponseAssistantModelFromRawValue, QStringLiteral("gpt-5.6-sol"));
    m_responseAssistantVerbosity = read.enumeration(QStringLiteral("responseAssistantVerbosity"),
                                                    &responseAssistantVerbosityFromRawValue)
                                       .value_or(ResponseAssistantVerbosity::terse);
    m_responseAssistantPanelWidth =
        read.strictInteger(QStringLiteral("responseAssistantPanelWidth")).value_or(480);
    // A stored 40 is loaded as 28, and the 40 stays in the store.
    m_responseAssistantFontSize = clampedResponseAssistantFontSize(
        read.strictInteger(QStringLiteral("responseAssistantFontSize")).value_or(17));
    m_responseAssistantFastMode =
        read.strictBool(QStringLiteral("responseAssistantFastMode")).value_or(false);
    m_responseAssistantDoubleClickEnabled =
        read.boolean(QStringLiteral("responseAssistantDoubleClickEnabled"));
    m_responseAssistantDoubleClickEffort =
        read.enumeration(QStringLiteral("responseAssistantDoubleClickEffort"),
                         &responseAssistantDoubleClickEffortFromRawValue)
            .value_or(ResponseAssistantDoubleClickEffort::high);
    m_responseAssistantPreWarm =
        read.strictBool(QStringLiteral("responseAssistantPreWarm")).value_or(false);
    m_responseAssistantSystemPromptOverride =
        read.string(QStringLiteral("responseAssistantSystemPromptOverride")).value_or(QString());
    m_responseAssistantSharedInstructionsOverrides =
        read.stringDictionary(QStringLiteral("responseAssistantSharedInstructionsOverrides"))
            .value_or(QMap<QString, QString>());
    m_responseAssistantBulletCount =
        read.strictInteger(QStringLiteral("responseAssistantBulletCount")).value_or(5);
    m_responseAssistantWordMin =
        read.strictInteger(QStringLiteral("responseAssistantWordMin")).value_or(15);
    m_responseAssistantWordMax =
        read.strictInteger(QStringLiteral("responseAssistantWordMax")).value_or(20);
    m_responseAssistantEffort =
        read.enumeration(QStringLiteral("responseAssistantEffort"), &responseEffortFromRawValue)
            .value_or(ResponseEffort::fastest);
    // Has no default: the member stays empty until a number is stored. strictDouble() also takes
    // an integer that converts without loss, so a stored 100 reads as 100.0.
    m_responseAssistantPanelOriginX =
        read.strictDouble(QStringLiteral("responseAssistantPanelOriginX"));
    m_responseAssistantPanelOriginY =
        read.strictDouble(QStringLiteral("responseAssistantPanelOriginY"));
    m_responseAssistantPanelOpacity =
        read.strictDouble(QStringLiteral("responseAssistantPanelOpacity")).value_or(1.0);
    m_responseAssistantPanelMaterial =
        read.enumeration(QStringLiteral("responseAssistantPanelMaterial"),
                         &panelMaterialFromRawValue)
            .value_or(PanelMaterial::regular);
    m_didEnrollVoice = read.boolean(QStringLiteral("didEnrollVoice"));
    m_voiceEnrolledAt = read.date(QStringLiteral("voiceEnrolledAt"));
    m_autoStopRecording = read.strictBool(QStringLiteral("autoStopRecording")).value_or(true);
    // Mind the units: the auto-stop times are in seconds, 120 being two minutes and 300 five,
    // while maxRecordingMinutes counts minutes.
    m_autoStopSilenceSeconds =
        read.strictInteger(QStringLiteral("autoStopSilenceSeconds")).value_or(120);
    m_autoStopGraceSeconds =
        read.strictInteger(QStringLiteral("autoStopGraceSeconds")).value_or(300);
    m_maxRecordingMinutes = read.strictInteger(QStringLiteral("maxRecordingMinutes")).value_or(90);
    m_launchAtLogin = read.boolean(QStringLiteral("launchAtLogin"));
    m_didCompleteOnboarding = read.boolean(QStringLiteral("didCompleteOnboarding"));
    m_repeatIntervalSeconds =
        read.strictInteger(QStringLiteral("repeatIntervalSeconds")).value_or(8);
    m_maxAlertSoundSeconds =
        read.strictInteger(QStringLiteral("maxAlertSoundSeconds")).value_or(300);
    m_autoDismissAtStart = read.boolean(QStringLiteral("autoDismissAtStart"));
    m_showMenuBarText = read.strictBool(QStringLiteral("showMenuBarText")).value_or(false);
    m_alertStyle = read.enumeration(QStringLiteral("alertStyle"), &alertStyleFromRawValue)
                       .value_or(AlertStyle::midnight);
    m_remindersEnabled = read.boolean(QStringLiteral("remindersEnabled"));
    m_showAttendees = read.strictBool(QStringLiteral("showAttendees")).value_or(true);
    m_wrapUpEnabled = read.boolean(QStringLiteral("wrapUpEnabled"));
    m_wrapUpMinutes = read.strictInteger(QStringLiteral("wrapUpMinutes")).value_or(5);
    m_joinBrowserBundleID = read.string(QStringLiteral("joinBrowserBundleID")).value_or(QString());
    // One unusable value empties the whole map, not just the entry of that calendar.
    m_perCalendarLeadTime = read.integerDictionary(QStringLiteral("perCalendarLeadTime"))
                                .value_or(QMap<QString, qint64>());
    m_travelTimePaddingMinutes =
        read.strictInteger(QStringLiteral("travelTimePaddingMinutes")).value_or(0);
    m_suppressDuringFocus = read.boolean(QStringLiteral("suppressDuringFocus"));
    m_enabledReminderListIDs = toSet(read.stringArray(QStringLiteral("enabledReminderListIDs")));
    m_reminderLeadTimeSeconds =
        read.strictInteger(QStringLiteral("reminderLeadTimeSeconds")).value_or(0);
    m_skipDeclined = read.strictBool(QStringLiteral("skipDeclined")).value_or(true);
    m_skipNoAttendees = read.boolean(QStringLiteral("skipNoAttendees"));
    m_skipNoJoinURL = read.boolean(QStringLiteral("skipNoJoinURL"));
    m_minDurationMinutes = read.strictInteger(QStringLiteral("minDurationMinutes")).value_or(0);
    m_titleBlocklist = read.string(QStringLiteral("titleBlocklist")).value_or(QString());
    m_smartSilenceOnJoin = read.strictBool(QStringLiteral("smartSilenceOnJoin")).value_or(true);
    m_preMeetingShortcutName =
        read.string(QStringLiteral("preMeetingShortcutName")).value_or(QString());
    m_preMeetingShortcutMinutes =
        read.strictInteger(QStringLiteral("preMeetingShortcutMinutes")).value_or(2);
    m_requireQuizToDismiss = read.boolean(QStringLiteral("requireQuizToDismiss"));
    m_workHoursEnabled = read.boolean(QStringLiteral("workHoursEnabled"));
    // Minutes since midnight: 540 is 9 * 60, so 09:00, and the end of 1020 is 17 * 60, so 17:00.
    m_workHoursStartMinute =
        read.strictInteger(QStringLiteral("workHoursStartMinute")).value_or(540);
    m_workHoursEndMinute = read.strictInteger(QStringLiteral("workHoursEndMinute")).value_or(1020);
    // Numbers outside 1...7 are kept; they simply match no day.
    const auto storedDays = read.integerArray(QStringLiteral("workHoursDays"));
    // The default is Monday to Friday in the numbering of calendarWeekday(), where Sunday is 1. An
    // empty stored list counts as missing, so an empty set assigned at run time becomes Monday to
    // Friday at the next load.
    m_workHoursDays = storedDays && !storedDays->isEmpty()
        ? QSet<qint64>(storedDays->cbegin(), storedDays->cend())
        : QSet<qint64> {2, 3, 4, 5, 6};
}

QString UserPreferences::migratedActiveProfileID(const PreferenceReader &read)
{
    // Moves users of the first built-in profile, and users who never chose one,
    // to its successor once; any later choice is left alone.
    const QString key = QStringLiteral("responseAssistantActiveProfileID");
    const QString flag = QStringLiteral("responseAssistantInterviewV2MigrationCompleted");
    const auto stored = read.string(key);
    QString profileID;
    // Once the flag is set, a stored "interview" is a later choice and is kept. A missing key
    // still gives the successor, but only in memory.
    if (read.boolean(flag)) {
        profileID = stored.value_or(interviewV2);
    } else if (!stored || *stored == u"interview") {
        // Memory and store are changed together here, so the next load finds the successor under
        // the key.
        profileID = interviewV2;
        m_defaults.setValue(key, profileID);
    } else {
        profileID = *stored;
    }
    // Set after the profile id is written. Should the run end between the two calls, the migration
    // simply runs again, finds "interview-v2" and keeps it.
    m_defaults.setValue(flag, true);
    return profileID;
}

// The type of the setting selects the encode() overload at compile time. A setting of a new type
// needs an overload that fits, and a reading in PreferenceReader that accepts what it produces.
template<typename T>
void UserPreferences::persist(const QString &key, const T &value)
{
    m_defaults.setValue(key, encode(value));
}

// The order is signal, member, store. Slots connected directly get the new value as an argument
// while the getter still returns the old one. Nothing is compared, so assigning the current value
// emits and stores again. If a slot assigns the same setting from within the signal, the outer
// call overwrites that value when it resumes.
template<typename T, typename Signal>
void UserPreferences::assign(T &member, const T &value, Signal changed, const QString &key)
{
    const T newValue = value; // `value` may be a slot's reference to the member
    Q_EMIT(this->*changed)(newValue);
    member = newValue;
    persist(key, member);
}

// Both ends are allowed: 12 and 28 stay, 11 becomes 12 and 40 becomes 28. The constructor and the
// setter share this function and so agree on the range.
qint64 UserPreferences::clampedResponseAssistantFontSize(qint64 size)
{
    return std::clamp<qint64>(size, 12, 28);
}

// Does the steps of assign() itself because the list may need correcting after it has been
// announced. Assigning [60, 600, 60] emits that list, then the nested call emits [600, 60] and
// stores it. The nesting ends there, since normalising a normalised list changes nothing.
void UserPreferences::setLeadTimesSeconds(const QList<qint64> &value)
{
    // Copied because `value` may refer to m_leadTimesSeconds itself, which is overwritten before
    // the comparison below.
    const QList<qint64> assigned = value;
    Q_EMIT leadTimesSecondsChanged(assigned);
    m_leadTimesSeconds = assigned;
    const QList<qint64> normalized = normalizedLeadTimes(assigned);
    // The outer call returns without storing, so only the corrected list reaches the store.
    if (normalized != assigned) {
        setLeadTimesSeconds(normalized);
        return;
    }
    // An empty list is stored as it is and leaves leadTimeSeconds alone; the next load then builds
    // a list from that single value.
    persist(QStringLiteral("leadTimesSeconds"), m_leadTimesSeconds);
    // Components that know a single lead time use the longest.
    if (!m_leadTimesSeconds.isEmpty() && m_leadTimesSeconds.first() != m_leadTimeSeconds)
        setLeadTimeSeconds(m_leadTimesSeconds.first());
}

// Corrects itself in two passes like the lead times. Assigning 40 emits 40 and sets the member to
// it, then the nested call emits 28 and stores it. Slots therefore have to cope with a size
// outside 12 to 28 that is replaced at once.
void UserPreferences::setResponseAssistantFontSize(qint64 value)
{
    Q_EMIT responseAssistantFontSizeChanged(value);
    m_responseAssistantFontSize = value;
    const qint64 clamped = clampedResponseAssistantFontSize(value);
    if (clamped != value) {
        setResponseAssistantFontSize(clamped);
        return;
    }
    persist(QStringLiteral("responseAssistantFontSize"), m_responseAssistantFontSize);
}

// The notification is posted after assign() has finished, so a receiver that reads the setting
// finds the new value, unlike a slot of the signal. It is posted even when the value did not
// change.
void UserPreferences::setBetaChannelEnabled(bool value)
{
    assign(m_betaChannelEnabled, value, &UserPreferences::betaChannelEnabledChanged,
           QStringLiteral("betaChannelEnabled"));
    m_notifications.post(NotificationHub::Name::quenrowBetaChannelChanged);
}

// Posts after the assignment, as setBetaChannelEnabled() does. The other assistant setters here
// only emit their signals, so a listener to this notification hears about the switch but not about
// a new model or effort.
void UserPreferences::setResponseAssistantEnabled(bool value)
{
    assign(m_responseAssistantEnabled, value, &UserPreferences::responseAssistantEnabledChanged,
           QStringLiteral("responseAssistantEnabled"));
    m_notifications.post(NotificationHub::Name::quenrowResponseAssistantChanged);
}

bool UserPreferences::isWithinWorkHours(const QDateTime &moment, const QTimeZone &timeZone) const
{
    // This test has to stay first: with work hours off every moment counts as inside, even an
    // invalid one.
    if (!m_workHoursEnabled)
        return true;
    if (!moment.isValid() || !timeZone.isValid())
        return false;
    // Both the weekday and the minute must come from the converted time. Friday 23:30 UTC is
    // Saturday 00:30 in a zone one hour ahead, so Saturday's entry decides.
    const QDateTime local = moment.toTimeZone(timeZone);
    const int weekday = calendarWeekday(local.date());
    // 0 marks an invalid date. It is tested separately because the stored days may contain a 0,
    // which would otherwise match.
    if (weekday == 0 || !m_workHoursDays.contains(weekday))
        return false;
    const qint64 minute = local.time().hour() * 60 + local.time().minute();
    const qint64 start = m_workHoursStartMinute;
    const qint64 end = m_workHoursEndMinute;
    // An equal start and end means no hours at all. Without this test the last line would accept
    // every minute of the day.
    if (start == end)
        return false;
    // The end is exclusive: 540 to 1020 includes 09:00 and 16:59 but not 17:00. With start 1320
    // and end 360 the last line applies, so 23:00 (1380) and 05:59 (359) are inside and 06:00 is
    // not.
    if (start < end)
        return start <= minute && minute < end;
    // Across midnight; the hours after midnight count for the next day's entry.
    return minute >= start || minute < end;
}

// Renumbers the days so that Sunday is 1 and Saturday 7: Monday gives 1 % 7 + 1 = 2, Sunday gives
// 7 % 7 + 1 = 1. An invalid date gives 0, which is no weekday.
int UserPreferences::calendarWeekday(const QDate &date)
{
    // QDate counts Monday = 1 ... Sunday = 7.
    return date.isValid() ? date.dayOfWeek() % 7 + 1 : 0;
}

// Without a set, every calendar is enabled, including ones not seen before. Once a set exists,
// only its members are.
bool UserPreferences::isCalendarEnabled(const QString &calendarID) const
{
    return !m_enabledCalendarIDs || m_enabledCalendarIDs->contains(calendarID);
}

// The first call turns "all" into an explicit set: with none stored and A, B and C known,
// disabling B stores A and C. From then on allKnownIDs is ignored, and a calendar that appears
// later stays off until it is enabled here. Enabling everything again leaves a full set, not none.
void UserPreferences::setCalendar(const QString &calendarID, bool enabled,
                                  const QSet<QString> &allKnownIDs)
{
    QSet<QString> ids = m_enabledCalendarIDs.value_or(allKnownIDs);
    if (enabled)
        ids.insert(calendarID);
    else
        ids.remove(calendarID);
    setEnabledCalendarIDs(ids);
}

// Follows the calendars' rule: none enables every list, an empty set enables no list.
bool UserPreferences::isReminderListEnabled(const QString &listID) const
{
    return !m_enabledReminderListIDs || m_enabledReminderListIDs->contains(listID);
}

// Works like setCalendar(). While no set exists, allKnownIDs has to be complete, because a list
// missing from it would be switched off together with the one meant.
void UserPreferences::setReminderList(const QString &listID, bool enabled,
                                      const QSet<QString> &allKnownIDs)
{
    QSet<QString> ids = m_enabledReminderListIDs.value_or(allKnownIDs);
    if (enabled)
        ids.insert(listID);
    else
        ids.remove(listID);
    setEnabledReminderListIDs(ids);
}

QString UserPreferences::responseAssistantSharedInstructionsOverride(const QString &profileID) const
{
    return m_responseAssistantSharedInstructionsOverrides.value(profileID, QStringLiteral(""));
}

// Edits a copy and assigns the whole map, so the signal and the store get all profiles. An empty
// text removes the entry instead of storing a blank. Text made only of spaces is kept, although
// effectiveSharedInstructions() treats it as blank.
void UserPreferences::setResponseAssistantSharedInstructionsOverride(const QString &text,
                                                                     const QString &profileID)
{
    QMap<QString, QString> overrides = m_responseAssistantSharedInstructionsOverrides;
    if (text.isEmpty())
        overrides.remove(profileID);
    else
        overrides.insert(profileID, text);
    setResponseAssistantSharedInstructionsOverrides(overrides);
}

// Uses the ordinary setter, so the change is announced and stored like any other.
void UserPreferences::resetLegacyResponseAssistantPrompt()
{
    setResponseAssistantSystemPromptOverride(QStringLiteral(""));
}

// Worked out from the member at each call, so there is no cached status to keep in step. A slot of
// the override's change signal still gets the old status, because assign() emits before it
// replaces the member.
ResponseAssistantPromptMigration::Status
UserPreferences::responseAssistantPromptMigrationStatus() const
{
    return ResponseAssistantPromptMigration::status(m_responseAssistantSystemPromptOverride);
}

// Compares first because the setters emit and store even when nothing changes, so repeated calls
// with the same state stay silent. When both values change, the flag is finished before the date
// is touched, and a slot of the first signal still finds the old date.
void UserPreferences::applyVoiceEnrollmentState(bool hasEnrollment,
                                                const std::optional<QDateTime> &enrolledAt)
{
    if (m_didEnrollVoice != hasEnrollment)
        setDidEnrollVoice(hasEnrollment);
    if (m_voiceEnrolledAt != enrolledAt)
        setVoiceEnrolledAt(enrolledAt);
}

// The key here and in the setters below must match the one the constructor reads, or the value
// would be lost at the next load. None removes the key and so enables all calendars, whereas an
// empty set is stored as an empty list and enables no calendar.
void UserPreferences::setEnabledCalendarIDs(const std::optional<QSet<QString>> &value)
{
    assign(m_enabledCalendarIDs, value, &UserPreferences::enabledCalendarIDsChanged,
           QStringLiteral("enabledCalendarIDs"));
}

// Leaves leadTimesSeconds as it is: the alignment runs one way, from the longest entry of the list
// to this value.
void UserPreferences::setLeadTimeSeconds(qint64 value)
{
    assign(m_leadTimeSeconds, value, &UserPreferences::leadTimeSecondsChanged,
           QStringLiteral("leadTimeSeconds"));
}

void UserPreferences::setSoundName(const QString &value)
{
    assign(m_soundName, value, &UserPreferences::soundNameChanged, QStringLiteral("soundName"));
}

// None removes the key, so the next load gives none again rather than an empty text.
void UserPreferences::setMicDeviceUID(const std::optional<QString> &value)
{
    assign(m_micDeviceUID, value, &UserPreferences::micDeviceUIDChanged,
           QStringLiteral("micDeviceUID"));
}

void UserPreferences::setAutoRecordMeetings(bool value)
{
    assign(m_autoRecordMeetings, value, &UserPreferences::autoRecordMeetingsChanged,
           QStringLiteral("autoRecordMeetings"));
}

void UserPreferences::setShowTomorrowInMenu(bool value)
{
    assign(m_showTomorrowInMenu, value, &UserPreferences::showTomorrowInMenuChanged,
           QStringLiteral("showTomorrowInMenu"));
}

void UserPreferences::setDidAskRecordingPermissions(bool value)
{
    assign(m_didAskRecordingPermissions, value, &UserPreferences::didAskRecordingPermissionsChanged,
           QStringLiteral("didAskRecordingPermissions"));
}

void UserPreferences::setMonologueNudgeEnabled(bool value)
{
    assign(m_monologueNudgeEnabled, value, &UserPreferences::monologueNudgeEnabledChanged,
           QStringLiteral("monologueNudgeEnabled"));
}

// Unlike the font size, this number is not clamped here or on loading; the value given is the
// value kept.
void UserPreferences::setMonologueNudgeThresholdSeconds(qint64 value)
{
    assign(m_monologueNudgeThresholdSeconds, value,
           &UserPreferences::monologueNudgeThresholdSecondsChanged,
           QStringLiteral("monologueNudgeThresholdSeconds"));
}

void UserPreferences::setMonologueNudgeSilenceResetSeconds(qint64 value)
{
    assign(m_monologueNudgeSilenceResetSeconds, value,
           &UserPreferences::monologueNudgeSilenceResetSecondsChanged,
           QStringLiteral("monologueNudgeSilenceResetSeconds"));
}

void UserPreferences::setMonologueNudgeAutoDismissSeconds(qint64 value)
{
    assign(m_monologueNudgeAutoDismissSeconds, value,
           &UserPreferences::monologueNudgeAutoDismissSecondsChanged,
           QStringLiteral("monologueNudgeAutoDismissSeconds"));
}

void UserPreferences::setMonologueNudgeRepeatSeconds(qint64 value)
{
    assign(m_monologueNudgeRepeatSeconds, value,
           &UserPreferences::monologueNudgeRepeatSecondsChanged,
           QStringLiteral("monologueNudgeRepeatSeconds"));
}

// Even "interview" lasts when chosen here, because the constructor has already set the migration
// flag.
void UserPreferences::setResponseAssistantActiveProfileID(const QString &value)
{
    assign(m_responseAssistantActiveProfileID, value,
           &UserPreferences::responseAssistantActiveProfileIDChanged,
           QStringLiteral("responseAssistantActiveProfileID"));
}

void UserPreferences::setResponseAssistantTranscriptWindowMinutes(qint64 value)
{
    assign(m_responseAssistantTranscriptWindowMinutes, value,
           &UserPreferences::responseAssistantTranscriptWindowMinutesChanged,
           QStringLiteral("responseAssistantTranscriptWindowMinutes"));
}

// Stored as the provider's raw value, the only form that the constructor reads back.
void UserPreferences::setResponseAssistantProvider(ResponseAssistantProvider value)
{
    assign(m_responseAssistantProvider, value, &UserPreferences::responseAssistantProviderChanged,
           QStringLiteral("responseAssistantProvider"));
}

// Takes the identifier without checking it. An unknown one stays in use until the next load, when
// knownOr() replaces it with "claude-sonnet-5".
void UserPreferences::setResponseAssistantModel(const QString &value)
{
    assign(m_responseAssistantModel, value, &UserPreferences::responseAssistantModelChanged,
           QStringLiteral("responseAssistantModel"));
}

// Kept apart from the Anthropic model, so changing the provider loses neither choice. An unknown
// identifier lasts until the next load, which falls back to "gpt-5.6-sol".
void UserPreferences::setResponseAssistantOpenAIModel(const QString &value)
{
    assign(m_responseAssistantOpenAIModel, value,
           &UserPreferences::responseAssistantOpenAIModelChanged,
           QStringLiteral("responseAssistantOpenAIModel"));
}

void UserPreferences::setResponseAssistantVerbosity(ResponseAssistantVerbosity value)
{
    assign(m_responseAssistantVerbosity, value, &UserPreferences::responseAssistantVerbosityChanged,
           QStringLiteral("responseAssistantVerbosity"));
}

void UserPreferences::setResponseAssistantPanelWidth(qint64 value)
{
    assign(m_responseAssistantPanelWidth, value,
           &UserPreferences::responseAssistantPanelWidthChanged,
           QStringLiteral("responseAssistantPanelWidth"));
}

void UserPreferences::setResponseAssistantFastMode(bool value)
{
    assign(m_responseAssistantFastMode, value, &UserPreferences::responseAssistantFastModeChanged,
           QStringLiteral("responseAssistantFastMode"));
}

void UserPreferences::setResponseAssistantDoubleClickEnabled(bool value)
{
    assign(m_responseAssistantDoubleClickEnabled, value,
           &UserPreferences::responseAssistantDoubleClickEnabledChanged,
           QStringLiteral("responseAssistantDoubleClickEnabled"));
}

void UserPreferences::setResponseAssistantDoubleClickEffort(
    ResponseAssistantDoubleClickEffort value)
{
    assign(m_responseAssistantDoubleClickEffort, value,
           &UserPreferences::responseAssistantDoubleClickEffortChanged,
           QStringLiteral("responseAssistantDoubleClickEffort"));
}

void UserPreferences::setResponseAssistantPreWarm(bool value)
{
    assign(m_responseAssistantPreWarm, value, &UserPreferences::responseAssistantPreWarmChanged,
           QStringLiteral("responseAssistantPreWarm"));
}

// The text is stored untrimmed. This matters because the migration check compares it with the
// built-in text character by character.
void UserPreferences::setResponseAssistantSystemPromptOverride(const QString &value)
{
    assign(m_responseAssistantSystemPromptOverride, value,
           &UserPreferences::responseAssistantSystemPromptOverrideChanged,
           QStringLiteral("responseAssistantSystemPromptOverride"));
}

// Replaces the overrides of all profiles. To change one profile and keep the rest, use
// setResponseAssistantSharedInstructionsOverride().
void UserPreferences::setResponseAssistantSharedInstructionsOverrides(
    const QMap<QString, QString> &value)
{
    assign(m_responseAssistantSharedInstructionsOverrides, value,
           &UserPreferences::responseAssistantSharedInstructionsOverridesChanged,
           QStringLiteral("responseAssistantSharedInstructionsOverrides"));
}

void UserPreferences::setResponseAssistantBulletCount(qint64 value)
{
    assign(m_responseAssistantBulletCount, value,
           &UserPreferences::responseAssistantBulletCountChanged,
           QStringLiteral("responseAssistantBulletCount"));
}

// Not compared with the maximum, and neither setter moves the other value, so the minimum may
// exceed the maximum while the two are changed in turn.
void UserPreferences::setResponseAssistantWordMin(qint64 value)
{
    assign(m_responseAssistantWordMin, value, &UserPreferences::responseAssistantWordMinChanged,
           QStringLiteral("responseAssistantWordMin"));
}

void UserPreferences::setResponseAssistantWordMax(qint64 value)
{
    assign(m_responseAssistantWordMax, value, &UserPreferences::responseAssistantWordMaxChanged,
           QStringLiteral("responseAssistantWordMax"));
}

void UserPreferences::setResponseAssistantEffort(ResponseEffort value)
{
    assign(m_responseAssistantEffort, value, &UserPreferences::responseAssistantEffortChanged,
           QStringLiteral("responseAssistantEffort"));
}

// X and Y are separate settings with separate signals. When both are set in turn, a slot of the
// first signal sees the old value of the other.
void UserPreferences::setResponseAssistantPanelOriginX(const std::optional<double> &value)
{
    assign(m_responseAssistantPanelOriginX, value,
           &UserPreferences::responseAssistantPanelOriginXChanged,
           QStringLiteral("responseAssistantPanelOriginX"));
}

void UserPreferences::setResponseAssistantPanelOriginY(const std::optional<double> &value)
{
    assign(m_responseAssistantPanelOriginY, value,
           &UserPreferences::responseAssistantPanelOriginYChanged,
           QStringLiteral("responseAssistantPanelOriginY"));
}

// The opacity is neither clamped here nor on loading, so the number is kept as given.
void UserPreferences::setResponseAssistantPanelOpacity(double value)
{
    assign(m_responseAssistantPanelOpacity, value,
           &UserPreferences::responseAssistantPanelOpacityChanged,
           QStringLiteral("responseAssistantPanelOpacity"));
}

void UserPreferences::setResponseAssistantPanelMaterial(PanelMaterial value)
{
    assign(m_responseAssistantPanelMaterial, value,
           &UserPreferences::responseAssistantPanelMaterialChanged,
           QStringLiteral("responseAssistantPanelMaterial"));
}

void UserPreferences::setDidEnrollVoice(bool value)
{
    assign(m_didEnrollVoice, value, &UserPreferences::didEnrollVoiceChanged,
           QStringLiteral("didEnrollVoice"));
}

// None removes the key but leaves didEnrollVoice alone; applyVoiceEnrollmentState() is the method
// that brings both up to date.
void UserPreferences::setVoiceEnrolledAt(const std::optional<QDateTime> &value)
{
    assign(m_voiceEnrolledAt, value, &UserPreferences::voiceEnrolledAtChanged,
           QStringLiteral("voiceEnrolledAt"));
}

void UserPreferences::setAutoStopRecording(bool value)
{
    assign(m_autoStopRecording, value, &UserPreferences::autoStopRecordingChanged,
           QStringLiteral("autoStopRecording"));
}

void UserPreferences::setAutoStopSilenceSeconds(qint64 value)
{
    assign(m_autoStopSilenceSeconds, value, &UserPreferences::autoStopSilenceSecondsChanged,
           QStringLiteral("autoStopSilenceSeconds"));
}

void UserPreferences::setAutoStopGraceSeconds(qint64 value)
{
    assign(m_autoStopGraceSeconds, value, &UserPreferences::autoStopGraceSecondsChanged,
           QStringLiteral("autoStopGraceSeconds"));
}

void UserPreferences::setMaxRecordingMinutes(qint64 value)
{
    assign(m_maxRecordingMinutes, value, &UserPreferences::maxRecordingMinutesChanged,
           QStringLiteral("maxRecordingMinutes"));
}

void UserPreferences::setLaunchAtLogin(bool value)
{
    assign(m_launchAtLogin, value, &UserPreferences::launchAtLoginChanged,
           QStringLiteral("launchAtLogin"));
}

void UserPreferences::setDidCompleteOnboarding(bool value)
{
    assign(m_didCompleteOnboarding, value, &UserPreferences::didCompleteOnboardingChanged,
           QStringLiteral("didCompleteOnboarding"));
}

void UserPreferences::setRepeatIntervalSeconds(qint64 value)
{
    assign(m_repeatIntervalSeconds, value, &UserPreferences::repeatIntervalSecondsChanged,
           QStringLiteral("repeatIntervalSeconds"));
}

void UserPreferences::setMaxAlertSoundSeconds(qint64 value)
{
    assign(m_maxAlertSoundSeconds, value, &UserPreferences::maxAlertSoundSecondsChanged,
           QStringLiteral("maxAlertSoundSeconds"));
}

void UserPreferences::setAutoDismissAtStart(bool value)
{
    assign(m_autoDismissAtStart, value, &UserPreferences::autoDismissAtStartChanged,
           QStringLiteral("autoDismissAtStart"));
}

void UserPreferences::setShowMenuBarText(bool value)
{
    assign(m_showMenuBarText, value, &UserPreferences::showMenuBarTextChanged,
           QStringLiteral("showMenuBarText"));
}

void UserPreferences::setAlertStyle(AlertStyle value)
{
    assign(m_alertStyle, value, &UserPreferences::alertStyleChanged, QStringLiteral("alertStyle"));
}

void UserPreferences::setRemindersEnabled(bool value)
{
    assign(m_remindersEnabled, value, &UserPreferences::remindersEnabledChanged,
           QStringLiteral("remindersEnabled"));
}

void UserPreferences::setShowAttendees(bool value)
{
    assign(m_showAttendees, value, &UserPreferences::showAttendeesChanged,
           QStringLiteral("showAttendees"));
}

void UserPreferences::setWrapUpEnabled(bool value)
{
    assign(m_wrapUpEnabled, value, &UserPreferences::wrapUpEnabledChanged,
           QStringLiteral("wrapUpEnabled"));
}

void UserPreferences::setWrapUpMinutes(qint64 value)
{
    assign(m_wrapUpMinutes, value, &UserPreferences::wrapUpMinutesChanged,
           QStringLiteral("wrapUpMinutes"));
}

void UserPreferences::setJoinBrowserBundleID(const QString &value)
{
    assign(m_joinBrowserBundleID, value, &UserPreferences::joinBrowserBundleIDChanged,
           QStringLiteral("joinBrowserBundleID"));
}

// Replaces the whole map, so a caller that changes one calendar has to pass the other entries
// along.
void UserPreferences::setPerCalendarLeadTime(const QMap<QString, qint64> &value)
{
    assign(m_perCalendarLeadTime, value, &UserPreferences::perCalendarLeadTimeChanged,
           QStringLiteral("perCalendarLeadTime"));
}

void UserPreferences::setTravelTimePaddingMinutes(qint64 value)
{
    assign(m_travelTimePaddingMinutes, value, &UserPreferences::travelTimePaddingMinutesChanged,
           QStringLiteral("travelTimePaddingMinutes"));
}

void UserPreferences::setSuppressDuringFocus(bool value)
{
    assign(m_suppressDuringFocus, value, &UserPreferences::suppressDuringFocusChanged,
           QStringLiteral("suppressDuringFocus"));
}

// As with the calendars, none removes the key and enables all lists, while an empty set is stored
// and enables no list.
void UserPreferences::setEnabledReminderListIDs(const std::optional<QSet<QString>> &value)
{
    assign(m_enabledReminderListIDs, value, &UserPreferences::enabledReminderListIDsChanged,
           QStringLiteral("enabledReminderListIDs"));
}

// Independent of the other lead times: setLeadTimesSeconds() aligns leadTimeSeconds but not this
// value.
void UserPreferences::setReminderLeadTimeSeconds(qint64 value)
{
    assign(m_reminderLeadTimeSeconds, value, &UserPreferences::reminderLeadTimeSecondsChanged,
           QStringLiteral("reminderLeadTimeSeconds"));
}

void UserPreferences::setSkipDeclined(bool value)
{
    assign(m_skipDeclined, value, &UserPreferences::skipDeclinedChanged,
           QStringLiteral("skipDeclined"));
}

void UserPreferences::setSkipNoAttendees(bool value)
{
    assign(m_skipNoAttendees, value, &UserPreferences::skipNoAttendeesChanged,
           QStringLiteral("skipNoAttendees"));
}

void UserPreferences::setSkipNoJoinURL(bool value)
{
    assign(m_skipNoJoinURL, value, &UserPreferences::skipNoJoinURLChanged,
           QStringLiteral("skipNoJoinURL"));
}

void UserPreferences::setMinDurationMinutes(qint64 value)
{
    assign(m_minDurationMinutes, value, &UserPreferences::minDurationMinutesChanged,
           QStringLiteral("minDurationMinutes"));
}

void UserPreferences::setTitleBlocklist(const QString &value)
{
    assign(m_titleBlocklist, value, &UserPreferences::titleBlocklistChanged,
           QStringLiteral("titleBlocklist"));
}

void UserPreferences::setSmartSilenceOnJoin(bool value)
{
    assign(m_smartSilenceOnJoin, value, &UserPreferences::smartSilenceOnJoinChanged,
           QStringLiteral("smartSilenceOnJoin"));
}

void UserPreferences::setPreMeetingShortcutName(const QString &value)
{
    assign(m_preMeetingShortcutName, value, &UserPreferences::preMeetingShortcutNameChanged,
           QStringLiteral("preMeetingShortcutName"));
}

void UserPreferences::setPreMeetingShortcutMinutes(qint64 value)
{
    assign(m_preMeetingShortcutMinutes, value, &UserPreferences::preMeetingShortcutMinutesChanged,
           QStringLiteral("preMeetingShortcutMinutes"));
}

void UserPreferences::setRequireQuizToDismiss(bool value)
{
    assign(m_requireQuizToDismiss, value, &UserPreferences::requireQuizToDismissChanged,
           QStringLiteral("requireQuizToDismiss"));
}

// Switching this off makes isWithinWorkHours() true for every moment; the days and minutes keep
// their values for when it is switched on again.
void UserPreferences::setWorkHoursEnabled(bool value)
{
    assign(m_workHoursEnabled, value, &UserPreferences::workHoursEnabledChanged,
           QStringLiteral("workHoursEnabled"));
}

// Not checked against the end, because a start after the end has a meaning: isWithinWorkHours()
// reads it as hours that run across midnight.
void UserPreferences::setWorkHoursStartMinute(qint64 value)
{
    assign(m_workHoursStartMinute, value, &UserPreferences::workHoursStartMinuteChanged,
           QStringLiteral("workHoursStartMinute"));
}

// The end minute itself lies outside the hours. Start and end are set one at a time, and in
// between the new value already counts together with the old one.
void UserPreferences::setWorkHoursEndMinute(qint64 value)
{
    assign(m_workHoursEndMinute, value, &UserPreferences::workHoursEndMinuteChanged,
           QStringLiteral("workHoursEndMinute"));
}

// Days use the numbering of calendarWeekday(), Sunday 1 to Saturday 7, not that of QDate. They are
// stored as an ascending list; {6, 2} becomes [2, 6].
void UserPreferences::setWorkHoursDays(const QSet<qint64> &value)
{
    assign(m_workHoursDays, value, &UserPreferences::workHoursDaysChanged,
           QStringLiteral("workHoursDays"));
}

} // namespace quenrow
