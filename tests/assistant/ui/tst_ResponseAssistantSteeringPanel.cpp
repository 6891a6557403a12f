/*
 * Tests the steering composer and its preset list by sending keys, clicks and input method events
 * to the real widgets. Rig builds the window over a real preset store in a private home, with
 * fakes for the screens and the focus handoff and a clock moved by hand. Most checks go through
 * Rig::described(), which sums up the steering model in a short string that the keyRouting table
 * uses too. Tests call openSteering() before they type, because the keys need an active window and
 * a focused field.
 */
#include "FakeResponseAssistantPanel.h"
#include "FakeScreenList.h"
#include "IsolatedHome.h"
#include "assistant/ResponseAssistantSteering.h"
#include "assistant/ResponseAssistantThreadStore.h"
#include "assistant/ResponseAssistantWindow.h"
#include "assistant/SharedSteeringPresetKeyValueStore.h"
#include "assistant/SteeringPresetFilePersistence.h"
#include "assistant/SteeringPresetSharedCopy.h"
#include "assistant/SteeringPresetStore.h"
#include "assistant/ui/PanelStyle.h"
#include "assistant/ui/ResponseAssistantPanelWindow.h"
#include "assistant/ui/ResponseAssistantSteeringTextField.h"
#include "assistant/ui/ResponseAssistantView.h"
#include "assistant/ui/SteeringPresetList.h"
#include "assistant/ui/SteeringPresetRow.h"
#include "base/ManualClock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notifications/NotificationHub.h"
#include "platform/sharedkv/SharedKeyValueStore.h"
#include "preferences/UserPreferences.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QUuid meetingA = QUuid::fromString(QStringLiteral("{7A3E5B10-0001-4C2D-8E9F-00000000000A}"));

QList<ScreenInfo> laptop()
{
    // The second rectangle leaves out the top 25 pixels of the screen: 900 - 25 = 875.
    return {{QStringLiteral("eDP-1"), QRect(0, 0, 1440, 900), {}, QRect(0, 25, 1440, 875)}};
}

// What a user reads in a tooltip: Qt shows text that looks like markup as rich text.
QString shownTooltip(const QString &tooltip)
{
    if (!Qt::mightBeRichText(tooltip))
        return tooltip;
    QTextDocument document;
    // Rendering drops tags and resolves entities, so text that was escaped properly comes back
    // exactly as the user typed it.
    document.setHtml(tooltip);
    return document.toPlainText();
}

// A button's label as drawn: an ampersand marks the next character as the
// mnemonic and is not drawn itself, so "&&" draws one.
QString shownLabel(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "a && b" gives "a & b" and "&Load" gives "Load". The bound keeps a lone ampersand at the
        // very end instead of reading past the text.
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

// Counts the presses of one key that reach a widget, past the application's filters.
class PressesSeen : public QObject
{
public:
    PressesSeen(QWidget *widget, int key)
        : m_key(key)
    {
        // Qt runs the filters of the application object before those of the receiver. A press that
        // one of them consumes never gets here, and count stays 0.
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // keyClick() also sends presses for the modifier keys themselves, so Ctrl+Return would
        // count twice without the comparison.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == m_key)
            ++count;
        return false;
    }

private:
    int m_key;
};

} // namespace

// The window with the real panel, view and key routing, over the real preset
// library in a private home, serving meeting A.
struct Rig
{
    IsolatedHome home;
    UserDefaults defaults {home.root() + QStringLiteral("/defaults.json")};
    NotificationHub notifications;
    UserPreferences preferences {defaults, notifications};
    // These are declared in order of dependence, and destruction runs backwards: the window goes
    // before the store it points to, the store before the key-value adapter, and the adapter
    // before the shared file.
    std::unique_ptr<SharedKeyValueStore> shared;
    std::unique_ptr<SharedSteeringPresetKeyValueStore> keyValue;
    std::unique_ptr<SteeringPresetStore> store;
    FakeScreenList screens {laptop(), QPoint(10, 10)};
    ManualClock clock;
    FakeFocusHandoff focus;
    std::unique_ptr<ResponseAssistantWindow> window;
    ResponseAssistantThreadStore thread;
    // Every text handed over by a submission, including those the thread then refused.
    QStringList appended;
    int dismissals = 0;

