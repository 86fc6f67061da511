// The AVC media object: recognising files (start codes, length prefixes,
// the 1000-unit bound), the clip's values from the SPS, the writer's
// parameters, tracks and properties, recording, a black frame of no stored size,
// and the sample reads and writes: SPS/PPS injection into memory and
// platform buffers, synchronously and on the completion threads, with
// failures delivered once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "avcmedia_testutil.h"
#include "codecs/avc/avcimodes.h"
#include "codecs/common/codecmediautil.h"
#include "audio/zlibmanager.h"

namespace avcmediaobj_test {

using avcmediatest::Answer;
using avcmediatest::ask;
using avcmediatest::Bits;
using avcmediatest::Bytes;
using avcmediatest::Movie;
using avcmediatest::openAvc;
using avcmediatest::SliceSpec;
using avcmediatest::SpsSpec;
using avcmediatest::Stream;

// Most significant byte first, the order of an AVC length prefix. The order decides the start code
// cases too: 359 is 0x167 and gives 00 00 01 67, the same four bytes as a short start code
// followed by an SPS header.
Bytes be32(uint32_t v) {
  return Bytes{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
               static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// The left operand comes by value, so the append works on a copy and chains such as aud + bigUnit
// + spsUnit leave the named units unchanged for the next case.
Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An IDR picture, then P pictures, each after an AUD; SPS and PPS first.
Stream simpleStream(SpsSpec const& sps, unsigned pictures, unsigned pad = 0) {
  Stream st;
  for (unsigned i = 0; i < pictures; ++i) {
    st.aud();
    if (i == 0) {
      st.sps(sps);
      st.pps();
    }
    SliceSpec s;
    s.sliceType = i ? 0 : 2;
    s.idr = i == 0;
    s.frameNum = i % 16;
    s.pocLsb = (2 * i) % 256;
    s.padTo = pad;
    st.slice(s, sps);
  }
  return st;
}

// A length-prefixed unit: header byte and payload.
Bytes unit(unsigned char header, Bytes const& payload) { return be32(static_cast<uint32_t>(payload.size() + 1)) + Bytes{header} + payload; }

// GoogleTest builds a new fixture for each test, so each test has its own temporary directory and
// file names need to differ only within one test. The pools are set up before any test body runs.
struct AvcMediaObjTest : ::testing::Test {
  void SetUp() override { avcmediatest::ensurePools(); }
  std::string file(std::string const& name, Bytes const& b) { return dir.file(name, avcmediatest::str(b)); }
  vxtest::TempDir dir;
};

TEST_F(AvcMediaObjTest, Opening) {
  SpsSpec sps;
  Bytes annexB = simpleStream(sps, 3).annexB();
  // annexB starts with an AUD; the same units with the SPS first.
  Stream spsFirst;
  spsFirst.sps(sps);
  spsFirst.pps();
  SliceSpec idr;
  idr.idr = true;
  spsFirst.slice(idr, sps);
  // The payload is escaped as it would be in a stream, and unit() then counts the escaped bytes
  // plus the header byte. Counting the raw payload would make the length too small whenever an
  // escape byte is added.
  Bytes spsUnit = unit(0x67, avctest::escape(sps.rbsp()));
  Bytes aud = unit(0x09, Bytes{0xF0});
  // Each delimiter takes 6 bytes: a length of 2, the header and one payload byte. With 999 of them
  // in front, the SPS is the last unit inside the bound; with 1000 it is the first one beyond it.
  auto others = [&](unsigned n) {
    Bytes b;
    for (unsigned i = 0; i < n; ++i) b = b + aud;
    return b;
  };
  Bytes bigUnit = unit(0x0C, Bytes(0x100000, 0xFF));   // filler data of 1 MiB + 1
  // The type matters only when the code is not 0. A warning stands for data that does not hold
  // together as AVC, the error for 1000 well-formed units without an SPS. The 1000-unit bound
  // belongs to length prefixes: 3000 delimiters behind start codes still open. Dropping the first
  // byte of spsFirst leaves 00 00 01 67, which is taken as a length and refused.
  struct Case {
    char const* what;
    Bytes data;
    int code;   // 0: opens
    int type;
  } const cases[] = {
      {"00 00 00 01 67", spsFirst.annexB(), 0, 0},
      {"00 00 00 00 00 01 67", Bytes{0, 0} + spsFirst.annexB(), 0, 0},
      {"00 00 01 67: a length of 359", Bytes(spsFirst.annexB().begin() + 1, spsFirst.annexB().end()), 15,
       OpResult::WarningType},
      {"start codes, the SPS after an AUD", annexB, 0, 0},
      {"start codes, the SPS after 3000 AUDs", [&] {
         Stream s;
         for (int i = 0; i < 3000; ++i) s.aud();
         return s.annexB() + annexB;
       }(), 0, 0},
      {"a file of nothing but an SPS", Bytes{0, 0, 0, 1, 0x67} + avctest::escape(sps.rbsp()), 0, 0},
      {"length prefixes, the SPS as unit 1000", others(999) + spsUnit, 0, 0},
      {"length prefixes, the SPS as unit 1001", others(1000) + spsUnit, 15, OpResult::ErrorType},
      {"length prefixes, a unit over 1 MiB before the SPS", aud + bigUnit + spsUnit, 15, OpResult::WarningType},
      {"length prefixes, an SPS over 1 MiB", aud + be32(0x100100) + Bytes{0x67} + sps.rbsp() +
                                                 Bytes(0x100100 - 1 - sps.rbsp().size(), 0),
       0, 0},
      {"length prefixes, a length of 0", aud + be32(0) + spsUnit, 15, OpResult::WarningType},
      {"length prefixes, a unit of length 1", aud + be32(1) + Bytes{0x0A} + spsUnit, 0, 0},
      {"no start code", Bytes(3000, 0xFF) + Bytes{0, 0, 0}, 15, OpResult::WarningType},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = file("open.h264", c.data);
    OpResult r;
    Movie m(openAvc(path, r));
    if (c.code == 0) {
      ASSERT_NE(m.get(), nullptr) << vxtest::str(r.getNote() ? r.getNote()->toString() : AutoPtr<char>());
      EXPECT_TRUE(r);
      // The size has to come out the same however the SPS was reached, so each accepted form is
      // held to the same 1920 by 1080.
      EXPECT_EQ(m.track().getWidth(), 1920u);
      EXPECT_EQ(m.track().getHeight(), 1080u);
      continue;
    }
    EXPECT_EQ(m.get(), nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.getCode(), c.code);
    EXPECT_EQ(r.getType(), c.type);
    EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "AVC");
    // Only the error carries a note that is checked, and its text ends with the path, so the
    // expected string is built for each run. The note is read before discard() is called.
    if (c.type == OpResult::ErrorType) {
      EXPECT_STREQ(r.getNote()->getMessage(), ("cannot find sequence header after 1000 NAL units in " + path).c_str());
    }
    r.discard();
  }
  // An empty file has neither a start code nor a length to read. The test asks for a null object
  // and a failed result, without fixing the code.
  OpResult empty;
  EXPECT_EQ(openAvc(file("empty.h264", Bytes()), empty), nullptr);
  EXPECT_FALSE(empty);
  empty.discard();
}

TEST_F(AvcMediaObjTest, ClipFromSps) {
  // sampleRate divided by ticks is the frame rate: 2997/100 is 29.97 and 600/24 is 25. A rate with
  // no MediaVideoRate of its own is expected as 1/1.
  struct Case {
    char const* what;
    SpsSpec sps;
    unsigned width, height;
    MediaVideoScanType scan;
    MediaVideoRate rate;
    unsigned sampleRate, ticks;
    SequenceCodingType coding;
    MediaChromaSample chroma;
  };
  // With frameMbsOnly clear a map unit covers 32 lines, so 33 + 1 units give 1088. In 4:2:0 one
  // crop step is then 4 lines: cropBottom 2 removes 8 and gives 1080, 4 removes 16 and gives 1072.
  // Uncropped 1088 is still expected to be reported as 1080.
  auto interlaced = [](unsigned cropBottom) {
    SpsSpec s;
    s.frameMbsOnly = false;
    s.heightMapUnitsMinus1 = 33;
    s.crop = cropBottom != 0;
    s.cropBottom = cropBottom;
    return s;
  };
  // 79 + 1 macroblocks of 16 make 1280 and 44 + 1 make 720. A frame lasts two timing units, so the
  // rate is 60000 / (2 * 1001), or 29.97. The later specs are copies, so a change here reaches
  // them as well.
  SpsSpec p720;
  p720.widthMbsMinus1 = 79;
  p720.heightMapUnitsMinus1 = 44;
  p720.vui = p720.timing = true;
  p720.numUnits = 1001;
  p720.timeScale = 60000;
  // 50 / (2 * 1) is 25 Hz. Having no reference frames is what makes the clip intra; profile 122 is
  // High 4:2:2, which permits chroma 2.
  SpsSpec pal = p720;
  pal.numUnits = 1;
  pal.timeScale = 50;
  pal.refFrames = 0;
  pal.chroma = 2;
  pal.profile = 122;
  SpsSpec odd = p720;
  odd.numUnits = 1;
  odd.timeScale = 25;
  SpsSpec notFixed = pal;
  notFixed.fixedRate = false;
  std::vector<Case> const cases = {
      {"crop 4 of 1088 interlaced lines", interlaced(4), 1920, 1072, scanInterlaced, videoRate2997, 2997, 100,
       sequenceLongGop, chroma420},
      {"crop 2", interlaced(2), 1920, 1080, scanInterlaced, videoRate2997, 2997, 100, sequenceLongGop, chroma420},
      {"1088 without cropping", interlaced(0), 1920, 1080, scanInterlaced, videoRate2997, 2997, 100,
       sequenceLongGop, chroma420},
      {"720p, VUI 1001/60000", p720, 1280, 720, scanProgressive, videoRate2997, 2997, 100, sequenceLongGop,
       chroma420},
      {"VUI 1/50, intra 4:2:2", pal, 1280, 720, scanProgressive, videoRate25, 600, 24, sequenceIntra, chroma422},
      {"VUI 1/25: 12.5 Hz", odd, 1280, 720, scanProgressive, videoRateUnknown, 1, 1, sequenceLongGop, chroma420},
      // x264's default: the timing holds the rate though the flag is clear.
      {"timing not fixed", notFixed, 1280, 720, scanProgressive, videoRate25, 600, 24, sequenceIntra, chroma422},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    OpResult r;
    Movie m(openAvc(file("sps.h264", simpleStream(c.sps, 4).annexB()), r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m.track().getWidth(), c.width);
    EXPECT_EQ(m.track().getHeight(), c.height);
    EXPECT_EQ(m.track().getType(), dataTypeVideo);
    EXPECT_EQ(m.track().getAspectRatio(), aspect16x9);
    EXPECT_EQ(m.clip().getVscan(), c.scan);
    EXPECT_EQ(m.clip().getSampleRate(), c.sampleRate);
    EXPECT_EQ(m.clip().getTicksPerSample(), c.ticks);
    EXPECT_EQ(m.clip().getSequenceCoding(), c.coding);
    EXPECT_EQ(m.clip().getChroma(), c.chroma);
    EXPECT_EQ(m.clip().getChannels(), 1u);
    EXPECT_EQ(m.clip().getContainer(), containmentEmbedded);
    // The same SPS is decoded a second time straight from its payload, so the static rate
    // detection is tested apart from the file reader and from the clip built on it.
    Bytes rbsp = c.sps.rbsp();
    avctest::Stream parse(Bytes(rbsp.begin(), rbsp.end()));
    AvcParse::Seq_parameter_set_rbsp decoded;
    decoded.decode(parse.bcp());
    EXPECT_EQ(AvcMediaClipDesc::detectVideoRate(decoded), c.rate);
    // Only the spec named odd has this time scale. 25 / 2 is 12.5, which 16 fraction bits hold
    // exactly, so the values can be compared for equality.
    if (c.sps.timeScale == 25) {
      EXPECT_EQ(AvcMediaClipDesc::detectFrameRate(decoded), FixedPoint<16u>(12.5));
    }
  }

  // A long-GOP stream at 25 Hz averaging 240,000 bits a frame.
  SpsSpec gop = pal;
  // One reference frame turns the intra spec into a long GOP, and profile 100 with chroma 1 makes
  // it plain 4:2:0 High. The timing of 25 Hz is kept from pal.
  gop.refFrames = 1;
  gop.profile = 100;
  gop.chroma = 1;
  Bytes data = avcmediatest::fixedSizeSamples(12, 30000, {0}, gop);
  OpResult r;
  Movie m(openAvc(file("gop.h264", data), r));
  ASSERT_NE(m.get(), nullptr);
  // 30000 bytes are 240,000 bits, and 25 such frames a second make 6,000,000. The largest sample
  // is expected at 1.4 times the average, 336,000 bits, and the time scale at 100 times the rate,
  // 2500.
  EXPECT_EQ(m.lookup().getAvgBitrate(videoRate25), 6000000u);
  EXPECT_EQ(m.clip().getBitrate(), 6000000u);
  EXPECT_EQ(m.clip().getBitsPerUnit(), 240000u);
  EXPECT_EQ(m.clip().getMaxBitsPerSample(), 336000u);
  EXPECT_EQ(m->getDesc().timeScale, 2500u);
  EXPECT_EQ(m->getDesc().fileType, fileTypeAvc);
  EXPECT_FALSE(m->getDesc().writable);
  EXPECT_EQ(m->getDesc().encoding, encodingAvc);
}

TEST_F(AvcMediaObjTest, ParametersTracksAndProperties) {
  // The initialiser and check.
  MediaClipParam p;
  ASSERT_TRUE(AvcMediaClipDesc::initVideo(p, encodingAvc, videoRate2997));
  EXPECT_EQ(p.sampleRate, 2997u);
  EXPECT_EQ(p.ticksPerSample, 100u);
  EXPECT_TRUE(AvcMediaClipDesc::checkParam(p));
  // 3000 over the 100 ticks already set would be 30 Hz, while the parameters were initialised for
  // 29.97. The check has to refuse a sample rate changed on its own.
  p.sampleRate = 3000;
  EXPECT_FALSE(AvcMediaClipDesc::checkParam(p));
  MediaClipParam film;
  // An unknown encoding is accepted as AVC, but a different one, such as MPEG below, is refused.
  // 23976 over 1000 ticks keeps the film rate in whole numbers.
  EXPECT_TRUE(AvcMediaClipDesc::initVideo(film, encodingUnknown, videoRate23976));
  EXPECT_EQ(film.sampleRate, 23976u);
  EXPECT_EQ(film.ticksPerSample, 1000u);
  MediaClipParam mpeg;
  EXPECT_FALSE(AvcMediaClipDesc::initVideo(mpeg, encodingMpeg, videoRate25));
  EXPECT_FALSE(AvcMediaClipDesc::initAudio(mpeg, encodingAvc, videoRate25, 48000, 16, 2));
  for (AvcParse::Nal_unit_type t : {AvcParse::nalSlice, AvcParse::nalSliceDataB, AvcParse::nalSliceIdr})
    EXPECT_TRUE(isVclNalUnit(t));
  for (AvcParse::Nal_unit_type t : {AvcParse::nalUnspecified, AvcParse::nalSei, AvcParse::nalSliceAux})
    EXPECT_FALSE(isVclNalUnit(t));

  // A writer: one video track, once.
  std::string path = dir / "out.h264";
  OpResult r;
  Movie w(AvcMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeAvc, true, BasicIOTypes::lgStripe,
                                      nullptr));
  ASSERT_NE(w.get(), nullptr);
  EXPECT_EQ(w->getNumTracks(), 0u);
  // The track object exists before createTrack, though the count is still 0, and the index does
  // not select: 5 gives the same track as 0. Clips behave the same way.
  EXPECT_EQ(w->getTrack(5u), w->getTrack(0u));
  EXPECT_EQ(w.track().getClip(3), w.track().getClip(0));
  std::vector<MediaFileType> types;
  w->getAllowedFileTypes(dataTypeAudio, types);
  EXPECT_TRUE(types.empty());
  w->getAllowedFileTypes(dataTypeVideo, types);
  EXPECT_EQ(types, std::vector<MediaFileType>{fileTypeAvc});
  MediaPropertyList const* props = w.track().getProperties();
  // All ones is the prefix value before parameters have been given. The properties can be read at
  // this stage too, and the counts and the decode delay start at 0.
  EXPECT_EQ(props->get(MediaPropertyEnum::propAvcNalUnitPrefix)->uintValue(), 0xFFFFFFFFu);
  for (auto id : {MediaPropertyEnum::propPPictCount, MediaPropertyEnum::propBPictCount,
                  MediaPropertyEnum::propDecodeDelay, MediaPropertyEnum::propLevelAndProfile})
    EXPECT_EQ(props->get(id)->uintValue(), 0u) << id;

  MediaClipParam audio;
  audio.dataType = dataTypeAudio;
  OpResult refused;
  EXPECT_EQ(w->createTrack(audio, refused), nullptr);
  EXPECT_STREQ(refused.getNote()->getMessage(), "unable to create track");
  refused.discard();
  MediaClipParam video;
  ASSERT_TRUE(AvcMediaClipDesc::initVideo(video, encodingAvc, videoRate2997));
  video.width = 1920;
  // 1088 is the coded height. The track is expected to report 1080, as it does for a file whose
  // SPS has no cropping.
  video.height = 1088;
  video.vscan = scanInterlaced;
  video.fileType = fileTypeMov;
  video.sequenceCoding = sequenceLongGop;
  OpResult made;
  // createTrack hands back the track that w.track() already named and raises the count to 1. The
  // second call, with the same valid parameters, is refused because the one track is taken.
  ASSERT_EQ(w->createTrack(video, made), &w.track());
  EXPECT_TRUE(made);
  EXPECT_EQ(w->getNumTracks(), 1u);
  EXPECT_EQ(w.track().getHeight(), 1080u);
  EXPECT_EQ(w.track().getAspectRatio(), aspect16x9);
  EXPECT_EQ(w->createTrack(video, refused), nullptr);
  EXPECT_STREQ(refused.getNote()->getMessage(), "unable to create track");
  refused.discard();
  EXPECT_EQ(w.track().getProperties()->get(MediaPropertyEnum::propAvcNalUnitPrefix)->uintValue(), 4u)
      << "QuickTime long GOP";

  // The prefix rule and the properties that follow the lookup.
  struct Prefix {
    MediaFileType type;
    SequenceCodingType coding;
    int named;   // -1: no property 14
    unsigned want;
  } const prefixes[] = {{fileTypeMov, sequenceLongGop, -1, 4},         {fileTypeMxf, sequenceLongGop, -1, 0},
                        {fileTypeMov, sequenceIntra, -1, 0xFFFFFFFFu}, {fileTypeMxf, sequenceIntra, 4, 4},
                        {fileTypeMov, sequenceLongGop, 0, 0}};
  // A named property wins over the rule: QuickTime long GOP gives 4 by itself but 0 when 0 is
  // named. Without one, long GOP gives 4 for QuickTime and 0 for MXF, and QuickTime intra gives
  // all ones. The same track is set again for each row, so a value left over from the row before
  // would show.
  for (Prefix const& x : prefixes) {
    MediaClipParam q(video);
    q.fileType = x.type;
    q.sequenceCoding = x.coding;
    if (x.named >= 0) q.setParam(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, static_cast<unsigned>(x.named)));
    w.track().setParam(q).discard();
    EXPECT_EQ(w.lookup().getNalUnitPrefix(), x.want) << x.type << " " << x.coding << " " << x.named;
    EXPECT_EQ(w.track().getProperties()->get(MediaPropertyEnum::propAvcNalUnitPrefix)->uintValue(), x.want);
  }
  // The delay is set on the lookup alone and then read through the track's properties, so the list
  // has to fetch the current value rather than one taken when the track was made.
  w.lookup().setDecodeDelay(3);
  EXPECT_EQ(w.track().getProperties()->get(MediaPropertyEnum::propDecodeDelay)->uintValue(), 3u);
  // The track hands out its list as const, so the cast is needed to reach set(). An id that the
  // list does not take is answered with a warning of code 2.
  AvcMediaProperties& list = const_cast<AvcMediaProperties&>(
      static_cast<AvcMediaProperties const&>(*w.track().getProperties()));
  OpResult unknown = list.set(MediaProperty(MediaPropertyEnum::propVbiMask, 1u));
  EXPECT_EQ(unknown.getCode(), 2);
  EXPECT_EQ(unknown.getType(), OpResult::WarningType);
  unknown.discard();
  MediaClipParam sd(video);
  // The width stays 1920 from the copied parameters. 1920 by 576 with a default aspect ratio must
  // be reported as unknown, not as the 16:9 found for 1080 lines.
  sd.height = 576;
  sd.aspect = AspectRatio();
  Movie w2(AvcMediaObj::openMemWriter(fileTypeAvc, r));
  ASSERT_NE(w2.get(), nullptr);
  w2.track().setParam(sd).discard();
  EXPECT_EQ(w2.track().getAspectRatio(), aspectUnknown);
  EXPECT_EQ(w2->getDesc().standard, videoRate2997);
  EXPECT_EQ(w2->getDesc().timeScale, 2997u);
  EXPECT_TRUE(w2->getDesc().writable);
  EXPECT_EQ(w2.clip().getSampleRate(), 2997u);

  // The clip's length grows unless forced; one edit.
  AvcMediaClipDesc& clip = w.clip();
  clip.update(200, false);
  // 100 after 200 leaves the length at 200; only the forced call below brings it down. The edit is
  // checked afterwards to follow the clip's length, and its index, like that of the track, does
  // not select.
  clip.update(100, false);
  EXPECT_EQ(clip.getLength(), 200u);
  clip.update(100, true);
  EXPECT_EQ(clip.getLength(), 100u);
  EXPECT_EQ(clip.getNumEdits(), 1u);
  EXPECT_EQ(clip.getEdit(5), clip.getEdit(0));
  EXPECT_EQ(clip.getEdit(0)->getLength(), 100u);
  // Forces the length back to 0, so the black frame checks below start from an empty clip.
  clip.update(0, true);

  // No proxy black frame of the clip's size: warning 1, and no fills made
  // of black frames.
  MediaSampleBuf buf(clip);
  OpResult black = w->getBlack(1, buf);
  EXPECT_EQ(black.getCode(), 1);
  EXPECT_EQ(black.getType(), OpResult::WarningType);
  black.discard();
  EXPECT_FALSE(clip.fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(100), false));
  EXPECT_FALSE(clip.fillFwdRepeat(buf));
  EXPECT_FALSE(clip.fillBakRepeat(buf));
}

