// A host that reads every track of a transport stream to its length while
// it asks the length again after each request: streams whose times promise
// more than they hold (a run of pictures dropped with their times, a second
// recording whose times start 10 s after the first's end), one whose times
// start again (two recordings joined with cat), and a long one whose
// length the opening estimates. The length follows what the stream holds:
// it comes down before the host asks for what is not there, and goes up
// before the host stops short of what is, so a host reading to the length
// meets no refusal and gets what ffmpeg decodes, in requests of any size.
// At random on a fresh object, a refusal leaves the sample outside the
// length it brings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mediarecords.h"
#include "ts_fixtures.h"
#include "tsmovie_testutil.h"

namespace tshostloop_test {

struct Row {
  char const* name;
  char const* args;    // ffmpeg's arguments before the output path
  char const* second;  // a second recording joined after the first ("" for none)
  unsigned long long span;  // the pictures the first opening may promise at most
};

Row const kRows[] = {
    // 8 s at 25 Hz with pictures 100 to 139 dropped: 160 pictures whose
    // times span 200.
    {"gap",
     "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 8 "
     "-vf \"select='not(between(n\\,100\\,139))'\" -fps_mode passthrough -c:v libx264 -g 25 -bf 2 -threads 1 "
     "-c:a ac3",
     "", 200},
    // 90 s, whose length the opening can only estimate from the part it
    // reads.
    {"long",
     "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 90 -c:v libx264 "
     "-preset ultrafast -g 25 -bf 2 -threads 1 -c:a ac3",
     "", 2250},
    // A still start and a noisy end: the bytes a second grow tenfold, so
    // that an estimate from the part read overshoots or falls short.
    {"mpeg2 still then noise",
     "-f lavfi -i \"nullsrc=size=160x120:rate=25,geq=lum='if(lt(N\\,100)\\,128\\,random(1)*255)':cb=128:cr=128\" "
     "-f lavfi -i sine=sample_rate=48000 -t 6 -c:v mpeg2video -g 12 -bf 2 -q:v 6 -c:a mp2",
     "", 150},
    // Two recordings of 3 and 2 s joined, the second's clock and
    // continuity counters starting again.
    {"joined mpeg2 mp2",
     "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 -c:v mpeg2video -g 12 "
     "-c:a mp2",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 2 "
     "-c:v mpeg2video -g 12 -c:a mp2",
     75},
    {"joined h264 ac3 29.97 Hz",
     "-f lavfi -i testsrc2=size=160x120:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 -t 3 -c:v libx264 "
     "-g 30 -bf 2 -threads 1 -ac 2 -c:a ac3",
     "-f lavfi -i testsrc=size=160x120:rate=30000/1001 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 2 "
     "-c:v libx264 -g 30 -bf 2 -threads 1 -ac 2 -c:a ac3",
     150},
    {"joined mpeg2 302M",
     "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 -c:v mpeg2video -g 12 "
     "-ac 2 -c:a s302m -strict -2",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 2 "
     "-c:v mpeg2video -g 12 -ac 2 -c:a s302m -strict -2",
     125},
    // The second recording's times start 10 s after the first's: 125
    // pictures whose times span 375.
    {"jump mpeg2 mp2 32 kHz mono",
     "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=32000 -t 3 -c:v mpeg2video -g 12 "
     "-ac 1 -c:a mp2",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=880:sample_rate=32000 -t 2 "
     "-c:v mpeg2video -g 12 -ac 1 -c:a mp2 -output_ts_offset 10",
     375},
};

// The row's file, made once per run; "" when ffmpeg failed.
std::string const& fileOf(Row const& row) {
  static vxtest::TempDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(row.name);
  if (it != made.end()) return it->second;
  std::string base = row.name;
  std::replace(base.begin(), base.end(), ' ', '_');
  std::string const p = dir / (base + ".ts");
  auto make = [](std::string const& args, std::string const& path) {
    std::string const cmd = "ffmpeg -v error -y " + args + " -f mpegts '" + path + "' </dev/null";
    return system(cmd.c_str()) == 0;
  };
  bool ok = make(row.args, p);
  if (ok && *row.second) {
    std::string const b = dir / (base + ".second.ts");
    ok = make(row.second, b);
    if (ok) vxtest::writeFile(p, vxtest::readFile(p) + vxtest::readFile(b));
  }
  return made[row.name] = ok ? p : std::string();
}

unsigned long long probedPictures(std::string const& path) {
  std::string n = vxtest::run("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                              "stream=nb_read_packets -of csv=p=0 '" + path + "'");
  return std::strtoull(n.c_str(), nullptr, 10);
}

// The sample frames ffmpeg decodes from the first sound stream.
unsigned long long probedSamples(std::string const& path) {
  std::string const pcm =
      vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:a:0 -ac 1 -f s16le -c:a pcm_s16le -");
  return pcm.size() / 2;
}

// One pass of a host: every request from `from` to the length, asked
// again after each one, `per` samples a request.
struct Pass {
  unsigned long long end = 0;        // where the host stopped
  std::string refusal;               // the first refusal, with its sample
  std::vector<std::string> samples;  // each placement's bytes (kept when asked)
};

Pass readToLength(tstest::OpenedMovie const& m, unsigned track, unsigned per, unsigned long long from = 0,
                  bool keep = false) {
  Pass pass;
  unsigned long long s = from;
  MediaIoBuf buf;
  while (s < m.length(track)) {
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(per, m.length(track) - s));
    MediaSampleInMovie where;
    OpResult q;
    if (!m.clip(track).getMediaOffset(MediaPlayReq(static_cast<long long>(s), want, MediaAgent(), false), where,
                                      q)) {
      pass.refusal = "placing " + std::to_string(s) + " of " + std::to_string(m.length(track)) + ": " +
                     vxtest::textOf(q);
      q.discard();
      break;
    }
    OpResult r = m->vsRead(where, buf);
    if (!r.success() || where.sampleCount == 0) {
      pass.refusal = "reading " + std::to_string(s) + ": " + vxtest::textOf(r);
      r.discard();
      break;
    }
    if (keep) pass.samples.emplace_back(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    s += where.sampleCount;
  }
  pass.end = s;
  return pass;
}

}  // namespace tshostloop_test

TEST(TsHostLoop, TheLengthComesDownToThePicturesTheStreamHolds) {
  using namespace tshostloop_test;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (Row const& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string const& path = fileOf(row);
    ASSERT_FALSE(path.empty());
    unsigned long long const pictures = probedPictures(path);
    ASSERT_GT(pictures, 0u);
    unsigned tracks = 0;
    unsigned long long samples = 0, unit = 0, soundAtOpen = 0;
    {
      tstest::OpenedMovie m(path);
      ASSERT_NE(nullptr, m.get()) << m.note();
      tracks = m->getNumTracks();
      ASSERT_EQ(2u, tracks);
      ASSERT_EQ(dataTypeVideo, m->getTrack(0u)->getType());
      ASSERT_EQ(dataTypeAudio, m->getTrack(1u)->getType());
      samples = probedSamples(path);
      ASSERT_GT(samples, 0u);
      // What ffmpeg decodes and what the library delivers may differ by
      // one coded frame.
      unit = vxtest::contains(row.args, "-c:a mp2") ? 1152 : vxtest::contains(row.args, "-c:a ac3") ? 1536 : 1;
      soundAtOpen = m.length(1);
      // A length from the stream's times is an estimate, and says so.
      unsigned long long final = 0;
      EXPECT_FALSE(m->getFinalFrameLength(final));
    }
    // In order, on a fresh object each time: pictures in requests of 1, 2,
    // 16 and 64; sound in requests of 1,920 samples and 1 MiB, and of one
    // sample over the last 2 s that the opening promised or the stream
    // holds.
    for (unsigned per : {1u, 2u, 16u, 64u}) {
      SCOPED_TRACE("pictures a request: " + std::to_string(per));
      tstest::OpenedMovie m(path);
      ASSERT_NE(nullptr, m.get()) << m.note();
      Pass const p = readToLength(m, 0, per);
      EXPECT_EQ("", p.refusal);
      EXPECT_EQ(pictures, p.end);
      EXPECT_EQ(pictures, m.length(0));
    }
    unsigned long long const lastStretch = std::min(soundAtOpen, samples);
    for (unsigned per : {1920u, 1u << 20, 1u}) {
      SCOPED_TRACE("samples a request: " + std::to_string(per));
      tstest::OpenedMovie m(path);
      ASSERT_NE(nullptr, m.get()) << m.note();
      unsigned long long const from = per == 1 && lastStretch > 96000 ? lastStretch - 96000 : 0;
      Pass const p = readToLength(m, 1, per, from);
      EXPECT_EQ("", p.refusal);
      EXPECT_NEAR(static_cast<double>(samples), static_cast<double>(p.end), static_cast<double>(unit));
      EXPECT_EQ(p.end, m.length(1));
    }
    {
      // One host reading every track of one object in turn: each track's
      // length ends at what the stream holds, whichever track was read
      // first, and reading one leaves the other's where it was read to.
      tstest::OpenedMovie m(path);
      ASSERT_NE(nullptr, m.get()) << m.note();
      Pass const v = readToLength(m, 0, 16);
      Pass const a = readToLength(m, 1, 1920);
      EXPECT_EQ("", v.refusal);
      EXPECT_EQ("", a.refusal);
      EXPECT_EQ(pictures, m.length(0));
      EXPECT_EQ(a.end, m.length(1));
      EXPECT_NEAR(static_cast<double>(samples), static_cast<double>(a.end), static_cast<double>(unit));
      tstest::OpenedMovie back(path);
      ASSERT_NE(nullptr, back.get()) << back.note();
      Pass const a2 = readToLength(back, 1, 1u << 20);
      Pass const v2 = readToLength(back, 0, 1);
      EXPECT_EQ("", a2.refusal);
      EXPECT_EQ("", v2.refusal);
      EXPECT_EQ(pictures, back.length(0));
      EXPECT_EQ(a2.end, back.length(1));
      EXPECT_EQ(a.end, a2.end);
    }
    {
      // At random on a fresh object: what a read gets is what the reading
      // in order got, and a refusal leaves the sample outside the length
      // it brings, which is the stream's end: one refusal a track at most.
      std::vector<std::string> inOrder;
      {
        tstest::OpenedMovie m(path);
        ASSERT_NE(nullptr, m.get()) << m.note();
        Pass p = readToLength(m, 0, 1, 0, true);
        ASSERT_EQ("", p.refusal);
        inOrder = std::move(p.samples);
      }
      tstest::OpenedMovie m(path);
      ASSERT_NE(nullptr, m.get()) << m.note();
      std::mt19937 pick(7);
      MediaIoBuf buf;
      unsigned refused[2] = {0, 0};
      for (unsigned k = 0; k < 80; ++k) {
        unsigned const t = k % 2;
        unsigned long long const s = pick() % m.length(t);
        MediaSampleInMovie where;
        OpResult q;
        if (!m.clip(t).getMediaOffset(MediaPlayReq(static_cast<long long>(s), 1, MediaAgent(), false), where, q)) {
          EXPECT_GE(s, m.length(t)) << "track " << t << " sample " << s << " refused inside the length: "
                                    << vxtest::textOf(q);
          q.discard();
          ++refused[t];
          continue;
        }
        OpResult r = m->vsRead(where, buf);
        EXPECT_TRUE(r.success()) << "track " << t << " sample " << s << ": " << vxtest::textOf(r);
        r.discard();
        if (t == 0 && s < inOrder.size()) {
          EXPECT_TRUE(std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size()) == inOrder[s])
              << "picture " << s;
        }
      }
      for (unsigned t = 0; t < 2; ++t) {
        EXPECT_GE(m.length(t), 1u) << "track " << t;
        EXPECT_LE(refused[t], 1u) << "track " << t;
      }
      EXPECT_LE(m.length(0), row.span);
    }
  }
}

