/*
 * Picks one phase from a pair of install states and supplies the buttons, texts and bar values
 * that go with it. resolve() tests the states in a fixed order, so moving a test changes what the
 * user sees; buttons() then depends on the resulting kind alone. The text and bar functions are
 * static and work from their arguments only.
 */
#include "transcription/ModelInstallPhase.h"

#include <algorithm>
#include <cmath>

namespace quenrow {

using StateKind = ModelInstallState::Kind;

ModelInstallPhase ModelInstallPhase::resolve(const ModelInstallState &parakeet,
                                             const ModelInstallState &sortformer,
                                             bool requiresSortformer, bool downloadInFlight)
{
    if (parakeet.kind == StateKind::failed)
        return {Kind::failed, Model::speech, {}, parakeet.message};
    // The model stays at speech although the diarizer failed, because that member counts only
    // while downloading.
    if (requiresSortformer && sortformer.kind == StateKind::failed)
        return {Kind::failed, Model::speech, {}, sortformer.message};
    if (parakeet.kind == StateKind::downloading)
        return {Kind::downloading, Model::speech, parakeet.progress, {}};
    if (parakeet.kind == StateKind::notInstalled)
        return {Kind::intro, Model::speech, {}, {}};
    // Only an installed speech model gets this far, its three other kinds having returned above.
    if (!requiresSortformer)
        return {Kind::installed, Model::speech, {}, {}};
    switch (sortformer.kind) {
    case StateKind::downloading:
        return {Kind::downloading, Model::diarizer, sortformer.progress, {}};
    case StateKind::installed:
        return {Kind::installed, Model::speech, {}, {}};
    // Only notInstalled is left, as a failed diarizer returned earlier. With a download in flight
    // this is the gap between the end of the speech model and the diarizer's first report;
    // transitioning keeps Cancel on show there instead of dropping back to the intro and its
    // download button.
    default:
        return {downloadInFlight ? Kind::transitioning : Kind::intro, Model::speech, {}, {}};
    }
}

QList<ModelInstallPhase::Button> ModelInstallPhase::buttons() const
{
    switch (kind) {
    case Kind::intro:
        return {{QStringLiteral("Not now"), Action::dismiss, false},
                {QStringLiteral("Download and install"), Action::start, true}};
    case Kind::downloading:
    case Kind::transitioning:
        // Not a default button, so Return does not cancel a running download.
        return {{QStringLiteral("Cancel"), Action::cancel, false}};
    case Kind::installed:
        return {{QStringLiteral("Continue"), Action::dismissInstalled, true}};
    case Kind::failed:
        return {{QStringLiteral("Close"), Action::dismiss, false},
                {QStringLiteral("Retry"), Action::start, true}};
    }
    // Reached only by a value outside the enumerators. Without a default label in the switch,
    // compilers can warn when a new kind is not handled.
    return {};
}

QString ModelInstallPhase::subtitle()
{
    return QStringLiteral(
        "First-time setup, one download. Everything runs on your computer after this.");
}

QString ModelInstallPhase::modelTitle(Model model)
{
    return model == Model::speech ? QStringLiteral("Transcription model")
                                  : QStringLiteral("Speaker-diarization model");
}

double ModelInstallPhase::barFraction(double fraction)
{
    // Comparisons with NaN are false, so std::clamp would let it through, and the cast to int in
    // percentText() would then be undefined.
    if (std::isnan(fraction))
        return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

QString ModelInstallPhase::percentText(double fraction)
{
    // Truncation turns 0.996 into 99%, where rounding would already claim 100%. Binary fractions
    // can also land one lower than expected: 0.29 * 100 is slightly under 29 and shows as 28%.
    return QString::number(static_cast<int>(std::trunc(barFraction(fraction) * 100))) + u'%';
}

QString ModelInstallPhase::introMessage(bool requiresSortformer)
{
    if (!requiresSortformer)
        return QStringLiteral(
            "Quenrow needs the Parakeet TDT v3 speech-recognition model to transcribe your "
            "meetings on-device. It ships from NVIDIA via HuggingFace, about **2.5 GB**, and "
            "takes a few minutes on a fast connection.");
    return QStringLiteral(
        "Quenrow needs the Parakeet TDT v3 speech-recognition model (~2.5 GB) and the "
        "streaming Sortformer speaker-diarization model (~470 MB). Both ship from HuggingFace "
        "and take a few minutes on a fast connection.");
}

QList<ModelInstallPhase::InfoRow> ModelInstallPhase::infoRows(const QString &dataRoot,
                                                              const QString &homeFolder,
                                                              const QString &hubHost)
{
    QString shown = dataRoot;
    // The added slash limits the match to whole folder names: home "/home/a" shortens
    // "/home/a/data" to "~/data" but leaves "/home/ab/data" alone. An empty home is excluded
    // because "/" alone would match every absolute path.
    if (!homeFolder.isEmpty() && shown.startsWith(homeFolder + u'/'))
        shown = u'~' + shown.mid(homeFolder.size());
    if (!shown.endsWith(u'/'))
        shown += u'/';
    return {
        {QStringLiteral("internaldrive"),
         QStringLiteral("Stored inside Quenrow's data folder at ") + shown},
        {QStringLiteral("network"),
         QStringLiteral("Downloaded once from ") + hubHost
             + QStringLiteral(", then never touched again")},
        {QStringLiteral("cpu"), QStringLiteral("Runs on the CPU, ~15× real-time")},
    };
}

} // namespace quenrow