TEST_F(AvcMediaObjTest, WriterClipsAndRecording) {
  struct Case {
    char const* what;
    unsigned bitrate;
    SequenceCodingType coding;
    unsigned bitsPerUnit, maxBits;   // 0: as given
    bool handler;
    // The two intra sizes differ by 512 bytes, the SPS/PPS block. Sample 0 is recorded without it
    // and stored with it, 232448 to 232960; sample 1 is recorded with it and stored without it. In
    // the case with no mode the sizes pass through unchanged.
    std::vector<unsigned> recorded, stored;
  } const cases[] = {
      {"AVC-Intra 50 by bit rate", 54000000, sequenceIntra, 8 * 232448, 8 * 232960, true,
       {232448, 232960, 232448}, {232960, 232448, 232448}},
      {"40 Mbit/s: no mode", 40000000, sequenceLongGop, 0, 0, false, {1000, 2000, 1500}, {1000, 2000, 1500}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A file per case: a writer never replaces the one before.
    std::string path = dir / (std::to_string(c.bitrate) + ".h264");
    OpResult r;
    Movie w(AvcMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeAvc, true,
                                        BasicIOTypes::lgStripe, nullptr));
    ASSERT_NE(w.get(), nullptr);
    MediaClipParam p;
    ASSERT_TRUE(AvcMediaClipDesc::initVideo(p, encodingAvc, videoRate2997));
    p.width = 1440;
    p.height = 1080;
    p.vscan = scanInterlaced;
    p.bitrate = c.bitrate;
    // Both values are deliberately unlike anything derived. 12345 must be replaced by the figure
    // computed from the bit rate, while 23456 survives only when no AVC-Intra mode sets the sample
    // size.
    p.bitsPerUnit = 12345;
    p.maxBitsPerSample = 23456;
    p.sequenceCoding = c.coding;
    OpResult made;
    ASSERT_NE(w->createTrack(p, made), nullptr);
    // createTrack alone does not choose a mode. The handler appears with createClip, and only when
    // the bit rate and coding match an AVC-Intra mode.
    EXPECT_EQ(w.lookup().getAvciBufHandler(), nullptr);
    MediaClipDesc* clip = w.track().createClip(p, made);
    ASSERT_EQ(clip, &w.clip());
    // The clip's bits per unit follow from its bit rate; the frame size
    // reaches the lookup as its fixed sample size.
    EXPECT_EQ(clip->getBitsPerUnit(), static_cast<unsigned>(static_cast<unsigned long long>(clip->getBitrate()) * 100 /
                                                            2997));
    EXPECT_EQ(clip->getMaxBitsPerSample(), c.maxBits ? c.maxBits : 23456u);
    // The lookup counts bytes: 8 * 232448 bits become 232448. Without a mode the fixed size must
    // stay 0, so the 12345 given in the parameters must not reach it.
    EXPECT_EQ(w.lookup().getFixedSize(), c.bitsPerUnit / 8);
    if (c.handler) {
      // The nominal 54 Mbit/s only selects the mode. The clip then carries the mode's actual rate,
      // which the bits per unit checked above were computed from.
      EXPECT_EQ(clip->getBitrate(), getAvciMode(profileHigh10, 1080u, videoRate2997, scanInterlaced)->actualBitrate());
    } else {
      EXPECT_EQ(clip->getBitrate(), c.bitrate);
    }
    EXPECT_EQ(w.lookup().getAvciBufHandler() != nullptr, c.handler);
    EXPECT_EQ(w.lookup().getAvciLayout(), c.handler ? AvcMediaLookup::FixedPlain : AvcMediaLookup::Undecided);
    OpResult again;
    EXPECT_EQ(w.track().createClip(p, again), nullptr);
    EXPECT_EQ(again.getCode(), 2);
    again.discard();
    // Runs over the stored sizes, not the recorded ones, because each sample must start where the
    // last one ended in the file. The intra case expects 0, 232960 and 465408.
    unsigned long long offset = 0;
    for (unsigned i = 0; i < c.recorded.size(); ++i) {
      MediaSampleInMovie where;
      OpResult added;
      ASSERT_TRUE(w.track().addSamples(MediaRecordReq(i, 1, SampleInfo(codingI, 14, c.recorded[i])), where, added));
      EXPECT_EQ(where.chunks[0].offset, offset) << i;
      EXPECT_EQ(where.chunks[0].size, c.stored[i]) << i;
      EXPECT_EQ(w.lookup().getEntry(i).fileOffset, offset) << i;
      offset += c.stored[i];
    }
    EXPECT_EQ(w.clip().getLength(), c.recorded.size());
  }
  // A reader's clip is not given out.
  OpResult r;
  Movie m(openAvc(file("in.h264", simpleStream(SpsSpec(), 3).annexB()), r));
  ASSERT_NE(m.get(), nullptr);
  MediaClipParam p;
  OpResult refused;
  EXPECT_EQ(m.track().createClip(p, refused), nullptr);
  EXPECT_EQ(refused.getCode(), 5);
  refused.discard();
}

