#pragma once

namespace quenrow::test {

// Whether the tone played into "micfeed" comes out of the remapped source "voice"
// (PulseAudioServer::voiceModules()) within ten seconds. Until its null sink has
// rendered once at the player's short latency (up to two seconds after the player
// connects), the source may record nothing for a second: tests wait for this first.
bool feedReachesVoice();

} // namespace quenrow::test
