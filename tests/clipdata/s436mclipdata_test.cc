// 436M elements of MXF data frames, as the track hands them over with
// their keys and lengths: line elements to neutral packets and back, the
// room advertised, and the in-place rewrite that keeps the frame's size
// and leaves whole items (new length field, element, fill).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipdata/klvreader.h"
#include "clipdata/s436mclipdata.h"
#include "clipdatatest.h"
#include "vxtest.h"
#include "clipfile/clipfile.h"

using namespace clipdatatest;

namespace {

using S436Bytes = std::vector<unsigned char>;
using S436Packets = std::vector<std::pair<unsigned, S436Bytes>>;

struct LineDesc {
  unsigned line;
  S436Bytes payload;
  unsigned arrayCount;   // 0: the payload's size
};

S436Bytes element436(std::vector<LineDesc> const& lines, unsigned countField = 0xFFFF) {
  S436Bytes v = {0, 0};
  unsigned const n = countField == 0xFFFF ? static_cast<unsigned>(lines.size()) : countField;
  v[0] = static_cast<unsigned char>(n >> 8);
  v[1] = static_cast<unsigned char>(n);
  for (LineDesc const& l : lines) {
    unsigned const count = static_cast<unsigned>(l.payload.size());
    unsigned const array = l.arrayCount ? l.arrayCount : count;
    unsigned char h[14] = {static_cast<unsigned char>(l.line >> 8), static_cast<unsigned char>(l.line), 1, 4,
                           static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count),
                           static_cast<unsigned char>(array >> 24), static_cast<unsigned char>(array >> 16),
                           static_cast<unsigned char>(array >> 8), static_cast<unsigned char>(array), 0, 0, 0, 1};
    v.insert(v.end(), h, h + 14);
    v.insert(v.end(), l.payload.begin(), l.payload.end());
    for (unsigned i = count; i < array; ++i) v.push_back(0xEE);
  }
  return v;
}

S436Bytes ber(unsigned long long value, bool four) {
  BER const b = four ? BER::fourByte(value) : BER(value);
  S436Bytes out(b.getEncodeSize());
  b.encode(out.data());
  return out;
}

// A frame: the element item (key type 1 VBI or 2 ANC) with its length in
// the short or 4-byte form, then a fill item with fillValue zeros (none
// when fillValue < 0).
S436Bytes frame436(S436Bytes const& value, unsigned char type = 2, bool fourByte = true, int fillValue = 40) {
  S436Bytes f = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, type, 0x01};
  S436Bytes const l = ber(value.size(), fourByte);
  f.insert(f.end(), l.begin(), l.end());
  f.insert(f.end(), value.begin(), value.end());
  if (fillValue >= 0) {
    f.insert(f.end(), KlReader::fillerUL, KlReader::fillerUL + 16);
    S436Bytes const fl = ber(static_cast<unsigned>(fillValue), true);
    f.insert(f.end(), fl.begin(), fl.end());
    f.insert(f.end(), static_cast<size_t>(fillValue), 0);
  }
  return f;
}

struct S436Run {
  int code;
  std::string text;
  unsigned bytes;
};

// One frame through an S436mClipData over exactly its bytes; the frame
// buffer is larger, with stale bytes after the frame, as after a larger
// frame read before.
S436Run run436(S436Bytes& frame, bool extract, S436Bytes& user) {
  CClipFile clip(false);
  S436mClipData d(clip, FrameDataRequest("s436", 0, 0, 1, vxPlrClipDataS436mAnc, extract, user.data(),
                                         static_cast<unsigned>(user.size())));
  unsigned const capacity = static_cast<unsigned>(frame.size()) + 64;
  unsigned char* bytes = new unsigned char[capacity];
  memset(bytes, 0x06, capacity);
  memcpy(bytes, frame.data(), frame.size());
  d.setFrameBuffer(bytes);
  d.setFrameBufferSize(capacity);
  OpResult r = d.accessFrameData(0, static_cast<unsigned>(frame.size()));
  S436Run run{r.getCode(), textOf(r), extract ? d.getVexmarDataBufferSize() : d.getNBytesInserted()};
  memcpy(frame.data(), d.getFrameBuffer(), frame.size());
  return run;
}

// Whether the bytes are whole items end to end.
bool wholeItems(S436Bytes& f) {
  KlReader r(f.data(), static_cast<unsigned>(f.size()));
  while (r.spaceAvailable() > 0) {
    OpResult kl = r.readKL();
    if (!kl) {
      kl.discard();
      return false;
    }
    OpResult next = r.parseNext();
    if (!next) {
      next.discard();
      return false;
    }
  }
  return true;
}

S436Bytes cdp436() { return {0x61, 0x01, 0x04, 0x96, 0x69, 0x10, 0x20}; }

