/*
 * Drives a real BehaviorPane through its widgets and checks both directions: a click must reach
 * the defaults file, and a preference written from code must show in the widgets. A test sets the
 * preferences it depends on, calls shownPane(), works the widgets, then reads the file back with
 * stored(). Writes are expected in the file as soon as the click returns, so they are compared at
 * once; labels are refreshed later by the event loop, so they are waited for with the QTRY macros.
 * The home folder lasts for the whole run, while the services and the pane are made anew for each
 * test. The Do Not Disturb test also runs a small D-Bus server in a thread of its own.
 */
#include "ConsoleCapture.h"
#include "IsolatedHome.h"
#include "PrivateSessionBus.h"
#include "SettingsServices.h"
#include "TestPaths.h"
#include "app/FocusMonitor.h"
#include "base/Iso8601.h"
#include "base/JsonWriter.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/apps/DesktopExec.h"
#include "platform/autostart/LoginItem.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/focus/DbusDoNotDisturbService.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/paths/DataFolders.h"
#include "platform/sharedkv/SharedKeyValueStore.h"
#include "platform/shortcutsrunner/ShortcutRunner.h"
#include "settings/ui/BehaviorPane.h"
#include "settings/ui/SettingsView.h"
#include "settings/ui/VoiceEnrollmentRow.h"
#include "speakers/VoiceEnrollmentStore.h"
#include "speakers/ui/VoiceEnrollmentSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// What defaults.json holds for `key`, read afresh from the file.
QVariant stored(const QString &key)
{
    // A new UserDefaults object is built for each call, so the answer cannot come from what the
    // shared preferences hold in memory. A key that is not in the file gives an invalid QVariant,
    // which the tests use to tell "removed" from "false" or 0.
    return UserDefaults(UserDefaults::standardFilePath()).value(key);
}

QStringList texts(const QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

// Chooses an entry as a user would. setCurrentIndex() alone does not emit activated(), which Qt
// keeps for user choices, so it is emitted by hand afterwards.
void pick(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    // findText() gives -1 for a missing entry. The check then returns from this helper with the
    // box untouched.
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

// Replaces the file if it exists and creates missing parent folders. The QFile closes when the
// function returns, so the contents are on disk for whoever reads next.
void writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// KDE Plasma's notification server as far as Do Not Disturb goes; counts the
// reads of "Inhibited" and tells them through "Reads".
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
    Q_PROPERTY(bool Inhibited READ inhibited)
    Q_PROPERTY(int Reads READ reads)

public:
    bool inhibited() const
    {
        // Only this getter raises the count, so asking for "Reads" leaves the number as it was.
        ++m_reads;
        return false;
    }
    int reads() const { return m_reads; }

private:
    // Mutable because the const getter has to count. Atomic because the object is created in the
    // main thread and its getters run in the serving thread.
    mutable std::atomic<int> m_reads = 0;
};

// Serves the object from its own thread, so blocking calls from the main thread get
// their answer.
class ServedObject
{
public:
    // Takes ownership of `object`, which must have no parent: moveToThread() refuses an object
    // that has one.
    ServedObject(PrivateSessionBus &bus, QObject *object)
        : m_object(object)
        , m_connection(bus.connect())
    {
        m_thread.start();
        // Moved before it is registered, so that calls arriving over the bus are handled in the
        // serving thread from the first one on. Left in the main thread, the object could not
        // answer while that thread blocks in call().
        m_object->moveToThread(&m_thread);
        // The object is registered only if the name was granted, and isRegistered() is true only
        // if both worked. ExportAllProperties is what lets Properties.Get reach "Inhibited" and
        // "Reads".
        m_registered = m_connection.registerService(QStringLiteral("org.freedesktop.Notifications"))
            && m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                           m_object.get(), QDBusConnection::ExportAllProperties);
    }
    ~ServedObject()
    {
        // Taken off the bus first, so no further call is sent to the object. Then the thread is
        // ended and waited for, since destroying a running QThread is fatal.
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        m_thread.quit();
        m_thread.wait();
    }
    bool isRegistered() const { return m_registered; }

private:
    // Declared before the object, so it is destroyed after it. By then the destructor has stopped
    // the thread, which makes it valid to delete the object from the main thread.
    QThread m_thread;
    std::unique_ptr<QObject> m_object;
    QDBusConnection m_connection;
    bool m_registered = false;
};

