/*
 * Checks a settings pane's microphone picker against a private PulseAudio server, looking both at
 * the combo box and at what reaches the defaults file. A test starts its server first and only
 * then shows the pane, because the device list is filled when the pane is shown. After that it
 * reads the box's texts and tags, or picks an entry the way a user would. The preferences are
 * shared by the whole process, so a test that stores a device must clear it again.
 */
#include "IsolatedHome.h"
#include "PulseAudioServer.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"
#include "settings/ui/BehaviorPane.h"

#include <QComboBox>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// What defaults.json holds for `key`, read afresh from the file.
QVariant stored(const QString &key)
{
    return UserDefaults(UserDefaults::standardFilePath()).value(key);
}

QStringList texts(const QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

QStringList tags(const QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemData(i).toString();
    return list;
}

} // namespace

// The Microphone picker over a private sound server: a sink "speakers" whose
// monitor is no microphone, a source "mic" and a remapped source "voice".
class TestBehaviorPaneMicrophone : public QObject
{
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the home and the clock outlive the pane built on
    // them.
    IsolatedHome m_home;
    ManualClock m_clock;
    std::unique_ptr<BehaviorPane> m_pane;

    UserPreferences &preferences() { return UserPreferences::shared(); }

    // Returns null if the window is not exposed in time, so callers verify the result before using
    // it.
    BehaviorPane *shownPane()
    {
        m_pane = std::make_unique<BehaviorPane>(preferences(), NotificationHub::shared(), m_clock,
                                                BehaviorPane::FocusAuthorization());
        m_pane->resize(520, 900);
        m_pane->show();
        if (!QTest::qWaitForWindowExposed(m_pane.get()))
            return nullptr;
        return m_pane.get();
    }

    void choose(const QString &text)
    {
        QComboBox *box = m_pane->microphone();
        const int index = box->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        box->setCurrentIndex(index);
        // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so it
        // is raised by hand.
        Q_EMIT box->activated(index);
    }

private Q_SLOTS:
    void cleanup() { m_pane.reset(); }

    void microphonesAreOfferedAfterTheSystemDefault()
    {
        PulseAudioServer::Setup setup = PulseAudioServer::captureSetup();
        setup.modules << PulseAudioServer::voiceModules();
        setup.defaultSource = QStringLiteral("voice");
        PulseAudioServer server(setup);
        QVERIFY2(server.isRunning(), qPrintable(server.errorText()));
        preferences().setMicDeviceUID(std::nullopt);

        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        QComboBox *box = pane->microphone();
        QCOMPARE(texts(box), (QStringList {"System default (Voice)", "Microphone", "Voice"}));
        QCOMPARE(tags(box), (QStringList {"", "mic", "voice"}));
        QCOMPARE(box->currentIndex(), 0);

        choose(QStringLiteral("Voice"));
        QCOMPARE(stored(QStringLiteral("micDeviceUID")).toString(), QStringLiteral("voice"));
        choose(QStringLiteral("System default (Voice)"));
        // Choosing the default removes the key; no empty string is stored for it.
        QVERIFY(!stored(QStringLiteral("micDeviceUID")).isValid());

        // A device that is not connected: no selection, and it stays stored
        // through the pane's refreshes.
        preferences().setMicDeviceUID(QStringLiteral("gone"));
        // No entry carries the tag "gone", so the index becomes -1; falling back to 0 would pass
        // the missing device off as the system default.
        QTRY_COMPARE(box->currentIndex(), -1);
        // Flipping an unrelated preference makes the pane refresh while the device is still
        // missing.
        preferences().setShowMenuBarText(!preferences().showMenuBarText());
        QTRY_COMPARE(stored(QStringLiteral("showMenuBarText")).toBool(),
                     preferences().showMenuBarText());
        QCoreApplication::processEvents();
        QCOMPARE(box->currentIndex(), -1);
        QCOMPARE(stored(QStringLiteral("micDeviceUID")).toString(), QStringLiteral("gone"));

        // A device plugged in shows at the next showing of the pane.
        QVERIFY(server.loadModule(
            QStringLiteral("module-null-source source_name=usb description=Headset")));
        QCoreApplication::processEvents();
        // Still the default, "mic" and "voice": the loaded source is not added while the pane
        // stays visible.
        QCOMPARE(box->count(), 3);
        pane->hide();
        pane->show();
        QCOMPARE(texts(box).last(), QStringLiteral("Headset"));
        preferences().setMicDeviceUID(std::nullopt);
    }

    void withNoMicrophoneOnlyTheSystemDefaultIsOffered()
    {
        PulseAudioServer server(PulseAudioServer::playbackSetup());
        QVERIFY2(server.isRunning(), qPrintable(server.errorText()));
        BehaviorPane *pane = shownPane();
        QVERIFY(pane);
        QCOMPARE(texts(pane->microphone()), QStringList {QStringLiteral("System default")});
    }
};

QTEST_MAIN(TestBehaviorPaneMicrophone)
#include "tst_BehaviorPaneMicrophone.moc"
