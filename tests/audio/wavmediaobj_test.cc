// The WAV media object: reading, recording through the framework, header
// fixes, RF64 at close, the length-fix agent, silence and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/aifmediafile.h"
#include "audio/audiomediautil.h"
#include "audio/wavchunks.h"
#include "audio/wavmediafile.h"
#include "audio_test_util.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "media/mediaregistrar.h"
#include "vxtest.h"

using namespace audiotest;

namespace {

// A client that asks for the header fix at close (property 0x10000004).
class LengthFixClient : public IGenericProperties<MediaAgentPropId> {
public:
  explicit LengthFixClient(bool want) : want(want) {}
  // With want false the id still gets an answer, one that says no; other ids get an empty
  // property.
  GenericProperty<MediaAgentPropId> getProperty(MediaAgentPropId id) const override {
    if (static_cast<uint32_t>(id) == 0x10000004u) return GenericProperty<MediaAgentPropId>(id, want);
    return GenericProperty<MediaAgentPropId>();
  }
  // Refuses every change, so the answer stays the one given to the constructor.
  bool setProperty(GenericProperty<MediaAgentPropId> const&) override { return false; }
  bool want;
};

// The casts are unchecked: obj has to be a WAV object that already has its track. The clip belongs
// to obj, so the reference must not be used after obj is discarded.
WavMediaClipDesc& clipOf(MediaObj* obj) {
  return static_cast<WavMediaTrackDesc*>(obj->getTrack(0u))->getWavClip();
}

// The first bytes of a file as the library's own file objects see them
// while a writer still holds it (its writes may not be on disk yet).
std::string headOf(std::string const& path) {
  AutoRefPtr<BasicFileIO> f = fileFor(path);
  // 80 bytes are the whole header a writer makes by default; the last field in it is the data size
  // at 76.
  std::string s(80, '\0');
  int n = f->read(0ull, &s[0], 80);
  // The string is cut to what arrived. A failed read leaves it empty, so that the zeros it was
  // filled with cannot pass for a header.
  s.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return s;
}

// A writer with one 48 kHz 16-bit stereo track (or the format given).
MediaObj* newWriter(std::string const& path, unsigned rate = 48000, unsigned bits = 16, unsigned ch = 2,
                    MediaEncodingType enc = encodingPcm) {
  OpResult r;
  // The reason for a refusal goes into r, which is local to this helper; its callers see just the
  // null pointer.
  MediaObj* obj = WavMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeWav, false,
                                              BasicIOTypes::noStripe, nullptr);
  if (!obj) return nullptr;
  MediaClipParam p;
  // The parameters have to be filled before the track is made from them. A rate, width or channel
  // count of zero would pick the default instead.
  if (!WavMediaClipDesc::initAudio(p, enc, videoRateUnknown, rate, bits, ch)) return nullptr;
  if (!obj->createTrack(p, r)) return nullptr;
  // The object is now the caller's, and the tests end it with AudioMediaUtil::discardUncached().
  return obj;
}

// The header fields of a recording (of at least 80 bytes): the RIFF id and
// size, the id at offset 12 ("JUNK" or "ds64") and the data size.
void expectRecordedHeader(std::string const& f, char const* riffId, uint32_t riffSize, char const* id12,
                          uint32_t dataSize) {
  EXPECT_EQ(f.substr(0, 4), riffId);
  EXPECT_EQ(le32At(f, 4), riffSize);
  EXPECT_EQ(f.substr(12, 4), id12);
  // The data size is the last field of the header: 44 bytes plus the 36-byte chunk at 12, less 4,
  // is 76.
  EXPECT_EQ(le32At(f, 76), dataSize);
}

// Records count frames from first through the track; with bytes, writes
// them where the framework places them.
bool record(MediaObj* obj, unsigned long long first, unsigned count, std::string const* bytes) {
  // The default SampleInfo states no size, so the track has to work out the bytes from its own
  // frame size.
  MediaRecordReq req(first, count, SampleInfo());
  MediaSampleInMovie where;
  OpResult r;
  if (!obj->getTrack(0u)->addSamples(req, where, r)) return false;
  // Without bytes the frames are counted and placed but not stored, which lets a test claim
  // billions of them without filling a disk.
  if (!bytes) return true;
  AutoRefPtr<BasicFileIO> file = static_cast<WavMediaObj*>(obj)->getFp()->getFp();
  // The track chose the offset in where. The range is taken to lie in the first chunk, so one
  // write covers it, and fewer bytes written than asked count as a failure.
  return file->write(where.chunks[0].offset, bytes->data(), static_cast<int>(bytes->size())) ==
         static_cast<int>(bytes->size());
}

}  // namespace

