/*
 * Shows one meeting: a header that can be updated, over a body that is chosen once. The
 * constructor loads the transcript first, since both the Copy button and the choice of body depend
 * on whether that worked. Later changes to the meeting come in through setMeeting and reach only
 * the header's labels. Copy works from the loaded segments, while Reveal goes by the meeting's id
 * and so also works when loading failed.
 */
#include "transcripts/ui/TranscriptDetail.h"

#include "platform/clipboard/ui/Clipboard.h"
#include "platform/symbols/ui/SystemSymbol.h"
#include "transcripts/MeetingTimes.h"
#include "transcripts/TranscriptFile.h"
#include "transcripts/TranscriptText.h"
#include "transcripts/ui/DetailPlaceholder.h"
#include "transcripts/ui/SegmentListModel.h"
#include "transcripts/ui/SegmentRow.h"
#include "transcripts/ui/TranscriptSegmentsView.h"
#include "transcripts/ui/ViewerStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenrow {

namespace {

QIcon symbolIcon(const QString &name, const QColor &colour, qreal devicePixelRatio)
{
    // The device pixel ratio is passed along so that the symbol is made for the density of the
    // screen.
    QPixmap pixmap = QPixmap::fromImage(SystemSymbol::image(name, 14, colour, devicePixelRatio));
    return QIcon(pixmap);
}

} // namespace

TranscriptDetail::TranscriptDetail(const Meeting &meeting, FileReveal &fileReveal, QWidget *parent)
    : QWidget(parent)
    , m_meeting(meeting)
    , m_fileReveal(fileReveal)
{
    // Read at once: a detail exists only while it is on screen.
    auto loaded = TranscriptFile::load(m_meeting.id);
    // Exactly one of m_transcript and m_loadError is set from here on, and neither changes again.
    if (loaded)
        m_transcript = std::move(loaded).value();
    else
        m_loadError = loaded.error();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    // The stretch of 1 hands all spare height to the body; the header and divider keep their own.
    layout->addWidget(buildBody(), 1);
    // Needs the labels that buildHeader made, which are still empty at this point.
    updateHeader();
}

TranscriptDetail::~TranscriptDetail() = default;

void TranscriptDetail::setMeeting(const Meeting &meeting)
{
    // The transcript was loaded for the id given at construction. Taking another meeting's record
    // would put its title over the wrong text, so it is ignored.
    if (meeting.id != m_meeting.id)
        return;
    m_meeting = meeting;
    updateHeader();
}

void TranscriptDetail::copyTranscript()
{
    // The button is disabled without a transcript, but this method is public and can be called
    // without it.
    if (!m_transcript)
        return;
    Clipboard::writeText(TranscriptText::copyText(m_transcript->segments));
}

void TranscriptDetail::revealInFileManager()
{
    // Runs on alone; it holds the reveal service, which outlives every window.
    TranscriptFile::reveal(m_fileReveal, m_meeting.id);
}

QWidget *TranscriptDetail::buildHeader()
{
    auto *header = new QWidget(this);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(4);

    // The labels start out empty: updateHeader is the one place that fills them, at first and
    // after each setMeeting.
    m_title = ViewerStyle::label(QString(), 22, QFont::DemiBold, header);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setWordWrap(true);
    // At most two lines.
    m_title->setMaximumHeight(QFontMetrics(m_title->font()).lineSpacing() * 2);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_title);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    const QColor secondary = ViewerStyle::secondary(this);
    m_started = ViewerStyle::label(QString(), 12, QFont::Normal, header);
    m_started->setObjectName(QStringLiteral("started"));
    ViewerStyle::setTextColour(m_started, secondary);
    row->addWidget(m_started);
    m_duration = ViewerStyle::label(QString(), 12, QFont::Normal, header);
    m_duration->setObjectName(QStringLiteral("duration"));
    ViewerStyle::setTextColour(m_duration, secondary);
    row->addWidget(m_duration);
    row->addStretch(1);

    const QColor buttonText = palette().color(QPalette::ButtonText);
    m_copy =
        new QPushButton(symbolIcon(QStringLiteral("doc.on.doc"), buttonText, devicePixelRatioF()),
                        QStringLiteral("Copy"), header);
    m_copy->setObjectName(QStringLiteral("copy"));
    // Set once is enough, as the transcript never changes after the constructor.
    m_copy->setEnabled(m_transcript.has_value());
    connect(m_copy, &QPushButton::clicked, this, &TranscriptDetail::copyTranscript);
    row->addWidget(m_copy);
    m_reveal =
        new QPushButton(symbolIcon(QStringLiteral("folder"), buttonText, devicePixelRatioF()),
                        QStringLiteral("Reveal"), header);
    m_reveal->setObjectName(QStringLiteral("reveal"));
    connect(m_reveal, &QPushButton::clicked, this, &TranscriptDetail::revealInFileManager);
    row->addWidget(m_reveal);
    column->addLayout(row);
    return header;
}

void TranscriptDetail::updateHeader()
{
    m_title->setText(m_meeting.title);
    m_started->setText(MeetingTimes::startedString(m_meeting));
    // There may be no duration to show. The label is then emptied and hidden, so no lone dot
    // follows the start time; otherwise it reads like "· 1 min".
    const auto duration = MeetingTimes::durationString(m_meeting);
    m_duration->setText(duration ? QStringLiteral("\u00B7 ") + *duration : QString());
    m_duration->setVisible(duration.has_value());
}

// Builds one of three bodies and sets only that one's member; the other two stay null, which is
// how callers of the accessors can tell them apart.
QWidget *TranscriptDetail::buildBody()
{
    if (m_transcript) {
        // A transcript that loaded but holds no speech gets a placeholder instead of a list of
        // silent rows.
        if (!TranscriptText::hasSpeech(m_transcript->segments)) {
            m_noSpeech = new DetailPlaceholder(DetailPlaceholder::noSpeech(), this);
            return m_noSpeech;
        }
        m_segments = buildSegments(m_transcript->segments);
        return m_segments;
    }
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 24);
    m_error = ViewerStyle::label(TranscriptText::loadErrorPrefix + m_loadError.value_or(QString()),
                                 12, QFont::Normal, body);
    m_error->setObjectName(QStringLiteral("loadError"));
    m_error->setWordWrap(true);
    // Lets the reader select the message with the mouse, for instance to pass it on.
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ViewerStyle::setTextColour(m_error, ViewerStyle::secondary(this));
    layout->addWidget(m_error);
    layout->addStretch(1);
    return body;
}

TranscriptSegmentsView *TranscriptDetail::buildSegments(const QList<TranscriptSegment> &segments)
{
    auto *view = new TranscriptSegmentsView(this);
    view->setObjectName(QStringLiteral("segments"));
    // A view doesn't take ownership of its delegate or model, so both get the view as parent and
    // are deleted with it.
    view->setItemDelegate(new SegmentRow(view));
    // The model holds its own QList. Qt shares the data between the two lists until one is
    // modified, so a long transcript isn't duplicated.
    view->setModel(new SegmentListModel(segments, view));
    return view;
}

} // namespace quenrow
