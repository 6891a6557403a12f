/*
 * Holds one microphone route failure as a value: a kind plus the numbers that go with it. The
 * constructor from a kind is private, so new errors come from the named factories, which keep kind
 * and details consistent. Details that a kind does not use stay at their defaults, so read kind()
 * before relying on the other accessors.
 */
#pragma once

#include "capture/CaptureErrorSnapshot.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace quenrow {

// A failure of the microphone path; it reaches the user wrapped in
// AudioCaptureError::micEngineFailed.
class MicRouteError
{
public:
    // The order matters: snapshot() uses the position as its code, 0 for setDeviceFailed up to 5
    // for configurationChangedBeforeCommit, so a case added in the middle shifts the codes after
    // it.
    enum class Kind {
        setDeviceFailed,
        readDeviceFailed,
        selectedDeviceMismatch,
        audioUnitUnavailable,
        firstBufferTimedOut,
        configurationChangedBeforeCommit,
    };

    static MicRouteError setDeviceFailed(std::int32_t status);
    static MicRouteError readDeviceFailed(std::optional<std::int32_t> status);
    static MicRouteError selectedDeviceMismatch(std::uint32_t requested,
                                                std::optional<std::uint32_t> actual);
    static MicRouteError audioUnitUnavailable()
    {
        return MicRouteError(Kind::audioUnitUnavailable);
    }
    static MicRouteError firstBufferTimedOut() { return MicRouteError(Kind::firstBufferTimedOut); }
    static MicRouteError configurationChangedBeforeCommit()
    {
        return MicRouteError(Kind::configurationChangedBeforeCommit);
    }

    Kind kind() const { return m_kind; }
    std::optional<std::int32_t> status() const { return m_status; }
    std::uint32_t requestedDevice() const { return m_requested; }
    std::optional<std::uint32_t> actualDevice() const { return m_actual; }

    QString description() const;
    // The error as a plain value, with the domain "Quenrow.MicRoute" and the
    // case's position as its code.
    CaptureErrorSnapshot snapshot() const;

    bool operator==(const MicRouteError &) const = default;

private:
    explicit MicRouteError(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind;
    std::optional<std::int32_t> m_status;
    // Not optional, so it reads 0 for the kinds that name no requested device.
    std::uint32_t m_requested = 0;
    std::optional<std::uint32_t> m_actual;
};

} // namespace quenrow
