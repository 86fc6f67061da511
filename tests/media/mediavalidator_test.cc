// Sample validation: where validated reads complete, one validator per
// clip parameter identity, the "Val:" lines of reads and writes, samples of
// movies that are not open; the PCM check on built buffers (jumps,
// silence, sizes, bursts, byte orders, layouts it cannot read) and on
// files made by sox and ffmpeg.
#include <gtest/gtest.h>

#include <thread>

#include "media/mediaobjimpl.h"
#include "media/mediaparser.h"
#include "media/mediavalidator.h"
#include "media/pcmparser.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "sampleio_testutil.h"
#include "vxtest.h"

namespace {

using sampleio::CachedMovie;
using sampleio::ReadSink;

// The enumerators are bit numbers, so they are shifted into masks that can be joined with | in
// mediaValidate.
unsigned const kPcm = 1u << mediaValidateBits::pcm;
unsigned const kStats = 1u << mediaValidateBits::pcmStats;

// Interleaved samples of b bytes each in the byte order.
std::string pcm(std::vector<int> const& values, unsigned b = 2, bool big = false) {
  std::string out;
  for (int v : values)
    for (unsigned i = 0; i < b; ++i) {
      // Big endian takes the bytes from the top down, little endian from the bottom up: with b = 2
      // the shifts are 8, 0 or 0, 8. The value -2 in 3 big-endian bytes becomes FF FF FE.
      unsigned shift = big ? 8 * (b - 1 - i) : 8 * i;
      out.push_back(static_cast<char>((static_cast<unsigned>(v) >> shift) & 0xFF));
    }
  return out;
}

// n stereo samples of a gentle ramp (steps of 7 and 11).
std::vector<int> ramp(unsigned n) {
  // The ramps used here fit 16 bits, so no wrap can look like a jump: with n = 1601 the first
  // channel ends at 1600 * 7 - 3000 = 8200, the second at 2000 - 17600 = -15600.
  std::vector<int> v;
  for (unsigned i = 0; i < n; ++i) {
    v.push_back(static_cast<int>(i * 7) - 3000);
    v.push_back(2000 - static_cast<int>(i * 11));
  }
  return v;
}

std::string fileBytes(std::string const& name) {
  return vxtest::readFile(std::string(VX_MEDIA_TEST_DATA) + "/" + name);
}

// A PCM clip of the layout and its default check.
struct PcmClip {
  PcmClip(unsigned bits, unsigned channels, MediaEndian endian = endianLittle)
      : clip(obj.addTrack(dataTypeAudio, encodingPcm, 48000, 1, 10, 4).clip(0)) {
    clip.setMaxBitsPerSample(bits);
    clip.setBitsPerUnit(bits);
    clip.setChannels(channels);
    clip.setEndian(endian);
  }
  // The check of a memory buffer; the descriptor check must agree.
  std::string check(std::string const& bytes) {
    MediaIoBuf buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                      static_cast<unsigned>(bytes.size()));
    AutoPtr<char> text = clip.validate(buffer);
    vendrix_OBUF* ob = sampleio::obufOf(bytes);
    AutoPtr<char> again = clip.validate(ob);
    obufFree(ob);
    // A null result is spelled out to keep it distinct from the empty text of a quiet check that
    // found nothing.
    std::string a = text.get() ? text.get() : "<null>";
    EXPECT_EQ(a, again.get() ? again.get() : "<null>");
    return a;
  }
  // obj must stay declared before clip: the constructor binds clip to a track inside obj, and
  // members are initialised in the order of declaration.
  tfmt::TestObj obj;
  tfmt::TestClip& clip;
};

