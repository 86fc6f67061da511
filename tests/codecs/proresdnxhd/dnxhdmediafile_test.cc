// The DNxHD media object: header detection, readers of each coding, the
// compression-id property, writers and their rate rule, black frames, and
// files ffmpeg made.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "codecrw_testutil.h"
#include "codecs/proresdnxhd/dnxhdmediafile.h"
#include "codecs_testutil.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "obuftest.h"
#include "vxtest.h"

namespace dnxhdmediafile_test {


// Gives a test typed access to the one track and one clip of an opened DNxHD movie. Both accessors
// dereference what the object holds, so a writer needs createTrack() before track() and
// createClip() before clip(), and the tests assert that a movie opened before they use either.
class Movie : public codectest::OpenedMovie<DnxhdMediaObj> {
public:
  using OpenedMovie::OpenedMovie;
  DnxhdMediaTrackDesc& track() const { return *obj_->getDnxhdTrack(); }
  DnxhdMediaClipDesc& clip() const { return track().getDnxhdClip(); }
};

// Stores the low n bytes of v at offset at, highest byte first. For v = 1252 (0x4E4) and n = 4 the
// bytes are 00 00 04 E4. The string must already reach at + n, because the bytes are overwritten
// and nothing grows, and n may not exceed 4, or the shift would be as wide as v.
void putBe(std::string& s, size_t at, unsigned v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) s[at + i] = static_cast<char>(v >> (8 * (n - 1 - i)) & 0xFF);
}

// A frame header with the fields detection reads.
std::string header(unsigned cid, unsigned samples, unsigned lines, unsigned depthCode, bool interlaced) {
  // The remaining bytes stay zero, so a case depends on nothing but the fields set below. The
  // depth code sits in the top three bits of byte 33: 1 gives 0x20, 2 gives 0x40. Byte 34 differs
  // between the two scans in bit 0x04 alone.
  std::string h(64, '\0');
  putBe(h, 40, cid, 4);
  putBe(h, 24, lines, 2);
  putBe(h, 26, samples, 2);
  h[33] = static_cast<char>(depthCode << 5);
  h[34] = static_cast<char>(interlaced ? 0x84 : 0x80);
  return h;
}

// Goes straight to the DNxHD reader, with no detection of the file type before it. A refused file
// comes back as null and r then says why, so callers wrap the result in a Movie and check get()
// first.
MediaObj* openDnxhd(std::string const& path, OpResult& r) { return DnxhdMediaObj::openReader(codectest::openReadOnly(path), r); }

// A file of count frames of the coding, each starting with the header.
std::string file(int index, unsigned count, bool interlaced) {
  // The header describes what the tables hold for this index, except that an interlaced coding
  // names the lines of one field: 1080 becomes 540. A 10-bit coding gets depth code 2, others get
  // 1.
  std::string frame =
      header(DNxHD_compressionID[index], DNxHD_imageWidth[index],
             interlaced ? DNxHD_imageHeight[index] / 2 : DNxHD_imageHeight[index], DNxHD_bitDepth[index] == 10 ? 2 : 1,
             interlaced);
  // Padding to the exact frame size matters, since the reader derives the number of frames from
  // the file length. The filler is not decodable picture data, so these files serve placement and
  // detection and are not given to ffmpeg.
  frame.resize(DNxHD_frameSize[index], '\x22');
  std::string all;
  for (unsigned i = 0; i < count; ++i) all += frame;
  return all;
}

// Asks the clip's lookup for the single frame n. Whether it exists is reported through found, and
// the descriptor means something only when found is true. The result is discarded here because a
// miss past the last frame is an expected answer in these tests.
MediaSampleDesc place(Movie const& m, long long n, bool& found) {
  MediaSampleDesc sd;
  OpResult r;
  found = m.clip().getLookup()->getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), sd, r);
  r.discard();
  return sd;
}


