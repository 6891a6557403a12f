#pragma once

#include "api/Consumer.h"
#include "api/ConsumerStoreError.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace quenrow {

class Clock;
class SecretStore;
class Timer;

// The registry of paired applications: consumers.json in the data folder
// (everything but the secrets, mode 0600) and two keyring items per application
// (token and webhook secret, account = upper-case id). Main thread only; every
// change is written before it returns and rolled back when the write fails.
//
// A record whose secrets the keyring cannot give right now (locked, not running)
// is kept as it is stored: carried through every write unchanged, but neither
// listed nor accepted for authentication until a retry reads its secrets.
class ConsumerStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<quenrow::Consumer> consumers READ consumers NOTIFY consumersChanged)

public:
    // The system calls behind persisting; tests replace them to inject failures.
    class FileOperations
    {
    public:
        virtual ~FileOperations() = default;
        virtual int open(const QByteArray &path, int flags, mode_t mode);
        virtual ssize_t write(int fd, const void *data, size_t size);
        virtual int fsync(int fd);
        virtual int close(int fd);
        virtual int rename(const QByteArray &from, const QByteArray &to);
        virtual int unlink(const QByteArray &path);
    };
    // Fills up to `length` bytes as getrandom(2) does: the count, or -1 and errno.
    using RandomSource = std::function<ssize_t(void *buffer, size_t length)>;

    static const QString tokenService;
    static const QString webhookSecretService;
    static constexpr std::chrono::milliseconds retryInterval {60000};
    // How long launch may wait for the keyring before it goes on without it.
    static constexpr std::chrono::milliseconds loadSecretsBudget {1000};

    ConsumerStore(SecretStore &secrets, Clock &clock, QObject *parent = nullptr);
    ~ConsumerStore() override;

    void setFileOperations(std::unique_ptr<FileOperations> operations);
    void setRandomSource(RandomSource source);

    const QList<Consumer> &consumers() const { return m_consumers; }
    // Applications kept in the file while the keyring cannot give their secrets.
    int pendingCount() const;

    void load();
    Consumer createConsumer(const QString &name, bool canReadAudio);
    void update(const Consumer &consumer);
    void revoke(const QUuid &id);
    // Compares against every listed token in constant time, without stopping at
    // a match; the last match wins.
    std::optional<Consumer> consumerByToken(const QString &token) const;

    // 32 bytes of getrandom(2) as 43 characters of unpadded URL-safe Base64.
    static QString generateSecret();
    static QString generateSecret(const RandomSource &source);

Q_SIGNALS:
    void consumersChanged();

private:
    struct Record
    {
        Consumer consumer;
        // Waiting for the keyring: written back as `storedForm`, never listed.
        bool pending = false;
        QJsonObject storedForm;
        std::optional<QString> fileToken;
        std::optional<QString> fileSecret;
    };
    struct KnownSecrets
    {
        QString token;
        QString webhookSecret;
    };
    enum class Resolution { resolved, missing, unavailable };

    Resolution resolveSecrets(Record &record, const QDeadlineTimer &deadline);
    std::optional<QString> readSecret(const QString &service, const Record &record,
                                      const QDeadlineTimer &deadline, Resolution &resolution);
    void retryPending();
    void mutate(const std::function<void(QList<Record> &)> &change);
    void persist();
    void storeSecrets();
    void storeSecret(const QString &service, const QUuid &id, const QString &value, QString &known);
    void writeFile(const QString &path, const QByteArray &bytes);
    void keepUnreadableFileAside(const QString &path, const QByteArray &tempPath);
    void publish();
    void updateRetryTimer();

    SecretStore &m_secrets;
    Clock &m_clock;
    std::unique_ptr<FileOperations> m_files;
    RandomSource m_random;
    std::unique_ptr<Timer> m_retryTimer;
    QList<Record> m_records;
    QList<Consumer> m_consumers;
    // What the keyring is known to hold, so a write touches only new or changed items.
    QHash<QUuid, KnownSecrets> m_inKeyring;
    bool m_unreadableFile = false;
};

} // namespace quenrow
