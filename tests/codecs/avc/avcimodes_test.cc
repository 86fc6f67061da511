// AVC-Intra modes and proxy sizes, and the black frames stored with them:
// their lookups, their inflated layout, and what ffmpeg decodes them to.
#include <gtest/gtest.h>

#include <cstring>

#include "avc_test_util.h"
#include "codecs/avc/avcilibrary.h"
#include "codecs/avc/avcimodes.h"
#include "codecs/avc/avcsps.h"
#include "codecs/avc/nalunit.h"
#include "vxtest.h"
#include "audio/zlibmanager.h"

namespace avcimodes_test {

using avctest::Bytes;
using avctest::Stream;

Bytes inflated(unsigned char const* member, uint64_t memberSize, uint64_t size) {
  Bytes out(size);
  ZlibManager z(static_cast<unsigned>(memberSize), member, static_cast<unsigned>(size), out.data());
  EXPECT_TRUE(z.inflate()) << "member of " << memberSize << " bytes does not inflate to " << size;
  return out;
}

// The signal type of the AVC-Intra user data of a mode.
unsigned signalType(P2AvciMode const& m) {
  bool hd = m.lines == 1080, i = m.scan == scanInterlaced, r25 = m.rate == videoRate25 || m.rate == videoRate50;
  unsigned base = m.profile == profileHigh422 ? 32 : 0;
  if (!hd) return base + (r25 ? 9 : 8);
  return base + (i ? (r25 ? 2 : 1) : (r25 ? 4 : 3));
}

// The header offset and type of every NAL unit of an Annex B frame, as the
// indexing parser finds them.
std::vector<std::pair<long long, unsigned>> nalUnits(Bytes const& frame) {
  std::vector<std::pair<long long, unsigned>> units;
  Stream s(frame);
  AvcParse::Nal_unit nal;
  while (AvcParse::nextStartCodePrefix(s.bcp(), 1)) {
    long long at = s.bcp().getStreamOffset(0);
    nal.decode(s.bcp());
    units.emplace_back(at, nal.nal_unit_type.get());
  }
  return units;
}

// A stream ffmpeg must decode without a word to flat black: every Y sample
// y, every chroma sample c (10-bit samples little-endian).
struct BlackCheck {
  std::string path;
  char const* pixFmt;
  unsigned width, height, hDiv, vDiv, bytesPerSample, y, c;
};

// One ffmpeg run decodes them all, each to a raw file of its own.
void expectFlatBlack(vxtest::TempDir const& dir, std::vector<BlackCheck> const& checks) {
  std::string cmd = "ffmpeg -v error -nostdin -y";
  for (auto const& c : checks) cmd += " -i '" + c.path + "'";
  for (size_t i = 0; i < checks.size(); ++i)
    cmd += " -map " + std::to_string(i) + " -f rawvideo -pix_fmt " + checks[i].pixFmt + " '" + dir.path() + "/" +
           std::to_string(i) + ".raw'";
  EXPECT_EQ(avctest::run(cmd + " 2>&1"), "");
  for (size_t i = 0; i < checks.size(); ++i) {
    BlackCheck const& c = checks[i];
    SCOPED_TRACE(c.path);
    Bytes raw = avctest::readBytes(dir.path() + "/" + std::to_string(i) + ".raw");
    size_t ySize = static_cast<size_t>(c.width) * c.height * c.bytesPerSample;
    size_t cSize = static_cast<size_t>(c.width / c.hDiv) * (c.height / c.vDiv) * c.bytesPerSample;
    ASSERT_EQ(raw.size(), ySize + 2 * cSize);
    // Whether every sample of the n bytes from the given one is v (looked at
    // where they are: a 1080 picture is megabytes).
    auto flat = [&](size_t from, size_t n, unsigned v) {
      for (size_t k = from; k < from + n; k += c.bytesPerSample)
        if (raw[k] != (v & 0xFF) || (c.bytesPerSample == 2 && raw[k + 1] != v >> 8)) return false;
      return true;
    };
    EXPECT_TRUE(flat(0, ySize, c.y)) << "Y is not flat " << c.y;
    EXPECT_TRUE(flat(ySize, 2 * cSize, c.c)) << "chroma is not flat " << c.c;
  }
}

TEST(AvcModesTest, Lookups) {
  P2AvciMode const* mode0 = &c_P2AvciModes[0];
  struct ByLines {
    unsigned lines;
    P2AvciMode const* want;
  } const byLines[] = {{544, mode0}, {1088, mode0}, {540, mode0}, {1080, mode0}, {720, nullptr}};
  for (auto const& c : byLines) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(getAvciMode(profileHigh10, c.lines, videoRate2997, scanInterlaced), c.want);
  }
  EXPECT_EQ(getAvciMode(profileHigh422, 360u, videoRate5994, scanProgressive), &c_P2AvciModes[15]);
  struct ByRate {
    unsigned bitrate;
    P2AvciMode const* want;
  } const byRate[] = {{53500000, mode0}, {55000000, mode0}, {52000000, nullptr}, {56400000, nullptr}};
  for (auto const& c : byRate) {
    SCOPED_TRACE(c.bitrate);
    EXPECT_EQ(getAvciMode(c.bitrate, 1080, videoRate2997, scanInterlaced), c.want);
  }
  EXPECT_EQ(mode0->actualBitrate(), 55731763u);   // 8 x 232,448 x 30000/1001 in 16.16 fixed point
  EXPECT_EQ(getAvciMode(profileHigh10, AvcParse::level32, videoRate50, scanProgressive), &c_P2AvciModes[6]);
  EXPECT_EQ(getAvciMode(profileHigh10, AvcParse::level41, videoRate50, scanProgressive), nullptr);
  EXPECT_EQ(getAvciProfile(49999999), profileNone);
  EXPECT_EQ(getAvciProfile(50000000), profileHigh10);
  EXPECT_EQ(getAvciProfile(100000000), profileHigh422);
  EXPECT_EQ(getAvcProxyMode(1920, 1080), nullptr);
  EXPECT_EQ(getAvcProxyMode(352, 288), &c_avcProxyModes[2]);
  EXPECT_EQ(c_P2AvciModes[6].naluSize_withSPS_PPS(), 140800u);
  EXPECT_EQ(c_P2AvciModes[15].naluSize(), 236032u);
}

