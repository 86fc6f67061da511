// Hostile input for the three codec readers: random bytes, streams of random
// start codes, truncated ffmpeg streams, damaged ProRes sizes and patched
// DNxHD compression ids. Every open ends with an object or a refusal of the
// format's own codes, and every opened file is scanned to its end; the loops
// are bounded, so a hang or a crash fails the test.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codecs/proresdnxhd/dnxhdmediafile.h"
#include "codecs/mpeg4/mpeg4mediafile.h"
#include "codecs/proresdnxhd/proresmediafile.h"
#include "codecs_testutil.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "vxtest.h"

namespace hostile_test {


typedef MediaObj* (*Opener)(AutoRefPtr<BasicFileIO>, OpResult&);

struct Reader {
  char const* name;
  Opener open;
};
Reader const kReaders[] = {
    {"MPEG4", Mpeg4MediaObj::openReader},
    {"PRORES", ProresMediaObj::openReader},
    {"DNxHD", DnxhdMediaObj::openReader},
};

// Opens the file with the reader and, when it opens, asks for every sample
// up to a bound; what went wrong, or "".
std::string exercise(Reader const& reader, std::string const& path, unsigned* frames = nullptr) {
  AutoRefPtr<BasicFileIO> file = codectest::openReadOnly(path);
  OpResult r;
  MediaObj* obj = reader.open(file, r);
  std::string failed;
  if (!obj) {
    int code = r.getCode();
    bool known = code == MediaCoreOpSubsystem::unknownError || code == MediaCoreOpSubsystem::readError ||
                 code == MediaCoreOpSubsystem::mediaParserError;
    if (r || !known) failed = std::string(reader.name) + ": refused with code " + std::to_string(code);
    r.discard();
    return failed;
  }
  MediaClipDesc* clip = obj->getTrack(0u)->getClip(0);
  unsigned n = 0;
  for (; n < 20000; ++n) {
    MediaSampleDesc sd;
    OpResult q;
    bool found = clip->getLookup()->getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), sd, q);
    q.discard();
    if (!found) break;
  }
  if (n == 20000) failed = std::string(reader.name) + ": no end to the samples";
  if (frames) *frames = n;
  obj->getFrameLength();
  obj->release();
  obj->release();
  return failed;
}

std::string const kSc("\x00\x00\x01", 3);


TEST(CodecHostileInput, RandomBytesAndStartCodes) {
  vxtest::LogCapture quiet;   // the readers' messages about damaged headers
  vxtest::TempDir dir;
  std::string path = dir / "x.bin";
  std::mt19937 rng(2601);
  unsigned char const codes[] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB5, 0xB6, 0x00, 0x20, 0x21, 0x1F};
  for (int round = 0; round < 120; ++round) {
    std::string bytes;
    if (round % 2 == 0) {
      size_t n = rng() % 3000;
      for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(rng());
    } else {
      // Start codes MPEG-4 headers begin with, then random bits.
      for (int k = rng() % 60; k-- > 0;) {
        bytes += kSc + static_cast<char>(codes[rng() % sizeof codes]);
        for (int j = rng() % 24; j-- > 0;) bytes += static_cast<char>(rng());
      }
    }
    vxtest::writeFile(path, bytes);
    for (Reader const& reader : kReaders) {
      std::string failed = exercise(reader, path);
      ASSERT_EQ(failed, "") << "round " << round;
    }
  }
}

TEST(CodecHostileInput, TruncatedAndPatched) {
  vxtest::LogCapture quiet;
  vxtest::TempDir dir;
  std::string path = dir / "t.bin";
  std::mt19937 rng(2602);
  if (codectest::haveFfmpeg()) {
    std::string m4v = codectest::fixture("short.m4v", "-f lavfi -i testsrc=size=352x288:rate=25 -t 0.5 -c:v mpeg4 "
                                                      "-g 12 -bf 2 -f m4v");
    ASSERT_FALSE(m4v.empty());
    std::string whole = vxtest::readFile(m4v);
    for (size_t cut = 0; cut < whole.size(); cut += cut < 120 ? 3 : 997) {
      vxtest::writeFile(path, whole.substr(0, cut));
      ASSERT_EQ(exercise(kReaders[0], path), "") << "cut at " << cut;
    }
    // Random bytes flipped in the headers.
    for (int round = 0; round < 40; ++round) {
      std::string bytes = whole;
      for (int k = 0; k < 4; ++k) bytes[rng() % 80] ^= static_cast<char>(1 << (rng() % 8));
      vxtest::writeFile(path, bytes);
      ASSERT_EQ(exercise(kReaders[0], path), "") << "round " << round;
    }
  }

  // ProRes: frames whose size fields are 0, 7, 21, beyond the file, or
  // random, and frames cut anywhere.
  std::string good;
  for (int i = 0; i < 4; ++i) {
    std::string f = std::string("\x00\x00\x01\x00icpf\x00\x94\x00\x00test\x07\x80\x04\x38\x88\x03", 22);
    f.resize(256, '\x44');
    good += f;
  }
  unsigned const sizes[] = {0, 7, 21, 22, 255, 1u << 20, 0xFFFFFFFFu};
  for (unsigned size : sizes) {
    for (size_t frame = 0; frame < 4; ++frame) {
      std::string bytes = good;
      for (int b = 0; b < 4; ++b) bytes[frame * 256 + b] = static_cast<char>(size >> (24 - 8 * b));
      vxtest::writeFile(path, bytes);
      unsigned frames = 0;
      ASSERT_EQ(exercise(kReaders[1], path, &frames), "") << size;
      EXPECT_LE(frames, 4u) << size;
    }
  }
  for (size_t cut = 0; cut < good.size(); cut += 13) {
    vxtest::writeFile(path, good.substr(0, cut));
    ASSERT_EQ(exercise(kReaders[1], path), "") << "cut at " << cut;
  }

  // DNxHD: every compression id of the table and some others patched into
  // a 1252 file, and headers cut short.
  std::string frame(303104, '\x22');
  frame[24] = 0x02;
  frame[25] = static_cast<char>(0xD0);
  frame[26] = 0x05;
  frame[27] = 0x00;
  frame[33] = 0x20;
  frame[34] = static_cast<char>(0x80);
  unsigned ids[kDnxhdResolutions + 4];
  for (int i = 0; i < kDnxhdResolutions; ++i) ids[i] = DNxHD_compressionID[i];
  ids[kDnxhdResolutions] = 1236;
  ids[kDnxhdResolutions + 1] = 0xFFFFFFFFu;
  ids[kDnxhdResolutions + 2] = rng();
  ids[kDnxhdResolutions + 3] = 1259;
  for (unsigned id : ids) {
    std::string bytes = frame + frame;
    for (int b = 0; b < 4; ++b) bytes[40 + b] = static_cast<char>(id >> (24 - 8 * b));
    vxtest::writeFile(path, bytes);
    unsigned frames = 0;
    ASSERT_EQ(exercise(kReaders[2], path, &frames), "") << id;
    EXPECT_LE(frames, 2u) << id;
  }
  for (size_t cut = 0; cut < 50; ++cut) {
    vxtest::writeFile(path, frame.substr(0, cut));
    ASSERT_EQ(exercise(kReaders[2], path), "") << "cut at " << cut;
  }
}

}  // namespace hostile_test
