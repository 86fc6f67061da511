// The system item stream of a new file (the CP pack and package set of the
// RDD 9 styles, the GC system set of the others) as the elements it leaves
// in the stream's indexer; the special readers a media object offers reads
// to; and the constant header, whose reads run through the media object on
// a real file and complete on the I/O completion threads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/gc/mxfsysitem.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfsysstream.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "obuftest.h"
#include "streams/obuf.h"
#include "vxtest.h"

namespace mxfsysstream_test {

using M = MxfTypes;
typedef BridgeHook<BasicIOTypes::ReadNotify const&, bool> ReadHook;

// An object built directly also holds the reference of the cache of open
// objects: both go when the holder ends.
struct SysObj {
  SysObj(AutoRefPtr<BasicFileIO> file, MxfFormatStyle style) : obj(new MxfMediaObj(file, style, true)) {}
  ~SysObj() {
    obj->release();
    obj->release();
  }
  MxfMediaObj* operator->() const { return obj; }
  MxfMediaObj& operator*() const { return *obj; }
  MxfMediaObj* obj;
};

// ---- the system stream ----

// The header metadata of a new file and the locked indexer of its system
// item stream.
struct SysStreamFile {
  explicit SysStreamFile(MxfFormatStyle style)
      : fp(new FsFileIO("sysstream", (dir / "sys.mxf").c_str(), BasicIOTypes::cr)),
        root(new MxfRootNode(fp, nullptr, true)), obj(AutoRefPtr<BasicFileIO>(), style) {
    header = root->createSmd(512);
    ix = root->addLockedEncodeIndexer(true);
  }
  ~SysStreamFile() {
    if (ix->getLok().isLockedTask()) ix->getLok().unlock();
  }

