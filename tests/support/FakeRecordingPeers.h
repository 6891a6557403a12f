#pragma once

#include "recording/RecordingServices.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace quenrow::test {

// Final transcription that writes `transcriptBytes` as transcript.json (nothing
// when empty) and answers `result`.
class FakeRecordingTranscriber : public RecordingTranscriber
{
public:
    QCoro::Task<Result<void, QString>> transcribe(QUuid meetingId, QDateTime startedAt,
                                                  QDateTime endedAt,
                                                  std::optional<QString> calendarEventId,
                                                  QString directory,
                                                  const PartySource *speakerTracker) override
    {
        if (calls)
            *calls << QStringLiteral("transcriber.transcribe");
        ++transcribeCalls;
        lastMeeting = meetingId;
        lastStartedAt = startedAt;
        lastEndedAt = endedAt;
        lastCalendarEventId = calendarEventId;
        lastDirectory = directory;
        lastTracker = speakerTracker;
        if (!transcriptBytes.isEmpty() || writeEmptyTranscript) {
            // Renamed into place, as the real transcriber writes it.
            QSaveFile file(directory + QStringLiteral("/transcript.json"));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(transcriptBytes);
                file.commit();
            }
        }
        co_return Result<void, QString>(result);
    }

    QStringList *calls = nullptr;
    Result<void, QString> result;
    QByteArray transcriptBytes = QByteArrayLiteral("{}");
    bool writeEmptyTranscript = false;
    int transcribeCalls = 0;
    QUuid lastMeeting;
    QDateTime lastStartedAt;
    QDateTime lastEndedAt;
    std::optional<QString> lastCalendarEventId;
    QString lastDirectory;
    const PartySource *lastTracker = nullptr;
};

// A server that binds at once on `boundPort`, or never with `failToBind`.
class FakeRecordingApiServer : public RecordingApiServer
{
public:
    QCoro::Task<> start() override
    {
        ++startCalls;
        if (calls)
            *calls << QStringLiteral("api.start");
        if (!failToBind)
            m_port = boundPort;
        co_return;
    }
    std::optional<int> port() const override { return m_port; }

    QStringList *calls = nullptr;
    int boundPort = 45678;
    bool failToBind = false;
    int startCalls = 0;

private:
    std::optional<int> m_port;
};

// Webhooks that every application in `accepting` accepts.
class FakeRecordingWebhooks : public RecordingWebhooks
{
public:
    QCoro::Task<QList<QUuid>> notifyTranscriptFinalized(QUuid meetingId, int port) override
    {
        if (calls)
            *calls << QStringLiteral("webhooks.notify");
        notified << meetingId;
        lastPort = port;
        co_return QList<QUuid>(accepting); // a copy: a plain co_return would move it
    }

    QStringList *calls = nullptr;
    QList<QUuid> accepting;
    QList<QUuid> notified;
    int lastPort = 0;
};

// The talk-time panel as calls: what was shown, how often it was hidden.
class FakeNudgePanel : public NudgePanel
{
public:
    void show(const QDateTime &runStartedAt, qint64 autoDismissAfterSeconds,
              std::function<void()> onDismiss) override
    {
        ++shows;
        lastRunStartedAt = runStartedAt;
        lastAutoDismissAfter = autoDismissAfterSeconds;
        m_onDismiss = std::move(onDismiss);
    }
    void hide() override { ++hides; }

    // The user closes the panel.
    void dismiss()
    {
        if (auto onDismiss = m_onDismiss)
            onDismiss();
    }

    int shows = 0;
    int hides = 0;
    QDateTime lastRunStartedAt;
    qint64 lastAutoDismissAfter = 0;

private:
    std::function<void()> m_onDismiss;
};

} // namespace quenrow::test