// Collects read completions.
class Sink {
public:
  struct Notice {
    std::string bytes;
    bool hasBuffer;
    int error;
    void const* tag;
  };
  Sink() : anchor(*this, &Sink::done) {}
  // The bytes are copied out and the buffer freed here, since the callback receives the buffer to
  // keep. hasBuffer is noted separately because an empty string alone would not tell a missing
  // buffer from an empty one. The lock covers only the list, which completion threads and the test
  // share.
  bool done(BasicIOTypes::ReadNotify const& n) {
    Notice got{avcmediatest::bytesOf(n.obuf), n.obuf != nullptr, n.error, n.tag};
    obufFree(n.obuf);
    std::lock_guard<std::mutex> l(mu);
    notices.push_back(got);
    cv.notify_all();
    return true;
  }
  // The count is tested under the lock, so completions that came in before the wait are not
  // missed. The limit of 20 seconds turns a lost completion into a failed test instead of a hang.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(20), [&] { return notices.size() >= n; });
  }
  std::vector<Notice> all() {
    std::lock_guard<std::mutex> l(mu);
    return notices;
  }
  // The tag is an address that comes back unchanged in the notice, so a test can tell which
  // request was answered. The sink has to outlive the reads it hands its anchor to.
  MediaReadReq request(MediaSampleInMovie const& s, void const* tag) const { return MediaReadReq(anchor, 0, tag, false, false, s); }

  BridgeAnchor<Sink, BasicIOTypes::ReadNotify const&, bool> anchor;

private:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Notice> notices;
};

// A file whose asynchronous reads can fail or come back short.
class FaultyFile : public FsFileIO {
public:
  enum Fault { none, failed, shortData };
  explicit FaultyFile(std::string const& path) : FsFileIO("avctest", path.c_str(), BasicIOTypes::ro) {}
  // The faults complete on the calling thread, before read returns, and still return true: the
  // request counts as accepted and its outcome arrives only through the hook. Overriding this
  // overload would hide the others, hence the using declaration below.
  bool read(ReadReq const& req) override {
    if (fault == failed) {
      req.hook->callCb(BasicIOTypes::ReadNotify(req.tag, 5));
      return true;
    }
    if (fault == shortData) {
      req.hook->callCb(BasicIOTypes::ReadNotify(avcmediatest::obufOf("abc"), req.tag));
      return true;
    }
    return FsFileIO::read(req);
  }
  using FsFileIO::read;
  std::atomic<Fault> fault{none};
};

// A file whose asynchronous reads complete on a thread of its own, so that
// completions run while the caller goes on.
class ThreadedFile : public FsFileIO {
public:
  explicit ThreadedFile(std::string const& path)
      : FsFileIO("avctest", path.c_str(), BasicIOTypes::ro), worker([this] { run(); }) {}
  // stop is set under the lock so that the worker cannot miss it between testing its condition and
  // going to sleep. The join comes before the members are destroyed, and the worker first delivers
  // what is still queued.
  ~ThreadedFile() override {
    {
      std::lock_guard<std::mutex> l(mu);
      stop = true;
    }
    cv.notify_all();
    worker.join();
  }
  bool read(ReadReq const& req) override {
    // The file is read here on the caller's thread, and only the completion is deferred, so the
    // job needs nothing from the request's buffers later. A read error returns false and queues
    // nothing; a short read is cut to the bytes it got.
    std::string bytes(req.size, '\0');
    int got = FsFileIO::read(req.offset, &bytes[0], static_cast<int>(req.size));
    if (got < 0) return false;
    bytes.resize(static_cast<size_t>(got));
    std::lock_guard<std::mutex> l(mu);
    queue.push_back({req.hook, req.tag, bytes});
    cv.notify_all();
    return true;
  }
  using FsFileIO::read;

private:
  struct Job {
    KeptHook<BridgeHook<BasicIOTypes::ReadNotify const&, bool>> hook;
    void const* tag;
    std::string bytes;
  };
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> l(mu);
        // The wait ends on stop or on work, but the thread returns only when the queue is empty,
        // so stopping never drops a completion. Jobs leave from the front, in the order they were
        // requested.
        cv.wait(l, [&] { return stop || !queue.empty(); });
        if (queue.empty()) return;
        job = queue.front();
        queue.erase(queue.begin());
      }
      // Called after the lock is released, so that other threads can queue reads while a
      // completion runs, and a completion that itself starts a read does not deadlock.
      job.hook->callCb(BasicIOTypes::ReadNotify(avcmediatest::obufOf(job.bytes), job.tag));
    }
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Job> queue;
  bool stop = false;
  // Declared last because members are initialised in order: the thread starts running at once and
  // uses the mutex, the condition, the queue and the stop flag.
  std::thread worker;
};

