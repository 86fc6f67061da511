// Stand-ins of the writer's operations that the reading side calls, until
// the writer is built.
#include "mxf/mxfmediafile.h"

// Header metadata is built by the writer; until it lands there is nothing
// to bring up to date.
OpResult MxfMediaObj::generateKlv(bool) { return OpResult(); }
