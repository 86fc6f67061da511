// Ancillary essence conversions of translation tracks, in the form of the
// PCM ones (essencetranslations.h): GXF ancillary data to SMPTE 436M ANC or
// VBI frame elements, and raw VBI frames to and from 436M VBI elements.
// Each answers one frame element (*count 1) and false, with nothing
// promised about the destination, when the source does not decode or the
// destination has no room; the failures also leave an error note of the
// "Translation" branch.
#pragma once

#include "copier/derived/essencetranslations.h"

class MpegEs;

namespace EssenceTranslations {

// The packets of a frame of GXF ancillary data (decoded for the video
// format of the parameters) as one 436M ANC element. A frame without
// packets answers true and leaves destination and count alone.
bool GxfAncToMxf436mAnc(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                        unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize,
                        FilterParam const& param);
// The uncompressed VBI lines of such a frame, field 1 then field 2, as one
// 436M VBI element; a frame without lines is refused.
bool GxfAncToMxf436mVbi(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                        unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize,
                        FilterParam const& param);
// A raw 8-bit luma VBI frame as a 436M VBI element: each present line of
// field 1 (wrapping 2), then of field 2 (wrapping 3), coding 4, 720
// samples; the rest of the destination zeroed. Needs 2 + 734 bytes a line.
bool VbiToMxf436mVbi(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                     unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize,
                     FilterParam const& param);
// The reverse: a 436M VBI element whose first half are field-1 lines 1 to
// 23 and whose second half the same lines of field 2, each 720 8-bit luma
// samples, as a raw VBI frame.
bool Mxf436mVbiToVbi(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                     unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize,
                     FilterParam const& param);

// The ancillary data packets that the picture user data of an MPEG-2
// picture carries, as a 436M ANC frame element: one line element per
// packet of a line up to 31 (wrapping by field, coding 4, the packet's DID,
// SDID, data count and user data words as samples, the array padded with
// zeros to a multiple of 4); the rest of the destination zeroed. *count is
// the number of line elements. A picture without such user data answers an
// empty element; a packet that does not decode or does not fit answers
// false.
bool mpegvTo436m(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                 unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize,
                 FilterParam const& param);
// One ancillary data item of such user data, the stream placed at the item
// (just after its data id): its field and line, its count of 22-bit groups,
// then their bytes, at most size of them, into buffer (*read: the bytes
// given). True when all three reads succeed.
bool readAncDataSmpte328(MpegEs& es, unsigned char* buffer, unsigned size, unsigned* read);

}  // namespace EssenceTranslations