// A read takes two steps: getMediaOffset() turns sample numbers into a range of the file in where,
// and vsRead() fetches that range. The test goes through both and then shows that a reader refuses
// a new track.
TEST(WavMediaObjTest, ReaderShowsOneTrackOfOneClip) {
  vxtest::TempDir dir;
  // 4000 bytes at 4 a frame are 1000 samples, and they end at 44 + 4000 = 4044.
  std::string path = dir.file("in.wav", simpleWav(2, 48000, 16, ramp(4000)));
  OpResult r;
  MediaObj* obj = WavMediaObj::openReader(fileFor(path), r);
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(r.success());
  WavMediaClipDesc& clip = clipOf(obj);
  // 48 kHz: 4294967295 samples is 89478.485 s.
  expectPcmReader(obj, clip, clip.getNativeLookup(), {fileTypeWav, 48000, 1000, endianLittle, 44, 4, 89478});
  // The end of the samples is the file's size while it is open.
  EXPECT_EQ(clip.getNativeLookup()->getSummary().endOffset, 4044u);

  // Samples 10..14 lie at 44 + 10 x 4 and read back through the framework.
  MediaSampleInMovie where;
  ASSERT_TRUE(clip.getMediaOffset(MediaPlayReq(10, 5, MediaAgent(), false), where, r));
  EXPECT_EQ(where.chunks[0].offset, 84u);
  EXPECT_EQ(where.chunks[0].size, 20u);
  MediaIoBuf io;
  ASSERT_TRUE(obj->vsRead(where, io).success());
  // Sample 10 starts 10 x 4 = 40 bytes into the ramp, and five samples are 20 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(io.getMem()), io.size()), ramp(4000).substr(40, 20));

  // A reader takes no tracks, and says so.
  MediaClipParam p;
  // The parameters are good, so the refusal that follows is down to the object being a reader.
  ASSERT_TRUE(WavMediaClipDesc::initAudio(p, encodingPcm, videoRateUnknown, 0, 0, 0));
  EXPECT_EQ(obj->createTrack(p, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
  EXPECT_NE(std::string(r.getNote()->getText()).find(std::string(": ") + "the wav file was opened for reading: it takes no track"), std::string::npos)
      << r.getNote()->getText();
  AudioMediaUtil::discardUncached(obj);
}

// Samples end where the data chunk ends: a chunk after "data" is no audio,
// however a read asks for it. A data size of 0 (a recording never closed)
// still runs to the end of the file.
TEST(WavMediaObjTest, SamplesEndWhereTheDataChunkEnds) {
  vxtest::TempDir dir;
  std::string fmt = wavChunk("fmt ", fmtPayload(1, 2, 48000, 16));
  // The chunk takes 8 + 12 + 56 = 76 bytes, a multiple of 4, so when it is taken for audio it adds
  // whole samples: 76 / 4 = 19.
  std::string list = wavChunk("LIST", "INFOISFT" + le(56, 4) + std::string(56, 'L'));
  // The two files have the same length and differ in the data size they state. With 4000 the
  // samples end at 4044; with 0 they run on through the LIST, 4076 / 4 = 1019 samples, to 4120.
  struct Case {
    char const* what;
    std::string bytes;
    unsigned long long samples, end;   // of the clip: count and end offset
  } const cases[] = {
      {"a LIST after the data", riff(fmt + wavChunk("data", ramp(4000)) + list), 1000, 4044},
      {"data of size 0", riff(fmt + wavChunkSized("data", 0, ramp(4000) + list)), 1019, 4120},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share a file name. The object of one row is discarded at the end of the loop body,
    // before the next row writes over its file.
    std::string path = dir.file("in.wav", c.bytes);
    OpResult r;
    MediaObj* obj = WavMediaObj::openReader(fileFor(path), r);
    ASSERT_NE(obj, nullptr);
    WavMediaClipDesc& clip = clipOf(obj);
    EXPECT_EQ(clip.getLength(), c.samples);
    EXPECT_EQ(clip.getNativeLookup()->getSummary().endOffset, c.end);
    MediaSampleInMovie where;
    // The last sample is found whole; the one after it is not there.
    ASSERT_TRUE(clip.getMediaOffset(MediaPlayReq(static_cast<long long>(c.samples - 1), 1, MediaAgent(), false),
                                    where, r));
    EXPECT_EQ(where.chunks[0].offset + where.chunks[0].size, c.end);
    // Sample numbers start at 0, so the number equal to the count is the first one past the end.
    EXPECT_FALSE(clip.getMediaOffset(MediaPlayReq(static_cast<long long>(c.samples), 1, MediaAgent(), false),
                                     where, r));
    EXPECT_TRUE(vxtest::contains(vxtest::textOf(r), "sample " + std::to_string(c.samples) + ": past the end"))
        << vxtest::textOf(r);
    // Several samples stop at the end, with the bytes of the file there.
    ASSERT_TRUE(clip.getMediaOffset(MediaPlayReq(static_cast<long long>(c.samples - 10), 20, MediaAgent(), false),
                                    where, r));
    // 20 samples were asked for, starting 10 before the end. A range that starts inside is
    // shortened to what is there, while a start past the end fails.
    EXPECT_EQ(where.sampleCount, 10u);
    EXPECT_EQ(where.chunks[0].offset + where.chunks[0].size, c.end);
    MediaIoBuf io;
    ASSERT_TRUE(obj->vsRead(where, io).success());
    // Ten samples are the 40 bytes before the end. In the second row these are the L's of the
    // LIST, taken for audio.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(io.getMem()), io.size()), c.bytes.substr(c.end - 40, 40));
    AudioMediaUtil::discardUncached(obj);
  }
}

TEST(WavMediaObjTest, RefusedFiles) {
  vxtest::TempDir dir;
  // The rows fail for different reasons: a file of another kind, a rate too low or too high for a
  // clip, and float samples, which the WAV reader itself opens with an unknown format but no clip
  // can hold.
  struct Case {
    char const* name;
    std::string bytes;
    char const* message;
    // Rows without a code of their own expect the general error; the float row names one that
    // tells the caller the file is unsupported.
    int code = MediaCoreOpSubsystem::unknownError;
    char const* text = "";  // the refusal's text after the path
  } const cases[] = {
      {"notwav.wav", "FORM" + std::string(40, 'x'), ""},
      {"slow.wav", simpleWav(1, 6000, 16, ramp(100)), "Can't set up WAV media object for "},
      {"fast.wav", simpleWav(1, 192000, 16, ramp(100)), "Can't set up WAV media object for "},
      // Samples no clip holds are named, with their layout.
      {"float.wav", riff(wavChunk("fmt ", fmtPayload(3, 1, 48000, 32)) + wavChunk("data", ramp(64))),
       "Can't set up WAV media object for ", MediaCoreOpSubsystem::operationUnsupported,
       ": WAV samples of format 3 (IEEE floating-point), 32 bits, 1 channel at 48000 Hz, which this library does "
       "not read (it reads integer PCM and A-law)"},
  };
  for (auto const& c : cases) {
    std::string path = dir.file(c.name, c.bytes);
    OpResult r;
    MediaObj* obj = nullptr;
    // Printed output and the result are checked apart: the message lands in out, while the code
    // and the note stay in r.
    std::string out = vxtest::captured([&] { obj = WavMediaObj::openReader(fileFor(path), r); });
    EXPECT_EQ(obj, nullptr) << c.name;
    EXPECT_EQ(r.getCode(), c.code) << c.name;
    // Rows that give no text leave the note unchecked.
    if (*c.text) {
      EXPECT_EQ(vxtest::textOf(r), path + c.text) << c.name;
    }
    // The codes come from MediaCoreOpSubsystem, yet the result names the WAV subsystem as its
    // source.
    EXPECT_EQ(r.getSubsystem(), wavOpSubsystem.getSubsystemId()) << c.name;
    EXPECT_TRUE(vxtest::contains(out, c.message)) << c.name << "\n" << out;
  }
}

TEST(WavMediaObjTest, ClipParametersTable) {
  // fixed is the bytes of one frame, and bitrate is rate x fixed x 8: 96000 x 18 x 8 = 13824000.
  // The zeros of the first row ask for defaults, which come to 48000 x 4 x 8 = 1536000. A bitrate
  // of 0 means it is not compared.
  struct Case {
    char const* name;
    MediaEncodingType enc;
    unsigned rate, bits, ch;
    bool ok;
    unsigned fixed, bitrate;
  } const cases[] = {
      {"defaults", encodingPcm, 0, 0, 0, true, 4, 1536000},
      {"a-law", encodingALaw, 8000, 8, 1, true, 1, 64000},
      {"24-bit 6 channels", encodingPcm, 96000, 24, 6, true, 18, 13824000},
      {"aac", encodingAac, 48000, 16, 2, false, 4, 1536000},
      {"too fast", encodingPcm, 96001, 16, 2, false, 4, 0},
      {"too wide", encodingPcm, 48000, 33, 2, false, 10, 0},
  };
  for (auto const& c : cases) {
    MediaClipParam p;
    EXPECT_EQ(WavMediaClipDesc::initAudio(p, c.enc, videoRateUnknown, c.rate, c.bits, c.ch), c.ok) << c.name;
    // Checked for the refused rows too, since the frame size is filled in even when the answer is
    // false. 33 bits round up to 5 bytes, so two channels give 10.
    EXPECT_EQ(p.offsetSummary.sampleSize, c.fixed) << c.name;
    if (c.bitrate) {
      EXPECT_EQ(p.bitrate, c.bitrate) << c.name;
    }
    EXPECT_EQ(p.endian, endianLittle);
  }
  // Starts from good parameters and then spoils one field, so that the zero width is the one cause
  // of the refusal.
  MediaClipParam zeroBits;
  WavMediaClipDesc::initAudio(zeroBits, encodingPcm, videoRateUnknown, 48000, 16, 2);
  zeroBits.maxBitsPerSample = 0;
  EXPECT_FALSE(WavMediaClipDesc::checkParam(zeroBits));
  // A WAV file holds no video, so asking for a video clip is refused.
  EXPECT_FALSE(WavMediaClipDesc::initVideo(zeroBits, encodingMpeg, videoRate25));
}

// The frames come in two parts: 600 are placed first and their bytes written by hand, then 400 are
// written where the track placed them. The sizes in the header are checked after the object is
// discarded, when the file is closed.
TEST(WavMediaObjTest, RecordingLeavesExactSizes) {
  vxtest::TempDir dir;
  std::string path = dir / "rec.wav";
  MediaObj* obj = newWriter(path);
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(obj->getDesc().writable);
  EXPECT_EQ(obj->getNumTracks(), 1u);
  OpResult r;
  MediaClipParam p;
  WavMediaClipDesc::initAudio(p, encodingPcm, videoRateUnknown, 48000, 16, 2);
  // A WAV file holds one sound track, and says so.
  EXPECT_EQ(obj->createTrack(p, r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  EXPECT_NE(std::string(r.getNote()->getText()).find(std::string(": ") + "a wav file holds one sound track: a second one is not written into it"), std::string::npos)
      << r.getNote()->getText();
  WavFixedMediaLookup* lookup = clipOf(obj).getNativeLookup();
  EXPECT_TRUE(lookup->needToBeChained());
  std::string bytes = ramp(4000);
  // No bytes are given, so this just counts the frames. Their 2400 bytes are written below at 80,
  // right behind the header.
  ASSERT_TRUE(record(obj, 0, 600, nullptr));
  // 600 frames x 4 bytes = 2400: the split has to fall where the first request ended.
  std::string first = bytes.substr(0, 2400), rest = bytes.substr(2400);
  AutoRefPtr<BasicFileIO> file = static_cast<WavMediaObj*>(obj)->getFp()->getFp();
  ASSERT_EQ(file->write(80ull, first.data(), 2400), 2400);
  // These bytes belong at 80 + 2400 = 2480. A placement that ignored the first request would write
  // over its samples.
  ASSERT_TRUE(record(obj, 600, 400, &rest));
  EXPECT_EQ(obj->getTrack(0u)->getLength(), 1000u);
  EXPECT_TRUE(lookup->isDirty());
  AudioMediaUtil::discardUncached(obj);

  std::string f = vxtest::readFile(path);
  ASSERT_EQ(f.size(), 4080u);
  // The RIFF size is the whole file less the 8 bytes of id and size: 4080 - 8 = 4072. JUNK is
  // still in place because the recording stayed small.
  expectRecordedHeader(f, "RIFF", 4072u, "JUNK", 4000u);
  EXPECT_TRUE(f.substr(80) == bytes);
  OpResult rr;
  MediaObj* back = WavMediaObj::openReader(fileFor(path), rr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getTrack(0u)->getLength(), 1000u);
  AudioMediaUtil::discardUncached(back);
}

TEST(WavMediaObjTest, RecordingAtTheSizeLimitBecomesRf64) {
  // The threshold counts data bytes: the 4000 recorded here pass 2000, while the 1000 frames would
  // not.
  vxtest::DebugValue limit(migrateRF64Threshold, 2000);
  vxtest::TempDir dir;
  std::string path = dir / "big.wav";
  MediaObj* obj = newWriter(path);
  ASSERT_NE(obj, nullptr);
  std::string bytes = ramp(4000);
  ASSERT_TRUE(record(obj, 0, 1000, &bytes));
  // The close settles the form of the header, as the final size is known by then. The samples stay
  // at 80, since ds64 takes the place of JUNK.
  AudioMediaUtil::discardUncached(obj);
  std::string f = vxtest::readFile(path);
  ASSERT_EQ(f.size(), 4080u);
  expectRecordedHeader(f, "RF64", 0xFFFFFFFFu, "ds64", 0xFFFFFFFFu);
  // The payload of ds64 starts at 12 + 8 = 20 with the 64-bit RIFF size, 4080 - 8, and the data
  // size follows 8 bytes later.
  EXPECT_EQ(le64At(f, 20), 4072u);
  EXPECT_EQ(le64At(f, 28), 4000u);
  AudioStreamDesc desc;
  AudioFileIO* r = AudioFileIO::openReader(path.c_str(), desc, AudioFileUnknown);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getNumSamples(), 1000u);
  r->release();
}

TEST(WavMediaObjTest, WithoutRf64TheLargestSizesThatFitAreWrittenAndReported) {
  // With RF64 off the header is the classic 44 bytes and has no chunk to turn into ds64. The data
  // size then lies at 40 instead of 76.
  vxtest::DebugValue classic(disableRF64, 1);
  vxtest::TempDir dir;
  std::string path = dir / "w.wav";
  MediaObj* obj = newWriter(path);
  ASSERT_NE(obj, nullptr);
  // 1.2e9 frames claimed: 4.8e9 bytes, past what 32-bit sizes hold.
  ASSERT_TRUE(record(obj, 0, 1000000000u, nullptr));
  // Goes on where the first request ended. Again no bytes are given, so the file keeps to its 44
  // header bytes.
  ASSERT_TRUE(record(obj, 1000000000u, 200000000u, nullptr));
  std::string out = vxtest::captured([&] { AudioMediaUtil::discardUncached(obj); });
  // The low 32 bits of 4800000000 are 505032704, which would pass for a real size. Written instead
  // are a RIFF size of 4294967292 (2^32 - 4) and a data size 36 less, 4294967256, which is still a
  // whole number of 4-byte frames.
  EXPECT_TRUE(vxtest::contains(out, "w.wav: can't update data&riff sizes; off=40,[dmr]sz=4294967256/505032704/"
                                    "4294967292,real=4800000000,4800000000,4800000036,wr=4/4\n"))
      << out;
  std::string f = vxtest::readFile(path);
  ASSERT_EQ(f.size(), 44u);
  EXPECT_EQ(le32At(f, 40), 4294967256u);
  EXPECT_EQ(le32At(f, 4), 4294967292u);
}

TEST(WavMediaObjTest, LengthFixClaimsTheLargestSizesUntilAnAgentCloses) {
  // Under this setting the header of an open recording claims the largest sizes. A reader treats a
  // data size beyond the file as running to the file's end, so it still finds the samples written
  // so far.
  vxtest::DebugValue fix(wavLengthFix, 1);
  vxtest::TempDir dir;
  std::string path = dir / "fix.wav";
  MediaObj* obj = newWriter(path);
  ASSERT_NE(obj, nullptr);
  std::string bytes = ramp(400);
  ASSERT_TRUE(record(obj, 0, 100, &bytes));
  std::string f = headOf(path);
  // The largest RIFF size, 4294967292, less the 72 header bytes it counts (80 - 8).
  EXPECT_EQ(le32At(f, 76), 4294967220u);
  EXPECT_EQ(le32At(f, 4), 4294967292u);
  // An agent that does not ask leaves them; one that asks fixes them.
  LengthFixClient no(false), yes(true);
  // The object outlives this close: it is closed again for the second agent and discarded at the
  // end.
  obj->close(nullptr, MediaAgent(&no)).discard();
  EXPECT_EQ(le32At(headOf(path), 76), 4294967220u);
  obj->close(nullptr, MediaAgent(&yes)).discard();
  // Read again, because f is a copy of the header from before the fix. The sizes are now the true
  // ones: 400, and 480 - 8 = 472.
  f = headOf(path);
  EXPECT_EQ(le32At(f, 76), 400u);
  EXPECT_EQ(le32At(f, 4), 472u);
  AudioMediaUtil::discardUncached(obj);
  // The last close has no agent that asks for the fix, and the sizes already put right must
  // survive it.
  f = vxtest::readFile(path);
  EXPECT_EQ(le32At(f, 76), 400u);
  EXPECT_EQ(le32At(f, 4), 472u);
}

// Silence of 8-bit PCM is 0x80, in the files read and in those recorded; of
// A-law 0x55 (below); of wider PCM 0 (expectPcmReader).
TEST(WavMediaObjTest, UnsignedEightBitSilence) {
  vxtest::TempDir dir;
  OpResult r;
  // 8 kHz, 8 bits and one channel are also the layout of the A-law clip in the next test. This one
  // is PCM, so its silence has to be 0x80 and not 0x55.
  MediaObj* reader = WavMediaObj::openReader(fileFor(dir.file("u8.wav", simpleWav(1, 8000, 8, ramp(100)))), r);
  ASSERT_NE(reader, nullptr);
  MediaObj* writer = newWriter(dir / "w8.wav", 44100, 8, 2);
  ASSERT_NE(writer, nullptr);
  for (MediaObj* obj : {reader, writer}) {
    WavMediaClipDesc& clip = clipOf(obj);
    EXPECT_EQ(clip.getEncoding(), encodingPcm);
    MediaSampleBuf buf(clip);
    // Ten samples from the start, at one byte per channel: 10 bytes for the mono reader, 20 for
    // the stereo writer.
    ASSERT_TRUE(clip.fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(10), false));
    // 0x80 is the middle of the unsigned range; zero bytes would be its lowest level and not
    // silence.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.getMem()), buf.size()),
              std::string(obj == reader ? 10 : 20, '\x80'));
    AudioMediaUtil::discardUncached(obj);
  }
}

TEST(WavMediaObjTest, ALawSilenceAndMemoryWriter) {
  vxtest::TempDir dir;
  MediaObj* obj = newWriter(dir / "alaw.wav", 8000, 8, 1, encodingALaw);
  ASSERT_NE(obj, nullptr);
  WavMediaClipDesc& clip = clipOf(obj);
  EXPECT_EQ(clip.getEncoding(), encodingALaw);
  MediaSampleBuf buf(clip);
  ASSERT_TRUE(clip.fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(480), false));
  // An ASSERT, because the last byte is read by its index below.
  ASSERT_EQ(buf.size(), 480u);
  EXPECT_EQ(buf.getMem()[0], 0x55);
  // Looking at both ends shows that the fill reaches the last byte of the buffer.
  EXPECT_EQ(buf.getMem()[479], 0x55);
  AudioMediaUtil::discardUncached(obj);
  // The fmt payload starts at 12 + 36 + 8 = 56 and opens with the format tag, 6 for A-law.
  EXPECT_EQ(vxtest::readFile(dir / "alaw.wav").substr(56, 2), le(6, 2));

  OpResult r;
  MediaObj* mem = WavMediaObj::openMemWriter(fileTypeWav, r);
  ASSERT_NE(mem, nullptr);
  // A memory writer counts no media before a track is made.
  EXPECT_EQ(mem->getMediaCount(), 0u);
  MediaClipParam p;
  WavMediaClipDesc::initAudio(p, encodingPcm, videoRateUnknown, 44100, 24, 2);
  EXPECT_NE(mem->createTrack(p, r), nullptr);
  // Creating the track passes its layout down to the audio file object underneath.
  EXPECT_EQ(static_cast<WavMediaObj*>(mem)->getFp()->getDesc().sampleRate, 44100u);
  AudioMediaUtil::discardUncached(mem);

  // An existing path is not a writer.
  std::string there = dir.file("there.wav", "x");
  EXPECT_EQ(WavMediaObj::openFileWriter(there.c_str(), r, containmentEmbedded, fileTypeWav, false,
                                        BasicIOTypes::noStripe, nullptr),
            nullptr);
  // The refusal has a code of its own, so a caller can tell an existing file from other failures.
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileExists);
}

