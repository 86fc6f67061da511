// The KLV codec of 436M frames against hostile bytes: the frame is walked
// item by item (each step moves on by a whole item, so the walk ends), the
// element key is tested, and a 4-byte length and a fill item whose size the
// first byte gives are written over a copy.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clipdata/klvreader.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 16) return 0;
  std::vector<unsigned char> frame(data + 1, data + size);
  unsigned const n = static_cast<unsigned>(frame.size());
  S436m_KlReader r(frame.data(), n);
  volatile bool valid = r.isValid436();
  (void)valid;
  for (;;) {
    OpResult kl = r.readKL();
    if (!kl) {
      kl.discard();
      break;
    }
    unsigned v = 0;
    OpResult len = r.readV(v);
    len.discard();
    OpResult next = r.parseNext();
    if (!next) {
      next.discard();
      break;
    }
  }
  KlReader w(frame.data(), n);
  if (w.readKL() && w.readK()) w.writeBerLength(w.getValueLength(), true);
  KlReader f(frame.data(), n);
  OpResult fill = f.writeFill(data[0]);
  fill.discard();
  return 0;
}
