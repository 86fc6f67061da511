// The picture reader clip's decision list: coding label first, then the
// essence container; the D-10 rate rules, the chroma assumed for MPEG
// elementary streams, the scan from the frame layout, the AVC bit rate
// sources, and the pictures that are passed over.
#include <gtest/gtest.h>

#include <string>

#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxfdescmap_testutil.h"

namespace mxfpictmap_test {

using M = MxfTypes;
using mxfdescmap_test::MapMovie;

enum class Kind { generic, cdci, mpeg, rgba };

MxfPictDescNode* makeDesc(MxfSourcePkgNode* src, Kind kind) {
  switch (kind) {
    case Kind::generic: return new MxfPictDescNode(src, M::GenericPictureEssenceDescriptor, nullptr);
    case Kind::cdci: return new MxfYcDescNode(src);
    case Kind::mpeg: return new MxfMpegDescNode(src);
    case Kind::rgba: return new MxfRgbaDescNode(src);
  }
  return nullptr;
}

struct PictCase {
  char const* name;
  Kind kind;
  M::KnownLabel coding;     // keyUnknown: no coding item
  M::KnownLabel container;  // keyUnknown: no container item
  unsigned rateCode;        // octet 14 of the container label (0: as the dictionary has it)
  unsigned fixedSize;       // the lookup's bytes per edit unit
  M::Rational rate;
  int frameLayout;          // -1: no item
  unsigned bitRateItem;     // MPEG descriptor's item (0: none)
  unsigned avcSubRate;      // an AVC sub-descriptor's rate (0: none)
  // Expected.
  bool valid;
  MediaEncodingType encoding;
  unsigned bitrate, bitsPerUnit, maxBits;
  MediaVideoScanType scan;
  int chroma;               // -1: not checked (CDCI chroma is another rule's)
  // "": none of the mapping's messages; null: not checked (the CDCI chroma
  // decides whether one is assumed).
  char const* message;
  bool evtr;                // the object's style became evtr
};

M::Rational const k2997(30000, 1001), k25(25, 1);

// 125125 bytes a frame at 30000/1001 is exactly 30 Mb/s.
PictCase const kCases[] = {
    {"d10 coding, matching rate", Kind::cdci, M::kl1059, M::d10Map, 0, 125125, k2997, 1, 0, 0,
     true, encodingMpeg, 30000000, 1001000, 1401400, scanInterlaced, -1, "", true},
    {"d10 coding wins over measured rate", Kind::cdci, M::kl1059, M::d10Map, 0, 150000, k2997, 4, 0, 0,
     true, encodingMpeg, 30000000, 1001000, 1401400, scanInterlaced, -1,
     "/descmap/movie.mxf: encoded bitrate=35964035 inconsistent with picture coding=D-10,30mb,525/60, using 30000000\n",
     true},
    {"d10 coding 50mb at 25", Kind::mpeg, M::kl1054, M::d10Map, 0, 0, k25, 7, 0, 0,
     true, encodingMpeg, 50000000, 2000000, 2800000, scanUnknown, -1, "", true},
    {"d10 container, mpeg coding", Kind::mpeg, M::kl1061, M::d10Map, 1, 250000, k25, 1, 0, 0,
     true, encodingMpeg, 50000000, 2000000, 2000000, scanInterlaced, -1, "should be D10 constrained\n", true},
    {"d10 container, 30mb code, no coding", Kind::generic, M::keyUnknown, M::d10Map, 6, 0, k25, -1, 0, 0,
     true, encodingMpeg, 30000000, 0, 0, scanUnknown, 0,
     "/descmap/movie.mxf: pict coding is not defined, should be D10 constrained\n", true},
    {"d10 container, unknown rate code", Kind::mpeg, M::kl1061, M::d10Map, 9, 0, k25, -1, 0, 0,
     true, encodingMpeg, 0, 0, 0, scanUnknown, -1, "should be D10 constrained", true},
    {"mpeg es, 4:2:2 coding", Kind::generic, M::kl1069, M::mpegEsMap, 0, 0, k25, 0, 0, 0,
     true, encodingMpeg, 0, 0, 0, scanProgressive, chroma422,
     "/descmap/movie.mxf: assuming 4:2:2 based on picture coding=422P@HL Long GoP\n", false},
    {"mpeg es v1, main profile coding", Kind::generic, M::kl1065, M::mpegEsMapV1, 0, 0, k25, 1, 0, 0,
     true, encodingMpeg, 0, 0, 0, scanInterlaced, chroma420,
     "/descmap/movie.mxf: assuming 4:2:0 based on picture coding=MP@HL Long GoP\n", false},
    {"mpeg es, item rate", Kind::mpeg, M::kl1065, M::mpegEsMap, 0, 0, k25, -1, 18000000, 0,
     true, encodingMpeg, 18000000, 0, 0, scanUnknown, -1, nullptr, false},
    {"AVC label is mpeg4", Kind::cdci, M::AVC, M::avcNalMap, 0, 0, k25, -1, 0, 0,
     true, encodingMpeg4, 0, 0, 0, scanUnknown, -1, "", false},
    {"mpeg4 visual", Kind::cdci, M::kl1112, M::keyUnknown, 0, 4000, k25, -1, 0, 0,
     true, encodingMpeg4, 800000, 32000, 32000, scanUnknown, -1, "", false},
    {"AvcProxy is avc, measured rate", Kind::cdci, M::AvcProxy, M::avcNalMap, 0, 1000, k25, 5, 0, 0,
     true, encodingAvc, 200000, 8000, 8000, scanUnknown, -1, "", false},
    {"avc coding, vbe, item rate", Kind::mpeg, M::kl1128, M::avcNalMap, 0, 0, k25, -1, 9000000, 7000000,
     true, encodingAvc, 9000000, 0, 0, scanUnknown, -1, "", false},
    {"avc coding, vbe, sub-descriptor rate", Kind::cdci, M::kl1142, M::avcNalMap, 0, 0, k25, -1, 0, 7000000,
     true, encodingAvc, 7000000, 0, 0, scanUnknown, -1, "", false},
    {"dv container", Kind::cdci, M::keyUnknown, M::dvMap, 0, 144000, k25, 1, 0, 0,
     true, encodingDv, 28800000, 1152000, 1152000, scanInterlaced, -1, "", false},
    {"dnxhd container", Kind::cdci, M::kl1156, M::DnxHDMap, 0, 606208, k25, 0, 0, 0,
     true, encodingDnxhd, 121241600, 4849664, 4849664, scanProgressive, -1, "", false},
    {"jpeg2000 container", Kind::rgba, M::keyUnknown, M::jpeg2000Map, 0, 0, k25, -1, 0, 0,
     true, encodingJpeg2000, 0, 0, 0, scanUnknown, 0, "", false},
    {"avc byte stream, item rate", Kind::mpeg, M::keyUnknown, M::avcBsMap, 0, 0, k25, -1, 12000000, 0,
     true, encodingAvc, 12000000, 0, 0, scanUnknown, -1, "", false},
    {"avc nal, not mpeg, sub-descriptor rate", Kind::cdci, M::keyUnknown, M::avcNalMap, 0, 0, k25, -1, 0, 5000000,
     true, encodingAvc, 5000000, 0, 0, scanUnknown, -1, "", false},
    {"uncompressed container, mpeg descriptor", Kind::mpeg, M::keyUnknown, M::uncompMap, 0, 0, k25, -1, 6000000,
     0, true, encodingMpeg, 6000000, 0, 0, scanUnknown, -1, "", false},
    {"uncompressed CDCI is passed over", Kind::cdci, M::keyUnknown, M::uncompMap, 0, 1000, k25, 1, 0, 0,
     false, encodingUnknown, 0, 0, 0, scanUnknown, -1, "", false},
    {"d11 generic picture is passed over", Kind::generic, M::kl1052, M::d11Map, 0, 1000, k25, 1, 0, 0,
     false, encodingUnknown, 0, 0, 0, scanUnknown, -1, "", false},
    // A rate of 0/0 reads as 1/1: one frame a second of a 50 Mb/s coding;
    // the headroom product of such a unit passes 32 bits and wraps.
    {"rate 0/0", Kind::cdci, M::kl1054, M::d10Map, 0, 250000, M::Rational(0, 0), -1, 0, 0,
     true, encodingMpeg, 50000000, 50000000, static_cast<unsigned>(50000000ull * 140 % (1ull << 32)) / 100,
     scanUnknown, -1, "inconsistent", true},
};

TEST(MxfPictMapTest, DecisionList) {
  for (PictCase const& c : kCases) {
    SCOPED_TRACE(c.name);
    MapMovie movie(dataTypeVideo);
    MxfPictDescNode* desc = makeDesc(movie.src, c.kind);
    // The dictionary lacks some codings' labels: those go in as the label
    // id a file's label would read as.
    if (mxfdescmap_test::hasKey(c.coding)) {
      desc->setPictEsCoding(c.coding);
      EXPECT_EQ(c.coding, desc->getPictCoding());
    }
    if (c.container != M::keyUnknown) {
      M::ULPair label(c.container);
      if (c.rateCode) label.setOctet(14, c.rateCode);
      desc->setEsContainer(label);
    }
    if (c.frameLayout >= 0) desc->setFrameLayout(static_cast<unsigned char>(c.frameLayout));
    if (c.bitRateItem) static_cast<MxfMpegDescNode*>(desc)->setBitRate(c.bitRateItem);
    if (c.avcSubRate) (new MxfAvcSubDescNode(desc))->setBitRate(c.avcSubRate);
    movie.lookup->sampleSize = c.fixedSize;
    movie.setRate(c.rate);

    OpResult result = mxfdescmap_test::untouchedMark();
    std::string out = vxtest::captured([&] { movie.clip->mapPictDesc(*desc, c.coding, result); });

    EXPECT_EQ(c.valid, movie.clip->isValid());
    EXPECT_EQ(c.evtr, movie.obj->hasMxfStyle(mxfStyleEvtr));
    if (c.message && c.message[0]) {
      EXPECT_NE(std::string::npos, out.find(c.message)) << out;
    } else if (c.message) {
      EXPECT_EQ(std::string::npos, out.find("/descmap/movie.mxf:")) << out;
    }
    if (!c.valid) {
      // Passed over: no edit, no note, the caller's result as it was.
      EXPECT_EQ(42, result.getCode());
      EXPECT_EQ(encodingUnknown, movie.clip->getEncoding());
      result.discard();
      continue;
    }
    EXPECT_TRUE(result.success());
    EXPECT_EQ(c.encoding, movie.clip->getEncoding());
    EXPECT_EQ(c.bitrate, movie.clip->getBitrate());
    EXPECT_EQ(c.bitsPerUnit, movie.clip->getBitsPerUnit());
    EXPECT_EQ(c.maxBits, movie.clip->getMaxBitsPerSample());
    EXPECT_EQ(c.scan, movie.clip->getVscan());
    if (c.chroma >= 0) {
      EXPECT_EQ(c.chroma, static_cast<int>(movie.clip->getChroma()));
    }
    EXPECT_EQ(1u, movie.clip->getChannels());
    EXPECT_EQ(1u, movie.clip->getMinSamples());
    if (c.encoding == encodingJpeg2000) {
      EXPECT_EQ(sequenceIntra, movie.clip->MediaClipDesc::getSequenceCoding());
    }
    EXPECT_EQ(0u, movie.clip->getEdit(0)->getIn());
  }
}

// A clip the lookup factory gave no lookup has nothing to measure its
// samples with: it is passed over like an unsupported picture, never read
// through a missing lookup.
TEST(MxfPictMapTest, NoLookupIsPassedOver) {
  MapMovie movie(dataTypeVideo, false);
  auto* desc = new MxfYcDescNode(movie.src);
  desc->setPictEsCoding(M::kl1054);
  desc->setEsContainer(M::ULPair(M::d10Map));
  movie.setRate(k25);
  OpResult result = mxfdescmap_test::untouchedMark();
  movie.clip->mapPictDesc(*desc, desc->getPictCoding(), result);
  EXPECT_FALSE(movie.clip->isValid());
  EXPECT_EQ(42, result.getCode());
  result.discard();
}

}  // namespace mxfpictmap_test
