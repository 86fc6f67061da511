// The UMF packet: sequences of packets joined, the final parse with its
// checks against hostile counts and lengths, fitting an edit back into the
// UMF's size, writing in packets of at most 32768 payload bytes, clones.
#include <gtest/gtest.h>

#include "gxfmeta_testutil.h"

namespace umfpacket_test {

using namespace gxfmetatest;

// Packet headers and preambles of what encode wrote: order, payload bytes,
// packet length.
struct Written {
  unsigned order, payload, length;
};
// Steps from packet to packet by the big-endian length at bytes 6 to 9. A 16-byte header and a
// 5-byte preamble make the 21 bytes needed to read an entry; the preamble is the order byte and a
// big-endian payload size.
std::vector<Written> walkWritten(Bytes const& b) {
  std::vector<Written> w;
  for (size_t at = 0; at + 21 <= b.size();) {
    unsigned len = b[at + 6] << 24 | b[at + 7] << 16 | b[at + 8] << 8 | b[at + 9];
    EXPECT_EQ(b[at + 5], 0xFD);
    w.push_back({b[at + 16], static_cast<unsigned>(b[at + 17] << 24 | b[at + 18] << 16 | b[at + 19] << 8 | b[at + 20]), len});
    // A length below 21 cannot cover its own header and preamble; with 0 the loop would never move
    // on.
    if (len < 21) break;
    at += len;
  }
  return w;
}

TEST(UmfPacket, OnePacketAndASequenceOfThree) {
  PacketPool pool;
  Bytes payload = umfPayload(UmfLayout());
  // Order 3 marks a packet that is the whole UMF. Joining only reports that the last packet has
  // come, as an info result; the sections are parsed by decodeFinal.
  Joined one = joinUmf(pool, {umfPacket(3, payload)});
  ASSERT_EQ(one.results.size(), 1u);
  EXPECT_EQ(one.results[0].getType(), OpResult::InfoType);
  EXPECT_EQ(one.results[0].getCode(), GxfOpSubsystem::umfFinal);
  EXPECT_TRUE(one.umf->decodeFinal());
  EXPECT_EQ(one.umf->getTrackDesc().size(), 2u);
  EXPECT_EQ(one.umf->getDecodedPayloadSize(), payload.size());

  // The orders are 1 for the first, 0 for a middle and 2 for the last packet. The cut at 100 falls
  // inside the material description (48 + 56 = 104), so no section may be parsed before all the
  // parts are joined.
  std::vector<Bytes> parts = {umfPacket(1, Bytes(payload.begin(), payload.begin() + 100)),
                              umfPacket(0, Bytes(payload.begin() + 100, payload.begin() + 250)),
                              umfPacket(2, Bytes(payload.begin() + 250, payload.end()))};
  Joined three = joinUmf(pool, parts);
  ASSERT_EQ(three.results.size(), 3u);
  EXPECT_EQ(three.results[0].getCode(), GxfOpSubsystem::umfPartial);
  EXPECT_EQ(three.results[1].getCode(), GxfOpSubsystem::umfPartial);
  EXPECT_EQ(three.results[2].getCode(), GxfOpSubsystem::umfFinal);
  // The joined UMF stands for the whole run: it keeps the offset of the first packet, and its
  // coded length is the sum of all three.
  EXPECT_EQ(three.umf->getFileOffset(), 0u);
  EXPECT_EQ(three.umf->getCodedLength(), parts[0].size() + parts[1].size() + parts[2].size());
  ASSERT_TRUE(three.umf->decodeFinal());
  EXPECT_TRUE(three.umf->isEqual(*one.umf));
}

TEST(UmfPacket, PacketsOfTheWrittenPayload) {
  PacketPool pool;
  // A chunk of one byte.
  AutoRefPtr<Packet> p = pool.alloc(packetUmfChunk);
  auto* chunk = dynamic_cast<UmfPacket::UmfPacketChunk*>(p.get());
  ASSERT_NE(chunk, nullptr);
  // The order and the payload size are set before encode, which writes them into the preamble.
  chunk->init(umfOrderOnly, 1);
  Bytes one = {0x5A};
  GxfBuffer payload(one.data(), 1, GxfBuffer::Full);
  Bytes out(64);
  GxfBuffer o(out.data(), 64, GxfBuffer::Empty);
  ASSERT_TRUE(chunk->encode(o, payload));
  // 16 + 5 + 1 makes 22, filled with two zero bytes to a multiple of 4.
  EXPECT_EQ(o.nOccupied(), 24u);
  EXPECT_EQ(out[21], 0x5A);
  EXPECT_EQ(Bytes(out.begin() + 22, out.begin() + 24), Bytes(2, 0));
  // Whole UMFs of 32768 and 32769 payload bytes.
  struct Row {
    unsigned payload;
    std::vector<Written> packets;
  } const rows[] = {
      {32768, {{3, 32768, 32792}}},
      {32769, {{1, 32768, 32792}, {2, 1, 24}}},
      {70000, {{1, 32768, 32792}, {0, 32768, 32792}, {2, 4464, 4488}}},
  };
  for (Row const& r : rows) {
    UmfLayout u;
    Bytes base = umfPayload(u);
    // Filler goes into the part after the user data, so the payload reaches the wanted size
    // without touching the parsed sections.
    u.rest.assign(r.payload - base.size(), 0x33);
    Bytes pl = umfPayload(u);
    ASSERT_EQ(pl.size(), r.payload);
    std::vector<Bytes> packets;
    for (size_t at = 0; at < pl.size(); at += 32768) {
      size_t n = std::min<size_t>(32768, pl.size() - at);
      // A single packet gets 3, the first of several 1, the one that reaches the end 2, and those
      // between 0.
      unsigned order = pl.size() <= 32768 ? 3 : at == 0 ? 1 : at + n == pl.size() ? 2 : 0;
      packets.push_back(umfPacket(order, Bytes(pl.begin() + at, pl.begin() + at + n)));
    }
    Joined j = joinUmf(pool, packets);
    ASSERT_TRUE(j.umf->decodeFinal()) << r.payload;
    EXPECT_EQ(j.umf->getTrailingData().size(), u.rest.size());
    EXPECT_EQ(j.umf->calcLength(), j.umf->getCodedLength());
    Bytes written = encoded(*j.umf);
    std::vector<Written> w = walkWritten(written);
    ASSERT_EQ(w.size(), r.packets.size()) << r.payload;
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_EQ(w[i].order, r.packets[i].order) << r.payload << " " << i;
      EXPECT_EQ(w[i].payload, r.packets[i].payload) << r.payload << " " << i;
      EXPECT_EQ(w[i].length, r.packets[i].length) << r.payload << " " << i;
    }
    Bytes all;
    for (Bytes const& b : packets) all.insert(all.end(), b.begin(), b.end());
    ASSERT_EQ(written.size(), all.size());
    // Stops at the first difference, since one shifted byte would otherwise report every byte
    // after it. The sizes were compared above, so both indices stay in range.
    for (size_t i = 0; i < all.size(); ++i)
      if (written[i] != all[i]) {
        ADD_FAILURE() << r.payload << " first difference at " << i;
        break;
      }
  }
}

