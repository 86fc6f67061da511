// The AVC lookups without a file: the slice-type parser on hand-made access
// units and its switch of an intra clip to long GOP, the picture coding
// label by profile, the descriptors of new AVC and AVC-Intra tracks, and the
// AVC-Intra record path and summary with and without the parameter-set
// block.
#include <gtest/gtest.h>

#include <string>

#include "codecs/avc/avcilibrary.h"
#include "mediaproperty.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxf/sets/smpte377subdesc.h"
#include "mxfavclookup_testutil.h"
#include "mxfrecord_testutil.h"
#include "vxtest.h"

namespace mxfavclookup_test {

using M = MxfTypes;
using namespace mxfavclookuptest;

// Holds the first active line of each field. Comparing the two as one value means a mismatch
// prints both numbers together.
struct Lines {
  int first, second;
  bool operator==(Lines const& o) const { return first == o.first && second == o.second; }
};
// Lets a failed EXPECT_EQ print the pair as (21,584); without a stream operator gtest would show
// only the raw bytes.
std::ostream& operator<<(std::ostream& os, Lines const& m) { return os << "(" << m.first << "," << m.second << ")"; }
// A descriptor without a line map reads as (-1,-1). That equals no row of the tables, where a
// progressive picture has 0 as its second line, so a missing map fails the comparison instead of
// crashing it.
Lines linesOf(MxfPictDescNode const& d) {
  M::VideoLineMap const* m = d.getVideoLineMap();
  return m ? Lines{m->get1stActiveField1(), m->get1stActiveField2()} : Lines{-1, -1};
}

// The text depends on the note alone, not on the type of the result: a result that carries no note
// reads "success".
std::string noteOf(OpResult const& r) { return r.getNote() ? vxtest::str(r.getNote()->toString()) : "success"; }

// Tag by which the tests read the depth straight from the descriptor's properties: 8 is expected
// for the AVC tracks and 10 for AVC-Intra.
constexpr unsigned kDepthTag = 0x3301;
// A class 100 1080 frame with and without its parameter-set block.
constexpr unsigned kWithBlock = 568832, kWithout = 568320;

}  // namespace mxfavclookup_test

TEST(MxfAvcLookupTest, ParserCodesAnAccessUnitByItsHighestRankingSlice) {
  using namespace mxfavclookup_test;
  // The explicit length is needed because the second byte is zero: built from the bare literal,
  // the string would end after one byte. This unit and the SEI below hold no slice, so the parser
  // has to step over them to reach one.
  std::string const sps = nalUnit(7, std::string("\x64\x00\x28\xAC", 4));
  std::string const sei = nalUnit(6, std::string("\x05\x10\xFF", 3));
  struct Case {
    char const* what;
    std::string data;
    M::ParsedValues bits;
    unsigned flags;   // 0x5A: untouched
  } const cases[] = {
      {"IDR I: a random-access point", sps + sliceNal(7, 5), M::parsedFlags, 0xC0},
      {"non-IDR I", sps + sliceNal(7, 1), M::parsedFlags, 0x40},
      {"I then P", sliceNal(2) + sliceNal(0), M::parsedFlags, 0x22},
      {"P then I", sliceNal(5) + sliceNal(7), M::parsedFlags, 0x22},
      {"P then B", sliceNal(0) + sliceNal(1), M::parsedFlags, 0x33},
      {"B then P", sliceNal(6) + sliceNal(5), M::parsedFlags, 0x33},
      {"B then I", sliceNal(1) + sliceNal(2), M::parsedFlags, 0x33},
      {"only SP and SI", sliceNal(3) + sliceNal(4) + sliceNal(8) + sliceNal(9), M::parsedNothing, 0x5A},
      {"SI then I", sliceNal(9) + sliceNal(2), M::parsedFlags, 0x40},
      {"slice type 10 and more", sliceNal(10) + sliceNal(30), M::parsedNothing, 0x5A},
      {"partition A, P", sliceNal(0, 2), M::parsedFlags, 0x22},
      {"auxiliary picture, B", sliceNal(1, 19), M::parsedFlags, 0x33},
      {"four-byte start codes", sei + sliceNal(2, 5, true) + sliceNal(1, 1, true), M::parsedFlags, 0x33},
      {"parameter sets and SEI only", sps + sei + nalUnit(8, "\xEE"), M::parsedNothing, 0x5A},
      {"a cut payload ends the walk", sliceNal(2) + nalUnit(1, "\x88"), M::parsedFlags, 0x40},
      {"no start code", std::string("\x12\x34\x00\x02\x55", 5), M::parsedNothing, 0x5A},
      {"empty", std::string(), M::parsedNothing, 0x5A},
  };
  // All cases share one clip and one lookup, so each expected value has to hold whatever access
  // unit was parsed before it.
  AvcMovie movie;
  H264& lookup = movie.writer<H264>();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AvcParsed const p = parseWith(lookup, c.data);
    EXPECT_EQ(c.bits, p.bits);
    EXPECT_EQ(c.flags, p.flags);
  }
  // Only the element's own bytes: a P slice past them is not read.
  std::string const iThenP = sliceNal(2) + sliceNal(0);
  AvcParsed const cut = parseWith(lookup, iThenP, 0x5A, sliceNal(2).size());
  EXPECT_EQ(M::parsedFlags, cut.bits);
  EXPECT_EQ(0x40u, cut.flags);
}

