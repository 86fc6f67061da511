// The HDCAM media object: lengths by size, parameters and rates, writers
// that need an empty file, and the stored black frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ancillary/hdcammediafile.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "rawmovie_testutil.h"
#include "vxtest.h"

namespace hdcam_test {

// Both accessors dereference the held pointer without a check, so a test must know the movie was
// opened before it calls them. They reach the track and clip objects directly, which lets a test
// ask about them even after createTrack has refused.
struct Movie : rawmovie_testutil::OpenedMovie<HdcamMediaObj> {
  using OpenedMovie::OpenedMovie;
  HdcamMediaTrackDesc& track() const { return *get()->getHdcamTrack(); }
  HdcamMediaClipDesc& clip() const { return track().getHdcamClip(); }
};

// Bytes in one stored frame. The lengths, bit counts and bit rates expected below derive from it:
// 607616 x 8 = 4860928 bits a frame.
unsigned const kFrame = 607616;

using rawmovie_testutil::openReadOnly;

// Makes a file of an exact length without writing frame data: ftruncate extends the emptied file
// with zero bytes. O_TRUNC lets a loop reuse one name for several sizes. The checks are EXPECT
// because gtest's ASSERT macros cannot be used in a function that returns a value.
std::string sizedFile(vxtest::TempDir const& dir, std::string const& name, unsigned long long size) {
  std::string path = dir / name;
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  return path;
}

TEST(HdcamMediaObj, ReadersBySize) {
  // The length is the whole frames in the file: 1215237 / 607616 gives 2, and the 5 trailing bytes
  // add no frame although size() still counts them.
  struct Case {
    unsigned long long size, frames;
  } const cases[] = {{607616, 1}, {1215232, 2}, {1215232 + 5, 2}};
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    OpResult r;
    Movie m(HdcamMediaObj::openReader(openReadOnly(sizedFile(dir, "r.hdcam", c.size)), r));
    ASSERT_NE(m.get(), nullptr) << c.size;
    EXPECT_TRUE(r);
    EXPECT_FALSE(m->getDesc().writable);
    EXPECT_EQ(m->getDesc().fileType, fileTypeHdcam);
    EXPECT_EQ(m->getDesc().encoding, encodingHdcam);
    EXPECT_EQ(m->getDesc().standard, videoRateUnknown) << "nothing tells the rate";
    EXPECT_EQ(m->getType(), fileTypeHdcam);
    EXPECT_EQ(m->size(), c.size);
    EXPECT_EQ(m->getNumTracks(), 1u);
    EXPECT_EQ(m.track().getNumClips(), 1u);
    EXPECT_EQ(m.clip().getLength(), c.frames) << c.size;
    EXPECT_EQ(m.clip().fixedSize(), kFrame);
    // A movie opened for reading has its clip already, and a request for a new one fails with a
    // code of its own, unlike the unknownError of a writer's refusal.
    EXPECT_EQ(m.track().createClip(MediaClipParam(), r), nullptr);
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
    r.discard();
  }
  // An empty file, and one a byte short of a frame: no frame to read.
  for (std::string const& path : {dir.file("empty.hdcam", ""), sizedFile(dir, "short.hdcam", kFrame - 1)}) {
    // Both files hold zero whole frames (607615 / 607616 is 0), so no object is made and the
    // result is a warning, not an error.
    OpResult r;
    Movie none(HdcamMediaObj::openReader(openReadOnly(path), r));
    EXPECT_EQ(none.get(), nullptr) << path;
    EXPECT_EQ(r.getType(), OpResult::WarningType) << path;
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unknownError) << path;
    EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "HDCAM");
    r.discard();
  }
}

