// The MXF track description: the picture size a reader track presents (the
// field or frame height vote, D-10 sizes, the aspect ratio),
// which material tracks can be presented at all, the navigation from the
// material track to the file package, the edit rate, lengths, master
// tracks, the origin-shift rule and the D-10 height check against frame 0.
#include <gtest/gtest.h>

#include <string>

#include "bufferio/fsfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "media/mediacoreerror.h"
#include "mxf/tree/mxfio.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxftrackdesc_test {

using M = MxfTypes;

// A header built in memory: preface, identification, content storage, a
// material package and one file package, with tracks added by the test.
struct Header {
  // Builds the part of a header that the cases share. The file package gets its UMID here, before
  // a test adds tracks, because each clip of the material package copies it.
  Header() : root(new MxfRootNode(mxfnodetest::memFile("", "track.mxf"), nullptr, false)) {
    auto* part = new MxfHeaderPartNode(*root);
    new MxfPrimerPackNode(part);
    preface = new MxfPrefaceNode(part);
    preface->createSmd();
    src = preface->createSourcePkg();
    M::UmidPair const umid(root->getIdRegistry(), M::UmidPicture);
    src->setPackageUmid(&umid);
    mat = preface->getMaterialPkg();
  }

  // A track of the package with a sequence of that data definition; its
  // components by letter: 'c' a source clip naming the file package's
  // track srcId, 't' a timecode component (no source clip).
  MxfTimeTrackNode* addTrack(MxfGenericPkgNode* pkg, unsigned id, M::KnownLabel def, char const* components,
                             unsigned srcId = 1) {
    // An empty component string still gives the track a sequence with a data definition, just
    // nothing in it, which is the case of a track without components.
    MxfTimeTrackNode* t = pkg->createTrack(static_cast<int>(id));
    t->setEditRate(M::Rational(25, 1));
    MxfSequenceNode* seq = t->createSequence();
    seq->setDataDef(def);
    for (char const* c = components; *c; ++c) {
      if (*c == 't') {
        // A timecode component takes a position in the sequence, but it names no package or track
        // that could be followed.
        seq->createTc()->setDataDef(def);
        continue;
      }
      MxfSourceClipNode* clip = seq->createClip();
      clip->setDataDef(def);
      clip->setDuration(25);
      if (pkg == src) {
        // A clip of the file package ends the chain of references with a zero UMID and track 0, so
        // srcId counts for the material package's clips alone.
        clip->setPackageUmidZero();
        clip->setTrackId(0);
      } else {
        clip->setPackageUmid(src->getPackageUmid());
        clip->setTrackId(srcId);
      }
    }
    return t;
  }
  MxfTimeTrackNode* addMaterial(M::KnownLabel def, char const* components = "c") {
    // The file package's track 1 is made on first use with one source clip, whatever components
    // the material track is to have. A material track meant to be broken thus still has a complete
    // track to refer to. Its ID is the track count plus one: 1 in an empty package, then 2.
    if (!src->getTrackById(1)) addTrack(src, 1, def, "c");
    return addTrack(mat, mat->getTrackCount() + 1, def, components);
  }

  // The root holds the tree; the three pointers below lead into it and are good as long as the
  // header lives.
  AutoPtr<MxfRootNode> root;
  MxfPrefaceNode* preface = nullptr;
  MxfSourcePkgNode* src = nullptr;
  MxfMaterialPkgNode* mat = nullptr;
};

// An object built directly at a path that need not exist.
inline AutoReleasePtr<MxfMediaObj> newObj(char const* path = "/nowhere/track.mxf") {
  MxfMediaObj* obj = new MxfMediaObj(mxfnodetest::memFile("", path), mxfStyleGeneric, false);
  // The path need not exist, but messages about the track quote it, and the D-10 height test
  // expects it in their text.
  obj->setPath(path);
  obj->release();
  return AutoReleasePtr<MxfMediaObj>(obj);
}

// ---- the picture a reader track presents ----

