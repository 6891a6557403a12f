#pragma once

namespace quenrow {

class AudioEngine;

// What the overlay needs of the alert sound: start the loop for an alert that
// comes up, stop it when the alert goes.
class AlertSoundPlayer
{
public:
    virtual ~AlertSoundPlayer() = default;
    virtual void startAlerting() = 0;
    virtual void stop() = 0;
};

// The app's sound player behind that interface.
class AudioEngineSoundPlayer final : public AlertSoundPlayer
{
public:
    explicit AudioEngineSoundPlayer(AudioEngine &engine)
        : m_engine(engine)
    { }

    void startAlerting() override;
    void stop() override;

private:
    AudioEngine &m_engine;
};

} // namespace quenrow
