// MpegEs and SMPTE 328M: time codes, the encode start position, the video
// index, ancillary packets packed into 22-bit groups and delivered to a
// receiver, element walks over every identifier, and hostile blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codecs/mpeg2/mpeges.h"
#include "mpeges_testutil.h"
#include "vxtest.h"

namespace mpeges328_test_detail {

using mpegestest::Buffer;
using mpegtest::bytes;

// A receiver that keeps what it is given; it gives no buffer for the
// packets whose DID is refused.
class Receiver : public AncPacketsReceiver {
public:
  // One delivered packet. The payload is copied into a string because the next AllocateAncBuffer
  // call overwrites the buffer it arrived in.
  struct Packet {
    unsigned did, sdid, line;
    std::string data;
    bool vanc, luma;
  };
  // Called before any packet is handed over. Clearing the list keeps packets of an earlier
  // delivery out of the counts, and returning false must make GetAncPackets fail.
  bool InitAncReceiver() override {
    ++inits;
    packets.clear();
    return ready;
  }
  // Gives out one shared buffer, so a pointer returned here holds good only until the next call.
  // The call is counted even when it is refused, which lets a test tell a refused packet from one
  // that was never offered.
  unsigned char* AllocateAncBuffer(unsigned size) override {
    ++allocations;
    if (refuseNext) {
      // The refusal works once: it resets itself, so the packet after the refused one gets its
      // buffer.
      refuseNext = false;
      return nullptr;
    }
    // One byte more than asked for, filled with 0xEE. AddAncPacket looks at that last byte to see
    // whether the payload ran past its end.
    buffer.assign(size + 1, 0xEE);
    return buffer.data();
  }
  bool AddAncPacket(unsigned char did, unsigned char sdid, unsigned char count, unsigned line, unsigned char* data,
                    bool vanc, bool luma) override {
    // The packet is stored before the answer is given, so a receiver that returns false still
    // shows the packet it turned down.
    packets.push_back({did, sdid, line, std::string(reinterpret_cast<char*>(data), count), vanc, luma});
    // With count equal to the size that was asked for, buffer[count] is the extra guard byte.
    EXPECT_EQ(static_cast<unsigned char>(buffer[count]), 0xEE) << "written past the buffer";
    return accept;
  }

  // Knobs set by a test before delivery: ready answers InitAncReceiver, accept answers
  // AddAncPacket, and refuseNext turns down one buffer request.
  bool ready = true, accept = true, refuseNext = false;
  unsigned inits = 0, allocations = 0;
  std::vector<unsigned char> buffer;
  std::vector<Packet> packets;
};

// One 8-bit SMPTE 291M packet: DID, SDID, DC, user data, checksum.
std::string packet(unsigned did, unsigned sdid, std::string const& data) {
  std::string p = bytes({static_cast<int>(did), static_cast<int>(sdid), static_cast<int>(data.size())}) + data;
  // The checksum covers DID, SDID, count and data, modulo 256. For 0x61, 0x01 with data AA 55: 97
  // + 1 + 2 + 170 + 85 = 355, which leaves 0x63. The loop variable is unsigned so that bytes from
  // 0x80 up add as positive numbers.
  unsigned sum = 0;
  for (unsigned char c : p) sum += c;
  return p + static_cast<char>(sum & 0xFF);
}

// A 328M block: header and one ancillary element per packet.
std::string ancBlock(std::vector<std::pair<unsigned, std::string>> const& packets, unsigned line = 9) {
  // The pair's first member is the field number (0 for field 1, 1 for field 2), its second the
  // packet bytes. All elements follow a single header.
  Buffer out(std::string(4096, '\0'));
  MpegEs es(out.data(), out.size());
  EXPECT_TRUE(es.Write328Header());
  for (auto const& p : packets) {
    Buffer bytes(p.second);
    unsigned written = 0;
    EXPECT_TRUE(es.Write328AncData(line, bytes.data(), bytes.size(), p.first, &written));
  }
  // The writer's offset marks the end of the last element; the unused zeros of the 4096-byte
  // buffer are cut away so that they don't end up in the frame.
  return out.str().substr(0, es.GetOffset(nullptr));
}

// Splits a 64-bit pattern into the low and high words of a time code, so that a test can set and
// compare all the bits at once.
VxTcData word(unsigned long long w) {
  VxTcData tc;
  tc.SetLowWord(static_cast<unsigned>(w));
  tc.SetHighWord(static_cast<unsigned>(w >> 32));
  return tc;
}

}  // namespace mpeges328_test_detail

