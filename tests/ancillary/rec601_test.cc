// The Rec. 601 media object: detection by size, parameters, bit rates,
// black frames, writers and a written file read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ancillary/rec601mediafile.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediarecords.h"
#include "rawmovie_testutil.h"
#include "vxtest.h"

namespace rec601_test {

// Pins down how Rec601MediaObj behaves as a reader, a memory writer and a file writer. A written
// file is nothing but its frames, so a reader infers rate and height from the file length alone,
// and frame n starts at n times the frame size. Movie owns what openReader or a writer's open call
// hands out and gives both references back. Its track() and clip() dereference the object, so a
// test has to check get() for null first. claim() readies a writer by calling createTrack and then
// createClip, after which samples are placed with addSamples and stored with vsWrite.
struct Movie : rawmovie_testutil::OpenedMovie<Rec601MediaObj> {
  using OpenedMovie::OpenedMovie;
  Rec601MediaTrackDesc& track() const { return *get()->getRec601Track(); }
  Rec601MediaClipDesc& clip() const { return track().getRec601Clip(); }
};

using rawmovie_testutil::openReadOnly;

MediaObj* openRec601(std::string const& path, OpResult& r) { return Rec601MediaObj::openReader(openReadOnly(path), r); }

// A sparse file of size bytes.
std::string sizedFile(vxtest::TempDir const& dir, std::string const& name, unsigned long long size) {
  std::string path = dir / name;
  // O_TRUNC lets one name serve several cases: ReadersBySize makes r.601 anew in each round.
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  // EXPECT instead of ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_GE(fd, 0);
  // Growing the file with ftruncate leaves a hole that reads as zeros, so the case of 9072985216
  // bytes needs no data written. That size does not fit 32 bits, so off_t has to be wider.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  return path;
}

// initVideo fills the whole parameter set, so it has to run first; the three fields set after it
// override its values. That lets a case pair a rate with a time base or depth that does not belong
// to it.
MediaClipParam videoParam(MediaVideoRate rate, unsigned sampleRate, unsigned ticks, unsigned bits = 8) {
  MediaClipParam p;
  Rec601MediaClipDesc::initVideo(p, encodingRec601, rate);
  p.sampleRate = sampleRate;
  p.ticksPerSample = ticks;
  p.bitsPerUnit = bits;
  return p;
}

// The nonzero sizes are lines times bytes per line plus 128, where 720 pixels take 1440 bytes at 8
// bits and 1920 at 10. So 486 lines give 486 * 1440 + 128 = 699968, and 480 lines at 10 bits give
// 480 * 1920 + 128 = 921728. A line count of 0 leaves the choice to the rate; videoRateUnknown and
// videoRate24 then count as a single line, 1440 + 128 = 1568. Depths 12 and 0 give size 0.
TEST(Rec601MediaObj, FrameSizes) {
  struct Case {
    MediaVideoRate rate;
    unsigned lines, depth, size;
  } const cases[] = {
      {videoRate2997, 0, 8, 699968},   {videoRate5994, 0, 8, 699968}, {videoRate2997, 0, 10, 933248},
      {videoRate25, 0, 8, 829568},     {videoRate50, 0, 10, 1106048}, {videoRateUnknown, 0, 8, 1568},
      {videoRate24, 0, 10, 2048},      {videoRate2997, 480, 8, 691328}, {videoRate2997, 480, 10, 921728},
      {videoRate25, 0, 12, 0},         {videoRate25, 0, 0, 0},
  };
  for (Case const& c : cases)
    EXPECT_EQ(rec601SampleSize(c.rate, c.lines, c.depth), c.size) << c.rate << " " << c.lines << " " << c.depth;
}

// The arithmetic the raw objects share: formed in 64 bits, saturated
// rather than wrapped.
TEST(RawMediaUtil, Arithmetic) {
  // The pair around 536870912 marks the edge: 536870911 * 8 = 4294967288 still fits 32 bits, while
  // one byte more makes 2^32 and is held at 4294967295.
  struct Bits {
    unsigned long long bytes;
    unsigned bits;
  } const bits[] = {{0, 0},
                    {699968, 5599744},
                    {536870911ull, 4294967288u},
                    {536870912ull, 4294967295u},
                    {4000000000ull, 4294967295u},
                    {~0ull, 4294967295u}};
  for (Bits const& c : bits) EXPECT_EQ(RawMediaUtil::maxBitsPerSample(c.bytes), c.bits) << c.bytes;
  // 829568 * 8 * 600 / 24 = 165913600. Zero ticks give 0 instead of a division by zero, and a
  // result beyond 32 bits stays at the largest value.
  EXPECT_EQ(RawMediaUtil::bitrate(829568, 600, 24), 165913600u);
  EXPECT_EQ(RawMediaUtil::bitrate(829568, 600, 0), 0u);
  EXPECT_EQ(RawMediaUtil::bitrate(0xFFFFFFFFu, 0xFFFFFFFFu, 1), 0xFFFFFFFFu);
  // Only whole samples count: 250 / 24 is 10 with a remainder that is dropped, and 23.9 ticks do
  // not reach one sample. A negative duration and a sample length of 0 both give 0.
  EXPECT_EQ(RawMediaUtil::samplesIn(FixedPoint<16u>(250), 24), 10u);
  EXPECT_EQ(RawMediaUtil::samplesIn(FixedPoint<16u>(23.9), 24), 0u);
  EXPECT_EQ(RawMediaUtil::samplesIn(FixedPoint<16u>(-48), 24), 0u);
  EXPECT_EQ(RawMediaUtil::samplesIn(FixedPoint<16u>(48), 0), 0u);
}

TEST(Rec601MediaObj, ReadersBySize) {
  struct Case {
    char const* name;
    unsigned long long size;
    MediaVideoRate rate;
    unsigned frameSize, height;
    unsigned long long frames;
  } const cases[] = {
      {"two 29.97 Hz frames", 1399936, videoRate2997, 699968, 486, 2},
      {"three 25 Hz frames", 2488704, videoRate25, 829568, 576, 3},
      {"a multiple of both", 9072985216ull, videoRate2997, 699968, 486, 12962},
      {"two 480-line frames", 1382656, videoRate2997, 691328, 480, 2},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    std::string path = sizedFile(dir, "r.601", c.size);
    OpResult r;
    Movie m(openRec601(path, r));
    ASSERT_NE(m.get(), nullptr) << c.name;
    EXPECT_TRUE(r) << c.name;
    EXPECT_FALSE(m->getDesc().writable);
    EXPECT_EQ(m->getDesc().fileType, fileType601);
    // The time scale is 2997 for the 25 Hz file too; it does not follow the detected rate.
    EXPECT_EQ(m->getDesc().timeScale, 2997u);
    EXPECT_EQ(m->getDesc().encoding, encodingRec601);
    EXPECT_EQ(m->getDesc().standard, c.rate) << c.name;
    EXPECT_EQ(m->getType(), fileType601);
    EXPECT_EQ(m->getNumTracks(), 1u);
    EXPECT_EQ(m.track().getNumClips(), 1u);
    EXPECT_EQ(m.clip().fixedSize(), c.frameSize) << c.name;
    EXPECT_EQ(m.clip().getLength(), c.frames) << c.name;
    EXPECT_EQ(m.track().getHeight(), c.height) << c.name;
    EXPECT_EQ(m.track().getWidth(), 720u);
    if (c.frames > 1) {
      MediaSampleInMovie where;
      OpResult placed;
      ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(1, 1, MediaAgent(), false), where, placed)) << c.name;
      // Sample 1 starts exactly one frame in, which shows that no header bytes precede sample 0.
      EXPECT_EQ(where.chunks[0].offset, c.frameSize) << c.name;
      EXPECT_EQ(where.chunks[0].size, c.frameSize) << c.name;
      placed.discard();
    }
    // A reader takes no clip.
    EXPECT_EQ(m.track().createClip(videoParam(videoRate25, 600, 24), r), nullptr);
    // The refusal comes from the file being read-only, since the 25 Hz parameters passed here are
    // ones CheckParam accepts.
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
    r.discard();
  }
}

