// SMPTE 328 ANC packets in the picture user data of one MPEG-2 picture made
// by ffmpeg, with user-data blocks laid out by hand: extraction of the
// elements' packets, the refused payloads, and the region an insertion
// rebuilds in place.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clipdata/mpegclipdata.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "codecs/mpeg2/mpeges.h"
#include "vxtest.h"

using namespace clipdatatest;

namespace {

typedef std::vector<unsigned char> Bytes;

// One ANC data element of raw payload bytes, packed 22 data bits to a
// marker bit, with a closing marker.
std::string ancElement(unsigned line, Bytes const& payload, unsigned field = 0) {
  std::string bits;
  unsigned groups = 0;
  for (size_t u = 0; u < payload.size(); u += 22) {
    size_t const n = payload.size() - u < 22 ? payload.size() - u : 22;
    bool const last = u + 22 >= payload.size();
    unsigned const g = last ? static_cast<unsigned>((n * 8 + 21) / 22) : 8;
    std::string ub;
    for (size_t i = 0; i < 22; ++i) {
      unsigned char const b = i < n ? payload[u + i] : 0xFF;
      for (int k = 7; k >= 0; --k) ub += (b >> k & 1) ? '1' : '0';
    }
    for (unsigned k = 0; k < g; ++k) bits += "1" + ub.substr(22 * k, 22);
    groups += g;
  }
  bits += "1";
  while (bits.size() % 8) bits += "0";
  std::string out;
  out += '\x07';
  out += static_cast<char>(field << 6 | line >> 8);
  out += static_cast<char>(line & 0xFF);
  out += static_cast<char>(groups >> 8);
  out += static_cast<char>(groups & 0xFF);
  for (size_t i = 0; i < bits.size(); i += 8) out += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
  return out;
}

Bytes flagged(Bytes const& packet) {
  Bytes p = {0x00, 0xFF, 0xFF};
  p.insert(p.end(), packet.begin(), packet.end());
  unsigned sum = 0;
  for (unsigned char c : packet) sum += c;
  p.push_back(static_cast<unsigned char>(sum));
  return p;
}

std::string const kSmpteHeader("\x00\x00\x01\xB2\x00\x01", 6);

Bytes firstPictureOf(std::string const& es) {
  size_t end = es.size();
  bool slices = false;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    unsigned char const code = static_cast<unsigned char>(es[i + 3]);
    if (code >= 0x01 && code <= 0xAF) slices = true;
    else if (slices && (code == 0x00 || code == 0xB3 || code == 0xB8)) {
      end = i;
      break;
    }
  }
  return Bytes(es.begin(), es.begin() + static_cast<long>(end));
}

// The first picture of ffmpeg's stream, without user data.
Bytes const& base() {
  static Bytes const b = firstPictureOf(vxtest::readFile(dataClips().plainEs));
  return b;
}

Bytes pictureWith(std::string const& region) {
  std::string const pic = addBeforeSlices(std::string(reinterpret_cast<char const*>(base().data()), base().size()), region);
  return Bytes(pic.begin(), pic.end());
}

struct Frame {
  int code;
  std::string text;
  Bytes out;          // the neutral bytes produced, or the frame after insertion
  unsigned used;
};

Frame carry(Bytes frame, bool extract, Bytes user = Bytes(4096, 0)) {
  static CClipFile clip(false);
  unsigned const capacity = static_cast<unsigned>(user.size());
  MpegClipData data(clip, FrameDataRequest("pic", 0, 0, 1, vxPlrClipDataVanc, extract, user.data(), capacity));
  data.setVideoFormat(vxVidFmt525i2997);
  unsigned char* bytes = new unsigned char[frame.size()];
  memcpy(bytes, frame.data(), frame.size());
  data.setFrameBuffer(bytes);
  data.setFrameBufferSize(static_cast<unsigned>(frame.size()));
  OpResult r = data.accessFrameData(0, static_cast<unsigned>(frame.size()));
  int const code = r.getCode();
  Frame f{code, textOf(r), {}, extract ? data.getVexmarDataBufferSize() : data.getNBytesInserted()};
  if (extract) f.out.assign(user.begin(), user.begin() + f.used);
  else f.out.assign(data.getFrameBuffer(), data.getFrameBuffer() + frame.size());
  return f;
}

