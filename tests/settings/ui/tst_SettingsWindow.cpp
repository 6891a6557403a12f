/*
 * Opens the settings window through its controller and checks how window, sidebar, panes and
 * sheets depend on one another. The controller makes the window on the first show and keeps it
 * when it is closed, while the view replaces its pane when another category is selected. Pointers
 * to the window therefore stay good across a close, but a pane pointer lasts only until the next
 * change of category. The last test follows a pairing from the Connected Apps pane to the token
 * sheet, which keeps the window from closing.
 */
#include "IsolatedHome.h"
#include "SettingsServices.h"
#include "app/Shortcuts.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/shortcuts/ShortcutRegistry.h"
#include "settings/ui/AboutPane.h"
#include "settings/ui/ConnectedAppsPane.h"
#include "settings/ui/PairSheet.h"
#include "settings/ui/PaneScaffold.h"
#include "settings/ui/RulesPane.h"
#include "settings/ui/SettingsView.h"
#include "settings/ui/SettingsWindow.h"
#include "settings/ui/SettingsWindowController.h"
#include "settings/ui/ShortcutsPane.h"
#include "settings/ui/SoundPane.h"
#include "settings/ui/StylePane.h"
#include "settings/ui/TokenRevealSheet.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace quenrow;
using namespace quenrow::test;

namespace {

// Searches the whole tree below root and takes the first visible button whose text matches
// exactly. Hidden buttons are passed over, as one with the same title may sit in a part that isn't
// shown. Null when there is no match.
QPushButton *button(const QWidget *root, const QString &title)
{
    for (QPushButton *candidate : root->findChildren<QPushButton *>()) {
        if (candidate->isVisible() && candidate->text() == title)
            return candidate;
    }
    return nullptr;
}

// Finds the heading by its object name, so a pane without a label of that name gives an empty
// string and fails the comparison instead of crashing.
QString paneTitle(const QWidget *pane)
{
    const auto *label = pane->findChild<QLabel *>(QStringLiteral("paneTitle"));
    return label ? label->text() : QString();
}

} // namespace

class TestSettingsWindow : public QObject
{
    Q_OBJECT

private:
    // Before anything reads the shared preferences.
    std::unique_ptr<IsolatedHome> m_home = std::make_unique<IsolatedHome>();
    std::unique_ptr<SettingsServices> m_services;
    // Declared after the services and so destroyed before them, the same order that cleanup()
    // keeps.
    std::unique_ptr<SettingsWindowController> m_controller;

    // The controller has no window or view to hand out before show(), so tests get the view from
    // here. Null means the window never appeared.
    SettingsView *shownView()
    {
        m_controller->show();
        if (!QTest::qWaitForWindowExposed(m_controller->window()))
            return nullptr;
        return m_controller->view();
    }

private Q_SLOTS:
    void init()
    {
        m_services = std::make_unique<SettingsServices>();
        // The controller works on objects that the services own, so the services are made first.
        // No window exists yet at this point.
        m_controller = std::make_unique<SettingsWindowController>(
            m_services->eventStore, m_services->audio, m_services->consumers,
            m_services->apiServer);
    }

    void cleanup()
    {
        m_controller.reset();
        m_services.reset();
    }

    void firstShowOpensCalendarsAndLaterShowsBringItBack()
    {
        // Building the controller alone must not create a window.
        QVERIFY(!m_controller->window());
        SettingsView *view = shownView();
        QVERIFY(view);
        SettingsWindow *window = m_controller->window();
        QCOMPARE(window->windowTitle(), QStringLiteral("Quenrow Settings"));
        QCOMPARE(window->size(), QSize(720, 540));
        QCOMPARE(window->minimumSize(), QSize(640, 460));
        QVERIFY(view->selection() == SettingsCategory::calendars);
        QCOMPARE(paneTitle(view->pane()), QStringLiteral("Calendars"));
        QVERIFY(view->pane()->isVisible());
        // The sidebar keeps inside its bounds; the detail takes the rest.
        QVERIFY(view->sidebar()->width() >= 180 && view->sidebar()->width() <= 220);

        // Left on Style, shown again: the same window, the same pane.
        view->select(SettingsCategory::style);
        QWidget *pane = view->pane();
        QVERIFY(qobject_cast<StylePane *>(pane));
        // Showing a window that is already open must neither build a second one nor return to
        // Calendars.
        m_controller->show();
        QCOMPARE(m_controller->window(), window);
        QCOMPARE(m_controller->view()->pane(), pane);
        // Closing only hides the window. It is not deleted, which is why the pointers taken above
        // can still be compared and used below.
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        m_controller->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(m_controller->window(), window);
        QCOMPARE(m_controller->view()->pane(), pane);
        QVERIFY(view->selection() == SettingsCategory::style);
    }