// A picture descriptor's items; 0 (or -1 for the frame layout and the
// aspect numerator) leaves an item out.
struct Picture {
  bool mpeg = false;
  unsigned storedW = 0, storedH = 0, sampledW = 0, sampledH = 0, dpyW = 0, dpyH = 0;
  int xOff = 0, yOff = 0;
  // The frame layout needs -1 for "left out", because 0 is a real layout, the progressive one.
  int layout = -1;
  unsigned signal = 0;
  int line1 = 0, line2 = 0;
  unsigned content = 0;
  M::KnownLabel coding = M::keyUnknown;
  // 0/1 is itself a case to test, so the numerator too uses -1 for "left out".
  int aspectNum = -1, aspectDen = 1;
};

// Writes just the items that are given, since an absent item and an item of 0 can lead the track
// to different sizes. The parent is the file package or a multiple descriptor in it.
MxfPictDescNode* describe(MxfSmdNode* parent, Picture const& p) {
  MxfPictDescNode* d = p.mpeg ? new MxfMpegDescNode(parent) : new MxfYcDescNode(parent);
  if (p.storedW) d->setStoredWidth(p.storedW);
  if (p.storedH) d->setStoredHeight(p.storedH);
  if (p.sampledW) d->setSampledWidth(p.sampledW);
  if (p.sampledH) d->setSampledHeight(p.sampledH);
  if (p.dpyW) d->setDpyWidth(p.dpyW);
  if (p.dpyH) d->setDpyHeight(static_cast<int>(p.dpyH));
  if (p.xOff) d->setDpyXOff(p.xOff);
  if (p.yOff) d->setDpyYOff(p.yOff);
  if (p.layout >= 0) d->setFrameLayout(static_cast<unsigned char>(p.layout));
  if (p.signal) d->setSignalStd(static_cast<M::SignalStd>(p.signal));
  // The line map is one item with two values, so one given line is enough to write both.
  if (p.line1 || p.line2) d->setVideoLineMap(static_cast<unsigned>(p.line1), static_cast<unsigned>(p.line2));
  // The content type exists on the MPEG descriptor only. The check of p.mpeg comes first and makes
  // the cast valid, as the node was then made as that type.
  if (p.mpeg && p.content) static_cast<MxfMpegDescNode*>(d)->setContent(static_cast<M::MpegContentType>(p.content));
  if (p.coding != M::keyUnknown) d->setPictEsCoding(p.coding);
  if (p.aspectNum >= 0) d->setAspectRatio(M::Rational(p.aspectNum, p.aspectDen));
  return d;
}

