// MPEG-2 picture user data to a 436M ANC frame element: an ffmpeg-made
// picture given ancillary data items by hand (ffmpeg writes none), each
// packet of a line up to 31 one line element, padded to 4 bytes; and the
// refusals, with destinations sized exactly so that a stray write shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copier/derived/anctranslations.h"
#include "copier/derived/essencetranslations.h"
#include "vxtest.h"

using namespace EssenceTranslations;

namespace {

typedef std::vector<unsigned char> UserDataBytes;  // apart from the library's UdBytes (userdata/udbytes.h)

// MSB-first bits.
struct UdBitWriter {
  void put(unsigned value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      if (used % 8 == 0) bytes.push_back(0);
      if (value >> i & 1u) bytes.back() |= static_cast<unsigned char>(0x80u >> (used % 8));
      ++used;
    }
  }
  void align() {
    while (used % 8) put(0, 1);
  }
  UserDataBytes bytes;
  unsigned used = 0;
};

struct UdItem {
  unsigned fieldBits;   // 0: field 1, 1: field 2
  unsigned line;
  unsigned char did, sdid;
  UserDataBytes words;
  bool badFlag = false;
};

// One ancillary data item: data id 7, field, line, group count, then the
// flag and packet in groups of a marker bit and 22 data bits (fill bits 1),
// a closing marker and zero bits to the byte.
void putUdItem(UdBitWriter& w, UdItem const& item) {
  UserDataBytes packet = {static_cast<unsigned char>(item.badFlag ? 0x01 : 0x00), 0xFF, 0xFF, item.did, item.sdid,
                    static_cast<unsigned char>(item.words.size())};
  packet.insert(packet.end(), item.words.begin(), item.words.end());
  packet.push_back(0x5A);   // checksum, not checked
  unsigned const groups = static_cast<unsigned>((8 * packet.size() + 21) / 22);
  w.put(7, 8);
  w.put(item.fieldBits, 2);
  w.put(item.line, 14);
  w.put(groups, 16);
  for (unsigned g = 0; g < groups; ++g) {
    w.put(1, 1);
    for (unsigned b = 0; b < 22; ++b) {
      unsigned const bit = g * 22 + b;
      w.put(bit / 8 < packet.size() ? packet[bit / 8] >> (7 - bit % 8) & 1u : 1u, 1);
    }
  }
  w.put(1, 1);
  w.align();
}

// The picture with the items' user data before its first slice.
UserDataBytes pictureWith(std::string const& picture, std::vector<UdItem> const& items) {
  UserDataBytes out(picture.begin(), picture.end());
  if (items.empty()) return out;
  std::string const slice("\x00\x00\x01\x01", 4);
  size_t const at = picture.find(slice);
  EXPECT_NE(at, std::string::npos);
  UdBitWriter w;
  for (unsigned b : {0x00u, 0x00u, 0x01u, 0xB2u, 0x00u, 0x01u}) w.put(b, 8);
  for (UdItem const& item : items) putUdItem(w, item);
  out.insert(out.begin() + static_cast<long>(at), w.bytes.begin(), w.bytes.end());
  return out;
}

// The element the items of lines up to 31 make.
UserDataBytes expectedElement(std::vector<UdItem> const& items, unsigned size) {
  UserDataBytes out(2, 0);
  unsigned lines = 0;
  for (UdItem const& item : items) {
    if (item.line > 31) continue;
    unsigned const samples = static_cast<unsigned>(item.words.size()) + 3;
    unsigned const array = (samples + 3) / 4 * 4;
    UserDataBytes e = {static_cast<unsigned char>(item.line >> 8), static_cast<unsigned char>(item.line),
                 static_cast<unsigned char>(item.fieldBits ? 3 : 2), 4,
                 static_cast<unsigned char>(samples >> 8), static_cast<unsigned char>(samples),
                 0, 0, static_cast<unsigned char>(array >> 8), static_cast<unsigned char>(array),
                 0, 0, 0, 1, item.did, item.sdid, static_cast<unsigned char>(item.words.size())};
    e.insert(e.end(), item.words.begin(), item.words.end());
    e.resize(14 + array, 0);
    out.insert(out.end(), e.begin(), e.end());
    ++lines;
  }
  out[1] = static_cast<unsigned char>(lines);
  out.resize(size, 0);
  return out;
}

TEST(MpegUserDataTranslation, PacketsBecomeLineElements) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  vxtest::TempDir dir;
  std::string const path = dir / "one.m2v";
  vxtest::run("ffmpeg -nostdin -v error -f lavfi -i testsrc=s=64x64:r=25:d=0.04 -frames:v 1 -c:v mpeg2video "
              "-f mpeg2video '" + path + "'");
  std::string const picture = vxtest::readFile(path);
  ASSERT_NE(picture.find(std::string("\x00\x00\x01\x01", 4)), std::string::npos);

  UdItem const caption{0, 9, 0x61, 0x01, {0x96, 0x69, 0x49, 0x4F, 0x43}};
  UdItem const second{1, 21, 0x41, 0x05, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
  UdItem const high{0, 40, 0x60, 0x60, {0xAA, 0xBB}};
  UdItem bad = caption;
  bad.badFlag = true;
  std::vector<UdItem> const both = {caption, high, second};
  unsigned const fits = 2 + (14 + 8) + (14 + 16);
  struct Row {
    char const* name;
    std::vector<UdItem> items;
    unsigned dstSize;
    bool ok;
  } const rows[] = {
      {"two packets, one line skipped", both, fits + 20, true},
      {"exactly the room", both, fits, true},
      {"one byte short (the padding counts)", both, fits - 1, false},
      {"no user data", {}, 40, true},
      {"a bad flag", {bad}, 100, false},
      {"no room for the line count", both, 1, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    UserDataBytes const src = pictureWith(picture, row.items);
    UserDataBytes dst(row.dstSize, 0xEE);
    unsigned count = 99;
    FilterParam const param{MediaClipParam(), 0};
    bool const ok = mpegvTo436m(src.data(), dst.data(), static_cast<unsigned>(src.size()), &count, 0, 0, 0,
                                row.dstSize, param);
    ASSERT_EQ(ok, row.ok);
    if (!ok) continue;
    UserDataBytes const want = expectedElement(row.items, row.dstSize);
    EXPECT_EQ(dst, want);
    EXPECT_EQ(count, want[1]);
  }
}

}  // namespace
