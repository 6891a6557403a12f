#pragma once

#include <QObject>

#include <memory>

namespace quenrow {

class GlobalShortcutHandlers;
class ShortcutRegistry;
class StatusBarController;
class UpdateNotifier;
class UpdaterController;

// Creates and wires Quenrow's long-lived services; lives as long as the process.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // Runs once, from the event loop's first pass.
    void applicationDidFinishLaunching();

    StatusBarController *statusBar() const { return m_statusBar.get(); }
    UpdaterController *updater() const { return m_updater.get(); }
    // The global shortcuts' combinations, for the settings and the answer panel.
    ShortcutRegistry &shortcutRegistry();
    GlobalShortcutHandlers *shortcutHandlers() const { return m_shortcutHandlers.get(); }

private:
    void wireGlobalShortcuts();

    std::unique_ptr<UpdaterController> m_updater;
    std::unique_ptr<StatusBarController> m_statusBar;
    std::unique_ptr<UpdateNotifier> m_updateNotifier;
    std::unique_ptr<ShortcutRegistry> m_shortcutRegistry;
    std::unique_ptr<GlobalShortcutHandlers> m_shortcutHandlers;
};

} // namespace quenrow
