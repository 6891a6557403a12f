#pragma once

#include <QString>

#include <optional>

namespace quenrow {

// The two version lines of the About panel. A build number of 10 or more marks
// a beta build: "1.4" with build 10 reads "1.4 beta 10".
struct AboutPanelText
{
    QString applicationVersion; // "1.4 beta 10"; "?" without a version
    QString version; // "build 10": the build exactly as given; "build ?" without one

    static AboutPanelText make(const std::optional<QString> &shortVersion,
                               const std::optional<QString> &build);
    // From the version and build number the program was built with.
    static AboutPanelText current();

    bool operator==(const AboutPanelText &) const = default;
};

} // namespace quenrow
