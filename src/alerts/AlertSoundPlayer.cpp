/*
 * Forwards both calls to an engine held by reference, which must outlive it.
 */
#include "alerts/AlertSoundPlayer.h"

#include "alerts/AudioEngine.h"

namespace quenrow {

void AudioEngineSoundPlayer::startAlerting()
{
    m_engine.startAlerting();
}

void AudioEngineSoundPlayer::stop()
{
    m_engine.stop();
}

} // namespace quenrow
