// A module as another build of the app would install it: right name, other build.

#include "platform/modules/ModuleBuildId.h"

extern "C" __attribute__((visibility("default"))) int quenrowStaleEntry()
{
    return 1;
}
