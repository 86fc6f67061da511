// The AIFF media object: reading, refusals, tracks, silence and the header
// written when a recording's lookup and audio file go.
#include <gtest/gtest.h>

#include <string>

#include "audio/aifmediafile.h"
#include "audio/audiomediautil.h"
#include "audio_test_util.h"
#include "mediaagent.h"
#include "vxtest.h"

using namespace audiotest;

namespace {

// Both casts are unchecked, so the object must come from AifMediaObj and its first track must
// already hold a clip.
AifMediaClipDesc& aifClipOf(MediaObj* obj) { return static_cast<AifMediaTrackDesc*>(obj->getTrack(0u))->getAifClip(); }

// The frame count in COMM is the sample bytes divided by the frame size, with widths rounded up to
// whole bytes: 40-bit mono gives (40 + 7) / 8 = 5 bytes, so 400 bytes count as 80 frames. A
// trailing part of a frame would be in SSND but not in the count.
std::string aiff(unsigned ch, unsigned bits, unsigned rate, std::string const& samples) {
  unsigned frame = (bits + 7) / 8 * ch;
  return form("AIFF", aifChunk("COMM", commPayload(ch, samples.size() / frame, bits, rate)) +
                          aifChunk("SSND", ssndPayload(samples)));
}

}  // namespace

