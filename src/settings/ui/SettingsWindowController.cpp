/*
 * Creates the settings window on the first show() and reuses it afterwards, so later calls only
 * switch the category if asked and bring the window forward.
 */
#include "settings/ui/SettingsWindowController.h"

#include "platform/notifications/NotificationHub.h"
#include "preferences/UserPreferences.h"
#include "settings/ui/SettingsView.h"
#include "settings/ui/SettingsWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace quenrow {

// Only stores what the view will need; no widget is made until show(). `shortcuts` may be null.
SettingsWindowController::SettingsWindowController(EventStore &eventStore, AudioEngine &audio,
                                                   ConsumerStore &consumers,
                                                   LocalAPIServer &apiServer,
                                                   ShortcutRegistry *shortcuts, QObject *parent)
    : QObject(parent)
    , m_eventStore(eventStore)
    , m_audio(audio)
    , m_consumers(consumers)
    , m_apiServer(apiServer)
    , m_shortcuts(shortcuts)
{ }

// Defined here, where SettingsWindow is a complete type, as destroying the owned window requires.
SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::show(std::optional<SettingsCategory> category)
{
    if (!m_window) {
        m_window = std::make_unique<SettingsWindow>();
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The values fill Services by position and must follow the order of its fields. The view
        // copies the struct, so the focus callback and the key stores have to be set before the
        // first show(); later changes do not reach it.
        m_view = new SettingsView(SettingsView::Services {m_eventStore, m_audio, m_consumers,
                                                          m_apiServer, UserPreferences::shared(),
                                                          NotificationHub::shared(), m_shortcuts,
                                                          requestFocusAuthorization,
                                                          anthropicKeychain, openAIKeychain},
                                  m_window.get());
        layout->addWidget(m_view);
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = m_window->frameGeometry();
            // Centres the window in the area left free by panels and docks. A 720 by 540 frame in
            // a free area of 1920 by 1080 at the origin lands at (600, 270).
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    // Without a category the view stays on the pane it last showed.
    if (category)
        m_view->select(*category);
    m_window->show();
    // show() does nothing for a window that is already visible, so raising and activating bring it
    // up from behind others.
    m_window->raise();
    m_window->activateWindow();
}

} // namespace quenrow
