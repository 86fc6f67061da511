// A header written between a track's addSamples and its vaWrite: it lists
// the frame just placed before the frame's bytes are in the file, so that
// for that moment a reader of the file finds zeros in its place.
// A header written between writes lists only frames whose bytes are in the
// file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qtrecording_testutil.h"

namespace qtheaderrace_test {

using namespace qtrecordingtest;

// The video packets of the file as another process reads it (ffprobe):
// each packet's bytes as the file holds them, cut short where the file
// ends.
std::vector<std::string> packetsOnDisk(std::string const& path) {
  std::vector<std::string> packets;
  std::string const all = vxtest::readFile(path);
  for (std::string const& line : vxtest::linesOf(vxtest::run(
           "ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 '" + path + "'"))) {
    unsigned long long pos = 0, size = 0;
    if (sscanf(line.c_str(), "%llu,%llu", &size, &pos) != 2) continue;
    packets.push_back(pos < all.size() ? all.substr(pos, size) : std::string());
  }
  return packets;
}

// What a reader finds at a frame the header lists before its write: as
// many bytes as the frame, all zero.
bool zerosInPlaceOf(std::string const& got, std::string const& frame) {
  return got.size() == frame.size() && got.find_first_not_of('\0') == std::string::npos;
}

}  // namespace qtheaderrace_test

TEST(QtHeaderRace, AHeaderBetweenAddSamplesAndVaWriteListsTheFrameBeforeItsBytes) {
  using namespace qtheaderrace_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  TrackSpec const video = smallVideo(dir.path());
  ASSERT_EQ(6u, video.frames.size());
  std::string const path = dir.path() + "/race.mov";
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
      path.c_str(), r, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
  ASSERT_NE(nullptr, obj) << vxtest::textOf(r);
  obj->beginMorph();
  OpResult made;
  QtMediaTrackDesc* track = addTrack(*obj, path, video, made);
  obj->endMorph();
  ASSERT_NE(nullptr, track) << vxtest::textOf(made);
  ASSERT_TRUE(obj->updateHeader(nullptr).success());

  auto place = [&](size_t i, MediaSampleInMovie& where) {
    SampleInfo info(codingI, 0, static_cast<unsigned>(video.frames[i].bytes.size()));
    OpResult added;
    bool const placed = track->addSamples(MediaRecordReq(i, 1, info), where, added);
    EXPECT_TRUE(placed) << "frame " << i << ": " << vxtest::textOf(added);
    return placed;
  };
  auto write = [&](size_t i, MediaSampleInMovie const& where) {
    OpResult written = obj->vaWrite(where, obuftest::obufOf(video.frames[i].bytes));
    EXPECT_TRUE(written.success()) << "frame " << i << ": " << vxtest::textOf(written);
  };

  // Frames 0 to 2 recorded whole, then frame 3 placed and the header
  // written before its bytes are handed over, as a second thread's flush
  // may do at that moment.
  MediaSampleInMovie where;
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(place(i, where));
    write(i, where);
  }
  ASSERT_TRUE(place(3, where));
  ASSERT_TRUE(obj->updateHeader(nullptr).success());
  std::vector<std::string> seen = packetsOnDisk(path);
  ASSERT_EQ(4u, seen.size()) << "the header lists the placed frame";
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(seen[i] == video.frames[i].bytes) << "frame " << i;
  EXPECT_TRUE(zerosInPlaceOf(seen[3], video.frames[3].bytes)) << "frame 3 before its write: " << seen[3].size() << " bytes";

  // Its bytes handed over, the next header finds them; a header written
  // between writes lists only frames that are there.
  write(3, where);
  ASSERT_TRUE(place(4, where));
  write(4, where);
  ASSERT_TRUE(obj->updateHeader(nullptr).success());
  seen = packetsOnDisk(path);
  ASSERT_EQ(5u, seen.size());
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(seen[i] == video.frames[i].bytes) << "frame " << i;

  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
}
