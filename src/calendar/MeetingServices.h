#pragma once

#include "calendar/MeetingService.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>

namespace quenrow {

// The known video-meeting services and what is derived from them. Every
// accessor builds its value once, on first use, and is safe to call from any
// thread.
class MeetingServices
{
public:
    // A host fragment cut at its first "/": path is empty for a host-only one.
    struct HostFragment
    {
        QString host;
        QString path;
    };

    // A service's join link as its invitations write it, beyond the fragments:
    // a host (or a subdomain of it) and a pattern for the lower-case path.
    struct JoinForm
    {
        QString serviceId;
        QString host;
        QRegularExpression path;
    };

    static const QList<MeetingService> &all();
    static const QList<JoinForm> &joinForms();
    // Every fragment of every service in table order, lower-cased.
    static const QStringList &hostFragments();
    static const QList<HostFragment> &splitHostFragments();
    // Whether a lower-case host is a host part of a fragment or a subdomain of one.
    static bool isServiceHost(const QString &host);
    // host == domain, or host ends with "." + domain; both lower-case.
    static bool isSameOrSubdomain(QStringView host, QStringView domain);
    // Compared exactly, letter case included.
    static const QSet<QString> &bundleIDs();
    // Lower-cased.
    static const QSet<QString> &urlSchemes();

    static const QSet<QString> &linuxProcessNames();
    static const QSet<QString> &linuxDesktopFileIds();
    static const QSet<QString> &linuxFlatpakIds();

    MeetingServices() = delete;
};

} // namespace quenrow
