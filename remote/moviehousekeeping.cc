// The movie side's housekeeping procedures: client and host init, ping,
// version, debug settings, and the creation and destruction of movies.
#include "remote/clienthost.h"
#include "remote/remotetask.h"
#include "remote/svcresult.h"

extern "C" {

uint* vxmovieclientinit_1_svc(void*, struct svc_req*) {
  debugLog("rpc: vxMovieClientInit()\n");
  uint* r = svcResult<uint>();
  *r = 1;
  return r;
}

void* vxmovieclientdestroy_1_svc(clientDestroy_data*, struct svc_req*) {
  debugLog("rpc: vxMovieClientDestroy()\n");
  return svcResult<char>();
}

// A restarted client host drops the handles it left; other hosts keep
// theirs.
bool_t* vxmoviehostinit_1_svc(void*, struct svc_req* req) {
  debugLog("rpc: vxMovieHostInit()\n");
  std::string const host = clientHost(req);
  RemoteTask::cleanOldHandles(true, &host);
  bool_t* r = svcResult<bool_t>();
  *r = TRUE;
  return r;
}

uint* vxmoviepingremotehost_1_svc(void*, struct svc_req*) {
  debugLog("rpc: vxMoviePingRemoteHost()\n");
  return svcResult<uint>();
}

uint* vxmoviegetthisswversion_1_svc(void*, struct svc_req*) {
  uint* r = svcResult<uint>();
  *r = vxMovieGetThisSwVersionAsScalar();
  debugLog("rpc: vxMovieGetThisSwVersion() --> 0x%x\n", *r);
  return r;
}

// The answer is 0 whatever the setting gave: the client has no use for it.
uint* vxmoviesetdebugbitname_1_svc(setDebugBit_data* a, struct svc_req*) {
  debugLog("rpc: vxMovieSetDebugBitName(\"%s\",\"%s\")\n", a->variable ? a->variable : "", a->bit ? a->bit : "");
  VxMovie::setDebug(a->variable, a->bit);
  return svcResult<uint>();
}

uint* vxmoviesetdebugvalue_1_svc(setDebugValue_data* a, struct svc_req*) {
  debugLog("rpc: vxMovieSetDebugValue(\"%s\",%u)\n", a->variable ? a->variable : "", a->value);
  VxMovie::setDebug(a->variable, a->value);
  return svcResult<uint>();
}

// The server's movies are local: the client's id names no host here.
uint* vxmoviecreate_1_svc(vxMovieCreate_data*, struct svc_req* req) {
  VxMovieHandle movie = vxMovieCreate(nullptr);
  uint* r = svcResult<uint>();
  *r = movie ? RemoteTask::createTask(nullptr, movie, false, "rpc: vxMovieCreate()", clientHost(req)) : 0;
  return r;
}

uint* vxmoviecreateex_1_svc(vxMovieCreateEx_data* a, struct svc_req* req) {
  VxMovieHandle movie = vxMovieCreateEx(nullptr, static_cast<VxMovieVersion>(a->apiVersion));
  uint* r = svcResult<uint>();
  *r = movie ? RemoteTask::createTask(nullptr, movie, false, "rpc: vxMovieCreate()", clientHost(req)) : 0;
  return r;
}

void* vxmoviedestroy_1_svc(vxMovieDestroy_data* a, struct svc_req*) {
  VxMovieHandle movie = RemoteTask::getMovieHandle(a->handle);
  debugLog("rpc: vxMovieDestroy(%s)\n", handleToString(a->handle, movie, false).get());
  if (movie) {
    vxMovieDestroy(movie);
    RemoteTask::deleteTask(a->handle);
  }
  return svcResult<char>();
}

}  // extern "C"

namespace {

RemoteSvcEntry const kHousekeepingEntries[] = {
    VX_SVC(100, vxmovieclientinit),    VX_SVC(101, vxmovieclientdestroy),   VX_SVC(102, vxmoviehostinit),
    VX_SVC(103, vxmoviepingremotehost), VX_SVC(104, vxmoviegetthisswversion), VX_SVC(105, vxmoviesetdebugbitname),
    VX_SVC(106, vxmoviesetdebugvalue), VX_SVC(107, vxmoviecreate),          VX_SVC(108, vxmoviedestroy),
    VX_SVC(173, vxmoviecreateex),
};

}  // namespace

RemoteSvcTable const kMovieHousekeepingSvcTable = {kHousekeepingEntries,
                                                   sizeof kHousekeepingEntries / sizeof kHousekeepingEntries[0]};
