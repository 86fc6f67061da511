// Essence element nodes: the plain element, essence fragments and the AES3
// sound element of a content package.
#include "mxf/gc/mxfelemnode.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/records/mxfsizeandoff.h"

namespace mxfelemnode_detail {

// Skips, builds and patches essence elements without touching their payload. On read, decode moves
// the buffer past the value, taking in at most a small header. On write, encodeInternal first
// turns the size of the whole KLV into a value length, then fillEncodeBuf produces the leading
// bytes, in full the first time and through encodeRefresh afterwards. writeElemNode works with the
// separate decode buffer, so checking an element in a file leaves the retained encode bytes alone.
constexpr unsigned kKlvErrors = 4;
// Consistency failures of the container layer name this file.
constexpr char const* kCheckFile = "container";
// A length in 4 bytes, or in 8 when 4 cannot hold it.
constexpr unsigned kLength4Or8 = 0x88;
// A key and a 4-byte length.
constexpr unsigned kKl20 = 20;

}  // namespace mxfelemnode_detail

// ---- MxfContentElemNode ----

MxfContentElemNode::MxfContentElemNode(KnownLabel key) : MxfNode(key, 0) {}

MxfContentElemNode::MxfContentElemNode(KnownLabel key, ElemId const& id) : MxfNode(key, 0) { id.writeKey(klv()); }

MxfContentElemNode::MxfContentElemNode(MxfNode* parent, MxfNode const& decoded) : MxfNode(parent, decoded) {}

MxfContentElemNode::MxfContentElemNode(MxfNode* parent, NodeIsTreeParent, KnownLabel key)
    : MxfNode(parent, NodeIsTreeParent(), key, 0) {}

MxfContentElemNode::MxfContentElemNode(MxfContentElemNode const& o)
    : MxfNode(o.getId(), o.getValueLength()), essenceKlvOffset_(o.essenceKlvOffset_) {
  // The label alone does not identify the element: these octets hold item type, element count,
  // element type and element number, in that order.
  for (unsigned i = 12; i < 16; ++i) klv().setOctet(i, o.octet(i));
}

MxfContentElemNode::~MxfContentElemNode() {}

// Creating the buffer has a side effect on fillEncodeBuf, which takes an existing one as proof of
// an earlier full encode. Calling this before the first fill would make it refresh bytes that were
// never written.
MxfKlCodec* MxfContentElemNode::getEncodeBuf() const {
  if (!encodeBuf_.get()) encodeBuf_ = new MxfKlCodec();
  return encodeBuf_.get();
}

MxfKlCodec* MxfContentElemNode::getDecodeBuf() const {
  if (!decodeBuf_.get()) decodeBuf_ = new MxfKlCodec();
  return decodeBuf_.get();
}

bool MxfContentElemNode::decode(KlvBuffer& b) {
  if (getValueLength()) b.removeInput(getValueLength());
  return true;
}

MxfNode::EncodeResult MxfContentElemNode::encode(KlvBuffer& b) const {
  return getKlv().encode(b) ? encodeSkipValue : encodeFailed;
}

bool MxfContentElemNode::skipPastKl20(KlvBuffer& b) const {
  // Signed arithmetic lets a short size show up as negative: 1020 bytes leave 1000 to skip, while
  // 15 give -5 rather than a huge unsigned count.
  long long left = static_cast<long long>(getKlv().getEncodeSize()) - mxfelemnode_detail::kKl20;
  if (left < 0) {
    if (klvDebug.on(mxfelemnode_detail::kKlvErrors))
      debugMsg("%s:%s bad left over=%lld\n", getMoviePath(), toString().get(), left);
    return true;
  }
  b.removeInput(static_cast<unsigned long long>(left));
  return true;
}

