#pragma once

#include <QObject>
#include <QUuid>

#include <optional>

namespace quenrow {

class SteeringPresetStore;

// The steering composer model that the answer panel owns: whether the
// composer is open and which meeting it serves. The draft, the status line and
// the preset list come with the composer itself.
//
// Main thread only.
class ResponseAssistantSteering : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen WRITE setOpen NOTIFY isOpenChanged)
    Q_PROPERTY(QString draft READ draft NOTIFY draftChanged)
    Q_PROPERTY(bool isPresetListOpen READ isPresetListOpen NOTIFY isPresetListOpenChanged)

public:
    explicit ResponseAssistantSteering(SteeringPresetStore *presetStore, QObject *parent = nullptr);

    bool isOpen() const { return m_isOpen; }
    void setOpen(bool open);
    std::optional<QUuid> meetingID() const { return m_meetingID; }
    // The text of the steering field.
    QString draft() const { return m_draft; }
    void editDraft(const QString &text);

    // The composer now serves this meeting.
    void beginMeeting(const QUuid &meetingID);
    bool isPresetListOpen() const { return m_isPresetListOpen; }
    void openPresets();
    // Closes the preset list; returns whether it was open.
    bool dismissPresets();
    // The preset library; reading it loads the library.
    SteeringPresetStore *presetStore() const { return m_presetStore; }

Q_SIGNALS:
    void isOpenChanged();
    void draftChanged();
    void isPresetListOpenChanged();

private:
    SteeringPresetStore *m_presetStore;
    bool m_isOpen = false;
    QString m_draft;
    bool m_isPresetListOpen = false;
    std::optional<QUuid> m_meetingID;
};

} // namespace quenrow