TEST(Rec601MediaObj, RefusedFiles) {
  vxtest::TempDir dir;
  std::string empty = dir.file("empty.601", "");
  std::string folder = dir / "folder.601";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Sizes that are no whole number of frames of any known size hold no
  // frame of their kind.
  std::string partial = sizedFile(dir, "partial.601", 699968 + 100);
  std::string small = sizedFile(dir, "small.601", 1000);
  // Two frames of 1568 bytes, the size rec601SampleSize gives for an unknown rate. That size is
  // not among the ones a reader tries, so the file is refused.
  std::string oneLine = sizedFile(dir, "line.601", 1568 * 2);
  for (std::string const& path : {empty, folder, partial, small, oneLine}) {
    OpResult r;
    Movie m(openRec601(path, r));
    EXPECT_EQ(m.get(), nullptr) << path;
    EXPECT_EQ(r.getType(), OpResult::WarningType) << path;
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unknownError) << path;
    EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "REC601");
    r.discard();
  }
}

// The time base must equal the rate exactly: 2997/100 and 29970/1000 are both 29.97, while
// 30000/1001 is slightly more and fails. The 50 and 59.94 Hz cases have a fitting time base and
// still fail, so there the rate itself is refused, although rec601SampleSize knows a size for
// both.
TEST(Rec601MediaObj, CheckParam) {
  struct Case {
    char const* name;
    MediaVideoRate rate;
    unsigned sampleRate, ticks, bits;
    MediaDataType type;
    bool ok;
  } const cases[] = {
      {"29.97 as 2997/100", videoRate2997, 2997, 100, 8, dataTypeVideo, true},
      {"29.97 as 29970/1000", videoRate2997, 29970, 1000, 10, dataTypeVideo, true},
      {"29.97 as 30000/1001", videoRate2997, 30000, 1001, 8, dataTypeVideo, false},
      {"25 as 600/24", videoRate25, 600, 24, 8, dataTypeVideo, true},
      {"25 as 25/1", videoRate25, 25, 1, 10, dataTypeVideo, true},
      {"25 as 24/1", videoRate25, 24, 1, 8, dataTypeVideo, false},
      {"50 Hz", videoRate50, 1200, 24, 8, dataTypeVideo, false},
      {"59.94 Hz", videoRate5994, 5994, 100, 8, dataTypeVideo, false},
      {"no ticks", videoRate25, 600, 0, 8, dataTypeVideo, false},
      {"audio", videoRate25, 600, 24, 8, dataTypeAudio, false},
      {"12 bits", videoRate25, 600, 24, 12, dataTypeVideo, false},
      {"0 bits", videoRate2997, 2997, 100, 0, dataTypeVideo, false},
  };
  for (Case const& c : cases) {
    MediaClipParam p = videoParam(c.rate, c.sampleRate, c.ticks, c.bits);
    p.dataType = c.type;
    EXPECT_EQ(Rec601MediaClipDesc::checkParam(p), c.ok) << c.name;
  }
  MediaClipParam audio;
  EXPECT_FALSE(Rec601MediaClipDesc::initAudio(audio, encodingRec601, videoRate25, 48000, 24, 2));
  EXPECT_EQ(audio.dataType, dataTypeUnknown) << "left alone";
}

