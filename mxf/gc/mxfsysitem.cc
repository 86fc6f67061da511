// System items: the content-package system metadata pack and package
// metadata set, and the GC system metadata set with its timecode array.
#include "mxf/gc/mxfsysitem.h"

#include <algorithm>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/values/mxfplainvals.h"
#include "mxf/values/smpte377primer.h"

namespace mxfsysitem_detail {

// Decodes, builds and rewrites system items in two layouts: a pack with a fixed 57-byte value,
// whose fields sit at constant offsets, and a local set of tagged items. When writing, setters
// change the node and encode puts out the whole element, after which encodeRefresh renews the
// changing parts in the buffer. The pack notes in fullEncodePending_ that its bitmap changed,
// which calls for a whole encode again. For an element already in a file, readUserTimecode fetches
// the timecode and writeUserTimecode puts a new one in its place.
constexpr unsigned kCodecDetail = 5;
constexpr char const* kCheckFile = "container";
// What readUserTimecode reads of a system item at least.
constexpr unsigned kMinRead = 40;
// A pack with its key and 4-byte length.
constexpr unsigned kPackKl = 20;
constexpr unsigned kPackKlv = kPackKl + MxfCpSysMetadataPack::kValueSize;
constexpr unsigned kLabelSize = 16;
constexpr unsigned kStampSize = 17;

// The content package rate codes of SMPTE 326M by whole rate, as stored
// (shifted left by one; bit 0 marks a 1000/1001 rate).
struct RateCode {
  int rate;
  unsigned code;
};
RateCode const kRateCodes[] = {{24, 0x02}, {25, 0x04}, {30, 0x06},  {48, 0x08},  {50, 0x0A},  {60, 0x0C},
                               {72, 0x0E}, {75, 0x10}, {90, 0x12},  {96, 0x14},  {100, 0x16}, {120, 0x18}};

// Accepts an array of at least one entry whose 4-byte entry size is 8. The minimum of 16 is the
// 8-byte array header plus a first timecode, which lets the caller decode at p + 8.
bool isTimecodeArray(unsigned char const* p, unsigned length) {
  return length >= 16 && (p[0] | p[1] | p[2] | p[3]) != 0 && p[4] == 0 && p[5] == 0 && p[6] == 0 && p[7] == 8;
}

}  // namespace mxfsysitem_detail

// ---- the system metadata pack ----

MxfCpSysMetadataPack::MxfCpSysMetadataPack() : MxfSystemElemNode(cpSysMetaPack) {
  klv().setValueLength(kValueSize, 0);
}

MxfCpSysMetadataPack::MxfCpSysMetadataPack(ElemId const& id) : MxfSystemElemNode(cpSysMetaPack, id) {
  klv().setValueLength(kValueSize, 0);
}

MxfCpSysMetadataPack::MxfCpSysMetadataPack(MxfNode* parent, MxfNode const& decoded)
    : MxfSystemElemNode(parent, decoded) {}

MxfCpSysMetadataPack::MxfCpSysMetadataPack(MxfCpSysMetadataPack const& o)
    : MxfSystemElemNode(o), bitmap_(o.bitmap_), rate_(o.rate_), type_(o.type_), channelHandle_(o.channelHandle_),
      continuityCount_(o.continuityCount_), label_(o.label_), creationStamp_(o.creationStamp_),
      userStamp_(o.userStamp_) {
  klv().setValueLength(kValueSize, 0);
}

bool MxfCpSysMetadataPack::decode(KlvBuffer& b) {
  using namespace mxfsysitem_detail;
  // Both the stated length and the bytes at hand are checked, since the label octets below are
  // read straight from the buffer. A longer value is accepted, but just its first 57 bytes are
  // consumed.
  if (getValueLength() < kValueSize || !b.holds(kValueSize)) return false;
  bitmap_ = b.decodeUint8();
  rate_ = b.decodeUint8();
  type_ = b.decodeUint8();
  channelHandle_ = b.decodeUint16();
  continuityCount_ = b.decodeUint16();
  if (bitmap_ & smpteLabel) {
    // A label the dictionary does not take is kept as its octets, so that
    // the pack writes back as it was read.
    ULPair raw;
    for (unsigned i = 0; i < kLabelSize; ++i) raw.setOctet(i, b.ptrBegin()[i]);
    if (!label_.decode(b, kLabelSize)) {
      label_ = raw;
      b.removeInput(kLabelSize);
    }
  } else {
    // An absent field still takes up its 16 bytes. label_ keeps its former content; the clear bit
    // in bitmap_ is what marks it absent.
    b.removeInput(kLabelSize);
  }
  if (bitmap_ & creationStamp) {
    if (!creationStamp_.decode(b, kStampSize)) return false;
  } else {
    b.removeInput(kStampSize);
  }
  if (bitmap_ & userStamp) return userStamp_.decode(b, kStampSize);
  b.removeInput(kStampSize);
  return true;
}

