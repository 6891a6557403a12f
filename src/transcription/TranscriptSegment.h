#pragma once

#include "base/Result.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quenrow {

// One stretch of recognised speech on one track. Times are seconds from the start of
// the track's audio data; both tracks of a recording start together.
struct TranscriptSegment
{
    enum class Track { mic, system };
    enum class SpeakerLabel { you, other, unknown };

    Track track = Track::mic;
    double start = 0.0;
    double end = 0.0;
    QString text;
    float confidence = 0.0f; // not clamped
    std::optional<SpeakerLabel> speakerLabel; // absent without an enrolled voice

    friend bool operator==(const TranscriptSegment &, const TranscriptSegment &) = default;

    // "You", "Others"; unknown or no label: "Speaker 1" on mic, "Speaker 2" on system.
    QString displayLabel() const;
    // The display label in square brackets, as lines for the language model carry it.
    QString llmTag() const;

    static QString rawValue(Track track);
    static QString rawValue(SpeakerLabel label);
    static std::optional<Track> trackFromRawValue(QStringView text);
    static std::optional<SpeakerLabel> speakerLabelFromRawValue(QStringView text);

    // Orders by start; a start that is not a number sorts last, so a sort stays
    // well-defined whatever the recogniser answered.
    static bool startsBefore(const TranscriptSegment &a, const TranscriptSegment &b);

    // Numbers must be finite for the object to be written; see MeetingTranscript.
    QJsonObject toJson() const;
    // Strict: every key but "speakerLabel" is required, enumerations must hold one of
    // their raw values. The error names what is wrong.
    static Result<TranscriptSegment, QString> fromJson(const QJsonObject &object);
};

} // namespace quenrow
