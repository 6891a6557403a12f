/*
 * Joins the source, token and registration types on top of the standard stop_source, stop_token
 * and stop_callback.
 */
#include "base/CancellationToken.h"

namespace quenrow {

CancellationToken CancellationSource::token() const
{
    return CancellationToken(m_source.get_token());
}

CancellationRegistration CancellationToken::onCancelled(std::function<void()> callback) const
{
    CancellationRegistration registration;
    // A stop_callback can be neither copied nor moved, so it lives on the heap and the
    // registration moves the pointer. If the token is already cancelled, the callback runs inside
    // this constructor.
    registration.m_callback =
        std::make_unique<CancellationRegistration::Callback>(m_token, std::move(callback));
    return registration;
}

} // namespace quenrow