// AU0: AUD, SPS of 30 bytes, PPS of 8, IDR; AU1: AUD and an I slice, 1000
// bytes in all; AU2: AUD, P.
struct InjectionStream {
  InjectionStream() {
    SpsSpec sps;
    Bytes spsRbsp = sps.rbsp();
    // 4 bytes of start code, 1 of header and 25 of payload make the 30-byte unit; the PPS needs 3
    // for its 8. The filler is not zero, so it adds no escape bytes that would change these sizes.
    spsRbsp.resize(25, 0xA5);
    Bytes ppsRbsp = Bits().ue(0).ue(0).u(1, 0).u(1, 0).ue(0).trailing().bytes();
    ppsRbsp.resize(3, 0xA5);
    st.aud();
    size_t spsAt = st.nal(0x67, spsRbsp);
    size_t ppsAt = st.nal(0x68, ppsRbsp);
    SliceSpec idr;
    idr.idr = true;
    size_t idrAt = st.slice(idr, sps);
    // The offsets returned for the units mark where their start codes begin, so each piece cut out
    // here runs from its own start code up to the next unit's.
    Bytes const& b = st.annexB();
    spsUnit = std::string(b.begin() + static_cast<long>(spsAt), b.begin() + static_cast<long>(ppsAt));
    ppsUnit = std::string(b.begin() + static_cast<long>(ppsAt), b.begin() + static_cast<long>(idrAt));
    au1 = st.size();
    st.aud();
    SliceSpec i;
    i.frameNum = 1;
    i.pocLsb = 2;
    // The delimiter takes 6 bytes and the slice's start code and header 5, which leaves 989 for
    // the payload so that the access unit is exactly 1000 bytes.
    i.padTo = 1000 - 6 - 5;
    st.slice(i, sps);
    SliceSpec p;
    p.sliceType = 0;
    p.frameNum = 2;
    p.pocLsb = 4;
    st.aud();
    st.slice(p, sps);
    Bytes const& all = st.annexB();
    fileBytes = std::string(all.begin() + static_cast<long>(au1), all.begin() + static_cast<long>(au1) + 1000);
    // The parameter sets go after the delimiter, which has to stay first in its access unit: 6 +
    // 30 + 8 + 994 bytes make 1038.
    injected = fileBytes.substr(0, 6) + spsUnit + ppsUnit + fileBytes.substr(6);
  }
  Stream st;
  std::string spsUnit, ppsUnit, fileBytes, injected;
  size_t au1 = 0;
};

