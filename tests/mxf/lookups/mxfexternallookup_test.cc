// External and null lookups: a wrapper whose descriptor names its essence
// file through a locator. Files are opened through the framework's cache
// of open objects with a small test opener for ".mxf" that builds the
// media object's skeleton: a wrapper (a text file "locator <name>") gets
// one DNxHD picture clip whose lookup the reading factory makes; an
// essence stand-in ("clips <n>") gets n DNxHD clips; any other file is
// parsed as MXF and its essence clip gets a lookup over the file's
// indexer. Shown: the locator rules (beside the movie, local paths, URLs
// only on the wrapper's own server), recursion through locators, the
// ambiguous match, the forwarding to the target's lookup on an ffmpeg
// OP-Atom file, what the wrapper's clip and track take over after
// assembly, and the references given back when the lookup goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "media/mediaobjimpl.h"
#include "media/registrar_scope.h"
#include "media/mediapersist.h"
#include "mediatrackdesc.h"
#include "mxf/lookups/mxfexternallookup.h"
#include "mxf/lookups/mxflookupfactory.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxflookupfactory_testutil.h"
#include "mxflookupreal_testutil.h"
#include "obuftest.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"
#include "vxtest.h"

namespace mxfexternallookup_test {

using M = MxfTypes;
using mxflookupfactorytest::Attached;
using mxflookupfactorytest::DescKind;
using mxflookupfactorytest::DescSpec;

// The lookup of an essence clip in these tests: with an indexer, the
// indexer's answer for the request's edit unit; without one, sample n is
// 1000 bytes at 1000 n. It counts what the external lookup hands on.
class IndexLookup : public MxfMediaLookup {
public:
  IndexLookup(MxfClipDesc& clip, MxfIndexer* ix) : MxfMediaLookup(clip), ix_(ix) {}
  IndexLookup(MxfClipDesc& clip, MxfFileDescNode const& desc, MxfIndexer* ix)
      : MxfMediaLookup(clip, desc, desc.getEsContainer()), ix_(ix) {}

  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override {
    result = OpResult();
    if (request.sample < 0) return false;
    unsigned long long offset = 1000ull * static_cast<unsigned long long>(request.sample);
    unsigned size = 1000;
    if (ix_) {
      SizeAndOff found;
      if (!mxflookupreal::find(*ix_, request.agent, ix_->getElemInfoVec()[0].id,
                               static_cast<unsigned long long>(request.sample), request.count, readKl, found))
        return false;
      offset = found.offset;
      size = static_cast<unsigned>(found.size);
    }
    sample.reset();
    sample.sampleCount = request.count;
    sample.sample = sample.dataSample = static_cast<unsigned long long>(request.sample);
    sample.numChunks = 1;
    sample.chunks[0].offset = offset;
    sample.chunks[0].size = size;
    return true;
  }
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override {
    result = OpResult();
    sample.reset();
    sample.sampleCount = request.count;
    sample.sample = request.sample;
    sample.numChunks = 1;
    sample.chunks[0].offset = 4096 + 1000 * request.sample;
    sample.chunks[0].size = 1000;
    ++added;
    return true;
  }
  OpResult init() override { return OpResult(); }
  bool assemblyDone() override { return true; }
  OpResult createKlv(MxfClipDesc&, MxfTrackSet&) override {
    ++klvMade;
    return OpResult();
  }
  OpResult updateKlv(MxfClipDesc&) const override {
    ++klvUpdated;
    return OpResult();
  }
  OpResult createComplete() override { return OpResult(); }
  void notifyWrite(MediaSampleInMovie const&) override { ++notified; }
  MxfTypes::Rational getPreferredRate() const override { return MxfTypes::Rational(25, 1); }
  void giveElemId(MxfElemIdInfo* info) { elemIdInfo_ = info; }

