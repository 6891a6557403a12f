#pragma once

#include <QString>

namespace quenrow {

// Where the desktop's tray host finds Quenrow's tray icon by name.
class TrayIconTheme
{
public:
    // The one-colour icon, which hosts recolour to suit the panel.
    static const QString iconName;

    // The folder to search for iconName: the source tree's icons for a program of
    // the build tree, the installation's icon folder (holding the hicolor theme)
    // for an installed one.
    static QString folder(const QString &executable);

    TrayIconTheme() = delete;
};

} // namespace quenrow
