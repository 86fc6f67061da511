// The per-frame ancillary payloads of GXF. The first byte chooses:
//   bit 0 clear: ancillary-data field chunks of the video format
//                (byte >> 1) % 13, decoded, every packet and line taken
//                out, and the packets encoded again into a frame of the
//                same format
//   bit 0 set:   the VBI user data of a video frame, decoded, its captions
//                and the lines of both fields taken out
// Receivers hand out buffers of exactly the size asked for and read every
// byte given back, so a reader that strays shows at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/avc/avcvanc.h"
#include "fuzzmedia.h"
#include "gxf/media/gxfancreader.h"
#include "gxf/media/gxfvbireader.h"

namespace {

volatile unsigned gSink;

struct Packets : AncPacketsReceiver, AncPacketsSource {
  bool InitAncReceiver() override { return true; }
  unsigned char* AllocateAncBuffer(unsigned size) override {
    buffers.emplace_back(new unsigned char[size ? size : 1]);
    return buffers.back().get();
  }
  bool AddAncPacket(unsigned char did, unsigned char sdid, unsigned char count, unsigned line, unsigned char* data,
                    bool vanc, bool luma) override {
    unsigned sum = 0;
    for (unsigned i = 0; i < count; ++i) sum += data[i];
    gSink = sum;
    AncPacketInfo p;
    p.data = data;
    p.did = did;
    p.sdid = sdid;
    p.dataCount = count;
    p.lineNumber = line;
    p.vanc = vanc;
    p.luma = luma;
    packets.push_back(p);
    return true;
  }
  unsigned GetPacketCount() const override { return static_cast<unsigned>(packets.size()); }
  AncPacketInfo GetPacket(unsigned i) const override { return packets[i]; }
  unsigned GetPacketsAsSgl(ReadOnlySgEntry_t*, unsigned, unsigned, unsigned) const override { return 0; }
  unsigned GetPacketCount(unsigned first, unsigned last) const override { return last > first ? last - first : 0; }

  std::vector<std::unique_ptr<unsigned char[]>> buffers;
  std::vector<AncPacketInfo> packets;
};

struct Lines : VbiLinesReceiver {
  void ClearLines() override {}
  unsigned char* AllocateBuffer() override {
    buffers.emplace_back(new unsigned char[720]);
    return buffers.back().get();
  }
  bool AddLine(unsigned char const* line, unsigned, bool) override {
    unsigned sum = 0;
    for (unsigned i = 0; i < 720; ++i) sum += line[i];
    gSink = sum;
    return true;
  }
  std::vector<std::unique_ptr<unsigned char[]>> buffers;
};

void ancChunks(VxVideoFormat format, unsigned char const* p, unsigned n) {
  GxfAncReader r;
  if (!r.SetSgList(p, n)) return;
  r.Decode(format);
  Packets f1, f2;
  r.GetAncPackets(&f1, vxField1);
  r.GetAncPackets(&f2, vxField2);
  Packets both;
  r.GetAncPackets(&both, vxFieldBoth);
  Lines lines;
  r.GetVbiLines(lines, vxFieldBoth);

  GxfAncReader w(format);
  w.SetAncFrom(&f1, &f2, nullptr);
  unsigned const size = GxfAncReader::GetFieldBufferSize(format) * (isProgressive(format) ? 1 : 2);
  std::vector<unsigned char> out(size);
  if (w.HasAncOrUvbiToEncode() && w.SetSgList(out.data(), size) && w.Encode() == size) {
    GxfAncReader again;
    if (again.SetSgList(out.data(), size) && !again.Decode(format)) __builtin_trap();
  }
}

void vbiPayload(unsigned char* p, unsigned n) {
  GxfVbiReader r;
  simpleSgl_s sgl = initSgl_t(p, n);
  if (!r.SetSgList(&sgl, 1)) return;
  r.Decode();
  unsigned char cc[4];
  if (r.GetCc(cc)) gSink = cc[0] + cc[3];
  Lines lines;
  r.GetVbiLines(lines, vxField1);
  r.GetVbiLines(lines, vxField2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  vxfuzz::quietLibrary();
  if (size < 1 || size > 1 << 16) return 0;
  uint8_t const mode = data[0];
  // An exact heap copy: a read past the payload is a read past the block.
  std::vector<unsigned char> bytes(data + 1, data + size);
  unsigned const n = static_cast<unsigned>(bytes.size());
  unsigned char* p = bytes.empty() ? nullptr : bytes.data();
  if (mode & 1) vbiPayload(p, n);
  else ancChunks(static_cast<VxVideoFormat>((mode >> 1) % 13), p, n);
  return 0;
}
