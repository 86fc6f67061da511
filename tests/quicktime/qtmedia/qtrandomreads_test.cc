// Random pictures of ffmpeg's MP4 and MOV movies read as a host reads them
// (getMediaOffset, then vsRead) on an object opened through the framework:
// the file object's counters show that each picture takes one read of the
// file, its own bytes, and at most one system read. The sample tables a
// lookup needs (composition offsets, sizes, chunk offsets, sync samples)
// are read once, not paged in again for every picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "fileio/basicfileio.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtread_testutil.h"
#include "vxtest.h"

namespace qtrandomreads_test {

struct Row {
  char const* name;
  char const* args;
};

// A minute of tiny x264 pictures: every table is long enough to be paged
// from the file (1,500 sizes, a composition run for nearly every picture).
Row const kRows[] = {
    {"rr-bf3.mp4", "-t 60 -c:v libx264 -g 50 -bf 3"},
    {"rr-bf3.mov", "-t 60 -c:v libx264 -g 50 -bf 3"},
    {"rr-bf0.mp4", "-t 60 -c:v libx264 -g 50 -bf 0"},
};

class QtRandomReads : public ::testing::TestWithParam<Row> {};

TEST_P(QtRandomReads, EachPictureTakesOneReadOfTheFile) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  Row const& row = GetParam();
  std::string const path = qttest::Fixtures::get().make(
      row.name, std::string("-f lavfi -i testsrc2=s=64x48:r=25 ") + row.args + " -pix_fmt yuv420p");
  ASSERT_FALSE(path.empty());
  std::string const file = vxtest::readFile(path);
  OpResult result;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(obj, nullptr) << vxtest::textOf(result);
  result.discard();
  MediaClipDesc const* clip = obj->getTrack(0u) ? obj->getTrack(0u)->getClip(0) : nullptr;
  ASSERT_NE(clip, nullptr);
  ASSERT_GE(clip->getLength(), 1400u);
  OpResult r;
  AutoRefPtr<BasicFileIO> fp = obj->getFp(r, obj->getMediaId(0), MediaAgent());
  r.discard();
  ASSERT_NE(fp.get(), nullptr);
  std::mt19937 draw(3);
  constexpr unsigned kPictures = 300;
  // Each table the lookups read is read once, by the first lookup that
  // needs it (or at open).
  constexpr unsigned kTables = 5;
  unsigned long long reads = 0, systemReads = 0;
  unsigned more = 0;
  MediaIoBuf io;
  for (unsigned k = 0; k < kPictures; ++k) {
    unsigned long long const f = draw() % clip->getLength();
    SCOPED_TRACE(f);
    BasicIOTypes::IoOpSummary const before = fp->getIoOpSummary();
    MediaSampleInMovie where;
    OpResult q;
    ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(static_cast<long long>(f), 1, MediaAgent(), false), where, q));
    q.discard();
    ASSERT_TRUE(obj->vsRead(where, io).success());
    BasicIOTypes::IoOpSummary const after = fp->getIoOpSummary();
    // The bytes are the file's, behind the parameter sets of a key frame.
    ASSERT_EQ(where.numChunks, 1u);
    ASSERT_EQ(io.size(), where.prefixSize + where.chunks[0].size);
    EXPECT_EQ(file.compare(where.chunks[0].offset, where.chunks[0].size,
                           std::string(reinterpret_cast<char const*>(io.getMem()) + where.prefixSize,
                                       where.chunks[0].size)),
              0);
    unsigned const n = after.user.reads - before.user.reads;
    reads += n;
    systemReads += after.os.reads - before.os.reads;
    if (n > 1) ++more;
  }
  EXPECT_LE(more, kTables) << "pictures that took more than one read";
  EXPECT_LE(reads, kPictures + kTables);
  EXPECT_LE(systemReads, kPictures + kTables);
  obj->release();
}

INSTANTIATE_TEST_SUITE_P(Rows, QtRandomReads, ::testing::ValuesIn(kRows),
                         [](::testing::TestParamInfo<Row> const& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

}  // namespace qtrandomreads_test