// Width and height come from the display size, then the sampled size less the offsets, then the
// stored size; for instance 1088 lines with an offset of 8 give 1080. Signs of field and of frame
// height are then weighed, and if the fields win the height doubles, as 243 lines become 486. The
// D-10 codings instead give a fixed height: 576 stored lines become 608, and 486 become 512.
TEST(MxfTrackDescTest, PictureSizeHeightVoteAndAspect) {
  struct Case {
    char const* name;
    Picture pict;
    unsigned width, height;
    // Read from the descriptor's fraction as it stands: 16/9 and 4/3 are recognised, 32/18 counts
    // as "other" although it is equal in value, and 0/1 counts as unknown.
    MediaAspectRatio aspect;
  };
  Case const cases[] = {
      {"display size first", {.storedW = 720, .storedH = 576, .dpyW = 704, .dpyH = 576}, 704, 576, aspectUnknown},
      {"sampled size without display size", {.sampledW = 1920, .sampledH = 1080}, 1920, 1080, aspectUnknown},
      {"sampled size less the display offsets", {.sampledW = 1920, .sampledH = 1088, .xOff = 0, .yOff = 8}, 1920, 1080,
       aspectUnknown},
      // A damaged offset beyond the sampled size keeps that size instead
      // of wrapping around.
      {"offset beyond the sampled size", {.sampledW = 720, .sampledH = 576, .xOff = 800, .yOff = 600}, 720, 576,
       aspectUnknown},
      {"stored size without the others", {.storedW = 352, .storedH = 288}, 352, 288, aspectUnknown},
      // Interlaced by layout, table (486 found with the doubled height)
      // and signal standard; field height by table and 525 lines.
      {"525-line field height doubles", {.storedW = 720, .storedH = 243, .layout = 1, .signal = 1}, 720, 486,
       aspectUnknown},
      {"1080 frame height stays", {.storedW = 1920, .storedH = 1080, .layout = 1}, 1920, 1080, aspectUnknown},
      {"progressive keeps the height", {.storedW = 720, .storedH = 288, .layout = 0, .signal = 5}, 720, 288,
       aspectUnknown},
      {"MPEG content type interlaced", {.mpeg = true, .storedW = 720, .storedH = 288, .content = 2}, 720, 576,
       aspectUnknown},
      {"MPEG content type progressive", {.mpeg = true, .storedW = 720, .storedH = 288, .content = 1}, 720, 288,
       aspectUnknown},
      // The table and the map's line distance would vote for a frame
      // height; the 625-line map read as (21, 334) does not, so the
      // field votes are not outweighed.
      {"625-line map (21, 284) at 288 gives no frame vote",
       {.storedW = 352, .storedH = 288, .layout = 1, .signal = 1, .line1 = 21, .line2 = 284}, 352, 576, aspectUnknown},
      {"map line distance below the height votes frame",
       {.storedW = 1000, .storedH = 300, .line1 = 21, .line2 = 284}, 1000, 300, aspectUnknown},
      {"625-line map rewritten at 525-line signal standard",
       {.storedW = 1000, .storedH = 300, .signal = 1, .line1 = 21, .line2 = 284}, 1000, 600, aspectUnknown},
      {"D-10 625 coding presents 608",
       {.storedW = 720, .storedH = 576, .layout = 1, .signal = 1, .coding = M::kl1054}, 720, 608, aspectUnknown},
      {"D-10 525 coding presents 512", {.storedW = 720, .storedH = 486, .layout = 1, .coding = M::kl1059}, 720, 512,
       aspectUnknown},
      {"stored 608 field pair taken", {.storedW = 720, .storedH = 304, .layout = 1, .signal = 1}, 720, 608,
       aspectUnknown},
      {"aspect 16/9", {.storedW = 1920, .storedH = 1080, .aspectNum = 16, .aspectDen = 9}, 1920, 1080, aspect16x9},
      {"aspect 4/3", {.storedW = 720, .storedH = 576, .aspectNum = 4, .aspectDen = 3}, 720, 576, aspect4x3},
      {"aspect 32/18 is not reduced", {.storedW = 1920, .storedH = 1080, .aspectNum = 32, .aspectDen = 18}, 1920,
       1080, aspectOther},
      {"aspect 0/1", {.storedW = 1920, .storedH = 1080, .aspectNum = 0, .aspectDen = 1}, 1920, 1080, aspectUnknown},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Header h;
    // The descriptor has to be in the tree before the track is built, since the constructor works
    // out the size from it.
    describe(h.src, c.pict);
    MxfTimeTrackNode* mat = h.addMaterial(M::pictEssenceTrack);
    AutoReleasePtr<MxfMediaObj> obj = newObj();
    OpResult result;
    MxfTrackDesc track(0, *obj, mat, result);
    result.discard();
    EXPECT_EQ(dataTypeVideo, track.getType());
    EXPECT_EQ(c.width, track.getWidth());
    EXPECT_EQ(c.height, track.getHeight());
    EXPECT_EQ(c.aspect, track.getAspect().get());
    EXPECT_EQ(0u, track.indexOf());
  }
}