  vxtest::TempDir dir;
  AutoRefPtr<BasicFileIO> fp;
  AutoPtr<MxfRootNode> root;
  SysObj obj;
  MxfPartPackNode* header = nullptr;
  MxfIndexer* ix = nullptr;
};

TEST(MxfSysStreamTest, TheStyleChoosesTheSystemElements) {
  struct Case {
    MxfFormatStyle style;
    bool cp;
  } const cases[] = {
      {mxfStyleRdd9, true},     {mxfStyleLowLatencyRdd9, true}, {mxfStyleRdd9Legacy, true},
      {mxfStyleGeneric, false}, {mxfStyleEvtr, false},          {mxfStyleAs02_2011, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.style);
    SysStreamFile f(c.style);
    MxfSystemStream stream(*f.obj);
    EXPECT_EQ(nullptr, stream.getSysElem());
    ASSERT_TRUE(stream.initEncode(*f.ix));
    EXPECT_EQ(f.ix, stream.getIndexer());
    ASSERT_NE(nullptr, stream.getSysElem());
    EXPECT_EQ(c.cp, stream.getPkgElem() != nullptr);
    ASSERT_TRUE(stream.createKlv(*f.header));

    M::ElemInfoXtraVec const& elems = f.ix->getElemInfoVec();
    ASSERT_EQ(c.cp ? 2u : 1u, elems.size());
    EXPECT_TRUE(elems.hasTimecodeItem());
    M::ElemInfoXtra const& first = elems[0];
    EXPECT_TRUE(first.id == stream.getSysElem()->getId());
    EXPECT_EQ(M::alwaysCbe, first.affinity);
    EXPECT_EQ(0u, first.bitrate);
    EXPECT_EQ(0u, first.padSize);
    EXPECT_FALSE(first.pad());
    EXPECT_EQ(nullptr, first.offsetCb.get());
    ASSERT_NE(nullptr, first.node.get());
    EXPECT_EQ(first.node->getValueLength(), first.size());
    if (!c.cp) {
      // One GC system set whose timecode array holds one timecode.
      auto const* set = dynamic_cast<MxfGcSysMetaSetNode const*>(first.node.get());
      ASSERT_NE(nullptr, set);
      EXPECT_EQ(M::gcScheme1, first.id.getSysSchemeId());
      EXPECT_EQ(20u, first.size());
      continue;
    }
    // The pack: the movie's rate, the generic container label, picture and
    // sound present.
    auto const* pack = dynamic_cast<MxfCpSysMetadataPack const*>(first.node.get());
    ASSERT_NE(nullptr, pack);
    EXPECT_EQ(M::cpScheme1, first.id.getSysSchemeId());
    EXPECT_EQ(57u, first.size());
    EXPECT_TRUE(pack->hasElem(MxfCpSysMetadataPack::pictureItem));
    EXPECT_TRUE(pack->hasElem(MxfCpSysMetadataPack::soundItem));
    MxfCpSysMetadataPack reference;
    reference.setRate(f.obj->getMxfVideoRate());
    EXPECT_EQ(reference.getRate(), pack->getRate());

    // The package set pads the system item: 472 value bytes less the
    // pack's and its own (a 50-byte set beside the 57-byte pack leaves 365).
    M::ElemInfoXtra const& second = elems[1];
    EXPECT_TRUE(second.id == stream.getPkgElem()->getId());
    ASSERT_NE(nullptr, dynamic_cast<MxfCpSysMetaSetNode const*>(second.node.get()));
    EXPECT_EQ(M::alwaysCbe, second.affinity);
    EXPECT_TRUE(second.pad());
    EXPECT_EQ(second.node->getValueLength(), second.size());
    EXPECT_EQ(472u - first.node->getValueLength() - second.node->getValueLength(), second.padSize);
  }
}

TEST(MxfSysStreamTest, NoElementsWithoutInitEncode) {
  SysStreamFile f(mxfStyleRdd9);
  MxfSystemStream stream(*f.obj);
  EXPECT_FALSE(stream.createKlv(*f.header));
  EXPECT_EQ(0u, f.ix->getElemInfoVec().size());
  EXPECT_EQ(0u, f.obj->getElemIds().size());
}

// ---- special readers ----

// Takes reads of its clip when it is willing, counting them; the reads
// are never completed.
class CountingReader : public SpecialReader {
public:
  CountingReader(MediaIdRec* id, unsigned track, unsigned clip, bool willing)
      : SpecialReader(id, track, clip), willing_(willing) {}
  OpResult vaRead(MxfMediaObj const&, MediaReadReq const&) const override {
    ++reads;
    return OpResult();
  }
  bool vIsHandled(MediaReadReq const&) const override { return willing_; }
  mutable std::atomic<unsigned> reads{0};

private:
  bool willing_;
};

// Collects read completions; waits on them.
class HeaderReadSink {
public:
  struct Notice {
    std::string bytes;
    bool hasBuffer;
    int error;
    void const* tag;
  };
  HeaderReadSink() : anchor(*this, &HeaderReadSink::done) {}
  bool done(BasicIOTypes::ReadNotify const& n) {
    Notice got{obuftest::bytesOf(n.obuf), n.obuf != nullptr, n.error, n.tag};
    obufFree(n.obuf);
    std::lock_guard<std::mutex> l(mu_);
    notices_.push_back(got);
    cv_.notify_all();
    return true;
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return notices_.size() >= n; });
  }
  std::vector<Notice> notices() const {
    std::lock_guard<std::mutex> l(mu_);
    return notices_;
  }
  MediaReadReq request(MediaSampleInMovie const& s, void const* tag) const {
    return MediaReadReq(anchor, 0, tag, false, false, s);
  }
  BridgeAnchor<HeaderReadSink, BasicIOTypes::ReadNotify const&, bool> anchor;

private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Notice> notices_;
};

// Written with plain writes; the bytes vary with their position.
constexpr unsigned kFileSize = 4u << 20;
std::string fileBytes(unsigned size) {
  std::string s;
  s.reserve(size);
  for (unsigned i = 0; i < size; ++i) s.push_back(static_cast<char>('!' + (i * 7 + i / 997) % 90));
  return s;
}