TEST(MpegEs328, Timecodes) {
  using namespace mpeges328_test_detail;
  // The fixed seed gives the same 50 patterns on every run, so a failure can be repeated.
  std::mt19937_64 rng(328);
  for (int i = 0; i < 50; ++i) {
    unsigned long long const w = rng();
    VxTcData const tc = word(w);
    Buffer b(std::string(16, '\0'));
    MpegEs es(b.data(), b.size());
    // This call writes the start code and the 328M header itself, then the element: 6 + 1 + 9 = 16
    // bytes, exactly the size of the buffer.
    ASSERT_TRUE(es.WriteTimecodeSmpte328(&tc, seiIdTimecode1));
    EXPECT_EQ(es.GetOffset(nullptr), MpegEs::GetSmpte328TimecodeSize());
    EXPECT_EQ(b.str().substr(0, 7), bytes({0, 0, 1, 0xB2, 0, 1, 3}));
    // The reader expects to stand on the element identifier, which follows the four start code
    // bytes and the two header bytes.
    ASSERT_TRUE(es.Seek(6, 0, true));
    VxTcData back;
    back.Zero();
    ASSERT_TRUE(es.ReadTimecodeSmpte328(&back, nullptr));
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ((static_cast<unsigned long long>(back.HighWord()) << 32) | back.LowWord(), w);
  }
  // The marker bits and the closing 10000 stand in the body.
  {
    VxTcData const tc = word(0);
    // The 0x77 fill makes a byte that the writer leaves out visible in the comparison.
    Buffer b(std::string(16, '\x77'));
    MpegEs es(b.data(), b.size());
    ASSERT_TRUE(es.WriteTimecodeSmpte328(&tc, seiIdTimecode2));
    // With a zero time code only the framing bits remain. The 72 body bits are four runs of 16
    // data bits, a 1 after each of the first three, and 10000 at the end. Each marker therefore
    // falls one bit later in its byte than the one before: 0x80, 0x40, 0x20, then 0x10.
    EXPECT_EQ(b.str().substr(6), bytes({4, 0, 0, 0x80, 0, 0x40, 0, 0x20, 0, 0x10}));
    EXPECT_FALSE(es.WriteTimecodeSmpte328(nullptr, seiIdTimecode1));
  }
  // mpegEsDebug 0x20: zero bytes in place of the element.
  {
    // mpegEsDebug is a global, so it is put back before the comparison. The write is checked with
    // EXPECT rather than ASSERT because an early return would leave the switch on for later tests.
    unsigned const old = mpegEsDebug;
    mpegEsDebug = 0x20;
    VxTcData const tc = word(~0ull);
    Buffer b(std::string(16, '\x77'));
    MpegEs es(b.data(), b.size());
    EXPECT_TRUE(es.WriteTimecodeSmpte328(&tc, seiIdTimecode1));
    mpegEsDebug = old;
    // The 12 zero bytes replace the two header bytes, the identifier and the nine body bytes, so
    // the user data keeps its 16 bytes. The all-ones time code would show if any of it got
    // through.
    EXPECT_EQ(b.str(), bytes({0, 0, 1, 0xB2}) + std::string(12, '\0'));
  }
  // What comes before the wanted time code.
  std::string const pack = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0});
  // Each row puts something in front of identifier 3, and ok says whether the reader gets past it.
  // It skips 4, 5, 6 and 8 with their bodies, and 255 leads it on to the next 328M user data.
  // Identifiers 0, 1, 2, 9, 127 and 128 end the search. In the row for 6, a group count of 1
  // stands for three body bytes.
  struct Case {
    std::string elements;
    bool ok;
  } const cases[] = {
      {bytes({3}) + pack, true},
      {bytes({1, 0x12, 0x34, 3}) + pack, false},
      {bytes({0}) + bytes({3}) + pack, false},
      {bytes({2, 0x56, 3}) + pack, false},
      {bytes({128, 0, 3}) + pack, false},
      {bytes({5, 0x85, 0x01, 3}) + pack, true},
      {bytes({4}) + pack + bytes({3}) + pack, true},
      {bytes({6, 0x40, 14, 1, 0xFF, 0xFF, 0xFF, 3}) + pack, true},
      {bytes({8, 0, 0, 0, 0x80, 3}) + pack, true},
      {bytes({9, 3}) + pack, false},
      {bytes({127, 3}) + pack, false},
      {bytes({255}) + bytes({0, 0, 1, 0xB2, 0, 1, 3}) + pack, true},
  };
  for (Case const& c : cases) {
    Buffer b(bytes({0, 0, 1, 0xB2, 0, 1}) + c.elements);
    MpegEs es(b.data(), b.size());
    ASSERT_TRUE(es.Seek(6, 0, true));
    VxTcData tc;
    // Cleared first, so that the ones expected below can only come from a time code body.
    tc.Zero();
    EXPECT_EQ(es.ReadTimecodeSmpte328(&tc, nullptr), c.ok) << int(static_cast<unsigned char>(c.elements[0]));
    if (c.ok) {
      EXPECT_EQ(tc.LowWord(), 0xFFFFFFFFu);
    }
  }
}

