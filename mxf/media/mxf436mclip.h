// The clip of an SMPTE 436M data track of an MXF movie (VBI lines or
// ancillary packets; mxf/lookups/mxf436mlookup.h has the essence lookup it
// owns and the layout in the file): its own parameter check and set-up,
// black fill and sample validation, and the factories through which the
// media object makes it. It is the media object's clip, beside the
// object's other clip code.
#pragma once

#include "foundation/autoptr.h"
#include "foundation/fixedpoint.h"
#include "foundation/opresult.h"
#include "mediaclipparam.h"
#include "mediatypes.h"
#include "mxf/lookups/mxf436mlookup.h"
#include "mxf/media/mxfmediaclip.h"

class Mxf436mClipDesc : public MxfMediaClip {
public:
  // The reader clip of a data descriptor and the writer clip from a style,
  // data type and encoding: MxfMediaClip's, with no validator yet.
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

// ---- factories ----

// Each kind of clip that the MXF code makes by name has its
// specialisations here; there is no general form.
template <class C>
MxfMediaClip* createEmbeddedClip(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track, MxfDataDescNode& desc,
                                 OpResult& result);
template <class C>
MxfMediaClip* createEmbeddedClip(unsigned index, MxfTrackDesc& track, MxfFormatStyle style, MediaDataType type,
                                 MediaEncodingType encoding, MediaContainment containment, OpResult& result);
template <class C>
bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);

// Always a clip: isValid() and result tell how its set-up went.
template <>
MxfMediaClip* createEmbeddedClip<Mxf436mClipDesc>(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track,
                                                  MxfDataDescNode& desc, OpResult& result);
// Null, with result, for a containment other than "embedded".
template <>
MxfMediaClip* createEmbeddedClip<Mxf436mClipDesc>(unsigned index, MxfTrackDesc& track, MxfFormatStyle style,
                                                  MediaDataType type, MediaEncodingType encoding,
                                                  MediaContainment containment, OpResult& result);
template <>
bool initVideo<Mxf436mClipDesc>(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
