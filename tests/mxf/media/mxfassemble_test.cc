// Track assembly over package trees built here: the movie's length, time
// scale and encoding, the start timecode, the in and out points from track
// marks, the package marker or the package, and the AS-02 styles. The
// track descriptions are stand-ins whose clips, lengths and settling the
// cases choose, so that the totals are assembly's own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "mediaclipdesc.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "vxtest.h"

namespace mxfassemble_test {

using M = MxfTypes;
typedef FixedPoint<16u> Fixed;

constexpr unsigned kNone = ~0u;

// One track of the material package: a picture ('v'), sound ('a') or
// timecode ('t') track; the first clip's encoding and clock, the length
// the stand-in reports, marks in edit units, and whether the essence lies
// in another MXF file.
struct TrackSpec {
  char kind;
  MediaEncodingType encoding;
  unsigned rate, ticks;
  double seconds;
  unsigned markIn = kNone, markOut = kNone;
  bool external = false;
  unsigned startFrames = 0;   // timecode tracks: at 25 frames a second
};

TrackSpec video(double seconds, unsigned in = kNone, unsigned out = kNone) {
  return {'v', encodingMpeg, 25, 1, seconds, in, out};
}
TrackSpec sound(MediaEncodingType e, unsigned rate, unsigned ticks, double seconds, unsigned in = kNone,
                unsigned out = kNone) {
  return {'a', e, rate, ticks, seconds, in, out};
}
TrackSpec external(TrackSpec t) {
  t.external = true;
  return t;
}
TrackSpec timecode(unsigned hours) {
  TrackSpec t{'t', encodingUnknown, 25, 1, 0};
  t.startFrames = hours * 3600 * 25;
  return t;
}

// Makes the tracks the cases describe and answers for them.
class StandInTracks : public MxfMediaObj::TrackAssembly {
public:
  std::map<MxfTimeTrackNode*, TrackSpec> specs;
  std::map<MxfTrackDesc const*, MxfTimeTrackNode*> nodes;

  MxfTrackDesc* make(unsigned, MxfMediaObj& obj, MxfTimeTrackNode* node, OpResult&) override {
    TrackSpec const& s = specs.at(node);
    MediaClipParam param;
    param.dataType = s.kind == 'v' ? dataTypeVideo : dataTypeAudio;
    MxfTrackDesc* track = new MxfTrackDesc(obj, param);
    MxfClipDesc* clip = track->addClip(new MxfMediaClip(*track, param));
    clip->setEncoding(s.encoding);
    clip->setSampleRate(s.rate);
    clip->setTicksPerSample(s.ticks);
    if (s.external) {
      clip->setContainer(containmentByRef);
      clip->setMediaId(obj.allocMediaId("/movies/take1/media/v1.mxf"));
    }
    nodes[track] = node;
    return track;
  }
  MxfTimeTrackNode* getMatPkgTrk(MxfTrackDesc& track) override { return nodes.at(&track); }
  bool assemblyDone(MxfTrackDesc& track) override {
    settled.push_back(nodes.at(&track)->getTrackId());
    return true;
  }
  Fixed getTrackLength(MxfTrackDesc const& track) override { return Fixed(specs.at(nodes.at(&track)).seconds); }

  std::vector<unsigned> settled;   // track ids in the order they settled
};

// A header partition whose material package holds the tracks, and the
// reading object that takes the tree over.
struct Movie {
  explicit Movie(std::vector<TrackSpec> const& tracks) {
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("assemble", (dir / "a.mxf").c_str(), BasicIOTypes::cr));
    MxfRootNode* root = new MxfRootNode(fp, nullptr, true);
    material = root->createSmd(512)->getMaterialPkg();
    for (unsigned i = 0; i < tracks.size(); ++i) {
      TrackSpec const& s = tracks[i];
      MxfTimeTrackNode* node = material->createTrack(static_cast<int>(i + 1));
      node->setEditRate(M::Rational(s.rate, s.ticks));
      MxfSequenceNode* seq = node->createSequence();
      if (s.kind == 't') {
        seq->setDataDef(M::kl1209);
        MxfTcClipNode* tc = seq->createTc();
        tc->setStartTc(s.startFrames);
        tc->setRoudedTcBase(25);
        tc->setDropFrame(false);
        continue;
      }
      seq->setDataDef(s.kind == 'v' ? M::pictEssenceTrack : M::audioEssenceTrack);
      if (s.markIn != kNone) node->setMark(M::markIn, s.markIn);
      if (s.markOut != kNone) node->setMark(M::markOut, s.markOut);
      standIn.specs[node] = s;
    }
    obj = new MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, false);
    obj->setPath("/movies/take1");
    // Media 0 is the movie's own file; the essence files come after it.
    obj->allocMediaId("/movies/take1/take1.mxf");
    obj->setRoot(AutoPtr<MxfRootNode>(root), true);
    // The video clip's rate, as the movie-rate rule sets it; 1000 without.
    for (TrackSpec const& s : tracks)
      if (s.kind == 'v') obj->getDesc().timeScale = 25;
  }
  ~Movie() {
    obj->release();
    obj->release();
  }
  MxfMediaMovieDesc const& desc() const { return static_cast<MxfMediaMovieDesc const&>(obj->getDesc()); }
  std::vector<unsigned long long> trackLengths() const {
    std::vector<unsigned long long> v;
    for (unsigned i = 0; i < obj->getNumTracks(); ++i) v.push_back(obj->getTrack(i)->getLength());
    return v;
  }

  vxtest::TempDir dir;
  MxfMaterialPkgNode* material = nullptr;
  StandInTracks standIn;
  MxfMediaObj* obj = nullptr;
};

