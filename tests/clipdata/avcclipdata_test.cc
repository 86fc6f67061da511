// Frame data of AVC clips made by ffmpeg (libx264): A/53 captions compared
// with ffmpeg's own dump in display order, timecode from the clip when the
// access unit has none, empty VANC frames, the refused rates and
// insertions; and the timecode and caption record codecs on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipdata/avcclipdata.h"
#include "clipdata/clipdataaccess.h"
#include "clipdatamovies.h"
#include "codecs/avces_test_util.h"
#include "clipdatatest.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipframeinfo.h"
#include "codecs/avc/captiondata.h"
#include "mediatimecode.h"
#include "vxtest.h"

using namespace clipdatatest;

namespace {

struct AvcOutcome {
  int code;
  unsigned size;
  std::string text;
};

AvcOutcome avcAccess(bool extract, std::string const& clip, VxPlrClipDataType type, unsigned start, unsigned count,
                     std::vector<unsigned char>& buf, unsigned capacity) {
  unsigned size = capacity;
  OpResult r;
  int code = extract ? ClipExtractFrameData(clip.c_str(), type, 0, start, count, buf.data(), &size, &r)
                     : ClipInsertFrameData(clip.c_str(), type, 0, start, count, buf.data(), &size, &r);
  EXPECT_EQ(code, r.getCode());
  return AvcOutcome{code, size, textOf(r)};
}

unsigned avcFrames(std::string const& path) {
  CClipFile clip(false);
  unsigned last = 0;
  if (!clip.load(path.c_str(), true, fileTypeUnknown) || !clip.getLastVideoFrame(&last, nullptr)) return 0;
  return last;
}

TEST(AvcClipData, CaptionsMatchFfmpegInDisplayOrder) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  // Coded order is not display order: the captions of a picture are found
  // only by the picture shown at each frame.
  std::string const types = vxtest::run("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 " +
                                        c.avcCc);
  ASSERT_NE(types.find('B'), std::string::npos) << types;
  std::string const dump = subccDump(c.avcCc);
  unsigned const frames = avcFrames(c.avcCc);
  ASSERT_EQ(frames, 15u);
  ASSERT_EQ(dump.size(), frames * 6u);
  std::vector<unsigned char> buf(4096, 0);
  AvcOutcome o = avcAccess(true, c.avcCc, vxPlrClipDataCcA53, 0, frames, buf, 4096);
  ASSERT_EQ(o.code, 0) << o.text;
  ASSERT_EQ(o.size, frames * 7u);
  std::string triples;
  for (unsigned f = 0; f < frames; ++f) {
    EXPECT_EQ(buf[7 * f], 2) << f;
    triples.append(reinterpret_cast<char const*>(&buf[7 * f + 1]), 6);
  }
  EXPECT_EQ(triples, dump);

  // The CEA-608 pairs of both fields.
  o = avcAccess(true, c.avcCc, vxPlrClipDataCcBothFields, 0, frames, buf, 4096);
  ASSERT_EQ(o.code, 0) << o.text;
  ASSERT_EQ(o.size, frames * 4u);
  for (unsigned f = 0; f < frames; ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(buf[4 * f], static_cast<unsigned char>(dump[6 * f + 1]));
    EXPECT_EQ(buf[4 * f + 1], static_cast<unsigned char>(dump[6 * f + 2]));
    EXPECT_EQ(buf[4 * f + 2], static_cast<unsigned char>(dump[6 * f + 4]));
    EXPECT_EQ(buf[4 * f + 3], static_cast<unsigned char>(dump[6 * f + 5]));
  }

  // A record that does not fit is refused whole, with the bytes wanted.
  std::fill(buf.begin(), buf.end(), 0xAB);
  o = avcAccess(true, c.avcCc, vxPlrClipDataCcA53, 0, 2, buf, 10);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.size, 14u);
  EXPECT_EQ(buf[7], 0xAB);
}

