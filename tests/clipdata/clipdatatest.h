// Helpers of the clip frame-data tests: a frame-data object over no clip
// for the packet operations, and the texts of results.
#pragma once

#include <string>

#include "clipdata/clipdata.h"

namespace clipdatatest {

// The packet operations need a ClipData; this one converts nothing.
class BareClipData : public ClipData {
public:
  BareClipData(CClipFile& clip, unsigned char* buffer, unsigned capacity, bool extract = true)
      : ClipData(clip, FrameDataRequest("bare", 0, 0, 1, vxPlrClipDataVanc, extract, buffer, capacity)) {}
  OpResult accessFrameData(unsigned long long, unsigned) override { return OpResult(); }
  bool isDataSupported(VxPlrClipDataType) const override { return true; }
};

// The result's text ("" without one); the note is taken so it is not
// printed.
inline std::string textOf(OpResult& r) {
  std::string t = r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
  r.discard();
  return t;
}

}  // namespace clipdatatest
