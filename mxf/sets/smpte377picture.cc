// Picture essence descriptors: item tables, constructors and the accessors
// that do more than read or write one item.
#include "mxf/sets/smpte377picture.h"

#include "mxf/values/mxfplainvals.h"

namespace smpte377picture_detail {
using M = MxfTypes;

// Describes the items of each picture descriptor class and chains the tables through append:
// picture rows follow those of the file descriptor, CDCI and RGBA rows each follow the picture
// rows, and MPEG rows follow the CDCI ones. The constructors pass the list of the most derived
// class down to the base, so a set knows its inherited items too. The few accessors here need a
// type check, a special default or the removal of an item.
M::LocalSetMap const kPictRows[] = {
    {"signalStd", 0x3215, M::signalStd},
    {"frameLayout", 0x320C, M::frameLayout},
    {"storedWidth", 0x3203, M::storedWidth},
    {"storedHeight", 0x3202, M::storedHeight},
    {"storedF2Offset", 0x3216, M::storedF2Off},
    {"sampledWidth ", 0x3205, M::sampledW},
    {"sampledHeight", 0x3204, M::sampledH},
    {"sampledXOff", 0x3206, M::sampledX},
    {"sampledYOff", 0x3207, M::sampledY},
    {"dpyWidth ", 0x3209, M::displayW},
    {"dpyHeight", 0x3208, M::displayH},
    {"dpyXOff", 0x320A, M::displayX},
    {"dpyYOff", 0x320B, M::displayY},
    {"dpyF2Offset", 0x3217, M::displayField2Offset},
    {"aspectRatio", 0x320E, M::displayAspect},
    {"activeFormat", 0x3218, M::activeFormatDesc},
    {"1stActiveLines", 0x320D, M::videoLineMap},
    {"alphaInversion", 0x320F, M::alpha},
    {"gamma", 0x3210, M::gamma},
    {"imageAlignOff", 0x3211, M::alignmenOffset},
    {"imageStartOff", 0x3213, M::fieldStartOffset},
    {"imageEndOff", 0x3214, M::fieldEndOffset},
    {"firstField", 0x3212, M::fieldDominance},
    {"pictEsCoding", 0x3201, M::videoCompression},
};

M::LocalSetMap const kYcRows[] = {
    {"depth", 0x3301, M::depth},
    {"chromaSubH", 0x3302, M::chromaSubsampleH},
    {"chromaSubV", 0x3308, M::chromaSubsampleV},
    {"chromaSite", 0x3303, M::chromaSite},
    {"ycSwap", 0x330B, M::ycSwap},
    {"paddingBits", 0x3307, M::pixelPadBits},
    {"alphaDepth", 0x3309, M::alphaQuant},
    {"blackLevel", 0x3304, M::blackLevel},
    {"whiteLevel", 0x3305, M::whiteLevel},
    {"colorRange", 0x3306, M::colorRange},
};

// The zeros stand where a fixed tag would be; accessors pass the label instead, as setConstantGop
// does with identicalGOP.
M::LocalSetMap const kMpegRows[] = {
    {"singleSequence", 0, M::singleSequence},
    {"constantBframes", 0, M::constantBframes},
    {"codedContentType", 0, M::codedContentType},
    {"lowDelay", 0, M::lowDelay},
    {"closedGOP", 0, M::closedGOP},
    {"identicalGOP", 0, M::identicalGOP},
    {"maxGOP", 0, M::maxGOP},
    {"bPictureCount", 0, M::bPictureCount},
    {"bitRate", 0, M::bitRate},
    {"profileAndLevel", 0, M::profileAndLevel},
};

M::LocalSetMap const kRgbaRows[] = {
    {"componentMax", 0x3406, M::componentMaxRef},
    {"componentMin", 0x3407, M::componentMinRef},
    {"alphaMax", 0x3408, M::alphaMaxRef},
    {"alphaMin", 0x3409, M::alphaMinRef},
    {"scanDirection", 0x3405, M::ScanningDirection},
    {"pixelLayout", 0x3401, M::PixelLayout},
    {"palette", 0x3403, M::Palette},
    {"paletteLayout", 0x3404, M::PaletteLayout},
};

// The compiler deduces N from the array, so a row added to a table is counted without further
// change. A plain pointer would not compile here.
template <unsigned N> unsigned count(M::LocalSetMap const (&)[N]) { return N; }
}  // namespace smpte377picture_detail

// ---- generic picture descriptor ----

MxfPictDescNode::MxfPictDescNode(MxfNode* parent, KnownLabel key, LocalSetMapList const* list)
    : MxfFileDescNode(parent, key, list ? list : getMapList()) {}