// A false result does not mean untouched parameters: for 50 Hz the 25 Hz values are filled in, for
// the other refused rates those of 29.97 Hz. The bit rate is rounded down, as in 699968 * 8 * 2997
// / 100 = 167824327.68. At 29.97 Hz the sample size given here is that of 486 lines beside a
// height of 480; a clip created from these parameters reports 691328 bytes, as BlackFrames
// expects.
TEST(Rec601MediaObj, InitVideo) {
  struct Case {
    MediaVideoRate rate;
    bool ok;
    unsigned height, sampleRate, ticks, size, bitrate;
  } const cases[] = {
      {videoRate25, true, 576, 600, 24, 829568, 165913600},
      {videoRate2997, true, 480, 2997, 100, 699968, 167824327},
      {videoRate50, false, 576, 600, 24, 829568, 165913600},
      {videoRate5994, false, 480, 2997, 100, 699968, 167824327},
      {videoRateUnknown, false, 480, 2997, 100, 1568, 375943},
  };
  for (Case const& c : cases) {
    MediaClipParam p;
    EXPECT_EQ(Rec601MediaClipDesc::initVideo(p, encodingUnknown, c.rate), c.ok) << c.rate;
    EXPECT_EQ(p.width, 720u);
    EXPECT_EQ(p.height, c.height) << c.rate;
    EXPECT_EQ(p.sampleRate, c.sampleRate) << c.rate;
    EXPECT_EQ(p.ticksPerSample, c.ticks) << c.rate;
    EXPECT_EQ(p.offsetSummary.sampleSize, c.size) << c.rate;
    EXPECT_EQ(p.maxBitsPerSample, c.size * 8) << c.rate;
    EXPECT_EQ(p.bitrate, c.bitrate) << c.rate;
    EXPECT_EQ(p.encoding, encodingRec601);
    EXPECT_EQ(p.chroma, chroma422);
    EXPECT_EQ(p.bitsPerUnit, 8u);
    EXPECT_EQ(p.channels, 1u);
  }
}

