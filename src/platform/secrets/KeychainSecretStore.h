#pragma once

#include "platform/secrets/SecretStore.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace quenrow {

// SecretStore over QtKeychain (Secret Service through libsecret, or KWallet),
// never falling back to a plain-text file. QtKeychain's jobs are asynchronous and
// need an event loop, so they run on a worker thread of their own; the caller
// waits for the answer on a future, bounded, without an event loop of its own.
// An answer that comes after the bound is dropped. QtKeychain keeps state bound
// to the thread of its first job, so a process has one of these:
// SecretStore::system().
class KeychainSecretStore : public SecretStore
{
public:
    KeychainSecretStore();
    ~KeychainSecretStore() override;
    KeychainSecretStore(const KeychainSecretStore &) = delete;
    KeychainSecretStore &operator=(const KeychainSecretStore &) = delete;

    SecretAnswer read(const QString &service, const QString &account,
                      std::chrono::milliseconds bound = readBound) override;
    SecretAnswer write(const QString &service, const QString &account, const QByteArray &data,
                       std::chrono::milliseconds bound = writeBound) override;
    SecretAnswer remove(const QString &service, const QString &account,
                        std::chrono::milliseconds bound = writeBound) override;
    void readLater(const QString &service, const QString &account, QObject *context,
                   ReadHandler done, std::chrono::milliseconds bound = readBound) override;

    // Ends the worker; later calls answer "unavailable" at once.
    void shutdown();

private:
    enum class Operation { read, write, remove };
    using Finished = std::function<void(const SecretAnswer &)>;
    SecretAnswer run(Operation operation, const QString &service, const QString &account,
                     const QByteArray &data, std::chrono::milliseconds bound);
    // Starts the job on the worker; `finished` runs there.
    void start(Operation operation, const QString &service, const QString &account,
               const QByteArray &data, Finished finished);

    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    // Lives on the thread that made the store; readLater's answers reach their
    // caller through it, since the caller's context may go at any time.
    std::unique_ptr<QObject> m_relay;
    std::atomic<bool> m_running {false};
};

} // namespace quenrow
