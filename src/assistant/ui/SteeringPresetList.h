#pragma once

#include "assistant/SteeringPreset.h"
#include "platform/windows/ui/SoftShadow.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QListView;
class QStandardItemModel;

namespace quenrow {

class ResponseAssistantSteering;
class SteeringPresetRow;

// The saved-preset list that floats above the steering composer: a table of
// 30-pixel rows, one per matching preset with its load and delete buttons, one
// to five rows high, on a nearly opaque rounded card with a soft shadow. The
// widget's rectangle includes the shadow's margin.
//
// Only the keyboard highlight of the steering model selects a row; the mouse
// never does, and nothing in the list takes the focus from the steering field.
class SteeringPresetList : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Padding = 4;
    static constexpr int ShadowMargin = 8;
    static constexpr qreal CornerRadius = 8;

    explicit SteeringPresetList(ResponseAssistantSteering &steering, QWidget *parent = nullptr);
    ~SteeringPresetList() override;

    static QString emptyLibraryText();
    static QString noMatchText();

    // `presets`: the filtered ones; `isLibraryEmpty`: the library itself holds
    // none, as opposed to the filter matching none. The rows are rebuilt only
    // when these change; the selection follows the model's highlight each time.
    void setPresets(const QList<SteeringPreset> &presets, bool isLibraryEmpty, int tableHeight,
                    const QColor &secondary);
    // The card (without the shadow's margin) placed with its bottom at `bottom`.
    void place(int left, int right, int bottom);

    QListView *table() const;
    QRect card() const;
    // The row widgets on screen: one per preset, or none for the empty state.
    QList<SteeringPresetRow *> rows() const;
    // The one row's line when there is no preset to list; null otherwise.
    QLabel *emptyStateLabel() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    class Table;

    void reloadRows();
    void syncSelection();

    QPointer<ResponseAssistantSteering> m_steering;
    Table *m_table = nullptr;
    QStandardItemModel *m_model = nullptr;
    QList<SteeringPreset> m_presets;
    bool m_isLibraryEmpty = true;
    QColor m_secondary;
    std::optional<SoftShadow> m_shadow;
    QSizeF m_shadowShape;
};

} // namespace quenrow
