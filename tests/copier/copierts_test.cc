// Transport streams made by ffmpeg, copied whole into MXF and QuickTime:
// every picture, and the sound up to the movie's end, equal to what ffmpeg
// decodes from the source, and ffmpeg silent on the copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "copier/mediacopier.h"
#include "copier_testutil.h"
#include "vxtest.h"

namespace {

using copiertest::makeSource;
using copiertest::why;

struct TsRow {
  char const* name;  // the source's file name
  char const* rate;  // ffmpeg's frame rate
  char const* video; // ffmpeg's video coding arguments
  char const* audio; // ffmpeg's audio coding arguments
  bool ac3;          // the sound is AC-3, carried in the copy as IEC 61937 bursts in PCM
  unsigned frames;   // the pictures of the source
  unsigned samplesPerSecond;
  unsigned framesPerSecondTimes1001;  // 25025 for 25 Hz, 30000 for 29.97 Hz
};

char const* const kMpeg2 = "-c:v mpeg2video -g 12 -bf 2 -b:v 1M";
char const* const kAvc = "-c:v libx264 -g 12 -bf 2 -preset ultrafast";
char const* const kMp2 = "-c:a mp2 -b:a 192k";
char const* const kAc3 = "-c:a ac3 -b:a 192k";

// The sound lasts a little longer than the pictures, so that the copy's
// sound reaches the movie's end.
TsRow const kTsRows[] = {
    {"m2v_mp2_25.ts", "25", kMpeg2, kMp2, false, 25, 48000, 25025},
    {"m2v_mp2_2997.ts", "30000/1001", kMpeg2, kMp2, false, 30, 48000, 30000},
    {"avc_ac3_25.ts", "25", kAvc, kAc3, true, 25, 48000, 25025},
    {"avc_ac3_2997.ts", "30000/1001", kAvc, kAc3, true, 30, 48000, 30000},
};

std::string tsArgs(TsRow const& row) {
  return std::string("-f lavfi -i testsrc=s=320x240:r=") + row.rate + ":d=" +
         (row.framesPerSecondTimes1001 == 25025 ? "1" : "1.001") +
         " -f lavfi -i sine=f=440:r=48000:d=1.3 -ac 2 -map 0 -map 1 " + row.video + " " + row.audio +
         " -f mpegts";
}

// What ffmpeg decodes from a file in one run: each picture's md5, the
// sound as 16-bit stereo samples (AC-3 carried in a copy's PCM taken out of
// its bursts and decoded again), and what ffmpeg said ("" when silent).
struct Decoded {
  std::vector<std::string> pictures;
  std::string sound;
  std::string complaints;
};

Decoded decode(std::string const& path, vxtest::TempDir const& dir, bool bursts) {
  std::string const hashes = dir / "pictures.md5", raw = dir / "sound.raw";
  Decoded d;
  d.complaints = vxtest::run("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:v:0 -fps_mode passthrough -f framemd5 '" +
                             hashes + "' -map 0:a:0 -f s16le -ac 2 -c:a pcm_s16le '" + raw + "' 2>&1");
  for (std::string const& line : vxtest::linesOf(vxtest::readFile(hashes)))
    if (!line.empty() && line[0] != '#') d.pictures.push_back(line.substr(line.rfind(',') + 1));
  d.sound = bursts ? vxtest::run("ffmpeg -nostdin -v error -f s16le -ac 2 -ar 48000 -i '" + raw +
                                 "' -f s16le - 2>/dev/null | ffmpeg -nostdin -v error -f spdif -i - -f s16le -ac 2 "
                                 "-c:a pcm_s16le - 2>/dev/null")
                   : vxtest::readFile(raw);
  return d;
}

// The largest difference between the 16-bit samples of copy and those of
// source at the same places; 65536 when the copy holds more samples. MPEG
// audio is decoded by libmpg123 for the copy and by ffmpeg's own decoder
// for the source, whose roundings differ by one now and then.
int farthestSample(std::string const& copy, std::string const& source) {
  if (copy.size() > source.size()) return 65536;
  int most = 0;
  for (size_t i = 0; i + 1 < copy.size(); i += 2) {
    int16_t a, b;
    std::memcpy(&a, copy.data() + i, 2);
    std::memcpy(&b, source.data() + i, 2);
    most = std::max(most, std::abs(a - b));
  }
  return most;
}

TEST(CopierTs, EveryPictureAndTheSoundOfTheMovieAreCopied) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir out;
  for (TsRow const& row : kTsRows) {
    std::string const src = makeSource(row.name, tsArgs(row));
    ASSERT_FALSE(src.empty()) << row.name;
    Decoded const source = decode(src, out, false);
    ASSERT_EQ(source.pictures.size(), row.frames) << row.name;
    // The samples of the movie's span: its pictures at the sound's rate.
    size_t const span = static_cast<size_t>(row.frames) * row.samplesPerSecond * 1001 / row.framesPerSecondTimes1001;
    ASSERT_GE(source.sound.size(), span * 4) << row.name << ": the fixture's sound reaches past the pictures";
    for (char const* suffix : {".mxf", ".mov"}) {
      std::string const what = std::string(row.name) + " to " + suffix;
      std::string const dst = out / (std::string(row.name) + suffix);
      MediaCopier::Progress progress;
      ASSERT_EQ(copiertest::copyWhole(src, dst, &progress), "") << what;
      Decoded const copy = decode(dst, out, row.ac3);
      EXPECT_EQ(copy.complaints, "") << what;
      EXPECT_EQ(copy.pictures, source.pictures) << what;
      if (row.ac3) {
        // The decode of the copy's bursts: every whole AC-3 frame of the
        // movie's span (1536 samples each), as ffmpeg decodes the source.
        size_t const whole = span / 1536 * 1536;
        EXPECT_GE(copy.sound.size(), whole * 4) << what;
        EXPECT_LE(copy.sound.size(), (whole + 1536) * 4) << what;
      } else {
        EXPECT_EQ(copy.sound.size(), span * 4) << what << ": the sound of every picture";
      }
      EXPECT_LE(farthestSample(copy.sound, source.sound), row.ac3 ? 0 : 1)
          << what << ": the copy's sound is the source's";
    }
  }
}

}  // namespace

