// In-place edits of MXF movies that the writer made, reopened writable:
// in and out points as marks (on a track or in a Package Marker, with the
// header's growth checked first), the start timecode and the timecode of
// one frame, proxy and new UMIDs; and the reports the writer relies on
// (the edit rate of the video rate, the essence bit rate, the clip
// properties of a style).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdataset.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfwritee2e_testutil.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace mxfmovieedit_test_detail {

using namespace mxfwritee2e;
using M = MxfTypes;

// A generic-style copy of "op1a3.mxf" (MPEG-2 and two PCM tracks, 25
// frames), made once; "" when it could not be made.
std::string const& writerFile() {
  static vxtest::TempDir dir;
  static std::string const path = [] {
    std::string in = source("op1a3.mxf");
    if (in.empty()) return std::string();
    std::string out = dir / "made.mxf";
    return copyMovie(in, out, "generic").empty() ? out : std::string();
  }();
  return path;
}

// A copy of a file, open writable (or not) as an MXF movie.
struct Reopened {
  Reopened(std::string const& from, std::string const& to, MediaObj::ReadMode mode = MediaObj::readWriteMode)
      : path(to) {
    // A bundle is a directory, copied whole; its version file is named
    // after it.
    struct stat st;
    if (stat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto last = [](std::string const& p) { return p.substr(p.rfind('/') + 1); };
      vxtest::run("cp -r '" + from + "' '" + to + "' && mv '" + to + "/" + last(from) + ".mxf' '" + to + "/" + last(to) +
                  ".mxf'");
    } else
      vxtest::writeFile(to, vxtest::readFile(from));
    OpResult result;
    movie = MediaObj::openReader(to.c_str(), mode, result);
    why = text(result);
    obj = dynamic_cast<MxfMediaObj*>(movie);
  }
  ~Reopened() { close(); }
  void close() {
    // The owner's close writes a changed header and closes the file.
    if (movie) {
      OpResult closed = movie->close(nullptr, MediaAgent());
      EXPECT_EQ("", text(closed)) << path;
      movie->release();
    }
    movie = nullptr;
    obj = nullptr;
  }
  MxfRootNode* root() const { return obj ? obj->getRoot() : nullptr; }
  MxfMaterialPkgNode* material() const { return root() ? root()->getMaterialPkg() : nullptr; }
  MxfDynFillerNode* pad() const {
    MxfPartPackNode* p = root() ? root()->getSmdPartition() : nullptr;
    return p ? p->getThisPartitionPad() : nullptr;
  }
  MxfMediaMovieDesc& desc() const { return static_cast<MxfMediaMovieDesc&>(obj->getDesc()); }

  std::string path;
  MediaObj* movie = nullptr;
  MxfMediaObj* obj = nullptr;
  std::string why;
};


// An object built directly (no file), released with every reference.
struct Obj {
  explicit Obj(MxfFormatStyle style = mxfStyleGeneric, bool writable = true)
      : obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(), style, writable)) {}
  ~Obj() {
    while (obj->release() > 0) {
    }
  }
  Obj(Obj const&) = delete;
  Obj& operator=(Obj const&) = delete;
  MxfMediaObj* operator->() const { return obj; }
  MxfMediaObj* obj;
};

// A video track of the object whose one clip has the rate given (a track
// rate of videoRateUnknown leaves the clip's sample rate and ticks to
// tell it).
void addVideo(MxfMediaObj& obj, MediaVideoRate rate, unsigned sampleRate, unsigned ticks) {
  MediaClipParam c;
  c.encoding = encodingMpeg;
  c.dataType = dataTypeVideo;
  c.fileType = fileTypeMxf;
  c.videoRate = rate;
  c.sampleRate = sampleRate;
  c.ticksPerSample = ticks;
  MxfTrackDesc* track = obj.addTrack(new MxfTrackDesc(obj, c));
  MxfClipDesc* clip = track->addClip(new MxfMediaClip(*track, c));
  clip->setLookup(new MxfNullMediaLookup(*clip));
  EXPECT_TRUE(clip->MediaClipDesc::setParam(c));
}

// A UMID text whose instance octet (13) is the one given.
std::string umidText(unsigned instance) {
  char text[67];
  snprintf(text, sizeof text, "0x060A2B340101010501010D2313%02X0000%s", instance, "0123456789ABCDEF0123456789ABCDEF");
  return text;
}

std::string movieUmid(MxfMediaObj& obj) {
  char const* u = obj.getUmid();
  return u ? u : "";
}

std::string packageUmid(MxfMaterialPkgNode* material) {
  M::UmidPair const* id = material ? material->getPackageUmid() : nullptr;
  GenericUmid const umid = id ? id->getId() : GenericUmid();
  char const* text = umid.getStringValue();
  return text ? text : "";
}

