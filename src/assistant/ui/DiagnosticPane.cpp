/*
 * Shows a response's diagnostics as rows of label and value, with a chip on the cache row.
 * setDiagnostics throws the old rows away, takes the texts from DiagnosticPaneModel and builds new
 * widgets; shownRows reads the texts back from those widgets, finding the labels by the object
 * names given while building.
 */
#include "assistant/ui/DiagnosticPane.h"

#include "assistant/ui/PanelChip.h"
#include "assistant/ui/PanelStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quenrow {

namespace {

constexpr int FontSize = 10;

// The label takes all the stretch, which pushes whatever the caller adds through `layout` to the
// far end of the row.
QWidget *row(const QString &label, QWidget *parent, const QColor &secondary, QHBoxLayout **layout)
{
    auto *widget = new QWidget(parent);
    auto *line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    QLabel *name = PanelStyle::plainLabel(PanelStyle::systemFont(FontSize), widget);
    name->setObjectName(QStringLiteral("label"));
    name->setText(label);
    PanelStyle::setTextColour(name, secondary);
    line->addWidget(name, 1);
    *layout = line;
    return widget;
}

QLabel *value(const QString &text, bool emphasized, const QColor &primary, const QColor &secondary,
              QWidget *parent)
{
    QLabel *label = PanelStyle::plainLabel(
        PanelStyle::fixedFont(FontSize, emphasized ? QFont::DemiBold : QFont::Normal), parent);
    label->setObjectName(QStringLiteral("value"));
    label->setText(text);
    PanelStyle::setTextColour(label, emphasized ? primary : secondary);
    return label;
}

} // namespace

DiagnosticPane::DiagnosticPane(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(3);
}

void DiagnosticPane::setDiagnostics(const ResponseDiagnostics &diagnostics, const QColor &primary,
                                    const QColor &secondary)
{
    // Deleting a row also takes it out of m_layout and deletes its labels and chip. The list has
    // to be emptied next, as its pointers are dead.
    qDeleteAll(m_rows);
    m_rows.clear();
    // The chip went with its row, and stays null if the new model has no cache row.
    m_cacheChip = nullptr;
    const DiagnosticPaneModel model = DiagnosticPaneModel::from(
        diagnostics, {secondary.redF(), secondary.greenF(), secondary.blueF(), secondary.alphaF()});
    for (const DiagnosticPaneModel::Row &figure : model.rows) {
        QHBoxLayout *line = nullptr;
        QWidget *widget = row(figure.label, this, secondary, &line);
        line->addWidget(value(figure.value, figure.emphasized, primary, secondary, widget));
        m_rows.append(widget);
    }
    if (model.cache) {
        QHBoxLayout *line = nullptr;
        QWidget *widget = row(QStringLiteral("Cache hit"), this, secondary, &line);
        line->addWidget(value(model.cache->percent, false, primary, secondary, widget));
        m_cacheChip = new PanelChip(9, QMargins(4, 1, 4, 1), widget);
        m_cacheChip->setChip({model.cache->health,
                              model.cache->colour,
                              DiagnosticPaneModel::CacheRow::FillOpacity,
                              {},
                              model.cache->health});
        line->addWidget(m_cacheChip);
        m_rows.append(widget);
    }
    // Adds the rows in list order, so the cache row comes last.
    for (QWidget *widget : std::as_const(m_rows))
        m_layout->addWidget(widget);
}

QList<std::pair<QString, QString>> DiagnosticPane::shownRows() const
{
    QList<std::pair<QString, QString>> rows;
    for (QWidget *widget : m_rows) {
        const auto *name = widget->findChild<QLabel *>(QStringLiteral("label"));
        // The lookups go unchecked because row() and value() name both labels in every row. A
        // chip's text follows after a space: "85%" and "good" give "85% good".
        QString shown = widget->findChild<QLabel *>(QStringLiteral("value"))->text();
        if (const auto *chip = widget->findChild<PanelChip *>())
            shown += u' ' + chip->chipText();
        rows.append({name->text(), shown});
    }
    return rows;
}

} // namespace quenrow
