#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>

namespace quenrow::test {

class PrivateSessionBus;

// A desktop's file manager as far as org.freedesktop.FileManager1 goes, on a
// test's own bus: it records each call and can answer with an error.
class FakeFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    struct Call
    {
        QString method;
        QStringList uris;
        QString startupId;
        bool operator==(const Call &) const = default;
    };

    // Takes the well-known name on the bus; check isRegistered().
    explicit FakeFileManager(PrivateSessionBus &bus);
    ~FakeFileManager() override;

    bool isRegistered() const { return m_registered; }
    // Every later call is answered with org.freedesktop.DBus.Error.Failed.
    void setFailing(bool failing) { m_failing = failing; }

    QList<Call> calls;

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId);
    void ShowFolders(const QStringList &uris, const QString &startupId);
    void ShowItemProperties(const QStringList &uris, const QString &startupId);

Q_SIGNALS:
    void called();

private:
    void record(const QString &method, const QStringList &uris, const QString &startupId);

    QDBusConnection m_connection;
    bool m_registered = false;
    bool m_failing = false;
};

} // namespace quenrow::test
