// The MPEG-2 video lookup without a file: the coding-type/index-flag
// tables, the run counter, the picture parser on hand-made elements, the
// GOP learning and indexer requests of the record path, the D-10 coding
// label and the picture coding label, the writer's element registration,
// and the refusals of reads and records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mediaproperty.h"
#include "mediatimecode.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxfmpeglookup_testutil.h"
#include "mxfvalues_testutil.h"
#include "userdata/userdataset.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace mxfmpeglookup_test_detail {

using M = MxfTypes;
using mxfmpeglookuptest::Lookup;
using mxfmpeglookuptest::Movie;
using mxfmpeglookuptest::NewDescriptors;
using mxfmpeglookuptest::Picture;

// ---- hand-made MPEG-2 elements ----

// Bits, most significant first, padded with zeros to whole bytes.
class BitWriter {
public:
  void put(unsigned value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      acc_ = static_cast<unsigned char>(acc_ << 1 | ((value >> i) & 1));
      if (++n_ == 8) flush();
    }
  }
  std::string done() {
    while (n_ != 0) put(0, 1);
    return out_;
  }

private:
  void flush() {
    out_ += static_cast<char>(acc_);
    acc_ = 0;
    n_ = 0;
  }
  std::string out_;
  unsigned char acc_ = 0;
  unsigned n_ = 0;
};

std::string startCode(unsigned code) { return std::string("\0\0\1", 3) + static_cast<char>(code); }

std::string sequenceHeader() {
  BitWriter w;
  w.put(720, 12);
  w.put(576, 12);
  w.put(2, 4);       // aspect ratio
  w.put(3, 4);       // 25 Hz
  w.put(12500, 18);  // bit rate / 400
  w.put(1, 1);       // marker
  w.put(112, 10);    // vbv buffer size
  w.put(0, 3);       // constrained, no matrices
  return startCode(0xB3) + w.done();
}

std::string gopHeader(bool closed) {
  BitWriter w;
  w.put(0, 1);   // drop frame
  w.put(10, 5);  // hours
  w.put(0, 6);   // minutes
  w.put(1, 1);   // marker
  w.put(0, 6);   // seconds
  w.put(0, 6);   // pictures
  w.put(closed ? 1 : 0, 1);
  w.put(0, 1);   // broken link
  return startCode(0xB8) + w.done();
}

std::string pictureHeader(unsigned type) {
  BitWriter w;
  w.put(0, 10);      // temporal reference
  w.put(type, 3);
  w.put(0xFFFF, 16); // vbv delay
  if (type == 2 || type == 3) w.put(7, 4);
  if (type == 3) w.put(7, 4);
  w.put(0, 1);       // no extra information
  return startCode(0x00) + w.done();
}

std::string slice() { return startCode(0x01) + std::string("\x12\x34\x56\x78", 4); }

// The parser's answer for an element whose value is the first bytes of
// data (all of them when bytes is 0).
struct Parsed {
  M::ParsedValues bits;
  unsigned flags;
};
Parsed parse(MxfMpegVideoLookup& lookup, std::string const& data, unsigned long long bytes = 0) {
  M::ElemInfoXtra elem;
  M::SystemTimecode base;
  KlvBuffer buf(reinterpret_cast<unsigned char const*>(data.data()), static_cast<unsigned>(data.size()),
                KlvBuffer::filledData, MediaAgent());
  M::ElemParse p(elem, base, 0, M::unkCertainty, buf, bytes ? bytes : data.size());
  M::ParsedValues bits = lookup.parseFrame(p);
  return {bits, static_cast<unsigned>(p.flags)};
}

// The picture coding label the descriptor holds.
MxfMpegEsCoding codingOf(MxfPictDescNode const& desc) { return MxfMpegEsCoding(desc.getPictCodingUL()); }

}  // namespace mxfmpeglookup_test_detail

