#pragma once

#include "base/Clock.h"
#include "platform/sound/SoundBackend.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenrow {

class UserPreferences;

// Plays the alert sound: once when an alert comes up, then again at a fixed
// rhythm until the alert closes or the time cap silences it; also plays single
// previews for the sound pickers. Lives on the main thread.
class AudioEngine
{
public:
    // What the engine reads from the preferences, afresh at every alert.
    struct Settings
    {
        QString soundName = defaultSoundName();
        qint64 repeatIntervalSeconds = 8;
        qint64 maxAlertSoundSeconds = 300;
    };
    using SettingsSource = std::function<Settings()>;

    // Reads soundName, repeatIntervalSeconds and maxAlertSoundSeconds.
    AudioEngine(SoundBackend &backend, UserPreferences &preferences,
                Clock &clock = Clock::system());
    AudioEngine(SoundBackend &backend, SettingsSource settings, Clock &clock = Clock::system());
    ~AudioEngine();
    AudioEngine(const AudioEngine &) = delete;
    AudioEngine &operator=(const AudioEngine &) = delete;

    // Loads the alert sound for the current sound name, falling back to
    // "Submarine", then "Sosumi", then silence. A sound that turns out
    // undecodable later, at load or when played, takes the same path, and a
    // running alert plays the replacement at once.
    void reload();
    void startAlerting();
    void stop();
    // Plays a sound name of either form once, without fallback; never touches the
    // alert loop.
    void preview(const QString &soundName);

    bool isAlerting() const { return m_isAlerting; }
    qint64 alertGeneration() const { return m_alertGeneration; }

    // "custom:" followed by a file name in the sounds folder, or a built-in name.
    static QString customPrefix() { return QStringLiteral("custom:"); }
    static QString defaultSoundName() { return QStringLiteral("Submarine"); }
    // Where a sound name is read from; nothing when it names no readable sound.
    static std::optional<QUrl> sourceOf(const QString &soundName);
    // The loop's interval for a repeatIntervalSeconds setting: never under 2 s.
    static std::chrono::seconds repeatInterval(qint64 repeatIntervalSeconds);

private:
    std::unique_ptr<SoundBackend::Sound> load(const QString &soundName);
    void loadAlertSound(qsizetype first);
    void alertSoundFailed(qsizetype candidate);
    void playOnce();
    void silenceLoop(qint64 generation);

    SoundBackend &m_backend;
    SettingsSource m_settings;
    Clock &m_clock;

    std::unique_ptr<SoundBackend::Sound> m_sound;
    // The chosen name, then the fallbacks; m_sound is the candidate at the index.
    QStringList m_soundCandidates;
    qsizetype m_soundCandidate = -1;
    std::vector<std::unique_ptr<SoundBackend::Sound>> m_failedSounds;
    std::unique_ptr<SoundBackend::Sound> m_previewSound;
    std::unique_ptr<Timer> m_repeatTimer;
    std::unique_ptr<Timer> m_capTimer;
    bool m_isAlerting = false;
    qint64 m_alertGeneration = 0;
};

} // namespace quenrow