TEST(WavMediaObjTest, Rf64ConversionReportsWhatItCannotDo) {
  // A header without the 36-byte chunk at offset 12.
  AutoRefPtr<BasicFileIO> plain = memFile(simpleWav(2, 48000, 16, ramp(40)), "plain.wav", BasicIOTypes::rw);
  // The second argument is the header size. The conversion turns the chunk at 12 into ds64, but
  // here fmt is there and would be lost, so the call ends with code 2 and a text that shows the id
  // found. The file size in it is 44 + 40 = 84.
  OpResult r = WavMediaObj::writeRF64Header(*plain, 44);
  EXPECT_EQ(r.getCode(), 2);
  EXPECT_EQ(r.getType(), OpResult::ErrorType);
  EXPECT_TRUE(vxtest::contains(r.getNote()->getText(), "WavMediaObj: unexpected chunk id \"fmt \" in file "
                                                        "\"plain.wav\" (size 84) at offset 12\n"));
  // r takes the next result, so this one is discarded first.
  r.discard();
  AutoRefPtr<BasicFileIO> tiny = memFile("RIFF", "tiny.wav", BasicIOTypes::rw);
  // Four bytes cannot hold a chunk id at offset 12, so this fails with another code, before an id
  // can be compared.
  r = WavMediaObj::writeRF64Header(*tiny, 80);
  EXPECT_EQ(r.getCode(), 1);
  r.discard();
  // 12 + 4 + 80 = 96 bytes with the right id in place, so the conversion gets as far as its
  // writes. Past a header of 80 there are 16 data bytes, and the RIFF size is 96 - 8 = 88, the
  // figures in the report.
  memfile::MemFileIO* mem = new memfile::MemFileIO("ro.wav", BasicIOTypes::rw, std::string(12, 'x') + "JUNK" +
                                                                             std::string(80, '\0'));
  AutoRefPtr<BasicFileIO> keep(mem);
  // Writes fail from offset 0 on, while the id can still be read. The three -1 in the report are
  // the results of the data, RIFF and ds64 writes.
  mem->failWritesFrom = 0;
  r = WavMediaObj::writeRF64Header(*mem, 80);
  EXPECT_EQ(r.getCode(), 3);
  EXPECT_STREQ(r.getNote()->getText(),
               "ro.wav: can't update data & riff & ds64 size; off=76,dataSize=16,riffSize=88,wr=-1/-1/-1\n");
  r.discard();
}

