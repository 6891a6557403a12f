#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace quenrow {

// The values org.kde.StatusNotifierItem passes, with their D-Bus marshalling.

// (iiay): one image, ARGB32 in network byte order, row by row.
struct SniIconPixmap
{
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniIconPixmapList = QList<SniIconPixmap>;

// (sa(iiay)ss): icon name, icon images, title, description.
struct SniToolTip
{
    QString iconName;
    SniIconPixmapList iconPixmap;
    QString title;
    QString description;
};

// Once per process, before the first item is exported or a reply is read.
void registerSniTypes();

QDBusArgument &operator<<(QDBusArgument &argument, const SniIconPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, SniIconPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &toolTip);

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::SniIconPixmap)
Q_DECLARE_METATYPE(quenrow::SniToolTip)
