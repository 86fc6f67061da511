// Black and repeat util frames: the id's packing, one frame per id shared
// by every caller (also when threads make it at once), failures that leave
// an empty entry (with or without a report), the rate-limited reservation
// report, and an MPEG-2 black frame that ffmpeg decodes to black.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "clipfile/clipenums.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/cliputilframes.h"
#include "foundation/autorefptr.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "foundation/msgclamp.h"
#include "obuftest.h"
#include "vxtest.h"

namespace {

// An MPEG-2 stream of the given size and bitrate; each test gives its own
// sizes so that its frames are its own (the table lives for the process).
ClipMediaDesc utilMpegDesc(int width, int height, vendrix_obSourceId_t source) {
  ClipMediaDesc desc(vxStrTypeMpeg, source, 0);
  desc.fileType = ziRozidFileMov;
  desc.video.width = width;
  desc.video.height = height;
  desc.video.bitrate = 8000000;
  desc.video.vsr = vxVsr420;
  desc.video.scan = 1;
  return desc;
}

// The address of the first byte of a buffer: descriptors of one frame share
// its blocks.
uint64_t firstByteOf(vendrix_OBUF* ob) {
  vendrix_obufPair_t pair[64];
  return ob && obufNTranslateHost(ob, pair, 64) > 0 ? pair[0].addr : 0;
}

TEST(ClipUtilFrameIds, Packing) {
  struct Case {
    vendrix_obSourceId_t source;
    unsigned paramId;
    unsigned type;
    bool klv;
    ClipUtilFrameId id;
  } const cases[] = {
      {0, 0, 1, false, 0x00000002u},
      {0x1234, 0xABCDE, 2, true, 0xBCDE2345u},
      {0xFFF, 0xFFFF, 3, false, 0xFFFFFFF6u},
      {5, 1, 9, true, 0x00010053u},
  };
  for (Case const& c : cases) {
    ClipUtilFrameIdRec const rec(c.source, c.paramId, static_cast<ClipUtilFrameType>(c.type), c.klv);
    EXPECT_EQ(rec.id(), c.id) << std::hex << c.id;
    ClipUtilFrameIdRec const back(rec.id());
    EXPECT_EQ(back.obSourceId(), c.source & 0xFFFu);
    EXPECT_EQ(back.paramId(), c.paramId & 0xFFFFu);
    EXPECT_EQ(static_cast<unsigned>(back.type()), c.type & 7u);
    EXPECT_EQ(back.klv(), c.klv);
  }
  EXPECT_STREQ(getName(clipUtilFrameBlack), "black");
  EXPECT_STREQ(getName(clipUtilFrameRepeat), "repeat");
  EXPECT_STREQ(getName(static_cast<ClipUtilFrameType>(3)), "??");
}

// Equal descriptions give one id and one buffer; the MPEG-2 black frame is
// a picture ffmpeg decodes to black; a repeat frame is made too.
TEST(ClipUtilFrameTable, SharedFramesDecodeToBlack) {
  obuftest::ensurePools();
  ClipMediaDesc const desc = utilMpegDesc(720, 576, 0);
  vxtest::LogCapture log;
  unsigned trim = 99;
  ClipUtilFrameId const id = ClipUtilFrames::getUtilFrameId(desc, vxFrmRate25, clipUtilFrameBlack, false, &trim);
  ASSERT_NE(id, kNoClipUtilFrame);
  EXPECT_EQ(trim, 0u);   // the stream's samples vary in size
  EXPECT_EQ(ClipUtilFrames::getUtilFrameId(utilMpegDesc(720, 576, 0), vxFrmRate25, clipUtilFrameBlack, false,
                                           nullptr),
            id);
  EXPECT_EQ(ClipUtilFrameIdRec(id).type(), clipUtilFrameBlack);
  vendrix_OBUF* one = ClipUtilFrames::getUtilFrame(id);
  vendrix_OBUF* two = ClipUtilFrames::getUtilFrame(id);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  EXPECT_EQ(firstByteOf(one), firstByteOf(two));
  std::string const frame = obuftest::bytesOf(one);
  obufFree(one);
  obufFree(two);
  ASSERT_GT(frame.size(), 16u);
  EXPECT_EQ(frame.substr(0, 4), std::string("\x00\x00\x01\xB3", 4));

  ClipUtilFrameId const repeat = ClipUtilFrames::getUtilFrameId(desc, vxFrmRate25, clipUtilFrameRepeat, false, nullptr);
  EXPECT_EQ(repeat & ~0xEu, id & ~0xEu);
  vendrix_OBUF* rep = ClipUtilFrames::getUtilFrame(repeat);
  EXPECT_GT(obufSize(rep), 0);
  obufFree(rep);
  EXPECT_EQ(log.bare(), "");

  // The traces of the "utilId" and "utilFrame" bits.
  {
    vxtest::DebugValue bits(clipFileDebug, 1u << clipFileBits::utilId | 1u << clipFileBits::utilFrame);
    vxtest::LogCapture traces;
    ClipUtilFrameId const traced =
        ClipUtilFrames::getUtilFrameId(utilMpegDesc(640, 480, 0), vxFrmRate25, clipUtilFrameBlack, false, nullptr);
    vendrix_OBUF* b = ClipUtilFrames::getUtilFrame(traced);
    char id[16];
    snprintf(id, sizeof id, "0x%x", traced);
    std::string const size = std::to_string(obufSize(b));
    EXPECT_TRUE(traces.has("allocated mpeg black, id " + std::string(id) + ", sz/trim=" + size + "/0: video,mpeg,640x480"))
        << traces.bare();
    EXPECT_TRUE(traces.has("getUtilFrame(" + std::string(id) + ")=")) << traces.bare();
    EXPECT_TRUE(traces.has(",sz=" + size + "\n")) << traces.bare();
    obufFree(b);
  }

  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string const path = dir / "black.m2v";
  vxtest::writeFile(path, frame);
  std::string const pixels =
      vxtest::run("ffmpeg -v error -nostdin -f mpegvideo -i " + path + " -f rawvideo -pix_fmt gray - 2>&1");
  ASSERT_EQ(pixels.size(), 720u * 576u) << pixels.substr(0, 200);
  for (unsigned char p : pixels) ASSERT_LE(p, 17) << "not black";
}

// Failures leave an empty entry: an AVC black frame that cannot be made
// says nothing; type 3 reports itself; a source without a pool reports the
// failed reservation, 16 times and then no more for a while.
TEST(ClipUtilFrameTable, FailuresLeaveEmptyEntries) {
  obuftest::ensurePools();
  {
    ClipMediaDesc avc(vxStrTypeAvc, 0, 0);
    avc.fileType = ziRozidFileMxf;
    // Long-GOP AVC: no black frame without the stream's parameter sets.
    avc.video.width = 1280;
    avc.video.height = 720;
    avc.video.bitrate = 12000000;
    avc.video.vsr = vxVsr422;
    avc.video.scan = 1;
    vxtest::LogCapture log;
    ClipUtilFrameId const id = ClipUtilFrames::getUtilFrameId(avc, vxFrmRate2997, clipUtilFrameBlack, false, nullptr);
    ASSERT_NE(id, kNoClipUtilFrame);
    EXPECT_EQ(ClipUtilFrames::getUtilFrame(id), nullptr);
    EXPECT_TRUE(ClipUtilFrames::hasEntry(id));
    EXPECT_EQ(log.bare(), "");
  }
  {
    vxtest::LogCapture log;
    ClipUtilFrameId const id = ClipUtilFrames::getUtilFrameId(utilMpegDesc(352, 288, 0), vxFrmRate25,
                                                              static_cast<ClipUtilFrameType>(3), true, nullptr);
    EXPECT_EQ(ClipUtilFrameIdRec(id).type(), 3u);
    EXPECT_TRUE(ClipUtilFrames::hasEntry(id));
    EXPECT_EQ(ClipUtilFrames::getUtilFrame(id), nullptr);
    EXPECT_EQ(log.bare(), "MediaObjClipFileSupport: util frame type 3?\n");
    // Asked again, the empty entry answers at once.
    EXPECT_EQ(ClipUtilFrames::getUtilFrameId(utilMpegDesc(352, 288, 0), vxFrmRate25,
                                             static_cast<ClipUtilFrameType>(3), true, nullptr),
              id);
    EXPECT_EQ(log.count("util frame type"), 1u);
  }
  {
    vxtest::LogCapture log;
    std::vector<ClipUtilFrameId> ids;
    for (vendrix_obSourceId_t source = 0x1234; source < 0x1234 + 17; ++source) {
      ClipUtilFrameId const id =
          ClipUtilFrames::getUtilFrameId(utilMpegDesc(352, 240, source), vxFrmRate2997, clipUtilFrameBlack, false,
                                         nullptr);
      EXPECT_EQ(ClipUtilFrameIdRec(id).obSourceId(), source & 0xFFFu);
      EXPECT_EQ(ClipUtilFrames::getUtilFrame(id), nullptr);
      ids.push_back(id);
    }
    EXPECT_EQ(ClipUtilFrameIdRec(ids[0]).obSourceId(), 0x234u);
    EXPECT_TRUE(log.has("obufReserveMemory(0x1234,"));
    EXPECT_TRUE(log.has(") fails for video,mpeg,352x240,"));
    EXPECT_EQ(log.count(" fails for video,mpeg,352x240,"), 16u);
    // The one held back is counted and reported later.
    vx_detail::msgClampReportNow();
    EXPECT_TRUE(vxtest::eventually([&] { return log.has("black: 1 similar message(s) withheld"); }));
  }
}

// The player's road: util frames of a clip of an ffmpeg-made MXF movie,
// made from a fresh clip like it.
TEST(ClipUtilFrameTable, FramesOfAnMxfClip) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  obuftest::ensurePools();
  vxtest::TempDir dir;
  std::string const path = dir / "util.mxf";
  vxtest::run("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=720x608:rate=25 -frames:v 6 -c:v mpeg2video "
              "-pix_fmt yuv422p -b:v 30M -maxrate 30M -bufsize 4M -g 3 -f mxf " + path);
  OpResult result;
  AutoRefPtr<MediaObj> movie(MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result), PreReferenced());
  ASSERT_NE(movie.get(), nullptr);
  MediaTrackDesc* track = movie->getTrack(0u);
  ASSERT_NE(track, nullptr);
  MediaClipDesc* clip = track->getClip(0);
  ASSERT_NE(clip, nullptr);
  vxtest::LogCapture log;
  unsigned trim = 99;
  ClipUtilFrameId const black = ClipUtilFrames::getUtilFrameId(*clip, 0, clipUtilFrameBlack, false, true, &trim);
  EXPECT_EQ(trim, ClipUtilFrames::getTrimSize(*clip, clipUtilFrameBlack));
  EXPECT_EQ(ClipUtilFrameIdRec(black).paramId(), clip->getParamId() & 0xFFFFu);
  vendrix_OBUF* b = ClipUtilFrames::getUtilFrame(black);
  ASSERT_NE(b, nullptr) << log.bare();
  EXPECT_EQ(obuftest::bytesOf(b).substr(0, 4), std::string("\x00\x00\x01\xB3", 4));
  obufFree(b);
  // The clip itself gives the same frame by its id.
  vendrix_OBUF* same = ClipUtilFrames::getUtilFrame(*clip, 0, clipUtilFrameBlack, false);
  EXPECT_NE(same, nullptr);
  obufFree(same);
  EXPECT_EQ(ClipUtilFrames::getTrimSize(*clip, clipUtilFrameRepeat), 0u);
}

