// Recording real essence end to end: DNxHR pictures and PCM sound made by
// ffmpeg, recorded as one frame-wrapped stream of constant-size edit units
// through the write path, written, and read back by the independent KLV
// walker and by the library's own read side.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mxflookupreal_testutil.h"
#include "mxfrecord_testutil.h"

namespace mxfrecordffmpeg_test_detail {

using M = MxfTypes;

// One second of 640x480 DNxHR (constant-size frames) and of 48 kHz mono
// 16-bit PCM, 25 edit units each.
constexpr unsigned kUnits = 25;

mxfrecordtest::Essence const& dnxPictures() {
  static mxfrecordtest::Essence e = mxfrecordtest::cutEqual(
      mxfrecordtest::ffmpegRaw("pic.dnxhd", "-f lavfi -i testsrc=size=640x480:rate=25 -t 1 -c:v dnxhd "
                                            "-profile:v dnxhr_lb -pix_fmt yuv422p -f dnxhd"),
      kUnits);
  return e;
}

mxfrecordtest::Essence const& pcmSound() {
  static mxfrecordtest::Essence e = mxfrecordtest::cutEqual(
      mxfrecordtest::ffmpegRaw("snd.pcm", "-f lavfi -i sine=sample_rate=48000 -t 1 -ac 1 -c:a pcm_s16le -f s16le"),
      kUnits);
  return e;
}

}  // namespace mxfrecordffmpeg_test_detail

TEST(MxfRecordFfmpegTest, ConstantSizeDnxAndPcmRecordedEndToEnd) {
  using namespace mxfrecordffmpeg_test_detail;
  using namespace mxfrecordtest;
  Essence const& pic = dnxPictures();
  Essence const& snd = pcmSound();
  ASSERT_EQ(kUnits, pic.size()) << "ffmpeg could not make the pictures";
  ASSERT_EQ(kUnits, snd.size()) << "ffmpeg could not make the sound";
  vxtest::TempDir dir;
  std::string const path = dir / "cbe.mxf";
  std::vector<unsigned long long> picAt, sndAt;
  {
    Recorder r(path, {{kVideo, M::picEsElem, M::alwaysCbe, &pic}, {kAudio, M::auEsElem, M::alwaysCbe, &snd}});
    ASSERT_TRUE(r.start());
    EXPECT_TRUE(r.ix->isAllCbe());
    for (unsigned eu = 0; eu < kUnits; ++eu) ASSERT_TRUE(r.add(eu)) << "eu " << eu;
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(0u, r.writers[0]->faults);
    EXPECT_EQ(0u, r.writers[1]->faults);
    EXPECT_EQ(kUnits, r.writers[0]->offsets.size());
    EXPECT_EQ(kUnits, r.writers[1]->offsets.size());
    picAt = r.writers[0]->offsets;
    sndAt = r.writers[1]->offsets;
  }
  std::string const file = vxtest::readFile(path);
  // Each element's value holds its essence.
  for (unsigned eu = 0; eu < picAt.size() && eu < sndAt.size(); ++eu) {
    EXPECT_EQ(pic.units[eu], file.substr(picAt[eu], pic.units[eu].size())) << "picture " << eu;
    EXPECT_EQ(snd.units[eu], file.substr(sndAt[eu], snd.units[eu].size())) << "sound " << eu;
  }
  // The independent walker finds every element where its event said, with
  // the essence's size.
  std::vector<std::vector<mxflookupreal::Walked>> walked = mxflookupreal::walkedElements(path);
  ASSERT_EQ(kUnits, walked.size());
  for (unsigned eu = 0; eu < kUnits; ++eu) {
    std::vector<mxflookupreal::Walked> const& items = walked[eu];
    ASSERT_EQ(2u, items.size()) << "eu " << eu;
    for (mxflookupreal::Walked const& w : items) {
      bool const isPic = w.itemType() == 0x15;
      EXPECT_EQ(isPic ? picAt[eu] : sndAt[eu], w.offset) << "eu " << eu;
      EXPECT_EQ(isPic ? pic.units[eu].size() : snd.units[eu].size(), w.length) << "eu " << eu;
    }
  }
  // The library's read side finds every edit unit by arithmetic.
  vxtest::LogCapture log;
  mxflookupreal::Parsed f(path);
  ASSERT_NE(nullptr, f.root.get());
  ASSERT_NE(nullptr, f.ix);
  EXPECT_TRUE(f.ix->isAllCbe());
  EXPECT_EQ(static_cast<long long>(kUnits), f.ix->getDuration());
  for (unsigned eu = 0; eu < kUnits; ++eu) {
    SizeAndOff got;
    ASSERT_TRUE(mxflookupreal::find(*f.ix, MediaAgent(), kVideo, eu, 1, true, got)) << "eu " << eu;
    EXPECT_EQ(picAt[eu], got.offset) << "picture " << eu;
    EXPECT_EQ(static_cast<int>(pic.units[eu].size()), got.size) << "picture " << eu;
    ASSERT_TRUE(mxflookupreal::find(*f.ix, MediaAgent(), kAudio, eu, 1, true, got)) << "eu " << eu;
    EXPECT_EQ(sndAt[eu], got.offset) << "sound " << eu;
    EXPECT_EQ(static_cast<int>(snd.units[eu].size()), got.size) << "sound " << eu;
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
}