// Payloads the final parse refuses, and the edge that still passes.
TEST(UmfPacket, FinalParseChecksCountsAndLengths) {
  NoteSink notes;
  // badDecodeData stands for a value that is wrong in itself, such as a version, a count or a sum;
  // badDecodeSize for bytes that are not there. The sum checked is 48 + 8 + 320 = 376: a total of
  // 375 fails and 376 passes.
  struct Row {
    char const* name;
    Bytes payload;
    int code;   // 0: parses
  };
  // Changes one thing in an otherwise good layout and builds the payload from it.
  auto with = [](auto change) {
    UmfLayout u;
    change(u);
    return umfPayload(u);
  };
  std::vector<std::pair<std::string, unsigned>> many(128, {"0A", 0});
  many[0].second = 1;
  Bytes ok = umfPayload(UmfLayout());
  Row const rows[] = {
      {"version 2", with([](UmfLayout& u) { u.version = 2; }), GxfOpSubsystem::badDecodeData},
      {"129 tracks", with([&](UmfLayout& u) { u.tracks = many; u.tracks.push_back({"1A", 0}); }),
       GxfOpSubsystem::badDecodeData},
      {"128 tracks", with([&](UmfLayout& u) { u.tracks = many; }), 0},
      {"lengths over the total", with([](UmfLayout& u) { u.totalLength = 48 + 8 + 320 - 1; }),
       GxfOpSubsystem::badDecodeData},
      {"lengths equal to the total", with([](UmfLayout& u) { u.totalLength = 48 + 8 + 320; }), 0},
      {"47 bytes", Bytes(ok.begin(), ok.begin() + 47), GxfOpSubsystem::badDecodeSize},
      {"no material", Bytes(ok.begin(), ok.begin() + 100), GxfOpSubsystem::badDecodeSize},
      {"segments beyond the bytes", with([](UmfLayout& u) { u.tracks = {{"0M", 65535}, {"0A", 65535}}; u.media = Bytes(160, 0); }),
       GxfOpSubsystem::badDecodeSize},
      {"a description longer than what is left",
       with([](UmfLayout& u) { u.tracks = {{"0M", 1}}; u.media = mediaDesc("0M", 4, Bytes(32, 0), 0xFFFF); }),
       GxfOpSubsystem::badDecodeSize},
      {"a short description length", with([](UmfLayout& u) {
         // The first of two descriptions declares a length of only 20 and the second is whole. The
         // parse must accept this, unlike a length that reaches beyond the bytes.
         u.tracks = {{"0M", 2}};
         u.media = mediaDesc("0M", 4, Bytes(32, 0), 20);
         Bytes m = mediaDesc("0M", 4);
         u.media.insert(u.media.end(), m.begin(), m.end());
       }), 0},
      {"a user-data element of length 0", with([](UmfLayout& u) { u.userData = Bytes(24, 0); }),
       GxfOpSubsystem::badDecodeSize},
      {"a user-data element longer than the section",
       with([](UmfLayout& u) { u.userData = userRecord(0x80000, {1, 2, 3}); u.userData.resize(18);
                              // The three bytes of rest lie behind the cut section, so the payload
                              // goes on after it. The element must still be held to its own
                              // section and not borrow from what follows.
                              u.rest = {0, 0, 0}; }), GxfOpSubsystem::badDecodeSize},
      {"a broken key record", with([](UmfLayout& u) { u.userData = userRecord(0x70000, Bytes(100, 0)); }),
       GxfOpSubsystem::badDecodeSize},
  };
  for (Row const& r : rows) {
    // A pool for each row, so that no packet from a failed parse is used for the next.
    PacketPool pool;
    OpResult res;
    AutoRefPtr<UmfPacket> u = decodeUmf(pool, r.payload, &res);
    EXPECT_EQ(res.getCode(), r.code) << r.name << " " << vxtest::textOf(res);
    EXPECT_EQ(u->isValid(), r.code == 0) << r.name;
  }
}