  mutable unsigned klvMade = 0, klvUpdated = 0, notified = 0, added = 0;

private:
  MxfIndexer* ix_;
};

// ---- the test opener ----

// Every object the opener made, with one reference of the test's own.
std::vector<MxfMediaObj*>& openedObjs() {
  static std::vector<MxfMediaObj*> v;
  return v;
}

std::string firstLine(std::string const& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

MxfPrefaceNode* prefaceOf(MxfRootNode& root) {
  for (MxfNode* p = root.getChild(); p; p = p->getSibling())
    if (p->isPartition())
      if (auto* pre = dynamic_cast<MxfPrefaceNode*>(p->getChild(M::Preface))) return pre;
  return nullptr;
}

// The essence clip of a parsed MXF file, with a lookup over its indexer.
void addParsedClip(MxfMediaObj& obj, std::string const& path) {
  mxflookupreal::Parsed parsed(path);
  MxfPrefaceNode* preface = parsed.root.get() ? prefaceOf(*parsed.root) : nullptr;
  MxfSourcePkgNode* src = preface ? preface->getContentStore()->getSourcePkg(nullptr) : nullptr;
  auto* desc = src ? dynamic_cast<MxfFileDescNode*>(src->getDescriptor()) : nullptr;
  if (!desc || !parsed.ix) return;
  Attached a = mxflookupfactorytest::addClip(obj, dataTypeVideo, MxfClipDesc::getEncoding(*desc));
  a.clip->setLookup(new IndexLookup(*a.clip, *desc, parsed.ix));
  obj.setRoot(parsed.root, true);
}

MediaObj* openTestFile(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  std::string const path = file->getPath();
  std::string const head = firstLine(path);
  auto* obj = new MxfMediaObj(file, mxfStyleGeneric, false);
  if (head.rfind("locator ", 0) == 0) {
    DescSpec spec;
    spec.container = M::DnxHDMap;
    std::string const name = head.substr(8);
    spec.locator = name.c_str();
    mxflookupfactorytest::readLookup(mxflookupfactorytest::addReadingClip(*obj, dataTypeVideo, spec));
  } else if (head.rfind("clips ", 0) == 0) {
    for (int n = std::stoi(head.substr(6)); n > 0; --n) {
      Attached a = mxflookupfactorytest::addClip(*obj, dataTypeVideo, encodingDnxhd);
      a.clip->setLookup(new IndexLookup(*a.clip, nullptr));
    }
  } else {
    addParsedClip(*obj, path);
  }
  obj->preserve();
  openedObjs().push_back(obj);
  result = OpResult();
  return obj;
}

// The opener for ".mxf", for one test: registered on entry; on exit the
// test's references go and the cache of open objects is emptied.
class TestOpener {
public:
  TestOpener() {
    MediaReaderDesc d;
    d.type = fileTypeMxf;
    d.open = openTestFile;
    MediaObj::registerOpener(d, 0);
  }
  ~TestOpener() {
    std::vector<OsPathId> ids;
    for (MxfMediaObj* o : openedObjs()) {
      ids.push_back(o->getPathId());
      o->release();
    }
    openedObjs().clear();
    // A wrapper holds the file its locator names: each flush lets go of
    // one more link of a chain.
    for (unsigned pass = 0; pass <= MxfLookupFactory::kMaxLocatorDepth + 2; ++pass) {
      MediaObj::flushAll(nullptr);
      bool cached = false;
      for (OsPathId id : ids)
        if (MediaObj* o = MediaObj::getOpenObj(id)) {
          cached = true;
          o->release();
        }
      if (!cached) break;
    }
  }
  TestOpener(TestOpener const&) = delete;
  TestOpener& operator=(TestOpener const&) = delete;

  // The object the opener made for the path (null: none).
  static MxfMediaObj* made(std::string const& path) {
    for (MxfMediaObj* o : openedObjs())
      if (path == o->getPath(nullptr)) return o;
    return nullptr;
  }

private:
  mediatest::ScopedRegistrars registrars_;
};

// The first clip of the first track.
MxfClipDesc* firstClip(MediaObj* obj) {
  auto* track = obj ? dynamic_cast<MxfTrackDesc*>(obj->getTrack(0u)) : nullptr;
  return track ? track->getMxfClip(0) : nullptr;
}

MxfMediaLookup* lookupOf(MediaObj* obj) {
  MxfClipDesc* clip = firstClip(obj);
  return clip ? clip->getMxfLookup() : nullptr;
}

// A wrapper built directly at path whose picture descriptor names
// locator, with the clip's lookup made by the reading factory.
struct Wrapper {
  Wrapper(std::string const& path, char const* locator, M::KnownLabel container = M::DnxHDMap)
      : obj(mxflookupfactorytest::newObj(path)) {
    DescSpec spec;
    spec.container = container;
    spec.locator = locator;
    a = mxflookupfactorytest::addReadingClip(*obj, dataTypeVideo, spec);
    lookup = mxflookupfactorytest::readLookup(a);
  }
  AutoReleasePtr<MxfMediaObj> obj;
  Attached a;
  MxfMediaLookup* lookup = nullptr;
};

bool isNull(MxfMediaLookup const* l) { return l && typeid(*l) == typeid(MxfNullMediaLookup); }

MediaPlayReq playReq(long long sample) { return MediaPlayReq(sample, 1, MediaAgent(), false); }

}  // namespace mxfexternallookup_test

using mxfexternallookup_test::TestOpener;

TEST(MxfExternalLookupTest, WhereALocatorLeads) {
  using namespace mxfexternallookup_test;
  vxtest::TempDir dir;
  TestOpener opener;
  dir.file("essence.mxf", "clips 1\n");
  dir.file("two.mxf", "clips 2\n");
  // An AS-02 bundle keeps its essence files in a folder beside the wrapper.
  ASSERT_EQ(0, mkdir((dir / "media").c_str(), 0755));
  dir.file("media/v0.mxf", "clips 1\n");
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  std::string const absolute = dir / "essence.mxf";
  struct Case {
    char const* name;
    std::string wrapper;   // the wrapper's path
    char const* locator;
    char const* outcome;   // "external", "null", or the lookup class the label gives
    char const* message;   // a text the log shows ("": none expected)
    char const* hidden;    // a text the log must not show
  } const cases[] = {
      {"relative, beside the movie", dir / "w.mxf", "essence.mxf", "external", "", nullptr},
      {"relative, in a folder beside the movie", dir / "w.mxf", "media/v0.mxf", "external", "", nullptr},
      {"absolute path inside the movie's folder", dir / "w.mxf", absolute.c_str(), "external", "", nullptr},
      // A local file outside the movie's folder tree (and the allowed
      // roots) is never opened.
      {"absolute path outside the movie's folder", "/elsewhere/w.mxf", absolute.c_str(), "null",
       "is outside the movie's folder and the allowed roots", nullptr},
      {"a way out of the movie's folder", dir / "media/w.mxf", "../../etc/e.mxf", "null",
       "is outside the movie's folder and the allowed roots", nullptr},
      {"no such file", dir / "w.mxf", "missing.mxf", "null", ": cannot load external mxf: ", nullptr},
      {"the wrapper itself", dir / "w.mxf", "w.mxf", "null",
       "Infinite recursion found: wrapper and essence path are identical - ", nullptr},
      {"two matching clips", dir / "w.mxf", "two.mxf", "null", ": ambiguous or non-matching clips in external mxf: ",
       nullptr},
      {"not an MXF file: the label decides", dir / "w.mxf", "essence.wav", "MxfMpegVideoLookup", "", nullptr},
      {"a URL for a local wrapper", dir / "w.mxf", "ftp://ann:secret@media.example/e.mxf", "null",
       "is not on the wrapper's own server", "secret"},
      {"another host", "ftp://ann:pw@media.example/dir/w.mxf", "ftp://ann:pw@other.example/dir/e.mxf", "null",
       "is not on the wrapper's own server", ":pw@"},
      {"another user", "ftp://ann:pw@media.example/dir/w.mxf", "ftp://bob:pw@media.example/dir/e.mxf", "null",
       "is not on the wrapper's own server", "bob"},
      {"another scheme", "ftp://ann:pw@media.example/dir/w.mxf", "sftp://ann@media.example/dir/e.mxf", "null",
       "is not on the wrapper's own server", "ann@"},
      // Tried, on the wrapper's own server: no back end serves ftp here.
      {"the wrapper's own server", "ftp://ann:pw@media.example/dir/w.mxf", "ftp://ann@media.example/dir/e.mxf",
       "null", "ftp://media.example/dir/e.mxf", ":pw@"},
      {"relative to a URL wrapper", "ftp://ann:pw@media.example/dir/w.mxf", "e.mxf", "null",
       ": cannot load external mxf: ftp://media.example/dir/e.mxf", "ann@"},
      {"a URL wrapper naming itself", "ftp://ann:pw@media.example/dir/w.mxf", "w.mxf", "null",
       "are identical - ftp://media.example/dir/w.mxf", "pw@"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::LogCapture log;
    bool const label = std::string(c.outcome) != "external" && std::string(c.outcome) != "null";
    Wrapper w(c.wrapper, c.locator, label ? M::d10Map : M::DnxHDMap);
    ASSERT_NE(nullptr, w.lookup);
    std::string const made = typeid(*w.lookup).name();
    if (std::string(c.outcome) == "external") {
      auto* ext = dynamic_cast<MxfExternalLookup*>(w.lookup);
      ASSERT_NE(nullptr, ext) << made << log.bare();
      std::string const target = std::string(c.locator).find('/') == 0 ? c.locator : dir / c.locator;
      EXPECT_EQ(firstClip(TestOpener::made(target)), ext->getTargetClip());
    } else if (std::string(c.outcome) == "null") {
      EXPECT_TRUE(isNull(w.lookup)) << made;
    } else {
      EXPECT_EQ(std::string(typeid(MxfMpegVideoLookup).name()), made);
    }
    if (*c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.bare();
    }
    if (c.hidden) {
      EXPECT_FALSE(log.has(c.hidden)) << log.bare();
    }
    EXPECT_FALSE(log.has("secret")) << log.bare();
  }
}

TEST(MxfExternalLookupTest, AmbiguousClipsReleaseTheOpenedFile) {
  using namespace mxfexternallookup_test;
  vxtest::TempDir dir;
  TestOpener opener;
  std::string const two = dir.file("two.mxf", "clips 2\n");
  vxtest::LogCapture log;
  Wrapper w(dir / "w.mxf", "two.mxf");
  EXPECT_TRUE(isNull(w.lookup));
  EXPECT_TRUE(log.has(dir / "w.mxf" + ": ambiguous or non-matching clips in external mxf: " + two)) << log.bare();
  // Only the cache and the test hold the file now.
  MxfMediaObj* opened = TestOpener::made(two);
  ASSERT_NE(nullptr, opened);
  EXPECT_EQ(2, opened->getReferenceCount());
}

TEST(MxfExternalLookupTest, WrappersNamingEachOtherEndWithANullLookup) {
  using namespace mxfexternallookup_test;
  vxtest::TempDir dir;
  TestOpener opener;
  std::string const a = dir.file("a.mxf", "locator b.mxf\n");
  std::string const b = dir.file("b.mxf", "locator a.mxf\n");
  vxtest::LogCapture log;
  OpResult r;
  // Opening a opens b, whose locator names a, which this thread is
  // opening: b's clip gets the null lookup instead of waiting for a.
  AutoReleasePtr<MediaObj> opened(MediaObj::openReader(a.c_str(), MediaObj::readOnlyMode, r));
  ASSERT_NE(nullptr, opened.get());
  EXPECT_TRUE(log.has("Infinite recursion found: wrapper and essence path are identical - " + a)) << log.bare();
  EXPECT_TRUE(isNull(lookupOf(TestOpener::made(b))));
  // a reaches b's clip, which has no essence.
  MxfClipDesc* clip = firstClip(opened.get());
  ASSERT_NE(nullptr, clip);
  EXPECT_TRUE(isNull(clip->getMxfLookup(MxfClipDesc::targetLookupOnly)));
  MediaSampleDesc sample;
  EXPECT_FALSE(clip->getMxfLookup()->getMediaOffset(playReq(0), sample, true, r));
  r.discard();
}

TEST(MxfExternalLookupTest, LocatorsAreFollowedAtMostEightWrappersDeep) {
  using namespace mxfexternallookup_test;
  vxtest::TempDir dir;
  TestOpener opener;
  // w0 names w1, ..., w9 names the essence.
  std::vector<std::string> w;
  for (unsigned i = 0; i < 10; ++i) w.push_back(dir.file("w" + std::to_string(i) + ".mxf", "locator w" + std::to_string(i + 1) + ".mxf\n"));
  dir.file("w10.mxf", "clips 1\n");
  vxtest::LogCapture log;
  OpResult r;
  AutoReleasePtr<MediaObj> opened(MediaObj::openReader(w[0].c_str(), MediaObj::readOnlyMode, r));
  ASSERT_NE(nullptr, opened.get());
  unsigned const depth = MxfLookupFactory::kMaxLocatorDepth;
  // w0 to w7 open the next wrapper; w8 would be the ninth wrapper opening
  // through a locator.
  for (unsigned i = 0; i < depth; ++i)
    EXPECT_NE(nullptr, dynamic_cast<MxfExternalLookup*>(lookupOf(TestOpener::made(w[i])))) << "w" << i;
  EXPECT_TRUE(isNull(lookupOf(TestOpener::made(w[depth]))));
  EXPECT_EQ(nullptr, TestOpener::made(w[depth + 1]));
  EXPECT_EQ(1u, log.count("Infinite recursion found: ")) << log.bare();
  EXPECT_TRUE(log.has("are identical - " + w[depth + 1])) << log.bare();
}

TEST(MxfExternalLookupTest, AWrapperReadsTheFramesOfAnOpAtomFile) {
  using namespace mxfexternallookup_test;
  mxflookupreal::Fixture const& fx = mxflookupreal::fixture("lk_atomv.mxf");
  std::string const essence = mxflookupreal::fixtureFile(fx.name);
  ASSERT_FALSE(essence.empty()) << "ffmpeg could not make " << fx.name;
  TestOpener opener;
  vxtest::LogCapture log;
  std::string const wrapperPath = mxflookupreal::fixtureDir() / "atom_wrapper.mxf";
  Wrapper w(wrapperPath, fx.name);
  auto* ext = dynamic_cast<MxfExternalLookup*>(w.lookup);
  ASSERT_NE(nullptr, ext) << typeid(*w.lookup).name() << log.bare();
  MxfMediaObj* target = TestOpener::made(essence);
  ASSERT_NE(nullptr, target);
  MxfMediaLookup* targetLookup = lookupOf(target);
  EXPECT_EQ(targetLookup, ext->getTargetLookup());
  EXPECT_EQ(firstClip(target), ext->getTargetClip());
  EXPECT_EQ(target, ext->getTargetObj().get());
  EXPECT_EQ(MxfTypes::Rational(25, 1), ext->getPreferredRate());
  EXPECT_TRUE(ext->init());
  EXPECT_TRUE(w.a.clip->hasExternalMxf());
  // The clip hands out its own lookup or the target's.
  EXPECT_EQ(ext, w.a.clip->getMxfLookup(MxfClipDesc::ownLookup));
  EXPECT_EQ(targetLookup, w.a.clip->getMxfLookup(MxfClipDesc::targetOrOwnLookup));
  EXPECT_EQ(targetLookup, w.a.clip->getMxfLookup(MxfClipDesc::targetLookupOnly));
  EXPECT_EQ(targetLookup, firstClip(target)->getMxfLookup(MxfClipDesc::targetOrOwnLookup));
  EXPECT_EQ(nullptr, firstClip(target)->getMxfLookup(MxfClipDesc::targetLookupOnly));

  // Every frame where ffprobe finds it; its bytes start a DNxHD frame.
  std::vector<mxflookupreal::Packet> packets = mxflookupreal::ffprobePackets(essence);
  ASSERT_EQ(fx.duration, packets.size());
  int fd = open(essence.c_str(), O_RDONLY);
  ASSERT_LE(0, fd);
  for (unsigned i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    MediaSampleDesc sample;
    OpResult r;
    ASSERT_TRUE(w.lookup->getMediaOffset(playReq(i), sample, true, r)) << vxtest::str(r.getNote() ? r.getNote()->toString() : AutoPtr<char>());
    EXPECT_EQ(packets[i].pos, sample.chunks[0].offset);
    EXPECT_EQ(packets[i].size, sample.chunks[0].size);
    unsigned char head[5] = {};
    ASSERT_EQ(5, pread(fd, head, 5, static_cast<off_t>(sample.chunks[0].offset)));
    EXPECT_EQ(0x00, head[0]);
    EXPECT_EQ(0x00, head[1]);
    EXPECT_EQ(0x02, head[2]);
    EXPECT_EQ(0x80, head[3]);
  }
  close(fd);
  MediaSampleDesc past;
  OpResult r;
  EXPECT_FALSE(w.lookup->getMediaOffset(playReq(static_cast<long long>(fx.duration)), past, true, r));
  r.discard();
}

TEST(MxfExternalLookupTest, TheLookupGivesBackTheExternalFile) {
  using namespace mxfexternallookup_test;
  vxtest::TempDir dir;
  TestOpener opener;
  std::string const essence = dir.file("essence.mxf", "clips 1\n");
  {
    Wrapper w(dir / "w.mxf", "essence.mxf");
    ASSERT_NE(nullptr, dynamic_cast<MxfExternalLookup*>(w.lookup));
    // The cache, the test, the reference the opening handed over and the
    // proxy's persistent reference.
    EXPECT_EQ(4, TestOpener::made(essence)->getReferenceCount());
  }
  EXPECT_EQ(2, TestOpener::made(essence)->getReferenceCount());
}

TEST(MxfExternalLookupTest, WithoutATarget) {
  using namespace mxfexternallookup_test;
  // A target object replaced (re-read by the cache) by one without the
  // target's track: the external lookup has no target track, clip or
  // lookup from then on.
  AutoReleasePtr<MxfMediaObj> essence = mxflookupfactorytest::newObj("/movies/essence.mxf", mxfStyleGeneric, true);
  // A writer whose header metadata exists already: recording samples
  // builds none.
  essence->setRoot(AutoPtr<MxfRootNode>(new MxfRootNode(AutoRefPtr<BasicFileIO>(), nullptr, true)), false);
  Attached src = mxflookupfactorytest::addClip(*essence, dataTypeVideo, encodingDnxhd);
  auto* targetLookup = new IndexLookup(*src.clip, nullptr);
  src.clip->setLookup(targetLookup);
  AutoReleasePtr<MxfMediaObj> wrapper = mxflookupfactorytest::newObj("/movies/wrapper.mxf", mxfStyleAs02, true);
  Attached a = mxflookupfactorytest::addClip(*wrapper, dataTypeVideo, encodingDnxhd);
  auto* ext = new MxfExternalLookup(*a.clip, *src.clip);
  a.clip->setLookup(ext);

  // With the target: forwarded.
  MediaSampleDesc sample;
  OpResult r;
  EXPECT_TRUE(ext->getMediaOffset(playReq(3), sample, true, r));
  EXPECT_EQ(3000u, sample.chunks[0].offset);
  EXPECT_TRUE(ext->updateParam());
  EXPECT_EQ(1u, targetLookup->klvUpdated);
  ext->notifyWrite(MediaSampleInMovie());
  EXPECT_EQ(1u, targetLookup->notified);
  MediaRecordReq record(7, 1, SampleInfo());
  EXPECT_TRUE(ext->addSamples(record, sample, r));
  EXPECT_TRUE(r);
  EXPECT_EQ(4096u + 7000u, sample.chunks[0].offset);
  EXPECT_EQ(1u, targetLookup->added);

  AutoReleasePtr<MxfMediaObj> reread = mxflookupfactorytest::newObj("/movies/essence.mxf", mxfStyleGeneric, true);
  essence->replaceWith(reread.get());
  EXPECT_EQ(nullptr, ext->getTargetLookup());
  EXPECT_EQ(nullptr, ext->getTargetTrack());
  EXPECT_EQ(nullptr, ext->getTargetClip());
  EXPECT_EQ(reread.get(), ext->getTargetObj().get());

  vxtest::LogCapture log;
  EXPECT_FALSE(ext->getMediaOffset(playReq(3), sample, true, r));
  EXPECT_EQ(OpResult::ErrorType, r.getType());
  EXPECT_EQ(1, r.getCode());
  r.discard();
  OpResult updated = ext->updateParam();
  EXPECT_EQ(OpResult::WarningType, updated.getType());
  EXPECT_EQ(1, updated.getCode());
  updated.discard();
  unsigned const flushes = reread->getFlushCount();
  ext->flushExternalMxf(true);
  EXPECT_EQ(flushes + 1, reread->getFlushCount());
  ext->closeExternalMxf(MediaAgent());
  ext->setRecordingExternalMxf(true);
  EXPECT_TRUE(reread->isRecording());
  ext->notifyWrite(MediaSampleInMovie());
  EXPECT_TRUE(log.has("no external target")) << log.bare();
  // Without its target the record is refused, naming the track.
  EXPECT_FALSE(ext->addSamples(record, sample, r));
  EXPECT_FALSE(r);
  EXPECT_NE(vxtest::textOf(r).find("the media file the track refers to is not open"), std::string::npos)
      << vxtest::textOf(r);
  r.discard();
  EXPECT_FALSE(ext->assemblyDone());
  MxfTrackSet set;
  OpResult made = ext->createKlv(*a.clip, set);
  EXPECT_EQ(OpResult::WarningType, made.getType());
  made.discard();
  OpResult init = ext->init();
  EXPECT_EQ(OpResult::WarningType, init.getType());
  EXPECT_EQ(1, init.getCode());
  init.discard();
  EXPECT_FALSE(ext->isOk());
  EXPECT_FALSE(a.clip->hasExternalMxf());
  EXPECT_EQ(MxfTypes::Rational(1, 1), ext->getPreferredRate());
  EXPECT_EQ(~0ull, ext->getIndexDuration());
  EXPECT_EQ(0u, ext->getBaseOffset());
  EXPECT_EQ(0u, ext->getFixedSize());
}

TEST(MxfExternalLookupTest, AssemblyTakesOverTheTargetsRatesAndCounts) {
  using namespace mxfexternallookup_test;
  struct Case {
    char const* name;
    unsigned ownBitrate;
    unsigned bPictCount, pPictCount, dnxhdId;
  } const cases[] = {
      {"everything", 0, 2, 3, 1237},
      {"counts of 0 are not copied", 0, 0, 0, 0},
      {"a clip with a bit rate keeps it", 5000000, 2, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    AutoReleasePtr<MxfMediaObj> essence = mxflookupfactorytest::newObj("/movies/essence.mxf", mxfStyleGeneric, true);
    Attached src = mxflookupfactorytest::addClip(*essence, dataTypeVideo, encodingMpeg);
    src.clip->setLookup(new IndexLookup(*src.clip, nullptr));
    src.clip->setBitsPerUnit(10);
    src.clip->setMaxBitsPerSample(2000000);
    src.clip->setBitrate(50000000);
    src.track->setLocalProperty(MediaProperty(MediaPropertyEnum::propBPictCount, c.bPictCount)).discard();
    src.track->setLocalProperty(MediaProperty(MediaPropertyEnum::propPPictCount, c.pPictCount)).discard();
    src.track->setLocalProperty(MediaProperty(MediaPropertyEnum::propDnxhdCompressionId, c.dnxhdId)).discard();
    AutoReleasePtr<MxfMediaObj> wrapper = mxflookupfactorytest::newObj("/movies/wrapper.mxf", mxfStyleGeneric, true);
    Attached a = mxflookupfactorytest::addClip(*wrapper, dataTypeVideo, encodingMpeg);
    a.clip->setBitrate(c.ownBitrate);
    auto* ext = new MxfExternalLookup(*a.clip, *src.clip);
    a.clip->setLookup(ext);
    EXPECT_TRUE(ext->assemblyDone());
    EXPECT_EQ(c.ownBitrate ? c.ownBitrate : 50000000u, a.clip->getBitrate());
    EXPECT_EQ(c.ownBitrate ? 0u : 10u, a.clip->getBitsPerUnit());
    EXPECT_EQ(c.ownBitrate ? 0u : 2000000u, a.clip->getMaxBitsPerSample());
    auto valueOf = [&](MediaPropertyEnum::Name n) {
      MediaProperty const* p = a.track->getProperty(n);
      return p ? p->uintValue() : 0u;
    };
    EXPECT_EQ(c.bPictCount, valueOf(MediaPropertyEnum::propBPictCount));
    EXPECT_EQ(c.pPictCount, valueOf(MediaPropertyEnum::propPPictCount));
    EXPECT_EQ(c.dnxhdId, valueOf(MediaPropertyEnum::propDnxhdCompressionId));
    // The B-picture count's user-data key is marked (attribute 1); a count
    // of 0 leaves the user data alone.
    UserDataSet const* ud = a.track->getUserData();
    if (c.bPictCount) {
      ASSERT_NE(nullptr, ud);
      EXPECT_TRUE(ud->hasAttributes(KnownKey(UserDataEnum::bPictCountKeyKind), UserDataEnum::softAttribute));
    } else {
      EXPECT_EQ(nullptr, ud);
    }
  }
}

TEST(MxfExternalLookupTest, TheTargetsKindBuildsTheWrappersMetadata) {
  using namespace mxfexternallookup_test;
  AutoReleasePtr<MxfMediaObj> essence = mxflookupfactorytest::newObj("/movies/essence.mxf", mxfStyleAs02Essence, true);
  Attached src = mxflookupfactorytest::addClip(*essence, dataTypeVideo, encodingDnxhd);
  auto* targetLookup = new IndexLookup(*src.clip, nullptr);
  src.clip->setLookup(targetLookup);
  AutoReleasePtr<MxfMediaObj> wrapper = mxflookupfactorytest::newObj("/movies/wrapper.mxf", mxfStyleAs02_2009, true);
  Attached a = mxflookupfactorytest::addClip(*wrapper, dataTypeVideo, encodingDnxhd);
  auto* ext = new MxfExternalLookup(*a.clip, *src.clip);
  a.clip->setLookup(ext);
  MxfTrackSet set;
  // Without the target's element id: nothing to name.
  OpResult r = ext->createKlv(*a.clip, set);
  EXPECT_EQ(OpResult::WarningType, r.getType());
  r.discard();
  EXPECT_EQ(0u, targetLookup->klvMade);
  MxfElemIdInfo* info = src.clip->registerId(M::gcPictureItem, M::EssenceElemType(0x05));
  ASSERT_NE(nullptr, info);
  targetLookup->giveElemId(info);
  EXPECT_TRUE(ext->createKlv(*a.clip, set));
  EXPECT_EQ(1u, targetLookup->klvMade);
  EXPECT_EQ(info->getId(), ext->getElemId());
}

TEST(MxfNullLookupTest, ReadsAndWritesFail) {
  using namespace mxfexternallookup_test;
  AutoReleasePtr<MxfMediaObj> obj = mxflookupfactorytest::newObj("/movies/null.mxf", mxfStyleGeneric, true);
  Attached a = mxflookupfactorytest::addClip(*obj, dataTypeVideo, encodingVbi);
  auto* null = new MxfNullMediaLookup(*a.clip);
  a.clip->setLookup(null);
  EXPECT_TRUE(null->init());
  EXPECT_TRUE(null->assemblyDone());
  EXPECT_EQ(MxfTypes::Rational(1, 1), null->getPreferredRate());
  // The search reports its failure itself; the caller's result stays.
  vxtest::DebugValue everyNote(opResultFilterLevel, 0);
  vxtest::LogCapture log;
  MediaSampleDesc sample;
  OpResult r;
  EXPECT_FALSE(null->getMediaOffset(playReq(0), sample, true, r));
  EXPECT_TRUE(r);
  EXPECT_TRUE(log.has("clip without usable essence")) << log.bare();
  MxfTrackSet set;
  OpResult made = null->createKlv(*a.clip, set);
  EXPECT_EQ(OpResult::WarningType, made.getType());
  EXPECT_EQ(1, made.getCode());
  made.discard();
  OpResult done = null->createComplete();
  EXPECT_EQ(OpResult::WarningType, done.getType());
  done.discard();
  // A write answers false and the buffer stays with the caller, who frees
  // it (the sanitizer build would report a double free or a leak).
  vendrix_OBUF* buffer = obuftest::obufOf("sample bytes");
  ASSERT_NE(nullptr, buffer);
  MediaSampleInMovie where;
  EXPECT_FALSE(null->write(where, buffer));
  EXPECT_EQ("sample bytes", obuftest::bytesOf(buffer));
  obufFree(buffer);
  MediaIoBuf io;
  EXPECT_FALSE(null->write(where, io));
  MediaReadReq::Hook unbound;
  MediaReadReq read(unbound, 0, nullptr, false, false, where);
  EXPECT_FALSE(null->read(read));
  EXPECT_FALSE(null->read(where, io));
  null->close(MediaAgent());
}
