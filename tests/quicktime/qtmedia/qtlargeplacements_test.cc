// Placements of large pictures: a request for more frames than one read
// takes (MediaIoBuf::kMaxSize bytes) is answered with fewer, each read
// whole, so that a host asking for 64 frames at a time reads the track to
// its end with every byte of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtread_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "vxtest.h"

namespace qtlargeplacements_test {

struct ObjDeleter {
  void operator()(MediaObj* obj) const {
    if (obj) obj->release();
  }
};

}  // namespace qtlargeplacements_test

TEST(QtLargePlacements, SixtyFourFrameRequestsReadTheTrackToItsEnd) {
  using namespace qtlargeplacements_test;
  using namespace qtreadtest;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  // Five v210 pictures of 1280x720 (2.5 MB each) in one chunk: 12.4 MB.
  std::string const movie = qttest::Fixtures::get().make(
      "large-v210.mov", "-f lavfi -i testsrc=s=1280x720:r=25 -frames:v 5 -c:v v210");
  ASSERT_FALSE(movie.empty());
  std::vector<Packet> const packets = packetsOf(movie, "v");
  ASSERT_EQ(5u, packets.size());
  unsigned long long total = 0;
  for (Packet const& p : packets) total += p.size;
  ASSERT_GT(total, MediaIoBuf::kMaxSize);
  OpResult opened;
  std::unique_ptr<MediaObj, ObjDeleter> obj(MediaObj::openReader(movie.c_str(), MediaObj::readOnlyMode, opened));
  ASSERT_TRUE(obj) << vxtest::textOf(opened);
  MediaClipDesc const& clip = *obj->getTrack(0)->getClip(0);
  unsigned long long next = 0;
  unsigned requests = 0;
  while (next < packets.size() && requests++ < 2 * packets.size()) {
    MediaSampleInMovie where;
    OpResult placed;
    ASSERT_TRUE(clip.getMediaOffset(MediaPlayReq(static_cast<long long>(next), 64, MediaAgent(), false), where, placed))
        << next << ": " << vxtest::textOf(placed);
    ASSERT_GE(where.sampleCount, 1u) << next;
    ASSERT_LE(next + where.sampleCount, packets.size()) << next;
    MediaIoBuf buf;
    OpResult read = obj->vsRead(where, buf);
    ASSERT_TRUE(read.success()) << next << ": " << vxtest::textOf(read);
    std::string want;
    for (unsigned long long i = next; i < next + where.sampleCount; ++i)
      want += fileRange(movie, packets[i].pos, packets[i].size);
    ASSERT_EQ(want.size(), buf.size()) << next;
    EXPECT_TRUE(want == std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size())) << next;
    next += where.sampleCount;
  }
  EXPECT_EQ(packets.size(), next);
  EXPECT_GT(requests, 1u);
}