// Feeds hand-made headers to findResolutionFromHeader and checks three outcomes: accepted,
// accepted with a logged warning, and refused. Index 0 stands for a refusal, so it cannot also
// name a coding.
TEST(DnxhdMediaObj, HeaderDetection) {
  struct Case {
    char const* name;
    unsigned cid, samples, lines, depthCode;
    bool interlaced;
    int index;
    bool warned;
    // A scan bit that disagrees with the coding is tolerated with a warning, but size and depth
    // must fit. CID 1242 passes with 540 or 1080 lines, because a header may count a field or the
    // whole picture, while progressive CID 1252 is refused at 360 lines, half of its 720.
    char const* why;   // what the refusal says
  } const cases[] = {
      {"1252 progressive", 1252, 1280, 720, 1, false, 9, false, ""},
      {"1252 with the interlace bit", 1252, 1280, 720, 1, true, 9, true, ""},
      {"1242 field of 540 lines", 1242, 1920, 540, 1, true, 5, false, ""},
      {"1242 of 1080 lines", 1242, 1920, 1080, 1, true, 5, false, ""},
      {"1242 without the interlace bit", 1242, 1920, 540, 1, false, 5, true, ""},
      {"1235 in 10 bits", 1235, 1920, 1080, 2, false, 1, false, ""},
      {"1235 in 8 bits", 1235, 1920, 1080, 1, false, 0, false, "8-bit samples are not CID 1235 (10-bit)"},
      {"1253", 1253, 1920, 1080, 1, false, 10, false, ""},
      {"1252 of 1920 samples", 1252, 1920, 720, 1, false, 0, false, "a 1920x720 picture is not CID 1252 (1280x720)"},
      {"1252 of 540 lines", 1252, 1280, 360, 1, false, 0, false, "a 1280x360 picture is not CID 1252 (1280x720)"},
      {"bit depth code 3", 1251, 1280, 720, 3, false, 0, false, "bit depth code 3 is not CID 1251 (8-bit)"},
      {"unknown id", 1234, 1920, 1080, 1, false, 0, false, "CID 1234 is not one of the DNxHD codings read"},
      {"DNxHR HQ", 1272, 1920, 1080, 1, false, 0, false, "CID 1272 is DNxHR"},
      {"DNxHR 444", 1270, 3840, 2160, 2, false, 0, false, "CID 1270 is DNxHR"},
      {"nothing", 0, 0, 0, 0, false, 0, false, "CID 0 is not one of the DNxHD codings read"},
  };
  for (Case const& c : cases) {
    std::string h = header(c.cid, c.samples, c.lines, c.depthCode, c.interlaced);
    // A fresh capture for each case keeps a warning from one header from counting for the next.
    // The check runs in both directions, so an unexpected warning fails the test too.
    vxtest::LogCapture log;
    OpResult r;
    int index = DnxhdMediaObj::findResolutionFromHeader(reinterpret_cast<unsigned char const*>(h.data()), r);
    EXPECT_EQ(index, c.index) << c.name;
    EXPECT_EQ(log.has("Warning: invalid DNxHD header\n"), c.warned) << c.name;
    // A refusal is a warning and not an error, with code 15 in the DNxHD subsystem. The note is
    // asserted to exist before its text is read, since the next check dereferences it.
    if (c.index == 0) {
      EXPECT_EQ(r.getType(), OpResult::WarningType) << c.name;
      EXPECT_EQ(r.getCode(), 15) << c.name;
      EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "DNxHD") << c.name;
      ASSERT_NE(r.getNote(), nullptr) << c.name;
      EXPECT_TRUE(vxtest::contains(r.getNote()->getText(), c.why)) << c.name << ": " << r.getNote()->getText();
    } else {
      EXPECT_TRUE(r) << c.name;
    }
    r.discard();
  }
  // A DNxHR stream as ffmpeg writes it is refused by name.
  if (vxtest::haveFfmpeg()) {
    std::string hr = codectest::fixture(
        "dnxhr_lb.dnxhd",
        "-f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 2 -c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p "
        "-f rawvideo");
    ASSERT_FALSE(hr.empty());
    OpResult refused;
    Movie none(openDnxhd(hr, refused));
    EXPECT_EQ(none.get(), nullptr);
    ASSERT_NE(refused.getNote(), nullptr);
    EXPECT_TRUE(vxtest::contains(refused.getNote()->getText(), "is DNxHR")) << refused.getNote()->getText();
    refused.discard();
  }
  // A file shorter than a header reads as zeros.
  vxtest::TempDir dir;
  OpResult r;
  // The cut at 42 bytes falls inside the compression id, which occupies bytes 40 to 43. The two
  // bytes left of 00 00 04 E4 are zero and the missing ones read as zero, so the id becomes 0 and
  // the file is refused like the "nothing" case above.
  Movie m(openDnxhd(dir.file("short.dnxhd", header(1252, 1280, 720, 1, false).substr(0, 42)), r));
  EXPECT_EQ(m.get(), nullptr);
  EXPECT_EQ(r.getCode(), 15);
  r.discard();
}

// Opens three-frame files of five codings and checks that everything the movie reports follows
// from the index found in the header: picture size, scan, frame size, length and the
// compression-id property. The codings mix both scans and both bit depths.
TEST(DnxhdMediaObj, ReadersKeepTheirCoding) {
  struct Case {
    int index;
    bool interlaced;
  } const cases[] = {{9, false}, {5, true}, {2, false}, {7, false}, {4, true}};
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    std::string path = dir.file("r.dnxhd", file(c.index, 3, c.interlaced));
    OpResult r;
    Movie m(openDnxhd(path, r));
    ASSERT_NE(m.get(), nullptr) << c.index;
    EXPECT_TRUE(r);
    EXPECT_FALSE(m->getDesc().writable);
    EXPECT_EQ(m->getNumTracks(), 1u);
    EXPECT_EQ(m->getResolution(), c.index);
    EXPECT_EQ(m->getFrameSize(), DNxHD_frameSize[c.index]);
    EXPECT_EQ(m.track().getWidth(), DNxHD_imageWidth[c.index]) << c.index;
    // The full picture height is expected even for the interlaced files, whose headers carry half
    // of it.
    EXPECT_EQ(m.track().getHeight(), DNxHD_imageHeight[c.index]) << c.index;
    EXPECT_EQ(m.clip().getVscan(), c.interlaced ? scanInterlaced : scanProgressive) << c.index;
    EXPECT_EQ(m.clip().getBitsPerUnit(), DNxHD_frameSize[c.index] * 8) << c.index;
    EXPECT_EQ(m.clip().getEncoding(), encodingDnxhd);
    EXPECT_EQ(m.clip().getChroma(), chroma422);
    EXPECT_EQ(m.clip().getLength(), 3u) << c.index;
    MediaPropertyList const* props = m.track().getProperties();
    EXPECT_EQ(props->getPropertyCount(), 1u);
    ASSERT_NE(props->get(MediaPropertyEnum::propDnxhdCompressionId), nullptr);
    EXPECT_EQ(props->get(MediaPropertyEnum::propDnxhdCompressionId)->uintValue(), DNxHD_compressionID[c.index]);
    bool found = false;
    // Frames are numbered from 0, so the third of three starts at twice the frame size. For CID
    // 1252 that is 2 x 303104 = 606208. Frame 3 would start at the end of the file and must not be
    // found.
    MediaSampleDesc sd = place(m, 2, found);
    ASSERT_TRUE(found) << c.index;
    EXPECT_EQ(sd.chunks[0].offset, 2ull * DNxHD_frameSize[c.index]) << c.index;
    EXPECT_EQ(sd.chunks[0].size, DNxHD_frameSize[c.index]) << c.index;
    place(m, 3, found);
    EXPECT_FALSE(found);
  }
}

