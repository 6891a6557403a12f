#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;

namespace quenrow {

class UserPreferences;

// The answer panel's font size: the value, a Reset to the default and a slider
// in whole points. Every write goes through the preference, which holds it
// inside 12...28.
class ResponseAssistantFontSizeControl : public QWidget
{
    Q_OBJECT

public:
    explicit ResponseAssistantFontSizeControl(UserPreferences &preferences,
                                              QWidget *parent = nullptr);

    QLabel *valueLabel() const { return m_value; }
    QPushButton *resetButton() const { return m_reset; }
    QSlider *slider() const { return m_slider; }

    // Shows the stored size; the owning pane calls it on its refresh.
    void refresh();

private:
    UserPreferences &m_preferences;
    QLabel *m_value = nullptr;
    QPushButton *m_reset = nullptr;
    QSlider *m_slider = nullptr;
};

} // namespace quenrow
