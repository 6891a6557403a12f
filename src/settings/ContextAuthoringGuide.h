#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quenrow {

// The guide for writing context files, with its fictional templates: installed
// data under share/org.quenrow.Quenrow/ContextAuthoring/.
class ContextAuthoringGuide
{
public:
    static const QString fileName; // "AGENTS.md"

    // Where the guide's folder may be, in the order it is looked for: the XDG data
    // folders, share/ beside the program, and the source tree's resources/ when
    // the program runs from the build tree.
    static QStringList searchFolders();
    // The guide in the first of `folders` that holds one as a regular file.
    static std::optional<QString> find(const QStringList &folders = searchFolders());

    ContextAuthoringGuide() = delete;
};

} // namespace quenrow
