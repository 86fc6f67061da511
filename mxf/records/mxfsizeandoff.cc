// The answer for one element of one edit unit: setting, clearing and
// showing it.
#include "mxf/records/mxfsizeandoff.h"

#include "foundation/formatstr.h"

// Both constructors that take no other answer end up here, one of them through reset, and the
// fields have no initialisers of their own. A field added to the struct must therefore be set here
// too, or it starts with garbage.
void SizeAndOff::setResult(unsigned long long editUnit, unsigned n, unsigned elemPos, int bytes,
                           unsigned long long where, unsigned entryFlags) {
  offset = where;
  eu = editUnit;
  anchorEu = editUnit;
  elemIndex = elemPos;
  size = bytes;
  count = n;
  flags = static_cast<uint16_t>(entryFlags);
  timecode.invalidate();
  tcExpected = false;
  displayOffset = 0;
  temporalOffset = 0;
  displayKnown = false;
  temporalKnown = false;
}

void SizeAndOff::reset() {
  // The size of -1 is what keeps isComplete false. toString shows this state as
  // "65535s@,s-1/-1,-1b@-1".
  setResult(~0ull, 0xFFFF, ~0u, -1, ~0ull, 0xFFFF);
}

AutoPtr<char> SizeAndOff::toString() const {
  FormatStr s;
  if (count != 1) s.format("%ds@,", static_cast<int>(count));
  s.format("s%lld/%d", static_cast<long long>(eu), static_cast<int>(elemIndex));
  if (anchorEu != eu) s.format(",a=%lld", static_cast<long long>(anchorEu));
  s.format(",%db@%lld", static_cast<int>(size), static_cast<long long>(offset));
  if (timecode.isValid()) s.format(",tc=%s", timecode.toString().get());
  return s.releaseString();
}