TEST(S436mClipData, LineElementsExtractAsPackets) {
  S436Bytes const two = element436({{9, cdp436(), 0}, {10, {0x41, 0x05, 0x01, 0x08}, 0}});
  struct Case {
    char const* what;
    S436Bytes frame;
    int code;
    std::string text;
    S436Packets packets;
    unsigned space;
  };
  Case const cases[] = {
      {"ANC element with a fill", frame436(two), 0, "", {{9, cdp436()}, {10, {0x41, 0x05, 0x01, 0x08}}},
       (static_cast<unsigned>(two.size()) + 60 - 17 - 2) / 18 * 8},
      {"VBI element, short length, no fill", frame436(two, 1, false, -1), 0, "",
       {{9, cdp436()}, {10, {0x41, 0x05, 0x01, 0x08}}}, (static_cast<unsigned>(two.size()) - 2) / 18 * 8},
      {"no lines", frame436(element436({})), 0, "", {}, (2 + 60 - 19) / 18 * 8},
      {"padded array", frame436(element436({{21, {1, 2, 3}, 8}, {22, {4}, 0}})), 0, "", {{21, {1, 2, 3}}, {22, {4}}},
       (2 + 14 + 8 + 14 + 1 + 60 - 19) / 18 * 8},
      // Line 23's array claims 9 bytes where the value holds 1: the walk
      // ends before it.
      {"array past the value", [] {
         S436Bytes v = element436({{21, {1, 2}, 0}, {22, {4, 5}, 0}, {23, {6}, 0}});
         v[v.size() - 6] = 9;
         return frame436(v);
       }(), 0, "", {{21, {1, 2}}, {22, {4, 5}}}, 0},
      {"count above the array", frame436(element436({{21, {1, 2, 3}, 2}})), 9,
       "payload sample count 3 > payload array element count 2\n", {}, 0},
      {"two elements", [&] { S436Bytes f = frame436(two); f[13] = 2; return f; }(), 9,
       "Got invalid SMPTE 436 Element Key\n", {}, 0},
      {"element number 2", [&] { S436Bytes f = frame436(two); f[15] = 2; return f; }(), 9,
       "Got invalid SMPTE 436 Element Key\n", {}, 0},
      {"value past the frame", [&] { S436Bytes f = frame436(two, 2, true, -1); f.resize(f.size() - 1); return f; }(),
       9, "", {}, 0},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    S436Bytes frame = k.frame;
    S436Bytes user(1024, 0xAB);
    S436Run run = run436(frame, true, user);
    EXPECT_EQ(run.code, k.code) << run.text;
    EXPECT_EQ(run.text, k.text);
    if (k.code != 0) continue;
    unsigned space = 0;
    EXPECT_EQ(packetsOf(user, run.bytes, &space), k.packets);
    if (k.space) {
      EXPECT_EQ(space, k.space);
    }
  }
}

// The packets as an ANC line stores them: with their checksum.
S436Packets withChecksums(S436Packets packets) {
  for (auto& p : packets) {
    unsigned sum = 0;
    for (unsigned char c : p.second) sum += c;
    p.second.push_back(static_cast<unsigned char>(sum));
  }
  return packets;
}