TEST(WavMediaObjTest, RegisteredWithTheFormatRegistrars) {
  // Each row holds the functions a format should have registered. Comparing the pointers shows
  // that the registrar leads to the format's own functions, not merely that something is
  // registered.
  struct Case {
    char const* name;
    MediaFileType type;
    MediaReaderDesc::OpenFn open;
    MediaWriterDesc::CreateFileFn createFile;
    MediaWriterDesc::CreateMemoryFn createMemory;
    MediaWriterDesc::InitAudioFn initAudio;
  } const cases[] = {
      {"wav", fileTypeWav, WavMediaObj::openReader, WavMediaObj::openFileWriter, WavMediaObj::openMemWriter,
       WavMediaClipDesc::initAudio},
      {"aiff", fileTypeAiff, AifMediaObj::openReader, AifMediaObj::openFileWriter, AifMediaObj::openMemWriter,
       AifMediaClipDesc::initAudio},
  };
  for (auto const& c : cases) {
    MediaReaderDesc reader;
    // Readers are looked up by name and writers by file type, so both kinds of lookup are covered.
    ASSERT_TRUE(MediaObjImpl::getReaderReg().lookup(c.name, reader)) << c.name;
    EXPECT_EQ(reader.type, c.type);
    EXPECT_EQ(reader.open, c.open);
    MediaWriterDesc writer;
    ASSERT_TRUE(MediaObjImpl::lookup(c.type, writer, nullptr).success()) << c.name;
    EXPECT_EQ(writer.createFile, c.createFile);
    EXPECT_EQ(writer.createMemory, c.createMemory);
    EXPECT_EQ(writer.initAudio, c.initAudio);
    // The function is present although the formats refuse video: initVideo() below is answered
    // with false.
    EXPECT_NE(writer.initVideo, nullptr);
    EXPECT_EQ(writer.styleCount, 0);
    // The clip-parameter initialisers are reached through the registrar.
    MediaClipParam p;
    EXPECT_TRUE(p.initAudio(c.type, encodingPcm, videoRateUnknown, 0, 0, 0)) << c.name;
    EXPECT_EQ(p.sampleRate, 48000u);
    EXPECT_FALSE(p.initVideo(c.type, encodingMpeg, videoRate25));
  }
}

