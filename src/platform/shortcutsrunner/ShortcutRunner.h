#pragma once

#include <QString>

namespace quenrow {

// Starts the user's pre-meeting Shortcut: an executable of that plain name in
// shortcutsFolder(), run without a shell and without arguments, its output
// discarded, and never waited for.
class ShortcutRunner
{
public:
    // $XDG_CONFIG_HOME/org.quenrow.Quenrow/shortcuts
    static QString shortcutsFolder();

    // Trims the name; a blank name does nothing. A name that is not one plain
    // file name, or an executable that cannot be started, gives the console line
    // "Quenrow: failed to run shortcut <name>: <reason>".
    static void run(const QString &name);

    ShortcutRunner() = delete;
};

} // namespace quenrow
