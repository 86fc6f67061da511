// The server end of the remote media API: the dispatcher that a server host
// registers for program 0x31D1 version 1, and its table of procedures. A
// procedure without a server function is refused like an unknown number;
// the server host (or a test) installs the functions.
#pragma once

#include <cstddef>

#include "api/vxmedia.h"

// A server procedure: takes the decoded arguments and the request, and
// answers a pointer to its result, or null to send no reply.
typedef void* (*VxMediaServerProc)(void* args, struct svc_req* req);

// The C type behind a record name of the protocol: XDR's bool is a
// bool_t, and "void" takes one byte as rpcgen's stubs give it.
template <class T> struct VxWireType { using type = T; };
template <> struct VxWireType<bool> { using type = bool_t; };
template <> struct VxWireType<void> { using type = char; };

// Bytes of the largest decoded argument record and of the largest result
// record of the protocol.
constexpr size_t vxMediaLargestRecord(bool result) {
  size_t const args[] = {
#define VX_RPC_PROC(no, name, arg, res) sizeof(VxWireType<arg>::type),
#include "api/vxmediaprocs.inc"
#undef VX_RPC_PROC
  };
  size_t const results[] = {
#define VX_RPC_PROC(no, name, arg, res) sizeof(VxWireType<res>::type),
#include "api/vxmediaprocs.inc"
#undef VX_RPC_PROC
  };
  size_t m = 0;
  for (size_t s : result ? results : args) m = s > m ? s : m;
  return m;
}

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
