/*
 * Keeps the state behind the steering panel: a draft, a status line and a preset list with its
 * filter and marks, all tied to one meeting. beginMeeting sets that meeting, and submit refuses
 * text when another one is active. Presets come from a store that is connected on first use and
 * whose change signal clears marks of presets that are gone. The setters emit only when a value
 * really changes, so the other methods call them freely.
 */
#include "assistant/ResponseAssistantSteering.h"

#include "assistant/SteeringPresetStore.h"
#include "assistant/VisibleText.h"

#include <QPointer>

#include <algorithm>

namespace quenrow {

// The store may be null; presetStore() then falls back to the shared one. Nothing is connected
// until that first call.
ResponseAssistantSteering::ResponseAssistantSteering(SteeringPresetStore *presetStore,
                                                     QObject *parent)
    : QObject(parent)
    , m_injectedPresetStore(presetStore)
{ }

QString ResponseAssistantSteering::disabledText()
{
    return QStringLiteral("Enable the Response Assistant in Settings first.");
}

QString ResponseAssistantSteering::noRecordingText()
{
    return QStringLiteral("Start a recording to add steering to its thread.");
}

QString ResponseAssistantSteering::meetingChangedText()
{
    return QStringLiteral("The recording changed. Reopen steering for the new meeting.");
}

QString ResponseAssistantSteering::addedText()
{
    return QStringLiteral("Added to this meeting. Used on your next generation.");
}

QString ResponseAssistantSteering::presetSavedText()
{
    return QStringLiteral("Preset saved. Available in every meeting.");
}

QString ResponseAssistantSteering::presetDeletedText()
{
    return QStringLiteral("Preset deleted. Meeting directions are unchanged.");
}

// Ends with a space because the sync status is appended directly.
QString ResponseAssistantSteering::savedLocallyPrefix()
{
    return QStringLiteral("Saved on this computer. ");
}

QString ResponseAssistantSteering::deletedLocallyPrefix()
{
    return QStringLiteral("Deleted on this computer. ");
}

SteeringPresetStore *ResponseAssistantSteering::presetStore()
{
    // Returning early here also keeps the signals below from being connected twice.
    if (m_presetStore)
        return m_presetStore;
    m_presetStore = m_injectedPresetStore ? m_injectedPresetStore : &SteeringPresetStore::shared();
    // The library outlives any one panel; the connections end with this model.
    const QPointer<ResponseAssistantSteering> self(this);
    connect(m_presetStore, &SteeringPresetStore::presetsChanged, this, [self] {
        if (self)
            self->libraryPresetsChanged();
    });
    // A new sync status is only passed on, without checking the marks.
    connect(m_presetStore, &SteeringPresetStore::syncStatusChanged, this, [self] {
        if (self)
            Q_EMIT self->libraryChanged();
    });
    return m_presetStore;
}

// Marks are cleared before libraryChanged goes out, so its listeners do not meet the id of a
// missing preset. Losing the loaded mark leaves the draft text in place.
void ResponseAssistantSteering::libraryPresetsChanged()
{
    // Also a deletion on another computer clears the marks of a gone preset.
    if (m_highlightedPresetID && !presetInLibrary(m_highlightedPresetID))
        setHighlightedPresetID(std::nullopt);
    if (m_loadedPresetID && !presetInLibrary(m_loadedPresetID))
        setLoadedPresetID(std::nullopt);
    Q_EMIT libraryChanged();
}

// Returns a copy, which stays valid when the store's list changes. An absent id and an unknown one
// both give nullopt.
std::optional<SteeringPreset>
ResponseAssistantSteering::presetInLibrary(const std::optional<QUuid> &id)
{
    if (!id)
        return std::nullopt;
    const QList<SteeringPreset> &presets = presetStore()->presets();
    const auto found =
        std::find_if(presets.begin(), presets.end(),
                     [&id](const SteeringPreset &preset) { return preset.id == *id; });
    if (found == presets.end())
        return std::nullopt;
    return *found;
}

void ResponseAssistantSteering::beginMeeting(const std::optional<QUuid> &meetingID)
{
    // Reporting the same meeting again, or none again, must not wipe a draft in progress.
    if (meetingID == m_meetingID)
        return;
    // Set before the resets, so slots they trigger already see the new meeting.
    m_meetingID = meetingID;
    setDraft(QString());
    setStatus(std::nullopt, false);
    setOpen(false);
    dismissPresets();
    // dismissPresets leaves the loaded mark alone, so it is cleared separately.
    setLoadedPresetID(std::nullopt);
}

// Checks in the same order as submit, so a disabled assistant is reported before a missing
// recording. Once both pass, an error status is cleared whatever set it, even a failed preset
// save.
void ResponseAssistantSteering::updateAvailability(const std::optional<QUuid> &activeMeetingID,
                                                   bool enabled, bool isStopping)
{
    if (!enabled) {
        setStatus(disabledText(), true);
        return;
    }
    if (!activeMeetingID || isStopping) {
        setStatus(noRecordingText(), true);
        return;
    }
    // An informational status (a confirmation) stays.
    if (m_isError)
        setStatus(std::nullopt, false);
}

// Keeps the store's order and matches anywhere in the text: "brief" finds "Be Brief".
QList<SteeringPreset> ResponseAssistantSteering::filteredPresets()
{
    const QList<SteeringPreset> &presets = presetStore()->presets();
    if (m_presetFilter.isEmpty())
        return presets;
    QList<SteeringPreset> matching;
    for (const SteeringPreset &preset : presets) {
        if (preset.text.contains(m_presetFilter, Qt::CaseInsensitive))
            matching.append(preset);
    }
    return matching;
}

// A highlighted preset wins over the draft, which moving the highlight does not touch. If that
// preset has left the library, the draft is used.
QString ResponseAssistantSteering::submissionText()
{
    if (const auto highlighted = presetInLibrary(m_highlightedPresetID))
        return highlighted->text;
    return m_draft;
}

void ResponseAssistantSteering::openPresets()
{
    // Called for its effect: the store is connected before the list opens.
    presetStore();
    // The list opens unfiltered even when a draft exists; the next edit starts the filtering.
    setPresetFilter(QString());
    setHighlightedPresetID(std::nullopt);
    setPresetListOpen(true);
}

// The result tells the caller whether there was an open list to close.
bool ResponseAssistantSteering::dismissPresets()
{
    if (!m_isPresetListOpen)
        return false;
    setPresetListOpen(false);
    setHighlightedPresetID(std::nullopt);
    setPresetFilter(QString());
    return true;
}

void ResponseAssistantSteering::editDraft(const QString &text)
{
    setDraft(text);
    // Edited text no longer stands for a preset, so both marks go.
    setHighlightedPresetID(std::nullopt);
    setLoadedPresetID(std::nullopt);
    if (m_isPresetListOpen)
        setPresetFilter(trimmedVisible(text));
}

void ResponseAssistantSteering::movePresetHighlight(int step)
{
    if (!m_isPresetListOpen)
        openPresets();
    const QList<SteeringPreset> presets = filteredPresets();
    // Past this point last is at least 0, which the clamp and at() below rely on.
    if (presets.isEmpty())
        return;
    const qsizetype last = presets.size() - 1;
    // Without a highlight in the filtered list, moving forward starts at the first preset and
    // moving back at the last.
    qsizetype index = step >= 0 ? 0 : last;
    if (m_highlightedPresetID) {
        const auto found =
            std::find_if(presets.begin(), presets.end(), [this](const SteeringPreset &preset) {
                return preset.id == *m_highlightedPresetID;
            });
        // The ends stop the highlight instead of wrapping: with three presets, index 2 and step 1
        // give 3, clamped to 2.
        if (found != presets.end())
            index = std::clamp<qsizetype>((found - presets.begin()) + step, 0, last);
    }
    setHighlightedPresetID(presets.at(index).id);
}

void ResponseAssistantSteering::loadHighlightedPreset()
{
    if (const auto highlighted = presetInLibrary(m_highlightedPresetID))
        loadPreset(*highlighted);
}

void ResponseAssistantSteering::loadPreset(const SteeringPreset &preset)
{
    if (!presetInLibrary(preset.id))
        return;
    setDraft(preset.text);
    setLoadedPresetID(preset.id);
    // Also clears the highlight, so submissionText reads the draft and later edits to it count.
    dismissPresets();
}

// The draft stays after a save, ready to be submitted. On failure the store's error becomes the
// status.
bool ResponseAssistantSteering::savePreset()
{
    SteeringPresetStore *store = presetStore();
    try {
        const SteeringPreset saved = store->save(m_draft);
        setLoadedPresetID(saved.id);
    } catch (const SteeringPresetError &error) {
        setStatus(error.description(), true);
        return false;
    }
    const auto &syncStatus = store->syncStatus();
    // A sync status does not make the save a failure: it is shown as information and the result is
    // still true.
    setStatus(syncStatus ? savedLocallyPrefix() + *syncStatus : presetSavedText(), false);
    return true;
}

// Marks are not cleared here; that happens when the store emits presetsChanged.
void ResponseAssistantSteering::deletePreset(const QUuid &id)
{
    SteeringPresetStore *store = presetStore();
    try {
        store->deletePreset(id);
    } catch (const SteeringPresetError &error) {
        setStatus(error.description(), true);
        return;
    }
    const auto &syncStatus = store->syncStatus();
    setStatus(syncStatus ? deletedLocallyPrefix() + *syncStatus : presetDeletedText(), false);
}

bool ResponseAssistantSteering::submit(const std::optional<QUuid> &activeMeetingID, bool enabled,
                                       bool isStopping, const Append &append)
{
    // The flag is on while append runs; the last setStatus turns it off on success.
    setError(true);
    if (!enabled) {
        setStatus(disabledText(), true);
        return false;
    }
    if (!activeMeetingID || isStopping) {
        setStatus(noRecordingText(), true);
        return false;
    }
    // Keeps a draft written for one meeting out of another. A model without a meeting is refused
    // here too.
    if (m_meetingID != activeMeetingID) {
        setStatus(meetingChangedText(), true);
        return false;
    }
    // append returns the reason for a refusal, or nothing once it has taken the text. After a
    // refusal the draft and marks stay for another try.
    if (const auto refused = append(submissionText(), *activeMeetingID)) {
        setStatus(*refused, true);
        return false;
    }
    // The draft is emptied even when a highlighted preset was sent in its place.
    setDraft(QString());
    setLoadedPresetID(std::nullopt);
    dismissPresets();
    setStatus(addedText(), false);
    return true;
}

// As in the setters below, the value is stored before the signal, so slots read the new state.
void ResponseAssistantSteering::setOpen(bool open)
{
    if (m_isOpen == open)
        return;
    m_isOpen = open;
    Q_EMIT isOpenChanged();
}

void ResponseAssistantSteering::setDraft(const QString &draft)
{
    if (m_draft == draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void ResponseAssistantSteering::setStatus(const std::optional<QString> &status, bool isError)
{
    // Comes before the text comparison because the same text may change between error and
    // information. Listeners of statusChanged then find the flag already matching.
    setError(isError);
    if (m_status == status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void ResponseAssistantSteering::setError(bool isError)
{
    if (m_isError == isError)
        return;
    m_isError = isError;
    Q_EMIT isErrorChanged();
}

void ResponseAssistantSteering::setPresetListOpen(bool open)
{
    if (m_isPresetListOpen == open)
        return;
    m_isPresetListOpen = open;
    Q_EMIT isPresetListOpenChanged();
}

// Two absent ids are equal, so clearing a mark that is not set emits nothing.
void ResponseAssistantSteering::setHighlightedPresetID(const std::optional<QUuid> &id)
{
    if (m_highlightedPresetID == id)
        return;
    m_highlightedPresetID = id;
    Q_EMIT highlightedPresetIDChanged();
}

void ResponseAssistantSteering::setLoadedPresetID(const std::optional<QUuid> &id)
{
    if (m_loadedPresetID == id)
        return;
    m_loadedPresetID = id;
    Q_EMIT loadedPresetIDChanged();
}

// filteredPresets is computed on each call from this value and the library, so its result may
// differ after this signal or libraryChanged.
void ResponseAssistantSteering::setPresetFilter(const QString &filter)
{
    if (m_presetFilter == filter)
        return;
    m_presetFilter = filter;
    Q_EMIT presetFilterChanged();
}

} // namespace quenrow
