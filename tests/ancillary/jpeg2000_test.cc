// The JPEG 2000 media object: bare files refused, the clip parameters
// (through the registered writer description too), the bits of a picture
// and their 64-bit bound, and the memory writer with its one track and one
// clip and its lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ancillary/jpeg2000mediafile.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediarecords.h"
#include "rawmovie_testutil.h"
#include "vxtest.h"

namespace jpeg2000_test {

// The format's memory writer, with its track, clip and lookup.
struct Writer : rawmovie_testutil::MemoryWriter<Jpeg2000MediaObj> {
  Writer() : MemoryWriter(fileTypeJp2c) {}
  Jpeg2000MediaTrackDesc& track() const { return *get()->getJpeg2000Track(); }
  Jpeg2000MediaClipDesc& clip() const { return track().getJpeg2000Clip(); }
  Jpeg2000MediaLookup& lookup() const { return *clip().getNativeLookup(); }
};

using vxtest::subsystemOf;

using vxtest::textOf;

MediaClipParam videoParam(MediaVideoRate rate, unsigned bitrate) {
  MediaClipParam p;
  EXPECT_TRUE(Jpeg2000MediaClipDesc::initVideo(p, encodingJpeg2000, rate));
  p.width = 1920;
  p.height = 1080;
  p.bitrate = bitrate;
  return p;
}

TEST(Jpeg2000MediaObj, BareFilesAreRefused) {
  vxtest::TempDir dir;
  std::string existing = dir / "picture.j2c";
  // A codestream start (SOC, SIZ): the refusal does not depend on content.
  vxtest::writeFile(existing, std::string("\xFF\x4F\xFF\x51\x00\x29", 6));
  std::string fresh = dir / "new.j2c";

  struct Case {
    char const* name;
    bool reader;
    std::string path;
  } const cases[] = {
      {"reader of a codestream", true, existing},
      {"reader of a missing file", true, dir / "none.j2c"},
      {"file writer of a new path", false, fresh},
      {"file writer of an existing file", false, existing},
  };
  for (Case const& c : cases) {
    OpResult r;
    MediaObj* obj;
    if (c.reader) {
      AutoRefPtr<BasicFileIO> file(new FsFileIO("test", c.path.c_str(), BasicIOTypes::ro));
      obj = Jpeg2000MediaObj::openReader(file, r);
    } else {
      obj = Jpeg2000MediaObj::openFileWriter(c.path.c_str(), r, containmentEmbedded, fileTypeJp2c, true,
                                             BasicIOTypes::smStripe, nullptr);
    }
    EXPECT_EQ(obj, nullptr) << c.name;
    EXPECT_EQ(r.getType(), OpResult::ErrorType) << c.name;
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::notImplemented) << c.name;
    EXPECT_EQ(textOf(r), "Raw J2K essence not supported.") << c.name;
    EXPECT_EQ(subsystemOf(r), "jpeg2000") << c.name;
    r.discard();
  }
  EXPECT_FALSE(vxtest::fileExists(fresh)) << "no file is touched";
  EXPECT_EQ(vxtest::readFile(existing), std::string("\xFF\x4F\xFF\x51\x00\x29", 6));
}