TEST(UmfPacket, UserDataLengthBeyondTheBytesIsRefused) {
  NoteSink notes;
  UmfLayout u;
  Bytes pl = umfPayload(u);
  // Raising the total length through bytes 0 and 1 keeps the check of the sum from answering first
  // with badDecodeData; what must refuse here is the comparison with the bytes held.
  pl[36] = 0xFF;   // user data length 255 with nothing behind it
  pl[0] = 0xFF;
  pl[1] = 0xFF;
  PacketPool pool;
  OpResult r;
  AutoRefPtr<UmfPacket> p = decodeUmf(pool, pl, &r);
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::badDecodeSize);
}

// A preamble claiming more than its packet holds adds nothing.
TEST(UmfPacket, APreambleClaimingMoreThanHeldAddsNothing) {
  NoteSink notes;
  PacketPool pool;
  // Joining goes by the order byte and still reports umfFinal. The missing bytes show only in
  // decodeFinal, which has nothing to parse.
  Joined j = joinUmf(pool, {umfPacket(3, umfPayload(UmfLayout()), 1u << 30)});
  EXPECT_EQ(j.results[0].getCode(), GxfOpSubsystem::umfFinal);
  EXPECT_EQ(j.umf->decodeFinal().getCode(), GxfOpSubsystem::badDecodeSize);
  EXPECT_FALSE(j.umf->isValid());
}