namespace {

// Sources whose sound lasts as long as their pictures, as ffmpeg makes
// them: its encoder pads the last coded frame, so the sound runs past the
// last picture by less than one frame (1,152 samples of MPEG audio, 1,536
// of AC-3). AC-3 at 44.1 kHz is not read from a transport stream. AC-3 of
// any channel count is carried as bursts in two 16-bit channels at its own
// rate: a mono stream's copy holds twice the bytes of its decoded sound,
// and the same samples once its bursts are decoded.
struct TailRow {
  char const* video;  // "m2v" (MPEG-2 + MP2) or "avc" (H.264 + AC-3)
  bool ntsc;          // 29.97 Hz, else 25 Hz
  unsigned rate;      // the sound's
  unsigned channels;  // the coded sound's
};

TailRow const kTailRows[] = {
    {"m2v", false, 32000, 2}, {"m2v", false, 44100, 2}, {"m2v", false, 48000, 2}, {"m2v", true, 32000, 2},
    {"m2v", true, 44100, 2},  {"m2v", true, 48000, 2},  {"avc", false, 32000, 2}, {"avc", false, 48000, 2},
    {"avc", true, 32000, 2},  {"avc", true, 48000, 2},  {"m2v", false, 44100, 1}, {"m2v", true, 44100, 1},
    {"avc", false, 32000, 1}, {"avc", true, 48000, 1},  {"avc", false, 48000, 6}, {"avc", true, 32000, 6},
};

// The copy's first sound stream as ffprobe labels it: "codec,rate,channels".
std::string soundLabel(std::string const& path) {
  std::string label = vxtest::run("ffprobe -v error -select_streams a:0 -show_entries "
                                  "stream=codec_name,sample_rate,channels -of csv=p=0 '" + path + "'");
  while (!label.empty() && (label.back() == '\n' || label.back() == ',')) label.pop_back();
  return label;
}

// A flattened, embedded copy of src into dst: "" with what the copy said
// in said, or why it failed.
std::string copySaying(std::string const& src, std::string const& dst, std::string& said) {
  MediaCopier c(nullptr, true);
  ::testing::AssertionResult const aimed = copiertest::aimFlatCopy(c, src, dst);
  if (!aimed) return aimed.message();
  OpResult r = c.copy(nullptr);
  if (r.failure()) return "copy: " + why(r);
  AutoPtr<char> const text = r.getNote() ? r.getNote()->toBareString() : AutoPtr<char>();
  said = text.get() ? text.get() : "";
  r.discard();
  c.release();
  return "";
}

TEST(CopierTs, SoundPaddedPastTheLastPictureIsCutIntoMxfAndKeptIntoMov) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir out;
  for (TailRow const& row : kTailRows) {
    bool const ac3 = std::string(row.video) == "avc";
    std::string const name = std::string("tail_") + row.video + (row.ntsc ? "_2997_" : "_25_") +
                             std::to_string(row.rate) + (row.channels == 2 ? "" : "_" + std::to_string(row.channels)) +
                             ".ts";
    std::string const seconds = row.ntsc ? "1.001" : "1";
    std::string const args = std::string("-f lavfi -i testsrc=s=160x120:r=") + (row.ntsc ? "30000/1001" : "25") +
                             ":d=" + seconds + " -f lavfi -i sine=f=440:r=" + std::to_string(row.rate) + ":d=" +
                             seconds + " -ac " + std::to_string(row.channels) + " -map 0 -map 1 " +
                             (ac3 ? kAvc : kMpeg2) + " " + (ac3 ? kAc3 : kMp2) + " -f mpegts";
    std::string const src = makeSource(name, args);
    ASSERT_FALSE(src.empty()) << name;
    Decoded const source = decode(src, out, false);
    unsigned const frames = row.ntsc ? 30 : 25;
    ASSERT_EQ(source.pictures.size(), frames) << name;
    // The samples of the pictures: 1,601.6 a picture at 29.97 Hz and 48
    // kHz, the last part one left out.
    size_t const span = static_cast<size_t>(frames) * row.rate * 1001 / (row.ntsc ? 30000 : 25025);
    size_t const decoded = source.sound.size() / 4;
    unsigned const codedFrame = ac3 ? 1536 : 1152;
    ASSERT_GT(decoded, span) << name << ": ffmpeg's sound runs past the pictures";
    ASSERT_LT(decoded - span, codedFrame) << name << ": by less than its last frame";
    for (char const* suffix : {".mxf", ".mov"}) {
      bool const mxf = std::string(suffix) == ".mxf";
      std::string const what = name + " to " + suffix;
      std::string const dst = out / (name + suffix);
      std::string said;
      ASSERT_EQ(copySaying(src, dst, said), "") << what;
      // Into MXF, whose tracks end together, the padding is cut at the
      // pictures' end and the copy says how much; into QuickTime the last
      // frame stays whole.
      if (mxf)
        EXPECT_TRUE(vxtest::contains(said, "the sound past the pictures' end was cut: " +
                                                std::to_string(decoded - span) + " sample(s) of track 1"))
            << what << ": " << said;
      else
        EXPECT_EQ(said, "") << what;
      Decoded const copy = decode(dst, out, false);
      EXPECT_EQ(copy.complaints, "") << what;
      EXPECT_EQ(copy.pictures, source.pictures) << what;
      // 16-bit PCM at the source's rate: AC-3 bursts in two channels, MPEG
      // audio decoded in its own channels.
      unsigned const carried = ac3 ? 2 : row.channels;
      EXPECT_EQ(soundLabel(dst), "pcm_s16le," + std::to_string(row.rate) + "," + std::to_string(carried)) << what;
      size_t const kept = mxf ? span : decoded;
      EXPECT_EQ(copy.sound.size(), kept * 4) << what << ": the sound's samples";
      if (ac3) {
        // The copy carries the AC-3 frames as bursts: decoded again, every
        // frame it holds is the source's (a burst cut at the pictures' end
        // may still hold its whole coded frame, which is at its start).
        Decoded const bursts = decode(dst, out, true);
        size_t const whole = kept / 1536 * 1536;
        EXPECT_GE(bursts.sound.size(), whole * 4) << what;
        EXPECT_LE(bursts.sound.size(), (mxf ? whole + 1536 : whole) * 4) << what;
        EXPECT_EQ(farthestSample(bursts.sound, source.sound), 0) << what;
        if (mxf && row.channels != 2) {
          // The copy reads back as it was written, though the coded sound
          // has other channels than the PCM that carries it: its bursts,
          // copied on into QuickTime, decode alike.
          std::string const again = out / (name + ".again.mov");
          ASSERT_EQ(copiertest::copyWhole(dst, again), "") << what << ": read back";
          EXPECT_EQ(soundLabel(again), "pcm_s16le," + std::to_string(row.rate) + ",2") << what;
          EXPECT_EQ(decode(again, out, true).sound, bursts.sound) << what << ": read back";
        }
      } else {
        EXPECT_LE(farthestSample(copy.sound, source.sound), 1) << what << ": the copy's sound is the source's";
      }
    }
  }
}

}  // namespace

