// Transport-stream movies whose files do not say all at once how long they
// are, on ffmpeg's files: a file without times near its end (its tracks are
// as long as the part read, and grow to every picture and sample as reading
// goes on), a file still being written (its tracks grow as it does, every
// access unit as ffmpeg copies it), and files that hold less than their
// lengths (reads past the data fail with their reason, never deliver zeros).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mpegts/tsmediafile.h"
#include "bufferio/fsfileio.h"
#include "ts_fixtures.h"
#include "tsmovie_testutil.h"

namespace tsgrowth_test {

// Three seconds of small pictures at 25 Hz with a tone, in the codecs of
// a row.
std::string const kSources =
    "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 ";

struct Row {
  char const* name;
  std::string codecs;
};

void PrintTo(Row const& row, std::ostream* out) { *out << row.name; }

std::vector<Row> rows() {
  return {
      {"mpeg2_mp2", "-c:v mpeg2video -g 12 -b:v 500k -c:a mp2 -b:a 192k "},
      {"h264_ac3", "-c:v libx264 -preset veryfast -x264-params bframes=2:keyint=25 -c:a ac3 -b:a 192k "},
  };
}

std::string madeBy(Row const& row) {
  return codectest::fixture(std::string("growth_") + row.name + ".ts", kSources + row.codecs + "-f mpegts");
}

using Movie = tstest::OpenedMovie;

// Sample n of a track: placed and read, or the note of the refusal.
struct Got {
  bool placed = false;
  bool read = false;
  std::string bytes;
  std::string note;
};

Got sampleOf(Movie const& m, unsigned track, long long n) {
  Got g;
  MediaSampleInMovie s;
  OpResult r;
  g.placed = m->getTrack(track)->getClip(0)->getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), s, r);
  if (!g.placed) {
    g.note = vxtest::textOf(r);
    r.discard();
    return g;
  }
  r.discard();
  MediaIoBuf buf;
  OpResult read = m->vsRead(s, buf);
  g.read = read.success();
  g.note = vxtest::textOf(read);
  read.discard();
  if (g.read) g.bytes.assign(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  return g;
}


// Null packets (PID 0x1FFF).
std::string nullPackets(unsigned count) {
  std::string p(188, '\xFF');
  p[0] = 0x47;
  p[1] = 0x1F;
  p[3] = 0x10;
  std::string out;
  for (unsigned i = 0; i < count; ++i) out += p;
  return out;
}

class TsGrowth : public ::testing::TestWithParam<Row> {};

TEST_P(TsGrowth, WithoutTimesNearTheEndTracksGrowAsTheStreamIsRead) {
  // The end scan (lowered to 200 packets) sees only the null packets ffmpeg's
  // file is followed by: each track is as long as its stream has been read,
  // never 0 while it holds frames and never the size bound, and a request
  // at the length succeeds while the stream holds more, up to the length
  // the whole file's end scan gives.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& row = GetParam();
  std::string const ts = madeBy(row);
  if (ts.empty()) GTEST_SKIP() << "ffmpeg could not make " << row.name;
  std::vector<unsigned long long> whole;
  {
    Movie clean(ts);
    ASSERT_NE(clean.get(), nullptr);
    ASSERT_EQ(clean->getNumTracks(), 2u);
    for (unsigned t = 0; t < 2; ++t) whole.push_back(clean.length(t));
  }
  EXPECT_EQ(whole[0], tstest::ffmpegAccessUnits(ts).size()) << row.name;
  vxtest::TempDir dir;
  std::string const trailing = dir / "trailing.ts";
  vxtest::writeFile(trailing, vxtest::readFile(ts) + nullPackets(400));
  vxtest::DebugValue window(tsEndScanPackets, 200);
  Movie m(trailing);
  ASSERT_NE(m.get(), nullptr);
  ASSERT_EQ(m->getNumTracks(), 2u);
  for (unsigned t = 0; t < 2; ++t) {
    unsigned long long const atOpen = m.length(t);
    EXPECT_GT(atOpen, 0u) << row.name << " track " << t;
    EXPECT_LE(atOpen, whole[t]) << row.name << " track " << t;
    // Requests at the length until the stream holds no more.
    unsigned requests = 0;
    for (;;) {
      unsigned long long const n = m.length(t);
      Got const g = sampleOf(m, t, static_cast<long long>(n));
      if (!g.placed) {
        EXPECT_TRUE(vxtest::contains(g.note, "past the end of the media")) << g.note;
        EXPECT_TRUE(vxtest::contains(g.note, "trailing.ts: track " + std::to_string(t))) << g.note;
        break;
      }
      ASSERT_TRUE(g.read) << row.name << " track " << t << " sample " << n << ": " << g.note;
      ASSERT_GT(m.length(t), n) << row.name << " track " << t;
      ASSERT_LT(++requests, 2000u);
    }
    EXPECT_EQ(m.length(t), whole[t]) << row.name << " track " << t;
    // The last sample reads.
    EXPECT_TRUE(sampleOf(m, t, static_cast<long long>(m.length(t)) - 1).read) << row.name << " track " << t;
  }
}

