// What the in-process tests of the server's movie procedures share: the
// folder the server serves for one test, a movie of the server made,
// opened and destroyed through its procedures,
// its last error text, and the XDR routine that releases a result record
// as the dispatcher would.
#pragma once

#include <cstring>
#include <string>

#include "api/vxmedia.h"
#include "remote/convertfilename.h"
#include "vxmovie.h"

namespace msvtest {

template <class F> xdrproc_t xdrRoutine(F* fn) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(fn));
}

// The mount root for one test (the movie procedures serve only files
// under it), put back after.
class ServedRoot {
public:
  explicit ServedRoot(std::string const& dir) : old_(mountRoot()) { setMountRoot(dir.c_str()); }
  ~ServedRoot() { setMountRoot(old_.c_str()); }
  ServedRoot(ServedRoot const&) = delete;
  ServedRoot& operator=(ServedRoot const&) = delete;

private:
  std::string old_;
};

class ServedMovie {
public:
  ServedMovie() {
    vxMovieCreate_data a = {1};
    handle_ = *vxmoviecreate_1_svc(&a, nullptr);
  }
  ~ServedMovie() {
    vxMovieDestroy_data a = {1, handle_};
    vxmoviedestroy_1_svc(&a, nullptr);
  }
  ServedMovie(ServedMovie const&) = delete;
  ServedMovie& operator=(ServedMovie const&) = delete;

  uint32_t handle() const { return handle_; }
  unsigned open(std::string const& path, VxAccessMode access, VxWrapMode wrap = vxWrapPreserve) {
    vxMovieOpen_data a;
    std::memset(&a, 0, sizeof a);
    a.clientId = 1;
    a.handle = handle_;
    a.fileName = const_cast<char*>(path.c_str());
    a.accessMode = access;
    a.wrapMode = wrap;
    a.style.isNull = TRUE;
    return *vxmovieopen_1_svc(&a, nullptr);
  }
  std::string lastError() const {
    handle_data a = {1, handle_};
    name_str* text = vxmoviegetlasterrorstring_1_svc(&a, nullptr);
    std::string out = text && *text ? *text : "";
    if (text) xdr_free(xdrRoutine(&xdr_name_str), reinterpret_cast<char*>(text));
    return out;
  }

private:
  uint32_t handle_ = 0;
};

}  // namespace msvtest