TEST_F(AvcMediaObjTest, Injection) {
  InjectionStream s;
  ASSERT_EQ(s.spsUnit.size(), 30u);
  ASSERT_EQ(s.ppsUnit.size(), 8u);
  std::string path = file("inject.h264", s.st.annexB());
  OpResult r;
  Movie m(openAvc(path, r));
  ASSERT_NE(m.get(), nullptr);
  AvcMediaLookup const& l = m.lookup();
  ASSERT_EQ(l.getNumEntries(), 3u);
  // The offset marks the place for the parameter sets, just after the 6-byte delimiter. bytes is
  // what the file holds and size() what a reader receives: 1000 + 30 + 8.
  ASSERT_EQ(l.getEntry(1).spsPpsOffset, 6u);
  ASSERT_EQ(l.getEntry(1).bytes, 1000u);
  ASSERT_EQ(l.getEntry(1).size(), 1038u);

  // The placement: the delimiter, SPS and PPS as its prefix, the rest of
  // the sample where the file holds it.
  MediaSampleInMovie where;
  OpResult placed;
  ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(1, 1, MediaAgent(), false, false), where, placed));
  ASSERT_TRUE(where.hasPrefix());
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(where.prefix), where.prefixSize), s.injected.substr(0, 44));
  EXPECT_EQ(where.numChunks, 1u);
  EXPECT_EQ(where.chunks[0].offset, s.au1 + 6);
  EXPECT_EQ(where.chunks[0].size, 994u);
  EXPECT_EQ(where.info.getSize(), 1038u);

  // Into memory and into a platform buffer: the same 1,038 bytes.
  std::string const stored = s.fileBytes.substr(6);
  std::string inMemory = stored;
  MediaIoBuf mem(reinterpret_cast<unsigned char*>(&inMemory[0]), static_cast<unsigned>(inMemory.size()));
  ASSERT_TRUE(l.insertPrefix(where, mem));
  // The result is read through mem and not from inMemory, because 1038 bytes do not fit the
  // 994-byte string the buffer was first given.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mem.getMem()), mem.size()), s.injected);
  vendrix_OBUF* ob = avcmediatest::obufOf(stored);
  ASSERT_TRUE(l.insertPrefix(where, ob));
  EXPECT_EQ(avcmediatest::bytesOf(ob), s.injected);
  obufFree(ob);

  // Bytes that are not the chunk's (a short read, or the whole sample with
  // its delimiter): error 2, the buffer unchanged.
  for (std::string const& data : {stored.substr(0, 5), s.fileBytes}) {
    SCOPED_TRACE(data.size());
    std::string copy = data;
    MediaIoBuf in(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()));
    OpResult e1 = l.insertPrefix(where, in);
    EXPECT_EQ(e1.getCode(), 2);
    EXPECT_EQ(e1.getType(), OpResult::ErrorType);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(in.getMem()), in.size()), data);
    e1.discard();
    vendrix_OBUF* o = avcmediatest::obufOf(data);
    OpResult e2 = l.insertPrefix(where, o);
    EXPECT_EQ(e2.getCode(), 2);
    EXPECT_EQ(avcmediatest::bytesOf(o), data);
    e2.discard();
    obufFree(o);
  }
}

