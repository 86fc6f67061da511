// The embedded SMPTE 436M data clip of a new file is not built yet. Track
// and clip creation make every check of their own first and then ask here;
// until the 436M clip lands, the answer is a "functionality not
// implemented" warning (code 3) and no clip, and its parameter filler
// fills nothing.
#pragma once

#include "foundation/opresult.h"
#include "mediaclipparam.h"
#include "mediatypes.h"
#include "mxf/mxfmediafile.h"

namespace mxf436mstandin {

// The embedded 436M clip at index of the track: null, with result a
// warning of code 3.
MxfClipDesc* createEmbeddedClip(unsigned index, MxfTrackDesc& track, MxfFormatStyle style, MediaDataType type,
                                MediaEncodingType encoding, MediaContainment containment, OpResult& result);

// The writer description's video filler for 436M data: false (nothing
// filled).
bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);

}  // namespace mxf436mstandin
