// The MPEG-2 clip's black and repeat frames and frame validation: encoder
// settings from the clip (rates, VBV delays, the profile and level ffmpeg
// signals for the same picture), the copy into the sample
// buffer, one-frame black fills, frames that ffmpeg decodes to black, and
// the reports under each mediaValidate bit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/mpeg2/mpegencode.h"
#include "codecs/mpeg2/mpeges.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mpeges_testutil.h"
#include "streams/datachunk.h"
#include "vxtest.h"

namespace mpegmediafill_test_detail {

using mpegestest::Buffer;
using mpegtest::bytes;

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a TEST
// body. Inside a helper it would leave only the helper, and the test would run on.
#define REQUIRE_FFMPEG() \
  if (!mpegtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed"

// A memory writer with one clip of the given picture.
class Writer {
public:
  // With ticks of 0 the clip keeps the rate initVideo set up from the rate argument. Otherwise the
  // pair replaces it and the frame rate is sampleRate / ticks, as in 600 / 24 = 25 Hz.
  Writer(unsigned width, unsigned height, MediaVideoRate rate, MediaChromaSample chroma, unsigned bitrate,
         unsigned sampleRate = 0, unsigned ticks = 0) {
    OpResult r;
    m_obj = static_cast<MpegMediaObj*>(MpegMediaObj::openMemWriter(fileTypeM2v, r));
    MediaClipParam p;
    MpegMediaClipDesc::initVideo(p, encodingMpeg, rate);
    p.width = width;
    p.height = height;
    p.chroma = chroma;
    p.bitrate = bitrate;
    if (ticks) {
      p.sampleRate = sampleRate;
      p.ticksPerSample = ticks;
    }
    MediaTrackDesc* t = m_obj->createTrack(p, r);
    EXPECT_NE(t, nullptr);
    m_clip = t ? static_cast<MpegMediaClipDesc*>(t->createClip(p, r)) : nullptr;
    // Rates the parameter check refuses are set on the clip directly.
    if (!m_clip) {
      r.discard();
      // The track was created before the clip was refused, so its clip is fetched from there and
      // given the rate pair. This lets a test reach the encoder's own rate check.
      m_clip = &m_obj->getMpegTrack()->getMpegClip();
      m_clip->setSampleRate(sampleRate);
      m_clip->setTicksPerSample(ticks);
    }
  }
  ~Writer() {
    m_obj->release();
    m_obj->release();
  }
  MpegMediaClipDesc& clip() { return *m_clip; }

private:
  MpegMediaObj* m_obj;
  MpegMediaClipDesc* m_clip;
};

// Copies the bytes out, so the result stays valid when the same buffer is filled again.
std::string frameOf(MediaSampleBuf const& b) { return std::string(reinterpret_cast<char const*>(b.getMem()), b.size()); }

// The sequence header and first picture of a coded frame.
MpegHeader headerOf(std::string const& frame) {
  Buffer b(frame);
  MpegEs es(b.data(), b.size());
  MpegHeader h;
  // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
  // here and the caller still gets h back.
  EXPECT_TRUE(es.GetHeader(&h, 0, 0, true));
  return h;
}

// The profile and level ffmpeg's MPEG-2 encoder signals for one black
// picture of the size, chroma, rate and bit rate, as ffprobe reads them
// back; false when ffmpeg gives no answer. ffprobe names the 4:2:2
// profile's Main and High levels by the low bits of their escape codes
// (5 and 2); the Main profile's levels by their codes.
bool ffmpegProfileAndLevel(unsigned width, unsigned height, bool c422, std::string const& rate, unsigned bitrate,
                           MpegProfileId& profile, MpegLevelId& level) {
  vxtest::TempDir dir;
  std::string const path = dir / "reference.m2v";
  std::string const size = std::to_string(width) + "x" + std::to_string(height);
  // The rate is passed as text so that a fraction such as 30000/1001 reaches ffmpeg unrounded.
  vxtest::run("ffmpeg -v error -nostdin -y -f lavfi -i color=black:size=" + size + ":rate=" + rate +
              " -frames:v 1 -c:v mpeg2video -pix_fmt " + (c422 ? "yuv422p" : "yuv420p") +
              " -b:v " + std::to_string(bitrate) + " -f mpeg2video '" + path + "' 2>&1");
  // Error output is dropped here, so that only the csv line is left to match against the table.
  std::string const probed =
      vxtest::run("ffprobe -v error -show_entries stream=profile,level -of csv=p=0 '" + path + "' 2>/dev/null");
  struct Answer {
    char const* text;
    MpegProfileId profile;
    MpegLevelId level;
  } const answers[] = {
      {"Main,10,", mpegProfileMain, mpegLevelLow},       {"Main,8,", mpegProfileMain, mpegLevelMain},
      {"Main,6,", mpegProfileMain, mpegLevelHigh1440},   {"Main,4,", mpegProfileMain, mpegLevelHigh},
      {"4:2:2,5,", mpegProfile422, mpegLevelMain},       {"4:2:2,2,", mpegProfile422, mpegLevelHigh},
  };
  std::vector<std::string> const lines = vxtest::linesOf(probed);
  std::string const first = lines.empty() ? "" : lines[0];
  // The whole line has to match, trailing comma included. No output at all matches no row and ends
  // in the failure below.
  for (Answer const& a : answers)
    if (first == a.text) {
      profile = a.profile;
      level = a.level;
      return true;
    }
  // An answer outside the table fails the test, and the false return tells the caller that profile
  // and level were not written.
  ADD_FAILURE() << "ffprobe says \"" << probed << "\" of " << size;
  return false;
}

}  // namespace mpegmediafill_test_detail

TEST(MpegMediaFill, EncoderSettingsFromTheClip) {
  using namespace mpegmediafill_test_detail;
  struct Case {
    char const* name;
    unsigned width, height;
    MediaVideoRate rate;
    MediaChromaSample chroma;
    unsigned bitrate, sampleRate, ticks;
    bool ok;
    // The expected delay depends on height, chroma and bit rate together. At 720x512 in 4:2:2, 40M
    // and 50M give 3600 but 45M gives 0xFFFF; at 720x608 and 30M, 4:2:2 gives 3003 but 4:2:0 gives
    // 0xFFFF.
    unsigned rateCode, vbvDelay;
  } const cases[] = {
      {"25 Hz", 176, 144, videoRate25, chroma420, 4000000, 600, 24, true, 3, 0xFFFF},
      {"29.97 Hz", 176, 144, videoRate2997, chroma420, 4000000, 2997, 100, true, 4, 0xFFFF},
      {"29.97 Hz 512 lines 4:2:2 50M", 720, 512, videoRate2997, chroma422, 50000000, 0, 0, true, 4, 3600},
      {"29.97 Hz 512 lines 4:2:2 40M", 720, 512, videoRate2997, chroma422, 40000000, 0, 0, true, 4, 3600},
      {"29.97 Hz 512 lines 4:2:2 45M", 720, 512, videoRate2997, chroma422, 45000000, 0, 0, true, 4, 0xFFFF},
      {"25 Hz 608 lines 4:2:2 30M", 720, 608, videoRate25, chroma422, 30000000, 0, 0, true, 3, 3003},
      {"25 Hz 608 lines 4:2:0 30M", 720, 608, videoRate25, chroma420, 30000000, 0, 0, true, 3, 0xFFFF},
      {"12.5 Hz", 176, 144, videoRate25, chroma420, 4000000, 1250, 100, false, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w(c.width, c.height, c.rate, c.chroma, c.bitrate, c.sampleRate, c.ticks);
    MediaSampleBuf buf(w.clip());
    vxtest::LogCapture log;
    // The fill starts at time 0 and lasts one frame's ticks, which makes it exactly one frame
    // long.
    bool const made = w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(w.clip().getTicksPerSample()), false);
    EXPECT_EQ(made, c.ok);
    if (!c.ok) {
      // The message gives the rate in thousandths of a hertz: 1250 / 100 = 12.5 Hz is reported as
      // 12500.
      EXPECT_TRUE(log.has("initEncoder: unsupported frame rate 12500\n")) << log.text();
      // The repeat fill has to refuse the clip as well, not just the black fill that met the bad
      // rate first.
      EXPECT_FALSE(w.clip().fillFwdRepeat(buf));
      continue;
    }
    MpegHeader h = headerOf(frameOf(buf));
    EXPECT_EQ(h.sequence.frameRateCode, c.rateCode);
    EXPECT_EQ(h.sequence.horizontalSize, c.width);
    EXPECT_EQ(h.sequence.verticalSize, c.height);
    EXPECT_EQ(h.sequence.chromaFormat, c.chroma == chroma422 ? mpegChroma422 : mpegChroma420);
    EXPECT_EQ(h.picture.vbvDelay, c.vbvDelay);
    // MPEG-2 codes the bit rate in units of 400 bits per second, so the clip's rate is rounded to
    // the nearest multiple. The rates in the table are all multiples already; 4000100 would become
    // 4000000 and 4000200 would become 4000400.
    EXPECT_EQ(h.sequence.bitRate, (c.bitrate + 200) / 400 * 400);
    // The profile and level another encoder signals for the same picture
    // (frame rate code 3: 25 Hz, 4: 30000/1001 Hz).
    MpegProfileId profile;
    MpegLevelId level;
    // Asked here instead of skipping the test, so the checks above still run without ffmpeg. The
    // && order also keeps profile and level from being read unless the helper has set them.
    if (mpegtest::haveFfmpeg() &&
        ffmpegProfileAndLevel(c.width, c.height, c.chroma == chroma422, c.rateCode == 3 ? "25" : "30000/1001",
                              c.bitrate, profile, level)) {
      EXPECT_EQ(h.sequence.profile, profile);
      EXPECT_EQ(h.sequence.level, level);
    }
    // Encoded fills follow the same four-byte size rule that the copy test checks for copied
    // frames.
    EXPECT_EQ(buf.size() % 4, 0u);
    // Only one frame is a black fill.
    EXPECT_FALSE(w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(2 * w.clip().getTicksPerSample()), false));
  }
}