TEST(DnxhdMediaObj, PropertyAndLengths) {
  vxtest::TempDir dir;
  OpResult r;
  Movie m(openDnxhd(dir.file("p.dnxhd", file(9, 4, false)), r));
  ASSERT_NE(m.get(), nullptr);
  struct Case {
    unsigned value;
    int index;
    unsigned count;
  } const cases[] = {{1237, 2, 1}, {1252, 9, 1}, {0, 0, 0}, {99, 0, 1}, {1253, 10, 1}};
  for (Case const& c : cases) {
    OpResult set = m.track().setProperty(MediaProperty(MediaPropertyEnum::propDnxhdCompressionId, c.value));
    EXPECT_TRUE(set) << c.value;
    EXPECT_EQ(m->getResolution(), c.index) << c.value;
    EXPECT_EQ(m.track().getProperties()->getPropertyCount(), c.count) << c.value;
  }
  OpResult other = m.track().setProperty(MediaProperty(MediaPropertyEnum::propDvcPro, 1u));
  EXPECT_EQ(other.getType(), OpResult::WarningType);
  EXPECT_EQ(other.getCode(), 2);
  other.discard();
  // An id outside the table has no frame size: no frames, no division.
  m.track().setProperty(MediaProperty(MediaPropertyEnum::propDnxhdCompressionId, 7u)).discard();
  ASSERT_EQ(m->getFrameSize(), 0u);
  // The length is worked out again by update() and not by setProperty(), so each change of the id
  // is followed by an update before the length is read. Back at CID 1252 the same file yields its
  // four frames again.
  m->update();
  EXPECT_EQ(m.clip().getLength(), 0u);
  m.track().setProperty(MediaProperty(MediaPropertyEnum::propDnxhdCompressionId, 1252u)).discard();
  m->update();
  EXPECT_EQ(m.clip().getLength(), 4u);
  // The default rate moves the clip's clock and the length follows.
  m.clip().setDefaultVideoRate(videoRate25);
  EXPECT_EQ(m.clip().getSampleRate(), 25u);
  EXPECT_EQ(m.clip().getTicksPerSample(), 1u);
  // Four frames at 25 a second, counted on a clock of 2997 a second: 4 x 2997 = 11988, divided by
  // 25 is 479 in integers, and 1 more covers the remaining fraction, giving 480. Dividing first
  // would lose the fraction earlier and give another figure.
  EXPECT_EQ(m.track().getLength(), 4u * 2997 / 25 + 1);
}

