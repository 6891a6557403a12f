/*
 * Runs the preferences object against a file-backed defaults store in an isolated home. It covers
 * the default of each setting, the reading of values with a wrong type or range, the form in which
 * values are written, and the logic that spans several keys: lead times, work hours, calendar
 * choices, voice enrollment and the profile migration. A typical test fills the store, creates the
 * preferences, assigns through setters or Qt properties, and checks both the getter and the stored
 * value. Creating the preferences can itself write keys, so tests that count later writes attach
 * their spy afterwards.
 */
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"
#include "support/IsolatedHome.h"

#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

using StringSet = QSet<QString>;
using OptionalStringSet = std::optional<QSet<QString>>;
using IntList = QList<qint64>;
using IntSet = QSet<qint64>;
using StringMap = QMap<QString, QString>;
using IntMap = QMap<QString, qint64>;

// The variant holds exactly the type T. An empty std::optional therefore gives a valid variant
// containing an empty optional, which is not the same as the invalid variant from none().
template<typename T>
QVariant v(const T &value)
{
    return QVariant::fromValue(value);
}

// An invalid variant stands for an absent key or a missing value in the data tables.
QVariant none()
{
    return QVariant();
}

QStringList settingNames(const QObject &object)
{
    QStringList names;
    const QMetaObject *meta = object.metaObject();
    // Starting at propertyOffset() leaves out inherited properties such as QObject's objectName.
    // The names come in the order in which the class declares its properties.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        names << QString::fromLatin1(meta->property(i).name());
    return names;
}

// The enrollment store as the preferences see it.
struct FakeEnrollmentStore
{
    struct Marker
    {
        QDateTime enrolledAt;
    };
    // The flag and the marker are set separately, so a test can build an enrollment whose marker
    // is missing.
    bool enrolled = false;
    std::optional<Marker> marker;

    bool hasEnrollment() const { return enrolled; }
    // Without an enrollment the marker stays hidden even if one is set. The row "audio without
    // marker" relies on this: it supplies a date but must see none.
    std::optional<Marker> loadMarker() const { return enrolled ? marker : std::nullopt; }
};

// Stored as true once the profile migration has run. It is a key of its own beside the settings,
// and profileMigration presets it to steer that step.
const QString migrationFlag = QStringLiteral("responseAssistantInterviewV2MigrationCompleted");

} // namespace

class TestUserPreferences : public QObject
{
    Q_OBJECT

private:
    // The home is declared before the store, so the store is destroyed first should cleanup() not
    // have run. The hub lives as long as the test object and is shared by all tests, which is
    // harmless to the counts because each spy starts at zero.
    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    NotificationHub m_hub;

    // Needs m_home, so it can be called only between init() and cleanup().
    QString defaultsPath() const
    {
        return m_home->configHome() + QStringLiteral("/org.quenrow.Quenrow/defaults.json");
    }

    // Fills the store as an earlier run, a hand edit or the sync mirror left it.
    void store(const QVariantMap &values)
    {
        // A failed QVERIFY leaves only this helper. The failure is recorded, but the calling test
        // runs on.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QVERIFY(m_defaults->setValue(it.key(), it.value()));
    }

