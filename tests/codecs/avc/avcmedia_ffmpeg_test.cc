// The AVC media object on x264 streams made by ffmpeg, against ffprobe:
// picture size, rate, chroma and scan of the opened clip; the index's
// samples against the packets, their types and display order against the
// frames; the same streams with length prefixes; AVC-Intra class 100 with
// and without the SPS/PPS block in every frame; a stream indexed as it is
// read (also once grown over the bound) is read from the file once, and
// cut while open (below the pictures its opening indexed, or past them)
// delivers no sample past its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "avcmedia_testutil.h"
#include "codecs/avc/avcimodes.h"
#include "codecs/common/codecmediautil.h"
#include "codecs/common/eswalkwindow.h"
#include "streams/filebcp.h"

namespace avcmedia_ffmpeg_test {

using avcmediatest::Bytes;
using avcmediatest::Movie;

using avcmediatest::WatchedFile;

struct AvcMediaFfmpegTest : ::testing::Test {
  void SetUp() override {
    if (!avcmediatest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
  }
  using Encode = avcmediatest::Encode;
  std::vector<std::string> x264(std::vector<Encode> const& list) { return avcmediatest::x264(dir, list); }
  std::string lengthPrefixedCopy(std::string const& path) { return avcmediatest::lengthPrefixedCopy(path); }
  vxtest::TempDir dir;
};

using avcmediatest::chromaOf;
using avcmediatest::rateOf;

TEST_F(AvcMediaFfmpegTest, OpensWithWhatFfprobeReports) {
  // x264 writes fixed_frame_rate_flag only with force-cfr; the rate comes
  // from the timing either way.
  std::vector<Encode> const encodes = {
      {"aud", "640x360", "25", "0.4", "-bf 2 -g 12 -x264-params aud=1:b-pyramid=none:force-cfr=1"},
      {"hi422mbaff", "720x480", "30000/1001", "0.2",
       "-pix_fmt yuv422p10le -profile:v high422 -flags +ildct -x264-params interlaced=1:force-cfr=1"},
      {"p50hrd", "1280x720", "50", "0.2",
       "-preset ultrafast -b:v 5M -maxrate 5M -bufsize 5M -x264-params nal-hrd=vbr:force-cfr=1"},
      {"uhd", "3840x2160", "25", "0.04", "-preset ultrafast -x264-params force-cfr=1"},
      {"variable", "640x360", "25", "0.2", "-x264-params pic-struct=1"},
  };
  std::vector<std::string> paths = x264(encodes);
  for (size_t i = 0; i < encodes.size(); ++i) {
    SCOPED_TRACE(encodes[i].name);
    std::string const& path = paths[i];
    ASSERT_TRUE(vxtest::fileExists(path));
    avcmediatest::StreamInfo info = avcmediatest::probeStream(path);
    ASSERT_NE(info.width, 0u);
    MediaVideoRate rate = rateOf(info);
    ASSERT_NE(rate, videoRateUnknown);
    for (std::string const& file : {path, lengthPrefixedCopy(path)}) {
      OpResult r;
      Movie m(avcmediatest::openAvc(file, r));
      ASSERT_NE(m.get(), nullptr) << file;
      EXPECT_EQ(m.track().getWidth(), info.width);
      EXPECT_EQ(m.track().getHeight(), info.height);
      EXPECT_EQ(m.clip().getVideoRate(), rate);
      EXPECT_EQ(m.clip().getChroma(), chromaOf(info.pixFmt)) << info.pixFmt;
      EXPECT_EQ(m.clip().getVscan(), info.fieldOrder == "progressive" || info.fieldOrder.empty() ? scanProgressive
                                                                                               : scanInterlaced)
          << info.fieldOrder;
      EXPECT_EQ(m.clip().getEncoding(), encodingAvc);
      EXPECT_EQ(m->getDesc().fileType, fileTypeAvc);
      unsigned sampleRate = 0, ticks = 0;
      ASSERT_TRUE(AvcMediaClipDesc::clockOf(rate, sampleRate, ticks));
      EXPECT_EQ(m.clip().getSampleRate(), sampleRate);
      EXPECT_EQ(m.clip().getTicksPerSample(), ticks);
      EXPECT_EQ(m->getDesc().timeScale, sampleRate * 100 / ticks);
    }
  }
}

// x264 leaves fixed_frame_rate_flag clear unless told to force a constant
// rate; its VUI timing still holds the rate, one tick a field.
TEST_F(AvcMediaFfmpegTest, RateFromTheTimingAsFfprobe) {
  struct Case {
    char const* rate;
    MediaVideoRate want;
  } const rates[] = {{"24000/1001", videoRate23976}, {"25", videoRate25},           {"30000/1001", videoRate2997},
                     {"50", videoRate50},            {"60000/1001", videoRate5994}};
  char const* const interlaced = "-flags +ildct -x264-params interlaced=1";
  std::vector<Encode> encodes;
  for (Case const& c : rates) {
    std::string name = std::string(c.rate).substr(0, 5);
    encodes.push_back({"p" + name, "160x128", c.rate, "0.1", ""});
    encodes.push_back({"i" + name, "160x128", c.rate, "0.1", interlaced});
  }
  std::vector<std::string> paths = x264(encodes);
  for (size_t i = 0; i < encodes.size(); ++i) {
    Case const& c = rates[i / 2];
    SCOPED_TRACE(encodes[i].name);
    ASSERT_TRUE(vxtest::fileExists(paths[i]));
    avcmediatest::StreamInfo info = avcmediatest::probeStream(paths[i]);
    EXPECT_EQ(rateOf(info), c.want) << info.rateNum << "/" << info.rateDen;
    OpResult r;
    Movie m(avcmediatest::openAvc(paths[i], r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m.clip().getVideoRate(), c.want);
    EXPECT_EQ(m.clip().getVscan(), encodes[i].extra.empty() ? scanProgressive : scanInterlaced);
    unsigned sampleRate = 0, ticks = 0;
    ASSERT_TRUE(AvcMediaClipDesc::clockOf(c.want, sampleRate, ticks));
    EXPECT_EQ(m.clip().getSampleRate(), sampleRate);
    EXPECT_EQ(m.clip().getTicksPerSample(), ticks);
  }
}

// The SPS of every High profile: chroma format, bit depths and scaling
// matrices (eight lists, twelve for 4:4:4) come before the picture size.
// Sizes that are not whole macroblocks check the crop units of each format.
TEST_F(AvcMediaFfmpegTest, PictureOfEveryChromaFormatAsFfprobe) {
  // Steps far beyond +-63 between entries, in both directions.
  std::string const steep = "cqm4i=6,100,20,200,8,255,1,128,64,250,2,90,180,16,240,4";
  std::vector<Encode> const encodes = {
      {"420", "328x232", "25", "0.12", "-pix_fmt yuv420p"},
      {"420 10-bit", "328x232", "25", "0.12", "-pix_fmt yuv420p10le"},
      {"422", "328x234", "25", "0.12", "-pix_fmt yuv422p"},
      {"422 10-bit interlaced", "320x240", "25", "0.12", "-pix_fmt yuv422p10le -flags +ildct -x264-params interlaced=1"},
      {"444", "321x243", "25", "0.12", "-pix_fmt yuv444p"},
      {"444 10-bit", "320x240", "25", "0.12", "-pix_fmt yuv444p10le"},
      {"444 interlaced", "320x240", "25", "0.12", "-pix_fmt yuv444p -flags +ildct -x264-params interlaced=1"},
      {"444 intra", "320x240", "25", "0.12", "-pix_fmt yuv444p -g 1"},
      {"444 lossless", "320x240", "25", "0.12", "-pix_fmt yuv444p -qp 0"},
      {"monochrome", "328x232", "25", "0.12", "-pix_fmt gray"},
      {"420 jvt matrices", "328x232", "25", "0.12", "-pix_fmt yuv420p -x264-params cqm=jvt"},
      {"444 jvt matrices", "321x243", "25", "0.12", "-pix_fmt yuv444p -x264-params cqm=jvt"},
      {"420 steep matrix", "328x232", "25", "0.12", "-pix_fmt yuv420p -x264-params " + steep},
      {"444 steep matrix", "320x240", "25", "0.12", "-pix_fmt yuv444p -x264-params " + steep},
  };
  std::vector<std::string> paths = x264(encodes);
  for (size_t i = 0; i < encodes.size(); ++i) {
    SCOPED_TRACE(encodes[i].name);
    ASSERT_TRUE(vxtest::fileExists(paths[i]));
    avcmediatest::StreamInfo info = avcmediatest::probeStream(paths[i]);
    ASSERT_NE(info.width, 0u);
    vxtest::LogCapture log;
    OpResult r;
    Movie m(avcmediatest::openAvc(paths[i], r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m.track().getWidth(), info.width);
    EXPECT_EQ(m.track().getHeight(), info.height);
    EXPECT_EQ(m.clip().getChroma(), chromaOf(info.pixFmt)) << info.pixFmt;
    EXPECT_EQ(m.clip().getVscan(), info.fieldOrder == "progressive" || info.fieldOrder.empty() ? scanProgressive
                                                                                             : scanInterlaced);
    EXPECT_EQ(m.clip().getVideoRate(), videoRate25);
    EXPECT_EQ(log.text(), "");   // no field failed
  }
}

TEST_F(AvcMediaFfmpegTest, IndexMatchesFfprobe) {
  std::vector<Encode> const encodes = {
      // aud (GOPs of 12) and pyramid (of 30) span more than one GOP.
      {"aud", "640x360", "25", "2", "-bf 2 -g 12 -x264-params aud=1:b-pyramid=none"},
      {"default", "640x360", "25", "1", ""},
      {"pyramid", "320x240", "25", "2", "-bf 3 -g 30 -x264-params scenecut=0"},
  };
  std::vector<std::string> paths = x264(encodes);
  for (size_t c = 0; c < encodes.size(); ++c) {
    SCOPED_TRACE(encodes[c].name);
    std::string const& path = paths[c];
    ASSERT_TRUE(vxtest::fileExists(path));
    avcmediatest::PacketsAndFrames probe = avcmediatest::probePacketsAndFrames(path);
    std::vector<avcmediatest::Packet> const& packets = probe.packets;
    std::vector<avcmediatest::Frame> const& frames = probe.frames;
    ASSERT_FALSE(packets.empty());
    ASSERT_EQ(frames.size(), packets.size());
    for (std::string const& file : {path, lengthPrefixedCopy(path)}) {
      bool lengths = file != path;
      OpResult r;
      Movie m(avcmediatest::openAvc(file, r));
      ASSERT_NE(m.get(), nullptr);
      AvcMediaLookup const& l = m.lookup();
      avcmediatest::indexAll(l);
      ASSERT_EQ(l.getNumEntries(), packets.size());
      EXPECT_EQ(m.clip().getLength(), packets.size());
      for (size_t i = 0; i < packets.size() && !lengths; ++i) {
        EXPECT_EQ(l.getEntry(i).fileOffset, packets[i].pos) << i;
        EXPECT_EQ(l.getEntry(i).bytes, packets[i].size) << i;
      }
      for (size_t k = 0; k < frames.size(); ++k) {
        unsigned coded = frames[k].codedNumber;
        ASSERT_LT(coded, l.getNumEntries());
        AvcMediaLookup::PerSample const& e = l.getEntry(coded);
        EXPECT_EQ(e.type, static_cast<MpegPixCoding>(frames[k].type == 'I' ? 1 : frames[k].type == 'P' ? 2 : 3))
            << "display " << k;
        EXPECT_EQ(e.displayOrder - l.getMinDisplayOrder(), static_cast<int>(k)) << "coded " << coded;
      }
      // The samples as requests describe them: what the file holds.
      for (size_t i = 0; i < l.getNumEntries(); ++i) {
        avcmediatest::Answer a = avcmediatest::ask(l, static_cast<long long>(i));
        ASSERT_TRUE(a.ok) << i;
        EXPECT_EQ(a.sd.chunks[0].offset, l.getEntry(i).fileOffset) << "x264 repeats SPS and PPS at every IDR";
      }
    }
  }
}

TEST_F(AvcMediaFfmpegTest, AvcIntraLayouts) {
  // Frames 0 and 1 are walked, the others placed by arithmetic.
  unsigned const frames = avctest::kAvcIntra100BlackFrames;
  static_assert(frames >= 4, "two frames walked and two placed");
  std::string path = avctest::avcIntra100BlackFrames();
  ASSERT_FALSE(path.empty());
  Bytes full = avctest::readBytes(path);
  unsigned const withBlock = 472576, plain = 472064;
  ASSERT_EQ(full.size(), frames * withBlock);
  // The copy without the SPS/PPS block (bytes 6 to 517) from frame 1 on.
  Bytes stripped(full.begin(), full.begin() + withBlock);
  for (unsigned i = 1; i < frames; ++i) {
    auto frame = full.begin() + static_cast<long>(i) * withBlock;
    stripped.insert(stripped.end(), frame, frame + 6);
    stripped.insert(stripped.end(), frame + 518, frame + withBlock);
  }
  std::string strippedPath = dir / "ai100plain.h264";
  ASSERT_TRUE(avctest::writeBytes(strippedPath, stripped));
  struct Case {
    std::string file;
    AvcMediaLookup::AvciLayout layout;
    unsigned size;
  } const cases[] = {{path, AvcMediaLookup::FixedWithSpsPps, withBlock},
                     {strippedPath, AvcMediaLookup::FixedPlain, plain}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.file);
    WatchedFile* watched = new WatchedFile(c.file);
    AutoRefPtr<BasicFileIO> file(watched);
    file->open();
    OpResult r;
    Movie m(AvcMediaObj::openReader(file, r));
    ASSERT_NE(m.get(), nullptr);
    AvcMediaLookup const& l = m.lookup();
    EXPECT_EQ(l.getAvciLayout(), c.layout);
    EXPECT_EQ(l.getFixedSize(), c.size);
    EXPECT_NE(l.getAvciBufHandler(), nullptr);
    ASSERT_EQ(l.getNumEntries(), frames);
    for (unsigned i = 0; i < frames; ++i) {
      unsigned long long offset = i == 0 ? 0 : withBlock + static_cast<unsigned long long>(i - 1) * c.size;
      avcmediatest::Answer a = avcmediatest::ask(l, i);
      ASSERT_TRUE(a.ok);
      EXPECT_EQ(a.sd.chunks[0].offset, offset) << i;
      EXPECT_EQ(a.sd.chunks[0].size, i == 0 ? withBlock : c.size) << i;
      EXPECT_EQ(a.sd.info.coding, codingI);
    }
    // Samples 2 on are placed by arithmetic: the walk stopped in the first
    // slices of sample 2.
    EXPECT_LT(watched->furthest.load(), 2ull * withBlock + 100000 + FileBitChunkParser::kDefaultChunkSize);
    EXPECT_FALSE(avcmediatest::ask(l, frames).ok);
    EXPECT_EQ(m.clip().getLength(), frames);
    EXPECT_EQ(m.clip().getSequenceCoding(), sequenceIntra);
    EXPECT_EQ(m.clip().getChroma(), chroma422);
    EXPECT_EQ(m.clip().getVideoRate(), videoRate2997);
    P2AvciMode const* mode = getAvciMode(profileHigh422, AvcParse::level41, videoRate2997, scanProgressive);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(m.clip().getBitrate(), mode->actualBitrate());
    EXPECT_EQ(m.clip().getMaxBitsPerSample(), m.clip().getBitsPerUnit());
    EXPECT_EQ(m.track().getWidth(), 1920u);
    EXPECT_EQ(m.track().getHeight(), 1080u);
  }
}

// A host reads up to the length the clip reports, asking again after each
// sample. The length after open is an estimate from the first samples (the
// first of them an IDR picture far larger than the rest): it may fall short
// of the stream, but reading up to it reaches the end, where it becomes
// exact; a request for the last sample makes it exact too.
TEST_F(AvcMediaFfmpegTest, ReadingUpToTheLengthReachesEveryFrame) {
  std::vector<std::string> paths = x264({{"long", "160x120", "25", "24", "-g 250 -x264-params scenecut=0"}});
  ASSERT_TRUE(vxtest::fileExists(paths[0]));
  size_t const frames = avcmediatest::probePacketsAndFrames(paths[0]).packets.size();
  ASSERT_EQ(frames, 600u);
  // Nothing is counted at open: the length starts as the estimate.
  vxtest::DebugValue firstOnly(CodecMediaUtil::esCountAtOpenMiB, 0);
  for (std::string const& file : {paths[0], lengthPrefixedCopy(paths[0])}) {
    SCOPED_TRACE(file);
    OpResult r;
    Movie m(avcmediatest::openAvc(file, r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_LT(m.clip().getLength(), frames) << "the estimate falls short: the case this test is about";
    EXPECT_GT(m.clip().getLength(), m.lookup().getNumEntries()) << "never below what the index holds";
    unsigned long long s = 0;
    for (; s < m.clip().getLength(); ++s) {
      MediaSampleInMovie where;
      OpResult placed;
      ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(static_cast<long long>(s), 1, MediaAgent(), false, false),
                                          where, placed))
          << s;
      EXPECT_GT(m.clip().getLength(), s);
    }
    EXPECT_EQ(s, frames);
    EXPECT_EQ(m.clip().getLength(), frames);

    Movie jump(avcmediatest::openAvc(file, r));
    ASSERT_NE(jump.get(), nullptr);
    ASSERT_TRUE(avcmediatest::ask(jump.lookup(), static_cast<long long>(frames - 1)).ok);
    EXPECT_EQ(jump.clip().getLength(), frames) << "the request for the last sample met the end";
  }
}

// Reads every sample of m after its file (file's bytes, ffprobe's packets)
// was cut at cut, the host asking for the last sample first when told:
// samples wholly before the cut read as ffprobe's packets, none past it is
// delivered (refused with the reason), no placement holds bytes past the
// file's old end, and the length comes down to the samples that start
// before the cut.
void readAfterTheCut(Movie& m, std::vector<avcmediatest::Packet> const& probe, std::string const& file,
                     unsigned long long cut, bool lastFirst) {
  unsigned long long starting = 0;
  for (auto const& p : probe) starting += p.pos < cut ? 1 : 0;
  MediaIoBuf buf;
  unsigned refused = 0;
  // The library's messages are kept quiet; a failure's text shows.
  std::string const said = vxtest::captured([&] {
    if (lastFirst) {
      EXPECT_FALSE(avcmediatest::ask(m.lookup(), static_cast<long long>(probe.size() - 1)).ok);
    }
    for (unsigned n = 0; n < probe.size(); ++n) {
      SCOPED_TRACE(n);
      bool const whole = probe[n].pos + probe[n].size <= cut;
      MediaSampleInMovie where;
      OpResult placed;
      if (!m.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false, false), where, placed)) {
        EXPECT_FALSE(whole);
        EXPECT_TRUE(vxtest::contains(vxtest::textOf(placed), "past the end of the media")) << vxtest::textOf(placed);
        EXPECT_LE(m.clip().getLength(), n);
        placed.discard();
        ++refused;
        continue;
      }
      placed.discard();
      for (unsigned c = 0; c < where.numChunks; ++c)
        EXPECT_LE(where.chunks[c].offset + where.chunks[c].size, file.size()) << "chunk " << c;
      OpResult read = m->vsRead(where, buf);
      if (!read.success()) {
        EXPECT_FALSE(whole);
        EXPECT_TRUE(vxtest::contains(vxtest::textOf(read), "cut.h264")) << vxtest::textOf(read);
        read.discard();
        ++refused;
        continue;
      }
      read.discard();
      // Delivered: the file's bytes where the sample starts, none past the
      // cut.
      ASSERT_LT(probe[n].pos, cut);
      EXPECT_LE(probe[n].pos + buf.size(), cut);
      if (whole) {
        EXPECT_EQ(buf.size(), probe[n].size);
      }
      size_t const compared = std::min<size_t>(buf.size(), cut - probe[n].pos);
      EXPECT_EQ(std::memcmp(buf.getMem(), file.data() + probe[n].pos, compared), 0);
    }
  });
  if (::testing::Test::HasFailure() && !said.empty()) ADD_FAILURE() << said;
  EXPECT_GE(refused, probe.size() - starting);
  EXPECT_EQ(m.clip().getLength(), starting);
}

// A stream indexed as it is read, cut after it opened, below the pictures
// its opening indexed or past them; the host asks for the last picture
// first (which walks on, behind the cut, to its end). Pictures wholly
// before the cut read as ffprobe's packets, none past it is delivered
// (refused with the reason), no picture is placed with more bytes than the
// file held, and the length comes down to the pictures that start before
// the cut.
TEST_F(AvcMediaFfmpegTest, AStreamCutWhileOpenDeliversNoPicturePastItsData) {
  std::vector<std::string> made = x264({{"cut", "160x120", "25", "8", "-bf 2 -g 12"}});
  ASSERT_TRUE(vxtest::fileExists(made[0]));
  std::string const file = vxtest::readFile(made[0]);
  std::vector<avcmediatest::Packet> const probe = avcmediatest::probePacketsAndFrames(made[0]).packets;
  ASSERT_EQ(probe.size(), 200u);
  ASSERT_GT(probe.size(), AvcMediaLookup::kSamplesAtOpen + 30);
  struct Row {
    char const* name;
    unsigned long long cut;
  };
  Row const rows[] = {
      {"below the opening's pictures, at a picture's start", probe[60].pos},
      {"below the opening's pictures, inside a picture", probe[90].pos + probe[90].size / 2},
      {"past the opening's pictures", probe[170].pos + probe[170].size / 2},
      {"inside the first picture", probe[0].pos + probe[0].size / 2},
  };
  vxtest::DebugValue firstOnly(CodecMediaUtil::esCountAtOpenMiB, 0);
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    vxtest::TempDir rowDir;
    std::string const path = rowDir.file("cut.h264", file);
    OpResult r;
    Movie m(avcmediatest::openAvc(path, r));
    ASSERT_NE(m.get(), nullptr);
    vxtest::writeFile(path, file.substr(0, row.cut));
    readAfterTheCut(m, probe, file, row.cut, true);
  }
}

