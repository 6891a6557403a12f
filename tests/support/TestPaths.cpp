/*
 * Returns paths that the build passes in as string macros, so they are fixed at compile time and
 * not checked for existence here.
 */
#include "TestPaths.h"

namespace quenrow::test {

QString fixturesDir()
{
    return QStringLiteral(QUENROW_FIXTURES_DIR);
}

QString appBinary()
{
    return QStringLiteral(QUENROW_APP_BINARY);
}

QString buildTree()
{
    return QStringLiteral(QUENROW_BUILD_TREE);
}

QString moduleDir()
{
    return QStringLiteral(QUENROW_MODULE_DIR);
}

QString moduleFromBindir()
{
    return QStringLiteral(QUENROW_MODULE_FROM_BINDIR);
}

QString staleModuleDir()
{
    return QStringLiteral(QUENROW_STALE_MODULE_DIR);
}

} // namespace quenrow::test
