// The folder of the I/O log files: the current working folder, where the
// POSIX back end keeps them. That back end's source takes this definition
// over when it is built.
#include "bufferio/bufferedioregistry.h"

char const* BufferedIORegistry::osGetLogDir() { return "."; }
