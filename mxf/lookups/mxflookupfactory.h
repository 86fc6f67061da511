// The decision tables behind MxfMediaLookup's factories: which kind of
// essence lookup a clip gets, by its descriptor's container label when a
// file is read, or by writing style, data type, encoding and sequence
// coding when one is written. The factories make the kind the tables name;
// a kind whose lookup is not part of the library yet is made as the null
// lookup, so every clip still gets a lookup.
#pragma once

#include <cstdint>

#include "mediatypes.h"
#include "mxf/lookups/mxfclipdesc.h"
#include "mxf/klv/mxftypes.h"

class MxfFileDescNode;

enum class MxfLookupKind : uint32_t {
  null = 0,
  mpegVideo,
  pcmAudio,
  alawAudio,
  dvVideo,
  dvAudio,
  dnxhd,
  h264,
  avcBs,
  aac,
  jpeg2000,
  mpeg4Video,
  data436m,     // read: the 436M data lookup of the descriptor's label
  data436mVbi,  // write: VBI data elements
  data436mAnc,  // write: ancillary data elements
};

// What the reading table looks at in a clip's descriptor.
struct MxfDescFacts {
  enum DescClass { otherDesc, pictureDesc, soundDesc };

  MxfTypes::KnownLabel container = MxfTypes::keyUnknown;
  DescClass descClass = otherDesc;
  // The picture coding of a picture descriptor, the audio coding of a sound
  // descriptor.
  MxfTypes::KnownLabel coding = MxfTypes::keyUnknown;

  static MxfDescFacts of(MxfFileDescNode const& desc);
};

namespace MxfLookupFactory {

// The class name of the kind's lookup ("MxfMpegVideoLookup").
char const* getName(MxfLookupKind kind);
// Whether the factories make the kind's own lookup; false while they make
// the null lookup for it.
bool isBuilt(MxfLookupKind kind);
// The reading kind for a descriptor of a clip of the data type.
MxfLookupKind readerKind(MxfDescFacts const& desc, MediaDataType type);
// The writing kind; null for a style outside the writing styles ("xml"
// included).
MxfLookupKind writerKind(MxfFormatStyle style, MediaDataType type, MediaEncodingType encoding,
                         SequenceCodingType coding);
// Locators are followed through at most this many wrappers on one thread.
constexpr unsigned kMaxLocatorDepth = 8;

}  // namespace MxfLookupFactory