// Follows a writer from its parameters to a finished file: initVideo fills in the parameters,
// checkParam compares a named rate with the clock, createClip lets the rate choose the coding, and
// recorded frames are then read back from disk.
TEST(DnxhdMediaObj, Writers) {
  MediaClipParam seven;
  // The parameters come out as 1920x1080 interlaced even at 59.94 Hz, though a writer given this
  // rate ends up with 1280x720. The picture fields of initVideo are therefore defaults, and the
  // coding is settled later, in createClip.
  ASSERT_TRUE(DnxhdMediaClipDesc::initVideo(seven, encodingUnknown, videoRate5994));
  EXPECT_EQ(seven.width, 1920u);
  EXPECT_EQ(seven.height, 1080u);
  EXPECT_EQ(seven.vscan, scanInterlaced);
  EXPECT_EQ(seven.sampleRate, 5994u);
  EXPECT_EQ(seven.ticksPerSample, 100u);
  EXPECT_EQ(seven.bitsPerUnit, 8u * 606208) << "bit depth times the frame size";
  EXPECT_EQ(seven.offsetSummary.sampleSize, 606208u);
  MediaClipParam three;
  // A clock set beforehand is kept if it agrees with the rate asked for: 24000/1001 is about
  // 23.976. With 23000/1001, about 22.98, initVideo must fail and not quietly replace the clock.
  three.sampleRate = 24000;
  three.ticksPerSample = 1001;
  EXPECT_TRUE(DnxhdMediaClipDesc::initVideo(three, encodingUnknown, videoRate23976));
  EXPECT_EQ(three.sampleRate, 24000u) << "kept";
  three.sampleRate = 23000;
  EXPECT_FALSE(DnxhdMediaClipDesc::initVideo(three, encodingUnknown, videoRate23976));

  struct Check {
    MediaVideoRate rate;
    unsigned sampleRate, ticks;
    bool ok;
  } const checks[] = {
      {videoRate2997, 30000, 1001, true}, {videoRate2997, 2997, 100, true}, {videoRate25, 30000, 1001, false},
      {videoRate25, 25, 1, true},         {videoRate50, 5000, 100, true},   {videoRate5994, 60, 1, false},
      {videoRateUnknown, 24000, 1001, true}, {videoRateUnknown, 24, 1, true}, {videoRateUnknown, 25, 1, true},
      {videoRateUnknown, 30000, 1001, true}, {videoRateUnknown, 30, 1, true}, {videoRateUnknown, 50, 1, true},
      {videoRateUnknown, 60000, 1001, true}, {videoRateUnknown, 60, 1, true}, {videoRate24, 48, 1, false},
  };
  for (Check const& c : checks) {
    MediaClipParam p;
    p.dataType = dataTypeVideo;
    p.videoRate = c.rate;
    p.sampleRate = c.sampleRate;
    p.ticksPerSample = c.ticks;
    EXPECT_EQ(DnxhdMediaClipDesc::checkParam(p), c.ok) << c.rate << " " << c.sampleRate << "/" << c.ticks;
  }

  // The rate picks the coding of a writer.
  struct Rule {
    MediaVideoRate rate;
    int index;
    unsigned width, height, bitsPerUnit;
    MediaVideoScanType scan;
  } const rules[] = {
      {videoRate5994, 9, 1280, 720, 2424832, scanProgressive},
      {videoRate50, 9, 1280, 720, 2424832, scanProgressive},
      {videoRate25, 5, 1920, 1080, 4849664, scanInterlaced},
      {videoRate2997, 5, 1920, 1080, 4849664, scanInterlaced},
  };
  for (Rule const& rule : rules) {
    OpResult r;
    Movie w(DnxhdMediaObj::openMemWriter(fileTypeDnxhd, r));
    ASSERT_NE(w.get(), nullptr);
    EXPECT_TRUE(w->getDesc().writable);
    // Before any track exists, a writer already stands at index 5, CID 1242. The 50 and 59.94 Hz
    // rows therefore show a real change to index 9 once the clip is created, while the other two
    // show that the starting value is kept.
    EXPECT_EQ(w->getResolution(), 5);
    MediaClipParam p;
    ASSERT_TRUE(DnxhdMediaClipDesc::initVideo(p, encodingDnxhd, rule.rate));
    ASSERT_NE(w->createTrack(p, r), nullptr);
    // A DNxHD movie holds one track, and below one clip per track. The second attempts return null
    // with a reason in r, which has to be discarded before r is used for the next call.
    EXPECT_EQ(w->createTrack(p, r), nullptr);
    EXPECT_STREQ(r.getNote()->getText(), "unable to create track");
    r.discard();
    ASSERT_NE(w.track().createClip(p, r), nullptr) << rule.rate;
    EXPECT_EQ(w.track().createClip(p, r), nullptr);
    EXPECT_EQ(r.getCode(), 2);
    r.discard();
    EXPECT_EQ(w->getResolution(), rule.index) << rule.rate;
    EXPECT_EQ(w.clip().getBitsPerUnit(), rule.bitsPerUnit) << rule.rate;
    EXPECT_EQ(w.track().getWidth(), rule.width) << rule.rate;
    EXPECT_EQ(w.track().getHeight(), rule.height) << rule.rate;
    EXPECT_EQ(w.clip().getVscan(), rule.scan) << rule.rate;
    std::vector<MediaFileType> types;
    w->getAllowedFileTypes(dataTypeUnknown, types);
    EXPECT_EQ(types, std::vector<MediaFileType>{fileTypeDnxhd});
    // The vector still holds the file type from the call above, so finding it empty also shows
    // that getAllowedFileTypes replaces the contents and does not append to them.
    w->getAllowedFileTypes(dataTypeAudio, types);
    EXPECT_TRUE(types.empty());
  }

  // Recording through a file writer places frames at n x the frame size.
  vxtest::TempDir dir;
  std::string out = dir / "w.dnxhd";
  {
    OpResult r;
    Movie w(DnxhdMediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileTypeDnxhd, true,
                                          BasicIOTypes::smStripe, nullptr));
    ASSERT_NE(w.get(), nullptr);
    MediaClipParam p;
    ASSERT_TRUE(DnxhdMediaClipDesc::initVideo(p, encodingDnxhd, videoRate5994));
    ASSERT_NE(w->createTrack(p, r), nullptr);
    ASSERT_NE(w.track().createClip(p, r), nullptr);
    std::string frame = file(9, 1, false);
    for (unsigned n = 0; n < 2; ++n) {
      MediaSampleInMovie where;
      // Recording takes two steps: addSamples reserves the place and fills where, then vsWrite
      // puts the bytes there. Frame 1 lands at 303104, the frame size of CID 1252. The buffer
      // points into frame, which must stay alive and unchanged during the write.
      ASSERT_TRUE(w.track().addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, frame.size())), where, r));
      EXPECT_EQ(where.chunks[0].offset, n * 303104ull);
      MediaIoBuf buf(reinterpret_cast<unsigned char*>(frame.data()), static_cast<unsigned>(frame.size()));
      ASSERT_TRUE(w->vsWrite(where, buf));
    }
    EXPECT_EQ(w.clip().getLength(), 2u);
  }
  OpResult r;
  Movie back(openDnxhd(out, r));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(back->getResolution(), 9);
  EXPECT_EQ(back.clip().getLength(), 2u);
  // The parameters are taken from a valid clip, so the refusal is due to the movie being a reader
  // and not to bad parameters.
  EXPECT_EQ(back.track().createClip(MediaClipParam(back.clip()), r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
  r.discard();
  // A writer on the existing file keeps its coding.
  Movie again(DnxhdMediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileTypeDnxhd, false,
                                            BasicIOTypes::smStripe, nullptr));
  ASSERT_NE(again.get(), nullptr);
  EXPECT_EQ(again->getResolution(), 9);
  EXPECT_EQ(again.track().getProperties()->get(MediaPropertyEnum::propDnxhdCompressionId)->uintValue(), 1252u);
}

