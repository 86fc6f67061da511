// The access-unit codec against x264 streams and ffmpeg: every SPS decodes
// and re-encodes to an SPS that ffmpeg reads with the same values, picture
// timing delays equal what trace_headers prints, picture timing SEI we
// write gives ffmpeg the timecode, and the AVC-Intra user data of an x264
// frame decodes.
#include <gtest/gtest.h>

#include "avcsei_test_util.h"
#include "codecs/avc/avcilibrary.h"
#include "codecs/avc/avcimodes.h"
#include "codecs/avc/avcsei.h"
#include "codecs/avc/avcseiunregistered.h"
#include "codecs/avc/avcspsmessage.h"
#include "codecs/avc/rbspencoder.h"
#include "vxtest.h"
#include "audio/zlibmanager.h"

namespace avcseiffmpeg_test {

using avcseitest::Bytes;
using avcseitest::Reader;
using avcseitest::Unit;
using avctest::TraceUnit;

// The RBSP that the message encodes to.
Bytes spsRbsp(SpsMessage& sps) {
  std::vector<unsigned char> buf(4096);
  SpsRbspEncoder enc(buf.data(), static_cast<unsigned>(buf.size()));
  EXPECT_TRUE(enc.addMessage(sps));
  EXPECT_TRUE(enc.cauterize());
  return Bytes(buf.begin(), buf.begin() + enc.nOccupied());
}

// One RBSP as a NAL unit with a four-byte start code.
Bytes nalUnit(RbspEncoder& rbsp) {
  std::vector<unsigned char> buf(8192);
  NalUnitEncoder nal(buf.data(), static_cast<unsigned>(buf.size()), NalUnitEncoder::EncodePart10,
                     NalUnitPart15::Length4, NalUnitPart10::Length4);
  EXPECT_TRUE(nal.addRbsp(rbsp));
  return Bytes(buf.begin(), buf.begin() + nal.nOccupied());
}

Bytes withoutTrailingZeros(Bytes b) {
  while (!b.empty() && b.back() == 0) b.pop_back();
  return b;
}

// Decodes the SPS RBSP and gives the NAL unit of its re-encoding. The
// re-encoding read again encodes to the same bytes (the coded values are
// the same); without scaling lists it is the input itself.
Bytes reencodeSps(Bytes const& escaped) {
  Bytes rbsp = avcseitest::unescape(escaped);
  Reader r(rbsp);
  SpsMessage sps;
  vxtest::LogCapture log;
  EXPECT_TRUE(sps.decode(r));
  EXPECT_EQ(log.text(), "");
  Bytes first = spsRbsp(sps);
  EXPECT_EQ(first.size(), sps.size());
  Reader again(first);
  SpsMessage sps2;
  EXPECT_TRUE(sps2.decode(again));
  EXPECT_EQ(spsRbsp(sps2), first);
  if (!sps.seq_scaling_matrix_present_flag) {
    EXPECT_EQ(first, withoutTrailingZeros(rbsp));
  }
  std::vector<unsigned char> work(4096);
  SpsRbspEncoder enc(work.data(), static_cast<unsigned>(work.size()));
  EXPECT_TRUE(enc.addMessage(sps));
  return nalUnit(enc);
}

// The stream with every SPS replaced by its re-encoding; nSps counts them.
Bytes replaceSps(Bytes const& stream, unsigned* nSps) {
  Bytes out;
  *nSps = 0;
  for (Unit const& u : avcseitest::splitAnnexB(stream)) {
    if (u.type() == 7) {
      Bytes nal = reencodeSps(u.payload);
      out.insert(out.end(), nal.begin(), nal.end());
      ++*nSps;
      continue;
    }
    out.insert(out.end(), {0, 0, 0, 1, u.header});
    out.insert(out.end(), u.payload.begin(), u.payload.end());
  }
  return out;
}

// An SPS unit of trace_headers without nal_ref_idc (ours is 1), the
// scaling list deltas (a list that ended early is written out in full) and
// the trailing bits.
TraceUnit comparable(TraceUnit const& u) {
  TraceUnit kept{u.title, {}};
  for (auto const& f : u.fields)
    if (f.first != "nal_ref_idc" && f.first.rfind("delta_scale", 0) != 0 && f.first.rfind("rbsp_", 0) != 0)
      kept.fields.push_back(f);
  return kept;
}

// For each original stream and its copy with every SPS re-encoded (nSps of
// them), ffmpeg reads the same SPS values in both; when asked, it decodes
// every copy without a word. The streams are traced in one run of ffmpeg
// and decoded in another.
void expectSameSpsForFfmpeg(std::vector<std::string> const& originals, std::vector<Bytes> const& replaced,
                            std::vector<unsigned> const& nSps, std::string const& dir, bool decode) {
  std::vector<std::string> paths = originals;
  for (size_t i = 0; i < replaced.size(); ++i) {
    paths.push_back(dir + "/" + std::to_string(i) + ".sps.h264");
    ASSERT_TRUE(avctest::writeBytes(paths.back(), replaced[i]));
  }
  std::vector<std::vector<TraceUnit>> traces = avctest::traceEach(paths, dir + "/joined.h264");
  ASSERT_EQ(traces.size(), 2 * originals.size());
  for (size_t i = 0; i < originals.size(); ++i) {
    SCOPED_TRACE(originals[i]);
    std::vector<TraceUnit> want, got;
    for (TraceUnit const& u : traces[i])
      if (u.title == "Sequence Parameter Set") want.push_back(comparable(u));
    for (TraceUnit const& u : traces[originals.size() + i])
      if (u.title == "Sequence Parameter Set") got.push_back(comparable(u));
    ASSERT_EQ(want.size(), nSps[i]);
    ASSERT_EQ(got.size(), nSps[i]);
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k].fields, want[k].fields) << "SPS " << k;
  }
  if (decode) {
    std::string cmd;
    for (size_t i = 0; i < replaced.size(); ++i) cmd += " -i '" + paths[originals.size() + i] + "'";
    for (size_t i = 0; i < replaced.size(); ++i) cmd += " -map " + std::to_string(i) + ":v -f null -";
    EXPECT_TRUE(avcseitest::ffmpeg(cmd));
  }
}