// The note of a failed result as "W <code> <text>", marked handled; "ok"
// for success.
std::string outcome(OpResult result) {
  if (result.success()) return "ok";
  std::string out = std::string(result.getType() == OpResult::ErrorType ? "E " : "W ") + std::to_string(result.getCode());
  if (OpResult::Note* n = result.getNote())
    if (n->getText()) out += std::string(" ") + n->getText();
  result.discard();
  return out;
}

class MxfMovieEditTest : public ::testing::Test {
protected:
  void SetUp() override {
    forceMediaUtilLink();
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_FALSE(writerFile().empty());
  }
  vxtest::TempDir dir;
};


// ---- Select points ----

// What a row prepares in the tree before its edits.
enum class Prep { none, marker, packageMark, trackMark };

struct SelectStep {
  char op;   // 'i' setSelectIn, 'o' setSelectOut
  unsigned long long value;
  char const* outcome;
};

// Where the marks are after the edits.
enum class Where { none, marker, track };

TEST_F(MxfMovieEditTest, SelectPointsBecomeMarks) {
  struct Case {
    char const* what;
    MediaObj::ReadMode mode;
    unsigned encode;   // mxfPackageMarkerEncode
    Prep prep;
    bool noRoom;       // the header's pad keeps 50 bytes
    bool scale50;      // time scale 50, length and out point 200
    std::vector<SelectStep> steps;
    unsigned long long in, out;   // the description's points afterwards
    unsigned long long growth;    // bytes the pad gave
    Where where;
    long long markIn, markOut;    // at that place; -1 absent
    long long reopenIn, reopenOut;  // -1: not reopened
  } const cases[] = {
      {"a new Package Marker: 98 bytes", MediaObj::readWriteMode, 1, Prep::none, false, false,
       {{'i', 5, "ok"}}, 5, 25, 98, Where::marker, 5, -1, 5, 25},
      {"the second mark goes into the marker: 12 more", MediaObj::readWriteMode, 1, Prep::none, false, false,
       {{'i', 5, "ok"}, {'o', 20, "ok"}}, 5, 20, 110, Where::marker, 5, 20, 5, 20},
      {"encode 0: a track mark of 12 bytes", MediaObj::readWriteMode, 0, Prep::none, false, false,
       {{'i', 5, "ok"}, {'o', 20, "ok"}}, 5, 20, 24, Where::track, 5, 20, 5, 20},
      {"length + 100 is cut to the length", MediaObj::readWriteMode, 1, Prep::none, false, false,
       {{'o', 10, "ok"}, {'o', 125, "ok"}}, 0, 25, 98, Where::marker, -1, 25, 0, 25},
      {"out equal to in: W 11", MediaObj::readWriteMode, 1, Prep::none, false, false,
       {{'i', 10, "ok"}, {'o', 10, "W 11"}}, 10, 25, 98, Where::marker, 10, -1, 10, 25},
      {"in equal to out succeeds", MediaObj::readWriteMode, 1, Prep::none, false, false,
       {{'o', 10, "ok"}, {'i', 10, "ok"}}, 10, 10, 110, Where::marker, 10, 10, 10, 10},
      {"in at the length: W 11", MediaObj::readWriteMode, 1, Prep::none, false, false,
       {{'i', 25, "W 11"}}, 0, 25, 0, Where::none, -1, -1, -1, -1},
      {"not writable: an unchanged out succeeds, an unchanged in does not", MediaObj::readOnlyMode, 1, Prep::none,
       false, false, {{'o', 25, "ok"}, {'i', 0, "W 5"}, {'o', 10, "W 5"}}, 0, 25, 0, Where::none, -1, -1, -1, -1},
      {"an existing marker takes the mark; track and package marks go", MediaObj::readWriteMode, 0, Prep::marker,
       false, false, {{'i', 5, "ok"}}, 5, 25, 0, Where::marker, 5, -1, 5, 25},
      {"a package mark, encode 1: a new marker, the package mark goes", MediaObj::readWriteMode, 1,
       Prep::packageMark, false, false, {{'i', 5, "ok"}}, 5, 25, 86, Where::marker, 5, -1, 5, 25},
      {"a package mark, encode 0: the track, the package mark goes", MediaObj::readWriteMode, 0, Prep::packageMark,
       false, false, {{'i', 5, "ok"}}, 5, 25, 0, Where::track, 5, -1, 5, 25},
      {"a track mark, encode 0: the track again", MediaObj::readWriteMode, 0, Prep::trackMark, false, false,
       {{'i', 5, "ok"}}, 5, 25, 0, Where::track, 5, -1, 5, 25},
      {"no room: W 2, the tree unchanged", MediaObj::readWriteMode, 1, Prep::none, true, false,
       {{'i', 5, "W 2"}}, 0, 25, 0, Where::none, -1, -1, -1, -1},
      {"time scale 50, edit rate 25: 101 is mark 51", MediaObj::readWriteMode, 1, Prep::none, false, true,
       {{'i', 101, "ok"}}, 101, 200, 98, Where::marker, 51, -1, -1, -1},
  };
  unsigned n = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::DebugValue encode(mxfPackageMarkerEncode, c.encode);
    Reopened r(writerFile(), dir / ("select" + std::to_string(n++) + ".mxf"), c.mode);
    ASSERT_TRUE(r.obj) << r.why;
    ASSERT_EQ(25u, r.obj->getDesc().length);
    MxfMaterialPkgNode* material = r.material();
    ASSERT_TRUE(material);
    MxfTimeTrackNode* picture = r.obj->getNativeTrack(0)->getMatPkgTrk();
    ASSERT_TRUE(picture);
    ASSERT_EQ(M::pictEssenceTrack, picture->getDataDef());
    MxfDynFillerNode* pad = r.pad();
    ASSERT_TRUE(pad);
    MxfPartPackNode* const header = r.root()->getSmdPartition();
    switch (c.prep) {
    case Prep::none: break;
    case Prep::marker:
      material->addPackageMarker();
      picture->setMark(M::markIn, 1);
      material->setMark(M::markIn, 1);
      break;
    case Prep::packageMark: material->setMark(M::markIn, 1); break;
    case Prep::trackMark: picture->setMark(M::markIn, 1); break;
    }
    MxfPartPackNode* footer = nullptr;
    if (c.noRoom) {
      // The pad keeps less than a new marker needs, and the header
      // metadata cannot move to the footer: the file has none (as one whose
      // recording never finished).
      ASSERT_TRUE(pad->reserve(pad->getReserve() - 50, false));
      auto* last = dynamic_cast<MxfPartPackNode*>(r.root()->getLastChild());
      ASSERT_TRUE(last);
      ASSERT_EQ(MxfPartPackNode::typeFooter, last->getType());
      last->setType(MxfPartPackNode::typeBody);
      footer = last;
    }
    if (c.scale50) {
      r.obj->getDesc().timeScale = 50;
      r.obj->getDesc().length = 200;
      r.desc().storeSelectOut(200);
    }
    unsigned long long const before = pad->getReserve();
    for (SelectStep const& s : c.steps) {
      OpResult result = s.op == 'i' ? r.obj->getDesc().setSelectIn(s.value) : r.obj->getDesc().setSelectOut(s.value);
      EXPECT_EQ(s.outcome, outcome(result)) << s.op << " " << s.value;
    }
    EXPECT_EQ(c.in, r.desc().getSelectIn());
    EXPECT_EQ(c.out, r.desc().getSelectOut());
    EXPECT_EQ(c.growth, before - pad->getReserve());
    EXPECT_EQ(header, r.root()->getSmdPartition());
    EXPECT_EQ(header->getType(), r.root()->getSmdPartition()->getType());

    MxfPackageMarkerNode* marker = material->getPackageMarker();
    EXPECT_EQ(c.where == Where::marker, marker != nullptr);
    if (marker) {
      EXPECT_EQ(picture->getTrackId(), marker->getTrackId());
      EXPECT_EQ(c.markIn, marker->hasMarkIn() ? marker->getMarkIn() : -1);
      EXPECT_EQ(c.markOut, marker->hasMarkOut() ? marker->getMarkOut() : -1);
    }
    bool const onTrack = c.where == Where::track;
    EXPECT_EQ(onTrack ? c.markIn : -1, picture->hasMarkIn() ? picture->getMarkIn() : -1);
    EXPECT_EQ(onTrack ? c.markOut : -1, picture->hasMarkOut() ? picture->getMarkOut() : -1);
    if (c.steps.front().outcome == std::string("ok") || c.prep == Prep::none) {
      EXPECT_FALSE(material->hasMarkIn());
      EXPECT_FALSE(material->hasMarkOut());
    }
    for (unsigned t = 1; t < r.obj->getNumTracks(); ++t) {
      MxfTimeTrackNode* sound = r.obj->getNativeTrack(t)->getMatPkgTrk();
      EXPECT_FALSE(sound->hasMarkIn() || sound->hasMarkOut()) << "track " << t;
    }
    if (footer) footer->setType(MxfPartPackNode::typeFooter);
    if (c.reopenIn < 0) continue;
    r.close();
    Reopened back(r.path, dir / ("back" + std::to_string(n) + ".mxf"), MediaObj::readOnlyMode);
    ASSERT_TRUE(back.obj) << back.why;
    EXPECT_EQ(static_cast<unsigned long long>(c.reopenIn), back.desc().getSelectIn());
    EXPECT_EQ(static_cast<unsigned long long>(c.reopenOut), back.desc().getSelectOut());
    EXPECT_EQ("", decodeErrors(back.path));
  }
}

