#pragma once

#include <QString>

// Where the tests find their fixtures and the build's programs. Only TestPaths.cpp
// is compiled with the absolute paths, so every other test file compiles the same
// in any checkout and the compiler cache serves a clone in another folder.
namespace quenrow::test {

QString fixturesDir(); // tests/fixtures
QString appBinary(); // the quenrow program of this build
QString buildTree();
QString moduleDir(); // the build's loadable modules
QString moduleFromBindir(); // the installed modules' folder, relative to the program's
QString staleModuleDir(); // a module of another build

} // namespace quenrow::test
