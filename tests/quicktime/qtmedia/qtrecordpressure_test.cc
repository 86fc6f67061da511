// A recording under memory pressure: the smallest cache the settings allow
// for every file, and another user of the buffer pool taking and giving
// back buffers all the time (as the reader of a copy's source does). Each
// write waits for the memory it needs; none fails, and every frame lands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/bufferioknobs.h"
#include "qtmedia/qtrecording_testutil.h"
#include "streams/obuf.h"
#include "vxtest.h"

using namespace qtrecordingtest;

TEST(QtRecordPressure, EveryFrameLandsWithTheSmallestCache) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  // Frames of over a megabyte each.
  std::string const source = dir.path() + "/v210.mov";
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 30 -c:v v210 -f mov '" +
              source + "' </dev/null");
  std::vector<Frame> const frames = packetsOf(source, "v");
  ASSERT_EQ(30u, frames.size());
  TrackSpec v{dataTypeVideo, encodingRec601, 720, 576, 0, sequenceIntra, 25, 0, 0, frames, 1,
              [](QtMediaClipDesc& c) {
                c.setBitsPerUnit(10);
                c.setChroma(chroma422);
              }};
  std::string const out = dir.path() + "/out.mov";
  std::string failure, logged;
  {
    vxtest::DebugValue smallest(bufferIoCacheMult, 1, vxtest::DebugValue::hookWhenSet);
    std::atomic<bool> stop{false};
    std::thread churn([&stop] {
      std::mt19937 rng(92);
      while (!stop.load()) {
        vendrix_OBUF* ob = obufAllocate(0, static_cast<int>(32768 + rng() % (512u << 10)));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (ob) obufFree(ob);
      }
    });
    vxtest::LogCapture log;
    failure = record(out, {v});
    stop = true;
    churn.join();
    logged = log.text();
  }
  ASSERT_EQ("", failure) << logged;
  EXPECT_EQ("", logged);
  std::vector<Frame> const back = packetsOf(out, "v");
  ASSERT_GE(back.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(frames[i].bytes == back[i].bytes) << "frame " << i;
  Decoded const recorded = decodedOnce(out, "v", 30);
  EXPECT_EQ("", recorded.words);
  EXPECT_EQ(decodedHashes(source, "v", 30), recorded.hashes);
}