MxfNode::EncodeResult MxfCpSysMetadataPack::encode(KlvBuffer& b) const {
  using namespace mxfsysitem_detail;
  unsigned whole = getPart1Size() + kValueSize;
  if (b.nUnoccupied() < whole) {
    b.addOccupied(whole);   // refused and reported
    return encodeFailed;
  }
  getKlv().encode(b);
  SmpteTypes::encode(static_cast<unsigned char>(bitmap_), b);
  SmpteTypes::encode(static_cast<unsigned char>(rate_), b);
  SmpteTypes::encode(static_cast<unsigned char>(type_), b);
  SmpteTypes::encode(static_cast<unsigned short>(channelHandle_), b);
  SmpteTypes::encode(static_cast<unsigned short>(continuityCount_), b);
  // Absent fields go out as zeros to keep the offsets constant, which encodeRefresh and
  // readUserTimecode count on.
  if (bitmap_ & smpteLabel) label_.encode(b);
  else b.addOutputZeros(kLabelSize);
  if (bitmap_ & creationStamp) creationStamp_.encode(b);
  else b.addOutputZeros(kStampSize);
  if (bitmap_ & userStamp) userStamp_.encode(b);
  else b.addOutputZeros(kStampSize);
  fullEncodePending_ = false;
  return encodeDone;
}

// Expects b to stand at the start of a pack that encode has already put there. Only the continuity
// count and the user stamp are rewritten; the other fields keep the bytes of the last whole
// encode, so a changed bitmap has to take the longer way.
void MxfCpSysMetadataPack::encodeRefresh(KlvBuffer& b) const {
  using namespace mxfsysitem_detail;
  if (fullEncodePending_) {
    fullEncodePending_ = false;
    encode(b);
    return;
  }
  b.addOccupied(kPackKl + kContinuityAt);
  SmpteTypes::encode(static_cast<unsigned short>(continuityCount_), b);
  b.addOccupied(kLabelSize + kStampSize);
  if (bitmap_ & userStamp) userStamp_.encode(b);
  else b.addOutputZeros(kStampSize);
}

AutoPtr<char> MxfCpSysMetadataPack::toString() const {
  FormatStr s;
  s.format("%s,rate=%s,type=0x%x,chan=%d,cnt=%d", MxfNode::toString().get(), getRateName(rate_),
           static_cast<unsigned>(type_), static_cast<int>(channelHandle_), static_cast<int>(continuityCount_));
  static struct {
    MapBits bit;
    char const* text;
  } const kShown[] = {{fecActive, ",fec"}, {pictureItem, ",pic"}, {soundItem, ",audio"}, {dataItem, ",aux"},
                      {controlElem, ",ctl"}};
  for (auto const& shown : kShown)
    if (bitmap_ & shown.bit) s.cat(shown.text);
  if (bitmap_ & smpteLabel) s.format(",%s", label_.toString().get());
  if (bitmap_ & creationStamp) s.format(",creTc=%s", creationStamp_.toString().get());
  if (bitmap_ & userStamp) s.format(",usrTc=%s", userStamp_.toString().get());
  return s.releaseString();
}

// 30000/1001 is about 29.97 and rounds to 30, whose code 0x06 gets bit 0 because the exact rate
// differs: 0x07. A rate of 25 is exact and gives 0x04. A rate that rounds to none in the table
// leaves rate_ as it was.
void MxfCpSysMetadataPack::setRate(Rational rate) {
  FixedPoint<16u> exact = rate.getFixed16();
  FixedPoint<16u> whole = exact.round();
  for (auto const& r : mxfsysitem_detail::kRateCodes)
    if (whole == FixedPoint<16u>(r.rate)) {
      rate_ = r.code | (exact == whole ? 0u : 1u);
      return;
    }
}

