// DNxHD frames: VANC packets between neutral frames and the header's
// ancillary area (HANC packets kept, the area's limits), the header
// timecode of the direct road, and both on clips made by ffmpeg, whose
// pictures must decode the same after an edit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipdata/accessframedata.h"
#include "clipdata/clipdataaccess.h"
#include "clipdata/dnxhdclipdata.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "clipfile/clipfile.h"
#include "mediatimecode.h"
#include "vxtest.h"

using namespace clipdatatest;

namespace {

using DnxBytes = std::vector<unsigned char>;
using DnxPackets = std::vector<std::pair<unsigned, DnxBytes>>;   // line, DID SDID DC words

// A frame of size bytes with the header prefix and the given area: each
// packet as (hanc, line, DID SDID DC words); the checksum is added.
struct AreaPacketDesc {
  bool hanc;
  // The area header carries the line in two parts, its low 7 bits in the second byte and the rest
  // in the third.
  unsigned line;
  DnxBytes bytes;
};

// Builds both the input frames and the expected results, so a test can compare whole frames byte
// for byte. The size must be at least 356, as the area ends there, and the packets together may
// take at most 255 bytes, since their total is stored in one byte. A control of -1 picks the byte
// that suits the packets; any value from 0 up is stored as given, which lets a test plant an
// unknown one.
DnxBytes dnxFrame(unsigned size, std::vector<AreaPacketDesc> const& packets, int control = -1) {
  // The filler stands in for picture data: an edit that strays outside the ancillary bytes shows
  // up as a byte that is no longer 0x5A.
  DnxBytes f(size, 0x5A);
  unsigned char const prefix[5] = {0, 0, 2, 0x80, 1};
  memcpy(f.data(), prefix, 5);
  DnxBytes area;
  for (AreaPacketDesc const& p : packets) {
    area.push_back(0xFF);
    area.push_back(static_cast<unsigned char>(0x80 | (p.line & 0x7F)));
    area.push_back(static_cast<unsigned char>((p.hanc ? 0x10 : 0) | p.line >> 7));
    unsigned sum = 0;
    for (unsigned char c : p.bytes) sum += c;
    area.insert(area.end(), p.bytes.begin(), p.bytes.end());
    // The checksum is the sum of DID, SDID, DC and words, cut to 8 bits; the three header bytes
    // are not in it. A packet thus takes DC + 7 bytes of the area.
    area.push_back(static_cast<unsigned char>(sum));
  }
  // Clears everything from the control byte to the area's end. Expected frames are built here too,
  // so an insertion that shortens the area must also zero the bytes it gives up.
  memset(&f[95], 0, 356 - 95);
  f[95] = control >= 0 ? static_cast<unsigned char>(control) : area.empty() ? 1 : 0x81;
  f[96] = static_cast<unsigned char>(area.size());
  // The packets are set against the end of the area, so their start moves with their total: 53
  // bytes begin at 356 - 53 = 303.
  if (!area.empty()) memcpy(&f[356 - area.size()], area.data(), area.size());
  return f;
}

struct DnxRun {
  int code;
  std::string text;
  unsigned bytes;   // produced (extraction) or inserted
};

// One frame through a DnxhdClipData; frame is changed in place.
DnxRun dnxAccess(DnxBytes& frame, bool extract, DnxBytes& user) {
  CClipFile clip(false);
  // The request covers a single frame, number 0. The user buffer is the destination when
  // extracting and the source of the neutral frame when inserting.
  DnxhdClipData d(clip, FrameDataRequest("dnx", 0, 0, 1, vxPlrClipDataVanc, extract, user.data(),
                                         static_cast<unsigned>(user.size())));
  unsigned char* bytes = new unsigned char[frame.size()];
  memcpy(bytes, frame.data(), frame.size());
  d.setFrameBuffer(bytes);
  d.setFrameBufferSize(static_cast<unsigned>(frame.size()));
  OpResult r = d.accessFrameData(0, static_cast<unsigned>(frame.size()));
  // The two directions keep separate counters, so the one that belongs to this call is picked
  // here.
  DnxRun run{r.getCode(), textOf(r), extract ? d.getVexmarDataBufferSize() : d.getNBytesInserted()};
  // Copied back whatever the result code, so that callers can check that a refused edit left the
  // frame as it was.
  memcpy(frame.data(), d.getFrameBuffer(), frame.size());
  return run;
}

// The data words count up from 1: words(0x61, 0x01, 2) gives 61 01 02 01 02. The checksum is not
// included, as dnxFrame adds it.
DnxBytes words(unsigned did, unsigned sdid, unsigned dc) {
  DnxBytes b = {static_cast<unsigned char>(did), static_cast<unsigned char>(sdid), static_cast<unsigned char>(dc)};
  for (unsigned i = 0; i < dc; ++i) b.push_back(static_cast<unsigned char>(i + 1));
  return b;
}

TEST(DnxhdClipData, ExtractsVancAndAdvertisesTheRoomLeft) {
  std::vector<AreaPacketDesc> const mixed = {
      {false, 9, words(0x61, 0x01, 2)}, {true, 20, words(0x45, 0x01, 10)}, {true, 21, words(0x46, 0x02, 20)}};
  struct Case {
    char const* what;
    DnxBytes frame;
    int code;
    std::string text;
    DnxPackets packets;
    unsigned space;
  };
  // The space expected for an area without HANC is 248, which is 255 less the 7 bytes a packet
  // needs besides its words. VANC already present takes nothing off it, as an insertion replaces
  // those packets; HANC packets do. In the mixed frame the area is 9 + 17 + 27 = 53 bytes and
  // starts at 303: spoiling byte 303 breaks the first packet's header, and a 200 in byte 308, its
  // DC, makes it run past byte 356.
  Case const cases[] = {
      {"no data", dnxFrame(400, {}), 0, "", {}, 248},
      {"VANC beside two HANC packets", dnxFrame(400, mixed), 0, "", {{9, words(0x61, 0x01, 2)}}, 216},
      {"a DC 0 packet at the area's end", dnxFrame(400, {{false, 300, words(0x41, 0x05, 0)}}), 0, "",
       {{300, words(0x41, 0x05, 0)}}, 248},
      {"wrong prefix", [] { DnxBytes f = dnxFrame(400, {}); f[3] = 0x81; return f; }(), 9,
       "Invalid DNxHD frame header.\n", {}, 0},
      {"too short for the area", dnxFrame(359, {}), 9, "Invalid DNxHD frame header.\n", {}, 0},
      {"unknown control byte", dnxFrame(400, {}, 0x42), 9, "Unrecognized User Data Control byte value.\n", {}, 0},
      {"bad XADP header", [&] { DnxBytes f = dnxFrame(400, mixed); f[356 - f[96]] = 0x7F; return f; }(), 9,
       "Failed to decode XADP packet.\n", {}, 0},
      {"packet past the area", [&] { DnxBytes f = dnxFrame(400, mixed); f[356 - f[96] + 5] = 200; return f; }(), 9,
       "Failed to decode anc packet.\n", {}, 0},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    DnxBytes frame = k.frame;
    DnxBytes user(512, 0xAB);
    DnxRun run = dnxAccess(frame, true, user);
    EXPECT_EQ(run.code, k.code);
    EXPECT_EQ(run.text, k.text);
    // Extraction must not alter the frame, whether it succeeds or is refused.
    EXPECT_EQ(frame, k.frame);
    if (k.code != 0) continue;
    unsigned space = 0;
    // Only the VANC packets may come out; the HANC packets of the mixed frame must not appear in
    // the list.
    EXPECT_EQ(packetsOf(user, run.bytes, &space), k.packets);
    EXPECT_EQ(space, k.space);
  }
}

TEST(DnxhdClipData, InsertionReplacesVancAndKeepsHanc) {
  std::vector<AreaPacketDesc> const hanc = {{true, 20, words(0x45, 0x01, 10)}, {true, 21, words(0x46, 0x02, 20)}};
  std::vector<AreaPacketDesc> mixed = {{false, 9, words(0x61, 0x01, 2)}};
  mixed.insert(mixed.end(), hanc.begin(), hanc.end());
  // A new packet on line 300: header FF AC 02, then the kept HANC packets
  // (17 + 27 = 44 bytes) end the area.
  DnxBytes frame = dnxFrame(400, mixed);
  DnxBytes in = neutralFrame({{300, words(0x41, 0x05, 3)}});
  DnxRun run = dnxAccess(frame, false, in);
  ASSERT_EQ(run.code, 0) << run.text;
  EXPECT_EQ(run.bytes, in.size());
  EXPECT_EQ(frame.size(), 400u);
  std::vector<AreaPacketDesc> want = {{false, 300, words(0x41, 0x05, 3)}};
  want.insert(want.end(), hanc.begin(), hanc.end());
  // The whole frame is compared, so this also checks the order (new VANC first, then the HANC
  // packets in their old order), the checksums, the cleared gap and the untouched filler.
  EXPECT_EQ(frame, dnxFrame(400, want));
  // The new packet takes 3 + 7 = 10 bytes, so the area now starts at 356 - 54 = 302, where the
  // next check looks for its header.
  EXPECT_EQ(frame[96], 10 + 44);
  EXPECT_EQ(DnxBytes(&frame[356 - 54], &frame[356 - 51]), (DnxBytes{0xFF, 0xAC, 0x02}));

  // An empty frame leaves only the HANC packets; without them the area is
  // marked unused.
  struct Case {
    char const* what;
    std::vector<AreaPacketDesc> before, after;
  };
  Case const empties[] = {{"VANC and HANC", mixed, hanc}, {"VANC only", {mixed[0]}, {}}, {"no data", {}, {}}};
  for (Case const& k : empties) {
    SCOPED_TRACE(k.what);
    DnxBytes f = dnxFrame(400, k.before);
    DnxBytes empty = neutralFrame({});
    run = dnxAccess(f, false, empty);
    EXPECT_EQ(run.code, 0) << run.text;
    EXPECT_EQ(f, dnxFrame(400, k.after));
  }

  // Refusals leave the frame as it was.
  DnxPackets big;
  // Each packet costs 57 words + 7 bytes = 64. Taking one word from the last gives the largest set
  // that fits an area without HANC.
  for (unsigned i = 0; i < 4; ++i) big.push_back({10 + i, words(0x41, 0x05, 57)});   // 4 x 64 = 256
  DnxPackets fits = big;
  fits.back().second = words(0x41, 0x05, 56);                                            // 255
  struct Refusal {
    char const* what;
    DnxBytes frame;
    DnxBytes in;
    int code;
    std::string text;
  };
  Refusal const refusals[] = {
      {"256 bytes", dnxFrame(400, {}), neutralFrame(big), 9, "Too much anc data (256 bytes) for frame.\n"},
      {"new VANC and kept HANC above 255", dnxFrame(400, hanc), neutralFrame(fits), 9,
       "Too much anc data (299 bytes) for frame.\n"},
      {"line 0", dnxFrame(400, mixed), neutralFrame({{0, words(0x41, 0x05, 1)}}), 9, "invalid line number 0\n"},
      {"line 1126", dnxFrame(400, mixed), neutralFrame({{1126, words(0x41, 0x05, 1)}}), 9, ""},
      {"wrong prefix", [] { DnxBytes f = dnxFrame(400, {}); f[0] = 1; return f; }(), neutralFrame({}), 9,
       "Invalid DNxHD frame header.\n"},
      {"unknown control byte", dnxFrame(400, {}, 0x42), neutralFrame({}), 9,
       "Unrecognized User Data Control byte value.\n"},
      {"a DC that is not the packet's", dnxFrame(400, {}), [] { DnxBytes n = neutralFrame({{9, words(0x41, 5, 3)}});
         // Byte 12 of the neutral frame is the packet's DC; it now claims 9 words while the packet
         // still holds 3.
         n[12] = 9; return n; }(), 9, ""},
  };
  for (Refusal const& k : refusals) {
    SCOPED_TRACE(k.what);
    DnxBytes f = k.frame;
    DnxBytes in2 = k.in;
    run = dnxAccess(f, false, in2);
    EXPECT_EQ(run.code, k.code);
    if (!k.text.empty()) {
      EXPECT_NE(run.text.find(k.text), std::string::npos) << run.text;
    }
    EXPECT_EQ(f, k.frame);
    // A refusal must also report that nothing was inserted.
    EXPECT_EQ(run.bytes, 0u);
  }
  // 255 bytes fit and read back whole.
  DnxBytes f = dnxFrame(400, {});
  DnxBytes full = neutralFrame(fits);
  run = dnxAccess(f, false, full);
  ASSERT_EQ(run.code, 0) << run.text;
  // This is the highest total the one-byte length can express; 256 would wrap to 0.
  EXPECT_EQ(f[96], 255);
  DnxBytes user(1024, 0);
  run = dnxAccess(f, true, user);
  ASSERT_EQ(run.code, 0) << run.text;
  unsigned space = 0;
  EXPECT_EQ(packetsOf(user, run.bytes, &space), fits);
}

TEST(DnxhdClipData, HeaderTimecodePerField) {
  VxTcData tc;
  tc.Zero();
  tc.SetTime(10, 20, 30, 12, false, false);
  DnxBytes record(8);
  // Passing true fills the record from tc. The same 8 bytes then serve as the data to insert and
  // as what the header must hold.
  timecodeBufferIO(vxPlrClipDataTcRecord, true, record.data(), tc);
  unsigned const half = 303104;
  auto header = [](DnxBytes& f, unsigned at, bool crc) {
    unsigned char const prefix[5] = {0, 0, 2, 0x80, 1};
    memcpy(&f[at], prefix, 5);
    if (crc) f[at + 6] = 0x10;
  };
  struct Case {
    char const* what;
    unsigned size;
    std::vector<unsigned> headers;   // where headers stand
    bool crc;
    std::vector<unsigned> written;   // fields that get the timecode
  };
  // The second field is found by the header at half the frame, not by the size alone: a frame of
  // 606208 bytes with a single header gets one timecode. A frame of another size is accepted
  // without error but left unchanged.
  Case const cases[] = {
      {"interlaced", 2 * half, {0, half}, false, {0, half}},
      {"interlaced, CRC flags", 2 * half, {0, half}, true, {0, half}},
      {"progressive of an interlaced size", 2 * half, {0}, false, {0}},
      {"one field", half, {0}, true, {0}},
      {"another size", 1000, {0}, false, {}},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    // 0x22 leaves the CRC flag (bit 4 of byte 6) and the timecode flag clear.
    DnxBytes frame(k.size, 0x22);
    for (unsigned at : k.headers) header(frame, at, k.crc);
    DnxBytes want = frame;
    // The length of one field locates its last four bytes. With two fields of 303104 bytes, those
    // of the second start at 606204.
    unsigned const field = k.written.size() == 2 ? k.size / 2 : k.size;
    for (unsigned at : k.written) {
      // Where the CRC flag was set, byte 6 must go from 0x10 to 0x80 and the field's last four
      // bytes take a fixed value. Without the flag neither place may change.
      if (k.crc) {
        want[at + 6] = 0x80;
        want[at + field - 4] = 0x60, want[at + field - 3] = 0x0D, want[at + field - 2] = 0xC0,
                        want[at + field - 1] = 0xDE;
      }
      // The flag in byte 48 marks the timecode as present, and the 8-byte record follows it
      // directly in bytes 49 to 56.
      want[at + 48] = 0x80;
      memcpy(&want[at + 49], record.data(), 8);
    }
    DnxBytes in = record;
    unsigned out = 8;
    OpResult r = accessFrameData("dnx", vxFrmRate2997, vxPlrClipDataTcRecord, ziRozidTypeDnxhd, frame.data(),
                                 k.size, false, in.data(), 8, 0, &out, false);
    EXPECT_TRUE(r) << textOf(r);
    // Looks for the first byte that differs, so that a failure names its offset in a frame of over
    // 600000 bytes.
    size_t diff = 0;
    while (diff < frame.size() && frame[diff] == want[diff]) ++diff;
    EXPECT_EQ(diff, frame.size()) << "first difference";
  }
  // Extraction: the record, or zeros and code 10 when the flag is clear;
  // with a stored timecode the buffer is left alone.
  DnxBytes frame(64, 0);
  header(frame, 0, false);
  DnxBytes out(8, 0xAB);
  unsigned n = 8;
  // The last argument, true here, says that a stored timecode exists: the code is still 10, but
  // the 0xAB bytes must survive. The same call with false must overwrite them with zeros.
  OpResult r = accessFrameData("dnx", vxFrmRate2997, vxPlrClipDataTcRecord, ziRozidTypeDnxhd, frame.data(), 64, true,
                               out.data(), 8, 0, &n, true);
  EXPECT_EQ(r.getCode(), 10);
  r.discard();
  EXPECT_EQ(out, DnxBytes(8, 0xAB));
  r = accessFrameData("dnx", vxFrmRate2997, vxPlrClipDataTcRecord, ziRozidTypeDnxhd, frame.data(), 64, true,
                      out.data(), 8, 0, &n, false);
  EXPECT_EQ(r.getCode(), 10);
  r.discard();
  EXPECT_EQ(out, DnxBytes(8, 0));
  frame[48] = 0x80;
  memcpy(&frame[49], record.data(), 8);
  r = accessFrameData("dnx", vxFrmRate2997, vxPlrClipDataTcRecord, ziRozidTypeDnxhd, frame.data(), 64, true,
                      out.data(), 8, 0, &n, false);
  EXPECT_TRUE(r) << textOf(r);
  EXPECT_EQ(out, record);
  // Captions are not carried; a frame too short for the record is refused.
  r = accessFrameData("dnx", vxFrmRate2997, vxPlrClipDataCcField1, ziRozidTypeDnxhd, frame.data(), 64, true,
                      out.data(), 8, 0, &n, false);
  EXPECT_EQ(r.getCode(), 9);
  r.discard();
  // The record ends at byte 56, so a frame needs at least 57 bytes; 56 is one too few.
  r = accessFrameData("dnx", vxFrmRate2997, vxPlrClipDataTcRecord, ziRozidTypeDnxhd, frame.data(), 56, true,
                      out.data(), 8, 0, &n, false);
  EXPECT_EQ(r.getCode(), 9);
  r.discard();
}

struct DnxClips {
  bool ok = false;
  std::string interlaced, progressive;
};

// The clips are encoded on the first call and shared afterwards, so a test must edit a copy. If
// the common clips or either ffmpeg run fails, ok stays false.
DnxClips const& dnxClips() {
  static DnxClips const clips = [] {
    DnxClips c;
    DataClips const& d = dataClips();
    if (!d.ok) return c;
    auto make = [](std::string const& args) {
      return system(("ffmpeg -nostdin -v error -y " + args).c_str()) == 0;
    };
    c.interlaced = d.dir + "/dnx_i.mov";
    c.progressive = d.dir + "/dnx_p.mov";
    // The two commands differ only in +ildct, which asks ffmpeg for interlaced coding, so that
    // both frame layouts are covered.
    c.ok = make("-f lavfi -i testsrc=size=1920x1080:rate=30000/1001 -frames:v 1 -c:v dnxhd -b:v 120M "
                "-flags +ildct -pix_fmt yuv422p -f mov " + c.interlaced) &&
           make("-f lavfi -i testsrc=size=1920x1080:rate=30000/1001 -frames:v 1 -c:v dnxhd -b:v 120M "
                "-pix_fmt yuv422p -f mov " + c.progressive);
    return c;
  }();
  return clips;
}

TEST(DnxhdClipData, FfmpegClipsTakeVancAndTimecodeInPlace) {
  DnxClips const& c = dnxClips();
  ASSERT_TRUE(c.ok);
  for (std::string const& source : {c.interlaced, c.progressive}) {
    SCOPED_TRACE(source);
    std::string const copy = copyOf(source, "dnx_edit.mov");
    // Taken before any edit and compared once at the end, so it covers the VANC and the timecode
    // insertion together.
    std::string const md5 = framemd5(copy);
    std::string const before = vxtest::readFile(copy);
    // The file must be larger than one full frame of 2 * 303104 bytes, the size at which timecodes
    // are written.
    ASSERT_GT(before.size(), 606208u);
    // ffmpeg's frames carry no ancillary data.
    DnxBytes buf(4096, 0);
    unsigned size = 4096;
    OpResult r;
    ASSERT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataVanc, 0, 0, 1, buf.data(), &size, &r), 0)
        << textOf(r);
    // A neutral frame without packets is just its 6-byte header, which still tells the space left.
    ASSERT_EQ(size, 6u);
    unsigned space = 0;
    EXPECT_TRUE(packetsOf(buf, 6, &space).empty());
    EXPECT_EQ(space, 248u);