// getMapList is static, so a null list means the picture rows even when a subclass calls this. A
// subclass with items of its own must pass its own list.
MxfPictDescNode::MxfPictDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfFileDescNode(parent, proto, list ? list : getMapList()) {}

MxfTypes::LocalSetMapList const* MxfPictDescNode::getMapList() {
  using namespace smpte377picture_detail;
  // Built on the first call, which first has the base build its list. This keeps the chain
  // independent of the order in which source files initialise their statics.
  static LocalSetMapList const* list = MxfFileDescNode::getMapList()->append(kPictRows, count(kPictRows));
  return list;
}

// Reads through the general value class, so signed items work too: an offset of -8 comes back as
// 0xFFFFFFF8, and the caller casts it to int to regain the sign.
unsigned MxfPictDescNode::bitsOf(unsigned tag) const {
  MxfSetValue const* v = getValue(tag);
  return v ? v->getUint32() : 0;
}

MxfTypes::Rational MxfPictDescNode::getAspectRatio() const {
  // The cast gives null both for a missing item and for one of another value type, so both end in
  // the default. Its denominator of 1 keeps a division defined.
  auto const* v = dynamic_cast<MxfCompoundSetVal<Rational> const*>(getValue(0x320Eu));
  return v ? v->getValue() : Rational(0, 1);
}

unsigned char MxfPictDescNode::getActiveFormatDescriptor() const {
  auto const* v = dynamic_cast<MxfUint8SetVal const*>(getValue(0x3218u));
  // A stored 255 cannot be told from a missing item.
  return v ? v->getValue() : 255;
}

void MxfPictDescNode::setVideoLineMap(unsigned first, unsigned second) {
  set(0x320Du, VideoLineMap(static_cast<int>(first), static_cast<int>(second)));
}

// ---- CDCI ----

MxfYcDescNode::MxfYcDescNode(MxfSmdNode* parent) : MxfPictDescNode(parent, CDCIEssenceDescriptor, getMapList()) {}

// Lets a subclass bring its own key and list, as the MPEG descriptor does.
MxfYcDescNode::MxfYcDescNode(MxfNode* parent, KnownLabel key, LocalSetMapList const* list)
    : MxfPictDescNode(parent, key, list ? list : getMapList()) {}

MxfYcDescNode::MxfYcDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfPictDescNode(parent, proto, list ? list : getMapList()) {}

MxfTypes::LocalSetMapList const* MxfYcDescNode::getMapList() {
  using namespace smpte377picture_detail;
  // The base list is the picture one, so a CDCI set also accepts stored sizes, offsets and the
  // coding label.
  static LocalSetMapList const* list = MxfPictDescNode::getMapList()->append(kYcRows, count(kYcRows));
  return list;
}

// ---- MPEG video ----

MxfMpegDescNode::MxfMpegDescNode(MxfSmdNode* parent) : MxfYcDescNode(parent, MpegEssenceDescriptor, getMapList()) {}

MxfMpegDescNode::MxfMpegDescNode(MxfNode* parent, MxfNode const& proto) : MxfYcDescNode(parent, proto, getMapList()) {}

MxfTypes::LocalSetMapList const* MxfMpegDescNode::getMapList() {
  using namespace smpte377picture_detail;
  // The longest chain: file, picture, CDCI and MPEG rows.
  static LocalSetMapList const* list = MxfYcDescNode::getMapList()->append(kMpegRows, count(kMpegRows));
  return list;
}

void MxfMpegDescNode::setConstantGop(bool c) {
  // False is expressed by absence, so a reader should treat a missing item and a stored false
  // alike.
  if (c) set(identicalGOP, true);
  else unset(identicalGOP);
}

// ---- RGBA ----

MxfRgbaDescNode::MxfRgbaDescNode(MxfSmdNode* parent)
    : MxfPictDescNode(parent, RGBAEssenceDescriptor, getMapList()) {}

MxfRgbaDescNode::MxfRgbaDescNode(MxfNode* parent, KnownLabel key, LocalSetMapList const* list)
    : MxfPictDescNode(parent, key, list ? list : getMapList()) {}

MxfRgbaDescNode::MxfRgbaDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list)
    : MxfPictDescNode(parent, proto, list ? list : getMapList()) {}

MxfTypes::LocalSetMapList const* MxfRgbaDescNode::getMapList() {
  using namespace smpte377picture_detail;
  // Appended to the picture list and not to the CDCI one, so items such as depth (0x3301) are not
  // among the rows added here.
  static LocalSetMapList const* list = MxfPictDescNode::getMapList()->append(kRgbaRows, count(kRgbaRows));
  return list;
}
