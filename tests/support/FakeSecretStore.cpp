/*
 * Answers the SecretStore calls from a map keyed by service and account. Reads, writes and
 * removals first pass through injected(), which logs the call and may put a failure in place of
 * the answer; a write or removal that fails this way leaves the map untouched. Deferred reads are
 * looked up the same way, then delivered later. setItem(), item() and contains() reach the map
 * directly, so they are neither logged nor made to fail.
 */
#include "FakeSecretStore.h"

#include <QTimer>

#include <utility>

namespace quenrow::test {

std::optional<SecretAnswer> FakeSecretStore::injected(const Call &call)
{
    m_calls << call;
    return m_failure ? m_failure(call) : std::nullopt;
}

SecretAnswer FakeSecretStore::lookUp(const Call &call)
{
    if (auto answer = injected(call))
        return *answer;
    const auto it = m_items.constFind({call.service, call.account});
    return it == m_items.cend() ? SecretAnswer::missing() : SecretAnswer::found(*it);
}

SecretAnswer FakeSecretStore::read(const QString &service, const QString &account,
                                   std::chrono::milliseconds bound)
{
    return lookUp({Operation::read, service, account, bound});
}

void FakeSecretStore::readLater(const QString &service, const QString &account, QObject *context,
                                ReadHandler done, std::chrono::milliseconds bound)
{
    // The answer is fixed here: a write, a removal or a heal() before delivery does not change
    // what the handler gets.
    const SecretAnswer answer = lookUp({Operation::read, service, account, bound, true});
    if (m_holdReads) {
        m_heldReads.append({context, std::move(done), answer});
        return;
    }
    // The handler runs from the event loop, not inside this call, and is dropped if the context is
    // destroyed first.
    QTimer::singleShot(0, context, [done = std::move(done), answer] { done(answer); });
}

void FakeSecretStore::releaseHeldReads()
{
    // The list is emptied before the handlers run, so one that asks for another held read adds to
    // the new list and cannot disturb this loop.
    const QList<HeldRead> held = std::exchange(m_heldReads, {});
    for (const HeldRead &read : held) {
        // The pointer is null once the context was destroyed while its read was held.
        if (read.context)
            read.done(read.answer);
    }
}

SecretAnswer FakeSecretStore::write(const QString &service, const QString &account,
                                    const QByteArray &data, std::chrono::milliseconds bound)
{
    if (auto answer = injected({Operation::write, service, account, bound}))
        return *answer;
    m_items.insert({service, account}, data);
    return SecretAnswer::done();
}

SecretAnswer FakeSecretStore::remove(const QString &service, const QString &account,
                                     std::chrono::milliseconds bound)
{
    if (auto answer = injected({Operation::remove, service, account, bound}))
        return *answer;
    // The map reports how many entries it removed, so removing the same item twice answers done,
    // then missing.
    return m_items.remove({service, account}) ? SecretAnswer::done() : SecretAnswer::missing();
}

void FakeSecretStore::fail(std::optional<Operation> operation, const SecretAnswer &answer)
{
    m_failure = [operation, answer](const Call &call) -> std::optional<SecretAnswer> {
        // An empty answer lets calls of other operations go on to the map.
        if (operation && call.operation != *operation)
            return std::nullopt;
        return answer;
    };
}

bool FakeSecretStore::contains(const QString &service, const QString &account) const
{
    return m_items.contains({service, account});
}

QByteArray FakeSecretStore::item(const QString &service, const QString &account) const
{
    // An absent item reads as an empty array, as does one stored empty; contains() tells them
    // apart.
    return m_items.value({service, account});
}

void FakeSecretStore::setItem(const QString &service, const QString &account,
                              const QByteArray &data)
{
    m_items.insert({service, account}, data);
}

QList<FakeSecretStore::Call> FakeSecretStore::calls(Operation operation) const
{
    QList<Call> matching;
    for (const Call &call : m_calls) {
        if (call.operation == operation)
            matching << call;
    }
    return matching;
}

} // namespace quenrow::test