TEST(S436mClipData, InsertionKeepsTheFrameWhole) {
  S436Packets const packets = {{9, cdp436()}, {300, {0x41, 0x05, 0x02, 0x08, 0x09}}};
  S436Bytes const old = element436({{21, {1, 2, 3}, 0}});
  struct Case {
    char const* what;
    S436Bytes frame;
    S436Packets in;
    int code;
    std::string text;
  };
  S436Bytes const equal = element436({{9, withChecksums(packets)[0].second, 0}, {300, withChecksums(packets)[1].second, 0}});
  // Packets come without their checksum and are stored with it. The old
  // value is 19 bytes, the new one 44: after the key the frame holds 4 +
  // 19 + 20 + F bytes with a fill of F zeros, of which the new element
  // takes 4 + 44 and its fill the rest (F - 5).
  Case const cases[] = {
      {"4-byte length and a fill", frame436(old), packets, 0, ""},
      {"short length and a fill", frame436(old, 2, false, 60), packets, 0, ""},
      {"room for no fill at all", frame436(old, 2, true, 5), packets, 0, ""},
      {"no packets", frame436(old), {}, 0, ""},
      {"no fill, same length", frame436(equal, 2, true, -1), packets, 0, ""},
      {"packets brought with their checksum", frame436(old), withChecksums(packets), 0, ""},
      {"no fill, other length", frame436(old, 2, true, -1), packets, 9,
       "gap in frame, MXF fill not available!  Smpte 436m wrapped data size 44b != frame data space 19b\n"},
      {"too little room", frame436(old, 2, true, 0), packets, 9,
       "frame space too small!  Required 44b, available 39b\n"},
      {"a fill of 18 bytes", frame436(old, 2, true, 23), packets, 9, ""},
      {"a fill of 19 bytes", frame436(old, 2, true, 24), packets, 9, ""},
      {"an empty packet", frame436(old), {{9, {}}}, 9, "anc packet length (4b) < packet header size (4b) \n"},
      {"a packet without its data count", frame436(old), {{9, {0x61, 0x01}}}, 9,
       "anc packet of 2b, expected at least 3b (DID, SDID, data count)\n"},
      {"a packet whose count is not its data count", frame436(old), {{9, {0x61, 0x01, 0x04, 1, 2}}}, 9,
       "anc packet of 5b, expected 7b, or 8b with its checksum (data count 4)\n"},
      {"bad key", [&] { S436Bytes f = frame436(old); f[14] = 3; return f; }(), packets, 9, ""},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    S436Bytes frame = k.frame;
    S436Bytes in = neutralFrame(k.in);
    S436Run run = run436(frame, false, in);
    EXPECT_EQ(run.code, k.code) << run.text;
    if (!k.text.empty()) {
      EXPECT_EQ(run.text, k.text);
    }
    if (k.code != 0) {
      EXPECT_EQ(frame, k.frame);
      EXPECT_EQ(run.bytes, 0u);
      continue;
    }
    EXPECT_EQ(run.bytes, in.size());
    EXPECT_TRUE(wholeItems(frame));
    S436Bytes user(1024, 0);
    run = run436(frame, true, user);
    ASSERT_EQ(run.code, 0) << run.text;
    unsigned space = 0;
    // Every packet read back has its checksum.
    EXPECT_EQ(packetsOf(user, run.bytes, &space), k.in.empty() ? S436Packets() : withChecksums(packets));
  }

  // Line element headers refuse what a 436M line cannot say.
  unsigned char bytes[32];
  ByteBuffer out(bytes, sizeof bytes, ByteBuffer::BufferEmpty);
  struct Header {
    unsigned line, count;
    std::string text;
  } const headers[] = {
      {0, 1, "invalid line number 0\n"},
      {1126, 1, "invalid line number 1126\n"},
      {9, 0, "invalid payload sample count 0\n"},
  };
  for (Header const& h : headers) {
    OpResult r = S436mClipData::write436mPktHdr(out, h.line, vexmar8BitLumaFrameWrapped, h.count);
    EXPECT_EQ(textOf(r), h.text);
    EXPECT_EQ(out.getAlloc(), 0u);
  }
  ByteBuffer small(bytes, 13, ByteBuffer::BufferEmpty);
  OpResult r = S436mClipData::write436mPktHdr(small, 9, vexmar8BitLumaFrameWrapped, 1);
  EXPECT_EQ(r.getCode(), 9);
  r.discard();
}

// The diagnostic dumps: every line of an element with its payload rows,
// the warnings for an element that holds fewer lines than it says, and one
// line element's payload.
TEST(S436mClipData, DumpsShowTheElementAndItsPayload) {
  S436Bytes element = element436({{9, cdp436(), 0}, {10, {0x41, 0x05, 0x01, 0x08}, 6}});
  {
    vxtest::LogCapture log;
    S436m_ex::FrameElementHeader view(element.data(), static_cast<unsigned>(element.size()));
    S436mClipData::frameDump(&view, true);
    std::string const text = log.bare();
    EXPECT_NE(text.find("SMPTE 436m Frame\n  Number of lines 2\n"), std::string::npos) << text;
    EXPECT_EQ(vxtest::countOf(text, "payload {"), 2u) << text;
    EXPECT_NE(text.find("61 01 04 96 69 10 20"), std::string::npos) << text;
    EXPECT_NE(text.find("41 05 01 08 ee ee"), std::string::npos) << text;
    EXPECT_EQ(text.find("WARN"), std::string::npos) << text;
  }
  {
    // Three lines said, two there; payloads not shown.
    S436Bytes said3 = element436({{9, cdp436(), 0}, {10, {0x41, 0x05, 0x01, 0x08}, 0}}, 3);
    vxtest::LogCapture log;
    S436m_ex::FrameElementHeader view(said3.data(), static_cast<unsigned>(said3.size()));
    S436mClipData::frameDump(&view, false);
    std::string const text = log.bare();
    EXPECT_EQ(vxtest::countOf(text, "payload {"), 0u) << text;
    EXPECT_NE(text.find("WARN:  Found 2 lines of data, expected 3 lines\n"), std::string::npos) << text;
  }
  {
    // Nothing for an element that does not decode.
    vxtest::LogCapture log;
    unsigned char one = 0;
    S436m_ex::FrameElementHeader view(&one, 1);
    S436mClipData::frameDump(&view, true);
    S436mClipData::frameDump(nullptr, true);
    EXPECT_EQ(log.bare(), "");
  }
  {
    vxtest::LogCapture log;
    S436m_ex::FrameElementHeader view(element.data(), static_cast<unsigned>(element.size()));
    ASSERT_TRUE(view.decode());
    S436m_ex::FrameElementValue& line = view.getFrameElementValue();
    ASSERT_TRUE(line.decode());
    S436mClipData::printPayload(&line);
    std::string const text = log.bare();
    EXPECT_NE(text.find("Size of payload array = 7\nPayload:"), std::string::npos) << text;
    EXPECT_NE(text.find("61 01 04 96 69 10 20"), std::string::npos) << text;
  }
}

}  // namespace
