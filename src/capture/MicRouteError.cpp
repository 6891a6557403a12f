/*
 * Builds the microphone route errors that carry details and turns an error into readable text or a
 * plain snapshot. Each factory here fills only the fields its kind uses, and description picks its
 * text and numbers by that kind.
 */
#include "capture/MicRouteError.h"

namespace quenrow {

namespace {

template<typename Number>
QString numberOrUnavailable(const std::optional<Number> &number)
{
    // Tests presence, not value: a status of 0 prints as "0".
    return number ? QString::number(*number) : QStringLiteral("unavailable");
}

} // namespace

MicRouteError MicRouteError::setDeviceFailed(std::int32_t status)
{
    MicRouteError error(Kind::setDeviceFailed);
    error.m_status = status;
    return error;
}

MicRouteError MicRouteError::readDeviceFailed(std::optional<std::int32_t> status)
{
    MicRouteError error(Kind::readDeviceFailed);
    error.m_status = status;
    return error;
}

MicRouteError MicRouteError::selectedDeviceMismatch(std::uint32_t requested,
                                                    std::optional<std::uint32_t> actual)
{
    MicRouteError error(Kind::selectedDeviceMismatch);
    error.m_requested = requested;
    error.m_actual = actual;
    return error;
}

QString MicRouteError::description() const
{
    switch (m_kind) {
    case Kind::setDeviceFailed:
        return QStringLiteral("The selected microphone could not be bound (sound server %1).")
            .arg(numberOrUnavailable(m_status));
    case Kind::readDeviceFailed:
        return QStringLiteral("The active microphone could not be verified (sound server %1).")
            .arg(numberOrUnavailable(m_status));
    case Kind::selectedDeviceMismatch:
        // The two-argument arg fills both places in one pass. With requested 7 and no actual
        // device the text ends in "(requested 7, actual unavailable)."
        return QStringLiteral(
                   "The selected microphone did not become active (requested %1, actual %2).")
            .arg(QString::number(m_requested), numberOrUnavailable(m_actual));
    case Kind::audioUnitUnavailable:
        return QStringLiteral("The microphone audio unit could not be created.");
    case Kind::firstBufferTimedOut:
        return QStringLiteral(
            "The microphone started but produced no audio buffers within one second.");
    case Kind::configurationChangedBeforeCommit:
        return QStringLiteral("The microphone route changed before capture was ready.");
    }
    // Reached only if m_kind holds a value outside the enum, since each case above returns.
    return {};
}

CaptureErrorSnapshot MicRouteError::snapshot() const
{
    return {QStringLiteral("Quenrow.MicRoute"), qint64(m_kind), description()};
}

} // namespace quenrow
