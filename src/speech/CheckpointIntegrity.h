#pragma once

#include "speech/SpeechError.h"

#include <string>

namespace quenrow::speech {

// A full read of a checkpoint, for a file that just arrived: every member of its weights
// archive must match the CRC-32 the archive records, and every floating-point weight must
// be finite. A damaged file that still parses (a bad disk, a cut download) would otherwise
// load and give empty transcripts or NaN speaker probabilities. Ordinary loads skip this
// and keep using the weights where they lie.
class CheckpointIntegrity
{
public:
    static SpeechResult<void> verify(const std::string &path);
};

} // namespace quenrow::speech
