// Timecode values and the timecode description: frame counters with drop
// frame, packed and scaled forms, samples read from and written to the
// file, and the timecodes of movies made by ffmpeg against ffprobe's.
#include <gtest/gtest.h>

#include "qtdesc_testutil.h"
#include "quicktime/qtdesc/qtdescpaths.h"
#include "quicktime/qtdesc/qttimecode.h"
#include "quicktime/qtframes/qttimecodesamples.h"
#include "vxtest.h"

using namespace qtdesctest;

namespace qttimecode_test_detail {

// Checks that a timecode survives the trip between its stored 4-byte sample and its hour, minute,
// second and frame fields. The value tests work on QtTimeCode alone; the description tests build a
// small movie in memory from a TrackSpec, find its timecode description and read or write samples
// through it, comparing the fields as text with ';' before the frames for drop frame. The last
// test runs ffmpeg and takes ffprobe's text as the truth. Descriptions and timecodes are handed
// out as pointers, so the tests keep the tree root alive while they use them.
std::string fields(QtTimeCode const& tc) {
  char text[32];
  snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", tc.hour(), tc.min(), tc.sec(), tc.dropFrame() ? ';' : ':',
           tc.frames());
  return text;
}

// A timecode track: samples in "mdat" at offset 8, one chunk run.
struct TrackSpec {
  // The defaults describe 25 fps and one sample of 900000 frames: 900000 / 25 = 36000 s, so
  // 10:00:00:00.
  unsigned flags = 0, timeScale = 25, frameDuration = 1, numFrames = 25;
  unsigned sampleSize = 4, sampleCount = 1, perChunk = 1;
  // Absolute file offsets in chunk order, which need not be file order.
  std::vector<unsigned long long> chunks = {8};
  std::string samples = be(900000, 4);
};

std::string timecodeMovie(TrackSpec const& t) {
  // After a reserved word come flags, time scale and frame duration at 4 bytes each, then one byte
  // of frames per second and one of padding.
  std::string tmcd = entry("tmcd", be(0, 4) + be(t.flags, 4) + be(t.timeScale, 4) + be(t.frameDuration, 4) +
                                       static_cast<char>(t.numFrames) + std::string(1, '\0'));
  std::string co = be(0, 4) + be(t.chunks.size(), 4);
  for (unsigned long long c : t.chunks) co += be(c, 4);
  // One stts run, one stsc run and a single stsz size describe the samples, so the atoms stay
  // small even when sampleCount is 2^31.
  std::string stbl = stsdAtom(tmcd, 1) + atom("stts", be(0, 4) + be(1, 4) + be(t.sampleCount, 4) + be(1, 4)) +
                     atom("stsc", be(0, 4) + be(1, 4) + be(1, 4) + be(t.perChunk, 4) + be(1, 4)) +
                     atom("stsz", be(0, 4) + be(t.sampleSize, 4) + be(t.sampleCount, 4)) + atom("stco", co);
  return movie(hdlr("mhlr", "tmcd"), stbl, "", t.samples);
}

}  // namespace qttimecode_test_detail

using namespace qttimecode_test_detail;

