#pragma once

#include <QString>
#include <QStringView>

namespace quenrow {

// Text from outside (a URL handed to us, a paired application's name, a meeting
// title) may carry terminal escapes or line breaks that repaint the console or forge
// log lines. Console and log lines are written with every C0 and C1 control and DEL
// spelled as \xHH.
class ControlCharacters
{
public:
    static QString escaped(QStringView text);
    // Has every Qt log message escaped before the handler installed so far writes it.
    static void escapeLogMessages();
};

} // namespace quenrow