// Asks the system to forget the file's cached pages, so that reads of it
// wait for the disk and complete on the I/O threads (where the pages stay,
// as on a memory file system, they complete at once: the same results).
void dropCachedPages(std::string const& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// The track 0 with its clip 0 that the reads below name: the object reads
// only the tracks it has.
void giveTrack(MxfMediaObj& obj) {
  MediaClipParam param;
  MxfTrackDesc* track = obj.addTrack(new MxfTrackDesc(obj, param));
  track->addClip(new MxfMediaClip(*track, param));
}

// A media object over a file of the size given, and samples of its track
// 0, clip 0.
struct HeaderFile {
  explicit HeaderFile(unsigned size = kFileSize) : bytes(fileBytes(size)) {
    obuftest::ensurePools();
    vxtest::writeFile(path, bytes);
    dropCachedPages(path);
    AutoRefPtr<BasicFileIO> f(new FsFileIO("constheader", path.c_str(), BasicIOTypes::ro));
    f->open();
    obj.reset(new SysObj(f, mxfStyleGeneric));
    giveTrack(**obj);
    id = (*obj)->getMediaId(0);
  }
  ~HeaderFile() { obj.reset(); }

  MediaSampleInMovie sample(unsigned long long offset0, unsigned size0, unsigned long long offset1 = 0,
                            unsigned size1 = 0, unsigned track = 0, unsigned clip = 0) const {
    MediaSampleInMovie s(MediaAgent(), id, track, clip, (*obj)->getPathId());
    s.set(1, 0, offset0, size0, 0, false);
    if (size1) {
      s.numChunks = 2;
      s.chunks[1].offset = offset1;
      s.chunks[1].size = size1;
      s.info.setSize(size0 + size1);
    }
    return s;
  }
  void registerReader(SpecialReader& r) {
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold((*obj)->getLok());
    (*obj)->registerReaderLokd(r);
  }
  void unregisterReader(SpecialReader& r) {
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold((*obj)->getLok());
    (*obj)->unregisterReaderLokd(r);
  }
  MxfMediaObj& media() const { return **obj; }

  vxtest::TempDir dir;
  std::string const path = dir / "plain.bin";
  std::string const bytes;
  std::unique_ptr<SysObj> obj;
  MediaIdRec* id = nullptr;
};

TEST(MxfSpecialReaderTest, AReaderTakesTheReadsOfItsClip) {
  HeaderFile f(4096);
  CountingReader reader(f.id, 1, 2, true);
  CountingReader unwilling(f.id, 1, 2, false);
  int other = 0;
  struct Case {
    char const* what;
    MediaIdRec* id;
    unsigned track, clip;
    bool taken;
  } const cases[] = {
      {"its clip", f.id, 1, 2, true},
      {"another media file", reinterpret_cast<MediaIdRec*>(&other), 1, 2, false},
      {"another track", f.id, 0, 2, false},
      {"another clip", f.id, 1, 0, false},
  };
  HeaderReadSink sink;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MediaSampleInMovie s = f.sample(0, 10, 0, 0, c.track, c.clip);
    s.mediaId = c.id;
    EXPECT_EQ(c.taken, reader.isHandled(sink.request(s, nullptr)));
    EXPECT_FALSE(unwilling.isHandled(sink.request(s, nullptr)));
  }
}

TEST(MxfSpecialReaderTest, AReaderOfALookupTakesItsClipsPlace) {
  HeaderFile f(4096);
  MediaClipParam param;
  MxfTrackDesc* second = f.media().addTrack(new MxfTrackDesc(f.media(), param));
  second->addClip(new MxfMediaClip(*second, param));
  MxfClipDesc* clip = second->addClip(new MxfMediaClip(*second, param));
  clip->setMediaId(f.id);
  clip->setLookup(new MxfNullMediaLookup(*clip));
  struct OfLookup : SpecialReader {
    using SpecialReader::SpecialReader;
    OpResult vaRead(MxfMediaObj const&, MediaReadReq const&) const override { return OpResult(); }
  } const made(*clip->getMxfLookup());
  EXPECT_EQ(f.id, made.getMediaId());
  EXPECT_EQ(1u, made.getTrackIndex());
  EXPECT_EQ(1u, made.getClipIndex());
}