// Drop frame skips numbers, not frames: two at 30 fps and four at 60 fps, in every minute not
// divisible by ten. Frame 1800 is thus 00:01:00;02, ten minutes hold 10 * 1800 - 9 * 2 = 17982
// frames and an hour 6 * 17982 = 107892.
TEST(QtTimeCodeValue, CountersConvertBothWays) {
  struct Row {
    // The quotient is the rate: 2500/100 is 25 fps, so 26 frames are one second and one frame.
    // With 0/0 the counter runs at one frame a second.
    unsigned timeScale, frameDuration;
    bool drop;
    unsigned counter;
    char const* text;
  } const rows[] = {
      {30000, 1001, true, 1800, "00:01:00;02"},   {30000, 1001, true, 1799, "00:00:59;29"},
      {30000, 1001, true, 17982, "00:10:00;00"},  {30000, 1001, true, 107892, "01:00:00;00"},
      {30000, 1001, true, 3597, "00:01:59;29"},   {60000, 1001, true, 3600, "00:01:00;04"},
      {30000, 1001, false, 1800, "00:01:00:00"},  {25, 1, true, 90000, "01:00:00;00"},
      {25, 1, false, 900000, "10:00:00:00"},      {2500, 100, false, 26, "00:00:01:01"},
      {0, 0, false, 61, "00:01:01:00"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.text);
    QtTimeCode tc;
    tc.setCounter(r.counter, r.timeScale, r.frameDuration, r.drop);
    EXPECT_EQ(fields(tc), r.text);
    EXPECT_EQ(tc.getCounter(r.timeScale, r.frameDuration), r.counter);
    EXPECT_EQ(tc.getDiscrete(), r.counter);
    EXPECT_TRUE(tc.isDiscrete());
  }
  // Drop frame at 25 fps counts as non-drop: its counter is the plain one.
  QtTimeCode pal(1, 0, 0, 0, true, true);
  EXPECT_EQ(pal.getCounter(25, 1), 90000u);
}

TEST(QtTimeCodeValue, ScaledPackedAndTexts) {
  QtTimeCode zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(vxtest::str(zero.toString()), "00:00:00.000");
  QtTimeCode scaled(1001, 600);
  EXPECT_EQ(vxtest::str(scaled.toString()), "00:00:01.668");
  // 2234100 units at scale 1 are 620 h 35 min, and 620 - 2 * 256 = 108. At scale 600 they are
  // 3723.5 s.
  scaled.setScaled(600 * 3723 + 300, 0);
  // Scale 0 counts as 1; hours are kept in 8 bits (620 hours wrap to 108).
  EXPECT_EQ(vxtest::str(scaled.toString()), "108:35:00.000");
  scaled.setScaled(600 * 3723 + 300, 600);
  EXPECT_EQ(vxtest::str(scaled.toString()), "01:02:03.500");
  QtTimeCode packed;
  // One binary byte per field, from the top: 0x18 = 24 frames, 0x26 = 38 s, 0x3B = 59 min, 0x01 =
  // 1 h.
  packed.setDiscrete(0x18263B01u);
  EXPECT_EQ(packed.hour(), 1u);
  EXPECT_EQ(packed.min(), 59u);
  EXPECT_EQ(packed.sec(), 38u);
  EXPECT_EQ(packed.frames(), 24u);
  EXPECT_FALSE(packed.flag());
  EXPECT_FALSE(packed.dropFrame());
  EXPECT_EQ(vxtest::str(packed.toString()), "01:59:38.24(0x18263b01)");
  // The flag is the top bit of the minutes byte, a bit that minutes up to 59 leave free.
  packed.setDiscrete(0x00008000u);
  EXPECT_TRUE(packed.flag());
  QtTimeCode copy;
  copy = packed;
  EXPECT_EQ(copy.getDiscrete(), 0x8000u);
}

