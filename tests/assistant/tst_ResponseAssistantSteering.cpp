/*
 * Exercises the steering composer, where a user writes a direction for a running meeting or picks
 * one from a library of presets. A draft or a highlighted preset goes through submit to a callback
 * that adds it to a real thread store, while presets are saved to real files in a private home.
 * Nearly every action leaves its outcome in the status text and the error flag, which the tests
 * read afterwards. State belongs to one meeting, so beginMeeting has to come before a submit.
 */
#include "assistant/ResponseAssistantSteering.h"
#include "assistant/ResponseAssistantThreadStore.h"
#include "assistant/SharedSteeringPresetKeyValueStore.h"
#include "assistant/SteeringPresetFilePersistence.h"
#include "assistant/SteeringPresetSharedCopy.h"
#include "assistant/SteeringPresetStore.h"
#include "platform/sharedkv/SharedKeyValueStore.h"
#include "support/IsolatedHome.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quenrow;
using namespace quenrow::test;

namespace {

const QUuid meetingA = QUuid::fromString(QStringLiteral("{5E1C0A77-0001-4B2B-9C9C-00000000000A}"));
const QUuid meetingB = QUuid::fromString(QStringLiteral("{5E1C0A77-0002-4B2B-9C9C-00000000000B}"));

using Steering = ResponseAssistantSteering;

// The real preset library (its file and its shared key-value mirror) in a
// private home, and a composer over it serving meeting A.
struct Rig
{
    // Builds from the bottom up, as each layer takes the one before it: the shared file, its
    // preset adapter, the library over its file and mirror, then the composer. Meeting A is begun
    // here, so a submit with default arguments is accepted.
    Rig()
    {
        shared = std::make_unique<SharedKeyValueStore>(home.root() + "/shared-settings.json");
        keyValue = std::make_unique<SharedSteeringPresetKeyValueStore>(*shared);
        store = std::make_unique<SteeringPresetStore>(
            std::make_unique<SteeringPresetFilePersistence>(home.root()
                                                            + "/steering-presets-v1.json"),
            std::make_unique<SteeringPresetSharedCopy>(*keyValue),
            SteeringPresetStore::sharedMaxCloudBytes);
        steering = std::make_unique<Steering>(store.get());
        steering->beginMeeting(meetingA);
    }

    // Saves the texts to the library, in its own order afterwards.
    QList<SteeringPreset> plant(const QStringList &texts)
    {
        // The list comes back in the order the library keeps, so callers take IDs from the result
        // and do not assume the order of saving.
        for (const QString &text : texts)
            store->save(text);
        return store->presets();
    }

    // The composer's submit, adding to a real thread.
    bool submit(const std::optional<QUuid> &active = meetingA, bool enabled = true,
                bool isStopping = false)
    {
        // The callback answers with nothing on success and with an error text on refusal, which
        // the composer shows as its status.
        return steering->submit(
            active, enabled, isStopping, [this](const QString &text, const QUuid &meeting) {
                // Recorded before the thread decides, so appended counts the texts that reached
                // the thread, refused ones included.
                appended << text;
                const auto added = thread.addSteering(text, meeting);
                return added ? std::nullopt : std::optional(description(added.error()));
            });
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // composer goes before the library it points to, and the home directory outlives the stores
    // that use its files.
    IsolatedHome home;
    std::unique_ptr<SharedKeyValueStore> shared;
    std::unique_ptr<SharedSteeringPresetKeyValueStore> keyValue;
    std::unique_ptr<SteeringPresetStore> store;
    std::unique_ptr<Steering> steering;
    ResponseAssistantThreadStore thread;
    QStringList appended;
};

QStringList textsOf(const QList<SteeringPreset> &presets)
{
    QStringList texts;
    for (const SteeringPreset &preset : presets)
        texts << preset.text;
    return texts;
}

} // namespace

class TestResponseAssistantSteering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first four rows are refused by the composer before the callback runs. The last two pass
    // its checks and are refused by the thread store, whose message becomes the status.
    void submitRefusals_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("active"); // "A", "B" or none
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("isStopping");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("reachesThread");