TEST(MpegMediaFill, CopiedFramesArePadded) {
  using namespace mpegmediafill_test_detail;
  Writer w(176, 144, videoRate25, chroma420, 4000000);
  MediaSampleBuf buf(w.clip());
  // The lengths are chosen to need padding: 601 + 400 = 1001 bytes, and the next multiple of four
  // is 1004, so three zero bytes follow. The different fill values show where one chunk ends and
  // the next begins.
  DataChunk* chunks = DataChunk::create(601);
  memset(chunks->getData(), 0xA5, 601);
  DataChunk* second = chunks->addNext(400);
  memset(second->getData(), 0x5A, 400);
  ASSERT_TRUE(w.clip().copy(buf, chunks));
  // The chunks go before the buffer is read, so the comparison below covers bytes the buffer holds
  // by itself.
  delete chunks;
  ASSERT_EQ(buf.size(), 1004u);
  std::string const got = frameOf(buf);
  EXPECT_EQ(got, std::string(601, '\xA5') + std::string(400, '\x5A') + std::string(3, '\0'));
  vxtest::LogCapture log;
  // A null chunk list has to be refused with a log line, not taken as an empty frame.
  EXPECT_FALSE(w.clip().copy(buf, nullptr));
  EXPECT_TRUE(log.has("MpegMediaClipDesc: encode\n"));
}