TEST(AvcClipData, ExtractionOfEachType) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  struct Case {
    char const* what;
    std::string clip;
    VxPlrClipDataType type;
    unsigned count;
    int code;
    unsigned size;
  };
  Case const cases[] = {
      // The parser cannot time 24 Hz: every type fails.
      {"24 Hz, captions", c.avc24, vxPlrClipDataCcA53, 2, 9, 0},
      {"24 Hz, timecode", c.avc24, vxPlrClipDataTcRecord, 2, 9, 0},
      {"24 Hz, VANC", c.avc24, vxPlrClipDataVanc, 2, 9, 0},
      // No captions: A/53 records are missing data, pairs are not found.
      {"no A/53 captions", c.avc, vxPlrClipDataCcA53, 3, 10, 0},
      {"no caption pairs", c.avc, vxPlrClipDataCcBothFields, 3, 2, 0},
      {"no caption pair of field 1", c.avc, vxPlrClipDataCcField1, 1, 2, 0},
      // No picture timing timecode: the essence alone has none.
      {"no essence timecode", c.avcCc, vxPlrClipDataEssenceTimecode, 2, 9, 0},
      {"no AFD", c.avc, vxPlrClipDataAfd, 1, 10, 0},
      {"no IPV metadata", c.avc, vxPlrClipDataIpvMetadata, 1, 9, 0},
      {"an empty VANC frame each", c.avc, vxPlrClipDataVanc, 3, 0, 18},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<unsigned char> buf(4096, 0xAB);
    AvcOutcome o = avcAccess(true, k.clip, k.type, 0, k.count, buf, 4096);
    EXPECT_EQ(o.code, k.code) << o.text;
    EXPECT_EQ(o.size, k.size);
    if (k.type == vxPlrClipDataVanc && k.code == 0) {
      // Plain AVC has no VANC area: an empty frame whose space is 0.
      unsigned char const empty[6] = {0x26, 0x04, 0x00, 0x06, 0x00, 0x00};
      for (unsigned f = 0; f < k.count; ++f) EXPECT_EQ(memcmp(&buf[6 * f], empty, 6), 0) << f;
    }
  }
}

// libx264 writes no picture timing timecode, so the essence alone has
// none; the movie's timecode track (-timecode 02:00:00:00) gives every
// other timecode type its frame's timecode, from a start on a B picture
// too.
TEST(AvcClipData, TimecodeComesFromTheTimecodeTrack) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  for (VxPlrClipDataType type : {vxPlrClipDataTimecode, vxPlrClipDataTimecodeUserBits, vxPlrClipDataTcRecord,
                                 vxPlrClipDataClipTimecode}) {
    SCOPED_TRACE(static_cast<int>(type));
    unsigned const size = clipDataRecordSize(type);
    std::vector<unsigned char> buf(2 * size, 0xAB);
    AvcOutcome o = avcAccess(true, c.avcCc, type, 3, 2, buf, 2 * size);
    ASSERT_EQ(o.code, 0) << o.text;
    EXPECT_EQ(o.size, 2 * size);
    for (unsigned i = 0; i < 2; ++i) {
      VxTcData tc;
      tc.Zero();
      timecodeBufferIO(type, false, &buf[i * size], tc);
      EXPECT_EQ(tc.Hours(), 2u);
      EXPECT_EQ(tc.Minutes(), 0u);
      EXPECT_EQ(tc.Seconds(), 0u);
      EXPECT_EQ(tc.Frames(), 3u + i);
    }
  }
  std::vector<unsigned char> buf(16, 0xAB);
  AvcOutcome o = avcAccess(true, c.avcCc, vxPlrClipDataEssenceTimecode, 3, 2, buf, 16);
  EXPECT_EQ(o.code, 9) << o.text;
  EXPECT_EQ(o.size, 0u);
  EXPECT_EQ(buf[0], 0xAB);
}

TEST(AvcClipData, InsertionIsRefusedOutsideAvcIntra) {
  DataClips const& c = dataClips();
  ASSERT_TRUE(c.ok);
  std::string const copy = copyOf(c.avcCc, "avc_refused.mov");
  std::string const before = vxtest::readFile(copy);
  std::vector<unsigned char> vanc = {0x26, 0x04, 0x00, 0x06, 0x00, 0x00};
  struct Case {
    char const* what;
    VxPlrClipDataType type;
    std::vector<unsigned char> bytes;
    int code;
  };
  Case const cases[] = {
      {"VANC", vxPlrClipDataVanc, vanc, 9},
      {"timecode record", vxPlrClipDataTcRecord, std::vector<unsigned char>(8, 0), 9},
      {"essence timecode", vxPlrClipDataEssenceTimecode, std::vector<unsigned char>(8, 0), 9},
      {"clip timecode", vxPlrClipDataClipTimecode, std::vector<unsigned char>(8, 0), 3},
      {"A/53 captions", vxPlrClipDataCcA53, {1, 0xFC, 0x41, 0x41}, 3},
      {"caption pairs", vxPlrClipDataCcBothFields, {0x41, 0x41, 0x80, 0x80}, 3},
      {"AFD", vxPlrClipDataAfd, {0x48}, 3},
      {"IPV metadata", vxPlrClipDataIpvMetadata, std::vector<unsigned char>(30, 0), 3},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<unsigned char> in = k.bytes;
    AvcOutcome o = avcAccess(false, copy, k.type, 0, 1, in, static_cast<unsigned>(in.size()));
    EXPECT_EQ(o.code, k.code) << o.text;
    EXPECT_EQ(o.size, 0u);
  }
  EXPECT_EQ(vxtest::readFile(copy), before);
}