// The real D-10 file: its descriptor stores one field of 304 lines.
TEST(MxfTrackDescTest, FfmpegD10PresentsFullHeight) {
  vxtest::DebugValue quiet(klvDebug, 0);
  std::string const path = mxfnodetest::ffmpegFile("d10.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make d10.mxf";
  MxfIo io(path.c_str());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  ASSERT_NE(nullptr, root.get());
  MxfMaterialPkgNode* mat = root->getMaterialPkg();
  ASSERT_NE(nullptr, mat);
  AutoReleasePtr<MxfMediaObj> obj = newObj(path.c_str());
  // Without a picture track the loop would check nothing and still pass, so the flag makes sure
  // that one was found.
  bool seen = false;
  for (unsigned i = 0; i < mat->getTrackCount(); ++i) {
    MxfTimeTrackNode* t = mat->getTrackByIndex(i);
    if (t->getDataDef() != M::pictEssenceTrack) continue;
    OpResult result;
    MxfTrackDesc track(0, *obj, t, result);
    result.discard();
    EXPECT_EQ(dataTypeVideo, track.getType());
    EXPECT_EQ(720u, track.getWidth());
    // Twice the stored field of 304 lines.
    EXPECT_EQ(608u, track.getHeight());
    seen = true;
  }
  EXPECT_TRUE(seen);
}

// ---- which material tracks can be presented ----

enum class DescKind { none, picture, sound, data, data436 };

TEST(MxfTrackDescTest, UnusableMaterialTracksAreInvalid) {
  struct Case {
    char const* name;
    M::KnownLabel def;
    DescKind desc;
    char const* components;
    // The type expected although the track is invalid. The compound tracks still report video, so
    // the type alone does not tell whether a track can be used; isValid() has to be asked.
    MediaDataType type;
  };
  Case const cases[] = {
      {"sound definition over a picture descriptor", M::audioEssenceTrack, DescKind::picture, "c", dataTypeUnknown},
      {"old sound definition over a picture descriptor", M::kl1215, DescKind::picture, "c", dataTypeUnknown},
      {"compound track over a picture descriptor", M::compoundEssenceTrack, DescKind::picture, "c", dataTypeVideo},
      {"compound track over a sound descriptor", M::compoundEssenceTrack, DescKind::sound, "c", dataTypeVideo},
      {"data track without a 436M container", M::dataEssenceTrack, DescKind::data, "c", dataTypeUnknown},
      {"picture definition over a sound descriptor", M::pictEssenceTrack, DescKind::sound, "c", dataTypeUnknown},
      {"timecode definition", M::kl1209, DescKind::picture, "c", dataTypeUnknown},
      {"no descriptor", M::pictEssenceTrack, DescKind::none, "c", dataTypeUnknown},
      {"no components", M::pictEssenceTrack, DescKind::picture, "", dataTypeUnknown},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Header h;
    switch (c.desc) {
      // The file package stays without a descriptor, so a well-formed material track has nothing
      // to describe its essence.
      case DescKind::none: break;
      case DescKind::picture: describe(h.src, {.storedW = 720, .storedH = 576}); break;
      case DescKind::sound: new MxfWaveDescNode(h.src, M::waveEssence); break;
      // A data descriptor with a container that is not one of 436M data, which leaves the data
      // track without a type.
      case DescKind::data: (new MxfDataDescNode(h.src))->setEsContainer(M::ULPair(M::genericMap)); break;
      case DescKind::data436: (new MxfDataDescNode(h.src))->setEsContainer(M::ULPair(M::vbiDataMap)); break;
    }
    MxfTimeTrackNode* mat = h.addMaterial(c.def, c.components);
    AutoReleasePtr<MxfMediaObj> obj = newObj();
    OpResult result;
    MxfTrackDesc track(0, *obj, mat, result);
    result.discard();
    EXPECT_FALSE(track.isValid());
    EXPECT_EQ(0u, track.getNumClips());
    EXPECT_EQ(c.type, track.getType());
  }
}

// The descriptor has a say besides the track's data definition: a data track counts as video both
// over a 436M container and over a picture descriptor.
TEST(MxfTrackDescTest, DataTracksOf436mAndSoundTracksGetTheirType) {
  struct Case {
    char const* name;
    M::KnownLabel def;
    DescKind desc;
    MediaDataType type;
  };
  Case const cases[] = {
      {"VBI data", M::dataEssenceTrack, DescKind::data436, dataTypeVideo},
      {"sound", M::audioEssenceTrack, DescKind::sound, dataTypeAudio},
      {"old sound definition", M::kl1213, DescKind::sound, dataTypeAudio},
      {"data definition over a picture takes the picture path", M::dataEssenceTrack, DescKind::picture, dataTypeVideo},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Header h;
    if (c.desc == DescKind::data436) (new MxfDataDescNode(h.src))->setEsContainer(M::ULPair(M::vbiDataMap));
    else if (c.desc == DescKind::sound) new MxfWaveDescNode(h.src, M::waveEssence);
    else describe(h.src, {.storedW = 720, .storedH = 576});
    MxfTimeTrackNode* mat = h.addMaterial(c.def);
    AutoReleasePtr<MxfMediaObj> obj = newObj();
    OpResult result;
    MxfTrackDesc track(3, *obj, mat, result);
    result.discard();
    EXPECT_EQ(c.type, track.getType());
    // The index is the one handed to the constructor and does not depend on how many tracks the
    // object holds, which is none here.
    EXPECT_EQ(3u, track.indexOf());
    EXPECT_EQ(mat, track.getMatPkgTrk());
  }
}

// Components that are no source clips leave no gap in the clip indices.
// Needs the picture clips of the descriptor mapping: until they are built
// every clip is refused as not implemented, and the check waits.
TEST(MxfTrackDescTest, NonClipComponentsLeaveNoIndexGap) {
  vxtest::DebugValue quiet(klvDebug, 0);
  std::string const path = mxfnodetest::ffmpegFile("op1a.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make op1a.mxf";
  // One file object, opened read-only, serves both the reading of the tree and the media object
  // made later.
  AutoRefPtr<BasicFileIO> file(new FsFileIO("track", path.c_str(), BasicIOTypes::ro));
  MxfIo io(file, MediaAgent());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  ASSERT_NE(nullptr, root.get());
  MxfMaterialPkgNode* mat = root->getMaterialPkg();
  ASSERT_NE(nullptr, mat);
  MxfTimeTrackNode* picture = nullptr;
  for (unsigned i = 0; i < mat->getTrackCount() && !picture; ++i)
    if (mat->getTrackByIndex(i)->getDataDef() == M::pictEssenceTrack) picture = mat->getTrackByIndex(i);
  ASSERT_NE(nullptr, picture);
  MxfSequenceNode* seq = picture->getSeq();
  // The clip indices expected below count on a file that starts out with a single component.
  ASSERT_EQ(1u, seq->getClipCount());
  // The file's original clip, and the first in the sequence despite its name. The sequence ends up
  // as source clip, timecode, source clip, timecode, source clip.
  MxfSourceClipNode* second = seq->getSourceClip(0);
  // Timecode components before and between the two source clips.
  seq->createTc();
  MxfSourceClipNode* clip = seq->createClip();
  // The qualified name calls the copy of the base class directly, past an override in a derived
  // class. The new clip gets the items of the original and so refers to the same essence.
  clip->MxfSmdNode::copyFrom(second);
  seq->createTc();
  MxfSourceClipNode* third = seq->createClip();
  third->MxfSmdNode::copyFrom(second);
  ASSERT_EQ(5u, seq->getClipCount());

  AutoReleasePtr<MxfMediaObj> obj(new MxfMediaObj(file, mxfStyleGeneric, false));
  obj->release();
  // As a reader does: the object owns the tree.
  obj->setRoot(root, true);
  OpResult result;
  AutoPtr<MxfTrackDesc> track(new MxfTrackDesc(0, *obj, picture, result));
  result.discard();
  ASSERT_TRUE(track->isValid());
  // Five components give three clips, as the two timecodes are passed over.
  ASSERT_EQ(3u, track->getNumClips());
  MxfSourceClipNode* const expected[] = {second, clip, third};
  for (unsigned i = 0; i < 3; ++i) {
    // The components at positions 0, 2 and 4 have to become the clips 0, 1 and 2, each still
    // leading to its own node in the tree.
    EXPECT_EQ(i, track->getMxfClip(i)->indexOf());
    EXPECT_EQ(expected[i], track->getMxfClip(i)->getMatPkgClip());
  }
}

// ---- navigation, rates and lengths on clips built directly ----

MediaClipParam videoParam() {
  // One tick per sample at a rate of 25 makes a sample last 1/25 second.
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  p.videoRate = videoRate25;
  p.sampleRate = 25;
  p.ticksPerSample = 1;
  return p;
}

TEST(MxfTrackDescTest, NavigationFromTheClipsAndTimecodeSlaves) {
  Header h;
  describe(h.src, {.storedW = 720, .storedH = 576});
  MxfTimeTrackNode* mat = h.addMaterial(M::pictEssenceTrack);
  // A rate that is neither the 1/1 a track has without clips nor the header's usual 25/1, so the
  // check below shows where it was read.
  mat->setEditRate(M::Rational(30000, 1001));
  MxfTimeTrackNode* srcTrack = h.src->getTrackById(1);
  AutoReleasePtr<MxfMediaObj> obj = newObj();
  // Built from parameters and not from the material track, so the track knows nothing of the tree
  // until its clip is given nodes.
  MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, videoParam()));

  // Nothing to find without clips.
  EXPECT_EQ(nullptr, track->getMatPkgTrk());
  EXPECT_EQ(nullptr, track->getSrcPkgTrk());
  EXPECT_EQ(nullptr, track->getSrcPkg());
  EXPECT_EQ(nullptr, track->getMxfDesc());
  EXPECT_EQ(M::Rational(1, 1), track->getEditRate());

  MxfClipDesc* clip = track->addClip(new MxfMediaClip(*track, videoParam()));
  // These two nodes are the only ties to the tree. The track goes from its clip's nodes up to
  // their tracks, and from there to the file package.
  clip->setMatPkgClip(mat->getSourceClip(0));
  clip->setSrcPkgClip(srcTrack->getSourceClip(0));
  EXPECT_EQ(mat, track->getMatPkgTrk());
  EXPECT_EQ(srcTrack, track->getSrcPkgTrk());
  EXPECT_EQ(h.src, track->getSrcPkg());
  EXPECT_EQ(nullptr, track->getSourcePkgTcTrack());

  // The first of the file package's timecode tracks.
  MxfTimeTrackNode* srcTc1 = h.addTrack(h.src, 2, M::kl1207, "t");
  h.addTrack(h.src, 3, M::kl1209, "t");
  EXPECT_EQ(srcTc1, track->getSourcePkgTcTrack());

  // The last timecode track of the material package ends up the slave.
  h.addTrack(h.mat, 2, M::kl1208, "t");
  MxfTimeTrackNode* matTc2 = h.addTrack(h.mat, 3, M::kl1209, "t");
  // Links two sequences: the file package's picture track follows the timecode passed in, while
  // the material track follows a timecode track of its own package, here the last one, with ID 3.
  track->setTcSlave(*srcTc1);
  EXPECT_EQ(srcTc1->getSeq(), srcTrack->getSeq()->getTcSlave());
  EXPECT_EQ(matTc2->getSeq(), mat->getSeq()->getTcSlave());

  // The edit rate follows the material track until the first clip holds
  // samples, then stays.
  M::Rational r = track->getEditRate();
  EXPECT_EQ(30000, r.getNumerator64());
  EXPECT_EQ(1001, r.getDenominator64());
  mat->setEditRate(M::Rational(25, 1));
  EXPECT_EQ(M::Rational(25, 1), track->getEditRate());
  // With 10 samples in the first clip the rate must hold, as their duration depends on it. The
  // material track then changes to 50/1, but the track keeps 25/1.
  clip->setLength(10);
  mat->setEditRate(M::Rational(50, 1));
  EXPECT_EQ(M::Rational(25, 1), track->getEditRate());

  // Forgotten when the tree is rebuilt.
  track->clearTreeRefs();
  EXPECT_EQ(nullptr, track->getMatPkgTrk());
  EXPECT_EQ(nullptr, track->getSrcPkg());
}

