#pragma once

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

namespace quenrow::test {

// A program of the test's own, first on PATH for the life of the object, that
// records the arguments of each run (as xdg-open would get them).
class FakeCommand
{
public:
    explicit FakeCommand(const QString &name);
    ~FakeCommand();
    FakeCommand(const FakeCommand &) = delete;
    FakeCommand &operator=(const FakeCommand &) = delete;

    bool isValid() const { return m_valid; }
    // One entry per finished run, in no particular order.
    QList<QStringList> runs() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_savedPath;
    bool m_valid = false;
};

} // namespace quenrow::test
