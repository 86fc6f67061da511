// The AC-3 frame finder and CRC, on built frames and on an ffmpeg stream;
// the sniffer on ffmpeg's IEC 61937 burst of the same stream.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/ac3find.h"
#include "audio_test_util.h"
#include "audio/audioparse.h"
#include "foundation/simplesgl.h"
#include "mediaagent.h"
#include "vxtest.h"

using Bytes = std::vector<unsigned char>;

namespace {

unsigned crcOf(Bytes const& b, size_t from, size_t n) { return ac3_crc(b.data() + from, static_cast<int>(n), 0); }

// A frame of the given codes with crc1 set so that the CRC over its first
// five eighths (behind the syncword) is 0. The CRC is linear, so crc1 is
// found from the CRCs of its 16 single bits.
Bytes frame(unsigned fscod, unsigned frmsizecod, unsigned words, unsigned char fill) {
  Bytes f(2 * words, fill);
  f[0] = 0x0B;
  f[1] = 0x77;
  f[2] = f[3] = 0;
  f[4] = static_cast<unsigned char>(fscod << 6 | frmsizecod);
  size_t span = (words / 2 + words / 8) * 2 - 2;
  unsigned target = crcOf(f, 2, span);
  unsigned basis[16];
  for (unsigned bit = 0; bit < 16; ++bit) {
    Bytes z(span, 0);
    z[0] = static_cast<unsigned char>((1u << bit) >> 8);
    z[1] = static_cast<unsigned char>((1u << bit) & 0xFF);
    basis[bit] = crcOf(z, 0, span);
  }
  std::vector<uint16_t> value(65536, 0);
  for (unsigned x = 1; x < 65536; ++x) {
    value[x] = static_cast<uint16_t>(value[x & (x - 1)] ^ basis[__builtin_ctz(x)]);
    if (value[x] == target) {
      f[2] = static_cast<unsigned char>(x >> 8);
      f[3] = static_cast<unsigned char>(x);
      break;
    }
  }
  return f;
}

Bytes cat(std::vector<Bytes> const& parts) {
  Bytes out;
  for (Bytes const& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The bytes in segments of at most piece bytes (0: one segment), each a
// heap block of its own.
class SgData {
public:
  SgData(Bytes const& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size();) {
      size_t n = piece ? std::min(piece, bytes.size() - at) : bytes.size();
      blocks_.emplace_back(new unsigned char[n]);
      std::memcpy(blocks_.back().get(), bytes.data() + at, n);
      list_.addEntry(blocks_.back().get(), n);
      at += n;
    }
  }
  JSGList const& list() const { return list_; }

private:
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  JSGList list_;
};

}  // namespace

TEST(AC3Crc, TableAndCheckValue) {
  unsigned char one = 1;
  EXPECT_EQ(ac3_crc(&one, 1, 0), 0x8005u);   // table entry 1
  EXPECT_EQ(ac3_crc(&one, 0, 0x1234), 0x1234u);
  char const* check = "123456789";
  EXPECT_EQ(ac3_crc(check, 9, 0), 0xFEE8u);
  // Continuing from a partial CRC equals one run.
  EXPECT_EQ(ac3_crc(check + 4, 5, ac3_crc(check, 4, 0)), 0xFEE8u);
  Bytes f = frame(0, 8, 128, 0x5A);
  EXPECT_EQ(crcOf(f, 2, 158), 0u);
}

TEST(AC3Crc, StatusNames) {
  char const* const names[] = {"ok", "short packet", "reserved smpRateCode", "bad frmSizeCode", "bad crc1",
                               "bad crc2"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(getName(static_cast<Ac3Status>(i)), names[i]);
  EXPECT_STREQ(getName(static_cast<Ac3Status>(6)), "?");
  EXPECT_STREQ(getName(static_cast<Ac3Status>(-1)), "?");
}

TEST(AC3Finder, BuiltStreams) {
  Bytes const f48 = frame(0, 8, 128, 0x5A);       // 256 bytes
  Bytes const f44 = frame(1, 1, 70, 0x11);        // 140 bytes
  Bytes const f32 = frame(2, 37, 1920, 0x22);     // 3840 bytes
  Bytes badCrc = f48;
  badCrc[3] ^= 0x01;
  Bytes fscod3 = f48;
  fscod3[4] = 0xC8;
  Bytes size38 = f48;
  size38[4] = 38;
  Bytes const junk(37, 0x77);

  struct Case {
    char const* what;
    Bytes data;
    unsigned long start;
    bool found;
    unsigned long offset;
    unsigned long size;
  } const cases[] = {
      {"48 kHz frame at 0", cat({f48, f48}), 0, true, 0, 256},
      {"44.1 kHz frame", cat({junk, f44}), 0, true, 37, 140},
      {"32 kHz largest frame", cat({f32}), 0, true, 0, 3840},
      {"second frame from start 1", cat({f48, f48}), 1, true, 255, 256},
      {"from the second frame", cat({f48, f48}), 256, true, 0, 256},
      {"bad crc1 skips to the next frame", cat({badCrc, f48}), 0, true, 256, 256},
      {"fscod 3 is passed over", cat({fscod3, junk, f48}), 0, true, 256 + 37, 256},
      {"frmsizecod 38 is passed over", cat({size38, f48}), 0, true, 256, 256},
      {"passed-over offsets count from start", cat({junk, fscod3, f48}), 10, true, 27 + 256, 256},
      {"0B 0B 77 starts at the second 0B", cat({{0x0B}, f48}), 0, true, 1, 256},
      {"cut before five eighths", Bytes(f48.begin(), f48.begin() + 159), 0, false, 0, 0},
      {"exactly five eighths", Bytes(f48.begin(), f48.begin() + 160), 0, true, 0, 256},
      {"syncword at the very end", {0x00, 0x0B, 0x77}, 0, false, 0, 0},
      {"codes byte missing", {0x0B, 0x77, 0x00, 0x00}, 0, false, 0, 0},
      {"no syncword", junk, 0, false, 0, 0},
      {"empty", {}, 0, false, 0, 0},
      {"start at the end", f48, 256, false, 0, 0},
      {"start beyond the end", f48, 1000, false, 0, 0},
  };
  for (Case const& c : cases) {
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
      SCOPED_TRACE(std::string(c.what) + " piece " + std::to_string(piece));
      SgData sg(c.data, piece);
      unsigned long offset = 12345, size = 12345;
      EXPECT_EQ(audioFindAC3Stream(sg.list(), c.start, &offset, &size), c.found);
      if (c.found) {
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(size, c.size);
      } else {
        EXPECT_EQ(offset, 12345u);
      }
      EXPECT_EQ(sg.list().getCurrentSize(), c.data.size()) << "the caller's list is not consumed";
    }
  }
  // Outputs are optional.
  SgData sg(f48, 0);
  EXPECT_TRUE(audioFindAC3Stream(sg.list(), 0, nullptr, nullptr));
}

// Fixtures made by ffmpeg 5.1:
//   ffmpeg -f lavfi -i sine=sample_rate=48000:duration=0.128 -ac 6 -c:a ac3 -b:a 448k ac3_448k_51.ac3
//   ffmpeg -i ac3_448k_51.ac3 -c:a copy -f spdif burst.raw   (the first 6144 bytes kept)
TEST(AC3Finder, FfmpegStreamAndBursts) {
  std::string text = vxtest::readFile(audiotest::dataPath("ac3_448k_51.ac3"));
  ASSERT_EQ(text.size(), 4u * 1792);
  Bytes bytes(text.begin(), text.end());

  SgData sg(bytes, 1000);
  unsigned long offset = 0, size = 0;
  ASSERT_TRUE(audioFindAC3Stream(sg.list(), 0, &offset, &size));
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(size, 1792u);
  ASSERT_TRUE(audioFindAC3Stream(sg.list(), 1, &offset, &size));
  EXPECT_EQ(offset, 1791u);
  EXPECT_EQ(size, 1792u);
  Bytes damaged = bytes;
  damaged[2] ^= 0x40;   // crc1 of the first frame
  SgData sgd(damaged, 0);
  ASSERT_TRUE(audioFindAC3Stream(sgd.list(), 0, &offset, &size));
  EXPECT_EQ(offset, 1792u);
  // Every frame is found in turn.
  unsigned long at = 0;
  for (int i = 0; i < 4; ++i, at += 1792) {
    ASSERT_TRUE(audioFindAC3Stream(sg.list(), at, &offset, &size)) << i;
    EXPECT_EQ(offset, 0u);
  }
  EXPECT_FALSE(audioFindAC3Stream(sg.list(), at - 1791, &offset, &size));

  // The IEC 61937 burst: 16-bit little-endian words F872 4E1F 0001 3800.
  std::string raw = vxtest::readFile(audiotest::dataPath("ac3_448k_51_burst.raw"));
  ASSERT_EQ(raw.size(), 6144u);
  Bytes words(raw.begin(), raw.end());
  MediaIoBuf buf(words.data(), static_cast<unsigned>(words.size()));
  AudioParse::CompressedAudioSniffer s(2, endianLittle);
  ASSERT_TRUE(s.addBuf(buf));
  OpResult r;
  EXPECT_TRUE(s.detectCompressedAudio(r));
  EXPECT_STREQ(s.getCompressedAudioTypeAsString(), "AC-3");
  EXPECT_STREQ(s.getChannelConfigDescription(), "5.1");
  EXPECT_EQ(s.getChannelCount(), 6u);
  EXPECT_EQ(s.getSampleRate(), 48000u);
  // Read as big-endian words the preamble is not there.
  AudioParse::CompressedAudioSniffer be(2, endianBig);
  ASSERT_TRUE(be.addBuf(buf));
  EXPECT_FALSE(be.detectCompressedAudio(r));
}