TEST(WavMediaObjTest, OpensThroughTheFrameworkReaders) {
  vxtest::TempDir dir;
  // The extension of the second row tells nothing, so its type has to come from the bytes of the
  // file. All three hold 4000 bytes of 16-bit stereo, which are 1000 frames.
  struct Case {
    char const* name;
    std::string bytes;
    MediaFileType type;
  } const cases[] = {
      {"x.wav", simpleWav(2, 48000, 16, ramp(4000)), fileTypeWav},
      {"probed.bin", simpleWav(2, 48000, 16, ramp(4000)), fileTypeWav},
      {"y.aif", form("AIFF", aifChunk("COMM", commPayload(2, 1000, 16, 44100)) + aifChunk("SSND", ssndPayload(ramp(4000)))),
       fileTypeAiff},
  };
  for (auto const& c : cases) {
    std::string path = dir.file(c.name, c.bytes);
    OpResult r;
    MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
    ASSERT_NE(obj, nullptr) << c.name;
    EXPECT_EQ(obj->getDesc().fileType, c.type) << c.name;
    EXPECT_EQ(obj->getTrack(0u)->getLength(), 1000u) << c.name;
    obj->release();
  }
  OpResult r;
  // The type is given as unknown and the file is new, so the writer's format has to follow from
  // the extension.
  MediaObj* w = MediaObj::openWriter((dir / "new.wav").c_str(), false, r, containmentEmbedded, fileTypeUnknown,
                                     nullptr, BasicIOTypes::noStripe);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->getDesc().fileType, fileTypeWav);
  EXPECT_TRUE(w->getDesc().writable);
  w->release();
}