// Checks the stored black frames of the two codings that have one, CID 1242 and CID 1252: their
// repetition, their sizes, the refusal for another coding and, where ffmpeg is present, the
// decoded pixels.
TEST(DnxhdMediaObj, BlackFrames) {
  OpResult r;
  Movie w(DnxhdMediaObj::openMemWriter(fileTypeDnxhd, r));
  ASSERT_NE(w.get(), nullptr);
  MediaClipParam p;
  ASSERT_TRUE(DnxhdMediaClipDesc::initVideo(p, encodingDnxhd, videoRate5994));
  ASSERT_NE(w->createTrack(p, r), nullptr);
  ASSERT_NE(w.track().createClip(p, r), nullptr);
  ASSERT_EQ(w->getResolution(), 9);
  // Slot 0 holds the frame of CID 1242 and slot 1 that of CID 1252, matching indexes below,
  // although the second slot is filled first.
  std::string frames[2];
  {
    MediaSampleBuf buf(w.clip());
    OpResult three = w->getBlack(3, buf);
    ASSERT_TRUE(three);
    ASSERT_EQ(buf.size(), 909312u);
    std::string bytes(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    frames[1] = bytes.substr(0, 303104);
    // Three black frames are one stored frame repeated: 3 x 303104 = 909312 bytes. Comparing with
    // copies of the first would expose a wrong step between them.
    EXPECT_EQ(bytes, frames[1] + frames[1] + frames[1]);
    FixedPoint<16u> one(w.clip().getTicksPerSample());
    // One sample's duration asks for one frame, and the buffer shrinks from three frames to one.
    // It is refilled from its start, not extended.
    EXPECT_TRUE(w.clip().fillBlack(buf, FixedPoint<16u>(), one, false));
    EXPECT_EQ(buf.size(), 303104u);
  }
  {
    MediaSampleBuf buf(w.clip());
    OpResult zero = w->getBlack(0, buf);
    EXPECT_EQ(zero.getType(), OpResult::WarningType) << "count 0";
    zero.discard();
    // Setting the property switches the coding of the open writer. CID 1237 has the same picture
    // size as CID 1242 but no stored black frame, so getBlack must report an error and not hand
    // out the frame of a similar coding.
    w.track().setProperty(MediaProperty(MediaPropertyEnum::propDnxhdCompressionId, 1237u)).discard();
    ASSERT_EQ(w->getResolution(), 2);
    OpResult none = w->getBlack(3, buf);
    ASSERT_NE(none.getNote(), nullptr);
    EXPECT_EQ(none.getType(), OpResult::ErrorType);
    EXPECT_EQ(none.getCode(), 1);
    EXPECT_STREQ(none.getNote()->getText(), "No dnxhd black frame available for requested resolution");
    none.discard();
    w.track().setProperty(MediaProperty(MediaPropertyEnum::propDnxhdCompressionId, 1242u)).discard();
    ASSERT_TRUE(w->getBlack(1, buf));
    frames[0] = std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    EXPECT_EQ(frames[0].size(), 606208u);
  }
  vxtest::TempDir dir;
  OpResult kr;
  int const indexes[2] = {5, 9};
  for (int i = 0; i < 2; ++i) {
    int index = DnxhdMediaObj::findResolutionFromHeader(reinterpret_cast<unsigned char const*>(frames[i].data()), kr);
    EXPECT_EQ(index, indexes[i]) << "the stored frame's own header";
  }
  // A plain return and not a skip, because the checks above have already run and count without
  // ffmpeg.
  if (!codectest::haveFfmpeg()) return;
  // One run of ffmpeg decodes both.
  std::string inputs, outputs;
  for (int i = 0; i < 2; ++i) {
    std::string in = dir.file("b" + std::to_string(i) + ".dnxhd", frames[i]);
    inputs += " -i '" + in + "'";
    outputs += " -map " + std::to_string(i) + " -f rawvideo -pix_fmt yuv422p '" + in + ".yuv'";
  }
  // Messages go to a file so that the next line can insist on silence, as a damaged frame may be
  // reported while the exit status stays 0. Input comes from /dev/null so that ffmpeg can't read
  // the test program's own.
  ASSERT_EQ(system(("ffmpeg -v error -y" + inputs + outputs + " 2>'" + dir / "errors" + "' </dev/null").c_str()), 0);
  EXPECT_EQ(vxtest::readFile(dir / "errors"), "");
  for (int i = 0; i < 2; ++i) {
    std::string yuv = vxtest::readFile(dir / ("b" + std::to_string(i) + ".dnxhd.yuv"));
    // In planar 4:2:2 the two chroma planes have half the width each and together equal the luma
    // plane. For 1280x720 that is 921600 bytes of luma and as many of chroma. Black in video range
    // is 16 (0x10) for luma and 128 (0x80) for chroma.
    size_t plane = static_cast<size_t>(DNxHD_imageWidth[indexes[i]]) * DNxHD_imageHeight[indexes[i]];
    ASSERT_EQ(yuv.size(), plane * 2) << i;
    EXPECT_EQ(yuv.substr(0, plane), std::string(plane, '\x10')) << i;
    EXPECT_EQ(yuv.substr(plane), std::string(plane, '\x80')) << i;
  }
}

TEST(DnxhdMediaObj, FfmpegStreams) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // Every coding the library reads, as ffmpeg's DNxHD encoder makes it
  // (it picks the CID by picture size, rate, bit rate, depth and
  // interlace): three frames each, read through the framework by path,
  // placed frame by frame as ffprobe's packets (offset, size, key frame,
  // count), then copied through the library's own writer, byte for byte.
  // A raw DNxHD stream carries no rate: the reader names none and clocks
  // its frames at its default, 29.97 Hz, whatever ffmpeg was given
  // (ffprobe's raw demultiplexer says 25), so every copy is made by a
  // writer set up by that clock, for CID 1242: the others are codings a
  // rate of their own would not choose.
  struct Row {
    char const* name;
    int input;   // of the sources below
    char const* arguments;
    int index;
  } const rows[] = {
      {"1242", 0, "-b:v 145M -pix_fmt yuv422p -flags +ildct", 5},
      {"1243", 0, "-b:v 220M -pix_fmt yuv422p -flags +ildct", 6},
      {"1241", 0, "-b:v 220M -pix_fmt yuv422p10le -flags +ildct", 4},
      {"1237", 0, "-b:v 145M -pix_fmt yuv422p", 2},
      {"1238", 0, "-b:v 220M -pix_fmt yuv422p", 3},
      {"1253", 1, "-b:v 36M -pix_fmt yuv422p", 10},
      {"1235", 1, "-b:v 185M -pix_fmt yuv422p10le", 1},
      {"1252", 2, "-b:v 145M -pix_fmt yuv422p", 9},
      {"1250", 2, "-b:v 220M -pix_fmt yuv422p10le", 7},
      {"1251", 3, "-b:v 90M -pix_fmt yuv422p", 8},
  };
  std::vector<std::pair<std::string, std::string>> outputs;
  // The input number selects one of the four sources below, which fixes size and rate for the
  // encoder's choice. Even the shortest source has about five frames (0.2 s at 25, 0.1 s at 50),
  // enough for the three taken here.
  for (Row const& row : rows)
    outputs.emplace_back(std::string("m") + row.name + ".dnxhd",
                         "-map " + std::to_string(row.input) + " -frames:v 3 -threads 1 -c:v dnxhd " + row.arguments +
                             " -f dnxhd");
  // Sources that end (a run with endless ones need not end with its
  // outputs).
  std::vector<std::string> paths = codectest::fixtures(
      "-f lavfi -i testsrc=size=1920x1080:rate=30000/1001:duration=0.2 "
      "-f lavfi -i testsrc=size=1920x1080:rate=25:duration=0.2 "
      "-f lavfi -i testsrc=size=1280x720:rate=60000/1001:duration=0.1 "
      "-f lavfi -i testsrc=size=1280x720:rate=50:duration=0.1",
      outputs);
  ASSERT_EQ(paths.size(), std::size(rows));
  vxtest::TempDir dir;
  for (size_t i = 0; i < std::size(rows); ++i) {
    Row const& row = rows[i];
    SCOPED_TRACE(std::string("CID ") + row.name);
    std::string const& path = paths[i];
    std::string bytes = vxtest::readFile(path);
    // Reads the compression id from the stream itself: 1242 is 0x04DA, so bytes 40 to 43 are 00 00
    // 04 DA. An encoder that chose differently stops the test here, and the library is not blamed
    // for it.
    ASSERT_EQ(bytes.substr(40, 4), std::string({0, 0, static_cast<char>(std::stoi(row.name) >> 8),
                                                static_cast<char>(std::stoi(row.name) & 0xFF)}))
        << "ffmpeg made another coding";
    std::vector<codecrw::Packet> packets = codecrw::probePackets(path, "v:0");
    auto streams = codecrw::probeStreams(path, "v:0", "width,height");
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(packets.size(), 3u);
    {
      codecrw::Opened m(path);
      ASSERT_NE(m.get(), nullptr) << m.why();
      ASSERT_EQ(m->getDesc().fileType, fileTypeDnxhd);
      // The cast is unchecked, so it relies on the file type asserted just before it.
      DnxhdMediaObj& obj = static_cast<DnxhdMediaObj&>(*m.get());
      EXPECT_EQ(obj.getResolution(), row.index);
      MediaClipDesc const& clip = *m.clip(0);
      EXPECT_EQ(clip.getLength(), packets.size());
      EXPECT_EQ(std::to_string(obj.getDnxhdTrack()->getWidth()), streams[0]["width"]);
      EXPECT_EQ(std::to_string(obj.getDnxhdTrack()->getHeight()), streams[0]["height"]);
      // The expected scan comes from the encoder arguments: the rows with +ildct are the
      // interlaced ones.
      EXPECT_EQ(clip.getVscan(), std::string(row.arguments).find("ildct") != std::string::npos ? scanInterlaced
                                                                                              : scanProgressive);
      EXPECT_EQ(clip.getVideoRate(), videoRateUnknown);
      EXPECT_EQ(clip.getSampleRate(), 2997u);
      EXPECT_EQ(clip.getTicksPerSample(), 100u);
      for (size_t n = 0; n < packets.size(); ++n) {
        codecrw::Placed p = codecrw::place(clip, n);
        ASSERT_TRUE(p.ok) << n << p.why;
        EXPECT_EQ(p.where.chunks[0].offset, packets[n].pos) << n;
        EXPECT_EQ(p.where.chunks[0].size, packets[n].size) << n;
        EXPECT_EQ(p.where.info.getEncoding() == codingI, packets[n].key) << n;
      }
      EXPECT_FALSE(codecrw::place(clip, packets.size()).ok);
    }
    // Two frames a request: the writer places and writes them together.
    std::string copy = dir / (std::string("copy") + row.name + ".dnxhd");
    // Three frames at two a request make one request of two and one of a single frame, so a short
    // last request is covered as well.
    EXPECT_EQ(codecrw::copyMovie(path, copy, fileTypeDnxhd, 2), "");
    // Compared inside EXPECT_TRUE, so a difference prints the short message and not the contents
    // of both files.
    EXPECT_TRUE(vxtest::readFile(copy) == bytes) << "the copy differs from its source";
    codecrw::Opened back(copy);
    ASSERT_NE(back.get(), nullptr) << back.why();
    EXPECT_EQ(static_cast<DnxhdMediaObj*>(back.get())->getResolution(), row.index);
    EXPECT_EQ(back.clip(0)->getLength(), packets.size());
  }
}

