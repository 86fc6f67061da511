// Sample reads of MXF movies on files that ffmpeg writes: which reads go
// straight to the file, which first bring their whole edit unit through the
// file's cache (and where that edit unit lies, by an independent walk of the
// file), how failures reach the caller, the special readers under
// concurrent reads, the synchronous read, the failed-read message and the
// red zone.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/msgclamp.h"
#include "media/readcompletionthread.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/mxfio.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/lookups/mxfexternallookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/media/mxfsysstream.h"
#include "mxf/tree/smpte377root.h"
#include "mxflookupfactory_testutil.h"
#include "mxflookupreal_testutil.h"
#include "obuftest.h"
#include "vxtest.h"

namespace mxfread_test {

// ---- fixtures, made once per run ----

struct Made {
  char const* name;
  char const* args;
};

// A long-GOP picture with sound and a system item (variable edit-unit
// sizes, indexed in the footer); D-10 (constant sizes, a system item);
// OP-Atom sound (3-byte edit units, no system item).
Made const kMade[] = {
    {"rd_vbe.mxf",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video -g 12 -bf 2 "
     "-c:a pcm_s16le -threads 1 -timecode 10:00:00:00 -f mxf"},
    {"rd_d10.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -vf pad=720:608:0:32 "
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
     "-rc_init_occupancy 2000000 -flags +ildct+ilme -top 1 -c:a pcm_s16le -f mxf_d10"},
    {"rd_atoma.mxf", "-f lavfi -i sine=sample_rate=48000 -t 1.2 -c:a pcm_s24le -f mxf_opatom"},
};

vxtest::TempDir& madeDir() {
  static vxtest::TempDir dir;
  return dir;
}

std::string made(std::string const& name) {
  static std::map<std::string, std::string> paths;
  auto it = paths.find(name);
  if (it != paths.end()) return it->second;
  std::string path;
  for (Made const& m : kMade)
    if (name == m.name) {
      std::string p = madeDir() / name;
      std::string cmd = "ffmpeg -v error -y " + std::string(m.args) + " '" + p + "' </dev/null";
      if (system(cmd.c_str()) == 0) path = p;
    }
  paths[name] = path;
  return path;
}

// The D-10 file cut inside its first edit unit: the index (read from the
// whole file) places edit units the cut file does not hold.
std::string cutFile() {
  static std::string path;
  if (!path.empty()) return path;
  std::string from = made("rd_d10.mxf");
  if (from.empty()) return "";
  path = madeDir() / "rd_d10_cut.mxf";
  vxtest::writeFile(path, vxtest::readFile(from).substr(0, 20000));
  return path;
}

// Where edit unit eu of a frame-wrapped file lies, by the python walk: from
// its first key to the next edit unit's first key. The essence keys carry
// 4-byte lengths in these files.
std::pair<unsigned long long, unsigned> walkedEditUnit(std::string const& path, unsigned eu) {
  std::vector<std::vector<mxflookupreal::Walked>> units = mxflookupreal::walkedElements(path);
  if (eu + 1 >= units.size() || units[eu].empty() || units[eu + 1].empty()) return {0, 0};
  unsigned long long const start = units[eu][0].offset - 20, next = units[eu + 1][0].offset - 20;
  return {start, static_cast<unsigned>(next - start)};
}

// ---- the object ----

// Records the reads asked of it; refuses them when told.
class WatchedFile : public FsFileIO {
public:
  explicit WatchedFile(std::string const& path) : FsFileIO("mxfread", path.c_str(), BasicIOTypes::ro) {}
  bool read(ReadReq const& req) override {
    {
      std::lock_guard<std::mutex> l(mu);
      asked.emplace_back(req.offset, req.size);
    }
    if (refuse) return false;
    return FsFileIO::read(req);
  }
  using FsFileIO::read;
  std::vector<std::pair<unsigned long long, unsigned>> reads() {
    std::lock_guard<std::mutex> l(mu);
    return asked;
  }
  void forget() {
    std::lock_guard<std::mutex> l(mu);
    asked.clear();
  }
  std::atomic<bool> refuse{false};

private:
  std::mutex mu;
  std::vector<std::pair<unsigned long long, unsigned>> asked;
};

// A movie of the file built directly: track 0 a picture at 25 frames a
// second, track 1 sound at 48 kHz, each with one clip on the file's
// essence indexer.
struct Reader {
  // The tree comes from treeFrom when given, else from the file itself.
  explicit Reader(std::string const& p, bool writable = false, bool withTree = true, std::string const& treeFrom = "")
      : path(p), bytes(vxtest::readFile(p)) {
    obuftest::ensurePools();
    file = new WatchedFile(path);
    AutoRefPtr<BasicFileIO> fp(file);
    fp->open();
    MxfIo io(treeFrom.empty() ? path.c_str() : treeFrom.c_str());
    MxfRootNode* root = withTree ? io.readTree(false) : nullptr;
    for (unsigned i = 0; root && i < root->getIndexerCount(); ++i)
      if (!ix && root->getIndexer(i)->getBodySid()) ix = root->getIndexer(i);
    obj = new MxfMediaObj(fp, mxfStyleGeneric, writable);
    obj->setRoot(AutoPtr<MxfRootNode>(root), true);
    id = obj->getMediaId(0);
    addTrack(dataTypeVideo, 25);
    addTrack(dataTypeAudio, 48000);
  }
  ~Reader() {
    obj->release();
    obj->release();
  }
  void addTrack(MediaDataType type, unsigned rate) {
    MediaClipParam param;
    param.dataType = type;
    param.videoRate = videoRate25;
    MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, param));
    MxfClipDesc* clip = track->addClip(new MxfMediaClip(*track, param));
    clip->setSampleRate(rate);
    clip->setMediaId(id);
    clip->setLookup(new MxfNullMediaLookup(*clip));
    clip->setIndex(ix);
  }
  // A sample whose place is known and whose timecode is not (so that the
  // object may still intercept it), or, with placed false, one not placed.
  MediaSampleInMovie sample(unsigned track, unsigned long long n, bool placed, unsigned long long off = 100,
                            unsigned size = 64, unsigned clip = 0) const {
    MediaSampleInMovie s(MediaAgent(), id, track, clip, obj->getPathId());
    s.set(1, n, off, size, 0, false);
    s.tcAvail = true;
    if (!placed) s.chunks[0].offset = MediaSampleDesc::kUnknownOffset;
    return s;
  }
  MediaSampleInMovie complete(unsigned long long off, unsigned size) const {
    MediaSampleInMovie s = sample(0, 0, true, off, size);
    s.tcAvail = false;
    return s;
  }

  std::string path, bytes;
  WatchedFile* file = nullptr;
  MxfIndexer* ix = nullptr;
  MxfMediaObj* obj = nullptr;
  MediaIdRec* id = nullptr;
};