TEST(PcmParser, ChecksOfBuiltBuffers) {
  sampleio::ensurePools();
  // The 4993 added from sample 50 on and the ramp's own 7 make one step of 5000, from sample 49 to
  // 50. Later steps are 7 again, hence "1 over".
  std::vector<int> jump = ramp(100);
  // Channel 0 (which climbs by 7) steps up by 5000 at sample 50.
  for (unsigned i = 50; i < 100; ++i) jump[2 * i] += 5000 - 7;
  std::vector<int> burst(2 * 500, 0);
  // 0xF872 and 0x4E1F are the sync words of IEC 61937, one in each channel of sample 10. The
  // length word follows in the second channel of sample 11.
  burst[2 * 10] = static_cast<int16_t>(0xF872);
  burst[2 * 10 + 1] = 0x4E1F;
  burst[2 * 11 + 1] = 0x3000;   // 12288 bits: 384 payload samples
  // From the sync words at sample 10 this leaves 290 samples, while the burst takes 2 for its
  // header and 384 for the payload, 386 in all.
  std::vector<int> cut(burst.begin(), burst.begin() + 2 * 300);
  std::vector<int> wide = ramp(50);
  std::vector<int> wider = ramp(50);
  for (unsigned i = 20; i < 50; ++i) {
    wide[2 * i] += 1000000 - 7;   // within 2^24 / 16
    wider[2 * i] += 1100000 - 7;
  }
  struct Case {
    char const* what;
    unsigned bits, channels;
    unsigned validate;
    // The largest step allowed is the full range of the sample width divided by this number: 65536
    // / 16 = 4096 at 16 bits. A limit of 0, taken as 1, allows 65536, so the jump of 5000 passes.
    unsigned powerLimit;
    std::string bytes;
    std::string want;   // "=" prefix: exactly; else contained
  } const cases[] = {
      {"clean stereo, with statistics", 16, 2, kPcm | kStats, 16, pcm(ramp(1601)), "=1601 samples,ch0:ok,ch1:ok"},
      {"clean stereo, quiet", 16, 2, kPcm, 16, pcm(ramp(1601)), "="},
      {"silence", 16, 2, kPcm | kStats, 16, pcm(std::vector<int>(2 * 1601, 0)),
       "=1601 samples,ch0:silent,ch1:silent"},
      {"a jump of 5000 is over 4096", 16, 2, kPcm, 16, pcm(jump), "=100 samples,ch0:,1 over,max=5000,ch1:,ok"},
      {"the power limit 0 counts as 1", 16, 2, kPcm, 0, pcm(jump), "="},
      {"a constant channel", 16, 2, kPcm | kStats, 16, pcm(std::vector<int>(2 * 20, 0x123)),
       "=20 samples,ch0:constant 0x123,ch1:constant 0x123"},
      {"bytes that are no whole sample", 16, 2, kPcm, 16, std::string(1001, '\0'),
       "=((2 bps)*(250 smp)*(2 ch)=1000) != 1001 bytes"},
      {"a burst of length word 0x3000", 16, 2, kPcm | kStats, 16, pcm(burst), ",386 ac3 samples @s10"},
      {"a burst the buffer cuts short", 16, 2, kPcm, 16, pcm(cut), ",ac3:expected 386,got 290 samples"},
      {"24 bits: a jump of 1000000 is within 1048576", 24, 2, kPcm, 16, pcm(wide, 3), "="},
      {"24 bits: a jump of 1100000 is over", 24, 2, kPcm, 16, pcm(wider, 3), "=50 samples,ch0:,1 over,max=1100000,ch1:,ok"},
      {"33 channels", 16, 33, kPcm, 16, std::string(66 * 4, '\1'), "=unsupported layout (16 bits per unit, 33 channels)"},
      {"12-bit samples", 12, 2, kPcm, 16, std::string(64, '\1'), "=unsupported layout (12 bits per unit, 2 channels)"},
      {"no channels", 16, 0, kPcm, 16, std::string(64, '\1'), "unsupported layout"},
      {"40-bit samples", 40, 1, kPcm, 16, std::string(64, '\1'), "unsupported layout"},
      {"32-bit mono", 32, 1, kPcm | kStats, 1, pcm({1, -2, 3, 0x7FFFFFFF}, 4), "=4 samples,ch0:ok"},
      {"without the pcm bit", 16, 2, kStats, 16, pcm(ramp(10)), "=<null>"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::DebugValue bits(mediaValidate, c.validate), limit(validatePcmThresh, c.powerLimit);
    PcmClip clip(c.bits, c.channels);
    std::string got = clip.check(c.bytes);
    // A lone "=" leaves the empty string after substr(1), so such a case demands empty text and
    // fails on "<null>".
    if (c.want[0] == '=') {
      EXPECT_EQ(got, c.want.substr(1));
    } else {
      EXPECT_TRUE(vxtest::contains(got, c.want)) << got;
    }
  }
}

TEST(PcmParser, ByteOrdersGiveTheSameStatistics) {
  sampleio::ensurePools();
  vxtest::DebugValue bits(mediaValidate, kPcm | kStats);
  std::vector<int> values = ramp(300);
  // Raising a single sample of the second channel gives two large steps, 8989 up and 9011 down, on
  // top of the even ramp.
  values[2 * 100 + 1] += 9000;
  for (unsigned b : {2u, 3u, 4u}) {
    SCOPED_TRACE(b);
    PcmClip little(8 * b, 2, endianLittle);
    PcmClip big(8 * b, 2, endianBig);
    std::string a = little.check(pcm(values, b, false));
    // The texts are compared within one width only, because the step limit grows with the width
    // and the same values may be judged differently at 16 and 24 bits.
    EXPECT_EQ(a, big.check(pcm(values, b, true)));
    // Two empty texts would also be equal; this shows that there were statistics to compare.
    EXPECT_FALSE(a.empty());
  }
  // The parser itself: sign-extended values in both orders.
  PcmParser parser;
  // 70000 does not fit in two bytes, and -2 would come out as 16777214 without sign extension from
  // bit 23.
  std::string bytes = pcm({-2, 70000}, 3, true);
  MediaIoBuf buffer(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
  parser.setBuf(buffer);
  ASSERT_TRUE(parser.init(endianBig, 3, 2));
  PcmPattern::Sample s = parser.decodeNextSample();
  EXPECT_EQ(s.values[0], -2);
  EXPECT_EQ(s.values[1], 70000);
  // After the first decode the index is 0, so it names the sample just decoded and not the next
  // one.
  EXPECT_EQ(parser.getSampleIndex(), 0);
  EXPECT_FALSE(parser.init(endianBig, 5, 2));
  EXPECT_FALSE(parser.init(endianBig, 2, 33));
}

// Files made by sox and ffmpeg (the commands are in tests/media/data/README).
TEST(PcmParser, FilesMadeBySoxAndFfmpeg) {
  sampleio::ensurePools();
  vxtest::DebugValue bits(mediaValidate, kPcm | kStats);
  struct Case {
    char const* file;
    unsigned bits;
    MediaEndian endian;
    // The square waves are matched in part, which leaves the number of steps over the limit open.
    // At 24 bits the maximum is fixed: the swing from -8388607 to 8388607 is 16777214.
    std::string want;
  } const cases[] = {
      {"tone_le.raw", 16, endianLittle, "=1601 samples,ch0:ok,ch1:ok"},
      {"tone_be.raw", 16, endianBig, "=1601 samples,ch0:ok,ch1:ok"},
      {"silence.raw", 16, endianLittle, "=1601 samples,ch0:silent,ch1:silent"},
      {"square.raw", 16, endianLittle, " over,max="},
      {"tone24.raw", 24, endianLittle, "=1601 samples,ch0:ok,ch1:ok"},
      {"square24.raw", 24, endianLittle, " over,max=16777214"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.file);
    PcmClip clip(c.bits, 2, c.endian);
    std::string got = clip.check(fileBytes(c.file));
    if (c.want[0] == '=') {
      EXPECT_EQ(got, c.want.substr(1));
    } else {
      EXPECT_TRUE(vxtest::contains(got, c.want)) << got;
    }
  }
  // IEC 61937 bursts of AC-3 at 448 kb/s, one every 1536 samples: length
  // word 0x3800, so 448 + 2 flagged samples a buffer, none suspect.
  std::string bursts = fileBytes("ac3burst.raw");
  // 6144 bytes are 1536 stereo samples of 4 bytes. The size is asserted first because substr
  // throws when its start lies past the end.
  ASSERT_EQ(bursts.size(), 3u * 6144);
  PcmClip clip(16, 2, endianLittle);
  for (unsigned i = 0; i < 3; ++i) {
    // Each piece begins with its burst, hence "@s0". The length word 0x3800 is 14336 bits, which
    // at 32 bits a stereo sample makes 448.
    std::string got = clip.check(bursts.substr(i * 6144, 6144));
    EXPECT_TRUE(vxtest::contains(got, ",450 ac3 samples @s0")) << got;
    EXPECT_FALSE(vxtest::contains(got, "over")) << got;
    EXPECT_FALSE(vxtest::contains(got, "expected")) << got;
  }
}

TEST(PcmParser, DescriptorsShowAtMost128Segments) {
  sampleio::ensurePools();
  unsigned block = obufSourceBlockSize(0);
  vendrix_OBUF* ob = obufAllocate(0, static_cast<int>(130 * block));
  ASSERT_NE(ob, nullptr);
  // The test depends on one segment for each block; with fewer, larger segments it would not reach
  // the limit of 128.
  ASSERT_EQ(obufSegmentCount(ob), 130);
  MediaParser parser;
  // Too many segments are no failure: setObuf succeeds, and the last two blocks are missing from
  // both the segment count and the byte count.
  EXPECT_TRUE(parser.setObuf(ob));
  EXPECT_EQ(parser.getSegmentCount(), 128u);
  EXPECT_EQ(parser.getUnparsedBytes(), 128 * block);
  EXPECT_FALSE(parser.setObuf(nullptr));
  EXPECT_EQ(parser.getUnparsedBytes(), 0u);
  obufFree(ob);
}

// ---- The validator ----

struct MediaValidatorTest : ::testing::Test {
  void SetUp() override { sampleio::ensurePools(); }
  vxtest::TempDir dir;
  sampleio::SampleFormat format;
};

// Validators live as long as the process: the tests that count them run in a
// fresh process, where no other test has made one.
TEST_F(MediaValidatorTest, OffNothingIsValidatedAndReadsCompleteOnTheIoThread) {
  // True means the test has already run in a process of its own, so nothing is left to do in this
  // one.
  if (vxtest::ranInFreshProcess()) return;
  ASSERT_EQ(mediaValidate.get(), 0u);
  AutoRefPtr<sampleio::ScriptedFile> file(new sampleio::ScriptedFile(std::string(64, 'z')));
  sampleio::Movie movie{AutoRefPtr<BasicFileIO>(file.get())};
  ReadSink sink;
  ASSERT_TRUE(movie.obj.vaRead(sink.request(movie.sample(0, 8))));
  // This thread stands in for the IO thread. With validation off the notice must not move to the
  // validation thread, nor wait for the thread that asked for the read.
  std::thread io([&] { file->complete(0); });
  io.join();
  ASSERT_TRUE(sink.waitFor(1));
  EXPECT_NE(sink.notices()[0].thread, std::this_thread::get_id());
  EXPECT_NE(sink.notices()[0].threadName, "validate loop");
  EXPECT_EQ(mediaValidator.getValidatorCount(), 0u);
}

TEST_F(MediaValidatorTest, ReadsAndWritesAreCheckedByOneValidatorPerParameterSet) {
  if (vxtest::ranInFreshProcess()) return;
  std::string data = fileBytes("tone_le.raw");
  data += data;   // two samples of 1601
  CachedMovie a(dir / "a.wav", 6404, data);
  CachedMovie b(dir / "b.wav", 6404, data, MediaObj::readWriteMode);   // written below
  ASSERT_NE(a.obj, nullptr);
  ASSERT_NE(b.obj, nullptr);
  vxtest::DebugValue bits(mediaValidate, kPcm | kStats);
  // The capture has to begin before the first validated read, since the line about a new validator
  // is logged when one is first needed.
  vxtest::LogCapture log;
  // An asynchronous read of one chunk is delivered on the validation thread.
  ReadSink sink;
  ASSERT_TRUE(a.obj->vaRead(sink.request(a.place(1))));
  ASSERT_TRUE(sink.waitFor(1));
  EXPECT_EQ(sink.notices()[0].threadName, "validate loop");
  EXPECT_EQ(sink.notices()[0].bytes, data.substr(6404, 6404));
  MediaIoBuf buffer;
  ASSERT_TRUE(b.obj->vsRead(b.place(0), buffer));
  // Both halves of the data are equal, so writing the buffer read at place 0 to place 1 gives the
  // same statistics as the reads.
  ASSERT_TRUE(b.obj->vsWrite(b.place(1), buffer));
  std::string text = log.text();
  EXPECT_EQ(vxtest::countOf(text, "Media validator created: "), 1u) << text;
  EXPECT_EQ(mediaValidator.getValidatorCount(), 1u);
  char want[160];
  // The number after @ is the file offset: sample 1 starts one chunk of 6404 bytes past
  // kSampleBase.
  snprintf(want, sizeof want, "Val:rd(o=%llx,trk0,clp0,smpl1,6404b@%u):1601 samples,ch0:ok,ch1:ok\n",
           a.obj->getPathId().getId(), sampleio::kSampleBase + 6404);
  EXPECT_TRUE(vxtest::contains(text, want)) << text;
  snprintf(want, sizeof want, "Val:wr(o=%llx,trk0,clp0,smpl1,6404b@%u):1601 samples,ch0:ok,ch1:ok\n",
           b.obj->getPathId().getId(), sampleio::kSampleBase + 6404);
  EXPECT_TRUE(vxtest::contains(text, want)) << text;
  // One is the asynchronous read of a, the other the synchronous read of b; the write must not be
  // logged as a read.
  EXPECT_EQ(vxtest::countOf(text, "Val:rd("), 2u) << text;
}

// Validated reads of several threads at once, synchronous and chunked.
TEST_F(MediaValidatorTest, ConcurrentValidatedReads) {
  std::string data = fileBytes("tone_le.raw");
  CachedMovie a(dir / "m.wav", 400, data);
  ASSERT_NE(a.obj, nullptr);
  vxtest::DebugValue bits(mediaValidate, kPcm);
  vxtest::LogCapture log;
  ReadSink sink;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The 6404 bytes hold 16 whole chunks of 400, and i % 16 keeps clear of the 4 bytes left
        // over.
        MediaSampleInMovie s = a.place(i % 16);
        if (t % 2) {
          MediaIoBuf buffer;
          // A failed ASSERT returns from this lambda only, so the thread ends early and can still
          // be joined.
          ASSERT_TRUE(a.obj->vsRead(s, buffer));
        } else {
          ASSERT_TRUE(a.obj->vaRead(sink.request(s)));
        }
      }
    });
  for (std::thread& t : readers) t.join();
  // Threads 0 and 2 read asynchronously, 2 * 25 = 50 notices. They must all be in before the log
  // is counted.
  ASSERT_TRUE(sink.waitFor(50));
  for (ReadSink::Notice const& n : sink.notices()) EXPECT_EQ(n.threadName, "validate loop");
  // 4 threads with 25 reads each give 100 lines; a read gets its line even when the check is
  // quiet.
  EXPECT_EQ(vxtest::countOf(log.text(), "Val:rd("), 100u);
}

