#pragma once

#include "transcription/ui/ModelInstallSheet.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace quenrow {

class ParakeetInstaller;
class SortformerInstaller;

// Hosts the model install sheet in a window of its own, titled "Install transcription
// model", above other windows. Its close button only hides it: the next present() shows
// the same window with its sheet in the state it reached. The sheet's buttons close it
// for good, and the next present() builds a new one.
class ModelInstallWindow
{
public:
    ModelInstallWindow(ParakeetInstaller &parakeet, SortformerInstaller &sortformer,
                       std::function<bool()> requiresSortformer, std::function<QString()> hubHost);
    ~ModelInstallWindow();

    void present();

    // Called when one of the sheet's buttons closed the window: true only for
    // "Continue" once every model is installed.
    std::function<void(bool installed)> onDismiss;
    // Called when the close button hid the window: what it was opened for lapses,
    // so a later "Continue" does not start a recording asked for long before.
    std::function<void()> onClosed;

    QWidget *window() const { return m_window; }
    ModelInstallSheet *sheet() const { return m_sheet; }

private:
    void build();
    void dismiss(bool installed);

    ParakeetInstaller &m_parakeet;
    SortformerInstaller &m_sortformer;
    std::function<bool()> m_requiresSortformer;
    std::function<QString()> m_hubHost;
    QPointer<QWidget> m_window;
    QPointer<ModelInstallSheet> m_sheet;
};

} // namespace quenrow
