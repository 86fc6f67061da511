// The host a request came from: the address of its peer, without the port,
// so that every connection of one client host counts as that host.
#pragma once

#include <rpc/rpc.h>

#include <string>

// The peer's address as text ("127.0.0.2", "::1"); empty for a request
// without a transport (the server's own host program, or a call made in
// this process).
std::string clientHost(struct svc_req const* req);
