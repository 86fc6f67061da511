// AAC and AVC sample reads of an ffmpeg movie opened through the framework,
// with many requests in flight at once: issued by several threads, and
// queued to the read-completion service whose threads place each sample
// again and issue its read. Every completion is checked against ffprobe's
// packets: AAC frames behind 7-byte ADTS headers, key frames behind the
// movie's SPS/PPS.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/readcompletionthread.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "obuftest.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtread_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtreadthreads_test {

using namespace qtreadtest;

// Two seconds of x264 with B-frames and short GOPs, and stereo AAC.
char const* const kAvcStereoAac =
    "-f lavfi -i testsrc=s=160x120:r=25 -f lavfi -i sine=r=48000 -t 2 -c:v libx264 -bf 2 -g 8 -c:a aac -b:a 96k "
    "-ac 2";

// Lets the reader go; the cache keeps it for the next opener of the file,
// which the completion service finds by the file's identity.
struct ObjDeleter {
  void operator()(MediaObj* obj) const {
    if (obj) obj->release();
  }
};

// One read: where the lookup places it and the bytes it must give, or
// that it must fail through its hook.
struct Read {
  MediaSampleInMovie where;
  std::string want;
  bool refused = false;
};

// The ADTS header's frame length field.
unsigned adtsLength(std::string const& frame) {
  return (frame[3] & 3u) << 11 | static_cast<unsigned char>(frame[4]) << 3 | static_cast<unsigned char>(frame[5]) >> 5;
}

// The clip's sample In + i: the shown packet i.
bool place(MediaClipDesc const& clip, unsigned long long i, unsigned count, MediaSampleInMovie& where) {
  MediaEditDesc const* e = clip.getEdit(0);
  OpResult r;
  bool const ok = clip.getMediaOffset(
      MediaPlayReq(static_cast<long long>((e ? e->getIn() : 0) + i), count, MediaAgent(), false), where, r);
  r.discard();
  return ok;
}

// The movie's reads: every AAC frame pair and every video frame, each with
// the bytes ffprobe's packets say it holds. The AAC headers are taken from
// a synchronous read after their fields are checked against ffmpeg's own
// ADTS stream of the track and the packet sizes.
void readsOf(std::string const& movie, MediaObj& obj, std::vector<Read>& reads) {
  MediaClipDesc const* video = nullptr;
  MediaClipDesc const* audio = nullptr;
  for (unsigned t = 0; t < obj.getNumTracks(); ++t) {
    MediaClipDesc const* clip = obj.getTrack(t) ? obj.getTrack(t)->getClip(0) : nullptr;
    if (clip && clip->getEncoding() == encodingAvc) video = clip;
    if (clip && clip->getEncoding() == encodingAac) audio = clip;
  }
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  std::string const sets = avcParameterSets(vxtest::readFile(movie));
  ASSERT_GT(sets.size(), 8u);
  unsigned keys = 0;
  std::vector<Packet> const frames = shownPacketsOf(movie, "v");
  for (unsigned i = 0; i < frames.size(); ++i) {
    Read read;
    ASSERT_TRUE(place(*video, i, 1, read.where)) << i;
    read.want = (frames[i].key ? sets : "") + fileRange(movie, frames[i].pos, frames[i].size);
    keys += frames[i].key;
    reads.push_back(read);
  }
  EXPECT_GE(keys, 5u);

  vxtest::TempDir dir;
  std::string const ref = dir.path() + "/ref.aac";
  vxtest::run("ffmpeg -v error -y -i '" + movie + "' -map 0:a -c copy -f adts '" + ref + "' 2>&1");
  std::string const refHead = fileRange(ref, 0, 4);
  ASSERT_EQ(refHead.size(), 4u);
  std::vector<Packet> const packets = shownPacketsOf(movie, "a");
  ASSERT_GT(packets.size(), 40u);
  // Two frames asked for place one, behind its ADTS header.
  for (unsigned i = 0; i < packets.size(); ++i) {
    Read read;
    ASSERT_TRUE(place(*audio, i, 2, read.where)) << i;
    ASSERT_EQ(read.where.sampleCount, 1u) << i;
    MediaIoBuf buf;
    OpResult r = obj.vsRead(read.where, buf);
    ASSERT_TRUE(r.success()) << i;
    std::string const got(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    Packet const& p = packets[i];
    ASSERT_EQ(got.size(), p.size + 7u) << i;
    EXPECT_EQ(got.substr(0, 4), refHead) << i;
    EXPECT_EQ(adtsLength(got), p.size + 7) << i;
    EXPECT_TRUE(got.substr(7) == fileRange(movie, p.pos, p.size)) << i;
    read.want = got;
    reads.push_back(read);
  }
}

using ObjPtr = std::unique_ptr<MediaObj, ObjDeleter>;

// The movie opened through the framework, and its reads.
void openWithReads(ObjPtr& obj, std::vector<Read>& reads) {
  obuftest::ensurePools();
  std::string const movie = qttest::Fixtures::get().make("rt-avcaac.mov", kAvcStereoAac);
  ASSERT_FALSE(movie.empty());
  OpResult r;
  obj.reset(MediaObj::openReader(movie.c_str(), MediaObj::readOnlyMode, r));
  ASSERT_TRUE(obj) << vxtest::textOf(r);
  readsOf(movie, *obj, reads);
}

// Issues every read in rounds with up to inFlight of them outstanding and
// counts the completions that are not the bytes wanted. issue starts read
// i with the sink and a tag naming it; false: it was refused.
template <class Issue>
unsigned readAll(std::vector<Read> const& reads, unsigned rounds, unsigned inFlight, Issue issue) {
  Sink sink;
  unsigned wrong = 0, outstanding = 0;
  auto collect = [&] {
    Sink::Got const got = sink.nextGot();
    --outstanding;
    size_t const i = reinterpret_cast<size_t>(got.tag) - 1;
    if (i >= reads.size()) ++wrong;
    else if (reads[i].refused ? got.error == 0 || !got.bytes.empty() : got.error != 0 || got.bytes != reads[i].want)
      ++wrong;
  };
  for (unsigned round = 0; round < rounds; ++round)
    for (size_t i = 0; i < reads.size(); ++i) {
      if (outstanding == inFlight) collect();
      if (issue(sink, reads[i].where, reinterpret_cast<void const*>(i + 1))) ++outstanding;
      else ++wrong;
    }
  while (outstanding) collect();
  return wrong;
}

// Runs readAll on each of threads threads at once: the wrong counts.
template <class Issue>
std::vector<unsigned> onThreads(unsigned threads, std::vector<Read> const& reads, Issue issue) {
  std::vector<unsigned> wrong(threads, 0);
  std::vector<std::thread> running;
  for (unsigned t = 0; t < threads; ++t)
    running.emplace_back([&, t] { wrong[t] = readAll(reads, 3, 8, issue); });
  for (std::thread& t : running) t.join();
  return wrong;
}

// Two threads read every sample synchronously, three times over, until
// join; wrong counts the reads that did not give the bytes wanted.
class SyncReaders {
public:
  SyncReaders(MediaObj const& obj, std::vector<Read> const& reads) {
    MediaObj const* movie = &obj;
    std::vector<Read> const* all = &reads;
    for (unsigned t = 0; t < 2; ++t)
      threads_.emplace_back([this, movie, all] {
        for (unsigned round = 0; round < 3; ++round)
          for (Read const& read : *all) {
            MediaIoBuf buf;
            OpResult got = movie->vsRead(read.where, buf);
            std::string const bytes(reinterpret_cast<char const*>(buf.getMem()), buf.size());
            if (!got || bytes != read.want) ++wrong;
            got.discard();
          }
      });
  }
  void join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
  ~SyncReaders() { join(); }
  std::atomic<unsigned> wrong{0};

private:
  std::vector<std::thread> threads_;
};

// The movie open and its reads worked out, for each test.
class MovieReads : public ::testing::Test {
protected:
  void SetUp() override {
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    ASSERT_NO_FATAL_FAILURE(openWithReads(obj, reads));
  }
  ObjPtr obj;
  std::vector<Read> reads;
};

}  // namespace qtreadthreads_test

