// Pictures a host places again through an MXF clip, which its lookup then
// answers from what it kept, on files that ffmpeg makes: each gets every
// field of its first placing, in any order; a request that a kept answer
// does not serve (a result that carries a note, a track with a sync
// adjustment, a picture past the end) is answered as a movie opened afresh
// answers it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "media/mediacoreerror.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "mxflookupreal_testutil.h"
#include "mxfreadreal_testutil.h"
#include "vxtest.h"

namespace mxfplaceagain_test {

// Every field a placement through a clip writes, as one line: the
// sample's and the movie's parts.
std::string describe(MediaSampleInMovie const& s) {
  return mxflookupreal::describeSample(s) + " t" + std::to_string(s.track) + " k" + std::to_string(s.clip) + " f" +
         std::to_string(s.pathId.getId()) + " m" + std::to_string(s.closeOther) + (s.mediaId ? " id" : " noid");
}

// The movie's picture track, opened as a host opens it.
struct Opened {
  explicit Opened(std::string const& path) {
    OpResult r;
    obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r, fileTypeMxf);
    r.discard();
    for (unsigned t = 0; obj && t < obj->getNumTracks() && !clip; ++t) {
      MediaTrackDesc* candidate = obj->getTrack(t);
      if (candidate && candidate->getType() == dataTypeVideo && candidate->getNumClips()) {
        track = candidate;
        clip = candidate->getClip(0);
      }
    }
  }
  ~Opened() {
    if (obj) obj->release();
  }
  Opened(Opened const&) = delete;
  Opened& operator=(Opened const&) = delete;

  // Picture n's placing, or "refused: " and the result's text; given, the
  // result starts with a note.
  std::string place(unsigned long long n, bool noted = false) const {
    MediaSampleInMovie where;
    OpResult r;
    if (noted) r = OpResult(OpResult::WarningType, MediaCoreOpSubsystem::readError, mediaCoreOpSubsystem, "earlier");
    bool const placed = clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, r);
    std::string const text = placed ? describe(where) : "refused: " + vxtest::textOf(r);
    r.discard();
    return text;
  }

  MediaObj* obj = nullptr;
  MediaTrackDesc* track = nullptr;
  MediaClipDesc const* clip = nullptr;
};

using mxflookupreal::shuffled;

}  // namespace mxfplaceagain_test

TEST(MxfPlaceAgain, PicturesPlacedAgainThroughTheClipAnswerAsTheFirstTime) {
  using namespace mxfplaceagain_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const files[] = {mxfreadreal::fixture("op1a3.mxf"), mxfreadreal::fixture("intra.mxf"),
                               mxflookupreal::fixtureFile("lk_lgop.mxf")};
  for (std::string const& path : files) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the file";
    Opened used(path);
    ASSERT_NE(nullptr, used.clip);
    unsigned long long const n = used.clip->getLength();
    ASSERT_GT(n, 2u);
    std::vector<std::string> first(n);
    for (unsigned long long e = 0; e < n; ++e) {
      first[e] = used.place(e);
      ASSERT_EQ(std::string::npos, first[e].find("refused")) << "picture " << e << ": " << first[e];
    }
    for (unsigned pass = 0; pass < 2; ++pass)
      for (unsigned long long e : shuffled(n, pass)) ASSERT_EQ(first[e], used.place(e)) << "picture " << e;
    // A result that carries a note is placed by the general path, which
    // starts it afresh.
    for (unsigned long long e : {0ull, n / 2, n - 1}) EXPECT_EQ(first[e], used.place(e, true)) << "picture " << e;
    // Past the end: the same refusal as a movie that kept nothing.
    Opened fresh(path);
    ASSERT_NE(nullptr, fresh.clip);
    EXPECT_EQ(fresh.place(n), used.place(n));
    // With a sync adjustment on both tracks, the pictures it moves to, under
    // the numbers asked for; without it again, the first answers.
    used.track->setSyncAdjustment(2);
    fresh.track->setSyncAdjustment(2);
    for (unsigned long long e = 0; e + 2 < n; ++e) EXPECT_EQ(fresh.place(e), used.place(e)) << "picture " << e;
    used.track->setSyncAdjustment(0);
    for (unsigned long long e : shuffled(n, 7)) ASSERT_EQ(first[e], used.place(e)) << "picture " << e;
  }
}