// A writer claimed with the parameters of rate (bits per unit as given).
void claim(Movie& w, MediaVideoRate rate, unsigned bits) {
  // A failed ASSERT below leaves only this function, not the test that called it.
  MediaClipParam p;
  Rec601MediaClipDesc::initVideo(p, encodingRec601, rate);
  p.bitsPerUnit = bits;
  OpResult r;
  ASSERT_NE(w->createTrack(p, r), nullptr);
  ASSERT_NE(w.track().createClip(p, r), nullptr);
}

// The frame count is the duration divided by the clip's ticks per sample, rounded down: 250 ticks
// make 10 frames at 24 ticks but 2 at 100, and 23 ticks make none.
TEST(Rec601MediaObj, BlackFrames) {
  struct Case {
    char const* name;
    MediaVideoRate rate;
    unsigned bits;
    double ticks;
    unsigned frames, frameSize;
  } const cases[] = {
      {"25 Hz, 250 ticks", videoRate25, 8, 250, 10, 829568},
      {"25 Hz, 23 ticks", videoRate25, 8, 23, 0, 829568},
      {"29.97 Hz, 250 ticks", videoRate2997, 8, 250, 2, 691328},
      {"25 Hz 10-bit, 48 ticks", videoRate25, 10, 48, 2, 1106048},
      {"29.97 Hz 10-bit, 100 ticks", videoRate2997, 10, 100, 1, 921728},
  };
  for (Case const& c : cases) {
    OpResult r;
    Movie w(Rec601MediaObj::openMemWriter(fileType601, r));
    ASSERT_NE(w.get(), nullptr);
    claim(w, c.rate, c.bits);
    EXPECT_EQ(w.clip().fixedSize(), c.frameSize) << c.name;
    EXPECT_EQ(w.clip().getMaxBitsPerSample(), c.frameSize * 8) << c.name;
    MediaSampleBuf buf(w.clip());
    // The odd size of 7 is a marker: when no frame is made, the buffer must still have it.
    ASSERT_TRUE(buf.resize(7));
    bool made = w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(c.ticks), false);
    ASSERT_EQ(made, c.frames != 0) << c.name;
    if (!made) {
      EXPECT_EQ(buf.size(), 7u) << "untouched";
      continue;
    }
    ASSERT_EQ(buf.size(), c.frames * c.frameSize) << c.name;
    std::vector<unsigned char> want(buf.size());
    static unsigned char const eight[4] = {0x80, 0x10, 0x80, 0x10};
    static unsigned char const ten[8] = {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04};
    // The pattern repeats every 4 or 8 bytes. The frame sizes here are multiples of 8, so it
    // starts afresh at each frame and one running index covers the whole buffer.
    for (size_t i = 0; i < want.size(); ++i) want[i] = c.bits == 8 ? eight[i % 4] : ten[i % 8];
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.getMem())) << c.name;
  }
  // More black than one buffer holds is refused.
  OpResult r;
  Movie w(Rec601MediaObj::openMemWriter(fileType601, r));
  claim(w, videoRate25, 10);
  MediaSampleBuf buf(w.clip());
  // 2400 ticks would be 100 frames of 1106048 bytes, 110604800 bytes in all.
  EXPECT_FALSE(w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(24 * 100), false));
}