// A host records frame by frame: one frame per request, placed with a
// default SampleInfo (no size stated), its bytes written where the track
// placed them. Each frame is one fixed size, so every one reaches the file
// and the header counts them all, in WAV as in AIFF.
TEST(WavMediaObjTest, RecordingOneFrameAtATimeKeepsEveryFrame) {
  // WAV stores its length in bytes, so the data size is divided by the 4 bytes of a frame; AIFF
  // stores the frame count itself, high byte first.
  struct Case {
    char const* name;
    MediaFileType type;
    std::string (*count)(std::string const& file);   // the header's frame count, as text
  } const cases[] = {
      {"one.wav", fileTypeWav, [](std::string const& f) { return std::to_string(le32At(f, 76) / 4); }},
      {"one.aif", fileTypeAiff,
       [](std::string const& f) {
         size_t comm = f.find("COMM");
         // The frame count follows the 8-byte chunk header and the 2-byte channel count, so it
         // lies at comm + 10. If the chunk is missing, the text returned cannot equal a number,
         // and the row fails without a read out of range.
         return comm == std::string::npos ? std::string("no COMM") : std::to_string(be32At(f, comm + 10));
       }},
  };
  constexpr unsigned kFrames = 5;
  std::string frames = ramp(4 * kFrames);
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / c.name;
    OpResult r;
    MediaObj* w = MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, fileTypeUnknown, nullptr,
                                       BasicIOTypes::noStripe);
    ASSERT_NE(w, nullptr);
    MediaClipParam p;
    ASSERT_TRUE(p.initAudio(c.type, encodingPcm, videoRateUnknown, 48000, 16, 2));
    MediaTrackDesc* track = w->createTrack(p, r);
    ASSERT_NE(track, nullptr);
    for (unsigned n = 0; n < kFrames; ++n) {
      MediaSampleInMovie where;
      ASSERT_TRUE(track->addSamples(MediaRecordReq(n, 1, SampleInfo()), where, r)) << n;
      // The request stated no size, so the 4 comes from the track's layout: 2 channels x 2 bytes.
      EXPECT_EQ(where.chunks[0].size, 4u) << n;
      std::string frame = frames.substr(4 * n, 4);
      MediaIoBuf bytes(reinterpret_cast<unsigned char*>(frame.data()), 4);
      ASSERT_TRUE(w->vsWrite(where, bytes)) << n;
    }
    EXPECT_EQ(track->getClip(0)->getLength(), kFrames);
    // Recording is stopped, the object released and the cache flushed, in this order, before the
    // file is read from disk. Read earlier, it might lack the last frames or the final sizes.
    EXPECT_TRUE(w->setRecording(false));
    w->release(MediaAgent(), true);
    MediaObj::flushAll(nullptr);

    std::string f = vxtest::readFile(path);
    // An ASSERT, because with a shorter file the subtraction below would wrap.
    ASSERT_GE(f.size(), frames.size());
    // Compared from the end, so one check serves both formats whatever the size of their headers.
    EXPECT_EQ(f.substr(f.size() - frames.size()), frames);
    EXPECT_EQ(c.count(f), std::to_string(kFrames));
    AudioStreamDesc d;
    AudioFileIO* back = AudioFileIO::openReader(path.c_str(), d, AudioFileUnknown);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getNumSamples(), kFrames);
    back->release();
  }
}

