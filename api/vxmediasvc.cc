#include "api/vxmediasvc.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <span>

#include "foundation/messages.h"

namespace {

constexpr unsigned kLastProc = 182;

// The runtime's routine type takes any record; the generated routines each
// take their own.
template <class F> xdrproc_t routine(F* fn) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn));
}

// Built on first use: the server's procedures are installed by file-init
// objects of other files, which may run before this file's.
std::span<VxMediaProcInfo const> procTable() {
  static VxMediaProcInfo const procs[] = {
#define VX_RPC_PROC(no, name, arg, res) \
  {no, #name, routine(&xdr_##arg), routine(&xdr_##res), sizeof(VxWireType<arg>::type), sizeof(VxWireType<res>::type)},
#include "api/vxmediaprocs.inc"
#undef VX_RPC_PROC
  };
  return procs;
}

// The server functions, by procedure number.
std::atomic<VxMediaServerProc> serverProcs[kLastProc + 1];

// The one argument area: the service loop calls the dispatcher one request
// at a time.
alignas(std::max_align_t) unsigned char argArea[vxMediaLargestRecord(false)];

}  // namespace

VxMediaProcInfo const* vxMediaProcInfo(unsigned number) {
  for (VxMediaProcInfo const& p : procTable())
    if (p.number == number) return &p;
  return nullptr;
}

bool vxMediaSetServerProc(unsigned number, VxMediaServerProc fn) {
  if (!vxMediaProcInfo(number)) return false;
  serverProcs[number].store(fn);
  return true;
}

extern "C" void vxmediaprog_1(struct svc_req* req, SVCXPRT* transp) {
  unsigned const number = static_cast<unsigned>(req->rq_proc);
  if (number > kLastProc) {
    svcerr_noproc(transp);
    return;
  }
  if (number == 0) {
    svc_sendreply(transp, routine(&xdr_void), nullptr);
    return;
  }
  VxMediaProcInfo const* info = vxMediaProcInfo(number);
  VxMediaServerProc const fn = info ? serverProcs[number].load() : nullptr;
  if (!fn) {
    svcerr_noproc(transp);
    return;
  }
  // Fields a short record does not carry read as zero.
  std::memset(argArea, 0, sizeof argArea);
  if (!svc_getargs(transp, info->argRoutine, reinterpret_cast<caddr_t>(argArea))) {
    // Whatever the routine allocated before it failed is released too.
    svc_freeargs(transp, info->argRoutine, reinterpret_cast<caddr_t>(argArea));
    svcerr_decode(transp);
    return;
  }
  void* result = fn(argArea, req);
  if (result) {
    if (!svc_sendreply(transp, info->resultRoutine, static_cast<caddr_t>(result))) svcerr_systemerr(transp);
    // Strings and data of the result were made for this reply.
    xdr_free(info->resultRoutine, static_cast<char*>(result));
  }
  // A failure here loses only this request's memory; the server goes on.
  if (!svc_freeargs(transp, info->argRoutine, reinterpret_cast<caddr_t>(argArea)))
    errorMsg("unable to free arguments\n");
}