    Rig()
    {
        shared = std::make_unique<SharedKeyValueStore>(home.root() + "/shared-settings.json");
        keyValue = std::make_unique<SharedSteeringPresetKeyValueStore>(*shared);
        store = std::make_unique<SteeringPresetStore>(
            std::make_unique<SteeringPresetFilePersistence>(home.root()
                                                            + "/steering-presets-v1.json"),
            std::make_unique<SteeringPresetSharedCopy>(*keyValue),
            SteeringPresetStore::sharedMaxCloudBytes);
        ResponseAssistantPanelWindow::Environment environment;
        environment.preferences = &preferences;
        environment.reduceMotion = [] { return true; };
        window = std::make_unique<ResponseAssistantWindow>(ResponseAssistantWindow::Services {
            preferences, screens, clock, focus, ResponseAssistantPanelWindow::factory(environment),
            store.get()});
        window->beginMeeting(meetingA);
        // The dismiss callback counts the request and hides the window, after which described()
        // answers "hidden".
        window->show(
            [this] {
                ++dismissals;
                window->hide();
            },
            {});
    }

    ~Rig()
    {
        // A dismissed panel fades out before it goes.
        if (!fading || fading == window->panel())
            return;
        // Reached only when the panel opened by openSteering() is no longer the window's current
        // one. The fade is moved to its end and the deletion awaited, because that panel was given
        // a pointer to preferences, which is about to be destroyed.
        if (QPropertyAnimation *fade = fading->fade())
            fade->setCurrentTime(fade->duration());
        QTRY_VERIFY(!fading);
    }

    // Submits as the engine does: into the meeting's thread, which may refuse.
    void wireSubmit()
    {
        // A Rig without this call has no submit action, which is what the first keyRouting row
        // needs.
        window->setOnSubmitSteering([this] {
            window->steering().submit(
                meetingA, true, false, [this](const QString &text, const QUuid &meeting) {
                    appended << text;
                    const auto added = thread.addSteering(text, meeting);
                    // An empty optional means the note was accepted; otherwise the text of the
                    // error goes back to the composer, which shows it as its status.
                    return added ? std::nullopt : std::optional(description(added.error()));
                });
        });
    }

    QList<SteeringPreset> plant(const QStringList &texts)
    {
        for (const QString &text : texts)
            store->save(text);
        // Returns the whole library in the store's own order, not just the texts planted by this
        // call.
        return store->presets();
    }

    ResponseAssistantPanelWindow *panel() const
    {
        return static_cast<ResponseAssistantPanelWindow *>(window->panel());
    }
    ResponseAssistantView *view() const { return panel()->view(); }
    QLineEdit *field() const { return view()->steeringField(); }
    ResponseAssistantSteering &steering() const { return window->steering(); }
    SteeringPresetList *list() const { return view()->presetList(); }

    // Opens the composer with the keyboard in its field, as the steering shortcut does.
    void openSteering()
    {
        window->setSteeringOpen(true);
        // Remembered now because the window no longer leads to this panel once it is hidden, and
        // ~Rig() still has to wait for it.
        fading = panel();
        // The focus handoff is a fake here, so the test activates the window itself. A field in an
        // inactive window does not report focus.
        panel()->widget()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel()->widget()));
        QTRY_VERIFY(field()->hasFocus());
    }

    // The steering model as the key rows describe it.
    QString described()
    {
        if (!window->isVisible())
            return QStringLiteral("hidden");
        // The parts are joined by spaces, for example "open list:Alpha loaded:Be brief". A list
        // without a highlight is plain "list", and a window that is not visible is just "hidden".
        QStringList parts {steering().isOpen() ? QStringLiteral("open") : QStringLiteral("closed")};
        const auto textOf = [this](const std::optional<QUuid> &id) {
            for (const SteeringPreset &preset : store->presets()) {
                if (id && preset.id == *id)
                    return preset.text;
            }
            // No id, or an id the store no longer holds, gives an empty text.
            return QString();
        };
        if (steering().isPresetListOpen()) {
            const QString highlighted = textOf(steering().highlightedPresetID());
            parts << (highlighted.isEmpty() ? QStringLiteral("list")
                                            : QStringLiteral("list:") + highlighted);
        }
        if (steering().loadedPresetID())
            parts << QStringLiteral("loaded:") + textOf(steering().loadedPresetID());
        return parts.join(u' ');
    }

    // Null until openSteering() runs, and null again by itself once the panel is deleted; ~Rig()
    // relies on both.
    QPointer<ResponseAssistantPanelWindow> fading;
};

class TestResponseAssistantSteeringPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keyRouting_data()
    {
        // The start column names a state that keyRouting() knows how to set up: "field", "closed",
        // "outside", "composing", "other", or "list:" and "filter:" followed by a text. The
        // consumed column says whether the press is kept from the receiving widget, and the after
        // column is compared with described().
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<QString>("after");

        const Qt::KeyboardModifiers none;
        const auto row = [](const char *name, const char *start, int key,
                            Qt::KeyboardModifiers modifiers, bool consumed, const char *after) {
            QTest::newRow(name) << QString::fromLatin1(start) << key << modifiers << consumed
                                << QString::fromLatin1(after);
        };
        // The key is swallowed even though nothing can be submitted, so the field never sees a
        // Return with Ctrl held.
        row("Ctrl+Return without a submit action", "field", Qt::Key_Return, Qt::ControlModifier,
            true, "open");
        row("Meta+Return", "field", Qt::Key_Return, Qt::MetaModifier, false, "open");
        row("Return with the list closed", "field", Qt::Key_Return, none, false, "open");
        // Loading takes the highlighted preset and closes the list in one step.
        row("Return with the list open loads", "list:Bravo", Qt::Key_Return, none, true,
            "open loaded:Bravo");
        row("keypad Enter with the list open loads", "list:Bravo", Qt::Key_Enter,
            Qt::KeypadModifier, true, "open loaded:Bravo");
        row("Alt+Return with the list open", "list:Bravo", Qt::Key_Return, Qt::AltModifier, false,
            "open list:Bravo");
        row("Down opens at the first", "field", Qt::Key_Down, none, true, "open list:Alpha");
        row("Up opens at the last", "field", Qt::Key_Up, none, true, "open list:Charlie");
        // The highlight stops at the end of the list; it does not wrap round to Alpha.
        row("Down at the last stays", "list:Charlie", Qt::Key_Down, none, true,
            "open list:Charlie");
        row("Shift+Down", "list:Alpha", Qt::Key_Down, Qt::ShiftModifier, false, "open list:Alpha");
        // With no match there is nothing to highlight, but the arrow is still kept from the field.
        row("Down with a filter matching nothing", "filter:zulu", Qt::Key_Down, none, true,
            "open list");
        row("Up with a filter matching nothing", "filter:zulu", Qt::Key_Up, none, true,
            "open list");
        // From here on the keys belong to someone else: to the panel without its field, to an
        // input method in the middle of a word, or to another window of the same application. Each
        // must arrive at its receiver and leave the steering state as it was.
        row("Down with steering closed", "closed", Qt::Key_Down, none, false, "closed");
        row("Down with the focus outside the field", "outside", Qt::Key_Down, none, false, "open");
        row("Ctrl+Return with the focus outside the field", "outside", Qt::Key_Return,
            Qt::ControlModifier, false, "open");
        row("Shift+Escape", "list:Alpha", Qt::Key_Escape, Qt::ShiftModifier, false,
            "open list:Alpha");
        row("Escape while composing", "composing", Qt::Key_Escape, none, false, "open list");
        row("Down while composing", "composing", Qt::Key_Down, none, false, "open list");
        row("Escape in another window", "other", Qt::Key_Escape, none, false, "open list");
        row("Down in another window", "other", Qt::Key_Down, none, false, "open list");
    }

    void keyRouting()
    {
        QFETCH(QString, start);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, consumed);
        QFETCH(QString, after);

        Rig rig;
        // Planted in this order, Alpha is the first row and Charlie the last, as the table
        // expects.
        rig.plant({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")});
        QWidget other;
        auto *otherField = new QLineEdit(&other);
        QWidget *receiver = rig.field();
        if (start != u"closed")
            rig.openSteering();
        if (start.startsWith(u"list:")) {
            const QString target = start.mid(5);
            // The first step opens the list and the following ones move down, so Bravo is reached
            // by way of Alpha. The target must be one of the planted presets, or the loop has no
            // end.
            while (rig.described() != QStringLiteral("open list:") + target)
                rig.steering().movePresetHighlight(+1);
        } else if (start.startsWith(u"filter:")) {
            rig.steering().openPresets();
            QTest::keyClicks(rig.field(), start.mid(7));
            // Makes sure that the filter really matches nothing, since the rows that use it are
            // about an empty result.
            QVERIFY(rig.steering().filteredPresets().isEmpty());
        } else if (start == u"closed" || start == u"outside") {
            rig.field()->clearFocus();
            // Without focus in the field, the key goes to the panel's own widget, as it would for
            // a user.
            receiver = rig.panel()->widget();
        } else if (start == u"composing") {
            rig.steering().openPresets();
            // Preedit text without a commit leaves the field composing, which is the state these
            // rows need.
            QInputMethodEvent preedit(QStringLiteral("ka"), {});
            QApplication::sendEvent(rig.field(), &preedit);
        } else if (start == u"other") {
            rig.steering().openPresets();
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            otherField->setFocus();
            receiver = otherField;
        }
        // Checks the starting state first, so a broken set-up is not mistaken for a routing error.
        // The filter, composing and other starts all have the list open with no highlight.
        QCOMPARE(rig.described(),
                 start == u"closed"                             ? QStringLiteral("closed")
                     : start.startsWith(u"list:")               ? "open " + start
                     : start == u"field" || start == u"outside" ? QStringLiteral("open")
                                                                : QStringLiteral("open list"));

        // Created only after the set-up, so the keys typed there are not counted.
        PressesSeen seen(receiver, key);
        QTest::keyClick(receiver, Qt::Key(key), modifiers);

        // A count of zero means that something took the press before the widget could see it.
        QCOMPARE(seen.count == 0, consumed);
        QCOMPARE(rig.described(), after);
        // No row may close the panel; even Escape has to stay within its own layer or pass
        // through.
        QCOMPARE(rig.dismissals, 0);
    }

    void escapeClosesTheListThenTheComposerThenThePanel()
    {
        Rig rig;
        rig.plant({QStringLiteral("Alpha")});
        rig.openSteering();
        QTest::keyClick(rig.field(), Qt::Key_Down);
        QCOMPARE(rig.described(), QStringLiteral("open list:Alpha"));
        QVERIFY(rig.list()->isVisible());

        QTest::keyClick(rig.field(), Qt::Key_Escape);
        QCOMPARE(rig.described(), QStringLiteral("open"));
        QVERIFY(rig.list()->isHidden());
        // The panel is back to the height of a composer without a list.
        QCOMPARE(rig.panel()->frame().height(), ResponseAssistantWindow::SteeringHeight);

        QTest::keyClick(rig.field(), Qt::Key_Escape);
        QCOMPARE(rig.described(), QStringLiteral("closed"));
        // The second Escape takes the composer's height away as well but leaves the panel up. Only
        // the third one reaches the dismiss callback.
        QCOMPARE(rig.panel()->frame().height(), ResponseAssistantWindow::ClosedHeight);
        QCOMPARE(rig.dismissals, 0);

        // The focus stays in the panel, now without the field.
        QTest::keyClick(rig.panel()->widget(), Qt::Key_Escape);
        QCOMPARE(rig.dismissals, 1);
        QCOMPARE(rig.described(), QStringLiteral("hidden"));
    }

    void submittingFromTheField()
    {
        Rig rig;
        rig.wireSubmit();
        rig.openSteering();
        QTest::keyClicks(rig.field(), QStringLiteral("Ask about budget"));
        // The list is open but has no highlight, so the submission sends the draft and closes the
        // list.
        rig.steering().openPresets();

        QTest::keyClick(rig.field(), Qt::Key_Return, Qt::ControlModifier);

        QCOMPARE(rig.appended, QStringList {QStringLiteral("Ask about budget")});
        QCOMPARE(rig.steering().status(),
                 QStringLiteral("Added to this meeting. Used on your next generation."));
        QVERIFY(!rig.steering().isError());
        QCOMPARE(rig.view()->statusLabel()->text(), *rig.steering().status());
        QCOMPARE(rig.field()->text(), QString());
        QVERIFY(!rig.steering().isPresetListOpen());
        QVERIFY(rig.list()->isHidden());

        // A long paste arrives whole and meets the thread's own refusal.
        QApplication::clipboard()->setText(QString(20000, u'p'));
        QTest::keyClick(rig.field(), Qt::Key_V, Qt::ControlModifier);
        // 20000 characters of one byte each are more than the 16 KiB (16384 bytes) a note may
        // have. The field must not shorten them, or the thread would have nothing to refuse.
        QCOMPARE(rig.field()->text().size(), 20000);
        QCOMPARE(rig.steering().draft().size(), 20000);
        QTest::keyClick(rig.field(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(rig.steering().status(),
                 description(ResponseAssistantThreadStore::SteeringError::noteTooLong));
        QVERIFY(rig.steering().isError());
        // A refused text stays in the field, so the user can shorten it instead of pasting it
        // again.
        QCOMPARE(rig.field()->text().size(), 20000);
        QCOMPARE(rig.view()->statusLabel()->palette().color(QPalette::WindowText),
                 PanelStyle::color(ResponseAssistantViewModel::orange));
    }

    void presetsFromTheComposer()
    {
        Rig rig;
        rig.wireSubmit();
        rig.plant({QStringLiteral("Alpha")});
        rig.openSteering();

        // Ctrl+Shift+Return saves a preset where Ctrl+Return alone submits. With an empty draft it
        // only reports an error.
        QTest::keyClick(rig.field(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(rig.view()->statusLabel()->text(),
                 QStringLiteral("Enter a direction before saving a preset."));
        QVERIFY(rig.steering().isError());

        QTest::keyClicks(rig.field(), QStringLiteral("Be brief"));
        QVERIFY(rig.view()->deleteButton()->isHidden());
        QTest::keyClick(rig.field(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(rig.view()->statusLabel()->text(),
                 QStringLiteral("Preset saved. Available in every meeting."));
        // Saving also makes the new preset the loaded one, and that is what brings up the delete
        // button.
        QCOMPARE(rig.described(), QStringLiteral("open loaded:Be brief"));
        QVERIFY(rig.view()->deleteButton()->isVisible());
        QCOMPARE(rig.field()->text(), QStringLiteral("Be brief"));

        // A highlighted row is what a submission sends, not the draft.
        QTest::keyClick(rig.field(), Qt::Key_Down);
        // Read from the store instead of written out, so the test does not depend on where a new
        // preset is placed.
        const QString first = rig.store->presets().first().text;
        QCOMPARE(rig.described(), "open list:" + first + " loaded:Be brief");
        QTest::keyClick(rig.field(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(rig.appended, QStringList {first});
        QCOMPARE(rig.field()->text(), QString());

        // Deleting the loaded preset takes its button away; the focus stays put.
        QTest::keyClicks(rig.field(), QStringLiteral("Be brief"));
        QTest::keyClick(rig.field(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(rig.view()->deleteButton()->isVisible());
        QTest::mouseClick(rig.view()->deleteButton(), Qt::LeftButton);
        QCOMPARE(rig.view()->statusLabel()->text(),
                 QStringLiteral("Preset deleted. Meeting directions are unchanged."));
        QVERIFY(rig.view()->deleteButton()->isHidden());
        // Saving "Be brief" a second time added no duplicate: the library held Alpha and "Be
        // brief", and one deletion leaves one.
        QCOMPARE(rig.store->presets().size(), 1);
        QVERIFY(rig.field()->hasFocus());
    }

    void editingKeys()
    {
        Rig rig;
        rig.openSteering();
        QLineEdit *field = rig.field();
        QTest::keyClicks(field, QStringLiteral("abc"));

        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        // How many characters one undo takes back is left to QLineEdit; the test needs only some
        // change.
        QVERIFY(field->text() != u"abc");
        QTest::keyClick(field, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(field->text(), QStringLiteral("abc"));
        QCOMPARE(rig.steering().draft(), QStringLiteral("abc"));

        // Super is the desktop's: it neither undoes nor types.
        QTest::keyClick(field, Qt::Key_Z, Qt::MetaModifier);
        QCOMPARE(field->text(), QStringLiteral("abc"));
        QVERIFY(field->isUndoAvailable());

        // While an input method composes, the shortcuts would act on half a word.
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        const QString undone = field->text();
        // A redo must be pending, or a Ctrl+Y that slipped through during composition would change
        // nothing and go unnoticed.
        QVERIFY(field->isRedoAvailable());
        QInputMethodEvent preedit(QStringLiteral("ka"), {});
        QApplication::sendEvent(field, &preedit);
        // Redo, select all, undo and cut are tried in turn. Select all comes before cut, so if
        // both got through the text would be emptied.
        for (const Qt::Key key : {Qt::Key_Y, Qt::Key_A, Qt::Key_Z, Qt::Key_X}) {
            QTest::keyClick(field, key, Qt::ControlModifier);
            QCOMPARE(field->text(), undone);
        }
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("か"));
        QApplication::sendEvent(field, &commit);
        // This also shows that Ctrl+A selected nothing, because a commit replaces the selected
        // text.
        QCOMPARE(field->text(), undone + QStringLiteral("か"));
        QCOMPARE(rig.steering().draft(), field->text());
        // With the composition over, the same shortcut works again.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(field->selectedText(), field->text());

        QCOMPARE(field->placeholderText(),
                 QStringLiteral("Add a direction or paste reference text…"));
        QCOMPARE(field->accessibleName(), QStringLiteral("Direction for the next generation"));
        QCOMPARE(field->toolTip(),
                 QStringLiteral("Paste up to 16 KiB of text; 32 KiB total per meeting. "
                                "Ctrl+Return adds it for the next generation."));
    }

    void presetTableEmptyStates()
    {
        Rig rig;
        rig.openSteering();
        QTest::keyClick(rig.field(), Qt::Key_Down);
        QVERIFY(rig.list()->isVisible());
        QVERIFY(rig.list()->rows().isEmpty());
        QVERIFY(rig.list()->emptyStateLabel());
        QCOMPARE(rig.list()->emptyStateLabel()->text(),
                 QStringLiteral("Save a direction to reuse it in any meeting."));
        // The table keeps the height of one row, which leaves room for the empty state label.
        QCOMPARE(rig.list()->table()->height(), SteeringPresetRow::Height);

        // The list is open while the preset is saved, so it has to pick up the change by itself
        // and drop the label.
        rig.plant({QStringLiteral("Alpha")});
        QCOMPARE(rig.list()->rows().size(), 1);
        QCOMPARE(rig.list()->emptyStateLabel(), nullptr);

        QTest::keyClicks(rig.field(), QStringLiteral("zulu"));
        QVERIFY(rig.list()->rows().isEmpty());
        QVERIFY(rig.list()->emptyStateLabel());
        // A library that has presets but no match gets a different text from an empty one.
        QCOMPARE(rig.list()->emptyStateLabel()->text(), QStringLiteral("No matching presets"));
    }

    void presetTableSelectionFollowsTheHighlight()
    {
        Rig rig;
        const auto presets = rig.plant(
            {QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")});
        rig.openSteering();
        QListView *table = rig.list()->table();
        const auto selectedRows = [table] {
            QList<int> rows;
            for (const QModelIndex &index : table->selectionModel()->selectedIndexes())
                rows << index.row();
            return rows;
        };
        QTest::keyClick(rig.field(), Qt::Key_Down);
        QCOMPARE(selectedRows(), QList<int> {0});
        QTest::keyClick(rig.field(), Qt::Key_Down);
        QCOMPARE(selectedRows(), QList<int> {1});
        QCOMPARE(table->height(), 3 * SteeringPresetRow::Height);

        // A highlighted preset the list does not show selects nothing.
        rig.list()->setPresets({presets[0], presets[2]}, false, 60, Qt::gray);
        QCOMPARE(selectedRows(), QList<int> {});
        // Bravo still holds the highlight, so its row is selected again as soon as the list shows
        // it. 60 and 90 equal two and three rows of 30 pixels.
        rig.list()->setPresets(presets, false, 90, Qt::gray);
        QCOMPARE(selectedRows(), QList<int> {1});

        // A press beside the buttons selects nothing and leaves the focus in the field.
        QTest::keyClick(rig.field(), Qt::Key_Escape);
        // Escape closed the list and opening it this way highlights nothing, so a selection found
        // below can only come from the clicks.
        rig.steering().openPresets();
        // The clicks use coordinates, so they must wait until the rows are laid out to the full
        // width of the viewport.
        QTRY_COMPARE(rig.list()->rows().value(2)->width(), table->viewport()->width());
        SteeringPresetRow *row = rig.list()->rows().value(2);
        // The load button starts 8 pixels in, so x = 3 hits the row itself, beside both buttons.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(3, SteeringPresetRow::Height / 2));
        // This click goes straight to the viewport, past the row widget lying on top, because the
        // list view's own handling could select the item there.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row->geometry().center());
        QCOMPARE(selectedRows(), QList<int> {});
        QVERIFY(rig.field()->hasFocus());
        QCOMPARE(rig.described(), QStringLiteral("open list"));

        // Load and delete act and leave the focus in the field.
        QTest::mouseClick(rig.list()->rows().value(2)->deleteButton(), Qt::LeftButton);
        QCOMPARE(rig.steering().status(),
                 QStringLiteral("Preset deleted. Meeting directions are unchanged."));
        QCOMPARE(rig.list()->rows().size(), 2);
        QVERIFY(rig.field()->hasFocus());
        // The rows are fetched again after the deletion. Charlie was the third, so row 1 is still
        // Bravo, which is presets[1].
        QTest::mouseClick(rig.list()->rows().value(1)->loadButton(), Qt::LeftButton);
        QCOMPARE(rig.described(), "open loaded:" + presets[1].text);
        QCOMPARE(rig.field()->text(), presets[1].text);
        QVERIFY(rig.field()->hasFocus());
    }

    void presetRowShowsTheTextOnOneLine()
    {
        Rig rig;
        // A line break and an ampersand are the two characters a button label would not show as
        // typed.
        const QString text = QStringLiteral("a\nb & c");
        rig.plant({text, QStringLiteral("<b>x</b> ") + QString(300, u'y')});
        rig.openSteering();
        rig.steering().openPresets();
        QList<SteeringPresetRow *> rows = rig.list()->rows();
        QCOMPARE(rows.size(), 2);
        // The order of the two presets is left open; swapping in this local list puts the short
        // one first for the checks below.
        if (rows[0]->preset().text != text)
            std::swap(rows[0], rows[1]);
        const int width = rig.list()->table()->viewport()->width();
        QTRY_COMPARE(rows[0]->width(), width);

        // The label joins the lines with a space. The tooltip and the accessible name below keep
        // the line break.
        QCOMPARE(shownLabel(rows[0]->loadButton()->text()), QStringLiteral("a b & c"));
        QCOMPARE(shownTooltip(rows[0]->loadButton()->toolTip()), text);
        QCOMPARE(rows[0]->loadButton()->accessibleName(), text);
        QCOMPARE(shownTooltip(rows[0]->deleteButton()->toolTip()),
                 QStringLiteral("Delete preset: a\nb & c"));
        QCOMPARE(rows[0]->deleteButton()->accessibleName(),
                 QStringLiteral("Delete preset: a\nb & c"));
        QCOMPARE(rows[0]->height(), 30);
        // With a viewport of 400, the load button covers x 8 to 356 and the delete button 358 to
        // 384, which leaves a gap of 2 between them and 16 at the right edge.
        QCOMPARE(rows[0]->loadButton()->geometry(), QRect(8, 0, width - 52, 30));
        QCOMPARE(rows[0]->deleteButton()->geometry(), QRect(width - 42, 0, 26, 30));
        // Buttons that refuse focus let the field keep the keyboard when they are clicked.
        for (QWidget *button : {static_cast<QWidget *>(rows[0]->loadButton()),
                                static_cast<QWidget *>(rows[0]->deleteButton())})
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);

        // A long text is cut at its end, as typed, never as markup.
        const QString shown = shownLabel(rows[1]->loadButton()->text());
        // The tags are part of the preset's text, so they must be visible in the label and not
        // turn the rest bold.
        QVERIFY(shown.startsWith(u"<b>x</b> yyy"));
        QVERIFY(shown.endsWith(u'…'));
        // The shortened text, with its ellipsis, has to fit the load button, which is 52 pixels
        // narrower than the row.
        QVERIFY(rows[1]->loadButton()->fontMetrics().horizontalAdvance(shown) <= width - 52);
    }
};

QTEST_MAIN(TestResponseAssistantSteeringPanel)
#include "tst_ResponseAssistantSteeringPanel.moc"
