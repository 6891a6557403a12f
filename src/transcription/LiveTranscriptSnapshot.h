#pragma once

#include "transcription/AttributionHealth.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quenrow {

// The last minutes of a meeting as speaker-tagged, aged lines for the language model.
struct LiveTranscriptSnapshot
{
    QString body; // lines joined by "\n", none after the last
    std::optional<QUuid> sourceMeetingId;
    std::optional<AttributionHealth> attribution;
    bool permitsStartupIntroduction = false; // only for the recording in progress

    friend bool operator==(const LiveTranscriptSnapshot &,
                           const LiveTranscriptSnapshot &) = default;

    static LiveTranscriptSnapshot empty() { return {}; }
    bool isEmpty() const { return body.trimmed().isEmpty(); }
};

} // namespace quenrow