TEST_P(TsGrowth, AFileStillBeingWrittenIsReadOnAsItGrows) {
  // The first half of ffmpeg's file, opened and read; then the rest
  // appended and read on: every access unit as ffmpeg copies it, the audio
  // to its end. The half's last picture may be cut (its PES has no length
  // to say so): it is read after the file has grown.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& row = GetParam();
  std::string const ts = madeBy(row);
  if (ts.empty()) GTEST_SKIP() << "ffmpeg could not make " << row.name;
  std::vector<std::string> const units = tstest::ffmpegAccessUnits(ts);
  ASSERT_GT(units.size(), 50u);
  unsigned long long audio = 0;
  {
    Movie clean(ts);
    ASSERT_NE(clean.get(), nullptr);
    audio = clean.length(1);
  }
  std::string const bytes = vxtest::readFile(ts);
  size_t const half = bytes.size() / 2 / 188 * 188;
  vxtest::TempDir dir;
  std::string const growing = dir / "growing.ts";
  vxtest::writeFile(growing, bytes.substr(0, half));
  Movie m(growing);
  ASSERT_NE(m.get(), nullptr);
  ASSERT_EQ(m->getNumTracks(), 2u);
  unsigned long long const before = m.length(0);
  ASSERT_GT(before, 2u);
  ASSERT_LT(before, units.size());
  for (unsigned long long n = 0; n + 1 < before; ++n) {
    Got const g = sampleOf(m, 0, static_cast<long long>(n));
    ASSERT_TRUE(g.read) << row.name << " sample " << n << ": " << g.note;
    EXPECT_TRUE(g.bytes == units[n]) << row.name << " sample " << n;
  }
  unsigned long long const audioBefore = m.length(1);
  EXPECT_LT(audioBefore, audio);
  {
    std::ofstream out(growing, std::ios::app | std::ios::binary);
    out << bytes.substr(half);
  }
  for (unsigned long long n = before - 1; n < units.size(); ++n) {
    Got const g = sampleOf(m, 0, static_cast<long long>(n));
    ASSERT_TRUE(g.read) << row.name << " sample " << n << ": " << g.note;
    EXPECT_TRUE(g.bytes == units[n]) << row.name << " sample " << n;
  }
  EXPECT_EQ(m.length(0), units.size()) << row.name;
  EXPECT_FALSE(sampleOf(m, 0, static_cast<long long>(units.size())).placed);
  // The inner movie had closed its index at the half's end: a fresh
  // reading of the stream placed the rest.
  EXPECT_EQ(m.track(0).getReadingCount(), 1u) << row.name;
  // The audio grew with the file, to the whole file's length, and reads
  // there.
  Got const last = sampleOf(m, 1, static_cast<long long>(audio) - 1);
  EXPECT_TRUE(last.read) << last.note;
  EXPECT_EQ(m.length(1), audio) << row.name;
}

