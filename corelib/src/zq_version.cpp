/*
 * Reports the library's version as a fixed string in static storage.
 */
#include "zq_version.h"

const char* ZQ_GetLibraryVersion()
{
    return "1.0.0";
}