// The "operations" debug lines: the path, the point asked for, a cut to
// the length, and the outcome.
TEST_F(MxfMovieEditTest, OperationsDebugLines) {
  Reopened r(writerFile(), dir / "ops.mxf");
  ASSERT_TRUE(r.obj) << r.why;
  vxtest::LogCapture log;
  auto ops = vxtest::DebugValue::withBit(mxfDebug, mxfDbgOperations);
  EXPECT_TRUE(r.obj->setSelectIn(3));
  EXPECT_TRUE(r.obj->setSelectOut(40));
  EXPECT_EQ("W 11", outcome(r.obj->setSelectIn(30)));
  EXPECT_TRUE(log.has(r.path + ":setIn(3)==>ok\n")) << log.bare();
  EXPECT_TRUE(log.has(r.path + ":setOut(40,trim==>25)==>ok\n")) << log.bare();
  EXPECT_TRUE(log.has(r.path + ":setIn(30)==>fail\n")) << log.bare();
}

// Tracks that cannot carry a mark: without clips, or without a material
// track (a timecode track is skipped the same way).
TEST(MxfMovieEditSelect, NoTrackForTheMark) {
  Obj o;
  addVideo(*o.obj, videoRate25, 25, 1);
  MediaClipParam empty(encodingPcm, dataTypeAudio, videoRate25, 0, 0, AspectRatio());
  o->addTrack(new MxfTrackDesc(*o.obj, empty));
  o->getDesc().length = 100;
  static_cast<MxfMediaMovieDesc&>(o->getDesc()).storeSelectOut(100);
  EXPECT_EQ("W 1", outcome(o->setSelectIn(10)));
  EXPECT_EQ("W 1", outcome(o->setSelectOut(50)));
  EXPECT_EQ("W 1", outcome(o->setSelectLocked(M::PackageMarkInPos, 10)));
  EXPECT_EQ(0u, static_cast<MxfMediaMovieDesc&>(o->getDesc()).getSelectIn());
  EXPECT_EQ(100u, static_cast<MxfMediaMovieDesc&>(o->getDesc()).getSelectOut());
}

