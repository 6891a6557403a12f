#pragma once

#include "transcription/TranscriptSegment.h"

#include <QColor>
#include <QTextBlockFormat>
#include <QTextCharFormat>

class QTextCursor;
class QWidget;

namespace quenrow {

// Writes one segment into the transcript's text document: its start time and speaker
// label on one line, its text below, indented past the time column. One document
// instead of a widget per segment keeps a three-hour meeting quick to open and lets
// the user select text across segments.
class SegmentRow
{
public:
    // Formats taken from `view`'s font and palette.
    explicit SegmentRow(const QWidget &view);

    void append(QTextCursor &cursor, const TranscriptSegment &segment, bool first) const;

    // The label colour of a track.
    QColor labelColour(TranscriptSegment::Track track) const;

    static constexpr int timeColumnWidth = 44;
    static constexpr int columnSpacing = 12;
    static constexpr int rowSpacing = 12;

private:
    QTextBlockFormat m_labelBlock;
    QTextBlockFormat m_firstLabelBlock;
    QTextBlockFormat m_textBlock;
    QTextCharFormat m_time;
    QTextCharFormat m_micLabel;
    QTextCharFormat m_systemLabel;
    QTextCharFormat m_text;
    QTextCharFormat m_silence;
};

} // namespace quenrow
