#pragma once

#include "assistant/SteeringPreset.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quenrow {

class SteeringPresetStore;

// The steering composer behind the answer panel: the typed draft, the one-line
// status under it, whether the composer is open, and the saved-preset list
// (open or closed, filter, keyboard highlight, the preset last loaded).
// Submitting hands the text to the engine, which adds it to the recording
// meeting's thread; presets live in the shared library and serve every meeting.
//
// Refusals and failures never throw: they become the status with isError set,
// and the draft stays so the user can correct it.
//
// Main thread only.
class ResponseAssistantSteering : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString draft READ draft NOTIFY draftChanged)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setOpen NOTIFY isOpenChanged)
    Q_PROPERTY(std::optional<QString> status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isError READ isError NOTIFY isErrorChanged)
    Q_PROPERTY(bool isPresetListOpen READ isPresetListOpen NOTIFY isPresetListOpenChanged)
    Q_PROPERTY(std::optional<QUuid> highlightedPresetID READ highlightedPresetID NOTIFY
                   highlightedPresetIDChanged)
    Q_PROPERTY(std::optional<QUuid> loadedPresetID READ loadedPresetID NOTIFY loadedPresetIDChanged)
    Q_PROPERTY(QString presetFilter READ presetFilter NOTIFY presetFilterChanged)

public:
    // Adds the text to the meeting's thread; returns the refusal's text, or none.
    using Append = std::function<std::optional<QString>(const QString &text, const QUuid &meeting)>;

    // Without a store the process-wide library serves.
    explicit ResponseAssistantSteering(SteeringPresetStore *presetStore = nullptr,
                                       QObject *parent = nullptr);

    static QString disabledText();
    static QString noRecordingText();
    static QString meetingChangedText();
    static QString addedText();
    static QString presetSavedText();
    static QString presetDeletedText();
    // Followed by the library's sync status.
    static QString savedLocallyPrefix();
    static QString deletedLocallyPrefix();

    const QString &draft() const { return m_draft; }
    bool isOpen() const { return m_isOpen; }
    // Only the panel's setSteeringOpen writes this.
    void setOpen(bool open);
    const std::optional<QString> &status() const { return m_status; }
    bool isError() const { return m_isError; }
    const std::optional<QUuid> &meetingID() const { return m_meetingID; }
    bool isPresetListOpen() const { return m_isPresetListOpen; }
    const std::optional<QUuid> &highlightedPresetID() const { return m_highlightedPresetID; }
    const std::optional<QUuid> &loadedPresetID() const { return m_loadedPresetID; }
    const QString &presetFilter() const { return m_presetFilter; }

    // The library; the first read subscribes to it. Never null.
    SteeringPresetStore *presetStore();

    // A change of meeting resets the composer and closes it; the same meeting keeps all.
    void beginMeeting(const std::optional<QUuid> &meetingID);
    void updateAvailability(const std::optional<QUuid> &activeMeetingID, bool enabled,
                            bool isStopping);

    // The library's presets whose text contains the filter, ignoring case.
    QList<SteeringPreset> filteredPresets();
    // The highlighted preset's text while it is in the library, else the draft.
    QString submissionText();

    void openPresets();
    // Returns whether the list was open.
    bool dismissPresets();
    void editDraft(const QString &text);
    // -1 for Up, +1 for Down; opens the list when closed and never wraps.
    void movePresetHighlight(int step);
    void loadHighlightedPreset();
    void loadPreset(const SteeringPreset &preset);
    bool savePreset();
    void deletePreset(const QUuid &id);
    bool submit(const std::optional<QUuid> &activeMeetingID, bool enabled, bool isStopping,
                const Append &append);

Q_SIGNALS:
    void draftChanged();
    void isOpenChanged();
    void statusChanged();
    void isErrorChanged();
    void isPresetListOpenChanged();
    void highlightedPresetIDChanged();
    void loadedPresetIDChanged();
    void presetFilterChanged();
    // The library's presets or its sync status changed.
    void libraryChanged();

private:
    std::optional<SteeringPreset> presetInLibrary(const std::optional<QUuid> &id);
    void libraryPresetsChanged();
    void setDraft(const QString &draft);
    void setStatus(const std::optional<QString> &status, bool isError);
    void setError(bool isError);
    void setPresetListOpen(bool open);
    void setHighlightedPresetID(const std::optional<QUuid> &id);
    void setLoadedPresetID(const std::optional<QUuid> &id);
    void setPresetFilter(const QString &filter);

    QString m_draft;
    bool m_isOpen = false;
    std::optional<QString> m_status;
    bool m_isError = false;
    std::optional<QUuid> m_meetingID;
    bool m_isPresetListOpen = false;
    std::optional<QUuid> m_highlightedPresetID;
    std::optional<QUuid> m_loadedPresetID;
    QString m_presetFilter;
    SteeringPresetStore *m_injectedPresetStore;
    SteeringPresetStore *m_presetStore = nullptr; // set on first use
};

} // namespace quenrow
