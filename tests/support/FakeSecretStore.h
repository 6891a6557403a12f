#pragma once

#include "platform/secrets/SecretStore.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>

#include <functional>
#include <optional>

namespace quenrow::test {

// An in-memory keyring that records every call and fails on request.
class FakeSecretStore : public SecretStore
{
public:
    enum class Operation { read, write, remove };
    struct Call
    {
        Operation operation;
        QString service;
        QString account;
        std::chrono::milliseconds bound;
        bool deferred = false; // a readLater
    };
    // Consulted before each call; an answer it returns replaces the call's own.
    using Failure = std::function<std::optional<SecretAnswer>(const Call &)>;

    SecretAnswer read(const QString &service, const QString &account,
                      std::chrono::milliseconds bound = readBound) override;
    SecretAnswer write(const QString &service, const QString &account, const QByteArray &data,
                       std::chrono::milliseconds bound = writeBound) override;
    SecretAnswer remove(const QString &service, const QString &account,
                        std::chrono::milliseconds bound = writeBound) override;
    // Answered from the event loop, or held back (see holdReads). The answer is
    // taken when asked, as a keyring's queue would, and handed over later.
    void readLater(const QString &service, const QString &account, QObject *context,
                   ReadHandler done, std::chrono::milliseconds bound = readBound) override;

    void holdReads(bool hold) { m_holdReads = hold; }
    int heldReadCount() const { return int(m_heldReads.size()); }
    // Hands every held answer over, oldest first, within this call.
    void releaseHeldReads();

    void setFailure(Failure failure) { m_failure = std::move(failure); }
    // Every call of `operation` (or of any operation) answers `answer`.
    void fail(std::optional<Operation> operation, const SecretAnswer &answer);
    void heal() { m_failure = {}; }

    bool contains(const QString &service, const QString &account) const;
    QByteArray item(const QString &service, const QString &account) const;
    void setItem(const QString &service, const QString &account, const QByteArray &data);
    int itemCount() const { return int(m_items.size()); }

    const QList<Call> &calls() const { return m_calls; }
    QList<Call> calls(Operation operation) const;
    void clearCalls() { m_calls.clear(); }

private:
    std::optional<SecretAnswer> injected(const Call &call);
    SecretAnswer lookUp(const Call &call);

    struct HeldRead
    {
        QPointer<QObject> context;
        ReadHandler done;
        SecretAnswer answer;
    };

    QMap<QPair<QString, QString>, QByteArray> m_items;
    QList<Call> m_calls;
    Failure m_failure;
    bool m_holdReads = false;
    QList<HeldRead> m_heldReads;
};

} // namespace quenrow::test
