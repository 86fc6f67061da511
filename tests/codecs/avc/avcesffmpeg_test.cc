// AvcEs on frames that x264 and ffmpeg made: time code and proxy VANC added
// to x264 frames give the time codes ffmpeg prints, decode as before and
// read back; length-prefixed frames of ffmpeg's MP4 muxer turned into start
// codes decode as the original stream; an x264 AVC-Intra frame edited in
// place keeps its size, decodes as before and reads back.
#include <gtest/gtest.h>

#include <cstdio>

#include "avces_test_util.h"
#include "avcsei_test_util.h"
#include "vxtest.h"

namespace avcesffmpeg_test {

using avcestest::Bytes;
using avcestest::Frame;

// The access units of an x264 stream made with AUDs, every unit behind a
// four-byte start code. x264's own picture timing SEI (a unit of that one
// message) is left out when asked.
std::vector<Bytes> accessUnits(Bytes const& stream, bool dropPicTiming) {
  std::vector<Bytes> out;
  for (avcseitest::Unit const& u : avcseitest::splitAnnexB(stream)) {
    if (u.type() == 9 || out.empty()) out.emplace_back();
    if (dropPicTiming && u.type() == 6 && !u.payload.empty() && u.payload[0] == SeiMessage::seiPicTiming) continue;
    out.back().insert(out.back().end(), {0, 0, 0, 1, u.header});
    out.back().insert(out.back().end(), u.payload.begin(), u.payload.end());
  }
  return out;
}

// What one run of ffmpeg decodes of several streams: for each, the
// pictures' checksums, one line per picture; what it reported at error
// level or above; and the time codes showinfo prints for the stream
// numbered showInfo (none for -1), in order.
struct Decoded {
  std::vector<std::string> checksums;
  std::string errors;
  std::vector<std::string> timecodes;
};
Decoded decode(vxtest::TempDir const& dir, std::vector<std::string> const& paths, int showInfo = -1) {
  std::string cmd;
  for (std::string const& p : paths) cmd += " -i '" + p + "'";
  for (size_t i = 0; i < paths.size(); ++i)
    cmd += " -map " + std::to_string(i) + " -f framemd5 '" + dir / (std::to_string(i) + ".md5") + "'";
  if (showInfo >= 0) cmd += " -map " + std::to_string(showInfo) + " -vf showinfo -f null -";
  codectest::FfmpegRun run = codectest::ffmpegRun(cmd);
  std::string const& log = run.log;
  Decoded d;
  d.errors = run.errors;
  static char const kTag[] = "timecode - ";
  for (size_t at = log.find(kTag); at != std::string::npos; at = log.find(kTag, at + 1))
    d.timecodes.push_back(log.substr(at + sizeof kTag - 1, 11));
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string lines;
    for (std::string const& line : vxtest::linesOf(vxtest::readFile(dir / (std::to_string(i) + ".md5"))))
      if (!line.empty() && line[0] != '#') lines += line.substr(line.rfind(',') + 1) + "\n";
    d.checksums.push_back(lines);
  }
  return d;
}

std::string timecodeText(VxTcData const& tc) {
  char text[16];
  snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", tc.Hours(), tc.Minutes(), tc.Seconds(), tc.Frames());
  return text;
}

// Picture timing of a 25 Hz frame (no HRD, pic_struct present) with a full
// time code.
PicTiming picTiming(unsigned h, unsigned m, unsigned s, unsigned f) {
  PicTiming pt(vxFrmRate25);
  pt.pic_struct_present_flag = true;
  PicTiming::Clock_Timestamp& ts = pt.clock[0];
  ts.clock_timestamp_flag = true;
  ts.ct_type = 0;
  ts.nuit_field_based_flag = 0;
  ts.full_timestamp_flag = true;
  ts.time_offset = {24, 0};
  ts.timecode.Zero();
  ts.timecode.SetTime(h, m, s, f, false, false);
  return pt;
}