// AVC-Intra access units take VANC packets and timecode in place: the
// stored 1080-line black frame of the library, edited through the carriage
// and read back.
TEST(AvcClipData, AvcIntraVancAndTimecodeInPlace) {
  avcestest::Bytes frame = avcestest::storedAvciFrame();
  ASSERT_FALSE(frame.empty());
  size_t const frameSize = frame.size();
  simpleSgl_s sg = {frame.data(), frame.size()};
  CClipFile clip(false);
  auto readBack = [&](unsigned* space) {
    AvcEs9kBuffer es(&sg, 1, vxFrmRate2997, false, 0xFFFFFFFFu);
    std::vector<unsigned char> out(4096, 0);
    AvcClipData rd(clip, FrameDataRequest("avci", 0, 0, 1, vxPlrClipDataVanc, true, out.data(), 4096));
    OpResult r = rd.readVanc(es);
    EXPECT_TRUE(r) << textOf(r);
    return packetsOf(out.data(), rd.getVexmarDataBufferSize(), space);
  };
  unsigned space = 0;
  EXPECT_TRUE(readBack(&space).empty());
  EXPECT_EQ(space, 5760u);

  std::vector<std::pair<unsigned, std::vector<unsigned char>>> const packets = {
      {9, {0x61, 0x02, 0x03, 0x80, 0x94, 0x2C}}, {12, {0x41, 0x05, 0x01, 0x48}}};
  std::vector<unsigned char> in = neutralFrame(packets);
  {
    AvcEs9kBuffer es(&sg, 1, vxFrmRate2997, false, 0xFFFFFFFFu);
    AvcClipData w(clip, FrameDataRequest("avci", 0, 0, 1, vxPlrClipDataVanc, false, in.data(),
                                         static_cast<unsigned>(in.size())));
    OpResult r = w.writeVanc(es);
    ASSERT_TRUE(r) << textOf(r);
    EXPECT_EQ(w.getNBytesInserted(), in.size());
  }
  EXPECT_EQ(frame.size(), frameSize);
  EXPECT_EQ(readBack(&space), packets);

  // An empty neutral frame clears them.
  std::vector<unsigned char> empty = neutralFrame({});
  {
    AvcEs9kBuffer es(&sg, 1, vxFrmRate2997, false, 0xFFFFFFFFu);
    AvcClipData w(clip, FrameDataRequest("avci", 0, 0, 1, vxPlrClipDataVanc, false, empty.data(), 6));
    OpResult r = w.writeVanc(es);
    ASSERT_TRUE(r) << textOf(r);
  }
  EXPECT_TRUE(readBack(&space).empty());

  // Timecode: the whole record, then the timecode word alone, which keeps
  // the user bits. The clip here takes none, so each write counts 8 bytes.
  auto writeTc = [&](VxPlrClipDataType type, std::vector<unsigned char> bytes) {
    AvcEs9kBuffer es(&sg, 1, vxFrmRate2997, false, 0xFFFFFFFFu);
    AvcClipData w(clip, FrameDataRequest("avci", 0, 0, 1, type, false, bytes.data(),
                                         static_cast<unsigned>(bytes.size())));
    OpResult r = w.writeTimecode(es);
    EXPECT_TRUE(r) << textOf(r);
    return w.getNBytesInserted();
  };
  VxTcData tc;
  tc.Zero();
  tc.SetTime(10, 20, 30, 12, false, false);
  tc.InsertUserbits(0x12345678);
  std::vector<unsigned char> record(8);
  timecodeBufferIO(vxPlrClipDataTcRecord, true, record.data(), tc);
  EXPECT_EQ(writeTc(vxPlrClipDataTcRecord, record), 8u);
  VxTcData later;
  later.Zero();
  later.SetTime(11, 0, 0, 1, false, false);
  std::vector<unsigned char> word(4);
  timecodeBufferIO(vxPlrClipDataTimecode, true, word.data(), later);
  EXPECT_EQ(writeTc(vxPlrClipDataTimecode, word), 8u);
  EXPECT_EQ(frame.size(), frameSize);
  {
    AvcEs9kBuffer es(&sg, 1, vxFrmRate2997, false, 0xFFFFFFFFu);
    std::vector<unsigned char> out(8, 0);
    AvcClipData rd(clip, FrameDataRequest("avci", 0, 0, 1, vxPlrClipDataEssenceTimecode, true, out.data(), 8));
    OpResult r = rd.readTimecode(es);
    ASSERT_TRUE(r) << textOf(r);
    VxTcData got;
    timecodeBufferIO(vxPlrClipDataEssenceTimecode, false, out.data(), got);
    EXPECT_EQ(got.Hours(), 11u);
    EXPECT_EQ(got.Frames(), 1u);
    EXPECT_EQ(got.Userbits(), 0x12345678u);
  }
  // A packet running past its neutral frame is refused.
  std::vector<unsigned char> bad = neutralFrame(packets);
  bad[9] = 0x40;
  {
    AvcEs9kBuffer es(&sg, 1, vxFrmRate2997, false, 0xFFFFFFFFu);
    AvcClipData w(clip, FrameDataRequest("avci", 0, 0, 1, vxPlrClipDataVanc, false, bad.data(),
                                         static_cast<unsigned>(bad.size())));
    OpResult r = w.writeVanc(es);
    EXPECT_EQ(r.getCode(), 9);
    r.discard();
  }
}