TEST(AvcSeiFfmpegTest, EverySpsRoundTripsForFfmpeg) {
  if (!avctest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  struct Variant {
    char const* name;
    char const* input;
    char const* options;
  } const variants[] = {
      {"baseline", "testsrc=s=320x240:r=25:d=0.2", "-pix_fmt yuv420p -profile:v baseline"},
      {"high with B-frames and pic_struct", "testsrc=s=352x288:r=25:d=0.3",
       "-pix_fmt yuv420p -bf 3 -x264-params pic-struct=1"},
      {"high 4:2:2 10-bit", "testsrc=s=320x240:r=25:d=0.2", "-pix_fmt yuv422p10le -profile:v high422"},
      {"AVC-Intra 100", "testsrc=s=1920x1080:r=25:d=0.04", "-pix_fmt yuv422p10le -avcintra-class 100"},
      {"MBAFF with NAL HRD", "testsrc=s=352x288:r=25:d=0.2",
       "-pix_fmt yuv420p -flags +ildct -x264-params interlaced=1:nal-hrd=vbr -b:v 1M -maxrate 1M -bufsize 1M"},
      {"3840 wide", "testsrc=s=3840x2160:r=25:d=0.04", "-pix_fmt yuv420p -preset ultrafast"},
  };
  vxtest::TempDir dir;
  std::string cmd;
  for (auto const& v : variants) cmd += std::string(" -f lavfi -i ") + v.input;
  for (size_t i = 0; i < std::size(variants); ++i)
    cmd += " -map " + std::to_string(i) + " -threads 1 -c:v libx264 " + variants[i].options + " -f h264 '" +
           dir.path() + "/" + std::to_string(i) + ".h264'";
  ASSERT_TRUE(avcseitest::ffmpeg(cmd));
  std::vector<std::string> originals;
  std::vector<Bytes> replaced;
  std::vector<unsigned> nSps;
  for (size_t i = 0; i < std::size(variants); ++i) {
    SCOPED_TRACE(variants[i].name);
    originals.push_back(dir.path() + "/" + std::to_string(i) + ".h264");
    nSps.push_back(0);
    replaced.push_back(replaceSps(avctest::readBytes(originals.back()), &nSps.back()));
    EXPECT_GT(nSps.back(), 0u);
  }
  expectSameSpsForFfmpeg(originals, replaced, nSps, dir.path(), true);
}

// Each AVC-Intra library entry, followed by the stored black frame of its
// mode, with its SPS re-encoded.
TEST(AvcSeiFfmpegTest, LibraryEntriesRoundTrip) {
  AvciDataLibrary& library = AvciDataLibrary::instance();
  Bytes stream;
  for (unsigned i = 0; i < AvciDataLibrary::kNumEntries; ++i) {
    unsigned char const* entry = library.getGenericSPS_PPS_Data() + i * AvciDataLibrary::kEntrySize;
    for (P2AvciMode const& m : c_P2AvciModes) {
      if (!m.black || library.getSPS_PPS_TableIndex(m.scan, m.naluSize_withSPS_PPS()) != i) continue;
      Bytes frame(m.naluSize());
      ZlibManager z(static_cast<unsigned>(m.blackSize), m.black, m.naluSize(), frame.data());
      ASSERT_TRUE(z.inflate());
      stream.insert(stream.end(), entry, entry + AvciDataLibrary::kEntrySize);
      stream.insert(stream.end(), frame.begin() + 6, frame.end());
      break;
    }
  }
  unsigned nSps = 0;
  Bytes replaced = replaceSps(stream, &nSps);
  EXPECT_EQ(nSps, AvciDataLibrary::kNumEntries);
  if (!avctest::have("ffmpeg")) return;
  vxtest::TempDir dir;
  ASSERT_TRUE(avctest::writeBytes(dir / "entries.h264", stream));
  // Frames of every size in one stream: ffmpeg's timing of them says nothing.
  expectSameSpsForFfmpeg({dir / "entries.h264"}, {replaced}, {nSps}, dir.path(), false);
}

// The SEI messages of one SEI NAL unit: header and payload bytes each.
struct Message {
  SeiMessage header;
  Bytes bytes;     // the whole message
  Bytes payload;
};

std::vector<Message> messages(Bytes const& escaped) {
  Bytes rbsp = avcseitest::unescape(escaped);
  std::vector<Message> out;
  size_t pos = 0;
  while (pos + 1 < rbsp.size()) {
    Message m;
    Reader r(Bytes(rbsp.begin() + pos, rbsp.end()));
    if (!m.header.decode(r.d())) break;
    size_t start = pos + r.offset(), end = start + m.header.size();
    if (end > rbsp.size()) break;
    m.bytes.assign(rbsp.begin() + pos, rbsp.begin() + end);
    m.payload.assign(rbsp.begin() + start, rbsp.begin() + end);
    out.push_back(m);
    pos = end;
  }
  return out;
}

TEST(AvcSeiFfmpegTest, PictureTimingDelaysEqualTheTrace) {
  if (!avctest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string path = dir / "hrd.h264";
  ASSERT_TRUE(avcseitest::ffmpeg("-f lavfi -i testsrc=s=320x240:r=25:d=0.4 -pix_fmt yuv420p -c:v libx264 -bf 2 "
                                 "-x264-params nal-hrd=vbr:pic-struct=1 -b:v 1M -maxrate 1M -bufsize 1M -f h264 '" + path + "'"));
  std::vector<long long> cpb, dpb, picStruct;
  for (TraceUnit const& u : avctest::traceUnits(path)) {
    if (u.title != "Picture Timing") continue;
    for (long long v : u.all("cpb_removal_delay")) cpb.push_back(v);
    for (long long v : u.all("dpb_output_delay")) dpb.push_back(v);
    for (long long v : u.all("pic_struct")) picStruct.push_back(v);
  }
  ASSERT_EQ(cpb.size(), 10u);
  std::vector<long long> ourCpb, ourDpb, ourPicStruct;
  SpsMessage sps;
  for (Unit const& u : avcseitest::splitAnnexB(avctest::readBytes(path))) {
    if (u.type() == 7) {
      Reader r(avcseitest::unescape(u.payload));
      ASSERT_TRUE(sps.decode(r));
    }
    if (u.type() != 6) continue;
    for (Message const& m : messages(u.payload)) {
      if (m.header.getType() != SeiMessage::seiPicTiming) continue;
      Reader r(m.payload);
      PicTiming pt(vxFrmRate25);
      ASSERT_TRUE(pt.decode(r, sps.vui));
      ourCpb.push_back(pt.cpb_removal_delay.value);
      ourDpb.push_back(pt.dpb_output_delay.value);
      ourPicStruct.push_back(pt.getPicStruct());
      EXPECT_EQ(pt.cpb_removal_delay.length, sps.vui.nal_hrd_parameters.cpb_removal_delay_length_minus1 + 1u);
      // Written back, the message is the one x264 wrote.
      avcseitest::Writer w;
      ASSERT_TRUE(pt.encode(w));
      EXPECT_EQ(w.bytes(), m.bytes);
    }
  }
  EXPECT_EQ(ourCpb, cpb);
  EXPECT_EQ(ourDpb, dpb);
  EXPECT_EQ(ourPicStruct, picStruct);
}

TEST(AvcSeiFfmpegTest, PictureTimingWeWriteGivesFfmpegTheTimecode) {
  if (!avctest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string in = dir / "ps.h264", out = dir / "tc.h264";
  ASSERT_TRUE(avcseitest::ffmpeg("-f lavfi -i testsrc=s=320x240:r=25:d=0.4 -pix_fmt yuv420p -c:v libx264 -bf 0 "
                                 "-x264-params pic-struct=1 -f h264 '" + in + "'"));
  Bytes stream;
  unsigned frame = 0;
  for (Unit const& u : avcseitest::splitAnnexB(avctest::readBytes(in))) {
    std::vector<Message> ms = u.type() == 6 ? messages(u.payload) : std::vector<Message>{};
    if (ms.size() == 1 && ms[0].header.getType() == SeiMessage::seiPicTiming) {
      PicTiming pt(vxFrmRate25);
      pt.pic_struct_present_flag = true;
      PicTiming::Clock_Timestamp& ts = pt.clock[0];
      ts.clock_timestamp_flag = true;
      ts.ct_type = 0;
      ts.nuit_field_based_flag = 0;
      ts.full_timestamp_flag = true;
      ts.time_offset = {24, 0};
      ts.timecode.SetTime(10, 1, 0, frame++, false, false);
      std::vector<unsigned char> work(256);
      SeiRbspEncoder sei(work.data(), 256);
      ASSERT_TRUE(sei.addMessage(pt));
      Bytes nal = nalUnit(sei);
      stream.insert(stream.end(), nal.begin(), nal.end());
      continue;
    }
    stream.insert(stream.end(), {0, 0, 0, 1, u.header});
    stream.insert(stream.end(), u.payload.begin(), u.payload.end());
  }
  ASSERT_EQ(frame, 10u);
  ASSERT_TRUE(avctest::writeBytes(out, stream));
  // One run of ffmpeg shows the time codes and decodes without a word.
  codectest::FfmpegRun run = codectest::ffmpegRun("-i '" + out + "' -vf showinfo -f null -");
  for (unsigned f = 0; f < frame; ++f) {
    char want[64];
    snprintf(want, sizeof want, "timecode - 10:01:00:%02u", f);
    EXPECT_TRUE(vxtest::contains(run.log, want)) << want;
  }
  EXPECT_EQ(run.errors, "");
}

TEST(AvcSeiFfmpegTest, AvciUserDataOfAnX264Frame) {
  if (!avctest::have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  std::string path = avctest::avcIntra100BlackFrames();
  ASSERT_FALSE(path.empty());
  unsigned umid = 0, vanc = 0, delimiters = 0;
  // The first frame, up to the access unit delimiter of the second.
  for (Unit const& u : avcseitest::splitAnnexB(avctest::readBytes(path))) {
    if (u.type() == 9 && ++delimiters == 2) break;
    if (u.type() != 6) continue;
    for (Message const& m : messages(u.payload)) {
      ASSERT_EQ(m.header.getType(), SeiMessage::seiUserDataUnregistered);
      Reader r(m.payload);
      SeiUserDataUnregistered ud;
      ASSERT_TRUE(ud.decode(r));
      ASSERT_EQ(ud.getType(), SeiUserDataUnregistered::KindPanasonicAvci);
      SeiPanasonicAvciUserData sub;
      ASSERT_TRUE(sub.decode(r));
      if (sub.getType() == SeiPanasonicAvciUserData::kUmid) {
        SeiPanasonicAvciUserData::Type1Packet t1;
        ASSERT_TRUE(t1.decode(r));
        EXPECT_EQ(t1.getStype(), 0x22u);
        EXPECT_TRUE(t1.getTimecode().IsValid());
        EXPECT_EQ(r.offset(), m.payload.size());
        ++umid;
      } else {
        AvcVancCache cache;
        SeiPanasonicAvciUserData::Type2Packet t2(AvcIntraTypes::Stype1080i25, cache);
        ASSERT_TRUE(t2.decode(r));
        EXPECT_EQ(cache.GetNumEntries(), 0u);
        EXPECT_EQ(r.offset(), m.payload.size());
        ++vanc;
      }
    }
  }
  EXPECT_EQ(delimiters, 2u);
  EXPECT_EQ(umid, 1u);
  EXPECT_EQ(vanc, 1u);
}

}  // namespace avcseiffmpeg_test
