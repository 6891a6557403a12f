#pragma once

#include "assistant/ResponseAssistantKeychainError.h"
#include "platform/secrets/SecretStore.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace quenrow {

// One provider's API key in the user's keyring: one item, named by the
// provider's service and the account "default". Reads never wait for the
// keyring: getKey() and hasKey() answer from a copy in memory that a read in the
// background fills when the store is made and after every save or remove. A
// keyring that cannot answer (locked, absent, silent) is told apart from one
// that holds no key, and is asked again the next time the key is wanted.
//
// Saving and removing wait for the keyring (at most 30 s) and throw the
// provider's own error type. Main thread only.
class ResponseAssistantKeychain : public QObject
{
    Q_OBJECT

public:
    static const QString account;

    enum class Status {
        unavailable, // the keyring has not answered (yet), or could not
        noKey,
        keyStored, // whatever its bytes
    };

    ~ResponseAssistantKeychain() override;

    const QString &service() const { return m_service; }

    // The stored key; none when there is none, the keyring has not answered,
    // or the item is not UTF-8 text. Never trimmed: it is stored trimmed.
    std::optional<QString> getKey();
    bool hasKey();
    Status status() const { return m_status; }
    // Why the keyring last could not answer; while the first read is still on
    // its way, isReading() is true and this says nothing.
    const SecretAnswer &lastFailure() const { return m_lastFailure; }
    bool isReading() const { return m_reading; }

    // Stores the key trimmed of white space and line breaks, over the item that
    // may be there (never removed first, so a refused write keeps the old key).
    // A blank text removes the key.
    void setKey(const QString &text);
    // A missing key counts as removed.
    void deleteKey();

Q_SIGNALS:
    // The copy in memory changed, or the keyring's answer did.
    void changed();

protected:
    ResponseAssistantKeychain(const QString &service, SecretStore &store, QObject *parent);
    [[noreturn]] virtual void raise(const ResponseAssistantKeychainError &error) const = 0;

private:
    void readInBackground();
    void takeAnswer(quint64 generation, const SecretAnswer &answer);
    void remember(Status status, const QByteArray &data = {});
    void retryWhenUnavailable();

    const QString m_service;
    SecretStore &m_store;
    Status m_status = Status::unavailable;
    QByteArray m_data;
    SecretAnswer m_lastFailure;
    bool m_reading = false;
    // Raised by every read started: only the newest read's answer counts, since
    // an older one may predate a save or remove made since.
    quint64 m_generation = 0;
};

} // namespace quenrow
