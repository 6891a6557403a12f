/*
 * Shows one preset as a title button and a trash button that run the actions given to configure.
 * The title depends on the preset's text, the button's width and its font, so configure, a resize
 * and a font or style change all end in applyTitle, which works it out again from m_preset. The
 * buttons are placed by hand in layOut, without a layout object.
 */
#include "assistant/ui/SteeringPresetRow.h"

#include "assistant/InlineMarkdown.h"
#include "assistant/ui/PanelStyle.h"

#include <QEvent>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace quenrow {

namespace {

constexpr int LoadLeft = 8;
constexpr int LoadInset = 52; // the load button's width is the row's less this
constexpr int DeleteInset = 42;
constexpr int DeleteWidth = 26;
constexpr int TrashSize = 13;

QString deleteText(const QString &text)
{
    return QStringLiteral("Delete preset: ") + text;
}

} // namespace

SteeringPresetRow::SteeringPresetRow(QWidget *parent)
    : QWidget(parent)
    , m_loadButton(new QPushButton(this))
    , m_deleteButton(new QToolButton(this))
{
    m_loadButton->setFlat(true);
    // In a dialog, an auto-default button could be pressed by the Enter key.
    m_loadButton->setAutoDefault(false);
    m_loadButton->setFocusPolicy(Qt::NoFocus);
    m_loadButton->setFont(PanelStyle::systemFont(12));
    m_loadButton->setStyleSheet(QStringLiteral(
        "QPushButton { text-align: left; border: none; background: none; padding: 0; }"));
    m_deleteButton->setAutoRaise(true);
    m_deleteButton->setFocusPolicy(Qt::NoFocus);
    m_deleteButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: none; }"));
    m_deleteButton->setIcon(PanelStyle::symbol(QStringLiteral("trash"), TrashSize,
                                               palette().color(QPalette::WindowText)));
    m_deleteButton->setIconSize(QSize(TrashSize, TrashSize));

    // Copies: an action may change the library, and the table then replaces this row.
    connect(m_loadButton, &QPushButton::clicked, this, [this] {
        if (const auto load = m_load)
            load();
    });
    connect(m_deleteButton, &QToolButton::clicked, this, [this] {
        if (const auto remove = m_remove)
            remove();
    });
    setFixedHeight(Height);
}

QString SteeringPresetRow::title(const QString &text)
{
    // A title has to fit one line, so line breaks become spaces; the tooltip and the accessible
    // name are made from the text itself.
    QString line = InlineMarkdown::displayable(text);
    line.replace(u'\n', u' ');
    return line;
}

void SteeringPresetRow::configure(const SteeringPreset &preset, std::function<void()> load,
                                  std::function<void()> remove)
{
    m_preset = preset;
    m_load = std::move(load);
    m_remove = std::move(remove);
    // Tooltips read as typed; accessible names are plain already.
    m_loadButton->setToolTip(InlineMarkdown::plainTooltip(preset.text));
    m_loadButton->setAccessibleName(preset.text);
    m_deleteButton->setToolTip(InlineMarkdown::plainTooltip(deleteText(preset.text)));
    m_deleteButton->setAccessibleName(deleteText(preset.text));
    applyTitle();
}

void SteeringPresetRow::resizeEvent(QResizeEvent *)
{
    layOut();
}

void SteeringPresetRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Both can change the font metrics, so the point where the title is cut has to be found again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        applyTitle();
}

void SteeringPresetRow::layOut()
{
    const int w = width();
    // In a row 300 wide the load button covers 8 to 256 and the delete button 258 to 284, which
    // leaves a gap of 2 between them and 16 at the right. The limits at zero keep a very narrow
    // row from giving negative values.
    m_loadButton->setGeometry(LoadLeft, 0, std::max(w - LoadInset, 0), height());
    m_deleteButton->setGeometry(std::max(w - DeleteInset, 0), 0, DeleteWidth, height());
    applyTitle();
}

void SteeringPresetRow::applyTitle()
{
    // Elided before the ampersands are doubled, so that no cut splits a pair.
    const QString shown = m_loadButton->fontMetrics().elidedText(
        title(m_preset.text), Qt::ElideRight, m_loadButton->width());
    QString escaped = shown;
    // A button takes a single ampersand as a shortcut marker: "Q&A" has to be set as "Q&&A" to be
    // shown as typed.
    escaped.replace(u'&', QStringLiteral("&&"));
    if (m_loadButton->text() != escaped)
        m_loadButton->setText(escaped);
}

} // namespace quenrow
