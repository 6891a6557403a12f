#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>

class QObject;

namespace quenrow {

// Why the keyring could not answer. Every case means "try again later": none of
// them says anything about whether the item exists.
enum class SecretStoreError {
    noService, // no Secret Service or wallet on the session bus
    locked, // the collection is locked and was not unlocked for us
    refused, // the user or the service declined the request
    timedOut, // no answer within the bound
    other,
};

QString description(SecretStoreError error);

// What the keyring answered. A read that succeeds carries the item's bytes;
// `notFound` is a definite answer, `unavailable` never is.
struct SecretAnswer
{
    enum class Status { ok, notFound, unavailable };

    Status status = Status::unavailable;
    QByteArray data;
    SecretStoreError error = SecretStoreError::other;
    // The service's own words, for logs; never holds the secret.
    QString detail;
    // The keyring library's own error number; 0 when the failure is the store's
    // (no answer in time, a stopped worker).
    int code = 0;

    bool ok() const { return status == Status::ok; }
    bool notFound() const { return status == Status::notFound; }
    bool unavailable() const { return status == Status::unavailable; }
    // "Keyring unavailable: <error> (<detail>)", or the status in words.
    QString description() const;

    static SecretAnswer found(QByteArray data);
    static SecretAnswer done();
    static SecretAnswer missing();
    static SecretAnswer failed(SecretStoreError error, QString detail = {}, int code = 0);
};

// The user's keyring: generic items named by a service and an account, holding
// UTF-8 text (tokens, keys). Calls block the calling thread until the keyring answers or the bound
// passes, and never spin an event loop on it, so they are safe on the main
// thread. Writing replaces an item in place; removing a missing item answers
// `notFound`.
class SecretStore
{
public:
    static constexpr std::chrono::milliseconds readBound {5000};
    static constexpr std::chrono::milliseconds writeBound {30000};

    virtual ~SecretStore() = default;

    virtual SecretAnswer read(const QString &service, const QString &account,
                              std::chrono::milliseconds bound = readBound) = 0;
    virtual SecretAnswer write(const QString &service, const QString &account,
                               const QByteArray &data,
                               std::chrono::milliseconds bound = writeBound) = 0;
    virtual SecretAnswer remove(const QString &service, const QString &account,
                                std::chrono::milliseconds bound = writeBound) = 0;

    using ReadHandler = std::function<void(const SecretAnswer &)>;
    // A read that never blocks the caller: `done` runs later from the event loop
    // of the thread that made the store, which must also be `context`'s, with the
    // answer, or with `timedOut` once `bound` has passed. Never called once
    // `context` is gone.
    virtual void readLater(const QString &service, const QString &account, QObject *context,
                           ReadHandler done, std::chrono::milliseconds bound = readBound) = 0;

    // The desktop's keyring (Secret Service or KWallet), shared by the process.
    static SecretStore &system();
};

} // namespace quenrow
