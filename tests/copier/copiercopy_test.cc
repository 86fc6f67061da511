// Copies of ffmpeg-made files through the copier, checked with ffprobe and
// ffmpeg: the same frame count and the same decoded frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"
#include "copier_testutil.h"
#include "media/mediapersist.h"
#include "mediaclipdesc.h"
#include "mediatrackdesc.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace {

using copiertest::frameHashes;
using copiertest::makeSource;
using copiertest::packetCount;
using copiertest::why;

std::string probeEntry(std::string const& path, std::string const& entries) {
  return vxtest::run("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + path + "' 2>&1");
}

struct CopyCase {
  char const* name;      // source file name, its suffix naming the format
  char const* args;      // ffmpeg arguments that make it
  char const* kind;      // the stream compared: "v" or "a"
  char const* dstName;   // destination file name
  bool intra;            // one pass per frame, no rollout
};

CopyCase const kWholeCopies[] = {
    {"pcm.wav", "-f lavfi -i sine=f=440:r=48000:d=0.4 -ac 2 -c:a pcm_s16le", "a", "pcm_copy.wav", true},
    {"intra.dv", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p", "v", "intra_copy.dv", true},
    {"dv.mov", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p", "v", "dv_copy.mov", true},
    {"mpeg2i.mxf", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 20M", "v",
     "mpeg2i_copy.mxf", false},
    {"longgop.m2v", "-f lavfi -i testsrc=s=352x288:r=25:d=0.96 -c:v mpeg2video -g 12 -bf 2 -b:v 2M", "v",
     "longgop_copy.m2v", false},
};

TEST(CopierCopy, WholeCopiesDecodeAsTheirSources) {
  vxtest::TempDir out;
  for (CopyCase const& k : kWholeCopies) {
    std::string const src = makeSource(k.name, k.args);
    ASSERT_FALSE(src.empty()) << k.name;
    std::string const dst = out / k.dstName;
    MediaCopier::Progress progress;
    EXPECT_EQ(copiertest::copyWhole(src, dst, &progress), "") << k.name;
    int const frames = packetCount(src, k.kind);
    EXPECT_GT(frames, 0) << k.name;
    EXPECT_EQ(packetCount(dst, k.kind), frames) << k.name;
    std::vector<std::string> const want = frameHashes(src, k.kind);
    EXPECT_FALSE(want.empty()) << k.name;
    EXPECT_EQ(frameHashes(dst, k.kind), want) << k.name;
    if (k.intra && std::string(k.kind) == "v") {
      EXPECT_EQ(progress.framesDone, static_cast<unsigned>(frames)) << k.name << ": one pass per frame";
      EXPECT_EQ(progress.total, static_cast<unsigned>(frames)) << k.name;
    }
    EXPECT_GT(progress.total, 0u) << k.name;
    EXPECT_EQ(progress.framesDone, progress.total) << k.name << ": the progress ends at its total";
  }
}

// A range copies its frames, and moves the destination's timecode by the
// frames it leaves out.
TEST(CopierCopy, RangesOfAnIntraSource) {
  std::string const src = makeSource("range.mov", "-f lavfi -i testsrc=s=720x576:r=25:d=0.6 -c:v dvvideo -pix_fmt yuv420p "
                                                  "-timecode 10:00:00:00");
  ASSERT_FALSE(src.empty());
  std::vector<std::string> const all = frameHashes(src, "v");
  ASSERT_EQ(all.size(), 15u);
  struct Row {
    unsigned in, out;
    unsigned first, count;   // the source frames the copy holds
    char const* tc;
  };
  Row const rows[] = {{3, 9, 3, 6, "10:00:00:03"}, {0, 5, 0, 5, "10:00:00:00"}, {10, 40, 10, 5, "10:00:00:10"}};
  vxtest::TempDir out;
  for (Row const& row : rows) {
    std::string const dst = out / ("range_" + std::to_string(row.in) + ".mov");
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    c.setDiscrete(false);
    c.setClient("tester");
    ASSERT_TRUE(c.setRange(row.in, row.out));
    ASSERT_TRUE(c.setDestination(dst.c_str(), false).success());
    OpResult r = c.copy(nullptr);
    EXPECT_TRUE(r.success()) << why(r);
    c.release();
    std::vector<std::string> const want(all.begin() + row.first, all.begin() + row.first + row.count);
    EXPECT_EQ(frameHashes(dst, "v"), want) << row.in << "-" << row.out;
    std::string const tc = probeEntry(dst, "stream_tags=timecode:format_tags=timecode");
    EXPECT_NE(tc.find(row.tc), std::string::npos) << row.in << ": " << tc;
  }
}

// A range of N frames ends its progress at N of N, whether the source is
// intra or long GOP (whose copy starts at an earlier I picture and ends with
// the pictures the decoder still holds back).
TEST(CopierCopy, ProgressOfARangeEndsAtItsLength) {
  struct Row {
    char const* name;
    char const* args;
    unsigned in, out;
  };
  char const* const longGop = "-f lavfi -i testsrc=s=352x288:r=25:d=1.2 -c:v mpeg2video -g 12 -bf 2 -b:v 2M";
  char const* const intra = "-f lavfi -i testsrc=s=720x576:r=25:d=0.8 -c:v dvvideo -pix_fmt yuv420p";
  Row const rows[] = {
      {"progress.m2v", longGop, 0, 10},
      {"progress.m2v", longGop, 5, 15},
      {"progress.m2v", longGop, 12, 22},
      {"progress.dv", intra, 3, 13},
  };
  vxtest::TempDir out;
  for (Row const& row : rows) {
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::string const what = std::string(row.name) + " " + std::to_string(row.in) + "-" + std::to_string(row.out);
    std::string const dst = out / ("progress_" + std::to_string(&row - rows) + (row.name + 8));
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    c.setDiscrete(false);
    ASSERT_TRUE(c.setRange(row.in, row.out));
    ASSERT_TRUE(c.setDestination(dst.c_str(), false).success());
    OpResult r = c.copy(nullptr);
    EXPECT_TRUE(r.success()) << what << ": " << why(r);
    MediaCopier::Progress const p = c.getProgress();
    EXPECT_EQ(p.total, row.out - row.in) << what;
    EXPECT_EQ(p.framesDone, row.out - row.in) << what;
    c.release();
  }
}

TEST(CopierCopy, DescriptiveTextOfTheCopy) {
  std::string const src = makeSource("range.mov", "-f lavfi -i testsrc=s=720x576:r=25:d=0.6 -c:v dvvideo -pix_fmt yuv420p "
                                                  "-timecode 10:00:00:00");
  ASSERT_FALSE(src.empty());
  struct Row {
    unsigned in, out;
    char const* text;
  };
  Row const rows[] = {{0, 10, "Vexmar c,ex={0,10},rng={0,10,0},exPre"},
                      {0, MediaCopier::kToEnd, "Vexmar c,ex={0,-1},rng={0,-1,0},exPre"}};
  vxtest::TempDir out;
  for (Row const& row : rows) {
    std::string const dst = out / ("text_" + std::to_string(row.out) + ".mov");
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    c.setDiscrete(false);
    c.setClient("c");
    c.setRange(row.in, row.out);
    ASSERT_TRUE(c.setDestination(dst.c_str(), false).success());
    OpResult r = c.copy(nullptr);
    ASSERT_TRUE(r.success()) << why(r);
    OpResult got;
    MediaObj::ScopeHold d = c.getDstObj(got);
    ASSERT_TRUE(d.valid());
    UserDataSet* ud = d->getUserDataMovie(false);
    ASSERT_NE(ud, nullptr);
    UserDataValue* v = ud->getValue(KnownKey(UserDataEnum::swVersionKeyKind));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(static_cast<char const*>(v->getData())), row.text);
  }
}

// The start of a track's copy: the precharge a range leaves out, and the walk
// back from a long-GOP in point to a picture that decoding can start from.
TEST(CopierCopy, WalkBackToADecodableStart) {
  struct Row {
    char const* name;
    char const* args;
    unsigned precharge, in, out;
    unsigned wantPrecharge, wantIn;
    int wantCur;
  };
  Row const rows[] = {
      // Intra pictures: the precharge moves the range, nothing is walked.
      {"walk.dv", "-f lavfi -i testsrc=s=720x576:r=25:d=1 -c:v dvvideo -pix_fmt yuv420p", 2, 10, 20, 0, 12, 12},
      // Long GOP, I every 12 pictures: an I picture at the in point reaches
      // the group before; the walk goes no further back than frame 0, the
      // first frame there is (an in point at 0 leaves nothing to walk).
      {"walk.m2v", "-f lavfi -i testsrc=s=352x288:r=25:d=1 -c:v mpeg2video -g 12 -bf 0 -b:v 2M", 0, 12, 20, 12, 0, 0},
      {"walk.m2v", "-f lavfi -i testsrc=s=352x288:r=25:d=1 -c:v mpeg2video -g 12 -bf 0 -b:v 2M", 0, 5, 20, 5, 0, 0},
      {"walk.m2v", "-f lavfi -i testsrc=s=352x288:r=25:d=1 -c:v mpeg2video -g 12 -bf 0 -b:v 2M", 0, 0, 20, 0, 0, 0},
  };
  for (Row const& row : rows) {
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    MediaObj::ScopeHold s = c.getSrcObj();
    MediaTrackDesc* track = s->getTrack(static_cast<MediaTrackEnum>(0x10000));
    ASSERT_NE(track, nullptr);
    MediaCopier::XferState st;
    st.range.set(row.precharge, row.in, row.out);
    st.xfer.setSrcTrack(track);
    st.xfer.setSrcClip(track->getClip(0));
    MediaClipDesc const* clip = track->getClip(0);
    st.xfer.frameDuration = FixedPoint<16u>(s->getDesc().timeScale) * clip->getTicksPerSample() / clip->getSampleRate();
    c.getImpl().initCopyState(st);
    EXPECT_EQ(st.state.precharge, row.wantPrecharge) << row.name << " in " << row.in;
    EXPECT_EQ(st.state.in, row.wantIn) << row.name << " in " << row.in;
    EXPECT_EQ(st.state.cur, row.wantCur) << row.name << " in " << row.in;
    EXPECT_EQ(st.state.out, row.out + (row.precharge ? row.precharge : 0)) << row.name;
  }
}

}  // namespace

namespace {

// A namer that refuses every name.
struct RefusingNamer {
  bool name(MediaObj::NameReq const&) { return false; }
};

// A discrete copy gives each destination track a media file of its own
// beside the movie, named by the naming hook (or the default namer), and a
// track that refers to it; a hook that refuses stops it.
TEST(CopierCopy, DiscreteMediaFiles) {
  std::string const src = makeSource("dv.mov", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p");
  ASSERT_FALSE(src.empty());
  RefusingNamer refusing;
  BridgeAnchor<RefusingNamer, MediaObj::NameReq const&, bool> hook(refusing, &RefusingNamer::name);
  struct Row {
    bool refuse;
    int type;
    char const* text;
    bool media;   // the track's media file was made beside the movie
  };
  Row const rows[] = {{false, OpResult::OkType, "", true},
                      {true, OpResult::WarningType, "unable to generate movie name", false}};
  for (Row const& row : rows) {
    vxtest::TempDir out;
    MediaCopier c(row.refuse ? &hook : nullptr, true);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    ASSERT_TRUE(c.setDestination((out / "discrete.mov").c_str(), false).success());
    OpResult r;
    MediaObj::ScopeHold dst = c.getDstObj(r);
    ASSERT_TRUE(dst.valid()) << why(r);
    MediaObj::ScopeHold s = c.getSrcObj();
    MediaTrackDesc* track = s->getTrack(0u);
    ASSERT_NE(track, nullptr);
    MediaTrackDesc* made = c.createDiscreteMedia(*track, *dst.get(), r);
    EXPECT_EQ(made != nullptr, !row.refuse);
    EXPECT_EQ(r.getType(), row.type) << why(r);
    EXPECT_EQ(vxtest::textOf(r), row.text);
    if (made) {
      ASSERT_GT(made->getNumClips(), 0u);
      EXPECT_EQ(made->getClip(0)->getContainer(), containmentByRef);
    }
    r.discard();
    c.release();
    EXPECT_EQ(vxtest::fileExists(out / "discrete.dv"), row.media);
  }
}

// cancel from another thread stops the copy at its next frame with
// "Copy cancelled"; the incomplete copy is taken away, and the progress may
// be read all the while.
TEST(CopierCopy, CancelFromAnotherThread) {
  std::string const src = makeSource("cancel.dv", "-f lavfi -i testsrc=s=720x576:r=25:d=2 -c:v dvvideo -pix_fmt yuv420p");
  ASSERT_FALSE(src.empty());
  vxtest::TempDir out;
  std::string const dst = out / "cancelled.dv";
  MediaCopier c(nullptr, true);
  ASSERT_TRUE(copiertest::aimFlatCopy(c, src, dst));
  std::atomic<bool> stop{false};
  std::atomic<unsigned> polls{0};
  std::thread watcher([&] {
    while (!stop) {
      if (c.getProgress().framesDone >= 3) c.cancel();
      ++polls;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  OpResult r = c.copy(nullptr);
  stop = true;
  watcher.join();
  EXPECT_EQ(r.getType(), OpResult::WarningType) << why(r);
  EXPECT_EQ(r.getCode(), 7) << why(r);
  EXPECT_STREQ(r.success() ? "" : r.getNote()->getMessage(), "Copy cancelled");
  r.discard();
  MediaCopier::Progress const p = c.getProgress();
  c.release();
  std::vector<std::string> const all = frameHashes(src, "v");
  EXPECT_FALSE(vxtest::fileExists(dst)) << "no partial copy under the destination's name";
  EXPECT_GE(p.framesDone, 3u);
  EXPECT_LT(p.framesDone, all.size());
  EXPECT_EQ(p.total, all.size());
  EXPECT_GT(polls.load(), 0u);
}

}  // namespace

namespace {

// Tracks of unequal length: a destination that needs aligned tracks refuses
// sound that ends before the pictures (a limit of the destination, not a
// fault of the library); trimmed sound ends with them.
TEST(CopierCopy, TracksOfUnequalLength) {
  struct Row {
    char const* name;
    char const* args;
    char const* dstName;
    bool trimmed;
    int code;             // 0: success
    char const* text;
    double soundSeconds;  // of the copy, when it succeeds
  };
  Row const rows[] = {
      {"shortsound.mov",
       "-f lavfi -i testsrc=s=720x576:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.32 -c:v dvvideo -pix_fmt yuv420p "
       "-c:a pcm_s16le",
       "aligned.mxf", false, MediaCopier::unsupportedOperation,
       "DefaultCopierLoop: destination clip format requires tracks to be aligned: track 1 (pcm sound, 1 channel(s) of "
       "16 bits at 48000 Hz) ends before frame 8 while track 0 (dv pictures) goes on; mxf files take tracks that start "
       "and end together: copy the sound trimmed, or into a wrapper whose tracks may differ in length",
       0},
      {"longsound.mov",
       "-f lavfi -i testsrc=s=720x576:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.6 -c:v dvvideo -pix_fmt yuv420p "
       "-c:a pcm_s16le",
       "trimmed.mov", true, 0, "", 0.4},
  };
  vxtest::TempDir out;
  for (Row const& row : rows) {
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::string const dst = out / row.dstName;
    MediaCopier c(nullptr, true);
    c.setTrimmedAudio(row.trimmed);
    ASSERT_TRUE(copiertest::aimFlatCopy(c, src, dst));
    OpResult r = c.copy(nullptr);
    EXPECT_EQ(r.getCode(), row.code) << row.name << ": " << why(r);
    EXPECT_EQ(vxtest::textOf(r), row.text) << row.name;
    r.discard();
    c.release();
    if (row.code == 0) {
      double const seconds = std::atof(probeEntry(dst, "stream=duration -select_streams a:0").c_str());
      EXPECT_NEAR(seconds, row.soundSeconds, 0.021) << row.name;
      EXPECT_EQ(packetCount(dst, "v"), packetCount(src, "v")) << row.name;
    }
  }
}

}  // namespace

namespace {

// Replacing a movie whose media files lie outside the destination's folder
// (through a link) deletes the movie's own
// file only, never the files it names.
TEST(CopierCopy, ReplacingAMovieDeletesOnlyItsOwnFile) {
  std::string const src = makeSource("dv.mov", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p");
  ASSERT_FALSE(src.empty());
  vxtest::TempDir made, out;
  {
    // A movie and its media file, side by side.
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    c.setCopyType(MediaCopier::flattenedDiscrete);
    ASSERT_TRUE(c.setDestination((made / "ref.mov").c_str(), false).success());
    OpResult r = c.copy(nullptr);
    ASSERT_TRUE(r.success()) << why(r);
    c.release();
  }
  // Moved to another folder, where the media file it names is a link back
  // to where the media lies.
  std::string const dst = out / "ref.mov";
  ASSERT_EQ(std::rename((made / "ref.mov").c_str(), dst.c_str()), 0);
  std::string const named = made / "ref.dv";
  ASSERT_TRUE(vxtest::fileExists(named));
  ASSERT_NE(out.link("ref.dv", named), "");
  {
    OpResult r;
    MediaObj* old = MediaObj::openReader(dst.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(old, nullptr) << why(r);
    bool namesLink = false;
    for (unsigned i = 0; i < old->getMediaCount(); ++i) {
      char const* p = old->getPath(old->getMediaId(i));
      namesLink = namesLink || (p && std::string(p) == out / "ref.dv");
    }
    EXPECT_TRUE(namesLink);
    old->close(nullptr, MediaAgent()).discard();
    old->release();
  }
  std::string const before = "bytes that stay";
  vxtest::writeFile(named, before);
  MediaCopier c(nullptr, true);
  ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
  c.setDiscrete(false);
  ASSERT_TRUE(c.setDestination(dst.c_str(), true).success());
  OpResult r = c.copy(nullptr);
  EXPECT_TRUE(r.success()) << why(r);
  c.release();
  EXPECT_EQ(vxtest::readFile(named), before) << "the file the old movie named is kept";
  struct stat st;
  EXPECT_EQ(::lstat((out / "ref.dv").c_str(), &st), 0) << "only the movie's own file went";
  EXPECT_EQ(frameHashes(dst, "v"), frameHashes(src, "v"));
}

}  // namespace

namespace {

// The bytes of every frame of the movie's track, read as a host reads them:
// the clip's media offset of the frame, then a synchronous read.
std::vector<std::string> framesRead(std::string const& path, unsigned track, std::string& failure) {
  std::vector<std::string> frames;
  OpResult r;
  MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  if (!movie) {
    failure = "open " + path + ": " + why(r);
    r.discard();
    return frames;
  }
  MediaTrackDesc const* t = movie->getTrack(track);
  MediaClipDesc const* clip = t && t->getNumClips() ? t->getClip(0) : nullptr;
  unsigned long long const n = t ? t->getFrameLength() : 0;
  for (unsigned long long f = 0; clip && f < n && failure.empty(); ++f) {
    SampleAndCount const sc = clip->getSampleAndCount(f);
    MediaSampleInMovie where;
    if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(sc.sample), sc.count, MediaAgent(), false), where,
                              r)) {
      failure = "frame " + std::to_string(f) + " of " + path + ": " + why(r);
      r.discard();
      break;
    }
    MediaIoBuf buf;
    r = movie->vsRead(where, buf);
    if (r.failure()) {
      failure = "read of frame " + std::to_string(f) + " of " + path + ": " + why(r);
      r.discard();
      break;
    }
    frames.emplace_back(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  }
  if (!clip) failure = path + " has no track " + std::to_string(track);
  movie->close(nullptr, MediaAgent()).discard();
  movie->release();
  return frames;
}

// A QuickTime movie may refer to media in other files: a reference copy
// indexes the source's frames where they lie, a discrete copy writes them
// into a media file beside the movie. Either movie plays: ffprobe, taking
// the data references, reads every frame and ffmpeg decodes them silently,
// as the source's.
TEST(CopierCopy, ReferenceAndDiscreteCopiesIntoQuickTimePlay) {
  struct Row {
    char const* name;
    MediaCopier::CopyType type;
  };
  char const* const dv = "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p";
  Row const rows[] = {{"qtref.dv", MediaCopier::reference},
                      {"qtref.mov", MediaCopier::reference},
                      {"qtref.mov", MediaCopier::flattenedDiscrete}};
  for (Row const& row : rows) {
    std::string const src = makeSource(row.name, dv);
    ASSERT_FALSE(src.empty());
    std::string const what = std::string(row.name) + " as " + MediaCopier::getCopyTypeName(row.type);
    vxtest::TempDir out;
    std::string const dst = out / "copy.mov";
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    c.setCopyType(row.type);
    ASSERT_TRUE(c.setDestination(dst.c_str(), false).success());
    OpResult r = c.copy(nullptr);
    EXPECT_TRUE(r.success()) << what << ": " << why(r);
    r.discard();
    c.release();
    std::string const frames = vxtest::run("ffprobe -v error -enable_drefs 1 -count_frames -select_streams v:0 "
                                           "-show_entries stream=nb_read_frames -of csv=p=0 '" + dst + "' 2>&1");
    EXPECT_EQ(frames, "5\n") << what;
    std::string const decode = " -v error -enable_drefs 1 -i '" + dst + "' -map 0:v:0 ";
    EXPECT_EQ(vxtest::run("ffmpeg -nostdin" + decode + "-f null - 2>&1"), "") << what;
    EXPECT_EQ(vxtest::run("ffmpeg -nostdin" + decode + "-f framemd5 - 2>&1 | grep -v '^#'"),
              vxtest::run("ffmpeg -nostdin -v error -i '" + src + "' -map 0:v:0 -f framemd5 - 2>&1 | grep -v '^#'"))
        << what;
    // Beside the movie lie only the files it names, each holding frames: a
    // reference copy indexes the source where it lies, a discrete copy
    // writes one media file of its own.
    std::string const beside = vxtest::run("cd '" + out.path() + "' && find . -type f | sort");
    EXPECT_EQ(vxtest::run("find '" + out.path() + "' -type f -empty"), "") << what << ":\n" << beside;
    size_t const files = static_cast<size_t>(std::count(beside.begin(), beside.end(), '\n'));
    EXPECT_EQ(files, row.type == MediaCopier::reference ? 1u : 2u) << what << ":\n" << beside;
  }
}

// A reference copy meant to go into one media file copies no frame and
// gives none of their places: it is refused as unsupported before the
// destination is made, and a movie already at the destination stays.
TEST(CopierCopy, ReferenceIntoOneMediaFileIsRefused) {
  std::string const src = makeSource("dv.mov", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p");
  ASSERT_FALSE(src.empty());
  struct Row {
    char const* dst;
    bool existing;   // a file is at the destination, which may be replaced
  };
  Row const rows[] = {{"refused.mov", false}, {"refused.mxf", false}, {"kept.mov", true}};
  vxtest::TempDir out;
  for (Row const& row : rows) {
    std::string const dst = out / row.dst;
    if (row.existing) vxtest::writeFile(dst, "an older movie");
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    c.setCopyType(MediaCopier::referenceEmbedded);
    ASSERT_TRUE(c.setDestination(dst.c_str(), row.existing).success());
    OpResult r = c.copy(nullptr);
    EXPECT_EQ(r.getType(), OpResult::ErrorType) << row.dst << ": " << why(r);
    EXPECT_EQ(r.getCode(), MediaCopier::unsupportedOperation) << row.dst;
    EXPECT_EQ(vxtest::subsystemOf(r), "MediaCopier") << row.dst;
    EXPECT_NE(vxtest::textOf(r).find("copy type reference&embedded? is not supported"), std::string::npos)
        << vxtest::textOf(r);
    r.discard();
    c.release();
    if (row.existing) EXPECT_EQ(vxtest::readFile(dst), "an older movie") << row.dst;
    else EXPECT_FALSE(vxtest::fileExists(dst)) << row.dst;
  }
  EXPECT_EQ(vxtest::run("ls '" + out.path() + "'"), "kept.mov\n") << "nothing else was made";
}

// Reference and discrete copies into MXF: the movie made refers to its
// essence elsewhere, in the source's own file or in a media file of its own
// beside it that holds the source's frames one after another; reading the
// movie back gives every frame of the source. Frames that do not follow one
// another in the source's file (frame-wrapped MXF, each frame in its own
// wrapping) cannot be referred to as one run of essence: that copy is
// refused before anything is made, with the reason.
TEST(CopierCopy, ReferenceAndDiscreteCopiesIntoMxf) {
  struct Row {
    char const* name;
    char const* args;
    MediaCopier::CopyType type;
    char const* failure;   // "" when the copy succeeds
  };
  char const* const dv = "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v dvvideo -pix_fmt yuv420p";
  char const* const dvSound = "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -f lavfi -i sine=r=48000:d=0.2 -ac 2 "
                              "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le";
  char const* const mpeg = "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -c:v mpeg2video -g 1 -pix_fmt yuv422p -b:v 20M";
  Row const rows[] = {
      {"refsrc.dv", dv, MediaCopier::reference, ""},
      {"refsrc.mov", dv, MediaCopier::reference, ""},
      {"refsrc.mov", dv, MediaCopier::flattenedDiscrete, ""},
      {"refsrcav.dv", dvSound, MediaCopier::flattenedDiscrete, ""},
      {"refsrc.mxf", mpeg, MediaCopier::flattenedDiscrete, ""},
      {"refsrc.mxf", mpeg, MediaCopier::reference, "track 0 holds frame-wrapped MXF essence"},
  };
  for (Row const& row : rows) {
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::string const what = std::string(row.name) + " as " + MediaCopier::getCopyTypeName(row.type);
    std::string failure;
    std::vector<std::string> const want = framesRead(src, 0, failure);
    ASSERT_EQ(failure, "") << what;
    ASSERT_EQ(want.size(), 5u) << what;
    vxtest::TempDir out;
    std::string const dst = out / "copy.mxf";
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    c.setCopyType(row.type);
    ASSERT_TRUE(c.setDestination(dst.c_str(), false).success());
    OpResult r = c.copy(nullptr);
    std::string const text = why(r);
    r.discard();
    c.release();
    if (*row.failure) {
      EXPECT_NE(text.find(row.failure), std::string::npos) << what << ": " << text;
      EXPECT_EQ(vxtest::run("ls -A '" + out.path() + "'"), "") << what << ": nothing was made";
      continue;
    }
    EXPECT_EQ(text, "") << what;
    std::vector<std::string> const got = framesRead(dst, 0, failure);
    EXPECT_EQ(failure, "") << what;
    EXPECT_EQ(got.size(), want.size()) << what;
    EXPECT_TRUE(got == want) << what << ": the frames read back differ";
    // The file that holds the essence: the source itself, or the media
    // file made beside the movie, holding the source's frames in order.
    OpResult o;
    MediaObj* movie = MediaObj::openReader(dst.c_str(), MediaObj::readOnlyMode, o);
    ASSERT_NE(movie, nullptr) << what << ": " << why(o);
    std::vector<std::string> media;
    for (unsigned i = 0; i < movie->getMediaCount(); ++i)
      if (char const* p = movie->getPath(movie->getMediaId(i)); p && dst != p) media.push_back(p);
    movie->close(nullptr, MediaAgent()).discard();
    movie->release();
    ASSERT_FALSE(media.empty()) << what;
    if (row.type == MediaCopier::reference) {
      EXPECT_EQ(media, std::vector<std::string>{src}) << what;
    } else {
      std::string all;
      for (std::string const& f : want) all += f;
      EXPECT_EQ(media[0].rfind(out.path() + "/", 0), 0u) << what << ": " << media[0];
      EXPECT_TRUE(vxtest::readFile(media[0]) == all) << what << ": " << media[0];
      // Sound carried in the frames decodes as the source's.
      if (row.args == dvSound) {
        std::string const sound = copiertest::streamHash(src, "a");
        EXPECT_NE(sound.find("MD5="), std::string::npos) << what << ": " << sound;
        EXPECT_EQ(copiertest::streamHash(media[0], "a"), sound) << what << ": " << media[0];
      }
    }
  }
}

}  // namespace

namespace {

// A copier whose discrete media for a track is a DV file of its own: the
// video track made there has the sound as its slave track.
class SlaveMediaCopier : public MediaCopier {
public:
  explicit SlaveMediaCopier(std::string path) : MediaCopier(nullptr, true), path_(std::move(path)) {}
  ~SlaveMediaCopier() override {
    if (writer_) writer_->release(MediaAgent(), false);
  }
  MediaTrackDesc* createDiscreteMedia(MediaTrackDesc& track, MediaObj&, OpResult& result) override {
    if (!writer_)
      writer_ = MediaObj::openWriter(path_.c_str(), true, result, containmentEmbedded, fileTypeDv, nullptr,
                                     BasicIOTypes::SizeAdvice(0));
    if (!writer_) return nullptr;
    MediaTrackDesc* made = writer_->createClip(track, containmentEmbedded, result);
    if (MediaTrackDesc* slave = made ? track.getSlaveTrack() : nullptr)
      if (!writer_->createClip(*slave, containmentEmbedded, result)) return nullptr;
    if (writer_->isMorphing()) writer_->endMorph();
    return made;
  }

private:
  std::string path_;
  MediaObj* writer_ = nullptr;
};

// The sound of a DV source is its pictures' slave. A discrete copy whose
// destination track has a slave track matches it to the sound's transfer;
// sound left out by the track mask leaves the destination's slave track
// without a source, and the copy stops before any frame is copied.
TEST(CopierCopy, SlaveTrackLeftOutOfADiscreteCopy) {
  std::string const src = makeSource("slave.dv", "-f lavfi -i testsrc=s=720x576:r=25:d=0.2 -f lavfi -i "
                                                 "sine=r=48000:d=0.2 -ac 2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le");
  ASSERT_FALSE(src.empty());
  vxtest::TempDir out;
  std::string const dst = out / "slave.mxf";
  SlaveMediaCopier c(out / "slave_media.dv");
  ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
  MediaObj::ScopeHold s = c.getSrcObj();
  ASSERT_EQ(s->getNumTracks(), 2u);
  ASSERT_NE(s->getTrack(0u)->getSlaveTrack(), nullptr) << "the sound is the pictures' slave";
  Bitset pictures(2, false);
  pictures.set(0u);
  c.setSrcTrackMask(pictures);
  c.setCopyType(MediaCopier::flattenedDiscrete);
  ASSERT_TRUE(c.setDestination(dst.c_str(), false).success());
  OpResult r = c.copy(nullptr);
  EXPECT_EQ(r.getType(), OpResult::ErrorType) << why(r);
  EXPECT_EQ(r.getCode(), MediaCopier::unsupportedOperation) << why(r);
  EXPECT_EQ(vxtest::textOf(r), dst + ": destination has 1 missing slave tracks: sound that rides in its pictures' "
                                     "frames (DV) is copied only with them; select both tracks, or neither");
  EXPECT_EQ(vxtest::subsystemOf(r), "MediaCopier");
  r.discard();
  EXPECT_EQ(c.getProgress().framesDone, 0u);
  c.release();
}

}  // namespace

namespace {

// ffmpeg's decode of the first stream of the kind into a file of raw
// samples ("a": 16-bit little-endian) or pictures; its bytes.
std::string decodedBytes(std::string const& path, char const* kind, std::string const& out) {
  vxtest::run("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:" + kind + ":0 -f " +
              (std::string(kind) == "a" ? "s16le" : "rawvideo") + " '" + out + "' 2>&1");
  return vxtest::readFile(out);
}

// A whole copy of long-GOP pictures and sound into a destination whose
// tracks must be aligned: the sound has a frame past the pictures' last
// one, which the pictures cannot match, and every track ends at the common
// end. The copy states what it holds, and decodes as the source.
TEST(CopierCopy, WholeCopyEndsAllTracksTogether) {
  struct Row {
    char const* name;
    char const* args;
    char const* dstName;
  };
  Row const rows[] = {
      {"avlong.gxf",
       "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=sample_rate=48000 -t 1 -map 0:v -map 1:a "
       "-c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le -ac 1 -f gxf",
       "avlong.mxf"},
      {"avlong2.gxf",
       "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=sample_rate=48000 -t 0.52 -map 0:v -map 1:a -map 1:a "
       "-c:v mpeg2video -g 6 -bf 2 -c:a pcm_s16le -ac 1 -f gxf",
       "avlong2.mxf"},
      // A movie is no stream: its last picture is copied and stated.
      {"av.mov",
       "-f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i sine=sample_rate=48000 -t 0.6 -map 0:v -map 1:a "
       "-c:v mpeg2video -g 1 -bf 0 -c:a pcm_s16le -ac 1 -f mov",
       "avmov.mxf"},
  };
  vxtest::TempDir out;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::string const dst = out / row.dstName;
    ASSERT_EQ(copiertest::copyWhole(src, dst), "");
    // The source's pictures as its coded stream has them.
    std::string const es = out / (std::string(row.name) + ".m2v");
    vxtest::run("ffmpeg -nostdin -v error -y -i '" + src + "' -map 0:v -c copy '" + es + "' 2>&1");
    std::vector<std::string> const pictures = frameHashes(es, "v");
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(frameHashes(dst, "v"), pictures);
    int const frames = static_cast<int>(pictures.size());
    EXPECT_EQ(std::atoi(probeEntry(dst, "stream=nb_read_frames -count_frames -select_streams v:0").c_str()), frames);
    // Each stream states the pictures' length; the library reads it back.
    for (std::string const& line : vxtest::linesOf(probeEntry(dst, "stream=duration"))) {
      if (line.empty()) continue;
      EXPECT_NEAR(std::atof(line.c_str()), frames / 25.0, 1e-6) << line;
    }
    OpResult r;
    MediaObj* copy = MediaObj::openReader(dst.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(copy, nullptr) << why(r);
    for (unsigned t = 0; t < copy->getNumTracks(); ++t)
      EXPECT_EQ(copy->getTrack(t)->getFrameLength(), static_cast<unsigned long long>(frames)) << "track " << t;
    copy->release();
    // The sound is the source's, as long as the pictures.
    std::string const sound = decodedBytes(dst, "a", out / (std::string(row.dstName) + ".pcm"));
    std::string const want = decodedBytes(src, "a", out / (std::string(row.name) + ".pcm"));
    ASSERT_EQ(sound.size(), static_cast<size_t>(frames) * 1920 * 2);
    ASSERT_GE(want.size(), sound.size());
    EXPECT_TRUE(sound == want.substr(0, sound.size()));
  }
}

}  // namespace

