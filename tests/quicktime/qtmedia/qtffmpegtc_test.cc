// The timecode of movies ffmpeg makes with -timecode: its "tmcd" track
// (start frame counter, drop-frame flag, frame duration and time scale,
// frames a second) read as the movie's timecode, equal to ffprobe's
// "timecode" tag, and each placed video frame carrying the timecode of its
// place, counted on from the start the way a timecode reader counts
// (drop-frame labels skipped at each minute but every tenth).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mediarecords.h"
#include "mediatimecode.h"
#include "qtmedia/qtconform_testutil.h"
#include "qtatoms/qtatoms_testutil.h"
#include "vxtest.h"

namespace qtffmpegtc_test_detail {

// A timecode as ffprobe prints it: ";" before the frames of drop-frame.
std::string tcText(MediaTimecode const& tc) {
  if (!tc.isValid()) return "invalid";
  char text[32];
  snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", tc.hour(), tc.minute(), tc.second(),
           tc.isDropFrame() ? ';' : ':', tc.frame());
  return text;
}

}  // namespace qtffmpegtc_test_detail

TEST(QtFfmpegTimecode, StartAndFrameTimecodesMatchFfprobe) {
  using namespace qtffmpegtc_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  struct Row {
    char const* name;
    char const* rate;
    char const* start;
    unsigned frame;     // a later frame
    char const* later;  // its timecode
  } const rows[] = {
      {"tc25.mov", "25", "10:00:00:00", 7, "10:00:00:07"},
      // The labels 00 and 01 of a minute that is not a tenth are skipped.
      {"tc2997df.mov", "30000/1001", "00:00:59;28", 2, "00:01:00;02"},
      {"tc50.mov", "50", "10:00:00:45", 7, "10:00:01:02"},
      {"tc2997df.mp4", "30000/1001", "01:09:59;29", 1, "01:10:00;00"},
      {"tc25.mp4", "25", "23:00:00:24", 3, "23:00:01:02"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string const path = qttest::Fixtures::get().make(
        r.name, std::string("-f lavfi -i testsrc=s=64x48:r=") + r.rate +
                    " -t 0.4 -c:v libx264 -g 1 -bf 0 -pix_fmt yuv420p -timecode '" + r.start + "'");
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(std::string(r.start) + "\n",
              vxtest::run("ffprobe -v error -select_streams v:0 -show_entries stream_tags=timecode -of csv=p=0 '" +
                          path + "'"));
    vxtest::LogCapture log;
    std::string reason;
    qtconformtest::HostMovie obj = qtconformtest::openAsHost(path, &reason);
    ASSERT_TRUE(obj) << reason;
    EXPECT_EQ(r.start, tcText(obj->getTimecode()));
    MediaTrackDesc const* video = obj->getTrack(0);
    ASSERT_TRUE(video && video->getType() == dataTypeVideo && video->getNumClips() == 1);
    MediaClipDesc const* clip = video->getClip(0);
    for (unsigned frame : {0u, r.frame}) {
      SCOPED_TRACE(frame);
      MediaSampleInMovie where;
      OpResult result;
      ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(frame, 1, MediaAgent(), false), where, result))
          << vxtest::textOf(result);
      EXPECT_TRUE(where.tcAvail);
      EXPECT_EQ(frame ? r.later : r.start, tcText(where.timecode));
    }
    EXPECT_EQ("", log.bare());
  }
}
