#include "ConsoleCapture.h"
#include "FakeFileManager.h"
#include "FakeSecretStore.h"
#include "IsolatedHome.h"
#include "LogCapture.h"
#include "PrivateSessionBus.h"
#include "SettingsServices.h"
#include "TestPaths.h"
#include "app/Shortcuts.h"
#include "assistant/AnthropicKeychain.h"
#include "assistant/OpenAIKeychain.h"
#include "assistant/ResponseAssistantProfileBindingStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileReveal.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/paths/DataFolders.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "platform/shortcuts/ui/ShortcutRecorder.h"
#include "preferences/BuiltInInterviewPrompt.h"
#include "preferences/UserPreferences.h"
#include "settings/AssistantPaneTexts.h"
#include "settings/ui/AIAssistantPane.h"
#include "settings/ui/APIKeySheet.h"
#include "settings/ui/ResponseAssistantFontSizeControl.h"
#include "settings/ui/ResponseAssistantProfilePicker.h"
#include "settings/ui/SegmentedPicker.h"
#include "settings/ui/SettingsView.h"
#include "settings/ui/SettingsWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QString anthropicService = QStringLiteral("org.quenrow.Quenrow.anthropic-api-key");
const QString openAIService = QStringLiteral("org.quenrow.Quenrow.openai-api-key");
const QString account = QStringLiteral("default");

QVariant stored(const QString &key)
{
    return UserDefaults(UserDefaults::standardFilePath()).value(key);
}