void MxfCpSysMetadataPack::setLabel(ULPair const& label) {
  label_ = label;
  addElem(smpteLabel);
}

void MxfCpSysMetadataPack::setAudioVideo() {
  addElem(pictureItem);
  addElem(soundItem);
}

// A bit that is already set leaves fullEncodePending_ alone, so a run of valid user timecodes
// keeps to the short refresh; only the first one, which changes the bitmap, asks for a whole
// encode.
void MxfCpSysMetadataPack::addElem(MapBits bit) {
  if (bitmap_ & bit) return;
  bitmap_ = static_cast<uint8_t>(bitmap_ | bit);
  fullEncodePending_ = true;
}

void MxfCpSysMetadataPack::removeElem(MapBits bit) {
  if (!(bitmap_ & bit)) return;
  bitmap_ = static_cast<uint8_t>(bitmap_ & ~bit);
  fullEncodePending_ = true;
}

void MxfCpSysMetadataPack::setUserTc(S12MTimecode const& tc) {
  userStamp_.set(tc);
  if (tc.isValid()) addElem(userStamp);
  else removeElem(userStamp);
}

void MxfCpSysMetadataPack::resetUserTc() {
  userStamp_.invalidate();
  removeElem(userStamp);
}

// b has to stand at the start of the value, as kUserStampAt counts from there. The stamp goes into
// a local, so the node's own fields stay untouched.
MxfTypes::S12MTimecode MxfCpSysMetadataPack::readUserTimecode(KlvBuffer& b) {
  using namespace mxfsysitem_detail;
  SdtiCpTimecode stamp;
  b.removeInput(kUserStampAt);
  if (!stamp.decode(b, kStampSize)) return S12MTimecode();
  return stamp;
}

MxfTypes::S12MTimecode MxfCpSysMetadataPack::readUserTimecode(BasicFileIO& file, unsigned long long offset) {
  using namespace mxfsysitem_detail;
  MxfKlCodec* in = getDecodeBuf();
  // The pack is all that is read here: a piece around it would go unread.
  if (!in->read(file, offset, kPackKlv, offset + kPackKlv)) return S12MTimecode();
  unsigned char const* p = in->ptrBegin();
  // The bitmap is the first value byte, at 20 after the key and the 4-byte length. The key test
  // catches an offset that does not lead to this kind of element.
  if (!(p[kPackKl] & userStamp) || !isOwnKey(p)) return S12MTimecode();
  in->removeInput(kPackKl + kUserStampAt);
  if (!userStamp_.decode(*in, kStampSize)) return S12MTimecode();
  return userStamp_;
}

// The pack is read, decoded into this node, changed and written back whole, so that its count,
// label and creation stamp in the file survive. The node's own fields are replaced by the file's
// on the way.
bool MxfCpSysMetadataPack::writeUserTimecode(S12MTimecode const& tc, AutoRefPtr<BasicFileIO>& file,
                                             SizeAndOff const& szOff) {
  using namespace mxfsysitem_detail;
  BasicFileIO* f = file.get();
  unsigned long long keyOffset = keyOffsetIn(f, szOff);
  if (!logIfFalse(keyOffset != ~0ull, "writeUserTimecode", kCheckFile, __LINE__)) return false;
  MxfKlCodec* in = getDecodeBuf();
  if (!logIfFalse(in->readKL(*f, keyOffset), "writeUserTimecode", kCheckFile, __LINE__)) return false;
  unsigned long long valueOffset = keyOffset + getPart1Size();
  // The value's length comes from the file: it is read only when the
  // decode buffer holds it.
  unsigned long long length = in->getValueLength();
  bool read = length <= in->getCapacity() && in->read(*f, valueOffset, static_cast<unsigned>(length));
  if (!logIfFalse(read, "writeUserTimecode", kCheckFile, __LINE__)) return false;
  if (!logIfFalse(decode(*in), "writeUserTimecode", kCheckFile, __LINE__)) return false;
  // The pack keeps its 57 bytes whether or not it had a user stamp, so the
  // stamp is added where it was missing.
  setUserTc(tc);
  MxfKlCodec* out = getEncodeBuf();
  out->reset(KlvBuffer::emptyData, 0);
  if (!logIfFalse(encode(*out) == encodeDone, "writeUserTimecode", kCheckFile, __LINE__)) return false;
  return writeElemNode(file, *out, szOff);
}