// A stream indexed as it is read (over the bound of counting at open): a
// host reading every sample gets ffprobe's packets, and the file is read
// about once, not once by the index walk and again by the sample reads;
// with length prefixes alike (the same units, each where the placement
// says).
TEST_F(AvcMediaFfmpegTest, StreamIndexedAsItIsReadIsReadOnce) {
  // At a constant 4 Mbit/s (x264's filler data), as the MPEG-2 stream of
  // the same test.
  std::vector<std::string> paths = x264({{"readonce", "352x288", "25", "40",
                                          "-preset veryfast -bf 3 -g 50 -b:v 4M -minrate 4M -maxrate 4M -bufsize 1M "
                                          "-x264-params nal-hrd=cbr"}});
  ASSERT_TRUE(vxtest::fileExists(paths[0]));
  std::vector<avcmediatest::Packet> const probe = avcmediatest::probePacketsAndFrames(paths[0]).packets;
  ASSERT_EQ(probe.size(), 1000u);
  vxtest::DebugValue firstOnly(CodecMediaUtil::esCountAtOpenMiB, 0);
  for (std::string const& path : {paths[0], lengthPrefixedCopy(paths[0])}) {
    SCOPED_TRACE(path);
    bool const lengths = path != paths[0];
    std::string const file = vxtest::readFile(path);
    unsigned long long const before = codectest::bytesReadSoFar();
    OpResult r;
    Movie m(avcmediatest::openAvc(path, r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_FALSE(m.lookup().endReached());
    MediaIoBuf buf;
    unsigned n = 0;
    for (; n < m.clip().getLength(); ++n) {
      MediaSampleInMovie where;
      ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false, false), where, r)) << n;
      ASSERT_TRUE(m->vsRead(where, buf).success()) << n;
      ASSERT_LT(n, probe.size());
      unsigned long long const at = lengths ? where.chunks[0].offset : probe[n].pos;
      if (!lengths) {
        ASSERT_EQ(buf.size(), probe[n].size) << n;
      }
      ASSERT_LE(at + buf.size(), file.size()) << n;
      ASSERT_EQ(std::memcmp(buf.getMem(), file.data() + at, buf.size()), 0) << n;
    }
    unsigned long long const read = codectest::bytesReadSoFar() - before;
    EXPECT_EQ(n, 1000u);
    EXPECT_GE(read, file.size());
    EXPECT_LE(read, file.size() + file.size() / 10) << "bytes read for a file of " << file.size();
  }
}

