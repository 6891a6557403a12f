#pragma once

#include <QWidget>

namespace quenrow {

// The About category: the icon, name and tagline, the version, a credit line,
// four links and the privacy note, centred over the whole detail area.
class AboutPane : public QWidget
{
    Q_OBJECT

public:
    explicit AboutPane(QWidget *parent = nullptr);

    // Opens a strictly parsed http(s) address in the desktop's browser; any other
    // text does nothing. True when the browser was started.
    static bool open(const QString &address);
};

} // namespace quenrow