TEST(Jpeg2000ClipParam, InitVideo) {
  struct Case {
    char const* name;
    MediaEncodingType encoding;
    MediaVideoRate rate;
    bool ok;
    unsigned sampleRate, ticks;
  } const cases[] = {
      {"ntsc, no encoding", encodingUnknown, videoRate2997, true, 30000, 1001},
      {"ntsc", encodingJpeg2000, videoRate2997, true, 30000, 1001},
      {"pal", encodingJpeg2000, videoRate25, true, 25000, 1000},
      {"59.94hz", encodingJpeg2000, videoRate5994, true, 60000, 1001},
      {"no rate", encodingJpeg2000, videoRateUnknown, true, 100, 100},
      {"dv", encodingDv, videoRate2997, false, 0, 0},
  };
  for (Case const& c : cases) {
    // Once directly, once through the writer description of "jp2c".
    for (bool registered : {false, true}) {
      MediaClipParam p;
      p.width = 1280;
      p.height = 720;
      p.bitrate = 5000;
      p.offsetSummary.set(0, 16, 3);
      bool ok = registered ? p.initVideo(fileTypeJp2c, c.encoding, c.rate)
                           : Jpeg2000MediaClipDesc::initVideo(p, c.encoding, c.rate);
      EXPECT_EQ(ok, c.ok) << c.name << registered;
      if (c.ok) {
        EXPECT_EQ(p.encoding, encodingJpeg2000) << c.name;
        EXPECT_EQ(p.dataType, dataTypeVideo) << c.name;
        EXPECT_EQ(p.sampleRate, c.sampleRate) << c.name;
        EXPECT_EQ(p.ticksPerSample, c.ticks) << c.name;
        EXPECT_EQ(p.channels, 1u) << c.name;
        EXPECT_EQ(p.vscan, scanProgressive) << c.name;
      } else {
        EXPECT_EQ(p.encoding, encodingUnknown) << c.name;
        EXPECT_EQ(p.dataType, dataTypeUnknown) << c.name;
        EXPECT_EQ(p.sampleRate, 0u) << c.name;
        EXPECT_EQ(p.ticksPerSample, 1u) << c.name;
        EXPECT_EQ(p.channels, 0u) << c.name;
        EXPECT_EQ(p.vscan, scanUnknown) << c.name;
      }
      // What the caller set stays.
      EXPECT_EQ(p.width, 1280u) << c.name;
      EXPECT_EQ(p.height, 720u) << c.name;
      EXPECT_EQ(p.bitrate, 5000u) << c.name;
      EXPECT_EQ(p.offsetSummary.baseOffset, 16u) << c.name;
      EXPECT_EQ(p.offsetSummary.numSamples, 3u) << c.name;
    }
  }

  // No audio, and only video parameters pass.
  MediaClipParam a;
  EXPECT_FALSE(Jpeg2000MediaClipDesc::initAudio(a, encodingJpeg2000, videoRate25, 48000, 24, 2));
  EXPECT_FALSE(a.initAudio(fileTypeJp2c, encodingJpeg2000, videoRate25, 48000, 24, 2));
  EXPECT_EQ(a.dataType, dataTypeUnknown);
  EXPECT_EQ(a.sampleRate, 0u);
  MediaClipParam v = videoParam(videoRate25, 0);
  EXPECT_TRUE(Jpeg2000MediaClipDesc::checkParam(v));
  v.dataType = dataTypeAudio;
  EXPECT_FALSE(Jpeg2000MediaClipDesc::checkParam(v));
  v.dataType = dataTypeUnknown;
  EXPECT_FALSE(Jpeg2000MediaClipDesc::checkParam(v));
}