// A stream counted when it opened (within the bound) that then grows over
// the bound: the samples it gained are indexed as they are read, and read
// from the file about once.
TEST_F(AvcMediaFfmpegTest, StreamThatGrowsOverTheBoundIsReadOnce) {
  std::vector<std::string> made = x264({{"grows", "352x288", "25", "10",
                                         "-preset veryfast -bf 3 -g 50 -b:v 4M -minrate 4M -maxrate 4M -bufsize 1M "
                                         "-x264-params nal-hrd=cbr"}});
  ASSERT_TRUE(vxtest::fileExists(made[0]));
  std::string const file = vxtest::readFile(made[0]);
  std::vector<avcmediatest::Packet> const probe = avcmediatest::probePacketsAndFrames(made[0]).packets;
  ASSERT_EQ(probe.size(), 250u);
  // Opened within the bound of 1 MiB, grown over it.
  unsigned const atOpen = 25;
  ASSERT_LT(probe[atOpen].pos, 1u << 20);
  ASSERT_GT(file.size(), 2u << 20);
  vxtest::DebugValue bound(CodecMediaUtil::esCountAtOpenMiB, 1);
  std::string const path = dir / "grows_open.h264";
  vxtest::writeFile(path, file.substr(0, probe[atOpen].pos));
  OpResult r;
  Movie m(avcmediatest::openAvc(path, r));
  ASSERT_NE(m.get(), nullptr);
  ASSERT_TRUE(m.lookup().endReached());
  ASSERT_EQ(m.clip().getLength(), atOpen);
  unsigned long long const grown = file.size() - probe[atOpen].pos;
  FILE* f = fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fwrite(file.data() + probe[atOpen].pos, 1, grown, f), grown);
  ASSERT_EQ(fclose(f), 0);
  unsigned long long const before = codectest::bytesReadSoFar();
  ASSERT_TRUE(avcmediatest::ask(m.lookup(), atOpen).ok);
  MediaIoBuf buf;
  unsigned n = atOpen;
  for (; n < m.clip().getLength(); ++n) {
    MediaSampleInMovie where;
    ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false, false), where, r)) << n;
    ASSERT_TRUE(m->vsRead(where, buf).success()) << n;
    ASSERT_LT(n, probe.size());
    ASSERT_EQ(buf.size(), probe[n].size) << n;
    ASSERT_EQ(std::memcmp(buf.getMem(), file.data() + probe[n].pos, buf.size()), 0) << n;
  }
  unsigned long long const read = codectest::bytesReadSoFar() - before;
  EXPECT_EQ(n, probe.size());
  EXPECT_LE(read, grown + grown / 10) << "bytes read for " << grown << " bytes grown";
}

