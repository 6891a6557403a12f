#pragma once

#include <QObject>
#include <QSize>
#include <QUuid>

#include <memory>
#include <optional>

class QWidget;

namespace quenrow {

class Clock;
class FileReveal;
class MeetingStore;
class TranscriptViewer;

// Keeps the one Transcripts window: built by the first show(), hidden when closed and
// brought back as it was left by every later show(). Main thread only.
class TranscriptViewerWindowController : public QObject
{
    Q_OBJECT

public:
    TranscriptViewerWindowController(MeetingStore &meetingStore, Clock &clock,
                                     FileReveal &fileReveal, QObject *parent = nullptr);
    ~TranscriptViewerWindowController() override;

    // Brings the window to the front with `meetingId` selected when given; without
    // one, a window that has no selection yet selects the newest meeting.
    void show(const std::optional<QUuid> &meetingId = std::nullopt);

    // Absent until the first show().
    QWidget *window() const { return m_window.get(); }
    TranscriptViewer *viewer() const { return m_viewer; }

    static inline const QString title = QStringLiteral("Transcripts");
    static constexpr QSize size {900, 600};
    static constexpr QSize minimumSize {780, 520};

private:
    void createWindow(const std::optional<QUuid> &meetingId);

    MeetingStore &m_meetingStore;
    Clock &m_clock;
    FileReveal &m_fileReveal;
    std::unique_ptr<QWidget> m_window;
    TranscriptViewer *m_viewer = nullptr;
};

} // namespace quenrow