// Threads that make the same new frame at once all get its one id and
// share one buffer.
TEST(ClipUtilFrameTable, ThreadsMakeOneFrame) {
  obuftest::ensurePools();
  ClipMediaDesc const desc = utilMpegDesc(480, 480, 0);
  std::atomic<bool> go{false};
  std::vector<ClipUtilFrameId> ids(6, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      ids[i] = ClipUtilFrames::getUtilFrameId(desc, vxFrmRate2997, clipUtilFrameBlack, false, nullptr);
    });
  go.store(true);
  for (std::thread& t : threads) t.join();
  ASSERT_NE(ids[0], kNoClipUtilFrame);
  std::vector<uint64_t> firsts;
  for (ClipUtilFrameId id : ids) {
    EXPECT_EQ(id, ids[0]);
    vendrix_OBUF* b = ClipUtilFrames::getUtilFrame(id);
    firsts.push_back(firstByteOf(b));
    obufFree(b);
  }
  for (uint64_t f : firsts) EXPECT_EQ(f, firsts[0]);
  EXPECT_NE(firsts[0], 0u);
}

// The first clip of a movie ffmpeg makes at dir/name from the arguments,
// with the movie that holds it; null when it is not made or not read.
MediaClipDesc* firstClipOfFfmpegMovie(vxtest::TempDir const& dir, char const* name, char const* args,
                                      AutoRefPtr<MediaObj>& movie) {
  std::string const path = dir / name;
  vxtest::run(std::string("ffmpeg -v error -nostdin ") + args + " " + path);
  OpResult result;
  movie = AutoRefPtr<MediaObj>(MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result), PreReferenced());
  result.discard();
  MediaTrackDesc* track = movie.get() ? movie->getTrack(0u) : nullptr;
  return track ? track->getClip(0) : nullptr;
}

}  // namespace

