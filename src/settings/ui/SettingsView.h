#pragma once

#include "settings/SettingsCategory.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QListWidget;
class QVBoxLayout;

namespace quenrow {

class AnthropicKeychain;
class AudioEngine;
class ConsumerStore;
class EventStore;
class LocalAPIServer;
class NotificationHub;
class OpenAIKeychain;
class ShortcutRegistry;
class UserPreferences;

// The settings window's content: the sidebar of categories and the pane of the
// selected one. Each selection builds its pane afresh and drops the one before,
// so a pane starts from what is stored, with empty view state.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    struct Services
    {
        EventStore &eventStore;
        AudioEngine &audio;
        ConsumerStore &consumers;
        LocalAPIServer &apiServer;
        UserPreferences &preferences;
        NotificationHub &notifications;
        // The global shortcuts' combinations; absent, the Shortcuts pane has nothing to record.
        ShortcutRegistry *shortcuts = nullptr;
        // Has the Focus monitor look for the desktop's Do Not Disturb; may be empty.
        std::function<QCoro::Task<>()> requestFocusAuthorization = {};
        // The process's API key stores; absent, the AI assistant pane is not built.
        AnthropicKeychain *anthropicKeychain = nullptr;
        OpenAIKeychain *openAIKeychain = nullptr;
    };

    explicit SettingsView(const Services &services, QWidget *parent = nullptr);

    QListWidget *sidebar() const { return m_sidebar; }
    // The selected category; none when the selection was cleared.
    std::optional<SettingsCategory> selection() const;
    void select(SettingsCategory category);
    // The category whose pane shows (Calendars when nothing is selected) and the pane.
    SettingsCategory shownCategory() const { return m_shown; }
    QWidget *pane() const { return m_pane; }

private:
    void showSelection();
    QWidget *buildPane(SettingsCategory category);

    const Services m_services;
    QListWidget *m_sidebar = nullptr;
    QVBoxLayout *m_detail = nullptr;
    QWidget *m_pane = nullptr;
    SettingsCategory m_shown = SettingsCategory::calendars;
};

} // namespace quenrow