AutoPtr<char> MxfContentElemNode::toString() const {
  FormatStr s;
  s.format("%s={%s,%s", MxfNode::toString().get(), getUL()->getDesignatorString().get(),
           MxfTypes::getName(static_cast<GcItemType>(octet(12))));
  if (getKlv().isSystemElem()) {
    s.format(",%s", MxfTypes::getName(static_cast<SystemSchemeId>(octet(13))));
    // Octet 14 has named values only under scheme 1, so for other schemes it is printed as plain
    // hex.
    if (octet(13) == cpScheme1)
      s.format(",%s,nblk=%d}", MxfTypes::getName(static_cast<CpSystemScheme1Id>(octet(14))),
               static_cast<int>(octet(15)));
    else
      s.format(",%02x}", octet(14));
  } else if (getKlv().isEssenceElem()) {
    s.format(",%dof%d,type%d}", static_cast<int>(octet(15)), static_cast<int>(octet(13)),
             static_cast<int>(octet(14)));
  } else {
    s.cat("}");
  }
  return s.releaseString();
}

MxfContentElemNode* MxfContentElemNode::clone() const { return new MxfContentElemNode(nullptr, *this); }

void MxfContentElemNode::encodeRefresh(KlvBuffer& b) const {
  // The buffer was just reset to empty but still holds the old bytes. Counting 16 of them as
  // occupied keeps the key and puts the write point where the length belongs.
  b.addOccupied(16);
  getBER().encode(b);
}

void MxfContentElemNode::setEssenceLength(unsigned long long n) {
  klv().setValueLength(n, mxfelemnode_detail::kLength4Or8);
}

KlvBuffer* MxfContentElemNode::fillEncodeBuf() {
  if (MxfKlCodec* b = encodeBuf_.get()) {
    b->reset(KlvBuffer::emptyData, 0);
    encodeRefresh(*b);
    return b;
  }
  MxfKlCodec* b = getEncodeBuf();
  b->reset(KlvBuffer::emptyData, 0);
  // Only encodeFailed counts as an error here; encodeSkipValue is the normal result, since the
  // payload is written elsewhere.
  if (encode(*b) == encodeFailed) {
    // Nothing usable was written: the next edit unit encodes in full again.
    encodeBuf_ = nullptr;
    return nullptr;
  }
  return b;
}

KlvBuffer* MxfContentElemNode::encodeInternal(unsigned long long, unsigned long long size) {
  // Keeps the subtraction below from wrapping. System elements use size for this check only and
  // keep the value length they already have.
  if (getPart1Size() > size) return nullptr;
  if (!isSystemElem()) {
    unsigned kl = getPart1Size();
    // With a 20-byte key and length, a size of 10020 gives a value length of 10000.
    setEssenceLength(size - kl);
    // A length that needed the wider form moved the payload; the value is
    // what remains after the wider key and length.
    if (getPart1Size() != kl) {
      if (getPart1Size() > size) return nullptr;
      setEssenceLength(size - getPart1Size());
    }
  }
  return fillEncodeBuf();
}

bool MxfContentElemNode::isOwnKey(unsigned char const* p) const {
  // All 16 octets must match, so an element of the same type but another element number is
  // refused.
  for (unsigned i = 0; i < 16; ++i)
    if (p[i] != octet(i)) return false;
  return true;
}

unsigned long long MxfContentElemNode::keyOffsetIn(BasicFileIO const* file, SizeAndOff const& szOff) const {
  unsigned long long valueOffset = szOff.offset;   // the file offset of the element's value
  long long size = file ? file->size() : -1;
  unsigned kl = getPart1Size();
  // A value at 1000 behind a 20-byte key and length puts the key at 980, which must lie inside the
  // file. The width comes from this node, so its length form has to match the one in the file. A
  // null file or a negative size ends here too.
  if (size < 0 || valueOffset < kl || valueOffset - kl >= static_cast<unsigned long long>(size)) return ~0ull;
  return valueOffset - kl;
}