TEST(MxfMpegLookupTest, CodingTypesAndIndexFlagsConvertBothWays) {
  using namespace mxfmpeglookup_test_detail;
  struct ToFlags {
    SampleCodingType type;
    unsigned char hints, flags;
  } const toFlags[] = {
      {codingI, 0x04, 0xC0}, {codingI, 0x00, 0x40}, {codingI, 0xFB, 0x40}, {codingP, 0x00, 0x22},
      {codingP, 0xFF, 0x22}, {codingB, 0x02, 0x37}, {codingB, 0x00, 0x33}, {codingB, 0xFD, 0x33},
      {codingUnknown, 0x00, 0xC0}, {codingUnknown, 0xFF, 0xC0}, {SampleCodingType(7), 0x00, 0xC0},
  };
  for (ToFlags const& c : toFlags)
    EXPECT_EQ(c.flags, sctToMxfIndexFlags(c.type, c.hints)) << c.type << "/" << unsigned(c.hints);
  struct ToType {
    unsigned flags;
    SampleCodingType type;
  } const toType[] = {
      {0xC0, codingI}, {0x40, codingI}, {0x00, codingI}, {0x22, codingP}, {0x02, codingP},
      {0x33, codingB}, {0x37, codingB}, {0x01, codingB}, {0x03, codingB}, {0x1C2, codingP},
  };
  for (ToType const& c : toType) EXPECT_EQ(c.type, mxfIndexFlagsToSct(c.flags)) << std::hex << c.flags;
}

TEST(MxfMpegLookupTest, CountPatternJudgesConstancyFromTheThirdRun) {
  CountPattern runs;
  EXPECT_EQ(0u, runs++);
  EXPECT_EQ(1u, runs++);
  EXPECT_EQ(2u, runs.getCount());
  EXPECT_EQ(1u, runs.cycle());   // a run of 2
  for (int i = 0; i < 3; ++i) runs++;
  EXPECT_EQ(2u, runs.cycle());   // a run of 3: not compared with the first
  EXPECT_TRUE(runs.isConstant());
  EXPECT_FALSE(runs.isMaxRecorded());
  EXPECT_EQ(3u, runs.getMax(false));
  EXPECT_FALSE(runs.isMaxRecorded());
  EXPECT_EQ(3u, runs.getMax(true));
  EXPECT_TRUE(runs.isMaxRecorded());
  for (int i = 0; i < 3; ++i) runs++;
  EXPECT_EQ(3u, runs.cycle());   // 3 again: constant
  EXPECT_TRUE(runs.isConstant());
  EXPECT_TRUE(runs.isMaxRecorded());
  for (int i = 0; i < 2; ++i) runs++;
  EXPECT_EQ(4u, runs.cycle());   // 2 after 3
  EXPECT_FALSE(runs.isConstant());
  for (int i = 0; i < 2; ++i) runs++;
  runs.cycle();
  EXPECT_FALSE(runs.isConstant()) << "once broken, constancy stays broken";
  for (int i = 0; i < 5; ++i) runs++;
  runs.cycle();
  EXPECT_FALSE(runs.isMaxRecorded()) << "a longer run is not recorded yet";
  EXPECT_EQ(5u, runs.getMax(true));

  // 2, 3 then 2 again.
  CountPattern other;
  for (unsigned run : {2u, 3u, 2u}) {
    for (unsigned i = 0; i < run; ++i) other++;
    other.cycle();
  }
  EXPECT_FALSE(other.isConstant());
  EXPECT_EQ(3u, other.getMax(false));
}