TEST(MpegMediaFill, BlackAndRepeatFramesDecode) {
  using namespace mpegmediafill_test_detail;
  REQUIRE_FFMPEG();
  struct Case {
    MediaChromaSample chroma;
    char const* pixfmt;
    // Size of both chroma planes together: 4:2:0 has two of 88x72, 12672 bytes, and 4:2:2 has two
    // of 88x144, 25344 bytes.
    unsigned chromaBytes;
  } const cases[] = {{chroma420, "yuv420p", 176 * 144 / 2}, {chroma422, "yuv422p", 176 * 144}};
  vxtest::TempDir dir;
  // Every stream is decoded by one run of ffmpeg after they are written:
  // the fills to nothing (only what ffmpeg says counts), the black frames
  // to raw pictures.
  std::string inputs, outputs;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.pixfmt);
    Writer w(176, 144, videoRate25, c.chroma, 8000000);
    MediaSampleBuf buf(w.clip());
    ASSERT_TRUE(w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(w.clip().getTicksPerSample()), false));
    std::string const black = frameOf(buf);
    // Each fill reuses buf, so the black frame had to be copied out before this call.
    ASSERT_TRUE(w.clip().fillFwdRepeat(buf));
    std::string const fwd = frameOf(buf);
    ASSERT_TRUE(w.clip().fillBakRepeat(buf));
    std::string const bak = frameOf(buf);
    EXPECT_EQ(headerOf(black + black).picture.codingType, mpegPixCodingI);
    // The two black pictures lead the stream so that the repeat frames after them have decoded
    // pictures to refer to.
    std::string const path = dir.file(std::string("fills_") + c.pixfmt + ".m2v", black + black + fwd + bak);
    std::string const one = dir.file(std::string("black_") + c.pixfmt + ".m2v", black);
    // Each case adds two inputs, so its first input number is twice its index: case 0 uses inputs
    // 0 and 1, case 1 uses 2 and 3. The -map options depend on this order.
    long const k = 2 * (&c - cases);
    // Inputs and outputs are gathered apart because ffmpeg takes options by position, and the
    // joined command has to name every input before the first output.
    inputs += " -i " + path + " -i " + one;
    outputs += " -map " + std::to_string(k) + " -f null - -map " + std::to_string(k + 1);
    outputs += std::string(" -f rawvideo -pix_fmt ") + c.pixfmt + " " + one + ".yuv";
  }
  // The decoded files are read only after this run, which writes the raw pictures of both cases.
  EXPECT_EQ(codectest::ffmpegRun(inputs + outputs).errors, "");
  for (Case const& c : cases) {
    SCOPED_TRACE(c.pixfmt);
    std::string const raw = vxtest::readFile(dir / (std::string("black_") + c.pixfmt + ".m2v.yuv"));
    // This has to stop the test on a short file, since substr throws when its start lies past the
    // end.
    ASSERT_EQ(raw.size(), 176u * 144 + c.chromaBytes);
    // Black in video range is luma 16 and neutral chroma 128, so the first plane is all 0x10 and
    // the rest all 0x80.
    EXPECT_EQ(raw.substr(0, 176 * 144), std::string(176 * 144, '\x10'));
    EXPECT_EQ(raw.substr(176 * 144), std::string(c.chromaBytes, '\x80'));
  }
}