// A UMF whose packets add up beyond 8 MiB is refused, not gathered.
TEST(UmfPacket, AJoinedUmfIsCapped) {
  NoteSink notes;
  PacketPool pool;
  std::vector<Bytes> packets;
  Bytes mib(1 << 20, 0);
  // Nine packets of 1 MiB pass the limit of 8 MiB with the last one. The refusal is checked in
  // decodeFinal, not in the results of joining.
  for (int i = 0; i < 9; ++i) packets.push_back(umfPacket(i == 0 ? 1 : i == 8 ? 2 : 0, mib));
  Joined j = joinUmf(pool, packets);
  EXPECT_EQ(j.umf->decodeFinal().getCode(), GxfOpSubsystem::badDecodeSize);
}

// The index, the XML behind it and the bytes after it.
UmfLayout withXml(unsigned xmlLength, unsigned indexLength = 16, unsigned trailing = 40) {
  UmfLayout u;
  Bytes xml;
  std::string text = "<?xml version=\"1.0\"?><Root><Track trackType=\"AudioTrack\" trackNumber=\"1\" "
                     "trackLabel=\"Left\"/></Root>";
  for (char c : text) {
    xml.push_back(static_cast<unsigned char>(c));
    xml.push_back(0);
  }
  xml.resize(xmlLength, 0);
  Bytes index;
  for (unsigned f = 0; f < 8; ++f) putLe(index, f == 4 ? xmlLength : 0, 2);
  index.resize(indexLength, 0);
  u.rest = index;
  u.rest.insert(u.rest.end(), xml.begin(), xml.end());
  u.rest.insert(u.rest.end(), trailing, 0x77);
  u.indexLength = indexLength;
  return u;
}