// The first P (or B) access unit of an intra clip makes it long-GOP and
// marks the element reordered with B anchors allowed; later ones change
// nothing more.
TEST(MxfAvcLookupTest, FirstPredictedFrameSwitchesAnIntraClipOnce) {
  using namespace mxfavclookup_test;
  AvcTree tree;
  AvcMovie movie;
  H264& lookup = movie.writer<H264>();
  // The same id registers the element, tells the lookup which element is its own and finds the
  // entry again for the checks. If the three differed, the marks would be looked for on the wrong
  // element.
  M::ElemId const id(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
  M::ElemInfoInit init(id, nullptr);
  init.label = M::picEsElem;
  // The element has to be in the index before the parser meets a P or B slice, since the switch to
  // long GOP also writes to its entry.
  ASSERT_TRUE(tree.ix->addElem(init, false));
  lookup.setElemId(id);
  lookup.setIndex(tree.ix);
  // The entry is read through this pointer after several parses; the test adds no other element in
  // the meantime.
  M::ElemInfoXtra* elem = tree.ix->getElemInfo(id);
  ASSERT_NE(nullptr, elem);

  // Set explicitly, because the switch under test starts from an intra clip.
  movie.clip->setSequenceCoding(sequenceIntra);
  EXPECT_EQ(M::parsedFlags, parseWith(lookup, sliceNal(7, 5)).bits);
  EXPECT_EQ(sequenceIntra, movie.clip->getSequenceCoding()) << "an I frame keeps the clip intra";
  EXPECT_FALSE(elem->reordered);
  EXPECT_EQ(M::parsedNothing, parseWith(lookup, sliceNal(3)).bits);
  EXPECT_EQ(sequenceIntra, movie.clip->getSequenceCoding()) << "SP slices do not count";

  EXPECT_EQ(0x22u, parseWith(lookup, sliceNal(2) + sliceNal(0)).flags);
  EXPECT_EQ(sequenceLongGop, movie.clip->getSequenceCoding());
  EXPECT_TRUE(elem->reordered);
  EXPECT_TRUE(elem->bAnchOk);

  // Once long-GOP, the element is left as it is.
  elem->reordered = elem->bAnchOk = false;
  // Both marks were cleared by hand just above, so a second run of the switch would show as a mark
  // that is true again. The flags of the access unit itself are still reported as usual.
  EXPECT_EQ(0x33u, parseWith(lookup, sliceNal(1)).flags);
  EXPECT_EQ(0x22u, parseWith(lookup, sliceNal(0)).flags);
  EXPECT_FALSE(elem->reordered);
  EXPECT_FALSE(elem->bAnchOk);
  EXPECT_EQ(sequenceLongGop, movie.clip->getSequenceCoding());
}

// The profile number selects one byte of the picture coding label. Numbers without an entry of
// their own, here 244 and 0, get the same byte as profile 66, which is 0x11.
TEST(MxfAvcLookupTest, ProfileChoosesTheCodingLabel) {
  using namespace mxfavclookup_test;
  struct Case {
    unsigned levelAndProfile;
    unsigned char profileByte;
  } const cases[] = {
      {66, 0x11}, {77, 0x20}, {88, 0x30}, {100, 0x40}, {110, 0x50}, {122, 0x60}, {144, 0x70},
      {244, 0x11}, {0, 0x11}, {0x2A0064, 0x40},   // the level above the low 16 bits is not the profile
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.levelAndProfile);
    // The static function is given the profile already masked, while the lookup below gets the
    // whole property and has to drop the level itself: 0x2A0064 leaves 0x64, which is 100, and so
    // byte 0x40.
    EXPECT_EQ(c.profileByte, MxfH264Lookup::profileByteOf(c.levelAndProfile & 0xFFFF));
    AvcMovie movie;
    H264& lookup = movie.writer<H264>();
    // The property has to be on the track before resetCodingType runs, as the label is derived
    // from it there.
    movie.track->setProperty(MediaPropertyList::LevelAndProfileProp(c.levelAndProfile));
    AvcTree tree;
    MxfYcDescNode desc(tree.src);
    lookup.resetCodingType(&desc);
    ASSERT_NE(nullptr, desc.getPictCodingUL());
    MxfMpegEsCoding const label(desc.getPictCodingUL());
    EXPECT_TRUE(label.isAvc());
    EXPECT_EQ(c.profileByte, label.getAvcProfile());
    // This octet stays 1 in each row, also for 0x2A0064, whose upper bits hold a level of 0x2A:
    // the level of the track does not reach the label.
    EXPECT_EQ(1u, desc.getPictCodingUL()->octet(15)) << "level";
    EXPECT_EQ(sequenceIntra, movie.clip->getSequenceCoding()) << "no P or B count";
  }
  // P or B counts make the clip long-GOP.
  AvcMovie movie;
  H264& lookup = movie.writer<H264>();
  // Only the B count is set here, and it is set before resetCodingType, the call that turns the
  // clip to long GOP.
  movie.track->setProperty(MediaPropertyList::BPictCountProp(2));
  AvcTree tree;
  MxfYcDescNode desc(tree.src);
  lookup.resetCodingType(&desc);
  EXPECT_EQ(sequenceLongGop, movie.clip->getSequenceCoding());
}