TEST(DnxhdMediaObj, WriterTakesTheCodingFromItsFrames) {
  // Frames of CID 1242 (606208 bytes) recorded by a writer at 59.94 Hz,
  // whose rate sets it up for CID 1252 (303104 bytes), and the other way
  // round: the first frame decides, every frame lands whole, the length is
  // exact.
  struct Row {
    MediaVideoRate rate;
    int frames;   // the coding of the frames
  } const rows[] = {{videoRate5994, 5}, {videoRate2997, 9}, {videoRate25, 10}, {videoRate50, 2}};
  vxtest::TempDir dir;
  for (Row const& row : rows) {
    SCOPED_TRACE(std::to_string(row.rate) + " with CID " + std::to_string(DNxHD_compressionID[row.frames]));
    std::string out = dir / "w.dnxhd";
    // All rows use one path, so the file of the row before is removed first and the new one starts
    // from nothing.
    remove(out.c_str());
    std::string frames;
    {
      OpResult r;
      Movie w(DnxhdMediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileTypeDnxhd, true,
                                            BasicIOTypes::smStripe, nullptr));
      ASSERT_NE(w.get(), nullptr);
      MediaClipParam p;
      ASSERT_TRUE(DnxhdMediaClipDesc::initVideo(p, encodingDnxhd, row.rate));
      ASSERT_NE(w->createTrack(p, r), nullptr);
      ASSERT_NE(w.track().createClip(p, r), nullptr);
      for (unsigned n = 0; n < 3; ++n) {
        std::string frame = file(row.frames, 1, getVideoScanType(row.frames) == scanInterlaced);
        // Byte 100 lies behind the 64-byte header, so the mark leaves detection alone but makes
        // the three frames differ. Frames swapped or written over each other would then show in
        // the final comparison.
        frame[100] = static_cast<char>('a' + n);
        frames += frame;
        MediaSampleInMovie where;
        ASSERT_TRUE(w.track().addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, frame.size())), where, r))
            << vxtest::textOf(r);
        // The step is the size of the frames recorded, not that of the coding the rate chose. At
        // 59.94 Hz with CID 1242 frames, frame 1 belongs at 606208 and not at 303104.
        EXPECT_EQ(where.chunks[0].offset, n * static_cast<unsigned long long>(frame.size()));
        MediaIoBuf buf(reinterpret_cast<unsigned char*>(frame.data()), static_cast<unsigned>(frame.size()));
        ASSERT_TRUE(w->vsWrite(where, buf));
      }
      EXPECT_EQ(w->getResolution(), row.frames);
      EXPECT_TRUE(w->codingFromFrames());
      EXPECT_EQ(w.clip().getLength(), 3u);
      EXPECT_EQ(w.clip().getBitsPerUnit(), DNxHD_frameSize[row.frames] * 8);
      EXPECT_EQ(w.track().getProperties()->get(MediaPropertyEnum::propDnxhdCompressionId)->uintValue(),
                DNxHD_compressionID[row.frames]);

      // Once the coding is known, a sample of another size is refused and
      // nothing is placed or written.
      int otherIndex = DNxHD_frameSize[row.frames] == DNxHD_frameSize[9] ? 5 : 9;
      std::string other = file(otherIndex, 1, otherIndex == 5);
      MediaSampleInMovie where;
      EXPECT_FALSE(w.track().addSamples(MediaRecordReq(3, 1, SampleInfo(codingI, 0, other.size())), where, r));
      EXPECT_EQ(r.getType(), OpResult::ErrorType);
      EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::writeError);
      EXPECT_TRUE(vxtest::contains(vxtest::textOf(r), "not whole frames of CID")) << vxtest::textOf(r);
      r.discard();
      EXPECT_EQ(w.clip().getLength(), 3u);
      // Bytes that do not fill the place given are refused as well, and
      // the place is taken back.
      ASSERT_TRUE(w.track().addSamples(
          MediaRecordReq(3, 1, SampleInfo(codingI, 0, DNxHD_frameSize[row.frames])), where, r));
      // The clip grows as soon as the place is reserved, before any bytes arrive. The failed write
      // must bring the length back from 4 to 3, or the clip would claim a frame that the file
      // lacks.
      EXPECT_EQ(w.clip().getLength(), 4u);
      std::string half = frames.substr(0, DNxHD_frameSize[row.frames] / 2);
      MediaIoBuf buf(reinterpret_cast<unsigned char*>(half.data()), static_cast<unsigned>(half.size()));
      OpResult refused = w->vsWrite(where, buf);
      EXPECT_EQ(refused.getType(), OpResult::ErrorType);
      EXPECT_EQ(refused.getCode(), MediaCoreOpSubsystem::writeError);
      refused.discard();
      EXPECT_EQ(w.clip().getLength(), 3u);
      w->setRecording(false).discard();
    }
    EXPECT_TRUE(vxtest::readFile(out) == frames) << "every frame whole, where it belongs, and nothing else";
    OpResult r;
    Movie back(openDnxhd(out, r));
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back->getResolution(), row.frames);
    EXPECT_EQ(back.clip().getLength(), 3u);
  }

  // A first frame that names no coding, or a coding of another size than
  // the frames were placed as, is refused with nothing written.
  struct Bad {
    char const* name;
    std::string bytes;
  } const bad[] = {{"no DNxHD header", std::string(303104, 'x')},
                   {"CID 1242 placed as frames of 1252", file(5, 1, true).substr(0, 303104)}};
  for (Bad const& b : bad) {
    SCOPED_TRACE(b.name);
    std::string out = dir / "b.dnxhd";
    remove(out.c_str());
    OpResult r;
    Movie w(DnxhdMediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileTypeDnxhd, true,
                                          BasicIOTypes::smStripe, nullptr));
    ASSERT_NE(w.get(), nullptr);
    MediaClipParam p;
    ASSERT_TRUE(DnxhdMediaClipDesc::initVideo(p, encodingDnxhd, videoRate5994));
    ASSERT_NE(w->createTrack(p, r), nullptr);
    ASSERT_NE(w.track().createClip(p, r), nullptr);
    MediaSampleInMovie where;
    ASSERT_TRUE(w.track().addSamples(MediaRecordReq(0, 1, SampleInfo(codingI, 0, b.bytes.size())), where, r));
    std::string bytes = b.bytes;
    MediaIoBuf buf(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    OpResult refused = w->vsWrite(where, buf);
    EXPECT_EQ(refused.getType(), OpResult::ErrorType);
    EXPECT_EQ(refused.getCode(), MediaCoreOpSubsystem::writeError);
    refused.discard();
    // A refused first frame must not settle the coding, and the place reserved for it is given
    // back, so the clip is empty again.
    EXPECT_FALSE(w->codingFromFrames());
    EXPECT_EQ(w.clip().getLength(), 0u);
    EXPECT_EQ(vxtest::readFile(out), "");
  }
}