// Collects read completions by tag; waits on them.
class Completions {
public:
  struct Notice {
    std::string bytes;
    int error;
  };
  Completions() : anchor(*this, &Completions::done) {}
  bool done(BasicIOTypes::ReadNotify const& n) {
    Notice got{obuftest::bytesOf(n.obuf), n.error};
    obufFree(n.obuf);
    std::lock_guard<std::mutex> l(mu_);
    byTag_[n.tag].push_back(got);
    ++count_;
    cv_.notify_all();
    return true;
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(60), [&] { return count_ >= n; });
  }
  std::map<void const*, std::vector<Notice>> byTag() const {
    std::lock_guard<std::mutex> l(mu_);
    return byTag_;
  }
  MediaReadReq request(MediaSampleInMovie const& s, void const* tag, MediaReadReq::Origin origin) const {
    MediaReadReq r(anchor, 0, tag, false, false, s);
    r.setOrigin(origin);
    return r;
  }
  BridgeAnchor<Completions, BasicIOTypes::ReadNotify const&, bool> anchor;

private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<void const*, std::vector<Notice>> byTag_;
  size_t count_ = 0;
};

constexpr unsigned long long kNone64 = ~0ull;
constexpr int kNoNotice = -100;   // the caller's hook is not called
constexpr int kEditUnit = -1;     // the read asked of the file is the edit unit's

