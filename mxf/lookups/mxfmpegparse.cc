// The coding-type/index-flag conversions shared by the video lookups, and
// the MPEG-2 lookup's picture parser for essence scans: the picture type of
// an element's first picture, with an I picture marked random access only
// when a closed GOP header comes before it in the element.
#include <algorithm>

#include "codecs/mpeg2/mpegheaders.h"
#include "codecs/mpeg2/mpegstartcode.h"
#include "foundation/simplesgl.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "streams/bitparse.h"

namespace mxfmpegparse_detail {

constexpr unsigned kGopStartCode = 0x1B8;
constexpr unsigned kPictureStartCode = 0x100;
// Hint bits: an I picture after a closed GOP header, a B picture that later
// pictures are predicted from.
constexpr unsigned char kHintClosedGop = 0x04;
constexpr unsigned char kHintReferenceB = 0x02;

// The coding type of the first picture, and whether a closed GOP header
// came before it; unknown when no picture can be read.
SampleCodingType firstPicture(BitChunkParser& parser, bool& closedGop) {
  closedGop = false;
  // Every start code found moves the parser past it, so the loop ends with
  // the input.
  for (;;) {
    unsigned const code = nextMpegStartCode(parser);
    if (code == 0) return codingUnknown;
    if (code == kGopStartCode) {
      MpegGopHeader gop;
      if (!gop.decode(parser, nullptr)) return codingUnknown;
      closedGop = gop.data.closedGop;
    } else if (code == kPictureStartCode) {
      MpegPictHeader pict;
      if (!pict.decode(parser, nullptr)) return codingUnknown;
      unsigned const t = static_cast<unsigned>(pict.data.type);
      return t >= codingI && t <= codingB ? static_cast<SampleCodingType>(t) : codingUnknown;
    }
  }
}

}  // namespace mxfmpegparse_detail

unsigned char sctToMxfIndexFlags(SampleCodingType type, unsigned char hints) {
  using namespace mxfmpegparse_detail;
  switch (type) {
    case codingI: return (hints & kHintClosedGop) ? 0xC0 : 0x40;
    case codingP: return 0x22;
    case codingB: return (hints & kHintReferenceB) ? 0x37 : 0x33;
    default: return 0xC0;
  }
}

SampleCodingType mxfIndexFlagsToSct(unsigned flags) {
  static SampleCodingType const byFrameType[4] = {codingI, codingB, codingP, codingB};
  unsigned const type = MxfTypes::getFrameType(flags);
  return type < 4 ? byFrameType[type] : codingUnknown;
}

MxfTypes::ParsedValues MxfMpegVideoLookup::parseFrame(MxfTypes::ElemParse& parse) {
  using namespace mxfmpegparse_detail;
  if (!parse.buf) return MxfTypes::parsedNothing;
  if (!bitParser.get()) bitParser = AutoPtr<BitChunkParser>(new BitChunkParser());
  BitChunkParser& parser = *bitParser;
  // Only the bytes of this element's value: the window may hold the next
  // item too, whose picture header is not this element's.
  simpleSgl_s segment;
  segment.start = parse.buf->ptrBegin();
  segment.length = std::min<unsigned long long>(parse.buf->nOccupied(), parse.bytes);
  parser.setList(1, &segment);

  bool closedGop = false;
  SampleCodingType const type = firstPicture(parser, closedGop);
  // Nothing of the parser's may point at the caller's buffer after the call.
  parser.setList(0, nullptr);
  if (type == codingUnknown) return MxfTypes::parsedNothing;

  parse.flags = MxfTypes::IndexEntryFlags(
      sctToMxfIndexFlags(type, type == codingI && closedGop ? kHintClosedGop : 0));
  if (type != codingI && getSequenceCoding() == sequenceIntra) {
    setSequenceCoding(sequenceLongGop);
    if (MxfIndexer* ix = getIndex()) ix->setElemReordered(elemId_, true, false);
  }
  return MxfTypes::parsedFlags;
}
