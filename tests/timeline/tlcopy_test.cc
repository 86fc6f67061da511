// Copies of timelines through the copier: a timeline that wraps an
// ffmpeg-made movie copies to a file that ffmpeg decodes frame for frame as
// the movie itself.
#include <string>
#include <vector>

#include "copier/copier_testutil.h"   // copies of finished sources do not wait
#include "copier/mediacopier.h"
#include "tl_testutil.h"
#include "timeline/tlmediaobj.h"

namespace {

TEST(TlCopy, WrappedMoviesCopyToTheirOwnFrames) {
  struct Case {
    char const* name;
    char const* args;
    char const* kind;
    char const* dstName;
  };
  Case const cases[] = {
      {"cp.wav", "-f lavfi -i sine=f=440:r=48000:d=0.3 -ac 2 -c:a pcm_s16le", "a", "cp_copy.wav"},
      {"cp.dv", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p -f dv", "v", "cp_copy.dv"},
  };
  vxtest::TempDir out;
  for (Case const& k : cases) {
    SCOPED_TRACE(k.name);
    std::string const src = tltest::makeSource(k.name, k.args);
    ASSERT_FALSE(src.empty());
    AutoRefPtr<MediaObj> movie = tltest::openProvider(src);
    ASSERT_NE(movie.get(), nullptr);
    AutoRefPtr<MediaObj> tl = Timeline::TlMediaObj::wrap(movie);
    ASSERT_NE(tl.get(), nullptr);

    std::string const dst = out / k.dstName;
    MediaCopier c(nullptr, true);
    OpResult r = c.setSource(tl);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
    c.setDiscrete(false);
    r = c.setDestination(dst.c_str(), false);
    ASSERT_TRUE(r.success()) << vxtest::textOf(r);
    r = c.copy(nullptr);
    EXPECT_TRUE(r.success()) << vxtest::textOf(r);
    c.release();

    std::vector<std::string> const want = vxtest::frameHashes(src, k.kind);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(vxtest::frameHashes(dst, k.kind), want);
  }
}

}  // namespace
