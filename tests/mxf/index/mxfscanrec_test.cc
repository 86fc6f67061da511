// The scan values: folding scan steps and their traces, scan targets,
// position ranges, the edit-unit size estimate and the key-and-length
// reader's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfscanrec_test_detail {

using M = MxfTypes;

// A result that carries nothing but the given trace text, so that the folding cases below differ
// in their traces alone.
ScanResult withTrace(char const* text) {
  ScanResult r;
  r.trace().cat(text);
  return r;
}

// One scanned edit unit of size bytes at eu, of the frame type.
M::ScanInfoVec unit(unsigned long long eu, unsigned long long size, unsigned frameType = 0) {
  // The size is never stored as such: it is the end offset less the start offset. Edit unit 2 of
  // 300 bytes runs from 2000 to 2300. Units built for neighbouring numbers leave gaps in the file,
  // so only this difference can give their sizes.
  M::ScanInfoVec v(1);
  v.reset(eu);
  v[0].set(eu, 1000 * eu, 0);
  v.setEndOffset(1000 * eu + size);
  v.setFlags(M::IndexEntryFlags(frameType));
  return v;
}

}  // namespace mxfscanrec_test_detail

TEST(MxfScanRecTest, FoldingResults) {
  using namespace mxfscanrec_test_detail;
  // Long enough for the join to put a line break after its comma; a trace that brings its own
  // comma is joined without the break.
  std::string const longTrace(80, 'x');
  struct Case {
    std::string mine, theirs, joined;
  } const cases[] = {
      {"a,b", "c", "a,b,c"},     {"a,b,", "c", "a,b,c"},    {"", "c", "c"},
      {"a,b", "", "a,b"},        {"a,b", ",c", "a,b,c"},    {"a,b\n", "c", "a,b\nc"},
      {"a", "c", "ac"},          {longTrace, "c", longTrace + ",\nc"}, {longTrace, ",c", longTrace + ",c"},
  };
  // Joining must give one separator, not two: "a,b" and ",c" have one comma between them, and an
  // empty side adds none. A trace ending in a newline or holding a single character gets no comma
  // either.
  for (Case const& c : cases) {
    ScanResult r = withTrace(c.mine.c_str()) + withTrace(c.theirs.c_str());
    EXPECT_EQ(c.joined, r.debug()) << "'" << c.mine << "' + '" << c.theirs << "'";
  }

  // The later step's state and partition; counts add up; the run in
  // progress stays this one's.
  ScanResult first(M::scanInternalError);
  first.setInternalError("checked here");
  first.addScan();
  first.addBytes(10);
  first.addKey();
  // One key is counted before the sync is set; it is the run in progress that the sum must still
  // show as its temporary count of 1.
  first.setKlSync(7);
  ScanResult later;
  later.addScan();
  later.addBytes(5);
  later.addKey();
  later.addKey();
  // Clearing the sync splits the later step's keys into two and one. The sum takes in all three as
  // settled keys, whichever side of the split they are on.
  later.clearKlSync();
  later.addKey();
  later.setHitPartition(100);
  ScanResult sum = first + later;
  EXPECT_EQ(M::scanHitPartition, sum.getState());
  EXPECT_EQ(100u, sum.getPartOff());
  EXPECT_EQ(2u, sum.getScanCount());
  EXPECT_EQ(15u, sum.getByteCount());
  EXPECT_EQ(3u, sum.getKeyCount());
  EXPECT_EQ(1u, sum.getTmpKeyCount());
  EXPECT_EQ(7, sum.getKlSync());
  // The state comes from the later step, so the error text would no longer fit it; the sum is
  // without error although its first operand had one.
  EXPECT_EQ(nullptr, sum.getErrorText());   // not copied
  EXPECT_EQ("checked here", std::string(first.getErrorText()));
  // The key figure is settled and temporary keys together, 3 + 1 = 4, one for each addKey call
  // above.
  EXPECT_EQ("HitPartition,scans=2,nb=15,nky=4,neu=0,part@100,sync@+7", std::string(sum.toString().get()));
  EXPECT_TRUE(sum.hitPartition());
  EXPECT_FALSE(sum.isOk());
  EXPECT_FALSE(sum.hasError());

  // Traces only under the scan bits; the state in any case.
  struct Step {
    // Lambdas without captures convert to this plain function pointer, which lets setters with and
    // without arguments share one table.
    ScanResult& (*set)(ScanResult&);
    M::ScanState state;
    char const* trace;
  } const steps[] = {
      {[](ScanResult& r) -> ScanResult& { return r.setHitTarget(); }, M::scanHitTarget, ",hit"},
      {[](ScanResult& r) -> ScanResult& { return r.setMissingAnchor(); }, M::scanMissingAnchor, ",noAnchor"},
      {[](ScanResult& r) -> ScanResult& { return r.setHitPartition(42); }, M::scanHitPartition, ",part @42"},
      {[](ScanResult& r) -> ScanResult& { return r.setVetoed(); }, M::scanVetoed, ",vetoed"},
      {[](ScanResult& r) -> ScanResult& { return r.setTooMuch(); }, M::scanTooMuch, ",too much scanning"},
      {[](ScanResult& r) -> ScanResult& { return r.setCantConverge(); }, M::scanCantConverge, ",can't convergeOO"},
  };
  // Either bit alone must switch the traces on; with 0 the trace stays empty while the state is
  // set all the same.
  for (unsigned bits : {0u, 1u << 17, 1u << 3}) {
    vxtest::DebugValue debug(klvDebug, bits);
    for (Step const& s : steps) {
      ScanResult r;
      // Each setter returns the object it was called on, not a copy, so a caller can set and
      // return in one statement.
      EXPECT_EQ(&r, &s.set(r));
      EXPECT_EQ(s.state, r.getState()) << s.trace;
      EXPECT_EQ(bits ? s.trace : "", std::string(r.debug())) << s.trace << " " << bits;
    }
  }
  ScanResult error;
  // This overload composes the text from a file name and a line number; the one used further up
  // takes the text as it is.
  error.setInternalError("mxfioscan.cc", 12);
  EXPECT_EQ("mxfioscan.cc, line 12", std::string(error.getErrorText()));
  EXPECT_TRUE(error.hasError());
}

