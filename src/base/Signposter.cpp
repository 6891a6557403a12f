/*
 * Writes one debug line when a named span starts and one when it ends; beginInterval() hands back
 * the name and id that endInterval() needs for the matching line.
 */
#include "base/Signposter.h"

namespace quenrow {

Signposter::Signposter(Category category)
    : m_category(category)
{ }

SignpostInterval Signposter::beginInterval(const QString &name, quint64 id)
{
    qCDebug(m_category, "%s begin %llu", qUtf8Printable(name), static_cast<unsigned long long>(id));
    return {name, id};
}

void Signposter::endInterval(const SignpostInterval &interval)
{
    qCDebug(m_category, "%s end %llu", qUtf8Printable(interval.name),
            static_cast<unsigned long long>(interval.id));
}

} // namespace quenrow
