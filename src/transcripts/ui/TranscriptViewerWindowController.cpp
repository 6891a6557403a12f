/*
 * Creates one top-level widget around a TranscriptViewer and brings it to the front on request.
 * The first show() passes the meeting id to the viewer's constructor; a later one refreshes the
 * existing viewer and changes its selection if an id was given. Both paths then end in the same
 * select, show, raise and activate steps.
 */
#include "transcripts/ui/TranscriptViewerWindowController.h"

#include "transcripts/ui/TranscriptViewer.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace quenrow {

TranscriptViewerWindowController::TranscriptViewerWindowController(MeetingStore &meetingStore,
                                                                   Clock &clock,
                                                                   FileReveal &fileReveal,
                                                                   QObject *parent)
    : QObject(parent)
    , m_meetingStore(meetingStore)
    , m_clock(clock)
    , m_fileReveal(fileReveal)
{ }

// Defaulted here because the header only forward-declares QWidget, and unique_ptr needs the
// complete type to delete the window.
TranscriptViewerWindowController::~TranscriptViewerWindowController() = default;

void TranscriptViewerWindowController::show(const std::optional<QUuid> &meetingId)
{
    if (!m_window) {
        createWindow(meetingId);
    } else {
        // "Today" may have moved on since the window was last open.
        m_viewer->refresh();
        if (meetingId)
            m_viewer->setSelection(meetingId);
    }
    m_viewer->selectNewestIfNone();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TranscriptViewerWindowController::createWindow(const std::optional<QUuid> &meetingId)
{
    // Closing only hides it: no WA_DeleteOnClose, and it has no parent to quit with.
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(title);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the viewer as its Qt parent, so m_viewer must not be deleted on its own.
    m_viewer =
        new TranscriptViewer({m_meetingStore, m_clock, m_fileReveal}, meetingId, m_window.get());
    layout->addWidget(m_viewer);
    m_window->setMinimumSize(minimumSize);
    m_window->resize(size);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // Follows resize(), so the centring uses the new size.
        QRect frame = m_window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }
}

} // namespace quenrow
