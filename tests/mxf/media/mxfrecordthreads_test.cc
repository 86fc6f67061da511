// Two streams of one file recorded at once: a picture and a sound stream,
// each with its own indexer, body partitions and container writer, added
// to from two threads with a 1 s index size, so that both keep moving on to
// new body partitions while the other records. Run many times: no
// deadlock, no failed add, every element's essence where its event said,
// and the locks the test takes in the file's order (stream, then every
// indexer in the root's order, then the media object), checked by a small
// lock-order checker; after each library call a thread holds exactly the
// locks it held before. The library's own check of the file's lock order
// (test builds) watches every lock both threads take, the growth's
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mxfrecord_testutil.h"

namespace mxfrecordthreads_test_detail {

using M = MxfTypes;
using mxfrecordtest::Essence;
using mxfrecordtest::EssenceWriter;

// Ranks of the locks of one file: an indexer's is its place in the root,
// the media object's comes after all of them. A thread may take a lock of a
// higher rank than the last it took, or one it holds already.
class LockOrder {
public:
  static constexpr int kObject = 1000;
  void taking(int rank) {
    std::vector<int>& h = held();
    bool const again = std::find(h.begin(), h.end(), rank) != h.end();
    if (!again && !h.empty() && rank < h.back()) ++violations;
    h.push_back(rank);
  }
  void released(int rank) {
    std::vector<int>& h = held();
    auto it = std::find(h.rbegin(), h.rend(), rank);
    if (it == h.rend()) {
      ++violations;
      return;
    }
    h.erase(std::next(it).base());
  }
  std::atomic<unsigned> violations{0};

private:
  static std::vector<int>& held() {
    thread_local std::vector<int> h;
    return h;
  }
};

// An indexer's place in the root.
int rankOf(MxfRootNode& root, MxfIndexer* ix) {
  for (unsigned i = 0; i < root.getIndexerCount(); ++i)
    if (root.getIndexer(i) == ix) return static_cast<int>(i);
  return -1;
}

// The locks held by this thread: one bit per indexer, and the object's.
unsigned heldBy(MxfRootNode& root, VexmarPosix::JMultiLock<VexmarPosix::JMutex>&) {
  unsigned bits = 0;
  for (unsigned i = 0; i < root.getIndexerCount(); ++i)
    if (root.getIndexer(i)->getLok().isLockedTask()) bits |= 1u << i;
  return bits;
}

// One stream of the file.
struct Stream {
  M::ElemId id;
  M::KnownLabel label;
  Essence essence;
  MxfIndexer* ix = nullptr;
  AutoPtr<EssenceWriter> writer;
  MxfGcWriterNode* gc = nullptr;
  unsigned failures = 0;
  unsigned failedAt = 0;
  // Times the file's layout changed after the first edit unit.
  unsigned grown = 0;
};

constexpr unsigned kUnits = 60;   // 2.4 s: each stream moves on to a new partition

// One run: both streams recorded from two threads; false when a thread did
// not finish in time (a deadlock).
struct TwoStreamRun {
  TwoStreamRun(std::string const& path, Essence const& pic, Essence const& snd)
      : fp(new FsFileIO("threads", path.c_str(), BasicIOTypes::cr)), root(new MxfRootNode(fp, nullptr, true)),
        io(fp, MediaAgent()) {
    streams[0].id = mxfrecordtest::kVideo;
    streams[0].label = M::picEsElem;
    streams[0].essence = pic;
    streams[1].id = mxfrecordtest::kAudio;
    streams[1].label = M::auEsElem;
    streams[1].essence = snd;
    root->setIndexSize(1);
    header = root->createSmd(0);
    MxfPartPackNode* after = header;
    for (Stream& s : streams) {
      MxfSourcePkgNode* src = header->createSourcePkg();
      s.ix = root->addLockedEncodeIndexer(true);
      MxfEsContainerInfoNode* ecd = header->addContainerInfo(src, M::UmidPicture, *s.ix);
      auto* desc = new MxfFileDescNode(src, s.label == M::picEsElem ? M::CDCIEssenceDescriptor
                                                                      : M::GenericSoundEssenceDescriptor);
      src->setPackageUmid(ecd->getLinkedPackage());
      desc->setSampleRate(M::Rational(mxfrecordtest::kRate, 1));
      s.writer = new EssenceWriter(*fp, s.essence);
      M::ElemInfoInit init(s.id, s.writer->anchor);
      init.label = s.label;
      init.affinity = M::alwaysVbe;
      init.size = static_cast<unsigned>(s.essence.units[0].size());
      // A second's essence with its keys and lengths.
      init.bitrate = (init.size + 20) * 8 * mxfrecordtest::kRate;
      EXPECT_TRUE(s.ix->addElem(init, false));
      s.ix->setWrapType(M::frameWrap);
      MxfPartPackNode* body = new MxfBodyPartNode(after);
      auto* segment = new MxfIndexTableNode(*body, *s.ix);
      (void)segment;
      s.gc = new MxfGcWriterNode(*body, *s.ix, nullptr);
      new MxfDynFillerNode(body, 0);
      after = body;
    }
  }