TEST(MxfTrackDescTest, LengthsAndMasterTracks) {
  Header h;
  // The multiple descriptor sits between the file package and the picture descriptor; the second
  // header has a picture descriptor without one.
  auto* multi = new MxfMultiDescNode(h.src);
  MxfPictDescNode* inMulti = describe(multi, {.storedW = 720, .storedH = 576});
  Header plain;
  MxfPictDescNode* alone = describe(plain.src, {.storedW = 720, .storedH = 576});
  AutoReleasePtr<MxfMediaObj> obj = newObj();
  MxfTrackDesc* master = obj->addTrack(new MxfTrackDesc(*obj, videoParam()));
  MxfTrackDesc* slave = obj->addTrack(new MxfTrackDesc(*obj, videoParam()));
  MxfClipDesc* m0 = master->addClip(new MxfMediaClip(*master, videoParam()));
  MxfClipDesc* m1 = master->addClip(new MxfMediaClip(*master, videoParam()));
  MxfClipDesc* s0 = slave->addClip(new MxfMediaClip(*slave, videoParam()));
  // The length in seconds needs rate and ticks on each clip, so both are set here explicitly.
  for (MxfClipDesc* c : {m0, m1}) {
    c->setSampleRate(25);
    c->setTicksPerSample(1);
  }
  m0->setLength(250);
  m1->setLength(100);
  // 250 + 100 samples at 25 a second.
  EXPECT_EQ(FixedPoint<16u>(14), master->getTrackLength());
  // A track whose clip holds no samples has the length zero.
  EXPECT_EQ(FixedPoint<16u>(), slave->getTrackLength());

  m0->setMxfDesc(inMulti);
  // The master relation is held by clips. The slave track goes from its first clip to that clip's
  // master and from there to the master's track, while the master has no such link and returns
  // null.
  s0->setMasterClip(m0);
  EXPECT_EQ(master, slave->getMasterTrack());
  EXPECT_EQ(nullptr, master->getMasterTrack());
  // Found from the descriptor of the master clip, by looking at what encloses it, so a change of
  // that descriptor changes the slave's answer.
  EXPECT_EQ(multi, slave->getMasterMultiDesc());
  EXPECT_EQ(nullptr, master->getMasterMultiDesc());
  EXPECT_EQ(inMulti, master->getMxfDesc());
  // A descriptor straight under its file package has no multiple
  // descriptor around it.
  m0->setMxfDesc(alone);
  EXPECT_EQ(nullptr, slave->getMasterMultiDesc());
}

