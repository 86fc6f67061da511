// The timecode of one frame rewritten in ffmpeg's long-GOP OP-1a files,
// whose system metadata pack is followed by a package metadata set that the
// index gives no delta: each edit succeeds, changes only the system items
// of its frames, reads back through a new reader, and leaves the file as
// ffprobe and mediainfo read it (the header's start timecode, every packet).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "mxfwritee2e_testutil.h"
#include "vxtest.h"

namespace mxftceditffmpeg_test {

struct Row {
  char const* name;
  char const* args;
};

Row const kRows[] = {
    {"lgop_mpeg2.mxf", "-c:v mpeg2video -g 12 -bf 2 -pix_fmt yuv422p -b:v 2M"},
    {"lgop_avc.mxf", "-c:v libx264 -bf 2 -g 50 -pix_fmt yuv420p"},
};

unsigned long long const kFrames[] = {0, 1, 10, 99};

MediaTimecode tcFor(unsigned long long frame) {
  return MediaTimecode(static_cast<unsigned>(11 * 3600 * 25 + frame * 3), FixedPoint<16u>(25), false, 0);
}

// The timecode the reader gives frame n; invalid when none.
MediaTimecode readBack(MediaClipDesc const& clip, unsigned long long n) {
  MediaSampleInMovie where;
  OpResult q;
  bool const ok = clip.getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, q);
  q.discard();
  return ok ? where.timecode : MediaTimecode();
}

}  // namespace mxftceditffmpeg_test

TEST(MxfTcEditFfmpegTest, OneFrameTimecodeOnFfmpegLongGop) {
  using namespace mxftceditffmpeg_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  for (Row const& r : kRows) {
    SCOPED_TRACE(r.name);
    std::string const source = dir / r.name;
    std::string const cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                        "sine=sample_rate=48000 -t 4 -map 0 -map 1 ") +
                            r.args + " -c:a pcm_s16le -threads 1 -timecode 10:00:00:00 -f mxf '" + source +
                            "' </dev/null";
    ASSERT_EQ(0, system(cmd.c_str()));
    std::string const before = vxtest::readFile(source);
    std::string const edited = dir / (std::string("edited-") + r.name);
    vxtest::writeFile(edited, before);

    // Where each content package's system items start and end.
    std::string why;
    std::vector<mxfwritee2e::Klv> const klvs = mxfwritee2e::walk(source, before, why);
    ASSERT_EQ("", why);
    std::vector<std::pair<unsigned long long, unsigned long long>> system;
    for (size_t i = 0; i < klvs.size(); ++i) {
      if (!klvs[i].isSystemItem()) continue;
      if (i > 0 && klvs[i - 1].isSystemItem()) system.back().second = klvs[i].valueAt + klvs[i].length;
      else system.emplace_back(klvs[i].offset, klvs[i].valueAt + klvs[i].length);
    }
    ASSERT_EQ(100u, system.size());

    OpResult result;
    MediaObj* obj = MediaObj::openReader(edited.c_str(), MediaObj::readWriteMode, result, fileTypeMxf);
    ASSERT_NE(nullptr, obj) << vxtest::textOf(result);
    result.discard();
    for (unsigned long long f : kFrames) {
      OpResult set = obj->setTimecode(MediaAgent(), f, tcFor(f));
      EXPECT_TRUE(set.success()) << "frame " << f << ": " << vxtest::textOf(set);
      set.discard();
    }
    // The owner's close closes the file.
    OpResult closed = obj->close(nullptr, MediaAgent());
    EXPECT_TRUE(closed.success()) << vxtest::textOf(closed);
    closed.discard();
    obj->release();

    // Only the system items of the edited frames changed.
    std::string const after = vxtest::readFile(edited);
    ASSERT_EQ(before.size(), after.size());
    unsigned changed = 0;
    for (size_t at = 0; at < before.size(); ++at) {
      if (before[at] == after[at]) continue;
      ++changed;
      bool inEdited = false;
      for (unsigned long long f : kFrames) inEdited |= at >= system[f].first && at < system[f].second;
      EXPECT_TRUE(inEdited) << "byte " << at << " changed";
    }
    EXPECT_GT(changed, 0u);

    // A new reader finds each frame's new timecode, and the others' old one.
    MediaObj* again = MediaObj::openReader(edited.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
    ASSERT_NE(nullptr, again);
    result.discard();
    MediaClipDesc const& clip = *again->getTrack(0u)->getClip(0);
    for (unsigned long long f : kFrames) EXPECT_EQ(tcFor(f).getCounter(), readBack(clip, f).getCounter()) << f;
    EXPECT_EQ(10 * 3600 * 25 + 2, readBack(clip, 2).getCounter());
    again->release();

    // ffprobe: the header's start timecode and every packet as before.
    std::string const probe = "ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '";
    EXPECT_EQ(vxtest::run(probe + source + "'"), vxtest::run(probe + edited + "'"));
    std::string const hashes = "ffmpeg -v error -i '%s' -map 0 -c copy -f framemd5 - </dev/null | grep -v '^#'";
    auto packets = [&](std::string const& p) {
      std::string cmd = hashes;
      cmd.replace(cmd.find("%s"), 2, p);
      return vxtest::run(cmd);
    };
    EXPECT_EQ(packets(source), packets(edited));
    // mediainfo, where installed, reads the system items' timecode of the
    // first frame: the one written for frame 0.
    if (!vxtest::run("command -v mediainfo").empty()) {
      std::string const info = vxtest::run("mediainfo --Inform='Other;%TimeCode_FirstFrame%|' '" + edited + "'");
      EXPECT_TRUE(vxtest::contains(info, "11:00:00:00|")) << info;
    }
  }
}