// The descriptor of a new variable-size AVC track: CDCI with an AVC
// sub-descriptor, or the proxy style's MPEG descriptor.
TEST(MxfAvcLookupTest, DescriptorOfANewAvcTrack) {
  using namespace mxfavclookup_test;
  struct Case {
    char const* what;
    MxfFormatStyle style;
    MediaVideoRate rate;
    unsigned width, height;
    bool mpeg;
    int layout;   // -1: none
    // Width over height in lowest terms: 1000 by 600 gives 5:3 and 320 by 240 gives 4:3. The 352
    // by 288 row is the exception, being described as 16:9 although its numbers reduce to 11:9.
    M::Rational aspect;
  } const cases[] = {
      {"25 Hz", mxfStyleGeneric, videoRate25, 1920, 1080, false, 1, M::Rational(16, 9)},
      {"59.94 Hz", mxfStyleGeneric, videoRate5994, 1280, 720, false, 0, M::Rational(16, 9)},
      {"24 Hz: no layout", mxfStyleGeneric, videoRate24, 320, 240, false, -1, M::Rational(4, 3)},
      {"CIF 16:9", mxfStyleGeneric, videoRate25, 352, 288, false, 1, M::Rational(16, 9)},
      {"reduced", mxfStyleGeneric, videoRate25, 1000, 600, false, 1, M::Rational(5, 3)},
      {"proxy", mxfStyleAmberfinProxy, videoRate2997, 640, 480, true, 0, M::Rational(4, 3)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Picture p;
    p.width = c.width;
    p.height = c.height;
    p.rate = c.rate;
    p.bitrate = 8000000;
    AvcMovie movie(p, c.style);
    movie.track->setProperty(MediaPropertyList::LevelAndProfileProp(100));
    // 0x102 is 258, too large for the one-byte property of the sub-descriptor, so the value read
    // back shows which part is kept: 2.
    movie.track->setProperty(MediaPropertyList::DecodeDelayProp(0x102));
    H264& lookup = movie.writer<H264>();
    AvcTree tree;
    MxfTrackSet set = tree.trackSet();
    // The capture has to be in place before createDescNode, because the 24 Hz row checks a message
    // logged during that call.
    vxtest::LogCapture log;
    MxfFileDescNode* made = lookup.createDescNode(*movie.clip, set);
    // This cast has to succeed for the proxy row as well, since the MPEG descriptor is also an
    // MxfYcDescNode. Which of the two kinds was made is therefore tested separately below.
    auto* desc = dynamic_cast<MxfYcDescNode*>(made);
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ(made, set.descriptor);
    EXPECT_EQ(c.mpeg, dynamic_cast<MxfMpegDescNode*>(made) != nullptr);
    EXPECT_EQ(c.width, desc->getStoredWidth());
    EXPECT_EQ(c.height, desc->getStoredHeight());
    EXPECT_EQ(c.width, desc->getDpyWidth());
    EXPECT_EQ(c.height, desc->getDpyHeight());
    EXPECT_EQ(8u, desc->getUint32(kDepthTag));
    EXPECT_EQ(c.aspect, desc->getAspectRatio());
    // A row with layout -1 has no layout to compare and checks the logged message instead, in
    // which the 24 Hz rate appears as 4.
    if (c.layout >= 0) EXPECT_EQ(c.layout, static_cast<int>(desc->getFrameLayout()));
    else EXPECT_TRUE(vxtest::contains(log.bare(), "unexpected frame rate 4")) << log.bare();
    ASSERT_NE(nullptr, desc->getEsContainerUL());
    EXPECT_EQ(M::ULPair(MxfAvcNalMap(MxfMpegMap::frameWrapped, 0)), *desc->getEsContainerUL());
    EXPECT_EQ(0x40u, MxfMpegEsCoding(desc->getPictCodingUL()).getAvcProfile());
    // The bit rate has a different home in each style: the MPEG descriptor holds it itself and has
    // no sub-descriptor, while the CDCI descriptor leaves it to its first sub-descriptor, together
    // with the decoding delay.
    if (c.mpeg) {
      auto* mpeg = dynamic_cast<MxfMpegDescNode*>(made);
      EXPECT_EQ(15u, mpeg->getMaxGop());
      EXPECT_EQ(8000000u, mpeg->getBitRate());
      EXPECT_EQ((Lines{15, 328}), linesOf(*mpeg));
      EXPECT_EQ(0u, desc->getSubDescCount());
    } else {
      auto* sub = dynamic_cast<MxfAvcSubDescNode*>(desc->getSubDesc(0u));
      ASSERT_NE(nullptr, sub);
      EXPECT_EQ(8000000u, sub->getBitRate());
      EXPECT_EQ(2u, sub->getUint8(M::avcDecodingDelay)) << "the low 8 bits of the decode delay";
    }
  }
}

// The MPEG descriptor of a new AVC-Intra track by class, rate and scan.
TEST(MxfAvcLookupTest, AvcIntraDescriptorByClassRateAndScan) {
  using namespace mxfavclookup_test;
  struct Case {
    char const* what;
    // The bit rate decides the class in these rows, and 100000000 is the lowest value here that
    // gives class 100: the row with 99999999 is described as class 50.
    Picture p;
    // Octets 14 and 15 of the picture coding label. The profile gives the class, 0x31 for 100 and
    // 0x21 for 50; the variant changes with raster, rate and scan, and is 0 for the 24p row.
    unsigned profile, variant;
    // Class 100 stores the full width and class 50 three quarters of it: 1440 for 1920 and 960 for
    // 1280. The height is that of one field when interlaced, so 1080 becomes 540.
    unsigned storedWidth, storedHeight;
    Lines lines;
    // Vertical chroma subsampling follows the class: 1 for class 100, which is 4:2:2, and 2 for
    // class 50, which is 4:2:0. The horizontal value is 2 for both.
    unsigned subV;
    // Set only in the class 50 rows, where the stored width is smaller than the picture's. The
    // interlaced row stores 1440 by 540 and displays 1920 by 540, so the display height is that of
    // a field too.
    unsigned dpyWidth, dpyHeight;   // 0: not set
  } const cases[] = {
      {"class 100 29.97i 1080", {1920, 1080, videoRate2997, scanInterlaced, 100000000}, 0x31, 1, 1920, 540,
       {21, 584}, 1, 0, 0},
      {"class 50 50p 720", {1280, 720, videoRate50, scanProgressive, 50000000}, 0x21, 9, 960, 720, {26, 0}, 2, 1280,
       720},
      {"class 100 25p 1080", {1920, 1080, videoRate25, scanProgressive, 100000000}, 0x31, 4, 1920, 1080, {42, 0}, 1, 0,
       0},
      {"class 50 25i 1080", {1920, 1080, videoRate25, scanInterlaced, 99999999}, 0x21, 2, 1440, 540, {21, 584}, 2,
       1920, 540},
      {"class 100 59.94p 720", {1280, 720, videoRate5994, scanProgressive, 110000000}, 0x31, 8, 1280, 720, {26, 0}, 1,
       0, 0},
      {"class 100 24p: variant 0", {1920, 1080, videoRate24, scanProgressive, 100000000}, 0x31, 0, 1920, 1080,
       {42, 0}, 1, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AvcTree tree;
    AvcMovie movie(c.p);
    AvcBs& lookup = movie.writer<AvcBs>();
    // Both init and setIndex come before createKlv, which needs the index to register the element
    // it describes.
    ASSERT_TRUE(lookup.init());
    lookup.setIndex(tree.ix);
    MxfTrackSet set = tree.trackSet();
    OpResult const res = lookup.createKlv(*movie.clip, set);
    ASSERT_TRUE(res) << noteOf(res);
    auto* desc = dynamic_cast<MxfMpegDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, desc);
    EXPECT_EQ(desc, set.descriptor);
    ASSERT_NE(nullptr, desc->getPictCodingUL());
    EXPECT_EQ(c.profile, desc->getPictCodingUL()->octet(14));
    EXPECT_EQ(c.variant, desc->getPictCodingUL()->octet(15));
    EXPECT_EQ(c.storedWidth, desc->getStoredWidth());
    EXPECT_EQ(c.storedHeight, desc->getStoredHeight());
    EXPECT_EQ(c.lines, linesOf(*desc));
    EXPECT_EQ(10u, desc->getUint32(kDepthTag));
    EXPECT_EQ(2u, desc->chromaSubH());
    EXPECT_EQ(c.subV, desc->chromaSubV());
    EXPECT_EQ(c.dpyWidth, desc->getDpyWidth());
    EXPECT_EQ(c.dpyHeight, desc->getDpyHeight());
    EXPECT_EQ(c.p.bitrate, desc->getBitRate());
    ASSERT_NE(nullptr, desc->getEsContainerUL());
    EXPECT_EQ(M::ULPair(MxfAvcBsMap(MxfMpegMap::clipWrapped, 1)), *desc->getEsContainerUL())
        << "the only element of the file is clip wrapped";
    // The element: constant size, indexed.
    M::ElemInfoXtra* elem = tree.ix->getElemInfo(lookup.getElemId());
    ASSERT_NE(nullptr, elem);
    EXPECT_EQ(M::alwaysCbe, elem->affinity);
    EXPECT_TRUE(elem->indexed);
  }
}

// The class of the coding label comes from the essence: its frame size and
// the SPS of the block it keeps, over what the clip describes (here a 4:2:2
// clip at a class 100 or class 50 bit rate); an essence whose frame size
// and SPS name different classes is refused with both.
TEST(MxfAvcLookupTest, AvcIntraClassFromTheEssence) {
  using namespace mxfavclookup_test;
  AvciDataLibrary& library = AvciDataLibrary::instance();
  // The size passed in selects the class of the parameter sets, 281088 for class 50 and 568832 for
  // class 100. The pointer starts six bytes into the library's data; nothing is copied here.
  unsigned char const* sps50 = library.getSPS_PPS_Data(scanInterlaced, 281088) + 6;
  unsigned char const* sps100 = library.getSPS_PPS_Data(scanInterlaced, kWithBlock) + 6;
  struct Case {
    char const* what;
    // The sources rank in this order: the frame size and the SPS first, the bit rate only when
    // neither is known. Frames of 281088 bytes thus give 0x21 even at 100000000 bits per second.
    unsigned bitrate, frameSize;
    unsigned char const* block;
    unsigned profile;   // 0: refused
    // The text expected in the note of a refusal. It gives the frame size without the block, so
    // frames handed over as 568832 bytes are reported as 568320.
    char const* why;
  } const cases[] = {
      {"class 50 frames, described as class 100", 100000000, 281088, nullptr, 0x21, nullptr},
      {"class 50 frames without the block", 100000000, 280576, nullptr, 0x21, nullptr},
      {"class 100 frames at a class 50 rate", 50000000, kWithout, nullptr, 0x31, nullptr},
      {"no frame yet, a class 50 SPS", 100000000, 0, sps50, 0x21, nullptr},
      {"no frame yet, a class 100 SPS", 50000000, 0, sps100, 0x31, nullptr},
      {"frames and SPS of class 100", 50000000, kWithBlock, sps100, 0x31, nullptr},
      {"nothing from the essence: the bit rate", 50000000, 0, nullptr, 0x21, nullptr},
      {"class 100 frames, a class 50 SPS", 100000000, kWithBlock, sps50, 0,
       "its 568320-byte frames are of class 100, its parameter sets of class 50"},
      {"nothing tells", 0, 0, nullptr, 0, "no frame size, parameter set, chroma, raster or bit rate tells it"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    AvcTree tree;
    Picture p;
    p.bitrate = c.bitrate;
    AvcMovie movie(p);
    // With the clip's chroma cleared, it cannot decide the class, and the rows depend on the frame
    // size, the SPS and the bit rate.
    movie.clip->setChroma(chromaNone);
    AvcBs& lookup = movie.writer<AvcBs>();
    ASSERT_TRUE(lookup.init());
    lookup.setIndex(tree.ix);
    // A size of 0 stands for an essence without a frame so far: update is skipped and createKlv
    // finds no frame size.
    if (c.frameSize) {
      ASSERT_TRUE(lookup.update(MediaOffsetSummary(c.frameSize, 0, 0, 0, false)));
    }
    // The block is handed over after the frame size and before createKlv, which compares the two;
    // a null pointer means the essence brought no SPS.
    lookup.getAvciBufHandler()->setEssenceBlock(c.block, false);
    MxfTrackSet set = tree.trackSet();
    OpResult const res = lookup.createKlv(*movie.clip, set);
    if (!c.profile) {
      // A refusal comes back as a warning with its reason in the note. The row ends here, as there
      // is no descriptor to check.
      EXPECT_EQ(OpResult::WarningType, res.getType()) << noteOf(res);
      EXPECT_TRUE(vxtest::contains(noteOf(res), c.why)) << noteOf(res);
      continue;
    }
    ASSERT_TRUE(res) << noteOf(res);
    auto* desc = dynamic_cast<MxfMpegDescNode*>(movie.clip->getMxfDesc());
    ASSERT_NE(nullptr, desc);
    ASSERT_NE(nullptr, desc->getPictCodingUL());
    EXPECT_EQ(c.profile, desc->getPictCodingUL()->octet(14));
    // The chroma has to follow the class found in the essence, not the bit rate of the clip, or
    // the label and the descriptor would contradict each other.
    EXPECT_EQ(c.profile == 0x21 ? 2u : 1u, desc->chromaSubV());
  }
}

// Without an indexer or a registered element there is nothing to describe.
TEST(MxfAvcLookupTest, AvcIntraDescriptorNeedsItsElement) {
  using namespace mxfavclookup_test;
  AvcTree tree;
  AvcMovie movie;
  AvcBs& lookup = movie.writer<AvcBs>();
  MxfTrackSet set = tree.trackSet();
  // The index is set but init is not called, which the tests that expect a descriptor do first.
  // The call then has to fail with code 1 and leave the clip without a descriptor.
  lookup.setIndex(tree.ix);
  OpResult const res = lookup.createKlv(*movie.clip, set);
  EXPECT_EQ(OpResult::WarningType, res.getType()) << noteOf(res);
  EXPECT_EQ(1, res.getCode());
  EXPECT_EQ(nullptr, movie.clip->getMxfDesc());
}

// The buffer handler by containment and mxfPreserveSPS; the summary handed
// over takes the handler's frame size and, for referenced essence, the
// base past or at the block.
TEST(MxfAvcLookupTest, SummaryFollowsTheBufferHandler) {
  using namespace mxfavclookup_test;
  struct Case {
    char const* what;
    MediaContainment containment;
    unsigned preserve;
    // A reference copy keeps the frame size it is handed, with or without the block, although the
    // handler's writing style is still to strip it.
    bool referenceCopy;
    unsigned size;
    bool ok;
    // Apart from reference copies, mxfPreserveSPS alone decides: 568320 when it is 0 and 568832
    // when it is 1, whichever of the two sizes is handed over.
    unsigned fixed;
    // Embedded essence keeps the offset of 4096 handed over. For referenced essence it is
    // replaced: by 512, the length of the block (568832 less 568320), when the frames are counted
    // without it, and by 0 when they include it.
    unsigned long long base;
  } const cases[] = {
      {"embedded: the block goes", containmentEmbedded, 0, false, kWithBlock, true, kWithout, 4096},
      {"embedded, preserved: the block stays", containmentEmbedded, 1, false, kWithout, true, kWithBlock, 4096},
      {"byRef: frames after the first lack it", containmentByRef, 0, false, kWithBlock, true, kWithout, 512},
      {"byRef, preserved", containmentByRef, 1, false, kWithout, true, kWithBlock, 0},
      {"byRef copy, with the block", containmentByRef, 0, true, kWithBlock, true, kWithBlock, 0},
      {"byRef copy, without", containmentByRef, 0, true, kWithout, true, kWithout, 512},
      {"no AVC-Intra size", containmentEmbedded, 0, false, 1000, false, 0, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // The setting and the containment below have to be in place before the writer is made, since
    // the styles of its buffer handler are checked right afterwards.
    vxtest::DebugValue preserve(mxfPreserveSPS, c.preserve);
    AvcMovie movie;
    movie.obj->setIntendedContainment(c.containment);
    AvcBs& lookup = movie.writer<AvcBs>();
    ASSERT_NE(nullptr, lookup.getAvciBufHandler());
    EXPECT_EQ(c.containment == containmentByRef ? AvciBufHandler::StyleByRef : AvciBufHandler::StyleEmbedded,
              lookup.getAvciBufHandler()->getAvciStyle());
    EXPECT_EQ(c.preserve ? AvciBufHandler::AddSpsPps : AvciBufHandler::StripSpsPps,
              lookup.getAvciBufHandler()->getWritingStyle());
    // Has to precede update, where the frame size and the base offset are worked out.
    lookup.setReferenceCopy(c.referenceCopy);
    vxtest::LogCapture log;
    OpResult const res = lookup.update(MediaOffsetSummary(c.size, 4096, 10, 0, false));
    EXPECT_EQ(c.ok, res.success()) << noteOf(res);
    // The failure stays with the lookup: after a size it cannot accept, isOk is false as well as
    // the returned result.
    EXPECT_EQ(c.ok, lookup.isOk());
    if (!c.ok) continue;
    EXPECT_EQ(c.fixed, lookup.getFixedSize());
    EXPECT_EQ(c.base, lookup.getBaseOffset());
    EXPECT_EQ(10u, lookup.getSummary().numSamples);
  }
}

// Recording into the file: each frame's size as it will be written; a size
// that is no AVC-Intra frame size stops the recording.
TEST(MxfAvcLookupTest, RecordedFramesTakeTheWrittenSize) {
  using namespace mxfavclookup_test;
  AvcTree tree;
  AvcMovie movie;
  movie.obj->setIntendedContainment(containmentEmbedded);
  AvcBs& lookup = movie.writer<AvcBs>();
  ASSERT_TRUE(lookup.init());
  lookup.setIndex(tree.ix);
  // The frame size has to be known before createKlv, because the element is registered with it,
  // less the 512 bytes of the block.
  ASSERT_TRUE(lookup.update(MediaOffsetSummary(kWithBlock, 0, 0, 0, false)));
  MxfTrackSet set = tree.trackSet();
  ASSERT_TRUE(lookup.createKlv(*movie.clip, set));
  M::ElemInfoXtra* elem = tree.ix->getElemInfo(lookup.getElemId());
  ASSERT_NE(nullptr, elem);
  EXPECT_EQ(kWithout, elem->size()) << "the registered size leaves the block out";

  SampleInfo info;
  info.setSize(1000);
  MediaSampleDesc sample;
  OpResult res;
  std::string const out = vxtest::captured([&] { EXPECT_FALSE(lookup.addSamples(MediaRecordReq(0, 1, info), sample, res)); });
  EXPECT_EQ(OpResult::WarningType, res.getType()) << noteOf(res);
  EXPECT_TRUE(vxtest::contains(noteOf(res), "no AVC-Intra frame size")) << noteOf(res);
  EXPECT_TRUE(res.getNote()->isHandled()) << "delivered at once";
  EXPECT_FALSE(lookup.isOk());
}

// Frames inside the file are placed without their block; referenced
// essence recorded without stream offsets starts sample 0 past the block
// (at the block with writing style 1).
TEST(MxfAvcLookupTest, RecordedFramesArePlacedByContainment) {
  using namespace mxfavclookup_test;
  struct Case {
    char const* what;
    MediaContainment containment;
    unsigned preserve;
    unsigned size;
    // The size after the handler has done its work: 568832 less 512 when the block is stripped,
    // 568320 plus 512 when it is added.
    unsigned written;
    unsigned long long offset0;   // ~0: not checked
  } const cases[] = {
      {"embedded, with the block", containmentEmbedded, 0, kWithBlock, kWithout, ~0ull},
      {"embedded, without", containmentEmbedded, 0, kWithout, kWithout, ~0ull},
      {"byRef, writing style 0", containmentByRef, 0, kWithBlock, kWithout, 512},
      {"byRef, writing style 0, frame without block", containmentByRef, 0, kWithout, kWithout, 512},
      {"byRef, writing style 1", containmentByRef, 1, kWithout, kWithBlock, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    vxtest::DebugValue preserve(mxfPreserveSPS, c.preserve);
    AvcMovie movie;
    movie.obj->setIntendedContainment(c.containment);
    AvcBs& lookup = movie.writer<AvcBs>();
    ASSERT_TRUE(lookup.init());
    // Each row starts from the size without the block, also those whose frame is then recorded
    // with it.
    ASSERT_TRUE(lookup.update(MediaOffsetSummary(kWithout, 0, 0, 0, false)));
    // A new file whose header the lookup builds.
    mxfrecordtest::Essence essence;
    // The recorder's essence is given the size the lookup is expected to report, so that both
    // describe the same frame.
    essence.units.push_back(std::string(c.written, 'v'));
    // Declared before the recorder, so that it is destroyed after it and the directory outlives
    // the file being written.
    vxtest::TempDir dir;
    OpResult made;
    mxfrecordtest::Recorder rec(dir / "avci.mxf", {{mxfrecordtest::kVideo, M::picEsElem, M::alwaysCbe, &essence}}, 0,
                                512, true, [&](mxfrecordtest::Recorder& r) {
                                  // The lookup works on the recorder's own index, header partition
                                  // and source package, so the element it registers belongs to the
                                  // file that is being recorded.
                                  lookup.setIndex(r.ix);
                                  MxfTrackSet set;
                                  set.partition = r.header;
                                  set.package = r.src;
                                  made = lookup.createKlv(*movie.clip, set);
                                });
    // Checked before the recording starts, as a header without the lookup's descriptor would make
    // the checks below meaningless.
    ASSERT_TRUE(made) << noteOf(made);
    ASSERT_TRUE(rec.start());
    // Follows the start of the recording and precedes addSamples, the call whose chunk offset is
    // checked for the referenced rows.
    if (c.containment == containmentByRef) rec.ix->setWrapType(M::externalWrap);
    SampleInfo info;
    info.setSize(c.size);
    MediaSampleDesc sample;
    OpResult res;
    ASSERT_TRUE(lookup.addSamples(MediaRecordReq(0, 1, info), sample, res)) << noteOf(res);
    EXPECT_EQ(c.written, sample.info.getSize());
    if (c.offset0 != ~0ull) {
      EXPECT_EQ(c.offset0, sample.chunks[0].offset);
    }
    // The summary began with no samples, so the count of 1 comes from addSamples.
    EXPECT_EQ(1u, lookup.getSummary().numSamples);
  }
}