TEST_F(AvcMediaObjTest, SampleReads) {
  InjectionStream s;
  std::string path = file("reads.h264", s.st.annexB());
  // The plain pointer is kept to switch faults on later, while the reference f keeps the file
  // alive until the end of the test.
  FaultyFile* faulty = new FaultyFile(path);
  AutoRefPtr<BasicFileIO> f(faulty);
  f->open();
  OpResult r;
  Movie m(AvcMediaObj::openReader(f, r));
  ASSERT_NE(m.get(), nullptr);
  std::string all = avcmediatest::str(s.st.annexB());
  for (unsigned sample : {0u, 1u, 2u}) {
    SCOPED_TRACE(sample);
    MediaSampleInMovie where;
    OpResult placed;
    ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(sample, 1, MediaAgent(), false, false), where, placed));
    AvcMediaLookup::PerSample const& e = m.lookup().getEntry(sample);
    std::string want = sample == 1 ? s.injected : all.substr(e.fileOffset, e.bytes);
    EXPECT_EQ(where.hasPrefix(), sample == 1);
    MediaIoBuf buf;
    ASSERT_TRUE(m->vsRead(where, buf));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.getMem()), buf.size()), want);
    Sink sink;
    int tag = 0;
    ASSERT_TRUE(m->vaRead(sink.request(where, &tag)));
    ASSERT_TRUE(sink.waitFor(1));
    std::vector<Sink::Notice> got = sink.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, want);
    EXPECT_EQ(got[0].error, 0);
    EXPECT_EQ(got[0].tag, &tag);
  }
  // A failed read and a failed injection reach the caller once, with its
  // own user data: the failure status, or status 12 without a buffer.
  MediaSampleInMovie marked;
  OpResult placed;
  // Placed while the file still reads correctly, so that the faults switched on below affect only
  // the sample read itself.
  ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(1, 1, MediaAgent(), false, false), marked, placed));
  for (FaultyFile::Fault fault : {FaultyFile::failed, FaultyFile::shortData}) {
    SCOPED_TRACE(fault);
    faulty->fault = fault;
    Sink sink;
    int tag = 0;
    vxtest::LogCapture log;
    ASSERT_TRUE(m->vaRead(sink.request(marked, &tag)));
    ASSERT_TRUE(sink.waitFor(1));
    std::vector<Sink::Notice> got = sink.all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].hasBuffer);
    // The file's own status 5 is passed on as it is, whereas a short read succeeds in the file and
    // fails only when the prefix is inserted, which gives 12. The log then names the sizes: 3
    // bytes against 994.
    EXPECT_EQ(got[0].error, fault == FaultyFile::failed ? 5 : 12);
    EXPECT_EQ(got[0].tag, &tag);
    if (fault == FaultyFile::shortData) {
      EXPECT_TRUE(log.has("3 bytes read for a sample of 994 behind a 44-byte prefix")) << log.text();
    }
  }
  faulty->fault = FaultyFile::none;
}

