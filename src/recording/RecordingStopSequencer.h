#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

namespace quenrow {

// The order in which a stop hands over to the live transcript: its drain may only
// end once the track files are closed, and it must end whatever the close did.
class RecordingStopSequencer
{
public:
    RecordingStopSequencer() = delete;

    // Awaits `closeCapture`, then `drainLiveASR` whether the close returned or threw,
    // then answers the close's result or rethrows its error.
    template<typename T>
    static QCoro::Task<T> closeCaptureThenDrain(std::function<QCoro::Task<T>()> closeCapture,
                                                std::function<QCoro::Task<>()> drainLiveASR)
    {
        std::optional<T> result;
        std::exception_ptr thrown;
        try {
            auto close = closeCapture();
            result.emplace(co_await std::move(close));
        } catch (...) {
            thrown = std::current_exception();
        }
        auto drain = drainLiveASR();
        co_await std::move(drain);
        if (thrown)
            std::rethrow_exception(thrown);
        co_return std::move(*result);
    }
};

} // namespace quenrow
