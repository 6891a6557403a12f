#pragma once

#include "transcription/ModelInstallState.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace quenrow {

// What the model install sheet shows, worked out from the two installers' states alone
// (the sheet never looks at the disk), with the texts it shows. Plain values, so the
// rules are tested without a display.
struct ModelInstallPhase
{
    enum class Kind { intro, downloading, transitioning, installed, failed };
    enum class Model { speech, diarizer };

    Kind kind = Kind::intro;
    Model model = Model::speech; // downloading only
    ModelInstallProgress progress; // downloading only
    QString message; // failed only

    bool operator==(const ModelInstallPhase &) const = default;

    // The first matching rule decides: a speech failure hides everything; a diarizer
    // failure (when that model is required) hides a running speech download; the
    // diarizer's state is not consulted when it is not required.
    static ModelInstallPhase resolve(const ModelInstallState &parakeet,
                                     const ModelInstallState &sortformer, bool requiresSortformer,
                                     bool downloadInFlight);

    // Whether the sheet keeps the user from dismissing it casually.
    bool isBlocking() const { return kind == Kind::downloading || kind == Kind::transitioning; }

    enum class Action { dismiss, dismissInstalled, start, cancel };
    struct Button
    {
        QString title;
        Action action;
        bool isDefault = false; // also answers Return
        bool operator==(const Button &) const = default;
    };
    QList<Button> buttons() const;

    static QString title() { return QStringLiteral("Install the recording models"); }
    static QString subtitle();
    static QString modelTitle(Model model);
    // The fraction as a whole percentage, truncated ("99%" for 0.999). A fraction that
    // is not a number counts as 0; one outside 0 to 1 is held to that range.
    static QString percentText(double fraction);
    static double barFraction(double fraction);
    // Markdown: the speech-only text shows its size in bold.
    static QString introMessage(bool requiresSortformer);

    struct InfoRow
    {
        QString symbol;
        QString text;
    };
    // `dataRoot` is written with the home folder as "~".
    static QList<InfoRow> infoRows(const QString &dataRoot, const QString &homeFolder,
                                   const QString &hubHost);
};

} // namespace quenrow

Q_DECLARE_METATYPE(quenrow::ModelInstallPhase)