TEST(Rec601MediaObj, ClaimsAndConstants) {
  OpResult r;
  Movie w(Rec601MediaObj::openMemWriter(fileType601, r));
  ASSERT_NE(w.get(), nullptr);
  EXPECT_TRUE(w->getDesc().writable);
  EXPECT_EQ(w->getDesc().standard, videoRate2997);
  EXPECT_EQ(w->getNumTracks(), 0u);
  // Before createTrack the track object can already be reached but counts no clip; after it the
  // count is 1, even though createClip has not run.
  EXPECT_EQ(w.track().getNumClips(), 0u);
  EXPECT_EQ(w->seek(7), 0u);
  EXPECT_TRUE(w->mediaInHeader());
  EXPECT_TRUE(w->mediaIoAllowed());
  std::vector<MediaFileType> types;
  w->getAllowedFileTypes(dataTypeVideo, types);
  EXPECT_EQ(types, std::vector<MediaFileType>{fileType601});
  w->getAllowedFileTypes(dataTypeAudio, types);
  // The vector still held the video answer, so finding it empty shows that the call clears it
  // first.
  EXPECT_TRUE(types.empty());
  MediaClipParam p;
  ASSERT_TRUE(Rec601MediaClipDesc::initVideo(p, encodingRec601, videoRate25));
  // A refused clip leaves no claim on the track's side to undo.
  MediaClipParam audio = p;
  audio.dataType = dataTypeAudio;
  EXPECT_EQ(w->createTrack(audio, r), nullptr);
  ASSERT_NE(r.getNote(), nullptr);
  EXPECT_STREQ(r.getNote()->getText(), "unable to create track");
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
  r.discard();
  ASSERT_NE(w->createTrack(p, r), nullptr);
  EXPECT_EQ(w->getNumTracks(), 1u);
  EXPECT_EQ(w.track().getNumClips(), 1u);
  EXPECT_EQ(w->createTrack(p, r), nullptr);
  ASSERT_NE(r.getNote(), nullptr);
  EXPECT_STREQ(r.getNote()->getText(), "unable to create track");
  r.discard();
  // A clip refused for its parameters stays claimed.
  MediaClipParam fifty = p;
  fifty.videoRate = videoRate50;
  EXPECT_EQ(w.track().createClip(fifty, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unknownError);
  r.discard();
  // These parameters are good, yet the clip is refused, because the attempt at 50 Hz above has
  // already used up the one claim.
  EXPECT_EQ(w.track().createClip(p, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unknownError);
  r.discard();
  Rec601MediaClipDesc& clip = w.clip();
  EXPECT_EQ(clip.getNumEdits(), 1u);
  // Edit, track and clip indexes are not range checked: there is one of each, and an index past it
  // gives the same object.
  EXPECT_EQ(clip.getEdit(5), clip.getEdit(0));
  EXPECT_EQ(clip.indexOf(), 0u);
  EXPECT_EQ(w.track().indexOf(), 0u);
  EXPECT_EQ(w->getTrack(3), w->getTrack(0));
  EXPECT_EQ(w.track().getClip(4), &clip);
  EXPECT_FALSE(clip.create());
}

TEST(Rec601MediaObj, WrittenFileReadsBack) {
  struct Case {
    MediaVideoRate rate;
    unsigned frameSize, height;
  } const cases[] = {{videoRate2997, 691328, 480}, {videoRate25, 829568, 576}};
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    std::string out = dir / (c.rate == videoRate25 ? "w25.601" : "w2997.601");
    std::vector<std::string> frames;
    {
      OpResult r;
      Movie w(Rec601MediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileType601, true,
                                             BasicIOTypes::lgStripe, nullptr));
      ASSERT_NE(w.get(), nullptr);
      claim(w, c.rate, 8);
      ASSERT_EQ(w.clip().fixedSize(), c.frameSize);
      for (unsigned n = 0; n < 3; ++n) {
        // A different letter per frame makes a swapped or misplaced frame show up in the
        // comparison.
        frames.push_back(std::string(c.frameSize, static_cast<char>('a' + n)));
        MediaSampleInMovie where;
        ASSERT_TRUE(w.track().addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, c.frameSize)), where, r));
        EXPECT_EQ(where.chunks[0].offset, static_cast<unsigned long long>(n) * c.frameSize);
        MediaIoBuf buf(reinterpret_cast<unsigned char*>(frames[n].data()), c.frameSize);
        ASSERT_TRUE(w->vsWrite(where, buf));
      }
      EXPECT_EQ(w.clip().getLength(), 3u);
    }
    // Any header or trailer would change this length and defeat detection by size: 3 * 691328 is
    // no multiple of 699968, so the file reads back with 480 lines.
    EXPECT_EQ(vxtest::readFile(out).size(), 3ull * c.frameSize);
    EXPECT_TRUE(vxtest::readFile(out) == frames[0] + frames[1] + frames[2]);
    OpResult r;
    Movie back(openRec601(out, r));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back->getDesc().standard, c.rate);
    EXPECT_EQ(back.clip().fixedSize(), c.frameSize);
    EXPECT_EQ(back.track().getHeight(), c.height);
    EXPECT_EQ(back.clip().getLength(), 3u);
    EXPECT_EQ(back.clip().getBitrate(), RawMediaUtil::bitrate(c.frameSize, back.clip().getSampleRate(),
                                                              back.clip().getTicksPerSample()));
    for (unsigned n = 0; n < 3; ++n) {
      MediaSampleInMovie where;
      ASSERT_TRUE(back.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, r));
      MediaIoBuf buf;
      ASSERT_TRUE(back->vsRead(where, buf)) << n;
      EXPECT_TRUE(std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size()) == frames[n]) << n;
    }
  }
}

}  // namespace rec601_test