// Every frame of an x264 stream gets our picture timing (x264's own taken
// out) and a proxy VANC packet of its own; ffmpeg prints the time codes
// that a fresh AvcEs reads back with the packets, and the pictures decode
// as the original ones.
TEST(AvcEsFfmpegTest, TimecodeAndProxyVancOnX264Frames) {
  if (!avctest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string in = dir / "x264.h264", out = dir / "edited.h264";
  ASSERT_TRUE(avcseitest::ffmpeg("-f lavfi -i testsrc=s=320x240:r=25:d=0.4 -pix_fmt yuv420p -c:v libx264 -bf 0 "
                                 "-x264-params pic-struct=1:aud=1 -f h264 '" + in + "'"));
  std::vector<Bytes> frames = accessUnits(avctest::readBytes(in), true);
  ASSERT_EQ(frames.size(), 10u);
  Bytes stream;
  std::vector<Bytes> written;
  for (unsigned k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    Frame f(frames[k]);
    ASSERT_EQ(f->GetBitstreamFormat(), AvcEs::FormatProxy);
    PicTiming pt = picTiming(10, 1, 0, k);
    ASSERT_TRUE(f->AddTimecode(pt));
    unsigned char words[] = {0x96, 0x69, 0x49, 0x4F, 0x43, static_cast<unsigned char>(0x10 + k), 0x72, 0xF4};
    ASSERT_TRUE(f->AddVancPacket(9, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x61, 0x01, words, sizeof words));
    ASSERT_TRUE(f->CauterizeSeiBuffer());
    simpleSgl_s list[8];
    unsigned n = 0;
    ASSERT_TRUE(f->WriteNalUnits(list, &n, 8));
    EXPECT_EQ(f.data(), frames[k]);
    written.push_back(avcestest::gather(list, n));
    stream.insert(stream.end(), written.back().begin(), written.back().end());
  }
  ASSERT_TRUE(avctest::writeBytes(out, stream));

  // One reader for the stream: only the first frame carries the SPS that
  // picture timing needs, and a partial reset keeps it.
  std::vector<std::string> ours;
  AvcEs back(vxFrmRate25, AvcEs::kNoScanLimit);
  for (unsigned k = 0; k < written.size(); ++k) {
    SCOPED_TRACE(k);
    simpleSgl_s entry{written[k].data(), written[k].size()};
    ASSERT_TRUE(back.SetSgList(&entry, 1, false));
    back.Reset(false);
    // The framing is detected on the first frame (queries cannot detect it).
    ASSERT_TRUE(back.IsValidFrame());
    VxTcData tc;
    ASSERT_TRUE(back.GetTimecode(tc, AvcEs::CodedPictureFirst));
    ours.push_back(timecodeText(tc));
    ProxyVanc packet;
    ASSERT_TRUE(back.GetVancPacket(packet));
    EXPECT_EQ(packet.getLineNumber(), 9u);
    EXPECT_EQ(packet.getDid(), 0x61);
    EXPECT_EQ(packet.getSdid(), 0x01);
    ASSERT_EQ(packet.getDataCnt(), 8u);
    EXPECT_EQ(packet.getPayload()[5], 0x10 + k);
  }
  EXPECT_EQ(ours.front(), "10:01:00:00");
  Decoded d = decode(dir, {in, out}, 1);
  EXPECT_EQ(d.errors, "");
  EXPECT_EQ(d.timecodes, ours);
  EXPECT_FALSE(d.checksums[0].empty());
  EXPECT_EQ(d.checksums[1], d.checksums[0]);
}

// Frames that ffmpeg's MP4 muxer framed with four-byte lengths, taken from
// the file as they are stored, become the Annex B frames of x264 and decode
// to the same pictures.
TEST(AvcEsFfmpegTest, LengthPrefixedX264FramesToStartCodes) {
  if (!avctest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string in = dir / "x264.h264", mp4 = dir / "x264.mp4", out = dir / "back.h264";
  ASSERT_TRUE(avcseitest::ffmpeg("-f lavfi -i testsrc=s=320x240:r=25:d=0.2 -pix_fmt yuv420p -c:v libx264 -bf 2 "
                                 "-x264-params aud=1 -f h264 '" + in + "'"));
  ASSERT_TRUE(avcseitest::ffmpeg("-i '" + in + "' -c copy '" + mp4 + "'"));
  std::vector<Bytes> annexB = accessUnits(avctest::readBytes(in), false);
  // The stored samples (the muxer puts them one after the other in the
  // file's one mdat box), cut at their access unit delimiters.
  Bytes file = avctest::readBytes(mp4), stored;
  for (size_t at = 0; at + 8 <= file.size();) {
    size_t n = size_t{file[at]} << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    ASSERT_GE(n, 8u);
    ASSERT_LE(at + n, file.size());
    if (std::string(file.begin() + at + 4, file.begin() + at + 8) == "mdat") {
      ASSERT_TRUE(stored.empty());
      stored.assign(file.begin() + at + 8, file.begin() + at + n);
    }
    at += n;
  }
  ASSERT_FALSE(stored.empty());
  std::vector<Bytes> frames;
  for (size_t at = 0; at + 5 <= stored.size();) {
    size_t n = size_t{stored[at]} << 24 | stored[at + 1] << 16 | stored[at + 2] << 8 | stored[at + 3];
    ASSERT_LE(at + 4 + n, stored.size());
    if ((stored[at + 4] & 0x1F) == 9 || frames.empty()) frames.emplace_back();
    frames.back().insert(frames.back().end(), stored.begin() + at, stored.begin() + at + 4 + n);
    at += 4 + n;
  }
  ASSERT_EQ(frames.size(), annexB.size());
  Bytes stream;
  for (size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(k);
    Frame f(frames[k]);
    ASSERT_TRUE(f->IsPart15());
    ASSERT_TRUE(f->Pt15toPt10(NalUnitPart15::Length4));
    EXPECT_EQ(f->GetFraming(), NalUnitEncoder::EncodePart10);
    EXPECT_EQ(f.data(), annexB[k]);
    stream.insert(stream.end(), f.data().begin(), f.data().end());
    unsigned width = 0, height = 0;
    if (k == 0) {
      ASSERT_TRUE(f->GetPixAttrib(nullptr, nullptr, &height, &width, nullptr, nullptr, nullptr));
      EXPECT_EQ(width, 320u);
      EXPECT_EQ(height, 240u);
    }
  }
  ASSERT_TRUE(avctest::writeBytes(out, stream));
  Decoded d = decode(dir, {in, out});
  EXPECT_EQ(d.errors, "");
  EXPECT_FALSE(d.checksums[0].empty());
  EXPECT_EQ(d.checksums[1], d.checksums[0]);
}

// An x264 AVC-Intra 100 frame takes a time code and a VANC packet in place:
// its size stays, ffmpeg decodes the picture it decoded before, and a fresh
// AvcEs reads the signal type, the time code and the packet.
TEST(AvcEsFfmpegTest, AvcIntraFrameEditedInPlace) {
  if (!avctest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string in = dir / "ai100.h264", out = dir / "edited.h264";
  ASSERT_TRUE(avcseitest::ffmpeg("-f lavfi -i testsrc=s=1920x1080:r=30000/1001 -frames:v 1 -pix_fmt yuv422p10le "
                                 "-c:v libx264 -avcintra-class 100 -f h264 '" + in + "'"));
  Bytes original = avctest::readBytes(in);
  Frame f(original);
  ASSERT_EQ(f->GetBitstreamFormat(), AvcEs::FormatAvcIntra);
  AvcIntraTypes::AvcIntraStype stype;
  ASSERT_TRUE(f->GetAvcIntraStype(stype));
  EXPECT_EQ(static_cast<unsigned>(stype), 0x22u);
  f->Reset(false);
  VxTcData tc;
  tc.Zero();
  tc.SetTime(1, 2, 3, 4, false, false);
  ASSERT_TRUE(f->SetTimecode(tc));
  ASSERT_TRUE(f->ClearVancPackets());
  unsigned char words[] = {0x96, 0x69, 0x49, 0x4F, 0x43, 0x5A, 0x72, 0xF4};
  ASSERT_TRUE(f->AddVancPacket(9, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x61, 0x01, words, sizeof words));
  ASSERT_TRUE(f->WriteNalUnits(nullptr, nullptr, 0));
  ASSERT_EQ(f.data().size(), original.size());
  EXPECT_NE(f.data(), original);
  ASSERT_TRUE(avctest::writeBytes(out, f.data()));
  Decoded d = decode(dir, {in, out});
  EXPECT_EQ(d.errors, "");
  EXPECT_FALSE(d.checksums[0].empty());
  EXPECT_EQ(d.checksums[1], d.checksums[0]);

  Frame back(f.data());
  EXPECT_EQ(back->GetBitstreamFormat(), AvcEs::FormatAvcIntra);
  ASSERT_TRUE(back->GetAvcIntraStype(stype));
  EXPECT_EQ(static_cast<unsigned>(stype), 0x22u);
  VxTcData got;
  ASSERT_TRUE(back->GetTimecode(got, AvcEs::CodedPictureFirst));
  EXPECT_EQ(timecodeText(got), "01:02:03:04");
  AvciVanc packet;
  ASSERT_TRUE(back->GetVancPacket(packet));
  EXPECT_EQ(packet.getLineNumber(), 9u);
  EXPECT_EQ(packet.getDid(), 0x61);
  ASSERT_EQ(packet.getDataCnt(), 8u);
  EXPECT_EQ(Bytes(packet.getPayload(), packet.getPayload() + 8), Bytes(words, words + 8));
}

}  // namespace avcesffmpeg_test
