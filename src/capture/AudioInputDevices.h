#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace quenrow {

// The recording devices of the sound server: which can record, which device
// number a device UID has now, and which is the default input. Monitors of
// output devices are never offered: they would record the speakers into the
// microphone track. A device is known across reconnections by its UID (the
// source's name), never by its number (the source's index). Every call asks the
// server afresh on a short-lived connection (at most 2 s), from any thread but a
// sound-server loop; nothing fails or logs: trouble gives an empty answer.
class AudioInputDevices
{
public:
    struct Device
    {
        // The UID.
        QString id;
        // What the user sees.
        QString name;
        // Valid while the device stays connected.
        quint32 audioDeviceID = 0;

        bool operator==(const Device &) const = default;
    };

    AudioInputDevices() = delete;

    // In the server's order.
    static QList<Device> list();
    // Exact, case-sensitive.
    static std::optional<quint32> device(const QString &uid);
    // The server's default source unless it is a monitor; then the first listed
    // device; nothing when there is none.
    static std::optional<Device> systemDefaultInput();
    static std::optional<QString> uid(quint32 deviceID);
};

} // namespace quenrow