TEST(MpegEs328, EncodeStartPositionAndVideoIndex) {
  using namespace mpeges328_test_detail;
  {
    Buffer b(std::string(11, '\0'));
    MpegEs es(b.data(), b.size());
    ASSERT_TRUE(es.WriteEncodeStartPosition(0x1234, 0x56));
    // Two elements share one header: identifier 1 with a 16-bit value and identifier 2 with an
    // 8-bit one, 6 + 3 + 2 = 11 bytes.
    EXPECT_EQ(b.str(), bytes({0, 0, 1, 0xB2, 0, 1, 1, 0x12, 0x34, 2, 0x56}));
    EXPECT_EQ(MpegEs::GetSmpte328StartPosSize(), 11u);
    // A second 328M user data follows with 0x77 under identifier 2. Reading 0x56 shows that the
    // first value found is kept.
    Buffer f(mpegestest::frame(b.str() + bytes({0, 0, 0, 1, 0xB2, 0, 1, 2, 0x77})));
    MpegEs reader(f.data(), f.size());
    unsigned first = 0, second = 0;
    ASSERT_TRUE(reader.ReadEncodeStartPosition(&first, &second));
    EXPECT_EQ(first, 0x1234u);
    EXPECT_EQ(second, 0x56u);
  }
  // The video index of both fields at 59.94 Hz.
  Buffer b(std::string(MpegEs::GetSmpte328VideoIndexSize(), '\0'));
  // The size is 56 bytes: the 6-byte header and two elements of 25, each with 4 lead bytes and 7
  // groups of 3 bytes. The second element thus begins at byte 31.
  MpegEs es(b.data(), b.size());
  ASSERT_TRUE(es.Write328VidIndex(0x80, vxFldRate5994, false));
  EXPECT_EQ(es.GetOffset(nullptr), 56u);
  std::string const s = b.str();
  // id 6, field bits and line, group count 7.
  EXPECT_EQ(s.substr(6, 4), bytes({6, 0x00, 14, 7}));
  // 0x40 marks the second field and the remaining bits hold the line: 0x115 is 277.
  EXPECT_EQ(s.substr(31, 4), bytes({6, 0x41, 0x15, 7}));
  Buffer f(mpegestest::frame(s));
  MpegEs reader(f.data(), f.size());
  unsigned char data[42];
  unsigned length = 0;
  ASSERT_TRUE(reader.GetVidIndexSmpte328(data, sizeof data, vxField2, &length));
  // Seven groups of 22 bits carry 154 bits, which is 19 whole bytes with 2 bits left over.
  EXPECT_EQ(length, 19u);
  EXPECT_EQ(data[0], 0x80);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 1), 18), std::string(18, '\0'));
  unsigned char octet = 0;
  unsigned line = 0;
  ASSERT_TRUE(reader.ReadVidIndexOctetSmpte328(&octet, vxField2, &line));
  EXPECT_EQ(octet, 0x80);
  EXPECT_EQ(line, 277u);
  ASSERT_TRUE(reader.ReadVidIndexOctetSmpte328(&octet, vxField1, &line));
  EXPECT_EQ(line, 14u);
  // Replaced in place, both fields.
  unsigned char now[18] = {0x42, 1, 2, 3};
  ASSERT_TRUE(reader.ReplaceVidIndexSmpte328(18, now));
  ASSERT_TRUE(reader.GetVidIndexSmpte328(data, sizeof data, vxField2, &length));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 4), bytes({0x42, 1, 2, 3}));
  ASSERT_TRUE(reader.ReadVidIndexOctetSmpte328(&octet, vxField1, &line));
  EXPECT_EQ(octet, 0x42);
  // 20 bytes are 160 bits and would need an eighth group; the elements in the frame have seven,
  // and a replacement can't make them longer.
  EXPECT_FALSE(reader.ReplaceVidIndexSmpte328(20, now));
  // 50 Hz lines; no lines at 24 Hz; too much data; 42 bytes in 16 groups.
  EXPECT_EQ(MpegEs::GetVideoIndexLineNumber(vxFldRate50, vxField1), 11u);
  EXPECT_EQ(MpegEs::GetVideoIndexLineNumber(vxFldRate50, vxField2), 324u);
  {
    vxtest::LogCapture log;
    Buffer c(std::string(56, '\x77'));
    MpegEs w(c.data(), c.size());
    EXPECT_FALSE(w.Write328VidIndex(0x80, vxFldRate24, false));
    // The header is already out when the rate is turned down, and byte 6 still holds the fill: no
    // element was begun.
    EXPECT_EQ(c.str().substr(0, 7), bytes({0, 0, 1, 0xB2, 0, 1, 0x77}));
    EXPECT_TRUE(log.has("bad fldRate 0x1\n")) << log.text();
    unsigned char big[43] = {};
    EXPECT_FALSE(w.WriteVideoIndexSmpte328Fld(vxField1, 14, big, 43));
    EXPECT_TRUE(log.has("MpegEs::WriteVideoIndexSmpte328Fld: numOctets 43 > 42\n")) << log.text();
    // The failed calls left the position behind the header, so it is set back to make the element
    // start at byte 0.
    ASSERT_TRUE(w.Seek(0, 0, true));
    ASSERT_TRUE(w.WriteVideoIndexSmpte328Fld(vxField1, 14, big, 42));
    // 42 bytes are 336 bits, and 336 / 22 rounds up to 16 groups. With no header in front, the
    // count is the element's fourth byte.
    EXPECT_EQ(static_cast<unsigned char>(c.str()[3]), 16);
  }
}