TEST(TsHostLoop, AnEndTheEndScanDoesNotReachIsLearnedAsTheStreamIsRead) {
  // The end scan looks at the last packet only and the opening at the
  // first 64 KiB: a stream's last PES is seldom found, and its length
  // starts as far as the opening read it. A host reading to the length
  // still gets every picture and sample.
  using namespace tshostloop_test;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::DebugValue endScan(tsEndScanPackets, 1);
  vxtest::DebugValue openScan(tsOpenScanKiB, 64);
  for (Row const& row : kRows) {
    if (std::string(row.name) == "long") continue;
    SCOPED_TRACE(row.name);
    std::string const& path = fileOf(row);
    ASSERT_FALSE(path.empty());
    unsigned long long const pictures = probedPictures(path);
    unsigned long long const samples = probedSamples(path);
    unsigned long long const unit =
        vxtest::contains(row.args, "-c:a mp2") ? 1152 : vxtest::contains(row.args, "-c:a ac3") ? 1536 : 1;
    tstest::OpenedMovie m(path);
    ASSERT_NE(nullptr, m.get()) << m.note();
    ASSERT_EQ(2u, m->getNumTracks());
    Pass const v = readToLength(m, 0, 1);
    EXPECT_EQ("", v.refusal);
    EXPECT_EQ(pictures, v.end);
    Pass const a = readToLength(m, 1, 1920);
    EXPECT_EQ("", a.refusal);
    EXPECT_NEAR(static_cast<double>(samples), static_cast<double>(a.end), static_cast<double>(unit));
    EXPECT_EQ(a.end, m.length(1));
  }
}