// ---- Timecode ----

TEST_F(MxfMovieEditTest, StartTimecodeReachesTheFile) {
  // The writer's file starts at 00:00:00:00.
  EXPECT_EQ("00:00:00:00", probeFormat(writerFile())["timecode"]);
  Reopened r(writerFile(), dir / "start.mxf");
  ASSERT_TRUE(r.obj) << r.why;
  EXPECT_EQ(0, r.obj->getTimecode().getCounter());
  EXPECT_TRUE(r.obj->setTimecode(MediaTimecode(1, 2, 3, 4, false, FixedPoint<16u>(25), 0)));
  MediaTimecode const now = r.obj->getTimecode();
  ASSERT_TRUE(now.isValid());
  EXPECT_EQ(((1 * 60 + 2) * 60 + 3) * 25 + 4, now.getCounter());
  EXPECT_EQ(25u, now.roundedHz());
  EXPECT_TRUE(r.obj->isModified());
  r.close();
  EXPECT_EQ("01:02:03:04", probeFormat(r.path)["timecode"]);
  // An invalid timecode leaves the movie without one.
  Obj o;
  EXPECT_TRUE(o->setTimecode(MediaTimecode()));
  EXPECT_FALSE(o->getTimecode().isValid());
}

// A copy with 275 frames, so that frame 250 exists; "" on failure.
std::string const& longFile() {
  static vxtest::TempDir dir;
  static std::string const path = [] {
    std::string in = dir / "long-src.mxf";
    std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 11 -c:v mpeg2video -g 1 "
                      "-pix_fmt yuv420p -b:v 1M -timecode 10:00:00:00 -f mxf '" + in + "' </dev/null";
    if (system(cmd.c_str()) != 0) return std::string();
    std::string out = dir / "long.mxf";
    return copyMovie(in, out, "generic").empty() ? out : std::string();
  }();
  return path;
}

