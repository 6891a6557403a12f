#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quenrow {

// The texts and choices of the Sound pane.
class SoundPaneText
{
public:
    struct Choice
    {
        qint64 value;
        QString label;
    };

    static const QString title;
    static const QString subtitle;
    // The soundName of an imported sound is this prefix and the file name.
    static const QString customPrefix;
    static const QString importFailedPrefix;

    static const QList<Choice> &repeatChoices();
    static const QList<Choice> &stopChoices();
    // The choice for a stored value; none when no choice has it.
    static std::optional<int> choiceIndex(const QList<Choice> &choices, qint64 value);

    static bool isCustom(const QString &soundName);
    // What follows the prefix of a custom soundName.
    static QString customFileName(const QString &soundName);
    static QString customSoundName(const QString &fileName);
    // An imported file as the picker lists it: its name without the extension.
    static QString customLabel(const QString &fileName);

    // The file dialog's filter: every audio type's glob patterns that the system
    // knows, since Qt's type filters take no "audio/*".
    static QString audioNameFilter();
    static QStringList audioGlobPatterns();

    SoundPaneText() = delete;
};

} // namespace quenrow
