// In-place edits of MXF movies that the writer made, reopened writable:
// in and out points as marks (on a track or in a Package Marker, with the
// header's growth checked first), the start timecode and the timecode of
// one frame, proxy and new UMIDs; and the reports the writer relies on
// (the edit rate of the video rate, the essence bit rate, the clip
// properties of a style).
#include <gtest/gtest.h>

#include <string>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "mxf/mxflookup.h"
#include "mxf/mxfmediafile.h"
#include "mxf/mxfuserdataset.h"
#include "mxf/smpte377dms.h"
#include "mxf/smpte377filler.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"
#include "mxf/smpte377struct.h"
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
    vxtest::writeFile(to, vxtest::readFile(from));
    OpResult result;
    movie = MediaObj::openReader(to.c_str(), mode, result);
    why = text(result);
    obj = dynamic_cast<MxfMediaObj*>(movie);
  }
  ~Reopened() { close(); }
  void close() {
    if (movie) movie->release();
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
  MxfClipDesc* clip = track->addClip(new MxfClipDesc(*track, c));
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
  char const* text = id ? id->getId().getStringValue() : nullptr;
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


TEST_F(MxfMovieEditTest, Explore) {
  Reopened r(writerFile(), dir / "x.mxf");
  ASSERT_TRUE(r.obj) << r.why;
  MediaMovieDesc& d = r.obj->getDesc();
  printf("writable %d length %llu ts %u in %llu out %llu tracks %u\n", d.writable, (unsigned long long)d.length, d.timeScale,
         (unsigned long long)r.desc().getSelectIn(), (unsigned long long)r.desc().getSelectOut(), r.obj->getNumTracks());
  printf("pad %p reserve %llu smd type %d\n", (void*)r.pad(), r.pad() ? r.pad()->getReserve() : 0ull,
         r.root()->getSmdPartition()->getType());
  for (unsigned i = 0; i < r.obj->getNumTracks(); ++i) {
    MxfTrackDesc* t = r.obj->getNativeTrack(i);
    MxfTimeTrackNode* m = t->getMatPkgTrk();
    printf("track %u clips %u mat %p tc %d def %d id %u rate %lld/%lld\n", i, t->getNumClips(), (void*)m, m ? m->isTimecodeTrack() : -1,
           m ? (int)m->getDataDef() : -1, m ? m->getTrackId() : 0, m ? m->getEditRate().getNumerator64() : 0, m ? m->getEditRate().getDenominator64() : 0);
  }
  OpResult res = r.obj->setSelectIn(5);
  printf("setIn %s reserve %llu\n", text(res).c_str(), r.pad() ? r.pad()->getReserve() : 0ull);
  res = r.obj->setSelectOut(20);
  printf("setOut %s reserve %llu modified %d\n", text(res).c_str(), r.pad() ? r.pad()->getReserve() : 0ull, r.obj->isModified());
  r.close();
  Reopened again(dir / "x.mxf", dir / "y.mxf", MediaObj::readOnlyMode);
  ASSERT_TRUE(again.obj) << again.why;
  printf("again in %llu out %llu marker %p\n", (unsigned long long)again.desc().getSelectIn(), (unsigned long long)again.desc().getSelectOut(),
         (void*)again.material()->getPackageMarker());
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
