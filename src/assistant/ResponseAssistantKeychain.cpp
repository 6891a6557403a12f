/*
 * Keeps one key in a secret store and answers callers from a copy in memory. Background reads
 * report through takeAnswer, while setKey and deleteKey update the copy through remember and then
 * start a read to confirm it. Each read takes a new generation number, so only the answer to the
 * newest one counts.
 */
#include "assistant/ResponseAssistantKeychain.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace quenrow {

const QString ResponseAssistantKeychain::account = QStringLiteral("default");

ResponseAssistantKeychain::ResponseAssistantKeychain(const QString &service, SecretStore &store,
                                                     QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_store(store)
{
    readInBackground();
}

ResponseAssistantKeychain::~ResponseAssistantKeychain() = default;

std::optional<QString> ResponseAssistantKeychain::getKey()
{
    retryWhenUnavailable();
    if (m_status != Status::keyStored)
        return std::nullopt;
    // Stateless makes a UTF-8 sequence cut off at the end an error instead of holding it for a
    // later call. Bytes that fail to decode give no key.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString key = decoder.decode(m_data);
    if (decoder.hasError())
        return std::nullopt;
    return key;
}

bool ResponseAssistantKeychain::hasKey()
{
    retryWhenUnavailable();
    return m_status == Status::keyStored;
}

void ResponseAssistantKeychain::setKey(const QString &text)
{
    const QString key = text.trimmed();
    // Text that is empty or only whitespace removes the stored key.
    if (key.isEmpty()) {
        deleteKey();
        return;
    }
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray data = encoder.encode(key);
    if (encoder.hasError())
        raise(ResponseAssistantKeychainError::encodingFailed());

    const SecretAnswer answer = m_store.write(m_service, account, data);
    if (answer.ok())
        remember(Status::keyStored, data);
    // Confirm what the keyring now holds, whatever the write answered.
    readInBackground();
    // Raised last, so the confirming read is already under way.
    if (!answer.ok())
        raise(ResponseAssistantKeychainError::keychainStatus(answer));
}

void ResponseAssistantKeychain::deleteKey()
{
    const SecretAnswer answer = m_store.remove(m_service, account);
    // Any answer but unavailable is remembered as no key.
    if (!answer.unavailable())
        remember(Status::noKey);
    readInBackground();
    if (answer.unavailable())
        raise(ResponseAssistantKeychainError::keychainStatus(answer));
}

void ResponseAssistantKeychain::readInBackground()
{
    const quint64 generation = ++m_generation;
    m_reading = true;
    m_store.readLater(m_service, account, this, [this, generation](const SecretAnswer &answer) {
        takeAnswer(generation, answer);
    });
}

void ResponseAssistantKeychain::takeAnswer(quint64 generation, const SecretAnswer &answer)
{
    // If a second read starts before the first answers, the first answer is dropped and m_reading
    // stays true until the second arrives.
    if (generation != m_generation)
        return;
    m_reading = false;
    if (answer.ok()) {
        remember(Status::keyStored, answer.data);
    } else if (answer.notFound()) {
        remember(Status::noKey);
    } else {
        // What this process saved or removed itself stays known while the
        // keyring cannot confirm it.
        m_lastFailure = answer;
        Q_EMIT changed();
    }
}

void ResponseAssistantKeychain::remember(Status status, const QByteArray &data)
{
    m_status = status;
    m_data = data;
    Q_EMIT changed();
}

void ResponseAssistantKeychain::retryWhenUnavailable()
{
    // Checking m_reading keeps repeated getKey and hasKey calls from each starting another read
    // and outdating the pending one.
    if (m_status == Status::unavailable && !m_reading)
        readInBackground();
}

} // namespace quenrow