TEST_F(MxfMovieEditTest, OneFrameTimecodeChangesOnlyItsSystemItem) {
  ASSERT_FALSE(longFile().empty());
  std::string const before = vxtest::readFile(longFile());
  std::string why;
  std::vector<Klv> const klvs = walk(longFile(), before, why);
  ASSERT_EQ("", why);
  // Where each content package's system items start and end.
  std::vector<std::pair<unsigned long long, unsigned long long>> system;
  for (size_t i = 0; i < klvs.size(); ++i) {
    if (!klvs[i].isSystemItem()) continue;
    if (i > 0 && klvs[i - 1].isSystemItem()) system.back().second = klvs[i].valueAt + klvs[i].length;
    else system.emplace_back(klvs[i].offset, klvs[i].valueAt + klvs[i].length);
  }
  ASSERT_EQ(275u, system.size());

  Reopened r(longFile(), dir / "frame.mxf");
  ASSERT_TRUE(r.obj) << r.why;
  MediaTimecode const start = r.obj->getTimecode();
  EXPECT_TRUE(r.obj->setTimecode(MediaAgent(), 250, MediaTimecode(1, 2, 3, 4, false, FixedPoint<16u>(25), 0)));
  EXPECT_EQ(start.getCounter(), r.obj->getTimecode().getCounter());
  EXPECT_FALSE(r.obj->isModified());
  r.close();
  std::string const listed = vxtest::run("cmp -l '" + longFile() + "' '" + r.path + "'");
  std::istringstream lines(listed);
  unsigned long long position;
  unsigned a, b;
  unsigned changes = 0;
  while (lines >> position >> a >> b) {
    ++changes;
    unsigned long long const at = position - 1;   // cmp counts from 1
    EXPECT_TRUE(at >= system[250].first && at < system[250].second) << "byte " << at << " changed";
  }
  EXPECT_GT(changes, 0u);
  EXPECT_EQ("", decodeErrors(r.path));

  // A movie opened read-only refuses, and its file stays as it was.
  Reopened ro(longFile(), dir / "frame-ro.mxf", MediaObj::readOnlyMode);
  ASSERT_TRUE(ro.obj) << ro.why;
  std::string const refused =
      outcome(ro.obj->setTimecode(MediaAgent(), 250, MediaTimecode(1, 2, 3, 4, false, FixedPoint<16u>(25), 0)));
  EXPECT_EQ(0u, refused.rfind("W 5 ", 0)) << refused;
  EXPECT_TRUE(vxtest::contains(refused, "is not open for writing")) << refused;
  ro.close();
  EXPECT_EQ(vxtest::readFile(longFile()), vxtest::readFile(ro.path));
}

// A start timecode of another rate than the file's timecode track is
// refused with the reason, and the file keeps its own; one of the track's
// rate reaches the first frame's system item too.
TEST_F(MxfMovieEditTest, StartTimecodeKeepsTheTracksRateAndTheFirstFrameFollows) {
  ASSERT_FALSE(longFile().empty());
  {
    Reopened r(longFile(), dir / "rate.mxf");
    ASSERT_TRUE(r.obj) << r.why;
    std::string const refused = outcome(r.obj->setTimecode(MediaTimecode(1, 2, 3, 4, true, FixedPoint<16u>(30), 0)));
    EXPECT_TRUE(vxtest::contains(refused, "does not fit the timecode track of 25 fps")) << refused;
    EXPECT_EQ(25u, r.obj->getTimecode().roundedHz());
    EXPECT_EQ("ok", outcome(r.obj->setTimecode(MediaTimecode(1, 2, 3, 4, false, FixedPoint<16u>(25), 0))));
  }
  Reopened again(dir / "rate.mxf", dir / "rate-read.mxf", MediaObj::readOnlyMode);
  ASSERT_TRUE(again.obj) << again.why;
  EXPECT_EQ(((1 * 60 + 2) * 60 + 3) * 25 + 4, again.obj->getTimecode().getCounter());
  MxfRootNode* root = again.root();
  ASSERT_NE(nullptr, root);
  MxfIndexer* ix = root->getIndexer(0u);
  ASSERT_NE(nullptr, ix);
  MxfClipDesc* clip = again.obj->getNativeTrack(0)->getMxfClip(0);
  ASSERT_NE(nullptr, clip);
  M::ElemId const id = clip->getMxfElemId();
  SizeAndOffReq request(MediaAgent(), id, 0, 1, 0, 0, 0, false);
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    ASSERT_TRUE(ix->findLokd(request, true));
  }
  ASSERT_TRUE(request.result.timecode.isValid());
  EXPECT_EQ(((1 * 60 + 2) * 60 + 3) * 25 + 4, static_cast<int>(request.result.timecode.getCounter(25)))
      << "the first frame's system item agrees with the start timecode";
}

// ---- UMIDs of a file ----

