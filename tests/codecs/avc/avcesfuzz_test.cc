// AvcEs on hostile access units: mutated and truncated frames in both
// framings, and AVC-Intra frames, through the frame parse, every query and
// the edit paths. ASan watches the frame, the NAL buffer and the output
// list; the loops are bounded.
#include <gtest/gtest.h>

#include <random>

#include "avces_test_util.h"
#include "vxtest.h"

namespace avcesfuzz_test {

using avcestest::Bytes;
using avcestest::cat;

// Queries and edits run on separate Frame objects, so neither block sees state left by the other.
// Return values are mostly ignored because damaged input may be refused; what counts is that the
// calls end and stay inside their buffers.
void exercise(Bytes const& frame, unsigned seed) {
  // Queries.
  {
    // For a frame of one or two bytes the division gives 0, so that boundary value is passed too.
    avcestest::Frame f(frame, {frame.size() / 3});
    VxTcData tc;
    unsigned char a, b, c, d;
    VxFrameRate rate;
    VxFrameStruct st;
    unsigned h, w, v, n, s;
    PicTiming::Pic_Struct ps;
    IpvSeiMessage::IpvPacket ipv;
    ProxyVanc pv;
    VxVideoAspectRatio ar;
    SeiUserDataRegistered::AtscUserData::BarData::BarPosition pos;
    unsigned short b1, b2;
    f->IsValidFrame();
    f->GetTimecode(tc, AvcEs::CodedPictureFirst);
    f->GetTimecode(tc, AvcEs::CodedPictureSecond);
    f->GetClosedCaption(&a, &b, &c, &d);
    f->GetPixAttrib(&rate, &st, &h, &w, &v, &n, &s);
    f->GetPicStruct(AvcEs::CodedPictureSecond, ps);
    f->GetAfd(a);
    f->GetBarData(pos, b1, b2);
    f->GetIpvData(ipv);
    f->GetVancPacket(pv);
    f->HasCea708CcData(AvcEs::CodedPictureFirst);
    f->GetAspectRatio(ar);
    f->HasSPS();
  }
  // Edits.
  {
    avcestest::Frame f(frame);
    PicTiming pt(vxFrmRate25);
    pt.pic_struct_present_flag = true;
    pt.clock[0].clock_timestamp_flag = true;
    pt.clock[0].full_timestamp_flag = true;
    pt.clock[0].timecode.Zero();
    f->AddTimecode(pt);
    // The low byte of the seed varies the first word from call to call; the other three stay
    // fixed.
    unsigned char words[4] = {static_cast<unsigned char>(seed), 0x12, 0x00, 0x00};
    f->AddVancPacket(9, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x41, 0x05, words, 4);
    f->SetProxyFrameSpsData(30000, 1001, 1, 1);
    f->AddIpvBlackFrameData(vxFldRate5994, "fuzz");
    f->CauterizeSeiBuffer();
    simpleSgl_s out[8];
    unsigned count = 0;
    // A successful write must fit the eight entries of the list. Its units are then gathered and
    // parsed again, so the editor also reads its own output from damaged input.
    if (f->WriteNalUnits(out, &count, 8)) {
      EXPECT_LE(count, 8u);
      Bytes back = avcestest::gather(out, count);
      avcestest::Frame g(back);
      VxTcData tc;
      g->GetTimecode(tc, AvcEs::CodedPictureFirst);
    }
  }
}

TEST(AvcEsFuzzTest, MutatedAndTruncatedFrames) {
  using namespace avcestest;
  Bytes annexB = cat({aud(), sps(), pps(),
                      seiUnit({picTimingMessage(3, 1, 2, 3, 4), x264CcMessage(), afdMessage(8)}), idr(),
                      seiUnit({a53CcMessage({{0xFC, 0x94, 0x20}, {0xFD, 0x80, 0x80}})}), pslice()});
  Bytes avci = storedAvciFrame();
  Bytes avciHead(avci.begin(), avci.begin() + 1200);
  std::vector<Bytes> seeds = {annexB, toLengths(annexB, 4), toLengths(annexB, 2), toLengths(annexB, 1), avciHead};
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 rng(24);
  vxtest::LogCapture log;
  // 100 of each seed: every kind of damage some 25 times.
  for (Bytes const& base : seeds) {
    for (unsigned i = 0; i < 100; ++i) {
      Bytes m = base;
      // Kind 0 truncates; the others overwrite one to six bytes, with random values (1), zeros (2)
      // or inverted bits (3).
      unsigned kind = rng() % 4;
      if (kind == 0) {
        // The modulus is size plus one, so both an empty frame and an uncut one can result.
        m.resize(rng() % (m.size() + 1));
      } else {
        unsigned flips = 1 + rng() % 6;
        for (unsigned k = 0; k < flips; ++k) {
          size_t at = rng() % m.size();
          m[at] = kind == 1 ? static_cast<unsigned char>(rng()) : kind == 2 ? 0 : static_cast<unsigned char>(m[at] ^ 0xFF);
        }
      }
      // A cut to nothing becomes a single zero byte, so exercise gets at least one byte.
      if (m.empty()) m.push_back(0);
      exercise(m, i);
    }
  }
  // The whole AVC-Intra frame through the in-place path, mutated in its SEI.
  for (unsigned i = 0; i < 20; ++i) {
    Bytes m = avci;
    // Offsets run from 6 to 1105, which leaves the first six bytes intact.
    for (unsigned k = 0; k < 4; ++k) m[6 + rng() % 1100] = static_cast<unsigned char>(rng());
    avcestest::Frame f(m);
    VxTcData tc;
    tc.Zero();
    f->SetTimecode(tc);
    f->ClearVancPackets();
    unsigned char w[3] = {0x80, 0x94, 0x20};
    f->AddVancPacket(9, AvcVanc::FieldFirst, AvcVanc::SampleLuma, 0x61, 0x02, w, 3);
    f->WriteNalUnits(nullptr, nullptr, 0);
    // The edits happen within the existing frame, so its size must not change whatever the
    // mutation did.
    EXPECT_EQ(f.data().size(), avci.size());
  }
}

}  // namespace avcesfuzz_test
