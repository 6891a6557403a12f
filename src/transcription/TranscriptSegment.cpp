/*
 * Converts a transcript segment to and from JSON, and supplies the names shown for its speaker.
 * Writing and reading use the same keys and the same track and label words, so the two directions
 * must change together. Reading stops at the first problem and returns a text that names the key;
 * only the speaker label may be absent.
 */
#include "transcription/TranscriptSegment.h"

#include <QJsonValue>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quenrow {

namespace {

// These names are the saved format: changing one makes transcripts already on disk unreadable or
// loses their labels.
const QString keyTrack = QStringLiteral("track");
const QString keyStart = QStringLiteral("start");
const QString keyEnd = QStringLiteral("end");
const QString keyText = QStringLiteral("text");
const QString keyConfidence = QStringLiteral("confidence");
const QString keySpeakerLabel = QStringLiteral("speakerLabel");

// The shortest decimal that reads back as the same 32-bit value, so the file shows
// 0.8 and not 0.800000011920929.
double shortestDouble(float value)
{
    // Infinities and NaN have no shortest decimal to look for and are passed on as they are.
    if (!std::isfinite(value))
        return value;
    char buffer[64];
    // to_chars writes no terminator but strtod needs one, so the last byte of the buffer is held
    // back for it.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer - 1, value).ptr;
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

QString missing(const QString &key)
{
    return QStringLiteral("missing \"%1\"").arg(key);
}

QString wrongType(const QString &key)
{
    return QStringLiteral("\"%1\" has the wrong type").arg(key);
}

} // namespace

// A segment with no label, or with the label unknown, is named after its track. An empty optional
// equals neither value, so it needs no test of its own.
QString TranscriptSegment::displayLabel() const
{
    if (speakerLabel == SpeakerLabel::you)
        return QStringLiteral("You");
    if (speakerLabel == SpeakerLabel::other)
        return QStringLiteral("Others");
    return track == Track::mic ? QStringLiteral("Speaker 1") : QStringLiteral("Speaker 2");
}

// Gives for example [You], or [Speaker 2] for an unlabelled system segment.
QString TranscriptSegment::llmTag() const
{
    return u'[' + displayLabel() + u']';
}

QString TranscriptSegment::rawValue(Track track)
{
    return track == Track::mic ? QStringLiteral("mic") : QStringLiteral("system");
}

QString TranscriptSegment::rawValue(SpeakerLabel label)
{
    switch (label) {
    case SpeakerLabel::you:
        return QStringLiteral("you");
    case SpeakerLabel::other:
        return QStringLiteral("other");
    case SpeakerLabel::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// The match is exact and case-sensitive, so "Mic" gives no track.
std::optional<TranscriptSegment::Track> TranscriptSegment::trackFromRawValue(QStringView text)
{
    if (text == u"mic")
        return Track::mic;
    if (text == u"system")
        return Track::system;
    return std::nullopt;
}

std::optional<TranscriptSegment::SpeakerLabel>
TranscriptSegment::speakerLabelFromRawValue(QStringView text)
{
    if (text == u"you")
        return SpeakerLabel::you;
    if (text == u"other")
        return SpeakerLabel::other;
    if (text == u"unknown")
        return SpeakerLabel::unknown;
    return std::nullopt;
}

// A NaN start sorts after every number and ties with another NaN. A plain < would make NaN tie
// with everything, which breaks the consistent order that sorting needs.
bool TranscriptSegment::startsBefore(const TranscriptSegment &a, const TranscriptSegment &b)
{
    if (std::isnan(a.start))
        return false;
    return std::isnan(b.start) || a.start < b.start;
}

QJsonObject TranscriptSegment::toJson() const
{
    QJsonObject object;
    object.insert(keyConfidence, shortestDouble(confidence));
    object.insert(keyEnd, end);
    // No label leaves the key out, which keeps it distinct from a stored "unknown" when read back.
    if (speakerLabel)
        object.insert(keySpeakerLabel, rawValue(*speakerLabel));
    object.insert(keyStart, start);
    object.insert(keyText, text);
    object.insert(keyTrack, rawValue(track));
    return object;
}

Result<TranscriptSegment, QString> TranscriptSegment::fromJson(const QJsonObject &object)
{
    TranscriptSegment segment;
    const auto number = [&object](const QString &key, double &out) -> std::optional<QString> {
        const QJsonValue value = object.value(key);
        // An explicit null is treated like an absent key.
        if (value.isUndefined() || value.isNull())
            return missing(key);
        if (!value.isDouble())
            return wrongType(key);
        out = value.toDouble();
        return std::nullopt;
    };
    double confidence = 0;
    // Confidence is a float in the segment, so it is read into a local double first and narrowed
    // after the loop.
    for (const auto &[key, out] :
         {std::pair {&keyStart, &segment.start}, std::pair {&keyEnd, &segment.end},
          std::pair {&keyConfidence, &confidence}}) {
        if (auto error = number(*key, *out))
            return Failure {*error};
    }
    segment.confidence = static_cast<float>(confidence);

    const QJsonValue text = object.value(keyText);
    if (text.isUndefined() || text.isNull())
        return Failure {missing(keyText)};
    if (!text.isString())
        return Failure {wrongType(keyText)};
    segment.text = text.toString();

    const QJsonValue track = object.value(keyTrack);
    if (track.isUndefined() || track.isNull())
        return Failure {missing(keyTrack)};
    // toString gives an empty text for a value that is not a string, so parsing before the type
    // test is harmless and both cases share one message.
    const auto parsedTrack = trackFromRawValue(track.toString());
    if (!track.isString() || !parsedTrack)
        return Failure {QStringLiteral("\"track\" is neither \"mic\" nor \"system\"")};
    segment.track = *parsedTrack;

    const QJsonValue label = object.value(keySpeakerLabel);
    // Absent or null leaves the label unset, but any other unrecognised value fails the segment
    // instead of being quietly dropped.
    if (!label.isUndefined() && !label.isNull()) {
        const auto parsedLabel = speakerLabelFromRawValue(label.toString());
        if (!label.isString() || !parsedLabel)
            return Failure {QStringLiteral("\"speakerLabel\" is not you, other or unknown")};
        segment.speakerLabel = parsedLabel;
    }
    return segment;
}

} // namespace quenrow
