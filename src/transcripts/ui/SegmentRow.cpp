#include "transcripts/ui/SegmentRow.h"

#include "transcripts/TranscriptText.h"
#include "transcripts/ui/ViewerStyle.h"

#include <QTextCursor>
#include <QTextOption>
#include <QWidget>

namespace quenrow {

SegmentRow::SegmentRow(const QWidget &view)
{
    const int textColumn = timeColumnWidth + columnSpacing;
    m_labelBlock.setTabPositions({QTextOption::Tab(textColumn, QTextOption::LeftTab)});
    m_labelBlock.setTopMargin(rowSpacing);
    m_firstLabelBlock = m_labelBlock;
    m_firstLabelBlock.setTopMargin(0);
    m_textBlock.setLeftMargin(textColumn);
    m_textBlock.setTopMargin(2);

    const QColor secondary = ViewerStyle::secondary(&view);
    m_time.setFont(ViewerStyle::monospaced(11));
    m_time.setForeground(secondary);
    m_micLabel.setFont(ViewerStyle::font(view.font(), 10, QFont::Medium));
    m_systemLabel = m_micLabel;
    // Qt 6.4 has no accent colour role; the highlight is the desktop's accent.
    m_micLabel.setForeground(view.palette().color(QPalette::Highlight));
    const RgbaColor orange = TranscriptText::systemTrackLabelColour;
    m_systemLabel.setForeground(QColor::fromRgbF(orange.red, orange.green, orange.blue));
    m_text.setFont(ViewerStyle::font(view.font(), 13));
    m_text.setForeground(view.palette().color(QPalette::Text));
    m_silence = m_text;
    m_silence.setForeground(secondary);
}

void SegmentRow::append(QTextCursor &cursor, const TranscriptSegment &segment, bool first) const
{
    if (first)
        cursor.setBlockFormat(m_firstLabelBlock);
    else
        cursor.insertBlock(m_labelBlock);
    cursor.insertText(TranscriptText::formatTime(segment.start), m_time);
    cursor.insertText(QStringLiteral("\t"), m_time);
    cursor.insertText(segment.displayLabel(),
                      segment.track == TranscriptSegment::Track::mic ? m_micLabel : m_systemLabel);
    cursor.insertBlock(m_textBlock);
    const QTextCharFormat &format = TranscriptText::isSilence(segment) ? m_silence : m_text;
    cursor.insertText(TranscriptText::rowText(segment), format);
}

QColor SegmentRow::labelColour(TranscriptSegment::Track track) const
{
    return (track == TranscriptSegment::Track::mic ? m_micLabel : m_systemLabel)
        .foreground()
        .color();
}

} // namespace quenrow
