// One AVC media object shared by eight readers, as a video server shares it
// between its players: each thread opens the same path through the
// framework (which hands out the one cached object) and reads random
// samples while the index grows under the others; every sample equals the
// file's bytes where ffprobe places it. Run under ThreadSanitizer as well
// as AddressSanitizer.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "avcmedia_testutil.h"

namespace avcmedia_threads_test {

using avcmediatest::Bytes;

// The bytes at offset, read with pread.
Bytes preadBytes(int fd, unsigned long long offset, unsigned size) {
  Bytes out(size);
  ssize_t got = pread(fd, out.data(), size, static_cast<off_t>(offset));
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

TEST(AvcMediaThreadsTest, EightReadersShareOneObject) {
  if (!avcmediatest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
  vxtest::TempDir dir;
  // Several slices a picture, B-pyramid, a delimiter before each picture:
  // 300 small pictures, few of them indexed at open.
  std::vector<std::string> paths = avcmediatest::x264(
      dir, {{"shared", "160x120", "25", "12", "-g 50 -bf 3 -x264-params slices=4:b-pyramid=normal:aud=1"}});
  ASSERT_TRUE(vxtest::fileExists(paths[0]));
  std::string const& path = paths[0];
  std::vector<avcmediatest::Packet> packets = avcmediatest::probePacketsAndFrames(path).packets;
  ASSERT_EQ(packets.size(), 300u);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  vxtest::DebugValue atOpen(avcSamplesAtOpen, 5);
  vxtest::DebugValue chunk(avcWalkChunkBytes, 509);
  vxtest::LogCapture log;

  unsigned const threads = 8, readsEach = 150;
  std::vector<MediaObj*> objects(threads, nullptr);
  std::vector<std::string> wrong(threads);
  std::atomic<unsigned> ready{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      OpResult r;
      MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
      objects[t] = obj;
      if (!obj) {
        wrong[t] = "not opened: " + vxtest::textOf(r);
        return;
      }
      MediaClipDesc const* clip = obj->getTrack(0) ? obj->getTrack(0)->getClip(0) : nullptr;
      std::mt19937 random(1000 + t);
      std::uniform_int_distribution<unsigned> pick(0, static_cast<unsigned>(packets.size() - 1));
      for (unsigned i = 0; i < readsEach && clip && wrong[t].empty(); ++i) {
        unsigned s = pick(random);
        MediaSampleInMovie where;
        OpResult placed;
        if (!clip->getMediaOffset(MediaPlayReq(s, 1, MediaAgent(), false, false), where, placed)) {
          wrong[t] = "sample " + std::to_string(s) + " not placed";
          break;
        }
        MediaIoBuf buf;
        OpResult io = obj->vsRead(where, buf);
        bool read = io.success();
        io.discard();
        Bytes want = preadBytes(fd, packets[s].pos, packets[s].size);
        Bytes got = read ? Bytes(buf.getMem(), buf.getMem() + buf.size()) : Bytes();
        if (where.chunks[0].offset != packets[s].pos || got != want)
          wrong[t] = "sample " + std::to_string(s) + " differs from the file";
        // Hosts poll the length while others read.
        if (clip->getLength() > packets.size()) wrong[t] = "length beyond the stream";
      }
      if (!clip) wrong[t] = "no clip";
    });
  for (std::thread& th : pool) th.join();
  close(fd);
  for (unsigned t = 0; t < threads; ++t) {
    EXPECT_EQ(wrong[t], "") << "thread " << t;
    EXPECT_EQ(objects[t], objects[0]) << "the framework shares one object";
  }
  if (objects[0]) {
    EXPECT_EQ(objects[0]->getDesc().fileType, fileTypeAvc);
    MediaClipDesc const* clip = objects[0]->getTrack(0)->getClip(0);
    OpResult r;
    MediaSampleInMovie where;
    EXPECT_TRUE(clip->getMediaOffset(MediaPlayReq(299, 1, MediaAgent(), false, false), where, r));
    EXPECT_EQ(clip->getLength(), packets.size());
  }
  for (MediaObj* o : objects)
    if (o) o->release();
  MediaObj::flushAll(nullptr);
  // Quiet: the readers that turn the file down may say so at debug level.
  EXPECT_FALSE(log.has(" E ")) << log.text();
  EXPECT_FALSE(log.has(" W ")) << log.text();
}

}  // namespace avcmedia_threads_test