TEST(MxfReadTest, ReadsGoToTheFileOrBringTheirEditUnitFirst) {
  std::string const vbe = made("rd_vbe.mxf"), d10 = made("rd_d10.mxf"), atom = made("rd_atoma.mxf");
  std::string const cut = cutFile();
  ASSERT_FALSE(vbe.empty() || d10.empty() || atom.empty() || cut.empty());
  std::pair<unsigned long long, unsigned> const vbeUnit10 = walkedEditUnit(vbe, 10);
  ASSERT_NE(0u, vbeUnit10.second);
  // OP-Atom sound: one KLV whose value holds 3-byte edit units.
  std::vector<std::vector<mxflookupreal::Walked>> const atomUnits = mxflookupreal::walkedElements(atom);
  ASSERT_FALSE(atomUnits.empty() || atomUnits[0].empty());
  std::pair<unsigned long long, unsigned> const atomUnit50{atomUnits[0][0].offset + 3 * 50, 3};

  struct Case {
    char const* what;
    std::string path;
    MediaSampleInMovie (*sample)(Reader const&);
    MediaReadReq::Origin origin;
    bool refuse;
    int code;                                     // of vaRead's result
    std::pair<unsigned long long, unsigned> read;  // asked of the file; size 0: nothing
    int notice;                                   // the hook's error, or kNoNotice
  };
  auto const ext = MediaReadReq::originExternal;
  auto const internal = MediaReadReq::originInternal;
  std::pair<unsigned long long, unsigned> const own{100, 64}, none{0, 0};
  Case const cases[] = {
      {"track 3 of two", vbe, [](Reader const& r) { return r.sample(3, 10, true); }, ext, false, 1, none, kNoNotice},
      {"clip 1 of one", vbe, [](Reader const& r) { return r.sample(0, 10, true, 100, 64, 1); }, ext, false, 1, none,
       kNoNotice},
      {"a complete sample", vbe, [](Reader const& r) { return r.complete(100, 64); }, ext, false, 0, own, 0},
      {"from the completion service", vbe, [](Reader const& r) { return r.sample(0, 10, true); }, internal, false, 0,
       own, 0},
      // The service runs the caller's read again only for movies in the
      // cache of open objects; this one is not, so it answers 1.
      {"an edit unit of variable size", vbe, [](Reader const& r) { return r.sample(0, 10, true); }, ext, false, 0,
       vbeUnit10, 1},
      {"an edit unit not indexed yet", vbe, [](Reader const& r) { return r.sample(0, 60, true); }, ext, false, 0, own,
       0},
      {"the intercepted read fails", vbe, [](Reader const& r) { return r.sample(0, 10, true); }, ext, true, 0,
       vbeUnit10, 3},
      // 96000 samples at 48 kHz are 2 s, 50 frames at 25 a second.
      {"sound sample 96000", atom, [](Reader const& r) { return r.sample(1, 96000, false); }, ext, false, 0,
       atomUnit50, 1},
      {"an edit unit past the file's end", cut, [](Reader const& r) { return r.sample(0, 0, true); }, ext, false, 0,
       own, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.path, false, true, c.path == cut ? d10 : "");
    ASSERT_NE(nullptr, r.ix);
    r.file->refuse = c.refuse;
    Completions sink;
    int tag = 0;
    MediaSampleInMovie const s = c.sample(r);
    OpResult result = r.obj->vaRead(sink.request(s, &tag, c.origin));
    EXPECT_EQ(c.code, result.getCode());
    if (c.code == 1) {
      EXPECT_EQ(OpResult::ErrorType, result.getType());
      if (s.track >= 2) {
        EXPECT_STREQ("requested read from track 3, but only have 2 tracks", result.getNote()->getText());
      }
    }
    result.discard();
    std::vector<std::pair<unsigned long long, unsigned>> asked = r.file->reads();
    typedef std::vector<std::pair<unsigned long long, unsigned>> Reads;
    EXPECT_EQ(c.read.second == 0 ? Reads() : Reads{c.read}, asked);
    if (c.notice == kNoNotice) {
      EXPECT_TRUE(sink.byTag().empty());
      continue;
    }
    ASSERT_TRUE(sink.waitFor(1));
    std::vector<Completions::Notice> got = sink.byTag()[&tag];
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.notice, got[0].error);
    if (c.notice == 0) {
      EXPECT_EQ(r.bytes.substr(c.read.first, c.read.second), got[0].bytes);
    }
  }
}

TEST(MxfReadTest, AFailureNotifiedToTheReadCallbackReachesTheCaller) {
  Reader r(made("rd_vbe.mxf"));
  Completions sink;
  int tag = 0;
  ReadCompletionThread& service = ReadCompletionThread::getRef();
  RedirectedReadHandler::Request* record =
      service.allocRequest(sink.request(r.sample(0, 10, true), &tag, MediaReadReq::originExternal));
  ASSERT_NE(nullptr, record);
  EXPECT_TRUE(r.obj->readCb(BasicIOTypes::ReadNotify(service.getHandle(record), 7)));
  ASSERT_TRUE(sink.waitFor(1));
  ASSERT_EQ(1u, sink.byTag()[&tag].size());
  EXPECT_EQ(7, sink.byTag()[&tag][0].error);
}

