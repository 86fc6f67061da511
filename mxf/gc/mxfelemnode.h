// The elements of a generic container as nodes of the tree: any essence
// element (MxfContentElemNode, also the base of the system items), a
// stretch of essence held as a node of its own (MxfEsFragmentNode) and the
// 8-channel AES3 element of a content-package sound item with its 4-byte
// header (MxfCpAudioEsElemNode).
//
// The nodes never hold essence. On read they record where an element lies
// and skip its value. On write one prototype per element of a stream makes,
// for every edit unit, the bytes in front of the payload (key, length and
// any fixed header: encodeInternal), keeping them in its encode buffer so
// that later edit units rewrite only what changes. The same nodes rewrite
// one element in place in an existing file (writeElemNode), which is how a
// user timecode is changed after recording.
#pragma once

#include <cstdint>

#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "mxf/records/mxfscanrec.h"
#include "mxf/values/mxfnode.h"

struct SizeAndOff;

class MxfContentElemNode : public MxfNode {
public:
  // A new element of that label, value length 0 in a 4-byte length; with
  // an element id, which goes into key octets 12 to 15.
  explicit MxfContentElemNode(KnownLabel key);
  MxfContentElemNode(KnownLabel key, ElemId const& id);
  // The decode form: the probe's key, length and offset, appended to
  // parent when given.
  MxfContentElemNode(MxfNode* parent, MxfNode const& decoded);
  // The label of o's key with o's value length and key octets 12 to 15;
  // no buffers, no links.
  MxfContentElemNode(MxfContentElemNode const& o);
  MxfContentElemNode& operator=(MxfContentElemNode const&) = delete;
  ~MxfContentElemNode() override;

  bool hasUntouchedData() const override { return true; }
  bool needsAllData() const override { return false; }
  unsigned long long getPart2Size() const override { return 0; }
  unsigned long long getPart3Size() const override { return getValueLength(); }
  // The window is at the value: skips it.
  bool decode(KlvBuffer& b) override;
  // Key and length only (the payload comes from elsewhere).
  EncodeResult encode(KlvBuffer& b) const override;
  // "%s={%s,%s" with the node, designator and item type texts, then the
  // system scheme or element number, count and type.
  AutoPtr<char> toString() const override;
  using MxfNode::toString;

  // ---- the element slots ----

  // A decode-form copy without parent.
  virtual MxfContentElemNode* clone() const;
  // Rewrites, over the bytes of the previous edit unit in b, what changes:
  // here the length after the 16 key bytes.
  virtual void encodeRefresh(KlvBuffer& b) const;
  // The bytes in front of the payload of an element whose whole KLV is
  // size bytes; null when size cannot hold them.
  virtual KlvBuffer* encodeInternal(unsigned long long editUnit, unsigned long long size);
  // Replaces the element whose value the index places at szOff's offset
  // with the KLV in klv, after checking that the file holds this key there
  // with a KLV of exactly klv's size. Each failed check is logged.
  virtual bool writeElemNode(AutoRefPtr<BasicFileIO>& file, KlvBuffer& klv, SizeAndOff const& szOff);
  virtual bool mayHaveUserTimecode() const { return false; }
  // The user timecode of the element whose key is at offset; of the value
  // at b's read point. An element without one: the empty timecode.
  virtual S12MTimecode readUserTimecode(BasicFileIO& file, unsigned long long offset);
  virtual S12MTimecode readUserTimecode(KlvBuffer& b);
  virtual bool writeUserTimecode(S12MTimecode const& tc, AutoRefPtr<BasicFileIO>& file, SizeAndOff const& szOff);
  virtual S12MTimecode getUserTimecode() const { return S12MTimecode(); }
  virtual void setUserTimecode(S12MTimecode const&) {}
  virtual void resetUserTimecode() {}
  virtual void setContinuityCount(unsigned short) {}
  // The value length, in a 4-byte length (8 when 4 cannot hold it).
  virtual void setEssenceLength(unsigned long long n);
  virtual unsigned long long getEssenceLength() const { return getValueLength(); }
  // Key, length and value.
  virtual unsigned long long getNodeLength() const { return getKlv().getEncodeSize(); }
  // The index deltas of the element's items within an edit unit.
  virtual unsigned getDeltaCount() const { return 1; }
  virtual unsigned getDeltaOffset(unsigned) const { return 0; }
  virtual bool isReordered(unsigned, bool dflt) const { return dflt; }
  // Bytes from the element's start to the payload; of them, the fixed
  // header after key and length.
  virtual unsigned getFrameWrapEssenceOffset() const { return getPart1Size(); }
  virtual unsigned getFrameWrapHeaderSize() const { return 0; }

