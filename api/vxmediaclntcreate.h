// The connection maker of the remote media API's clients.
#pragma once

#include "api/vxmedia.h"

// A client handle for program 0x31D1 version 1 over TCP on host, or null
// (the reason is logged). The port comes from the port mapper, or from
// mediaApiRpcPort when that is set; mediaApiRpcTimeoutMs, when set,
// replaces the stubs' time-out of a call.
CLIENT* vxMediaClntCreate(char const* host);
