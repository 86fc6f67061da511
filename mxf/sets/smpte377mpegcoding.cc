// Picture coding labels of the MPEG family.
#include "mxf/sets/smpte377mpegcoding.h"

namespace smpte377mpegcoding_detail {
using M = MxfTypes;
// Builds picture coding labels and reads them back. The constructors start from a dictionary label
// and overwrite octets 13 to 15, and the getters decode those same octets, so both sides must
// agree on the coding. The static functions translate between label values and the codes of the
// media model or H.264. Where no value applies, the unsigned answers have all bits set.
constexpr unsigned kAllOnes = 0xFFFFFFFFu;

// The media model's profile-and-level codes, in the order of the label's
// level-and-profile values 1 to 5.
constexpr unsigned kMpegCodes[] = {0x80004, 0x80000, 0x40004, 0x40000, 0x60004};

// Octet 14 of an MP@ML label for the GOP structures 2, 3 and 4.
constexpr unsigned kMainMainGop[] = {0x10, 0x11, 0x12};

struct AvcIdc {
  unsigned octet;
  int idc;
};
constexpr AvcIdc kAvcIdcs[] = {{0x11, 66}, {0x20, 77}, {0x40, 100}, {0x50, 110}, {0x60, 122}, {0x70, 144}};

// The family's dictionary label; where the dictionary lacks it, the MPEG-2
// root label with the family's octet 13, so that the family still reads
// back from the label.
M::ULPair familyLabel(M::KnownLabel id, unsigned octet13) {
  M::ULPair l(id);
  // A null dictionary entry means that the label is unknown there, and the root label takes its
  // place.
  if (l.getDictUL()) return l;
  M::ULPair root(M::kl1049);
  root.setOctet(13, octet13);
  return root;
}
}  // namespace smpte377mpegcoding_detail

MxfMpegEsCoding::MxfMpegEsCoding(MxfTypes::ULPair const* label) : ULPair(label ? *label : ULPair(MxfTypes::kl1049)) {}

MxfMpegEsCoding::MxfMpegEsCoding(LevelAndProfile lp, GopStructure gop) : ULPair(MxfTypes::kl1049) {
  setOctet(13, lp & 0xFF);
  unsigned g = 0;
  // Only MP@ML recodes the structure: gopLong (3) picks index 1 and stores 0x11, while gopD10 and
  // gopUnknown leave 0. With 422P@ML, gopLong is stored as plain 3.
  if (lp != lpMainMain) g = gop & 0xFF;
  else if (gop >= gopIFrameOnly && gop <= gopNoIFrames)
    g = smpte377mpegcoding_detail::kMainMainGop[gop - gopIFrameOnly];
  setOctet(14, g);
  setOctet(15, 0);
  updateVersionFromDictionary();
}

MxfMpegEsCoding::MxfMpegEsCoding(Mpeg4Profile p, Mpeg4Level l)
    : ULPair(smpte377mpegcoding_detail::familyLabel(MxfTypes::kl1078, 0x20)) {
  // Taken before octets 14 and 15 change, so it tells which label the constructor started from. A
  // label built on the MPEG-2 root keeps its version octet.
  bool known = getDictUL() && getId() == MxfTypes::kl1078;
  setOctet(14, p & 0xFF);
  setOctet(15, l & 0xFF);
  if (known) updateVersionFromDictionary();
}

MxfMpegEsCoding::MxfMpegEsCoding(AvcProfile p, AvcLevel l)
    : ULPair(smpte377mpegcoding_detail::familyLabel(MxfTypes::AvcProxy, 0x31)) {
  bool known = getDictUL() && getId() == MxfTypes::AvcProxy;
  setOctet(14, p & 0xFF);
  setOctet(15, l & 0xFF);
  if (known) updateVersionFromDictionary();
}

MxfMpegEsCoding::LevelAndProfile MxfMpegEsCoding::getLevelAndProfile() const {
  unsigned v = isMpeg2() ? octet(13) : smpte377mpegcoding_detail::kAllOnes;
  return static_cast<LevelAndProfile>(v);
}

MxfMpegEsCoding::AvcProfile MxfMpegEsCoding::getAvcProfile() const {
  unsigned v = isAvc() ? octet(14) : smpte377mpegcoding_detail::kAllOnes;
  return static_cast<AvcProfile>(v);
}

MxfMpegEsCoding::GopStructure MxfMpegEsCoding::getGopStructure() const {
  unsigned lp = octet(13), v = 0;
  // No family test is needed, as octet 13 of an AVC label (0x31) meets neither branch and ends as
  // gopUnknown.
  if (lp >= lp422Main && lp <= lpMainHigh1440) {
    v = octet(14);
  } else if (lp == lpMainMain) {
    switch (octet(14)) {
      case 0x10: v = gopIFrameOnly; break;
      case 0x11:
      case 0x20: v = gopLong; break;
      case 0x12: v = gopNoIFrames; break;
      default: break;
    }
  }
  return v >= gopD10 && v <= gopNoIFrames ? static_cast<GopStructure>(v) : gopUnknown;
}

MxfMpegEsCoding::LevelAndProfile MxfMpegEsCoding::toMxfLevelAndProfile(unsigned code) {
  using namespace smpte377mpegcoding_detail;
  // Entry i stands for value i + 1: 0x40004 at index 2 gives 3, lpMainHigh.
  for (unsigned i = 0; i < sizeof kMpegCodes / sizeof kMpegCodes[0]; ++i)
    if (kMpegCodes[i] == code) return static_cast<LevelAndProfile>(i + 1);
  return static_cast<LevelAndProfile>(kAllOnes);
}

unsigned MxfMpegEsCoding::toMpegLevelAndProfile(LevelAndProfile lp) {
  using namespace smpte377mpegcoding_detail;
  // Zero must leave here, because lp - 1 would wrap and index far outside the table.
  if (lp == lpUnknown) return 0;
  return lp <= lpMainHigh1440 ? kMpegCodes[lp - 1] : kAllOnes;
}

int MxfMpegEsCoding::toAvcProfile(AvcProfile p) {
  for (auto const& e : smpte377mpegcoding_detail::kAvcIdcs)
    if (e.octet == p) return e.idc;
  return -1;
}