// 140% of the bits of a picture, formed in 64 bits: from 30,678,338 bits
// per unit on, 32-bit arithmetic would wrap (to 0 at that first value).
TEST(Jpeg2000ClipParam, MaxBitsPerSampleIn64Bits) {
  struct Case {
    unsigned bitsPerUnit, max;
  } const cases[] = {
      {0, 0},
      {100, 140},
      {30678337u, 42949671u},     // the last that fits 32 bits times 140
      {30678338u, 42949673u},     // the first that does not
      {143308742u, 200632238u},
      {3067833782u, 0xFFFFFFFEu}, // the last below 2^32
      {3067833783u, 0xFFFFFFFFu}, // 2^32 itself, held at 2^32 - 1
      {0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (Case const& c : cases)
    EXPECT_EQ(Jpeg2000MediaClipDesc::maxBitsPerSample(c.bitsPerUnit), c.max) << c.bitsPerUnit;
}

TEST(Jpeg2000ClipParam, BitsOfAPicture) {
  struct Case {
    char const* name;
    unsigned bitrate, sampleRate, ticks;
    unsigned bitsPerUnit, maxBits, clipSampleRate;
  } const cases[] = {
      // 100,000,000 x 1001 / 30000 = 3,336,666.67; 140% of it 4,671,332.4.
      {"100 Mb/s at ntsc", 100000000u, 30000, 1001, 3336666u, 4671332u, 30000},
      {"50 Mb/s at pal", 50000000u, 25000, 1000, 2000000u, 2800000u, 25000},
      {"no bit rate", 0, 30000, 1001, 0, 0, 30000},
      {"sample rate 0 taken as 1", 1000, 0, 100, 100000u, 140000u, 1},
      // 4,294,967,295 x 1001 / 30000 = 143,308,742: 140 times it passes 32 bits.
      {"largest bit rate at ntsc", 0xFFFFFFFFu, 30000, 1001, 143308742u, 200632238u, 30000},
      {"largest bit rate, one tick a second", 0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
      // 2^32 - 1 bits x 2 ticks: the quotient is kept in its low 32 bits.
      {"quotient past 32 bits", 0xFFFFFFFFu, 1, 2, 0xFFFFFFFEu, 0xFFFFFFFFu, 1},
  };
  for (Case const& c : cases) {
    Writer w;
    ASSERT_TRUE(w.ok());
    MediaClipParam p = videoParam(videoRate2997, c.bitrate);
    p.sampleRate = c.sampleRate;
    p.ticksPerSample = c.ticks;
    OpResult r;
    ASSERT_NE(w.track().createClip(p, r), nullptr) << c.name;
    EXPECT_TRUE(r.success()) << c.name;
    EXPECT_EQ(w.clip().getBitsPerUnit(), c.bitsPerUnit) << c.name;
    EXPECT_EQ(w.clip().getMaxBitsPerSample(), c.maxBits) << c.name;
    EXPECT_EQ(w.clip().getSampleRate(), c.clipSampleRate) << c.name;
    EXPECT_EQ(w.clip().getTicksPerSample(), c.ticks) << c.name;
    EXPECT_EQ(w.clip().getMinSamples(), 1u) << c.name;
    EXPECT_EQ(w.clip().getBitrate(), c.bitrate) << c.name;
  }
}

TEST(Jpeg2000MediaObj, MemoryWriter) {
  Writer w;
  ASSERT_TRUE(w.ok());
  ASSERT_NE(w.get(), nullptr);
  MediaMovieDesc const& d = w->getDesc();
  EXPECT_EQ(d.fileType, fileTypeJp2c);
  EXPECT_EQ(d.timeScale, 2997u);
  EXPECT_TRUE(d.writable);
  EXPECT_EQ(d.encoding, encodingJpeg2000);
  EXPECT_EQ(w->size(), 0u);
  EXPECT_TRUE(w->mediaInHeader());
  EXPECT_EQ(w->getNumTracks(), 0u);
  EXPECT_EQ(w->getTrack(0u), &w.track());
  EXPECT_EQ(w->getTrack(7u), &w.track());

  // The track and clip as made: video, one embedded clip of one edit.
  EXPECT_EQ(w.track().getType(), dataTypeVideo);
  EXPECT_EQ(w.track().getNumClips(), 1u);
  EXPECT_EQ(w.track().getClip(3), &w.clip());
  EXPECT_EQ(w.track().indexOf(), 0u);
  EXPECT_EQ(w.clip().getContainer(), containmentEmbedded);
  EXPECT_EQ(w.clip().getEncoding(), encodingJpeg2000);
  EXPECT_EQ(w.clip().getNumEdits(), 1u);
  EXPECT_EQ(w.clip().getEdit(2), w.clip().getEdit(0u));
  EXPECT_EQ(w.clip().indexOf(), 0u);
  EXPECT_EQ(w.clip().getLength(), 0u);
  EXPECT_EQ(w.clip().getSampleRate(), 100u) << "the rate of no video rate";
  EXPECT_EQ(w.clip().getTicksPerSample(), 100u);
  EXPECT_EQ(w.clip().getLookup(), &w.lookup());
  EXPECT_EQ(w.lookup().getClip(), &w.clip());
  EXPECT_EQ(w.lookup().getBaseOffset(), 0u);
  EXPECT_EQ(w.lookup().getFixedSize(), 0u);

  struct Types {
    MediaDataType type;
    std::vector<MediaFileType> expected;
  } const types[] = {
      {dataTypeVideo, {fileTypeJp2c}},
      {dataTypeUnknown, {fileTypeJp2c}},
      {dataTypeAudio, {fileTypeWav}},   // untouched
  };
  for (Types const& t : types) {
    std::vector<MediaFileType> list{fileTypeWav};
    w->getAllowedFileTypes(t.type, list);
    EXPECT_EQ(list, t.expected) << t.type;
  }

  // The track: once, and only for its own data type.
  OpResult r;
  MediaClipParam audio = videoParam(videoRate2997, 0);
  audio.dataType = dataTypeAudio;
  EXPECT_EQ(w->createTrack(audio, r), nullptr);
  EXPECT_EQ(r.getType(), OpResult::WarningType);
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_EQ(textOf(r), "unable to create track");
  EXPECT_EQ(subsystemOf(r), "jpeg2000");
  r.discard();
  MediaClipParam p = videoParam(videoRate2997, 100000000u);
  ASSERT_EQ(w->createTrack(p, r), &w.track()) << "a refused data type does not use the track up";
  EXPECT_TRUE(r.success());
  EXPECT_EQ(w->getNumTracks(), 1u);
  EXPECT_EQ(w.track().getWidth(), 1920u);
  EXPECT_EQ(w.track().getHeight(), 1080u);
  EXPECT_EQ(w->createTrack(p, r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_EQ(textOf(r), "unable to create track");
  r.discard();

  // The clip takes the parameters.
  ASSERT_EQ(w.track().createClip(p, r), &w.clip());
  EXPECT_TRUE(r.success());
  EXPECT_EQ(w.clip().getSampleRate(), 30000u);
  EXPECT_EQ(w.clip().getTicksPerSample(), 1001u);
  EXPECT_EQ(w.clip().getVscan(), scanProgressive);
  EXPECT_EQ(w.clip().getBitsPerUnit(), 3336666u);
  EXPECT_EQ(w.clip().getMaxBitsPerSample(), 4671332u);

  // Samples are taken and not counted; none can be placed.
  MediaSampleDesc sd;
  sd.sample = 77;
  EXPECT_TRUE(w.lookup().addSamples(MediaRecordReq(0, 1, SampleInfo(codingI, 0, 4096)), sd, r));
  EXPECT_TRUE(r.success());
  EXPECT_EQ(sd.sample, 77u);
  EXPECT_EQ(w.clip().getLength(), 0u);
  EXPECT_TRUE(w.lookup().update(MediaOffsetSummary(100, 0, 5, 0, false)).success());
  EXPECT_EQ(w.lookup().getSummary().numSamples, 0u) << "the summary is not taken";
  for (long long n : {0LL, 1LL, 1000LL}) {
    EXPECT_FALSE(w.lookup().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), sd, r)) << n;
    EXPECT_EQ(r.getType(), OpResult::ErrorType);
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::notImplemented);
    EXPECT_EQ(textOf(r), "Bare J2K essence unsupported");
    EXPECT_EQ(subsystemOf(r), "jpeg2000");
    r.discard();
  }
  // The same through the clip, as a reader of the movie asks.
  MediaSampleInMovie where;
  EXPECT_FALSE(w.clip().getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), where, r));
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::notImplemented);
  EXPECT_EQ(textOf(r), "Bare J2K essence unsupported");
  r.discard();

  // Lengths: the clip only grows; the track and movie follow in movie
  // units (10 x 1001 ticks at 30000 a second is 1000 at 2997).
  w->update(10);
  EXPECT_EQ(w.clip().getLength(), 10u);
  EXPECT_EQ(w.clip().getEdit(0u)->getLength(), 10u);
  EXPECT_EQ(w.track().getLength(), 1000u);
  EXPECT_EQ(w->getDesc().length, 1000u);
  w->update(4);
  EXPECT_EQ(w.clip().getLength(), 10u);
  EXPECT_EQ(w.track().getLength(), 1000u);
}

