/*
 * Repeats the alert sound until it is stopped or reaches its time cap, and plays previews on a
 * separate sound. Settings are read afresh at each start, so a change takes effect with the next
 * alert. Candidates are tried in order, the chosen sound first, and a failure while loading or
 * later moves on to the next. Starting and stopping raise a generation number, by which a late cap
 * callback recognises that its alert is over.
 */
#include "alerts/AudioEngine.h"

#include "alerts/SoundLibrary.h"
#include "alerts/SystemSounds.h"
#include "base/Logging.h"
#include "preferences/UserPreferences.h"

#include <algorithm>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcAudioEngine, "AudioEngine")

namespace {

// Settings arrive through sync from other machines: beyond what a timer can
// hold, a value only means "very long".
std::chrono::seconds bounded(qint64 seconds)
{
    // These 20 days are 1,728,000,000 ms, below the 2,147,483,647 that a signed 32-bit millisecond
    // count can hold.
    constexpr qint64 longest = 20 * 24 * 3600;
    return std::chrono::seconds(std::min(seconds, longest));
}

} // namespace

AudioEngine::AudioEngine(SoundBackend &backend, UserPreferences &preferences, Clock &clock)
    : AudioEngine(
        backend,
        [&preferences] {
            // Reads the preferences on every call through a captured reference, so they must
            // outlive the engine.
            return Settings {preferences.soundName(), preferences.repeatIntervalSeconds(),
                             preferences.maxAlertSoundSeconds()};
        },
        clock)
{ }

AudioEngine::AudioEngine(SoundBackend &backend, SettingsSource settings, Clock &clock)
    : m_backend(backend)
    , m_settings(std::move(settings))
    , m_clock(clock)
{
    reload();
}

AudioEngine::~AudioEngine() = default;

std::optional<QUrl> AudioEngine::sourceOf(const QString &soundName)
{
    // A custom name is looked up by what follows its prefix; without a readable file there is no
    // source, and load() returns null.
    if (soundName.startsWith(customPrefix())) {
        const auto path = SoundLibrary::readablePath(soundName.mid(customPrefix().size()));
        if (!path)
            return std::nullopt;
        return QUrl::fromLocalFile(*path);
    }
    return SystemSounds::url(soundName);
}

std::chrono::seconds AudioEngine::repeatInterval(qint64 repeatIntervalSeconds)
{
    // Anything below 3 becomes 2 seconds, zero and negative values included, so the timer never
    // gets an interval it would fire on without pause.
    return bounded(repeatIntervalSeconds >= 3 ? repeatIntervalSeconds : 2);
}

std::unique_ptr<SoundBackend::Sound> AudioEngine::load(const QString &soundName)
{
    const auto source = sourceOf(soundName);
    if (!source)
        return nullptr;
    return m_backend.load(*source);
}

void AudioEngine::reload()
{
    if (m_sound)
        m_sound->stop();
    m_sound.reset();
    m_failedSounds.clear();
    m_soundCandidate = -1;
    m_soundCandidates = {m_settings().soundName, defaultSoundName(), QStringLiteral("Sosumi")};
    loadAlertSound(0);
}

void AudioEngine::loadAlertSound(qsizetype first)
{
    for (qsizetype i = first; i < m_soundCandidates.size(); ++i) {
        if (i > 0) {
            qCInfo(lcAudioEngine).noquote() << "Sound" << m_soundCandidates.at(i - 1)
                                            << "unavailable, trying" << m_soundCandidates.at(i);
        }
        auto sound = load(m_soundCandidates.at(i));
        // Catches a sound that has failed by now; a later failure arrives through onFailed with
        // the index of its candidate.
        if (!sound || sound->state() == SoundBackend::Sound::State::failed)
            continue;
        sound->onFailed = [this, i] { alertSoundFailed(i); };
        m_sound = std::move(sound);
        m_soundCandidate = i;
        return;
    }
    qCWarning(lcAudioEngine) << "No alert sound can be played; alerts are silent";
}

// Replaces the failed sound by the next candidate that loads. With none left m_sound stays null
// and playOnce does nothing.
void AudioEngine::alertSoundFailed(qsizetype candidate)
{
    if (!m_sound || candidate != m_soundCandidate)
        return;
    // Kept until the next reload: it is the sound that is telling us.
    m_failedSounds.push_back(std::move(m_sound));
    loadAlertSound(candidate + 1);
    // The alert that found out still sounds, unless its loop was silenced.
    if (m_isAlerting && m_repeatTimer)
        playOnce();
}

void AudioEngine::startAlerting()
{
    reload();
    stop();
    // Taken after stop(), which raises the number too; a value taken earlier would be stale and
    // the cap would never silence the loop.
    const qint64 generation = ++m_alertGeneration;
    m_isAlerting = true;
    playOnce();

    const Settings settings = m_settings();
    m_repeatTimer = m_clock.createTimer();
    m_repeatTimer->setRepeating(true);
    m_repeatTimer->setCallback([this] {
        if (m_isAlerting)
            playOnce();
    });
    m_repeatTimer->start(repeatInterval(settings.repeatIntervalSeconds));

    // Zero or less means no cap: the loop runs until stop().
    if (settings.maxAlertSoundSeconds > 0) {
        m_capTimer = m_clock.singleShot(bounded(settings.maxAlertSoundSeconds),
                                        [this, generation] { silenceLoop(generation); });
    }
}

void AudioEngine::stop()
{
    m_isAlerting = false;
    ++m_alertGeneration;
    m_repeatTimer.reset();
    m_capTimer.reset();
    if (m_sound)
        m_sound->stop();
}

void AudioEngine::preview(const QString &soundName)
{
    // An unknown name still ends the previous preview and then plays nothing; the alert sound is
    // not touched.
    if (m_previewSound)
        m_previewSound->stop();
    m_previewSound = load(soundName);
    if (m_previewSound)
        m_previewSound->play();
}

void AudioEngine::playOnce()
{
    if (!m_sound)
        return;
    // A sound longer than the interval is cut off and started again.
    m_sound->stop();
    m_sound->play();
}

// Dropping the repeat timer while m_isAlerting stays true also keeps alertSoundFailed from
// sounding a replacement in a silenced alert.
void AudioEngine::silenceLoop(qint64 generation)
{
    // Without the generation check, the cap of a closed alert could silence the one after it.
    if (generation != m_alertGeneration || !m_isAlerting)
        return;
    // The alert stays on screen and counts as alerting until it is closed.
    m_repeatTimer.reset();
    if (m_sound)
        m_sound->stop();
}

} // namespace quenrow
