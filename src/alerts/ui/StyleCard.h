#pragma once

#include "preferences/AlertStyle.h"

#include <QAbstractButton>

namespace quenrow {

// One alert style to pick: its miniature (StylePreview), name and caption. The
// whole card is the button; it is checkable, so Tab reaches it and Space picks
// it, and a click on the checked card keeps it checked.
class StyleCard : public QAbstractButton
{
    Q_OBJECT

public:
    explicit StyleCard(AlertStyle style, QWidget *parent = nullptr);

    AlertStyle style() const { return m_style; }
    // Where the miniature sits, in the card's coordinates.
    QRect previewRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &position) const override;

private:
    QFont titleFont() const;
    QFont captionFont() const;
    int textHeight() const;

    const AlertStyle m_style;
};

} // namespace quenrow
