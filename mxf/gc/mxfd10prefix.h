// The picture element of a D-10 (SMPTE 386M) content package written
// together with the 512-byte system item in front of it, and its RDD 9
// form, which differs only in its index deltas. The prefix exists for
// writing only: per edit unit it makes the 532 bytes before the picture
// payload.
//
//   0 to 76     the system metadata pack (key, 4-byte length, 57 bytes)
//   77 to 96    an empty package metadata set (element id 04 01 02 00)
//   97 to 511   a fill item up to 512
//   512 to 531  the picture element's key and 4-byte length
#pragma once

#include "mxf/gc/mxfelemnode.h"
#include "mxf/gc/mxfsysitem.h"

class MxfD10VideoPrefix : public MxfContentElemNode {
public:
  static constexpr unsigned kSystemItemSize = 512;
  static constexpr unsigned kPrefixSize = 532;

  // A "cpVideoEsElem" element of that id.
  explicit MxfD10VideoPrefix(ElemId const& id);

  bool decode(KlvBuffer&) override { return false; }
  EncodeResult encode(KlvBuffer&) const override { return encodeFailed; }
  AutoPtr<char> toString() const override;
  using MxfNode::toString;
  MxfContentElemNode* clone() const override { return nullptr; }
  void encodeRefresh(KlvBuffer&) const override {}
  // The 532 bytes for a picture KLV of size bytes; null below 532. Later
  // edit units rewrite only the pack's per-frame fields and the picture
  // length.
  KlvBuffer* encodeInternal(unsigned long long editUnit, unsigned long long size) override;
  bool mayHaveUserTimecode() const override { return true; }
  S12MTimecode readUserTimecode(BasicFileIO& file, unsigned long long offset) override {
    return pack_.readUserTimecode(file, offset);
  }
  S12MTimecode readUserTimecode(KlvBuffer& b) override { return pack_.readUserTimecode(b); }
  S12MTimecode getUserTimecode() const override { return pack_.getUserTimecode(); }
  void setUserTimecode(S12MTimecode const& tc) override { pack_.setUserTimecode(tc); }
  void resetUserTimecode() override { pack_.resetUserTimecode(); }
  void setContinuityCount(unsigned short n) override { pack_.setContinuityCount(n); }
  // The picture length is set by encodeInternal alone.
  void setEssenceLength(unsigned long long) override {}
  unsigned long long getEssenceLength() const override { return getKlv().getEncodeSize(); }
  unsigned long long getNodeLength() const override { return getKlv().getEncodeSize() + kSystemItemSize; }
  // Pack, package metadata set, picture.
  unsigned getDeltaCount() const override { return 3; }
  unsigned getDeltaOffset(unsigned i) const override;
  bool isReordered(unsigned i, bool dflt) const override { return i != 0 && dflt; }
  unsigned getFrameWrapEssenceOffset() const override { return kPrefixSize; }

  // The per-stream fields of the pack.
  void setRate(Rational rate) { pack_.setRate(rate); }
  void setLabel(ULPair const& label) { pack_.setLabel(label); }
  void setAudioVideo() { pack_.setAudioVideo(); }
  void setEssenceInfo(unsigned long long, unsigned, unsigned) {}
  MxfCpSysMetadataPack const& getPack() const { return pack_; }

private:
  MxfCpSysMetadataPack pack_;
};

// RDD 9: the system item and the picture.
class MxfRdd9VideoPrefix : public MxfD10VideoPrefix {
public:
  explicit MxfRdd9VideoPrefix(ElemId const& id) : MxfD10VideoPrefix(id) {}
  unsigned getDeltaCount() const override { return 2; }
  unsigned getDeltaOffset(unsigned i) const override { return i == 1 ? kSystemItemSize : 0; }
};