QString uri(const QString &path)
{
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

void pick(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    Q_EMIT box->activated(index);
}

// The segment of `picker` labelled `text`.
QAbstractButton *segment(SegmentedPicker *picker, const QString &text)
{
    for (QAbstractButton *button : picker->segments()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The caption as Qt's Markdown renders it, and whether any of it is struck out.
std::pair<QString, bool> rendered(const QLabel *label)
{
    QTextDocument document;
    document.setMarkdown(label->text());
    bool struck = false;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            struck = struck || it.fragment().charFormat().fontStrikeOut();
    }
    return {document.toPlainText(), struck};
}

QString withoutBackquotes(QString text)
{
    return text.remove(u'`');
}

QStringList texts(const QList<QAbstractButton *> &buttons)
{
    QStringList list;
    for (const QAbstractButton *button : buttons)
        list << button->text();
    return list;
}

QStringList texts(const QList<QLabel *> &labels)
{
    QStringList list;
    for (const QLabel *label : labels)
        list << label->text();
    return list;
}

// Every shown widget's name (or class) and place in `pane`, sorted.
QStringList places(const QWidget *pane)
{
    QStringList list;
    for (const QWidget *widget : pane->findChildren<QWidget *>()) {
        if (!widget->isVisible())
            continue;
        const QRect place(widget->mapTo(pane, QPoint(0, 0)), widget->size());
        list << QStringLiteral("%1 %2,%3 %4x%5")
                    .arg(widget->objectName().isEmpty()
                             ? QString::fromLatin1(widget->metaObject()->className())
                             : widget->objectName())
                    .arg(place.x())
                    .arg(place.y())
                    .arg(place.width())
                    .arg(place.height());
    }
    list.sort();
    return list;
}

// Lays out every layout in `pane` again from its widgets as they are, innermost
// first, as if none had been laid out before: the places a sound pass gives.
void layOutAfresh(QWidget *pane)
{
    QList<QWidget *> widgets = pane->findChildren<QWidget *>();
    widgets.prepend(pane);
    for (QWidget *widget : widgets) {
        if (QLayout *layout = widget->layout()) {
            layout->setEnabled(true);
            layout->invalidate();
        }
    }
    for (auto it = widgets.crbegin(); it != widgets.crend(); ++it) {
        if (QLayout *layout = (*it)->layout())
            layout->activate();
    }
}

// The key stores over one fake keyring, made after the keyring is set up, as the
// app makes them at launch.
struct Keys
{
    FakeSecretStore secrets;
    std::unique_ptr<AnthropicKeychain> anthropic;
    std::unique_ptr<OpenAIKeychain> openAI;

    void make()
    {
        anthropic = std::make_unique<AnthropicKeychain>(secrets);
        openAI = std::make_unique<OpenAIKeychain>(secrets);
    }
    // Both first reads answered.
    bool settled() const { return !anthropic->isReading() && !openAI->isReading(); }
};

} // namespace

class TestAIAssistantPane : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<IsolatedHome> m_home = std::make_unique<IsolatedHome>();
    PrivateSessionBus m_bus;
    std::unique_ptr<FileReveal> m_reveal;
    std::unique_ptr<FakeFileManager> m_fileManager;
    std::unique_ptr<Keys> m_keys;
    std::unique_ptr<ResponseAssistantProfileBindingStore> m_bindings;
    std::unique_ptr<AIAssistantPane> m_pane;
    std::unique_ptr<ShortcutRegistry> m_shortcuts;
    NotificationHub m_hub;
    QTemporaryDir m_guideHome;

    UserPreferences &preferences() { return UserPreferences::shared(); }

    AIAssistantPane *shownPane()
    {
        m_pane = std::make_unique<AIAssistantPane>(
            preferences(), AIAssistantPane::KeyStores {*m_keys->anthropic, *m_keys->openAI},
            *m_bindings, *m_reveal, m_shortcuts.get(), m_hub);
        m_pane->resize(560, 1400);
        m_pane->show();
        if (!QTest::qWaitForWindowExposed(m_pane.get()))
            return nullptr;
        return m_pane.get();
    }

    QString keyState() const
    {
        return m_pane->keyStatus()->text() + u'|' + m_pane->setKeyButton()->text() + u'|'
            + (m_pane->clearKeyButton()->isVisible() ? QStringLiteral("Clear")
                                                     : QStringLiteral("-"));
    }

    APIKeySheet *openSheet()
    {
        m_pane->setKeyButton()->click();
        APIKeySheet *sheet = m_pane->keySheet();
        if (!sheet || !sheet->isVisible())
            return nullptr;
        return sheet;
    }

    // A guide folder of our own, so a reveal can serve as a barrier.
    QString plantGuide()
    {
        const QString folder = m_guideHome.filePath(QStringLiteral("guide"));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/AGENTS.md"));
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write("# guide\n");
        return folder;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
        QVERIFY(m_bus.start());
        m_reveal = std::make_unique<FileReveal>(m_bus.connect());
        m_fileManager = std::make_unique<FakeFileManager>(m_bus);
        QVERIFY(m_fileManager->isRegistered());
    }

    void init()
    {
        m_keys = std::make_unique<Keys>();
        m_bindings = std::make_unique<ResponseAssistantProfileBindingStore>();
        m_shortcuts = std::make_unique<ShortcutRegistry>(UserDefaults::standard());
        Shortcuts::declare(*m_shortcuts);
        m_fileManager->calls.clear();
        preferences().setResponseAssistantProvider(ResponseAssistantProvider::anthropic);
        preferences().setResponseAssistantActiveProfileID(QStringLiteral("interview-v2"));
    }

    void cleanup()
    {
        m_pane.reset();
        m_shortcuts.reset();
        m_bindings.reset();
        m_keys.reset();
    }

    void keyRowFollowsTheSelectedProvider()
    {
        m_keys->secrets.setItem(anthropicService, account, "sk-ant-old");
        preferences().setResponseAssistantProvider(ResponseAssistantProvider::openAI);
        m_keys->make();
        QTRY_VERIFY(m_keys->settled());
        QVERIFY(shownPane());
        QCOMPARE(m_pane->keySection()->title(), QStringLiteral("OpenAI API key"));
        QCOMPARE(keyState(), QStringLiteral("Not set|Set\u2026|-"));
        QVERIFY(m_pane->keyCaption()->text().endsWith(
            QStringLiteral("https://platform.openai.com/api-keys.")));

        pick(m_pane->providerPicker(), QStringLiteral("Anthropic"));
        QCOMPARE(stored(QStringLiteral("responseAssistantProvider")).toString(),
                 QStringLiteral("anthropic"));
        QCOMPARE(m_pane->keySection()->title(), QStringLiteral("Anthropic API key"));
        QCOMPARE(keyState(), QStringLiteral("Set|Replace\u2026|Clear"));
        QVERIFY(m_pane->keyCaption()->text().endsWith(QStringLiteral("console.anthropic.com/.")));

        // A refused removal leaves the key, and the row says so.
        m_keys->secrets.fail(FakeSecretStore::Operation::remove,
                             SecretAnswer::failed(SecretStoreError::locked));
        m_pane->clearKeyButton()->click();
        QCOMPARE(keyState(), QStringLiteral("Set|Replace\u2026|Clear"));
        QTRY_VERIFY(m_keys->settled());
        QCOMPARE(keyState(), QStringLiteral("Set|Replace\u2026|Clear"));
        QVERIFY(m_keys->secrets.contains(anthropicService, account));

        m_keys->secrets.heal();
        m_pane->clearKeyButton()->click();
        QCOMPARE(keyState(), QStringLiteral("Not set|Set\u2026|-"));
        QVERIFY(!m_keys->secrets.contains(anthropicService, account));
        // The OpenAI store was never asked to remove anything.
        for (const FakeSecretStore::Call &call :
             m_keys->secrets.calls(FakeSecretStore::Operation::remove))
            QCOMPARE(call.service, anthropicService);
    }

    void keyRowWaitsForTheKeyring()
    {
        // The first read is still out when the pane shows, and answers later.
        m_keys->secrets.setItem(anthropicService, account, "sk-ant-1");
        m_keys->secrets.holdReads(true);
        m_keys->make();
        QVERIFY(shownPane());
        QCOMPARE(keyState(), QStringLiteral("Checking\u2026|Set\u2026|-"));
        m_keys->secrets.releaseHeldReads();
        QCOMPARE(keyState(), QStringLiteral("Set|Replace\u2026|Clear"));
        m_pane.reset();

        // No keyring at all: the row says so, and does not keep asking.
        m_keys = std::make_unique<Keys>();
        m_keys->secrets.fail(FakeSecretStore::Operation::read,
                             SecretAnswer::failed(SecretStoreError::noService));
        m_keys->make();
        QVERIFY(shownPane());
        QTRY_COMPARE(keyState(), QStringLiteral("Keyring unavailable|Set\u2026|-"));
        const qsizetype reads = m_keys->secrets.calls(FakeSecretStore::Operation::read).size();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(m_keys->secrets.calls(FakeSecretStore::Operation::read).size(), reads);

        // Showing the pane again asks again; a keyring that came up answers.
        m_keys->secrets.heal();
        m_keys->secrets.setItem(anthropicService, account, "sk-ant-2");
        m_pane->hide();
        m_pane->show();
        QTRY_COMPARE(keyState(), QStringLiteral("Set|Replace\u2026|Clear"));
    }

    void providerSwitchLeavesThePaneLaidOutAsBuilt()
    {
        // Each switch shows the other model picker and its note, and shows or hides
        // Clear: a key is stored for Anthropic only. The pane must settle where a
        // pane built on that provider and laid out from scratch puts everything.
        m_keys->secrets.setItem(anthropicService, account, "sk-ant-1");
        m_keys->make();
        QTRY_VERIFY(m_keys->settled());
        preferences().setResponseAssistantModel(QStringLiteral("claude-haiku-4-5"));
        QVERIFY(shownPane());
        for (const ResponseAssistantProvider provider :
             {ResponseAssistantProvider::openAI, ResponseAssistantProvider::anthropic}) {
            preferences().setResponseAssistantProvider(provider);
            AIAssistantPane built(preferences(), {*m_keys->anthropic, *m_keys->openAI}, *m_bindings,
                                  *m_reveal, m_shortcuts.get(), m_hub);
            built.resize(m_pane->size());
            built.show();
            QVERIFY(QTest::qWaitForWindowExposed(&built));
            layOutAfresh(&built);
            QCOMPARE(m_pane->clearKeyButton()->isVisible(),
                     provider == ResponseAssistantProvider::anthropic);
            QTRY_COMPARE(places(m_pane.get()), places(&built));
        }
        preferences().setResponseAssistantModel(QStringLiteral("claude-sonnet-5"));
    }

    void savingStoresTheTrimmedKeyUnderTheSheetsProvider()
    {
        LogCapture log;
        ConsoleCapture console;
        preferences().setResponseAssistantProvider(ResponseAssistantProvider::openAI);
        m_keys->make();
        QTRY_VERIFY(m_keys->settled());
        QVERIFY(shownPane());
        APIKeySheet *sheet = openSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->width(), 420);
        QCOMPARE(sheet->title()->text(), QStringLiteral("OpenAI API key"));
        QCOMPARE(sheet->input()->echoMode(), QLineEdit::Password);
        QCOMPARE(sheet->input()->placeholderText(), QStringLiteral("sk-\u2026"));
        QVERIFY(sheet->caption()->text().contains(QStringLiteral("`sk-\u2026` OpenAI key")));
        QCOMPARE(sheet->caption()->textFormat(), Qt::MarkdownText);

        // Blank input: Save stays off and Return does nothing.
        QVERIFY(!sheet->saveButton()->isEnabled());
        sheet->input()->setText(QStringLiteral("  \t "));
        QVERIFY(!sheet->saveButton()->isEnabled());
        QTest::keyClick(sheet->input(), Qt::Key_Return);
        QVERIFY(sheet->isVisible());
        QVERIFY(m_keys->secrets.calls(FakeSecretStore::Operation::write).isEmpty());

        sheet->input()->setText(QStringLiteral("  k123 \n"));
        QVERIFY(sheet->saveButton()->isEnabled());
        QTest::keyClick(sheet->input(), Qt::Key_Return);
        QVERIFY(!sheet->isVisible());
        QCOMPARE(m_keys->secrets.calls(FakeSecretStore::Operation::write).size(), 1);
        QCOMPARE(m_keys->secrets.item(openAIService, account), QByteArray("k123"));
        QVERIFY(!m_keys->secrets.contains(anthropicService, account));
        QCOMPARE(keyState(), QStringLiteral("Set|Replace\u2026|Clear"));
        QVERIFY(sheet->input()->text().isEmpty());

        QTRY_VERIFY(m_keys->settled());
        QCOMPARE(keyState(), QStringLiteral("Set|Replace\u2026|Clear"));
        for (const LogCapture::Entry &entry : log.entries())
            QVERIFY2(!entry.message.contains(QStringLiteral("k123")), qPrintable(entry.message));
        for (const QString &line : console.lines())
            QVERIFY2(!line.contains(QStringLiteral("k123")), qPrintable(line));
        QFile defaults(UserDefaults::standardFilePath());
        QVERIFY(defaults.open(QIODevice::ReadOnly));
        QVERIFY(!defaults.readAll().contains("k123"));
    }

    void failedSaveKeepsTheSheetAndTheOldKey()
    {
        LogCapture log;
        ConsoleCapture console;
        m_keys->secrets.setItem(anthropicService, account, "sk-ant-old");
        m_keys->make();
        QTRY_VERIFY(m_keys->settled());
        QVERIFY(shownPane());
        m_keys->secrets.fail(
            FakeSecretStore::Operation::write,
            SecretAnswer::failed(SecretStoreError::refused, QStringLiteral("Prompt dismissed")));

        APIKeySheet *sheet = openSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->title()->text(), QStringLiteral("Anthropic API key"));
        sheet->input()->setText(QStringLiteral("k123"));
        sheet->saveButton()->click();
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->input()->text(), QStringLiteral("k123"));
        QVERIFY(sheet->errorLabel()->isVisible());
        QCOMPARE(sheet->errorLabel()->text(), QStringLiteral("Keychain error: Prompt dismissed"));
        QCOMPARE(sheet->errorLabel()->palette().color(QPalette::WindowText),
                 QColor(0xff, 0x3b, 0x30));
        QCOMPARE(m_keys->secrets.item(anthropicService, account), QByteArray("sk-ant-old"));
        QTRY_VERIFY(m_keys->settled());
        QCOMPARE(keyState(), QStringLiteral("Set|Replace\u2026|Clear"));

        // Cancel, Escape and the window's close button all forget the input and the error.
        sheet->cancelButton()->click();
        QVERIFY(!sheet->isVisible());
        QVERIFY(sheet->input()->text().isEmpty());
        QVERIFY(!sheet->errorMessage());
        QVERIFY(!sheet->errorLabel()->isVisible());
        QCOMPARE(openSheet(), sheet);
        QVERIFY(sheet->input()->text().isEmpty());
        QVERIFY(sheet->errorLabel()->isHidden());
        sheet->input()->setText(QStringLiteral("k123"));
        QTest::keyClick(sheet->input(), Qt::Key_Escape);
        QVERIFY(!sheet->isVisible());
        QVERIFY(sheet->input()->text().isEmpty());
        QVERIFY(openSheet());
        sheet->input()->setText(QStringLiteral("k123"));
        sheet->close();
        QVERIFY(!sheet->isVisible());
        QVERIFY(sheet->input()->text().isEmpty());

        // Once the keyring takes it, the new key replaces the old one.
        m_keys->secrets.heal();
        QVERIFY(openSheet());
        sheet->input()->setText(QStringLiteral("sk-ant-new"));
        sheet->saveButton()->click();
        QVERIFY(!sheet->isVisible());
        QCOMPARE(m_keys->secrets.item(anthropicService, account), QByteArray("sk-ant-new"));
        QCOMPARE(keyState(), QStringLiteral("Set|Replace\u2026|Clear"));

        for (const LogCapture::Entry &entry : log.entries())
            QVERIFY2(!entry.message.contains(QStringLiteral("k123")), qPrintable(entry.message));
        QVERIFY(console.lines().join(u'\n').indexOf(QStringLiteral("k123")) < 0);
        QFile defaults(UserDefaults::standardFilePath());
        QVERIFY(defaults.open(QIODevice::ReadOnly));
        const QByteArray json = defaults.readAll();
        QVERIFY(!json.contains("k123"));
        QVERIFY(!json.contains("sk-ant-new"));
    }

    void profileSectionShowsTheStoredProfile()
    {
        m_keys->make();
        preferences().setResponseAssistantActiveProfileID(QStringLiteral("bogus"));
        QVERIFY(shownPane());
        ResponseAssistantProfilePicker *picker = m_pane->profilePicker();
        QCOMPARE(texts(picker->segments()),
                 QStringList({QStringLiteral("Interview Assistant v1"),
                              QStringLiteral("Interview Assistant v2"),
                              QStringLiteral("Unavailable profile (bogus)")}));
        QVERIFY(picker->segments().at(2)->isChecked());
        QVERIFY(m_pane->versionCaption()->text().startsWith(QStringLiteral("V1 includes")));
        QCOMPARE(texts(m_pane->actionLabels()),
                 QStringList({QStringLiteral("M1 Answer"), QStringLiteral("M2 Coach"),
                              QStringLiteral("M3 Questions")}));
        QCOMPARE(m_pane->recordingLine()->text(),
                 QStringLiteral("Next recording: Interview Assistant v1"));

        const QString folder =
            m_home->dataRoot() + QStringLiteral("/response-assistant/context/interview");
        QVERIFY(!QFileInfo::exists(folder));
        m_pane->openContextFolderButton()->click();
        QTRY_COMPARE(m_fileManager->calls.size(), 1);
        QCOMPARE(m_fileManager->calls.first().method, QStringLiteral("ShowFolders"));
        QCOMPARE(m_fileManager->calls.first().uris, QStringList {uri(folder)});
        QVERIFY(QFileInfo(folder).isDir());

        // The second version: two segments again, and the same folder.
        picker->segments().at(1)->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantActiveProfileID")).toString(),
                 QStringLiteral("interview-v2"));
        QTRY_COMPARE(picker->segments().size(), 2);
        QVERIFY(picker->segments().at(1)->isChecked());
        QVERIFY(m_pane->versionCaption()->text().startsWith(QStringLiteral("V2 uses")));
        m_pane->openContextFolderButton()->click();
        QTRY_COMPARE(m_fileManager->calls.size(), 2);
        QCOMPARE(m_fileManager->calls.last().uris, QStringList {uri(folder)});

        // A recording bound to v1 keeps it; the choice names the next recording.
        const QUuid meeting = QUuid::createUuid();
        m_bindings->recordingDidStart(meeting, QStringLiteral("interview"));
        QCOMPARE(m_pane->recordingLine()->text(),
                 QStringLiteral("Current recording: Interview Assistant v1 \u00b7 Next recording: "
                                "Interview Assistant v2"));
        m_bindings->forget(meeting);
        QCOMPARE(m_pane->recordingLine()->text(),
                 QStringLiteral("Next recording: Interview Assistant v2"));
    }

    void contextFolderThatCannotBeMadeIsOnlyLogged()
    {
        ConsoleCapture console;
        m_keys->make();
        QVERIFY(shownPane());
        const QString blocker = m_home->dataRoot() + QStringLiteral("/response-assistant");
        QDir(blocker).removeRecursively();
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        m_pane->openContextFolderButton()->click();
        // The guide's reveal goes through; no folder call came before it.
        const QString guide = plantGuide();
        m_pane->setGuideFolders({guide});
        m_pane->guideButton()->click();
        QTRY_COMPARE(m_fileManager->calls.size(), 1);
        QCOMPARE(m_fileManager->calls.first().method, QStringLiteral("ShowItems"));
        QCOMPARE(console.lines().size(), 1);
        QVERIFY2(console.lines().first().startsWith(QStringLiteral("open context folder failed: ")),
                 qPrintable(console.lines().first()));
        QVERIFY(QFile::remove(blocker));
    }

    void guideIsRevealedFromTheInstalledData()
    {
        const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
        if (cmake.isEmpty())
            QSKIP("cmake is not on the path");
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QProcess install;
        install.start(cmake,
                      {QStringLiteral("--install"), test::buildTree(), QStringLiteral("--prefix"),
                       prefix.path(), QStringLiteral("--component"),
                       QStringLiteral("ContextAuthoring")});
        QVERIFY(install.waitForFinished(60000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
        const QString folder =
            prefix.path() + QStringLiteral("/share/org.quenrow.Quenrow/ContextAuthoring");
        QVERIFY(QFileInfo(folder + QStringLiteral("/templates/10-bio.md")).isFile());

        const QByteArray saved = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", (prefix.path() + QStringLiteral("/share")).toUtf8());
        m_keys->make();
        QVERIFY(shownPane());
        QCOMPARE(m_pane->guideButton()->toolTip(),
                 QStringLiteral("Reveal the bundled guide and fictional templates. These are not "
                                "loaded as interview context."));
        m_pane->guideButton()->click();
        qputenv("XDG_DATA_DIRS", saved);
        QTRY_COMPARE(m_fileManager->calls.size(), 1);
        QCOMPARE(m_fileManager->calls.first().method, QStringLiteral("ShowItems"));
        QCOMPARE(m_fileManager->calls.first().uris,
                 QStringList {uri(folder + QStringLiteral("/AGENTS.md"))});
    }

    void missingGuideDoesNothing()
    {
        ConsoleCapture console;
        LogCapture log;
        m_keys->make();
        QVERIFY(shownPane());
        m_pane->setGuideFolders({m_guideHome.filePath(QStringLiteral("nothing-here"))});
        m_pane->guideButton()->click();
        // The folder's call goes through; none came before it.
        m_pane->openContextFolderButton()->click();
        QTRY_COMPARE(m_fileManager->calls.size(), 1);
        QCOMPARE(m_fileManager->calls.first().method, QStringLiteral("ShowFolders"));
        QVERIFY(console.lines().isEmpty());
        QVERIFY(log.entries().isEmpty());
    }

    void modelNoteAndFastModeFollowTheResolvedModel()
    {
        m_keys->make();
        preferences().setResponseAssistantModel(QStringLiteral("claude-haiku-4-5"));
        preferences().setResponseAssistantFastMode(true);
        QVERIFY(shownPane());
        QVERIFY(m_pane->anthropicModelPicker()->isVisible());
        QVERIFY(!m_pane->openAIModelPicker()->isVisible());
        QCOMPARE(m_pane->anthropicModelPicker()->currentText(),
                 QStringLiteral("Claude Haiku 4.5 (fastest)"));
        QVERIFY(m_pane->modelNote()->isVisible());
        QCOMPARE(m_pane->modelNote()->text(),
                 QStringLiteral("200K context (not 1M). May refuse more often on sensitive "
                                "prompts."));
        QVERIFY(!m_pane->fastModeToggle()->isEnabled());
        QVERIFY(m_pane->fastModeToggle()->isChecked());
        QCOMPARE(m_pane->fastModeCaption()->text(),
                 QStringLiteral("Only available on Claude Opus 5. Switch models above to enable."));
        QCOMPARE(stored(QStringLiteral("responseAssistantFastMode")), QVariant(true));

        pick(m_pane->anthropicModelPicker(), QStringLiteral("Claude Opus 5 (deepest)"));
        QCOMPARE(stored(QStringLiteral("responseAssistantModel")).toString(),
                 QStringLiteral("claude-opus-5"));
        QTRY_VERIFY(m_pane->fastModeToggle()->isEnabled());
        QVERIFY(m_pane->fastModeCaption()->text().startsWith(
            QStringLiteral("Uses Claude Opus 5's fast lane.")));

        // An id of no model: no row chosen, no note, the toggle off limits.
        preferences().setResponseAssistantModel(QStringLiteral("claude-opus-4"));
        QTRY_COMPARE(m_pane->anthropicModelPicker()->currentIndex(), -1);
        QVERIFY(!m_pane->modelNote()->isVisible());
        QVERIFY(!m_pane->fastModeToggle()->isEnabled());

        // OpenAI keeps its own model; an unknown one reads as Sol.
        preferences().setResponseAssistantOpenAIModel(QStringLiteral("gpt-4o"));
        pick(m_pane->providerPicker(), QStringLiteral("OpenAI"));
        QTRY_VERIFY(m_pane->openAIModelPicker()->isVisible());
        QVERIFY(!m_pane->anthropicModelPicker()->isVisible());
        QCOMPARE(m_pane->openAIModelPicker()->currentIndex(), -1);
        QVERIFY(m_pane->modelNote()->text().startsWith(QStringLiteral("Frontier quality.")));
        QVERIFY(m_pane->fastModeToggle()->isEnabled());
        QCOMPARE(m_pane->fastModeCaption()->textFormat(), Qt::MarkdownText);
        QVERIFY(
            m_pane->fastModeCaption()->text().contains(QStringLiteral("`service_tier: priority`")));
        QCOMPARE(stored(QStringLiteral("responseAssistantModel")).toString(),
                 QStringLiteral("claude-opus-4"));
        preferences().setResponseAssistantModel(QStringLiteral("claude-sonnet-5"));
        preferences().setResponseAssistantOpenAIModel(QStringLiteral("gpt-5.6-sol"));
        preferences().setResponseAssistantFastMode(false);
    }

    void slidersStoreWholeStepsInsideTheirRanges()
    {
        m_keys->make();
        QVERIFY(shownPane());
        QSlider *window = m_pane->transcriptWindowSlider();
        for (const int position : {window->minimum() - 1, window->minimum(), 30, window->maximum(),
                                   window->maximum() + 1}) {
            window->setValue(position);
            const qint64 minutes =
                stored(QStringLiteral("responseAssistantTranscriptWindowMinutes")).toLongLong();
            QVERIFY2(minutes >= 1 && minutes <= 75, qPrintable(QString::number(minutes)));
        }
        QCOMPARE(stored(QStringLiteral("responseAssistantTranscriptWindowMinutes")).toLongLong(),
                 75);
        QTRY_COMPARE(m_pane->transcriptWindowLabel()->text(), QStringLiteral("75 min"));
        window->setValue(window->minimum());
        QCOMPARE(stored(QStringLiteral("responseAssistantTranscriptWindowMinutes")).toLongLong(),
                 1);

        QSlider *width = m_pane->panelWidthSlider();
        QSet<qint64> widths;
        for (int position = width->minimum() - 1; position <= width->maximum() + 1; ++position) {
            width->setValue(position);
            widths << stored(QStringLiteral("responseAssistantPanelWidth")).toLongLong();
        }
        QCOMPARE(widths.size(), 31);
        for (const qint64 value : std::as_const(widths))
            QVERIFY2(value % 20 == 0 && value >= 200 && value <= 800,
                     qPrintable(QString::number(value)));
        QTRY_COMPARE(m_pane->panelWidthLabel()->text(), QStringLiteral("800 pt"));

        // A value stored elsewhere moves the slider without writing.
        preferences().setResponseAssistantPanelWidth(480);
        QTRY_COMPARE(width->value() * 20, 480);
        QCOMPARE(stored(QStringLiteral("responseAssistantPanelWidth")).toLongLong(), 480);
    }

    void fontSizeControl()
    {
        m_keys->make();
        preferences().setResponseAssistantFontSize(17);
        QVERIFY(shownPane());
        ResponseAssistantFontSizeControl *control = m_pane->fontSizeControl();
        QPushButton *reset = control->resetButton();
        QVERIFY(!reset->isEnabled());
        QCOMPARE(reset->toolTip(), QStringLiteral("Reset to the default 17 points"));
        QCOMPARE(reset->accessibleName(), QStringLiteral("Reset response font size to default"));
        QCOMPARE(control->slider()->accessibleName(), QStringLiteral("Response font size"));

        preferences().setResponseAssistantFontSize(30);
        QTRY_COMPARE(control->valueLabel()->text(), QStringLiteral("28 pt"));
        QCOMPARE(control->slider()->value(), 28);
        QVERIFY(reset->isEnabled());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control->slider());
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Response font size"));
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("28 points"));

        control->slider()->setValue(control->slider()->minimum());
        QCOMPARE(stored(QStringLiteral("responseAssistantFontSize")).toLongLong(), 12);
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("12 points"));
        reset->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantFontSize")).toLongLong(), 17);
        QTRY_VERIFY(!reset->isEnabled());
        QCOMPARE(control->valueLabel()->text(), QStringLiteral("17 pt"));
    }

    void togglesWriteOncePerChange()
    {
        m_keys->make();
        preferences().setResponseAssistantEnabled(false);
        QVERIFY(shownPane());
        QSignalSpy changed(&NotificationHub::shared(),
                           &NotificationHub::quenrowResponseAssistantChanged);
        m_pane->enableToggle()->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantEnabled")), QVariant(true));
        QCOMPARE(changed.size(), 1);
        // The refresh after the change shows it without writing again.
        QTRY_VERIFY(m_pane->enableToggle()->isChecked());
        QCoreApplication::processEvents();
        QCOMPARE(changed.size(), 1);
        m_pane->enableToggle()->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantEnabled")), QVariant(false));
        QCOMPARE(changed.size(), 2);

        m_pane->preWarmToggle()->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantPreWarm")), QVariant(true));
        m_pane->preWarmToggle()->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantPreWarm")), QVariant(false));

        QStringList titles;
        for (const QGroupBox *group : m_pane->sections())
            titles << group->title();
        QCOMPARE(
            titles,
            QStringList({QStringLiteral("Enable"), QStringLiteral("Provider"),
                         QStringLiteral("Anthropic API key"), QStringLiteral("Profile"),
                         QStringLiteral("Behavior"), QStringLiteral("Speed"),
                         QStringLiteral("Double Click"), QStringLiteral("Output shape defaults"),
                         QStringLiteral("Panel appearance"),
                         QStringLiteral("Shared instructions: Interview Assistant v2"),
                         QStringLiteral("Legacy prompt migration"), QStringLiteral("Shortcuts"),
                         QStringLiteral("Diagnostics")}));
    }

    void effortFollowsTheProviderAndRendersItsTilde()
    {
        m_keys->make();
        preferences().setResponseAssistantEffort(ResponseEffort::balanced);
        preferences().setResponseAssistantFastMode(false);
        preferences().setResponseAssistantOpenAIModel(QStringLiteral("gpt-6-astra"));
        QVERIFY(shownPane());
        QCOMPARE(texts(m_pane->effortPicker()->segments()),
                 QStringList({QStringLiteral("Fastest"), QStringLiteral("Faster"),
                              QStringLiteral("Fast"), QStringLiteral("Balanced"),
                              QStringLiteral("Thorough")}));
        QCOMPARE(m_pane->effortPicker()->selection(), QStringLiteral("balanced"));
        QCOMPARE(m_pane->effortHint()->text(), QStringLiteral("~5s TTFT"));
        const QString balanced = QStringLiteral("thinking: `disabled` (temp override, beta.88) "
                                                "\u00b7 effort: `medium` \u00b7 ~5s TTFT");
        QCOMPARE(rendered(m_pane->effortCaption()), std::pair(withoutBackquotes(balanced), false));

        segment(m_pane->effortPicker(), QStringLiteral("Fastest"))->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantEffort")).toString(),
                 QStringLiteral("fastest"));
        QTRY_COMPARE(m_pane->effortHint()->text(), QStringLiteral("~3s TTFT"));
        QCOMPARE(rendered(m_pane->effortCaption()),
                 std::pair(QStringLiteral("thinking: disabled \u00b7 effort: low \u00b7 ~3s TTFT"),
                           false));

        // A switch made elsewhere re-renders both texts.
        preferences().setResponseAssistantProvider(ResponseAssistantProvider::openAI);
        QTRY_COMPARE(m_pane->effortHint()->text(), QStringLiteral("reasoning: low"));
        QCOMPARE(rendered(m_pane->effortCaption()).first,
                 QStringLiteral("reasoning.effort: low \u00b7 Fast mode: default"));
        preferences().setResponseAssistantFastMode(true);
        QTRY_COMPARE(rendered(m_pane->effortCaption()).first,
                     QStringLiteral("reasoning.effort: low \u00b7 Fast mode: priority"));
        preferences().setResponseAssistantOpenAIModel(QStringLiteral("gpt-5.6-sol"));
        QTRY_COMPARE(m_pane->effortHint()->text(), QStringLiteral("reasoning: none"));
        preferences().setResponseAssistantFastMode(false);
        preferences().setResponseAssistantEffort(ResponseEffort::balanced);
    }

    void doubleClickIsGreyedOutWithoutWriting()
    {
        m_keys->make();
        preferences().setResponseAssistantDoubleClickEnabled(true);
        preferences().setResponseAssistantDoubleClickEffort(
            ResponseAssistantDoubleClickEffort::high);
        preferences().setResponseAssistantOpenAIModel(QStringLiteral("gpt-5.6-sol"));
        QVERIFY(shownPane());
        QCheckBox *toggle = m_pane->doubleClickToggle();
        SegmentedPicker *picker = m_pane->doubleClickEffortPicker();
        const QString unavailable = QStringLiteral(
            "Available with OpenAI models. Select OpenAI above to use Double Click.");
        QCOMPARE(texts(picker->segments()),
                 QStringList({QStringLiteral("High"), QStringLiteral("Extra High")}));

        // Anthropic: shown as stored, greyed out, and clicks go nowhere.
        QVERIFY(toggle->isChecked());
        QVERIFY(!toggle->isEnabled());
        QVERIFY(!picker->isEnabled());
        QCOMPARE(m_pane->doubleClickCaption()->text(), unavailable);
        QTest::mouseClick(toggle, Qt::LeftButton);
        segment(picker, QStringLiteral("Extra High"))->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantDoubleClickEnabled")), QVariant(true));
        QCOMPARE(stored(QStringLiteral("responseAssistantDoubleClickEffort")).toString(),
                 QStringLiteral("high"));

        // OpenAI with an offered model: the picker follows the stored toggle.
        pick(m_pane->providerPicker(), QStringLiteral("OpenAI"));
        QTRY_VERIFY(toggle->isEnabled());
        QVERIFY(picker->isEnabled());
        QVERIFY(m_pane->doubleClickCaption()->text().startsWith(
            QStringLiteral("After your main answer, a separate pass")));
        segment(picker, QStringLiteral("Extra High"))->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantDoubleClickEffort")).toString(),
                 QStringLiteral("xhigh"));
        toggle->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantDoubleClickEnabled")), QVariant(false));
        QTRY_VERIFY(!picker->isEnabled());
        toggle->click();
        QTRY_VERIFY(picker->isEnabled());

        // An id that is none of the three, then back to Anthropic: nothing is rewritten.
        preferences().setResponseAssistantOpenAIModel(QStringLiteral("gpt-4o"));
        QTRY_VERIFY(!toggle->isEnabled());
        QCOMPARE(m_pane->doubleClickCaption()->text(), unavailable);
        pick(m_pane->providerPicker(), QStringLiteral("Anthropic"));
        QTRY_COMPARE(m_pane->effortHint()->text(), QStringLiteral("~5s TTFT"));
        QVERIFY(toggle->isChecked());
        QCOMPARE(stored(QStringLiteral("responseAssistantDoubleClickEnabled")), QVariant(true));
        QCOMPARE(picker->selection(), QStringLiteral("xhigh"));
        preferences().setResponseAssistantOpenAIModel(QStringLiteral("gpt-5.6-sol"));
        preferences().setResponseAssistantDoubleClickEnabled(false);
    }

    void wordSlidersKeepTheRangeOnlyWhenMoved()
    {
        m_keys->make();
        preferences().setResponseAssistantWordMin(20);
        preferences().setResponseAssistantWordMax(20);
        QVERIFY(shownPane());
        QSlider *minimum = m_pane->wordMinSlider();
        QSlider *maximum = m_pane->wordMaxSlider();
        QCOMPARE(std::pair(minimum->minimum(), minimum->maximum()), std::pair(8, 30));
        QCOMPARE(std::pair(maximum->minimum(), maximum->maximum()), std::pair(10, 40));
        const auto storedRange = [] {
            return std::pair(stored(QStringLiteral("responseAssistantWordMin")).toLongLong(),
                             stored(QStringLiteral("responseAssistantWordMax")).toLongLong());
        };

        minimum->setValue(25);
        QCOMPARE(storedRange(), std::pair(qint64(25), qint64(25)));
        maximum->setValue(12);
        QCOMPARE(storedRange(), std::pair(qint64(25), qint64(25)));
        // The slider goes back to what was stored.
        QCOMPARE(maximum->value(), 25);
        QCOMPARE(m_pane->wordMaxLabel()->text(), QStringLiteral("25"));
        minimum->setValue(8);
        QCOMPARE(storedRange(), std::pair(qint64(8), qint64(25)));

        preferences().setResponseAssistantWordMin(30);
        preferences().setResponseAssistantWordMax(40);
        QTRY_COMPARE(minimum->value(), 30);
        maximum->setValue(10);
        QCOMPARE(storedRange(), std::pair(qint64(30), qint64(30)));

        // Out of range from elsewhere: shown as it is, the slider at its end, nothing written.
        preferences().setResponseAssistantWordMin(35);
        preferences().setResponseAssistantWordMax(20);
        QTRY_COMPARE(m_pane->wordMinLabel()->text(), QStringLiteral("35"));
        QCOMPARE(m_pane->wordMaxLabel()->text(), QStringLiteral("20"));
        QCOMPARE(minimum->value(), 30);
        m_pane->hide();
        m_pane->show();
        QCoreApplication::processEvents();
        QCOMPARE(storedRange(), std::pair(qint64(35), qint64(20)));
        preferences().setResponseAssistantWordMin(12);
        preferences().setResponseAssistantWordMax(22);
    }

    void bulletsOpacityAndMaterial()
    {
        m_keys->make();
        preferences().setResponseAssistantBulletCount(5);
        preferences().setResponseAssistantPanelOpacity(0.85);
        preferences().setResponseAssistantPanelMaterial(PanelMaterial::regular);
        QVERIFY(shownPane());
        QSpinBox *bullets = m_pane->bulletCountBox();
        QCOMPARE(std::pair(bullets->minimum(), bullets->maximum()), std::pair(3, 7));
        QCOMPARE(m_pane->bulletCountLabel()->text(), QStringLiteral("5"));
        bullets->setValue(7);
        QCOMPARE(stored(QStringLiteral("responseAssistantBulletCount")).toLongLong(), 7);
        bullets->setValue(2);
        QCOMPARE(stored(QStringLiteral("responseAssistantBulletCount")).toLongLong(), 3);
        QTRY_COMPARE(m_pane->bulletCountLabel()->text(), QStringLiteral("3"));

        QCOMPARE(m_pane->opacityLabel()->text(), QStringLiteral("85%"));
        QSlider *opacity = m_pane->opacitySlider();
        QSet<double> values;
        for (int position = opacity->minimum() - 1; position <= opacity->maximum() + 1;
             ++position) {
            opacity->setValue(position);
            values << stored(QStringLiteral("responseAssistantPanelOpacity")).toDouble();
        }
        QCOMPARE(values.size(), 11);
        for (const double value : std::as_const(values))
            QVERIFY2(value >= 0.5 && value <= 1.0 && value * 20 == std::round(value * 20),
                     qPrintable(QString::number(value)));
        opacity->setValue(opacity->minimum());
        QTRY_COMPARE(m_pane->opacityLabel()->text(), QStringLiteral("50%"));
        // 0.87 from elsewhere shows as it is; the nearest step stores 0.85.
        preferences().setResponseAssistantPanelOpacity(0.87);
        QTRY_COMPARE(m_pane->opacityLabel()->text(), QStringLiteral("87%"));
        QCOMPARE(opacity->value(), 17);
        opacity->setValue(18);
        opacity->setValue(17);
        QCOMPARE(stored(QStringLiteral("responseAssistantPanelOpacity")).toDouble(), 0.85);

        SegmentedPicker *material = m_pane->materialPicker();
        QCOMPARE(texts(material->segments()),
                 QStringList({QStringLiteral("Sheer"), QStringLiteral("Regular"),
                              QStringLiteral("Heavy")}));
        QCOMPARE(material->selection(), QStringLiteral("regular"));
        segment(material, QStringLiteral("Heavy"))->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantPanelMaterial")).toString(),
                 QStringLiteral("heavy"));
        // Clicking the chosen segment again keeps it chosen.
        segment(material, QStringLiteral("Heavy"))->click();
        QCOMPARE(material->selection(), QStringLiteral("heavy"));
        preferences().setResponseAssistantBulletCount(5);
    }

    void resetPanelClearsTheOriginAndTellsThePanel()
    {
        m_keys->make();
        preferences().setResponseAssistantPanelOriginX(120.5);
        preferences().setResponseAssistantPanelOriginY(-40.0);
        QVERIFY(shownPane());
        QVERIFY(stored(QStringLiteral("responseAssistantPanelOriginX")).isValid());
        QSignalSpy reset(&m_hub, &NotificationHub::responseAssistantWindowResetPosition);
        // The panel finds both keys gone when it hears the notification.
        std::pair<bool, bool> goneWhenPosted;
        connect(&m_hub, &NotificationHub::responseAssistantWindowResetPosition, m_pane.get(), [&] {
            goneWhenPosted = {!stored(QStringLiteral("responseAssistantPanelOriginX")).isValid(),
                              !stored(QStringLiteral("responseAssistantPanelOriginY")).isValid()};
        });
        QCOMPARE(m_pane->resetPanelButton()->text(), QStringLiteral("Reset panel to top center"));
        m_pane->resetPanelButton()->click();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(goneWhenPosted, std::pair(true, true));
        QVERIFY(!preferences().responseAssistantPanelOriginX());
        QVERIFY(!preferences().responseAssistantPanelOriginY());
        m_pane->resetPanelButton()->click();
        QCOMPARE(reset.size(), 2);
        QVERIFY(!stored(QStringLiteral("responseAssistantPanelOriginY")).isValid());
    }

    void sharedInstructionsEditTheStoredProfilesOverride()
    {
        m_keys->make();
        const QString v1 = QStringLiteral("interview");
        const QString v2 = QStringLiteral("interview-v2");
        preferences().setResponseAssistantSharedInstructionsOverride(QString(), v2);
        preferences().setResponseAssistantSharedInstructionsOverride(QStringLiteral("v1 own"), v1);
        QVERIFY(shownPane());
        QPlainTextEdit *editor = m_pane->sharedInstructionsEditor();
        const auto overrides = [] {
            return stored(QStringLiteral("responseAssistantSharedInstructionsOverrides")).toMap();
        };
        QCOMPARE(editor->toPlainText(), QString());
        QCOMPARE(editor->font().pointSize(), 12);
        QCOMPARE(editor->font().fixedPitch() || QFontInfo(editor->font()).fixedPitch(), true);
        QCOMPARE(std::pair(editor->minimumHeight(), editor->maximumHeight()), std::pair(120, 260));

        // Spaces are kept; only an empty text removes the entry.
        editor->setFocus();
        QTest::keyClicks(editor, QStringLiteral("   "));
        QCOMPARE(overrides().value(v2).toString(), QStringLiteral("   "));
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QVERIFY(!overrides().contains(v2));
        QCOMPARE(overrides().value(v1).toString(), QStringLiteral("v1 own"));

        // Typing in the middle keeps the caret and the undo history.
        QTest::keyClicks(editor, QStringLiteral("hello world"));
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(5);
        editor->setTextCursor(cursor);
        QTest::keyClicks(editor, QStringLiteral(","));
        QCoreApplication::processEvents();
        QCOMPARE(overrides().value(v2).toString(), QStringLiteral("hello, world"));
        QCOMPARE(editor->textCursor().position(), 6);
        QVERIFY(editor->document()->isUndoAvailable());

        // Another profile shows its own override and renames the section.
        preferences().setResponseAssistantActiveProfileID(v1);
        QTRY_COMPARE(editor->toPlainText(), QStringLiteral("v1 own"));
        QCOMPARE(m_pane->sharedInstructionsSection()->title(),
                 QStringLiteral("Shared instructions: Interview Assistant v1"));
        m_pane->loadBuiltInButton()->click();
        const QString builtIn = BuiltInInterviewPrompt::interviewSharedInstructions();
        QVERIFY(!builtIn.isEmpty());
        QCOMPARE(overrides().value(v1).toString(), builtIn);
        QTRY_COMPARE(editor->toPlainText(), builtIn);
        QCOMPARE(overrides().value(v2).toString(), QStringLiteral("hello, world"));
        m_pane->useBuiltInButton()->click();
        QVERIFY(!overrides().contains(v1));
        QTRY_COMPARE(editor->toPlainText(), QString());

        // An id of no profile: the first profile's name and text, stored under the id itself.
        preferences().setResponseAssistantActiveProfileID(QStringLiteral("bogus"));
        QTRY_COMPARE(m_pane->sharedInstructionsSection()->title(),
                     QStringLiteral("Shared instructions: Interview Assistant v1"));
        m_pane->loadBuiltInButton()->click();
        QCOMPARE(overrides().value(QStringLiteral("bogus")).toString(), builtIn);
        QVERIFY(!overrides().contains(v1));
        m_pane->useBuiltInButton()->click();
        preferences().setResponseAssistantSharedInstructionsOverride(QString(), v2);
        preferences().setResponseAssistantActiveProfileID(v2);
    }

    void legacySectionShowsOnlyACustomPrompt_data()
    {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("shown");
        QTest::newRow("custom, blanks around") << QStringLiteral("  my own prompt\n\n") << true;
        QTest::newRow("built-in plus a line break")
            << BuiltInInterviewPrompt::legacyText() + u'\n' << true;
        QTest::newRow("built-in") << BuiltInInterviewPrompt::legacyText() << false;
        QTest::newRow("blank") << QStringLiteral(" \n\t ") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void legacySectionShowsOnlyACustomPrompt()
    {
        QFETCH(QString, prompt);
        QFETCH(bool, shown);
        m_keys->make();
        preferences().setResponseAssistantSystemPromptOverride(prompt);
        QVERIFY(shownPane());
        QCOMPARE(m_pane->legacySection()->isVisible(), shown);
        if (!shown) {
            QCOMPARE(m_pane->legacyEditor()->toPlainText(), QString());
            return;
        }
        QCOMPARE(m_pane->legacyEditor()->toPlainText(), prompt);
        QVERIFY(m_pane->legacyEditor()->isReadOnly());
        m_pane->legacyResetButton()->click();
        QCOMPARE(stored(QStringLiteral("responseAssistantSystemPromptOverride")).toString(),
                 QString());
        QTRY_VERIFY(!m_pane->legacySection()->isVisible());
        QCOMPARE(m_pane->legacyEditor()->toPlainText(), QString());
    }

    void shortcutsResetTheNineAndNothingElse()
    {
        m_keys->make();
        QVERIFY(shownPane());
        QStringList titles;
        for (const ShortcutRecorder *recorder : m_pane->shortcutRecorders())
            titles << recorder->title();
        QCOMPARE(titles,
                 QStringList({QStringLiteral("M1 Answer"), QStringLiteral("M2 Coach"),
                              QStringLiteral("M3 Questions"), QStringLiteral("Previous generation"),
                              QStringLiteral("Next generation / Latest"),
                              QStringLiteral("Scroll response up"),
                              QStringLiteral("Scroll response down"),
                              QStringLiteral("Steer this meeting"),
                              QStringLiteral("Collapse panel (Esc also works when panel is "
                                             "focused)")}));

        const QStringList nine = AssistantPaneTexts::shortcutNames();
        const QStringList four {Shortcuts::triggerTestAlert, Shortcuts::openSettings,
                                Shortcuts::dismissAlert, Shortcuts::snoozeAlert5m};
        int digit = 0;
        for (const QString &name : nine + four)
            m_shortcuts->setCombination(name,
                                        QKeyCombination(Qt::ControlModifier | Qt::AltModifier,
                                                        Qt::Key(Qt::Key_A + digit++)));
        // One cleared in its recorder.
        ShortcutRecorder *steering = m_pane->shortcutRecorders().at(7);
        steering->editor()->setFocus();
        QTest::keyClick(steering->editor(), Qt::Key_Backspace);
        QVERIFY(!m_shortcuts->combination(Shortcuts::responseAssistantSteering));

        QMap<QString, QVariant> recordedFour;
        for (const QString &name : four)
            recordedFour.insert(name, stored(ShortcutRegistry::defaultsKey(name)));
        m_pane->resetShortcutsButton()->click();
        for (const QString &name : nine) {
            QVERIFY2(m_shortcuts->combination(name) == m_shortcuts->defaultCombination(name),
                     qPrintable(name));
            QVERIFY(m_shortcuts->combination(name).has_value());
        }
        for (const QString &name : four)
            QCOMPARE(stored(ShortcutRegistry::defaultsKey(name)), recordedFour.value(name));
        QCOMPARE(m_shortcuts->combination(Shortcuts::dismissAlert),
                 QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key(Qt::Key_A + 11)));
        m_shortcuts->reset(four);
    }

    void shortcutCaptionsNameTheDeclaredDefaults()
    {
        m_keys->make();
        // A recorded combination does not show in the captions.
        m_shortcuts->setCombination(Shortcuts::responseAssistantTrigger,
                                    QKeyCombination(Qt::ControlModifier, Qt::Key_F5));
        QVERIFY(shownPane());
        QStringList captions;
        for (const QLabel *label : m_pane->shortcutCaptions())
            captions << label->text();
        QCOMPARE(captions,
                 QStringList(
                     {QStringLiteral("Each action sees the same profile context, transcript, and "
                                     "meeting thread. Defaults Ctrl+Alt+Shift+W / "
                                     "Ctrl+Alt+Shift+E / Ctrl+Alt+Shift+R."),
                      QStringLiteral("Ctrl+Alt+Shift+T opens a text drawer. Ctrl+Return adds "
                                     "direction silently to this meeting; your next M1/M2/M3 "
                                     "generation uses it. Escape closes without sending."),
                      QStringLiteral("Previous/Next pages through up to 20 completed generations "
                                     "from this recording without calling the model. Scroll "
                                     "moves about one visible page with overlap. Defaults "
                                     "Ctrl+Alt+Shift+Left / Ctrl+Alt+Shift+Right, "
                                     "Ctrl+Alt+Shift+Up / Ctrl+Alt+Shift+Down (collapse F17).")}));
        QCOMPARE(captions.at(0), AssistantPaneTexts::actionShortcutsCaption(*m_shortcuts));
        QCOMPARE(captions.at(1), AssistantPaneTexts::steeringShortcutCaption(*m_shortcuts));
        QCOMPARE(captions.at(2), AssistantPaneTexts::pagingShortcutsCaption(*m_shortcuts));
        m_shortcuts->reset({Shortcuts::responseAssistantTrigger});

        // Without a registry there is nothing to record and no section.
        m_shortcuts.reset();
        QVERIFY(shownPane());
        QVERIFY(!m_pane->shortcutsSection());
        QCOMPARE(m_pane->sections().size(), 12);
    }

    void journalOpensInTheFileManager()
    {
        m_keys->make();
        QVERIFY(shownPane());
        const QString folder = m_home->dataRoot() + QStringLiteral("/response-assistant/journal");
        QDir(folder).removeRecursively();
        QCOMPARE(m_pane->openJournalButton()->text(), QStringLiteral("Open in File Manager"));
        m_pane->openJournalButton()->click();
        QVERIFY(QFileInfo(folder).isDir());
        QTRY_COMPARE(m_fileManager->calls.size(), 1);
        QCOMPARE(m_fileManager->calls.first().method, QStringLiteral("ShowFolders"));
        QCOMPARE(m_fileManager->calls.first().uris, QStringList {uri(folder)});
    }

    void journalFolderThatCannotBeMadeDoesNothing()
    {
        ConsoleCapture console;
        LogCapture log;
        m_keys->make();
        QVERIFY(shownPane());
        const QString folder = m_home->dataRoot() + QStringLiteral("/response-assistant/journal");
        QDir(folder).removeRecursively();
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        m_pane->openJournalButton()->click();
        // The guide's reveal goes through; no folder call came before it.
        const QString guide = plantGuide();
        m_pane->setGuideFolders({guide});
        m_pane->guideButton()->click();
        QTRY_COMPARE(m_fileManager->calls.size(), 1);
        QCOMPARE(m_fileManager->calls.first().method, QStringLiteral("ShowItems"));
        QVERIFY(console.lines().isEmpty());
        QVERIFY(log.entries().isEmpty());
        QVERIFY(QFileInfo(folder).isFile());
        QVERIFY(QFile::remove(folder));
    }

    void settingsWindowShowsThePaneAndHoldsWhileTheSheetIsUp()
    {
        m_keys->make();
        SettingsServices services;
        SettingsWindow window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new SettingsView(SettingsView::Services {services.eventStore,
                                                              services.audio,
                                                              services.consumers,
                                                              services.apiServer,
                                                              preferences(),
                                                              m_hub,
                                                              m_shortcuts.get(),
                                                              {},
                                                              m_keys->anthropic.get(),
                                                              m_keys->openAI.get()},
                                      &window);
        layout->addWidget(view);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        view->select(SettingsCategory::aiAssistant);
        auto *pane = qobject_cast<AIAssistantPane *>(view->pane());
        QVERIFY(pane);
        // The view hands over its registry and hub.
        QVERIFY(pane->shortcutsSection());
        QSignalSpy reset(&m_hub, &NotificationHub::responseAssistantWindowResetPosition);
        pane->resetPanelButton()->click();
        QCOMPARE(reset.size(), 1);
        pane->setKeyButton()->click();
        QVERIFY(pane->keySheet() && pane->keySheet()->isVisible());
        QVERIFY(window.hasOpenSheet());
        window.close();
        QVERIFY(window.isVisible());
        pane->keySheet()->cancelButton()->click();
        QVERIFY(!window.hasOpenSheet());
    }
};

QTEST_MAIN(TestAIAssistantPane)
#include "tst_AIAssistantPane.moc"
