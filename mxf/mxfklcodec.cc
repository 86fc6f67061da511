// The fixed-size key-and-length reader.
#include "mxf/mxfklcodec.h"

#include <climits>

#include "fileio/basicfileio.h"

bool MxfKlCodec::read(BasicFileIO& file, unsigned long long offset, unsigned n) {
  // Clearing comes before the size check, so a refused read does not keep the previous key's
  // length.
  reset(emptyData, offset);
  length_ = SmpteTypes::BER();
  if (n > getCapacity() || n > static_cast<unsigned>(INT_MAX)) return false;
  int got = file.read(offset, ptrBegin(), static_cast<int>(n));
  if (got >= 0) resetFilled(static_cast<unsigned>(got), offset);
  return got >= 0 && static_cast<unsigned>(got) == n;
}

bool MxfKlCodec::readKLV(BasicFileIO& file, unsigned long long offset, unsigned n) {
  // The minimum is the 16-octet key plus the first length octet.
  if (n < 17 || !read(file, offset, n)) return false;
  SmpteTypes::BER ber;
  // With n of 24, a first octet of 0x87 needs 7 + 17 = 24 octets and passes; 0x88 needs 25 and
  // fails.
  unsigned first = ptrBegin()[16];
  // A long form whose octets were not all read does not decode.
  if (first > 0x80 && first - 0x80 + 17 > n) return false;
  if (!ber.decode(ptrBegin() + 16)) return false;
  length_ = ber;
  return true;
}