        const QString note = QStringLiteral("Ask about budget");
        // Two reasons apply here, and the disabled setting is the one reported.
        QTest::newRow("disabled, no recording")
            << note << QString() << false << false << Steering::disabledText() << false;
        QTest::newRow("no recording")
            << note << QString() << true << false << Steering::noRecordingText() << false;
        // The meeting matches, but a recording that is stopping counts as no recording.
        QTest::newRow("recording stopping")
            << note << "A" << true << true << Steering::noRecordingText() << false;
        QTest::newRow("another meeting records")
            << note << "B" << true << false << Steering::meetingChangedText() << false;
        QTest::newRow("white space only")
            << QStringLiteral(" \n\t ") << "A" << true << false
            << QStringLiteral("Enter a direction to add to this meeting.") << true;
        // 16,385 ASCII characters are as many bytes, one over the limit of 16,384.
        QTest::newRow("over 16 KiB")
            << QString(16 * 1024 + 1, u'x') << "A" << true << false
            << description(ResponseAssistantThreadStore::SteeringError::noteTooLong) << true;
    }

    void submitRefusals()
    {
        QFETCH(QString, draft);
        QFETCH(QString, active);
        QFETCH(bool, enabled);
        QFETCH(bool, isStopping);
        QFETCH(QString, status);
        QFETCH(bool, reachesThread);

        Rig rig;
        // The draft is set while the list is still closed, so it does not become the list's
        // filter.
        rig.steering->editDraft(draft);
        rig.steering->openPresets();

        const std::optional<QUuid> meeting = active == u"A" ? std::optional(meetingA)
            : active == u"B"                                ? std::optional(meetingB)
                                                            : std::nullopt;
        QVERIFY(!rig.submit(meeting, enabled, isStopping));

        QCOMPARE(rig.steering->status(), status);
        QVERIFY(rig.steering->isError());
        // A refusal loses nothing: the text and the open list stay, so the user can try again once
        // the cause is gone.
        QCOMPARE(rig.steering->draft(), draft);
        QVERIFY(rig.steering->isPresetListOpen());
        QCOMPARE(rig.appended.size(), reachesThread ? 1 : 0);
    }

    void submitAddsToTheThreadAndConfirms()
    {
        Rig rig;
        const auto presets = rig.plant({QStringLiteral("Be brief")});
        rig.steering->loadPreset(presets.first());
        rig.steering->editDraft(QStringLiteral("  Ask about budget "));
        rig.steering->updateAvailability(meetingA, true, false);

        QVERIFY(rig.submit());

        QCOMPARE(rig.steering->status(), Steering::addedText());
        QVERIFY(!rig.steering->isError());
        QCOMPARE(rig.steering->draft(), QString());
        QCOMPARE(rig.steering->loadedPresetID(), std::nullopt);
        QVERIFY(!rig.steering->isPresetListOpen());
        // The composer hands the text on as typed, with the blanks around it; trimming is not its
        // job.
        QCOMPARE(rig.appended, QStringList {QStringLiteral("  Ask about budget ")});
        // A later check that finds everything available keeps the confirmation.
        rig.steering->updateAvailability(meetingA, true, false);
        QCOMPARE(rig.steering->status(), Steering::addedText());
        // It clears an availability error once the cause is gone.
        rig.steering->updateAvailability(std::nullopt, true, false);
        QCOMPARE(rig.steering->status(), Steering::noRecordingText());
        rig.steering->updateAvailability(meetingA, true, false);
        QCOMPARE(rig.steering->status(), std::nullopt);
        QVERIFY(!rig.steering->isError());
    }

    void aHighlightedPresetIsSubmittedInsteadOfTheDraft()
    {
        Rig rig;
        rig.plant({QStringLiteral("Alpha"), QStringLiteral("Bravo")});
        rig.steering->editDraft(QStringLiteral("typed"));
        // With the list closed, moving up opens it at the last preset. The draft is typed first,
        // because typing into an open list drops the highlight.
        rig.steering->movePresetHighlight(-1);

        QCOMPARE(rig.steering->submissionText(), QStringLiteral("Bravo"));
        QVERIFY(rig.submit());
        QCOMPARE(rig.appended, QStringList {QStringLiteral("Bravo")});
    }

    // Sets draft, open state, list, loaded preset and an error, so that the reset has something to
    // clear in each. Beginning the same meeting again must leave the unsent work alone; a
    // different meeting starts empty.
    void beginMeetingResetsOnlyOnAChange()
    {
        Rig rig;
        rig.plant({QStringLiteral("Alpha")});
        rig.steering->setOpen(true);
        rig.steering->editDraft(QStringLiteral("unsent"));
        rig.steering->movePresetHighlight(1);
        rig.steering->loadHighlightedPreset();
        // Loading the preset closed the list, so it is opened again to give the reset an open list
        // to close.
        rig.steering->openPresets();
        // A refused submit, made only to leave an error status behind.
        QVERIFY(!rig.submit(std::nullopt));

        rig.steering->beginMeeting(meetingA);
        QCOMPARE(rig.steering->draft(), QStringLiteral("Alpha"));
        QVERIFY(rig.steering->isOpen());
        QVERIFY(rig.steering->isPresetListOpen());

        rig.steering->beginMeeting(meetingB);
        QCOMPARE(rig.steering->meetingID(), meetingB);
        QCOMPARE(rig.steering->draft(), QString());
        QCOMPARE(rig.steering->status(), std::nullopt);
        QVERIFY(!rig.steering->isError());
        QVERIFY(!rig.steering->isOpen());
        QVERIFY(!rig.steering->isPresetListOpen());
        QCOMPARE(rig.steering->loadedPresetID(), std::nullopt);

        rig.steering->beginMeeting(std::nullopt);
        QCOMPARE(rig.steering->meetingID(), std::nullopt);
    }

    // Moves stop at both ends and do not wrap: five steps down in a list of three stay on Charlie.
    // The first step on a closed list only opens it, at the first preset for down and at the last
    // for up.
    void highlightMoves_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QString>("highlighted"); // empty: none

        QTest::newRow("down opens at the first") << "" << QList<int> {1} << "Alpha";
        QTest::newRow("up opens at the last") << "" << QList<int> {-1} << "Charlie";
        QTest::newRow("down stays at the last") << "" << QList<int> {1, 1, 1, 1, 1} << "Charlie";
        QTest::newRow("up stays at the first") << "" << QList<int> {1, -1, -1} << "Alpha";
        QTest::newRow("down then up") << "" << QList<int> {1, 1, -1} << "Alpha";
        // The filter leaves one match, so the second step down has nowhere to go and stays on
        // Bravo.
        QTest::newRow("filter ignores case and blanks")
            << "  brAVo " << QList<int> {1, 1} << "Bravo";
        QTest::newRow("filter matching nothing") << "zulu" << QList<int> {1, -1} << "";
    }

    void highlightMoves()
    {
        QFETCH(QString, filter);
        QFETCH(QList<int>, steps);
        QFETCH(QString, highlighted);

        Rig rig;
        const auto presets = rig.plant(
            {QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")});
        // Typing filters only while the list is open, hence the order here. Without a filter the
        // list stays closed, so that the first step has to open it.
        if (!filter.isEmpty()) {
            rig.steering->openPresets();
            rig.steering->editDraft(filter);
        }
        for (int step : steps)
            rig.steering->movePresetHighlight(step);

        QVERIFY(rig.steering->isPresetListOpen());
        // Stays empty for the row that expects no highlight, since no planted preset has an empty
        // text.
        std::optional<QUuid> expected;
        for (const SteeringPreset &preset : presets) {
            if (preset.text == highlighted)
                expected = preset.id;
        }
        QCOMPARE(rig.steering->highlightedPresetID(), expected);
    }

    // The filter is the trimmed draft matched without regard to case, while the draft keeps its
    // blanks. Typing drops the highlight, since the marked preset may no longer be listed.
    void typingFiltersTheOpenListAndDropsTheHighlight()
    {
        Rig rig;
        rig.plant({QStringLiteral("Ask about BUDGET"), QStringLiteral("Be brief")});
        rig.steering->movePresetHighlight(1);
        QVERIFY(rig.steering->highlightedPresetID());

        rig.steering->editDraft(QStringLiteral(" budget "));

        QCOMPARE(rig.steering->presetFilter(), QStringLiteral("budget"));
        QCOMPARE(textsOf(rig.steering->filteredPresets()),
                 QStringList {QStringLiteral("Ask about BUDGET")});
        QCOMPARE(rig.steering->highlightedPresetID(), std::nullopt);
        // With nothing highlighted this must do nothing, and above all not overwrite what was
        // typed.
        rig.steering->loadHighlightedPreset();
        QCOMPARE(rig.steering->draft(), QStringLiteral(" budget "));

        // Closing and opening the list starts over with no filter.
        QVERIFY(rig.steering->dismissPresets());
        // The return value says whether a list was open to close, so a second call gives false.
        QVERIFY(!rig.steering->dismissPresets());
        QCOMPARE(rig.steering->presetFilter(), QString());
        // With the list closed, typing changes the draft but sets no filter.
        rig.steering->editDraft(QStringLiteral("brief"));
        QCOMPARE(rig.steering->presetFilter(), QString());
    }

    void loadingAPresetFillsTheDraftAndClosesTheList()
    {
        Rig rig;
        const auto presets = rig.plant({QStringLiteral("Alpha")});
        rig.steering->movePresetHighlight(1);
        // Created after the highlight move, so it counts the signals of the load alone: one
        // change, not a clear followed by a fill.
        QSignalSpy draftChanged(rig.steering.get(), &Steering::draftChanged);

        rig.steering->loadHighlightedPreset();

        QCOMPARE(rig.steering->draft(), QStringLiteral("Alpha"));
        QCOMPARE(draftChanged.size(), 1);
        QCOMPARE(rig.steering->loadedPresetID(), presets.first().id);
        QVERIFY(!rig.steering->isPresetListOpen());
        QCOMPARE(rig.steering->status(), std::nullopt);

        // A preset no longer in the library loads nothing.
        rig.steering->loadPreset({QUuid::createUuid(), QStringLiteral("Gone")});
        QCOMPARE(rig.steering->draft(), QStringLiteral("Alpha"));
    }

    void savingPresets()
    {
        Rig rig;
        QVERIFY(!rig.steering->savePreset());
        QCOMPARE(rig.steering->status(),
                 QStringLiteral("Enter a direction before saving a preset."));
        QVERIFY(rig.steering->isError());

        rig.steering->editDraft(QStringLiteral("  Be brief\n"));
        QVERIFY(rig.steering->savePreset());
        QCOMPARE(rig.steering->status(), Steering::presetSavedText());
        QVERIFY(!rig.steering->isError());
        // The library stores the trimmed text, but the draft is left as the user typed it.
        QCOMPARE(rig.steering->draft(), QStringLiteral("  Be brief\n"));
        const SteeringPreset saved = rig.store->presets().first();
        QCOMPARE(saved.text, QStringLiteral("Be brief"));
        QCOMPARE(rig.steering->loadedPresetID(), saved.id);

        // Saving a text already there marks that preset loaded.
        rig.steering->editDraft(QStringLiteral("Be brief"));
        // An edit unlinks the draft from the loaded preset, even when the new text equals that
        // preset's.
        QCOMPARE(rig.steering->loadedPresetID(), std::nullopt);
        QVERIFY(rig.steering->savePreset());
        QCOMPARE(rig.steering->loadedPresetID(), saved.id);
        QCOMPARE(rig.store->presets().size(), 1);

        // 8,193 ASCII characters are one byte over the limit of 8,192 for a preset.
        rig.steering->editDraft(QString(8193, u'x'));
        QVERIFY(!rig.steering->savePreset());
        QCOMPARE(rig.steering->status(),
                 QStringLiteral("A preset can contain at most 8,192 UTF-8 bytes."));
    }

    void theMirrorOverQuotaIsReportedAfterASave()
    {
        Rig rig;
        // Another setting fills the shared file nearly to its bound.
        const QString other = QStringLiteral("other");
        // Measures the file with the key present and its value empty. Each "o" then adds one byte,
        // so the filler leaves 4,096 bytes free.
        const qint64 base = rig.shared->encodedSizeWith(other, QString());
        QVERIFY(rig.shared->setValue(
            other, QString(SharedKeyValueStore::maximumBytes - 4096 - base, u'o')));

        // 5,000 bytes fit the limit for a preset but not the 4,096 left in the shared file, so
        // only the mirror fails.
        rig.steering->editDraft(QString(5000, u'q'));
        // The local save decides the result. A mirror that is full shows up in the status text
        // after a success and is not an error.
        QVERIFY(rig.steering->savePreset());
        const auto status = rig.store->syncStatus();
        QVERIFY(status);
        QCOMPARE(rig.steering->status(), QStringLiteral("Saved on this computer. ") + *status);
        QVERIFY(status->contains(u"your synced folder"));
        QVERIFY(!rig.steering->isError());

        // The tombstone is small enough for the mirror again, which clears the status.
        rig.steering->deletePreset(*rig.steering->loadedPresetID());
        QVERIFY(rig.store->presets().isEmpty());
        QCOMPARE(rig.steering->status(), Steering::presetDeletedText());
    }

    void deletingTheLoadedPresetClearsItsMarks()
    {
        Rig rig;
        const auto presets = rig.plant({QStringLiteral("Alpha"), QStringLiteral("Bravo")});
        rig.steering->loadPreset(presets.first());
        // Loading closes the list, so the highlight is set afterwards; now the same preset is both
        // loaded and highlighted, and deleting it must clear both marks.
        rig.steering->movePresetHighlight(1);
        QCOMPARE(rig.steering->highlightedPresetID(), presets.first().id);
        QSignalSpy libraryChanged(rig.steering.get(), &Steering::libraryChanged);

        rig.steering->deletePreset(presets.first().id);

        QCOMPARE(rig.steering->status(), Steering::presetDeletedText());
        QCOMPARE(rig.steering->loadedPresetID(), std::nullopt);
        QCOMPARE(rig.steering->highlightedPresetID(), std::nullopt);
        QVERIFY(!libraryChanged.isEmpty());
        // The meeting's thread is not the library's business.
        QCOMPARE(rig.steering->draft(), QStringLiteral("Alpha"));
    }

    // A new composer does not touch the library until it is asked for it. The save of Bravo goes
    // unnoticed; calling presetStore connects the two, and the save of Charlie is then reported
    // once.
    void theLibraryIsReadOnlyOnFirstUse()
    {
        Rig rig;
        const auto presets = rig.plant({QStringLiteral("Alpha")});
        // A second composer over the same store, because the one in the rig may already be
        // connected to it.
        Steering steering(rig.store.get());
        steering.beginMeeting(meetingA);
        QSignalSpy libraryChanged(&steering, &Steering::libraryChanged);
        rig.store->save(QStringLiteral("Bravo"));
        QVERIFY(libraryChanged.isEmpty());

        QCOMPARE(steering.presetStore(), rig.store.get());
        rig.store->save(QStringLiteral("Charlie"));
        QCOMPARE(libraryChanged.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestResponseAssistantSteering)
#include "tst_ResponseAssistantSteering.moc"
