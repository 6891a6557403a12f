/*
 * Tests a settings pane that pairs local apps with an HTTP API, along with its sheets, its rows
 * and the scaffold around panes. Each test gets a new home, secret store, consumer store and
 * server from init(), and calls showPane() itself, because showing the pane with an app already
 * paired starts the server. Tests then act through visible buttons and fields, and compare the
 * screen with the stores, the files on disk and the answers to real HTTP requests. Write failures
 * are produced by swapping the consumer store's file operations.
 */
#include "FakeSecretStore.h"
#include "IsolatedHome.h"
#include "api/ConsumerStore.h"
#include "api/LocalAPIServer.h"
#include "base/ManualClock.h"
#include "base/Uuid.h"
#include "meetings/MeetingStore.h"
#include "platform/paths/DataFolders.h"
#include "settings/ui/ConnectedAppsPane.h"
#include "settings/ui/ConsumerRow.h"
#include "settings/ui/PairSheet.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/PaneWidgets.h"
#include "settings/ui/TokenRevealSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Persisting fails at the first step, as a read-only data folder would make it.
class RefusingFiles : public ConsumerStore::FileOperations
{
public:
    int open(const QByteArray &, int, mode_t) override
    {
        // errno has to be set along with the -1, as POSIX open() does: the store puts its text
        // into the error message, which a test compares down to "Permission denied".
        errno = EACCES;
        return -1;
    }
};

// Several widgets can share an object name, and hidden ones stay in the tree, so the first visible
// match is taken. Null means that nothing by that name is on screen, which tests also use to prove
// absence.
QLabel *visibleLabel(const QWidget *root, const QString &name)
{
    for (QLabel *label : root->findChildren<QLabel *>(name)) {
        if (label->isVisible())
            return label;
    }
    return nullptr;
}

// The placeholder makes a missing label show up as a readable mismatch in QCOMPARE instead of a
// null dereference.
QString text(const QWidget *root, const QString &name)
{
    const QLabel *label = visibleLabel(root, name);
    return label ? label->text() : QStringLiteral("<hidden>");
}

// Finds a visible button by its exact text, a QPushButton unless another type is given. A hidden
// button counts as absent, and tests use that to check that "Start" is gone. The title must be
// unique under `root`, or the first match wins, so buttons inside a row are looked up from that
// row.
template<typename Button = QPushButton>
Button *button(const QWidget *root, const QString &title)
{
    for (Button *candidate : root->findChildren<Button *>()) {
        if (candidate->isVisible() && candidate->text() == title)
            return candidate;
    }
    return nullptr;
}

QStringList visibleTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

