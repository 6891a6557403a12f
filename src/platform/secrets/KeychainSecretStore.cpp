/*
 * Turns keyring requests into QtKeychain jobs on one worker thread and maps each result to a
 * SecretAnswer. Blocking calls go through run(), which queues start() on the worker through
 * m_context and waits on a future. readLater() queues the same start() but sends the answer back
 * through m_relay, so the handler runs on the thread that made the store. m_running gates both
 * paths: once shutdown() clears it, new requests are answered without reaching the worker.
 */
#include "platform/secrets/KeychainSecretStore.h"

#include "base/Logging.h"
#include "base/QueuedHandOver.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <future>
#include <utility>

namespace quenrow {

QUENROW_LOGGING_CATEGORY(lcSecretStore, "SecretStore")

namespace {

// `isRead` may be true only for a read job, because it decides the downcast that fetches the
// bytes; a successful write or removal answers done() without data. The job must still exist when
// this runs.
SecretAnswer answerOf(QKeychain::Job *job, bool isRead)
{
    const int code = job->error();
    switch (job->error()) {
    case QKeychain::NoError:
        return isRead
            ? SecretAnswer::found(static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData())
            : SecretAnswer::done();
    case QKeychain::EntryNotFound:
        return SecretAnswer::missing();
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SecretAnswer::failed(SecretStoreError::noService, job->errorString(), code);
    case QKeychain::AccessDenied:
        // libsecret and KWallet both report a locked collection this way.
        return SecretAnswer::failed(SecretStoreError::locked, job->errorString(), code);
    case QKeychain::AccessDeniedByUser:
        return SecretAnswer::failed(SecretStoreError::refused, job->errorString(), code);
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    // The two cases that break out, and any code the switch does not list, are reported as `other`
    // with the library's number kept in `code`.
    return SecretAnswer::failed(SecretStoreError::other, job->errorString(), code);
}

SecretAnswer stopped()
{
    return SecretAnswer::failed(SecretStoreError::other,
                                QStringLiteral("the keyring worker has stopped"));
}

bool isUtf8(const QByteArray &data)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() returns a lazy object: the conversion to QString is what runs the decoder, so
    // hasError() tells nothing before this line.
    const QString text = decoder.decode(data);
    return !decoder.hasError();
}

// Set by system() for shutdownSystemStore(), since a post routine is a plain function and can
// capture nothing.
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

// m_context moves to the worker, so calls queued on it run there, while m_relay stays on the
// constructing thread. m_running is set last, once the worker has been started.
KeychainSecretStore::KeychainSecretStore()
    : m_context(std::make_unique<QObject>())
    , m_relay(std::make_unique<QObject>())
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
    // The exchange lets only the first call through, as both the post routine and the destructor
    // may get here.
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

void KeychainSecretStore::readLater(const QString &service, const QString &account,
                                    QObject *context, ReadHandler done,
                                    std::chrono::milliseconds bound)
{
    Q_ASSERT(context && context->thread() == m_relay->thread());
    // Checked only on the relay's thread, where the context lives.
    const QPointer<QObject> receiver(context);
    QObject *relay = m_relay.get();
    // Whichever comes first, the answer or the bound, is the only one passed on.
    // Touched only on the worker thread.
    auto answered = std::make_shared<bool>(false);
    auto deliver = [relay, receiver, done = std::move(done), answered](const SecretAnswer &answer) {
        if (std::exchange(*answered, true))
            return;
        QMetaObject::invokeMethod(relay, handedOver([receiver, done, answer] {
                                      if (receiver)
                                          done(answer);
                                  }),
                                  Qt::QueuedConnection);
    };
    // The refusal goes through the relay as well, so `done` is never called from inside
    // readLater().
    if (!m_running) {
        deliver(stopped());
        return;
    }
    QObject *worker = m_context.get();
    QMetaObject::invokeMethod(worker, handedOver([this, worker, service, account, bound, deliver] {
                                  // The bound runs from the moment the worker takes up the
                                  // request. An answer does not cancel the timer; when it fires
                                  // later, `answered` is already true and deliver() returns.
                                  QTimer::singleShot(bound, worker, [deliver] {
                                      deliver(SecretAnswer::failed(SecretStoreError::timedOut));
                                  });
                                  start(Operation::read, service, account, {}, deliver);
                              }),
                              Qt::QueuedConnection);
}

SecretAnswer KeychainSecretStore::run(Operation operation, const QString &service,
                                      const QString &account, const QByteArray &data,
                                      std::chrono::milliseconds bound)
{
    if (!m_running)
        return stopped();
    // Items are text, as the desktop's keyring manager shows them; QtKeychain's
    // binary items do not read back through libsecret.
    if (operation == Operation::write && !isUtf8(data))
        return SecretAnswer::failed(SecretStoreError::other,
                                    QStringLiteral("only UTF-8 text can be stored"));

    // Shared with the worker, which may answer long after we stopped waiting.
    auto promise = std::make_shared<std::promise<SecretAnswer>>();
    std::future<SecretAnswer> future = promise->get_future();

    // Queued, so that the job is created on the worker, whose event loop can finish it while this
    // thread is blocked below.
    QMetaObject::invokeMethod(
        m_context.get(), handedOver([this, operation, service, account, data, promise] {
            start(operation, service, account, data,
                  [promise](const SecretAnswer &answer) { promise->set_value(answer); });
        }),
        Qt::QueuedConnection);

    // Giving up does not cancel the job: a write that takes 31 seconds against a bound of 30000 ms
    // is answered timedOut here and may still be stored.
    if (future.wait_for(bound) != std::future_status::ready)
        return SecretAnswer::failed(SecretStoreError::timedOut);
    return future.get();
}

void KeychainSecretStore::start(Operation operation, const QString &service, const QString &account,
                                const QByteArray &data, Finished finished)
{
    QKeychain::Job *job = nullptr;
    switch (operation) {
    case Operation::read:
        job = new QKeychain::ReadPasswordJob(service);
        break;
    case Operation::write: {
        auto *writeJob = new QKeychain::WritePasswordJob(service);
        // run() has already refused bytes that are not UTF-8, so this conversion loses nothing.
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
    // Connected before start() so that no result can be missed. The answer is taken inside the
    // handler, because the job deletes itself afterwards.
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [operation, finished = std::move(finished)](QKeychain::Job *done) {
                         finished(answerOf(done, operation == Operation::read));
                     });
    job->start();
}

} // namespace quenrow