// Every stored AVC-Intra black frame: exact size, layout, signal type, and
// with its SPS/PPS block put back, a picture ffmpeg decodes to black.
TEST(AvcModesTest, StoredAvcIntraFrames) {
  bool tools = avctest::have("ffmpeg");
  vxtest::TempDir dir;
  std::vector<BlackCheck> checks;
  unsigned stored = 0;
  for (P2AvciMode const& m : c_P2AvciModes) {
    if (!m.black) {
      EXPECT_EQ(m.blackSize, 0u);
      continue;
    }
    ++stored;
    SCOPED_TRACE(m.naluSize());
    Bytes frame = inflated(m.black, m.blackSize, m.naluSize());
    std::vector<std::pair<long long, unsigned>> want = {{4, 9}, {10, 6}, {516, 6}};
    for (unsigned i = 0; i < 10; ++i) want.emplace_back(-1, 5);
    auto got = nalUnits(frame);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].second, want[i].second) << i;
      if (want[i].first >= 0) {
        EXPECT_EQ(got[i].first, want[i].first) << i;
      }
    }
    EXPECT_EQ(got[3].first, m.nonVclSize - 512 + 4);
    Bytes source = {0x60, 0xFF, 0xFF, 0xFF, 0xFF};
    auto pack = std::search(frame.begin(), frame.begin() + 512, source.begin(), source.end());
    ASSERT_NE(pack, frame.begin() + 512);
    EXPECT_EQ(pack[5], signalType(m));

    if (!tools) continue;
    unsigned char const* entry = AvciDataLibrary::instance().getSPS_PPS_Data(m.scan, m.naluSize_withSPS_PPS());
    ASSERT_NE(entry, nullptr);
    Bytes whole(entry, entry + AvciDataLibrary::kEntrySize);
    whole.insert(whole.end(), frame.begin() + 6, frame.end());
    std::string path = dir / ("avci" + std::to_string(stored) + ".h264");
    ASSERT_TRUE(avctest::writeBytes(path, whole));
    bool is422 = m.profile == profileHigh422;
    unsigned width = m.lines == 1080 ? (is422 ? 1920 : 1440) : (is422 ? 1280 : 960);
    checks.push_back({path, is422 ? "yuv422p10le" : "yuv420p10le", width, m.lines, 2, is422 ? 1u : 2u, 2, 64, 512});
  }
  EXPECT_EQ(stored, 12u);
  if (tools) expectFlatBlack(dir, checks);
}

