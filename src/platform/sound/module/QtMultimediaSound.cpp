// The sound module: SoundBackend over Qt Multimedia, a shared library of its own
// so that Qt Multimedia and all it links load with the first sound rather
// than with the app. It sees nothing of the app but SoundBackend.h.

#include "platform/modules/ModuleBuildId.h"
#include "platform/sound/SoundBackend.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSoundEffect>

#include <utility>

namespace quenrow {

namespace {

Q_LOGGING_CATEGORY(lcSound, "org.quenrow.Quenrow.Sound", QtDebugMsg)

// Qt 6.4's players crash in their render thread when asked to play with no
// output device (no sound server, or a server without sinks): play nothing.
bool hasOutputDevice(bool &reported)
{
    if (!QMediaDevices::defaultAudioOutput().isNull())
        return true;
    if (!std::exchange(reported, true))
        qCInfo(lcSound) << "No audio output device; sounds are not played";
    return false;
}

class EffectSound : public SoundBackend::Sound
{
public:
    explicit EffectSound(const QUrl &source)
    {
        m_effect.setLoopCount(1);
        // Queued: whoever hears of the failure may drop this sound, which must
        // not happen inside the effect's own signal.
        QObject::connect(
            &m_effect, &QSoundEffect::statusChanged, &m_effect,
            [this] {
                switch (m_effect.status()) {
                case QSoundEffect::Ready:
                    setLoaded();
                    break;
                case QSoundEffect::Error:
                    qCWarning(lcSound) << "Cannot play" << m_effect.source().toDisplayString();
                    setFailed();
                    break;
                default:
                    break;
                }
            },
            Qt::QueuedConnection);
        m_effect.setSource(source);
    }

    void play() override
    {
        if (hasOutputDevice(m_reportedNoDevice))
            m_effect.play();
    }
    void stop() override { m_effect.stop(); }

private:
    QSoundEffect m_effect;
    bool m_reportedNoDevice = false;
};

class MediaSound : public SoundBackend::Sound
{
public:
    explicit MediaSound(const QUrl &source)
        : m_source(source)
    {
        m_player.setAudioOutput(&m_output);
        // Queued, as for effects: the failure may make the owner drop this sound.
        QObject::connect(
            &m_player, &QMediaPlayer::errorOccurred, &m_player,
            [this](QMediaPlayer::Error, const QString &message) {
                qCWarning(lcSound).noquote()
                    << "Cannot play" << m_source.toDisplayString() << "-" << message;
                setFailed();
            },
            Qt::QueuedConnection);
        QObject::connect(
            &m_player, &QMediaPlayer::mediaStatusChanged, &m_player,
            [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia
                    || status == QMediaPlayer::EndOfMedia)
                    setLoaded();
                else if (status == QMediaPlayer::InvalidMedia)
                    setFailed();
            },
            Qt::QueuedConnection);
        // Decoded now, not at the first alert: a file that exists but holds no
        // sound must be known as such before it is needed.
        m_player.setSource(m_source);
    }

    void play() override
    {
        // Set afresh so a file replaced since the last play is read anew.
        m_player.stop();
        if (!hasOutputDevice(m_reportedNoDevice))
            return;
        m_player.setSource(QUrl());
        m_player.setSource(m_source);
        m_player.play();
    }

    void stop() override { m_player.stop(); }

private:
    QUrl m_source;
    QAudioOutput m_output;
    QMediaPlayer m_player;
    bool m_reportedNoDevice = false;
};

class QtMultimediaSound final : public SoundBackend
{
public:
    std::unique_ptr<Sound> load(const QUrl &source) override
    {
        if (!source.isValid() || source.isEmpty())
            return nullptr;
        if (source.scheme() == u"qrc")
            return std::make_unique<EffectSound>(source);
        if (!source.isLocalFile())
            return nullptr;
        return std::make_unique<MediaSound>(source);
    }
};

} // namespace
} // namespace quenrow

extern "C" __attribute__((visibility("default"))) quenrow::SoundBackend *quenrowCreateSoundBackend()
{
    return new quenrow::QtMultimediaSound();
}