// The server's count of Inhibited reads, asked over `connection`: every call sent
// on it before has been answered by then.
int inhibitedReads(const QDBusConnection &connection)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Asks for "Reads" and not for "Inhibited", so the question does not change its own answer.
    get << QStringLiteral("org.freedesktop.Notifications") << QStringLiteral("Reads");
    const QDBusMessage reply = connection.call(get);
    // -1 stands for a failed call, which keeps it apart from a true count of 0 and fails a check
    // such as `reads >= 1`.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    // Properties.Get wraps its value in a D-Bus variant, so it has to be unwrapped twice before it
    // is a number.
    return reply.arguments().first().value<QDBusVariant>().variant().toInt();
}

} // namespace

// One object serves all the tests. Qt Test calls initTestCase() once, and init() and cleanup()
// around each test function, and around each data row of togglesStoreTheirKeys().
class TestBehaviorPane : public QObject
{
    Q_OBJECT

private:
    // Made together with the test object, so it is in place before initTestCase() copies files
    // into it, and it is destroyed after the services and the pane.
    std::unique_ptr<IsolatedHome> m_home = std::make_unique<IsolatedHome>();
    std::unique_ptr<SettingsServices> m_services;
    std::unique_ptr<BehaviorPane> m_pane;

    UserPreferences &preferences() { return UserPreferences::shared(); }
    // Valid only between init() and cleanup(), since the clock belongs to the services.
    ManualClock &clock() { return m_services->clock; }

    // Builds the pane from the preferences as they are now and waits until its window is on
    // screen; without that, isVisible() would be false for all its children. Gives nullptr if the
    // window does not appear in time, so callers check the result first. The pane stays owned by
    // m_pane, and a second call destroys the earlier one, along with any pointers taken from it.
    BehaviorPane *shownPane(BehaviorPane::FocusAuthorization focus = {})
    {
        // The new pane is complete before the assignment deletes the old one. A test that wants
        // the old pane gone first resets m_pane itself.
        m_pane = std::make_unique<BehaviorPane>(preferences(), NotificationHub::shared(), clock(),
                                                std::move(focus));
        m_pane->resize(520, 900);
        m_pane->show();
        if (!QTest::qWaitForWindowExposed(m_pane.get()))
            return nullptr;
        return m_pane.get();
    }

    QString enrollmentFolder() const { return DataFolders::voiceEnrollmentDirectory(); }
    QString samplePath() const
    {
        return enrollmentFolder() + u'/' + QLatin1String(VoiceEnrollmentStore::sampleFileName);
    }
    QString markerPath() const
    {
        return enrollmentFolder() + u'/' + QLatin1String(VoiceEnrollmentStore::markerFileName);
    }
    // Saves one second of sound: 48000 samples at 48000 Hz, all of the same value.
    void enroll()
    {
        QVERIFY(VoiceEnrollmentStore::shared().save(std::vector<float>(48000, 0.1f), 48000.0).ok());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The expected texts are American English, such as "1.5 h" with a decimal point, so the
        // locale must not depend on the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The browsers: the fixture's folders, with its home folder copied into ours.
        const QString fixtures = test::fixturesDir() + QStringLiteral("/applications");
        // Replaces the system's list of data folders, so browsers installed on this machine stay
        // out of the pane's list. The folders are separated by a colon.
        qputenv("XDG_DATA_DIRS",
                (fixtures + QStringLiteral("/system1:") + fixtures + QStringLiteral("/system2"))
                    .toUtf8());
        // LC_ALL outranks LANG and the other LC_ variables, so the language set on the machine has
        // no say.
        qputenv("LC_ALL", "C");
        const QDir home(fixtures + QStringLiteral("/home/applications"));
        const QString ours = m_home->dataHome() + QStringLiteral("/applications/");
        // QFile::copy() does not create folders, so the target has to exist before the loop.
        QVERIFY(QDir().mkpath(ours));
        for (const QString &name : home.entryList(QDir::Files))
            QVERIFY(QFile::copy(home.filePath(name), ours + name));
    }