// A track takes one clip, once: the mark is set by the first attempt
// whatever becomes of it.
TEST(Jpeg2000MediaObj, OneClipOnce) {
  MediaClipParam good = videoParam(videoRate25, 50000000u);
  MediaClipParam audio = good;
  audio.dataType = dataTypeAudio;
  struct Attempt {
    MediaClipParam const* param;
    bool made;
    int code;
  };
  struct Case {
    char const* name;
    bool writable;
    std::vector<Attempt> attempts;
  } const cases[] = {
      {"valid, then again", true, {{&good, true, 0}, {&good, false, 2}}},
      {"refused parameters, then valid", true, {{&audio, false, 2}, {&good, false, 2}}},
      {"not writable, then writable", false, {{&good, false, 5}, {&good, false, 2}}},
  };
  for (Case const& c : cases) {
    Writer w;
    ASSERT_TRUE(w.ok());
    w->getDesc().setWritable(c.writable);
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      Attempt const& a = c.attempts[i];
      OpResult r;
      MediaClipDesc* clip = w.track().createClip(*a.param, r);
      EXPECT_EQ(clip, a.made ? &w.clip() : nullptr) << c.name << " #" << i;
      EXPECT_EQ(r.getCode(), a.code) << c.name << " #" << i;
      if (a.code) {
        EXPECT_EQ(r.getType(), OpResult::WarningType) << c.name << " #" << i;
        EXPECT_EQ(subsystemOf(r), "jpeg2000") << c.name << " #" << i;
        EXPECT_EQ(textOf(r), "") << c.name << " #" << i;
      }
      r.discard();
      w->getDesc().setWritable(true);
    }
  }
}

