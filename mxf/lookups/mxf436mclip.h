// SMPTE 436M data tracks of an MXF movie: VBI lines ("s436mVbi") and
// ancillary packets ("s436mAnc") carried as one frame-wrapped data element
// per edit unit, each value one 436M frame element.
//
// - Mxf436mClipDesc: the clip, with its own parameter check and set-up,
//   black fill and sample validation;
// - Mxf436mLookup: the clip's essence lookup, which places edit units
//   through the stream's indexer, registers the data element, builds the
//   VBI or ANC data descriptor on write, and handles samples the caller
//   brings whole (key, length and value: "prewrapped") and ANC elements
//   padded with a fill to a constant slot;
// - Mxf436mValidate: the sample check that turns one 436M sample into one
//   text line per data line, under the "s436" bit of mediaValidate;
// - the factories through which the MXF code makes them.
//
// Sizes in the file, for a fixed sample size S: a VBI edit unit is one
// element of 20 + S bytes; an ANC edit unit is S + 40 bytes, the element
// followed by a fill element, whose values together hold S bytes.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/fixedpoint.h"
#include "foundation/opresult.h"
#include "media/mediaparser.h"
#include "mediaclipparam.h"
#include "mediatypes.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/lookups/mxfclipdesc.h"

class Mxf436mValidate;

class Mxf436mClipDesc : public MxfClipDesc {
public:
  // The reader clip of a data descriptor and the writer clip from a style,
  // data type and encoding: MxfClipDesc's, with no validator yet.
  Mxf436mClipDesc(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfDataDescNode& desc,
                  OpResult& result);
  Mxf436mClipDesc(unsigned index, MxfTrackDesc& track, MxfFormatStyle style, MediaDataType type,
                  MediaEncodingType encoding, MediaContainment containment, OpResult& result);
  ~Mxf436mClipDesc() override;

  // The parameters of a new clip at a video rate ("pal", "ntsc", "50hz",
  // "59.94hz"); false (with a failed consistency check logged) for another
  // rate or parameters checkParam refuses.
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  // Whether the parameters describe 436M data at their video rate; the
  // first rule broken is logged as a failed consistency check.
  static bool checkParam(MediaClipParam const& param);

  OpResult setParam(MediaClipParam const& param) override;
  // duration ticks of the clip's rate of empty frame elements (no lines);
  // wrapped: each a whole KLV, an ANC one followed by its fill. start is not
  // used.
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> start, FixedPoint<16u> duration,
                 bool wrapped) const override;
  // The validator's text under mediaValidate bit "s436"; none otherwise.
  AutoPtr<char> validate(vendrix_OBUF* buffer) const override;
  AutoPtr<char> validate(MediaIoBuf const& buffer) const override;

private:
  // Made on first use; the framework validates one clip's samples on one
  // thread at a time.
  mutable AutoPtr<Mxf436mValidate> validator_;
};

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

// Each kind of clip or lookup that the MXF code makes by name has its
// specialisations here; there is no general form.
template <class L>
MxfMediaLookup* newMxfLookup(MxfClipDesc& clip, MxfTypes::EssenceElemType type);
template <class L>
MxfMediaLookup* newMxfLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel container);
template <class C>
MxfClipDesc* createEmbeddedClip(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfDataDescNode& desc,
                                OpResult& result);
template <class C>
MxfClipDesc* createEmbeddedClip(unsigned index, MxfTrackDesc& track, MxfFormatStyle style, MediaDataType type,
                                MediaEncodingType encoding, MediaContainment containment, OpResult& result);
template <class C>
bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);

template <>
MxfMediaLookup* newMxfLookup<Mxf436mLookup>(MxfClipDesc& clip, MxfTypes::EssenceElemType type);
template <>
MxfMediaLookup* newMxfLookup<Mxf436mLookup>(MxfClipDesc& clip, MxfFileDescNode& desc,
                                            MxfTypes::KnownLabel container);
// Always a clip: isValid() and result tell how its set-up went.
template <>
MxfClipDesc* createEmbeddedClip<Mxf436mClipDesc>(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track,
                                                 MxfDataDescNode& desc, OpResult& result);
// Null, with result, for a containment other than "embedded".
template <>
MxfClipDesc* createEmbeddedClip<Mxf436mClipDesc>(unsigned index, MxfTrackDesc& track, MxfFormatStyle style,
                                                 MediaDataType type, MediaEncodingType encoding,
                                                 MediaContainment containment, OpResult& result);
template <>
bool initVideo<Mxf436mClipDesc>(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
