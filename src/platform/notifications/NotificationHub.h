#pragma once

#include <QObject>

namespace quenrow {

// App-wide notifications without a sender or payload, one signal per name.
// Signals are emitted on the hub's thread (the main thread for shared()): at once
// when posted there, queued when posted from any other thread.
class NotificationHub : public QObject
{
    Q_OBJECT

public:
    enum class Name {
        quenrowBetaChannelChanged,
        quenrowResponseAssistantChanged,
        // The settings' alert-style buttons ask for a test alert in the chosen style.
        quenrowRequestStylePreview,
        // "org.quenrow.Quenrow.ResponseAssistantWindow.resetPosition": the settings
        // cleared the answer panel's stored origin.
        responseAssistantWindowResetPosition,
    };

    explicit NotificationHub(QObject *parent = nullptr);

    // The process-wide hub, living on the main thread; never destroyed.
    static NotificationHub &shared();

    // Thread-safe.
    void post(Name name);

Q_SIGNALS:
    void quenrowBetaChannelChanged();
    void quenrowResponseAssistantChanged();
    void quenrowRequestStylePreview();
    void responseAssistantWindowResetPosition();

private:
    void deliver(Name name);
};

} // namespace quenrow
