#pragma once

#include <QWidget>

namespace quenrow {

class PaneRefresh;
class UserPreferences;

// A settings pane that shows preferences. Its refresh() reads every preference
// it shows and sets its controls without their signals; it runs when the pane
// is built, each time it is shown, and once per pass of the event loop after
// any preference changed, wherever the change came from.
class SettingsPane : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPane(UserPreferences &preferences, QWidget *parent = nullptr);

    UserPreferences &preferences() const { return m_preferences; }

protected:
    virtual void refresh() = 0;
    // Call at the end of the subclass's constructor, once its controls exist.
    void startRefreshing();
    void showEvent(QShowEvent *event) override;

private:
    UserPreferences &m_preferences;
    PaneRefresh *m_refresh = nullptr;
};

} // namespace quenrow