TEST(MxfMpegLookupTest, PictureParserMarksClosedGopIPicturesAsRandomAccess) {
  using namespace mxfmpeglookup_test_detail;
  std::string const closedI = sequenceHeader() + gopHeader(true) + pictureHeader(1) + slice();
  struct Case {
    char const* what;
    std::string data;
    unsigned long long bytes;   // 0: all of data
    M::ParsedValues bits;
    unsigned flags;
    bool longGop;               // the clip, intra before, is long-GOP after
  } const cases[] = {
      {"closed GOP, I", closedI, 0, M::parsedFlags, 0xC0, false},
      {"open GOP, I", sequenceHeader() + gopHeader(false) + pictureHeader(1) + slice(), 0, M::parsedFlags, 0x40, false},
      {"I without GOP header", sequenceHeader() + pictureHeader(1) + slice(), 0, M::parsedFlags, 0x40, false},
      {"P", pictureHeader(2) + slice(), 0, M::parsedFlags, 0x22, true},
      {"closed GOP, P", gopHeader(true) + pictureHeader(2) + slice(), 0, M::parsedFlags, 0x22, true},
      {"B", pictureHeader(3) + slice(), 0, M::parsedFlags, 0x33, true},
      {"the first picture counts", pictureHeader(1) + pictureHeader(2), 0, M::parsedFlags, 0x40, false},
      {"no start code", std::string("\xFF\x00\x12\x00\x00\x02\x55", 7), 0, M::parsedNothing, 0, false},
      {"empty", std::string(), 0, M::parsedNothing, 0, false},
      {"GOP header, no picture", sequenceHeader() + gopHeader(true) + slice(), 0, M::parsedNothing, 0, false},
      {"picture type 4", pictureHeader(4) + slice(), 0, M::parsedNothing, 0, false},
      {"picture type 0", pictureHeader(0) + slice(), 0, M::parsedNothing, 0, false},
      {"cut inside a start code", std::string("\0\0", 2), 0, M::parsedNothing, 0, false},
      {"picture after the value's end", closedI, (sequenceHeader() + gopHeader(true)).size() + 2, M::parsedNothing,
       0, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Movie m(mxfStyleGeneric);
    Lookup& lookup = m.writer();
    Parsed p = parse(lookup, c.data, c.bytes);
    EXPECT_EQ(c.bits, p.bits);
    if (c.bits == M::parsedFlags) {
      EXPECT_EQ(c.flags, p.flags);
    }
    EXPECT_EQ(c.longGop ? sequenceLongGop : sequenceIntra, lookup.getSequenceCoding());
    // The parser is made once and serves the next element as well.
    Parsed again = parse(lookup, closedI);
    EXPECT_EQ(M::parsedFlags, again.bits);
    EXPECT_EQ(0xC0u, again.flags);
  }
}

// Stored order I B B P B B P B B I: the longest B run is recorded at the
// first P, the GOP length (the pictures from one I up to and including the
// next) and its constancy at the second I; a later GOP of another length
// breaks constancy once.
TEST(MxfMpegLookupTest, RecordingLearnsTheGopStructure) {
  using namespace mxfmpeglookup_test_detail;
  NewDescriptors d;
  Movie m(mxfStyleGeneric);
  m.clip->setMxfDesc(d.mpeg);
  Lookup& lookup = m.writer();
  lookup.setElemId(M::ElemId(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1));
  struct Step {
    char type;
    unsigned maxB;        // the track's B picture count after the picture
    unsigned maxGop;      // the descriptor's maximum GOP
    bool identicalGop;    // the descriptor's identical-GOP item
  } const steps[] = {
      {'I', 0, 0, false}, {'B', 0, 0, false}, {'B', 0, 0, false}, {'P', 2, 0, false}, {'B', 2, 0, false},
      {'B', 2, 0, false}, {'P', 2, 0, false}, {'B', 2, 0, false}, {'B', 2, 0, false}, {'I', 2, 9, true},
      // Another GOP of nine.
      {'B', 2, 9, true},  {'B', 2, 9, true},  {'P', 2, 9, true},  {'B', 2, 9, true},  {'B', 2, 9, true},
      {'P', 2, 9, true},  {'B', 2, 9, true},  {'B', 2, 9, true},  {'I', 2, 9, true},
      // A GOP of six.
      {'B', 2, 9, true},  {'B', 2, 9, true},  {'P', 2, 9, true},  {'B', 2, 9, true},  {'B', 2, 9, true},
      {'I', 2, 9, false},
  };
  unsigned long long sample = 0;
  for (Step const& s : steps) {
    SampleCodingType type = s.type == 'I' ? codingI : s.type == 'P' ? codingP : codingB;
    lookup.learnGop(type, sample);
    EXPECT_EQ(s.maxB, m.property(MediaPropertyEnum::bPictCount)) << "sample " << sample << " " << s.type;
    EXPECT_EQ(s.maxGop, d.mpeg->getMaxGop()) << "sample " << sample << " " << s.type;
    EXPECT_EQ(s.identicalGop, d.mpeg->hasTag(M::identicalGOP)) << "sample " << sample << " " << s.type;
    ++sample;
  }
  // The first B made the clip long-GOP and the label says so.
  EXPECT_EQ(sequenceLongGop, lookup.getSequenceCoding());
  EXPECT_EQ(MxfMpegEsCoding::gopLong, codingOf(*d.mpeg).getGopStructure());

  // The change to "not constant" is written once: put the item back, and
  // a further GOP of yet another length leaves it.
  d.mpeg->setConstantGop(true);
  for (char t : std::string("BBPI")) {
    lookup.learnGop(t == 'I' ? codingI : t == 'P' ? codingP : codingB, sample++);
  }
  EXPECT_TRUE(d.mpeg->hasTag(M::identicalGOP));
  EXPECT_EQ(9u, d.mpeg->getMaxGop());

  // A longer GOP raises the maximum; a longer B run the B count.
  for (char t : std::string("BBBPBBBBBBBBI")) {
    lookup.learnGop(t == 'I' ? codingI : t == 'P' ? codingP : codingB, sample++);
  }
  EXPECT_EQ(13u, d.mpeg->getMaxGop());
  EXPECT_EQ(8u, m.property(MediaPropertyEnum::bPictCount));
  // An unknown coding type teaches nothing.
  lookup.learnGop(codingUnknown, sample++);
  EXPECT_EQ(13u, d.mpeg->getMaxGop());
}

// What the record path asks the indexer for each picture: flags by coding
// type and reference type, the anchor, the given offsets, size, place and
// timecode.
TEST(MxfMpegLookupTest, RecordRequestsCarryFlagsAnchorsAndOffsets) {
  using namespace mxfmpeglookup_test_detail;
  Movie m(mxfStyleGeneric);
  m.clip->setSequenceCoding(sequenceLongGop);
  Lookup& lookup = m.writer();
  M::ElemId const id(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
  lookup.setElemId(id);
  struct Case {
    char const* what;
    SampleCodingType type;
    unsigned char refType;   // 0: the coding type's default
    unsigned flags;
    unsigned long long anchor;
  } const cases[] = {
      {"I, default reference type 14", codingI, 0, 0xC0, 0},
      {"I that needs earlier pictures", codingI, 10, 0x40, 0},
      {"B after I", codingB, 0, 0x33, 1},
      {"P", codingP, 0, 0x22, 1},
      {"B after P", codingB, 0, 0x33, 3},
      {"unknown, random access", codingUnknown, 0x04, 0xC0, 3},
      {"unknown", codingUnknown, 0x08, 0x40, 3},
  };
  unsigned long long sample = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SampleInfo info(c.type, c.refType, 1000 + static_cast<unsigned>(sample));
    MediaRecordReq rec(sample, 1, info);
    SizeAndOffReq req = lookup.reserveRequest(rec);
    EXPECT_EQ(c.flags, req.result.flags);
    EXPECT_EQ(c.anchor, req.result.anchorEu);
    EXPECT_EQ(sample, req.result.eu);
    EXPECT_EQ(1u, req.result.count);
    EXPECT_EQ(static_cast<int>(1000 + sample), req.result.size);
    EXPECT_EQ(id, req.elemId);
    EXPECT_FALSE(req.offsetGiven);
    EXPECT_FALSE(req.result.displayKnown);
    EXPECT_FALSE(req.result.temporalKnown);
    EXPECT_FALSE(req.result.timecode.isValid());
    lookup.learnGop(c.type, sample);
    ++sample;
  }

  // Offsets, a byte offset and a timecode the recorder gives.
  SampleInfo info(codingB, 0, 500);
  info.setDisplayOffset(-1);
  info.setTemporalOffset(2);
  MediaRecordReq rec(sample, 2, info, 123456);
  rec.timecode = MediaTimecode(10, 0, 0, 5, false, FixedPoint<16u>(25), 0x12345678);
  ASSERT_TRUE(rec.timecode.isValid());
  SizeAndOffReq req = lookup.reserveRequest(rec);
  EXPECT_TRUE(req.result.displayKnown);
  EXPECT_EQ(-1, req.result.displayOffset);
  EXPECT_TRUE(req.result.temporalKnown);
  EXPECT_EQ(2, req.result.temporalOffset);
  EXPECT_TRUE(req.offsetGiven);
  EXPECT_EQ(123456u, req.result.offset);
  EXPECT_EQ(2u, req.result.count);
  // The timecode as the lookup base converts it.
  M::S12MTimecode const want = MxfMediaLookup::getMxfTimecode(rec.timecode);
  EXPECT_EQ(want.isValid(), req.result.timecode.isValid());
  EXPECT_EQ(vxtest::str(want.toString()), vxtest::str(req.result.timecode.toString()));

  // ... which is the recorded time in its SMPTE 12M form: frames, seconds,
  // minutes and hours in BCD (drop frame in the frames byte, the field of
  // a 50 Hz frame in the hours byte), then the user bits.
  using Bytes = mxfvaltest::Bytes;
  struct Tc {
    char const* what;
    MediaTimecode tc;
    Bytes s12m;
  } const tcs[] = {
      {"25 Hz with user bits", MediaTimecode(10, 0, 0, 5, false, FixedPoint<16u>(25), 0x12345678),
       {0x05, 0x00, 0x00, 0x10, 0x78, 0x56, 0x34, 0x12}},
      {"29.97 Hz drop frame", MediaTimecode(1, 2, 3, 4, true, FixedPoint<16u>(30000) / 1001u, 0),
       {0x44, 0x03, 0x02, 0x01, 0, 0, 0, 0}},
      {"50 Hz, second field of frame 3", MediaTimecode(23, 59, 58, 7, false, FixedPoint<16u>(50), 0),
       {0x03, 0x58, 0x59, 0xA3, 0, 0, 0, 0}},
  };
  for (Tc const& t : tcs) {
    SCOPED_TRACE(t.what);
    ASSERT_TRUE(t.tc.isValid());
    MediaRecordReq timed(sample, 1, SampleInfo(codingP, 0, 500));
    timed.timecode = t.tc;
    SizeAndOffReq r = lookup.reserveRequest(timed);
    ASSERT_TRUE(r.result.timecode.isValid());
    EXPECT_EQ(t.s12m, mxfvaltest::encoded([&](KlvBuffer& b) { return r.result.timecode.encode(b); }));
  }
}

// An intra clip recording only I pictures stays intra; each picture is its
// own anchor and a random-access point, whatever its reference type.
TEST(MxfMpegLookupTest, RecordingOnlyIPicturesStaysIntra) {
  using namespace mxfmpeglookup_test_detail;
  NewDescriptors d;
  Movie m(mxfStyleGeneric);
  m.clip->setMxfDesc(d.mpeg);
  Lookup& lookup = m.writer();
  lookup.setElemId(M::ElemId(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1));
  for (unsigned long long s = 0; s < 6; ++s) {
    MediaRecordReq rec(s, 1, SampleInfo(codingI, s % 2 ? 10 : 14, 100));
    SizeAndOffReq req = lookup.reserveRequest(rec);
    EXPECT_EQ(0xC0u, req.result.flags) << s;
    EXPECT_EQ(s, req.result.anchorEu) << s;
    lookup.learnGop(codingI, s);
  }
  // A picture of unknown coding in an intra clip is random access too.
  SizeAndOffReq unknown = lookup.reserveRequest(MediaRecordReq(6, 1, SampleInfo(codingUnknown, 0x08, 100)));
  EXPECT_EQ(0xC0u, unknown.result.flags);
  EXPECT_EQ(6u, unknown.result.anchorEu);
  lookup.learnGop(codingUnknown, 6);
  EXPECT_EQ(sequenceIntra, lookup.getSequenceCoding());
  EXPECT_EQ(0u, m.property(MediaPropertyEnum::bPictCount));
  EXPECT_EQ(nullptr, d.mpeg->getPictCodingUL()) << "the label is not rewritten";
  // GOPs of one picture: the maximum GOP is 1 and constant.
  EXPECT_EQ(1u, d.mpeg->getMaxGop());
  EXPECT_TRUE(d.mpeg->hasTag(M::identicalGOP));
}

TEST(MxfMpegLookupTest, ImxCodingLabelByStandardAndBitRate) {
  using namespace mxfmpeglookup_test_detail;
  struct Case {
    unsigned width, height;
    MediaVideoRate rate;
    unsigned bitrate;
    unsigned pCount;
    M::KnownLabel label;
  } const cases[] = {
      {720, 608, videoRate25, 30000000, 0, M::kl1058},  {720, 608, videoRate25, 30000001, 0, M::kl1056},
      {720, 608, videoRate25, 40000000, 0, M::kl1056},  {720, 608, videoRate25, 40000001, 0, M::kl1054},
      {720, 608, videoRate25, 55000000, 0, M::kl1054},  {720, 608, videoRate25, 55000001, 0, M::KnownLabel(0)},
      {720, 608, videoRate25, 25000000, 0, M::kl1058},  {720, 608, videoRate25, 24999999, 0, M::KnownLabel(0)},
      {720, 576, videoRate25, 50000000, 0, M::KnownLabel(0)}, {704, 608, videoRate25, 50000000, 0, M::KnownLabel(0)},
      {720, 608, videoRate25, 50000000, 2, M::KnownLabel(0)}, {720, 608, videoRate2997, 50000000, 0, M::KnownLabel(0)},
      {720, 512, videoRate2997, 30000000, 0, M::kl1059}, {720, 512, videoRate2997, 35000000, 0, M::kl1057},
      {720, 512, videoRate2997, 50000000, 0, M::kl1055}, {720, 512, videoRate25, 50000000, 0, M::KnownLabel(0)},
  };
  for (Case const& c : cases) {
    Picture p;
    p.width = c.width;
    p.height = c.height;
    p.rate = c.rate;
    p.bitrate = c.bitrate;
    Movie m(mxfStyleEvtr, p);
    Lookup& lookup = m.writer();
    if (c.pCount) m.track->setProperty(MediaPropertyList::PPictCountProp(c.pCount));
    EXPECT_EQ(c.label, lookup.getImxCodingType())
        << c.width << "x" << c.height << " rate " << c.rate << " " << c.bitrate << " P " << c.pCount;
  }
}

// The picture coding label: the D-10 label where the parameters call for
// one, else MPEG-2 of the track's (or the computed) level and profile and
// of the GOP structure the coding has.
TEST(MxfMpegLookupTest, CodingLabelFollowsTheSequenceCoding) {
  using namespace mxfmpeglookup_test_detail;
  using C = MxfMpegEsCoding;
  struct Case {
    char const* what;
    Picture picture;
    unsigned levelAndProfile;   // the track's property; 0: none
    unsigned pCount;
    SequenceCodingType coding;
    bool second;                // the form that takes the coding from the counts
    M::KnownLabel label;        // a D-10 label, or 0
    C::LevelAndProfile lp;
    C::GopStructure gop;
  } const cases[] = {
      {"D-10", {720, 608, videoRate25, 50000000, chroma422}, 0, 0, sequenceIntra, false, M::kl1054, C::lp422Main,
       C::gopD10},
      {"422P@HL long GOP", {1920, 1080, videoRate25, 50000000, chroma422}, 0x40000, 0, sequenceLongGop, false,
       M::KnownLabel(0), C::lp422High, C::gopLong},
      {"MP@ML intra", {720, 576, videoRate25, 8000000, chroma420}, 0x80004, 0, sequenceIntra, false,
       M::KnownLabel(0), C::lpMainMain, C::gopIFrameOnly},
      {"computed level and profile",
       {720, 576, videoRate25, 8000000, chroma420}, 0, 0, sequenceLongGop, false, M::KnownLabel(0),
       C::toMxfLevelAndProfile(calcMpegLevelAndProfile(720, 576, chroma420, 8000000, videoRate25, true)),
       C::gopLong},
      {"P pictures counted: long GOP", {1920, 1080, videoRate25, 50000000, chroma422}, 0x40000, 3, sequenceIntra,
       true, M::KnownLabel(0), C::lp422High, C::gopLong},
      {"none counted: intra", {1920, 1080, videoRate25, 50000000, chroma422}, 0x40000, 0, sequenceLongGop, true,
       M::KnownLabel(0), C::lp422High, C::gopIFrameOnly},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    NewDescriptors d;
    Movie m(mxfStyleGeneric, c.picture);
    if (c.levelAndProfile) m.track->setProperty(MediaPropertyList::LevelAndProfileProp(c.levelAndProfile));
    if (c.pCount) m.track->setProperty(MediaPropertyList::PPictCountProp(c.pCount));
    Lookup& lookup = m.writer();
    if (c.second) {
      lookup.resetCodingType(d.mpeg);
    } else {
      lookup.resetCodingType(c.coding, d.mpeg);
    }
    if (c.label != M::KnownLabel(0)) {
      EXPECT_EQ(c.label, d.mpeg->getPictCoding());
    } else {
      ASSERT_NE(nullptr, d.mpeg->getPictCodingUL());
      EXPECT_EQ(c.lp, codingOf(*d.mpeg).getLevelAndProfile());
      EXPECT_EQ(c.gop, codingOf(*d.mpeg).getGopStructure());
      EXPECT_EQ(c.second ? (c.pCount ? sequenceLongGop : sequenceIntra) : c.coding, lookup.getSequenceCoding());
    }
  }

  // Without a descriptor of its own (a CDCI one) only the coding changes.
  NewDescriptors d;
  Movie m(mxfStyleGeneric);
  m.clip->setMxfDesc(d.cdci);
  Lookup& lookup = m.writer();
  EXPECT_EQ(nullptr, lookup.getMpegDesc());
  lookup.resetCodingType(sequenceLongGop, nullptr);
  EXPECT_EQ(sequenceLongGop, lookup.getSequenceCoding());
  EXPECT_EQ(nullptr, d.cdci->getPictCodingUL());
  lookup.setMaxGop(12);
  lookup.setConstantGop(true);
  lookup.setConstantB(true);
  EXPECT_FALSE(d.cdci->hasTag(M::identicalGOP));

  // With one: the maximum GOP keeps its low 16 bits.
  m.clip->setMxfDesc(d.mpeg);
  EXPECT_EQ(d.mpeg, lookup.getMpegDesc());
  lookup.setMaxGop(0x10009);
  EXPECT_EQ(9u, d.mpeg->getMaxGop());
  lookup.setConstantB(true);
  EXPECT_TRUE(d.mpeg->hasTag(M::constantBframes));
}

// A writer registers its element with the media object: a CP picture
// element in the "evtr" style, else a GC picture element, clip wrapped
// while it is alone, frame wrapped in the "as02" styles.
TEST(MxfMpegLookupTest, WriterRegistersItsElement) {
  using namespace mxfmpeglookup_test_detail;
  struct Case {
    MxfFormatStyle style;
    unsigned item, type;
    bool clipWrap;
  } const cases[] = {
      {mxfStyleEvtr, 0x05, 0x01, true},
      {mxfStyleGeneric, 0x15, 0x06, true},
      {mxfStyleAs02_2011, 0x15, 0x05, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.style);
    Movie m(c.style);
    Lookup& lookup = m.writer();
    EXPECT_TRUE(lookup.init());
    ASSERT_NE(nullptr, lookup.getElemIdInfo());
    M::ElemId const id = lookup.getElemIdInfo()->getId();
    EXPECT_EQ(c.item, id.octets[0]);
    EXPECT_EQ(c.type, id.octets[2]);
    EXPECT_EQ(c.clipWrap, lookup.getElemIdInfo()->isClipWrap());
  }
  Movie m(mxfStyleGeneric);
  Lookup& lookup = m.writer();
  lookup.setOk(false);
  OpResult r = lookup.init();
  EXPECT_FALSE(r);
  EXPECT_EQ(1, r.getCode());
  EXPECT_EQ(OpResult::WarningType, r.getType());
  EXPECT_EQ(nullptr, lookup.getElemIdInfo());
}

// Reads without an indexer are an internal error; an invalid lookup
// answers nothing, successfully. Records of an embedded clip without an
// element add nothing; a refused reservation teaches nothing.
TEST(MxfMpegLookupTest, RefusedReadsAndRecords) {
  using namespace mxfmpeglookup_test_detail;
  vxtest::LogCapture log;
  Movie m(mxfStyleGeneric);
  Lookup& lookup = m.writer();
  MediaSampleDesc sample;
  OpResult r;
  EXPECT_FALSE(lookup.getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), sample, r));
  EXPECT_EQ(OpResult::ErrorType, r.getType());
  EXPECT_EQ(1, r.getCode());
  lookup.setOk(false);
  EXPECT_FALSE(lookup.getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), sample, r));
  EXPECT_TRUE(mxftest::refusedSample(r, 0));
  lookup.setOk(true);

  EXPECT_EQ(MediaContainment(2), m.clip->getContainer());
  r = OpResult(OpResult::WarningType, 9, mxfOpSubsystem);
  EXPECT_FALSE(lookup.addSamples(MediaRecordReq(0, 1, SampleInfo(codingP, 0, 100)), sample, r));
  EXPECT_FALSE(r) << "an embedded clip without an element adds nothing, and says why";
  EXPECT_NE(vxtest::textOf(r).find("no essence element to write into"), std::string::npos) << vxtest::textOf(r);
  r.discard();

  // With an element but no indexer the reservation fails: the record
  // fails with it and nothing is learned or counted.
  lookup.setElemId(M::ElemId(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1));
  EXPECT_FALSE(lookup.addSamples(MediaRecordReq(0, 1, SampleInfo(codingP, 0, 100)), sample, r));
  EXPECT_FALSE(r);
  EXPECT_EQ(sequenceIntra, lookup.getSequenceCoding());
  EXPECT_EQ(0u, lookup.getSummary().numSamples);

  // What the lookup reports of itself.
  EXPECT_EQ(0u, lookup.getFixedSize());
  EXPECT_TRUE(lookup.isVbe());
  EXPECT_TRUE(lookup.createComplete());
}
