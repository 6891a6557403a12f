#pragma once

#include "assistant/SteeringPreset.h"

#include <QWidget>

#include <functional>

class QPushButton;
class QToolButton;

namespace quenrow {

// One row of the saved-preset table: a load button with the preset's text on
// one line and a delete button. Neither button takes the focus, so a click
// leaves the keyboard in the steering field.
class SteeringPresetRow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int Height = 30;

    explicit SteeringPresetRow(QWidget *parent = nullptr);

    // `load` and `remove` run when their button is pressed; either may be empty.
    void configure(const SteeringPreset &preset, std::function<void()> load,
                   std::function<void()> remove);

    const SteeringPreset &preset() const { return m_preset; }
    QPushButton *loadButton() const { return m_loadButton; }
    QToolButton *deleteButton() const { return m_deleteButton; }

    // The preset's text on one line, as the load button shows it before eliding.
    static QString title(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void layOut();
    void applyTitle();

    SteeringPreset m_preset;
    std::function<void()> m_load;
    std::function<void()> m_remove;
    QPushButton *m_loadButton;
    QToolButton *m_deleteButton;
};

} // namespace quenrow