    // Each call builds a new object over the same store and hub, so a second call plays a second
    // launch. The object works on the store passed by reference, so it must not be used after
    // m_defaults has been replaced.
    std::unique_ptr<UserPreferences> create()
    {
        return std::make_unique<UserPreferences>(*m_defaults, m_hub);
    }

private Q_SLOTS:
    // Qt Test calls this before every test and every data row, so no row sees what another has
    // stored. The home has to exist first because the path of the store is derived from it.
    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_defaults = std::make_unique<UserDefaults>(defaultsPath());
    }
    // The reverse order of init(): the store goes before the home that contains its file.
    void cleanup()
    {
        m_defaults.reset();
        m_home.reset();
    }

    void emptyStoreGivesEveryDefault_data()
    {
        QTest::addColumn<QVariant>("expected");
        // Each name is both the row name and the Qt property that is read. The variant column lets
        // one test cover settings of different types. Work hours are minutes after midnight, so
        // 540 is 09:00 and 1020 is 17:00. Weekdays count from Sunday as 1, so 2 to 6 means Monday
        // to Friday. The table has 73 rows, matching the count in
        // settingsAreTheSeventyThreeKeysInOrder; a new setting needs a row here and a new count
        // there.
        const QList<std::pair<const char *, QVariant>> table = {
            {"enabledCalendarIDs", v(OptionalStringSet())},
            {"leadTimeSeconds", v(qint64(60))},
            {"leadTimesSeconds", v(IntList {60})},
            {"soundName", v(QStringLiteral("Submarine"))},
            {"micDeviceUID", v(std::optional<QString>())},
            {"autoRecordMeetings", v(true)},
            {"showTomorrowInMenu", v(false)},
            {"didAskRecordingPermissions", v(false)},
            {"monologueNudgeEnabled", v(false)},
            {"monologueNudgeThresholdSeconds", v(qint64(60))},
            {"monologueNudgeSilenceResetSeconds", v(qint64(2))},
            {"monologueNudgeAutoDismissSeconds", v(qint64(10))},
            {"monologueNudgeRepeatSeconds", v(qint64(0))},
            {"betaChannelEnabled", v(false)},
            {"responseAssistantEnabled", v(false)},
            {"responseAssistantActiveProfileID", v(QStringLiteral("interview-v2"))},
            {"responseAssistantTranscriptWindowMinutes", v(qint64(75))},
            {"responseAssistantProvider", v(ResponseAssistantProvider::anthropic)},
            {"responseAssistantModel", v(QStringLiteral("claude-sonnet-5"))},
            {"responseAssistantOpenAIModel", v(QStringLiteral("gpt-5.6-sol"))},
            {"responseAssistantVerbosity", v(ResponseAssistantVerbosity::terse)},
            {"responseAssistantPanelWidth", v(qint64(480))},
            {"responseAssistantFontSize", v(qint64(17))},
            {"responseAssistantFastMode", v(false)},
            {"responseAssistantDoubleClickEnabled", v(false)},
            {"responseAssistantDoubleClickEffort", v(ResponseAssistantDoubleClickEffort::high)},
            {"responseAssistantPreWarm", v(false)},
            {"responseAssistantSystemPromptOverride", v(QString())},
            {"responseAssistantSharedInstructionsOverrides", v(StringMap())},
            {"responseAssistantBulletCount", v(qint64(5))},
            {"responseAssistantWordMin", v(qint64(15))},
            {"responseAssistantWordMax", v(qint64(20))},
            {"responseAssistantEffort", v(ResponseEffort::fastest)},
            {"responseAssistantPanelOriginX", v(std::optional<double>())},
            {"responseAssistantPanelOriginY", v(std::optional<double>())},
            {"responseAssistantPanelOpacity", v(1.0)},
            {"responseAssistantPanelMaterial", v(PanelMaterial::regular)},
            {"didEnrollVoice", v(false)},
            {"voiceEnrolledAt", v(std::optional<QDateTime>())},
            {"autoStopRecording", v(true)},
            {"autoStopSilenceSeconds", v(qint64(120))},
            {"autoStopGraceSeconds", v(qint64(300))},
            {"maxRecordingMinutes", v(qint64(90))},
            {"launchAtLogin", v(false)},
            {"didCompleteOnboarding", v(false)},
            {"repeatIntervalSeconds", v(qint64(8))},
            {"maxAlertSoundSeconds", v(qint64(300))},
            {"autoDismissAtStart", v(false)},
            {"showMenuBarText", v(false)},
            {"alertStyle", v(AlertStyle::midnight)},
            {"remindersEnabled", v(false)},
            {"showAttendees", v(true)},
            {"wrapUpEnabled", v(false)},
            {"wrapUpMinutes", v(qint64(5))},
            {"joinBrowserBundleID", v(QString())},
            {"perCalendarLeadTime", v(IntMap())},
            {"travelTimePaddingMinutes", v(qint64(0))},
            {"suppressDuringFocus", v(false)},
            {"enabledReminderListIDs", v(OptionalStringSet())},
            {"reminderLeadTimeSeconds", v(qint64(0))},
            {"skipDeclined", v(true)},
            {"skipNoAttendees", v(false)},
            {"skipNoJoinURL", v(false)},
            {"minDurationMinutes", v(qint64(0))},
            {"titleBlocklist", v(QString())},
            {"smartSilenceOnJoin", v(true)},
            {"preMeetingShortcutName", v(QString())},
            {"preMeetingShortcutMinutes", v(qint64(2))},
            {"requireQuizToDismiss", v(false)},
            {"workHoursEnabled", v(false)},
            {"workHoursStartMinute", v(qint64(540))},
            {"workHoursEndMinute", v(qint64(1020))},
            {"workHoursDays", v(IntSet {2, 3, 4, 5, 6})},
        };
        for (const auto &[name, expected] : table)
            QTest::newRow(name) << expected;
    }

    void emptyStoreGivesEveryDefault()
    {
        QFETCH(QVariant, expected);
        const auto prefs = create();
        const QVariant actual = prefs->property(QTest::currentDataTag());
        // property() returns an invalid variant for an unknown name, so a misspelled row gets this
        // message instead of a confusing comparison.
        QVERIFY2(actual.isValid(), "no such setting");
        QCOMPARE(actual, expected);
    }

    void settingsAreTheSeventyThreeKeysInOrder()
    {
        const auto prefs = create();
        const QStringList names = settingNames(*prefs);
        // Adding or removing a property changes this count. The checks on the first, the sixteenth
        // (index 15) and the last name catch a shift in the declaration order.
        QCOMPARE(names.size(), 73);
        QCOMPARE(names.first(), QStringLiteral("enabledCalendarIDs"));
        QCOMPARE(names.at(15), QStringLiteral("responseAssistantActiveProfileID"));
        QCOMPARE(names.last(), QStringLiteral("workHoursDays"));
    }

    void creationOverEmptyStoreWritesOnlyTheMigration()
    {
        // Attached before create() on purpose, because here the writes made during construction
        // are what is counted.
        QSignalSpy spy(m_defaults.get(), &UserDefaults::changed);
        const auto prefs = create();
        QCOMPARE(m_defaults->dictionaryRepresentation(),
                 (QVariantMap {{QStringLiteral("responseAssistantActiveProfileID"),
                                QStringLiteral("interview-v2")},
                               {migrationFlag, true}}));
        // One signal for each of the two keys. The other settings get their defaults without being
        // written.
        QCOMPARE(spy.count(), 2);
        // A second store opened on the same path reads the file, so this shows that both keys have
        // reached the disk while the first store is still open.
        QCOMPARE(UserDefaults(defaultsPath()).dictionaryRepresentation(),
                 m_defaults->dictionaryRepresentation());
    }

    void corruptDefaultsFileStartsOnDefaults()
    {
        // Closes the store that init() opened, so that the file can be written by hand and then
        // loaded from the start.
        m_defaults.reset();
        // The directory may not exist yet, as nothing has been stored in this home.
        QVERIFY(QDir().mkpath(QFileInfo(defaultsPath()).absolutePath()));
        QFile file(defaultsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Both braces stay open, so the text is not valid JSON although a sound name can be read
        // in it. The test expects "Submarine", not "Glass": nothing is salvaged from a damaged
        // file.
        file.write("{\"soundName\" : {\"string\":\"Glass\"");
        file.close();

        m_defaults = std::make_unique<UserDefaults>(defaultsPath());
        const auto prefs = create();
        QCOMPARE(prefs->soundName(), QStringLiteral("Submarine"));
        QCOMPARE(prefs->leadTimesSeconds(), IntList {60});
        // The damaged file is kept under a new name with a suffix, and exactly one such copy may
        // appear.
        const QStringList aside =
            QFileInfo(defaultsPath())
                .dir()
                .entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
    }

    void readRules_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QVariant>("expected");

        // Stores one key and reads the setting of the same name. Rows that need two stored keys
        // build their map themselves.
        auto row = [](const char *name, const QString &key, const QVariant &value,
                      const QVariant &expected) {
            QTest::newRow(name) << QVariantMap {{key, value}} << key << expected;
        };
        const QString lead = QStringLiteral("leadTimeSeconds");
        // An integer setting takes a number only if it is whole and fits: 45.0 reads as 45, while
        // 45.5 and 1e30 give the default 60. Text, Booleans and arrays are not converted either,
        // so true does not become 1.
        row("int from text", lead, QStringLiteral("45"), v(qint64(60)));
        row("int from integral double", lead, 45.0, v(qint64(45)));
        row("int from fractional double", lead, 45.5, v(qint64(60)));
        row("int from Boolean", lead, true, v(qint64(60)));
        row("int from huge double", lead, 1e30, v(qint64(60)));
        row("int from array", lead, QVariantList {45}, v(qint64(60)));

        const QString leads = QStringLiteral("leadTimesSeconds");
        // Reading cleans the list up: {300, 60, 300, 900, 120} loses the duplicate 300, is sorted
        // to {900, 300, 120, 60} and is cut to the three longest.
        QTest::newRow("lead times sorted, distinct, three longest")
            << QVariantMap {{leads, QVariantList {300, 60, 300, 900, 120}}, {lead, 45}} << leads
            << v(IntList {900, 300, 120});
        // Reading does not tie the two keys together. The single lead time stays 45 although the
        // list begins with 900; they are matched only when a list is assigned.
        QTest::newRow("lead time not aligned to the list")
            << QVariantMap {{leads, QVariantList {300, 60, 300, 900, 120}}, {lead, 45}} << lead
            << v(qint64(45));
        // An empty stored list counts as no list, so the result is built from the single lead
        // time, here {45}.
        QTest::newRow("empty lead times: the single lead time")
            << QVariantMap {{leads, QVariantList {}}, {lead, 45}} << leads << v(IntList {45});
        // One element of a wrong type discards the whole list, including the valid 300. The result
        // falls back to the single lead time, which is unset here and so gives 60.
        row("lead times with a text element", leads, QVariantList {300, QStringLiteral("x")},
            v(IntList {60}));
        row("lead times with integral doubles", leads, QVariantList {300.0, 60},
            v(IntList {300, 60}));

        // An absent set and an empty set differ: no value means that no choice was made, and an
        // empty set means that nothing is chosen. A value of the wrong type, or a list with one
        // wrong element, reads as no choice, not as an empty one.
        const QString calendars = QStringLiteral("enabledCalendarIDs");
        row("calendars stored as text", calendars, QStringLiteral("a"), v(OptionalStringSet()));
        row("calendars stored empty", calendars, QVariantList {},
            v(OptionalStringSet(StringSet {})));
        row("calendars with a number", calendars, QVariantList {QStringLiteral("a"), 1},
            v(OptionalStringSet()));
        row("calendars", calendars, QVariantList {QStringLiteral("a"), QStringLiteral("a")},
            v(OptionalStringSet(StringSet {QStringLiteral("a")})));

        // Maps follow the rule of the lists: one value of a wrong type empties the result, even
        // though "a" has a valid 300. Whole doubles are accepted as integers.
        const QString perCalendar = QStringLiteral("perCalendarLeadTime");
        row("per-calendar map with one text value", perCalendar,
            QVariantMap {{QStringLiteral("a"), 300}, {QStringLiteral("b"), QStringLiteral("x")}},
            v(IntMap()));
        row("per-calendar map", perCalendar, QVariantMap {{QStringLiteral("a"), 300.0}},
            v(IntMap {{QStringLiteral("a"), 300}}));
        const QString overrides = QStringLiteral("responseAssistantSharedInstructionsOverrides");
        row("overrides with a number", overrides, QVariantMap {{QStringLiteral("p"), 1}},
            v(StringMap()));

        // Whole numbers are clamped to 12 to 28, so 40 gives 28 and 5 gives 12. A fractional 20.5
        // lies within the range but is not an integer, so it gives the default 17 instead of being
        // rounded.
        const QString font = QStringLiteral("responseAssistantFontSize");
        row("font size above range", font, 40, v(qint64(28)));
        row("font size below range", font, 5, v(qint64(12)));
        row("font size in range", font, 20, v(qint64(20)));
        row("font size fractional", font, 20.5, v(qint64(17)));

        // A text that is not exactly a known model reads as the default. Capitals and a leading
        // space are enough to miss, as the rows with claude-opus-5 show.
        const QString model = QStringLiteral("responseAssistantModel");
        row("unknown Anthropic model", model, QStringLiteral("claude-opus-4"),
            v(QStringLiteral("claude-sonnet-5")));
        row("Anthropic model in capitals", model, QStringLiteral("CLAUDE-OPUS-5"),
            v(QStringLiteral("claude-sonnet-5")));
        row("Anthropic model with a space", model, QStringLiteral(" claude-opus-5"),
            v(QStringLiteral("claude-sonnet-5")));
        row("Anthropic model", model, QStringLiteral("claude-haiku-4-5"),
            v(QStringLiteral("claude-haiku-4-5")));
        const QString openAIModel = QStringLiteral("responseAssistantOpenAIModel");
        row("unknown OpenAI model", openAIModel, QStringLiteral("gpt-4o"),
            v(QStringLiteral("gpt-5.6-sol")));
        row("OpenAI model", openAIModel, QStringLiteral("gpt-6-astra"),
            v(QStringLiteral("gpt-6-astra")));

        // Enums are stored by their lower-case raw text. "Glass" misses the existing style
        // "glass", and a number is not taken as a position in the enum.
        const QString style = QStringLiteral("alertStyle");
        row("style in other case", style, QStringLiteral("Glass"), v(AlertStyle::midnight));
        row("style", style, QStringLiteral("spotlight"), v(AlertStyle::spotlight));
        row("style as number", style, 2, v(AlertStyle::midnight));
        const QString provider = QStringLiteral("responseAssistantProvider");
        row("provider", provider, QStringLiteral("openai"), v(ResponseAssistantProvider::openAI));
        // The display name "OpenAI" is not the raw value "openai", so the provider falls back to
        // the default.
        row("provider by display name", provider, QStringLiteral("OpenAI"),
            v(ResponseAssistantProvider::anthropic));
        row("effort", QStringLiteral("responseAssistantEffort"), QStringLiteral("balanced"),
            v(ResponseEffort::balanced));
        row("effort label", QStringLiteral("responseAssistantEffort"), QStringLiteral("Balanced"),
            v(ResponseEffort::fastest));
        row("material unknown", QStringLiteral("responseAssistantPanelMaterial"),
            QStringLiteral("frosted"), v(PanelMaterial::regular));
        row("material", QStringLiteral("responseAssistantPanelMaterial"), QStringLiteral("sheer"),
            v(PanelMaterial::sheer));
        row("double-click effort", QStringLiteral("responseAssistantDoubleClickEffort"),
            QStringLiteral("xhigh"), v(ResponseAssistantDoubleClickEffort::xhigh));
        row("double-click effort in capitals", QStringLiteral("responseAssistantDoubleClickEffort"),
            QStringLiteral("XHIGH"), v(ResponseAssistantDoubleClickEffort::high));
        row("verbosity", QStringLiteral("responseAssistantVerbosity"),
            QStringLiteral("conversational"), v(ResponseAssistantVerbosity::conversational));

        const QString attendees = QStringLiteral("showAttendees"); // strict, default true
        // The default is true, so a result of true here means that the stored value was refused.
        // Only a real Boolean or a zero takes effect in these rows; the text "NO" and the number 2
        // leave the default in place.
        row("strict Boolean from text NO", attendees, QStringLiteral("NO"), v(true));
        row("strict Boolean from 0", attendees, 0, v(false));
        row("strict Boolean from 0.0", attendees, 0.0, v(false));
        row("strict Boolean from 2", attendees, 2, v(true));
        row("strict Boolean", attendees, false, v(false));
        const QString reminders = QStringLiteral("remindersEnabled"); // lenient
        // The default is false, so true shows that the value was converted. Text such as "YES" and
        // any non-zero number like 2 count as true here, unlike in the strict case; an array still
        // gives false.
        row("lenient Boolean from text YES", reminders, QStringLiteral("YES"), v(true));
        row("lenient Boolean from text no", reminders, QStringLiteral("no"), v(false));
        row("lenient Boolean from 2", reminders, 2, v(true));
        row("lenient Boolean from array", reminders, QVariantList {true}, v(false));

        const QString days = QStringLiteral("workHoursDays");
        // An empty list of days reads as unset and gives Monday to Friday, unlike the empty
        // calendar list, which is kept as an empty choice.
        row("work days empty", days, QVariantList {}, v(IntSet {2, 3, 4, 5, 6}));
        // Numbers outside 1 to 7 are not filtered out on reading. The work-hours check copes with
        // them because they match no weekday.
        row("work days out of range kept", days, QVariantList {0, 8}, v(IntSet {0, 8}));
        row("work days with text", days, QVariantList {2, QStringLiteral("3")},
            v(IntSet {2, 3, 4, 5, 6}));
        row("work days", days, QVariantList {1, 7, 7}, v(IntSet {1, 7}));

        const QString originX = QStringLiteral("responseAssistantPanelOriginX");
        row("double from integer", originX, 12, v(std::optional<double>(12.0)));
        row("double from text", originX, QStringLiteral("12"), v(std::optional<double>()));
        // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. The value is refused
        // instead of being rounded to a neighbour.
        row("double from int beyond 2^53", originX, qint64(9007199254740993),
            v(std::optional<double>()));
        row("opacity", QStringLiteral("responseAssistantPanelOpacity"), 0.25, v(0.25));

        // Text settings do accept numbers, turning 45 into "45", although number settings do not
        // accept text. An array has no text form and gives the default.
        row("string from number", QStringLiteral("soundName"), 45, v(QStringLiteral("45")));
        row("string from array", QStringLiteral("soundName"), QVariantList {},
            v(QStringLiteral("Submarine")));
        row("optional string from number", QStringLiteral("micDeviceUID"), 7,
            v(std::optional<QString>(QStringLiteral("7"))));
        // Only a stored date counts as a date. The same moment written as ISO text reads as no
        // value.
        const QDateTime date(QDate(2025, 3, 1), QTime(10, 20, 30), Qt::UTC);
        row("date", QStringLiteral("voiceEnrolledAt"), date, v(std::optional<QDateTime>(date)));
        row("date from text", QStringLiteral("voiceEnrolledAt"),
            QStringLiteral("2025-03-01T10:20:30Z"), v(std::optional<QDateTime>()));
    }

    void readRules()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, setting);
        QFETCH(QVariant, expected);
        // The values have to be in the store before create(), as they would be at a real launch.
        store(stored);
        const auto prefs = create();
        QCOMPARE(prefs->property(setting.toLatin1()), expected);
    }

    void unknownModelTextStaysStoredUntilAssigned()
    {
        // Reading an unknown model falls back without repairing the store, so the old text stays
        // there after construction.
        store({{QStringLiteral("responseAssistantModel"), QStringLiteral("claude-opus-4")}});
        const auto prefs = create();
        QCOMPARE(m_defaults->value(QStringLiteral("responseAssistantModel")),
                 QVariant(QStringLiteral("claude-opus-4")));
        // Assigning the value just read looks like a no-op but writes the fallback, which replaces
        // the unknown text for good.
        prefs->setResponseAssistantModel(prefs->responseAssistantModel());
        QCOMPARE(m_defaults->value(QStringLiteral("responseAssistantModel")),
                 QVariant(QStringLiteral("claude-sonnet-5")));
    }

    void everySettingWritesOnlyItsOwnKey()
    {
        // Assigning the current value still writes, and exactly one key: its name.
        const auto prefs = create();
        // Attached after create() so that the two migration writes are not counted.
        QSignalSpy spy(m_defaults.get(), &UserDefaults::changed);
        for (const QString &name : settingNames(*prefs)) {
            spy.clear();
            const QByteArray property = name.toLatin1();
            // For a setting without a value, such as micDeviceUID, this assigns an empty optional,
            // and that too must give one signal. The lead-time list can write a second key, but
            // not here: its first element 60 equals the single lead time.
            QVERIFY(prefs->setProperty(property, prefs->property(property)));
            QCOMPARE(spy.count(), 1);
            // The first argument of the signal is the key, so this ties each property name to the
            // key it is stored under.
            QCOMPARE(spy.at(0).at(0).toString(), name);
        }
    }

    void writeForms_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QVariant>("assigned");
        QTest::addColumn<QVariant>("storedForm"); // invalid: key removed

        auto row = [](const char *name, const char *setting, const QVariant &assigned,
                      const QVariant &stored) {
            QTest::newRow(name) << QString::fromLatin1(setting) << assigned << stored;
        };
        row("Int", "leadTimeSeconds", v(qint64(45)), QVariant(qint64(45)));
        row("Bool", "autoRecordMeetings", v(false), QVariant(false));
        row("Double", "responseAssistantPanelOpacity", v(0.5), QVariant(0.5));
        // A whole opacity must not be stored as the integer 1. The type check in writeForms is
        // what catches this.
        row("integral Double stays a double", "responseAssistantPanelOpacity", v(1.0),
            QVariant(1.0));
        row("optional Double", "responseAssistantPanelOriginX", v(std::optional<double>(-12.5)),
            QVariant(-12.5));
        // An empty optional removes the key, leaving no null or empty placeholder in the store.
        row("optional Double none", "responseAssistantPanelOriginY", v(std::optional<double>()),
            none());
        row("string", "soundName", v(QStringLiteral("custom:bell.wav")),
            QVariant(QStringLiteral("custom:bell.wav")));
        row("optional string", "micDeviceUID", v(std::optional<QString>(QStringLiteral("usb"))),
            QVariant(QStringLiteral("usb")));
        row("optional string none", "micDeviceUID", v(std::optional<QString>()), none());
        row("alert style", "alertStyle", v(AlertStyle::glass), QVariant(QStringLiteral("glass")));
        row("provider", "responseAssistantProvider", v(ResponseAssistantProvider::openAI),
            QVariant(QStringLiteral("openai")));
        row("verbosity", "responseAssistantVerbosity", v(ResponseAssistantVerbosity::standard),
            QVariant(QStringLiteral("standard")));
        row("double-click effort", "responseAssistantDoubleClickEffort",
            v(ResponseAssistantDoubleClickEffort::xhigh), QVariant(QStringLiteral("xhigh")));
        row("effort", "responseAssistantEffort", v(ResponseEffort::thorough),
            QVariant(QStringLiteral("thorough")));
        row("material", "responseAssistantPanelMaterial", v(PanelMaterial::heavy),
            QVariant(QStringLiteral("heavy")));
        // The list is already sorted, distinct and short enough. One that the setter would
        // rearrange could not read back as the value assigned.
        row("lead-time list in list order", "leadTimesSeconds", v(IntList {600, 60}),
            QVariant(QVariantList {qint64(600), qint64(60)}));
        // A set has no order of its own, so it is written sorted: {b, a} becomes [a, b]. The
        // stored form is then the same for equal sets.
        row("string set", "enabledCalendarIDs",
            v(OptionalStringSet(StringSet {QStringLiteral("b"), QStringLiteral("a")})),
            QVariant(QVariantList {QStringLiteral("a"), QStringLiteral("b")}));
        row("string set none", "enabledReminderListIDs", v(OptionalStringSet()), none());
        row("Int set sorted ascending", "workHoursDays", v(IntSet {6, 2, 4}),
            QVariant(QVariantList {qint64(2), qint64(4), qint64(6)}));
        row("Int map", "perCalendarLeadTime", v(IntMap {{QStringLiteral("cal"), 300}}),
            QVariant(QVariantMap {{QStringLiteral("cal"), qint64(300)}}));
        row("text map", "responseAssistantSharedInstructionsOverrides",
            v(StringMap {{QStringLiteral("interview"), QStringLiteral("Be brief.")}}),
            QVariant(QVariantMap {{QStringLiteral("interview"), QStringLiteral("Be brief.")}}));
        // The 500 milliseconds are there to show that a date keeps its fraction of a second
        // through the file.
        const QDateTime date(QDate(2025, 3, 1), QTime(10, 20, 30, 500), Qt::UTC);
        row("date", "voiceEnrolledAt", v(std::optional<QDateTime>(date)), QVariant(date));
        row("date none", "voiceEnrolledAt", v(std::optional<QDateTime>()), none());
    }

    void writeForms()
    {
        QFETCH(QString, setting);
        QFETCH(QVariant, assigned);
        QFETCH(QVariant, storedForm);
        {
            // The inner block ends the life of this object before the store that it refers to is
            // replaced below.
            const auto prefs = create();
            QVERIFY(prefs->setProperty(setting.toLatin1(), assigned));
            const QVariant stored = m_defaults->value(setting);
            // The type is compared apart from the value because QVariant treats numbers of
            // different types as equal: 1.0 and 1 would pass the next check.
            QCOMPARE(stored.typeId(), storedForm.typeId());
            QCOMPARE(stored, storedForm);
        }
        // What was written reads back as the value assigned, also from the file.
        m_defaults = std::make_unique<UserDefaults>(defaultsPath());
        // The new store was constructed while the old one still existed, so the value must have
        // reached the file when it was set, not when the old store was closed.
        QCOMPARE(create()->property(setting.toLatin1()), assigned);
    }

    void changeSignalCarriesTheNewValueBeforeItIsInPlace()
    {
        const auto prefs = create();
        QString seenInside;
        QString carried;
        // The signal is sent before the getter changes. A handler has to use the argument it
        // receives; calling soundName() inside it still gives "Submarine".
        connect(prefs.get(), &UserPreferences::soundNameChanged, this, [&](const QString &value) {
            seenInside = prefs->soundName();
            carried = value;
        });
        prefs->setSoundName(QStringLiteral("Glass"));
        QCOMPARE(seenInside, QStringLiteral("Submarine"));
        QCOMPARE(carried, QStringLiteral("Glass"));
        QCOMPARE(prefs->soundName(), QStringLiteral("Glass"));
    }

    void leadTimeAssignment_data()
    {
        QTest::addColumn<qint64>("initialLeadTime");
        QTest::addColumn<IntList>("assigned");
        QTest::addColumn<IntList>("stored");
        QTest::addColumn<qint64>("leadTime");
        QTest::addColumn<QStringList>("writtenKeys");

        const QString list = QStringLiteral("leadTimesSeconds");
        const QString single = QStringLiteral("leadTimeSeconds");
        // {60, 300, 60, 600, 120} loses the second 60, is sorted longest first and is cut to
        // three, giving {600, 300, 120}. The first element, 600, is then copied to the single lead
        // time. The list key is written before the single key.
        QTest::newRow("normalised and mirrored")
            << qint64(60) << IntList {60, 300, 60, 600, 120} << IntList {600, 300, 120}
            << qint64(600) << QStringList {list, single};
        // With no first element to copy, the lead time stays 90. The getter returns the empty list
        // after this assignment, whereas preferences created over a stored empty list read the
        // single lead time instead.
        QTest::newRow("empty list leaves the lead time")
            << qint64(90) << IntList {} << IntList {} << qint64(90) << QStringList {list};
        // The single key is skipped when it already holds the first element, so only the list is
        // written.
        QTest::newRow("first element already the lead time")
            << qint64(120) << IntList {120, 30} << IntList {120, 30} << qint64(120)
            << QStringList {list};
        QTest::newRow("already normalised")
            << qint64(60) << IntList {900, 300} << IntList {900, 300} << qint64(900)
            << QStringList {list, single};
    }

    void leadTimeAssignment()
    {
        QFETCH(qint64, initialLeadTime);
        QFETCH(IntList, assigned);
        QFETCH(IntList, stored);
        QFETCH(qint64, leadTime);
        QFETCH(QStringList, writtenKeys);
        // The lead time is stored explicitly so that the last check finds it in the store even in
        // rows where the assignment does not write it.
        store({{QStringLiteral("leadTimeSeconds"), initialLeadTime}});
        const auto prefs = create();
        QSignalSpy writes(m_defaults.get(), &UserDefaults::changed);

        prefs->setLeadTimesSeconds(assigned);

        QCOMPARE(prefs->leadTimesSeconds(), stored);
        QCOMPARE(prefs->leadTimeSeconds(), leadTime);
        QStringList keys;
        // The spy keeps the signals in the order they were sent, so the comparison checks the
        // order of the writes as well as the keys.
        for (const auto &write : writes)
            keys << write.at(0).toString();
        QCOMPARE(keys, writtenKeys);
        QVariantList storedForm;
        // The store holds lists as QVariantList, so the expected numbers are wrapped one by one
        // before comparing.
        for (const qint64 value : stored)
            storedForm << value;
        QCOMPARE(m_defaults->value(QStringLiteral("leadTimesSeconds")), QVariant(storedForm));
        QCOMPARE(m_defaults->value(QStringLiteral("leadTimeSeconds")), QVariant(leadTime));
    }

    void leadTimeAssignmentLeavesTheList()
    {
        const auto prefs = create();
        // The link works one way: assigning a list updates the single lead time, but assigning the
        // single value neither changes nor writes the list.
        prefs->setLeadTimeSeconds(300);
        QCOMPARE(prefs->leadTimesSeconds(), IntList {60});
        QVERIFY(!m_defaults->contains(QStringLiteral("leadTimesSeconds")));
    }

    void fontSizeIsClampedOnAssignment_data()
    {
        QTest::addColumn<qint64>("assigned");
        QTest::addColumn<qint64>("stored");
        // Both limits belong to the range: 12 and 28 stay as they are, while values beyond them,
        // including negative ones, move to the nearer limit.
        QTest::newRow("40") << qint64(40) << qint64(28);
        QTest::newRow("5") << qint64(5) << qint64(12);
        QTest::newRow("12") << qint64(12) << qint64(12);
        QTest::newRow("28") << qint64(28) << qint64(28);
        QTest::newRow("-1") << qint64(-1) << qint64(12);
    }

    void fontSizeIsClampedOnAssignment()
    {
        QFETCH(qint64, assigned);
        QFETCH(qint64, stored);
        const auto prefs = create();
        QSignalSpy writes(m_defaults.get(), &UserDefaults::changed);
        prefs->setResponseAssistantFontSize(assigned);
        QCOMPARE(prefs->responseAssistantFontSize(), stored);
        // The clamped number is what gets stored, so 40 is kept as 28 and does not depend on being
        // clamped again when read. The next check shows that this takes a single write, not one
        // for the raw value and another for the corrected one.
        QCOMPARE(m_defaults->value(QStringLiteral("responseAssistantFontSize")), QVariant(stored));
        QCOMPARE(writes.count(), 1);
    }

    void betaAndAssistantSwitchesNotifyOnEveryAssignment()
    {
        const auto prefs = create();
        QSignalSpy beta(&m_hub, &NotificationHub::quenrowBetaChannelChanged);
        QSignalSpy assistant(&m_hub, &NotificationHub::quenrowResponseAssistantChanged);
        bool keyWrittenFirst = false;
        // Reads the store from inside the notification. It finds true only if the key was written
        // before the hub posted, so listeners may rely on the stored value.
        connect(&m_hub, &NotificationHub::quenrowBetaChannelChanged, this, [&] {
            keyWrittenFirst = m_defaults->boolValue(QStringLiteral("betaChannelEnabled"));
        });

        prefs->setBetaChannelEnabled(true);
        QVERIFY(keyWrittenFirst);
        prefs->setBetaChannelEnabled(true); // unchanged, still posted
        // The switch is off by default, so this assigns an unchanged value and still counts as the
        // one assistant notification.
        prefs->setResponseAssistantEnabled(false);
        // Neither of these two settings may post on the hub, not even fast mode, although it
        // belongs to the assistant. The counts below would show it.
        prefs->setShowAttendees(false);
        prefs->setResponseAssistantFastMode(true);

        QCOMPARE(beta.count(), 2);
        QCOMPARE(assistant.count(), 1);
    }

    void workHours_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<IntSet>("days");
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<bool>("within");

        // The rows use a zone with an offset from UTC, so that mixing up local time and UTC
        // changes results.
        const QTimeZone zone("Europe/Berlin");
        const IntSet weekdays {2, 3, 4, 5, 6};
        auto at = [&](const char *date, int hour, int minute) {
            return QDateTime(QDate::fromString(QString::fromLatin1(date), Qt::ISODate),
                             QTime(hour, minute), zone);
        };
        // 2026-03-02 is a Monday, 03-03 a Tuesday, 03-06 a Friday, 03-07 a Saturday.
        auto day = [&](const char *name, const char *date, int h, int m, bool within) {
            // The window runs from 540 (09:00) to 1020 (17:00). The start belongs to it and the
            // end does not: 09:00 and 16:59 are within, 08:59 and 17:00 are not.
            QTest::newRow(name) << true << qint64(540) << qint64(1020) << weekdays << at(date, h, m)
                                << within;
        };
        day("Monday 08:59", "2026-03-02", 8, 59, false);
        day("Monday 09:00", "2026-03-02", 9, 0, true);
        day("Monday 16:59", "2026-03-02", 16, 59, true);
        day("Monday 17:00", "2026-03-02", 17, 0, false);
        day("Saturday 10:00", "2026-03-07", 10, 0, false);
        day("Sunday 10:00", "2026-03-01", 10, 0, false);

        auto night = [&](const char *name, const char *date, int h, int m, bool within) {
            // The start, 1320 (22:00), is later than the end, 360 (06:00), so the window runs over
            // midnight: a time is within if it is at or after the start, or before the end.
            QTest::newRow(name) << true << qint64(1320) << qint64(360) << weekdays << at(date, h, m)
                                << within;
        };
        night("overnight Friday 23:00", "2026-03-06", 23, 0, true);
        // The weekday is that of the moment itself, not of the evening when the window began.
        // Saturday 02:00 is outside although Friday is listed, while Tuesday 05:59 counts as
        // Tuesday.
        night("overnight Saturday 02:00", "2026-03-07", 2, 0, false);
        night("overnight Tuesday 05:59", "2026-03-03", 5, 59, true);
        night("overnight Tuesday 06:00", "2026-03-03", 6, 0, false);
        night("overnight Tuesday 12:00", "2026-03-03", 12, 0, false);

        // Equal limits make an empty window, not a whole day, and the next row shows the same for
        // midnight.
        QTest::newRow("start equals end")
            << true << qint64(540) << qint64(540) << weekdays << at("2026-03-02", 9, 0) << false;
        QTest::newRow("start equals end, other minute")
            << true << qint64(0) << qint64(0) << weekdays << at("2026-03-02", 12, 0) << false;
        // With the switch off, neither the empty window nor the empty set of days matters.
        QTest::newRow("off: always within")
            << false << qint64(540) << qint64(540) << IntSet {} << at("2026-03-07", 3, 0) << true;
        QTest::newRow("Sunday listed as 1")
            << true << qint64(540) << qint64(1020) << IntSet {1} << at("2026-03-01", 10, 0) << true;
        QTest::newRow("Saturday listed as 7")
            << true << qint64(540) << qint64(1020) << IntSet {7} << at("2026-03-07", 10, 0) << true;
        // The window covers 10:00, so the days alone decide here.
        QTest::newRow("days outside 1...7 match nothing")
            << true << qint64(0) << qint64(1439) << IntSet {0, 8} << at("2026-03-02", 10, 0)
            << false;
        // 00:30 Saturday in Berlin is still Friday 23:30 in UTC: the zone decides.
        QTest::newRow("weekday taken in the given zone")
            << true << qint64(0) << qint64(120) << weekdays << at("2026-03-07", 0, 30) << false;
    }

    void workHours()
    {
        QFETCH(bool, enabled);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(IntSet, days);
        QFETCH(QDateTime, local);
        QFETCH(bool, within);
        const auto prefs = create();
        // The stored settings are assigned one by one, and the result is asked for only after all
        // four are in place.
        prefs->setWorkHoursEnabled(enabled);
        prefs->setWorkHoursStartMinute(start);
        prefs->setWorkHoursEndMinute(end);
        prefs->setWorkHoursDays(days);
        // The moment is passed in UTC with the zone beside it, so the method has to convert it
        // before it takes the weekday and the minute of the day.
        QCOMPARE(prefs->isWithinWorkHours(local.toUTC(), local.timeZone()), within);
    }

    // QDate counts Monday as 1 and Sunday as 7, while the stored work days count Sunday as 1 and
    // Saturday as 7. Sunday thus moves from 7 to 1 and Monday from 1 to 2.
    void weekdaysCountFromSunday()
    {
        QCOMPARE(UserPreferences::calendarWeekday(QDate(2026, 3, 1)), 1); // Sunday
        QCOMPARE(UserPreferences::calendarWeekday(QDate(2026, 3, 2)), 2); // Monday
        QCOMPARE(UserPreferences::calendarWeekday(QDate(2026, 3, 7)), 7); // Saturday
        // An invalid date gives 0, outside 1 to 7. It needs its own case: QDate reports weekday 0
        // for it, and dayOfWeek() % 7 + 1 would turn that into Sunday.
        QCOMPARE(UserPreferences::calendarWeekday(QDate()), 0);
    }

    void calendarAndReminderListToggles()
    {
        const auto prefs = create();
        const StringSet known {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        // No choice has been stored yet, so any calendar counts as enabled, even one that is not
        // in the known set.
        QVERIFY(prefs->isCalendarEnabled(QStringLiteral("Z")));

        // Turning one calendar off needs the known set, because "no choice" has to become an
        // explicit list first: {A, B, C} without B leaves {A, C}.
        prefs->setCalendar(QStringLiteral("B"), false, known);
        QCOMPARE(prefs->enabledCalendarIDs(),
                 OptionalStringSet(StringSet {QStringLiteral("A"), QStringLiteral("C")}));
        QVERIFY(!prefs->isCalendarEnabled(QStringLiteral("B")));
        // Once a list exists, a calendar missing from it is disabled, so Z changes although nobody
        // touched it.
        QVERIFY(!prefs->isCalendarEnabled(QStringLiteral("Z")));
        prefs->setCalendar(QStringLiteral("B"), true, known);
        // Turning B on again gives the full explicit set and does not return to "no choice". The
        // key stays in the store, and a calendar that appears later would be disabled.
        QCOMPARE(prefs->enabledCalendarIDs(), OptionalStringSet(known));
        QVERIFY(m_defaults->contains(QStringLiteral("enabledCalendarIDs")));

        // Reminder lists work the same way under a key of their own. The check on the calendar set
        // below shows that the two do not affect each other.
        prefs->setReminderList(QStringLiteral("A"), false, known);
        QCOMPARE(prefs->enabledReminderListIDs(),
                 OptionalStringSet(StringSet {QStringLiteral("B"), QStringLiteral("C")}));
        QVERIFY(!prefs->isReminderListEnabled(QStringLiteral("A")));
        QVERIFY(prefs->isReminderListEnabled(QStringLiteral("C")));
        QCOMPARE(prefs->enabledCalendarIDs(), OptionalStringSet(known));

        // An explicit empty set disables each calendar, the opposite of having no set.
        prefs->setEnabledCalendarIDs(StringSet {});
        QVERIFY(!prefs->isCalendarEnabled(QStringLiteral("A")));
    }

    void sharedInstructionsOverrides()
    {
        const auto prefs = create();
        const QString profile = QStringLiteral("interview");
        QCOMPARE(prefs->responseAssistantSharedInstructionsOverride(profile), QString());
        // A comparison treats null and empty strings as equal, so the line above cannot tell them
        // apart. A missing override must be empty but not null.
        QVERIFY(!prefs->responseAssistantSharedInstructionsOverride(profile).isNull());

        // The text comes first and the profile second. Both are strings, so swapped arguments
        // would still compile. Spaces are kept as given and count as an override.
        prefs->setResponseAssistantSharedInstructionsOverride(QStringLiteral("  "), profile);
        QCOMPARE(prefs->responseAssistantSharedInstructionsOverride(profile), QStringLiteral("  "));
        prefs->setResponseAssistantSharedInstructionsOverride(QStringLiteral("Be brief."),
                                                              QStringLiteral("interview-v2"));
        // Empty text removes this profile's entry from the map instead of storing an empty one,
        // and the other profile's entry stays.
        prefs->setResponseAssistantSharedInstructionsOverride(QString(), profile);
        QCOMPARE(prefs->responseAssistantSharedInstructionsOverride(profile), QString());
        QCOMPARE(
            m_defaults->value(QStringLiteral("responseAssistantSharedInstructionsOverrides")),
            QVariant(QVariantMap {{QStringLiteral("interview-v2"), QStringLiteral("Be brief.")}}));
    }

    void legacyPromptResetStoresEmptyText()
    {
        store({{QStringLiteral("responseAssistantSystemPromptOverride"), QStringLiteral("old")}});
        const auto prefs = create();
        QCOMPARE(prefs->responseAssistantSystemPromptOverride(), QStringLiteral("old"));
        // Unlike an override per profile, the old prompt is reset by storing empty text, so its
        // key remains in the store.
        prefs->resetLegacyResponseAssistantPrompt();
        QCOMPARE(prefs->responseAssistantSystemPromptOverride(), QString());
        QCOMPARE(m_defaults->value(QStringLiteral("responseAssistantSystemPromptOverride")),
                 QVariant(QString()));
    }

    void voiceEnrollmentState_data()
    {
        QTest::addColumn<bool>("wasEnrolled");
        QTest::addColumn<QVariant>("wasEnrolledAt");
        QTest::addColumn<bool>("enrolled");
        QTest::addColumn<QVariant>("markerDate"); // invalid: no marker
        QTest::addColumn<QVariant>("expectedDate");
        QTest::addColumn<QStringList>("writtenKeys");

        const QDateTime date(QDate(2025, 3, 1), QTime(10, 20, 30), Qt::UTC);
        const QDateTime later = date.addSecs(60);
        const QString flag = QStringLiteral("didEnrollVoice");
        const QString at = QStringLiteral("voiceEnrolledAt");
        // The expected keys are in writing order, the flag before the date. A key is listed only
        // if its value changes, since this refresh does not rewrite equal values as the plain
        // setters do.
        QTest::newRow("new enrollment") << false << none() << true << QVariant(date)
                                        << QVariant(date) << QStringList {flag, at};
        QTest::newRow("audio without marker")
            << false << none() << false << QVariant(date) << none() << QStringList {};
        // The enrollment still counts without its marker, so the flag stays true while the
        // outdated date is removed.
        QTest::newRow("enrolled, marker unreadable")
            << true << QVariant(date) << true << none() << none() << QStringList {at};
        QTest::newRow("cleared") << true << QVariant(date) << false << none() << none()
                                 << QStringList {flag, at};
        QTest::newRow("unchanged")
            << true << QVariant(date) << true << QVariant(date) << QVariant(date) << QStringList {};
        // The flag was already true, so a new enrollment shows only in the date.
        QTest::newRow("re-enrolled") << true << QVariant(date) << true << QVariant(later)
                                     << QVariant(later) << QStringList {at};
    }

    void voiceEnrollmentState()
    {
        QFETCH(bool, wasEnrolled);
        QFETCH(QVariant, wasEnrolledAt);
        QFETCH(bool, enrolled);
        QFETCH(QVariant, markerDate);
        QFETCH(QVariant, expectedDate);
        QFETCH(QStringList, writtenKeys);
        store({{QStringLiteral("didEnrollVoice"), wasEnrolled}});
        // The date is stored only when the row has one; otherwise the key stays absent.
        if (wasEnrolledAt.isValid())
            store({{QStringLiteral("voiceEnrolledAt"), wasEnrolledAt}});
        const auto prefs = create();
        // Attached after the starting state is stored and the preferences exist, so the spy sees
        // just the writes of the refresh.
        QSignalSpy writes(m_defaults.get(), &UserDefaults::changed);

        FakeEnrollmentStore enrollment;
        enrollment.enrolled = enrolled;
        if (markerDate.isValid())
            enrollment.marker = FakeEnrollmentStore::Marker {markerDate.toDateTime()};
        prefs->refreshVoiceEnrollmentState(enrollment);

        QCOMPARE(prefs->didEnrollVoice(), enrolled);
        // Comparing presence first means that the optional is read below only when both sides have
        // a date.
        QCOMPARE(prefs->voiceEnrolledAt().has_value(), expectedDate.isValid());
        if (expectedDate.isValid())
            QCOMPARE(*prefs->voiceEnrolledAt(), expectedDate.toDateTime());
        QStringList keys;
        for (const auto &write : writes)
            keys << write.at(0).toString();
        QCOMPARE(keys, writtenKeys);
        // For rows without a date the expected variant is invalid, which matches a removed or
        // never written key.
        QCOMPARE(m_defaults->value(QStringLiteral("voiceEnrolledAt")), expectedDate);
    }

    void profileMigration_data()
    {
        QTest::addColumn<QVariant>("storedID");
        QTest::addColumn<QVariant>("storedFlag");
        QTest::addColumn<QString>("activeID");
        QTest::addColumn<QVariant>("storedIDAfter");

        const QVariant v1 = QStringLiteral("interview");
        const QVariant v2 = QStringLiteral("interview-v2");
        const QVariant custom = QStringLiteral("custom");
        // The migration acts while the flag is not true. It moves "interview" or an absent ID to
        // "interview-v2", keeps any other ID, and sets the flag in each case.
        QTest::newRow("first profile, no flag: moved") << v1 << none() << v2.toString() << v2;
        QTest::newRow("nothing stored, no flag: written")
            << none() << none() << v2.toString() << v2;
        QTest::newRow("other profile, no flag: kept")
            << custom << none() << custom.toString() << custom;
        QTest::newRow("first profile, flag set: kept")
            << v1 << QVariant(true) << v1.toString() << v1;
        // The getter still gives "interview-v2", but as the default; the store shows that nothing
        // was written.
        QTest::newRow("nothing stored, flag set: not written")
            << none() << QVariant(true) << v2.toString() << none();
        // The flag is read leniently, so the text "YES" counts as done and the first profile is
        // kept.
        QTest::newRow("flag stored as text YES")
            << v1 << QVariant(QStringLiteral("YES")) << v1.toString() << v1;
        // A stored false is the same as no flag, so the migration runs.
        QTest::newRow("flag stored false") << v1 << QVariant(false) << v2.toString() << v2;
        // The ID is compared by exact case, so "Interview" counts as another profile and is left
        // alone.
        QTest::newRow("first profile in capitals, no flag: kept")
            << QVariant(QStringLiteral("Interview")) << none() << QStringLiteral("Interview")
            << QVariant(QStringLiteral("Interview"));
    }

    void profileMigration()
    {
        QFETCH(QVariant, storedID);
        QFETCH(QVariant, storedFlag);
        QFETCH(QString, activeID);
        QFETCH(QVariant, storedIDAfter);
        const QString key = QStringLiteral("responseAssistantActiveProfileID");
        if (storedID.isValid())
            store({{key, storedID}});
        if (storedFlag.isValid())
            store({{migrationFlag, storedFlag}});

        const auto prefs = create();
        QCOMPARE(prefs->responseAssistantActiveProfileID(), activeID);
        QCOMPARE(m_defaults->value(key), storedIDAfter);
        // The flag has to end as a Boolean true in each row, including the one that started with
        // the text "YES".
        QCOMPARE(m_defaults->value(migrationFlag), QVariant(true));

        // A later choice survives every further launch.
        prefs->setResponseAssistantActiveProfileID(QStringLiteral("interview"));
        // Creating a second object plays the next launch. The flag is now true, so the chosen
        // "interview" is not moved to "interview-v2" again.
        QCOMPARE(create()->responseAssistantActiveProfileID(), QStringLiteral("interview"));
    }
};

// A main without a GUI application is enough, as the tests need only the core event classes. The
// moc file is included below because the test class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestUserPreferences)
#include "tst_UserPreferences.moc"