TEST_F(MxfMovieEditTest, ProxyAndNewUmid) {
  Reopened r(writerFile(), dir / "umid.mxf");
  ASSERT_TRUE(r.obj) << r.why;
  std::string const original = packageUmid(r.material());
  ASSERT_EQ(66u, original.size());

  Obj source, rollover;
  OpResult stored;
  ASSERT_TRUE(source->getMovieUserData().replace(
      AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, umidText(3).c_str())), stored));
  ASSERT_TRUE(rollover->getMovieUserData().replace(
      AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, umidText(255).c_str())), stored));
  EXPECT_EQ("W 2 umid instance rollover", outcome(r.obj->setProxyUmid(*rollover.obj)));
  EXPECT_EQ(original, packageUmid(r.material()));
  EXPECT_EQ("ok", outcome(r.obj->setProxyUmid(*source.obj)));
  EXPECT_EQ(umidText(4), packageUmid(r.material()));
  EXPECT_EQ(umidText(4), movieUmid(*r.obj));
  EXPECT_TRUE(r.obj->isModified());

  // A new UMID keeps the label (octets 0 to 10) and gets a new material
  // number.
  EXPECT_EQ("ok", outcome(r.obj->generateUmid()));
  std::string const fresh = packageUmid(r.material());
  ASSERT_EQ(66u, fresh.size());
  EXPECT_EQ(umidText(4).substr(0, 2 + 22), fresh.substr(0, 2 + 22));
  EXPECT_NE(umidText(4).substr(34), fresh.substr(34));
  EXPECT_EQ(fresh, movieUmid(*r.obj));
  r.close();
  std::string probed = probeFormat(r.path)["material_package_umid"];
  for (char& ch : probed) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(fresh.substr(2), probed.substr(2));
  // This library's reader sees the new UMID too.
  Reopened again(r.path, dir / "umid-again.mxf", MediaObj::readOnlyMode);
  ASSERT_TRUE(again.obj) << again.why;
  EXPECT_EQ(fresh, movieUmid(*again.obj));
  again.close();

  // Without a header partition's material package there is nothing to
  // change; a movie without a tree only loses its "umid".
  Obj bare;
  ASSERT_TRUE(bare->getMovieUserData().replace(
      AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, umidText(7).c_str())), stored));
  EXPECT_EQ("ok", outcome(bare->generateUmid()));
  EXPECT_EQ("", movieUmid(*bare.obj));
}

// ---- Edits on files of every style the writer makes ----

