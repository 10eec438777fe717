#ifndef ZQ_VERSION_H
#define ZQ_VERSION_H

// Version of the core runtime library, for diagnostics.
const char* ZQ_GetLibraryVersion();

#endif