TEST(MxfSpecialReaderTest, TheObjectOffersAReadToTheFirstReaderThatTakesIt) {
  HeaderFile f(4096);
  CountingReader a(f.id, 0, 0, true), b(f.id, 0, 0, true), unwilling(f.id, 0, 0, false);
  HeaderReadSink sink;
  MediaSampleInMovie s = f.sample(40, 8);
  auto readOnce = [&] { return f.media().vaRead(sink.request(s, nullptr)).success(); };

  f.registerReader(unwilling);
  f.registerReader(a);
  f.registerReader(b);
  f.registerReader(a);   // not added twice
  EXPECT_EQ(3u, f.media().getSpecialReaderCount());
  ASSERT_TRUE(readOnce());
  EXPECT_EQ(1u, a.reads.load());
  EXPECT_EQ(0u, b.reads.load());

  // Without a, b is the first; a registered again comes after b.
  f.unregisterReader(a);
  EXPECT_EQ(2u, f.media().getSpecialReaderCount());
  ASSERT_TRUE(readOnce());
  EXPECT_EQ(1u, b.reads.load());
  f.registerReader(a);
  ASSERT_TRUE(readOnce());
  EXPECT_EQ(2u, b.reads.load());
  EXPECT_EQ(1u, a.reads.load());

  // Nobody takes it: the read goes to the file.
  f.unregisterReader(a);
  f.unregisterReader(b);
  ASSERT_TRUE(readOnce());
  ASSERT_TRUE(sink.waitFor(1));
  EXPECT_EQ(f.bytes.substr(40, 8), sink.notices()[0].bytes);
  EXPECT_EQ(0u, unwilling.reads.load());
  f.unregisterReader(unwilling);
  EXPECT_EQ(0u, f.media().getSpecialReaderCount());
}

// ---- constant header ----

constexpr unsigned long long kHeaderAt = 100;
std::string const kHeader = "HEADER-KEPT-IN-MEMORY";
constexpr unsigned kRest = 300;

// Where the rest of read i lies: right after the header range, then 1 MB
// further for each later read, so that no read finds another's bytes in
// the file's cache.
unsigned long long restAt(unsigned i) { return kHeaderAt + kHeader.size() + i * (1ull << 20); }

// A constant header for the range at kHeaderAt, track 0, clip 0.
AutoPtr<ConstantHeader> constantHeader(MediaIdRec* id, unsigned budget) {
  return AutoPtr<ConstantHeader>(
      new ConstantHeader(id, 0, 0, kHeaderAt, static_cast<unsigned>(kHeader.size()), obuftest::obufOf(kHeader), budget));
}

TEST(MxfConstantHeaderTest, OnlyTwoRangeReadsOfItsRangeAreTaken) {
  HeaderFile f(4096);
  AutoPtr<ConstantHeader> ch = constantHeader(f.id, 1);
  unsigned const n = static_cast<unsigned>(kHeader.size());
  struct Case {
    char const* what;
    MediaSampleInMovie sample;
    bool taken;
  } const cases[] = {
      {"header range, then the rest", f.sample(kHeaderAt, n, kHeaderAt + n, kRest), true},
      {"one range", f.sample(kHeaderAt, n), false},
      {"first range elsewhere", f.sample(kHeaderAt + 1, n, kHeaderAt + n, kRest), false},
      {"first range of another size", f.sample(kHeaderAt, n + 1, kHeaderAt + n, kRest), false},
  };
  HeaderReadSink sink;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.taken, ch->isHandled(sink.request(c.sample, nullptr)));
  }
  ConstantHeader empty(f.id, 0, 0, kHeaderAt, n, nullptr, 1);
  EXPECT_FALSE(empty.isHandled(sink.request(cases[0].sample, nullptr)));
}