// The clip-file road makes a clip's frames from a fresh clip like it,
// whose parameters (and so its own id) may differ from the clip's: the
// frame is entered under the id the caller was given, and found by it.
// DV clips whose black or repeat frame the library may not make get an
// entry all the same (a frame or an empty one), and nothing is said.
TEST(ClipUtilFrameTable, TemplateFramesAreFoundByTheAskingClipsId) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  obuftest::ensurePools();
  // Kinds of clip no other test asks for, so that no other test's frames
  // stand in.
  vendrix_obSourceId_t const source = 0;
  struct Row {
    char const* name;
    char const* args;
  } const rows[] = {
      // The fresh clip has the clip's own parameters.
      {"tmpl_mpeg2.mov", "-f lavfi -i testsrc=size=720x512:rate=25 -frames:v 3 -c:v mpeg2video -pix_fmt yuv422p "
                         "-b:v 30M -maxrate 30M -bufsize 4M -g 3 -f mov"},
      // The fresh clip's parameters differ from the clip's.
      {"tmpl_dnxhd.mov", "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 2 -c:v dnxhd -b:v 120M "
                         "-pix_fmt yuv422p -f mov"},
      {"tmpl_dnxhd.mxf", "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 2 -c:v dnxhd -b:v 120M "
                         "-pix_fmt yuv422p -f mxf"},
      {"tmpl_dvhd.mov", "-f lavfi -i testsrc=size=1440x1080:rate=25 -frames:v 2 -c:v dvvideo -pix_fmt yuv422p -f mov"},
      {"tmpl_dvhd.mxf", "-f lavfi -i testsrc=size=960x720:rate=50 -frames:v 2 -c:v dvvideo -pix_fmt yuv422p -f mxf"},
      {"dvhd.mxf", "-f lavfi -i testsrc=size=1440x1080:rate=25 -frames:v 2 -c:v dvvideo -pix_fmt yuv422p -f mxf"},
      {"dv420.mov", "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 2 -c:v dvvideo -pix_fmt yuv420p -f mov"},
      {"dv420.mxf", "-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 2 -c:v dvvideo -pix_fmt yuv420p -f mxf"},
  };
  vxtest::TempDir dir;
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    AutoRefPtr<MediaObj> movie;
    MediaClipDesc* clip = firstClipOfFfmpegMovie(dir, r.name, r.args, movie);
    ASSERT_NE(clip, nullptr);
    vxtest::LogCapture log;
    for (ClipUtilFrameType type : {clipUtilFrameBlack, clipUtilFrameRepeat}) {
      ClipUtilFrameId const id = ClipUtilFrames::getUtilFrameId(*clip, source, type, false, true, nullptr);
      EXPECT_EQ(id, ClipUtilFrameIdRec(source, clip->getParamId(), type, false).id());
      EXPECT_TRUE(ClipUtilFrames::hasEntry(id));
      // The clip itself finds the same frame.
      vendrix_OBUF* byId = ClipUtilFrames::getUtilFrame(id);
      vendrix_OBUF* byClip = ClipUtilFrames::getUtilFrame(*clip, source, type, false);
      EXPECT_EQ(firstByteOf(byId), firstByteOf(byClip));
      obufFree(byId);
      obufFree(byClip);
    }
    EXPECT_EQ(log.bare(), "");
  }
}