TEST(UmfPacket, IndexXmlAndTrailingBytes) {
  PacketPool pool;
  OpResult r;
  AutoRefPtr<UmfPacket> u = decodeUmf(pool, umfPayload(withXml(300)), &r);
  ASSERT_TRUE(r) << vxtest::textOf(r);
  EXPECT_TRUE(u->getIndex().isPresent());
  EXPECT_EQ(u->getXmlData().size(), 300u);
  EXPECT_EQ(u->getTrailingData().size(), 40u);
  ASSERT_TRUE(u->getXmlTree().isValid());
  // The XML counts tracks from 1 and the UMF from '0', so trackNumber 1 must be found under '0'.
  UmfTrackNum left(encodingAudio, '0');
  ASSERT_NE(u->getXmlTrack(left), nullptr);
  EXPECT_STREQ(u->getXmlTrack(left)->getTrackLabel(), "Left");
  ASSERT_NE(u->getMediaDesc(left), nullptr);
  EXPECT_EQ(u->getMediaDesc(UmfTrackNum(encodingAudio, '5')), nullptr);

  // An index of 12 bytes: a warning (an error with the "errors" bit), no
  // XML, the packet valid, every byte after the user data kept.
  for (bool errors : {false, true}) {
    vxtest::DebugValue bits(gxfDebug, errors ? 1u << debugErrors : 0u);
    NoteSink notes;
    AutoRefPtr<UmfPacket> v = decodeUmf(pool, umfPayload(withXml(300, 12)), &r);
    EXPECT_EQ(r.getCode(), GxfOpSubsystem::badDecodeData);
    EXPECT_EQ(r.getType(), errors ? OpResult::ErrorType : OpResult::WarningType);
    EXPECT_EQ(vxtest::textOf(r), "UMF index size 12b != 16b");
    EXPECT_TRUE(v->isValid());
    EXPECT_FALSE(v->hasXml());
    // Without a usable index nothing says where the XML ends, so index, XML and the 40 bytes after
    // it are all kept as trailing data.
    EXPECT_EQ(v->getTrailingData().size(), 12u + 300u + 40u);
  }
  // No index: no XML, all of it trailing.
  AutoRefPtr<UmfPacket> w = decodeUmf(pool, umfPayload(withXml(300, 0)), &r);
  EXPECT_TRUE(r);
  EXPECT_FALSE(w->getIndex().isPresent());
  EXPECT_EQ(w->getTrailingData().size(), 340u);
  // An XML length beyond the payload takes what there is.
  UmfLayout big = withXml(300, 16, 0);
  // Bytes 8 and 9 are index field 4, so the XML now claims 65535 bytes. The layout was built with
  // no trailing bytes, which leaves exactly 300 to take.
  big.rest[8] = 0xFF;
  big.rest[9] = 0xFF;
  AutoRefPtr<UmfPacket> x = decodeUmf(pool, umfPayload(big), &r);
  EXPECT_TRUE(x->isValid());
  EXPECT_EQ(x->getXmlData().size(), 300u);
  // No XML with the "xml debug" bit on.
  vxtest::DebugValue bits(gxfDebug, 1u << debugXml);
  decodeUmf(pool, umfPayload(UmfLayout()), &r);
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::noXmlData);
  EXPECT_EQ(vxtest::textOf(r), "no XML within UMF");
  r.discard();
}

// What updateSize gives up, in order, to fit a grown user-data section:
// a named value of n bytes adds n + 316.
TEST(UmfPacket, FittingAnEditGivesUpTrailingXmlAndIndexInTurn) {
  PacketPool pool;
  AutoRefPtr<UmfPacket> u = decodeUmf(pool, umfPayload(withXml(300, 16, 400)));
  ASSERT_TRUE(u->getXmlTree().isValid());
  // Beyond the sections that must stay there are 400 + 300 + 16 = 716 bytes to give up. A value of
  // 4 needs 320: the trailing bytes go as a whole and 80 become filler. 100 needs 416, so the XML
  // goes too and 700 - 416 = 284 remain. 400 needs all 716, and 401 needs one more than there is.
  struct Row {
    unsigned valueBytes;
    unsigned trailing, xml, index, filler;
    bool xmlWarning;
    int code;
  } const rows[] = {
      {4, 0, 300, 16, 80, false, 0},
      {100, 0, 0, 16, 284, true, 0},
      {400, 0, 0, 0, 0, true, 0},
      {401, 0, 0, 0, 0, true, GxfOpSubsystem::badEncodeSize},
  };
  for (Row const& r : rows) {
    vxtest::LogCapture log;
    NoteSink notes;
    // Each row edits its own clone, so what one gives up is still there for the next.
    AutoRefPtr<UmfPacket> c = u->clone();
    ASSERT_NE(c.get(), nullptr);
    EXPECT_TRUE(c->isEqual(*u));
    EXPECT_FALSE(c->getXmlTree().isValid());   // the clone has no parsed tree
    std::vector<unsigned char> v(r.valueBytes, 0xAB);
    ASSERT_TRUE(c->getUserData().addUserData("V", UmfTrackNum(), userDataBinary, v.data(), r.valueBytes));
    // update does the fitting after the edit; adding the value alone does not yet shrink anything.
    OpResult res = c->update();
    EXPECT_EQ(res.getCode(), r.code) << r.valueBytes;
    EXPECT_EQ(c->getTrailingData().size(), r.trailing) << r.valueBytes;
    EXPECT_EQ(c->getXmlData().size(), r.xml) << r.valueBytes;
    EXPECT_EQ(c->getIndex().size(), r.index) << r.valueBytes;
    EXPECT_EQ(log.has("discarding xml"), r.xmlWarning) << r.valueBytes;
    if (r.code) continue;
    EXPECT_EQ(c->getFillerCount(), r.filler) << r.valueBytes;
    // The filler makes up the difference exactly, so the UMF can take its old place in the file.
    EXPECT_EQ(c->calcPayloadSize(), u->getDecodedPayloadSize());
    // Written and read again: the value, the index pointing at the XML.
    Bytes written = encoded(*c);
    EXPECT_EQ(written.size(), u->getCodedLength());
    Joined back = joinUmf(pool, {written});
    OpResult fin = back.umf->decodeFinal();
    EXPECT_TRUE(fin) << vxtest::textOf(fin);
    ASSERT_EQ(back.umf->getUserData().nItems(), 1u);
    EXPECT_EQ(back.umf->getUserData().elemAt(0).getValueLength(), r.valueBytes);
    EXPECT_EQ(back.umf->getXmlData().size(), r.xml);
    if (r.xml) {
      // The layout was built with an XML offset of 0, so a right offset here was set on the way
      // out and not carried over.
      EXPECT_EQ(back.umf->getIndex().getXmlOffset(), c->calcXmlOffset());
      EXPECT_TRUE(back.umf->getXmlTree().isValid());
    }
  }
}