TEST(DnxhdMediaObj, WriterTakesTheCodingFromBufferDescriptors) {
  // The same through vaWrite, whose bytes come in a buffer descriptor
  // (which the object owns in every case): frames of CID 1252 by a writer
  // at 29.97 Hz, then a frame that does not fill its place.
  vxtest::TempDir dir;
  std::string out = dir / "va.dnxhd";
  std::string frames;
  {
    OpResult r;
    Movie w(DnxhdMediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileTypeDnxhd, true,
                                          BasicIOTypes::smStripe, nullptr));
    ASSERT_NE(w.get(), nullptr);
    MediaClipParam p;
    ASSERT_TRUE(DnxhdMediaClipDesc::initVideo(p, encodingDnxhd, videoRate2997));
    ASSERT_NE(w->createTrack(p, r), nullptr);
    ASSERT_NE(w.track().createClip(p, r), nullptr);
    ASSERT_EQ(w->getResolution(), 5);
    for (unsigned n = 0; n < 2; ++n) {
      std::string frame = file(9, 1, false);
      frame[200] = static_cast<char>('0' + n);
      frames += frame;
      MediaSampleInMovie where;
      ASSERT_TRUE(w.track().addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, frame.size())), where, r));
      ASSERT_TRUE(w->vaWrite(where, obuftest::obufOf(frame))) << n;
    }
    EXPECT_EQ(w->getResolution(), 9);
    MediaSampleInMovie where;
    ASSERT_TRUE(w.track().addSamples(MediaRecordReq(2, 1, SampleInfo(codingI, 0, 303104)), where, r));
    // The place reserved is 303104 bytes and the descriptor brings 1000. As with vsWrite, the
    // write is refused, the length returns to 2, and the file ends up holding just the two good
    // frames.
    OpResult refused = w->vaWrite(where, obuftest::obufOf(std::string(1000, 'x')));
    EXPECT_EQ(refused.getCode(), MediaCoreOpSubsystem::writeError);
    refused.discard();
    EXPECT_EQ(w.clip().getLength(), 2u);
    w->setRecording(false).discard();
  }
  EXPECT_TRUE(vxtest::readFile(out) == frames);
}

