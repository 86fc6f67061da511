// The connection maker of the remote media API's clients.
#pragma once

#include <string>

#include "api/vxmedia.h"

// A client handle for program 0x31D1 version 1 over TCP on host, or null
// (the reason is logged). The port comes from the port mapper, or from
// mediaApiRpcPort when that is set; mediaApiRpcTimeoutMs, when set,
// replaces the stubs' time-out of a call.
CLIENT* vxMediaClntCreate(char const* host);

// Why the last client of this thread could not be made, and why the last
// call on c failed: "RPC: <the runtime's reason>", then " - " and the
// system's reason where there is one. Made from the runtime's fixed texts,
// since its formatted ones are kept in a buffer it allocates for each
// thread, which the leak checker reports when a thread's data outlives the
// checks.
std::string rpcCreateErrorText();
std::string rpcCallErrorText(CLIENT* c);
