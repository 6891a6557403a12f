#pragma once

#include <QStringList>
#include <QUrl>

#include <optional>

namespace quenrow {

// The built-in alert tones. The names are the familiar system sound names; the
// sounds are Quenrow's own, built into the program as resources.
class SystemSounds
{
public:
    // In the order the sound pickers show them.
    static const QStringList &all();
    // The resource of a built-in tone; nothing for any other name (compared exactly).
    static std::optional<QUrl> url(const QString &name);
    static QString resourcePath(const QString &name);

    SystemSounds() = delete;
};

} // namespace quenrow
