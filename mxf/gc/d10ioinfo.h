// A reference-counted record for D-10 file I/O: a shared file and a count
// of its users. The owner holds the first reference and destroys the
// record, which first waits for every other user to let go.
#pragma once

#include "fileio/basicfileio.h"
#include "foundation/atomiccounter.h"
#include "foundation/autorefptr.h"
#include "mxf/klv/mxftypes.h"

class MxfTypes::D10IoInfo {
public:
  explicit D10IoInfo(BasicFileIO* file = nullptr) : file_(file), refs_(1) {}
  ~D10IoInfo();
  D10IoInfo(D10IoInfo const&) = delete;
  D10IoInfo& operator=(D10IoInfo const&) = delete;

  BasicFileIO* getFile() const { return file_.get(); }
  int getRefCount() const { return refs_.getCount(); }
  // A user takes a reference; a count that was not positive is reported.
  int preserve() {
    int n = ++refs_;
    return n > 1 ? n : preserveSlow(n);
  }
  // A user lets go; a count that drops below the owner's is reported.
  int release() {
    int n = --refs_;
    return n >= 1 ? n : releaseSlow(n);
  }
  int preserveSlow(int n);
  int releaseSlow(int n);

private:
  AutoRefPtr<BasicFileIO> file_;
  AtomicCounter refs_;
};
