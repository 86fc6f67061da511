// The error subsystem that the media object and its lookups report in
// (mxflookuphost.h).
#include "mxf/lookups/mxflookuphost.h"

MediaCoreOpSubsystem mxfOpSubsystem("MXF");
