/*
 * Supplies the Sound pane's texts and choices, translates between imported file names and stored
 * sound names, and builds the file dialog's filter from the system's MIME database. An imported
 * sound is told apart by its prefix alone; whether the file exists is not checked here.
 */
#include "settings/SoundPaneText.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace quenrow {

const QString SoundPaneText::title = QStringLiteral("Sound");
const QString SoundPaneText::subtitle =
    QStringLiteral("Pick the alert tone, repeat cadence, or import your own.");
const QString SoundPaneText::customPrefix = QStringLiteral("custom:");
const QString SoundPaneText::importFailedPrefix =
    QStringLiteral("Quenrow: failed to import sound: ");

const QList<SoundPaneText::Choice> &SoundPaneText::repeatChoices()
{
    static const QList<Choice> choices = [] {
        QList<Choice> list;
        for (const qint64 seconds : {4, 6, 8, 10, 15, 20})
            list.append({seconds, QString::number(seconds) + QStringLiteral(" seconds")});
        return list;
    }();
    return choices;
}

const QList<SoundPaneText::Choice> &SoundPaneText::stopChoices()
{
    static const QList<Choice> choices {
        {60, QStringLiteral("1 minute")},     {120, QStringLiteral("2 minutes")},
        {300, QStringLiteral("5 minutes")},   {600, QStringLiteral("10 minutes")},
        {1800, QStringLiteral("30 minutes")}, {0, QStringLiteral("Never")},
    };
    return choices;
}

std::optional<int> SoundPaneText::choiceIndex(const QList<Choice> &choices, qint64 value)
{
    for (int i = 0; i < choices.size(); ++i) {
        if (choices[i].value == value)
            return i;
    }
    return std::nullopt;
}

bool SoundPaneText::isCustom(const QString &soundName)
{
    return soundName.startsWith(customPrefix);
}

QString SoundPaneText::customFileName(const QString &soundName)
{
    // "custom:bell.wav" gives "bell.wav"; a name without the prefix gives an empty string.
    return isCustom(soundName) ? soundName.mid(customPrefix.size()) : QString();
}

QString SoundPaneText::customSoundName(const QString &fileName)
{
    return customPrefix + fileName;
}

QString SoundPaneText::customLabel(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(u'.');
    // Only the last extension goes, so "a.b.wav" becomes "a.b". A dot in first place does not
    // count, or ".wav" would be left with an empty label.
    return dot > 0 ? fileName.left(dot) : fileName;
}

QStringList SoundPaneText::audioGlobPatterns()
{
    QStringList patterns;
    for (const QMimeType &type : QMimeDatabase().allMimeTypes()) {
        if (!type.name().startsWith(QStringLiteral("audio/")))
            continue;
        for (const QString &pattern : type.globPatterns()) {
            // Several audio types can share a pattern, so repeats are left out.
            if (!patterns.contains(pattern))
                patterns << pattern;
        }
    }
    patterns.sort();
    return patterns;
}

QString SoundPaneText::audioNameFilter()
{
    // Qt expects the patterns inside the parentheses to be separated by spaces.
    return QStringLiteral("Audio files (") + audioGlobPatterns().join(u' ') + u')';
}

} // namespace quenrow
