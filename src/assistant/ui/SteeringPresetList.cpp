#include "assistant/ui/SteeringPresetList.h"

#include "assistant/InlineMarkdown.h"

#include <QListWidget>
#include <QPainter>
#include <QPainterPath>

namespace quenrow {

SteeringPresetList::SteeringPresetList(QWidget *parent)
    : QWidget(parent)
    , m_table(new QListWidget(this))
{
    setAccessibleName(QStringLiteral("Saved steering presets"));
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->setUniformItemSizes(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->viewport()->setAutoFillBackground(false);
    m_table->setAutoFillBackground(false);
    m_table->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    m_table->move(ShadowMargin + Padding, ShadowMargin + Padding);
}

void SteeringPresetList::setPresets(const QList<SteeringPreset> &presets, int tableHeight,
                                    const QColor &secondary)
{
    m_secondary = secondary;
    m_table->clear();
    for (const SteeringPreset &preset : presets) {
        // One line, as typed: the item draws plain text; its tooltip is escaped.
        QString title = InlineMarkdown::displayable(preset.text);
        title.replace(u'\n', u' ');
        auto *item = new QListWidgetItem(title, m_table);
        item->setToolTip(InlineMarkdown::plainTooltip(preset.text));
        item->setData(Qt::UserRole, preset.id);
        item->setSizeHint(QSize(0, 30));
    }
    m_table->setFixedHeight(tableHeight);
}

QRect SteeringPresetList::card() const
{
    return rect().marginsRemoved(QMargins(ShadowMargin, ShadowMargin, ShadowMargin, ShadowMargin));
}

void SteeringPresetList::place(int left, int right, int bottom)
{
    const int height = m_table->height() + 2 * Padding;
    setGeometry(
        QRect(QPoint(left, bottom - height), QPoint(right - 1, bottom - 1))
            .marginsAdded(QMargins(ShadowMargin, ShadowMargin, ShadowMargin, ShadowMargin)));
    m_table->setFixedWidth(std::max(card().width() - 2 * Padding, 0));
}

void SteeringPresetList::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(card());
    if (!m_shadow || m_shadowShape != shape.size()) {
        m_shadow.emplace(shape.size(), CornerRadius, QColor(0, 0, 0, 38), 6);
        m_shadowShape = shape.size();
    }
    m_shadow->paint(painter, shape.translated(0, -2));
    QPainterPath path;
    path.addRoundedRect(shape, CornerRadius, CornerRadius);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.95f);
    painter.fillPath(path, fill);
    QColor stroke = m_secondary;
    stroke.setAlphaF(0.25f);
    painter.setPen(QPen(stroke, 1));
    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), CornerRadius, CornerRadius);
}

} // namespace quenrow
