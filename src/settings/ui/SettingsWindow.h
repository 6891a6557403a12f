#pragma once

#include <QWidget>

namespace quenrow {

// The settings window. Closing only hides it; while one of its panes has a
// sheet up, closing is refused, so the sheet's work (a token that is shown
// once) cannot be lost by closing the window under it.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget *parent = nullptr);

    bool hasOpenSheet() const;

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace quenrow