TEST(QtTimecodeDesc, SamplesAreReadFromTheirChunk) {
  struct Row {
    char const* name;
    TrackSpec spec;
    unsigned index;
    char const* text;    // null: no timecode
    char const* message; // expected in the log
  };
  std::vector<Row> rows;
  rows.push_back({"counter at 25 fps", TrackSpec(), 0, "10:00:00:00", nullptr});
  {
    TrackSpec s;
    s.flags = 1;
    s.timeScale = 30000;
    s.frameDuration = 1001;
    s.numFrames = 30;
    // Read as a plain count at 30 fps this would be 00:59:56:12; flag 1 makes it a full hour.
    s.samples = be(107892, 4);
    rows.push_back({"drop-frame counter", s, 0, "01:00:00;00", nullptr});
  }
  {
    TrackSpec s;
    // Flag 8 means the sample holds packed fields instead of a frame counter.
    s.flags = 8;
    s.samples = be(0x18263B01u, 4);
    rows.push_back({"packed", s, 0, "01:59:38:24", nullptr});
  }
  {
    TrackSpec s;
    s.sampleCount = 3;
    s.perChunk = 1;
    // The third chunk lies at 12, before the second, so index 2 must find 50 (two seconds) and not
    // the 75 stored last.
    s.chunks = {8, 16, 12};
    s.samples = be(25, 4) + be(50, 4) + be(75, 4);
    rows.push_back({"third sample in its own chunk", s, 2, "00:00:02:00", nullptr});
  }
  {
    TrackSpec s;
    s.sampleSize = 2;
    rows.push_back({"sample size 2", s, 0, nullptr, "mem.mov: getTimecode fails; sz=2,n=1,co[1]=8\n"});
  }
  // An index equal to the count fails in the chunk lookup, a larger one at the count check, hence
  // the two messages.
  rows.push_back({"index at the sample count", TrackSpec(), 1, nullptr, "getTimecode fails: can't find chunk for index=1\n"});
  rows.push_back({"index past the sample count", TrackSpec(), 5, nullptr, "getTimecode fails: index=5,n=1\n"});
  {
    TrackSpec s;
    s.chunks = {1ull << 31};
    rows.push_back({"chunk beyond the file", s, 0, nullptr, "getTimecode failed while reading chunk=0\n"});
  }
  {
    TrackSpec s;
    // At 4 bytes a sample this run spans 2^33 bytes, more than 32-bit offsets can express, in a
    // file that holds a single sample.
    s.sampleCount = 0x80000000u;
    s.perChunk = 0x80000000u;
    rows.push_back({"run of 2^31 samples, first", s, 0, nullptr, "getTimecode failed while reading chunk=0\n"});
    rows.push_back({"run of 2^31 samples, last", s, 0x7FFFFFFFu, nullptr, "getTimecode failed while reading chunk=0\n"});
  }
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = qttest::readBytes(timecodeMovie(r.spec));
    auto const* stsd = findStsd(root.get());
    ASSERT_TRUE(stsd);
    auto const* desc = stsd->getTimecodeDesc(1);
    ASSERT_TRUE(desc);
    QtTimeCode const* tc = nullptr;
    std::string out = vxtest::captured([&] { tc = QtTimecodeSamples::getTimecode(*desc, r.index); });
    if (r.text) {
      ASSERT_TRUE(tc) << out;
      EXPECT_EQ(fields(*tc), r.text);
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(tc, nullptr);
      EXPECT_TRUE(vxtest::contains(out, r.message)) << out;
      // However many samples the tables claim, a failed read may leave no more than one window of
      // timecodes in memory.
      EXPECT_LE(desc->getNumHeld(), QtTimecodeSampleDesc::readWindow);
    }
    // The description shows itself with what it can read.
    std::string shown = vxtest::captured([&] { stsd->show(); });
    EXPECT_TRUE(vxtest::contains(shown, "timecode: ")) << shown;
  }
}

