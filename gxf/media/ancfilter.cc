// The ANC packet-type filter.
#include "gxf/media/ancfilter.h"

#include <cstring>

#include "foundation/messages.h"

bool AncFilter::Initialize(unsigned count, const unsigned char* entries) {
  if (count == 0) {
    memset(flags_, 1, sizeof flags_);
    return true;
  }
  if (!entries) return false;
  if (count > kNumTypes) {
    warningMsg("%s: numEnt %d>%d\n", "Initialize", count, kNumTypes);
    count = kNumTypes;
  }
  // Clearing first makes the list complete in itself: a type it does not name ends up disallowed,
  // and overlapping entries merely set the same flag twice.
  memset(flags_, 0, sizeof flags_);
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* e = entries + kEntrySize * i;
    // The counter is wider than a byte, so a range ending at 255 stops at 256 instead of wrapping
    // for ever. Entry {97, 1, 2} sets flags 24833 and 24834; a first SDID above the last sets
    // nothing.
    for (unsigned sdid = e[1]; sdid <= e[2]; ++sdid) flags_[index(e[0], static_cast<unsigned char>(sdid))] = 1;
  }
  return true;
}

bool AncFilter::Initialize(const AncFilter* other) {
  if (!other) return false;
  // memcpy must not be given overlapping blocks, so a copy onto itself is skipped.
  if (other != this) memcpy(flags_, other->flags_, sizeof flags_);
  return true;
}

unsigned AncFilter::countAllowed() const {
  unsigned n = 0;
  // Flags hold exactly 0 or 1, so their sum is the count.
  for (unsigned i = 0; i < kNumTypes; ++i) n += flags_[i];
  return n;
}

unsigned AncFilter::ExtractEntries(unsigned room, unsigned char* out) const {
  if (countAllowed() == kNumTypes || !out) return 0;
  unsigned written = 0;
  for (unsigned did = 0; did < 256; ++did) {
    unsigned sdid = 0;
    while (sdid < 256) {
      if (!flags_[did * 256 + sdid]) {
        ++sdid;
        continue;
      }
      // A run stops at SDID 255, so no entry spans two DIDs.
      unsigned first = sdid;
      while (sdid + 1 < 256 && flags_[did * 256 + sdid + 1]) ++sdid;
      if (written == room) return written;
      unsigned char* e = out + kEntrySize * written++;
      e[0] = static_cast<unsigned char>(did);
      e[1] = static_cast<unsigned char>(first);
      e[2] = static_cast<unsigned char>(sdid);
      ++sdid;
    }
  }
  return written;
}

bool AncFilter::Print() const {
  bool recording = countAllowed() < kNumTypes / 2;
  for (unsigned i = 0; i < kNumTypes; ++i) {
    if ((flags_[i] != 0) != recording) continue;
    if (recording) infoMsg("Recording Did %d / Sdid %d\n", i / 256, i % 256);
    else infoMsg("Dropping Did %d / Sdid %d\n", i / 256, i % 256);
  }
  return true;
}
