#include "transcripts/ui/TranscriptSegmentsView.h"

#include "platform/clipboard/ui/Clipboard.h"
#include "transcripts/ui/SegmentListModel.h"

#include <QKeyEvent>
#include <QStringList>

#include <algorithm>

namespace quenrow {

TranscriptSegmentsView::TranscriptSegmentsView(QWidget *parent)
    : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows wrap to the width: measure again on every resize.
    setResizeMode(QListView::Adjust);
    // The first screen is measured at once, the rest while the event loop idles, so a
    // long meeting shows without waiting for its last row.
    setLayoutMode(QListView::Batched);
    setBatchSize(100);
    setUniformItemSizes(false);
}

QString TranscriptSegmentsView::selectedText() const
{
    QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &row : rows)
        lines.append(row.data(SegmentListModel::CopyLineRole).toString());
    return lines.join(QLatin1Char('\n'));
}

void TranscriptSegmentsView::copySelection() const
{
    if (selectionModel() && selectionModel()->hasSelection())
        Clipboard::writeText(selectedText());
}

void TranscriptSegmentsView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace quenrow
