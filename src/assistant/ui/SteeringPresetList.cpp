/*
 * Shows the filtered presets as row widgets laid over the items of a model, and mirrors the
 * steering model's highlight as the view's selection. The owner calls setPresets, which rebuilds
 * rows when their input changed and fixes the table's height, and then place, which derives the
 * card's height from the table's. Clicks go the other way: each row calls the steering model
 * directly, and the list changes only when setPresets is called again. Model row numbers equal
 * indexes in m_presets, which the selection relies on.
 */
#include "assistant/ui/SteeringPresetList.h"

#include "assistant/ResponseAssistantSteering.h"
#include "assistant/ui/PanelStyle.h"
#include "assistant/ui/SteeringPresetRow.h"

#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>

namespace quenrow {

namespace {

constexpr int EmptyStateInset = 8;
constexpr int PresetIdRole = Qt::UserRole;

} // namespace

// A list the mouse cannot select in: presses land on the row buttons, and a
// press beside them is taken here, so that it neither selects nor drags the panel.
class SteeringPresetList::Table : public QListView
{
public:
    using QListView::QListView;

protected:
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
};

SteeringPresetList::SteeringPresetList(ResponseAssistantSteering &steering, QWidget *parent)
    : QWidget(parent)
    , m_steering(&steering)
    , m_table(new Table(this))
    , m_model(new QStandardItemModel(this))
{
    setAccessibleName(QStringLiteral("Saved steering presets"));
    m_table->setAccessibleName(accessibleName());
    m_table->setModel(m_model);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setFocusPolicy(Qt::NoFocus);
    // Holds because preset rows and the empty-state row are given the same size hint.
    m_table->setUniformItemSizes(true);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_table->viewport()->setAutoFillBackground(false);
    m_table->setAutoFillBackground(false);
    m_table->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Only the position is fixed here; the height comes from setPresets and the width from place.
    m_table->move(ShadowMargin + Padding, ShadowMargin + Padding);
}

SteeringPresetList::~SteeringPresetList() = default;

QString SteeringPresetList::emptyLibraryText()
{
    return QStringLiteral("Save a direction to reuse it in any meeting.");
}

QString SteeringPresetList::noMatchText()
{
    return QStringLiteral("No matching presets");
}

QListView *SteeringPresetList::table() const
{
    return m_table;
}

void SteeringPresetList::setPresets(const QList<SteeringPreset> &presets, bool isLibraryEmpty,
                                    int tableHeight, const QColor &secondary)
{
    // The row count forces the first build: an empty list for an empty library with an unset
    // colour equals the members' initial values, and without this test the empty-state line would
    // not appear.
    const bool reload = presets != m_presets || isLibraryEmpty != m_isLibraryEmpty
        || secondary != m_secondary || m_model->rowCount() == 0;
    m_presets = presets;
    m_isLibraryEmpty = isLibraryEmpty;
    m_secondary = secondary;
    if (reload)
        reloadRows();
    m_table->setFixedHeight(tableHeight);
    // Runs even when the rows are kept, because the highlight can move while the presets stay the
    // same.
    syncSelection();
}

void SteeringPresetList::reloadRows()
{
    // The view hides the old rows and deletes them later: a row whose own button
    // led here is still running its click.
    m_model->clear();
    if (m_presets.isEmpty()) {
        auto *item = new QStandardItem;
        // Without ItemIsSelectable the empty-state line cannot be selected.
        item->setFlags(Qt::ItemIsEnabled);
        item->setSizeHint(QSize(0, SteeringPresetRow::Height));
        m_model->appendRow(item);
        QLabel *label = PanelStyle::plainLabel(PanelStyle::systemFont(11), nullptr);
        label->setText(m_isLibraryEmpty ? emptyLibraryText() : noMatchText());
        label->setIndent(EmptyStateInset);
        PanelStyle::setTextColour(label, m_secondary);
        // The item has to be in the model before this call, since an index widget needs a valid
        // index. The view takes ownership of the label, which is why it was made without a parent.
        m_table->setIndexWidget(m_model->index(0, 0), label);
        return;
    }
    // The row actions hold a guarded pointer and their own copy of the preset or its id, so a
    // click does nothing once the steering model is gone and does not depend on m_presets, which
    // may be replaced while the click runs.
    const QPointer<ResponseAssistantSteering> steering = m_steering;
    for (const SteeringPreset &preset : std::as_const(m_presets)) {
        auto *item = new QStandardItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setData(preset.id, PresetIdRole);
        item->setSizeHint(QSize(0, SteeringPresetRow::Height));
        m_model->appendRow(item);
        auto *row = new SteeringPresetRow;
        const QUuid id = preset.id;
        row->configure(
            preset,
            [steering, preset] {
                if (steering)
                    steering->loadPreset(preset);
            },
            [steering, id] {
                if (steering)
                    steering->deletePreset(id);
            });
        m_table->setIndexWidget(m_model->index(m_model->rowCount() - 1, 0), row);
    }
}

void SteeringPresetList::syncSelection()
{
    const std::optional<QUuid> highlighted =
        m_steering ? m_steering->highlightedPresetID() : std::nullopt;
    QItemSelectionModel *selection = m_table->selectionModel();
    // The loop is skipped when nothing is highlighted or no preset is listed, and it runs out when
    // the filter has hidden the highlighted preset; in these cases the selection is cleared below.
    // The first row with the id is selected and scrolled into view.
    for (qsizetype row = 0; highlighted && row < m_presets.size(); ++row) {
        if (m_presets.at(row).id != *highlighted)
            continue;
        const QModelIndex index = m_model->index(int(row), 0);
        selection->select(index, QItemSelectionModel::ClearAndSelect);
        m_table->scrollTo(index);
        return;
    }
    selection->clearSelection();
}

QList<SteeringPresetRow *> SteeringPresetList::rows() const
{
    QList<SteeringPresetRow *> rows;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        // The empty-state label fails this cast, so that state gives an empty list.
        if (auto *widget =
                qobject_cast<SteeringPresetRow *>(m_table->indexWidget(m_model->index(row, 0))))
            rows.append(widget);
    }
    return rows;
}

QLabel *SteeringPresetList::emptyStateLabel() const
{
    // A row count of zero means that setPresets has not built anything yet.
    if (!m_presets.isEmpty() || m_model->rowCount() == 0)
        return nullptr;
    return qobject_cast<QLabel *>(m_table->indexWidget(m_model->index(0, 0)));
}

QRect SteeringPresetList::card() const
{
    return rect().marginsRemoved(QMargins(ShadowMargin, ShadowMargin, ShadowMargin, ShadowMargin));
}

// Call this after setPresets, whose table height decides how far the card reaches up. `right` and
// `bottom` are exclusive, hence the minus one for QRect's inclusive corner. With left 10, right
// 210, bottom 100 and a 30-pixel table, the card is 38 high and covers x 10 to 209 and y 62 to 99;
// the widget adds 8 on each side, making 216 by 54, and the table becomes 192 wide.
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
    // The shadow is built for one card size and kept until that size changes, so other repaints
    // reuse it.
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
    // A one-pixel pen is centred on its path; moving the path in by half a pixel puts the stroke
    // on whole pixels inside the card's edge.
    painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), CornerRadius, CornerRadius);
}

} // namespace quenrow