TEST(MpegEs328, AncillaryPackets) {
  using namespace mpeges328_test_detail;
  std::string const two = packet(0x61, 0x01, bytes({0xAA, 0x55}));
  // DC = 2: 9 data bytes (with the data flag) in 4 groups, 12 bytes.
  {
    Buffer p(two);
    Buffer out(std::string(64, '\0'));
    MpegEs es(out.data(), out.size());
    unsigned written = 0;
    ASSERT_TRUE(es.Write328AncData(9, p.data(), p.size(), 0, &written));
    // One identifier byte, two bytes for field and line, two for the group count, then four groups
    // of three bytes. Write328AncData itself adds no 328M header.
    EXPECT_EQ(written, 1u + 4 + 12);
    EXPECT_EQ(out.str().substr(0, 5), bytes({7, 0, 9, 0, 4}));
  }
  // 19 bytes fill a unit: 24 bytes with the closing marker byte 0x80.
  {
    // 19 packet bytes and the 3-byte data flag make 22 bytes, or 176 bits: exactly 8 groups with
    // nothing left over. This is the edge where a rounding mistake would give a group too many or
    // too few.
    std::string const nineteen = packet(0x41, 0x05, std::string(15, '\x33'));
    ASSERT_EQ(nineteen.size(), 19u);
    Buffer p(nineteen);
    Buffer out(std::string(64, '\0'));
    MpegEs es(out.data(), out.size());
    unsigned written = 0;
    ASSERT_TRUE(es.Write328AncData(10, p.data(), p.size(), 1, &written));
    EXPECT_EQ(written, 5u + 24);
    EXPECT_EQ(static_cast<unsigned char>(out.str()[28]), 0x80);
    EXPECT_EQ(out.str().substr(0, 5), bytes({7, 0x40, 10, 0, 8}));
  }
  // Delivery: once each, as luma VANC; a field filter; a refused buffer.
  std::string const long1 = packet(0x45, 0x01, std::string(60, '\x21'));
  // The second packet belongs to field 2 and the other two to field 1. The 64-byte one needs many
  // more groups than its neighbours, so a wrong element length would lose the packet after it.
  std::string const block = ancBlock({{0, two}, {1, long1}, {0, packet(0x41, 0x07, "xyz")}});
  // dids lists the identifiers that must arrive, in stream order. A refused buffer costs only the
  // packet it was meant for.
  struct Case {
    VxFieldId field;
    bool refuseFirst;
    std::vector<unsigned> dids;
  } const cases[] = {
      {vxFieldBoth, false, {0x61, 0x45, 0x41}},
      {vxField2, false, {0x45}},
      {vxField1, false, {0x61, 0x41}},
      {vxFieldBoth, true, {0x45, 0x41}},
  };
  for (Case const& c : cases) {
    Buffer f(mpegestest::frame(block));
    MpegEs es(f.data(), f.size());
    Receiver r;
    r.refuseNext = c.refuseFirst;
    ASSERT_TRUE(es.GetAncPackets(&r, c.field));
    // An assertion, because the loop below indexes the received packets by the expected count.
    ASSERT_EQ(r.packets.size(), c.dids.size()) << c.field;
    for (size_t i = 0; i < c.dids.size(); ++i) {
      EXPECT_EQ(r.packets[i].did, c.dids[i]);
      EXPECT_TRUE(r.packets[i].vanc && r.packets[i].luma);
      EXPECT_EQ(r.packets[i].line, 9u);
    }
    if (!c.refuseFirst && c.field == vxFieldBoth) {
      EXPECT_EQ(r.packets[0].data, bytes({0xAA, 0x55}));
      EXPECT_EQ(r.packets[1].data, std::string(60, '\x21'));
    }
  }
  // Two packets in one element: a packet without a buffer is passed over
  // and the next one is still delivered.
  {
    // The writer puts the data flag 00 FF FF in front of the first packet only, so the second one
    // must bring its own.
    std::string const both = two + bytes({0, 0xFF, 0xFF}) + packet(0x41, 0x07, "xyz");
    Buffer f(mpegestest::frame(ancBlock({{0, both}})));
    MpegEs es(f.data(), f.size());
    Receiver r;
    r.refuseNext = true;
    ASSERT_TRUE(es.GetAncPackets(&r, vxFieldBoth));
    ASSERT_EQ(r.packets.size(), 1u);
    EXPECT_EQ(r.packets[0].did, 0x41u);
    EXPECT_EQ(r.packets[0].data, "xyz");
    // One request was refused and one was met, so both packets were offered.
    EXPECT_EQ(r.allocations, 2u);
  }
  // The receiver that is not ready, and one that refuses a packet.
  {
    Buffer f(mpegestest::frame(block));
    MpegEs es(f.data(), f.size());
    Receiver r;
    r.ready = false;
    EXPECT_FALSE(es.GetAncPackets(&r, vxFieldBoth));
    EXPECT_FALSE(es.GetAncPackets(nullptr, vxFieldBoth));
    Receiver no;
    no.accept = false;
    EXPECT_FALSE(es.GetAncPackets(&no, vxFieldBoth));
    // The first refusal ends the delivery: the two packets behind it are never passed on.
    EXPECT_EQ(no.packets.size(), 1u);
    // Asked on a reader whose deliveries have just failed; the answer must not depend on where
    // those left the position.
    EXPECT_TRUE(es.HasAncDataSmpte328());
    EXPECT_TRUE(es.HasAncData());
    Buffer g(mpegestest::frame(""));
    MpegEs none(g.data(), g.size());
    EXPECT_FALSE(none.HasAncData());
  }
  // An element that claims more than the frame holds fails the delivery.
  {
    std::string cut = mpegestest::frame(ancBlock({{0, long1}}));
    // Finds the two header bytes with identifier 7 behind them. From there, byte 2 is the
    // identifier, bytes 3 and 4 are field and line, and byte 5 is the upper half of the group
    // count.
    size_t const at = cut.find(bytes({0, 1, 7}));
    ASSERT_NE(at, std::string::npos);
    // The packet with its flag is 67 bytes, which takes 25 groups (0x0019). The new count 0x7F19
    // is 32537 groups, about 97 KB.
    cut[at + 5] = 0x7F;   // group count 0x7F..
    Buffer f(cut);
    MpegEs es(f.data(), f.size());
    Receiver r;
    EXPECT_FALSE(es.GetAncPackets(&r, vxFieldBoth));
    EXPECT_TRUE(r.packets.empty());
  }
  // The packed bytes read back whole, and through the byte-wise unpacker.
  {
    Buffer f(mpegestest::frame(ancBlock({{0, long1}})));
    MpegEs es(f.data(), f.size());
    ASSERT_TRUE(es.Seek(0, 0, true));
    unsigned start = 0, size = 0, line = 0;
    VxFieldId field = vxFieldBoth;
    ASSERT_TRUE(es.GetAncSmpte328(&start, &size, &field, &line));
    EXPECT_EQ(field, vxField1);
    // start points just behind the identifier, so one byte back is the identifier itself. Reading
    // it leaves the position where ReadAncDataSmpte328 must begin.
    ASSERT_TRUE(es.Seek(start - 1, 0, true));
    SeiDataId id;
    ASSERT_TRUE(es.GetSeiDataId(&id));
    EXPECT_EQ(id, seiIdAncData);
    unsigned char data[200];
    unsigned length = 0;
    ASSERT_TRUE(es.ReadAncDataSmpte328(data, sizeof data, &length));
    // The payload comes back with its data flag. Only the packet's own length is compared, as the
    // last group is padded.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3 + long1.size()), bytes({0, 0xFF, 0xFF}) + long1);
    // Skips field, line and group count, four bytes, to reach the first packed byte.
    ASSERT_TRUE(es.Seek(start + 4, 0, true));
    std::string unpacked;
    for (unsigned i = 0; i < length; ++i) unpacked += static_cast<char>(es.ReadSmpte328AncByte());
    EXPECT_EQ(unpacked, std::string(reinterpret_cast<char*>(data), length));
  }
}

