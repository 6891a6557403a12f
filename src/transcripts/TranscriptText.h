#pragma once

#include "base/RgbaColor.h"
#include "transcription/TranscriptSegment.h"

#include <QList>
#include <QString>

namespace quenrow {

// The texts of a transcript as the Transcripts window shows and copies them.
class TranscriptText
{
public:
    // Whole seconds as minutes:seconds, minutes not folded into hours ("62:05"). A
    // negative or non-finite time reads "0:00".
    static QString formatTime(double seconds);
    // "[0:05] You: Hello": the text exactly as stored.
    static QString copyLine(const TranscriptSegment &segment);
    // One line per segment, blank ones too, joined by "\n" with none after the last.
    static QString copyText(const QList<TranscriptSegment> &segments);
    // Whether any segment's text is more than spaces and tabs.
    static bool hasSpeech(const QList<TranscriptSegment> &segments);
    // What a row shows for the text: "(silence)" for an empty one, else the text unchanged.
    static QString rowText(const TranscriptSegment &segment);
    static bool isSilence(const TranscriptSegment &segment) { return segment.text.isEmpty(); }

    // The label colour of the system track; the microphone track's is the desktop's
    // highlight colour.
    static constexpr RgbaColor systemTrackLabelColour = RgbaColor::rgb(1.0, 149.0 / 255.0, 0.0);

    static inline const QString noSpeechText =
        QStringLiteral("No speech detected in this recording.");
    static inline const QString loadErrorPrefix = QStringLiteral("Couldn't load transcript: ");

    TranscriptText() = delete;
};

} // namespace quenrow
