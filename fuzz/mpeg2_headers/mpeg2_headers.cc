// One MPEG-2 video frame as the readers and the recorder meet it: its
// headers, picture attributes, GOP timecode and the user data of every
// kind (timecode, captions, VBI), each asked of a fresh parser over an
// exact copy of the bytes, whole or in two pieces.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/mpeg2/mpeges.h"
#include "fuzzmedia.h"

namespace {

void ask(MpegEs& es, unsigned question) {
  unsigned char a = 0, b = 0, c = 0, d = 0;
  bool reorder = false;
  VxTcData tc, tc2;
  switch (question) {
    case 0: {
      MpegHeader header;
      es.GetHeader(&header, 0x8C, 0, true);
      break;
    }
    case 1: {
      MpegSequence seq;
      es.GetSequence(&seq, 0);
      unsigned char pli = 0;
      es.GetProfileAndLevel(&pli, 0);
      unsigned bps = 0;
      es.GetBitrate(&bps, 0);
      unsigned size = 0;
      es.ReadVbvBufferSize(&size);
      break;
    }
    case 2: {
      unsigned lines = 0, pixels = 0, code = 0;
      bool closed = false, broken = false;
      es.GetPixSize(&lines, &pixels);
      es.GetGopAttrib(&code, &closed, &broken);
      es.GetGopTimecode(&tc);
      break;
    }
    case 3: {
      MpegPixCoding coding;
      VxFieldId field;
      MpegPixStructure structure;
      unsigned tr = 0;
      bool progressive = false, repeat = false;
      es.GetPixAttrib(&coding, &field, &structure, &tr, 0, &progressive, &repeat);
      es.GetPixCoding(&tr);
      break;
    }
    case 4:
      es.GetTimecodesFromUserData(&tc, &tc2, &reorder);
      es.GetTimecode(&tc, &reorder);
      break;
    case 5:
      es.GetClosedCaption(&a, &b, &c, &d, &reorder, 0x80);
      break;
    case 6: {
      MpegVbiUserData ud;
      es.GetVexmarUserData(&ud);
      es.GetVexmarTimecode(&tc, &reorder);
      break;
    }
    default:
      es.GetVbi(&a, &b, &c, &d, &tc);
      es.GetUncompressedVbiOffset(&reorder, 0);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size > 1 << 20) return 0;
  std::vector<unsigned char> bytes(data, data + size);
  unsigned n = static_cast<unsigned>(bytes.size());
  for (unsigned question = 0; question < 8; ++question) {
    MpegEs whole(bytes.empty() ? nullptr : bytes.data(), n);
    ask(whole, question);
    // The same frame in two pieces, cut in the middle.
    unsigned cut = n / 2;
    simpleSgl_s pieces[2] = {{bytes.data(), cut}, {bytes.data() + cut, n - cut}};
    MpegEs split(pieces, n ? 2 : 0, false, MpegEs::kNone);
    ask(split, question);
  }
  return 0;
}
