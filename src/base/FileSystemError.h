#pragma once

#include <QString>

#include <stdexcept>
#include <system_error>

namespace quenrow {

// A failure of the file system, thrown where an operation is specified to throw
// (creating a data folder). Carries the path and the system's own error.
class FileSystemError : public std::runtime_error
{
public:
    FileSystemError(const QString &path, std::error_code code);

    const QString &path() const { return m_path; }
    std::error_code code() const { return m_code; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    QString m_path;
    std::error_code m_code;
};

} // namespace quenrow