TEST_F(AvcMediaObjTest, CompletionsInjectWhileTheIndexGrows) {
  // Marked samples read asynchronously while the caller goes on indexing:
  // each completion takes its sample's SPS and PPS from an index that
  // another thread keeps growing.
  InjectionStream parts;
  SpsSpec sps;
  Stream st;
  // Takes over the first access unit, the only one with an SPS and PPS. The pictures appended
  // after it have none of their own, so each needs them injected.
  st.raw(Bytes(parts.st.annexB().begin(), parts.st.annexB().begin() + static_cast<long>(parts.au1)));
  std::vector<size_t> starts;
  unsigned const count = 400;
  for (unsigned i = 1; i < count; ++i) {
    starts.push_back(st.size());
    st.aud();
    SliceSpec s;
    s.frameNum = i % 16;
    s.pocLsb = (2 * i) % 256;
    // Sizes run from 100 to 149 and repeat only after 50 pictures, so a completion that is given a
    // neighbour's bytes shows up in the comparison.
    s.padTo = 100 + i % 50;
    st.slice(s, sps);
  }
  std::string all = avcmediatest::str(st.annexB());
  // Only the first samples are indexed at open, so that the index grows.
  vxtest::DebugValue firstOnly(CodecMediaUtil::esCountAtOpenMiB, 0);
  AutoRefPtr<BasicFileIO> threaded(new ThreadedFile(file("many.h264", st.annexB())));
  threaded->open();
  OpResult r;
  Movie m(AvcMediaObj::openReader(threaded, r));
  ASSERT_NE(m.get(), nullptr);
  // A guard for the test itself: were the whole file indexed at open, the reads below would no
  // longer run against a growing index.
  ASSERT_LT(m.lookup().getNumEntries(), count);
  Sink sink;
  // Sized once, so the element addresses stay valid as tags, and the distance from the first
  // element gives the sample number back.
  std::vector<int> tags(count);
  // Sample i ends where starts[i] begins, and the last sample has no such entry, so it is left
  // out. Samples 1 to 398 are read, count - 2 in all.
  for (unsigned i = 1; i + 1 < count; ++i) {
    MediaSampleInMovie where;
    OpResult placed;
    ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(i, 1, MediaAgent(), false, false), where, placed)) << i;
    ASSERT_TRUE(m->vaRead(sink.request(where, &tags[i]))) << i;
  }
  ASSERT_TRUE(sink.waitFor(count - 2));
  std::vector<Sink::Notice> got = sink.all();
  ASSERT_EQ(got.size(), count - 2);
  for (Sink::Notice const& n : got) {
    // Completions are matched by tag and not by position in the list. The number is checked for
    // range before it is used to index starts.
    unsigned i = static_cast<unsigned>(static_cast<int const*>(n.tag) - tags.data());
    ASSERT_TRUE(i >= 1 && i + 1 < count);
    std::string fileBytes = all.substr(starts[i - 1], starts[i] - starts[i - 1]);
    EXPECT_TRUE(n.bytes == fileBytes.substr(0, 6) + parts.spsUnit + parts.ppsUnit + fileBytes.substr(6)) << i;
  }
}

TEST_F(AvcMediaObjTest, SampleWrites) {
  // Without the AVC-Intra handler samples go to the file unchanged; with
  // it, sample 0 gets the SPS/PPS block.
  P2AvciMode const* mode = getAvciMode(profileHigh422, AvcParse::level41, videoRate2997, scanProgressive);
  ASSERT_NE(mode, nullptr);
  // The mode's packed black frame is inflated into a string of the unit's exact size and serves as
  // a real intra sample. It must be unpacked before the loop copies it.
  std::string frame(mode->naluSize(), '\0');
  ZlibManager inflater(static_cast<unsigned>(mode->blackSize), mode->black, mode->naluSize(),
                       reinterpret_cast<unsigned char*>(&frame[0]));
  ASSERT_TRUE(inflater.inflate());
  for (bool intra : {false, true}) {
    SCOPED_TRACE(intra ? "intra" : "long GOP");
    std::string path = dir / (intra ? "intra.h264" : "gop.h264");
    // The long GOP sample is not AVC data at all, which shows that without a handler the bytes are
    // written without being interpreted.
    std::string sample = intra ? frame : std::string(5000, 'x');
    {
      // The writer lives only in this inner block, so it is gone, with its asynchronous second
      // write, before the file is read back.
      OpResult r;
      Movie w(AvcMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeAvc, true,
                                          BasicIOTypes::lgStripe, nullptr));
      ASSERT_NE(w.get(), nullptr);
      MediaClipParam p;
      ASSERT_TRUE(AvcMediaClipDesc::initVideo(p, encodingAvc, videoRate2997));
      p.width = 1920;
      p.height = 1080;
      p.vscan = scanProgressive;
      p.bitrate = intra ? 111000000 : 8000000;
      p.sequenceCoding = intra ? sequenceIntra : sequenceLongGop;
      OpResult made;
      ASSERT_NE(w->createTrack(p, made), nullptr);
      ASSERT_NE(w.track().createClip(p, made), nullptr);
      EXPECT_EQ(w.lookup().getAvciBufHandler() != nullptr, intra);
      MediaSampleInMovie where;
      OpResult added;
      ASSERT_TRUE(w.track().addSamples(
          MediaRecordReq(0, 1, SampleInfo(codingI, 14, static_cast<unsigned>(sample.size()))), where, added));
      // Sample 0 goes through the synchronous write and sample 1 through the asynchronous one, so
      // both paths are covered. Each is added to the track first, because that call fills in the
      // place the write uses.
      MediaIoBuf buf(reinterpret_cast<unsigned char*>(&sample[0]), static_cast<unsigned>(sample.size()));
      ASSERT_TRUE(w->vsWrite(where, buf));
      MediaSampleInMovie second;
      ASSERT_TRUE(w.track().addSamples(
          MediaRecordReq(1, 1, SampleInfo(codingI, 14, static_cast<unsigned>(sample.size()))), second, added));
      ASSERT_TRUE(w->vaWrite(second, avcmediatest::obufOf(sample)));
      EXPECT_EQ(w.clip().getLength(), 2u);
    }
    std::string written = vxtest::readFile(path);
    if (!intra) {
      EXPECT_TRUE(written == sample + sample) << written.size();
      continue;
    }
    // Only sample 0 is longer by the block, so the file is one unit with it plus one without, and
    // sample 1 starts at withBlock.
    unsigned withBlock = mode->naluSize_withSPS_PPS();
    ASSERT_EQ(written.size(), static_cast<size_t>(withBlock) + mode->naluSize());
    EXPECT_TRUE(written.compare(0, 6, frame, 0, 6) == 0);
    // The block goes in after the 6-byte delimiter and takes 512 bytes, so the rest of the frame
    // continues at 6 + 512 = 518.
    EXPECT_TRUE(written.compare(518, frame.size() - 6, frame, 6, std::string::npos) == 0);
    EXPECT_TRUE(written.compare(withBlock, std::string::npos, frame) == 0);
  }
}

}  // namespace avcmediaobj_test
