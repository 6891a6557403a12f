#pragma once

#include "transcription/LiveTranscript.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <optional>
#include <stdexcept>

namespace quenrow::test {

// A live transcript that records its calls ("catchUp <UUID> 15"), answers
// windows from a scripted snapshot, and holds every refresh and drain until the
// test completes it, oldest first.
class FakeLiveTranscript : public LiveTranscript
{
public:
    ~FakeLiveTranscript() override
    {
        // What the test left waiting still ends, so no suspended task is leaked.
        while (completeRefresh() || completeDrain() || completeWindow()) { }
    }

    bool recordingDidStart(const QUuid &meetingId) override
    {
        calls << QStringLiteral("recordingDidStart %1").arg(name(meetingId));
        if (draining.contains(meetingId))
            return false;
        draining.clear();
        return true;
    }
    void beginDrain(const QUuid &meetingId) override
    {
        calls << QStringLiteral("beginDrain %1").arg(name(meetingId));
        draining.insert(meetingId);
    }
    QCoro::Task<> drain(QUuid meetingId) override
    {
        calls << QStringLiteral("drain %1").arg(name(meetingId));
        draining.insert(meetingId);
        Hold hold {m_drains};
        co_await hold;
    }
    QCoro::Task<RefreshResult> refreshOrJoin(QUuid meetingId, int minutes) override
    {
        calls << QStringLiteral("refreshOrJoin %1 %2").arg(name(meetingId)).arg(minutes);
        Hold hold {m_refreshes};
        co_await hold;
        co_return RefreshResult {};
    }
    QCoro::Task<> catchUp(QUuid meetingId, int minutes) override
    {
        calls << QStringLiteral("catchUp %1 %2").arg(name(meetingId)).arg(minutes);
        Hold hold {m_refreshes};
        co_await hold;
    }
    QCoro::Task<LiveTranscriptSnapshot> lastMinutes(int minutes,
                                                    std::optional<QUuid> requiredMeetingID) override
    {
        calls << QStringLiteral("lastMinutes %1 %2")
                     .arg(minutes)
                     .arg(requiredMeetingID ? name(*requiredMeetingID) : QStringLiteral("none"));
        if (holdWindows) {
            Hold hold {m_windows};
            co_await hold;
        }
        if (windowFailure)
            throw std::runtime_error(windowFailure->toStdString());
        // A copy: returning the member itself would move the script out of it.
        LiveTranscriptSnapshot window = snapshot;
        co_return window;
    }
    std::optional<LiveTranscriptSnapshot> cachedSnapshot(const QUuid &, int) const override
    {
        return snapshot;
    }

    // Ends the oldest held refresh (or catch-up); false when none waits.
    bool completeRefresh() { return resumeOldest(m_refreshes); }
    bool completeDrain() { return resumeOldest(m_drains); }
    // Answers the oldest held window with `snapshot` (or `windowFailure`).
    bool completeWindow() { return resumeOldest(m_windows); }
    qsizetype heldWindows() const { return qsizetype(m_windows.size()); }
    qsizetype heldRefreshes() const { return qsizetype(m_refreshes.size()); }
    qsizetype heldDrains() const { return qsizetype(m_drains.size()); }

    // Meeting UUIDs in calls are written as these names when given.
    QHash<QUuid, QString> names;
    QStringList calls;
    QSet<QUuid> draining;
    LiveTranscriptSnapshot snapshot;
    // Windows wait for completeWindow() while set.
    bool holdWindows = false;
    // A window fails with this description when set.
    std::optional<QString> windowFailure;

private:
    struct Hold
    {
        std::deque<std::coroutine_handle<>> &held;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { held.push_back(handle); }
        void await_resume() const noexcept { }
    };

    QString name(const QUuid &meetingId) const
    {
        return names.value(meetingId, meetingId.toString(QUuid::WithoutBraces));
    }
    static bool resumeOldest(std::deque<std::coroutine_handle<>> &held)
    {
        if (held.empty())
            return false;
        const auto handle = held.front();
        held.pop_front();
        handle.resume();
        return true;
    }

    std::deque<std::coroutine_handle<>> m_refreshes;
    std::deque<std::coroutine_handle<>> m_drains;
    std::deque<std::coroutine_handle<>> m_windows;
};

} // namespace quenrow::test
