// Transport-stream sound after damage: ffmpeg's files with packets of the
// sound's PID dropped (one, 1 % and 5 % of them), a frame header broken, or
// the file cut inside a PES. The sound is read through the movie as a host
// reads it, in requests of 1, 1,920 and about 1 MiB samples and at random
// on fresh objects: no request inside the data fails, every size gives the
// same samples, the length is ffmpeg's timeline of the damaged file within
// a frame, and every frame delivered is ffmpeg's frame of that time (MPEG
// audio decoded within 1 LSB, AC-3 bursts carrying the very frame) or
// silence where the stream was damaged. SMPTE 302M as well: a PES that
// lost bytes is silence, the words of the others are ffmpeg's exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include "bufferio/fsfileio.h"
#include "mpegts/tsmediafile.h"
#include "ts_fixtures.h"
#include "tsmovie_testutil.h"

namespace tsdamage_test {

constexpr unsigned kPacket = 188;
constexpr unsigned kSoundPid = 0x101;

unsigned pidOf(std::string const& ts, size_t at) {
  return (static_cast<unsigned char>(ts[at + 1]) & 0x1F) << 8 | static_cast<unsigned char>(ts[at + 2]);
}

// The packets of a PID in a file of 188-byte packets.
size_t packetsOf(std::string const& ts, unsigned pid) {
  size_t n = 0;
  for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) n += pidOf(ts, at) == pid;
  return n;
}

// The file without the packets of pid whose index among that PID's
// packets is in drop.
std::string dropPackets(std::string const& ts, unsigned pid, std::set<size_t> const& drop) {
  std::string out;
  size_t index = 0;
  for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
    bool const mine = pidOf(ts, at) == pid;
    if (!mine || !drop.count(index)) out.append(ts, at, kPacket);
    index += mine;
  }
  return out;
}

// Every one of count packets in percent of them, evenly spread from
// the first tenth on (deterministic).
std::set<size_t> spread(size_t count, double percent) {
  std::set<size_t> s;
  double const step = 100.0 / percent;
  for (double at = static_cast<double>(count) / 10; at < static_cast<double>(count); at += step)
    s.insert(static_cast<size_t>(at));
  return s;
}

// The file with the sync bytes of a frame header of pid (the first after
// the middle of its packets) broken.
std::string breakHeader(std::string ts, unsigned pid, unsigned char first, unsigned char second) {
  size_t const half = packetsOf(ts, pid) / 2;
  size_t index = 0;
  for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
    if (pidOf(ts, at) != pid || index++ < half) continue;
    for (size_t i = at + 4; i + 1 < at + kPacket; ++i)
      if (static_cast<unsigned char>(ts[i]) == first && static_cast<unsigned char>(ts[i + 1]) == second) {
        ts[i + 1] = static_cast<char>(second ^ 0x5A);
        return ts;
      }
  }
  return ts;
}

// The file cut 77 bytes into the packet of pid two thirds of the way.
std::string cutInPes(std::string const& ts, unsigned pid) {
  size_t const target = packetsOf(ts, pid) * 2 / 3;
  size_t index = 0;
  for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket)
    if (pidOf(ts, at) == pid && index++ == target) return ts.substr(0, at + 77);
  return ts;
}

enum Damage { onePacket, onePercent, fivePercent, brokenHeader, cutMidPes };
char const* const kDamageNames[] = {"one packet", "1 percent", "5 percent", "broken header", "cut mid-PES"};

struct Row {
  char const* name;
  std::string make;   // ffmpeg's arguments
  bool ac3;
  Damage damage;
  unsigned ac3Size = 0;   // an AC-3 frame's bytes
  unsigned st302Bits = 0;   // the bits of 302M words (0: not 302M)
};
void PrintTo(Row const& row, std::ostream* out) { *out << row.name << ", " << kDamageNames[row.damage]; }

std::string const kSmallPictures = "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 ";
std::string noise(unsigned rate) {
  return "-f lavfi -i anoisesrc=duration=3:color=pink:amplitude=0.5:seed=5:sample_rate=" + std::to_string(rate) + " ";
}