TEST(MpegClipData, ExtractsEveryPacketOfTheElements) {
  ASSERT_TRUE(dataClips().ok);
  Bytes const cdp = cdpLikePacket();
  Bytes const small = {0x41, 0x05, 0x01, 0x08};
  Bytes two = flagged(cdp);
  Bytes const second = flagged(small);
  two.insert(two.end(), second.begin(), second.end());
  Bytes badFlag = flagged(cdp);
  badFlag[1] = 0xFE;
  struct Case {
    char const* what;
    std::string region;
    int code;
    std::vector<std::string> texts;
    std::vector<std::pair<unsigned, Bytes>> packets;
  };
  std::string const failed = "failed to transcode smpte328 payload to vexmar neutral vanc\n";
  Case const cases[] = {
      {"two packets in one element", kSmpteHeader + ancElement(21, two), 0, {}, {{21, cdp}, {21, small}}},
      {"a field-2 line is taken as it stands", kSmpteHeader + ancElement(284, flagged(cdp), 1), 0, {}, {{284, cdp}}},
      {"no ANC data", std::string(), 0, {}, {}},
      {"payload without the data flag", kSmpteHeader + ancElement(21, badFlag), 9,
       {"incorrect smpte291 ancillary data packet\n", failed}, {}},
      {"payload of 6 bytes or fewer", kSmpteHeader + ancElement(21, {0x00, 0xFF, 0xFF, 0x61, 0x01}), 9, {failed}, {}},
      {"line above 1125", kSmpteHeader + ancElement(1126, flagged(cdp)), 9, {failed}, {}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Frame f = carry(pictureWith(c.region), true);
    EXPECT_EQ(f.code, c.code);
    for (std::string const& t : c.texts) EXPECT_NE(f.text.find(t), std::string::npos) << f.text;
    if (c.code != 0) continue;
    Bytes const& b = f.out;
    ASSERT_GE(b.size(), 6u);
    EXPECT_EQ(b[0], 0x26);
    EXPECT_EQ(static_cast<unsigned>(b[2] << 8 | b[3]), b.size());
    size_t at = 6;
    for (auto const& p : c.packets) {
      ASSERT_LE(at + 4 + p.second.size(), b.size());
      EXPECT_EQ(ClipData::getLineNumber(&b[at]), p.first);
      EXPECT_EQ(static_cast<unsigned>(b[at + 2] << 8 | b[at + 3]), p.second.size() + 4);
      EXPECT_EQ(Bytes(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at + 4 + p.second.size())), p.second);
      at += 4 + p.second.size();
    }
    EXPECT_EQ(at, b.size());
  }
}

