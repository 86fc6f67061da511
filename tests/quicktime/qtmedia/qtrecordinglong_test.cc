// A recording that outgrows the tables a new movie starts with: the header
// update grows them and moves the movie atom behind the media data, the
// tables are copied to their new place in the background, and the moved
// movie atom must take its name once they have landed, so that the close
// writes the header of every frame at once and leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qtmedia/qtrecording_avci_util.h"

// With or without flushes while recording, every frame is in the movie the
// close leaves, byte for byte, and the close neither waits for nor drops a
// reservation of the moved tables.
TEST(QtRecordingLong, EveryFrameOfAMovieThatMovedForLargerTables) {
  using namespace qtrecordingavci;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const source = dir.path() + "/src.mov";
  // More frames than the 16 entries the tables of a new movie hold.
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 30 -c:v v210 -f mov '" + source +
              "' </dev/null");
  std::vector<Frame> const frames = packetsOf(source, "v");
  ASSERT_EQ(30u, frames.size());
  for (size_t flushEvery : {0u, 5u}) {
    SCOPED_TRACE(flushEvery ? "flushed every 5 frames" : "never flushed");
    VideoRecording v;
    v.encoding = encodingRec601;
    v.width = 320;
    v.height = 240;
    v.frames = frames;
    v.setup = [](QtMediaClipDesc& c) {
      c.setBitsPerUnit(10);
      c.setChroma(chroma422);
    };
    if (flushEvery)
      v.afterFrame = [flushEvery](QuicktimeMediaObj& obj, size_t i) {
        if (i % flushEvery == flushEvery - 1) obj.flush(nullptr, false);
      };
    std::string const out = dir.path() + "/" + std::to_string(flushEvery) + ".mov";
    vxtest::LogCapture log;
    ASSERT_EQ("", record(out, v));
    EXPECT_FALSE(log.has("giving up")) << log.text();
    EXPECT_FALSE(log.has("drops")) << log.text();
    EXPECT_FALSE(log.has("not done updating")) << log.text();
    EXPECT_EQ("codec_tag_string=v210\nnb_frames=30\n",
              probe(out, "-select_streams v:0 -show_entries stream=codec_tag_string,nb_frames"));
    std::vector<Frame> const back = packetsOf(out, "v");
    ASSERT_EQ(frames.size(), back.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(frames[i].bytes == back[i].bytes) << "frame " << i;
    EXPECT_EQ("", vxtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1"));
  }
}
