// The raw MPEG video readers (MPEG-2 video and MPEG-4 visual elementary
// streams) turn away a large file of another kind after a bounded look at
// its start: the bytes they read through the file object stay within their
// search window however large the file is; and a stream that does not begin
// with its sequence header still opens when one follows within that window.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "codecs/mpeg4/mpeg4mediafile.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "codecs_testutil.h"
#include "bufferio/fsfileio.h"
#include "mpeges_testutil.h"
#include "vxtest.h"

namespace mpegdetect_test_detail {

// A read-only file that counts the bytes its readers are given.
class CountingFile : public FsFileIO {
public:
  explicit CountingFile(std::string const& path) : FsFileIO("mpegdetect_test", path.c_str(), BasicIOTypes::ro) {}
  int read(void* buf, int n) override { return counted(FsFileIO::read(buf, n)); }
  int read(unsigned long long offset, void* buf, int n) override { return counted(FsFileIO::read(offset, buf, n)); }
  bool read(ReadReq const& req) override {
    ++m_requests;
    return FsFileIO::read(req);
  }
  using FsFileIO::read;
  unsigned long long bytes() const { return m_bytes; }
  unsigned requests() const { return m_requests; }

private:
  int counted(int n) {
    if (n > 0) m_bytes += static_cast<unsigned long long>(n);
    return n;
  }
  std::atomic<unsigned long long> m_bytes{0};
  std::atomic<unsigned> m_requests{0};
};

using Opener = MediaObj* (*)(AutoRefPtr<BasicFileIO>, OpResult&);

struct Reader {
  char const* name;
  Opener open;
};
Reader const kReaders[] = {{"MPEG-2 video", &MpegMediaObj::openReader}, {"MPEG-4 visual", &Mpeg4MediaObj::openReader}};

// The most a reader may read to turn a file away: its 512-byte probe and
// its 1 MiB search window.
constexpr unsigned long long kMostRead = 512 + (1u << 20);

// data repeated to at least n bytes.
std::string repeated(std::string const& data, size_t n) {
  std::string out;
  if (data.empty()) return out;
  while (out.size() < n) out += data;
  return out;
}

// Bytes without any 00 00 01: a block of random bytes from 2 to 255,
// repeated.
std::string noStartCodes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string block(4096, '\0');
  for (char& c : block) c = static_cast<char>(2 + rng() % 254);
  return repeated(block, n).substr(0, n);
}

}  // namespace mpegdetect_test_detail

TEST(MpegDetect, LargeFilesOfAnotherKindAreTurnedAwayAfterABoundedLook) {
  using namespace mpegdetect_test_detail;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // A short x264 stream, then copies of it: 8 MiB of H.264 access units.
  std::string const h264 = vxtest::readFile(codectest::fixture(
      "detect.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 25 -c:v libx264 -f h264"));
  ASSERT_FALSE(h264.empty());
  size_t const big = 8u << 20;
  std::string const m2v = mpegestest::smallGop(60);
  ASSERT_FALSE(m2v.empty());
  // Which readers a row is for: both, or the MPEG-4 visual one alone.
  unsigned const both = 3, mpeg4Only = 2;
  struct Row {
    char const* name;
    std::string data;
    unsigned readers;
  } const rows[] = {
      {"H.264 elementary stream", repeated(h264, big), both},
      {"H.264 with access unit delimiters",
       repeated(std::string("\0\0\0\1\x09\xF0", 6) + h264.substr(0, 4000), big), both},
      // A start code, then none for 8 MiB: the search for the next one is
      // bounded too.
      {"one start code", mpegtest::bytes({0, 0, 1, 0xB5, 0x14}) + noStartCodes(big, 7), both},
      // MPEG-2 pictures without a sequence header: the MPEG-2 reader looks
      // for one only in its window.
      {"pictures without a sequence header",
       repeated(mpegestest::picture(0, 1) + mpegestest::pictExt(mpegestest::PictExt()) + mpegestest::slice(1) +
                    noStartCodes(300000, 9),
                big),
       both},
      // What the MPEG-4 visual reader meets in a file of unknown suffix.
      {"MPEG-2 video elementary stream", repeated(m2v, big), mpeg4Only},
  };
  vxtest::TempDir dir;
  for (Row const& row : rows) {
    std::string const path = dir.file("big" + std::to_string(&row - rows) + ".bin", row.data);
    for (Reader const& reader : kReaders) {
      if (!(row.readers & (1u << (&reader - kReaders)))) continue;
      SCOPED_TRACE(std::string(row.name) + ", " + reader.name);
      CountingFile* file = new CountingFile(path);
      AutoRefPtr<BasicFileIO> held(file);
      ASSERT_TRUE(file->open());
      OpResult r;
      MediaObj* obj = reader.open(held, r);
      EXPECT_EQ(obj, nullptr);
      EXPECT_FALSE(r.success());
      EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::mediaParserError);
      r.discard();
      EXPECT_LE(file->bytes(), kMostRead);
      EXPECT_EQ(file->requests(), 0u);
      codectest::OpenedMovie<MediaObj> discard(obj);
    }
  }
}

TEST(MpegDetect, SequenceHeaderAfterTheStartWithinTheWindow) {
  using namespace mpegdetect_test_detail;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // An ffmpeg stream cut after its first GOP header: the stream begins with
  // pictures, and its second GOP brings the sequence header.
  std::string const stream = mpegestest::smallGop(48);
  ASSERT_FALSE(stream.empty());
  size_t const second = stream.find(std::string("\0\0\1\xB3", 4), 4);
  ASSERT_NE(second, std::string::npos);
  size_t const firstPicture = stream.find(std::string("\0\0\1\0", 4));
  ASSERT_LT(firstPicture, second);
  vxtest::TempDir dir;
  std::string const path = dir.file("cut.m2v", stream.substr(firstPicture));
  OpResult r;
  codectest::OpenedMovie<MpegMediaObj> m(MpegMediaObj::openReader(codectest::openReadOnly(path), r));
  ASSERT_NE(m.get(), nullptr) << vxtest::textOf(r);
  EXPECT_EQ(m->getMpegTrack()->getWidth(), 176u);
  // Beyond the window the stream is refused: a sequence header 1 MiB into
  // the file is not looked for.
  std::string const late = mpegestest::picture(0, 1) + mpegestest::pictExt(mpegestest::PictExt()) +
                           mpegestest::slice(1) + noStartCodes(1u << 20, 3) + stream;
  OpResult far;
  MediaObj* none = MpegMediaObj::openReader(codectest::openReadOnly(dir.file("late.m2v", late)), far);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(far.getCode(), MediaCoreOpSubsystem::mediaParserError);
  EXPECT_EQ(vxtest::textOf(far), "can't find a sequence header");
  far.discard();
}