// A writer onto an existing file is refused with the code and a text that
// name the file and the cause; the file keeps its bytes.
TEST(WavMediaObjTest, AWriterOntoAnExistingFileSaysSo) {
  vxtest::TempDir dir;
  for (char const* name : {"there.wav", "there.aif"}) {
    SCOPED_TRACE(name);
    // Four bytes that are no audio header: the refusal has to come from the file being there, and
    // the same bytes show at the end that nothing was written.
    std::string path = dir.file(name, "kept");
    OpResult r;
    EXPECT_EQ(MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, fileTypeUnknown, nullptr,
                                   BasicIOTypes::noStripe),
              nullptr);
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileExists);
    // The text is read through this pointer next, so a missing note has to end the test here.
    ASSERT_NE(r.getNote(), nullptr);
    EXPECT_EQ(std::string(r.getNote()->getText()), path + ": the file exists; a writer never replaces a file");
    EXPECT_EQ(vxtest::readFile(path), "kept");
  }
  // Nor is a file made where none can be: under a plain file.
  OpResult r;
  // A plain file used as if it were a folder: nothing can be created below it, whatever rights the
  // test runs with.
  std::string const plain = dir.file("plain", "");
  std::string nowhere = plain + "/x.wav";
  EXPECT_EQ(MediaObj::openWriter(nowhere.c_str(), false, r, containmentEmbedded, fileTypeUnknown, nullptr,
                                 BasicIOTypes::noStripe),
            nullptr);
  // Another code than for an existing file, since here nothing is at the path.
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
  ASSERT_NE(r.getNote(), nullptr);
  EXPECT_EQ(std::string(r.getNote()->getText()),
            nowhere + ": the file cannot be created: " + plain + " is not a folder");
}

