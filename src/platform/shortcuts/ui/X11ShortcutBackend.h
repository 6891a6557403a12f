#pragma once

#include "platform/shortcuts/ShortcutBackend.h"

#include <QByteArray>

#include <memory>

namespace quenrow {

// Global shortcuts on X11: passive key grabs on the root window through a
// connection of our own, so it works whatever Qt's platform is. Each combination is
// grabbed with every state of Caps Lock, Num Lock and Scroll Lock, since X matches
// the lock modifiers too. Detectable auto-repeat (XKB) turns a held key into one
// press and one release. A combination that another program already grabbed
// fails with "another program holds this combination".
class X11ShortcutBackend : public ShortcutBackend
{
    Q_OBJECT

public:
    // Connects to `display` (DISPLAY when empty); see isConnected().
    explicit X11ShortcutBackend(const QByteArray &display = {}, QObject *parent = nullptr);
    ~X11ShortcutBackend() override;

    bool isConnected() const;
    // Whether the server turns a held key into presses without releases; without
    // it (servers lacking XKB) the backend pairs the server's release-press
    // repeats itself. On from the start where the server offers it.
    bool hasDetectableAutoRepeat() const;
    void setDetectableAutoRepeat(bool on);

    void setBindings(const QList<ShortcutBinding> &bindings) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace quenrow