  bool start() {
    for (Stream& s : streams) {
      if (!s.ix->initInternalIndex()) return false;
    }
    root->createComplete();
    for (Stream& s : streams)
      if (!s.gc->createComplete(s.ix->getGcSizeIncrement())) return false;
    if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad) return false;
    // The creating thread lets the streams go.
    for (Stream& s : streams) s.ix->getLok().unlock();
    return true;
  }

  // The file's layout again, under every indexer's lock and the object's.
  bool relayout() {
    for (unsigned i = 0; i < root->getIndexerCount(); ++i) order.taking(static_cast<int>(i));
    root->lockIndexers();
    order.taking(LockOrder::kObject);
    obj.lock();
    bool const ok = !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad;
    obj.unlock();
    order.released(LockOrder::kObject);
    root->unlockIndexers();
    for (unsigned i = root->getIndexerCount(); i-- > 0;) order.released(static_cast<int>(i));
    return ok;
  }

  // One stream's thread: each edit unit as the lookups add it, under the
  // stream's lock: room first; when that changed the file's layout, the
  // new partition takes its place (under every lock, the stream's let go
  // meanwhile) before the element is added.
  void record(Stream& s) {
    int const rank = rankOf(*root, s.ix);
    for (unsigned eu = 0; eu < kUnits && !s.failures; ++eu) {
      bool relayoutNeeded = false;
      bool ok;
      {
        order.taking(rank);
        VexmarPosix::ScopeLock<MxfIndexer::Lock> own(s.ix->getLok());
        unsigned const before = heldBy(*root, obj);
        ok = s.ix->addCapacityLokd(eu, obj);
        if (heldBy(*root, obj) != before) ++lockLeaks;
        if (ok && s.ix->actionNeeded()) {
          s.ix->clearStateLokd();
          relayoutNeeded = true;
          if (eu > 0) ++s.grown;
        }
      }
      order.released(rank);
      if (ok && relayoutNeeded) ok = relayout();
      if (ok) {
        order.taking(rank);
        VexmarPosix::ScopeLock<MxfIndexer::Lock> own(s.ix->getLok());
        unsigned const before = heldBy(*root, obj);
        std::string const& v = s.essence.units[eu];
        SizeAndOffReq req(MediaAgent(), s.id, eu, 1, static_cast<int>(v.size()), 0, 0xC0, false);
        ok = s.ix->addSamplesLokd(req);
        if (heldBy(*root, obj) != before) ++lockLeaks;
        order.released(rank);
      }
      if (!ok) {
        ++s.failures;
        s.failedAt = eu;
      }
    }
    std::lock_guard<std::mutex> g(doneMutex);
    ++done;
    doneCv.notify_all();
  }