// ---- the package metadata set ----

MxfCpSysMetaSetNode::MxfCpSysMetaSetNode() : MxfSystemElemNode(cpSysMetaSet, ElemId(cpPkgMetadata)) {}

// ---- the GC system metadata set ----

void MxfGcSysMetaSetNode::initMapList() { getMapList(); }

MxfTypes::LocalSetMapList const* MxfGcSysMetaSetNode::getMapList() {
  static LocalSetMap const maps[] = {LocalSetMap("timecodeArray", kTimecodeTag, TimecodeArray)};
  static LocalSetMapList const list(maps, 1);
  return &list;
}

MxfGcSysMetaSetNode::MxfGcSysMetaSetNode() : MxfSystemElemNode(gcSysMetaSet), localSet_(getMapList()) {
  klv().setOctet(14, gcElem1);
}

MxfGcSysMetaSetNode::MxfGcSysMetaSetNode(MxfNode* parent, MxfNode const& decoded)
    : MxfSystemElemNode(parent, decoded), localSet_(getMapList()) {}

MxfGcSysMetaSetNode::MxfGcSysMetaSetNode(MxfGcSysMetaSetNode const& o)
    : MxfSystemElemNode(o), localSet_(getMapList()) {
  localSet_.copyFrom(o.localSet_);
  // timecodeItem_ is a shortcut to an item held by localSet_. It is looked up in the new set, as
  // o's pointer would lead into the other node's set.
  timecodeItem_ = localSet_.get405MTc(kTimecodeTag);
  // A timecode item read without a primer entry for its tag has no label
  // of its own, which the set copy passes over: it is copied here.
  LocalSetMap const* map = localSet_.getMap(kTimecodeTag);
  if (!timecodeItem_ && o.timecodeItem_ && map) {
    timecodeItem_ = new Mxf405MTimecodeValue(*map, *o.timecodeItem_);
    localSet_.replace(timecodeItem_);
  }
}

bool MxfGcSysMetaSetNode::decode(KlvBuffer& b) {
  if (klvDebug.on(mxfsysitem_detail::kCodecDetail)) debugMsg("decode set: %s\n", toString().get());
  // Items of an earlier decode would otherwise mix with the new ones. The shortcut is cleared
  // along with them, since its item may be gone.
  if (localSet_.size()) localSet_.reset();
  timecodeItem_ = nullptr;
  // Clamped, not just cast: 0x100000010 would otherwise shrink to 16 and pass for a short set.
  unsigned length = getValueLength() > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(getValueLength());
  // The set decodes through the header metadata's primer; without one the
  // node answers for its own tags.
  MxfNode const* primer = getPrimer();
  bool ok = localSet_.decode(primer ? primer : this, getIdRegistry(), this, b, length);
  timecodeItem_ = localSet_.get405MTc(kTimecodeTag);
  return ok;
}

MxfNode::EncodeResult MxfGcSysMetaSetNode::encode(KlvBuffer& b) const {
  if (klvDebug.on(mxfsysitem_detail::kCodecDetail)) debugMsg("encode set: %s\n", toString().get());
  unsigned length = getValueLength() > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(getValueLength());
  if (!getKlv().encode(b) || !localSet_.encode(b, length)) return encodeFailed;
  return encodeDone;
}

// Passes the 20 bytes of key and length that encode has put there and rewrites the whole value, so
// the set's encoded size has to be the same as then.
void MxfGcSysMetaSetNode::encodeRefresh(KlvBuffer& b) const {
  b.addOccupied(mxfsysitem_detail::kPackKl);
  unsigned length = getValueLength() > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(getValueLength());
  localSet_.encode(b, length);
}

AutoPtr<char> MxfGcSysMetaSetNode::toString() const {
  FormatStr s;
  s.format("%s,%s", MxfContentElemNode::toString().get(), localSet_.toString().get());
  return s.releaseString();
}

