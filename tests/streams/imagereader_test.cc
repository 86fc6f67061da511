/*
 * Reads and writes a scatter/gather list, a plain buffer or a file as one run of bytes, through a
 * cursor that can stand inside a byte. Each ImageReader test builds a reader over local memory,
 * moves the cursor by seeking or by earlier calls, and checks values chosen to show byte order and
 * section crossings. Successive calls share that cursor, so the statements in a test depend on
 * their order. The FileImageReader tests do the same on temporary files.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "streams/fileimagereader.h"
#include "streams/imagereader.h"
#include "vxtest.h"

using vxtest::captured;
using vxtest::contains;

TEST(ImageReader, ReadsAcrossSections) {
  // The split after three bytes puts the 32-bit read from offset 1 across both sections: 11 12
  // from a, 13 14 from b, low byte first. ReadBe then takes 15 16 with the high byte first.
  unsigned char a[3] = {0x10, 0x11, 0x12}, b[5] = {0x13, 0x14, 0x15, 0x16, 0x17};
  simpleSgl_s l[] = {{a, 3}, {b, 5}};
  ImageReader r(l, 2, false);
  ASSERT_TRUE(r.IsValid());
  EXPECT_EQ(r.GetNumBytes(), 8u);
  EXPECT_TRUE(r.Seek(1, 0, true));
  EXPECT_EQ(r.ReadUint32(), 0x14131211u);
  unsigned short s = 0;
  EXPECT_TRUE(r.ReadBe(&s));
  EXPECT_EQ(s, 0x1516);
  unsigned within = 9;
  // Offset 4 is one byte into b, since a covers offsets 0 to 2. GetBlock at offset 2 reports a
  // length of 1 because it counts only the bytes contiguous within that section, not the six left
  // in the list.
  EXPECT_EQ(r.GetSection(4, &within), &l[1]);
  EXPECT_EQ(within, 1u);
  unsigned len = 0;
  EXPECT_EQ(r.GetBlock(2, &len), a + 2);
  EXPECT_EQ(len, 1u);
  EXPECT_TRUE(r.Seek(8, 0, true));          // the end is a position
  unsigned bits = 1;
  EXPECT_EQ(r.GetOffset(&bits), 8u);
  EXPECT_EQ(bits, 0u);
  unsigned char c;
  EXPECT_FALSE(r.ReadRaw(&c));
  EXPECT_EQ(r.ReadUint8(), 0);
  std::string out = captured([&] { EXPECT_FALSE(r.Seek(9, 0, true)); });
  EXPECT_TRUE(contains(out, "ImageReader::Seek: bad offset 9\n")) << out;

  unsigned char blk[8];
  EXPECT_TRUE(r.ReadBlockAtOffset(0, blk, 8));
  EXPECT_EQ(blk[7], 0x17);
  EXPECT_TRUE(r.Seek(2, 0, true));
  unsigned char want[] = {0x12, 0x13, 0x14, 0x15};
  EXPECT_TRUE(r.BlocksMatch(want, 4));
  EXPECT_FALSE(r.BlocksMatch(want, 4));
  EXPECT_FALSE(r.ReadBlock(blk, 3));        // runs out after 2
}

TEST(ImageReader, BitFieldsAndOffsets) {
  unsigned char d[] = {0xA5, 0x3C, 0xFF};
  ImageReader r(d, 3);
  unsigned v = 0, bits = 9;
  // Bits come out most significant first. A5 3C is 101 00101 00111100, so 3 bits give 5 and the
  // next 13, which cross a byte boundary, give 53C.
  EXPECT_TRUE(r.ReadBits(3, &v));
  EXPECT_EQ(v, 5u);
  EXPECT_TRUE(r.ReadBits(13, &v));
  EXPECT_EQ(v, 0x53Cu);
  EXPECT_EQ(r.GetOffset(&bits), 2u);
  EXPECT_EQ(bits, 0u);
  EXPECT_TRUE(r.ReadBits(4, &v));
  EXPECT_EQ(v, 15u);
  EXPECT_EQ(r.GetOffset(&bits), 2u);
  EXPECT_EQ(bits, 4u);
  EXPECT_TRUE(r.ReadBits(0, &v));
  EXPECT_EQ(v, 0u);
  bool flag = false;
  EXPECT_TRUE(r.Read(&flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(r.Flush());
  EXPECT_TRUE(r.Seek(0, 4, true));           // seeking into a byte skips its first bits
  unsigned char c = 0;
  EXPECT_TRUE(r.Read(&c));
  EXPECT_EQ(c, 0x53);
}

TEST(ImageReader, MessagesAndMasking) {
  unsigned char d[4] = {};
  // Each case runs twice on a newly set list, first printing and then masked. The EXPECT_FALSE
  // inside two of the lambdas holds in both runs: masking hides the text but not the failed
  // result.
  struct Case {
    const char* text;
    std::function<void(ImageReader&)> run;
  } cases[] = {
      {"ImageReader::Seek: bad offset 5\n", [](ImageReader& r) { r.Seek(5, 0, true); }},
      {"ImageReader::ReadBits: too many bits (33)\n",
       [](ImageReader& r) { unsigned v; EXPECT_FALSE(r.ReadBits(33, &v)); }},
      {"ImageReader::WritePriv: eof\n",
       [](ImageReader& r) { unsigned char s[6] = {}; EXPECT_FALSE(r.Write(s, 6)); }},
  };
  for (const Case& c : cases) {
    ImageReader r(d, 4);
    EXPECT_TRUE(contains(captured([&] { c.run(r); }), c.text)) << c.text;
    r.SetSgList(d, 4);
    r.MaskErrorMessages(true);
    EXPECT_FALSE(contains(captured([&] { c.run(r); }), c.text)) << c.text;
  }
  ImageReader r;
  std::string out = captured([&] { EXPECT_FALSE(r.SetSgList(nullptr, 0, false)); });
  EXPECT_TRUE(contains(out, "ImageReader::InitCurrentSection: empty sgl\n")) << out;
  EXPECT_FALSE(r.IsValid());
  ImageReader none(0u);
  EXPECT_FALSE(none.IsValid());
}

TEST(ImageReader, WritesInPlace) {
  unsigned char d[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ImageReader r(d, 8);
  // The last argument of Seek is true ahead of reads and false ahead of writes throughout the
  // ImageReader tests. Bit 2 of byte 1 is the third from the top, so four zero bits turn 11111111
  // into 11000011.
  EXPECT_TRUE(r.Seek(1, 2, false));
  EXPECT_TRUE(r.WriteBits(4, 0x0));
  EXPECT_TRUE(r.FlushWrite());
  EXPECT_EQ(d[1], 0xC3);                    // only the third to sixth bits changed
  EXPECT_EQ(d[0], 0xFF);
  EXPECT_EQ(d[2], 0xFF);
  // The value lands in those bits, most significant first, over zeros too.
  unsigned char z[3] = {};
  ImageReader zr(z, 3);
  EXPECT_TRUE(zr.Seek(1, 2, false));
  EXPECT_TRUE(zr.WriteBits(4, 0xA));
  EXPECT_TRUE(zr.FlushWrite());
  EXPECT_EQ(z[1], 0x28);                    // 00 1010 00
  EXPECT_EQ(z[0], 0x00);
  EXPECT_EQ(z[2], 0x00);

  alignas(4) unsigned char w[8] = {};
  simpleSgl_s l[] = {{w, 4}, {w + 4, 4}};
  ImageReader s(l, 2, false);
  // Plain writes store the low byte first and the Be forms the high byte first, so after the first
  // three writes w holds 1 to 8 in order. The list is then full and WriteUint8 must fail.
  EXPECT_TRUE(s.WriteUint32(0x04030201));   // exactly 4 bytes left in the section
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[3], 4);
  EXPECT_TRUE(s.WriteUint16Be(0x0506));
  EXPECT_TRUE(s.WriteUint16(0x0807));
  EXPECT_EQ(w[4], 5);
  EXPECT_EQ(w[7], 8);
  EXPECT_FALSE(s.WriteUint8(9));
  EXPECT_TRUE(s.Seek(0, 0, false));
  EXPECT_TRUE(s.WriteUint32Be(0x0A0B0C0D));
  EXPECT_EQ(w[0], 0x0A);
  EXPECT_TRUE(s.Write(static_cast<unsigned char>(0xEE), 3));
  EXPECT_EQ(w[6], 0xEE);
  EXPECT_TRUE(s.Seek(0, 0, false));
  // No FlushWrite is needed: 4 + 16 + 4 bits end on a byte boundary, giving 12 34 56. The two-byte
  // write starts half way through byte 0, so each of its bytes is split over two.
  EXPECT_TRUE(s.WriteBits(4, 0x1));
  unsigned char two[2] = {0x23, 0x45};
  EXPECT_TRUE(s.Write(two, 2));            // bytes go through the bit path
  EXPECT_TRUE(s.WriteBits(4, 0x6));
  EXPECT_EQ(w[0], 0x12);
  EXPECT_EQ(w[1], 0x34);
  EXPECT_EQ(w[2], 0x56);
}

TEST(ImageReader, CopiesBetweenReadersAndDumps) {
  std::vector<unsigned char> src(40);
  std::iota(src.begin(), src.end(), 1);
  // Source and destination are cut at different places, 7, 0, 20 and 13 bytes against 15 and 25,
  // so the copy has to cross boundaries on both sides and step over an empty element.
  simpleSgl_s parts[] = {{src.data(), 7}, {src.data() + 7, 0}, {src.data() + 7, 20}, {src.data() + 27, 13}};
  ImageReader from(parts, 4, false);
  std::vector<unsigned char> dst(40), dst2(40);
  simpleSgl_s dparts[] = {{dst.data(), 15}, {dst.data() + 15, 25}};
  ImageReader to(dparts, 2, false);
  EXPECT_TRUE(to.Write(&from, 0, from.GetNumBytes()));
  EXPECT_EQ(dst, src);
  ImageReader to2(dst2.data(), 40);
  EXPECT_TRUE(to2.Write(parts, 4, 5, 30));
  EXPECT_EQ(dst2[0], 6);
  EXPECT_EQ(dst2[29], 35);

  ImageReader window;
  EXPECT_TRUE(window.SetSgList(parts, 4, 5, 10));
  EXPECT_EQ(window.GetNumBytes(), 10u);
  EXPECT_EQ(window.GetNumberSections(), 3u);   // the empty element inside the window stays
  EXPECT_EQ(window.ReadUint8(), 6);

  EXPECT_TRUE(from.Seek(3, 0, true));
  // The request for 100 bytes stops at the 40 there are: one row of 32 and one of 8, with no row
  // at 0040. It starts from offset 0 although the cursor is at 3.
  std::string out = captured([&] { from.DumpBytes(100, 0); });
  EXPECT_TRUE(contains(out, "0000: 01 02 03 04 05 06 07 08-09")) << out;
  EXPECT_TRUE(contains(out, "0020: 21 22 23 24 25 26 27 28\n")) << out;
  EXPECT_FALSE(contains(out, "0040")) << out;
  EXPECT_EQ(from.ReadUint8(), 4);          // the cursor is restored

  ImageReader pairs(2u, src.data(), 2u, src.data() + 10, 3u);
  EXPECT_TRUE(pairs.IsValid());
  EXPECT_EQ(pairs.GetNumBytes(), 5u);
  EXPECT_EQ(pairs.ReadUint32(), 0x0C0B0201u);
}

TEST(FileImageReader, WindowsOverALargeFile) {
  vxtest::TempDir dir;
  std::string path = dir / "three.bin";
  const size_t size = 3u << 20;
  std::vector<unsigned char> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 7 + (i >> 11));
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(data.data(), 1, size, f);
  fclose(f);

  FileImageReader r(path.c_str());
  ASSERT_TRUE(r.IsValid());
  const unsigned long long mib = 1u << 20;
  EXPECT_TRUE(r.Seek(mib - 2, 0));
  unsigned v = 0;
  EXPECT_TRUE(r.ReadBe(&v));                // straddles the first window's end
  EXPECT_EQ(v, (unsigned(data[mib - 2]) << 24) | (unsigned(data[mib - 1]) << 16) |
                   (unsigned(data[mib]) << 8) | data[mib + 1]);
  EXPECT_EQ(r.GetOffset(nullptr), mib + 2);
  // Starting at bit 3 of the last byte leaves five bits, the low ones that 0x1F keeps. The end is
  // not reached until they are read.
  EXPECT_TRUE(r.Seek(size - 1, 3));
  unsigned char c = 0;
  EXPECT_FALSE(r.AtEndOfFile());
  unsigned five = 0;
  EXPECT_TRUE(r.ReadBits(5, &five));
  EXPECT_EQ(five, data[size - 1] & 0x1Fu);
  EXPECT_TRUE(r.AtEndOfFile());
  EXPECT_FALSE(r.Read(&c));
  EXPECT_FALSE(r.Seek(size + 1, 0));

  FileImageReader missing((dir / "absent.bin").c_str());
  EXPECT_FALSE(missing.IsValid());
}

TEST(FileImageReader, OffsetsBeyondFourGiB) {
  vxtest::TempDir dir;
  std::string path = dir / "sparse.bin";
  // The part of the file that is never written reads as zeros. An offset cut to 32 bits would land
  // at 1 GiB - 4, inside that hole, and give 0 instead of 01020304.
  const unsigned long long size = 5ull << 30;
  int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  unsigned char tail[4] = {1, 2, 3, 4};
  bool made = ftruncate(fd, size) == 0 && pwrite(fd, tail, 4, size - 4) == 4;
  close(fd);
  if (!made) GTEST_SKIP() << "no sparse file support here";

  FileImageReader r(path.c_str());
  ASSERT_TRUE(r.IsValid());
  EXPECT_TRUE(r.Seek(size - 4, 0));
  unsigned v = 0;
  EXPECT_TRUE(r.ReadBe(&v));
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(r.GetOffset(nullptr), size);
  EXPECT_TRUE(r.AtEndOfFile());
  EXPECT_TRUE(r.Seek(size - 8, 0));
  unsigned long long w = 0;
  EXPECT_TRUE(r.ReadBe(&w));
  EXPECT_EQ(w, 0x01020304ull);
  vxtest::captureStdout();
  EXPECT_TRUE(r.Seek(size - 4, 0));
  EXPECT_TRUE(r.PrintBytes(2, 4, 16));
  std::string out = vxtest::capturedStdout();
  EXPECT_TRUE(contains(out, "  01 02 03 04 ")) << out;
}

// There is no device bus here: a list handed over in bus addresses (as a
// caller that feeds an I/O processor converts it) reads the same bytes as
// the host's own list, and writes land in the host's buffer.
TEST(ImageReader, BusAddressesAreHostAddresses) {
  unsigned char a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
  simpleSgl_s host[] = {{a, 4}, {b, 4}};
  simpleSgl_s bus[] = {{a, 4}, {b, 4}};
  // Only bus is converted, in place; host stays as the reference. Offset 2 then makes each reader
  // cross from a to b.
  ASSERT_TRUE(convertSglMemAddrToPciAddr(bus, 2));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(bus[i].start, host[i].start);
  ImageReader viaHost(host, 2, false), viaBus(bus, 2, true);
  ASSERT_TRUE(viaBus.IsValid());
  EXPECT_EQ(viaBus.GetNumBytes(), 8u);
  unsigned fromHost = 0, fromBus = 0;
  ASSERT_TRUE(viaHost.Seek(2, 0, true) && viaBus.Seek(2, 0, true));
  ASSERT_TRUE(viaHost.ReadBe(&fromHost) && viaBus.ReadBe(&fromBus));
  EXPECT_EQ(fromBus, 0x03040506u);
  EXPECT_EQ(fromBus, fromHost);
  ASSERT_TRUE(viaBus.Seek(7, 0, false));
  EXPECT_TRUE(viaBus.WriteUint8(0x80));
  EXPECT_EQ(b[3], 0x80);
}