TEST(HdcamMediaObj, Parameters) {
  // The ratio decides, not the pair of numbers: 600/24 passes as 25 Hz. It must match exactly, so
  // 30000/1001 (about 29.97003) is refused where 2997/100 is taken. With the rate unknown, a ratio
  // still has to be one the format has, which 48/1 is not.
  struct Case {
    char const* name;
    MediaVideoRate rate;
    unsigned sampleRate, ticks;
    bool ok;
  } const cases[] = {
      {"rate 0 at 24000/1000", videoRateUnknown, 24000, 1000, true},
      {"rate 0 at 24000/1001", videoRateUnknown, 24000, 1001, false},
      {"rate 0 at 23976/1000", videoRateUnknown, 23976, 1000, true},
      {"rate 0 at 5994/100", videoRateUnknown, 5994, 100, true},
      {"rate 0 at 60000/1001", videoRateUnknown, 60000, 1001, false},
      {"rate 0 at 50/1", videoRateUnknown, 50, 1, true},
      {"rate 0 at 48/1", videoRateUnknown, 48, 1, false},
      {"25 Hz at 600/24", videoRate25, 600, 24, true},
      {"25 Hz at 24/1", videoRate25, 24, 1, false},
      {"29.97 Hz at 2997/100", videoRate2997, 2997, 100, true},
      {"29.97 Hz at 30000/1001", videoRate2997, 30000, 1001, false},
      {"no ticks", videoRateUnknown, 25, 0, false},
  };
  for (Case const& c : cases) {
    MediaClipParam p;
    HdcamMediaClipDesc::initVideo(p, encodingHdcam, c.rate);
    // Set after initVideo, which writes its own clock for rates such as 25 Hz and would overwrite
    // these values.
    p.sampleRate = c.sampleRate;
    p.ticksPerSample = c.ticks;
    EXPECT_EQ(HdcamMediaClipDesc::checkParam(p), c.ok) << c.name;
    // Even a clock accepted just above must fail once the data type is not video.
    p.dataType = dataTypeAudio;
    EXPECT_FALSE(HdcamMediaClipDesc::checkParam(p)) << c.name;
  }
  // The bit rate is frame bits times rate, fraction dropped: 4860928 x 2997 / 100 = 145682012.16,
  // kept as 145682012.
  struct Init {
    MediaVideoRate rate;
    unsigned sampleRate, ticks, bitrate;
    MediaVideoScanType scan;
  } const inits[] = {
      {videoRate2997, 2997, 100, 145682012, scanInterlaced},
      {videoRate25, 600, 24, 121523200, scanInterlaced},
      {videoRate24, 24, 1, 116662272, scanProgressive},
  };
  for (Init const& c : inits) {
    MediaClipParam p;
    p.sampleRate = 24;   // kept by rates without their own clock
    // The encoding is passed as unknown and still has to come out as HDCAM, checked at the end of
    // the loop.
    EXPECT_TRUE(HdcamMediaClipDesc::initVideo(p, encodingUnknown, c.rate)) << c.rate;
    EXPECT_EQ(p.sampleRate, c.sampleRate) << c.rate;
    EXPECT_EQ(p.ticksPerSample, c.ticks) << c.rate;
    EXPECT_EQ(p.bitrate, c.bitrate) << c.rate;
    EXPECT_EQ(p.vscan, c.scan) << c.rate;
    EXPECT_EQ(p.width, 1920u);
    EXPECT_EQ(p.height, 1080u);
    EXPECT_EQ(p.bitsPerUnit, kFrame * 8);
    EXPECT_EQ(p.maxBitsPerSample, kFrame * 8);
    EXPECT_EQ(p.offsetSummary.sampleSize, kFrame);
    EXPECT_EQ(p.encoding, encodingHdcam);
  }
  MediaClipParam audio;
  EXPECT_FALSE(HdcamMediaClipDesc::initAudio(audio, encodingHdcam, videoRate25, 48000, 24, 2));
}