// A stream indexed as it is read, cut after it opened past the samples its
// opening placed, while the walk's window still held all of it: samples
// wholly before the cut read as ffprobe's packets, none past it is placed
// (refused with the reason), and the length comes down to the samples that
// start before the cut.
TEST_F(AvcMediaFfmpegTest, StreamCutWhileOpenRefusesSamplesPastItsData) {
  std::vector<std::string> made = x264({{"cutopen", "176x144", "25", "4", "-bf 3 -g 12 -b:v 300k"}});
  ASSERT_TRUE(vxtest::fileExists(made[0]));
  std::string const file = vxtest::readFile(made[0]);
  // The walk's first piece holds the whole stream.
  ASSERT_LT(file.size(), EsWalkWindow::kPieceBytes);
  std::vector<avcmediatest::Packet> const probe = avcmediatest::probePacketsAndFrames(made[0]).packets;
  ASSERT_EQ(probe.size(), 100u);
  struct Row {
    char const* name;
    unsigned long long cut;
  };
  Row const rows[] = {
      {"at a sample's start", probe[76].pos},
      {"inside a sample", probe[85].pos + probe[85].size / 2},
  };
  vxtest::DebugValue firstOnly(CodecMediaUtil::esCountAtOpenMiB, 0);
  vxtest::DebugValue atOpen(avcSamplesAtOpen, 60);
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = dir / "cut.h264";
    vxtest::writeFile(path, file);
    OpResult r;
    Movie m(avcmediatest::openAvc(path, r));
    ASSERT_NE(m.get(), nullptr);
    ASSERT_FALSE(m.lookup().endReached());
    vxtest::writeFile(path, file.substr(0, row.cut));
    readAfterTheCut(m, probe, file, row.cut, false);
  }
}

}  // namespace avcmedia_ffmpeg_test