// A frame-data object of one type over a buffer, for the record codecs.
class RecordClipData : public ClipData {
public:
  RecordClipData(CClipFile& clip, VxPlrClipDataType type, bool extract, unsigned char* buffer, unsigned capacity)
      : ClipData(clip, FrameDataRequest("records", 0, 0, 1, type, extract, buffer, capacity)) {}
  OpResult accessFrameData(unsigned long long, unsigned) override { return OpResult(); }
  bool isDataSupported(VxPlrClipDataType) const override { return true; }
};

// A buffer of exactly count x record size takes count records, each where
// timecodeBufferIO puts it; one more is refused and writes nothing.
TEST(ClipDataRecords, TimecodeRecordsFillTheExactBuffer) {
  CClipFile clip(false);
  struct Case {
    VxPlrClipDataType type;
    unsigned size;
  } const cases[] = {{vxPlrClipDataTimecode, 4},     {vxPlrClipDataUserBits, 4},
                     {vxPlrClipDataTimecodeUserBits, 8}, {vxPlrClipDataTcRecord, 8},
                     {vxPlrClipDataClipTimecode, 8}, {vxPlrClipDataEssenceTimecode, 8}};
  for (Case const& k : cases) {
    for (unsigned count : {1u, 4u, 10u}) {
      SCOPED_TRACE(std::to_string(k.type) + " x" + std::to_string(count));
      std::vector<unsigned char> buf(count * k.size, 0xAB);
      RecordClipData out(clip, k.type, true, buf.data(), static_cast<unsigned>(buf.size()));
      for (unsigned i = 0; i < count; ++i) {
        VxTcData tc;
        tc.Zero();
        tc.SetTime(1, 0, 0, i, false, false);
        tc.InsertUserbits(0x01020300u + i);
        OpResult r = out.encodeTimecode(tc);
        ASSERT_TRUE(r) << i << " " << textOf(r);
        unsigned char want[8];
        timecodeBufferIO(k.type, true, want, tc);
        EXPECT_EQ(memcmp(&buf[i * k.size], want, k.size), 0) << i;
      }
      EXPECT_EQ(out.getVexmarDataBufferSize(), count * k.size);
      VxTcData extra;
      extra.Zero();
      OpResult r = out.encodeTimecode(extra);
      EXPECT_EQ(r.getCode(), 9);
      r.discard();
      EXPECT_EQ(out.getVexmarDataBufferSize(), count * k.size);
    }
  }
}

