/*
 * Reduces the four possible causes of a failed microphone start to one text or one
 * AudioCaptureError. Both methods visit the variant with one lambda per alternative, so a new
 * alternative that no lambda accepts does not compile until it is handled here.
 */
#include "capture/MicStartError.h"

namespace quenrow {

namespace {

// Merges several lambdas into one callable, so the type held by the variant picks the lambda. The
// using line puts their call operators into one overload set; without it the call would be
// ambiguous.
template<class... Ts>
struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template<class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

CaptureErrorSnapshot snapshot(const SoundServerError &error)
{
    return {QStringLiteral("Quenrow.SoundServer"), error.status(), error.message};
}

CaptureErrorSnapshot snapshot(MicInputFormatPolicy::ValidationError error)
{
    return {QStringLiteral("Quenrow.MicInputFormatPolicy"), qint64(error),
            MicInputFormatPolicy::description(error)};
}

} // namespace

QString MicStartError::description() const
{
    return std::visit(
        Overloaded {[](const AudioCaptureError &error) { return error.description(); },
                    [](const MicRouteError &error) { return error.description(); },
                    [](MicInputFormatPolicy::ValidationError error) {
                        return MicInputFormatPolicy::description(error);
                    },
                    [](const SoundServerError &error) { return error.message; }},
        m_underlying);
}

AudioCaptureError MicStartError::toCaptureError() const
{
    return std::visit(Overloaded {[](const AudioCaptureError &error) { return error; },
                                  [](const MicRouteError &error) {
                                      // A route error is passed on as it is, while the next two
                                      // causes are first flattened into a snapshot with a domain
                                      // of their own.
                                      return AudioCaptureError::micEngineFailed(error);
                                  },
                                  [](MicInputFormatPolicy::ValidationError error) {
                                      return AudioCaptureError::micEngineFailed(snapshot(error));
                                  },
                                  [](const SoundServerError &error) {
                                      return AudioCaptureError::micEngineFailed(snapshot(error));
                                  }},
                      m_underlying);
}

} // namespace quenrow