TEST(MpegEs328, AncDataFromTenBitWords) {
  using namespace mpeges328_test_detail;
  // 10-bit words of a packet without its data flag, then with it.
  for (bool withFlag : {false, true}) {
    // The text has 27 characters, so the packet is 31 bytes, or 34 with the flag.
    std::string const p = packet(0x60, 0x60, "0123456789abcdefghijklmnopq");
    std::string const all = withFlag ? bytes({0, 0xFF, 0xFF}) + p : p;
    mpegestest::Bits words;
    // Each byte becomes a 10-bit word with the top bit set. The upper two bits must not reach the
    // receiver, which gets bytes.
    for (unsigned char c : all) words.put(10, 0x200 | c);
    Buffer w(words.str());
    ImageReader source(w.data(), w.size());
    Buffer out(std::string(128, '\0'));
    MpegEs es(out.data(), out.size());
    // withFlag says that the source already starts with the data flag. Both passes must deliver
    // the same packet, so a flag that was doubled or left out would show.
    ASSERT_TRUE(es.WriteAncDataSmpte328(1, 21, &source, static_cast<unsigned>(all.size()), 0, withFlag));
    unsigned const used = es.GetOffset(nullptr);
    Buffer f(mpegestest::frame(out.str().substr(0, used)));
    MpegEs reader(f.data(), f.size());
    Receiver r;
    ASSERT_TRUE(reader.GetAncPackets(&r, vxField2));
    ASSERT_EQ(r.packets.size(), 1u) << withFlag;
    EXPECT_EQ(r.packets[0].did, 0x60u);
    EXPECT_EQ(r.packets[0].line, 21u);
    EXPECT_EQ(r.packets[0].data, "0123456789abcdefghijklmnopq");
  }
  // A null source must fail even for a single word. The lambda keeps the writer and its buffer
  // inside the one expression.
  EXPECT_FALSE([] {
    Buffer out(std::string(16, '\0'));
    MpegEs es(out.data(), out.size());
    return es.WriteAncDataSmpte328(0, 9, nullptr, 1, 0, false);
  }());
}

