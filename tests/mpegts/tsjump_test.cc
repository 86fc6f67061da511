// Forward jumps into parts of a transport stream never read, on ffmpeg's
// files: a fixed-rate audio stream lands near the offset by its PES times
// (tsJumpKiB lowered so that a short file has far jumps), every other
// stream walks; either way each read delivers what a sequential walk does.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "ts_fixtures.h"

namespace tsjump_test {

// The packets of one stream as ffmpeg copies them.
std::vector<std::string> packetsOf(std::string const& ts, char const* stream) {
  std::string const copy = ts + "." + stream + ".data";
  vxtest::run("ffmpeg -v error -y -i '" + ts + "' -map 0:" + stream + " -c copy -f data '" + copy + "'");
  std::string const bytes = vxtest::readFile(copy);
  std::istringstream in(vxtest::run("ffprobe -v error -select_streams " + std::string(stream) +
                                    " -show_entries packet=size -of csv=p=0 '" + ts + "'"));
  std::vector<std::string> packets;
  size_t at = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    size_t const n = std::strtoul(line.c_str(), nullptr, 10);
    if (n == 0 || at + n > bytes.size()) return {};
    packets.push_back(bytes.substr(at, n));
    at += n;
  }
  return packets;
}

std::string asText(std::vector<uint8_t> const& v) { return std::string(v.begin(), v.end()); }

TEST(TsJump, FramesReadJumpingForwardFirstEqualFfmpegsPackets) {
  // H.264 and MPEG audio as carried, each packet of ffmpeg's read at its
  // offset in our stream: the last first, then the middle, then all in a
  // random order. The audio's first read lands without walking the file.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const ts = codectest::fixture(
      "jump_h264_mp2.ts", "-f lavfi -i testsrc=size=160x120:rate=25:duration=6 "
                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 "
                          "-c:v libx264 -preset veryfast -x264-params bframes=2:keyint=25 -c:a mp2 -b:a 192k "
                          "-f mpegts");
  if (ts.empty()) GTEST_SKIP() << "no libx264";
  vxtest::DebugValue jump(tsJumpKiB, 8);
  char const* const names[] = {"v", "a"};
  size_t const filePackets = vxtest::readFile(ts).size() / 188;
  for (int s = 0; s < 2; ++s) {
    std::vector<std::string> const packets = packetsOf(ts, names[s]);
    ASSERT_GT(packets.size(), 100u) << names[s];
    // Where our stream starts among ffmpeg's packets (its first key frame,
    // the audio's first frame of the program).
    std::string all;
    for (std::string const& p : packets) all += p;
    std::string const start = asText(tsfix::readAll(*tsfix::openPath(ts, false)->demux, s, 4096, 4096));
    size_t const begin = all.find(start.substr(0, 512));
    ASSERT_NE(begin, std::string::npos) << names[s];
    std::vector<unsigned long long> offsets;
    size_t first = 0;
    for (size_t i = 0, at = 0; i < packets.size(); at += packets[i].size(), ++i) {
      if (at < begin) {
        first = i + 1;
        continue;
      }
      offsets.push_back(at - begin);
    }
    size_t const count = packets.size() - first;
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(5 + s));
    order.insert(order.begin(), {count - 1, count / 2});
    auto o = tsfix::openPath(ts, false);
    ASSERT_TRUE(o->ok);
    TsDemuxImpl::chn_t& c = *o->channel(s);
    for (size_t k = 0; k < order.size(); ++k) {
      size_t const i = order[k];
      std::string const& want = packets[first + i];
      std::vector<uint8_t> buf(want.size());
      ASSERT_EQ(o->demux->readStream(0, s, buf.data(), offsets[i], static_cast<unsigned>(buf.size())), buf.size())
          << names[s] << " packet " << first + i;
      ASSERT_TRUE(asText(buf) == want) << names[s] << " packet " << first + i << ", read " << k;
      if (k == 0 && s == 1) {
        // Found by its times: a small part of the file looked at.
        EXPECT_EQ(c.landings, 1u);
        EXPECT_LT(c.packetsRead + c.landingPackets, filePackets / 3) << c.packetsRead << " + " << c.landingPackets;
      }
      if (k == 0 && s == 0) {
        // The video walked there.
        EXPECT_GT(c.packetsRead, filePackets * 3 / 4);
      }
    }
    if (s == 0) {
      EXPECT_EQ(c.landings, 0u) << "video walks";
    }
  }
}