// Gives the raw bytes on disk, or an empty array if the file can't be opened.
QByteArray consumersFile()
{
    QFile file(DataFolders::consumersFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestConnectedAppsPane : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home;
    ManualClock m_clock;
    std::unique_ptr<FakeSecretStore> m_secrets;
    std::unique_ptr<ConsumerStore> m_consumers;
    std::unique_ptr<MeetingStore> m_meetings;
    std::unique_ptr<LocalAPIServer> m_server;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window through the widget tree, and usable only from showPane() until tearDown().
    ConnectedAppsPane *m_pane = nullptr;

    // Destroys everything in the reverse of the order in which it was built. The pane refers to
    // the consumer store and the server, the server to both stores, and the consumer store to the
    // secrets, so each user goes before what it uses. Resetting an empty pointer does nothing, so
    // this also works before the first test and when called twice.
    void tearDown()
    {
        m_window.reset();
        m_server.reset();
        m_meetings.reset();
        m_consumers.reset();
        m_secrets.reset();
        m_home.reset();
    }

    // Called by each test and not by init(), so that a test can first create consumers or start
    // from an empty list; what the pane does on appearing depends on that.
    void showPane()
    {
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        m_pane = new ConnectedAppsPane(*m_consumers, *m_server, m_window.get());
        layout->addWidget(m_pane);
        m_window->resize(680, 560);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Looks only at visible rows, so a row that has been taken off the screen but not yet deleted
    // is not found.
    ConsumerRow *row(const QString &name) const
    {
        for (ConsumerRow *candidate : m_pane->findChildren<ConsumerRow *>()) {
            if (candidate->isVisible() && candidate->consumer().name == name)
                return candidate;
        }
        return nullptr;
    }

    // Pressing "Revoke" on a row raises the alert; it answers for the app named.
    QMessageBox *raiseRevokeAlert(const QString &name)
    {
        ConsumerRow *target = row(name);
        if (!target)
            return nullptr;
        button(target, QStringLiteral("Revoke"))->click();
        QMessageBox *alert = m_pane->revokeAlert();
        // The order of the conditions matters: the target is dereferenced only once an alert is
        // known to be up.
        if (!alert || !alert->isVisible() || m_pane->revokeTarget()->name != name)
            return nullptr;
        return alert;
    }

    // curl runs as its own process while this thread serves the server's handlers.
    int httpStatus(const QString &token)
    {
        // The server must be running, since its port is dereferenced for the address. The result
        // is the HTTP status, -1 if curl can't be started, or 0 if it printed nothing.
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-H"),
                    QStringLiteral("Authorization: Bearer ") + token,
                    QStringLiteral("http://127.0.0.1:%1/v1/meetings").arg(*m_server->port())});
        if (!curl.waitForStarted())
            return -1;
        QDeadlineTimer deadline(20000);
        // Events are processed while curl runs. A blocking waitForFinished() would stop this
        // thread from answering the very request curl is waiting on. The deadline of 20 seconds
        // keeps a stuck request from hanging the test.
        while (curl.state() != QProcess::NotRunning && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The body goes to /dev/null and -w prints only the status code, so the output converts
        // directly: "401" becomes 401.
        return curl.readAllStandardOutput().toInt();
    }

private Q_SLOTS:
    // US English groups digits, so a port put through the locale would read "49,152" instead of
    // "49152". Fixing the locale makes such a slip show on any machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void init()
    {
        tearDown();
        m_home = std::make_unique<IsolatedHome>();
        m_secrets = std::make_unique<FakeSecretStore>();
        m_consumers = std::make_unique<ConsumerStore>(*m_secrets, m_clock);
        // Loads from the new home, so the list starts out empty.
        m_consumers->load();
        m_meetings = std::make_unique<MeetingStore>([](const QUuid &) {});
        m_server = std::make_unique<LocalAPIServer>(*m_meetings, *m_consumers, m_clock);
    }

    void cleanup() { tearDown(); }

    void cardIsASnapshotOfAppearAndStart()
    {
        showPane();
        QCOMPARE(text(m_pane, QStringLiteral("statusLine")),
                 QStringLiteral("API server not running"));
        QCOMPARE(text(m_pane, QStringLiteral("secondLine")),
                 QStringLiteral("Starts when you pair an app."));
        QVERIFY(visibleLabel(m_pane, QStringLiteral("circle")));
        QVERIFY(button(m_pane, QStringLiteral("Start")));
        QCOMPARE(text(m_pane, QStringLiteral("emptyTitle")), QStringLiteral("No apps paired yet"));
        QCOMPARE(text(m_pane, QStringLiteral("emptyText")),
                 QStringLiteral("Pair a local app (like tolvane) to let it fetch your transcripts "
                                "over an authenticated localhost API."));
        QVERIFY(!m_server->isRunning());
        // The endpoint file tells other programs the port, so it must not exist while no server
        // runs.
        QVERIFY(!QFile::exists(DataFolders::endpointFile()));

        // Started elsewhere (a URL command, a finished transcript): the card keeps its
        // snapshot until the pane itself starts the server.
        m_server->start();
        QVERIFY(m_server->port());
        bool passed = false;
        // Queued after start(), so it runs after whatever was posted to this object's thread
        // before it. Once `passed` is true, a queued update of the card would have arrived, and
        // the unchanged text below means something.
        QMetaObject::invokeMethod(
            this, [&passed] { passed = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(passed);
        QCOMPARE(text(m_pane, QStringLiteral("statusLine")),
                 QStringLiteral("API server not running"));

        button(m_pane, QStringLiteral("Start"))->click();
        QCOMPARE(text(m_pane, QStringLiteral("statusLine")), QStringLiteral("API server running"));
        QCOMPARE(text(m_pane, QStringLiteral("secondLine")),
                 QStringLiteral("http://127.0.0.1:%1").arg(QString::number(*m_server->port())));
        QVERIFY(visibleLabel(m_pane, QStringLiteral("circle.fill")));
        // The button is offered only while the card says the server is not running.
        QVERIFY(!button(m_pane, QStringLiteral("Start")));
    }

    void pairedAppStartsTheServerAndRevokingKeepsItRunning()
    {
        // Created before the pane is shown, because the pane starts the server on appearing only
        // when an app is already paired.
        const Consumer notes = m_consumers->createConsumer(QStringLiteral("Notes"), false);
        showPane();
        QVERIFY(m_server->isRunning());
        const qint64 port = *m_server->port();
        // Ephemeral ports have five digits: no group separator may creep in.
        QVERIFY(port >= 10000);
        QCOMPARE(text(m_pane, QStringLiteral("statusLine")), QStringLiteral("API server running"));
        QCOMPARE(text(m_pane, QStringLiteral("secondLine")),
                 QStringLiteral("http://127.0.0.1:") + QString::number(port));
        QVERIFY(!button(m_pane, QStringLiteral("Start")));
        QFile endpoint(DataFolders::endpointFile());
        QVERIFY(endpoint.open(QIODevice::ReadOnly));
        // The port in the file must be the one in use, since that is where another program would
        // look it up.
        QCOMPARE(QJsonDocument::fromJson(endpoint.readAll()).object().value("port").toInteger(),
                 port);
        QCOMPARE(httpStatus(notes.token), 200);

        // Return in the alert chooses "Cancel".
        QMessageBox *alert = raiseRevokeAlert(QStringLiteral("Notes"));
        QVERIFY(alert);
        QCOMPARE(alert->windowTitle(), QStringLiteral("Revoke Notes?"));
        QCOMPARE(alert->text(), QStringLiteral("Revoke Notes?"));
        QCOMPARE(alert->informativeText(),
                 QStringLiteral("Notes will lose API access immediately. This can't be undone — "
                                "you'll have to re-pair to restore it."));
        QTest::keyClick(alert, Qt::Key_Return);
        // The alert closes through the event loop, so its end is awaited before the list is
        // checked.
        QTRY_VERIFY(!m_pane->revokeAlert());
        QVERIFY(!m_pane->revokeTarget());
        QCOMPARE(m_consumers->consumers().size(), 1);
        QVERIFY(row(QStringLiteral("Notes")));

        alert = raiseRevokeAlert(QStringLiteral("Notes"));
        QVERIFY(alert);
        button(alert, QStringLiteral("Revoke"))->click();
        QTRY_VERIFY(!m_pane->revokeAlert());
        QVERIFY(m_consumers->consumers().isEmpty());
        QTRY_VERIFY(!row(QStringLiteral("Notes")));
        QCOMPARE(text(m_pane, QStringLiteral("emptyTitle")), QStringLiteral("No apps paired yet"));
        // The same token that gave 200 is now refused by a server that never stopped, so revoking
        // takes effect without a restart. The port staying the same, checked below, confirms that
        // it was not restarted.
        QCOMPARE(httpStatus(notes.token), 401);
        QCOMPARE(text(m_pane, QStringLiteral("statusLine")), QStringLiteral("API server running"));
        QCOMPARE(text(m_pane, QStringLiteral("secondLine")),
                 QStringLiteral("http://127.0.0.1:") + QString::number(port));
        QCOMPARE(m_server->port(), port);
    }

    void pairingRevealsBothValuesOnce()
    {
        showPane();
        button(m_pane, QStringLiteral("Pair New"))->click();
        auto *pairSheet = qobject_cast<PairSheet *>(m_pane->sheet());
        QVERIFY(pairSheet && pairSheet->isVisible());
        QCOMPARE(m_pane->activeSheet()->id(), QStringLiteral("pair"));
        QCOMPARE(pairSheet->windowModality(), Qt::WindowModal);
        auto *name = pairSheet->findChild<QLineEdit *>(QStringLiteral("name"));
        QPushButton *pair = button(pairSheet, QStringLiteral("Pair"));
        QVERIFY(!pair->isEnabled());
        // A name of blanks counts as empty: "Pair" stays disabled, and Return neither pairs nor
        // closes the sheet.
        name->setText(QStringLiteral(" \t "));
        QVERIFY(!pair->isEnabled());
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(m_pane->sheet(), pairSheet);
        name->setText(QStringLiteral("  Notes  "));
        QVERIFY(pair->isEnabled());
        // Opening the sheet and typing a name leave the server off; only a completed pairing
        // starts it.
        QVERIFY(!m_server->isRunning());

        // Return presses "Pair".
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(m_consumers->consumers().size(), 1);
        const Consumer notes = m_consumers->consumers().first();
        // The blanks around the typed "  Notes  " are cut before the name is stored.
        QCOMPARE(notes.name, QStringLiteral("Notes"));
        QVERIFY(!notes.canReadAudio);
        // The pane has already moved from the pairing sheet to the reveal sheet here; only its
        // appearing on screen needs a wait.
        auto *reveal = qobject_cast<TokenRevealSheet *>(m_pane->sheet());
        QVERIFY(reveal);
        QCOMPARE(m_pane->activeSheet()->id(), QStringLiteral("reveal-") + Uuid::toString(notes.id));
        QTRY_VERIFY(reveal->isVisible());
        QVERIFY(!pairSheet->isVisible());
        // The server came up with the reveal sheet, and the card says so behind it.
        QVERIFY(m_server->isRunning());
        QCOMPARE(text(m_pane, QStringLiteral("statusLine")), QStringLiteral("API server running"));
        QCOMPARE(text(reveal, QStringLiteral("title")), QStringLiteral("Notes paired"));
        QCOMPARE(reveal->findChild<QLineEdit *>(QStringLiteral("tokenValue"))->text(), notes.token);
        QCOMPARE(reveal->findChild<QLineEdit *>(QStringLiteral("secretValue"))->text(),
                 notes.webhookSecret);

        QPushButton *done = button(reveal, QStringLiteral("Done"));
        auto *copyToken = reveal->findChild<QToolButton *>(QStringLiteral("tokenCopy"));
        auto *copySecret = reveal->findChild<QToolButton *>(QStringLiteral("secretCopy"));
        QCOMPARE(copyToken->toolTip(), QStringLiteral("Copy to clipboard"));
        // Tries Escape, close() and Return, and expects the sheet to survive all three with "Done"
        // disabled. The token and the secret are shown only here, so leaving before both are
        // copied would lose them.
        const auto stuck = [&] {
            QTest::keyClick(reveal, Qt::Key_Escape);
            reveal->close();
            QTest::keyClick(reveal, Qt::Key_Return);
            QVERIFY(reveal->isVisible());
            QVERIFY(!done->isEnabled());
            QCOMPARE(m_pane->sheet(), reveal);
        };
        stuck();
        // A failed QVERIFY inside the lambda returns from the lambda only, so the test has to stop
        // itself.
        if (QTest::currentTestFailed())
            return;

        // Selecting and copying by hand does not count.
        auto *tokenField = reveal->findChild<QLineEdit *>(QStringLiteral("tokenValue"));
        tokenField->selectAll();
        tokenField->copy();
        QCOMPARE(QApplication::clipboard()->text(), notes.token);
        stuck();
        if (QTest::currentTestFailed())
            return;

        // Copying the token twice must not count as copying both values. Its own symbol turns into
        // a check mark, while the secret's button keeps the copy symbol and the sheet stays
        // locked.
        copyToken->click();
        copyToken->click();
        QCOMPARE(copyToken->property("symbol").toString(), QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(copySecret->property("symbol").toString(), QStringLiteral("doc.on.doc"));
        stuck();
        if (QTest::currentTestFailed())
            return;

        copySecret->click();
        // Token and secret have now each been copied with their own button, which unlocks "Done"
        // and makes it the default, so Return works from here on.
        QVERIFY(done->isEnabled());
        QVERIFY(done->isDefault());
        const QMimeData *copied = QApplication::clipboard()->mimeData();
        QCOMPARE(copied->text(), notes.webhookSecret);
        // KDE's clipboard manager reads this hint to keep a password out of its history.
        QCOMPARE(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
        // Sorted because the order of the formats is not part of the check. Exactly two are
        // expected, so the secret is not offered in some further format as well.
        QStringList formats = copied->formats();
        formats.sort();
        QCOMPARE(formats,
                 QStringList(
                     {QStringLiteral("text/plain"), QStringLiteral("x-kde-passwordManagerHint")}));

        QTest::keyClick(reveal, Qt::Key_Return);
        QVERIFY(!m_pane->activeSheet());
        QVERIFY(!m_pane->sheet());
        // The pane drops its pointers at once, but the dialogs are deleted later, so the test
        // waits until none of them is left holding the secret.
        QTRY_VERIFY(m_pane->findChildren<QDialog *>().isEmpty());
    }

    void failedPairingKeepsTheSheet()
    {
        showPane();
        // Swapped in after the pane is up, so that the write made by "Pair" is the one that fails.
        m_consumers->setFileOperations(std::make_unique<RefusingFiles>());
        button(m_pane, QStringLiteral("Pair New"))->click();
        auto *sheet = qobject_cast<PairSheet *>(m_pane->sheet());
        QVERIFY(sheet);
        auto *name = sheet->findChild<QLineEdit *>(QStringLiteral("name"));
        auto *audio = sheet->findChild<QCheckBox *>(QStringLiteral("canReadAudio"));
        name->setText(QStringLiteral("Notes"));
        audio->setChecked(true);
        button(sheet, QStringLiteral("Pair"))->click();

        // The failure leaves the very same sheet open with the name and the check box as entered,
        // and neither a consumer nor a running server behind it.
        QCOMPARE(m_pane->sheet(), sheet);
        QVERIFY(sheet->isVisible());
        const QLabel *error = visibleLabel(sheet, QStringLiteral("error"));
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("Persist failed: open temp: Permission denied"));
        QCOMPARE(error->palette().color(QPalette::WindowText), PaneWidgets::red());
        QCOMPARE(name->text(), QStringLiteral("Notes"));
        QVERIFY(audio->isChecked());
        QVERIFY(m_consumers->consumers().isEmpty());
        QVERIFY(!m_server->isRunning());

        // The base class does the real file work, so the second press succeeds. Nothing is typed
        // again: canReadAudio being true below shows that the earlier input was used.
        m_consumers->setFileOperations(std::make_unique<ConsumerStore::FileOperations>());
        button(sheet, QStringLiteral("Pair"))->click();
        QVERIFY(qobject_cast<TokenRevealSheet *>(m_pane->sheet()));
        QCOMPARE(m_consumers->consumers().size(), 1);
        QVERIFY(m_consumers->consumers().first().canReadAudio);
        QVERIFY(row(QStringLiteral("Notes")));
        QCOMPARE(text(row(QStringLiteral("Notes")), QStringLiteral("access")),
                 QStringLiteral("• Can read raw audio"));
    }

    void failedWritesLeaveTheListAsItWas()
    {
        m_consumers->createConsumer(QStringLiteral("Notes"), false);
        showPane();
        m_consumers->setFileOperations(std::make_unique<RefusingFiles>());

        ConsumerRow *notesRow = row(QStringLiteral("Notes"));
        button(notesRow, QStringLiteral("Add"))->click();
        notesRow->findChild<QLineEdit *>(QStringLiteral("webhookEdit"))
            ->setText(QStringLiteral("https://h/x"));
        button(notesRow, QStringLiteral("Save"))->click();
        // The editor closes although nothing was stored, and the row offers "Add" and not "Edit",
        // so it shows the store's state and not the typed text.
        QVERIFY(!m_consumers->consumers().first().webhookURL);
        QVERIFY(!notesRow->editingWebhook());
        QVERIFY(button(notesRow, QStringLiteral("Add")));

        QMessageBox *alert = raiseRevokeAlert(QStringLiteral("Notes"));
        QVERIFY(alert);
        button(alert, QStringLiteral("Revoke"))->click();
        QTRY_VERIFY(!m_pane->revokeAlert());
        // The alert goes away as usual, but the app stays both in the store and on screen, because
        // the revocation could not be written.
        QCOMPARE(m_consumers->consumers().size(), 1);
        QVERIFY(row(QStringLiteral("Notes")));
        // No message about it: the alert was the only box and is gone.
        QTRY_VERIFY(m_pane->findChildren<QMessageBox *>().isEmpty());
    }

    // Each row gives the address before editing, the text typed, whether it is refused, the
    // address afterwards and the bytes expected in the file. An empty `stored` or `saved` stands
    // for no webhook. `inFile` matters only where an address is saved; the other rows leave it
    // empty.
    void webhookEditor_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("rejected");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QByteArray>("inFile");

        QTest::newRow("ftp is refused") << ""
                                        << "ftp://x" << true << "" << QByteArray();
        QTest::newRow("no scheme is refused") << ""
                                              << "example.com/hook" << true << "" << QByteArray();
        // Starts with an address in place, to show that a refused edit leaves the old one
        // untouched.
        QTest::newRow("unparsable is refused")
            << "https://a/b"
            << "http://[::1/" << true << "https://a/b" << QByteArray();
        // Only the surrounding blanks go; the scheme is accepted in capitals and kept that way.
        // The file holds JSON with escaped slashes, hence the backslashes in the expected bytes.
        QTest::newRow("capital scheme kept, blanks cut")
            << ""
            << "  HTTPS://h/x  " << false << "HTTPS://h/x"
            << QByteArray("\"webhookURL\" : \"HTTPS:\\/\\/h\\/x\"");
        // A field of blanks is no error but a request to remove the webhook.
        QTest::newRow("blank field removes") << "https://a/b"
                                             << " \t" << false << "" << QByteArray();
    }

    void webhookEditor()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, rejected);
        QFETCH(QString, saved);
        QFETCH(QByteArray, inFile);
        Consumer notes = m_consumers->createConsumer(QStringLiteral("Notes"), false);
        // The address is stored before showPane(), so the row already has it when it is first
        // built.
        if (!stored.isEmpty()) {
            notes.webhookURL = WebhookAddress::fromText(stored);
            m_consumers->update(notes);
        }
        showPane();
        ConsumerRow *notesRow = row(QStringLiteral("Notes"));
        QVERIFY(notesRow);
        QVERIFY(!notesRow->editingWebhook());
        if (stored.isEmpty()) {
            QVERIFY(visibleTexts(notesRow).contains(
                QStringLiteral("No webhook — this app polls only.")));
            button(notesRow, QStringLiteral("Add"))->click();
        } else {
            QCOMPARE(visibleLabel(notesRow, QStringLiteral("webhookAddress"))->accessibleName(),
                     stored);
            button(notesRow, QStringLiteral("Edit"))->click();
        }
        auto *field = notesRow->findChild<QLineEdit *>(QStringLiteral("webhookEdit"));
        QVERIFY(field->isVisible());
        // The editor opens with the current address, or empty when there is none.
        QCOMPARE(field->text(), stored);
        QCOMPARE(field->placeholderText(), QStringLiteral("https://example.com/quenrow-hook"));
        field->setText(typed);
        button(notesRow, QStringLiteral("Save"))->click();

        // The editor stays open exactly when the text was refused.
        QCOMPARE(notesRow->editingWebhook(), rejected);
        const std::optional<WebhookAddress> now = m_consumers->consumers().first().webhookURL;
        // A null QString equals an empty one, so "no webhook" matches an empty `saved`.
        QCOMPARE(now ? now->text() : QString(), saved);
        // A refused edit keeps the typed text for correction. The test ends here, since the checks
        // below describe a saved or removed address.
        if (rejected) {
            QCOMPARE(text(notesRow, QStringLiteral("webhookError")),
                     QStringLiteral("Enter a full URL, like https://example.com/quenrow-hook"));
            QCOMPARE(field->text(), typed);
            QVERIFY(field->isVisible());
            return;
        }
        QVERIFY(!visibleLabel(notesRow, QStringLiteral("webhookError")));
        if (saved.isEmpty()) {
            QVERIFY(button(notesRow, QStringLiteral("Add")));
            QVERIFY(!consumersFile().contains("webhookURL"));
        } else {
            QCOMPARE(visibleLabel(notesRow, QStringLiteral("webhookAddress"))->accessibleName(),
                     saved);
            QVERIFY(button(notesRow, QStringLiteral("Edit")));
            QVERIFY2(consumersFile().contains(inFile), consumersFile().constData());
            // A second store on the same secrets reads the file from scratch, which proves that
            // the address survives a restart and not just in m_consumers.
            ConsumerStore reloaded(*m_secrets, m_clock);
            reloaded.load();
            QCOMPARE(reloaded.consumers().first().webhookURL->text(), saved);
        }
    }

    void webhookReturnSavesNothingAndCancelForgetsTheError()
    {
        m_consumers->createConsumer(QStringLiteral("Notes"), false);
        showPane();
        ConsumerRow *notesRow = row(QStringLiteral("Notes"));
        button(notesRow, QStringLiteral("Add"))->click();
        auto *field = notesRow->findChild<QLineEdit *>(QStringLiteral("webhookEdit"));
        field->setText(QStringLiteral("https://h/x"));
        // Return in the field must not act as "Save": the editor stays open and the store has no
        // address, although the text is a valid one.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(notesRow->editingWebhook());
        QVERIFY(!m_consumers->consumers().first().webhookURL);

        field->setText(QStringLiteral("ftp://x"));
        button(notesRow, QStringLiteral("Save"))->click();
        QVERIFY(visibleLabel(notesRow, QStringLiteral("webhookError")));
        button(notesRow, QStringLiteral("Cancel"))->click();
        QVERIFY(!notesRow->editingWebhook());
        QVERIFY(!visibleLabel(notesRow, QStringLiteral("webhookError")));
        QVERIFY(!m_consumers->consumers().first().webhookURL);

        button(notesRow, QStringLiteral("Add"))->click();
        // The field is filled from the store again, so the refused text from before "Cancel" does
        // not come back.
        QCOMPARE(field->text(), QString());
        QVERIFY(!visibleLabel(notesRow, QStringLiteral("webhookError")));
        QVERIFY(!notesRow->webhookError());
    }

    void showingAgainStartsAfresh()
    {
        m_consumers->createConsumer(QStringLiteral("Notes"), false);
        showPane();
        // Leaves a row in editing and a sheet open, so there is state that the next showing has to
        // discard.
        button(row(QStringLiteral("Notes")), QStringLiteral("Add"))->click();
        button(m_pane, QStringLiteral("Pair New"))->click();
        QVERIFY(m_pane->sheet());

        m_window->hide();
        // Stopped while the pane is hidden, so a running server after show() can only have been
        // started by the pane appearing.
        m_server->stop();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QVERIFY(!m_pane->activeSheet());
        QVERIFY(!m_pane->sheet());
        QVERIFY(!row(QStringLiteral("Notes"))->editingWebhook());
        // Appearing again with a paired app and no server starts it anew.
        QVERIFY(m_server->isRunning());
        // The pane must show the port of the new run, not the one remembered from the first
        // showing.
        QCOMPARE(m_pane->apiPort(), m_server->port());
        QCOMPARE(text(m_pane, QStringLiteral("secondLine")),
                 QStringLiteral("http://127.0.0.1:") + QString::number(*m_server->port()));
    }

    void scaffoldScrollsBelowItsHeader()
    {
        auto *content = new QWidget;
        // Taller than the 400-pixel scaffold, so there is something to scroll; otherwise the bar's
        // maximum would be 0 and the test would prove nothing.
        content->setMinimumHeight(2000);
        PaneScaffold scaffold(QStringLiteral("General"), std::nullopt, content);
        scaffold.resize(500, 400);
        scaffold.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scaffold));
        QCOMPARE(text(&scaffold, QStringLiteral("paneTitle")), QStringLiteral("General"));
        // Without a subtitle no subtitle label is visible.
        QVERIFY(!visibleLabel(&scaffold, QStringLiteral("paneSubtitle")));
        QScrollBar *bar = scaffold.scrollArea()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        const QLabel *title = visibleLabel(&scaffold, QStringLiteral("paneTitle"));
        // The title's top left corner in scaffold coordinates, to be compared after scrolling.
        const QPoint before = title->mapTo(&scaffold, QPoint());
        bar->setValue(bar->maximum());
        QCOMPARE(title->mapTo(&scaffold, QPoint()), before);
        // After scrolling to the end the content's origin lies above the title, so the content
        // moved while the header stayed.
        QVERIFY(content->mapTo(&scaffold, QPoint()).y() < before.y());
    }

    void activeSheetIdentity()
    {
        Consumer app;
        // The id is given in lower case with braces, while the sheet's id below has it in capitals
        // without them.
        app.id = QUuid(QStringLiteral("{0f0e0d0c-0b0a-4908-8706-050403020100}"));
        app.name = QStringLiteral("Notes");
        using Sheet = ConnectedAppsPane::ActiveSheet;
        QCOMPARE(Sheet::pair().id(), QStringLiteral("pair"));
        QCOMPARE(Sheet::reveal(app).id(),
                 QStringLiteral("reveal-0F0E0D0C-0B0A-4908-8706-050403020100"));
        QVERIFY(Sheet::pair() == Sheet::pair());
        QVERIFY(Sheet::reveal(app) == Sheet::reveal(app));
        QVERIFY(!(Sheet::pair() == Sheet::reveal(app)));
        Consumer changed = app;
        changed.webhookURL = WebhookAddress::fromText(QStringLiteral("https://h/x"));
        // Equality compares the consumer's contents, but the id depends only on which app it is.
        // Adding a webhook therefore makes the sheets unequal while both keep the same "reveal-"
        // id.
        QVERIFY(!(Sheet::reveal(app) == Sheet::reveal(changed)));
        QCOMPARE(Sheet::reveal(changed).id(), Sheet::reveal(app).id());
    }
};

// Runs the private slots as tests, with init() and cleanup() around each; helpers such as
// showPane() and row() are outside that section and are not run by themselves.
QTEST_MAIN(TestConnectedAppsPane)
#include "tst_ConnectedAppsPane.moc"
