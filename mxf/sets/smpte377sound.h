// Sound essence descriptors: the generic sound descriptor and its WAVE,
// AES3 and MPEG audio forms. Each getter reads one item and answers the
// typed default for a missing or unreadable one; each setter writes one
// item and marks the set dirty.
#pragma once

#include "mxf/sets/smpte377desc.h"

class MxfSoundDescNode : public MxfFileDescNode {
public:
  // A null list stands for this class's own.
  MxfSoundDescNode(MxfSmdNode* parent, KnownLabel key, LocalSetMapList const* list);
  MxfSoundDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list = getMapList());
  static LocalSetMapList const* getMapList();

  bool isSoundDescriptor() const override { return true; }
  // The audio sampling rate: for sound the sample rate item holds the
  // edit rate.
  Rational getSampleRate() const override { return getAudioRate(); }

  Rational getAudioRate() const { return getRational(0x3D03u); }
  void setAudioRate(Rational const& r) { set(0x3D03u, r); }
  void setLocked(bool l) { set(0x3D02u, l); }
  void setRefLevel(signed char l) { set(0x3D04u, l); }
  unsigned getChannelCount() const { return getUint32(0x3D07u); }
  void setChannelCount(unsigned n) { set(0x3D07u, n); }
  unsigned getQuantBits() const { return getUint32(0x3D01u); }
  void setQuantBits(unsigned b) { set(0x3D01u, b); }
  KnownLabel getAudioCoding() const { return getKnownUL(0x3D06u); }
  void setAudioCoding(KnownLabel l) { set(0x3D06u, l); }
  void setAudioCoding(ULPair const& l) { set(0x3D06u, l); }
};

// PCM audio in WAVE form.
class MxfWaveDescNode : public MxfSoundDescNode {
public:
  // A null list stands for this class's own.
  MxfWaveDescNode(MxfSmdNode* parent, KnownLabel key, LocalSetMapList const* list = nullptr);
  MxfWaveDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list = getMapList());
  static LocalSetMapList const* getMapList();

  unsigned short getBlockAlign() const { return getUint16(0x3D0Au); }
  void setBlockAlign(short a) { set(0x3D0Au, a); }
  unsigned getAvgBytesPerSec() const { return getUint32(0x3D09u); }
  void setAvgBytesPerSec(int n) { set(0x3D09u, n); }
};

// AES3 audio.
class MxfAesDescNode : public MxfWaveDescNode {
public:
  explicit MxfAesDescNode(MxfSmdNode* parent);
  MxfAesDescNode(MxfNode* parent, MxfNode const& proto);
  static LocalSetMapList const* getMapList();

  // One more channel status mode.
  void addChanStatus(unsigned char mode) { appendUint8List(0x3D10u, mode); }
  // One more 24-byte fixed channel status block, copied from data.
  void addFixedChanStatus(unsigned char const* data) { append24ByteList(0x3D11u, data); }
};

// MPEG audio.
class MxfMpegAudioDescNode : public MxfSoundDescNode {
public:
  // A null list stands for this class's own.
  MxfMpegAudioDescNode(MxfSmdNode* parent, KnownLabel key, LocalSetMapList const* list = nullptr);
  MxfMpegAudioDescNode(MxfNode* parent, MxfNode const& proto, LocalSetMapList const* list = getMapList());
  static LocalSetMapList const* getMapList();

  unsigned getBitRate() const { return getUint32(MpegAudioBitRate); }
  void setBitRate(unsigned r) { set(MpegAudioBitRate, r); }
};
