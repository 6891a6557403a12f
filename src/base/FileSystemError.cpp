/*
 * Composes the message once, at construction, and keeps the path and code for callers that need
 * them separately.
 */
#include "base/FileSystemError.h"

namespace quenrow {

FileSystemError::FileSystemError(const QString &path, std::error_code code)
    : std::runtime_error("Could not create the folder " + path.toStdString() + ": "
                         + code.message())
    , m_path(path)
    , m_code(code)
{ }

} // namespace quenrow