TEST(MxfScanRecTest, Targets) {
  using namespace mxfscanrec_test_detail;
  // What each factory fills in. An edit unit number of ~0 stands for "not known", so findSomething
  // has neither a lower nor a target edit unit, only an offset and a byte limit.
  struct Case {
    ScanTarget target;
    unsigned long long lowerEu;
    M::Certainty certainty;
    unsigned long long lowerOffset, targetEu;
    unsigned limit;
    bool certainLowerEu;
  } const cases[] = {
      {ScanTarget::scanEuHere(5, 1000, 7), 5, M::certain, 1000, 7, 0, true},
      {ScanTarget::scanForEuNearHere(5, 1000, 7, 300), 5, M::uncertain, 1000, 7, 300, false},
      {ScanTarget::findSomething(1000, 300), ~0ull, M::uncertain, 1000, ~0ull, 300, false},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.lowerEu, c.target.getLowerEu());
    EXPECT_EQ(c.certainty, c.target.getLowerEuCertainty());
    EXPECT_EQ(c.lowerOffset, c.target.getLowerOffset());
    EXPECT_EQ(c.targetEu, c.target.getTargetEu());
    EXPECT_EQ(c.limit, c.target.getByteLimit());
    EXPECT_EQ(c.certainLowerEu, c.target.hasCertainLowerEu());
    EXPECT_EQ(c.lowerEu != ~0ull, c.target.hasLowerEu());
  }
  ScanTarget t = ScanTarget::findSomething(0, 300);
  ScanResult r;
  // The limit is inclusive: 300 of 300 bytes is still fine, and the next byte is too much. That
  // byte is counted nevertheless, hence 301.
  EXPECT_EQ(M::scanOk, t.addBytes(r, 300));
  EXPECT_EQ(M::scanTooMuch, t.addBytes(r, 1));
  EXPECT_EQ(301u, r.getByteCount());
  // A target that started without a lower edit unit can be given one later, once a scan has found
  // it.
  t.setLowerEu(9, M::certain);
  EXPECT_TRUE(t.hasCertainLowerEu());
}