bool MxfContentElemNode::writeElemNode(AutoRefPtr<BasicFileIO>& file, KlvBuffer& klv, SizeAndOff const& szOff) {
  using namespace mxfelemnode_detail;
  BasicFileIO* f = file.get();
  unsigned long long keyOffset = keyOffsetIn(f, szOff);
  // Every check comes before the write, so a failed one leaves the file unchanged.
  if (!logIfFalse(keyOffset != ~0ull, "writeElemNode", kCheckFile, __LINE__)) return false;
  MxfKlCodec* in = getDecodeBuf();
  in->reset(KlvBuffer::emptyData, keyOffset);
  if (!logIfFalse(in->readKL(*f, keyOffset), "writeElemNode", kCheckFile, __LINE__)) return false;
  if (!logIfFalse(isOwnKey(in->getUL()), "writeElemNode", kCheckFile, __LINE__)) return false;
  unsigned n = klv.nOccupied();
  // The sizes must be equal because the write is in place: a longer KLV would run over the next
  // item, and a shorter one would leave stale bytes behind.
  if (!logIfFalse(n == in->getKlvLength(), "writeElemNode", kCheckFile, __LINE__)) return false;
  int wrote = f->write(keyOffset, klv.ptrBegin(), static_cast<int>(n));
  // The sign is tested before the cast so that a negative result cannot pass as a large count; a
  // short write also fails.
  return logIfFalse(wrote >= 0 && static_cast<unsigned>(wrote) == n, "writeElemNode", kCheckFile, __LINE__);
}

MxfTypes::S12MTimecode MxfContentElemNode::readUserTimecode(BasicFileIO&, unsigned long long) {
  return S12MTimecode();
}

MxfTypes::S12MTimecode MxfContentElemNode::readUserTimecode(KlvBuffer&) { return S12MTimecode(); }

bool MxfContentElemNode::writeUserTimecode(S12MTimecode const&, AutoRefPtr<BasicFileIO>&, SizeAndOff const&) {
  return false;
}

// ---- MxfEsFragmentNode ----

MxfEsFragmentNode::MxfEsFragmentNode(MxfNode* parent, unsigned long long offset, unsigned long long length)
    : MxfContentElemNode(parent, NodeIsTreeParent(), keyUnknown) {
  setFileOffset(offset);
  klv().setAlias("esFrag");
  klv().setLengthNoEncode(length);
}

MxfEsFragmentNode::MxfEsFragmentNode(MxfNode* parent, MxfNode const& proto) : MxfContentElemNode(parent, proto) {
  klv().setAlias("esFrag");
  unsigned long long next = getNextPartitionOffset();
  // A fragment at 5000 with the next partition at 9000 covers 4000 bytes. If no later partition
  // offset is given the length is 0, as the subtraction would wrap.
  klv().setLengthNoEncode(next > getFileOffset() ? next - getFileOffset() : 0);
}

bool MxfEsFragmentNode::decode(KlvBuffer& b) { return skipPastKl20(b); }

bool MxfEsFragmentNode::setOffset(unsigned long long offset) {
  if (offset == getFileOffset()) return true;
  if (klvDebug.on(mxfelemnode_detail::kKlvErrors))
    debugMsg("%s:%s attempt to move to %lld\n", getMoviePath(), toString().get(), static_cast<long long>(offset));
  return false;
}

// ---- MxfCpAudioEsElemNode ----

void MxfCpAudioEsElemNode::Proto::set(unsigned long long editUnit, unsigned samples, unsigned channelValidBits) {
  flags = 0;
  // For example, edit unit 7 with 1602 samples gets 7 mod 5 + 1 = 3, while 1920 samples leave the
  // flags at 0.
  if (samples != 1920) flags = static_cast<uint8_t>(editUnit % 5 + 1);
  sampleCount = static_cast<uint16_t>(samples);
  channelValid = static_cast<uint8_t>(channelValidBits);
}