TEST(MpegClipData, InsertionRebuildsTheRegionInPlace) {
  ASSERT_TRUE(dataClips().ok);
  Bytes const cdp = cdpLikePacket();
  // A/53 data with two constructs and 4 bytes behind the marker; a SMPTE
  // 328 block with a timecode element; a block with an ANC element; other
  // user data; zero stuffing.
  auto ga94 = [](unsigned char flags) {
    return std::string("\x00\x00\x01\xB2GA94\x03", 9) + static_cast<char>(flags) +
           std::string("\xFF\xFC\x94\x2C\xFD\x80\x80\xFF\x11\x22\x33\x44", 12);
  };
  Bytes tcBlock(64, 0);
  {
    MpegEs w(tcBlock.data(), static_cast<unsigned>(tcBlock.size()));
    VxTcData tc;
    tc.Zero();
    tc.SetTime(1, 2, 3, 4, false, false);
    ASSERT_TRUE(w.WriteTimecodeSmpte328(&tc, seiIdTimecode1));
    w.FlushWrite();
    tcBlock.resize(w.GetOffset(nullptr));
  }
  std::string const timecode(tcBlock.begin(), tcBlock.end());
  std::string const anc = kSmpteHeader + ancElement(21, flagged(cdp)) + std::string(40, '\0');
  std::string const other("\x00\x00\x01\xB2XYZW1234", 12);
  for (unsigned char flags : {0x42, 0x62}) {
    SCOPED_TRACE(static_cast<int>(flags));
    std::string const head = ga94(flags);
    Bytes const frame = pictureWith(head + timecode + anc + other);
    Frame got = carry(frame, true);
    ASSERT_EQ(got.code, 0) << got.text;
    unsigned const room = got.out[4] << 8 | got.out[5];
    // Freed: the ANC element, its emptied block's header and the stuffing,
    // and without additional data the 4 bytes behind the marker.
    unsigned const ancBytes = static_cast<unsigned>(anc.size());
    EXPECT_EQ(room, ancBytes + (flags & 0x20 ? 0u : 4u));

    // Insert one packet on a field-2 line.
    Bytes const pkt = {0x41, 0x05, 0x02, 0x0A, 0x0B};
    Bytes user = {0x26, 0x04, 0x00, 0x0F, 0x00, 0x00, 0x11, 0xC1, 0x00, 0x09};
    user.insert(user.end(), pkt.begin(), pkt.end());
    Frame put = carry(frame, false, user);
    ASSERT_EQ(put.code, 0) << put.text;
    EXPECT_EQ(put.used, user.size());
    Bytes const& edited = put.out;
    ASSERT_EQ(edited.size(), frame.size());
    // Everything before the region and from the slice on is unchanged.
    std::string const e(edited.begin(), edited.end()), f(frame.begin(), frame.end());
    size_t const start = f.find(head);
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(e.substr(0, start), f.substr(0, start));
    size_t const slice = start + head.size() + timecode.size() + anc.size() + other.size();
    EXPECT_EQ(e.substr(slice), f.substr(slice));
    // The kept blocks in order, then the new block, then zeros.
    std::string const keptHead = flags & 0x20 ? head : head.substr(0, head.size() - 4);
    std::string const kept = keptHead + timecode + other;
    EXPECT_EQ(e.substr(start, kept.size()), kept);
    std::string const block = e.substr(start + kept.size(), 6);
    EXPECT_EQ(block, kSmpteHeader);
    // The new element carries field flag 1 for line 284 of 525 lines.
    EXPECT_EQ(static_cast<unsigned char>(e[start + kept.size() + 7]) >> 6, 1u);
    Frame back = carry(edited, true);
    ASSERT_EQ(back.code, 0) << back.text;
    ASSERT_GE(back.out.size(), 6u + 4 + pkt.size());
    EXPECT_EQ(ClipData::getLineNumber(&back.out[6]), 284u);
    EXPECT_EQ(Bytes(back.out.begin() + 10, back.out.begin() + 10 + static_cast<long>(pkt.size())), pkt);
    EXPECT_EQ(e.back(), f.back());
  }

  // No user data at all: no room, and an insertion is refused.
  Bytes const bare = base();
  Frame none = carry(bare, true);
  ASSERT_EQ(none.code, 0) << none.text;
  EXPECT_EQ(none.out[4] << 8 | none.out[5], 0);
  Bytes empty = {0x26, 0x04, 0x00, 0x06, 0x00, 0x00};
  Frame refused = carry(bare, false, empty);
  EXPECT_EQ(refused.code, 9);
  EXPECT_EQ(refused.text, "Failed insert: New Smpte328 data requires 6b, available space in frame is 0b\n");
  EXPECT_EQ(refused.out, bare);
}

}  // namespace
