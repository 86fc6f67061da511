// Hostile input for every decoder of the access-unit codec: a bounded,
// deterministic mutation loop over valid encodings (bit flips, bytes set to
// 0x00 or 0xFF, cuts, random tails and random buffers). Every decode must
// stay inside its data, end, and leave records that encode within their
// stated size.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "avcsei_test_util.h"
#include "codecs/avc/avcsei.h"
#include "codecs/avc/avcseiregistered.h"
#include "codecs/avc/avcseiunregistered.h"
#include "codecs/avc/avcspsmessage.h"
#include "codecs/avc/avcvanc.h"
#include "codecs/avc/rbspencoder.h"
#include "vxtest.h"

namespace avcseifuzz_test {

using avcseitest::Bits;
using avcseitest::Bytes;
using avcseitest::hex;
using avcseitest::Reader;
using avcseitest::Writer;

// Valid encodings to start from.
std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  // SPS with VUI, NAL HRD and pic_struct.
  Bits sps;
  sps.u(8, 100).u(8, 0).u(8, 40).ue(0).ue(1).ue(0).ue(0).u(1, 0).u(1, 1);
  for (int i = 0; i < 8; ++i) {
    sps.u(1, i == 1);
    if (i == 1) sps.se(-8);   // the default matrix
  }
  sps.ue(0).ue(1).u(1, 0).se(-2).se(3).ue(2).se(5).se(-7).ue(4).u(1, 0).ue(119).ue(67).u(1, 0).u(1, 1).u(1, 1)
      .u(1, 1).ue(0).ue(0).ue(0).ue(8).u(1, 1);
  sps.u(1, 1).u(8, 255).u(16, 4).u(16, 3).u(1, 1).u(1, 1).u(1, 1).u(3, 5).u(1, 0).u(1, 1).u(8, 1).u(8, 1).u(8, 1)
      .u(1, 1).ue(0).ue(1).u(1, 1).u(32, 1001).u(32, 60000).u(1, 1);
  sps.u(1, 1).ue(1).u(4, 3).u(4, 4).ue(999).ue(888).u(1, 0).ue(77).ue(66).u(1, 1).u(5, 23).u(5, 12).u(5, 6)
      .u(5, 24);
  sps.u(1, 0).u(1, 0).u(1, 1).u(1, 1).u(1, 1).ue(2).ue(1).ue(16).ue(16).ue(2).ue(4).trailing();
  out.push_back(sps.bytes());
  // SEI: picture timing (after the 20 delay bits), captions, AFD, bar data.
  out.push_back(hex("00 40 00 08 50 0C 20 15 40 5A 00 00 07 80"));
  out.push_back(hex("04 11 B5 00 31 47 41 39 34 03 42 00 FC 94 20 FD 80 80 FF 80"));
  out.push_back(hex("B5 00 31 44 54 47 31 41 F9 06 CF C1 E0 C4 38"));
  // IPV packet and proxy VANC record.
  out.push_back(hex("01 49 02 50 03 56 04 01 80 3F 85 01 01 00 00 92 90 87 A0 65 B0 43 92 21"
                    "1E D1 F5 E5 EC E2 F9 80 80 1F 81 84 87 82 85 88 83 86 FF"));
  out.push_back(hex("00 0A 11 2C 45 04 03 11 22 33"));
  // AVC-Intra UMID packet and a VANC area with two records.
  Bytes umid(477, 0xFF);
  Bytes packs = hex("13 FF 12 34 FF 56 21 FF 14 FF 01 02 FF 03 04 FF 60 FF FF FF FF 22 FF FF"
                    "63 FF 92 B4 FF D6 E1 FF 64 FF 01 02 FF 03 04 FF");
  std::copy(packs.begin(), packs.end(), umid.begin());
  out.push_back(umid);
  Bytes area(5760, 0xFF);
  Bytes records = hex("89 F8 FF 61 01 02 AA BB 11  EF F8 FF 41 05 01 7F 06");
  std::copy(records.begin(), records.end(), area.begin());
  out.push_back(area);
  // NAL prefixes: start codes and length fields of 0, 1 and 2^32 - 1.
  out.push_back(hex("00 00 00 01 06 05 10"));
  out.push_back(hex("00 00 00 00 06 00 00 00 01 06 FF FF FF FF 06"));
  return out;
}