bool MxfCpAudioEsElemNode::Proto::decode(KlvBuffer& b) {
  // On a short buffer nothing is consumed and the fields keep their values.
  if (!b.holds(kSize)) return false;
  unsigned char const* p = b.ptrBegin();
  flags = p[0];
  // Bytes 80 07 (hex) read as 0x0780, which is 1920 samples.
  sampleCount = static_cast<uint16_t>(p[1] | p[2] << 8);
  channelValid = p[3];
  b.removeInput(kSize);
  return true;
}

bool MxfCpAudioEsElemNode::Proto::encode(KlvBuffer& b) const {
  // The mask keeps bit 7 and bits 0 to 2, so other flag bits taken in by decode are written as
  // zero.
  unsigned char p[kSize] = {static_cast<unsigned char>(flags & 0x87), static_cast<unsigned char>(sampleCount),
                            static_cast<unsigned char>(sampleCount >> 8), channelValid};
  return b.append(p, kSize);
}

MxfCpAudioEsElemNode::MxfCpAudioEsElemNode(ElemId const& id) : MxfContentElemNode(cpAudioEsElem, id) {}

MxfCpAudioEsElemNode::MxfCpAudioEsElemNode(MxfNode* parent)
    : MxfContentElemNode(parent, NodeIsTreeParent(), cpAudioEsElem) {
  ElemId(cpSoundItem, 1, static_cast<EssenceElemType>(0x10), 0).writeKey(klv());
}

MxfCpAudioEsElemNode::MxfCpAudioEsElemNode(MxfNode* parent, MxfNode const& decoded)
    : MxfContentElemNode(parent, decoded) {}

bool MxfCpAudioEsElemNode::decode(KlvBuffer& b) {
  // The value length includes the header, so this test also keeps the subtraction below from
  // wrapping.
  if (getValueLength() < Proto::kSize || !proto_.decode(b)) return false;
  b.removeInput(getValueLength() - Proto::kSize);
  return true;
}

MxfNode::EncodeResult MxfCpAudioEsElemNode::encode(KlvBuffer& b) const {
  return getKlv().encode(b) && proto_.encode(b) ? encodeSkipValue : encodeFailed;
}

void MxfCpAudioEsElemNode::encodeRefresh(KlvBuffer& b) const {
  // The base call must come first: it leaves the write point just after the length, where the
  // header goes.
  MxfContentElemNode::encodeRefresh(b);
  proto_.encode(b);
}

KlvBuffer* MxfCpAudioEsElemNode::encodeInternal(unsigned long long editUnit, unsigned long long size) {
  // A size of exactly 24 is refused as well, so at least one payload byte is required.
  if (size <= kEssenceOffset) return nullptr;
  unsigned long long data = size - kEssenceOffset;
  // A size of 61464 leaves 61440 data bytes, or 1920 samples at 32 bytes each. The cap keeps
  // larger amounts from wrapping in the 32-bit parameter.
  proto_.setSize(editUnit, data > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(data), validBits_);
  if (getPart1Size() > size) return nullptr;
  // The header is part of the value: 61464 less 20 gives 61444. This class's setEssenceLength
  // would add the 4 header bytes a second time.
  klv().setValueLength(size - getPart1Size(), 0);
  return fillEncodeBuf();
}

void MxfCpAudioEsElemNode::setChannelsInUse(unsigned channels) {
  // Two channels give (1 << 2) - 1 = 3, the two lowest bits, and eight give 0xFF. The new mask
  // reaches the header at the next encodeInternal.
  validBits_ = channels >= 1 && channels <= 8 ? static_cast<uint8_t>((1u << channels) - 1) : 0xFF;
}

AutoPtr<char> MxfCpAudioEsElemNode::toString() const {
  FormatStr s;
  s.format("%s,fbit=%d,seq%d,nsmp=%d,vf=%x", MxfContentElemNode::toString().get(), proto_.flags >> 7,
           proto_.flags & 7, static_cast<int>(proto_.sampleCount), static_cast<unsigned>(proto_.channelValid));
  return s.releaseString();
}