    void init() { m_services = std::make_unique<SettingsServices>(); }

    void cleanup()
    {
        // The pane goes first, because it was given the clock that the services own.
        m_pane.reset();
        m_services.reset();
    }

    void captionsAndLabelsFollowTheStoredValues()
    {
        // The captions count whole minutes: 300 s reads as 5 min and 120 s as 2 min. From an hour
        // up the recording length is shown in hours, so 90 min reads as 1.5 h.
        preferences().setAutoStopGraceSeconds(300);
        preferences().setAutoStopSilenceSeconds(120);
        preferences().setMaxRecordingMinutes(90);
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        QVERIFY(pane->autoStopCaption()->text().contains(
            QStringLiteral("has passed by 5 min OR (b) your meeting app (Zoom, Teams, etc.) quits "
                           "\u2014 and either signal is followed by 2 min of silence.")));
        QCOMPARE(pane->maxRecordingLabel()->text(), QStringLiteral("1.5 h"));
        // One slider step is five minutes, so 90 minutes is position 18.
        QCOMPARE(pane->maxRecordingSlider()->value() * 5, 90);

        // A change made elsewhere shows at the next pass of the event loop.
        preferences().setAutoStopGraceSeconds(90);
        // Just below a minute: 59 s gives 0 min, and the 90 s above gives 1 min. The remainder is
        // dropped, not rounded.
        preferences().setAutoStopSilenceSeconds(59);
        preferences().setMaxRecordingMinutes(55);
        QTRY_VERIFY(pane->autoStopCaption()->text().contains(QStringLiteral("by 1 min OR")));
        // Needs no waiting of its own, as both numbers stand in one caption and change together.
        QVERIFY(pane->autoStopCaption()->text().contains(QStringLiteral("by 0 min of silence")));
        QCOMPARE(pane->maxRecordingLabel()->text(), QStringLiteral("55 min"));

        // Stored outside the range: shown as it is, and the slider rests at its end.
        preferences().setMaxRecordingMinutes(500);
        // 500 / 60 is 8.33, shown with one decimal.
        QTRY_COMPARE(pane->maxRecordingLabel()->text(), QStringLiteral("8.3 h"));
        QCOMPARE(pane->maxRecordingSlider()->value(), pane->maxRecordingSlider()->maximum());
        // Moving the slider to its end during a refresh must not count as a user's choice; if it
        // did, 480 would be stored over the 500.
        QCOMPARE(stored(QStringLiteral("maxRecordingMinutes")).toLongLong(), 500);
    }

    void slidersStoreWholeStepsInsideTheirRange()
    {
        preferences().setMonologueNudgeEnabled(true);
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        QSlider *length = pane->maxRecordingSlider();
        // Both ends and a value between them: position 7 has to store 35 minutes. setValue()
        // signals only a real change, so each position must differ from the one the slider is at.
        for (const int position : {length->minimum(), 7, length->maximum()}) {
            length->setValue(position);
            const qint64 minutes = stored(QStringLiteral("maxRecordingMinutes")).toLongLong();
            QCOMPARE(minutes, qint64(position) * 5);
            QVERIFY(minutes >= 5 && minutes <= 480);
        }
        QTRY_COMPARE(pane->maxRecordingLabel()->text(), QStringLiteral("8.0 h"));

        // The stored value is in seconds, not in slider positions: position 2 stores 30.
        pane->repeatSlider()->setValue(2);
        QCOMPARE(stored(QStringLiteral("monologueNudgeRepeatSeconds")).toLongLong(), 30);
        pane->thresholdSlider()->setValue(pane->thresholdSlider()->maximum());
        QCOMPARE(stored(QStringLiteral("monologueNudgeThresholdSeconds")).toLongLong(), 180);
        pane->autoDismissSlider()->setValue(0);
        QCOMPARE(stored(QStringLiteral("monologueNudgeAutoDismissSeconds")).toLongLong(), 0);
        // Only the first label is waited for. The two below are refreshed in the same pass, so
        // they can be compared directly.
        QTRY_COMPARE(pane->autoDismissLabel()->text(), QStringLiteral("Never"));
        QCOMPARE(pane->repeatLabel()->text(), QStringLiteral("30 sec"));
        QCOMPARE(pane->thresholdLabel()->text(), QStringLiteral("180 sec"));
    }