Bytes mutate(Bytes b, std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
      for (int i = 0, n = 1 + rng() % 8; i < n && !b.empty(); ++i) b[rng() % b.size()] ^= 1u << (rng() % 8);
      break;
    case 1:
      for (int i = 0, n = 1 + rng() % 8; i < n && !b.empty(); ++i) b[rng() % b.size()] = rng() % 2 ? 0x00 : 0xFF;
      break;
    case 2:
      b.resize(b.empty() ? 0 : rng() % b.size());
      break;
    case 3:
      for (int i = 0, n = rng() % 64; i < n; ++i) b.push_back(static_cast<unsigned char>(rng()));
      break;
    case 4:
      b.assign(rng() % 96, 0);
      for (auto& v : b) v = static_cast<unsigned char>(rng() % 4 ? rng() : 0xFF);
      break;
    default:
      if (!b.empty()) std::fill(b.begin() + rng() % b.size(), b.end(), rng() % 2 ? 0x00 : 0xFF);
      break;
  }
  return b;
}

// What a decode left behind must encode within its own size.
template <class Message> void expectEncodesWithinSize(Message& m) {
  std::vector<unsigned char> buf(m.size() + 64, 0xEE);
  BitEncoder w(buf.data(), m.size() + 32);
  if (m.encode(w)) {
    w.flush();
    EXPECT_EQ(w.nOverflow(), 0u);
  }
}

