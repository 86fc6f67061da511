// The shared result record and the registration of the procedure tables.
#include "remote/svcresult.h"

#include <cstdlib>
#include <initializer_list>

namespace {

// The C type behind a result name of the protocol, as the dispatcher
// reads it.
template <class T> struct ResultType { using type = T; };
template <> struct ResultType<bool> { using type = bool_t; };
template <> struct ResultType<void> { using type = char; };

constexpr size_t kResultSizes[] = {
#define VX_RPC_PROC(no, name, arg, res) sizeof(ResultType<res>::type),
#include "api/vxmediaprocs.inc"
#undef VX_RPC_PROC
};

constexpr size_t largestResult() {
  size_t m = 0;
  for (size_t s : kResultSizes) m = s > m ? s : m;
  return m;
}

alignas(std::max_align_t) unsigned char resultRecord[largestResult()];

}  // namespace

void* getThreadRPCBuffer() { return resultRecord; }
size_t threadRPCBufferSize() { return sizeof resultRecord; }

char* svcStrdup(char const* text) {
  if (!text) text = "";
  size_t const n = std::strlen(text) + 1;
  // The dispatcher frees it with free().
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

bool registerRemoteMediaApi() {
  bool all = true;
  for (RemoteSvcTable const* table : {&kCopierSvcTable, &kMovieHousekeepingSvcTable, &kMovieSvcTable})
    for (size_t i = 0; i < table->count; ++i)
      all = vxMediaSetServerProc(table->entries[i].number, table->entries[i].fn) && all;
  return all;
}

namespace {

// Installs the procedures when the library loads.
struct RemoteMediaApiInit {
  RemoteMediaApiInit() { registerRemoteMediaApi(); }
} remoteMediaApiInit;

}  // namespace

void forceLinkRemoteMediaApi() {}

extern "C" {
void svc_stop(void) {}
void nt_rpc_report(void) {}
}