    void nudgeBlockShowsOnlyWhileTheNudgeIsOn()
    {
        // Set before the pane is built, so the values must show once the block appears although
        // they were stored while it was hidden.
        preferences().setMonologueNudgeEnabled(false);
        preferences().setMonologueNudgeAutoDismissSeconds(0);
        preferences().setMonologueNudgeRepeatSeconds(45);
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        QVERIFY(!pane->nudgeBlock()->isVisible());
        // Shows that the window itself is visible, so the check above fails only because of the
        // block and not because nothing is shown.
        QVERIFY(pane->voiceRow()->isVisible());
        QVERIFY(pane->microphone()->isVisible());

        pane->nudge()->click();
        QCOMPARE(stored(QStringLiteral("monologueNudgeEnabled")).toBool(), true);
        QTRY_VERIFY(pane->nudgeBlock()->isVisible());
        QCOMPARE(pane->autoDismissLabel()->text(), QStringLiteral("Never"));
        QCOMPARE(
            pane->autoDismissCaption()->text(),
            QStringLiteral("The nudge stays until you click \u2715 or the run naturally ends."));
        QCOMPARE(pane->repeatLabel()->text(), QStringLiteral("45 sec"));
        QCOMPARE(pane->repeatCaption()->text(),
                 QStringLiteral("If you keep holding the floor, nudge again every 45 seconds."));
        // Zero has its own word in each place: "Off" for the repeat, "Never" for the auto-dismiss.
        preferences().setMonologueNudgeRepeatSeconds(0);
        QTRY_COMPARE(pane->repeatLabel()->text(), QStringLiteral("Off"));

        pane->nudge()->click();
        QTRY_VERIFY(!pane->nudgeBlock()->isVisible());
        // Hiding keeps the values.
        QCOMPARE(stored(QStringLiteral("monologueNudgeAutoDismissSeconds")).toLongLong(), 0);
    }

