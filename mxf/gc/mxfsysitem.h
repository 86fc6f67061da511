// The system items of a content package as nodes of the tree: the SMPTE
// 326M/331M system metadata pack (decoded and encoded field by field), the
// package metadata set (carried as an opaque KLV) and the SMPTE 405M GC
// system metadata set (a local set whose timecode array carries the user
// timecode). Both kinds deliver and rewrite the user timecode of one edit
// unit in an existing file without parsing the rest of the container.
#pragma once

#include <cstdint>

#include "mxf/gc/mxfelemnode.h"
#include "mxf/values/mxflocalset.h"
#include "mxf/values/mxfrational.h"
#include "mxf/values/mxftime.h"
#include "mxf/klv/mxfulpair.h"

class Mxf405MTimecodeValue;

// A system item: its value is decoded into the node.
class MxfSystemElemNode : public MxfContentElemNode {
public:
  explicit MxfSystemElemNode(KnownLabel key) : MxfContentElemNode(key) {}
  MxfSystemElemNode(KnownLabel key, ElemId const& id) : MxfContentElemNode(key, id) {}
  MxfSystemElemNode(MxfNode* parent, MxfNode const& decoded) : MxfContentElemNode(parent, decoded) {}
  MxfSystemElemNode(MxfSystemElemNode const& o) : MxfContentElemNode(o) {}

  bool hasUntouchedData() const override { return false; }
  bool needsAllData() const override { return true; }
  unsigned long long getPart2Size() const override { return getValueLength(); }
  unsigned long long getPart3Size() const override { return 0; }
  // The window is at the value: the encoded size less a key and a 4-byte
  // length is skipped.
  bool decode(KlvBuffer& b) override { return skipPastKl20(b); }
  EncodeResult encode(KlvBuffer& b) const override { return MxfContentElemNode::encode(b); }
};

// The content-package system metadata pack: 57 value bytes, 77 with key and
// 4-byte length.
class MxfCpSysMetadataPack : public MxfSystemElemNode {
public:
  // The system metadata bitmap.
  enum MapBits : uint8_t {
    fecActive = 0x80,
    smpteLabel = 0x40,
    creationStamp = 0x20,
    userStamp = 0x10,
    pictureItem = 0x08,
    soundItem = 0x04,
    dataItem = 0x02,
    controlElem = 0x01
  };
  static constexpr unsigned kValueSize = 57;
  // Value offsets of the continuity count and of the user stamp.
  static constexpr unsigned kContinuityAt = 5;
  static constexpr unsigned kUserStampAt = 40;

  MxfCpSysMetadataPack();
  explicit MxfCpSysMetadataPack(ElemId const& id);
  MxfCpSysMetadataPack(MxfNode* parent, MxfNode const& decoded);
  // Every field; a full encode pending; value length 57.
  MxfCpSysMetadataPack(MxfCpSysMetadataPack const& o);

  bool hasUntouchedData() const override { return true; }
  bool needsAllData() const override { return true; }
  unsigned long long getPart2Size() const override { return kValueSize; }
  // Value bytes past the 57 are left as they are, so the node still spans
  // its whole item.
  unsigned long long getPart3Size() const override {
    return getValueLength() > kValueSize ? getValueLength() - kValueSize : 0;
  }
  // Fails on a value shorter than 57 bytes.
  bool decode(KlvBuffer& b) override;
  // The whole pack (2); 0 when it does not fit.
  EncodeResult encode(KlvBuffer& b) const override;
  AutoPtr<char> toString() const override;
  using MxfNode::toString;
  MxfContentElemNode* clone() const override { return new MxfCpSysMetadataPack(*this); }
  // Over the previous edit unit's pack: the continuity count and the user
  // stamp; everything when a full encode is pending.
  void encodeRefresh(KlvBuffer& b) const override;
  bool mayHaveUserTimecode() const override { return true; }
  // The user stamp of the pack whose key is at offset (this node's key,
  // bit 0x10 set), stored in the node.
  S12MTimecode readUserTimecode(BasicFileIO& file, unsigned long long offset) override;
  // The user stamp of the value at b's read point; the node is unchanged.
  S12MTimecode readUserTimecode(KlvBuffer& b) override;
  // Decodes the pack at szOff's value offset, stores tc as its user stamp
  // (with bit 0x10) and writes it back in place.
  bool writeUserTimecode(S12MTimecode const& tc, AutoRefPtr<BasicFileIO>& file, SizeAndOff const& szOff) override;
  S12MTimecode getUserTimecode() const override { return userStamp_; }
  void setUserTimecode(S12MTimecode const& tc) override { setUserTc(tc); }
  void resetUserTimecode() override { resetUserTc(); }
  void setContinuityCount(unsigned short n) override { continuityCount_ = n; }

