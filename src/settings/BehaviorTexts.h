#pragma once

#include "settings/PaneValues.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace quenrow {

// The texts, labels and slider rules of the Behavior pane.
class BehaviorTexts
{
public:
    // The pane's integer sliders. Each moves in whole steps of its range.
    enum class Slider { maxRecordingMinutes, nudgeThreshold, nudgeAutoDismiss, nudgeRepeat };
    using SliderRange = quenrow::SliderRange;

    static const QString title;
    static const QString subtitle;

    static const QString recorderSection;
    static const QString linksSection;
    static const QString lifecycleSection;
    static const QString shortcutSection;
    static const QString traySection;
    static const QString doNotDisturbSection;
    static const QString updatesSection;
    static const QString startupSection;
    static const QString syncSection;

    static const QString autoRecordTitle;
    static const QString autoStopTitle;
    static const QString maxRecordingTitle;
    static const QString maxRecordingCaption;
    static const QString nudgeTitle;
    static const QString nudgeCaption;
    static const QString nudgeThresholdTitle;
    static const QString nudgeAutoDismissTitle;
    static const QString nudgeRepeatTitle;
    static const QString microphoneTitle;
    static const QString microphoneCaption;

    static const QString voiceTitle;
    static const QString enrollButton;
    static const QString reenrollButton;
    static const QString clearButton;

    static const QString openLinksTitle;
    static const QString systemDefault;
    static const QString autoDismissAtStartTitle;
    static const QString smartSilenceTitle;
    static const QString smartSilenceCaption;
    static const QString quizTitle;
    static const QString quizCaption;
    static const QString shortcutNameTitle;
    static const QString runTitle;
    static const QString countdownTitle;
    static const QString tomorrowTitle;
    static const QString tomorrowCaption;
    static const QString previewButton;
    static const QString previewSymbol;
    static const QString doNotDisturbTitle;
    static const QString doNotDisturbCaption;
    static const QString betaTitle;
    static const QString betaCaption;
    static const QString launchAtLoginTitle;
    static const QString launchAtLoginFailedPrefix;
    static const QString sharedFolderTitle;
    static const QString sharedFolderCaption;
    static const QString chooseButton;
    static const QString useDefaultButton;

    // The auto-record caption; without consent it says when recording begins.
    static QString autoRecordCaption(bool consentGiven);
    // Both values in whole minutes, fraction dropped.
    static QString autoStopCaption(qint64 graceSeconds, qint64 silenceSeconds);
    // "45 min" below an hour, "1.5 h" from an hour on.
    static QString maxRecordingLabel(qint64 minutes);
    static QString thresholdLabel(qint64 seconds);
    // "Never" at 0.
    static QString autoDismissLabel(qint64 seconds);
    static QString autoDismissCaption(qint64 seconds);
    // "Off" at 0.
    static QString repeatLabel(qint64 seconds);
    static QString repeatCaption(qint64 seconds);
    // The microphone picker's first row, naming the default input when one is known.
    static QString systemDefaultMicrophone(const std::optional<QString> &name);

    // The "Run" picker's minutes, in order.
    static const QList<qint64> &runChoices();
    static QString runOption(qint64 minutes);
    // Names the folder the Shortcut runner starts executables from.
    static QString shortcutCaption(const QString &shortcutsFolder, const QString &home);
    // `path` with a leading home folder written as "~".
    static QString withTilde(const QString &path, const QString &home);

    static SliderRange range(Slider slider);
    // What moving `slider` to `value` (in the setting's own units) stores: value
    // over the step rounded half away from zero, times the step, held inside the
    // range where the slider clamps.
    static qint64 sliderWrite(Slider slider, double value);

    // The voice-enrollment row's status line.
    static QString voiceStatus(bool didEnrollVoice, const std::optional<QDateTime> &enrolledAt,
                               const QDateTime &now, const QLocale &locale = QLocale());
    // `date` against `now` in the largest whole unit that fits ("2 hr. ago"), in the
    // short style of `locale`.
    static QString relativeTime(const QDateTime &date, const QDateTime &now,
                                const QLocale &locale = QLocale());

    BehaviorTexts() = delete;
};

} // namespace quenrow
