// SMPTE 436M data tracks of an MXF movie: VBI lines ("s436mVbi") and
// ancillary packets ("s436mAnc") carried as one frame-wrapped data element
// per edit unit, each value one 436M frame element. The clip that owns the
// lookup is the media object's (mxf/media/mxf436mclip.h).
//
// - Mxf436mLookup: the clip's essence lookup, which places edit units
//   through the stream's indexer, registers the data element, builds the
//   VBI or ANC data descriptor on write, and handles samples the caller
//   brings whole (key, length and value: "prewrapped") and ANC elements
//   padded with a fill to a constant slot;
// - Mxf436mValidate: the sample check that turns one 436M sample into one
//   text line per data line, under the "s436" bit of mediaValidate;
// - the factories through which the MXF code makes the lookup.
//
// Sizes in the file, for a fixed sample size S: a VBI edit unit is one
// element of 20 + S bytes; an ANC edit unit is S + 40 bytes, the element
// followed by a fill element, whose values together hold S bytes.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/opresult.h"
#include "media/mediaparser.h"
#include "mediatypes.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/lookups/mxfclipdesc.h"

class Mxf436mLookup : public MxfMediaLookup {
public:
  // A writer of elements of the type (1 VBI, 2 ANC).
  Mxf436mLookup(MxfClipDesc& clip, MxfTypes::EssenceElemType type);
  // A reader of the descriptor's stream, chosen by its container label.
  Mxf436mLookup(MxfClipDesc& clip, MxfFileDescNode const& desc, MxfTypes::KnownLabel container);
  ~Mxf436mLookup() override;

  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  bool isPrewrapped() const override { return prewrapped_ == 1; }
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool forOffset,
                      OpResult& result) const override;
  OpResult init() override;
  bool assemblyDone() override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult createComplete() override;
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::getMediaOffset;

  Mxf436mLookup* nonConst() const { return const_cast<Mxf436mLookup*>(this); }
  // The slot of an ANC edit unit: the fixed sample size and two KLs.
  unsigned ancPaddedSize() const { return sampleSize + 40; }
  bool isAnc() const { return containerLabel_ == MxfTypes::ancPacketMap; }
  // 255 undecided, 0 bare frame elements, 1 whole KLVs.
  uint8_t getPrewrappedState() const { return prewrapped_; }

private:
  uint8_t prewrapped_ = 255;
};

// The sample check of 436M data: "buf[%d]: %d lines", then one
// "[j]={line=...}" entry per line.
class Mxf436mValidate : public MediaParser {
public:
  Mxf436mValidate();

  AutoPtr<char> validate(MediaIoBuf const& buffer);
  AutoPtr<char> validate(vendrix_OBUF* buffer);
  using MediaParser::validate;
  // The text for the bytes the parser is set to.
  AutoPtr<char> validateInternal();
};

// ---- factories ----

// Each kind of lookup that the MXF code makes by name has its
// specialisations here; there is no general form.
template <class L>
MxfMediaLookup* newMxfLookup(MxfClipDesc& clip, MxfTypes::EssenceElemType type);
template <class L>
MxfMediaLookup* newMxfLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel container);

template <>
MxfMediaLookup* newMxfLookup<Mxf436mLookup>(MxfClipDesc& clip, MxfTypes::EssenceElemType type);
template <>
MxfMediaLookup* newMxfLookup<Mxf436mLookup>(MxfClipDesc& clip, MxfFileDescNode& desc,
                                            MxfTypes::KnownLabel container);