struct AudioRow {
  char const* name;
  std::string codecs;
  bool decodeMp2;
  bool lands;
  // ffmpeg's file joined to itself this many times: times that restart.
  unsigned copies = 1;
};

void PrintTo(AudioRow const& row, std::ostream* out) { *out << row.name; }

std::vector<AudioRow> audioRows() {
  std::string const noise = "-f lavfi -i anoisesrc=duration=4:sample_rate=48000:color=pink:amplitude=0.5 ";
  auto tone = [](unsigned rate) {
    return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=4 ";
  };
  return {
      {"mp2 48 kHz decoded", tone(48000) + "-c:a mp2 -b:a 192k ", true, true},
      {"mp2 32 kHz as carried", tone(32000) + "-c:a mp2 -b:a 128k ", false, true},
      {"ac3 bursts", tone(48000) + "-c:a ac3 -b:a 192k ", true, true},
      {"302M 24-bit", noise + "-c:a s302m -sample_fmt s32 -ac 2 -strict -2 ", true, true},
      {"302M 16-bit 8 channels", noise + "-c:a s302m -sample_fmt s16 -ac 8 -strict -2 ", true, true},
      // Frames padded to keep 44.1 kHz: no fixed rate, the cursor walks.
      {"mp2 44.1 kHz decoded", tone(44100) + "-c:a mp2 -b:a 192k ", true, false},
      // One file after another: the times restart, the cursor walks.
      {"mp2 48 kHz decoded, two files joined", tone(48000) + "-c:a mp2 -b:a 192k ", true, false, 2},
      {"ac3 bursts, three files joined", tone(48000) + "-c:a ac3 -b:a 192k ", true, false, 3},
  };
}

class TsJumpAudio : public ::testing::TestWithParam<AudioRow> {};

TEST_P(TsJumpAudio, FarReadsEqualASequentialWalk) {
  // The whole stream read in order by one demultiplexer; another reads
  // pieces at far offsets first, then back and forth: the same bytes.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  AudioRow const& row = GetParam();
  std::string name = row.name;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  std::string ts = codectest::fixture("jump_" + name + ".ts", row.codecs + "-f mpegts");
  ASSERT_FALSE(ts.empty()) << row.name;
  vxtest::TempDir dir;
  if (row.copies > 1) {
    std::string const one = vxtest::readFile(ts), joined = dir / "joined.ts";
    std::string all;
    for (unsigned i = 0; i < row.copies; ++i) all += one;
    vxtest::writeFile(joined, all);
    ts = joined;
  }
  vxtest::DebugValue jump(tsJumpKiB, 4);
  std::vector<uint8_t> const whole = tsfix::readAll(*tsfix::openPath(ts, row.decodeMp2)->demux, 0);
  ASSERT_GT(whole.size(), 50000u) << row.name;
  auto o = tsfix::openPath(ts, row.decodeMp2);
  ASSERT_TRUE(o->ok);
  size_t const n = whole.size();
  unsigned const piece = 3001;
  for (size_t at : {n * 9 / 10, n / 2, n - piece, n * 19 / 20, n / 5, size_t{44}, n * 3 / 4, n / 3}) {
    std::vector<uint8_t> buf(piece);
    ASSERT_EQ(o->demux->readStream(0, 0, buf.data(), at, piece), piece) << row.name << " at " << at;
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), whole.begin() + static_cast<long>(at))) << row.name << " at " << at;
  }
  EXPECT_EQ(o->channel(0)->landings > 0, row.lands) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, TsJumpAudio, ::testing::ValuesIn(audioRows()),
                         [](::testing::TestParamInfo<AudioRow> const& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace tsjump_test
