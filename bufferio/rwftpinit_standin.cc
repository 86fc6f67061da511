// Stand-in for the FTP back end's link anchor: the registry calls it so that
// a static link keeps the FTP back end. The FTP subsystem's own definition
// replaces this file.
#include "bufferio/bufferedioregistry.h"

void _rwFtpInit() {}
