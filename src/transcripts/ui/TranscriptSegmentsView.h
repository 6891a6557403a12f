#pragma once

#include <QListView>

namespace quenrow {

// The segments of a transcript, one painted row each. Rows are selected as a whole
// (click, Shift, Ctrl, Ctrl+A) and Ctrl+C copies them in the Copy button's form.
class TranscriptSegmentsView : public QListView
{
    Q_OBJECT

public:
    explicit TranscriptSegmentsView(QWidget *parent = nullptr);

    // The selected rows in transcript order, one copied line each.
    QString selectedText() const;
    void copySelection() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

} // namespace quenrow