// Files of this system written before 5.3.0.0, or without a version, put
// their origin elsewhere.
TEST(MxfTrackDescTest, OriginShiftByIdentification) {
  enum class Ident { asMade, version, noVersion, foreign };
  struct Case {
    char const* name;
    Ident ident;
    // These numbers matter where the version item stays in place. The limit itself is not
    // included: 5.2.9 shifts, 5.3.0 does not.
    unsigned major, minor, service;
    bool shift;
  };
  Case const cases[] = {
      {"before 5.3.0.0", Ident::version, 5, 2, 9, true},
      {"at 5.3.0.0", Ident::version, 5, 3, 0, false},
      {"after 5.3.0.0", Ident::version, 6, 0, 1, false},
      {"without a product version", Ident::noVersion, 0, 0, 0, true},
      {"another system's file", Ident::foreign, 4, 0, 0, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Header h;
    describe(h.src, {.storedW = 720, .storedH = 576});
    MxfTimeTrackNode* mat = h.addMaterial(M::pictEssenceTrack);
    MxfIdentNode* ident = h.root->getIdent(0);
    ASSERT_NE(nullptr, ident);
    // The version is written in each case and then, for two of them, undone: one case removes the
    // item again, the other keeps version 4.0.0 but changes the identification to another ID, so
    // that the old version no longer counts.
    ident->set(0x3C03u, M::ProductVersion(c.major, c.minor, c.service, 0, M::releaseRelease));
    if (c.ident == Ident::noVersion) ident->removeTag(0x3C03u);
    if (c.ident == Ident::foreign) ident->set(0x3C05u, M::UuidPair(h.root->getIdRegistry()));
    AutoReleasePtr<MxfMediaObj> obj = newObj();
    OpResult result;
    // Built after the identification is final, so the answer below rests on the values of the
    // case.
    MxfTrackDesc track(0, *obj, mat, result);
    result.discard();
    EXPECT_EQ(c.shift, track.needOriginShift());
  }
  AutoReleasePtr<MxfMediaObj> obj = newObj();
  MxfTrackDesc writer(*obj, videoParam());
  // A track made from parameters has no file identification behind it, and the answer is then that
  // the shift is needed.
  EXPECT_TRUE(writer.needOriginShift());
}

// ---- the D-10 height against frame 0 ----

// One MPEG-2 frame of that size made by ffmpeg; "" on failure.
std::string mpegFrame(unsigned width, unsigned height) {
  // The static directory lives until the process ends and is shared by the calls. The file name
  // holds the height alone, so two frames of the same height but different width would overwrite
  // each other.
  static vxtest::TempDir dir;
  std::string const p = dir / ("frame" + std::to_string(height) + ".m2v");
  // Encodes a single 4:2:2 frame as a bare video stream, which begins with its sequence header.
  // Input is taken from /dev/null so that ffmpeg does not read from the terminal.
  std::string const cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                          std::to_string(height) + ":rate=25 -frames:v 1 -c:v mpeg2video -pix_fmt yuv422p -f mpeg2video '" +
                          p + "' </dev/null";
  // The file is read only when the command ended with status 0, so a leftover of a failed run is
  // not taken for a frame.
  return system(cmd.c_str()) == 0 ? vxtest::readFile(p) : std::string();
}

TEST(MxfTrackDescTest, D10HeightCheckedAgainstFrameZero) {
  std::string const f576 = mpegFrame(720, 576);
  std::string const f608 = mpegFrame(720, 608);
  ASSERT_FALSE(f576.empty() || f608.empty()) << "ffmpeg could not make the frames";
  struct Case {
    char const* name;
    std::string frame;
    // Part of the text expected, or null where the check has to stay silent.
    char const* message;
    // Only a sequence header that can be decoded may correct the height, as from 608 to 576. If it
    // is missing or cut short, a message is given and the 608 lines stay.
    unsigned height;
  };
  // The short strings carry their length because they contain zero bytes. Dropping the first 12
  // bytes of a frame removes its sequence header, a start code of 4 bytes and 8 bytes of data, and
  // leaves the codes after it. The four bytes ending in B3 are that start code with nothing behind
  // it to decode.
  Case const cases[] = {
      {"frame 0 says 576", f576,
       "assemblyDone(/nowhere/track.mxf): 608 pixel height expected in D10 material, but found 576 in mpeg sequence "
       "header\n",
       576},
      {"frame 0 agrees", f608, nullptr, 608},
      // The sequence header is found after other start codes.
      {"sequence header after other codes", std::string("\0\0\1\xB5\x12\0\0\1\xB8", 9) + f576,
       "but found 576 in mpeg sequence header\n", 576},
      {"no sequence header", f576.substr(12), "assemblyDone(/nowhere/track.mxf): video frame 0 does not contain a "
       "sequence header\n", 608},
      {"sequence header cut short", std::string("\0\0\1\xB3", 4),
       "assemblyDone(/nowhere/track.mxf): could not decode sequence header in frame 0\n", 608},
      {"empty frame", std::string(), "does not contain a sequence header\n", 608},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Header h;
    // 576 stored lines with this coding are presented as 608, the height that the check then
    // compares with the frame.
    describe(h.src, {.storedW = 720, .storedH = 576, .layout = 1, .signal = 1, .coding = M::kl1054});
    MxfTimeTrackNode* mat = h.addMaterial(M::pictEssenceTrack);
    AutoReleasePtr<MxfMediaObj> obj = newObj();
    OpResult result;
    MxfTrackDesc track(0, *obj, mat, result);
    result.discard();
    ASSERT_EQ(608u, track.getHeight());
    // The buffer takes a pointer to bytes that are not const, so it gets a copy, which has to stay
    // alive while the buffer is in use. An empty frame is passed as null with size 0.
    std::string bytes = c.frame;
    MediaIoBuf frame(bytes.empty() ? nullptr : reinterpret_cast<unsigned char*>(&bytes[0]),
                     static_cast<unsigned>(bytes.size()));
    std::string const out = vxtest::captured([&] { track.checkD10Height(frame); });
    // Searched for as a part of the output, since some cases give just the end of the message.
    if (c.message) EXPECT_NE(std::string::npos, out.find(c.message)) << out;
    else EXPECT_EQ("", out);
    EXPECT_EQ(c.height, track.getHeight());
    // The check corrects the height only; the width stays as the descriptor gave it.
    EXPECT_EQ(720u, track.getWidth());
  }
}

}  // namespace mxftrackdesc_test