// Sets mxfDebug bits for a scope.
struct DebugBits {
  explicit DebugBits(unsigned bits) : old(mxfDebug.get()) { mxfDebug.set(bits); }
  ~DebugBits() { mxfDebug.set(old); }
  unsigned old;
};

unsigned count(std::string const& text, std::string const& what) {
  unsigned n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Marker {
  unsigned trackId;
  long long in, out;
};

TEST(MxfAssembleTest, TracksMakeTheMovie) {
  struct Case {
    char const* what;
    std::vector<TrackSpec> tracks;
    bool ok;
    unsigned long long length;
    std::vector<unsigned long long> trackLengths;
    MediaEncodingType encoding;
    unsigned long long in, out;
  } const cases[] = {
      // 10.5 s of sound is 262.5 units, rounded up.
      {"sound longer than the picture",
       {video(10), sound(encodingPcm, 48000, 1, 10.5)}, true, 263, {250, 263}, encodingMixed, 0, 263},
      // 250.5 units less a coded frame of 0.533 units: 249 whole units of
      // the picture, plus one.
      {"AAC loses its last coded frame",
       {video(10), sound(encodingAac, 48000, 1024, 10.02)}, true, 250, {250, 250}, encodingMixed, 0, 250},
      // The first track with a sample of at least a unit paces the trim.
      {"AAC before the picture",
       {sound(encodingAac, 48000, 1024, 10.02), video(10)}, true, 250, {250, 250}, encodingMixed, 0, 250},
      // Without a picture (1000 units a second) every sample here is
      // shorter than a unit: no trim.
      {"sound only", {sound(encodingPcm, 48000, 1, 10), sound(encodingAac, 48000, 1, 10.02)}, true, 10020,
       {10000, 10020}, encodingMixed, 0, 10020},
      {"a first clip without a sample rate",
       {sound(encodingPcm, 0, 1, 4), video(10)}, true, 250, {100, 250}, encodingMixed, 0, 250},
      {"picture only", {video(4)}, true, 100, {100}, encodingMpeg, 0, 100},
      {"no essence track", {timecode(10)}, false, 0, {}, encodingUnknown, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(c.tracks);
    EXPECT_EQ(c.ok, m.obj->assembleTracks(m.standIn));
    EXPECT_EQ(c.length, m.desc().getLength());
    EXPECT_EQ(c.trackLengths, m.trackLengths());
    EXPECT_EQ(c.encoding, m.desc().encoding);
    EXPECT_EQ(c.in, m.desc().getSelectIn());
    EXPECT_EQ(c.out, m.desc().getSelectOut());
    EXPECT_FALSE(m.obj->isMorphing()) << "the morph ends with assembly";
  }
}

TEST(MxfAssembleTest, PicturesSettleBeforeTheOtherTracks) {
  Movie m({sound(encodingPcm, 48000, 1, 2), video(2), sound(encodingPcm, 48000, 1, 2), video(2)});
  ASSERT_TRUE(m.obj->assembleTracks(m.standIn));
  EXPECT_EQ((std::vector<unsigned>{2, 4, 1, 3}), m.standIn.settled);
}

TEST(MxfAssembleTest, TheLastTimecodeTrackGivesTheStart) {
  Movie m({timecode(10), video(1), timecode(11)});
  ASSERT_TRUE(m.obj->assembleTracks(m.standIn));
  EXPECT_EQ(11u * 3600 * 25, m.obj->getStartTimecode().getCounter());
  EXPECT_EQ(1u, m.obj->getNumTracks());
}

TEST(MxfAssembleTest, MarksComeFromTheFirstTrackOrThePackageMarker) {
  std::string const manyIn = "/movies/take1: Mark In appears in multiple tracks, only first occurrence used\n";
  std::string const manyOut = "/movies/take1: Mark Out appears in multiple tracks, only first occurrence used\n";
  std::vector<TrackSpec> const marked = {video(10, 10, 200), sound(encodingPcm, 48000, 1, 10, 96000, 144000),
                                         sound(encodingPcm, 48000, 1, 10, 48000, 192000)};
  struct Case {
    char const* what;
    std::vector<TrackSpec> tracks;
    Marker const* marker;
    long long packageIn, packageOut;   // -1: none
    bool ok;
    unsigned long long in, out;
    unsigned warnings;   // of each kind
  };
  Marker const onSound{2, 48000, 192000}, onNothing{9, 1, 2}, inOnly{1, 5, -1};
  Case const cases[] = {
      {"the first track's marks", marked, nullptr, -1, -1, true, 10, 200, 1},
      // Sound edit units become movie units: 96000 at 48 kHz is 50.
      {"marks of a sound track", {video(10), sound(encodingPcm, 48000, 1, 10, 96000, 144000)}, nullptr, -1, -1, true,
       50, 75, 0},
      {"the package marker replaces them", marked, &onSound, -1, -1, true, 25, 100, 1},
      {"a marker with only an in point", marked, &inOnly, -1, -1, true, 5, 200, 1},
      {"a marker of no track", marked, &onNothing, -1, -1, false, 0, 0, 1},
      {"the package's own marks", {video(10)}, nullptr, 7, 99, true, 7, 99, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(c.tracks);
    if (c.marker) {
      MxfPackageMarkerNode* pm = m.material->addPackageMarker();
      pm->setTrackId(c.marker->trackId);
      if (c.marker->in >= 0) pm->setMarkIn(c.marker->in);
      if (c.marker->out >= 0) pm->setMarkOut(c.marker->out);
    }
    if (c.packageIn >= 0) m.material->setMark(M::markIn, c.packageIn);
    if (c.packageOut >= 0) m.material->setMark(M::markOut, c.packageOut);
    bool ok = false;
    std::string out = vxtest::captured([&] { ok = m.obj->assembleTracks(m.standIn); });
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(c.warnings, count(out, manyIn)) << out;
    EXPECT_EQ(c.warnings, count(out, manyOut)) << out;
    if (!c.ok) continue;
    EXPECT_EQ(c.in, m.desc().getSelectIn());
    EXPECT_EQ(c.out, m.desc().getSelectOut());
    EXPECT_EQ(c.out, m.desc().getOutPoint());
  }
}

TEST(MxfAssembleTest, EssenceInOtherFilesMakesAnAs02Movie) {
  struct Case {
    char const* what;
    std::vector<TrackSpec> tracks;
    bool viaDirectory;
    MxfFormatStyle style;
    std::vector<std::string> notes;
  } const cases[] = {
      {"external, opened directly", {external(video(2)), external(sound(encodingPcm, 48000, 1, 2))}, false,
       mxfStyleAs02_2009, {}},
      {"external, through the bundle", {external(video(2)), external(sound(encodingPcm, 48000, 1, 2))}, true,
       mxfStyleAs02_2011,
       {" appears to be AS-02 2011, but is missing a shim.xml\n",
        " appears to be AS-02 2011, but is missing a manifest.xml\n"}},
      {"embedded, through a directory", {video(2), external(sound(encodingPcm, 48000, 1, 2))}, true, mxfStyleGeneric,
       {" was opened via directory, but looks like generic\n"}},
      {"embedded, opened directly", {video(2)}, false, mxfStyleGeneric, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(c.tracks);
    if (c.viaDirectory) m.obj->setBundlePath(m.dir.path().c_str());
    bool ok = false;
    std::string out = vxtest::captured([&] { ok = m.obj->assembleTracks(m.standIn); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(c.style, m.obj->getMxfStyle());
    // A bundle's movie path is its directory.
    for (std::string const& n : c.notes) EXPECT_EQ(1u, count(out, m.dir.path() + n)) << out;
    if (c.notes.empty()) {
      EXPECT_EQ(std::string::npos, out.find(" appears to be ")) << out;
      EXPECT_EQ(std::string::npos, out.find(" was opened via directory")) << out;
    }
  }
  // A bundle with both files gives no note.
  Movie m({external(video(2))});
  vxtest::writeFile(m.dir / "shim.xml", "<shim/>");
  vxtest::writeFile(m.dir / "manifest.xml", "<manifest/>");
  m.obj->setBundlePath(m.dir.path().c_str());
  std::string out = vxtest::captured([&] { EXPECT_TRUE(m.obj->assembleTracks(m.standIn)); });
  EXPECT_EQ(mxfStyleAs02_2011, m.obj->getMxfStyle());
  EXPECT_EQ(std::string::npos, out.find("appears to be")) << out;
}

TEST(MxfAssembleTest, Aes3TracksFollowTheDebugBits) {
  std::vector<TrackSpec> const tracks = {video(10), sound(encodingAes3, 48000, 1, 10.5, 96000)};
  struct Case {
    char const* what;
    unsigned bits;
    unsigned trackCount;
    unsigned long long length;
    MediaEncodingType encoding;
  } const cases[] = {
      {"plain", 0, 2, 263, encodingMixed},
      // The left-out track still counts for the marks, not for the length.
      {"disable aes", 1u << mxfDbgDisableAes, 1, 250, encodingMixed},
      {"enable xlate", 1u << mxfDbgEnableXlate, 3, 263, encodingMixed},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    DebugBits bits(c.bits);
    Movie m(tracks);
    EXPECT_TRUE(m.obj->assembleTracks(m.standIn));
    EXPECT_EQ(c.trackCount, m.obj->getNumTracks());
    EXPECT_EQ(c.length, m.desc().getLength());
    EXPECT_EQ(c.encoding, m.desc().encoding);
    EXPECT_EQ(50u, m.desc().getSelectIn());
  }
}

}  // namespace mxfassemble_test