// A start timecode written into ffmpeg's OP-1a, ffmpeg's D-10 and the
// writer's generic copy: every frame's own timecode follows it, read frame
// by frame through a new reader, and ffprobe reads it from the header.
TEST(MxfTcEditFfmpegTest, StartTimecodeMovesEveryFramesTimecode) {
  using namespace mxftceditffmpeg_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  struct Source {
    char const* name;
    std::string path;
  };
  std::string const generic = dir / "generic.mxf";
  std::string const op1a3 = mxfwritee2e::source("op1a3.mxf");
  ASSERT_FALSE(op1a3.empty());
  ASSERT_EQ("", mxfwritee2e::copyMovie(op1a3, generic, "generic"));
  Source const sources[] = {
      {"ffmpeg OP-1a", op1a3}, {"ffmpeg D-10", mxfwritee2e::source("d10_20.mxf")}, {"generic copy", generic}};
  unsigned const start = 2 * 3600 * 25;
  for (Source const& s : sources) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.path.empty());
    std::string const edited = dir / (std::string("tc-") + std::to_string(&s - sources) + ".mxf");
    vxtest::writeFile(edited, vxtest::readFile(s.path));
    OpResult result;
    MediaObj* obj = MediaObj::openReader(edited.c_str(), MediaObj::readWriteMode, result, fileTypeMxf);
    ASSERT_NE(nullptr, obj) << vxtest::textOf(result);
    result.discard();
    OpResult set = obj->setTimecode(MediaTimecode(2, 0, 0, 0, false, FixedPoint<16u>(25), 0));
    EXPECT_TRUE(set.success()) << vxtest::textOf(set);
    set.discard();
    OpResult closed = obj->close(nullptr, MediaAgent());
    EXPECT_TRUE(closed.success()) << vxtest::textOf(closed);
    closed.discard();
    obj->release();

    MediaObj* again = MediaObj::openReader(edited.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
    ASSERT_NE(nullptr, again) << vxtest::textOf(result);
    result.discard();
    EXPECT_EQ(static_cast<int>(start), again->getTimecode().getCounter());
    MediaClipDesc const& clip = *again->getTrack(0u)->getClip(0);
    ASSERT_GT(clip.getLength(), 1u);
    unsigned wrong = 0;
    for (unsigned long long f = 0; f < clip.getLength(); ++f) {
      int const got = readBack(clip, f).getCounter();
      if (got != static_cast<int>(start + f) && wrong++ < 3) ADD_FAILURE() << "frame " << f << " reads " << got;
    }
    EXPECT_EQ(0u, wrong);
    again->release();
    EXPECT_EQ("02:00:00:00\n",
              vxtest::run("ffprobe -v error -show_entries format_tags=timecode -of csv=p=0 '" + edited + "'"));
  }
}