TEST(AifMediaObjTest, ReaderShowsOneTrackOfOneClip) {
  vxtest::TempDir dir;
  // 4000 bytes at 2 channels of 2 bytes are 1000 frames. The samples start at 54: 12 bytes of FORM
  // and type, 26 of COMM with its chunk header, then 16 of SSND up to its data.
  std::string path = dir.file("in.aif", aiff(2, 16, 44100, ramp(4000)));
  OpResult r;
  MediaObj* obj = AifMediaObj::openReader(fileFor(path), r);
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(r.success());
  AifMediaClipDesc& clip = aifClipOf(obj);
  // 44.1 kHz: 4294967295 samples is 97391.5 s.
  expectPcmReader(obj, clip, clip.getNativeLookup(), {fileTypeAiff, 44100, 1000, endianBig, 54, 4, 97391});
  // Video, and a second track, are refused.
  MediaClipParam video;
  video.dataType = dataTypeVideo;
  EXPECT_EQ(obj->createTrack(video, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
  EXPECT_NE(std::string(r.getNote()->getText()).find(std::string(": ") + "the aiff file was opened for reading: it takes no track"), std::string::npos)
      << r.getNote()->getText();
  AudioMediaUtil::discardUncached(obj);
}

TEST(AifMediaObjTest, FormatsAClipCannotCarryAreRefused) {
  vxtest::TempDir dir;
  struct Case {
    char const* name;
    std::string bytes;
    char const* message;   // behind the path
  } const cases[] = {
      {"fast.aif", aiff(2, 16, 192000, ramp(400)), nullptr},
      {"slow.aif", aiff(2, 16, 6000, ramp(400)), nullptr},
      // Samples wider than 32 bits: the audio-file reader refuses them first.
      {"wide.aif", aiff(1, 40, 48000, ramp(400)), ": Samples wider than 32 bits are not supported.\n"},
  };
  for (auto const& c : cases) {
    std::string path = dir.file(c.name, c.bytes);
    OpResult r;
    MediaObj* obj = nullptr;
    // The object is assigned inside the lambda so that both the log and the returned pointer can
    // be checked afterwards.
    std::string out = vxtest::captured([&] { obj = AifMediaObj::openReader(fileFor(path), r); });
    EXPECT_EQ(obj, nullptr) << c.name;
    // A null message stands for the media object's own refusal, which names the path at the end.
    // The reader's refusal has the path in front.
    std::string want = c.message ? path + c.message : "can't set up aiff media object for " + path + "\n";
    EXPECT_TRUE(vxtest::contains(out, want)) << c.name << out;
    EXPECT_EQ(r.getSubsystem(), aifOpSubsystem.getSubsystemId()) << c.name;
    r.discard();
  }
  // The name ends in .aif but the bytes are a RIFF file, so the refusal has to come from the
  // content.
  std::string path = dir.file("riff.aif", simpleWav(2, 48000, 16, ramp(40)));
  OpResult r;
  EXPECT_EQ(AifMediaObj::openReader(fileFor(path), r), nullptr);
  EXPECT_EQ(r.getCode(), 2);
}

TEST(AifMediaObjTest, ClipParameters) {
  MediaClipParam p;
  // The zeros for rate, width and channels are replaced by defaults: 48000 Hz, 16 bits, 2
  // channels. That makes 4 bytes a frame and 48000 * 4 * 8 = 1536000 bits a second.
  EXPECT_TRUE(AifMediaClipDesc::initAudio(p, encodingPcm, videoRateUnknown, 0, 0, 0));
  EXPECT_EQ(p.sampleRate, 48000u);
  EXPECT_EQ(p.maxBitsPerSample, 16u);
  EXPECT_EQ(p.channels, 2u);
  EXPECT_EQ(p.offsetSummary.sampleSize, 4u);
  EXPECT_EQ(p.bitrate, 1536000u);
  EXPECT_EQ(p.endian, endianBig);
  // A width of 0 would give a frame size of 0, which the header fix divides by.
  for (unsigned bits : {0u, 1u, 32u, 33u}) {
    MediaClipParam q = p;
    q.maxBitsPerSample = bits;
    EXPECT_EQ(AifMediaClipDesc::checkParam(q), bits >= 1 && bits <= 32) << bits;
  }
  // A complete set of A-law values is refused too, so it is the coding that decides here and not a
  // missing number.
  EXPECT_FALSE(AifMediaClipDesc::initAudio(p, encodingALaw, videoRateUnknown, 8000, 8, 1));
  EXPECT_FALSE(AifMediaClipDesc::initAudio(p, encodingAac, videoRateUnknown, 0, 0, 0));
  EXPECT_FALSE(AifMediaClipDesc::initVideo(p, encodingMpeg, videoRate25));
}

TEST(AifMediaObjTest, ClosingAWriterLeavesMatchingSizes) {
  vxtest::TempDir dir;
  std::string path = dir / "rec.aiff";
  OpResult r;
  MediaObj* obj = AifMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeAiff, false,
                                              BasicIOTypes::noStripe, nullptr);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->getNumTracks(), 0u);
  // With no track counted yet, getTrack still returns an object, one without clips.
  EXPECT_EQ(obj->getTrack(0u)->getNumClips(), 0u);
  MediaClipParam p;
  // 24-bit mono makes 3-byte frames, which the sizes below rest on: 1000 frames are 3000 bytes.
  ASSERT_TRUE(AifMediaClipDesc::initAudio(p, encodingPcm, videoRateUnknown, 44100, 24, 1));
  MediaTrackDesc* track = obj->createTrack(p, r);
  ASSERT_NE(track, nullptr) << (r.getNote() ? r.getNote()->getMessage() : "");
  EXPECT_EQ(track->getNumClips(), 1u);
  EXPECT_EQ(obj->createTrack(p, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  EXPECT_NE(std::string(r.getNote()->getText()).find(std::string(": ") + "a aiff file holds one sound track: a second one is not written into it"), std::string::npos)
      << r.getNote()->getText();
  // The reader's lookup answers false to the same question.
  EXPECT_TRUE(aifClipOf(obj).getNativeLookup()->needToBeChained());

  std::string bytes = ramp(3000);
  MediaSampleInMovie where;
  // The request carries a frame count and no sample bytes. The answer says where they belong,
  // right behind the 96-byte header, and the test writes them there itself.
  ASSERT_TRUE(track->addSamples(MediaRecordReq(0, 1000, SampleInfo()), where, r));
  EXPECT_EQ(where.chunks[0].offset, 96u);
  EXPECT_EQ(where.chunks[0].size, 3000u);
  AutoRefPtr<BasicFileIO> file = static_cast<AifMediaObj*>(obj)->getFp()->getFp();
  ASSERT_EQ(file->write(96ull, bytes.data(), 3000), 3000);
  // The test gives up its own hold on the file before the object goes, because the sizes in the
  // header are read back from disk right afterwards.
  file.release();
  AudioMediaUtil::discardUncached(obj);

  std::string f = vxtest::readFile(path);
  ASSERT_EQ(f.size(), 3096u);
  // The FORM size leaves out its own 8-byte chunk header: 3096 - 8 = 3088.
  EXPECT_EQ(be32At(f, 4), 3088u);          // FORM
  EXPECT_EQ(be32At(f, 22), 1000u);         // COMM frames
  // The SSND size covers its offset and block size fields as well as the samples: 8 + 3000.
  EXPECT_EQ(be32At(f, 84), 3008u);         // SSND
  EXPECT_TRUE(f.substr(96) == bytes);
  OpResult rr;
  // Reading the file back shows that the header written at closing satisfies the reader and gives
  // the recorded length.
  MediaObj* back = AifMediaObj::openReader(fileFor(path), rr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getTrack(0u)->getLength(), 1000u);
  AudioMediaUtil::discardUncached(back);

  // The memory writer has no path and accepts the same clip parameters as the file writer.
  MediaObj* mem = AifMediaObj::openMemWriter(fileTypeAiff, r);
  ASSERT_NE(mem, nullptr);
  EXPECT_NE(mem->createTrack(p, r), nullptr);
  AudioMediaUtil::discardUncached(mem);
}
