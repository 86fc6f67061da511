// The essence lookup of MPEG-2 video in MXF: long-GOP MPEG-2 in a generic
// container, D-10 in the "evtr" style and RDD 9 in the "rdd9" styles. On
// read it answers each picture's place, coding type, anchor, display and
// temporal offsets and timecode from the indexer, and teaches the indexer to
// read a picture's type when the essence is scanned; on write it reserves
// each picture as one edit unit and learns the GOP structure.
//
// Also the pattern counter and the coding-type/index-flag conversions that
// other video kinds share.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/values/mxfreorder.h"

class BitChunkParser;
class MxfMpegDescNode;

// Counts a repeating run length (pictures between two marks). The first two
// completed runs are never compared with each other: constancy is judged
// from the third cycle on.
class CountPattern {
public:
  unsigned operator++(int) { return count++; }
  unsigned getCount() const { return count; }
  unsigned cycle() {
    if (cycles > 1 && count != lastCount) constant = false;
    if (count > max) {
      max = count;
      maxRecorded = false;
    }
    lastCount = count;
    count = 0;
    return ++cycles;
  }
  unsigned getMax(bool record) {
    if (record) maxRecorded = true;
    return max;
  }
  bool isConstant() const { return constant; }
  bool isMaxRecorded() const { return maxRecorded; }

private:
  unsigned cycles = 0;
  unsigned count = 0;
  unsigned lastCount = 0;
  unsigned max = 0;
  bool constant = true;
  bool maxRecorded = false;
};

// Index entry flags of a picture: I 0xC0 with hint bit 0x04 else 0x40, P
// 0x22, B 0x37 with hint bit 0x02 else 0x33, unknown 0xC0.
unsigned char sctToMxfIndexFlags(SampleCodingType type, unsigned char hints);
SampleCodingType mxfIndexFlagsToSct(unsigned flags);

class MxfMpegVideoLookup : public MxfMediaLookup {
public:
  explicit MxfMpegVideoLookup(MxfClipDesc& clip);
  MxfMpegVideoLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfMpegVideoLookup() override;

  unsigned getFixedSize() const override { return 0; }
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  OpResult init() override;
  bool assemblyDone() override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult updateKlv(MxfClipDesc& clip) const override;
  OpResult createComplete() override;
  bool isVbe() const override { return true; }
  void releaseKlv() override;
  OpResult updateParam() const override;
  void close(MediaAgent) const override {}
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::close;
  using MxfMediaLookup::getMediaOffset;

  MxfTypes::ParsedValues parseFrame(MxfTypes::ElemParse& parse);
  void resetCodingType(SequenceCodingType coding, MxfMpegDescNode* desc) const;
  void resetCodingType(MxfMpegDescNode* desc) const;
  MxfTypes::KnownLabel getImxCodingType() const;
  void setMaxB(unsigned n) const;
  void setMaxGop(unsigned n) const;
  void setConstantB(bool b) const;
  void setConstantGop(bool b) const;
  MxfMpegDescNode* getMpegDesc() const;
  MxfMpegVideoLookup* nonConst() const { return const_cast<MxfMpegVideoLookup*>(this); }

protected:
  // The two halves of addSamples around the reservation: the indexer
  // request of a recorded picture (an intra clip's pictures are each their
  // own anchor), and what the picture's coding type teaches about the GOP
  // structure.
  SizeAndOffReq reserveRequest(MediaRecordReq const& request);
  void learnGop(SampleCodingType type, unsigned long long sample);

private:
  CountPattern gopCount;
  CountPattern bRunCount;
  CountPattern pCount;
  bool constantGop = false;
  BridgeAnchor<MxfMpegVideoLookup, MxfTypes::ElemParse&, MxfTypes::ParsedValues> parseAnchor;
  AutoPtr<BitChunkParser> bitParser;
  unsigned long long lastAnchorSample = 0;
  mutable MxfTypes::DisplayAndTemporalOffsets offsets;
};
