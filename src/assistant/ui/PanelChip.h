#pragma once

#include "assistant/ResponseAssistantViewModel.h"

#include <QAbstractButton>

#include <optional>

namespace quenrow {

// A short monospaced text on a tinted rounded rectangle: the answer panel's
// generation, latency, effort and context chips and the cache verdict. Only
// the latency chip is clicked; the others let clicks through to the panel.
// The text is painted as typed (no mnemonic, no rich text) and elided in the
// middle when the chip is narrower than its text.
class PanelChip : public QAbstractButton
{
    Q_OBJECT

public:
    explicit PanelChip(int pixelSize, QMargins padding, QWidget *parent = nullptr);

    void setChip(const ResponseAssistantViewModel::Chip &chip);
    void setClickable(bool clickable);
    QString chipText() const { return m_chip.text; }
    // What is painted: the text, elided to the chip's width.
    QString shownText() const;
    QColor textColour() const;
    QColor fillColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int textWidth() const;

    ResponseAssistantViewModel::Chip m_chip;
    QMargins m_padding;
    // Measuring the text takes a font lookup; the header asks on every change.
    mutable std::optional<int> m_textWidth;
};

} // namespace quenrow