TEST(MxfConstantHeaderTest, TheHeaderComesFromMemoryAndTheRestFromTheFile) {
  HeaderFile f;
  AutoPtr<ConstantHeader> ch = constantHeader(f.id, 2);
  f.registerReader(*ch);
  unsigned const n = static_cast<unsigned>(kHeader.size());
  HeaderReadSink sink;
  // More reads than records: the third waits for one of the first two.
  int tags[3];
  for (unsigned i = 0; i < 3; ++i) {
    MediaSampleInMovie s = f.sample(kHeaderAt, n, restAt(i), kRest);
    OpResult r = f.media().vaRead(sink.request(s, &tags[i]));
    ASSERT_TRUE(r.success()) << r.getCode();
  }
  ASSERT_TRUE(sink.waitFor(3));
  std::vector<HeaderReadSink::Notice> got = sink.notices();
  ASSERT_EQ(3u, got.size());
  std::vector<void const*> seen;
  for (HeaderReadSink::Notice const& g : got) {
    seen.push_back(g.tag);
    unsigned const i = static_cast<unsigned>(static_cast<int const*>(g.tag) - tags);
    ASSERT_LT(i, 3u);
    EXPECT_EQ(0, g.error);
    EXPECT_EQ(kHeader + f.bytes.substr(restAt(i), kRest), g.bytes);
  }
  for (int& t : tags) EXPECT_EQ(1, std::count(seen.begin(), seen.end(), &t));
  f.unregisterReader(*ch);
}

// Fails or refuses the reads of the file.
class RefusingFile : public FsFileIO {
public:
  explicit RefusingFile(std::string const& path) : FsFileIO("constheader", path.c_str(), BasicIOTypes::ro) {}
  bool read(ReadReq const& req) override {
    if (failWith != 0) {
      req.hook->callCb(BasicIOTypes::ReadNotify(req.tag, failWith));
      return true;
    }
    return FsFileIO::read(req);
  }
  using FsFileIO::read;
  std::atomic<int> failWith{0};
};

TEST(MxfConstantHeaderTest, FailuresReachTheCallerWithoutTheHeader) {
  HeaderFile f;
  unsigned const n = static_cast<unsigned>(kHeader.size());
  RefusingFile* file = new RefusingFile(f.path);
  AutoRefPtr<BasicFileIO> fp(file);
  fp->open();
  SysObj obj(fp, mxfStyleGeneric);
  giveTrack(*obj);
  MediaIdRec* id = obj->getMediaId(0);
  AutoPtr<ConstantHeader> ch = constantHeader(id, 1);
  {
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(obj->getLok());
    obj->registerReaderLokd(*ch);
  }
  MediaSampleInMovie s = f.sample(kHeaderAt, n, kHeaderAt + n, kRest);
  s.mediaId = id;
  s.pathId = obj->getPathId();

  // A failed read: its status, no header.
  HeaderReadSink failed;
  int tag = 0;
  file->failWith = 5;
  ASSERT_TRUE(obj->vaRead(failed.request(s, &tag)).success());
  ASSERT_TRUE(failed.waitFor(1));
  EXPECT_EQ(5, failed.notices()[0].error);
  EXPECT_FALSE(failed.notices()[0].hasBuffer);
  EXPECT_EQ(&tag, failed.notices()[0].tag);
  file->failWith = 0;

  // A read the object refuses (past the file's end) gives its record back
  // at once: the next one does not wait for it.
  MediaSampleInMovie beyond = s;
  beyond.chunks[1].offset = kFileSize + (1u << 20);
  HeaderReadSink never;
  OpResult refused = obj->vaRead(never.request(beyond, &tag));
  EXPECT_FALSE(refused.success());
  refused.discard();
  std::future<ConstantHeader::OrigReadInfo*> next =
      std::async(std::launch::async, [&] { return ch->allocInfo(nullptr, nullptr); });
  if (next.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the refused read kept its record";
    ch->freeInfo(new ConstantHeader::OrigReadInfo());
  }
  ch->freeInfo(next.get());

  // The header cannot be put in front of what was read: status -1 and no
  // buffer for the caller.
  HeaderReadSink lost;
  ConstantHeader::OrigReadInfo* info = ch->allocInfo(lost.anchor, &tag);
  EXPECT_TRUE(ch->vaReadCb(BasicIOTypes::ReadNotify(static_cast<vendrix_OBUF*>(nullptr), info)));
  ASSERT_EQ(1u, lost.notices().size());
  EXPECT_EQ(-1, lost.notices()[0].error);
  EXPECT_FALSE(lost.notices()[0].hasBuffer);
  EXPECT_EQ(&tag, lost.notices()[0].tag);
  {
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(obj->getLok());
    obj->unregisterReaderLokd(*ch);
  }
}

