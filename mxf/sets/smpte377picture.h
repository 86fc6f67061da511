// Picture essence descriptors: the generic picture descriptor and its
// CDCI, MPEG video and RGBA forms. Each getter reads one item and answers
// the typed default for a missing or unreadable one, unless it says
// otherwise; each setter writes one item and marks the set dirty.
#pragma once

#include "mxf/sets/smpte377desc.h"

class MxfPictDescNode : public MxfFileDescNode {
public:
  // A null list stands for this class's own.
  MxfPictDescNode(MxfNode* parent, KnownLabel key, LocalSetMapList const* list);
  MxfPictDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list = getMapList());
  static LocalSetMapList const* getMapList();

  bool isPictureDescriptor() const override { return true; }

  unsigned getStoredWidth() const { return getUint32(0x3203u); }
  void setStoredWidth(unsigned w) { set(0x3203u, w); }
  unsigned getStoredHeight() const { return getUint32(0x3202u); }
  void setStoredHeight(unsigned h) { set(0x3202u, h); }
  unsigned getSampledWidth() const { return getUint32(0x3205u); }
  void setSampledWidth(unsigned w) { set(0x3205u, w); }
  unsigned getSampledHeight() const { return getUint32(0x3204u); }
  void setSampledHeight(unsigned h) { set(0x3204u, h); }
  void setSampledXOff(int x) { set(0x3206u, x); }
  void setSampledYOff(int y) { set(0x3207u, y); }
  unsigned getDpyWidth() const { return getUint32(0x3209u); }
  void setDpyWidth(unsigned w) { set(0x3209u, w); }
  unsigned getDpyHeight() const { return getUint32(0x3208u); }
  void setDpyHeight(int h) { set(0x3208u, h); }
  // The offsets are signed items; the getters answer their 32 bits as
  // unsigned.
  unsigned getDpyXOff() const { return bitsOf(0x320Au); }
  void setDpyXOff(int x) { set(0x320Au, x); }
  unsigned getDpyYOff() const { return bitsOf(0x320Bu); }
  void setDpyYOff(int y) { set(0x320Bu, y); }
  void setStoredF2Offset(int o) { set(0x3216u, o); }
  void setDpyF2Offset(int o) { set(0x3217u, o); }
  // 0/1 when there is none.
  Rational getAspectRatio() const;
  void setAspectRatio(Rational const& r) { set(0x320Eu, r); }
  // 255 when there is none, so that a stored 0 is told apart.
  unsigned char getActiveFormatDescriptor() const;
  VideoLineMap const* getVideoLineMap() const { return MxfSmdNode::getVideoLineMap(0x320Du); }
  // The first active line of each field, in that order.
  void setVideoLineMap(unsigned first, unsigned second);
  FrameLayout getFrameLayout() const { return MxfSmdNode::getFrameLayout(0x320Cu); }
  void setFrameLayout(unsigned char l) { set(0x320Cu, l); }
  void setFirstField(unsigned char f) { set(0x3212u, f); }
  SignalStd getSignalStd() const { return MxfSmdNode::getSignalStd(0x3215u); }
  void setSignalStd(SignalStd s) { set(0x3215u, s); }
  void setGamma(KnownLabel l) { set(0x3210u, l); }
  KnownLabel getPictCoding() const { return getKnownUL(0x3201u); }
  ULPair const* getPictCodingUL() const { return getUL(0x3201u); }
  void setPictEsCoding(KnownLabel l) { set(0x3201u, l); }
  void setPictEsCoding(ULPair const& l) { set(0x3201u, l); }
  void setImageAlignOff(unsigned o) { set(0x3211u, o); }
  void setImageStartOff(unsigned o) { set(0x3213u, o); }
  void setImageEndOff(unsigned o) { set(0x3214u, o); }
  using MxfSmdNode::getFrameLayout;
  using MxfSmdNode::getSignalStd;
  using MxfSmdNode::getVideoLineMap;

private:
  // The 32 low bits of an integer item, whatever its signedness; 0 for
  // none.
  unsigned bitsOf(unsigned tag) const;
};

// Colour-difference component pictures.
class MxfYcDescNode : public MxfPictDescNode {
public:
  explicit MxfYcDescNode(MxfSmdNode* parent);
  MxfYcDescNode(MxfNode* parent, KnownLabel key, LocalSetMapList const* list);
  MxfYcDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list = getMapList());
  static LocalSetMapList const* getMapList();

  void setDepth(unsigned d) { set(0x3301u, d); }
  bool hasChromaSubH() const { return hasTag(0x3302u); }
  unsigned chromaSubH() const { return getUint32(0x3302u); }
  void setChromaSubH(unsigned s) { set(0x3302u, s); }
  bool hasChromaSubV() const { return hasTag(0x3308u); }
  unsigned chromaSubV() const { return getUint32(0x3308u); }
  void setChromaSubV(unsigned s) { set(0x3308u, s); }
  void setChromaSite(unsigned char s) { set(0x3303u, s); }
  void setBlackLevel(unsigned l) { set(0x3304u, l); }
  void setWhiteLevel(unsigned l) { set(0x3305u, l); }
  void setColorRange(unsigned r) { set(0x3306u, r); }
  void setYcSwap(bool s) { set(0x330Bu, s); }
  void setPaddingBits(unsigned short b) { set(0x3307u, b); }
};

// MPEG video; its items have tags that the primer assigns and are reached
// by label.
class MxfMpegDescNode : public MxfYcDescNode {
public:
  explicit MxfMpegDescNode(MxfSmdNode* parent);
  MxfMpegDescNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  // Edit units of MPEG video differ in size.
  bool essenceIsFixedSize() const override { return false; }

  unsigned getBitRate() const { return getUint32(bitRate); }
  void setBitRate(unsigned r) { set(bitRate, r); }
  void setProfileAndLevel(unsigned pl) { set(profileAndLevel, static_cast<unsigned char>(pl)); }
  MpegContentType getContent() const { return getMpegContentType(codedContentType); }
  void setContent(MpegContentType c) { set(codedContentType, c); }
  unsigned short getMaxGop() const { return getUint16(maxGOP); }
  void setMaxGop(unsigned short g) { set(maxGOP, g); }
  unsigned short getBPictCount() const { return getUint16(bPictureCount); }
  void setConstantB(bool b) { set(constantBframes, b); }
  void setSingleSequence(bool s) { set(singleSequence, s); }
  void setLowDelay(bool d) { set(lowDelay, d); }
  void setClosedGop(bool c) { set(closedGOP, c); }
  // True stores true; false removes the item.
  void setConstantGop(bool c);
};

// Red, green, blue and alpha component pictures; items without accessors
// of their own.
class MxfRgbaDescNode : public MxfPictDescNode {
public:
  explicit MxfRgbaDescNode(MxfSmdNode* parent);
  MxfRgbaDescNode(MxfNode* parent, KnownLabel key, LocalSetMapList const* list);
  MxfRgbaDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list = getMapList());
  static LocalSetMapList const* getMapList();
};
