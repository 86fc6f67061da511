// The VBI user data of GXF video frames: caption and line records laid out
// here byte by byte, alone and inside the first picture of an ffmpeg-made
// GXF file (located by ffprobe), ahead of its first slice.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "gxf/media/gxfvbireader.h"
#include "gxf_testutil.h"
#include "vxtest.h"

namespace gxfvbireader_test {

using gxftest::Bytes;
using Texts = std::vector<std::string>;

// 00 00 01 B2 is the MPEG-2 user data start code. The two bytes after it mark the records built
// here, and what follows them gives the record type.
Bytes const kUserData = {0x00, 0x00, 0x01, 0xB2, 0x73, 0x52};

// The left side is taken by value, so joining records never changes the operands.
Bytes operator+(Bytes a, Bytes const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Caption bytes as stored: low nibble | 0x80, then high nibble | 0x80.
Bytes ccRecord(std::vector<unsigned> cc) {
  // Type 0x07 holds four caption bytes in eight stored ones, so a full record is 16 bytes. For
  // example, 0x2C is stored as 8C 82. As every stored byte has its top bit set, captions can never
  // form a start code.
  Bytes b = kUserData + Bytes{0x21, 0x07};
  for (unsigned c : cc) {
    b.push_back(static_cast<unsigned char>(0x80 + c % 16));
    b.push_back(static_cast<unsigned char>(0x80 + c / 16));
  }
  return b;
}

// Neighbouring bytes differ by 3 modulo 256, so two zeros never meet and the data cannot imitate a
// start code. The seed tells the lines apart.
Bytes lineData(unsigned char seed, unsigned size = 720) {
  Bytes b(size);
  for (unsigned i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(seed + 3 * i);
  return b;
}

// flags: bits 0-1 the field, bit 2 luma.
Bytes lineRecord(unsigned line, unsigned flags, unsigned char seed, unsigned mark = 0x8553, unsigned size = 720) {
  // The head is 13 bytes: 6 of user data start, 2 of type, 2 of mark, 2 of line number and 1 of
  // flags. With 720 bytes of data a record takes 733.
  Bytes b = kUserData + Bytes{0x21, 0x06};
  gxftest::putBe(b, mark, 2);
  gxftest::putBe(b, line, 2);
  // 5 is field 1 with luma, 6 is field 2 with luma, and 2 is field 2 without it.
  b.push_back(static_cast<unsigned char>(flags));
  return b + lineData(seed, size);
}

// "line:first byte,last byte" per line delivered.
struct LineLog : VbiLinesReceiver {
  void ClearLines() override {
    ++clears;
    got.clear();
  }
  unsigned char* AllocateBuffer() override {
    // The limit is compared with the lines already logged: 1 refuses the buffer for the second
    // line. The default is a count that is never reached.
    if (got.size() == noBufferAt) return nullptr;
    // Growing the outer vector moves the inner ones without moving their bytes, so buffers handed
    // out earlier stay valid.
    store.emplace_back(720, 0);
    return store.back().data();
  }
  bool AddLine(unsigned char const* line, unsigned number, bool luma) override {
    // Reads the last byte as well, so a line must be delivered with all 720 bytes. A line without
    // luma would show a "c" after its number.
    got.push_back(vxtest::str(FormatStr("%u%s:%02x,%02x", number, luma ? "" : "c", line[0], line[719])));
    // The line is logged before the answer, so with stopAt at 2 the second line is still in the
    // log.
    return got.size() != stopAt;
  }
  unsigned clears = 0;
  size_t noBufferAt = ~size_t(0);
  size_t stopAt = ~size_t(0);
  std::vector<Bytes> store;
  Texts got;
};

// The text LineLog gives for a full line of the seed.
std::string lineText(unsigned line, unsigned char seed) {
  Bytes d = lineData(seed);
  return vxtest::str(FormatStr("%u:%02x,%02x", line, d[0], d[719]));
}

struct Decoded {
  bool ok = false;
  bool hasCc = false;
  Bytes cc;
  Texts field1, field2;
  bool linesOk1 = false, linesOk2 = false;
};

// Runs the whole reading sequence on one payload. Captions and lines are asked for even when
// Decode fails, so that a row can check what was kept from the records before the fault.
Decoded decode(Bytes const& payload) {
  GxfVbiReader r;
  simpleSgl_s sgl = initSgl_t(const_cast<unsigned char*>(payload.data()), static_cast<unsigned>(payload.size()));
  Decoded d;
  EXPECT_TRUE(r.SetSgList(&sgl, 1));
  d.ok = r.Decode();
  d.hasCc = r.HasCc();
  unsigned char cc[4];
  // The captions stay empty when GetCc fails, which is how rows without captions are told apart.
  if (r.GetCc(cc)) d.cc.assign(cc, cc + 4);
  LineLog a, b;
  d.linesOk1 = r.GetVbiLines(a, vxField1);
  d.linesOk2 = r.GetVbiLines(b, vxField2);
  // The receiver must be cleared exactly once for each walk.
  EXPECT_EQ(a.clears, 1u);
  d.field1 = a.got;
  d.field2 = b.got;
  return d;
}

TEST(GxfVbiReaderTest, DecodePayloads) {
  Bytes noCaptions = ccRecord({0x80, 0x80, 0x80, 0x80});   // 80 88 four times
  Bytes thirteen;
  for (unsigned line = 1; line <= 13; ++line) thirteen = thirteen + lineRecord(line, 5, static_cast<unsigned char>(line));
  Texts twelve;
  for (unsigned line = 1; line <= 12; ++line) twelve.push_back(lineText(line, static_cast<unsigned char>(line)));
  // An ATSC caption block and a GXF record of another type in between.
  Bytes atsc = Bytes{0x00, 0x00, 0x01, 0xB2, 'G', 'A', '9', '4', 0x03, 0xC1, 0xFF, 0xFC, 0x94, 0x2C};
  Bytes otherType = kUserData + Bytes{0x21, 0x08, 0x85, 0x53, 0x00, 0x0E, 0x05};

  // Decode fails only for a cut line head; a cut caption record is passed over. A line with too
  // little data gets through Decode and fails in GetVbiLines, after the lines before it were
  // delivered. Line numbers 1 to 31 count, and at most twelve line records are kept. Records
  // without luma, with both field bits set or with another mark are dropped.
  struct Row {
    char const* name;
    Bytes payload;
    bool ok;
    Bytes cc;   // empty: GetCc fails
    Texts field1, field2;
    bool linesOk2 = true;
  } rows[] = {
      {"caption head only", noCaptions, true, {0x80, 0x80, 0x80, 0x80}, {}, {}},
      {"captions and lines, ascending per field",
       ccRecord({0x94, 0x2C, 0x15, 0x7F}) + atsc + lineRecord(16, 6, 0x60) + lineRecord(14, 5, 0x40) + otherType +
           lineRecord(12, 6, 0x20) + lineRecord(18, 2, 0x11) + lineRecord(19, 7, 0x12) +
           lineRecord(20, 5, 0x13, 0x8554),
       true, {0x94, 0x2C, 0x15, 0x7F}, {lineText(14, 0x40)}, {lineText(12, 0x20), lineText(16, 0x60)}},
      {"no caption record", lineRecord(21, 5, 0x70), true, {}, {lineText(21, 0x70)}, {}},
      {"a later record for a line wins", lineRecord(15, 6, 1) + lineRecord(15, 6, 2) + lineRecord(15, 5, 3), true,
       {}, {lineText(15, 3)}, {lineText(15, 2)}},
      {"lines 0, 32 and 65535 ignored",
       lineRecord(31, 5, 9) + lineRecord(0, 5, 1) + lineRecord(32, 5, 2) + lineRecord(65535, 6, 3) +
           lineRecord(1, 6, 4),
       true, {}, {lineText(31, 9)}, {lineText(1, 4)}},
      {"a thirteenth record ignored", thirteen, true, {}, twelve, {}},
      {"a cut record head fails, earlier records stay",
       ccRecord({1, 2, 3, 4}) + lineRecord(10, 5, 0x33) + kUserData + Bytes{0x21, 0x06, 0x85, 0x53, 0x00}, false,
       {1, 2, 3, 4}, {lineText(10, 0x33)}, {}},
      {"a short last line", lineRecord(11, 6, 0x44) + lineRecord(13, 6, 0x55, 0x8553, 100), true, {}, {},
       {lineText(11, 0x44)}, false},
      {"a cut caption record", kUserData + Bytes{0x21, 0x07, 0x81, 0x88, 0x81}, true, {}, {}, {}},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Decoded d;
    // Nothing may be printed, not even for the payload that fails.
    std::string out = vxtest::captured([&] { d = decode(row.payload); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(d.ok, row.ok);
    EXPECT_EQ(d.cc, row.cc);
    EXPECT_EQ(d.field1, row.field1);
    EXPECT_EQ(d.field2, row.field2);
    EXPECT_TRUE(d.linesOk1);
    EXPECT_EQ(d.linesOk2, row.linesOk2);
  }
}

// The same reader is walked three times after one Decode, so delivering lines does not use them
// up.
TEST(GxfVbiReaderTest, ReceiverEndsTheWalk) {
  Bytes payload = lineRecord(9, 5, 1) + lineRecord(10, 5, 2) + lineRecord(11, 5, 3);
  simpleSgl_s sgl = initSgl_t(payload.data(), static_cast<unsigned>(payload.size()));
  GxfVbiReader r;
  ASSERT_TRUE(r.SetSgList(&sgl, 1));
  ASSERT_TRUE(r.Decode());
  LineLog stop;
  stop.stopAt = 2;
  // A receiver that wants no more lines ends the walk early, and that is still a success.
  EXPECT_TRUE(r.GetVbiLines(stop, vxField1));
  EXPECT_EQ(stop.got, (Texts{lineText(9, 1), lineText(10, 2)}));
  LineLog noBuffer;
  noBuffer.noBufferAt = 1;
  // A missing buffer is a failure, but the line delivered before it stays with the receiver.
  EXPECT_FALSE(r.GetVbiLines(noBuffer, vxField1));
  EXPECT_EQ(noBuffer.got, Texts{lineText(9, 1)});
  // Any field other than the first selects the second.
  LineLog both;
  EXPECT_TRUE(r.GetVbiLines(both, vxFieldBoth));
  // All records here are of field 1, so the second field is empty, which is no failure.
  EXPECT_EQ(both.got, Texts{});
}

// The writer's layout, byte for byte, and the reader gives it back.
TEST(GxfVbiReaderTest, WriteThenRead) {
  // Room for exactly one caption record of 16 bytes and three lines of 733, or 2215 bytes. The
  // fill of 0xCD makes any byte the writer leaves out show in the comparison.
  Bytes buffer(16 + 3 * (13 + 720), 0xCD);
  GxfVbiReader w(buffer.data(), static_cast<unsigned>(buffer.size()));
  ASSERT_TRUE(w.Reset());
  unsigned char const f2[2] = {0x15, 0x7F};
  // Only field 2 gets captions. The bytes of field 1 come out as 80 80, as the comparison below
  // expects.
  ASSERT_TRUE(w.SetCcData(vxField2, f2));
  Bytes l14 = lineData(0x40), l16 = lineData(0x60), l18 = lineData(0x11);
  ASSERT_TRUE(w.AddUvbiLine(vxField1, 14, l14.data(), 720, true));
  ASSERT_TRUE(w.AddUvbiLine(vxField2, 16, l16.data(), 720, true));
  ASSERT_TRUE(w.AddUvbiLine(vxField2, 18, l18.data(), 720, false));
  EXPECT_EQ(buffer, ccRecord({0x80, 0x80, 0x15, 0x7F}) + lineRecord(14, 5, 0x40) + lineRecord(16, 6, 0x60) +
                        lineRecord(18, 2, 0x11));
  // The buffer is full to the last byte, so even a line of one byte has no place.
  EXPECT_FALSE(w.AddUvbiLine(vxField1, 20, l18.data(), 1, true));   // no room left

  Decoded d = decode(buffer);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.cc, (Bytes{0x80, 0x80, 0x15, 0x7F}));
  EXPECT_EQ(d.field1, Texts{lineText(14, 0x40)});
  EXPECT_EQ(d.field2, Texts{lineText(16, 0x60)});
}

// In a real picture the records sit between the picture header and the
// first slice; a record after the first slice start code is not the
// picture's user data.
TEST(GxfVbiReaderTest, RecordsInAnFfmpegPicture) {
  std::string const path = gxftest::gxfFixture("pal");
  if (path.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  std::istringstream first(vxtest::run("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 "
                                       "-read_intervals %+#1 '" + path + "'"));
  unsigned long long pos = 0, size = 0;
  char comma = 0;
  // The size is read before the position, the reverse of the order in the request.
  first >> size >> comma >> pos;
  // Failed parsing leaves the size at zero, which this check catches before the file is cut.
  ASSERT_GT(size, 1000u);
  std::string file = vxtest::readFile(path);
  ASSERT_LE(pos + size, file.size());
  Bytes frame(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + size));

  // The untouched picture is the baseline: whatever is found later comes from the inserted
  // records.
  Decoded plain = decode(frame);
  EXPECT_TRUE(plain.ok);
  EXPECT_FALSE(plain.hasCc);
  EXPECT_EQ(plain.field1, Texts{});

  // This is the start code of slice 1, where the picture's headers and user data end.
  Bytes const slice = {0x00, 0x00, 0x01, 0x01};
  auto at = std::search(frame.begin(), frame.end(), slice.begin(), slice.end());
  ASSERT_NE(at, frame.end());
  size_t const sliceAt = static_cast<size_t>(at - frame.begin());
  Bytes records = ccRecord({0x94, 0x2C, 0x80, 0x80}) + lineRecord(21, 5, 0x10) + lineRecord(21, 6, 0x20);
  Bytes withRecords(frame.begin(), frame.begin() + static_cast<long>(sliceAt));
  withRecords = withRecords + records + Bytes(frame.begin() + static_cast<long>(sliceAt), frame.end()) +
                lineRecord(22, 5, 0x30);
  Decoded d = decode(withRecords);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.cc, (Bytes{0x94, 0x2C, 0x80, 0x80}));
  EXPECT_EQ(d.field1, Texts{lineText(21, 0x10)});
  EXPECT_EQ(d.field2, Texts{lineText(21, 0x20)});
}

}  // namespace gxfvbireader_test
