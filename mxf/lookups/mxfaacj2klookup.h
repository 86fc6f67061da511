// Two variable-size lookups whose samples are all intra coded and found
// through the index table: AAC audio frames (one frame per edit unit) with
// an MPEG audio descriptor in the broadcast-wave mapping, and JPEG 2000
// pictures with a CDCI descriptor. On read the JPEG 2000 lookup works out
// the clip's average and largest frame size from the index, its bit rate
// from the codestream's capabilities (or from the average) and, when still
// unknown, its chroma format from the component sampling.
#pragma once

#include "mxf/lookups/mxfvbelookup.h"

class MxfAacLookup : public MxfVbeLookup {
public:
  explicit MxfAacLookup(MxfClipDesc& clip);
  MxfAacLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfAacLookup() override;

  MxfTypes::GcItemType getGcItemType() const override { return MxfTypes::gcSoundItem; }
  MxfTypes::KnownLabel getElemType() const override { return MxfTypes::auEsElem; }
  MxfTypes::KnownLabel getDataRef() const override { return MxfTypes::audioEssenceTrack; }
  MxfFileDescNode* createDescNode(MxfClipDesc& clip, MxfTrackSet& set) const override;
};

class MxfJpeg2000Lookup : public MxfVbeLookup {
public:
  explicit MxfJpeg2000Lookup(MxfClipDesc& clip);
  MxfJpeg2000Lookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label);
  ~MxfJpeg2000Lookup() override;

  OpResult init() override;
  bool assemblyDone() override;
  MxfTypes::GcItemType getGcItemType() const override { return MxfTypes::gcPictureItem; }
  MxfTypes::KnownLabel getElemType() const override { return MxfTypes::picEsElem; }
  MxfTypes::KnownLabel getDataRef() const override { return MxfTypes::pictEssenceTrack; }
  MxfFileDescNode* createDescNode(MxfClipDesc& clip, MxfTrackSet& set) const override;
  MxfTypes::EssenceElemType getClipWrapType() const override { return MxfTypes::EssenceElemType(9); }
  MxfTypes::EssenceElemType getFrameWrapType() const override { return MxfTypes::EssenceElemType(8); }
};