TEST(QtTimecodeDesc, SetTimecodeMarksAndWritesTheFirstSample) {
  TrackSpec spec;
  spec.timeScale = 30000;
  spec.frameDuration = 1001;
  spec.numFrames = 30;
  qttest::FlushingMemFile* f = nullptr;
  std::string bytes = timecodeMovie(spec);
  auto root = qttest::readBytes(bytes, &f);
  auto const* stsd = findStsd(root.get());
  auto const* desc = stsd->getTimecodeDesc(1);
  ASSERT_TRUE(desc);
  EXPECT_FALSE(stsd->isDirty());
  // The movie was built with flags 0, so setTimecode must also set the drop-frame flag in the
  // description; without it the stored counter would read back as a plain one.
  EXPECT_TRUE(desc->setTimecode(QtTimeCode(1, 0, 0, 0, true, true)));
  EXPECT_EQ(desc->getFlags() & 1u, 1u);
  EXPECT_TRUE(stsd->isDirty());
  EXPECT_TRUE(desc->needsWrite());
  // The stsd written with the tree writes the sample too.
  QtAtomIO io(root->getFp());
  ASSERT_TRUE(io.writeTree(root.get()));
  std::string now = f->contents();
  EXPECT_EQ(now.substr(8, 4), be(107892, 4));
  EXPECT_FALSE(desc->needsWrite());
  // And a direct write stores 4 bytes at the first chunk.
  desc->setTimecode(QtTimeCode(0, 10, 0, 0, true, true));
  // Just the sample is written here. The drop-frame flag reached the file with the tree above, and
  // the unchanged size shows that the old sample is overwritten in place.
  ASSERT_TRUE(desc->writeTimecodes());
  EXPECT_EQ(f->contents().substr(8, 4), be(17982, 4));
  EXPECT_EQ(f->contents().size(), now.size());
  // Read back from a fresh tree.
  auto again = qttest::readBytes(f->contents());
  auto const* tc = QtTimecodeSamples::getTimecode(*findStsd(again.get())->getTimecodeDesc(1), 0);
  ASSERT_TRUE(tc);
  EXPECT_EQ(fields(*tc), "00:10:00;00");
  // Packed samples take the packed value.
  TrackSpec packedSpec;
  packedSpec.flags = 8;
  // From here f refers to the second movie's file, no longer to the first.
  auto packedRoot = qttest::readBytes(timecodeMovie(packedSpec), &f);
  auto const* packed = findStsd(packedRoot.get())->getTimecodeDesc(1);
  QtTimeCode value;
  value.setDiscrete(0x18263B01u);
  packed->setTimecode(value);
  ASSERT_TRUE(packed->writeTimecodes());
  EXPECT_EQ(f->contents().substr(8, 4), be(0x18263B01u, 4));
}

TEST(QtTimecodeDesc, FfmpegTimecodesMatchFfprobe) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Row {
    char const* name;
    // The arguments pass through a shell, so the drop-frame timecode is quoted; a bare ';' would
    // end the command.
    char const* args;
  } const rows[] = {
      {"tc25.mov", "-f lavfi -i testsrc=s=160x120:r=25 -t 0.2 -c:v mpeg2video -timecode 10:00:00:00"},
      {"tcdrop.mov", "-f lavfi -i testsrc=s=160x120:r=30000/1001 -t 0.2 -c:v mpeg2video -timecode '01:00:00;00'"},
      {"tc50.mov", "-f lavfi -i testsrc=s=160x120:r=50 -t 0.2 -c:v mpeg2video -timecode 23:59:59:49"},
  };
  for (auto const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = qttest::Fixtures::get().make(r.name, r.args);
    ASSERT_FALSE(path.empty());
    std::string probe = vxtest::run("ffprobe -v error -show_entries stream_tags=timecode -of default=nw=1:nk=1 '" + path + "'");
    // The tag can be printed for more than one stream, so the first line is taken. With no output
    // want is empty and the comparison below fails.
    std::string want = vxtest::linesOf(probe).empty() ? "" : vxtest::linesOf(probe)[0];
    auto root = qttest::readTree(qttest::diskFile(path));
    ASSERT_TRUE(root);
    QtTimecodeSampleDesc const* desc = nullptr;
    // Goes through the tracks until one has a timecode description as its first entry; entries
    // count from 1, tracks from 0.
    for (unsigned t = 0; t < root->countAtom("moov.trak") && !desc; ++t) {
      BaseQtAtom const* mdia = QtAtomIO::findMedia(*QtAtomIO::findTrackAtom(*root, t));
      if (auto const* s = QtDescPaths::findSampleDesc(*mdia)) desc = s->getTimecodeDesc(1);
    }
    ASSERT_TRUE(desc);
    QtTimeCode const* tc = QtTimecodeSamples::getTimecode(*desc, 0);
    ASSERT_TRUE(tc);
    EXPECT_EQ(fields(*tc), want);
  }
}
