#pragma once

#include "platform/shortcuts/ShortcutBackend.h"

#include <QStringList>

namespace quenrow::test {

// Records what the shortcut registry asks to listen for; the test presses the keys.
class FakeShortcutBackend : public ShortcutBackend
{
public:
    void setBindings(const QList<ShortcutBinding> &newBindings) override
    {
        bindings = newBindings;
        ++calls;
    }
    QStringList boundNames() const
    {
        QStringList names;
        for (const ShortcutBinding &binding : bindings)
            names << binding.name;
        return names;
    }
    void press(const QString &name) { Q_EMIT activated(name); }
    void release(const QString &name) { Q_EMIT deactivated(name); }
    void refuse(const QString &name, const QString &reason) { Q_EMIT bindingFailed(name, reason); }

    QList<ShortcutBinding> bindings;
    int calls = 0;
};

} // namespace quenrow::test