TEST(MxfScanRecTest, PositionRanges) {
  using namespace mxfscanrec_test_detail;
  // Covers positions 10 to 14; the end, 15, is exclusive.
  M::PosRange const r(10, 5);
  // Below the range the distance runs to its start, 10 - 7 = 3. Above, it runs to the last
  // position inside, not to the end, so 15 is 1 away and 20 is 6 away.
  struct Distance {
    unsigned long long x, distance;
    bool inside;
  } const distances[] = {{7, 3, false}, {10, 0, true}, {14, 0, true}, {15, 1, false}, {20, 6, false}};
  for (Distance const& d : distances) {
    EXPECT_EQ(d.distance, r.calcDistanceFrom(d.x)) << d.x;
    EXPECT_EQ(d.inside, r.contains(d.x)) << d.x;
  }
  // The overlap runs from the larger start to the smaller end: 12 to 21 cut with 10 to 14 leaves
  // 12 to 14, length 3. Ranges that don't meet give the default range.
  struct Cut {
    M::PosRange other, result;
  } const cuts[] = {
      {M::PosRange(12, 10), M::PosRange(12, 3)}, {M::PosRange(5, 7), M::PosRange(10, 2)},
      {M::PosRange(20, 3), M::PosRange()},       {M::PosRange(0, 4), M::PosRange()},
      {M::PosRange(11, 2), M::PosRange(11, 2)},  {M::PosRange(0, 100), M::PosRange(10, 5)},
  };
  for (Cut const& c : cuts) {
    M::PosRange got = r.intersect(c.other);
    EXPECT_TRUE(got == c.result) << c.other.getStart() << "+" << c.other.getLength() << " -> " << got.getStart()
                                 << "+" << got.getLength();
  }
  M::PosRange t(r);
  // Returns the length that is left. Trimming more than that stops at the end, so 9 off the
  // remaining 2 leaves an empty range at 15 instead of a wrapped length.
  EXPECT_EQ(2u, t.trimLeft(3));
  EXPECT_EQ(13u, t.getStart());
  EXPECT_EQ(0u, t.trimLeft(9));
  EXPECT_EQ(15u, t.getStart());
  // 11 + 4 ends exactly at 15 and still fits; one position more does not.
  EXPECT_TRUE(r.contains(M::PosRange(11, 4)));
  EXPECT_FALSE(r.contains(M::PosRange(11, 5)));
  // Greater means a gap in between: a range starting at 15, right where this one ends, is not
  // greater.
  EXPECT_TRUE(M::PosRange(16, 1) > r);
  EXPECT_FALSE(M::PosRange(15, 1) > r);
  EXPECT_TRUE(r <= M::PosRange(10, 1));
}

TEST(MxfScanRecTest, EditUnitSizeEstimate) {
  using namespace mxfscanrec_test_detail;
  // The last intra edit unit opens a group that may still grow, so it is left out when there is a
  // closed one: (100 + 200 + 300) / 3 = 200, and (1000 + 100 + 100) / 3 = 400 without the 800. A
  // lone unit is used as a fragment for want of better. Primed figures come first, 5000 / 10 =
  // 500.
  struct Case {
    char const* name;
    unsigned long long primeCount, primeBytes;
    std::vector<std::pair<unsigned long long, unsigned>> scanned;   // size, frame type, from eu 0
    unsigned estimate;
    char const* source;
  } const cases[] = {
      {"nothing", 0, 0, {}, 0, "nil"},
      {"one intra edit unit", 0, 0, {{100, 0}}, 100, "gopFrag"},
      {"intra edit units: all but the open one", 0, 0, {{100, 0}, {200, 0}, {300, 0}, {400, 0}}, 200, "gops"},
      {"a GOP and a fragment", 0, 0, {{1000, 0}, {100, 2}, {100, 1}, {800, 0}}, 400, "gops"},
      {"primed wins", 10, 5000, {{100, 0}, {200, 0}, {300, 0}}, 500, "primed"},
  };
  for (Case const& c : cases) {
    M::EuSizeStats s;
    if (c.primeCount) s.primeEuSize(c.primeCount, c.primeBytes);
    // The index doubles as the edit unit number, which makes the scanned units one unbroken run
    // from 0.
    for (unsigned i = 0; i < c.scanned.size(); ++i)
      s.addScannedEuSize(unit(i, c.scanned[i].first, c.scanned[i].second));
    vxtest::LogCapture log;
    vxtest::DebugValue debug(klvDebug, 1u << 17);
    EXPECT_EQ(c.estimate, s.getEuSizeEstimateSlow()) << c.name;
    EXPECT_EQ(c.estimate, s.getEuSizeEstimate()) << c.name;
    EXPECT_TRUE(log.has("euAvgSz=" + std::to_string(c.estimate) + " (" + c.source + ")\n")) << c.name << log.text();
  }

  // A smaller primed count changes nothing; a size known otherwise counts
  // as random and breaks the run.
  M::EuSizeStats s;
  s.primeEuSize(10, 5000);
  // Taken over, this would give 100 / 5 = 20 instead of 500.
  s.primeEuSize(5, 100);
  EXPECT_EQ(500u, s.getEuSizeEstimate());
  M::EuSizeStats random;
  random.addScannedEuSize(unit(0, 100, 2));
  random.addScannedEuSize(300);
  // Both sizes count alike, (100 + 300) / 2 = 200.
  EXPECT_EQ(200u, random.getEuSizeEstimate());
}