TEST(HdcamMediaObj, WritersNeedAnEmptyFile) {
  vxtest::TempDir dir;
  MediaClipParam p;
  ASSERT_TRUE(HdcamMediaClipDesc::initVideo(p, encodingHdcam, videoRate2997));
  std::string used = sizedFile(dir, "used.hdcam", kFrame);
  std::string fresh = dir / "fresh.hdcam";
  // The used file is opened without create, so its one frame survives; the fresh path does not
  // exist yet and has to be created.
  struct Case {
    std::string path;
    bool create;
    bool clip;
  } const cases[] = {{used, false, false}, {fresh, true, true}};
  for (Case const& c : cases) {
    OpResult r;
    Movie w(HdcamMediaObj::openFileWriter(c.path.c_str(), r, containmentEmbedded, fileTypeHdcam, c.create,
                                          BasicIOTypes::lgStripe, nullptr));
    ASSERT_NE(w.get(), nullptr) << c.path;
    EXPECT_TRUE(w->getDesc().writable);
    EXPECT_EQ(w->getNumTracks(), 0u);
    // The frames already in a used file give the track a length, and a
    // track with a length takes no parameters.
    EXPECT_EQ(w->createTrack(p, r) != nullptr, c.clip) << c.path;
    r.discard();
    // Refused in both rows: the used file still has its length, and the fresh one has just given
    // out its track.
    EXPECT_EQ(w->createTrack(p, r), nullptr);
    ASSERT_NE(r.getNote(), nullptr);
    EXPECT_STREQ(r.getNote()->getText(), "unable to create track");
    r.discard();
    EXPECT_EQ(w.track().createClip(p, r) != nullptr, c.clip) << c.path;
    if (!c.clip) {
      EXPECT_EQ(r.getType(), OpResult::WarningType);
      EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unknownError);
    }
    r.discard();
    // The clip is claimed once only.
    EXPECT_EQ(w.track().createClip(p, r), nullptr);
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unknownError);
    r.discard();
  }
  // A memory writer refuses parameters the clip does not take, and keeps
  // the clip claimed.
  OpResult r;
  Movie m(HdcamMediaObj::openMemWriter(fileTypeHdcam, r));
  ASSERT_NE(m->createTrack(p, r), nullptr);
  MediaClipParam odd = p;
  // 30000/1001 is close to 2997/100 but not equal, so the clip refuses it.
  odd.sampleRate = 30000;
  odd.ticksPerSample = 1001;
  EXPECT_EQ(m.track().createClip(odd, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unknownError);
  r.discard();
  // These parameters were good enough for the track; they fail here because the refused attempt
  // has used up the clip.
  EXPECT_EQ(m.track().createClip(p, r), nullptr);
  r.discard();
}

TEST(HdcamMediaObj, BlackFrames) {
  OpResult r;
  Movie w(HdcamMediaObj::openMemWriter(fileTypeHdcam, r));
  MediaClipParam p;
  ASSERT_TRUE(HdcamMediaClipDesc::initVideo(p, encodingHdcam, videoRate2997));
  ASSERT_NE(w->createTrack(p, r), nullptr);
  ASSERT_NE(w.track().createClip(p, r), nullptr);
  EXPECT_EQ(w.clip().getBitrate(), 145682012u);
  MediaSampleBuf buf(w.clip());
  // The duration is in clock ticks: 200 ticks at 100 a frame make two frames. The 99 ticks tried
  // further down are less than one frame and are refused.
  ASSERT_TRUE(w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(200), false));
  ASSERT_EQ(buf.size(), 2 * kFrame);
  std::string bytes(reinterpret_cast<char const*>(buf.getMem()), buf.size());
  // Compared as a boolean so that a mismatch does not print two strings of 607616 bytes.
  EXPECT_TRUE(bytes.substr(0, kFrame) == bytes.substr(kFrame));
  // The placeholder frame: the 8-bit 4:2:2 black pattern.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x80\x10\x80\x10", 4));
  EXPECT_FALSE(w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(99), false));
  EXPECT_EQ(buf.size(), 2 * kFrame) << "untouched";
  EXPECT_FALSE(w->getBlack(0, buf));
  EXPECT_FALSE(w->getBlack(14, buf)) << "more than one buffer holds";

  // A damaged stored frame: cut short, or a byte changed in its deflate data.
  std::vector<unsigned char> blob(HdcamMediaObj::m_blackSrc, HdcamMediaObj::m_blackSrc + HdcamMediaObj::m_blackSrcLen);
  std::vector<unsigned char> changed = blob;
  // Byte 12 lies beyond the ten bytes that the "header only" row keeps, so the header stays intact
  // and the damage has to be found while inflating.
  changed[12] ^= 0xFF;
  struct Case {
    char const* name;
    std::vector<unsigned char> data;
  } const cases[] = {{"cut", std::vector<unsigned char>(blob.begin(), blob.begin() + blob.size() / 2)},
                     {"changed", changed}, {"header only", std::vector<unsigned char>(blob.begin(), blob.begin() + 10)}};
  for (Case const& c : cases) {
    // A new capture for each row, so a message logged by an earlier row cannot satisfy this one.
    vxtest::LogCapture log;
    EXPECT_FALSE(HdcamMediaObj::inflateBlack(c.data.data(), static_cast<unsigned>(c.data.size()), 2, buf)) << c.name;
    EXPECT_TRUE(log.has("can't decompress hdcam black frame\n")) << c.name;
  }
  // The undamaged copy inflates through the same call and buffer, which ties the refusals above to
  // the damage and shows that a failed attempt leaves the buffer usable.
  EXPECT_TRUE(HdcamMediaObj::inflateBlack(blob.data(), static_cast<unsigned>(blob.size()), 1, buf));
}

}  // namespace hdcam_test
