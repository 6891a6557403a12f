/*
 * Turns the speaker tag counts of a transcript window into a warning for the language model, and
 * into JSON and back. The note comes from three tests in a fixed order, where the first match wins
 * and no match means no note. Writing and reading walk the same table of counter keys, so both
 * directions agree on names and members.
 */
#include "transcription/AttributionHealth.h"

#include <QJsonValue>

#include <array>
#include <climits>
#include <cmath>
#include <utility>

namespace quenrow {

namespace {

const QString keyEnrollmentActive = QStringLiteral("enrollmentActive");
const QString keyEnrollmentBindFailed = QStringLiteral("enrollmentBindFailed");

// Pairs a JSON key with a pointer to the counter it stands for. A new counter needs a row here and
// a larger array size; it is then written, and also required on read.
std::array<std::pair<QString, int AttributionHealth::*>, 5> counters()
{
    return {{{QStringLiteral("micYou"), &AttributionHealth::micYou},
             {QStringLiteral("micOther"), &AttributionHealth::micOther},
             {QStringLiteral("micUnknown"), &AttributionHealth::micUnknown},
             {QStringLiteral("micUnlabeled"), &AttributionHealth::micUnlabeled},
             {QStringLiteral("systemSegments"), &AttributionHealth::systemSegments}}};
}

} // namespace

// Unknown and unlabelled segments count on neither side: micYou 6, micOther 2 and micUnknown 10
// give 2 / 8 = 0.25.
double AttributionHealth::micBleedFraction() const
{
    const int labelled = micYou + micOther;
    return labelled > 0 ? double(micOther) / double(labelled) : 0.0;
}

std::optional<QString> AttributionHealth::promptNote() const
{
    // Comes first because the two notes below speak of voice matching, which does not hold without
    // enrollment.
    if (!enrollmentActive) {
        const QString reason = enrollmentBindFailed
            ? QStringLiteral("voice enrollment failed to bind for this session")
            : QStringLiteral("voice enrollment is not active for this recording");
        return QStringLiteral("ATTRIBUTION NOTE: ") + reason
            + QStringLiteral(
                   ", so speaker tags are positional only \u2014 [Speaker 1] is this computer's "
                   "microphone side, [Speaker 2] is the remote meeting audio, and NEITHER is "
                   "verified as a specific person. On echo-y calls one line may contain both "
                   "parties; weigh content over tags when they conflict.");
    }
    const int micTotal = micYou + micOther + micUnknown + micUnlabeled;
    if (systemSegments == 0 && micTotal >= 6) {
        return QStringLiteral(
            "ATTRIBUTION NOTE: single audio channel (no separate remote track \u2014 likely a "
            "phone or speakerphone call). Speaker tags come solely from voice-matching on the "
            "one channel; treat them as best-effort.");
    }
    // Both limits must hold: 3 other against 12 you gives 0.2 and the note, 3 against 13 gives
    // 0.1875 and none, and 2 against 1 fails on the count.
    if (micOther >= 3 && micBleedFraction() >= 0.2) {
        return QStringLiteral(
            "ATTRIBUTION NOTE: the remote party's voice is bleeding into the local microphone "
            "on this call (echo). Tags are voice-verified where possible, but [Others] lines "
            "may include the candidate's echoed words and short utterances may be "
            "misattributed; weigh content over tags when they conflict.");
    }
    return std::nullopt;
}

QJsonObject AttributionHealth::toJson() const
{
    QJsonObject object;
    object.insert(keyEnrollmentActive, enrollmentActive);
    object.insert(keyEnrollmentBindFailed, enrollmentBindFailed);
    for (const auto &[key, member] : counters())
        object.insert(key, this->*member);
    return object;
}

Result<AttributionHealth, QString> AttributionHealth::fromJson(const QJsonObject &object)
{
    AttributionHealth health;
    for (const auto &[key, member] :
         {std::pair {&keyEnrollmentActive, &health.enrollmentActive},
          std::pair {&keyEnrollmentBindFailed, &health.enrollmentBindFailed}}) {
        // A missing key yields an undefined value, so the type test rejects it together with a
        // wrong type.
        const QJsonValue value = object.value(*key);
        if (!value.isBool())
            return Failure {u'"' + *key + QStringLiteral("\" is missing or not a Boolean")};
        *member = value.toBool();
    }
    for (const auto &[key, member] : counters()) {
        const QJsonValue value = object.value(key);
        // The -1 merely stands in for a value that isDouble() rejects anyway. The range must be
        // checked before the cast to int, which is undefined outside it. 2.5 fails because trunc
        // gives 2; negative whole numbers pass.
        const double number = value.toDouble(-1.0);
        if (!value.isDouble() || !(number >= INT_MIN && number <= INT_MAX)
            || std::trunc(number) != number)
            return Failure {u'"' + key + QStringLiteral("\" is missing or not an integer")};
        health.*member = int(number);
    }
    return health;
}

} // namespace quenrow
