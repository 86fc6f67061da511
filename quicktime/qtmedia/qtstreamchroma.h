// The chroma sampling a picture stream's own headers state: an AVC
// sequence parameter set's chroma_format_idc, an MPEG-2 sequence
// extension's chroma_format. A sample description's FourCC names a family
// of streams (avc1 is every sampling, m2v1 both 4:2:0 and 4:2:2); the
// reader takes the sampling from these where the stream has them.
#pragma once

#include "mediatypes.h"

namespace AvcParse {
class Seq_parameter_set_rbsp;
}

// Decodes one AVC sequence parameter set NAL unit (header byte first) of
// n bytes into sps; false when the bytes are no SPS or do not decode.
bool qtDecodeAvcSps(unsigned char const* nal, unsigned n, AvcParse::Seq_parameter_set_rbsp& sps);

// The sampling of the first SPS of an avcC record's parameter sets as the
// sample description keeps them (each behind a 4-byte length), or of the
// NAL units of a sample (each behind a length of lengthSize bytes, 1 to
// 4); chromaNone when there is none or it does not decode, or it states a
// sampling the media model has no name for (monochrome).
MediaChromaSample qtAvcChroma(unsigned char const* bytes, unsigned n, unsigned lengthSize);

// The sampling the first MPEG-2 sequence header in the bytes states (its
// extension's chroma_format; 4:2:0 for MPEG-1, which has no extension);
// chromaNone without a header that decodes.
MediaChromaSample qtMpegChroma(unsigned char const* bytes, unsigned n);
