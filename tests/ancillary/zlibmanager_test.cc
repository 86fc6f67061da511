// The one-shot inflater and the small value operations.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codecs/avc/avces.h"
#include "codecs/mpeg4/mpeg4parse.h"
#include "gxf/packets/gxfsearch.h"
#include "mxf/klv/mxftypes.h"
#include "codecs/common/valueops.h"
#include "audio/zlibmanager.h"

namespace {

// A path buffer as the file layer hands one to the value operations.
struct PathBuf : CharBufferView {
  explicit PathBuf(char* b) { buf = b; }
};

// A record allocated with room for its label's text behind it.
class LabelledRecord : public TrailingStorage<LabelledRecord> {
public:
  static unsigned stringStorageSize(MxfTypes::KnownLabel) { return 64; }
};

typedef std::vector<unsigned char> Bytes;

// "gzip -n -9" of two lines of text (68 bytes): the plain 10-byte header.
const unsigned char kGzipN[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x73, 0xcc, 0x4b, 0xce, 0xcc,
    0xc9, 0x49, 0x2c, 0xaa, 0x54, 0x48, 0x49, 0x2c, 0x49, 0xd4, 0x51, 0xc8, 0xcc, 0x4b, 0xcb,
    0x49, 0x2c, 0x49, 0x4d, 0x51, 0x48, 0xad, 0x48, 0x4c, 0x2e, 0xc9, 0xa9, 0xd4, 0xe3, 0x72,
    0x24, 0xa8, 0x02, 0x00, 0x37, 0x11, 0x13, 0x6a, 0x44, 0x00, 0x00, 0x00};
const char kText[] = "Ancillary data, inflated exactly.\nAncillary data, inflated exactly.\n";

// "gzip -9" of a file named k_name.txt holding "x": the header stores the
// name, which the inflater does not skip.
const unsigned char kGzipNamed[] = {0x1f, 0x8b, 0x08, 0x08, 0x59, 0x56, 0x1e, 0x6b, 0x02, 0x03, 0x6b,
                                    0x5f, 0x6e, 0x61, 0x6d, 0x65, 0x2e, 0x74, 0x78, 0x74, 0x00, 0xab,
                                    0x00, 0x00, 0x83, 0x16, 0xdc, 0x8c, 0x01, 0x00, 0x00, 0x00};

// A gzip member of data made with zlib's own gzip writer (no name, mtime 0).
Bytes gzipOf(Bytes const& data) {
  z_stream zs = {};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(ZlibManagerTest, InflatesAGzipMemberExactly) {
  const unsigned size = sizeof kText - 1;
  ZlibManager owned(sizeof kGzipN, kGzipN, size, nullptr);
  ASSERT_NE(owned.getOutput(), nullptr);
  EXPECT_EQ(memcmp(owned.getOutput(), kText, size), 0);
  EXPECT_EQ(owned.getOutputSize(), size);
  EXPECT_TRUE(owned.inflate());   // the stored result

  Bytes random(100000);
  std::mt19937 rng(3);
  for (unsigned char& b : random) b = static_cast<unsigned char>(rng());
  Bytes gz = gzipOf(random);
  ASSERT_EQ(gz[3], 0);   // no name, no extra field
  Bytes out(random.size());
  ZlibManager caller(static_cast<unsigned>(gz.size()), gz.data(), static_cast<unsigned>(out.size()),
                     out.data());
  ASSERT_TRUE(caller.inflate());
  EXPECT_EQ(caller.getOutput(), out.data());
  EXPECT_EQ(out, random);
}

TEST(ZlibManagerTest, WrongSizesAndShortInputFail) {
  const unsigned size = sizeof kText - 1;
  struct Case {
    char const* name;
    unsigned inSize;
    const unsigned char* in;
    unsigned outSize;
  } const cases[] = {
      {"one byte too few", sizeof kGzipN, kGzipN, size - 1},
      {"one byte too many", sizeof kGzipN, kGzipN, size + 1},
      {"input below the header", 9, kGzipN, size},
      {"no input", 0, kGzipN, size},
      {"null input", sizeof kGzipN, nullptr, size},
      {"header only", 10, kGzipN, size},
      {"cut deflate data", 30, kGzipN, size},
      {"a stored name", sizeof kGzipNamed, kGzipNamed, 1},
  };
  for (Case const& c : cases) {
    // Exact heap copies, so a read past the input is reported.
    std::unique_ptr<unsigned char[]> in;
    if (c.in) {
      in.reset(new unsigned char[c.inSize ? c.inSize : 1]);
      memcpy(in.get(), c.in, c.inSize);
    }
    ZlibManager m(c.inSize, in.get(), c.outSize, nullptr);
    EXPECT_FALSE(m.inflate()) << c.name;
    EXPECT_EQ(m.getOutput(), nullptr) << c.name;
    EXPECT_FALSE(m.inflate()) << c.name;
  }
}

TEST(AncValueOpsTest, StringsAndFractions) {
  char dst[8];
  memset(dst, '#', sizeof dst);
  EXPECT_EQ(pstrncpy(dst, "abcdef", 4), dst);
  EXPECT_STREQ(dst, "abc");
  memset(dst, '#', sizeof dst);
  pstrncpy(dst, "abcdef", 1);
  EXPECT_STREQ(dst, "");
  pstrncpy(dst, "ab", 8);
  EXPECT_STREQ(dst, "ab");
  memset(dst, '#', sizeof dst);
  pstrncpy(dst, "abcdef", 0);   // no room at all: nothing written
  EXPECT_EQ(dst[0], '#');

  struct Fraction {
    uint32_t num, den;
    int value;
  } const fractions[] = {{30000, 1001, 29}, {25, 1, 25}, {1, 2, 0}, {7, 0, 0}};
  for (Fraction const& f : fractions) EXPECT_EQ(static_cast<int>(FractionValue{f.num, f.den}), f.value);

  char path[] = "/media/clip";
  PathBuf pb(path);
  EXPECT_EQ(static_cast<char*>(pb), path);
  ExpiryTime never;
  unsigned char raw[sizeof never];
  memcpy(raw, &never, sizeof raw);
  EXPECT_EQ(sizeof raw, 7u);
  for (unsigned char b : raw) EXPECT_EQ(b, 0);
}

// A delete-expression calls the class's usual operator delete, which is
// right for storage from its placement operator new; GCC without
// optimisation warns when it sees both in one function, so the delete has
// a function of its own.
void releaseRecord(LabelledRecord* p) { delete p; }

TEST(AncValueOpsTest, ElementHolders) {
  ElemValue<unsigned char, 3> a(9), b;
  EXPECT_EQ(static_cast<unsigned char>(a), 9);
  EXPECT_EQ(static_cast<unsigned char>(b), 3);
  EXPECT_FALSE(a.isAssigned());
  EXPECT_FALSE(b.isAssigned());
  a = b;   // assigned from another holder, itself never assigned
  EXPECT_TRUE(a.isAssigned());
  EXPECT_EQ(static_cast<unsigned char>(a), 3);

  AvcParse::ElemValue<Profile_idc, profileMain> profile;
  AvcParse::ElemValue<Profile_idc, profileMain> high(profileHigh);
  profile = high;
  EXPECT_EQ(static_cast<Profile_idc>(profile), profileHigh);
  EXPECT_TRUE(profile.isAssigned());
  ElemValue<bool, false> flag(true);
  EXPECT_TRUE(static_cast<bool>(flag));

  Mpeg4Parse::DataElem<4, unsigned, 5u> elem;
  EXPECT_EQ(static_cast<unsigned>(elem), 5u);
  elem.value = 11;
  EXPECT_EQ(static_cast<unsigned>(elem), 11u);

  GxfTypes::ScanResult scan;
  OpResult& r = scan;
  EXPECT_EQ(&r, &scan.result);
  EXPECT_TRUE(static_cast<bool>(r));

  LabelledRecord* record = new (MxfTypes::keyUnknown) LabelledRecord;
  memset(reinterpret_cast<unsigned char*>(record) + sizeof(LabelledRecord), 'x',
         LabelledRecord::stringStorageSize(MxfTypes::keyUnknown));
  releaseRecord(record);
}

}  // namespace
