#pragma once

#include "base/Result.h"
#include "meetings/Meeting.h"
#include "transcription/MeetingTranscript.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace quenrow {

class DetailPlaceholder;
class FileReveal;
class TranscriptSegmentsView;

// One meeting in the Transcripts window: title, start and length, Copy and Reveal,
// then its transcript. Each selected meeting gets a detail of its own, which reads
// transcript.json once, as it is built. Main thread only.
class TranscriptDetail : public QWidget
{
    Q_OBJECT

public:
    TranscriptDetail(const Meeting &meeting, FileReveal &fileReveal, QWidget *parent = nullptr);
    ~TranscriptDetail() override;

    const QUuid &meetingId() const { return m_meeting.id; }
    // The store's newer record of the same meeting: the header follows it, the
    // transcript is not read again.
    void setMeeting(const Meeting &meeting);

    // Puts the whole transcript on the clipboard as plain text; nothing without one.
    void copyTranscript();
    // Shows transcript.json, else the meeting's folder, in the file manager.
    void revealInFileManager();

    const std::optional<MeetingTranscript> &transcript() const { return m_transcript; }
    const std::optional<QString> &loadError() const { return m_loadError; }

    QLabel *titleLabel() const { return m_title; }
    QLabel *startedLabel() const { return m_started; }
    QLabel *durationLabel() const { return m_duration; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *revealButton() const { return m_reveal; }
    // The body, one of which exists: the segments, "No speech…" or the load error.
    TranscriptSegmentsView *segmentsView() const { return m_segments; }
    DetailPlaceholder *noSpeechView() const { return m_noSpeech; }
    QLabel *loadErrorLabel() const { return m_error; }

private:
    QWidget *buildHeader();
    void updateHeader();
    QWidget *buildBody();
    TranscriptSegmentsView *buildSegments(const QList<TranscriptSegment> &segments);

    Meeting m_meeting;
    FileReveal &m_fileReveal;
    std::optional<MeetingTranscript> m_transcript;
    std::optional<QString> m_loadError;

    QLabel *m_title = nullptr;
    QLabel *m_started = nullptr;
    QLabel *m_duration = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_reveal = nullptr;
    TranscriptSegmentsView *m_segments = nullptr;
    DetailPlaceholder *m_noSpeech = nullptr;
    QLabel *m_error = nullptr;
};

} // namespace quenrow