// Runs every decoder over the bytes.
void decodeAll(Bytes const& data) {
  size_t n = data.size();
  auto withReader = [&](auto fn) {
    Reader r(data);
    fn(r.d());
    EXPECT_LE(r.offset(), n);
  };
  SpsMessage sps;
  withReader([&](BitDecoder& d) {
    sps.decode(d);
    std::vector<unsigned char> buf(8192);
    SpsRbspEncoder enc(buf.data(), static_cast<unsigned>(buf.size()));
    if (enc.addMessage(sps)) {
      ASSERT_TRUE(enc.cauterize());
      // An HRD of 32 or more schedules is counted with the lengths it does
      // not write; otherwise size() is exact.
      Vui_parameters const& v = sps.vui;
      bool refusedHrd = v.nal_hrd_parameters.cpb_cnt_minus1 >= 32 || v.vcl_hrd_parameters.cpb_cnt_minus1 >= 32;
      if (sps.vui_parameters_present_flag && refusedHrd) {
        EXPECT_LE(enc.nOccupied(), sps.size());
      } else {
        EXPECT_EQ(enc.nOccupied(), sps.size());
      }
      EXPECT_EQ(enc.nOverflow(), 0u);
    }
  });
  withReader([&](BitDecoder& d) {
    PicTiming pt(vxFrmRate5994);
    if (pt.decode(d, sps.vui)) {
      std::vector<unsigned char> buf(pt.size() + 8);
      SeiRbspEncoder enc(buf.data(), static_cast<unsigned>(buf.size()));
      if (enc.addMessage(pt)) {
        enc.flush();
        EXPECT_EQ(enc.nOccupied(), pt.encodedSize());
        EXPECT_EQ(enc.nOverflow(), 0u);
      }
      delete[] pt.toString();
    }
  });
  withReader([&](BitDecoder& d) {
    SeiMessage m;
    while (m.decode(d) && d.getUnparsedBytes() >= m.size() && d.skipBytes(m.size())) {
    }
  });
  withReader([&](BitDecoder& d) {
    SeiUserDataRegistered reg;
    reg.decode(d);
    SeiUserDataRegistered::AtscUserData atsc;
    SeiUserDataRegistered::AtscAfdData afd;
    if (reg.getType() == SeiUserDataRegistered::kDTG1) {
      afd.decode(d);
    } else if (atsc.decode(d)) {
      SeiUserDataRegistered::AtscUserData::CcData cc;
      SeiUserDataRegistered::AtscUserData::BarData bar;
      if (atsc.getType() == SeiUserDataRegistered::AtscUserData::TypeCcData) cc.decode(d);
      if (atsc.getType() == SeiUserDataRegistered::AtscUserData::TypeBarData) bar.decode(d);
      EXPECT_LE(cc.getCcCount(), 25u);
    }
  });
  withReader([&](BitDecoder& d) {
    IpvSeiMessage::IpvPacket p;
    p.decode(d);
    expectEncodesWithinSize(p);
  });
  withReader([&](BitDecoder& d) {
    SeiPanasonicAvciUserData::Type1Packet p;
    if (p.decode(d)) {
      EXPECT_TRUE(p.isValid());
      expectEncodesWithinSize(p);
    }
  });
  for (auto stype : {AvcIntraTypes::Stype1080i2997, AvcIntraTypes::Stype720p50}) {
    withReader([&](BitDecoder& d) {
      AvcVancCache cache;
      SeiPanasonicAvciUserData::Type2Packet p(stype, cache);
      if (p.decode(d)) {
        EXPECT_EQ(d.getOffset(), SeiPanasonicAvciUserData::Type2Packet::vancPayloadSize(stype));
        EXPECT_LE(cache.GetTotalVancSize(), p.vancPayloadSize());
        expectEncodesWithinSize(p);
      }
    });
  }
  withReader([&](BitDecoder& d) {
    ProxyVanc v;
    if (v.decode(d)) expectEncodesWithinSize(v);
  });
  withReader([&](BitDecoder& d) {
    AvciVanc v;
    if (v.decode(d, AvcIntraTypes::Stype1080i25)) expectEncodesWithinSize(v);
  });
  withReader([&](BitDecoder& d) {
    SeiUserDataUnregistered ud;
    ud.decode(d);
    SeiPanasonicAvciUserData sub;
    sub.decode(d);
    MarventaUserData maker;
    maker.decode(d);
  });
  withReader([&](BitDecoder& d) {
    NalUnitPart10 p10(NalUnitPart10::Length3);
    p10.decode(d);
    NalUnitPart15 p15(NalUnitPart15::Length4);
    p15.decode(d);
  });
  // ff-coded numbers from a buffer of any length, and unescaping.
  unsigned value = 0;
  unsigned used = SeiMessage::decodeFFByte(data.data(), static_cast<unsigned>(n), value);
  EXPECT_TRUE(used == UINT_MAX || used <= n);
  Bytes copy = data;
  Bytes out(n);
  unsigned outLen = static_cast<unsigned>(n);
  if (n) {
    ASSERT_TRUE(NalUnitEncoder::RemoveEmulationPreventionBytes(copy.data(), static_cast<unsigned>(n), out.data(), &outLen));
    EXPECT_LE(outLen, n);
  }
}

TEST(AvcSeiFuzzTest, DecodersStayInsideHostileInput) {
  vxtest::LogCapture log;   // malformed codes are logged
  std::mt19937 rng(0x5E1);
  std::vector<Bytes> const base = seeds();
  for (Bytes const& b : base) decodeAll(b);
  // 1500 rounds: 150 mutations of each seed, every kind some 25 times.
  for (int iter = 0; iter < 1500; ++iter) {
    Bytes b = mutate(base[iter % base.size()], rng);
    SCOPED_TRACE("iteration " + std::to_string(iter));
    decodeAll(b);
    if (HasFatalFailure()) return;
  }
}

}  // namespace avcseifuzz_test
