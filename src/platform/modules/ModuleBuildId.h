#pragma once

// Included by exactly one file of each module: the build the module belongs to,
// which the loader compares with its own before using anything of it (the
// interfaces between app and module carry no version of their own).
extern "C" __attribute__((visibility("default"))) const char *quenrowModuleBuildId()
{
    return QUENROW_MODULE_BUILD_ID;
}