  // The buffers, made on first use.
  MxfKlCodec* getEncodeBuf() const;
  MxfKlCodec* getDecodeBuf() const;
  unsigned getEssenceKlvOffset() const { return essenceKlvOffset_; }

protected:
  // A new element of that label appended to parent.
  MxfContentElemNode(MxfNode* parent, NodeIsTreeParent, KnownLabel key);
  // The value after a key and a 4-byte length taken as read: the encoded
  // size less 20 bytes skipped; a size below that is logged (klv errors)
  // and nothing skipped. Always true.
  bool skipPastKl20(KlvBuffer& b) const;
  // The encode buffer holding the element's KLV header as encode writes it
  // the first time and encodeRefresh after that; null when encode fails.
  KlvBuffer* fillEncodeBuf();
  // Whether the key at p is this node's.
  bool isOwnKey(unsigned char const* p) const;
  // The file offset of this element's key when szOff places its value
  // (this node's key and length before it) inside file; else all ones.
  unsigned long long keyOffsetIn(BasicFileIO const* file, SizeAndOff const& szOff) const;

  mutable AutoPtr<MxfKlCodec> encodeBuf_;
  mutable AutoPtr<MxfKlCodec> decodeBuf_;
  uint32_t essenceKlvOffset_ = 0;
};

// Essence bytes up to the next partition held as a node: a fragment has no
// key of its own and never moves.
class MxfEsFragmentNode : public MxfContentElemNode {
public:
  // Appended to parent at offset, covering length bytes.
  MxfEsFragmentNode(MxfNode* parent, unsigned long long offset, unsigned long long length);
  // From the probe's offset to the next partition.
  MxfEsFragmentNode(MxfNode* parent, MxfNode const& proto);

  bool decode(KlvBuffer& b) override;
  EncodeResult encode(KlvBuffer&) const override { return encodeSkipValue; }
  // Only the present offset is accepted; a move is logged (klv errors).
  bool setOffset(unsigned long long offset) override;
};

// The SMPTE 331M 8-channel AES3 element of a content-package sound item.
class MxfCpAudioEsElemNode : public MxfContentElemNode {
public:
  // The 4-byte element header: flags (bit 7 FVUCP valid, bits 0 to 2 the
  // five-sequence count), sample count (least significant byte first on
  // the wire), channel valid bits.
  struct Proto {
    static constexpr unsigned kSize = 4;
    static constexpr unsigned kBytesPerSample = 32;   // 8 channels of 4 bytes

    // Flags cleared; a count of samples other than 1920 (a 48 kHz rate that
    // does not divide evenly into edit units) gets the five-sequence count
    // (editUnit mod 5) + 1.
    void set(unsigned long long editUnit, unsigned samples, unsigned channelValidBits);
    // The samples that dataBytes of AES3 data hold, with the channel valid
    // bits given.
    void setSize(unsigned long long editUnit, unsigned dataBytes, unsigned channelValidBits) {
      set(editUnit, dataBytes / kBytesPerSample, channelValidBits);
    }
    bool decode(KlvBuffer& b);
    bool encode(KlvBuffer& b) const;

    uint8_t flags = 0;
    uint16_t sampleCount = 0;
    uint8_t channelValid = 0;
  };

  explicit MxfCpAudioEsElemNode(ElemId const& id);
  // Element 0 of one CP sound element of type 0x10, appended to parent.
  explicit MxfCpAudioEsElemNode(MxfNode* parent);
  MxfCpAudioEsElemNode(MxfNode* parent, MxfNode const& decoded);

  bool decode(KlvBuffer& b) override;
  EncodeResult encode(KlvBuffer& b) const override;
  AutoPtr<char> toString() const override;
  using MxfNode::toString;
  MxfContentElemNode* clone() const override { return new MxfCpAudioEsElemNode(nullptr, *this); }
  void encodeRefresh(KlvBuffer& b) const override;
  KlvBuffer* encodeInternal(unsigned long long editUnit, unsigned long long size) override;
  void setEssenceLength(unsigned long long n) override { MxfContentElemNode::setEssenceLength(n + Proto::kSize); }
  unsigned long long getEssenceLength() const override {
    return getValueLength() >= Proto::kSize ? getValueLength() - Proto::kSize : 0;
  }
  unsigned getFrameWrapEssenceOffset() const override { return kEssenceOffset; }
  unsigned getFrameWrapHeaderSize() const override { return Proto::kSize; }

  Proto const& getProto() const { return proto_; }
  // The channels in use, the first ones of the eight: what the channel
  // valid bits of every element written say. All eight until set; a count
  // outside 1 to 8 sets all eight.
  void setChannelsInUse(unsigned channels);

private:
  // Key, 4-byte length and header.
  static constexpr unsigned kEssenceOffset = 24;
  Proto proto_;
  uint8_t validBits_ = 0xFF;
};