// Passes the reads of its clip to the file itself.
class PassingReader : public SpecialReader {
public:
  explicit PassingReader(MediaIdRec* id) : SpecialReader(id, 0, 0) {}
  OpResult vaRead(MxfMediaObj const& obj, MediaReadReq const& request) const override {
    ++taken;
    return obj.MediaObj::vaRead(request);
  }
  mutable std::atomic<unsigned> taken{0};
};

TEST(MxfReadTest, EveryReadCompletesOnceWhileSpecialReadersComeAndGo) {
  Reader r(made("rd_vbe.mxf"));
  ASSERT_NE(nullptr, r.ix);
  PassingReader first(r.id), second(r.id);
  constexpr unsigned kThreads = 8, kReads = 40;
  Completions sink;
  std::vector<int> tags(kThreads * kReads);
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (unsigned i = 0; !stop; ++i) {
      VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(r.obj->getLok());
      PassingReader& which = i % 2 ? first : second;
      if (i % 3) r.obj->registerReaderLokd(which);
      else r.obj->unregisterReaderLokd(which);
    }
  });
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < kThreads; ++t)
    readers.emplace_back([&, t] {
      for (unsigned i = 0; i < kReads; ++i) {
        unsigned const k = t * kReads + i;
        // Complete samples, and samples whose edit unit may be intercepted.
        MediaSampleInMovie s = i % 2 ? r.complete(64 * k, 64) : r.sample(0, k % 20, true, 64 * k, 64);
        OpResult result = r.obj->vaRead(sink.request(s, &tags[k], MediaReadReq::originExternal));
        EXPECT_TRUE(result.success());
      }
    });
  for (std::thread& t : readers) t.join();
  stop = true;
  toggler.join();
  {
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(r.obj->getLok());
    r.obj->unregisterReaderLokd(first);
    r.obj->unregisterReaderLokd(second);
  }
  ASSERT_TRUE(sink.waitFor(tags.size()));
  std::map<void const*, std::vector<Completions::Notice>> got = sink.byTag();
  EXPECT_EQ(tags.size(), got.size());
  for (int const& tag : tags) EXPECT_EQ(1u, got[&tag].size());
}

TEST(MxfReadTest, SynchronousReadsNameAnExistingTrack) {
  Reader r(made("rd_vbe.mxf"));
  MediaIoBuf buffer;
  OpResult missing = r.obj->vsRead(r.sample(2, 0, true), buffer);
  EXPECT_EQ(OpResult::WarningType, missing.getType());
  EXPECT_EQ(1, missing.getCode());
  missing.discard();
  ASSERT_TRUE(r.obj->vsRead(r.complete(300, 40), buffer).success());
  EXPECT_EQ(r.bytes.substr(300, 40), std::string(reinterpret_cast<char const*>(buffer.getMem()), buffer.size()));
}

