#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QTemporaryDir>

namespace quenrow::test {

// Something other than a plain file of the app's own, put where the app keeps one:
// what a confused tool or a hostile user may leave in its folders.
class PlantedFile
{
public:
    enum class Kind {
        fifo,
        linkToOutside, // a symbolic link to a file outside the app's folders
        folder,
        huge, // 300 MB, sparse
    };

    // Adds a "kind" column with one row per kind.
    static void addRows();

    PlantedFile(Kind kind, const QString &path);
    bool ok() const { return m_ok; }
    // The outside file a link points at must still hold exactly these bytes.
    static QByteArray outsideBytes() { return QByteArrayLiteral("bytes outside the app"); }
    QByteArray outsideContent() const;

private:
    QTemporaryDir m_outside;
    bool m_ok = false;
};

} // namespace quenrow::test

Q_DECLARE_METATYPE(quenrow::test::PlantedFile::Kind)
