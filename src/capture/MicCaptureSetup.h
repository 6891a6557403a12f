#pragma once

#include "capture/CaptureGenerationGate.h"
#include "capture/MicBoundRoute.h"
#include "capture/MicCallbackMonitor.h"
#include "capture/MicEngineHandle.h"
#include "capture/MicObserverHandle.h"

#include <memory>

namespace quenrow {

// A committed microphone path: its running engine, the registration of its
// route-change handler, its watchdog, the gate generation it writes under and
// the route it runs on. Held by the recording; replaced by recovery.
struct MicCaptureSetup
{
    std::shared_ptr<MicEngineHandle> engine;
    std::shared_ptr<MicObserverHandle> observer;
    std::shared_ptr<MicCallbackMonitor> monitor;
    CaptureGenerationGate::Generation generation = 0;
    MicBoundRoute route;
};

} // namespace quenrow
