// The chroma sampling of AVC parameter sets and MPEG-2 sequence headers.
#include "quicktime/qtmedia/qtstreamchroma.h"

#include "codecs/avc/avcsps.h"
#include "codecs/avc/nalunit.h"
#include "codecs/mpeg2/mpegheaders.h"
#include "codecs/mpeg2/mpegstartcode.h"
#include "foundation/simplesgl.h"

bool qtDecodeAvcSps(unsigned char const* nal, unsigned n, AvcParse::Seq_parameter_set_rbsp& sps) {
  if (!nal || n < 2) return false;
  simpleSgl_s seg{const_cast<unsigned char*>(nal), n};
  DynamicBcp bcp("QtMediaClipDesc avcC", true);
  bcp.setList(1, &seg);
  AvcParse::Nal_unit unit;
  unit.decode(bcp);
  if (unit.nal_unit_type.get() != AvcParse::nalSps) return false;
  AvcParse::Nal_unit::Payload rbsp;
  if (!unit.getPayload(bcp, rbsp, n - 1, 0)) return false;
  sps.decode(rbsp);
  return sps.isPresent();
}

MediaChromaSample qtAvcChroma(unsigned char const* bytes, unsigned n, unsigned lengthSize) {
  if (!bytes || lengthSize < 1 || lengthSize > 4) return chromaNone;
  unsigned at = 0;
  // Every unit's length is checked against the bytes left before it is
  // looked at; the walk advances by at least the length field.
  while (n - at > lengthSize) {
    unsigned long long length = 0;
    for (unsigned k = 0; k < lengthSize; ++k) length = length << 8 | bytes[at + k];
    at += lengthSize;
    if (length == 0 || length > n - at) return chromaNone;
    unsigned char const* nal = bytes + at;
    at += static_cast<unsigned>(length);
    if ((nal[0] & 0x1F) != AvcParse::nalSps) continue;
    AvcParse::Seq_parameter_set_rbsp sps;
    if (!qtDecodeAvcSps(nal, static_cast<unsigned>(length), sps)) return chromaNone;
    switch (sps.chroma_format_idc.get()) {
      case chroma420Idc: return chroma420;
      case chroma422Idc: return chroma422;
      case chroma444Idc: return chroma444;
      default: return chromaNone;
    }
  }
  return chromaNone;
}

MediaChromaSample qtMpegChroma(unsigned char const* bytes, unsigned n) {
  if (!bytes || n < 4) return chromaNone;
  simpleSgl_s piece{const_cast<unsigned char*>(bytes), n};
  BitChunkParser scan(1, &piece);
  // The sequence header opens the stream; a frame holds a few start codes
  // before its slices, and the scan ends with the bytes.
  for (unsigned code = nextMpegStartCode(scan); code != 0; code = nextMpegStartCode(scan)) {
    if (code != mpegScSequence) continue;
    MpegSeqHeader header;
    if (!header.decode(scan, nullptr)) return chromaNone;
    switch (header.ext.chromaFormat) {
      case mpegChroma420: return chroma420;
      case mpegChroma422: return chroma422;
      case mpegChroma444: return chroma444;
      default: return chromaNone;
    }
  }
  return chromaNone;
}
