#include "platform/secrets/KeychainSecretStore.h"

#include "base/Logging.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <qt6keychain/keychain.h>

#include <future>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcSecretStore, "SecretStore")

namespace {

SecretAnswer answerOf(QKeychain::Job *job, bool isRead)
{
    switch (job->error()) {
    case QKeychain::NoError:
        return isRead
            ? SecretAnswer::found(static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData())
            : SecretAnswer::done();
    case QKeychain::EntryNotFound:
        return SecretAnswer::missing();
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SecretAnswer::failed(SecretStoreError::noService, job->errorString());
    case QKeychain::AccessDenied:
        // libsecret and KWallet both report a locked collection this way.
        return SecretAnswer::failed(SecretStoreError::locked, job->errorString());
    case QKeychain::AccessDeniedByUser:
        return SecretAnswer::failed(SecretStoreError::refused, job->errorString());
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return SecretAnswer::failed(SecretStoreError::other, job->errorString());
}

bool isUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(data);
    return !decoder.hasError();
}

KeychainSecretStore *systemStore = nullptr;

void shutdownSystemStore()
{
    if (systemStore)
        systemStore->shutdown();
}

} // namespace

SecretStore &SecretStore::system()
{
    // Built once and never destroyed: QtKeychain keeps per-thread state of its
    // own, so the process keeps one worker for its whole life and stops it when
    // the application object goes.
    static KeychainSecretStore *store = [] {
        systemStore = new KeychainSecretStore;
        qAddPostRoutine(shutdownSystemStore);
        return systemStore;
    }();
    return *store;
}

KeychainSecretStore::KeychainSecretStore()
    : m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("org.quenrow.Quenrow.keyring"));
    m_context->moveToThread(&m_thread);
    m_thread.start();
    m_running = true;
}

KeychainSecretStore::~KeychainSecretStore()
{
    shutdown();
}

void KeychainSecretStore::shutdown()
{
    if (!m_running.exchange(false))
        return;
    m_thread.quit();
    // A backend stuck in a blocking bus call must not hold the exit for long.
    if (!m_thread.wait(QDeadlineTimer(2000)))
        qCWarning(lcSecretStore) << "Keyring worker did not stop in time";
}

SecretAnswer KeychainSecretStore::read(const QString &service, const QString &account,
                                       std::chrono::milliseconds bound)
{
    return run(Operation::read, service, account, {}, bound);
}

SecretAnswer KeychainSecretStore::write(const QString &service, const QString &account,
                                        const QByteArray &data, std::chrono::milliseconds bound)
{
    return run(Operation::write, service, account, data, bound);
}

SecretAnswer KeychainSecretStore::remove(const QString &service, const QString &account,
                                         std::chrono::milliseconds bound)
{
    return run(Operation::remove, service, account, {}, bound);
}

SecretAnswer KeychainSecretStore::run(Operation operation, const QString &service,
                                      const QString &account, const QByteArray &data,
                                      std::chrono::milliseconds bound)
{
    if (!m_running)
        return SecretAnswer::failed(SecretStoreError::other,
                                    QStringLiteral("the keyring worker has stopped"));
    // Items are text, as the desktop's keyring manager shows them; QtKeychain's
    // binary items do not read back through libsecret.
    if (operation == Operation::write && !isUtf8(data))
        return SecretAnswer::failed(SecretStoreError::other,
                                    QStringLiteral("only UTF-8 text can be stored"));

    // Shared with the worker, which may answer long after we stopped waiting.
    auto promise = std::make_shared<std::promise<SecretAnswer>>();
    std::future<SecretAnswer> future = promise->get_future();

    QMetaObject::invokeMethod(
        m_context.get(),
        [operation, service, account, data, promise] {
            QKeychain::Job *job = nullptr;
            switch (operation) {
            case Operation::read:
                job = new QKeychain::ReadPasswordJob(service);
                break;
            case Operation::write: {
                auto *writeJob = new QKeychain::WritePasswordJob(service);
                writeJob->setTextData(QString::fromUtf8(data));
                job = writeJob;
                break;
            }
            case Operation::remove:
                job = new QKeychain::DeletePasswordJob(service);
                break;
            }
            job->setKey(account);
            job->setInsecureFallback(false);
            job->setAutoDelete(true);
            QObject::connect(job, &QKeychain::Job::finished, job,
                             [operation, promise](QKeychain::Job *finished) {
                                 promise->set_value(
                                     answerOf(finished, operation == Operation::read));
                             });
            job->start();
        },
        Qt::QueuedConnection);

    if (future.wait_for(bound) != std::future_status::ready)
        return SecretAnswer::failed(SecretStoreError::timedOut);
    return future.get();
}

} // namespace quenrow
