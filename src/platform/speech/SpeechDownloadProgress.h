#pragma once

#include <QString>

#include <functional>

namespace quenrow {

// One progress report of a model download, as the engine hands it out on its threads.
struct SpeechDownloadProgress
{
    enum class Phase {
        listing, // working out what to fetch
        downloading,
        compiling, // loading the checkpoint that arrived
    };

    double fractionCompleted = 0;
    Phase phase = Phase::listing;
    int completedFiles = 0;
    int totalFiles = 0;
    QString modelName; // compiling only

    bool operator==(const SpeechDownloadProgress &) const = default;
};

// Called on any thread, any number of times.
using SpeechDownloadProgressHandler = std::function<void(const SpeechDownloadProgress &)>;

} // namespace quenrow
