/*
 * Answers each question about input devices from a new query of the sound server's sources. list()
 * and the fallback in systemDefaultInput() share one filter, and device() searches list(), so it
 * finds no number for a monitor's UID. uid() looks through the unfiltered sources instead and can
 * name a monitor too.
 */
#include "capture/AudioInputDevices.h"

#include "platform/audio/PulseConnection.h"

namespace quenrow {

namespace {

// A source without a name is left out because the name serves as its UID, and one without a
// description has nothing to show the user.
bool isRecordingDevice(const SoundServerSource &source)
{
    return !source.isMonitor() && !source.name.isEmpty() && !source.description.isEmpty()
        && source.channels > 0;
}

AudioInputDevices::Device toDevice(const SoundServerSource &source)
{
    return {source.name, source.description, source.index};
}

QList<AudioInputDevices::Device> recordingDevices(const SoundServerSources &sources)
{
    QList<AudioInputDevices::Device> devices;
    for (const SoundServerSource &source : sources.sources) {
        if (isRecordingDevice(source))
            devices.append(toDevice(source));
    }
    return devices;
}

} // namespace

QList<AudioInputDevices::Device> AudioInputDevices::list()
{
    const auto sources = PulseConnection::querySources();
    // A failed query and a server without recording devices both give an empty list.
    return sources ? recordingDevices(*sources) : QList<Device>();
}

std::optional<quint32> AudioInputDevices::device(const QString &uid)
{
    for (const Device &device : list()) {
        if (device.id == uid)
            return device.audioDeviceID;
    }
    return std::nullopt;
}

std::optional<AudioInputDevices::Device> AudioInputDevices::systemDefaultInput()
{
    // One answer serves both the default lookup and the fallback, so the two cannot disagree.
    const auto sources = PulseConnection::querySources();
    if (!sources)
        return std::nullopt;
    const SoundServerSource *defaultSource = sources->find(sources->defaultSourceName);
    if (defaultSource && !defaultSource->isMonitor())
        return toDevice(*defaultSource);
    const QList<Device> devices = recordingDevices(*sources);
    if (devices.isEmpty())
        return std::nullopt;
    return devices.first();
}

std::optional<QString> AudioInputDevices::uid(quint32 deviceID)
{
    const auto sources = PulseConnection::querySources();
    if (!sources)
        return std::nullopt;
    const SoundServerSource *source = sources->find(deviceID);
    if (!source)
        return std::nullopt;
    return source->name;
}

} // namespace quenrow
