#pragma once

#include "base/Clock.h"
#include "platform/sound/SoundBackend.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <memory>

namespace quenrow::test {

// Records what the sound player does, stamped with the clock's time since the
// backend was made: "load Glass", "play Glass@2000", "stop Glass@2000". A sound
// is named by its file name without the extension.
class FakeSoundBackend : public SoundBackend
{
public:
    explicit FakeSoundBackend(Clock &clock)
        : m_clock(clock)
        , m_start(clock.uptime())
    { }

    std::unique_ptr<Sound> load(const QUrl &source) override
    {
        const QString name = QFileInfo(source.path()).completeBaseName();
        m_log << QStringLiteral("load ") + name;
        if (refused.contains(name))
            return nullptr;
        auto sound = std::make_unique<FakeSound>(*this, name);
        if (undecodable.contains(name))
            sound->fail();
        return sound;
    }

    // As a decoder's error reaches the event loop: every live sound of that
    // name fails now.
    void fail(const QString &name)
    {
        const QList<FakeSound *> sounds = m_sounds;
        for (FakeSound *sound : sounds) {
            if (sound->name() == name)
                sound->fail();
        }
    }

    // Play times in milliseconds of every sound, or of one.
    QList<qint64> plays(const QString &name = {}) const { return times(u"play", name); }
    QList<qint64> stops(const QString &name = {}) const { return times(u"stop", name); }
    QStringList log() const { return m_log; }
    QStringList loads() const { return m_log.filter(QRegularExpression(QStringLiteral("^load "))); }
    // The sounds that are playing now (played and not stopped since).
    QSet<QString> playing() const { return m_playing; }
    void clear() { m_log.clear(); }

    // Names the backend cannot load at all, and names it loads but cannot decode.
    QSet<QString> refused;
    QSet<QString> undecodable;

private:
    class FakeSound : public Sound
    {
    public:
        FakeSound(FakeSoundBackend &backend, QString name)
            : m_backend(backend)
            , m_name(std::move(name))
        {
            m_backend.m_sounds.append(this);
            setLoaded();
        }
        ~FakeSound() override
        {
            m_backend.m_playing.remove(m_name);
            m_backend.m_sounds.removeOne(this);
        }

        const QString &name() const { return m_name; }
        void fail()
        {
            m_backend.m_log << QStringLiteral("fail ") + m_name;
            setFailed();
        }

        void play() override
        {
            m_backend.record(u"play", m_name);
            m_backend.m_playing.insert(m_name);
        }
        void stop() override
        {
            m_backend.record(u"stop", m_name);
            m_backend.m_playing.remove(m_name);
        }

    private:
        FakeSoundBackend &m_backend;
        QString m_name;
    };

    void record(QStringView what, const QString &name)
    {
        m_log << what.toString() + u' ' + name + u'@'
                + QString::number((m_clock.uptime() - m_start).count());
    }

    QList<qint64> times(QStringView what, const QString &name) const
    {
        QList<qint64> result;
        for (const QString &entry : m_log) {
            const qsizetype at = entry.lastIndexOf(u'@');
            const QString head = entry.left(at);
            if (!head.startsWith(what.toString() + u' '))
                continue;
            if (!name.isEmpty() && head.mid(what.size() + 1) != name)
                continue;
            result << entry.mid(at + 1).toLongLong();
        }
        return result;
    }

    Clock &m_clock;
    std::chrono::milliseconds m_start;
    QStringList m_log;
    QSet<QString> m_playing;
    QList<FakeSound *> m_sounds;
};

} // namespace quenrow::test