void MxfGcSysMetaSetNode::addTimecode() {
  timecodeItem_ = localSet_.get405MTc(kTimecodeTag);
  if (!timecodeItem_) {
    LocalSetMap const* map = localSet_.getMap(kTimecodeTag);
    if (!map) return;
    timecodeItem_ = new Mxf405MTimecodeValue(map);
    localSet_.replace(timecodeItem_);
  }
  // The length has to cover a newly added item, as encode writes it ahead of the set and also
  // hands it to the set.
  klv().setValueLength(localSet_.getEncodeSize(), 0);
}

void MxfGcSysMetaSetNode::setUserTimecode(S12MTimecode const& tc) {
  if (timecodeItem_) timecodeItem_->setTc(tc);
}

MxfTypes::S12MTimecode MxfGcSysMetaSetNode::getUserTimecode() const {
  return timecodeItem_ ? timecodeItem_->getTc() : S12MTimecode();
}

// Walks the items without decoding the set: 2 bytes of tag and 2 of length, high byte first, then
// the value. With 40 bytes, a 16-byte item of another tag leaves 20, enough for a timecode item of
// 4 + 16. When none is found, the result is a default S12MTimecode.
MxfTypes::S12MTimecode MxfGcSysMetaSetNode::readUserTimecode(unsigned char const* bytes, unsigned count) {
  unsigned char const* p = bytes;
  unsigned left = count;
  while (left >= 4) {
    unsigned tag = static_cast<unsigned>(p[0]) << 8 | p[1];
    unsigned length = static_cast<unsigned>(p[2]) << 8 | p[3];
    p += 4;
    left -= 4;
    // An item that runs past the bytes present ends the walk.
    if (length > left) break;
    if (tag == kTimecodeTag) {
      if (!mxfsysitem_detail::isTimecodeArray(p, length)) break;
      S12MTimecode tc;
      tc.decodeFixedSize(p + 8);
      return tc;
    }
    p += length;
    left -= length;
  }
  return S12MTimecode();
}

MxfTypes::S12MTimecode MxfGcSysMetaSetNode::readUserTimecode(KlvBuffer& b) {
  // At least 40 bytes are looked at when present, even for a shorter stated length: a length of 24
  // gives 40 with 100 bytes at hand, and 30 with 30.
  unsigned long long want = std::max<unsigned long long>(getValueLength(), mxfsysitem_detail::kMinRead);
  return readUserTimecode(b.ptrBegin(), static_cast<unsigned>(std::min<unsigned long long>(want, b.nOccupied())));
}

MxfTypes::S12MTimecode MxfGcSysMetaSetNode::readUserTimecode(BasicFileIO& file, unsigned long long offset) {
  using namespace mxfsysitem_detail;
  MxfKlCodec* in = getDecodeBuf();
  // The size of the last element read serves as the guess for this one, which saves the second
  // read when sizes repeat. From a cached 40, an element of 120 bytes takes two reads, and the
  // next call starts at 120.
  if (!in->readKLV(file, offset, std::max(cachedReadSize_, kMinRead)) || !isOwnKey(in->getUL()))
    return S12MTimecode();
  unsigned long long whole = in->getKlvLength();
  if (in->nOccupied() < whole) {
    // The element is read again whole, which the decode buffer bounds.
    if (whole > in->getCapacity() || !in->readKLV(file, offset, static_cast<unsigned>(whole)))
      return S12MTimecode();
  }
  // whole fits the decode buffer by now, so the cast loses nothing. The size can go down again,
  // but not below 40.
  cachedReadSize_ = static_cast<uint32_t>(std::max<unsigned long long>(whole, kMinRead));
  in->removeInput(in->getKlLength());
  unsigned count = static_cast<unsigned>(std::min<unsigned long long>(in->getValueLength(), in->nOccupied()));
  return readUserTimecode(in->ptrBegin(), count);
}

bool MxfGcSysMetaSetNode::writeUserTimecode(S12MTimecode const& tc, AutoRefPtr<BasicFileIO>& file,
                                            SizeAndOff const& szOff) {
  // The item has to exist before it can take a timecode. Unlike the pack, the element is not read
  // from the file first: what is written comes from the items this node holds.
  addTimecode();
  setUserTimecode(tc);
  MxfKlCodec* out = getEncodeBuf();
  out->reset(KlvBuffer::emptyData, 0);
  if (!logIfFalse(encode(*out) == encodeDone, "writeUserTimecode", mxfsysitem_detail::kCheckFile, __LINE__))
    return false;
  return writeElemNode(file, *out, szOff);
}