// The file of one style, reopened writable, takes a start timecode, a new
// UMID, a user-data value and one frame's timecode. Each edit either
// answers ok and reads back after the close, or is refused with a text
// that says why; the close never answers ok for an edit it did not write.
TEST_F(MxfMovieEditTest, EditsOnEveryStyleHappenOrSayWhy) {
  // mxfDefaultStyle's "rdd9" bit: the RDD 9 style written with an early
  // header, which no style name asks for.
  constexpr unsigned kDefaultRdd9 = 1u << 6;
  struct Row {
    char const* style;
    char const* source;  // one the style takes: D-10 keeps IMX pictures with AES3 sound only
    unsigned defaultStyle = 0;  // the writers' default style the name "generic" takes; 0 none
    char const* refusal = nullptr;  // why the style writes no file of the source; null: it writes one
  };
  // "d10" asks for the evtr style itself, "evtr" for its low-latency form;
  // an AS-02 2011 bundle (a directory) and an "as02" movie (the 2009 form)
  // refer to their essence files.
  Row const rows[] = {{"generic", "op1a3.mxf"},        {"lowLatency", "op1a3.mxf"}, {"rdd9", "op1a3.mxf"},
                      {"lowLatencyRdd9", "op1a3.mxf"}, {"rdd9Legacy", "op1a3.mxf"}, {"as02_essence", "op1a3.mxf"},
                      {"d10", "d10.mxf"},              {"lowLatencyEvtr", "d10.mxf"},
                      {"lowLatencyAmberfinProxy", "op1a3.mxf"}, {"as02_2011", "op1a3.mxf"},
                      {"evtr", "d10.mxf"}, {"amberfinProxy", "op1a3.mxf"},
                      {"xml", "op1a3.mxf", 0, "the xml style writes no tracks; this movie has 1 picture and 2 sound tracks"},
                      {"as02", "op1a3.mxf"}, {"generic", "op1a3.mxf", kDefaultRdd9}};
  for (Row const& row : rows) {
    std::string const name = std::string(row.style) + (row.defaultStyle ? "-default" : "");
    char const* const style = row.style;
    SCOPED_TRACE(name);
    std::string const in = source(row.source);
    ASSERT_FALSE(in.empty());
    bool const bundle = std::string(style) == "as02_2011";
    bool const byRef = bundle || std::string(style) == "as02";
    std::string const made = dir / (name + (bundle ? "" : ".mxf"));
    std::string copied;
    {
      std::unique_ptr<vxtest::DebugValue> byDefault;
      if (row.defaultStyle)
        byDefault.reset(new vxtest::DebugValue(mxfDefaultStyle, row.defaultStyle, vxtest::DebugValue::throughHook));
      copied = byRef ? recordByRef(in, made, style,
                                   [&](unsigned t) {
                                     return bundle ? byRefEssence(made, t)
                                                   : dir / (name + "-essence" + std::to_string(t) + ".mxf");
                                   })
                     : copyMovie(in, made, style);
    }
    if (row.refusal) {
      // "xml" is no writing style: its copy is refused with the reason,
      // and leaves no file to edit.
      EXPECT_TRUE(vxtest::contains(copied, row.refusal)) << copied;
      EXPECT_FALSE(vxtest::fileExists(made)) << "the refused copy left a file";
      continue;
    }
    // Every other row's source is one its style takes.
    EXPECT_EQ("", copied);
    if (!copied.empty()) continue;
    std::string const edited = dir / (name + (bundle ? "-edited" : "-edited.mxf"));
    std::string umid;
    std::string tcOutcome, umidOutcome, udOutcome, frameOutcome, closed;
    {
      Reopened r(made, edited);
      ASSERT_TRUE(r.obj) << r.why;
      tcOutcome = outcome(r.obj->setTimecode(MediaTimecode(1, 2, 3, 4, false, FixedPoint<16u>(25), 0)));
      umidOutcome = outcome(r.obj->generateUmid());
      if (umidOutcome == "ok") umid = packageUmid(r.material());
      OpResult added;
      if (UserDataSet* set = r.movie->getUserDataMovie(true)) {
        set->replace(AutoPtr<UserDataValue>(new UserDataString(new StringKey("Notes"), "edited")), added);
        udOutcome = outcome(added);
      } else {
        udOutcome = "no user data";
      }
      frameOutcome = outcome(r.obj->setTimecode(MediaAgent(), 1, MediaTimecode(2, 0, 0, 0, false, FixedPoint<16u>(25), 0)));
      OpResult c = r.movie->close(nullptr, MediaAgent());
      closed = outcome(c);
      r.movie->release();
      r.movie = nullptr;
      r.obj = nullptr;
    }
    SCOPED_TRACE("timecode: " + tcOutcome + "; umid: " + umidOutcome + "; user data: " + udOutcome +
                 "; frame timecode: " + frameOutcome + "; close: " + closed);
    for (std::string const* o : {&tcOutcome, &umidOutcome, &udOutcome, &frameOutcome, &closed}) {
      EXPECT_FALSE(vxtest::contains(*o, "unknown error")) << *o;
      if (*o != "ok") {
        EXPECT_GT(o->size(), 6u) << "a refusal says why: " << *o;
      }
    }
    EXPECT_EQ("ok", closed);
    // A finished file of any style takes every edit (the low-latency
    // styles leave their header partition open, and their closed footer
    // says they are finished); the AS-02 styles carry no timecode per
    // frame.
    for (std::string const* o : {&tcOutcome, &umidOutcome, &udOutcome}) EXPECT_EQ("ok", *o);
    if (std::string(style).rfind("as02", 0) != 0) {
      EXPECT_EQ("ok", frameOutcome);
    }
    OpResult result;
    MediaObj* again = MediaObj::openReader(edited.c_str(), MediaObj::readOnlyMode, result);
    ASSERT_NE(nullptr, again) << text(result);
    long long const tc = again->getTimecode().getCounter();
    if (tcOutcome == "ok") {
      EXPECT_EQ(((1 * 60 + 2) * 60 + 3) * 25 + 4, tc) << "the start timecode is in the file";
    }
    if (umidOutcome == "ok") {
      auto* mxf = dynamic_cast<MxfMediaObj*>(again);
      ASSERT_NE(nullptr, mxf);
      EXPECT_EQ(umid, packageUmid(mxf->getRoot() ? mxf->getRoot()->getMaterialPkg() : nullptr)) << "the UMID is in the file";
    }
    if (udOutcome == "ok") {
      UserDataSet const* read = again->getUserDataMovie();
      EXPECT_TRUE(read && read->getValue("Notes")) << "the user data is in the file";
    }
    again->release();
    if (tcOutcome != "ok" && umidOutcome != "ok" && udOutcome != "ok" && frameOutcome != "ok") {
      EXPECT_EQ(vxtest::readFile(bundle ? made + "/as02_2011.mxf" : made),
                vxtest::readFile(bundle ? edited + "/as02_2011-edited.mxf" : edited))
          << "refused edits leave the file as it was";
    }
  }
}

