#pragma once

#include "capture/CaptureErrorSnapshot.h"

#include <QMetaType>
#include <QString>

namespace quenrow {

// How a bounded platform call ended: the first of its answer, its deadline and
// the caller's cancellation.
struct BoundedCaptureOperationOutcome
{
    enum class Kind { failed, completed, timedOut, cancelled };

    Kind kind = Kind::completed;
    // Set for `failed` only.
    CaptureErrorSnapshot error;

    static BoundedCaptureOperationOutcome failed(CaptureErrorSnapshot error)
    {
        return {Kind::failed, std::move(error)};
    }
    static BoundedCaptureOperationOutcome completed() { return {Kind::completed, {}}; }
    static BoundedCaptureOperationOutcome timedOut() { return {Kind::timedOut, {}}; }
    static BoundedCaptureOperationOutcome cancelled() { return {Kind::cancelled, {}}; }

    // For log lines: "completed", "timedOut", "cancelled" or "failed(<message>)".
    QString description() const;

    bool operator==(const BoundedCaptureOperationOutcome &) const = default;
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::BoundedCaptureOperationOutcome::Kind)
