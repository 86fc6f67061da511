// Clip parameters: constructors and what they derive, matching, parameter
// ids, writer dispatch, text form, MPEG profile and level, offset summary.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/media_doubles.h"
#include "vxtest.h"
#include "media/registrar_scope.h"
#include "mediaclipparam.h"
#include "media/playertypes.h"
#include "media/streamchunk.h"
#include "vxmovietypes.h"

namespace {

typedef MediaPropertyEnum PE;
// Used by the tests wherever a constructor wants a summary but the offsets do not matter.
MediaOffsetSummary const kNoSummary;

// Only the rate fraction rate/ticks and the bits per unit vary. Two sets built from the same three
// numbers therefore match, which the matching and id tests rely on.
MediaClipParam audio(unsigned rate, unsigned ticks, unsigned bpu) {
  return MediaClipParam(encodingPcm, dataTypeAudio, fileTypeWav, sequenceIntra, videoRate25, 0, 0, chromaNone,
                        scanUnknown, rate, ticks, 24, bpu, 2, endianLittle, kNoSummary, AspectRatio());
}

// Size, file type, channel count and byte order are fixed, so a matching case can differ from its
// partner in just the argument under test.
MediaClipParam video(MediaEncodingType e, unsigned rate, unsigned ticks, MediaVideoScanType scan, unsigned bpu) {
  return MediaClipParam(e, dataTypeVideo, fileTypeMxf, sequenceLongGop, videoRate2997, 720, 480, chroma420,
                        scan, rate, ticks, 0, bpu, 1, endianBig, kNoSummary, AspectRatio());
}

// The constructors do not work out the bit rate alike: the long one divides rate by ticks before
// it multiplies, the one that takes a track leaves the ticks out.
TEST(MediaClipParam, ConstructorsDeriveRatesAndBitrates) {
  MediaClipParam plain;
  EXPECT_STREQ(plain.toString().get(), "?media,?encoding,0bpu,0bps");
  // The denominator starts at 1, so the rate fraction is defined even for an untouched set.
  EXPECT_EQ(plain.ticksPerSample, 1u);
  EXPECT_EQ(plain.getParams().getPropertyCount(), 0u);

  MediaClipParam c3(encodingMpeg, dataTypeVideo, fileTypeMxf, sequenceLongGop, videoRate2997, 720, 480,
                    chroma420, scanInterlaced, 30000, 1001, 0, 1000000, 1, endianBig, kNoSummary, AspectRatio());
  // 30000 / 1001 is 29 in integers, and 29 x 1000000 = 29000000. Multiplying first would give
  // 29970029.
  EXPECT_EQ(c3.bitrate, 29000000u);  // the quotient 29 first
  EXPECT_STREQ(c3.toString().get(), "video,mpeg,720x480,30000/1001hz,ntsc,4:2:0,interlaced,1000000bpu,29000000bps");

  // Zero in both halves of the fraction becomes 1/1 here. The constructor that takes a track keeps
  // a zero denominator, as the matching test shows.
  MediaClipParam zeroRate = audio(0, 0, 16);
  EXPECT_EQ(zeroRate.sampleRate, 1u);
  EXPECT_EQ(zeroRate.ticksPerSample, 1u);

  mediatest::FakeTrack track;
  // The constructor below has no argument for the data type or the video rate and reads both from
  // the track, so setup() has to come first.
  track.setup(dataTypeAudio, videoRate50);
  MediaClipParam c5(track, encodingPcm, kNoSummary, 48000, 1, 24, 24, 2, endianLittle, 0, 0, AspectRatio());
  EXPECT_EQ(c5.bitrate, 2304000u);
  EXPECT_EQ(c5.dataType, dataTypeAudio);
  EXPECT_EQ(c5.videoRate, videoRate50);
  EXPECT_STREQ(c5.toString().get(), "audio,pcm,2chan,48khz,lendian,24bpu,2304000bps");
  MediaClipParam c5ntsc(track, encodingPcm, kNoSummary, 30000, 1001, 8, 8, 2, endianLittle, 0, 0, AspectRatio());
  // The 1001 ticks play no part: 30000 x 2 x 8 = 480000. Dividing first would give 29 x 2 x 8 =
  // 464.
  EXPECT_EQ(c5ntsc.bitrate, 30000u * 2 * 8);
}

TEST(MediaClipParam, ZeroRateInConstructor4IsLogged) {
  vxtest::LogCapture log;
  MediaClipParam c4(encodingPcm, dataTypeAudio, videoRate25, kNoSummary, 0, 1, 16, 16, 2, endianBig, 0, 0,
                    AspectRatio());
  // The zero rate is raised to 1 before the bit rate is worked out, hence 1 x 2 x 16 = 32 and not
  // 0.
  EXPECT_EQ(c4.sampleRate, 1u);
  EXPECT_EQ(c4.bitrate, 1u * 2 * 16);
  EXPECT_TRUE(log.has("MediaCore")) << log.text();
}

// paramIdMatch() ignores what may vary from file to file and compares the rest by rules that
// depend on the encoding. Each row of the table pins one such rule, so a failing row names the
// rule that moved.
TEST(MediaClipParam, Matching) {
  MediaClipParam base = video(encodingMpeg, 30000, 1001, scanInterlaced, 0);
  MediaClipParam otherFile = base;
  otherFile.fileType = fileTypeMov;
  otherFile.bitrate = 123;
  otherFile.setParam(MediaProperty(PE::propNBlack, 3u));
  // 2997/100 is 29.97 and 30000/1001 is about 29.97003. They must match although the fractions are
  // not equal, while 30/1 must stay apart, so the tolerance has to lie between these two
  // differences.
  MediaClipParam rate2997 = video(encodingMpeg, 2997, 100, scanInterlaced, 0);
  MediaClipParam rate30 = video(encodingMpeg, 30, 1, scanInterlaced, 0);
  // An unknown scan is accepted against interlaced, but two known scans that differ are not a
  // match.
  MediaClipParam scanUnknownSet = video(encodingMpeg, 30000, 1001, scanUnknown, 0);
  MediaClipParam progressive = video(encodingMpeg, 30000, 1001, scanProgressive, 0);
  // Bits per unit are ignored for MPEG video but count for DV and for PCM audio, hence a pair for
  // each.
  MediaClipParam mpegBpu = video(encodingMpeg, 30000, 1001, scanInterlaced, 8);
  MediaClipParam dv = video(encodingDv, 30000, 1001, scanInterlaced, 0);
  MediaClipParam dvBpu = video(encodingDv, 30000, 1001, scanInterlaced, 8);
  MediaClipParam audio16 = audio(48000, 1, 16), audio32 = audio(48000, 1, 32);
  MediaClipParam anc = video(encodingS436mAnc, 30000, 1001, scanInterlaced, 8);
  MediaClipParam ancBits = anc;
  ancBits.maxBitsPerSample = 12;
  MediaClipParam mpegBits = base;
  mpegBits.maxBitsPerSample = 12;
  MediaClipParam aspect = base;
  aspect.aspect.set(aspect16x9, AspectRatio::ViaAFD());

  // Constructor 5 keeps a zero denominator.
  mediatest::FakeTrack track;
  // The zero denominator is tried on the left and on the right, because a comparison that divides
  // or cross-multiplies may answer differently for the two orders. The equal pair must still
  // match, so zero cannot simply mean "no match".
  MediaClipParam zeroTicks(track, encodingMpeg, kNoSummary, 30000, 0, 0, 0, 1, endianBig, 720, 480, AspectRatio());
  MediaClipParam zeroTicksOther(track, encodingMpeg, kNoSummary, 25, 1, 0, 0, 1, endianBig, 720, 480, AspectRatio());
  MediaClipParam zeroTicksSame(track, encodingMpeg, kNoSummary, 30000, 0, 0, 0, 1, endianBig, 720, 480, AspectRatio());

  struct Case {
    char const* what;
    // References compare the objects themselves. A copy would go through the copy constructor,
    // which drops the extra parameters, as the next test shows.
    MediaClipParam const& a;
    MediaClipParam const& b;
    bool match;
  } const cases[] = {
      {"file type, bitrate and properties differ", base, otherFile, true},
      {"30000/1001 and 2997/100", base, rate2997, true},
      {"30000/1001 and 30/1", base, rate30, false},
      {"interlaced and unknown scan", base, scanUnknownSet, true},
      {"interlaced and progressive", base, progressive, false},
      {"MPEG video with other bits per unit", base, mpegBpu, true},
      {"DV video with other bits per unit", dv, dvBpu, false},
      {"audio with other bits per unit", audio16, audio32, false},
      {"436M ANC with other sample bits", anc, ancBits, false},
      {"MPEG with other sample bits", base, mpegBits, true},
      {"AFD-derived aspect differs", base, aspect, false},
      {"zero ticks against another rate", zeroTicks, zeroTicksOther, false},
      {"another rate against zero ticks", zeroTicksOther, zeroTicks, false},
      {"zero ticks, same rate", zeroTicks, zeroTicksSame, true},
  };
  for (Case const& c : cases) {
    // Both operators are held to the answer of paramIdMatch(), so that the three cannot drift
    // apart.
    EXPECT_EQ(c.a.paramIdMatch(c.b), c.match) << c.what;
    EXPECT_EQ(c.a == c.b, c.match) << c.what;
    EXPECT_EQ(c.a != c.b, !c.match) << c.what;
  }
}

// Copy construction and assignment differ: both carry the properties, but only assignment carries
// extraParams. As these count for a match, a copy-constructed set can fail to match its own
// source, and swapping one form for the other changes behaviour.
TEST(MediaClipParam, CopiesAndExtraParameters) {
  MediaClipParam src = audio(48000, 1, 32);
  src.extraParams[0] = 4;
  src.extraParams[1] = 9;
  src.setParam(MediaProperty(PE::propClipProps, "x"));
  MediaClipParam copied(src);
  EXPECT_EQ(copied.extraParams[0], 0u);
  EXPECT_FALSE(copied.paramIdMatch(src));
  EXPECT_EQ(copied.getParams().getPropertyCount(), 1u);
  MediaClipParam assigned;
  assigned = src;
  EXPECT_TRUE(assigned.paramIdMatch(src));
  EXPECT_STREQ(assigned.getParam(PE::propClipProps).stringValue(), "x");
  // A property that is not in the list comes back with the name propUnknown, so callers have to
  // test the name.
  EXPECT_EQ(assigned.getParam(PE::propDvcPro).getName(), PE::propUnknown);
  // The alias makes this a self-assignment. An operator that emptied its own list before copying
  // would end with 0 properties instead of 1.
  MediaClipParam& alias = assigned;
  assigned = alias;
  EXPECT_EQ(assigned.getParams().getPropertyCount(), 1u);
}

// For PCM the byte order decides: big-endian gives AIFF, while little-endian and even the cast
// value 3 give WAV. A-law stays WAV although its row is big-endian.
TEST(MediaClipParam, FileTypeOfAnEncoding) {
  struct Case {
    MediaEncodingType e;
    MediaEndian endian;
    MediaFileType want;
  } const cases[] = {
      {encodingPcm, endianLittle, fileTypeWav},       {encodingPcm, endianBig, fileTypeAiff},
      {encodingPcm, static_cast<MediaEndian>(3), fileTypeWav}, {encodingALaw, endianBig, fileTypeWav},
      {encodingS436mAnc, endianBig, fileTypeMxf},     {encodingJpeg2000, endianBig, fileTypeJp2c},
      {encodingGxfAnc, endianBig, fileTypeGxf},       {encodingMixed, endianBig, fileTypeUnknown},
      {static_cast<MediaEncodingType>(40), endianBig, fileTypeUnknown},
  };
  for (Case const& c : cases) EXPECT_EQ(MediaClipParam::getFileType(c.e, c.endian), c.want) << c.e;
  MediaClipParam p = audio(48000, 1, 16);
  p.endian = endianBig;
  // The member form works from encoding and endian. The stored fileType is still fileTypeWav at
  // this point and has no say.
  EXPECT_EQ(p.getFileType(), fileTypeAiff);
}

// The parameters are gathered from several objects: size and aspect from the track, the file type
// from the object behind the track, the offsets from the lookup. The bare clip at the end is given
// none of them and falls back to the unknown type and zeros.
TEST(MediaClipParam, FromAClip) {
  mediatest::FakeObj obj(fileTypeGxf);
  mediatest::FakeTrack track;
  track.setup(dataTypeAudio, videoRate25, 1280, 720, aspect16x9);
  track.obj = &obj;
  mediatest::FakeLookup lookup;
  // The end offset expected below is 100 + 4 x 10 = 140.
  lookup.set(4, 100, 10);
  mediatest::FakeClip clip;
  clip.track = &track;
  clip.lookup = &lookup;
  clip.hasExtra = true;
  clip.extra[0] = 3;
  clip.extra[1] = 5;
  MediaClipParam p(clip);
  EXPECT_EQ(p.encoding, encodingPcm);
  EXPECT_EQ(p.fileType, fileTypeGxf);
  EXPECT_EQ(p.width, 1280u);
  EXPECT_EQ(p.aspect.get(), aspect16x9);
  EXPECT_EQ(p.offsetSummary.endOffset, 140u);
  // The test sets no sample rate, channels or bits. The numbers behind this value are defaults of
  // the fakes, so changing those breaks the line.
  EXPECT_EQ(p.bitrate, 3072000u);
  EXPECT_EQ(p.extraParams[1], 5u);

  mediatest::FakeClip bare;
  MediaClipParam q(bare);
  EXPECT_EQ(q.fileType, fileTypeUnknown);
  EXPECT_EQ(q.extraParams[0], 0u);
  EXPECT_EQ(q.width, 0u);
}

// The rate is in hundredths, so 2500 means 25 per second. The fixed fields matter to the tests:
// sampleRatio 3 is expected back as chroma422, aspectRatio 2 as aspect16x9 and bigEndian 1 as
// endianBig.
ZiRozidSummary1 summary(ZiRozidType t, uint32_t rate, uint16_t w, uint16_t h) {
  ZiRozidSummary1 s{};
  s.type = t;
  s.sampleRatio = static_cast<VxVideoSampleRatio>(3);
  s.aspectRatio = 2;
  s.bitRate = 50000000;
  s.bitsPerSample = 24;
  s.rate = rate;
  s.channels = 2;
  s.gopLength = 12;
  s.bigEndian = 1;
  s.width = w;
  s.height = h;
  return s;
}

TEST(MediaClipParam, FromAPublicSummary) {
  // AAC counts units of 1024 samples: 48000 / 1024 = 46.875 a second, held in the summary as 4687.
  // Scaling back gives 4687 x 1024 / 100, about 47995, so the constructor has to arrive at the
  // nominal 48000 and not at the plain product.
  MediaClipParam aac(summary(ziRozidTypeAac, 4687, 0, 0), vxFrameStructInvalid);
  EXPECT_EQ(aac.dataType, dataTypeAudio);
  EXPECT_EQ(aac.encoding, encodingAac);
  EXPECT_EQ(aac.sampleRate, 48000u);
  EXPECT_EQ(aac.ticksPerSample, 1024u);
  // The summary carries a GOP length of 12 even here, but audio is still intra.
  EXPECT_EQ(aac.sequenceCoding, sequenceIntra);
  EXPECT_EQ(aac.endian, endianBig);
  EXPECT_EQ(aac.bitsPerUnit, 24u);

  MediaClipParam pcm(summary(ziRozidTypeAudio, 4800000, 0, 0), vxFrameStructInvalid);
  EXPECT_EQ(pcm.sampleRate, 48000u);
  EXPECT_EQ(pcm.ticksPerSample, 1u);

  // With an invalid frame structure the frame size decides the scan: 1280x720 is progressive,
  // 1920x1080 interlaced. A valid structure wins over the size, as the last two rows show by
  // reversing both answers.
  struct Case {
    uint16_t w, h;
    VxFrameStruct fs;
    MediaVideoScanType want;
  } const scans[] = {
      {1280, 720, vxFrameStructInvalid, scanProgressive},
      {1920, 1080, vxFrameStructInvalid, scanInterlaced},
      {1280, 720, vxFrameStructInterlace, scanInterlaced},
      {1920, 1080, vxFrameStructProgressive, scanProgressive},
  };
  for (Case const& c : scans) {
    MediaClipParam v(summary(ziRozidTypeMpeg, 5994, c.w, c.h), c.fs);
    EXPECT_EQ(v.vscan, c.want) << c.w << "x" << c.h;
    EXPECT_EQ(v.videoRate, videoRate5994);
    EXPECT_EQ(v.sequenceCoding, sequenceLongGop);
    EXPECT_EQ(v.chroma, chroma422);
    EXPECT_EQ(v.aspect.get(), aspect16x9);
    EXPECT_EQ(v.sampleRate, 5994u);
    EXPECT_EQ(v.ticksPerSample, 100u);
    // The summary says 2 channels and 24 bits, but neither reaches a video set.
    EXPECT_EQ(v.channels, 1u);
    EXPECT_EQ(v.bitsPerUnit, 0u);
  }
  MediaClipParam anc(summary(ziRozidTypeS436mAnc, 2500, 1920, 1080), vxFrameStructInterlace);
  EXPECT_EQ(anc.bitsPerUnit, 8u);
  EXPECT_EQ(anc.offsetSummary.sampleSize, 3u);
  // A type the constructor does not know leaves the size at 0, although the summary says 8x8.
  MediaClipParam odd(summary(static_cast<ZiRozidType>(23), 1234, 8, 8), vxFrameStructInterlace);
  EXPECT_EQ(odd.dataType, dataTypeUnknown);
  EXPECT_EQ(odd.encoding, encodingUnknown);
  EXPECT_EQ(odd.width, 0u);
}

// The 1000/1001 rates keep exact fractions, such as 24000/1001 for 23.976. An unknown rate is no
// error: it succeeds with 1/1.
TEST(MediaClipParam, SampleRateFromTheVideoRate) {
  struct Case {
    MediaVideoRate r;
    unsigned rate, ticks;
  } const cases[] = {
      {videoRateUnknown, 1, 1}, {videoRate25, 25, 1},     {videoRate2997, 30000, 1001},
      {videoRate23976, 24000, 1001}, {videoRate60, 60, 1}, {videoRate5994, 60000, 1001},
  };
  for (Case const& c : cases) {
    MediaClipParam p;
    p.videoRate = c.r;
    EXPECT_TRUE(p.initSampleRate(c.r));
    EXPECT_EQ(p.sampleRate, c.rate);
    EXPECT_EQ(p.ticksPerSample, c.ticks);
  }
  MediaClipParam bad;
  bad.videoRate = static_cast<MediaVideoRate>(9);
  // A value other than 1 shows what a failure leaves behind: the sample rate is reset to 1 but the
  // ticks stay, so a caller that ignores the result goes on with 1/7.
  bad.ticksPerSample = 7;
  OpResult r = bad.initSampleRate(bad.videoRate);
  EXPECT_FALSE(r);
  EXPECT_EQ(r.getCode(), 1);
  r.discard();
  EXPECT_EQ(bad.sampleRate, 1u);
  EXPECT_EQ(bad.ticksPerSample, 7u);
}

// Fills the set before it answers, and answers true only for DV. This shows that initVideo()
// passes on the writer's answer instead of reporting success as soon as a writer is found.
bool fillVideo(MediaClipParam& p, MediaEncodingType e, MediaVideoRate r) {
  p.encoding = e;
  p.videoRate = r;
  return e == encodingDv;
}

// Zero asks for a default, and the callback supplies it: initAudio() is called with three zeros
// below and the set comes back with 48000 and 2 channels.
bool fillAudio(MediaClipParam& p, MediaEncodingType e, MediaVideoRate, unsigned rate, unsigned bits, unsigned ch) {
  p.encoding = e;
  p.sampleRate = rate ? rate : 48000;
  p.maxBitsPerSample = bits ? bits : 16;
  p.channels = ch ? ch : 2;
  return true;
}

TEST(MediaClipParam, WriterFillsTheParameters) {
  MediaClipParam p;
  {
    // The registrars are empty inside this block, so there is no writer to ask and initAudio() has
    // to fail.
    mediatest::ScopedRegistrars empty;
    EXPECT_FALSE(p.initAudio(fileTypeDv, encodingPcm, videoRate25, 0, 0, 0));
  }
  mediatest::ScopedRegistrars registrars;
  MediaWriterDesc dvWriter;
  dvWriter.type = fileTypeDv;
  dvWriter.initVideo = fillVideo;
  dvWriter.initAudio = fillAudio;
  MediaObj::registerCreator(dvWriter, 10);
  EXPECT_FALSE(p.initVideo(fileTypeUnknown, encodingDv, videoRate25));
  EXPECT_FALSE(p.initVideo(fileTypeMxf, encodingDv, videoRate25));  // no writer
  EXPECT_TRUE(p.initVideo(fileTypeDv, encodingDv, videoRate25));
  EXPECT_EQ(p.videoRate, videoRate25);
  EXPECT_FALSE(p.initVideo(fileTypeDv, encodingMpeg, videoRate25));
  EXPECT_TRUE(p.initAudio(fileTypeDv, encodingPcm, videoRate25, 0, 0, 0));
  EXPECT_EQ(p.sampleRate, 48000u);
  EXPECT_EQ(p.channels, 2u);
}

// Height limits depend on the picture rate: in 4:2:0, 576 lines at 25 keep 0x80004 but 512 lines
// at 29.97 move to 0x60004. In 4:2:2, 608 lines keep 0x80000 at 25 only. At 90 Mbps a 4:2:0
// picture gets 0x40000, the code of the 1920x1080 4:2:2 row.
TEST(MediaClipParam, MpegLevelAndProfile) {
  struct Case {
    unsigned w, h;
    MediaChromaSample c;
    unsigned bitrate;
    MediaVideoRate r;
    unsigned want;
  } const cases[] = {
      {720, 480, chroma420, 8000000, videoRate2997, 0x80004},
      {720, 512, chroma420, 8000000, videoRate2997, 0x60004},
      {720, 576, chroma420, 8000000, videoRate25, 0x80004},
      {1920, 1080, chroma422, 50000000, videoRate2997, 0x40000},
      {720, 608, chroma422, 50000000, videoRate25, 0x80000},
      {720, 608, chroma422, 50000000, videoRate2997, 0x40000},
      {1920, 1080, chroma420, 25000000, videoRate2997, 0x40004},
      {1440, 1080, chroma420, 18000000, videoRate2997, 0x40004},
      {1280, 720, chroma420, 35000000, videoRate5994, 0x40004},
      {1280, 720, chroma420, 19000000, videoRate5994, 0x60004},
      {720, 480, chroma420, 90000000, videoRate2997, 0x40000},
  };
  for (Case const& c : cases)
    EXPECT_EQ(calcMpegLevelAndProfile(c.w, c.h, c.c, c.bitrate, c.r, true), c.want) << c.w << "x" << c.h;
  vxtest::LogCapture log;
  // One bit per second over the limit still returns a code, so only the log tells that the limit
  // was passed.
  EXPECT_EQ(calcMpegLevelAndProfile(1920, 1080, chroma422, 300000001, videoRate25, true), 0x40000u);
  EXPECT_TRUE(log.has("mpeg bit rate 300000001 bps exceeds max supported 300000000 (422P@HL)\n"));
}

TEST(MediaClipParam, OffsetSummary) {
  // With true the end is worked out as 1000 + 100 x 10 = 2000. With false the given 5000 stays,
  // though the other numbers are the same.
  MediaOffsetSummary s(100, 1000, 10, 0, true);
  EXPECT_EQ(s.endOffset, 2000u);
  MediaOffsetSummary t(100, 1000, 10, 5000, false);
  EXPECT_EQ(t.endOffset, 5000u);
  // The size is 100 already, so the count stays at 10, although the 4000 bytes from 1000 to 5000
  // would hold 40.
  t.updateSampleSize(100);
  EXPECT_EQ(t.numSamples, 10u);
  t.updateSampleSize(400);
  EXPECT_EQ(t.numSamples, 10u);  // 4000 bytes / 400
  // A size of zero gives zero samples and must not reach the division.
  t.updateSampleSize(0);
  EXPECT_EQ(t.numSamples, 0u);
  t.set(8, 16, 2);
  EXPECT_EQ(t.endOffset, 32u);
  t.setNumSamples(5);
  EXPECT_EQ(t.numSamples, 5u);
}

// Runs in a fresh process, so that the id table starts empty.
TEST(MediaClipParamIds, FirstComeOrderAcrossThreads) {
  // Without a role this is the parent: it runs the same test again as a child and checks the exit
  // code. Ids last as long as the process, so an earlier test that asked for one would shift the
  // numbers expected below.
  if (!vxtest::childRole()) {
    EXPECT_EQ(vxtest::runSelf("MediaClipParamIds.FirstComeOrderAcrossThreads", "paramids"), 0);
    return;
  }
  vxtest::LogCapture log;
  // Debug output is on for the first three lookups, whose messages are checked, and off again
  // before the threads start.
  mediaObjDbg.set(1u << 3);
  MediaClipParam a = audio(48000, 1, 16);
  MediaClipParam same = audio(48000, 1, 16);
  same.bitrate = 1;
  MediaClipParam other = audio(44100, 1, 16);
  EXPECT_EQ(a.getParamId(), 1u);
  EXPECT_EQ(same.getParamId(), 1u);
  EXPECT_EQ(other.getParamId(), 2u);
  EXPECT_TRUE(log.has("MediaClipDesc:id2={audio,pcm,2chan,44khz,lendian,16bpu,")) << log.text();
  EXPECT_TRUE(log.has("MCP::getId: audio,pcm,2chan,44khz")) << log.text();
  mediaObjDbg.set(0u);

  // Eight threads ask for the ids of eight new sets, each in its own order:
  // every thread sees the same id for a set, and the ids are 3 to 10.
  constexpr int kThreads = 8, kSets = 8;
  std::vector<MediaClipParam> sets;
  // The rates 8000 to 15000 differ from each other and from 48000 and 44100, so each set is new to
  // the id table.
  for (int i = 0; i < kSets; ++i) sets.push_back(audio(8000 + 1000 * i, 1, 16));
  // The rows exist before the threads start and each thread writes only its own, so no lock is
  // needed.
  std::vector<std::vector<unsigned>> ids(kThreads, std::vector<unsigned>(kSets));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int k = 0; k < kSets; ++k) {
        // Thread 3, for example, asks for sets 3 to 7 and then 0 to 2. The first requests are thus
        // for different sets, and each set is still requested by all threads.
        int i = (k + t) % kSets;
        ids[t][i] = sets[i].getParamId();
      }
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  std::vector<bool> seen(kSets, false);
  for (int i = 0; i < kSets; ++i) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t][i], ids[0][i]);
    // The bounds have to be ASSERTs: the id minus 3 is an index below, and an id under 3 would
    // wrap to a huge unsigned value.
    ASSERT_GE(ids[0][i], 3u);
    ASSERT_LE(ids[0][i], 10u);
    EXPECT_FALSE(seen[ids[0][i] - 3]);
    // Eight sets fill eight slots and none may be taken twice, so the ids 3 to 10 are used without
    // a gap.
    seen[ids[0][i] - 3] = true;
  }
}

}  // namespace