// The RDD 9 styles describe an MPEG-2 picture with the profile and level
// of its own sequence extension, whatever its size suggests, for samples
// written from memory (vsWrite) or in buffer descriptors (vaWrite).
TEST_F(MxfMovieEditTest, Rdd9ProfileAndLevelComeFromTheStream) {
  struct Row {
    char const* name;
    char const* args;
    unsigned indication;
  };
  Row const rows[] = {
      {"sd-main-main", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -f lavfi -i "
                       "sine=sample_rate=48000 -t 0.2 -map 0 -map 1 -map 2 -c:v mpeg2video -pix_fmt yuv420p -g 12 -bf 2 -b:v 8M -flags +ildct+ilme -top 1 "
                       "-c:a pcm_s16le -f mxf", 0x48},
      {"hd-422p-high", "-f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=sample_rate=48000 -f lavfi -i "
                       "sine=sample_rate=48000 -t 0.2 -map 0 -map 1 -map 2 -c:v mpeg2video -pix_fmt yuv422p -g 12 -bf 2 -b:v 50M -flags +ildct+ilme -top 1 "
                       "-c:a pcm_s16le -f mxf", 0x82},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string const in = dir / (std::string(r.name) + "-src.mxf");
    ASSERT_EQ("0\n", vxtest::run("ffmpeg -v error -y " + std::string(r.args) + " '" + in + "' </dev/null 2>&1; echo $?"));
    for (char const* style : {"rdd9", "lowLatencyRdd9"})
      for (bool viaDescriptors : {false, true}) {
        std::string const name = std::string(r.name) + "-" + style + (viaDescriptors ? "-vaWrite" : "-vsWrite");
        SCOPED_TRACE(name);
        std::string const out = dir / (name + ".mxf");
        ASSERT_EQ("", copyMovie(in, out, style, containmentEmbedded, 0, false, viaDescriptors));
        Reopened again(out, dir / (name + "-read.mxf"), MediaObj::readOnlyMode);
        ASSERT_TRUE(again.obj) << again.why;
        MxfTrackDesc* track = again.obj->getNativeTrack(0);
        ASSERT_NE(nullptr, track);
        MxfClipDesc* clip = track->getMxfClip(0);
        ASSERT_NE(nullptr, clip);
        auto* desc = dynamic_cast<MxfMpegDescNode*>(clip->getMxfDesc());
        ASSERT_NE(nullptr, desc);
        EXPECT_EQ(r.indication, desc->getUint8(M::profileAndLevel));
      }
  }
}

// ---- Reports ----

TEST(MxfMovieEditReports, EditRateOfTheVideoRate) {
  struct Case {
    char const* what;
    MediaVideoRate rate;
    unsigned sampleRate, ticks;
    long long num, den;
  } const cases[] = {
      {"29.97", videoRate2997, 30000, 1001, 30000, 1001},
      {"59.94", videoRate5994, 60000, 1001, 60000, 1001},
      {"23.976", videoRate23976, 24000, 1001, 24000, 1001},
      {"25", videoRate25, 25, 1, 25, 1},
      {"50", videoRate50, 50, 1, 50, 1},
      {"12.5, not reduced", videoRateUnknown, 25, 2, 125, 10},
      {"23.9, not exact in fixed point", videoRateUnknown, 239, 10, 1, 1},
      {"a clip without ticks", videoRateUnknown, 25, 0, 1, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Obj o;
    addVideo(*o.obj, c.rate, c.sampleRate, c.ticks);
    M::Rational const r = o->getMxfVideoRate();
    EXPECT_EQ(c.num, r.getNumerator64());
    EXPECT_EQ(c.den, r.getDenominator64());
  }
}

TEST(MxfMovieEditReports, ClipPropertiesNameTheStyle) {
  struct Case {
    char const* what;
    MxfFormatStyle style;
    bool newClip, force;
    char const* props;
  } const cases[] = {
      {"lowLatencyEvtr writer", mxfStyleLowLatencyEvtr, true, false, "d10"},
      {"evtr writer", mxfStyleEvtr, true, false, "d10"},
      {"rdd9 writer", mxfStyleLowLatencyRdd9, true, false, "rdd9"},
      {"as02_2009 writer", mxfStyleAs02_2009, true, false, "as02_2009"},
      {"as02_2011 writer", mxfStyleAs02_2011, true, false, "as02_2011"},
      {"as02_essence writer", mxfStyleAs02Essence, true, false, "as02_2011"},
      {"generic writer: cleared", mxfStyleGeneric, true, false, ""},
      {"reader, not forced: left alone", mxfStyleEvtr, false, false, "old"},
      {"reader, forced", mxfStyleEvtr, false, true, "d10"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Obj o(c.style);
    o->setNewClip(c.newClip);
    o->addClipProperty("old");
    o->setClipProperties(c.force);
    EXPECT_STREQ(c.props, o->getClipProperties());
    // A request never changes them.
    EXPECT_TRUE(o->requestClipProperties("generic,opZeroTypeA"));
    EXPECT_STREQ(c.props, o->getClipProperties());
  }
}

// ---- UMIDs of a movie built directly ----

TEST(MxfMovieEditUmid, ProxyUmidRefusals) {
  Obj source, noUmid, target;
  OpResult stored;
  ASSERT_TRUE(source->getMovieUserData().replace(
      AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::umidKeyKind, umidText(3).c_str())), stored));
  EXPECT_EQ("W 17 can't use proxy as source", outcome(target->setProxyUmid(*target.obj)));
  EXPECT_EQ("W 2 no source umid", outcome(target->setProxyUmid(*noUmid.obj)));
  // Without a tree there is no package to carry it.
  EXPECT_EQ("W 2 MXF tree hasn't been constructed, yet", outcome(target->setProxyUmid(*source.obj)));
  EXPECT_EQ("", movieUmid(*target.obj));
}

}  // namespace mxfmovieedit_test_detail
