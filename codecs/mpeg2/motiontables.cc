// Annex B code tables of the motion vectors (motion_code, dmvector), the
// macroblock motion flags and the motion-type code lookup.
#include "codecs/mpeg2/mbtables.h"

#include <iterator>

#include "foundation/formatstr.h"
#include "foundation/messages.h"

// B-10, in ascending value order for a binary search; the last code bit of
// a non-zero motion code is its sign (0 positive).
VarLenCode<11u> const mbMotionCode[] = {
    vlcRow<11>("0000 0011 001", -16), vlcRow<11>("0000 0011 011", -15), vlcRow<11>("0000 0011 101", -14),
    vlcRow<11>("0000 0011 111", -13), vlcRow<11>("0000 0100 001", -12), vlcRow<11>("0000 0100 011", -11),
    vlcRow<11>("0000 0100 11", -10),  vlcRow<11>("0000 0101 01", -9),   vlcRow<11>("0000 0101 11", -8),
    vlcRow<11>("0000 0111", -7),      vlcRow<11>("0000 1001", -6),      vlcRow<11>("0000 1011", -5),
    vlcRow<11>("0000 111", -4),       vlcRow<11>("0001 1", -3),         vlcRow<11>("0011", -2),
    vlcRow<11>("011", -1),            vlcRow<11>("1", 0),               vlcRow<11>("010", 1),
    vlcRow<11>("0010", 2),            vlcRow<11>("0001 0", 3),          vlcRow<11>("0000 110", 4),
    vlcRow<11>("0000 1010", 5),       vlcRow<11>("0000 1000", 6),       vlcRow<11>("0000 0110", 7),
    vlcRow<11>("0000 0101 10", 8),    vlcRow<11>("0000 0101 00", 9),    vlcRow<11>("0000 0100 10", 10),
    vlcRow<11>("0000 0100 010", 11),  vlcRow<11>("0000 0100 000", 12),  vlcRow<11>("0000 0011 110", 13),
    vlcRow<11>("0000 0011 100", 14),  vlcRow<11>("0000 0011 010", 15),  vlcRow<11>("0000 0011 000", 16),
};

// B-11, in the order -1, 0, +1.
VarLenCode<2u> const mbDmVectorCode[] = {
    vlcRow<2>("11", -1),
    vlcRow<2>("0", 0),
    vlcRow<2>("10", 1),
};

// constinit fixes the counts at compile time, so static constructors in other units read the final
// values whatever the start order.
constinit unsigned const mbMotionCodeNumEntries = std::size(mbMotionCode);
constinit unsigned const mbDmVectorCodeNumEntries = std::size(mbDmVectorCode);
// The values run from -16 to 16 without a gap, so motion code v sits at index v + 16 and dmvector
// v at index v + 1. Adding or dropping a row stops the build here.
static_assert(std::size(mbMotionCode) == 33 && std::size(mbDmVectorCode) == 3);

namespace motiontables_detail {
using F = MbMotionFlags;
}

// Rows: frame_motion_type of frame pictures, field_motion_type of field
// pictures; columns: the 2-bit code, 00 reserved.
constinit MbMotionFlags const MotionTypeLookup::m_fmLookup[2][4] = {
    {
        MbMotionFlags(MbMotionFlags::reserved),
        MbMotionFlags(motiontables_detail::F::predField, motiontables_detail::F::fmtField, 2, 0),
        MbMotionFlags(motiontables_detail::F::predFrame, motiontables_detail::F::fmtFrame, 1, 0),
        MbMotionFlags(motiontables_detail::F::predDualPrime, motiontables_detail::F::fmtField, 1, 1),
    },
    {
        MbMotionFlags(MbMotionFlags::reserved),
        MbMotionFlags(motiontables_detail::F::predField, motiontables_detail::F::fmtField, 1, 0),
        MbMotionFlags(motiontables_detail::F::pred16x8, motiontables_detail::F::fmtField, 2, 0),
        MbMotionFlags(motiontables_detail::F::predDualPrime, motiontables_detail::F::fmtField, 1, 1),
    },
};

// Encoding direction of the table: searches one row for flags that match as a whole. Prediction,
// format, vector count and dmv must agree together: field prediction with two vectors gives code 1
// in the frame row but has no match in the field row, where code 1 stands for one vector.
unsigned MotionTypeLookup::get(MpegParseTypes::MotionType type, MbMotionFlags flags) {
  // Types other than fieldMotion share row 0.
  unsigned row = type == MpegParseTypes::fieldMotion ? 1 : 0;
  for (unsigned code = 0; code < 4; ++code)
    if (m_fmLookup[row][code] == flags) return code;
  // The temporary string from toString lives until the end of this statement, which covers the
  // call that prints it.
  errorMsg("MotionTypeLookup: can't find code for type%d/%s\n", static_cast<int>(type), flags.toString().get());
  // The fallback equals the reserved code, so the result stays within two bits; the message is
  // what tells a miss from flags that are themselves reserved.
  return 0;
}

// Builds text such as "pred=dual-prime,nvec=1,fmt=field,dmv=1". The order of preds and fmts has to
// follow the enum values, because those serve as indexes.
AutoPtr<char> MbMotionFlags::toString() const {
  static char const* const preds[] = {"pred=?", "pred=field", "pred=frame", "pred=dual-prime", "pred=16x8-MC"};
  static char const* const fmts[] = {",fmt=?", ",fmt=field", ",fmt=frame", ",fmt=?"};
  FormatStr s(128);
  // A prediction above pred16x8 falls back to the question mark entry.
  s += pred() <= pred16x8 ? preds[pred()] : preds[0];
  s.format(",nvec=%d", nvec());
  // No range check here: fmt() must lie within 0 to 3.
  s += fmts[fmt()];
  s.format(",dmv=%d", dmv());
  return s.releaseString();
}