// Readers that open a file while it is recorded are handed the recording
// writer's object (the cache shares it). They poll its lengths (clip,
// track, movie, frames, read-safe frames) and read its last frame while
// the writer records frame by frame: the lengths never shrink, and a frame
// read is whole. Under the thread sanitizer this shows the lengths are
// read and written without a race.
TEST(WavMediaObjTest, ReadersPollTheLengthsOfARecording) {
  constexpr unsigned kFrames = 150;
  // Each frame is made from its own number, with the inverted low byte last: 5 gives 05 00 'f' fa.
  // Stale or mixed bytes therefore do not match the number they were read for.
  auto frameOf = [](unsigned n) {
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), 'f', static_cast<char>(~n)};
  };
  vxtest::TempDir dir;
  std::string path = dir / "live.wav";
  OpResult r;
  MediaObj* w = MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, fileTypeUnknown, nullptr,
                                     BasicIOTypes::noStripe);
  ASSERT_NE(w, nullptr);
  MediaClipParam p;
  ASSERT_TRUE(p.initAudio(fileTypeWav, encodingPcm, videoRateUnknown, 48000, 16, 2));
  MediaTrackDesc* track = w->createTrack(p, r);
  ASSERT_NE(track, nullptr);

  // Guards readersIn and nothing else. The lengths are read without it, since reading them
  // unguarded is what the test is about.
  std::mutex lock;
  std::condition_variable started;
  unsigned readersIn = 0;
  std::atomic<bool> done{false};
  // The readers just count what goes wrong; the main thread checks the counts after the join, so
  // no assertion runs in a reader.
  std::atomic<int> shrank{0}, torn{0}, shared{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    // The lambda refers to the locals of the test, so the threads have to end before those do; the
    // joins below see to that.
    readers.emplace_back([&] {
      OpResult rr;
      MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, rr);
      if (obj == w) ++shared;
      {
        // A reader is counted even when its open failed, and before the early return. The main
        // thread waits for two and would otherwise never go on.
        std::lock_guard<std::mutex> hold(lock);
        ++readersIn;
      }
      started.notify_all();
      if (!obj) return;
      MediaTrackDesc const* t0 = obj->getTrack(0u);
      MediaClipDesc const* clip = t0->getClip(0);
      // Zeros, so that the first pass cannot count as a shrink.
      unsigned long long last[5] = {};
      bool finished = false;
      while (!finished) {
        // done is read before the lengths, so one full pass still runs after it is set and sees
        // the final values.
        finished = done.load();
        unsigned long long now[5] = {clip->getLength(), t0->getLength(), obj->getDesc().getLength(),
                                     obj->getFrameLength(), obj->getReadSafeFrameLength()};
        for (int i = 0; i < 5; ++i) {
          // Each length is compared with its own last value. The five are read one after another
          // while the writer goes on, so they may differ among themselves.
          if (now[i] < last[i]) ++shrank;
          last[i] = now[i];
        }
        // Nothing is recorded yet, and now[0] - 1 would wrap to a huge number.
        if (now[0] == 0) continue;
        unsigned n = static_cast<unsigned>(now[0] - 1);
        MediaSampleInMovie where;
        OpResult q;
        // A frame that cannot be placed at this moment is passed over and not counted as an error.
        if (!clip->getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, q)) continue;
        MediaIoBuf bytes;
        OpResult read = obj->vsRead(where, bytes);
        // A frame is added to the track before its bytes are written, so a read may fail in
        // between, and that is allowed. One that succeeds has to bring back the whole frame.
        if (read && std::string(reinterpret_cast<char*>(bytes.getMem()), bytes.size()) != frameOf(n)) ++torn;
        read.discard();
      }
      obj->release();
    });
  }
  {
    std::unique_lock<std::mutex> hold(lock);
    // The condition covers a reader that reported in before the wait began, as well as wake-ups
    // without cause. Recording starts with both readers in, so they can watch it grow from
    // nothing.
    started.wait(hold, [&] { return readersIn == 2; });
  }
  // The readers are joined whatever happens here.
  unsigned recorded = 0;
  // The loop is left by break and not by an ASSERT: returning while the threads are still joinable
  // would end the program in std::terminate. A count that falls short shows in the EXPECT after
  // the loop.
  for (; recorded < kFrames; ++recorded) {
    MediaSampleInMovie where;
    if (!track->addSamples(MediaRecordReq(recorded, 1, SampleInfo()), where, r)) break;
    std::string frame = frameOf(recorded);
    MediaIoBuf bytes(reinterpret_cast<unsigned char*>(frame.data()), 4);
    if (!w->vsWrite(where, bytes)) break;
  }
  EXPECT_EQ(recorded, kFrames);
  // Has to come before the joins, since the readers run until they see it.
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(shared.load(), 2) << "readers were not handed the recording's object";
  EXPECT_EQ(shrank.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(track->getClip(0)->getLength(), kFrames);
  EXPECT_TRUE(w->setRecording(false));
  // The readers have released the shared object by now, so this is the writer's own hold on it.
  w->release(MediaAgent(), true);
  MediaObj::flushAll(nullptr);
}
