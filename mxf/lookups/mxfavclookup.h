// The essence lookups of AVC (H.264) video in MXF.
//
// MxfH264Lookup carries long-GOP or intra AVC whose frames vary in size and
// are found through the index table (the MPEG elementary-stream, NAL-unit
// and byte-stream mappings). On read it parses each frame's slice headers
// while the essence is scanned, to learn the frame's coding type; where the
// index gives reordered long-GOP AVC no temporal offsets (or has no index),
// it works the display order out from the pictures' order counts
// (mxf/lookups/mxfavcorder.h). On write it describes the track with a CDCI
// descriptor and an AVC sub-descriptor (an MPEG descriptor in the proxy
// style) and the picture coding label of the track's profile.
//
// MxfAvcBsLookup carries AVC-Intra in the byte-stream mapping: frames of one
// constant size. An AVC-Intra frame may carry a 512-byte block of parameter
// sets in front of the picture; the lookup's AvciBufHandler decides, per
// file, whether stored and reported frame sizes include that block, and the
// writing media object has it add or strip the block on each frame. A
// reader's handler knows the block its essence carries (read from the first
// frame when first asked for); a copy keeps a block that is not the
// standard one of its frames, and takes the class of its coding label from
// the essence.
#pragma once

#include <cstdint>

#include "codecs/avc/avcibufhandler.h"
#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/lookups/mxfvbelookup.h"

class DynamicBcp;
class MxfAvcDisplayOrder;
class MxfYcDescNode;

class MxfH264Lookup : public MxfVbeLookup {
public:
  explicit MxfH264Lookup(MxfClipDesc& clip);
  MxfH264Lookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfH264Lookup() override;

  OpResult init() override;
  // The first block's display order raises the clip's decode delay.
  bool assemblyDone() override;
  // The variable-size answer, with the display and temporal offsets and
  // the anchor of long-GOP AVC from the pictures where the index has none.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  using MxfVbeLookup::getMediaOffset;
  SequenceCodingType getDefaultSeqCoding() const override { return sequenceLongGop; }
  MxfTypes::GcItemType getGcItemType() const override { return MxfTypes::gcPictureItem; }
  MxfTypes::KnownLabel getElemType() const override { return MxfTypes::picEsElem; }
  MxfTypes::KnownLabel getDataRef() const override { return MxfTypes::pictEssenceTrack; }
  MxfFileDescNode* createDescNode(MxfClipDesc& clip, MxfTrackSet& set) const override;
  bool bFrameMayBeAnchor() const override { return true; }
  // Long-GOP when the track counts P or B pictures, else intra.
  void resetCodingType(MxfYcDescNode* desc) const override;
  // Sets the clip's coding and the picture coding label of desc (null: the
  // clip's MPEG descriptor).
  void resetCodingType(SequenceCodingType coding, MxfYcDescNode* desc) const override;

  // The coding type of one access unit, from its slice headers: the highest
  // ranking slice (B over P over I) decides. Nothing (0) when no slice type
  // can be read; the index flags (1) otherwise.
  MxfTypes::ParsedValues parseFrame(MxfTypes::ElemParse& parse);

  // The profile octet of the AVC picture coding label for a profile_idc.
  static unsigned char profileByteOf(unsigned profileIdc);

private:
  BridgeAnchor<MxfH264Lookup, MxfTypes::ElemParse&, MxfTypes::ParsedValues> parseAnchor;
  // Whether the clip is long-GOP AVC read from a file.
  bool reordersAvc() const;
  MxfAvcDisplayOrder& displayOrder() const;

  // Made by the first parsed frame and reused for every later one.
  AutoPtr<DynamicBcp> parser;
  // Made on first use; used under the indexer's lock.
  mutable AutoPtr<MxfAvcDisplayOrder> order;
};

class MxfAvcBsLookup : public MxfMediaLookup {
public:
  explicit MxfAvcBsLookup(MxfClipDesc& clip);
  MxfAvcBsLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfAvcBsLookup() override;

  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  OpResult update(MediaOffsetSummary const& summary) override;
  // A reader's handler carries the parameter-set block of the essence's
  // first frame, read when first asked for (none: the frames carry none).
  AvciBufHandler* getAvciBufHandler() override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  OpResult init() override;
  bool assemblyDone() override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult createComplete() override { return OpResult(); }
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::getMediaOffset;

  // A new handler for the clip's containment and scan; every written frame
  // keeps its parameter sets when mxfPreserveSPS is set.
  void initBufHandler();
  MxfAvcBsLookup* nonConst() const { return const_cast<MxfAvcBsLookup*>(this); }
  // Whether a picture coding label names one of the AVC-Intra classes: the
  // codings of frames of one constant size.
  static bool isAvcIntraCoding(MxfTypes::KnownLabel coding) {
    return coding >= MxfTypes::kl1131 && coding <= MxfTypes::kl1142;
  }

private:
  // Whether the clip's descriptor names one of the AVC-Intra codings.
  bool isAvcIntra() const;
  // Reads the block of the first frame into the handler, once the frame is
  // there; a frame without one leaves the handler without.
  void learnEssenceBlock();

  AutoPtr<AvciBufHandler> bufHandler;
  bool reading_ = false;
  bool learnt_ = false;
  VexmarPosix::JMutex learnLock_;
};
