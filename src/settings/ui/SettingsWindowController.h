#pragma once

#include "settings/SettingsCategory.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace quenrow {

class AnthropicKeychain;
class AudioEngine;
class ConsumerStore;
class EventStore;
class LocalAPIServer;
class OpenAIKeychain;
class SettingsView;
class SettingsWindow;
class ShortcutRegistry;

// Keeps the one settings window: built on the first show(), hidden when closed,
// and brought back as it was left by every later show(). Main thread only.
class SettingsWindowController : public QObject
{
    Q_OBJECT

public:
    SettingsWindowController(EventStore &eventStore, AudioEngine &audio, ConsumerStore &consumers,
                             LocalAPIServer &apiServer, ShortcutRegistry *shortcuts = nullptr,
                             QObject *parent = nullptr);
    ~SettingsWindowController() override;

    // Shows the window at the front, with `category` selected when given.
    void show(std::optional<SettingsCategory> category = std::nullopt);

    // Absent until the first show().
    SettingsWindow *window() const { return m_window.get(); }
    SettingsView *view() const { return m_view; }

    // Has the Focus monitor look for the desktop's Do Not Disturb when the Behavior
    // pane's toggle is switched on. Set before the first show().
    std::function<QCoro::Task<>()> requestFocusAuthorization;
    // The process's API key stores, for the AI assistant pane. Set before the first show().
    AnthropicKeychain *anthropicKeychain = nullptr;
    OpenAIKeychain *openAIKeychain = nullptr;

private:
    EventStore &m_eventStore;
    AudioEngine &m_audio;
    ConsumerStore &m_consumers;
    LocalAPIServer &m_apiServer;
    ShortcutRegistry *m_shortcuts;
    std::unique_ptr<SettingsWindow> m_window;
    SettingsView *m_view = nullptr;
};

} // namespace quenrow
