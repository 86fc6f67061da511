// Hostile map and UMF payloads: the packets of an ffmpeg-made file, and a
// UMF given user data, an index and an XML description, cut at every
// length and with bytes changed at random, decoded from exact copies (a
// read outside them is a sanitizer error). Each decode succeeds or answers
// a size, data or user-data error (9, 10, 11), or the XML's warnings and
// errors (19 to 22); what decodes is used, cloned and written.
#include <gtest/gtest.h>

#include <random>

#include "gxfmeta_testutil.h"

namespace gxfmetahostile_test {

using namespace gxfmetatest;

bool acceptable(OpResult const& r) {
  int c = r.getCode();
  return r.success() || c == GxfOpSubsystem::badDecodeSize || c == GxfOpSubsystem::badDecodeData ||
         c == GxfOpSubsystem::umfUserDataError || (c >= GxfOpSubsystem::noXmlData && c <= GxfOpSubsystem::xmlDecodeFailed);
}

void useUmf(UmfPacket& u) {
  u.toString();
  AutoRefPtr<UmfPacket> c = u.clone();
  if (!c.get()) return;
  unsigned char v[3] = {1, 2, 3};
  c->getUserData().addUserData("H", UmfTrackNum(), userDataBinary, v, 3).discard();
  if (c->update()) {
    Bytes out(c->getCodedLength());
    GxfBuffer o(out.data(), static_cast<unsigned>(out.size()), GxfBuffer::Empty);
    // A media type without a layout cannot be written (13); nothing else
    // may stop the write of a fitted UMF.
    OpResult r = c->encode(o);
    EXPECT_TRUE(r || r.getCode() == GxfOpSubsystem::badEncodeData) << r.getCode() << vxtest::textOf(r);
    r.discard();
  }
}

void useMap(MapPacket& m) {
  m.toString();
  for (unsigned i = 0; i < m.getTracks().size(); ++i) {
    m.getTracks()[i].getBitrate();
    m.getTracks()[i].getAspectRatio();
  }
  Bytes out(m.getCodedLength());
  GxfBuffer o(out.data(), static_cast<unsigned>(out.size()), GxfBuffer::Empty);
  EXPECT_TRUE(m.encode(o));
  EXPECT_EQ(out.size(), o.nOccupied());
}

void decodeBoth(PacketPool& pool, Bytes const& payload) {
  {
    Held h(umfPacket(3, payload));
    Decoded d = decodePacket(pool, h.buf);
    AutoRefPtr<UmfPacket> u = asUmfPacket(d.packet.get());
    OpResult r = u->decodeFinal();
    EXPECT_TRUE(acceptable(r)) << r.getCode();
    if (u->isValid()) useUmf(*u);
    r.discard();
  }
  {
    Bytes packet = header(0xBC, static_cast<unsigned>(16 + payload.size()));
    packet.insert(packet.end(), payload.begin(), payload.end());
    Held h(packet);
    Decoded d = decodePacket(pool, h.buf);
    EXPECT_TRUE(acceptable(d.payloadResult)) << d.payloadResult.getCode();
    if (d.payloadResult && d.packet->isValid()) useMap(*asMapPacket(d.packet.get()));
    d.payloadResult.discard();
  }
}

TEST(GxfMetaHostile, CutAndChangedPayloads) {
  std::string path = gxfFixture("palcgop");
  if (path.empty()) GTEST_SKIP() << "no ffmpeg";
  NoteSink notes;
  vxtest::LogCapture quiet;
  std::string text = vxtest::readFile(path);
  Bytes file(text.begin(), text.end());
  std::vector<Bytes> payloads;
  for (size_t at = 0; at + 16 <= file.size();) {
    unsigned len = file[at + 6] << 24 | file[at + 7] << 16 | file[at + 8] << 8 | file[at + 9];
    if (len < 16 || at + len > file.size()) break;
    if (file[at + 5] == 0xBC) payloads.push_back(Bytes(file.begin() + at + 16, file.begin() + at + len));
    if (file[at + 5] == 0xFD) {
      unsigned n = file[at + 17] << 24 | file[at + 18] << 16 | file[at + 19] << 8 | file[at + 20];
      Bytes umf(file.begin() + at + 21, file.begin() + at + 21 + n);
      payloads.push_back(umf);
      // The same UMF with user data, an index and a description.
      UmfLayout l;
      l.userData = userRecord(0x70000, keyPayload("K", "Int", 4));
      Bytes v = userRecord(0x80000, {1, 2, 3, 4, 0, 0});
      l.userData.insert(l.userData.end(), v.begin(), v.end());
      Bytes xml = utf16("<?xml version=\"1.0\"?><Root><Track trackNumber=\"1\" trackLabel=\"x\"><Segment>"
                        "<MediaSegment><AvciSegment AspectRatio=\"9x16\"/></MediaSegment></Segment></Track></Root>");
      for (unsigned f = 0; f < 8; ++f) putLe(l.rest, f == 4 ? xml.size() : 0, 2);
      l.rest.insert(l.rest.end(), xml.begin(), xml.end());
      l.indexLength = 16;
      payloads.push_back(umfPayload(l));
    }
    at += len;
  }
  ASSERT_GE(payloads.size(), 3u);
  PacketPool pool;
  std::mt19937 rng(78);
  for (Bytes const& p : payloads) {
    for (size_t cut = 0; cut <= p.size(); cut += 1 + cut / 64) decodeBoth(pool, Bytes(p.begin(), p.begin() + cut));
    for (int round = 0; round < 300; ++round) {
      Bytes m = p;
      for (int k = 0; k < 1 + round % 4; ++k) {
        size_t i = rng() % m.size();
        m[i] = static_cast<unsigned char>(round % 3 ? rng() : (m[i] ^ 0x80));
      }
      decodeBoth(pool, m);
    }
  }
}

}  // namespace gxfmetahostile_test