    void sidebarListsElevenCategoriesAndFallsBackToCalendars()
    {
        SettingsView *view = shownView();
        QVERIFY(view);
        QStringList titles;
        for (int row = 0; row < view->sidebar()->count(); ++row)
            titles << view->sidebar()->item(row)->text();
        // Compares names and order together, so a new category has to be added here at its place
        // in the sidebar.
        QCOMPARE(titles,
                 (QStringList {"Calendars", "Reminders", "Timing", "Sound", "Style", "Rules",
                               "Shortcuts", "Behavior", "Connected Apps", "AI Response Assistant",
                               "About"}));
        for (int row = 0; row < view->sidebar()->count(); ++row)
            QVERIFY(!view->sidebar()->item(row)->icon().isNull());

        // Each selection builds its pane afresh; a cleared selection shows Calendars.
        view->select(SettingsCategory::timing);
        QCOMPARE(paneTitle(view->pane()), QStringLiteral("Timing"));
        // A QPointer, because the check below is that this very pane has been deleted; a plain
        // pointer could not tell.
        QPointer<QWidget> timing = view->pane();
        view->sidebar()->clearSelection();
        // The selection is really empty while the shown category falls back to Calendars. The two
        // differ only in this state, so code that needs the visible pane should ask for
        // shownCategory().
        QVERIFY(!view->selection());
        QVERIFY(view->shownCategory() == SettingsCategory::calendars);
        QCOMPARE(paneTitle(view->pane()), QStringLiteral("Calendars"));
        QVERIFY(!timing);
        view->select(SettingsCategory::timing);
        QVERIFY(view->pane() != nullptr && paneTitle(view->pane()) == QStringLiteral("Timing"));
    }

    void eachCategoryShowsItsPane()
    {
        // Lives on this test's stack and reaches the controller as a plain pointer, so it must
        // outlast that controller.
        ShortcutRegistry registry(UserDefaults::standard());
        Shortcuts::declare(registry);
        // Takes the place of the controller from init(), which was made without a registry and has
        // not been shown.
        m_controller = std::make_unique<SettingsWindowController>(
            m_services->eventStore, m_services->audio, m_services->consumers, m_services->apiServer,
            &registry);
        SettingsView *view = shownView();
        QVERIFY(view);
        view->select(SettingsCategory::sound);
        // The cast gives null for a pane of another class, so each of these checks the type and
        // not only that some pane is there.
        QVERIFY(qobject_cast<SoundPane *>(view->pane()));
        view->select(SettingsCategory::rules);
        QVERIFY(qobject_cast<RulesPane *>(view->pane()));
        view->select(SettingsCategory::shortcuts);
        QVERIFY(qobject_cast<ShortcutsPane *>(view->pane()));
        view->select(SettingsCategory::about);
        QVERIFY(qobject_cast<AboutPane *>(view->pane()));
        view->select(SettingsCategory::style);
        QVERIFY(qobject_cast<StylePane *>(view->pane()));
        // Done here and not left to cleanup(), which runs after the registry has gone out of
        // scope.
        m_controller.reset();
    }

    void connectedAppsSheetsAreModalOverTheWindow()
    {
        SettingsView *view = shownView();
        QVERIFY(view);
        view->select(SettingsCategory::connectedApps);
        auto *pane = qobject_cast<ConnectedAppsPane *>(view->pane());
        QVERIFY(pane);
        QVERIFY(pane->isVisible());
        button(pane, QStringLiteral("Pair New"))->click();
        // The sheet exists as soon as the click returns, but it may become visible only later,
        // hence the wait below.
        auto *pairSheet = qobject_cast<PairSheet *>(pane->sheet());
        QVERIFY(pairSheet);
        QTRY_VERIFY(pairSheet->isVisible());
        // Window modality blocks the settings window but not the application's other windows. It
        // depends on the sheet's parent, which is why the parent's window is checked as well.
        QCOMPARE(pairSheet->windowModality(), Qt::WindowModal);
        QCOMPARE(pairSheet->parentWidget()->window(), m_controller->window());

        // The field is found by its object name. It is filled in before Pair is clicked, as the
        // pairing is made for that name.
        pairSheet->findChild<QLineEdit *>(QStringLiteral("name"))->setText(QStringLiteral("Notes"));
        button(pairSheet, QStringLiteral("Pair"))->click();
        // Pairing puts the token sheet in place of the pairing sheet, so pane->sheet() now gives
        // another object and pairSheet is not used again.
        auto *reveal = qobject_cast<TokenRevealSheet *>(pane->sheet());
        QVERIFY(reveal);
        QTRY_VERIFY(reveal->isVisible());

        // Closing the window under the token would lose it for good: refused, both
        // from the window's own close and from a close event the desktop sends.
        SettingsWindow *window = m_controller->window();
        QVERIFY(window->hasOpenSheet());
        // close() returns false when the window has ignored the close event.
        QVERIFY(!window->close());
        // A new event starts out accepted, so finding it not accepted proves that the window
        // refused it.
        QCloseEvent event;
        QApplication::sendEvent(window, &event);
        QVERIFY(!event.isAccepted());
        QVERIFY(window->isVisible());
        QVERIFY(reveal->isVisible());
        // Still the same sheet after both attempts, so the token is still on show and was not
        // replaced by a new one.
        QCOMPARE(pane->sheet(), reveal);
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "tst_SettingsWindow.moc"
