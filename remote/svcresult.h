// The server procedures' shared result record and their registration.
//
// The service loop runs one request at a time, so every procedure fills the
// one result record and answers its address; strings and data it stores there
// are made for the call, and the dispatcher frees them after the reply.
//
// Each group of procedures is a table of {number, server function}; the
// registration installs every table into the dispatcher when the library
// loads. A program that links the library statically keeps the
// registration by calling forceLinkRemoteMediaApi.
#pragma once

#include <cstddef>
#include <cstring>

#include "api/vxmedia.h"
#include "api/vxmediasvc.h"

// The result record: raw storage the size of the largest result of the
// protocol. Its bytes stay as the last procedure left them.
void* getThreadRPCBuffer();
// Bytes of the result record.
size_t threadRPCBufferSize();

// The result record as a cleared T. T is a result type of the protocol
// (bool results are bool_t).
template <class T> T* svcResult() {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  void* p = getThreadRPCBuffer();
  std::memset(p, 0, sizeof(T));
  return static_cast<T*>(p);
}

// A copy of text made for the reply (freed by the dispatcher), or null
// when it cannot be allocated; null text gives an empty string.
char* svcStrdup(char const* text);

// One procedure of a table.
struct RemoteSvcEntry {
  unsigned number;
  VxMediaServerProc fn;
};
struct RemoteSvcTable {
  RemoteSvcEntry const* entries;
  size_t count;
};

// Turns a typed server procedure (R* name_1_svc(A*, svc_req*), as the
// protocol header declares it) into the dispatcher's function type.
template <auto Fn> struct SvcThunk;
template <class R, class A, R* (*Fn)(A*, struct svc_req*)> struct SvcThunk<Fn> {
  static void* call(void* args, struct svc_req* req) {
    return const_cast<void*>(static_cast<void const*>(Fn(static_cast<A*>(args), req)));
  }
};
// An entry of a table: VX_SVC(109, vxmovieopen) names vxmovieopen_1_svc.
#define VX_SVC(number, name) \
  RemoteSvcEntry { number, &SvcThunk<&name##_1_svc>::call }

// The tables: the copier procedures with the movie side's housekeeping
// (client and host init, ping, version, debug settings, create, destroy),
// and the movie procedures.
extern RemoteSvcTable const kCopierSvcTable;
extern RemoteSvcTable const kMovieHousekeepingSvcTable;
extern RemoteSvcTable const kMovieSvcTable;

// Installs every table into the dispatcher (done once when the library
// loads); true when every number had an entry.
bool registerRemoteMediaApi();
// Does nothing; calling it keeps the registration in a static link.
void forceLinkRemoteMediaApi();

extern "C" {
// Entry points of the server host's runtime that nothing calls; they do
// nothing.
void svc_stop(void);
void nt_rpc_report(void);
}