    // Each row pairs the visible text of a check box with its key in the defaults file. The key
    // must also be the name of a UserPreferences property, because the test writes through it.
    void togglesStoreTheirKeys_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        QTest::newRow("auto-stop") << "Auto-stop when the meeting ends"
                                   << "autoStopRecording";
        QTest::newRow("dismiss at start") << "Auto-dismiss when the event starts"
                                          << "autoDismissAtStart";
        QTest::newRow("smart silence") << "Auto-dismiss when I open Zoom / Teams / Webex"
                                       << "smartSilenceOnJoin";
        QTest::newRow("quiz") << "Make me answer a question to dismiss or snooze"
                              << "requireQuizToDismiss";
        QTest::newRow("countdown") << "Show next event countdown next to icon"
                                   << "showMenuBarText";
        QTest::newRow("tomorrow") << "Show tomorrow's events too"
                                  << "showTomorrowInMenu";
    }

    void togglesStoreTheirKeys()
    {
        QFETCH(QString, title);
        QFETCH(QString, key);
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        QCheckBox *box = nullptr;
        // Finds the box by its exact text, so a reworded caption has to be changed in the data
        // table too. No match leaves `box` null.
        for (QCheckBox *candidate : pane->findChildren<QCheckBox *>()) {
            if (candidate->text() == title)
                box = candidate;
        }
        QVERIFY(box);
        // Works from the present state and not from an assumed default. If the box starts
        // unticked, the clicks store true and then false, and the write from code ticks it again.
        const bool before = box->isChecked();
        box->click();
        QCOMPARE(stored(key).toBool(), !before);
        box->click();
        QCOMPARE(stored(key).toBool(), before);
        // Written elsewhere, shown here.
        preferences().setProperty(qPrintable(key), !before);
        QTRY_COMPARE(box->isChecked(), !before);
    }

    void browsersAreOfferedByName()
    {
        // No such entry is among the fixtures, so the stored choice has nothing to match in the
        // list.
        preferences().setJoinBrowserBundleID(QStringLiteral("gone.desktop"));
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        // "System default" stands first, and the rest is sorted without regard to case: "firefox"
        // comes before "Konqueror". Names that differ only in case remain two entries.
        QCOMPARE(texts(pane->browser()),
                 (QStringList {"System default", "Arc", "firefox", "Firefox", "Konqueror",
                               "plainbrowser"}));
        // An uninstalled browser matches nothing and stays stored.
        QCOMPARE(pane->browser()->currentIndex(), -1);
        QCOMPARE(stored(QStringLiteral("joinBrowserBundleID")).toString(),
                 QStringLiteral("gone.desktop"));

        // What is stored is the file name of the desktop entry, not the name shown in the list.
        pick(pane->browser(), QStringLiteral("Konqueror"));
        QCOMPARE(stored(QStringLiteral("joinBrowserBundleID")).toString(),
                 QStringLiteral("kde4-konqueror.desktop"));
        pick(pane->browser(), QStringLiteral("System default"));
        QCOMPARE(stored(QStringLiteral("joinBrowserBundleID")).toString(), QString());
    }

    void shortcutNameAndRunTime()
    {
        preferences().setPreMeetingShortcutName(QString());
        // Three minutes is not on offer, so no entry may be selected; the box must not fall back
        // to a neighbouring one.
        preferences().setPreMeetingShortcutMinutes(3);
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(texts(pane->shortcutMinutes()),
                 (QStringList {"1 min before each meeting", "2 min before each meeting",
                               "5 min before each meeting", "10 min before each meeting"}));
        QCOMPARE(pane->shortcutMinutes()->currentIndex(), -1);
        pick(pane->shortcutMinutes(), QStringLiteral("5 min before each meeting"));
        QCOMPARE(stored(QStringLiteral("preMeetingShortcutMinutes")).toLongLong(), 5);
        QVERIFY(pane->shortcutCaption()->text().contains(ShortcutRunner::shortcutsFolder()));

        // Every keystroke is stored as typed.
        QSignalSpy edits(&preferences(), &UserPreferences::preMeetingShortcutNameChanged);
        // Three key presses have to give three signals, the second carrying "dn". A field that
        // stored only on Enter or on losing focus would fail here.
        QTest::keyClicks(pane->shortcutName(), QStringLiteral("dnd"));
        QCOMPARE(edits.size(), 3);
        QCOMPARE(edits.at(1).first().toString(), QStringLiteral("dn"));
        QCOMPARE(stored(QStringLiteral("preMeetingShortcutName")).toString(),
                 QStringLiteral("dnd"));
        // With everything selected, one key press empties the field in a single edit.
        pane->shortcutName()->selectAll();
        QTest::keyClick(pane->shortcutName(), Qt::Key_Backspace);
        QCOMPARE(stored(QStringLiteral("preMeetingShortcutName")).toString(), QString());
    }

    void previewAndBetaPostOncePerPress()
    {
        preferences().setBetaChannelEnabled(false);
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        // The spies start after the pane is built and shown, so they count only what the presses
        // below post.
        QSignalSpy previews(&NotificationHub::shared(),
                            &NotificationHub::quenrowRequestStylePreview);
        QSignalSpy beta(&NotificationHub::shared(), &NotificationHub::quenrowBetaChannelChanged);
        pane->previewButton()->click();
        pane->previewButton()->click();
        QCOMPARE(previews.size(), 2);

        // The change is posted in both directions, on as well as off, hence one signal after this
        // click and two after the next.
        pane->beta()->click();
        QCOMPARE(beta.size(), 1);
        QCOMPARE(stored(QStringLiteral("betaChannelEnabled")).toBool(), true);
        pane->beta()->click();
        QCOMPARE(beta.size(), 2);
        QCOMPARE(stored(QStringLiteral("betaChannelEnabled")).toBool(), false);
        // A refresh of the pane posts nothing.
        preferences().setAutoDismissAtStart(true);
        // The ticked box proves that the refresh has run; only then does an unchanged count mean
        // anything.
        QTRY_VERIFY(pane->autoDismissAtStart()->isChecked());
        QCOMPARE(beta.size(), 2);
    }

    void autoRecordOnByHandGivesConsent()
    {
        // Removed rather than set to false, so that the test can see whether the key is written at
        // all.
        preferences().defaults().remove(QStringLiteral("autoRecordConsentGiven"));
        // Switched on from code, which is not consent: the caption must still say that recording
        // waits.
        preferences().setAutoRecordMeetings(true);
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        const QString sentence =
            QStringLiteral("Starts after your first recording on this computer.");
        QVERIFY(pane->autoRecordCaption()->text().endsWith(sentence));

        // This click switches recording off and must leave the consent key absent. Only the next
        // one, which switches it on by hand, writes it.
        pane->autoRecord()->click();
        QCOMPARE(stored(QStringLiteral("autoRecordMeetings")).toBool(), false);
        QVERIFY(!stored(QStringLiteral("autoRecordConsentGiven")).isValid());
        pane->autoRecord()->click();
        QCOMPARE(stored(QStringLiteral("autoRecordMeetings")).toBool(), true);
        QCOMPARE(stored(QStringLiteral("autoRecordConsentGiven")).toBool(), true);
        QTRY_VERIFY(!pane->autoRecordCaption()->text().contains(sentence));
    }

    void launchAtLoginWritesAndRemovesTheEntry()
    {
        const QString program =
            m_home->root() + QStringLiteral("/My \"Apps\" 100%/Quenrow.AppImage");
        // The login entry has to start the path in APPIMAGE. The space, the quotes and the percent
        // sign in it all have a special meaning in an Exec line, so they test the quoting.
        qputenv("APPIMAGE", program.toUtf8());
        preferences().setLaunchAtLogin(false);
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        ConsoleCapture console;

        pane->launchAtLogin()->click();
        QCOMPARE(stored(QStringLiteral("launchAtLogin")).toBool(), true);
        const auto entry = DesktopEntry::load(LoginItem::filePath());
        QVERIFY(entry.ok());
        // Reads the command back as a desktop would, with no files to pass. It must come out as
        // one argument equal to the path, neither split at the space nor changed at the "%".
        const auto command = DesktopExec::expand(*entry, {});
        QVERIFY(command.ok());
        QCOMPARE(*command, QStringList {program});

        pane->launchAtLogin()->click();
        QCOMPARE(stored(QStringLiteral("launchAtLogin")).toBool(), false);
        QVERIFY(!QFile::exists(LoginItem::filePath()));
        QVERIFY(console.lines().isEmpty());
        // The variable belongs to the whole process and would otherwise carry over into the tests
        // that follow.
        qunsetenv("APPIMAGE");
    }

    void launchAtLoginFailureIsLoggedAndTheChoiceKept()
    {
        preferences().setLaunchAtLogin(false);
        // A folder may be there from an earlier test. A plain file takes its place, so the login
        // entry cannot be written inside it.
        QDir(m_home->configHome() + QStringLiteral("/autostart")).removeRecursively();
        writeFile(m_home->configHome() + QStringLiteral("/autostart"), "not a folder");
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        ConsoleCapture console;
        pane->launchAtLogin()->click();
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().startsWith(
                     QStringLiteral("Quenrow: launch-at-login change failed: ")),
                 qPrintable(console.lines().first()));
        QCOMPARE(stored(QStringLiteral("launchAtLogin")).toBool(), true);
        // Still on after the refresh that the write brought.
        QSignalSpy refreshed(&preferences().defaults(), &UserDefaults::changed);
        // Stores the value it already has. That changes no setting but still signals `changed`,
        // which brings the refresh this check needs.
        preferences().setShowMenuBarText(preferences().showMenuBarText());
        QTRY_COMPARE(refreshed.size(), 1);
        // Lets the refresh that is queued behind the signal run before the box is looked at.
        QCoreApplication::processEvents();
        QVERIFY(pane->launchAtLogin()->isChecked());
        // Frees the path again, so that a later login entry can have its folder.
        QVERIFY(QFile::remove(m_home->configHome() + QStringLiteral("/autostart")));
    }

    void doNotDisturbOnLooksForTheDesktopAndOffAsksNothing()
    {
        if (!PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
        // Declared first and so destroyed last, after the server and the monitor whose connections
        // depend on it.
        PrivateSessionBus bus;
        QVERIFY(bus.start());
        ServedObject served(bus, new FakeNotificationServer);
        QVERIFY(served.isRegistered());
        // The monitor and inhibitedReads() share this one connection. That keeps their calls in
        // order, so a read sent by the monitor is counted before the count is asked for.
        const QDBusConnection connection = bus.connect();
        FocusMonitor monitor(
            std::make_unique<DbusDoNotDisturbService>(connection, QStringLiteral("KDE")));
        int requests = 0;
        preferences().setSuppressDuringFocus(false);
        BehaviorPane *pane = shownPane([&monitor, &requests] {
            ++requests;
            return monitor.requestAuthorizationIfNeeded();
        });
        QVERIFY(pane);
        QVERIFY(!monitor.authorized());

        // Set up before the click, so that the signal cannot be missed.
        QSignalSpy finished(pane, &BehaviorPane::focusAuthorizationFinished);
        pane->doNotDisturb()->click();
        // Stored before the desktop answers.
        QCOMPARE(stored(QStringLiteral("suppressDuringFocus")).toBool(), true);
        // Runs the event loop until the signal arrives. It has to come from there: one emitted
        // during the click itself would not satisfy wait().
        QVERIFY(finished.wait());
        QVERIFY(monitor.authorized());
        QCOMPARE(requests, 1);
        const int reads = inhibitedReads(connection);
        QVERIFY(reads >= 1);

        pane->doNotDisturb()->click();
        QCOMPARE(stored(QStringLiteral("suppressDuringFocus")).toBool(), false);
        // The same count as before the click: switching off sent no read to the server.
        QCOMPARE(inhibitedReads(connection), reads);
        QCOMPARE(requests, 1);
        // Switching the option off does not withdraw the authorization already obtained.
        QVERIFY(monitor.authorized());
    }

    void voiceRowFollowsTheStoreOnDisk()
    {
        QVERIFY(VoiceEnrollmentStore::shared().clear().ok());
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        VoiceEnrollmentRow *row = pane->voiceRow();
        QVERIFY(row->enrollButton()->isVisible());
        QVERIFY(!row->reenrollButton()->isVisible());
        QVERIFY(!row->clearButton()->isVisible());
        QVERIFY(row->status()->text().startsWith(
            QStringLiteral("Optional. Record ~12 s of your voice")));

        // A sample whose marker cannot be read: enrolled, with no date.
        m_pane.reset();
        enroll();
        // Written after enroll(), so the sample stays good and only the date is lost.
        writeFile(markerPath(), "{ not json");
        pane = shownPane();
        QVERIFY(pane);
        row = pane->voiceRow();
        QCOMPARE(row->status()->text(),
                 QStringLiteral("Enrolled. Transcripts will label you as \"You\"."));
        QVERIFY(row->reenrollButton()->isVisible());
        QVERIFY(row->clearButton()->isVisible());
        QVERIFY(!row->enrollButton()->isVisible());

        // A marker from two hours before the clock's now.
        m_pane.reset();
        // 7200 s is the "2 hr." expected below. The pane uses this same manual clock, so the age
        // does not depend on how long the test takes.
        QJsonObject marker {{"enrolledAt", Iso8601::format(clock().now().addSecs(-7200))},
                            {"sampleSeconds", 1.0},
                            {"sampleRate", 48000.0},
                            {"formatVersion", 1}};
        writeFile(markerPath(), JsonWriter::pretty(marker));
        pane = shownPane();
        QVERIFY(pane);
        row = pane->voiceRow();
        QCOMPARE(row->status()->text(),
                 QStringLiteral("Enrolled 2 hr. ago. Transcripts will label you as \"You\" "
                                "instead of \"Speaker 1/2\"."));

        // Clearing is finished when the click returns: the files are gone and the buttons changed,
        // so nothing is waited for.
        row->clearButton()->click();
        QVERIFY(!QFile::exists(samplePath()));
        QVERIFY(!QFile::exists(markerPath()));
        QVERIFY(row->enrollButton()->isVisible());
        QVERIFY(!row->clearButton()->isVisible());
        QCOMPARE(stored(QStringLiteral("didEnrollVoice")).toBool(), false);
    }

    void enrollmentSheetIsModalAndItsDismissalRefreshesTheRow()
    {
        QVERIFY(VoiceEnrollmentStore::shared().clear().ok());
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        VoiceEnrollmentRow *row = pane->voiceRow();
        row->enrollButton()->click();
        VoiceEnrollmentSheet *sheet = row->sheet();
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // A window-modal dialog blocks the window of its parent, so that must be the one holding
        // the pane.
        QCOMPARE(sheet->parentWidget()->window(), pane->window());
        QCOMPARE(sheet->width(), VoiceEnrollmentSheet::Width);

        // Enrolled meanwhile (as the sheet's own take would): dismissing shows it.
        enroll();
        // The row lets go of the sheet at once, so `sheet` must not be used after this.
        sheet->reject();
        QVERIFY(!row->sheet());
        QVERIFY(row->reenrollButton()->isVisible());
        // The space after the word matters: it is the text with a date, while the form without one
        // begins "Enrolled." with a full stop.
        QVERIFY(row->status()->text().startsWith(QStringLiteral("Enrolled ")));
        QCOMPARE(stored(QStringLiteral("didEnrollVoice")).toBool(), true);
        // Leaves no enrollment behind for later tests, as the files are in the home folder they
        // all share.
        QVERIFY(VoiceEnrollmentStore::shared().clear().ok());
    }

    void sharedSettingsFolderIsChosenOrDefault()
    {
        preferences().defaults().remove(SharedKeyValueStore::folderDefaultsKey);
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(pane->sharedFolder()->text(), DataFolders::supportDirectory());
        QVERIFY(!pane->useDefaultFolderButton()->isEnabled());

        const QString folder = m_home->root() + QStringLiteral("/Sync/Quenrow");
        QVERIFY(QDir().mkpath(folder));
        // The dialog opens without blocking; the click returns while it is still up, and the lines
        // below can work it.
        pane->chooseSharedFolderButton()->click();
        QFileDialog *dialog = pane->folderDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        dialog->setDirectory(folder);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual and still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
        QCOMPARE(stored(SharedKeyValueStore::folderDefaultsKey).toString(), folder);
        QTRY_COMPARE(pane->sharedFolder()->text(), folder);
        QVERIFY(pane->useDefaultFolderButton()->isEnabled());

        pane->useDefaultFolderButton()->click();
        // Going back to the default removes the key; it does not store the default path.
        QVERIFY(!stored(SharedKeyValueStore::folderDefaultsKey).isValid());
        QTRY_COMPARE(pane->sharedFolder()->text(), DataFolders::supportDirectory());
    }

    void settingsWindowShowsThePaneForItsCategory()
    {
        SettingsView view(SettingsView::Services {m_services->eventStore, m_services->audio,
                                                  m_services->consumers, m_services->apiServer,
                                                  preferences(), NotificationHub::shared()});
        view.select(SettingsCategory::behavior);
        // The cast gives null for a pane of another type, so this checks which pane was built and
        // not just that there is one.
        QVERIFY(qobject_cast<BehaviorPane *>(view.pane()));
    }
};

// Creates the application object, then runs the tests. The moc file comes after it because the
// Q_OBJECT classes are defined in this source file, and the generated code needs their full
// definitions.
QTEST_MAIN(TestBehaviorPane)
#include "tst_BehaviorPane.moc"