    DnxPackets const packets = {{9, words(0x61, 0x01, 5)}, {12, words(0x41, 0x05, 1)}};
    DnxBytes in = neutralFrame(packets);
    // The size goes in as the buffer's length and comes back as the bytes used, so it has to be
    // set again before each call.
    size = static_cast<unsigned>(in.size());
    ASSERT_EQ(ClipInsertFrameData(copy.c_str(), vxPlrClipDataVanc, 0, 0, 1, in.data(), &size, &r), 0) << textOf(r);
    EXPECT_EQ(size, in.size());
    size = 4096;
    ASSERT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataVanc, 0, 0, 1, buf.data(), &size, &r), 0)
        << textOf(r);
    EXPECT_EQ(packetsOf(buf, size, &space), packets);

    // Timecode into the header: extracted back, pictures unchanged.
    VxTcData tc;
    tc.Zero();
    tc.SetTime(3, 4, 5, 6, false, false);
    DnxBytes record(8);
    timecodeBufferIO(vxPlrClipDataTcRecord, true, record.data(), tc);
    size = 8;
    ASSERT_EQ(ClipInsertFrameData(copy.c_str(), vxPlrClipDataTcRecord, 0, 0, 1, record.data(), &size, &r), 0)
        << textOf(r);
    DnxBytes back(8, 0);
    size = 8;
    ASSERT_EQ(ClipExtractFrameData(copy.c_str(), vxPlrClipDataEssenceTimecode, 0, 0, 1, back.data(), &size, &r), 0)
        << textOf(r);
    EXPECT_EQ(back, record);
    // The edits are made inside the existing frame, so the movie must not grow or shrink.
    EXPECT_EQ(vxtest::readFile(copy).size(), before.size());
    EXPECT_EQ(framemd5(copy), md5);
  }
}

}  // namespace
