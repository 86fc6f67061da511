// The AVC media object on hostile input: truncated and mutated streams in
// both framings, random bytes, NAL lengths of 0, 1 and 2^32 - 1, garbage
// parameter sets, and x264 streams damaged by ffmpeg's noise filter. Each
// file either fails to open with a failure result or opens with samples
// that lie within the file and read back; nothing crashes or hangs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "avcmedia_testutil.h"

namespace avcmedia_fuzz_test {

using avcmediatest::Bytes;
using avcmediatest::Movie;
using avcmediatest::SliceSpec;
using avcmediatest::SpsSpec;
using avcmediatest::Stream;

// Opens the file and, when it opens, indexes and reads every sample.
// Returns what failed, or "".
std::string exercise(std::string const& path, size_t fileSize) {
  OpResult r;
  Movie m(avcmediatest::openAvc(path, r));
  if (!m.get()) {
    bool failed = !r;
    r.discard();
    return failed ? "" : "refused with a success result";
  }
  AvcMediaLookup const& l = m.lookup();
  avcmediatest::Answer past = avcmediatest::ask(l, 0x7FFFFFF0);
  if (past.ok) return "a sample past the end";
  past.result.discard();
  unsigned long long previousEnd = 0;
  for (unsigned long long i = 0; i < l.getNumEntries(); ++i) {
    AvcMediaLookup::PerSample const& e = l.getEntry(i);
    if (e.fileOffset < previousEnd || e.fileOffset + e.bytes > fileSize)
      return "sample " + std::to_string(i) + " lies outside the file: " + std::to_string(e.fileOffset) + "+" +
             std::to_string(e.bytes) + " prev end " + std::to_string(previousEnd) + " of " + std::to_string(fileSize);
    previousEnd = e.fileOffset + e.bytes;
    MediaSampleInMovie where;
    OpResult placed;
    if (!m.clip().getMediaOffset(MediaPlayReq(static_cast<long long>(i), 1, MediaAgent(), false, false), where,
                                 placed))
      return "sample " + std::to_string(i) + " cannot be placed";
    MediaIoBuf buf;
    OpResult read = m->vsRead(where, buf);
    if (read && buf.size() != where.info.getSize()) return "sample " + std::to_string(i) + " reads a wrong size";
    read.discard();
  }
  return "";
}

Bytes sampleStream(SpsSpec const& sps, unsigned pictures) {
  Stream st;
  for (unsigned i = 0; i < pictures; ++i) {
    if (i % 3 == 0) st.aud();
    if (i % 5 == 0) {
      st.sps(sps);
      st.pps();
    }
    if (i % 4 == 1) st.sei();
    SliceSpec s;
    s.sliceType = i % 5 ? (i % 2 ? 1 : 0) : 2;
    s.idr = i % 10 == 0;
    s.frameNum = i % 16;
    s.pocLsb = (2 * i) % 256;
    s.padTo = 40 + (i * 37) % 300;
    st.slice(s, sps);
  }
  return st.annexB();
}

struct AvcMediaFuzzTest : ::testing::Test {
  void SetUp() override { avcmediatest::ensurePools(); }
  std::string check(std::string const& name, Bytes const& data) {
    std::string path = dir.file(name, avcmediatest::str(data));
    return exercise(path, data.size());
  }
  vxtest::TempDir dir;
};

TEST_F(AvcMediaFuzzTest, MutatedTruncatedAndRandomStreams) {
  SpsSpec sps;
  SpsSpec interlaced;
  interlaced.frameMbsOnly = false;
  interlaced.heightMapUnitsMinus1 = 33;
  Bytes annexB = sampleStream(sps, 40);
  Bytes fields = sampleStream(interlaced, 20);
  Bytes lengths = avcmediatest::toLengthPrefixed(annexB);
  std::mt19937 rng(20240613);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  vxtest::LogCapture quiet;   // damaged streams log their faults
  // Each of the six kinds of damage 20 times.
  for (int round = 0; round < 120; ++round) {
    Bytes const& base = round % 3 == 0 ? annexB : round % 3 == 1 ? lengths : fields;
    Bytes data = base;
    std::string what;
    switch (round % 6) {
      case 0:   // truncated
        data.resize(pick(data.size()));
        what = "cut at " + std::to_string(data.size());
        break;
      case 1:   // bytes changed
        for (int k = 0; k < 8; ++k) data[pick(data.size())] = static_cast<unsigned char>(rng());
        what = "bytes changed";
        break;
      case 2: {   // a hostile length or start code put in
        static uint32_t const words[] = {0, 1, 0xFFFFFFFFu, 0x100001, 2};
        size_t at = pick(data.size());
        uint32_t w = words[pick(5)];
        for (int k = 0; k < 4 && at + k < data.size(); ++k) data[at + k] = static_cast<unsigned char>(w >> (24 - 8 * k));
        what = "word " + std::to_string(w) + " at " + std::to_string(at);
        break;
      }
      case 3: {   // a garbage SPS first
        Bytes garbage = {0, 0, 0, 1, 0x67};
        for (int k = 0; k < 40; ++k) garbage.push_back(static_cast<unsigned char>(rng()));
        data.insert(data.begin(), garbage.begin(), garbage.end());
        what = "garbage SPS";
        break;
      }
      case 4:   // random bytes
        data.assign(1 + pick(3000), 0);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        what = "random";
        break;
      default:   // random bytes after a start code and an SPS header
        data.assign(pick(600), 0);
        for (auto& b : data) b = static_cast<unsigned char>(rng() % 4 ? rng() : 0);
        data.insert(data.begin(), {0, 0, 0, 1, 0x67});
        what = "random after an SPS header";
        break;
    }
    SCOPED_TRACE(std::to_string(round) + ": " + what);
    EXPECT_EQ(check("fuzz.h264", data), "");
  }
}

TEST_F(AvcMediaFuzzTest, NoisyX264Streams) {
  if (!avcmediatest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string clean = dir / "clean.h264";
  ASSERT_TRUE(avcmediatest::ffmpeg("-f lavfi -i testsrc=s=320x240:r=25 -t 2 -pix_fmt yuv420p -c:v libx264 -f h264",
                                   clean));
  vxtest::LogCapture quiet;
  // Both noisy copies from one run of ffmpeg.
  std::string copies;
  for (int amount : {200, 50})
    copies += " -map 0 -c copy -bsf:v noise=amount=" + std::to_string(amount) + " -f h264 '" +
              dir / ("noisy" + std::to_string(amount) + ".h264") + "'";
  avctest::run("ffmpeg -nostdin -v error -y -i '" + clean + "'" + copies + " 2>&1");
  for (int amount : {200, 50}) {
    SCOPED_TRACE(amount);
    std::string noisy = dir / ("noisy" + std::to_string(amount) + ".h264");
    ASSERT_TRUE(vxtest::fileExists(noisy));
    Bytes data = avctest::readBytes(noisy);
    EXPECT_EQ(exercise(noisy, data.size()), "");
    EXPECT_EQ(check("noisy.len", avcmediatest::toLengthPrefixed(data)), "");
  }
}

}  // namespace avcmedia_fuzz_test
