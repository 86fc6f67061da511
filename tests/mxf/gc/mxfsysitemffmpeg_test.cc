// User timecodes rewritten in place in a D-10 file that ffmpeg writes:
// every system metadata pack of a copy gets a new timecode, one of them
// after its user stamp bit was cleared; cmp lists only the timecode bytes
// as changed, and mediainfo shows the new first timecode.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mxf/index/container.h"
#include "mxf/records/mxfsizeandoff.h"
#include "mxfnode_testutil.h"
#include "mxfscan_testutil.h"
#include "vxtest.h"

namespace mxfsysitemffmpeg_test_detail {

using M = MxfTypes;

M::S12MTimecode tcOf(unsigned h, unsigned m, unsigned s, unsigned f) {
  return M::S12MTimecode(h, m, s, f, 25, false, 0, false);
}

// mediainfo's timecode tracks: "format|muxing mode|first timecode" lines.
std::string timecodeTracks(std::string const& path) {
  return vxtest::run("mediainfo --Inform='Other;%Format%|%MuxingMode%|%TimeCode_FirstFrame%\\n' '" + path + "'");
}

}  // namespace mxfsysitemffmpeg_test_detail

TEST(MxfSysItemFfmpegTest, D10UserTimecodeRewrittenInPlace) {
  using namespace mxfsysitemffmpeg_test_detail;
  std::string const source = mxfnodetest::ffmpegFile("d10.mxf");
  ASSERT_FALSE(source.empty()) << "ffmpeg could not make d10.mxf";
  std::string const original = vxtest::readFile(source);
  std::vector<unsigned long long> packs;
  for (unsigned long long o : mxfscantest::walk(original))
    if (original.compare(o, 16, mxfscantest::kSysKey) == 0) packs.push_back(o);
  ASSERT_EQ(10u, packs.size());   // 0.4 s at 25 frames per second
  EXPECT_NE(std::string::npos, timecodeTracks(source).find("SMPTE TC|SDTI|10:00:00:00"));

  // The copy: one pack without its user stamp bit (its stamp bytes stay).
  unsigned const cleared = 3;
  vxtest::TempDir dir;
  std::string const copyPath = dir / "copy.mxf";
  std::string copy = original;
  ASSERT_EQ(0x10, copy[packs[cleared] + 20] & 0x10);
  copy[packs[cleared] + 20] = static_cast<char>(copy[packs[cleared] + 20] & ~0x10);
  vxtest::writeFile(copyPath, copy);

  {
    AutoRefPtr<BasicFileIO> file(new FsFileIO("sysitem", copyPath.c_str(), BasicIOTypes::rw));
    for (unsigned i = 0; i < packs.size(); ++i) {
      MxfCpSysMetadataPack pack;
      M::S12MTimecode read = pack.readUserTimecode(*file, packs[i]);
      EXPECT_EQ(i != cleared, read.isValid()) << "pack " << i;
      if (read.isValid()) {
        EXPECT_EQ(10u, read.hour()) << "pack " << i;
        EXPECT_EQ(i, read.frame()) << "pack " << i;
      }
      SizeAndOff at(i, 1, 0, 57, packs[i] + 20, 0);
      EXPECT_TRUE(pack.writeUserTimecode(tcOf(1, 2, 3, 20 - i), file, at)) << "pack " << i;
    }
    file->flush(true);
    file->close();
  }

  // Only timecode bytes differ from the source: the cleared bit came back.
  std::string listed = vxtest::run("cmp -l '" + source + "' '" + copyPath + "'");
  std::istringstream lines(listed);
  unsigned long long position;
  unsigned a, b;
  std::vector<unsigned> changedIn(packs.size(), 0);
  unsigned changes = 0;
  while (lines >> position >> a >> b) {
    ++changes;
    unsigned long long at = position - 1;   // cmp counts from 1
    bool inTimecode = false;
    for (unsigned i = 0; i < packs.size(); ++i)
      if (at >= packs[i] + 61 && at < packs[i] + 69) {
        inTimecode = true;
        ++changedIn[i];
      }
    EXPECT_TRUE(inTimecode) << "byte " << at << " changed";
  }
  EXPECT_GT(changes, 0u) << listed;
  for (unsigned i = 0; i < packs.size(); ++i) EXPECT_GT(changedIn[i], 0u) << "pack " << i;

  AutoRefPtr<BasicFileIO> file(new FsFileIO("sysitem", copyPath.c_str(), BasicIOTypes::ro));
  for (unsigned i = 0; i < packs.size(); ++i) {
    MxfCpSysMetadataPack pack;
    M::S12MTimecode read = pack.readUserTimecode(*file, packs[i]);
    ASSERT_TRUE(read.isValid()) << "pack " << i;
    EXPECT_EQ(1u, read.hour()) << "pack " << i;
    EXPECT_EQ(2u, read.minute()) << "pack " << i;
    EXPECT_EQ(3u, read.second()) << "pack " << i;
    EXPECT_EQ(20 - i, read.frame()) << "pack " << i;
  }
  file->close();
  std::string tracks = timecodeTracks(copyPath);
  EXPECT_NE(std::string::npos, tracks.find("SMPTE TC|SDTI|01:02:03:20")) << tracks;
}