TEST(DnxhdMediaObj, SharedByReaders) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // A video server shares one open movie between its players: eight
  // threads open one path and read random frames at once.
  std::string path = codectest::fixture(
      "shared.dnxhd",
      "-f lavfi -i testsrc=size=1280x720:rate=60000/1001:duration=0.2 -threads 1 -c:v dnxhd -b:v 145M "
      "-pix_fmt yuv422p -f dnxhd");
  ASSERT_FALSE(path.empty());
  std::vector<codecrw::Packet> packets = codecrw::probePackets(path, "v:0");
  // 0.2 s at 59.94 Hz makes about twelve frames. At least ten are demanded, so that the random
  // reads have different frames to hit.
  ASSERT_GE(packets.size(), 10u);
  // The callback judges each placed frame against ffprobe's offset and size and returns an empty
  // string for a match, otherwise a text with the wrong offset. It only reads packets, so it needs
  // no lock. An empty result from sharedReads means that no read failed.
  EXPECT_EQ(codecrw::sharedReads(path, 0, packets.size(), 8, 40,
                                 [&](unsigned long long n, MediaSampleDesc const& where) -> std::string {
                                   if (where.chunks[0].offset == packets[n].pos && where.chunks[0].size == packets[n].size)
                                     return "";
                                   return "placed at " + std::to_string(where.chunks[0].offset);
                                 }),
            "");
}

}  // namespace dnxhdmediafile_test
