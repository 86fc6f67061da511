// The shared result record and the registration of the procedure tables.
#include "remote/svcresult.h"

#include <cstdlib>
#include <initializer_list>

namespace {

alignas(std::max_align_t) unsigned char resultRecord[vxMediaLargestRecord(true)];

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