// Every stored proxy black frame: exact size, 4-byte lengths, the NAL units
// in order, a Baseline level 3.1 SPS of the mode's size, and black pictures
// once converted to start codes.
TEST(AvcModesTest, StoredProxyFrames) {
  bool tools = avctest::have("ffmpeg");
  vxtest::TempDir dir;
  std::vector<BlackCheck> checks;
  for (AvcProxyMode const& m : c_avcProxyModes) {
    SCOPED_TRACE(std::to_string(m.width) + "x" + std::to_string(m.height));
    ASSERT_NE(m.black, nullptr);
    Bytes frame = inflated(m.black, m.blackSize, m.frameSize);
    Bytes annexB;
    std::vector<unsigned> headers;
    AvcParse::Seq_parameter_set_rbsp sps;
    for (size_t at = 0; at < frame.size();) {
      ASSERT_LE(at + 4, frame.size());
      size_t len = static_cast<size_t>(frame[at]) << 24 | frame[at + 1] << 16 | frame[at + 2] << 8 | frame[at + 3];
      ASSERT_GE(len, 2u);
      ASSERT_LE(at + 4 + len, frame.size());
      headers.push_back(frame[at + 4]);
      if (headers.back() == 0x06) {
        EXPECT_EQ(len, 10u);
      }
      annexB.insert(annexB.end(), {0, 0, 0, 1});
      annexB.insert(annexB.end(), frame.begin() + at + 4, frame.begin() + at + 4 + len);
      at += 4 + len;
    }
    ASSERT_GE(headers.size(), 9u);
    EXPECT_EQ(headers[0], 0x67);   // SPS, nal_ref_idc 3
    EXPECT_EQ(headers[1], 0x68);   // PPS, nal_ref_idc 3
    EXPECT_EQ(headers[2], 0x06);   // SEI, nal_ref_idc 0
    size_t slices = 0;
    while (3 + slices < headers.size() && headers[3 + slices] == 0x25) ++slices;   // IDR, nal_ref_idc 1
    EXPECT_TRUE(slices == 6 || slices == 7) << slices;
    for (size_t i = 3 + slices; i < headers.size(); ++i) EXPECT_EQ(headers[i], 0x0C) << "filler only after the slices";
    // The SPS, unescaped, through the indexing parser.
    Stream s(annexB);
    AvcParse::Nal_unit nal;
    AvcParse::Nal_unit::Payload payload;
    ASSERT_EQ(AvcParse::nextStartCodePrefix(s.bcp(), 1), 1u);
    nal.decode(s.bcp());
    ASSERT_TRUE(nal.getPayload(s.bcp(), payload, 0, 0));
    vxtest::LogCapture log;
    sps.decode(payload);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(sps.profile_idc.get(), profileBaseline);
    EXPECT_EQ(sps.level_idc.get(), 31);
    EXPECT_EQ((sps.pic_width_in_mbs_minus1.get() + 1u) * 16 - 2 * sps.frame_crop_right_offset.get(), m.width);
    EXPECT_EQ((sps.pic_height_in_map_units_minus1.get() + 1u) * 16 - 2 * sps.frame_crop_bottom_offset.get(), m.height);

    if (!tools) continue;
    std::string path = dir / ("proxy" + std::to_string(m.width) + "x" + std::to_string(m.height) + ".h264");
    ASSERT_TRUE(avctest::writeBytes(path, annexB));
    checks.push_back({path, "yuv420p", m.width, m.height, 2, 2, 1, 16, 128});
  }
  if (tools) expectFlatBlack(dir, checks);
}

}  // namespace avcimodes_test
