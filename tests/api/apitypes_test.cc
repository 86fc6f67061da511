// Names of the public enumeration values, the software version record, the
// classes of the essence kinds and the file type a new movie is made with.
#include <cstring>

#include "api/movieimpl.h"
#include "media/playertypes.h"
#include "vxtest.h"

namespace {

// Checks value names, version packing, essence classes, record sizes and the file type filter
// against tables of expected answers, mostly at the edges where a table ends. The name functions
// share one signature, so a single loop can call them through the pointer held in each row. The
// tests keep no state between them and need no open movie.
struct NameCase {
  char const* what;
  char const* (*fn)(uint32_t);
  uint32_t value;
  char const* name;
};

// Many rows come in pairs, the last named value and the first one past it: frame rate 8 is
// "23.976hz" and 9 is "unknown". Data types are not one run of numbers: 20 and 0xFF01 are both
// "reserved", while 21 and 0xFF00 are "unknown".
TEST(ApiTypes, NamesOfValuesAndOfValuesOutsideTheTables) {
  NameCase const cases[] = {
      {"access mode 3", &MovieImpl::accessModeName, 3, "read-write"},
      {"access mode 4", &MovieImpl::accessModeName, 4, "i"},
      {"wrap mode 4", &MovieImpl::wrapModeName, 4, "embedded_low_bitrate"},
      {"wrap mode 5", &MovieImpl::wrapModeName, 5, "unknown"},
      {"dirty mode 2", &MovieImpl::dirtyModeName, 2, "needs save"},
      {"dirty mode 3", &MovieImpl::dirtyModeName, 3, "unknown"},
      {"frame rate 8", &MovieImpl::frameRateName, 8, "23.976hz"},
      {"frame rate 9", &MovieImpl::frameRateName, 9, "unknown"},
      {"data type 19", &MovieImpl::dataTypeName, 19, "a72 afd"},
      {"data type 20", &MovieImpl::dataTypeName, 20, "reserved"},
      {"data type 0xFF01", &MovieImpl::dataTypeName, 0xFF01, "reserved"},
      {"data type 21", &MovieImpl::dataTypeName, 21, "unknown"},
      {"data type 0xFF00", &MovieImpl::dataTypeName, 0xFF00, "unknown"},
      {"essence 11", &MovieImpl::ziRozidTypeName, 11, "jpeg2000 video"},
      {"essence 23", &MovieImpl::ziRozidTypeName, 23, "display"},
      {"essence 24", &MovieImpl::ziRozidTypeName, 24, "unknown"},
      {"frame structure 3", &MovieImpl::vxFrameStructName, 3, "unknown"},
      {"sequence coding 1", &MovieImpl::vxSequenceCodingTypeName, 1, "non intracoded"},
      {"sample ratio 4", &MovieImpl::vxVideoSampleRatioName, 4, "4:4:4"},
      {"aspect 3", &MovieImpl::vxVideoAspectRatioName, 3, "other"},
      {"audio format 5", &MovieImpl::vxAudioFormatName, 5, "aac"},
      {"audio format 6", &MovieImpl::vxAudioFormatName, 6, "unknown"},
      {"sample coding 2", &MovieImpl::vxSampleCodingTypeName, 2, "intracoded partial"},
      {"sample coding 0xFFFFFFFF", &MovieImpl::vxSampleCodingTypeName, 0xFFFFFFFFu, "unknown"},
  };
  for (NameCase const& c : cases) EXPECT_STREQ(c.fn(c.value), c.name) << c.what;
}

TEST(ApiTypes, SoftwareVersionFromScalarAndDefault) {
  // The Scalar tag picks the constructor for a packed number. It holds one byte per field with the
  // major number on top, so 0x07030000 reads as 7, 3, 0, 0.
  VxSwVersion const v(0x07030000u, VxSwVersion::Scalar());
  EXPECT_EQ(v.getMajor(), 7u);
  EXPECT_EQ(v.getMinor(), 3u);
  EXPECT_EQ(v.getService(), 0u);
  EXPECT_EQ(v.getHotfix(), 0u);
  EXPECT_EQ(v.getScalar(), 0x07030000u);
  // A version made without arguments has all four bytes at 0xFF.
  EXPECT_EQ(VxSwVersion().getScalar(), 0xFFFFFFFFu);
  // Each field keeps its low 8 bits.
  EXPECT_EQ(VxSwVersion(0x107, 3, 0x1FF, 1).getScalar(), 0x0703FF01u);
}

// The classes are scattered over the numbers, not ranges: video is 1, 11 and 17 here, audio 2, 7
// and 19. A type may belong to none. 0x80000001 shares its low bits with video type 1 and still
// has no class, so the whole value must be compared.
TEST(ApiTypes, EssenceKindClasses) {
  struct Case {
    uint32_t type;
    bool video, audio, data;
  } const cases[] = {
      {0, false, false, false},  {1, true, false, false},   {2, false, true, false},
      {7, false, true, false},   {10, false, false, true},  {11, true, false, false},
      {12, false, false, false}, {13, false, false, false}, {15, false, false, true},
      {17, true, false, false},  {19, false, true, false},  {21, false, false, true},
      {22, false, false, false}, {23, false, false, false}, {24, false, false, false},
      {0x80000001u, false, false, false},
  };
  for (Case const& c : cases) {
    VxTrackInfo info;
    // Everything but the type is zero, so the answers can only come from the type.
    std::memset(&info, 0, sizeof info);
    info.type = static_cast<ZiRozidType>(c.type);
    EXPECT_EQ(vxTrackIsVideoType(info), c.video) << c.type;
    EXPECT_EQ(vxTrackIsAudioType(info), c.audio) << c.type;
    EXPECT_EQ(vxTrackIsDataType(info), c.data) << c.type;
  }
}

TEST(ApiTypes, RecordsStartEmptyAndVersionsSelectTheirSizes) {
  ZiRozidSummary s;
  s.type = static_cast<ZiRozidType>(1);
  s.rate = 2997;
  s.subGopLength = 3;
  ZiRozidSummary1 s1;
  EXPECT_EQ(s1.type, 0u);
  EXPECT_EQ(s1.height, 0u);
  // Non-zero sizes are put in first, so the zeros checked below must come from setFrom and not
  // from the constructor.
  s1.width = 720;
  s1.height = 486;
  s1.setFrom(s);
  EXPECT_EQ(s1.rate, 2997u);
  EXPECT_EQ(s1.subGopLength, 3u);
  EXPECT_EQ(s1.width, 0u);
  EXPECT_EQ(s1.height, 0u);
  // The argument is the record version and the answer its size in bytes. A changed field layout
  // that alters a size shows up here.
  EXPECT_EQ(vxTrackInfoSize(0), 60u);
  EXPECT_EQ(vxTrackInfoSize(1), 128u);
  EXPECT_EQ(vxTrackInfoSize(2), 132u);
  EXPECT_EQ(vxFrameInfoSize(1), 72u);
  EXPECT_EQ(vxFrameInfoSize(2), 80u);
}

TEST(ApiTypes, NewMovieFileTypePassesOnlyQuickTimeAndMxf) {
  // The range runs past the last public type, 26, so numbers outside the enumeration must also
  // become 0.
  for (uint32_t t = 0; t < 30; ++t) {
    uint32_t const want = t == 2 || t == 3 ? t : 0;
    EXPECT_EQ(static_cast<uint32_t>(MovieImpl::getMediaFileType(static_cast<ZiRozidFileType>(t))), want) << t;
  }
}

}  // namespace