namespace {

TEST(CopierTs, AStreamWhoseTimesJumpAheadIsCopiedWhole) {
  // Two recordings joined, the second's times 10 s after the first's end:
  // the opening's length counts the gap, which holds nothing. The length
  // comes down, at the opening or as the copy reads, in a file of the same
  // size: no frame was lost, and the copy holds every picture and the
  // sound of them.
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  for (unsigned const seconds : {1u, 3u}) {
    std::string const d = std::to_string(seconds);
    std::string const first = makeSource(
        "jump_a" + d + ".ts", "-f lavfi -i testsrc=s=160x120:r=25:d=" + d + " -f lavfi -i sine=f=440:r=48000:d=" + d +
                                  " -ac 2 -map 0 -map 1 " + std::string(kMpeg2) + " " + kMp2 + " -f mpegts");
    std::string const second = makeSource(
        "jump_b.ts", "-f lavfi -i testsrc2=s=160x120:r=25:d=1 -f lavfi -i sine=f=880:r=48000:d=1 -ac 2 -map 0 -map 1 " +
                         std::string(kMpeg2) + " " + kMp2 + " -output_ts_offset 10 -f mpegts");
    ASSERT_FALSE(first.empty() || second.empty());
    vxtest::TempDir out;
    std::string const src = out / "jump.ts";
    vxtest::writeFile(src, vxtest::readFile(first) + vxtest::readFile(second));
    Decoded const source = decode(src, out, false);
    size_t const pictures = 25 * (seconds + 1);
    ASSERT_EQ(source.pictures.size(), pictures);
    size_t const span = pictures * 1920;
    for (char const* suffix : {".mxf", ".mov"}) {
      bool const mxf = std::string(suffix) == ".mxf";
      std::string const what = std::string("jump.ts to ") + suffix;
      std::string const dst = out / (std::string("jump") + suffix);
      ASSERT_EQ(copiertest::copyWhole(src, dst), "") << what;
      Decoded const copy = decode(dst, out, false);
      EXPECT_EQ(copy.complaints, "") << what;
      EXPECT_EQ(copy.pictures, source.pictures) << what;
      if (mxf) {
        EXPECT_EQ(copy.sound.size(), span * 4) << what;
      } else {
        EXPECT_GE(copy.sound.size(), span * 4) << what;
      }
      EXPECT_LE(farthestSample(copy.sound, source.sound), 1) << what;
    }
  }
}

}  // namespace