TEST(MpegEs328, WalksAndHostileBlocks) {
  using namespace mpeges328_test_detail;
  // The picture's 328M header is found after a user data of another kind.
  {
    Buffer f(mpegestest::frame(mpegestest::userData("GA94") + mpegestest::userData(bytes({0, 1, 0xFF}))));
    MpegEs es(f.data(), f.size());
    unsigned at = 0;
    MpegStartCodeVal code;
    ASSERT_TRUE(es.FindPixUdSmpteHeader328(&code, &at));
    EXPECT_EQ(code, mpegUserDataStartCode);
    EXPECT_EQ(f.str().substr(at, 6), bytes({0, 0, 1, 0xB2, 0, 1}));
    Buffer g(mpegestest::frame(mpegestest::userData("GA94")));
    MpegEs none(g.data(), g.size());
    EXPECT_FALSE(none.FindPixUdSmpteHeader328(&code, &at));
  }
  // A payload that claims more than the frame holds: the reader with a
  // destination says so.
  {
    // The group count is 0xFFFF while three bytes follow it. The read starts at byte 1, behind the
    // identifier.
    Buffer b(bytes({7, 0, 9, 0xFF, 0xFF, 0x80, 0x01, 0xFF}));
    MpegEs es(b.data(), b.size());
    es.MaskErrorMessages(true);
    ASSERT_TRUE(es.Seek(1, 0, true));
    unsigned char data[16];
    unsigned length = 0;
    EXPECT_FALSE(es.ReadAncDataSmpte328(data, sizeof data, &length));
    ASSERT_TRUE(es.Seek(1, 0, true));
    EXPECT_FALSE(es.ReadAncDataSmpte328(nullptr, 0, &length));
    Buffer h(bytes({0x80, 0, 2}) + std::string(7, '\xFF'));
    MpegEs history(h.data(), h.size());
    EXPECT_TRUE(history.ReadHistorySmpte328(data, sizeof data, &length));
    // Two groups hold 44 bits, of which 5 whole bytes are returned. The position still moves over
    // both groups in full, 6 bytes.
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(history.GetOffset(nullptr), 3u + 6);
  }
  // Every identifier and random bodies: nothing is read or written outside
  // the frame, and the walks end.
  std::mt19937 rng(9);
  for (int round = 0; round < 300; ++round) {
    std::string body = bytes({0, 1});
    unsigned const n = 1 + rng() % 12;
    for (unsigned i = 0; i < n; ++i) {
      // Three identifiers in four are drawn from 0 to 9, which reaches the element parsers more
      // often than a plain random byte would. The rest cover the whole byte range.
      body += static_cast<char>(rng() % 4 == 0 ? rng() % 256 : rng() % 10);
      unsigned len = rng() % 6;
      for (unsigned k = 0; k < len; ++k) body += static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
    }
    std::string data = mpegestest::frame(mpegestest::userData(body));
    // Cuts off up to 19 bytes, so that some elements lose their end.
    data.resize(data.size() - rng() % 20);
    Buffer f(data);
    MpegEs es(f.data(), f.size());
    es.MaskErrorMessages(true);
    // Return values are ignored, because random bodies have no expected answer. The calls share
    // one reader, so each also starts from whatever position the one before it left.
    vxtest::captured([&] {
      VxTcData a, b;
      es.Seek(0, 0, true);
      es.FindUserDataStartCode(MpegEs::UdSmpte328, nullptr, nullptr);
      es.ReadTimecodeSmpte328(&a, &b);
      unsigned x = 0, y = 0;
      es.ReadEncodeStartPosition(&x, &y);
      unsigned char buf[64];
      es.GetVidIndexSmpte328(buf, sizeof buf, vxFieldBoth, &x);
      es.ReplaceVidIndexSmpte328(3, buf);
      Receiver r;
      es.GetAncPackets(&r, vxFieldBoth);
      es.HasAncDataSmpte328();
      // The walks above moved the position, so the history search is started again from the
      // beginning.
      es.Seek(0, 0, true);
      es.FindDataIdSmpte328(seiIdHistory, &x);
    });
  }
}
