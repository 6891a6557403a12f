#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow {

// Pins the profile chosen when a recording starts to that meeting, so a changed
// choice only affects the next recording, and guards triggers against answering
// from another meeting's transcript. In memory only: nothing is bound at launch.
// Main thread only.
class ResponseAssistantProfileBindingStore : public QObject
{
    Q_OBJECT

public:
    struct Binding
    {
        QUuid meetingID;
        QString profileID; // kept unchanged, built-in or not

        bool operator==(const Binding &) const = default;
    };

    struct Resolution
    {
        enum class Kind {
            ready, // the window belongs to the bound meeting, or just bound it
            waitingForMeeting, // the window comes from another meeting or from none
            noMeetingAvailable, // nothing bound and the window names no meeting
        };
        Kind kind = Kind::noMeetingAvailable;
        Binding binding; // ready only
        QUuid boundMeetingID; // waitingForMeeting only

        bool operator==(const Resolution &) const = default;
        static Resolution ready(const Binding &binding) { return {Kind::ready, binding, {}}; }
        static Resolution waitingForMeeting(const QUuid &meetingID)
        {
            return {Kind::waitingForMeeting, {}, meetingID};
        }
        static Resolution noMeetingAvailable() { return {}; }
    };

    explicit ResponseAssistantProfileBindingStore(QObject *parent = nullptr);

    static ResponseAssistantProfileBindingStore &shared();

    const std::optional<Binding> &current() const { return m_current; }

    // Binds a newly recording meeting; a second call for the bound meeting keeps
    // the first profile.
    void recordingDidStart(const QUuid &meetingID, const QString &selectedProfileID);
    // The bound profile id, else the argument.
    QString profileIDForActionResolution(const QString &selectedProfileID) const;
    // Unbound, a window from a meeting binds it with the given profile.
    Resolution resolve(const std::optional<QUuid> &snapshotMeetingID,
                       const QString &selectedProfileID);
    // The meeting was deleted: a binding to it ends, so triggers stop waiting for
    // a transcript that can no longer come. Other bindings stay.
    void forget(const QUuid &meetingID);

Q_SIGNALS:
    // On every assignment of current, also when the value stays the same.
    void currentChanged();

private:
    void assign(std::optional<Binding> binding);

    std::optional<Binding> m_current;
};

} // namespace quenrow
