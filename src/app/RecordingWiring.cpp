/*
 * Connects the coordinator and the live transcript in both directions. State changes and stop
 * callbacks drive the source: recordingDidStart on a new recording, beginDrain on the stop
 * request, then drain once capture has stopped. In return the source reads the coordinator through
 * recordingView(), which flattens the state variant into a phase and a meeting id.
 */
#include "app/RecordingWiring.h"

#include "recording/RecordingCoordinator.h"

#include <QPointer>

#include <memory>

namespace quenrow {

void onEachNewRecording(RecordingCoordinator &coordinator,
                        std::function<void(const QUuid &meetingId)> onRecording)
{
    // The coordinator signals every assignment; only a changed value counts.
    auto last = std::make_shared<RecordingState>(coordinator.state());
    // last begins as the current state, so a recording already running at this point isn't
    // reported. It is shared because a lambda that isn't mutable can't assign to its own copies.
    QObject::connect(&coordinator, &RecordingCoordinator::stateChanged, &coordinator,
                     [last, onRecording = std::move(onRecording)](const RecordingState &state) {
                         if (state == *last)
                             return;
                         *last = state;
                         if (const auto *recording = state.as<RecordingState::Recording>())
                             onRecording(recording->meetingId);
                     });
}

void connectLiveTranscript(RecordingCoordinator &coordinator, LiveTranscriptSource &source)
{
    // The callbacks stay on the coordinator and may outlive the source; the QPointer turns null
    // when it is destroyed, and they then do nothing.
    QPointer<LiveTranscriptSource> live(&source);
    onEachNewRecording(coordinator, [live](const QUuid &meetingId) {
        if (live)
            live->recordingDidStart(meetingId);
    });
    // Plain assignment: this replaces a handler set earlier, as does the one below.
    coordinator.onRecordingStopRequested = [live](const QUuid &meetingId) {
        if (live)
            live->beginDrain(meetingId);
    };
    // Returns a task, so the caller can wait until the drain has finished.
    coordinator.onRecordingCaptureStopped = [live](QUuid meetingId) -> QCoro::Task<> {
        if (!live)
            co_return;
        auto draining = live->drain(meetingId);
        co_await std::move(draining);
    };
}

std::unique_ptr<LiveTranscriptSource> makeLiveTranscript(RecordingCoordinator &coordinator,
                                                         TranscriberService &transcriber,
                                                         const MeetingStore &store, Clock &clock)
{
    // The view is built anew at each call, so the source sees the current state; the coordinator
    // must outlive it.
    auto source = std::make_unique<LiveTranscriptSource>(
        [&coordinator] { return recordingView(coordinator); }, transcriber, store, clock);
    connectLiveTranscript(coordinator, *source);
    return source;
}

LiveTranscriptSource::RecordingView recordingView(const RecordingCoordinator &coordinator)
{
    using Phase = LiveTranscriptSource::RecordingView::Phase;
    LiveTranscriptSource::RecordingView view;
    // A bare pointer: the view doesn't keep the tracker alive.
    view.liveSpeakerTracker = coordinator.liveSpeakerTracker().get();
    std::visit(
        [&view](const auto &value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, RecordingState::Recording>) {
                view.phase = Phase::recording;
                view.meetingId = value.meetingId;
            } else if constexpr (std::is_same_v<Case, RecordingState::Transcribing>) {
                view.phase = Phase::transcribing;
                view.meetingId = value.meetingId;
            } else if constexpr (std::is_same_v<Case, RecordingState::Finished>) {
                view.phase = Phase::finished;
                view.meetingId = value.meetingId;
            } else if constexpr (std::is_same_v<Case, RecordingState::TranscriptionFailed>) {
                view.phase = Phase::transcriptionFailed;
                view.meetingId = value.context.meetingId;
            } else if constexpr (std::is_same_v<Case, RecordingState::Armed>) {
                // meetingId keeps its default here and in the idle case.
                view.phase = Phase::armed;
            } else {
                view.phase = Phase::idle;
            }
        },
        coordinator.state().value());
    return view;
}

} // namespace quenrow
