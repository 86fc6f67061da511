// The common base of the essence lookups whose edit units vary in size and
// are found through an index table: AVC in MPEG-ES or NAL-unit wrapping, AAC
// audio and JPEG 2000 pictures. On read it answers each sample's place and
// facts with a small memory of display and temporal offsets, and surveys the
// first GOP after assembly; on write it registers one variable-size element,
// places each sample as the next edit unit and learns the GOP structure,
// publishing it into the descriptor and the track as it goes.
//
// Abstract: the element's item type and kind, the data definition and the
// descriptor come from the subclass.
#pragma once

#include <cstdint>

#include "mxf/lookups/mxflookup.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxf/values/mxfreorder.h"

class MxfAvcSubDescNode;
class MxfMpegDescNode;
class MxfYcDescNode;

class MxfVbeLookup : public MxfMediaLookup {
public:
  explicit MxfVbeLookup(MxfClipDesc& clip);
  MxfVbeLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfVbeLookup() override;

  int setParams(MediaPropertyList const& properties) override;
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
  OpResult updateParam() const override;
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::getMediaOffset;

  // ---- Slots of the subclasses ----
  virtual SequenceCodingType getDefaultSeqCoding() const { return sequenceIntra; }
  virtual MxfTypes::GcItemType getGcItemType() const = 0;
  virtual MxfTypes::KnownLabel getElemType() const = 0;
  virtual MxfTypes::KnownLabel getDataRef() const = 0;
  // The new descriptor (given to the clip by createKlv).
  virtual MxfFileDescNode* createDescNode(MxfClipDesc& clip, MxfTrackSet& set) const = 0;
  virtual MxfTypes::EssenceElemType getClipWrapType() const { return MxfTypes::EssenceElemType(6); }
  virtual MxfTypes::EssenceElemType getFrameWrapType() const { return MxfTypes::EssenceElemType(5); }
  virtual bool bFrameMayBeAnchor() const { return false; }
  virtual void resetCodingType(MxfYcDescNode*) const {}
  virtual void resetCodingType(SequenceCodingType, MxfYcDescNode*) const {}

  MxfVbeLookup* nonConst() const { return const_cast<MxfVbeLookup*>(this); }
  MxfMpegDescNode* getMpegDesc() const;
  MxfAvcSubDescNode* getAvcSubDesc() const;
  void setMaxB(unsigned n) const;
  void setMaxGop(unsigned n) const;
  void setConstantGop(bool b) const;
  void setConstantB(bool b) const;

protected:
  unsigned nextEu = 0;
  CountPattern gopCount;
  CountPattern bRunCount;
  CountPattern pCount;
  bool constantGop = false;
  mutable MxfTypes::DisplayAndTemporalOffsets offsets;
};