std::vector<Row> rows() {
  std::vector<Row> out;
  struct Codec {
    char const* name;
    std::string make;
    bool ac3;
    unsigned ac3Size = 0;
    unsigned st302Bits = 0;
  };
  Codec const codecs[] = {
      {"mp2 48 kHz stereo", kSmallPictures + noise(48000) + "-c:v mpeg2video -c:a mp2 -b:a 192k -ac 2 ", false},
      {"mp2 44.1 kHz mono", kSmallPictures + noise(44100) + "-c:v mpeg2video -c:a mp2 -b:a 96k -ac 1 ", false},
      {"mp2 32 kHz stereo 64k", kSmallPictures + noise(32000) + "-c:v mpeg2video -c:a mp2 -b:a 64k -ac 2 ", false},
      {"ac3 48 kHz stereo",
       kSmallPictures + noise(48000) + "-c:v libx264 -preset ultrafast -bf 0 -g 25 -c:a ac3 -b:a 192k -ac 2 ", true,
       768},
      {"ac3 32 kHz 5.1 448k",
       kSmallPictures + noise(32000) + "-c:v mpeg2video -c:a ac3 -b:a 448k -ac 6 ", true, 2688},
      {"302M 24-bit stereo", kSmallPictures + noise(48000) + "-c:v mpeg2video -c:a s302m -sample_fmt s32 -ac 2 -strict -2 ",
       false, 0, 24},
      {"302M 16-bit 8 channels",
       kSmallPictures + noise(48000) + "-c:v mpeg2video -c:a s302m -sample_fmt s16 -ac 8 -strict -2 ", false, 0, 16},
  };
  for (Codec const& c : codecs)
    for (Damage d : {onePacket, onePercent, fivePercent, brokenHeader, cutMidPes})
      // 302M words have no frame header.
      if (d != brokenHeader || c.st302Bits == 0) out.push_back({c.name, c.make, c.ac3, d, c.ac3Size, c.st302Bits});
  return out;
}

vxtest::TempDir& folder() {
  static vxtest::TempDir dir;
  return dir;
}