  // Both threads; false when they did not finish within the limit.
  bool recordBoth() {
    std::thread a([this] { record(streams[0]); });
    std::thread b([this] { record(streams[1]); });
    bool finished;
    {
      std::unique_lock<std::mutex> g(doneMutex);
      finished = doneCv.wait_for(g, std::chrono::seconds(120), [this] { return done == 2; });
    }
    if (!finished) {
      // A deadlock: the threads cannot be joined.
      a.detach();
      b.detach();
      return false;
    }
    a.join();
    b.join();
    return true;
  }

  bool finish() {
    root->lockIndexers();
    bool ok = !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad && io.writeTree(root.get());
    root->cauterize();
    ok = ok && !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad && io.writeTree(root.get());
    root->unlockIndexers();
    fp->flush(false);
    fp->close();
    return ok;
  }

  AutoRefPtr<BasicFileIO> fp;
  AutoPtr<MxfRootNode> root;
  MxfIo io;
  MxfPartPackNode* header = nullptr;
  Stream streams[2];
  VexmarPosix::JMultiLock<VexmarPosix::JMutex> obj;
  LockOrder order;
  std::atomic<unsigned> lockLeaks{0};
  std::mutex doneMutex;
  std::condition_variable doneCv;
  unsigned done = 0;
};

Essence made(unsigned size, char seed) {
  Essence e;
  for (unsigned eu = 0; eu < kUnits; ++eu) {
    std::string u(size + (eu % 5) * 7, '\0');
    for (unsigned i = 0; i < u.size(); ++i) u[i] = static_cast<char>(seed + eu * 31 + i);
    e.units.push_back(u);
  }
  return e;
}

}  // namespace mxfrecordthreads_test_detail

TEST(MxfRecordThreadsTest, TwoStreamsRecordedFromTwoThreadsThroughPartitionGrowth) {
  using namespace mxfrecordthreads_test_detail;
  Essence const pic = made(3000, 'p'), snd = made(960, 's');
  vxtest::TempDir dir;
  std::string const path = dir / "threads.mxf";
  for (unsigned run = 0; run < 100; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    vxtest::LogCapture log;
    std::vector<unsigned long long> picAt, sndAt;
    {
      TwoStreamRun r(path, pic, snd);
      ASSERT_TRUE(r.start());
      ASSERT_TRUE(r.recordBoth()) << "deadlock";
      // Both streams grew (moved on to new partitions) while recording.
      EXPECT_GE(r.streams[0].grown, 1u);
      EXPECT_GE(r.streams[1].grown, 1u);
      EXPECT_EQ(0u, r.streams[0].failures) << "at eu " << r.streams[0].failedAt << log.bare();
      EXPECT_EQ(0u, r.streams[1].failures) << "at eu " << r.streams[1].failedAt << log.bare();
      EXPECT_EQ(0u, r.order.violations.load());
      EXPECT_EQ(0u, r.lockLeaks.load());
      ASSERT_TRUE(r.finish()) << log.bare();
      EXPECT_EQ(0u, r.streams[0].writer->faults);
      EXPECT_EQ(0u, r.streams[1].writer->faults);
      picAt = r.streams[0].writer->offsets;
      sndAt = r.streams[1].writer->offsets;
    }
    ASSERT_EQ(kUnits, picAt.size());
    ASSERT_EQ(kUnits, sndAt.size());
    std::string const file = vxtest::readFile(path);
    for (unsigned eu = 0; eu < kUnits; ++eu) {
      ASSERT_EQ(pic.units[eu], file.substr(picAt[eu], pic.units[eu].size())) << "picture " << eu;
      ASSERT_EQ(snd.units[eu], file.substr(sndAt[eu], snd.units[eu].size())) << "sound " << eu;
    }
    if (HasFailure()) {
      ADD_FAILURE() << log.bare();
      break;
    }
  }
}
