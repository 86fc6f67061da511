// DV VAUX ancillary streams against hostile bytes. Byte 0: bit 0 set takes
// the rest as a caller's neutral frame turned into a DIF ANC stream for
// insertion; clear, the rest is a run of VAUX blocks (a 3-byte DIF block
// id and the 75 pack bytes each) handed to the collector as the frame
// walker hands them (bit 1: the 720p layout), then read into neutral
// packets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "clipdata/dvclipdata.h"
#include "fuzzmedia.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 16) return 0;
  static CClipFile clip(false);
  if (data[0] & 1) {
    std::vector<unsigned char> in(data + 1, data + size);
    DvClipData d(clip, FrameDataRequest("fuzz", 0, 0, 1, vxPlrClipDataVanc, false, in.data(),
                                        static_cast<unsigned>(size - 1)));
    std::vector<unsigned char> danc(DvClipData::kStreamBytes);
    ByteBuffer out(danc.data(), static_cast<unsigned>(danc.size()), ByteBuffer::BufferEmpty);
    unsigned frameSize = 0;
    OpResult r = d.convertVexmarToDanc(d.getUserBuffer(), out, frameSize);
    r.discard();
    return 0;
  }
  std::vector<unsigned char> user(4096);
  DvClipData d(clip, FrameDataRequest("fuzz", 0, 0, 1, vxPlrClipDataVanc, true, user.data(),
                                      static_cast<unsigned>(user.size())));
  d.setNumberChannels(4);
  d.beginStream();
  bool const is720p = (data[0] & 2) != 0;
  for (size_t at = 1; at + DvDifId::size + DvDifVauxSection::size <= size;
       at += DvDifId::size + DvDifVauxSection::size) {
    DvDifId id;
    memcpy(id.bytes, data + at, DvDifId::size);
    DvDifVauxSection vaux;
    memcpy(vaux.data(), data + at + DvDifId::size, DvDifVauxSection::size);
    DvVauxNotifyData block(0, id.getDifSeqNum(), id.getDifBlockNum(), id, vaux, is720p);
    if (!d.collectVauxDifBlocks(block)) return 0;
  }
  unsigned payload = 0;
  OpResult r = d.extractVanc(d.getByteBuffer(), d.getUserBuffer(), payload);
  r.discard();
  return 0;
}
