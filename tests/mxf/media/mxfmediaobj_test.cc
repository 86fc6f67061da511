// The MXF media object's own rules on objects built directly: the essence
// file types by style, versions and origin of parsed trees, the final
// length against the precharge, which newer object may replace an open
// one, the state of a file that may still grow, and the movie description.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mxf/tree/mxfio.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfmediaobj_test {

using M = MxfTypes;

// An object built directly over an optional file, released fully at the end.
struct Obj {
  explicit Obj(MxfFormatStyle style = mxfStyleGeneric, bool writable = true,
               AutoRefPtr<BasicFileIO> file = AutoRefPtr<BasicFileIO>())
      : obj(new MxfMediaObj(file, style, writable)) {}
  ~Obj() {
    while (obj->release() > 0) {
    }
  }
  Obj(Obj const&) = delete;
  Obj& operator=(Obj const&) = delete;
  MxfMediaObj* operator->() const { return obj; }
  MxfMediaObj* obj;
};

// The tree of a file as the reader parses it; null when it cannot be read.
AutoPtr<MxfRootNode> parse(std::string const& path) {
  if (path.empty()) return AutoPtr<MxfRootNode>();
  AutoRefPtr<BasicFileIO> fp(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
  MxfIo io(fp, MediaAgent());
  return AutoPtr<MxfRootNode>(io.readTree(false));
}

// The ffmpeg OP-1a fixture cut just before its footer partition: a file
// whose recording has not finished, without index or random index pack.
std::string const& cutFile() {
  static vxtest::TempDir dir;
  static std::string path;
  if (!path.empty()) return path;
  std::string whole = mxfnodetest::ffmpegFile("op1a.mxf");
  if (whole.empty()) return path;
  std::string bytes = vxtest::readFile(whole);
  size_t footer = bytes.rfind(mxfnodetest::kFooterKey.substr(0, 13) + '\x04');
  if (footer == std::string::npos || footer == 0) return path;
  std::string p = dir / "cut.mxf";
  vxtest::writeFile(p, bytes.substr(0, footer));
  path = p;
  return path;
}

// A track whose final length the test decides.
class FinalTrack : public MxfTrackDesc {
public:
  FinalTrack(MxfMediaObj& obj, MediaClipParam const& param, bool known, unsigned long long length)
      : MxfTrackDesc(obj, param), known_(known), length_(length) {}
  bool getFinalFrameLength(unsigned long long& length) const override {
    length = known_ ? length_ : ~0ull;
    return known_;
  }

private:
  bool known_;
  unsigned long long length_;
};

MediaClipParam videoParam() {
  MediaClipParam c;
  c.encoding = encodingMpeg;
  c.dataType = dataTypeVideo;
  c.fileType = fileTypeMxf;
  c.videoRate = videoRate25;
  c.sampleRate = 25;
  c.ticksPerSample = 1;
  return c;
}

MediaClipParam soundParam() {
  MediaClipParam c;
  c.encoding = encodingPcm;
  c.dataType = dataTypeAudio;
  c.fileType = fileTypeMxf;
  c.videoRate = videoRate25;
  c.sampleRate = 48000;
  c.ticksPerSample = 1;
  c.bitsPerUnit = 16;
  c.channels = 2;
  return c;
}

// A clip of the track with the parameters; it takes them once it has a
// lookup. They are taken as they stand: a writer clip's own setParam would
// take the null lookup's preferred rate and mark the movie modified.
MxfClipDesc* clipOf(MxfTrackDesc& track, MediaClipParam const& param) {
  MxfClipDesc* clip = track.addClip(new MxfMediaClip(track, param));
  clip->setLookup(new MxfNullMediaLookup(*clip));
  EXPECT_TRUE(clip->MediaClipDesc::setParam(param));
  return clip;
}

// The relative clock the polling reads, moved by the test.
long long fakeNow = 0;
long long fakeClock() { return fakeNow; }

struct ClockSeam {
  ClockSeam() : old(MxfMediaObj::nowRelative) { MxfMediaObj::nowRelative = &fakeClock; }
  ~ClockSeam() { MxfMediaObj::nowRelative = old; }
  long long (*old)();
};


TEST(MxfMediaObjSmall, AllowedFileTypesByDataTypeAndStyle) {
  struct Row {
    MediaDataType type;
    MxfFormatStyle style;
    std::vector<MediaFileType> expected;
  } const rows[] = {
      {dataTypeVideo, mxfStyleLowLatencyEvtr, {fileTypeM2v}},
      {dataTypeVideo, mxfStyleRdd9Legacy, {fileTypeM2v, fileType436, fileTypeMxf}},
      {dataTypeVideo, mxfStyleGeneric,
       {fileTypeM2v, fileTypeM4v, fileTypeAvc, fileTypeHdcam, fileType601, fileTypeDv, fileTypeDnxhd, fileTypeData,
        fileType436, fileTypeMxf, fileTypeJp2c}},
      {dataTypeUnknown, mxfStyleEvtr,
       {fileTypeM2v, fileTypeHdcam, fileType601, fileTypeVbi, fileType436, fileTypeWav, fileTypeAiff, fileTypeAc3,
        fileTypeData, fileTypeJp2c}},
      {dataTypeAudio, mxfStyleEvtr, {fileTypeAes}},
      {dataTypeAudio, mxfStyleLowLatencyRdd9, {fileTypeWav}},
      {dataTypeAudio, mxfStyleAs02,
       {fileTypeWav, fileTypeAiff, fileTypeDv, fileTypeAc3, fileTypeAes, fileTypeAac}},
  };
  for (Row const& r : rows) {
    Obj o(r.style);
    std::vector<MediaFileType> types{fileTypeNull};
    o->getAllowedFileTypes(r.type, types);
    EXPECT_EQ(types, r.expected) << "data type " << r.type << ", style 0x" << std::hex << r.style;
  }
}

TEST(MxfMediaObjSmall, VersionAndOriginOfTheTree) {
  std::string op1a = mxfnodetest::ffmpegFile("op1a.mxf"), atom = mxfnodetest::ffmpegFile("atom.mxf");
  ASSERT_FALSE(op1a.empty());
  ASSERT_FALSE(atom.empty());
  struct Row {
    char const* name;
    std::string path;   // "": no tree
    bool aligned;
    char const* tail;   // the end of toString
  } const rows[] = {
      {"no tree", "", false, nullptr},
      {"ffmpeg OP-1a", op1a, true, ",up=t,scan=f"},
      {"ffmpeg OP-Atom", atom, false, ",up=t,scan=f"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    Obj o(mxfStyleGeneric, false);
    if (!r.path.empty()) {
      AutoPtr<MxfRootNode> tree = parse(r.path);
      ASSERT_NE(tree.get(), nullptr);
      o->setRoot(tree, true);
    }
    SwVersion v = o->getMediaLayerVersion();
    if (r.path.empty()) {
      // Being written by this library: its own version.
      EXPECT_EQ(v.getMajor(), MediaObj::getThisSwVersion().getMajor());
      EXPECT_EQ(v.getMinor(), MediaObj::getThisSwVersion().getMinor());
      EXPECT_FALSE(v.isNotValid());
    } else {
      // Another maker's file: the unknown version, every part 0xFF.
      EXPECT_TRUE(v.isNotValid());
      EXPECT_FALSE(o->isVexmarMovie());
    }
    EXPECT_EQ(o->tracksMustBeAligned(), r.aligned);
    EXPECT_EQ(o->getState(), 0u);
    std::string text = vxtest::str(o->toString(true));
    if (r.tail) {
      ASSERT_GE(text.size(), strlen(r.tail));
      EXPECT_EQ(text.substr(text.size() - strlen(r.tail)), r.tail);
    } else {
      EXPECT_EQ(text.find(",up="), std::string::npos) << text;
    }
    unsigned long long before = o->getVersion();
    o->setVersion(before + 7, false);
    EXPECT_EQ(o->getVersion(), before);
    o->setVersion(before + 7, true);
    EXPECT_EQ(o->getVersion(), before + 7);
  }
}

TEST(MxfMediaObjSmall, FinalLengthIsTheFirstTracksLessThePrecharge) {
  struct Row {
    char const* name;
    bool tracks, recording, known;
    unsigned precharge;
    unsigned long long trackLength;
    bool ok;
    unsigned long long expected;
  } const rows[] = {
      {"precharge beyond the track", true, false, true, 5, 3, true, 0},
      {"precharge equal to the track", true, false, true, 3, 3, true, 0},
      {"precharge within the track", true, false, true, 2, 10, true, 8},
      {"recording", true, true, true, 0, 10, false, ~0ull},
      {"track length unknown", true, false, false, 0, 10, false, ~0ull},
      {"no tracks", false, false, true, 0, 10, false, ~0ull},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    Obj o;
    o->setDefaultVideoRate(videoRate25);
    if (r.tracks) {
      MxfTrackDesc* t = o->addTrack(new FinalTrack(*o.obj, videoParam(), r.known, r.trackLength));
      MxfClipDesc* c = clipOf(*t, videoParam());
      c->getEdit(0)->setPrecharge(r.precharge);
      ASSERT_EQ(o->getMoviePrecharge(), r.precharge);
    }
    if (r.recording) {
      ASSERT_TRUE(o->setRecording(true));
    }
    unsigned long long length = 12345;
    EXPECT_EQ(o->getFinalFrameLength(length), r.ok);
    EXPECT_EQ(length, r.expected);
  }
}

TEST(MxfMediaObjSmall, ReplacementOfAnOpenObject) {
  std::string whole = mxfnodetest::ffmpegFile("op1a.mxf");
  ASSERT_FALSE(whole.empty());
  ASSERT_FALSE(cutFile().empty());
  // A file of a header partition only: no random index pack of its own.
  mxfnodetest::Builder b;
  b.partition(mxfnodetest::kHeaderKey);
  vxtest::TempFile bare("mxfobjbare");
  bare.write(b.bytes);

  enum Kind { none, scanning, complete, incomplete };
  auto make = [&](Obj& o, Kind k) {
    std::string path = k == scanning ? cutFile() : k == complete ? whole : k == incomplete ? bare.path() : "";
    if (path.empty()) return;
    AutoPtr<MxfRootNode> tree = parse(path);
    ASSERT_NE(tree.get(), nullptr) << path;
    ASSERT_EQ(tree->isScanning(), k == scanning) << path;
    MxfRandomIdxNode* rip = tree->getRip();
    ASSERT_EQ(rip && rip->isComplete(), k == complete) << path;
    o->setRoot(tree, false);
  };
  struct Row {
    Kind mine, theirs;
    bool accepted;
  } const rows[] = {
      {scanning, complete, true},      // a followed file takes anything newer
      {scanning, scanning, true},
      {complete, none, true},          // the newer one has no tree
      {complete, scanning, false},     // never a growing file for a finished one
      {complete, complete, true},
      {complete, incomplete, false},
      {incomplete, incomplete, true},
      {none, incomplete, true},
  };
  for (Row const& r : rows) {
    Obj mine, theirs;
    make(mine, r.mine);
    make(theirs, r.theirs);
    EXPECT_EQ(mine->acceptReplacement(theirs.obj), r.accepted) << "mine " << r.mine << ", theirs " << r.theirs;
  }
  Obj mine;
  make(mine, complete);
  EXPECT_TRUE(mine->acceptReplacement(nullptr));
}

TEST(MxfMediaObjSmall, AGrowingFileIsFollowedUntilItsVersionRestsTwentySeconds) {
  ASSERT_FALSE(cutFile().empty());
  ClockSeam seam;
  // Times after the object was made, in microseconds; at each the test
  // may first let the file grow, then asks the length.
  struct Step {
    long long at;
    bool grow;
    unsigned state;
  };
  struct Row {
    char const* name;
    bool readOnlyFirst;
    std::vector<Step> steps;
  } const rows[] = {
      {"unchanged", false, {{3, false, 3}, {20000000, false, 3}, {20000001, false, 0}, {40000000, true, 0}}},
      {"a change restarts the wait", false,
       {{10000000, true, 3}, {20000001, false, 3}, {30000000, false, 3}, {30000001, false, 0}}},
      {"read-only at once", true, {}},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    vxtest::TempDir dir;
    std::string path = dir / "growing.mxf";
    vxtest::writeFile(path, vxtest::readFile(cutFile()));
    fakeNow = 1000000;
    long long const made = fakeNow;
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
    Obj o(mxfStyleGeneric, false, fp);
    AutoPtr<MxfRootNode> tree = parse(path);
    ASSERT_NE(tree.get(), nullptr);
    ASSERT_TRUE(tree->isScanning());
    o->setRoot(tree, false);
    EXPECT_EQ(o->getState(), 3u);
    EXPECT_NE(vxtest::str(o->toString(true)).find(",up=f,scan=t"), std::string::npos);
    if (r.readOnlyFirst) {
      o->setReadOnly();
      EXPECT_EQ(o->getState(), 0u);
    }
    for (Step const& s : r.steps) {
      fakeNow = made + s.at;
      if (s.grow) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "\0\0\0\0", 4), 4);
        ::close(fd);
      }
      o->getFrameLength();
      EXPECT_EQ(o->getState(), s.state) << "at +" << s.at << " us";
    }
  }
}