  // The content package rate code of the rate's nearest whole number (bit 0
  // for a 1000/1001 rate); a rate without a code leaves the rate as it is.
  void setRate(Rational rate);
  unsigned getRate() const { return rate_; }
  // The package's label, with bit 0x40.
  void setLabel(ULPair const& label);
  // Bits 0x08 and 0x04.
  void setAudioVideo();
  bool hasElem(MapBits bit) const { return bitmap_ & bit; }
  // A change of the bitmap makes the next refresh a full encode.
  void addElem(MapBits bit);
  void removeElem(MapBits bit);
  unsigned getBitmap() const { return bitmap_; }
  bool isFullEncodePending() const { return fullEncodePending_; }
  // A valid timecode with bit 0x10, an invalid one clears it.
  void setUserTc(S12MTimecode const& tc);
  void resetUserTc();

private:
  uint8_t bitmap_ = 0;
  uint32_t rate_ = 0;
  uint8_t type_ = 0;
  uint16_t channelHandle_ = 0;
  uint16_t continuityCount_ = 0;
  ULPair label_;
  SdtiCpTimecode creationStamp_;
  SdtiCpTimecode userStamp_;
  mutable bool fullEncodePending_ = true;
};

// The package metadata set of a content package; its value is never
// interpreted.
class MxfCpSysMetaSetNode : public MxfSystemElemNode {
public:
  // The package metadata set (element id 04 01 02 00).
  MxfCpSysMetaSetNode();
  explicit MxfCpSysMetaSetNode(ElemId const& id) : MxfSystemElemNode(cpSysMetaSet, id) {}
  MxfCpSysMetaSetNode(MxfNode* parent, MxfNode const& decoded) : MxfSystemElemNode(parent, decoded) {}
  ~MxfCpSysMetaSetNode() override {}
};

// The SMPTE 405M GC system metadata set; item 0x0102, its timecode array,
// holds the user timecode as its first element.
class MxfGcSysMetaSetNode : public MxfSystemElemNode {
public:
  static constexpr unsigned kTimecodeTag = 0x0102;

  // Element identifier 1.
  MxfGcSysMetaSetNode();
  MxfGcSysMetaSetNode(MxfNode* parent, MxfNode const& decoded);
  MxfGcSysMetaSetNode(MxfGcSysMetaSetNode const& o);

  bool decode(KlvBuffer& b) override;
  EncodeResult encode(KlvBuffer& b) const override;
  AutoPtr<char> toString() const override;
  using MxfNode::toString;
  MxfContentElemNode* clone() const override { return new MxfGcSysMetaSetNode(*this); }
  void encodeRefresh(KlvBuffer& b) const override;
  bool mayHaveUserTimecode() const override { return true; }
  // The set whose key is at offset, read with the size the last element
  // had (again when this one is larger); an element larger than the
  // decode buffer gives the empty timecode.
  S12MTimecode readUserTimecode(BasicFileIO& file, unsigned long long offset) override;
  // Over the larger of the value length and 40 bytes, at most what b holds.
  S12MTimecode readUserTimecode(KlvBuffer& b) override;
  // The first timecode of the array in a raw set value; the empty timecode
  // when the items run past count bytes or the array is not one of 8-byte
  // elements with at least one element.
  static S12MTimecode readUserTimecode(unsigned char const* bytes, unsigned count);
  // Stores tc in the timecode item (made when missing) and writes the set
  // back in place; a set that grew is refused there.
  bool writeUserTimecode(S12MTimecode const& tc, AutoRefPtr<BasicFileIO>& file, SizeAndOff const& szOff) override;
  S12MTimecode getUserTimecode() const override;
  void setUserTimecode(S12MTimecode const& tc) override;

  // Finds or makes the timecode item; the value length follows the set.
  void addTimecode();
  static void initMapList();
  static LocalSetMapList const* getMapList();

private:
  MxfLocalSet localSet_;
  Mxf405MTimecodeValue* timecodeItem_ = nullptr;   // in localSet_
  uint32_t cachedReadSize_ = 0;
};
