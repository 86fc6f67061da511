// Recording while the cache of open objects expires what only it holds:
// the samples of the sound file beside a discrete MXF movie are placed
// through the movie, which chains the sound file's lookup, and nothing but
// the movie and the cache holds the sound file's own object. Expiry is
// forced between frames here (what the cache's re-reader thread does on
// its own once an object has been idle for the zombie time): the sound
// file's object stays the recording's, and the file ends with every sample
// and a header that counts them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/movieimpl.h"
#include "apimovierec_testutil.h"
#include "foundation/autorefptr.h"
#include "mediaobj.h"
#include "vxmovie.h"
#include "vxtest.h"

using namespace vxtest;

namespace {

ZiRozidFileType const kCacheRecAnyType = static_cast<ZiRozidFileType>(0);

uint32_t cacheRecLe32(std::string const& bytes, size_t at) {
  unsigned char const* b = reinterpret_cast<unsigned char const*>(bytes.data()) + at;
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The RIFF size, and where the "data" chunk's bytes start and how many
// its header counts; found false when the file has no data chunk.
struct CacheRecWav {
  bool found = false;
  uint32_t riffSize = 0;
  size_t dataAt = 0;
  uint32_t dataSize = 0;
};

CacheRecWav cacheRecParse(std::string const& file) {
  CacheRecWav w;
  if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return w;
  w.riffSize = cacheRecLe32(file, 4);
  for (size_t at = 12; at + 8 <= file.size();) {
    uint32_t const size = cacheRecLe32(file, at + 4);
    if (file.compare(at, 4, "data") == 0) {
      w.found = true;
      w.dataAt = at + 8;
      w.dataSize = size;
      return w;
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

// The one file named *.wav under dir, or "".
std::string cacheRecSoundFile(TempDir const& dir) {
  std::string const found = run("find '" + dir.path() + "' -name '*.wav' 2>&1");
  std::vector<std::string> const lines = linesOf(found);
  return lines.size() == 1 ? lines[0] : "";
}

// Frame n's 7680 bytes of 16-bit stereo sound: no two frames alike.
std::string cacheRecFrame(unsigned n) {
  std::string bytes(7680, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + n * 13 + (i >> 8));
  return bytes;
}

TEST(ApiMovieRecordCache, TheSoundFileOfADiscreteMxfKeepsEverySampleWhileTheCacheExpiresIdleObjects) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const path = dir / "take.mxf";
  unsigned const kFrames = 24;
  std::string expected;
  {
    VxMovie movie;
    ASSERT_EQ(movie.open(path.c_str(), vxAccessCreate, vxWrapDiscrete, kCacheRecAnyType, nullptr), vxMovieErrOk)
        << movie.getImpl()->getLastErrorText();
    VxTrackInfo sound = apitest::recordPcm();
    ASSERT_EQ(movie.createTrack(sound), vxMovieErrOk) << movie.getImpl()->getLastErrorText();
    ASSERT_EQ(movie.beginRecord(), vxMovieErrOk) << movie.getImpl()->getLastErrorText();
    std::string const wav = cacheRecSoundFile(dir);
    ASSERT_FALSE(wav.empty()) << run("ls -R '" + dir.path() + "'");
    for (unsigned n = 0; n < kFrames; ++n) {
      if (n % 4 == 1) {
        // Every idle object is expired now, as the re-reader does once the
        // zombie time has passed. The sound file's object is still the
        // recording's: an opener of the file shares it, and does not get
        // a reading of a file half written.
        MediaObj::flushAll(nullptr);
        OpResult r;
        AutoReleasePtr<MediaObj> opened(MediaObj::openReader(wav.c_str(), MediaObj::readOnlyMode, r));
        ASSERT_NE(opened.get(), nullptr) << n << ": " << textOf(r);
        EXPECT_TRUE(opened->isRecording()) << n;
      }
      std::string frame = cacheRecFrame(n);
      expected += frame;
      ASSERT_EQ(movie.writeFrame(0, apitest::recordFrame(7680, 1920), frame.data()), vxMovieErrOk)
          << n << ": " << movie.getImpl()->getLastErrorText();
    }
    EXPECT_EQ(movie.close(), vxMovieErrOk) << movie.getImpl()->getLastErrorText();
  }
  // The movie's object goes, and then the sound file's, each closing what
  // it holds: the last word on the sound file's header is theirs.
  MediaObj::flushAll(nullptr);
  std::string const wav = cacheRecSoundFile(dir);
  std::string const bytes = readFile(wav);
  CacheRecWav const w = cacheRecParse(bytes);
  ASSERT_TRUE(w.found) << wav;
  EXPECT_EQ(w.dataSize, expected.size());
  EXPECT_EQ(w.riffSize, bytes.size() - 8);
  ASSERT_GE(bytes.size(), w.dataAt + expected.size());
  EXPECT_TRUE(bytes.compare(w.dataAt, expected.size(), expected) == 0) << "the samples differ";
  EXPECT_EQ(apitest::movieProbe(wav, "-show_entries stream=codec_name,channels,duration_ts"),
            "pcm_s16le,2," + std::to_string(kFrames * 1920));
  // The movie reads its sound back from the file, frame by frame (frames
  // of its own rate, up to 1602 samples each), every whole frame recorded
  // with the samples in order.
  run("touch -d '-1 hour' '" + path + "'");
  VxMovie played;
  ASSERT_EQ(played.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kCacheRecAnyType, nullptr), vxMovieErrOk)
      << played.getImpl()->getLastErrorText();
  int first = -1;
  ASSERT_EQ(played.getFirstFrame(first), vxMovieErrOk);
  std::string read;
  for (int k = first; read.size() + 1602 * 4 <= expected.size(); ++k) {
    std::vector<char> frame(7680);
    int size = static_cast<int>(frame.size());
    ASSERT_EQ(played.readFrame(0, k, frame.data(), &size), vxMovieErrOk)
        << k << ": " << played.getImpl()->getLastErrorText();
    ASSERT_GT(size, 0) << k;
    read.append(frame.data(), static_cast<size_t>(size));
  }
  EXPECT_GT(read.size() + 1602 * 4, expected.size());
  EXPECT_TRUE(expected.compare(0, read.size(), read) == 0) << read.size() << " bytes read";
}

}  // namespace