TEST(MxfMediaObjSmall, DescriptionSelectPointsAndMovieRate) {
  Obj o;
  MediaMovieDesc& desc = o->getDesc();
  EXPECT_EQ(desc.fileType, fileTypeMxf);
  EXPECT_EQ(desc.timeScale, 1000u);
  // The description hands its points to the object's edits. An empty
  // movie has no room for an in point; an out point beyond its length is
  // cut to it, which leaves it unchanged.
  auto& mxfDesc = static_cast<MxfMediaMovieDesc&>(desc);
  OpResult in = desc.setSelectIn(12);
  EXPECT_EQ(MediaCoreOpSubsystem::outOfRange, in.getCode());
  in.discard();
  EXPECT_TRUE(desc.setSelectOut(34));
  EXPECT_EQ(mxfDesc.getSelectIn(), 0u);
  EXPECT_EQ(mxfDesc.getSelectOut(), 0u);
  // With a length but no track to carry the mark, nothing is kept.
  desc.length = 100;
  OpResult out = desc.setSelectOut(34);
  EXPECT_EQ(MediaCoreOpSubsystem::internalError, out.getCode());
  out.discard();
  EXPECT_EQ(mxfDesc.getSelectOut(), 0u);
  desc.length = 0;

  // Sound never sets the time scale; video does while the movie is empty.
  MxfTrackDesc* sound = o->addTrack(new MxfTrackDesc(*o.obj, soundParam()));
  MxfClipDesc* soundClip = clipOf(*sound, soundParam());
  o->updateMovieRate(*soundClip);
  EXPECT_EQ(desc.timeScale, 1000u);
  MxfTrackDesc* video = o->addTrack(new MxfTrackDesc(*o.obj, videoParam()));
  MxfClipDesc* videoClip = clipOf(*video, videoParam());
  o->updateMovieRate(*videoClip);
  EXPECT_EQ(desc.timeScale, 25u);

  // A length reported marks the header for rewriting; read-only forgets it.
  EXPECT_FALSE(o->isModified());
  EXPECT_TRUE(o->notifyLength(*video));
  EXPECT_TRUE(o->isModified());
  o->setReadOnly();
  EXPECT_FALSE(o->isModified());
  EXPECT_FALSE(o->notifyLength(*video));
  EXPECT_FALSE(o->isModified());
}

TEST(MxfMediaObjSmall, D10MappingLabelFromAPair) {
  MxfD10Map generic(nullptr);
  EXPECT_EQ(generic.getId(), M::d10Map);
  MxfD10Map const made(MxfD10Map::rate40_525, MxfD10Map::definedTemplate);
  MxfD10Map copy(&made);
  EXPECT_EQ(copy, made);
  EXPECT_EQ(copy.getRate(), static_cast<unsigned>(MxfD10Map::rate40_525));
}

}  // namespace mxfmediaobj_test
