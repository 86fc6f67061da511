// Helpers of the clip frame-data tests: a frame-data object over no clip
// for the packet operations, and the texts of results.
#pragma once

#include <string>
#include <utility>
#include <vector>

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

// A neutral frame's bytes, and its packets: line, then the packet's bytes
// (DID, SDID, data count and the words).
using FrameBytes = std::vector<unsigned char>;
using LinePackets = std::vector<std::pair<unsigned, FrameBytes>>;

// A neutral frame holding the packets given.
inline FrameBytes neutralFrame(LinePackets const& packets) {
  FrameBytes f = {0x26, 0x04, 0, 0, 0, 0};
  for (auto const& p : packets) {
    unsigned const size = static_cast<unsigned>(p.second.size()) + 4;
    f.push_back(static_cast<unsigned char>(p.first >> 4));
    f.push_back(static_cast<unsigned char>((p.first & 15) << 4 | 1));
    f.push_back(static_cast<unsigned char>(size >> 8));
    f.push_back(static_cast<unsigned char>(size));
    f.insert(f.end(), p.second.begin(), p.second.end());
  }
  f[2] = static_cast<unsigned char>(f.size() >> 8);
  f[3] = static_cast<unsigned char>(f.size());
  return f;
}

// The packets of a neutral frame in the first `size` bytes at f, and the
// space it states.
inline LinePackets packetsOf(unsigned char const* f, unsigned size, unsigned* maxSpace) {
  LinePackets out;
  if (size < 6 || f[0] != 0x26) return out;
  unsigned const frame = static_cast<unsigned>(f[2]) << 8 | f[3];
  *maxSpace = static_cast<unsigned>(f[4]) << 8 | f[5];
  for (unsigned p = 6; p + 4 <= frame && frame <= size;) {
    unsigned const len = static_cast<unsigned>(f[p + 2]) << 8 | f[p + 3];
    if (len <= 4 || p + len > frame) break;
    out.push_back({ClipData::getLineNumber(f + p), FrameBytes(f + p + 4, f + p + len)});
    p += len;
  }
  return out;
}
inline LinePackets packetsOf(FrameBytes const& f, unsigned size, unsigned* maxSpace) {
  return packetsOf(f.data(), size, maxSpace);
}

}  // namespace clipdatatest
