// The size of a recording killed after some flushed frames: a recorder (this
// program run again as a child) records in a writing style, waits for a
// flush every few frames and is killed with SIGKILL after its last flush.
// The file left holds its media, its header and index, and a bounded room
// ahead of its essence, no more: its apparent size (st_size) and the blocks
// the disk gave it (st_blocks) stay within that of the media it holds.
// ffprobe reads it without a complaint and finds the flushed frames as the
// source has them, and the library reopens it with those frames.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "mxfwritee2e_testutil.h"
#include "vxtest.h"

namespace mxfkilledsize_test {

using namespace mxfwritee2e;

constexpr unsigned kFlushEvery = 10, kFlushes = 2, kFrames = kFlushEvery * kFlushes;
constexpr char const* kRolePrefix = "killed-size-";

// What a file left by a kill may hold beyond its media: the header
// metadata with its pad, the index with the room it keeps for the
// recording's first minutes, partition packs and the random index (512
// KiB together), and the room kept ahead of the essence (at most 1 MiB
// while the container holds less than 8 MiB, an eighth of it beyond).
constexpr unsigned long long kMetadataAndIndex = 512 * 1024;
unsigned long long roomAhead(unsigned long long media) { return std::max(1ull << 20, media / 8); }


// The samples of the first frames of each of the source's tracks.
std::vector<std::string> framesOf(MediaObj const& movie, unsigned frames, std::string& why) {
  unsigned long long const length = movie.getTrack(0u)->getClip(0)->getLength();
  std::vector<std::string> out;
  for (unsigned t = 0; t < movie.getNumTracks() && why.empty(); ++t) {
    unsigned long long const perFrame = movie.getTrack(t)->getClip(0)->getLength() / length;
    out.push_back(samplesOf(movie, t, 0, perFrame * frames, why));
  }
  return out;
}

// The frames of a file's first stream as ffmpeg reads them: one hash a line.
std::vector<std::string> frameHashes(std::string const& path, unsigned frames) {
  std::string const raw = vxtest::run("ffmpeg -v quiet -i '" + path + "' -map 0:0 -c copy -frames:v " +
                                      std::to_string(frames) + " -f framemd5 - 2>/dev/null");
  std::vector<std::string> out;
  for (std::string const& line : vxtest::linesOf(raw)) {
    if (line.empty() || line[0] == '#') continue;
    size_t const comma = line.rfind(',');
    out.push_back(line.substr(comma == std::string::npos ? 0 : comma + 1));
  }
  return out;
}

struct Row {
  char const* style;
  char const* source;
};
void PrintTo(Row const& r, std::ostream* out) { *out << r.style; }

class MxfKilledSizeTest : public ::testing::TestWithParam<Row> {
protected:
  void SetUp() override {
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

// The child: records the first frames of the source, a frame's worth of
// every track at a time, waits for a flush every kFlushEvery frames and
// dies after the last one without closing anything.
void recordAndDie(std::string const& style, char const* out, char const* from) {
  OpResult result;
  MediaObj* src = MediaObj::openReader(from, MediaObj::readOnlyMode, result);
  ASSERT_NE(nullptr, src);
  Copy copy;
  std::vector<MediaObj*> essence;
  openStyleCopy(copy, essence, *src, out, style);
  ASSERT_EQ("", copy.why);
  unsigned long long const frames = src->getTrack(0u)->getClip(0)->getLength();
  for (unsigned f = 0; f < kFrames; ++f) {
    for (unsigned t = 0; t < src->getNumTracks(); ++t) {
      unsigned long long const perFrame = src->getTrack(t)->getClip(0)->getLength() / frames;
      ASSERT_TRUE(appendSamples(copy, *src, t, f * perFrame, perFrame)) << copy.why;
    }
    if ((f + 1) % kFlushEvery == 0) {
      copy.out->flush(nullptr, true);
      for (MediaObj* e : essence) e->flush(nullptr, true);
    }
  }
  raise(SIGKILL);
}

TEST_P(MxfKilledSizeTest, AKilledRecordingIsAboutTheSizeOfItsMedia) {
  char const* role = vxtest::childRole();
  if (role && std::string(role).rfind(kRolePrefix, 0) == 0) {
    char const* out = getenv("VX_MXF_KILL_PATH");
    char const* from = getenv("VX_MXF_KILL_SOURCE");
    ASSERT_NE(nullptr, out);
    ASSERT_NE(nullptr, from);
    recordAndDie(std::string(role).substr(strlen(kRolePrefix)), out, from);
    return;
  }
  if (role) return;
  Row const& row = GetParam();
  std::string const in = source(row.source);
  ASSERT_FALSE(in.empty());
  OpResult result;
  MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(nullptr, src) << text(result);
  std::string why;
  std::vector<std::string> const want = framesOf(*src, kFrames, why);
  ASSERT_EQ("", why);
  unsigned const tracks = src->getNumTracks();
  src->release();

  vxtest::TempDir dir;
  bool const bundle = std::string(row.style) == "as02_2011";
  std::string const out = dir / (std::string("killed-") + row.style + (bundle ? "" : ".mxf"));
  testing::TestInfo const* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string const name = std::string(info->test_suite_name()) + "." + info->name();
  setenv("VX_MXF_KILL_PATH", out.c_str(), 1);
  setenv("VX_MXF_KILL_SOURCE", in.c_str(), 1);
  vxtest::runSelf(name.c_str(), (std::string(kRolePrefix) + row.style).c_str());
  unsetenv("VX_MXF_KILL_PATH");
  unsetenv("VX_MXF_KILL_SOURCE");

  // A bundle keeps each track's essence in a file of its own.
  struct Left {
    std::string path;
    std::vector<unsigned> tracks;  // of the source, in the file's order
  };
  std::vector<Left> files;
  if (bundle) {
    for (unsigned t = 0; t < tracks; ++t) files.push_back({byRefEssence(out, t), {t}});
  } else {
    files.push_back({out, {}});
    for (unsigned t = 0; t < tracks; ++t) files.back().tracks.push_back(t);
  }
  for (Left const& left : files) {
    SCOPED_TRACE(left.path);
    unsigned long long media = 0;
    for (unsigned t : left.tracks) media += want[t].size();
    struct stat st {};
    ASSERT_EQ(0, stat(left.path.c_str(), &st));
    unsigned long long const size = static_cast<unsigned long long>(st.st_size);
    unsigned long long const blocks = static_cast<unsigned long long>(st.st_blocks) * 512;
    unsigned long long const bound = media + kMetadataAndIndex + roomAhead(media);
    EXPECT_GE(size, media) << "the media is in the file";
    EXPECT_LE(size, bound) << "the file's size against its " << media << " bytes of media";
    EXPECT_LE(blocks, bound) << "the disk's blocks against its " << media << " bytes of media";
    RecordProperty(std::string(row.style) + (bundle ? "_" + std::to_string(left.tracks[0]) : "") + "_size",
                   std::to_string(size) + " for " + std::to_string(media));

    // ffprobe reads what is there without a complaint, and the flushed
    // frames of the first stream are the source's. It cannot size the last
    // packet of an index whose container has no end written yet, the same
    // with the room ahead or without: that line is left out.
    std::string said;
    for (std::string const& line : vxtest::linesOf(vxtest::run(
             "ffprobe -v error -show_entries stream=index -of csv=p=0 '" + left.path + "' 2>&1 >/dev/null")))
      if (!line.empty() && !vxtest::contains(line, "unable to compute the size of the last packet")) said += line + "\n";
    EXPECT_EQ("", said);
    if (left.tracks[0] == 0) {
      EXPECT_EQ(frameHashes(in, kFrames), frameHashes(left.path, kFrames));
    }

    // The library reopens it with every flushed frame of every track.
    OpResult opened;
    MediaObj* back = MediaObj::openReader(left.path.c_str(), MediaObj::readOnlyMode, opened);
    ASSERT_NE(nullptr, back) << text(opened);
    ASSERT_EQ(left.tracks.size(), back->getNumTracks());
    for (unsigned i = 0; i < left.tracks.size(); ++i) {
      SCOPED_TRACE("track " + std::to_string(i));
      std::string const& bytes = want[left.tracks[i]];
      unsigned long long const length = back->getTrack(i)->getClip(0)->getLength();
      unsigned long long const perFrame = length / kFrames;
      ASSERT_GE(length, kFrames) << "the flushed frames are all there";
      std::string const got = samplesOf(*back, i, 0, perFrame * kFrames, why);
      EXPECT_EQ("", why);
      EXPECT_TRUE(got == bytes) << "the frames read back as the source's";
    }
    back->release();
  }
}

// The styles that write a header first and leave room behind their essence
// and index, and two styles written left to right for comparison. (The D-10
// styles write constant edit units with no partition behind them: a killed
// D-10 recording ends with its last edit unit.)
INSTANTIATE_TEST_SUITE_P(Styles, MxfKilledSizeTest,
                         ::testing::Values(Row{"generic", "op1a3.mxf"}, Row{"as02_essence", "op1a3.mxf"},
                                           Row{"as02_2011", "op1a3.mxf"}, Row{"lowLatency", "op1a3.mxf"},
                                           Row{"lowLatencyRdd9", "op1a3.mxf"}),
                         [](::testing::TestParamInfo<Row> const& i) { return std::string(i.param.style); });

}  // namespace mxfkilledsize_test
