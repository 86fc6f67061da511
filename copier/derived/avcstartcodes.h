// AVC access units from NAL-length framing (each unit behind a 4-byte
// big-endian length, as QuickTime and MP4 store them) to the byte-stream
// framing that MXF stores (each unit behind the start code 00 00 00 01),
// in the form of the other essence conversions (essencetranslations.h).
// A 4-byte length and a 4-byte start code take the same room: the unit
// sizes, and with them the sample's size, stay as they are.
#pragma once

#include "copier/derived/essencetranslations.h"

class MediaTrackDesc;

namespace EssenceTranslations {

// The size of the NAL length fields of a track's AVC, as its NAL unit
// prefix property says; 0 for a byte stream, an unknown framing or no
// property.
unsigned nalLengthFieldSize(MediaTrackDesc const& track);

// The bytes of a NAL length field and of the start code that replaces it.
constexpr unsigned kAvcLengthFieldSize = 4;

// One access unit (*count is left alone): every unit of the srcSize bytes, each
// behind its start code, into dst (which may be src). False, writing nothing,
// when dst has fewer than srcSize bytes, a length field is cut off, a
// length is 0 or runs past the access unit, or bytes are left that no
// length covers: the sample is not length-framed AVC and is not copied as
// if it were.
bool avcLengthsToStartCodes(unsigned char const* src, unsigned char* dst, unsigned srcSize, unsigned* count,
                            unsigned srcChannels, unsigned dstChannels, unsigned bytesPerSample, unsigned dstSize,
                            FilterParam const& param);

}  // namespace EssenceTranslations