TEST(MxfReadTest, AFailedReadIsReportedWithItsPath) {
  Reader r(made("rd_vbe.mxf"));
  r.file->refuse = true;
  struct Case {
    char const* what;
    unsigned bits;
    bool stack;
  } const cases[] = {{"rate-limited", 0, false}, {"at once with the stack", 1u << mxfDbgReadIntercept, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    unsigned const old = mxfDebug.get();
    mxfDebug.set(c.bits);
    vx_detail::msgClampRestartAll();
    Completions sink;
    int tag = 0;
    OpResult result;
    std::string out = vxtest::captured([&] {
      result = r.obj->vaRead(sink.request(r.complete(100, 64), &tag, MediaReadReq::originExternal));
    });
    mxfDebug.set(old);
    EXPECT_TRUE(result.failure());
    result.discard();
    EXPECT_NE(std::string::npos, out.find(r.path + " vaRead(")) << out;
    EXPECT_NE(std::string::npos, out.find(") fail complete")) << out;
    EXPECT_EQ(c.stack, out.find("stk: ") != std::string::npos) << out;
  }
}

TEST(MxfReadTest, SystemElementsGiveTheirEditUnitFromTheStartTimecode) {
  Reader r(made("rd_vbe.mxf"));
  ASSERT_NE(nullptr, r.ix);
  MxfTypes::ElemInfoXtra const* tc = r.ix->getElemInfoVec().getTcInfo();
  ASSERT_NE(nullptr, tc);
  // The timecode-carrying system element of edit unit 7, by the python walk.
  std::vector<std::vector<mxflookupreal::Walked>> const units = mxflookupreal::walkedElements(r.path);
  ASSERT_GT(units.size(), 7u);
  std::string value;
  for (mxflookupreal::Walked const& w : units[7])
    if (w.id() == tc->id) value = r.bytes.substr(w.offset, w.length);
  ASSERT_FALSE(value.empty());
  struct Case {
    char const* what;
    MxfTypes::SystemTimecode start;
    unsigned found;
    unsigned long long eu;
  } const cases[] = {
      {"counted from the start", MxfTypes::SystemTimecode(10, 0, 0, 0, false, 25, 0),
       MxfTypes::parsedTimecode | MxfTypes::parsedEditUnit, 7},
      {"a start after the element", MxfTypes::SystemTimecode(10, 0, 1, 0, false, 25, 0), MxfTypes::parsedTimecode,
       kNone64},
      {"no start", MxfTypes::SystemTimecode(), MxfTypes::parsedTimecode, kNone64},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    KlvBuffer buf(reinterpret_cast<unsigned char const*>(value.data()), static_cast<unsigned>(value.size()),
                  KlvBuffer::filledData, MediaAgent());
    MxfTypes::ElemParse parse(*tc, c.start, kNone64, MxfTypes::uncertain, buf, value.size());
    EXPECT_EQ(c.found, static_cast<unsigned>(r.obj->parseSystemElem(parse)));
    EXPECT_EQ(c.eu, parse.eu);
    EXPECT_EQ(10u * 3600 * 25 + 7, parse.timecode.getCounter(25));
    EXPECT_EQ(0u, buf.beginOffset()) << "the buffer is put back";
    EXPECT_EQ(value.size(), buf.nOccupied());
  }
}

TEST(MxfReadTest, TheFileOfAnAgentIsTheMoviesOwn) {
  Reader r(made("rd_vbe.mxf"));
  MxfTypes::FileForAgent request{MediaAgent()};
  ASSERT_TRUE(r.obj->fileForAgent(request));
  ASSERT_NE(nullptr, request.fp.get());
  EXPECT_TRUE(request.fp->isOpen());
  EXPECT_EQ(r.path, request.fp->getPath());

  // A movie without a file has none to give.
  MxfMediaObj* bare = new MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, false);
  MxfTypes::FileForAgent none{MediaAgent()};
  vxtest::captured([&] { EXPECT_FALSE(bare->fileForAgent(none)); });
  EXPECT_EQ(nullptr, none.fp.get());
  bare->release();
  bare->release();
}

TEST(MxfReadTest, ExternalEssenceListsTheMoviesThatHoldIt) {
  using namespace mxflookupfactorytest;
  AutoReleasePtr<MxfMediaObj> essence = newObj("/movies/essence.mxf", mxfStyleGeneric, false);
  Attached target = addClip(*essence, dataTypeVideo, encodingDnxhd);
  target.clip->setLookup(new MxfNullMediaLookup(*target.clip));
  AutoReleasePtr<MxfMediaObj> wrapper = newObj("/movies/wrapper.mxf", mxfStyleAs02, false);
  Attached own = addClip(*wrapper, dataTypeVideo, encodingDnxhd);
  own.clip->setLookup(new MxfNullMediaLookup(*own.clip));
  Attached ext = addClip(*wrapper, dataTypeAudio, encodingPcm);
  ext.clip->setLookup(new MxfExternalLookup(*ext.clip, *target.clip));
  EXPECT_EQ((std::list<MediaObj*>{essence.get()}), wrapper->getExternalRefMediaObj());
  EXPECT_TRUE(essence->getExternalRefMediaObj().empty());
}

TEST(MxfReadTest, TheRedZoneOfAFinishedFileIsEmpty) {
  std::string const path = made("rd_d10.mxf");
  struct Case {
    char const* what;
    bool writable, withTree, assumeWriting;
    MediaRedZone::ZoneType type;
  } const cases[] = {
      {"read only, written by nobody", false, true, false, MediaRedZone::zoneBytes},
      {"a writer without a tree", true, false, false, MediaRedZone::zoneWholeFile},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(path, c.writable, c.withTree);
    MediaRedZone zone = r.obj->getRedZone(c.assumeWriting);
    EXPECT_EQ(c.type, zone.getType());
    EXPECT_EQ(0u, zone.getBytes());
  }
}

}  // namespace mxfread_test