TEST(Jpeg2000MediaObj, ClipRefusesOtherData) {
  Writer w;
  ASSERT_TRUE(w.ok());
  MediaClipParam p = videoParam(videoRate25, 50000000u);
  ASSERT_TRUE(w.clip().setParam(p).success());
  EXPECT_EQ(w.clip().getBitsPerUnit(), 2000000u);

  // Parameters that are not video: W 1 of "jpeg2000", the clip unchanged.
  MediaClipParam audio = videoParam(videoRate2997, 8000000u);
  audio.dataType = dataTypeAudio;
  OpResult r = w.clip().setParam(audio);
  EXPECT_EQ(r.getType(), OpResult::WarningType);
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_EQ(subsystemOf(r), "jpeg2000");
  r.discard();
  EXPECT_EQ(w.clip().getSampleRate(), 25000u);
  EXPECT_EQ(w.clip().getBitsPerUnit(), 2000000u);

  // An audio track: the clip refuses video parameters (W 1), so the rate
  // cannot be set.
  EXPECT_FALSE(w.track().setRate(videoRate2997, dataTypeAudio));
  EXPECT_EQ(w.track().getType(), dataTypeAudio);
  r = w.clip().setParam(p);
  EXPECT_EQ(r.getCode(), 1);
  r.discard();
  EXPECT_EQ(w.clip().getBitsPerUnit(), 2000000u);
  // Back to video: the rate is set, and with it the track's picture size
  // of the fresh parameters.
  EXPECT_TRUE(w.track().setRate(videoRate2997, dataTypeVideo));
  EXPECT_EQ(w.clip().getSampleRate(), 30000u);
  EXPECT_EQ(w.clip().getTicksPerSample(), 1001u);
  EXPECT_TRUE(w->setRate(videoRate25));
  EXPECT_EQ(w.clip().getSampleRate(), 25000u);
}

}  // namespace jpeg2000_test