TEST(MpegMediaFill, ValidationReports) {
  using namespace mpegmediafill_test_detail;
  Writer w(176, 144, videoRate25, chroma420, 4000000);
  std::string const seqHdr = mpegestest::seqHeader(mpegestest::Seq()) + mpegestest::seqExt(mpegestest::SeqExt());
  std::string const pict = mpegestest::picture(0, 1);
  std::string headers = seqHdr + mpegestest::gop(0, 0, 0, 0, false, true, false) + mpegestest::userData("ABCD") + pict +
                        mpegestest::pictExt(mpegestest::PictExt());
  // The header texts as the records give them.
  std::string seqText, pictText;
  {
    mpegtest::Segmented s(seqHdr + pict);
    MpegSeqHeader h;
    EXPECT_EQ(nextMpegStartCode(s.parser()), 0x1B3u);
    h.decode(s.parser(), nullptr);
    seqText = h.toString().get();
    // The sequence extension lies between the two headers. Finding 0x100 here and not the
    // extension's 0x1B5 shows that the sequence decode took the extension too.
    EXPECT_EQ(nextMpegStartCode(s.parser()), 0x100u);
    MpegPictHeader p;
    p.decode(s.parser(), nullptr);
    pictText = p.toString().get();
  }
  // Only lengthens: a string already n bytes or longer comes back whole, and the test on n keeps
  // the unsigned subtraction from wrapping.
  auto pad = [](std::string s, size_t n, char c) { return s + std::string(n > s.size() ? n - s.size() : 0, c); };
  // The zero run fills bytes 502 to 511, the end of the first 512, with 'U' (0x55) after it. The
  // expected report says 498, which is 502 less the four bytes of the start code.
  std::string const zeros10 = pad(bytes({0, 0, 1, 0xB3}), 502, '\x55') + std::string(10, '\0') + std::string(50, 'U');
  // The same layout with the run at 508 to 511; four zeros are too few to be reported.
  std::string const zeros4 = pad(bytes({0, 0, 1, 0xB3}), 508, '\x55') + std::string(4, '\0') + std::string(50, 'U');
  // The mediaValidateBits members are bit positions, so they are shifted into masks before being
  // combined.
  unsigned const mpeg = 1u << mediaValidateBits::mpeg, stats = 1u << mediaValidateBits::mpegStats,
                 zeroPad = 1u << mediaValidateBits::mpegNoZeroPad;
  struct Case {
    char const* name;
    unsigned bits;
    std::string frame;
    std::string report;   // "(null)" for none
  } const cases[] = {
      {"off", 0, std::string(512, '\0'), "(null)"},
      {"starts with a header", mpeg, headers, "(null)"},
      {"no start code", mpeg, std::string(600, '\0'), "no startcode in 512 bytes"},
      {"detailed", mpeg | stats, headers + mpegestest::slice(1), seqText + ",gop,," + pictText},
      {"detailed without a code", mpeg | stats, std::string(300, '\x55'), "300 bytes non-zero"},
      {"zero run of 10", mpeg | zeroPad, zeros10, "10 zero bytes at 498"},
      {"zero run of 4", mpeg | zeroPad, zeros4, "(null)"},
      {"frame shorter than 512 bytes", mpeg | zeroPad, pad(bytes({0, 0, 1, 0xB3}), 100, '\x55'), "(null)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, and before validate runs, because the bits select which checks it
    // makes.
    vxtest::DebugValue validate(mediaValidate, c.bits);
    Buffer b(c.frame);
    MediaIoBuf io(b.data(), b.size());
    EXPECT_EQ(vxtest::str(w.clip().validate(io)), c.report);
  }
}
