// Readers on several threads sharing one movie: eight threads open the same
// path through the cache of open objects (one object for all) and read
// random samples, each with its own media agent, while the shared lookup
// indexes the stream. Every answer is the sample's bytes in the file (an
// MPEG-2 or MPEG-4 visual elementary stream, compared with pread), or the
// bytes a single thread read of the same movie (a transport stream's
// video). Built into the ThreadSanitizer build too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codecs_testutil.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "mpegts/ts_fixtures.h"
#include "vxtest.h"

namespace mpegthreads_test_detail {

constexpr unsigned kThreads = 8;
constexpr unsigned kReadsPerThread = 40;

// What one thread got for one sample.
struct Got {
  long long sample = -1;
  bool placed = false, read = false;
  unsigned long long offset = 0;
  std::string bytes;
};

// The movie of a path from the cache of open objects, one reference held.
class Shared {
public:
  explicit Shared(std::string const& path) {
    OpResult r;
    m_obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    r.discard();
  }
  ~Shared() {
    if (m_obj) m_obj->release();
  }
  Shared(Shared const&) = delete;
  Shared& operator=(Shared const&) = delete;
  MediaObj* get() const { return m_obj; }

private:
  MediaObj* m_obj = nullptr;
};

// Places and reads sample n of track 0 for an agent.
Got readSample(MediaObj& obj, long long n, MediaAgent const& agent) {
  Got g;
  g.sample = n;
  MediaTrackDesc* track = obj.getTrack(0u);
  MediaClipDesc* clip = track ? track->getClip(0) : nullptr;
  if (!clip) return g;
  MediaSampleInMovie where;
  OpResult r;
  g.placed = clip->getMediaOffset(MediaPlayReq(n, 1, agent, false), where, r);
  r.discard();
  if (!g.placed) return g;
  g.offset = where.chunks[0].offset;
  MediaIoBuf buf;
  OpResult read = obj.vsRead(where, buf);
  g.read = read.success();
  read.discard();
  if (g.read) g.bytes.assign(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  return g;
}

// Eight threads open path and read random samples below count; what each
// got, thread by thread.
std::vector<std::vector<Got>> readFromThreads(std::string const& path, long long count) {
  std::vector<std::vector<Got>> got(kThreads);
  int tokens[kThreads];
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      MediaAgent agent{NullMediaAgent(&tokens[t])};
      Shared movie(path);
      if (!movie.get()) return;
      std::mt19937 rng(1234 + t);
      for (unsigned i = 0; i < kReadsPerThread; ++i)
        got[t].push_back(readSample(*movie.get(), static_cast<long long>(rng() % count), agent));
      movie.get()->close(nullptr, agent).discard();
    });
  for (std::thread& th : threads) th.join();
  return got;
}

// The bytes of the file at an offset.
std::string pread(std::string const& path, unsigned long long offset, size_t n) {
  std::string out(n, '\0');
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  ssize_t got = ::pread(fd, &out[0], n, static_cast<off_t>(offset));
  ::close(fd);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

// Lets the cache of open objects go of every movie: a transport stream's
// inner movies are the cache's alone only once the transport stream that
// held them is gone, so a second pass lets them go too.
void flushCache() {
  MediaObj::flushAll(nullptr);
  MediaObj::flushAll(nullptr);
}

std::string esFixture(std::string const& name, std::string const& arguments) {
  return codectest::fixture(name, arguments);
}

}  // namespace mpegthreads_test_detail

TEST(MpegThreads, ElementaryStreamsSharedByEightReaders) {
  using namespace mpegthreads_test_detail;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Row {
    char const* name;
    char const* arguments;
    long long samples;
  } const rows[] = {
      {"threads.m2v",
       "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 400 -c:v mpeg2video -g 12 -bf 2 -f mpeg2video", 400},
      {"threads.m4v", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 400 -c:v mpeg4 -g 12 -bf 2 -f m4v", 400},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = esFixture(row.name, row.arguments);
    ASSERT_FALSE(path.empty());
    auto const got = readFromThreads(path, row.samples);
    for (unsigned t = 0; t < kThreads; ++t) {
      ASSERT_EQ(got[t].size(), kReadsPerThread) << "thread " << t;
      for (Got const& g : got[t]) {
        ASSERT_TRUE(g.placed && g.read) << "thread " << t << " sample " << g.sample;
        EXPECT_EQ(g.bytes, pread(path, g.offset, g.bytes.size())) << "thread " << t << " sample " << g.sample;
      }
    }
    flushCache();
  }
}

TEST(MpegThreads, TransportStreamSharedByEightReaders) {
  using namespace mpegthreads_test_detail;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const path = tsfix::threeStreams();
  ASSERT_FALSE(path.empty());
  // The reference: every video sample read by one thread.
  std::vector<std::string> expected;
  {
    Shared movie(path);
    ASSERT_NE(movie.get(), nullptr);
    for (long long n = 0;; ++n) {
      Got g = readSample(*movie.get(), n, MediaAgent());
      if (!g.placed) break;
      ASSERT_TRUE(g.read) << n;
      expected.push_back(g.bytes);
    }
  }
  flushCache();
  ASSERT_GT(expected.size(), 50u);
  auto const got = readFromThreads(path, static_cast<long long>(expected.size()));
  for (unsigned t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), kReadsPerThread) << "thread " << t;
    for (Got const& g : got[t]) {
      ASSERT_TRUE(g.placed && g.read) << "thread " << t << " sample " << g.sample;
      EXPECT_EQ(g.bytes, expected[static_cast<size_t>(g.sample)]) << "thread " << t << " sample " << g.sample;
    }
  }
  flushCache();
}

// A host's status display asks a clip for its description while a player
// reads the movie on another thread: the reader's scan notes the coding of
// each picture as it goes, and the description reads it (clean under
// ThreadSanitizer). The description names the long-GOP coding once found.
TEST(MpegThreads, DescriptionBesideAReader) {
  using namespace mpegthreads_test_detail;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Row {
    char const* name;
    char const* arguments;
  } const rows[] = {
      {"threads.m2v",
       "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 400 -c:v mpeg2video -g 12 -bf 2 -f mpeg2video"},
      {"threads.m4v", "-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 400 -c:v mpeg4 -g 12 -bf 2 -f m4v"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = esFixture(row.name, row.arguments);
    ASSERT_FALSE(path.empty());
    flushCache();
    Shared movie(path);
    ASSERT_NE(movie.get(), nullptr);
    MediaClipDesc const* clip = movie.get()->getTrack(0u)->getClip(0);
    ASSERT_NE(clip, nullptr);
    std::atomic<bool> done{false};
    long long read = 0;
    std::thread reader([&] {
      for (;; ++read) {
        Got g = readSample(*movie.get(), read, MediaAgent());
        if (!g.placed || !g.read) break;
      }
      done = true;
    });
    unsigned descriptions = 0;
    std::string last;
    while (!done.load()) {
      AutoPtr<char> text = clip->toString();
      last = text.get() ? text.get() : "";
      (void)clip->getSequenceCoding();
      ++descriptions;
    }
    reader.join();
    EXPECT_EQ(read, 400);
    EXPECT_GT(descriptions, 0u);
    EXPECT_EQ(clip->getSequenceCoding(), sequenceLongGop);
    AutoPtr<char> text = clip->toString();
    EXPECT_TRUE(vxtest::contains(text.get(), MediaNames::get(sequenceLongGop))) << text.get();
    flushCache();
  }
}
