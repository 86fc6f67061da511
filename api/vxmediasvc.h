// The server end of the remote media API: the dispatcher that a server host
// registers for program 0x31D1 version 1, and its table of procedures. A
// procedure without a server function is refused like an unknown number;
// the server host (or a test) installs the functions.
#pragma once

#include "api/vxmedia.h"

// A server procedure: takes the decoded arguments and the request, and
// answers a pointer to its result, or null to send no reply.
typedef void* (*VxMediaServerProc)(void* args, struct svc_req* req);

// What the wire carries for one procedure.
struct VxMediaProcInfo {
  unsigned number;
  char const* name;          // the client stub's name without "_1"
  xdrproc_t argRoutine;
  xdrproc_t resultRoutine;
  unsigned argSize;          // bytes of the decoded argument record
  unsigned resultSize;       // bytes of the result record
};

// The procedure's entry, or null for a number the protocol does not have
// (0 has none: the dispatcher answers it itself).
VxMediaProcInfo const* vxMediaProcInfo(unsigned number);
// Installs (null: removes) the server function of a procedure; false for a
// number without entry.
bool vxMediaSetServerProc(unsigned number, VxMediaServerProc fn);

extern "C" void vxmediaprog_1(struct svc_req* req, SVCXPRT* transp);
