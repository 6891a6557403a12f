/*
 * Sets up a top-level window that refuses to close while a modal dialog of its own is visible.
 */
#include "settings/ui/SettingsWindow.h"

#include <QCloseEvent>
#include <QDialog>

#include <algorithm>

namespace quenrow {

SettingsWindow::SettingsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Quenrow Settings"));
    setMinimumSize(640, 460);
    resize(720, 540);
}

bool SettingsWindow::hasOpenSheet() const
{
    // The search is recursive, so it finds dialogs parented to a pane deep inside. Hidden and
    // non-modal dialogs do not hold the window open.
    const QList<QDialog *> dialogs = findChildren<QDialog *>();
    return std::any_of(dialogs.cbegin(), dialogs.cend(), [](const QDialog *dialog) {
        return dialog->isVisible() && dialog->windowModality() != Qt::NonModal;
    });
}

void SettingsWindow::closeEvent(QCloseEvent *event)
{
    if (hasOpenSheet()) {
        // An ignored close event leaves the window open.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace quenrow