using QtReadThreads = qtreadthreads_test::MovieReads;

// Four threads keep eight reads each in flight through vaRead while two
// more read the same samples through vsRead; every read gives its packet's
// bytes with the header or parameter sets in front.
TEST_F(QtReadThreads, ManyAacAndAvcReadsInFlight) {
  using namespace qtreadthreads_test;

  SyncReaders sync(*obj, reads);
  std::vector<unsigned> const wrong =
      onThreads(4, reads, [&](Sink& sink, MediaSampleInMovie const& where, void const* tag) {
        OpResult issued = obj->vaRead(MediaReadReq(sink.anchor, 0, tag, false, false, where));
        bool const ok = issued.success();
        issued.discard();
        return ok;
      });
  sync.join();
  for (unsigned t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
  EXPECT_EQ(sync.wrong.load(), 0u);
}

// The same reads queued to the read-completion service: its ten threads
// place each sample again through its clip and issue the read, so the
// clips' lookups run on all of them at once. A read the service issues is
// not redirected again: the AAC frames and the key frames, which need
// their headers or parameter sets put in front, end through the hook with
// an error; the other frames come back as stored. Two more threads read
// every sample synchronously meanwhile, headers and parameter sets
// included.
TEST_F(QtReadThreads, CompletionThreadsServeReadsAgain) {
  using namespace qtreadthreads_test;
  unsigned plain = 0;
  for (Read& read : reads) {
    read.refused = read.where.numChunks != 0 && read.where.hasPrefix();
    plain += !read.refused;
  }
  ASSERT_GT(plain, 20u);
  ReadCompletionThread& service = ReadCompletionThread::getRef();
  std::vector<unsigned> wrong;
  SyncReaders sync(*obj, reads);
  // The registry logs each refused redirect.
  std::string const log = vxtest::captured([&] {
    wrong = onThreads(3, reads, [&](Sink& sink, MediaSampleInMovie const& where, void const* tag) {
      RedirectedReadHandler::Request* record =
          service.allocRequest(MediaReadReq(sink.anchor, 0, tag, false, false, where));
      return record && service.queueRequest(service.getHandle(record));
    });
  });
  sync.join();
  EXPECT_NE(log.find("recursive request"), std::string::npos);
  for (unsigned t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
  EXPECT_EQ(sync.wrong.load(), 0u);
}