TEST_F(MediaValidatorTest, SamplesOfMoviesThatAreNotOpenAreOnlyReported) {
  CachedMovie a(dir / "c.wav", 400, std::string(800, '\0'));
  ASSERT_NE(a.obj, nullptr);
  vxtest::DebugValue bits(mediaValidate, kPcm | kStats);
  struct Case {
    char const* what;
    void (*spoil)(MediaSampleInMovie&);
    char const* logged;
  } const cases[] = {
      {"no movie", [](MediaSampleInMovie& s) { s.pathId = OsPathId(0x5555ull); }, "MediaValidator: no object for "},
      {"no track", [](MediaSampleInMovie& s) { s.track = 5; }, "MediaValidator: no track 5 in "},
      {"no clip", [](MediaSampleInMovie& s) { s.clip = 3; }, "MediaValidator: no clip 3 in track 0 in "},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MediaSampleInMovie s = a.place(0);
    c.spoil(s);
    vxtest::LogCapture log;
    MediaIoBuf buffer;
    // The read goes through a.obj itself and must succeed; only the validator's lookup by the
    // spoiled path id, track or clip comes to nothing.
    ASSERT_TRUE(a.obj->vsRead(s, buffer));
    EXPECT_TRUE(log.has(c.logged)) << log.text();
    // "MediaValidator:" does not contain "Val:", so the message just checked cannot trip this.
    EXPECT_FALSE(log.has("Val:")) << log.text();
  }
}

}  // namespace