TEST(UmfPacket, AShrunkSetGrowsTheFiller) {
  PacketPool pool;
  UmfLayout parts;
  // A key record and its value record make one item. With a 4-byte value the pair takes 4 + 316 =
  // 320 bytes, the amount that has to turn into filler once it is removed.
  parts.userData = userRecord(0x70000, keyPayload("Gone", "uint32", 4));
  Bytes v = userRecord(0x80000, {1, 2, 3, 4, 0, 0});
  parts.userData.insert(parts.userData.end(), v.begin(), v.end());
  AutoRefPtr<UmfPacket> u = decodeUmf(pool, umfPayload(parts));
  ASSERT_EQ(u->getUserData().nItems(), 1u);
  AutoRefPtr<UmfPacket> c = u->clone();
  ASSERT_NE(c.get(), nullptr);
  ASSERT_TRUE(c->getUserData().removeUserData("Gone"));
  ASSERT_TRUE(c->update());
  EXPECT_EQ(c->getFillerCount(), 320u);
  EXPECT_EQ(c->getPayloadDesc().getUserDataLength(), 0u);
  EXPECT_EQ(encoded(*c).size(), u->getCodedLength());
}

// A UMF the file carried in more packets than its size needs cannot be
// written back in the same space.
TEST(UmfPacket, AFileCutThatDiffersFailsTheUpdate) {
  NoteSink notes;
  PacketPool pool;
  UmfLayout parts;
  // Brings the payload to exactly 20000 bytes, which would fit into one packet.
  parts.rest.assign(20000 - umfPayload(UmfLayout()).size(), 1);
  Bytes pl = umfPayload(parts);
  ASSERT_EQ(pl.size(), 20000u);
  // Two packets of 10000 take 2 x 10024 = 20048 bytes, while the same payload in one packet takes
  // 20024.
  Joined j = joinUmf(pool, {umfPacket(1, Bytes(pl.begin(), pl.begin() + 10000)),
                            umfPacket(2, Bytes(pl.begin() + 10000, pl.end()))});
  ASSERT_TRUE(j.umf->decodeFinal());
  AutoRefPtr<UmfPacket> c = j.umf->clone();
  ASSERT_NE(c.get(), nullptr);
  // Nothing was edited; the different number of packets alone makes the update fail.
  EXPECT_EQ(c->update().getCode(), GxfOpSubsystem::badEncodeSize);
}

}  // namespace umfpacket_test