std::string nameOf(Row const& row) {
  std::string n = std::string(row.name) + "_" + kDamageNames[row.damage];
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// The undamaged file (made once for the codec) and the damaged one.
struct Files {
  std::string whole, damaged;
  size_t dropped = 0;   // packets dropped (0 for the other damage)
};
Files filesOf(Row const& row) {
  std::string codec = row.name;
  for (char& c : codec)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  Files f{folder() / (codec + ".ts"), folder() / (nameOf(row) + ".ts")};
  if (!vxtest::fileExists(f.whole)) vxtest::run("ffmpeg -v error -y " + row.make + "-f mpegts '" + f.whole + "' 2>&1");
  if (!vxtest::fileExists(f.whole)) return {};
  std::string const ts = vxtest::readFile(f.whole);
  size_t const packets = packetsOf(ts, kSoundPid);
  std::set<size_t> const drop = row.damage == onePacket     ? std::set<size_t>{packets / 2}
                                : row.damage == onePercent  ? spread(packets, 1)
                                : row.damage == fivePercent ? spread(packets, 5)
                                                            : std::set<size_t>{};
  f.dropped = drop.size();
  if (vxtest::fileExists(f.damaged)) return f;
  std::string out;
  switch (row.damage) {
    case onePacket:
    case onePercent:
    case fivePercent:
      out = dropPackets(ts, kSoundPid, drop);
      break;
    case brokenHeader:
      out = row.ac3 ? breakHeader(ts, kSoundPid, 0x0B, 0x77) : breakHeader(ts, kSoundPid, 0xFF, 0xFD);
      break;
    case cutMidPes:
      out = cutInPes(ts, kSoundPid);
      break;
  }
  EXPECT_NE(out, ts) << "the damage changed nothing";
  vxtest::writeFile(f.damaged, out);
  return f;
}

using Movie = tstest::OpenedMovie;

using tstest::Block;
using tstest::readBlock;

// The sound track's samples from..to in requests of count; "" in why
// unless a request failed or was not answered in full.
std::string readRun(Movie const& m, unsigned track, unsigned long long from, unsigned long long to, unsigned count,
                    unsigned align, std::string& why) {
  std::string got;
  for (unsigned long long n = from; n < to;) {
    unsigned const want = static_cast<unsigned>(std::min<unsigned long long>(count, to - n));
    Block const b = readBlock(m, track, static_cast<long long>(n), want);
    if (!b.ok || b.count != want || b.bytes.size() != size_t{want} * align) {
      why = "request of " + std::to_string(count) + " at " + std::to_string(n) + ": " + std::to_string(b.count) +
            " samples, " + b.note;
      return got;
    }
    got += b.bytes;
    n += want;
  }
  return got;
}

// ffmpeg's decoded sound frames of the first sound stream: the samples
// its decode covers, first frame's time to last frame's end.
unsigned long long ffmpegSpan(std::string const& ts, unsigned rate) {
  std::istringstream in(vxtest::run("ffprobe -v error -select_streams a:0 -show_entries frame=pts,nb_samples "
                                    "-of csv=p=0 '" + ts + "' 2>/dev/null"));
  long long first = -1, last = -1, lastCount = 0;
  for (std::string line; std::getline(in, line);) {
    size_t const comma = line.find(',');
    if (comma == std::string::npos) continue;
    long long const pts = std::atoll(line.c_str());
    if (first < 0) first = pts;
    last = pts;
    lastCount = std::atoll(line.c_str() + comma + 1);
  }
  if (first < 0) return 0;
  return static_cast<unsigned long long>((last - first) * static_cast<long long>(rate) / 90000 + lastCount);
}

int sampleAt(std::string const& s, size_t at) {
  return static_cast<int16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

bool silent(std::string const& s, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i)
    if (s[i] != 0) return false;
  return true;
}

class TsDamage : public ::testing::TestWithParam<Row> {};

TEST_P(TsDamage, SoundGoesOnPastTheDamageAsFfmpegDecodesIt) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& row = GetParam();
  Files const f = filesOf(row);
  ASSERT_FALSE(f.damaged.empty());
  // The log from the open through the first read to the end.
  auto capture = std::make_unique<vxtest::LogCapture>();
  Movie m(f.damaged);
  ASSERT_NE(m.get(), nullptr) << m.note();
  ASSERT_EQ(m->getNumTracks(), 2u);
  unsigned const track = 1;
  MediaClipDesc const& clip = m.clip(track);
  unsigned const channels = clip.getChannels();
  unsigned const bytes = row.st302Bits == 24 ? 3 : 2;
  unsigned const align = channels * bytes;
  unsigned const rate = clip.getSampleRate();
  unsigned long long const length = clip.getLength();
  // The frame a damage silences: 302M as ffmpeg writes it, 1,024 sample
  // frames a PES.
  unsigned const frame = row.ac3 ? 1536 : row.st302Bits ? 1024 : 1152;
  ASSERT_GT(length, 40u * frame);

  // In order, to the end, in 1,920 and about 1 MiB samples a request: no
  // request fails, and both give the same samples.
  std::string why;
  std::string const pcm = readRun(m, track, 0, length, 1920, align, why);
  std::string const log = capture->bare();
  capture.reset();
  ASSERT_EQ(why, "");
  {
    Movie big(f.damaged);
    ASSERT_NE(big.get(), nullptr);
    std::string const large = readRun(big, track, 0, length, (1u << 20) / align, align, why);
    ASSERT_EQ(why, "");
    EXPECT_TRUE(large == pcm) << "1 MiB requests give other samples";
  }
  {
    // One sample a request, over the middle (where the damage is) and the
    // last 1,920.
    Movie one(f.damaged);
    ASSERT_NE(one.get(), nullptr);
    for (unsigned long long from : {length / 2 - 3000, length * 2 / 3 - 3000, length - 1920}) {
      std::string const got = readRun(one, track, from, from + std::min<unsigned long long>(length - from, 4000), 1, align, why);
      ASSERT_EQ(why, "");
      EXPECT_TRUE(got == pcm.substr(from * align, got.size())) << "1-sample requests from " << from;
    }
  }
  // At random, each request on a fresh object, then many on one.
  std::mt19937 random(7);
  for (unsigned count : {1u, 1920u, (1u << 20) / align}) {
    count = static_cast<unsigned>(std::min<unsigned long long>(count, length / 2));
    Movie shared(f.damaged);
    ASSERT_NE(shared.get(), nullptr);
    for (int i = 0; i < 8; ++i) {
      unsigned long long const n = random() % (length - count + 1);
      Movie fresh(f.damaged);
      ASSERT_NE(fresh.get(), nullptr);
      for (Movie const* on : {&fresh, &shared}) {
        Block const b = readBlock(*on, track, static_cast<long long>(n), count);
        ASSERT_TRUE(b.ok) << count << " at " << n << ": " << b.note;
        ASSERT_EQ(b.count, count);
        EXPECT_TRUE(b.bytes == pcm.substr(n * align, b.bytes.size())) << count << " at " << n;
      }
    }
  }

  // Every frame: ffmpeg's (of the undamaged file: the same bytes) at its
  // time, or silence. A frame after silence starts its decoder afresh, so
  // only its first samples may differ.
  unsigned const unit = frame * align;
  size_t const frames = pcm.size() / unit;
  size_t good = 0, silence = 0, off = 0, restarted = 0, runs = 0;
  // Silent frames since the last that was not.
  size_t trailing = 0;
  auto noteSilence = [&](bool& after) {
    ++silence;
    ++trailing;
    if (!after) ++runs;
    after = true;
  };
  if (row.st302Bits) {
    // Sample by sample against ffmpeg's decode of the undamaged file, at
    // the same time (a PES that lost bytes is silence, so the rest stays in
    // place); the words themselves exact.
    std::string const refPath = folder() / (nameOf(row) + ".pcm");
    char const* fmt = bytes == 3 ? "s24le" : "s16le";
    vxtest::run("ffmpeg -v error -y -i '" + f.whole + "' -map 0:a:0 -f " + std::string(fmt) + " -c:a pcm_" + fmt + " '" +
                refPath + "'");
    std::string const ref = vxtest::readFile(refPath);
    size_t const probe = 1000 * align;
    size_t const at = ref.find(pcm.substr(0, probe));
    ASSERT_NE(at, std::string::npos) << "our first samples are nowhere in ffmpeg's decode";
    // Counted in sample frames, then in PES lengths: a PES silenced need
    // not start where our frames do.
    size_t silentFrames = 0, lastSilent = 0;
    for (size_t i = 0; i + align <= frames * unit; i += align) {
      if (at + i + align <= ref.size() && ref.compare(at + i, align, pcm, i, align) == 0) continue;
      if (silent(pcm, i, align)) {
        ++silentFrames;
        lastSilent = i / align + 1;
      } else {
        ++off;
      }
    }
    silence = (silentFrames + frame - 1) / frame;
    good = frames - silence;
    runs = silence > 0;
    trailing = silentFrames > 0 && lastSilent == frames * frame ? silence : 0;
    EXPECT_EQ(off, 0u) << "samples that are neither ffmpeg's of their time nor silence";
  } else if (row.ac3) {
    std::string const copy = folder() / (nameOf(row) + ".ac3");
    vxtest::run("ffmpeg -v error -y -i '" + f.whole + "' -map 0:a:0 -c copy -f ac3 '" + copy + "'");
    std::string const ref = vxtest::readFile(copy);
    size_t const size = row.ac3Size;
    long first = -1;
    for (size_t k = 0; k < frames; ++k) {
      std::string const burst = pcm.substr(k * unit, unit);
      bool after = trailing > 0;
      if (silent(burst, 0, unit)) {
        noteSilence(after);
        continue;
      }
      trailing = 0;
      std::string carried;
      for (size_t i = 0; i < size; i += 2) carried += {burst[8 + i + 1], burst[8 + i]};
      if (first < 0) first = static_cast<long>(ref.find(carried)) / static_cast<long>(size) - static_cast<long>(k);
      bool const same = first >= 0 && ref.compare((first + k) * size, size, carried) == 0;
      (same ? good : off) += 1;
    }
    EXPECT_EQ(off, 0u) << "bursts that carry another frame than ffmpeg's of their time";
  } else {
    std::string const refPath = folder() / (nameOf(row) + ".pcm");
    vxtest::run("ffmpeg -v error -y -i '" + f.whole + "' -map 0:a:0 -f s16le -c:a pcm_s16le '" + refPath + "'");
    std::string const ref = vxtest::readFile(refPath);
    ASSERT_GT(ref.size(), pcm.size() / 2);
    // Where our first frame is in ffmpeg's.
    size_t at = std::string::npos;
    for (size_t p = 0; p + unit <= ref.size() && at == std::string::npos; p += align) {
      bool same = true;
      for (size_t i = 0; i < unit && same; i += 2) same = std::abs(sampleAt(ref, p + i) - sampleAt(pcm, i)) <= 1;
      if (same) at = p;
    }
    ASSERT_NE(at, std::string::npos) << "our first frame is nowhere in ffmpeg's decode";
    bool afterSilence = false;
    for (size_t k = 0; k < frames && at + (k + 1) * unit <= ref.size(); ++k) {
      if (silent(pcm, k * unit, unit)) {
        noteSilence(afterSilence);
        continue;
      }
      trailing = 0;
      int worst = 0;
      for (size_t i = 0; i < unit; i += 2)
        worst = std::max(worst, std::abs(sampleAt(ref, at + k * unit + i) - sampleAt(pcm, k * unit + i)));
      if (worst <= 1) ++good;
      else if (afterSilence) ++restarted;
      else ++off;
      afterSilence = false;
    }
    EXPECT_EQ(off, 0u) << "frames off ffmpeg's decode of their time by more than 1 LSB";
  }
  // The damage shows as silence, no more of it than the damage explains
  // (a packet's bytes touch at most two frames here; a broken header, its
  // own frame), and every other frame is ffmpeg's.
  EXPECT_GT(silence + (row.damage == cutMidPes ? 1 : 0), 0u);
  EXPECT_LE(silence, std::max<size_t>(2 * f.dropped, row.damage == brokenHeader ? 1 : 0));
  EXPECT_EQ(good + silence + restarted, frames);
  EXPECT_LE(restarted, runs) << "only the first frame after silence may differ";
  // Said once a stream, whatever the damage.
  size_t lines = 0;
  for (size_t at = log.find("delivered as silence"); at != std::string::npos; at = log.find("delivered as silence", at + 1))
    ++lines;
  EXPECT_EQ(lines, silence > 0 ? 1u : 0u) << log;

  // The length: ffmpeg's timeline of the damaged file, within a frame, or
  // longer where ffmpeg leaves out frames that are there (its decode drops
  // frames it refuses, here silence, and its parser may join a frame after
  // damage to the one before): never longer than ffmpeg's timeline of the
  // undamaged file. Every frame was compared above.
  unsigned long long const span = ffmpegSpan(f.damaged, rate);
  unsigned long long const wholeSpan = ffmpegSpan(f.whole, rate);
  EXPECT_LE(length, wholeSpan + frame) << "ffmpeg's decode of the undamaged file covers " << wholeSpan;
  EXPECT_GE(length + frame, span) << "ffmpeg's decode covers " << span;
  std::cout << kDamageNames[row.damage] << ": " << frames << " frames, " << good << " as ffmpeg's, " << silence
            << " silent (" << runs << " runs, " << trailing << " at the end), " << restarted
            << " after silence differ; ffmpeg's timeline " << span << " samples, ours " << length << "\n";
}

INSTANTIATE_TEST_SUITE_P(Rows, TsDamage, ::testing::ValuesIn(rows()), [](::testing::TestParamInfo<Row> const& info) {
  return nameOf(info.param);
});

}  // namespace tsdamage_test
