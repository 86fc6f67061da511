// GXF ancillary chunks (made by the library's own chunk writer) as neutral
// frames: VANC packets and VBI lines apart, the chunk room the other data
// leave, chunks that do not decode, the refused insertions, and the
// embedded VBI of an ffmpeg GXF clip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipdata/clipdataaccess.h"
#include "clipdata/gxfclipdata.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "clipfile/clipfile.h"
#include "codecs/avc/avcvanc.h"
#include "gxf/media/gxfancreader.h"

using namespace clipdatatest;

namespace {

using GxfBytes = std::vector<unsigned char>;

// Packet lists kept in memory are turned into chunk bytes by encodeChunk, patched where a test
// needs a kind the writer does not make, and read back through GxfClipData by gxfAccess, which
// unpacks the neutral frame into a GxfRun for comparison. The source hands out pointers into its
// own packets, so it must outlive the encoding and its list must not change meanwhile. The last
// test goes through the public clip calls instead, on a clip made by ffmpeg.
struct GxfTestSource : AncPacketsSource {
  struct P {
    unsigned char did, sdid;
    unsigned line;
    GxfBytes data;
    bool vanc, luma;
  };
  std::vector<P> packets;
  unsigned GetPacketCount() const override { return static_cast<unsigned>(packets.size()); }
  AncPacketInfo GetPacket(unsigned i) const override {
    AncPacketInfo info;
    info.data = packets[i].data.data();
    info.did = packets[i].did;
    info.sdid = packets[i].sdid;
    // The count is one byte, so a test packet can carry at most 255 data bytes.
    info.dataCount = static_cast<uint8_t>(packets[i].data.size());
    info.lineNumber = packets[i].line;
    info.vanc = packets[i].vanc;
    info.luma = packets[i].luma;
    return info;
  }
  // No scatter list is offered; packet contents are served through GetPacket alone.
  unsigned GetPacketsAsSgl(ReadOnlySgEntry_t*, unsigned, unsigned, unsigned) const override { return 0; }
  unsigned GetPacketCount(unsigned first, unsigned last) const override { return last - first; }
};

// Packets and space are filled only when the access succeeds with at least a six-byte frame
// header; otherwise the list stays empty and space stays 0.
struct GxfRun {
  int code;
  std::string text;
  unsigned bytes;
  std::vector<std::pair<unsigned, GxfBytes>> packets;
  unsigned space;
};

GxfRun gxfAccess(GxfBytes const& chunk, VxVideoFormat format, VxPlrClipDataType type, bool extract) {
  CClipFile clip(false);
  GxfBytes user(8192, 0);
  GxfClipData d(clip, FrameDataRequest("gxf", 0, 0, 1, type, extract, user.data(), 8192));
  d.setVideoFormat(format);
  // One byte more than the chunk, so the empty-chunk case also has a real buffer while its stated
  // size remains 0.
  unsigned char* bytes = new unsigned char[chunk.size() + 1];
  if (!chunk.empty()) memcpy(bytes, chunk.data(), chunk.size());
  d.setFrameBuffer(bytes);
  d.setFrameBufferSize(static_cast<unsigned>(chunk.size()));
  OpResult r = d.accessFrameData(0, static_cast<unsigned>(chunk.size()));
  GxfRun run{r.getCode(), textOf(r), d.getVexmarDataBufferSize(), {}, 0};
  if (run.code == 0 && run.bytes >= 6) {
    // Header values are big-endian: bytes 2 and 3 give the length of the whole frame, header
    // included, and bytes 4 and 5 the space left.
    unsigned const frame = static_cast<unsigned>(user[2]) << 8 | user[3];
    run.space = static_cast<unsigned>(user[4]) << 8 | user[5];
    for (unsigned p = 6; p + 4 <= frame;) {
      unsigned const len = static_cast<unsigned>(user[p + 2]) << 8 | user[p + 3];
      // A packet's length includes its own four header bytes. Stopping at 4 or less keeps a zero
      // length from looping forever, and the second check keeps the copy inside the frame.
      if (len <= 4 || p + len > frame) break;
      run.packets.push_back({ClipData::getLineNumber(&user[p]), GxfBytes(&user[p + 4], &user[p + len])});
      p += len;
    }
  }
  return run;
}

// Packets go in from f1 alone, while the same line bytes are given for both fields, so two mask
// bits make four VBI lines. With a mask of 0 the lines are not touched and may be empty. The size
// must be exactly what Encode produces.
GxfBytes encodeChunk(VxVideoFormat format, unsigned size, GxfTestSource const* f1, unsigned vbiMask,
                     GxfBytes const& lines) {
  GxfAncReader w(format);
  if (vbiMask) w.SetVbiFrom(vbiMask, lines.data(), lines.data());
  w.SetAncFrom(f1, nullptr, nullptr);
  GxfBytes out(size, 0);
  EXPECT_TRUE(w.SetSgList(out.data(), size));
  EXPECT_EQ(w.Encode(), size);
  return out;
}

TEST(GxfClipData, ChunksAsNeutralFramesWithTheRoomLeft) {
  unsigned const sd = 2 * GxfAncReader::kSdFieldSize, hd = GxfAncReader::kHdFieldSize;
  GxfBytes const cc = {0x96, 0x69, 0x52, 0x4F, 0x67};
  GxfTestSource src;
  src.packets = {{0x61, 0x01, 21, cc, true, true},
                 {0x45, 0x01, 10, GxfBytes(10, 1), false, true},
                 {0x46, 0x02, 11, GxfBytes(20, 2), true, false}};
  GxfBytes lines(2 * 720);
  for (unsigned i = 0; i < lines.size(); ++i) lines[i] = static_cast<unsigned char>(i < 720 ? 0x30 : 0x40);
  GxfBytes mixed = encodeChunk(vxVidFmt525i2997, sd, &src, 1u << 12 | 1u << 19, lines);
  // The writer makes every packet a luma VANC one: the second record
  // becomes HANC (space 0) and the third chroma (channel 1). Field 1's
  // records: the chunk head (24), two VBI lines (748 each), then the
  // packets, 28 + 2 x (DC + 4) bytes each.
  unsigned const second = 24 + 2 * 748 + 28 + 18, third = second + 28 + 28;
  // Checking the record tags first makes a changed writer layout fail here, before the patches
  // below could hit unrelated bytes. The offsets come to 1566 and 1622.
  ASSERT_EQ(GxfBytes(&mixed[second], &mixed[second + 4]), (GxfBytes{'p', 'o', 's', ' '}));
  ASSERT_EQ(GxfBytes(&mixed[third], &mixed[third + 4]), (GxfBytes{'p', 'o', 's', ' '}));
  ASSERT_EQ(mixed[second + 16], 1);
  mixed[second + 16] = 0;
  mixed[third + 12] = 1;
  GxfRun anc = gxfAccess(mixed, vxVidFmt525i2997, vxPlrClipDataAncPackets, true);
  ASSERT_EQ(anc.code, 0) << anc.text;
  // A neutral packet holds DID, SDID and the data count ahead of the data, with no checksum after
  // it.
  GxfBytes want = {0x61, 0x01, 0x05};
  want.insert(want.end(), cc.begin(), cc.end());
  ASSERT_EQ(anc.packets.size(), 1u);
  EXPECT_EQ(anc.packets[0].first, 21u);
  EXPECT_EQ(anc.packets[0].second, want);
  // HANC (36 + 20) and chroma (36 + 40) packets, and two VBI lines per
  // field of the frame.
  unsigned const lineCount = 4;
  // The luma VANC packet's own 46 bytes are not taken off, since it belongs to the requested kind.
  // That leaves 6164 bytes; whole units of 44 count 8 each, so 140 units give 1120.
  EXPECT_EQ(anc.space, (9288 - 56 - 76 - lineCount * 748) / 44 * 8);

  GxfRun vbi = gxfAccess(mixed, vxVidFmt525i2997, vxPlrClipDataVbiLines, true);
  ASSERT_EQ(vbi.code, 0) << vbi.text;
  ASSERT_EQ(vbi.packets.size(), lineCount);
  EXPECT_EQ(vbi.packets[0].second, GxfBytes(720, 0x30));
  // Now the VBI lines are the requested kind, so all three packet records are taken off instead:
  // 9110 bytes hold 207 whole units, giving 1656.
  EXPECT_EQ(vbi.space, (9288 - 46 - 56 - 76) / 44 * 8);

  // With nothing to subtract, both request types report the same full room: for SD, 9288 / 44 is
  // 211 whole units, or 1688. A chunk of the wrong size or none at all is no error and reads like
  // an empty one.
  struct Empty {
    char const* what;
    GxfBytes chunk;
    VxVideoFormat format;
    unsigned space;
  } const empties[] = {
      {"SD interlaced, nothing in it", encodeChunk(vxVidFmt525i2997, sd, nullptr, 0, {}), vxVidFmt525i2997, 1688},
      {"HD progressive, nothing in it", encodeChunk(vxVidFmt1080p50, hd, nullptr, 0, {}), vxVidFmt1080p50, 1144},
      {"a chunk of another size", GxfBytes(100, 0), vxVidFmt525i2997, 1688},
      {"no chunk at all", GxfBytes(), vxVidFmt525i2997, 1688},
  };
  for (Empty const& e : empties) {
    SCOPED_TRACE(e.what);
    for (VxPlrClipDataType type : {vxPlrClipDataAncPackets, vxPlrClipDataVbiLines}) {
      GxfRun run = gxfAccess(e.chunk, e.format, type, true);
      EXPECT_EQ(run.code, 0) << run.text;
      EXPECT_EQ(run.bytes, 6u);
      EXPECT_EQ(run.space, e.space);
    }
  }
  // Insertion is refused.
  GxfRun w = gxfAccess(mixed, vxVidFmt525i2997, vxPlrClipDataAncPackets, false);
  EXPECT_EQ(w.code, 9);
  EXPECT_EQ(w.text, "GxfClipData::writeAnc not implemented.\n");
  w = gxfAccess(mixed, vxVidFmt525i2997, vxPlrClipDataEmbeddedVbi, false);
  EXPECT_EQ(w.code, 9);
  EXPECT_EQ(w.text, "write VBI not implemented.\n");
}

TEST(GxfClipData, FfmpegGxfMpeg2HasNoEmbeddedVbi) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  std::string const gxf = c.dir + "/plain.gxf";
  // The clip has three frames because the extraction below asks for three; a failed ffmpeg run
  // stops the test here.
  ASSERT_EQ(system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 3 "
                    "-c:v mpeg2video -f gxf " + gxf).c_str()),
            0);
  // The 0xAB fill shows that the zero bytes compared below were really written.
  GxfBytes buf(256, 0xAB);
  // Size goes in as the buffer's capacity and comes back as the bytes produced: three bare headers
  // of 6 bytes make 18.
  unsigned size = 256;
  OpResult r;
  ASSERT_EQ(ClipExtractFrameData(gxf.c_str(), vxPlrClipDataEmbeddedVbi, 0, 0, 3, buf.data(), &size, &r), 0)
      << textOf(r);
  ASSERT_EQ(size, 18u);
  for (unsigned f = 0; f < 3; ++f) {
    // Each frame's length field is 6, the header alone, and its space is 0, unlike the empty
    // chunks above, which report room.
    EXPECT_EQ(GxfBytes(buf.begin() + 6 * f, buf.begin() + 6 * f + 6), (GxfBytes{0x26, 0x04, 0x00, 0x06, 0x00, 0x00}))
        << f;
  }
  size = 18;
  EXPECT_EQ(ClipInsertFrameData(gxf.c_str(), vxPlrClipDataEmbeddedVbi, 0, 0, 3, buf.data(), &size, &r), 9);
  // The refusal must open the text; other messages may follow it.
  EXPECT_EQ(textOf(r).find("write VBI not implemented.\n"), 0u);
}

}  // namespace
