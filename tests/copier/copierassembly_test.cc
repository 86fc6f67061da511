// Copies assembled from single tracks and ranges of several ffmpeg-made
// movies, the refusals of the assembly, and the null media object that
// holds the assembled tracks.
#include <gtest/gtest.h>

#include <functional>

#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"
#include "copier/nullmediaobj.h"
#include "copier_testutil.h"
#include "media/mediapersist.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace {

using copiertest::frameHashes;
using copiertest::makeSource;
using copiertest::packetCount;
using copiertest::streamHash;
using copiertest::why;

MediaTrackEnum const kVideo0 = static_cast<MediaTrackEnum>(0x10000);

std::string dvSource() {
  return makeSource("asm_a.mov", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p");
}
std::string otherDvSource() {
  return makeSource("asm_b.mov", "-f lavfi -i smptebars=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p");
}
std::string wavSource() {
  return makeSource("asm_pcm.wav", "-f lavfi -i sine=f=440:r=48000:d=0.2 -ac 2 -c:a pcm_s16le");
}
// Three tracks: video, then two sounds.
std::string threeTrackSource() {
  return makeSource("asm_three.mov",
                    "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -f lavfi -i sine=f=440:r=48000:d=0.2 "
                    "-f lavfi -i sine=f=880:r=48000:d=0.2 -map 0 -map 1 -map 2 -c:v dvvideo -pix_fmt yuv420p "
                    "-c:a pcm_s16le");
}

// Runs the copy of an assembled copier into dst (flattened, embedded).
std::string copyAssembly(MediaCopier& c, std::string const& dst) {
  c.setDiscrete(false);
  OpResult r = c.setDestination(dst.c_str(), false);
  if (r.failure()) return "setDestination: " + why(r);
  r = c.copy(nullptr);
  if (r.failure()) return "copy: " + why(r);
  c.release();
  return "";
}

// Video of one movie and sound of another become one movie whose streams
// decode as the sources' streams.
TEST(CopierAssembly, TracksOfTwoMoviesCopiedIntoOne) {
  std::string const video = dvSource();
  std::string const sound = wavSource();
  ASSERT_FALSE(video.empty());
  ASSERT_FALSE(sound.empty());
  vxtest::TempDir out;
  std::string const dst = out / "assembled.mov";
  MediaCopier c(nullptr, true);
  OpResult r = c.addSourceTrack(video.c_str(), 0u, MediaObj::readOnlyMode);
  ASSERT_TRUE(r.success()) << why(r);
  r = c.addSourceTrack(sound.c_str(), static_cast<MediaTrackEnum>(0x20000), MediaObj::readOnlyMode);
  ASSERT_TRUE(r.success()) << why(r);
  EXPECT_EQ(c.getUserDataMode(), 2u);
  {
    MediaObj::ScopeHold src = c.getSrcObj();
    ASSERT_TRUE(src.valid());
    EXPECT_EQ(src->getDesc().fileType, fileTypeNull);
    EXPECT_EQ(src->getNumTracks(), 2u);
    EXPECT_EQ(c.getXferList()->size(), 2u);
  }
  ASSERT_EQ(copyAssembly(c, dst), "");
  EXPECT_EQ(packetCount(dst, "v"), packetCount(video, "v"));
  EXPECT_EQ(frameHashes(dst, "v"), frameHashes(video, "v"));
  EXPECT_EQ(streamHash(dst, "a"), streamHash(sound, "a"));
}

// Ranges of two movies appended to one track play one after the other.
TEST(CopierAssembly, AppendedRangesFollowEachOther) {
  std::string const a = dvSource();
  std::string const b = otherDvSource();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  std::vector<std::string> const hashA = frameHashes(a, "v");
  std::vector<std::string> const hashB = frameHashes(b, "v");
  ASSERT_EQ(hashA.size(), 5u);
  ASSERT_EQ(hashB.size(), 5u);
  ASSERT_NE(hashA.front(), hashB.front());
  vxtest::TempDir out;
  std::string const dst = out / "appended.mov";
  MediaCopier c(nullptr, true);
  OpResult r = c.appendTrack(0, 0, a.c_str(), 1, 4, MediaObj::readOnlyMode);
  ASSERT_TRUE(r.success()) << why(r);
  r = c.appendTrack(0, 0, b.c_str(), 0, 2, MediaObj::readOnlyMode);
  ASSERT_TRUE(r.success()) << why(r);
  ASSERT_EQ(copyAssembly(c, dst), "");
  std::vector<std::string> want(hashA.begin() + 1, hashA.begin() + 4);
  want.insert(want.end(), hashB.begin(), hashB.begin() + 2);
  EXPECT_EQ(packetCount(dst, "v"), static_cast<int>(want.size()));
  EXPECT_EQ(frameHashes(dst, "v"), want);
}

// The mask picks tracks by index, bit i mod 32 for track i.
TEST(CopierAssembly, TrackMaskPicksTracks) {
  std::string const src = threeTrackSource();
  ASSERT_FALSE(src.empty());
  struct Row {
    unsigned mask;
    std::vector<unsigned> tracks;   // source track of each assembly track
    unsigned userDataMode;
  };
  Row const rows[] = {{0x5, {0, 2}, 2}, {0xFFFFFFFFu, {0, 1, 2}, 1}, {0x2, {1}, 2}};
  for (Row const& row : rows) {
    MediaCopier c(nullptr, true);
    OpResult r = c.addSourceTracks(src.c_str(), row.mask, MediaObj::readOnlyMode);
    ASSERT_TRUE(r.success()) << why(r);
    EXPECT_EQ(c.getUserDataMode(), row.userDataMode) << std::hex << row.mask;
    MediaObj::ScopeHold assembly = c.getSrcObj();
    ASSERT_TRUE(assembly.valid());
    ASSERT_EQ(assembly->getNumTracks(), row.tracks.size()) << std::hex << row.mask;
    EXPECT_EQ(c.getXferList()->size(), row.tracks.size());
    for (unsigned i = 0; i < row.tracks.size(); ++i) {
      MediaClipDesc const* clip = assembly->getTrack(i)->getClip(0);
      ASSERT_NE(clip, nullptr);
      EXPECT_EQ(clip->getRealClip()->getTrack()->indexOf(), row.tracks[i]) << std::hex << row.mask << " " << i;
    }
  }
}

// Each refusal answers its code and text and leaves no morph open.
TEST(CopierAssembly, Refusals) {
  std::string const dv = dvSource();
  std::string const wav = wavSource();
  ASSERT_FALSE(dv.empty());
  ASSERT_FALSE(wav.empty());
  std::string const longGop =
      makeSource("asm_longgop.m2v", "-f lavfi -i testsrc=s=352x288:r=25:d=0.96 -c:v mpeg2video -g 12 -bf 2 -b:v 2M");
  std::string const aiff = makeSource("asm_pcm.aif", "-f lavfi -i sine=f=440:r=48000:d=0.2 -ac 2 -c:a pcm_s16be");
  ASSERT_FALSE(longGop.empty());
  ASSERT_FALSE(aiff.empty());
  struct Row {
    char const* name;
    std::function<OpResult(MediaCopier&)> call;
    int code;
    char const* text;   // the note's text, "%d" standing for the copier number
  };
  Row const rows[] = {
      {"index out of bounds", [&](MediaCopier& c) { return c.addSourceTrack(dv.c_str(), 1u, MediaObj::readOnlyMode); },
       MediaCopier::outOfRange, "track index out of bounds"},
      {"no such track",
       [&](MediaCopier& c) { return c.addSourceTrack(dv.c_str(), static_cast<MediaTrackEnum>(0x20003), MediaObj::readOnlyMode); },
       MediaCopier::outOfRange, "can't get source track"},
      {"out before in", [&](MediaCopier& c) { return c.appendTrack(0, 0, dv.c_str(), 10, 5, MediaObj::readOnlyMode); },
       MediaCopier::outOfRange, "copier #%d: appendTrack failed, outSrcFrame < inSrcFrame"},
      {"no source track", [&](MediaCopier& c) { return c.appendTrack(0, 3, dv.c_str(), 0, 2, MediaObj::readOnlyMode); },
       MediaCopier::outOfRange, "copier #%d: appendTrack failed, source track doesn't exist in clip"},
      {"no destination track",
       [&](MediaCopier& c) { return c.appendTrack(2, 0, dv.c_str(), 0, 2, MediaObj::readOnlyMode); },
       MediaCopier::outOfRange, "copier #%d: appendTrack failed, destination track doesn't exist"},
      {"in point past the end",
       [&](MediaCopier& c) { return c.appendTrack(0, 0, dv.c_str(), 50, 60, MediaObj::readOnlyMode); },
       MediaCopier::outOfRange, "copier #%d: appendTrack failed, there are no samples to copy"},
      {"long-GOP onto clips",
       [&](MediaCopier& c) {
         OpResult first = c.appendTrack(0, 0, longGop.c_str(), 0, 5, MediaObj::readOnlyMode);
         if (first.failure()) return first;
         return c.appendTrack(0, 0, longGop.c_str(), 5, 10, MediaObj::readOnlyMode);
       },
       MediaCopier::unsupportedOperation, "copier #%d: appendTrack failed, can't append long-gop clips"},
      {"translation in a reference copy",
       [&](MediaCopier& c) {
         c.setCopyType(MediaCopier::reference);
         OpResult first = c.addSourceTrack(aiff.c_str(), 0u, MediaObj::readOnlyMode);
         if (first.failure()) return first;
         return c.appendTrack(0, 0, wav.c_str(), 0, 2, MediaObj::readOnlyMode);
       },
       MediaCopier::unsupportedOperation, "copier #%d: appendTrack failed, can't do translations on referenced copies"},
      {"types differ",
       [&](MediaCopier& c) {
         OpResult first = c.addSourceTrack(dv.c_str(), 0u, MediaObj::readOnlyMode);
         if (first.failure()) return first;
         return c.appendTrack(0, 0, wav.c_str(), 0, 2, MediaObj::readOnlyMode);
       },
       MediaCopier::unsupportedOperation,
       "copier #%d: appendTrack failed, source and destination tracks have different types"},
  };
  for (Row const& row : rows) {
    MediaCopier c(nullptr, true);
    OpResult r = row.call(c);
    ASSERT_TRUE(r.failure()) << row.name;
    EXPECT_TRUE(r.getType() == OpResult::WarningType) << row.name;
    EXPECT_EQ(r.getCode(), row.code) << row.name;
    char want[256];
    std::snprintf(want, sizeof want, row.text, static_cast<int>(c.getCopierId()));
    EXPECT_NE(why(r).find(want), std::string::npos) << row.name << ": " << why(r);
    MediaObj::ScopeHold src = c.getSrcObj();
    if (src.valid()) {
      EXPECT_FALSE(src->isMorphing()) << row.name;
    }
  }
}

// Selected points that agree are kept; a third movie that disagrees makes a
// conflict.
TEST(CopierAssembly, InOutOfSeveralSources) {
  MediaCopier c(nullptr, true);
  MediaCopierImpl& d = c.getImpl();
  d.srcIn = 100;
  d.srcOut = 200;
  std::string const dv = dvSource();
  ASSERT_FALSE(dv.empty());
  // The DV movie has no selection of its own: nothing changes.
  ASSERT_TRUE(c.addSourceTrack(dv.c_str(), 0u, MediaObj::readOnlyMode).success());
  EXPECT_EQ(d.srcIn, 100u);
  EXPECT_EQ(d.srcOut, 200u);
  EXPECT_FALSE(d.inOutConflict);
  // A second range appended to the same track has no single in and out.
  ASSERT_TRUE(c.appendTrack(0, 0, dv.c_str(), 0, 2, MediaObj::readOnlyMode).success());
  EXPECT_TRUE(d.inOutConflict);
  EXPECT_EQ(d.srcIn, 0u);
  EXPECT_EQ(d.srcOut, 0u);
}

// A source track turned into a translation track: a file type with a
// translation object gives it, still morphing, with one track; one without
// fails cleanly and names the type.
TEST(CopierAssembly, TranslationObjects) {
  std::string const wav = wavSource();
  ASSERT_FALSE(wav.empty());
  OpResult opened;
  MediaObj* movie = MediaObj::openReader(wav.c_str(), MediaObj::readOnlyMode, opened);
  ASSERT_NE(movie, nullptr) << why(opened);
  MediaCopier c(nullptr, true);
  OpResult r;
  MediaObj* made = c.getImpl().convertToTranslationObj(r, movie->getTrack(0u), fileTypeAiff);
  ASSERT_NE(made, nullptr) << why(r);
  EXPECT_TRUE(r.success()) << why(r);
  EXPECT_EQ(made->getNumTracks(), 1u);
  made->endMorph();
  made->release();

  made = c.getImpl().convertToTranslationObj(r, movie->getTrack(0u), fileTypeMxf);
  EXPECT_EQ(made, nullptr);
  EXPECT_TRUE(r.failure());
  EXPECT_NE(why(r).find("no translation object for file type"), std::string::npos) << why(r);
  EXPECT_FALSE(c.getImpl().usesTranslation);
  movie->release();
}

// A source track directed into a file of its own: the destination becomes a
// null media object with a track over the new file.
TEST(CopierAssembly, DestinationTrackOfItsOwn) {
  std::string const dv = dvSource();
  ASSERT_FALSE(dv.empty());
  vxtest::TempDir out;
  MediaCopier c(nullptr, true);
  ASSERT_TRUE(c.setSource(dv.c_str(), MediaObj::readOnlyMode).success());
  std::string const own = out / "own.dv";
  OpResult r = c.addDestTrack(own.c_str(), static_cast<MediaTrackEnum>(0x20000));
  EXPECT_EQ(r.getCode(), MediaCopier::invalidSource) << why(r);
  r.discard();
  r = c.addDestTrack(own.c_str(), kVideo0);
  ASSERT_TRUE(r.success()) << why(r);
  MediaObj* dst = c.getImpl().destination;
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(dst->getDesc().fileType, fileTypeNull);
  ASSERT_EQ(dst->getNumTracks(), 1u);
  MediaClipDesc const* clip = dst->getTrack(0u)->getClip(0);
  ASSERT_NE(clip, nullptr);
  char const* mediaPath = clip->getRealClip()->getObj()->getPath(nullptr);
  ASSERT_NE(mediaPath, nullptr);
  EXPECT_EQ(std::string(mediaPath), own);
  // A second track goes to the same null media destination.
  std::string const second = out / "second.dv";
  r = c.addDestTrack(second.c_str(), kVideo0);
  ASSERT_TRUE(r.success()) << why(r);
  EXPECT_EQ(c.getImpl().destination, dst);
  EXPECT_EQ(dst->getNumTracks(), 2u);
  EXPECT_EQ(dst->getReferenceCount(), 1);
  // The path is taken now and may not be replaced.
  r = c.addDestTrack(own.c_str(), kVideo0);
  EXPECT_EQ(r.getCode(), MediaCopier::movieAlreadyExists) << why(r);
  r.discard();
  // A copy into the null media destination is refused whatever its type:
  // its tracks would stand for the source's and write into it.
  std::string const before = vxtest::readFile(dv);
  for (MediaCopier::CopyType type : {MediaCopier::flattenedEmbedded, MediaCopier::flattenedDiscrete,
                                     MediaCopier::reference}) {
    c.setCopyType(type);
    r = c.copy(nullptr);
    EXPECT_EQ(r.getType(), OpResult::ErrorType) << type << ": " << why(r);
    EXPECT_EQ(r.getCode(), MediaCopier::unsupportedOperation) << type << ": " << why(r);
    EXPECT_NE(why(r).find(": cannot copy into a null media destination"), std::string::npos) << why(r);
    r.discard();
  }
  EXPECT_EQ(dst->getNumTracks(), 2u) << "nothing was added to the destination";
  EXPECT_EQ(vxtest::readFile(dv), before) << "the source is untouched";
  c.release();
}

// A source track without clips stops the copy with E5 naming the track.
TEST(CopierAssembly, SourceTrackWithoutClips) {
  std::string const dv = dvSource();
  ASSERT_FALSE(dv.empty());
  OpResult r;
  MediaObj* movie = MediaObj::openReader(dv.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(movie, nullptr) << why(r);
  MediaObj* empty = MediaObj::openObj(fileTypeNull, r);
  ASSERT_NE(empty, nullptr) << why(r);
  empty->beginMorph();
  ASSERT_NE(empty->createTrack(*movie->getTrack(0u), r), nullptr) << why(r);
  empty->endMorph();
  vxtest::TempDir out;
  MediaCopier c(nullptr, true);
  ASSERT_TRUE(c.setSource(AutoRefPtr<MediaObj>(empty, preReferenced)).success());
  c.setDiscrete(false);
  ASSERT_TRUE(c.setDestination((out / "empty.mov").c_str(), false).success());
  r = c.copy(nullptr);
  EXPECT_EQ(r.getType(), OpResult::ErrorType) << why(r);
  EXPECT_EQ(r.getCode(), MediaCopier::invalidSource) << why(r);
  EXPECT_NE(why(r).find(": source track 0 has no clips"), std::string::npos) << why(r);
  r.discard();
  c.release();
  movie->release();
}

// ---- The null media object ----

struct NullFixture {
  NullFixture() {
    OpResult r;
    obj = MediaObj::openObj(fileTypeNull, r);
  }
  ~NullFixture() {
    if (obj) obj->release();
  }
  MediaObj* obj = nullptr;
};

TEST(NullMedia, EmptyObject) {
  NullFixture n;
  ASSERT_NE(n.obj, nullptr);
  EXPECT_EQ(n.obj->getDesc().fileType, fileTypeNull);
  EXPECT_EQ(n.obj->getDesc().timeScale, 2997u);
  EXPECT_EQ(n.obj->getStyle(), nullptr);
  unsigned count = 7;
  EXPECT_EQ(n.obj->getStyles(count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(n.obj->getFrameLength(), 0u);
  EXPECT_TRUE(n.obj->isRecording());
  EXPECT_FALSE(n.obj->canHaveSideBandFiles());
  std::string path;
  std::list<std::string> files{"kept"};
  n.obj->getSideBandFiles(path, files);
  EXPECT_EQ(files.size(), 1u);
  std::vector<MediaFileType> types;
  n.obj->getAllowedFileTypes(dataTypeVideo, types);
  EXPECT_EQ(types, (std::vector<MediaFileType>{fileTypeDv, fileTypeM2v, fileTypeHdcam, fileType601, fileTypeDnxhd}));
  // Not a file format: no reader, no file writer, no tracks of its own.
  OpResult r;
  EXPECT_EQ(n.obj->createTrack(MediaClipParam(), r), nullptr);
  EXPECT_TRUE(r.getType() == OpResult::WarningType);
  EXPECT_NE(why(r).find("can't create tracks that are not proxies"), std::string::npos) << why(r);
}

// Tracks over a DV video track and a 48 kHz sound track.
TEST(NullMedia, TracksClipsAndTrim) {
  std::string const dv = dvSource();
  std::string const wav = makeSource("asm_long.wav", "-f lavfi -i sine=f=440:r=48000:d=2.2 -ac 1 -c:a pcm_s16le");
  ASSERT_FALSE(dv.empty());
  ASSERT_FALSE(wav.empty());
  OpResult r;
  MediaObj* video = MediaObj::openReader(dv.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(video, nullptr) << why(r);
  MediaObj* sound = MediaObj::openReader(wav.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(sound, nullptr) << why(r);
  NullFixture n;
  ASSERT_NE(n.obj, nullptr);
  // Outside a morph nothing is made.
  {
    vxtest::LogCapture quiet;
    EXPECT_EQ(n.obj->copyClips(*video->getTrack(0u), r), nullptr);
  }
  EXPECT_TRUE(r.getType() == OpResult::WarningType);
  EXPECT_EQ(n.obj->getNumTracks(), 0u);
  n.obj->beginMorph();
  ASSERT_NE(n.obj->copyClips(*video->getTrack(0u), r), nullptr) << why(r);
  ASSERT_NE(n.obj->copyClips(*sound->getTrack(0u), r), nullptr) << why(r);
  n.obj->endMorph();
  ASSERT_EQ(n.obj->getNumTracks(), 2u);
  // The longest track: 2.2 s of sound at the video's 25 frames a second.
  EXPECT_EQ(n.obj->getFrameLength(), 55u);
  EXPECT_EQ(n.obj->getStyle() != nullptr, video->getStyle() != nullptr);

  NullMediaClipDesc* audio = static_cast<NullMediaClipDesc*>(n.obj->getTrack(1u)->getClip(0));
  unsigned long long const samples = audio->getLength();
  ASSERT_EQ(samples, 105600u);
  struct Row {
    unsigned in, out;
    bool ok;
    unsigned long long length;
    unsigned lookupIn, lookupOut, inFrame;
  };
  Row const rows[] = {
      {10, 5, false, 105600, 0, 0xFFFFFFFFu, 0},
      {10, 0xFFFFFFFFu, true, 105590, 10, 105600, 0},
      {96000, 0xFFFFFFFFu, true, 9600, 96000, 105600, 50},
      {1920, 3840, true, 1920, 1920, 3840, 1},
  };
  for (Row const& row : rows) {
    EXPECT_EQ(audio->trim(row.in, row.out), row.ok) << row.in;
    EXPECT_EQ(audio->getLength(), row.length) << row.in;
    NullNullMediaLookup const* lookup = static_cast<NullNullMediaLookup const*>(audio->getLookup());
    EXPECT_EQ(lookup->getIn(), row.lookupIn) << row.in;
    EXPECT_EQ(lookup->getOut(), row.lookupOut) << row.in;
    EXPECT_EQ(audio->getInFrame(), row.inFrame) << row.in;
    if (row.ok) {
      unsigned in = 0, out = 0;
      audio->getInOut(in, out);
      EXPECT_EQ(out, row.out);
    }
  }

  // A trimmed clip places the real clip's samples from its in point on.
  MediaSampleInMovie shifted, direct;
  MediaPlayReq req(0, 1, MediaAgent(), false);
  ASSERT_TRUE(audio->getMediaOffset(req, shifted, r)) << why(r);
  MediaPlayReq realReq(1920, 1, MediaAgent(), false);
  ASSERT_TRUE(sound->getTrack(0u)->getClip(0)->getMediaOffset(realReq, direct, r)) << why(r);
  EXPECT_EQ(shifted.chunks[0].offset, direct.chunks[0].offset);
  EXPECT_EQ(shifted.track, 1u);

  // Reads name a track and clip of the null object; others fail.
  struct Bad {
    unsigned track, clip;
  };
  for (Bad const& bad : {Bad{3, 0}, Bad{0, 4}}) {
    MediaSampleInMovie where = shifted;
    where.track = static_cast<uint16_t>(bad.track);
    where.clip = static_cast<uint16_t>(bad.clip);
    MediaIoBuf buffer;
    vxtest::LogCapture log;
    OpResult read = n.obj->vsRead(where, buffer);
    EXPECT_TRUE(read.getType() == OpResult::WarningType) << bad.track << "/" << bad.clip;
    EXPECT_EQ(read.getCode(), 1) << bad.track;
  }
  video->release();
  sound->release();
}

// A null track follows its real object as that is read again after it
// grew: the length is taken over in the null object's time scale.
TEST(NullMedia, FollowsAGrowingRealObject) {
  vxtest::TempDir dir;
  std::string const path = dir / "grows.wav";
  vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=48000:d=0.5 -ac 1 -c:a pcm_s16le '" + path + "' 2>&1");
  OpResult r;
  MediaObj* sound = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(sound, nullptr) << why(r);
  NullFixture n;
  ASSERT_NE(n.obj, nullptr);
  n.obj->beginMorph();
  ASSERT_NE(n.obj->copyClips(*sound->getTrack(0u), r), nullptr) << why(r);
  n.obj->endMorph();
  ASSERT_EQ(n.obj->getDesc().timeScale, 2997u);
  EXPECT_EQ(n.obj->getTrack(0u)->getLength(), 1499u);   // half a second, to the nearest unit
  // Another half second of sound, then a new reading of the file.
  std::string const script =
      "import struct,sys\n"
      "p=sys.argv[1]\n"
      "b=bytearray(open(p,'rb').read())\n"
      "i=b.find(b'data')\n"
      "size=struct.unpack('<I',b[i+4:i+8])[0]\n"
      "b+=bytes(48000)\n"
      "struct.pack_into('<I',b,i+4,size+48000)\n"
      "struct.pack_into('<I',b,4,len(b)-8)\n"
      "open(p,'wb').write(b)\n";
  vxtest::run("python3 -c \"" + script + "\" '" + path + "' 2>&1");
  MediaObj* grown = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r, fileTypeUnknown, true);
  ASSERT_NE(grown, nullptr) << why(r);
  ASSERT_EQ(grown->getTrack(0u)->getClip(0)->getLength(), 48000u);
  n.obj->getFrameLength();
  EXPECT_EQ(n.obj->getTrack(0u)->getLength(), 2997u);   // a whole second
  EXPECT_EQ(n.obj->getTrack(0u)->getClip(0)->getLength(), 48000u);
  grown->release();
  sound->release();
}

}  // namespace