TEST(MxfScanRecTest, KeyAndLengthReader) {
  using namespace mxfscanrec_test_detail;
  std::string const key = mxfnodetest::kPictureKey;
  // The key takes 16 bytes, so a length of 4 octets gives a key-and-length of 20. For a whole KLV,
  // 16 + 4 + 516 = 536 bytes are accepted and 537 refused. The "cut short" row holds a complete
  // key and length in 17 bytes, yet readKL fails because it wants more bytes than those. In the
  // last row 0x89 announces nine length octets, more than 64 bits can hold.
  struct Case {
    char const* name;
    std::string bytes;
    unsigned want;   // 0: readKL
    bool ok;
    unsigned long long valueLength;
    unsigned klLength;
  } const cases[] = {
      {"four-octet length", key + mxfnodetest::ber(150000, 4) + std::string(8, 0), 0, true, 150000, 20},
      {"nine-octet length", key + mxfnodetest::ber(1ull << 40, 9), 0, true, 1ull << 40, 25},
      {"short form", key + mxfnodetest::ber(5, 1) + std::string(10, 0), 0, true, 5, 17},
      {"cut short", key + mxfnodetest::ber(5, 1), 0, false, 0, 16},
      {"whole KLV", key + mxfnodetest::ber(516, 4) + std::string(516, 1), 536, true, 516, 20},
      {"longer than the buffer", key + mxfnodetest::ber(517, 4) + std::string(517, 1), 537, false, 0, 16},
      {"bad length", key + std::string(1, '\x89') + std::string(20, 0), 0, false, 0, 16},
  };
  for (Case const& c : cases) {
    // Three bytes in front put the key at a nonzero offset, so that a reader ignoring its offset
    // argument would find the wrong key.
    AutoRefPtr<BasicFileIO> file = mxfnodetest::memFile(std::string(3, 0) + c.bytes);
    MxfKlCodec codec;
    bool ok = c.want ? codec.readKLV(*file, 3, c.want) : codec.readKL(*file, 3);
    EXPECT_EQ(c.ok, ok) << c.name;
    // Checked before failing rows are skipped, since the buffer bound must hold for a refused read
    // too.
    EXPECT_LE(codec.getHeld(), MxfKlCodec::kSize) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(c.valueLength, codec.getValueLength()) << c.name;
    EXPECT_EQ(c.klLength, codec.getKlLength()) << c.name;
    EXPECT_EQ(c.klLength + c.valueLength, codec.getKlvLength()) << c.name;
    EXPECT_EQ(0, memcmp(codec.getUL(), key.data(), 16)) << c.name;
    EXPECT_TRUE(codec.validate(M::ElemId(M::gcPictureItem, 1, M::EssenceElemType(5), 0))) << c.name;
    // Differs from the accepted element only in its last number, which shows that validate
    // compares that one as well.
    EXPECT_FALSE(codec.validate(M::ElemId(M::gcPictureItem, 1, M::EssenceElemType(5), 1))) << c.name;
    EXPECT_EQ(3u, codec.beginOffset()) << c.name;
  }
  // Past the end of the file nothing is held.
  AutoRefPtr<BasicFileIO> file = mxfnodetest::memFile(key);
  MxfKlCodec codec;
  EXPECT_FALSE(codec.read(*file, 100, 24));
  EXPECT_EQ(0u, codec.getHeld());
  EXPECT_FALSE(codec.validate(M::ElemId()));
  // A failed read leaves the codec usable: the same object now takes the whole 16-byte file.
  EXPECT_TRUE(codec.read(*file, 0, 16));
  EXPECT_EQ(16u, codec.nOccupied());
}