TEST(ClipDataRecords, TimecodeAndCaptionRecords) {
  CClipFile clip(false);
  VxTcData tc;
  tc.SetLowWord(0x11223344);
  tc.SetHighWord(0x55667788);
  // Extraction of type 5 writes the user bits only, and insertion changes
  // only them.
  {
    unsigned char buf[8];
    memset(buf, 0xAB, sizeof buf);
    RecordClipData out(clip, vxPlrClipDataUserBits, true, buf, sizeof buf);
    OpResult r = out.encodeTimecode(tc);
    ASSERT_TRUE(r);
    EXPECT_EQ(out.getVexmarDataBufferSize(), 4u);
    unsigned char want[4];
    VxTcData copy = tc;
    timecodeBufferIO(vxPlrClipDataUserBits, true, want, copy);
    EXPECT_EQ(memcmp(buf, want, 4), 0);
    EXPECT_EQ(buf[4], 0xAB);

    unsigned char bits[4] = {0xEF, 0xBE, 0xAD, 0xDE};
    RecordClipData in(clip, vxPlrClipDataUserBits, false, bits, sizeof bits);
    VxTcData changed = tc;
    r = in.decodeTimecode(changed);
    ASSERT_TRUE(r);
    EXPECT_EQ(changed.Timecode(), tc.Timecode());
    EXPECT_EQ(changed.Userbits(), 0xDEADBEEFu);
  }
  // Type 4 with 3 bytes of room fails and writes nothing.
  {
    unsigned char buf[3] = {0xAB, 0xAB, 0xAB};
    RecordClipData out(clip, vxPlrClipDataTimecode, true, buf, sizeof buf);
    OpResult r = out.encodeTimecode(tc);
    EXPECT_EQ(r.getCode(), 9);
    r.discard();
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(out.getVexmarDataBufferSize(), 0u);
  }
  // Caption pairs: type 2 writes field 2's pair only; a pair that does not
  // fit is refused with code 1.
  unsigned char b1 = 1, b2 = 2, b3 = 3, b4 = 4;
  struct PairCase {
    VxPlrClipDataType type;
    unsigned room;
    int code;
    std::vector<unsigned char> bytes;
  } const pairs[] = {
      {vxPlrClipDataCcField1, 4, 0, {1, 2}},
      {vxPlrClipDataCcField2, 4, 0, {3, 4}},
      {vxPlrClipDataCcBothFields, 4, 0, {1, 2, 3, 4}},
      {vxPlrClipDataCcBothFields, 3, 1, {}},
      {vxPlrClipDataTimecode, 4, 9, {}},
  };
  for (PairCase const& k : pairs) {
    SCOPED_TRACE(static_cast<int>(k.type));
    std::vector<unsigned char> buf(k.room, 0xAB);
    RecordClipData out(clip, k.type, true, buf.data(), k.room);
    OpResult r = out.encodeClosedCaptions(&b1, &b2, &b3, &b4);
    EXPECT_EQ(r.getCode(), k.code);
    r.discard();
    EXPECT_EQ(out.getVexmarDataBufferSize(), k.bytes.size());
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + k.bytes.size()), k.bytes);
    if (k.bytes.empty()) {
      EXPECT_EQ(buf[0], 0xAB);
    }
  }
  // A/53 records: count, then marker-and-flags and the two bytes each.
  Cea708CcData cc;
  cc.setCcCount(2);
  cc.getCcData(0) = {true, Line21Field1, 0x94, 0x2C};
  cc.getCcData(1) = {false, Line21Field2, 0x80, 0x80};
  struct RecordCase {
    unsigned count, room;
    int code;
    std::vector<unsigned char> bytes;
  } const records[] = {
      {2, 7, 0, {2, 0xFC, 0x94, 0x2C, 0xF9, 0x80, 0x80}},
      {2, 6, 1, {}},
      {0, 7, 9, {}},
  };
  for (RecordCase const& k : records) {
    SCOPED_TRACE(k.room);
    cc.setCcCount(k.count);
    std::vector<unsigned char> buf(k.room, 0xAB);
    RecordClipData out(clip, vxPlrClipDataCcA53, true, buf.data(), k.room);
    OpResult r = out.encodeClosedCaptions(cc);
    EXPECT_EQ(r.getCode(), k.code);
    r.discard();
    EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + k.bytes.size()), k.bytes);
    if (k.bytes.empty()) {
      EXPECT_EQ(buf[0], 0xAB);
      EXPECT_EQ(out.getVexmarDataBufferSize(), 0u);
    }
  }
}

}  // namespace