// Holds the first one-range read of its clip until released; lets the
// later ones go to the file at once.
class GateReader : public SpecialReader {
public:
  GateReader(MediaIdRec* id, std::atomic<bool> const& released)
      : SpecialReader(id, 0, 0), released_(released) {}
  OpResult vaRead(MxfMediaObj const& obj, MediaReadReq const& request) const override {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!held_) {
        held_.reset(new MediaReadReq(request));
        cv_.notify_all();
        return OpResult();
      }
      passedAfterRelease_.push_back(released_.load());
    }
    return obj.MediaObj::vaRead(request);
  }
  bool vIsHandled(MediaReadReq const& request) const override { return request.sample.numChunks == 1; }
  bool waitHeld() const {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return held_ != nullptr; });
  }
  OpResult release(MxfMediaObj const& obj) const {
    std::lock_guard<std::mutex> l(mu_);
    return obj.MediaObj::vaRead(*held_);
  }
  std::vector<bool> passed() const {
    std::lock_guard<std::mutex> l(mu_);
    return passedAfterRelease_;
  }

private:
  std::atomic<bool> const& released_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::unique_ptr<MediaReadReq> held_;
  mutable std::vector<bool> passedAfterRelease_;
};

// Whether the thread sleeps (waits) now.
bool threadSleeps(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

TEST(MxfConstantHeaderTest, WithABudgetOfOneASecondReaderWaitsForTheFirstToComplete) {
  HeaderFile f;
  AutoPtr<ConstantHeader> ch = constantHeader(f.id, 1);
  std::atomic<bool> released{false};
  GateReader gate(f.id, released);
  f.registerReader(*ch);
  f.registerReader(gate);
  unsigned const n = static_cast<unsigned>(kHeader.size());
  MediaSampleInMovie s1 = f.sample(kHeaderAt, n, restAt(1), kRest);
  MediaSampleInMovie s2 = f.sample(kHeaderAt, n, restAt(2), kRest);
  HeaderReadSink sink;
  int firstTag = 1, secondTag = 2;

  // The first read takes the only record and is held in flight.
  ASSERT_TRUE(f.media().vaRead(sink.request(s1, &firstTag)).success());
  ASSERT_TRUE(gate.waitHeld());

  std::atomic<long> tid{0};
  std::thread second([&] {
    tid = static_cast<long>(syscall(SYS_gettid));
    EXPECT_TRUE(f.media().vaRead(sink.request(s2, &secondTag)).success());
  });
  // Until it waits for the record.
  EXPECT_TRUE(vxtest::eventually([&] { return tid.load() != 0 && threadSleeps(tid.load()); }, 20000));
  EXPECT_TRUE(gate.passed().empty());

  released = true;
  ASSERT_TRUE(gate.release(f.media()).success());
  ASSERT_TRUE(sink.waitFor(2));
  second.join();
  std::vector<HeaderReadSink::Notice> got = sink.notices();
  ASSERT_EQ(2u, got.size());
  EXPECT_NE(got[0].tag, got[1].tag);
  for (HeaderReadSink::Notice const& g : got)
    EXPECT_EQ(kHeader + f.bytes.substr(restAt(g.tag == &firstTag ? 1 : 2), kRest), g.bytes);
  // The second reached the file only after the first was let go.
  EXPECT_EQ(std::vector<bool>{true}, gate.passed());
  f.unregisterReader(gate);
  f.unregisterReader(*ch);
}

}  // namespace mxfsysstream_test
