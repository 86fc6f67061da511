// A movie that grew while it was open and has stopped: isGrowing answers
// false and, the first time only, has the file read once more, so that the
// cache of open objects holds its finished form.
#include <string>

#include "api/movieimpl.h"
#include "copier/mediacopierimpl.h"
#include "media/mediapersist.h"
#include "vxmovie.h"
#include "vxtest.h"

using namespace vxtest;

namespace {

// The object the cache serves for a path now.
MediaObj* growingCached(std::string const& path) {
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  if (obj) obj->release();
  return obj;
}

TEST(ApiMovieGrowing, TheEndOfGrowthReadsTheFileOnceMore) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // A file counts as growing until it has not changed for this long.
  DebugValue maxAge(mediaCopierMaxAge, 1);
  TempDir dir;
  std::string const clip = dir / "grow.wav";
  run("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000:duration=1 -c:a pcm_s16le '" + clip +
      "' 2>&1");
  ASSERT_TRUE(fileExists(clip));
  VxMovie movie;
  ASSERT_EQ(movie.open(clip.c_str(), vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr),
            vxMovieErrOk)
      << movie.getLastErrorString();
  MediaObj* opened = nullptr;
  {
    MediaObj::ScopeHold native(movie.getImpl()->mediaObj());
    ASSERT_TRUE(native.valid());
    opened = native.get();
  }
  // Just written: growing, and the cache serves the movie's own object.
  ASSERT_TRUE(movie.isGrowing());
  EXPECT_EQ(std::string(movie.getLastErrorString()), "OK: true");
  EXPECT_EQ(growingCached(clip), opened);
  // Unchanged for the age: no longer growing, and the file has been read
  // again into a new object.
  ASSERT_TRUE(eventually([&] { return !movie.isGrowing(); }, 20000));
  MediaObj* const reread = growingCached(clip);
  EXPECT_NE(reread, nullptr);
  EXPECT_NE(reread, opened);
  // Only once: the next answer leaves the cache as it is.
  EXPECT_FALSE(movie.isGrowing());
  EXPECT_EQ(growingCached(clip), reread);
  EXPECT_EQ(movie.close(), vxMovieErrOk);
}

}  // namespace
