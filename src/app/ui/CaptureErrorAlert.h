#pragma once

#include "recording/RecordingServices.h"

#include <qcoro/qcorotask.h>

namespace quenrow {

// The alert of a recording the user asked for that could not start: application
// modal, opened without a nested event loop, and finished when the user closes it.
// The desktop has no privacy settings page to send the user to, so "OK" is its
// only button for every error.
class CaptureErrorAlert
{
public:
    static QCoro::Task<> show(CaptureFailure error);

    static inline const QString messageText = QStringLiteral("Quenrow can't start recording");
};

} // namespace quenrow
