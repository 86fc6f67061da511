// The library is quiet on valid input: a file of every kind opens, every
// sample of every track is placed and read, and the object is let go,
// with nothing written to standard output or standard error; the same
// bytes under a name without a suffix, tried by every reader, too. Both are
// captured at the descriptor (vxtest::captured redirects descriptors 1 and
// 2 into files), so a stray printf, a message at any level and a write of
// a child library are all caught.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "everykind_testutil.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace quietread_test {

using everykind::Row;

// Requests of more samples than this per track are not made: the rows'
// tracks stay below it, so every sample of them is read.
unsigned const kMaxRequests = 2000;

// Samples per request on a track: the row's count on the track it reads,
// else a frame's worth of PCM audio (1920 at 48 kHz) or one sample.
unsigned countFor(Row const& row, MediaTrackDesc const& track, MediaClipDesc const& clip) {
  if (track.getType() == row.read) return row.count;
  bool pcm = clip.getEncoding() == encodingPcm || clip.getEncoding() == encodingALaw;
  return track.getType() == dataTypeAudio && pcm && clip.getSampleRate() >= 8000 ? clip.getSampleRate() / 25 : 1;
}

// Opens path, places and reads every sample of every clip, lets the object
// go; what went wrong (nothing prints it while the output is captured).
std::string openAndReadAll(Row const& row, std::string const& path) {
  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  if (!obj) {
    std::string why = "not opened: " + vxtest::textOf(r);
    r.discard();
    return why;
  }
  std::string failed;
  unsigned long long placed = 0;
  for (unsigned t = 0; t < obj->getNumTracks() && failed.empty(); ++t) {
    MediaTrackDesc const* track = obj->getTrack(t);
    for (unsigned c = 0; track && c < track->getNumClips() && failed.empty(); ++c) {
      MediaClipDesc const* clip = track->getClip(c);
      unsigned long long length = clip ? clip->getLength() : 0;
      unsigned count = clip ? countFor(row, *track, *clip) : 1;
      unsigned requests = 0;
      for (unsigned long long n = 0; n + count <= length && requests < kMaxRequests && failed.empty();
           n += count, ++requests) {
        MediaSampleInMovie where;
        OpResult placing;
        if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), count, MediaAgent(), false), where,
                                  placing)) {
          failed = "track " + std::to_string(t) + " sample " + std::to_string(n) + " not placed: " +
                   vxtest::textOf(placing);
        } else if (where.hasSizeAndOffset()) {
          ++placed;
          MediaIoBuf buf;
          OpResult reading = obj->vsRead(where, buf);
          if (!reading.success())
            failed = "track " + std::to_string(t) + " sample " + std::to_string(n) + " not read: " +
                     vxtest::textOf(reading);
          reading.discard();
        }
        placing.discard();
      }
    }
  }
  if (failed.empty() && placed == 0) failed = "nothing placed";
  obj->release();
  MediaObj::flushAll(nullptr);
  return failed;
}

class QuietOnValidInput : public testing::TestWithParam<Row> {};

TEST_P(QuietOnValidInput, OpensAndReadsEverySampleSilently) {
  static everykind::LinkAll const linked;
  Row const& row = GetParam();
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string path = fileOf(row, dir);   // outside the capture: ffmpeg and the writers
  ASSERT_FALSE(path.empty()) << row.name << ": no fixture";
  std::string failed;
  std::string printed = vxtest::captured([&] { failed = openAndReadAll(row, path); });
  EXPECT_EQ(failed, "") << row.name;
  EXPECT_EQ(printed, "") << row.name << " printed on its own while it was opened and read";
  // A copy without a suffix is offered to every reader that knows its
  // format by its bytes, in turn: those that turn it down stay quiet too
  // (a headerless kind is turned down by all of them).
  std::string bare = dir.file("clip", vxtest::readFile(path));
  printed = vxtest::captured([&] { openAndReadAll(row, bare); });
  EXPECT_EQ(printed, "") << row.name << " printed on its own while readers were tried on it";
}

// The capture sees what the library prints through its message functions
// and what goes to either descriptor directly, so an empty capture above
// means silence, not a message sent elsewhere.
TEST(QuietOnValidInputCapture, SeesMessagesAndDirectWrites) {
  std::string printed = vxtest::captured([] {
    warningMsg("a warning of the library\n");
    fprintf(stderr, "straight to standard error\n");
    fflush(stderr);
  });
  EXPECT_TRUE(vxtest::contains(printed, "a warning of the library\n")) << printed;
  EXPECT_TRUE(vxtest::contains(printed, "straight to standard error\n")) << printed;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, QuietOnValidInput, testing::ValuesIn(everykind::rows()),
                         [](testing::TestParamInfo<Row> const& info) { return std::string(info.param.name); });

}  // namespace quietread_test