TEST_P(TsGrowth, AFileGrownInSmallPiecesDeliversOnlyWholePictures) {
  // ffmpeg's file written in pieces of 12,000 bytes (no packet boundary)
  // while a host reads every track to its current end after each piece:
  // every picture it gets equals ffmpeg's copy of the finished file (a
  // picture whose PES has not ended is not in the length yet), every sound
  // block reads, and at the end every picture and sample was read.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& row = GetParam();
  std::string const ts = madeBy(row);
  if (ts.empty()) GTEST_SKIP() << "ffmpeg could not make " << row.name;
  std::vector<std::string> const units = tstest::ffmpegAccessUnits(ts);
  ASSERT_GT(units.size(), 50u);
  unsigned long long audio = 0;
  {
    Movie clean(ts);
    ASSERT_NE(clean.get(), nullptr);
    audio = clean.length(1);
  }
  std::string const bytes = vxtest::readFile(ts);
  constexpr size_t kPiece = 12000;
  vxtest::TempDir dir;
  std::string const growing = dir / "pieces.ts";
  size_t written = 8 * kPiece;
  vxtest::writeFile(growing, bytes.substr(0, written));
  Movie m(growing);
  ASSERT_NE(m.get(), nullptr);
  ASSERT_EQ(m->getNumTracks(), 2u);
  unsigned long long pictures = 0, samples = 0;
  for (;;) {
    for (;;) {
      Got const g = sampleOf(m, 0, static_cast<long long>(pictures));
      if (!g.placed) {
        ASSERT_TRUE(vxtest::contains(g.note, "past the end of the media")) << "picture " << pictures << ": " << g.note;
        break;
      }
      ASSERT_TRUE(g.read) << row.name << " picture " << pictures << " at " << written << " bytes: " << g.note;
      ASSERT_LT(pictures, units.size());
      ASSERT_TRUE(g.bytes == units[pictures]) << row.name << " picture " << pictures << " at " << written
                                               << " bytes: " << g.bytes.size() << " bytes for "
                                               << units[pictures].size();
      ++pictures;
    }
    for (;;) {
      MediaSampleInMovie s;
      OpResult r;
      if (!m->getTrack(1)->getClip(0)->getMediaOffset(
              MediaPlayReq(static_cast<long long>(samples), 1920, MediaAgent(), false), s, r)) {
        ASSERT_TRUE(vxtest::contains(vxtest::textOf(r), "past the end of the media")) << vxtest::textOf(r);
        r.discard();
        break;
      }
      MediaIoBuf buf;
      OpResult read = m->vsRead(s, buf);
      ASSERT_TRUE(read.success()) << row.name << " sound at " << samples << ": " << vxtest::textOf(read);
      samples += s.sampleCount;
    }
    if (written == bytes.size()) break;
    size_t const n = std::min(kPiece, bytes.size() - written);
    std::ofstream out(growing, std::ios::app | std::ios::binary);
    out << bytes.substr(written, n);
    written += n;
  }
  EXPECT_EQ(pictures, units.size()) << row.name;
  EXPECT_EQ(samples, audio) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, TsGrowth, ::testing::ValuesIn(rows()),
                         [](::testing::TestParamInfo<Row> const& info) { return std::string(info.param.name); });

// How a file comes to hold less than its lengths say.
enum Shortfall { cutAfterOpening, middleLost };

struct ShortRow {
  char const* name;
  Shortfall how;
};

TEST(TsGrowthShort, ReadsPastTheDataFailWithTheirReason) {
  // A file cut to 40% after it was opened (its lengths are the whole
  // file's), and one whose middle third was lost (its times say 3 s, its
  // packets hold less): samples inside the length past the data are
  // refused with a note naming the file, the track, the sample and the
  // cause, and each refusal brings the length down to at most the sample
  // refused; a sample delivered lies inside the length.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const ts = madeBy(rows()[0]);
  ASSERT_FALSE(ts.empty());
  std::string const bytes = vxtest::readFile(ts);
  size_t const packets = bytes.size() / 188;
  for (ShortRow const row : {ShortRow{"cut after opening", cutAfterOpening}, ShortRow{"middle lost", middleLost}}) {
    vxtest::TempDir dir;
    std::string const path = dir / "short.ts";
    if (row.how == cutAfterOpening)
      vxtest::writeFile(path, bytes);
    else
      vxtest::writeFile(path, bytes.substr(0, packets / 3 * 188) + bytes.substr(packets * 2 / 3 * 188));
    Movie m(path);
    ASSERT_NE(m.get(), nullptr) << row.name;
    ASSERT_EQ(m->getNumTracks(), 2u);
    if (row.how == cutAfterOpening) vxtest::writeFile(path, bytes.substr(0, bytes.size() * 2 / 5));
    for (unsigned t = 0; t < 2; ++t) {
      unsigned long long const length = m.length(t);
      ASSERT_GT(length, 10u) << row.name;
      // Asked quietly; looked at after.
      std::vector<Got> got;
      std::vector<unsigned long long> after;
      vxtest::captured([&] {
        for (unsigned long long back = 1; back <= 3; ++back) {
          got.push_back(sampleOf(m, t, static_cast<long long>(length - back)));
          after.push_back(m.length(t));
        }
      });
      for (unsigned long long back = 1; back <= 3; ++back) {
        long long const n = static_cast<long long>(length - back);
        Got const& g = got[back - 1];
        // A length already brought down (by the other track's refusal,
        // which looked at the file again) offers only samples there are.
        if (g.read) {
          EXPECT_LE(static_cast<unsigned long long>(n), after[back - 1]) << row.name << " track " << t;
          continue;
        }
        EXPECT_TRUE(vxtest::contains(g.note, "short.ts: track " + std::to_string(t) + " sample " + std::to_string(n)))
            << g.note;
        EXPECT_TRUE(vxtest::contains(g.note, back == 1 ? "past the end of the data" : "past the end of the")) << g.note;
        // A sample the stream lacks is refused where it is placed or where
        // its bytes are read; either brings the length down, for pictures
        // and sound alike.
        EXPECT_LE(after[back - 1], static_cast<unsigned long long>(n)) << row.name << " track " << t;
      }
      // The first samples are there.
      EXPECT_TRUE(sampleOf(m, t, 0).read) << row.name << " track " << t;
    }
  }
}

}  // namespace tsgrowth_test
