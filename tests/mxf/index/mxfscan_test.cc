// Essence scanning without an index on essence built item by item: one
// edit unit (fills expected, missing and unexpected, elements out of
// order, partitions), the timecode warnings through a parse hook, the
// search for a content package from any offset, a container's layout,
// the element record's length, and hostile essence (junk, truncation,
// byte limits).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/index/mxfioscan.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "mxfscan_testutil.h"
#include "vxtest.h"

namespace mxfscan_test_detail {

using M = MxfTypes;
using mxfscantest::kDataKey;
using mxfscantest::kPicKey;
using mxfscantest::kSndKey;
using mxfscantest::kSysKey;

constexpr unsigned kScanBit = 17;
constexpr unsigned kShowImmediatelyBit = 3;
constexpr unsigned kValueSize = 200;
// Items start here, after a fill from offset 0: offset 0 means "none" to
// the search.
constexpr unsigned kStart = 1000;

// Essence written item by item from letters: A picture, B sound, S system
// pack (its value starts with an 8-byte edit unit number), D data, F fill,
// P body partition pack, J junk without a key, K a key whose length does
// not decode. The essence ends with a body partition and a fill, so that
// every read of an item finds its bytes.
struct Essence {
  mxfnodetest::Builder b;
  std::vector<unsigned long long> at;   // offset of each letter's item
  unsigned long long end = 0;           // where the letters end

  // The system packs carry the edit units eus, then 0.
  explicit Essence(std::string const& letters, std::vector<unsigned long long> const& eus = {}) {
    b.item(mxfnodetest::kFillKey, std::string(kStart - 20, 'f'));
    size_t nextEu = 0;
    for (char c : letters) {
      at.push_back(b.bytes.size());
      std::string value(kValueSize, c);
      switch (c) {
      case 'A': b.item(kPicKey, value); break;
      case 'B': b.item(kSndKey, value); break;
      case 'D': b.item(kDataKey, value); break;
      case 'S': b.item(kSysKey, mxfnodetest::be(nextEu < eus.size() ? eus[nextEu++] : 0, 8) + value.substr(8)); break;
      case 'F': b.item(mxfnodetest::kFillKey, std::string(60, 0)); break;
      case 'P': b.partition(mxfnodetest::kBodyKey); break;
      case 'J': b.bytes += std::string(300, 0x55); break;
      case 'K': b.bytes += kDataKey + "\x89" + std::string(40, 'k'); break;
      }
    }
    end = b.bytes.size();
    b.partition(mxfnodetest::kBodyKey);
    b.item(mxfnodetest::kFillKey, std::string(400, 0));
  }
  unsigned long long valueAt(unsigned i) const { return at[i] + 20; }
  AutoRefPtr<BasicFileIO> file(unsigned long long cut = ~0ull) const {
    return mxfnodetest::memFile(b.bytes.substr(0, cut));
  }
};

// The element list of letters; a '+' after a letter: a fill follows it.
M::ElemInfoXtraVec elemsOf(std::string const& spec) {
  M::ElemInfoXtraVec v;
  for (size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] == '+') continue;
    bool pad = i + 1 < spec.size() && spec[i + 1] == '+';
    std::string const& key = spec[i] == 'A' ? kPicKey : spec[i] == 'B' ? kSndKey : spec[i] == 'S' ? kSysKey : kDataKey;
    mxfscantest::addElem(v, key, pad);
  }
  return v;
}

// Reads an edit unit number from the first 8 bytes of the value and, by
// mode, answers it with its timecode, the timecode alone, or an invalid
// timecode.
struct TcParser {
  enum Mode { euAndTc, tcOnly, invalidTc };
  Mode mode = euAndTc;
  unsigned calls = 0;
  M::ParsedValues parse(M::ElemParse& p) {
    ++calls;
    if (p.bytes < 8) return M::parsedNothing;
    unsigned long long eu = 0;
    for (unsigned i = 0; i < 8; ++i) eu = eu << 8 | p.buf->ptrBegin()[i];
    if (mode == invalidTc) return M::parsedTimecode;
    p.timecode = M::S12MTimecode(eu, 25, false);
    p.eu = eu;
    return mode == tcOnly ? M::parsedTimecode : M::ParsedValues(M::parsedTimecode | M::parsedEditUnit);
  }
};

}  // namespace mxfscan_test_detail

// The edit unit at a known offset, element by element.
TEST(MxfScanTest, EditUnitAtAnOffset) {
  using namespace mxfscan_test_detail;
  struct Case {
    char const* letters;
    char const* elems;
    M::ScanState state;
    int endItem;                    // the item the edit unit ends at (Ok)
    std::vector<unsigned> recorded;  // the items taken as elements (Ok)
    std::vector<char const*> notes;  // in the debug text
  } const cases[] = {
      // A fill closes the edit unit; it ends where A comes again.
      {"ABFA", "AB+", M::scanOk, 3, {0, 1}, {",fill"}},
      // The closing fill is missing: A is the next edit unit's.
      {"ABA", "AB+", M::scanOk, 2, {0, 1}, {",expected fill", ",got elem[0]"}},
      // ... or the partition that ends the container comes instead.
      {"AB", "AB+", M::scanOk, -2, {0, 1}, {",expected fill", ",got partition"}},
      // The fill after A is missing: B is taken as the second element.
      {"ABA", "A+B", M::scanOk, 2, {0, 1}, {",missing fill"}},
      // A fill before the first element is passed over.
      {"FABFA", "AB+", M::scanOk, 4, {1, 2}, {}},
      {"AFB", "AB+", M::scanUnexpectedFill, -1, {}, {",unexpected fill"}},
      {"BA", "AB+", M::scanCpOutOfOrder, -1, {}, {",id out of order"}},
      {"AP", "AB", M::scanHitPartition, -1, {}, {}},
      {"JAB", "AB", M::scanHitBadKL, -1, {}, {",badKl"}},
  };
  for (Case const& c : cases) {
    Essence e(c.letters);
    M::ElemInfoXtraVec elems = elemsOf(c.elems);
    MxfIo io(e.file(), MediaAgent());
    auto scan = vxtest::DebugValue::withBit(klvDebug, kScanBit);
    vxtest::LogCapture log;
    ScanTarget t = ScanTarget::scanEuHere(7, e.at[0], 7);
    M::ScanInfoVec out(elems.size());
    ScanResult r = MxfIoScan(io).scanEu(t, elems, M::SystemTimecode(), out);
    std::string what = std::string(c.letters) + " as " + c.elems + ": " + r.debug();
    EXPECT_STREQ(M::getName(c.state), M::getName(r.getState())) << what;
    for (char const* note : c.notes) EXPECT_TRUE(vxtest::contains(r.debug(), note)) << what << " lacks " << note;
    if (c.state == M::scanHitPartition) {
      EXPECT_EQ(e.at[1], r.getPartOff()) << what;
    }
    if (c.state != M::scanOk) continue;
    unsigned long long end = c.endItem == -2 ? e.end : e.at[c.endItem];
    EXPECT_EQ(end, out.getEndOffset()) << what;
    EXPECT_EQ(7u, out.getEditUnit()) << what;
    ASSERT_EQ(c.recorded.size(), out.size()) << what;
    for (unsigned i = 0; i < out.size(); ++i) {
      EXPECT_EQ(e.valueAt(c.recorded[i]), out[i].offset) << what << " element " << i;
      EXPECT_EQ(kValueSize, out[i].size) << what << " element " << i;
      EXPECT_EQ(7u, out[i].eu) << what;
    }
  }
}

// The timecode warnings: a timecode that contradicts a certain edit unit,
// one given without an edit unit, an invalid one, and none at all. Each
// reader gives the first of them once; an uncertain edit unit follows the
// timecode.
TEST(MxfScanTest, TimecodeWarningsOncePerReader) {
  using namespace mxfscan_test_detail;
  char const* const kDiscontinuous =
      "mem.mxf: is incomplete, expected eu99, found eu100 implied from tc=00:00:04.00\n"
      "timecode is discontinuous ==> playout is not frame-accurate\n";
  Essence e("SAFSAFSAF", {100, 101, 105});
  M::ElemInfoXtraVec elems = elemsOf("SA+");
  TcParser parser;
  BridgeAnchor<TcParser, M::ElemParse&, M::ParsedValues> hook(parser, &TcParser::parse);
  elems[0].parser = &hook;
  {
    MxfIo io(e.file(), MediaAgent());
    vxtest::LogCapture log;
    M::ScanInfoVec out(elems.size());
    ScanTarget t = ScanTarget::scanEuHere(99, e.at[0], 99);
    EXPECT_EQ(M::scanOk, MxfIoScan(io).scanEu(t, elems, M::SystemTimecode(), out).getState());
    EXPECT_TRUE(out.ignoreTc());
    EXPECT_EQ(99u, t.getLowerEu());   // the certain unit stands
    EXPECT_TRUE(out.getTimecode().isValid());
    // The next unit from the same output, and a fresh output: nothing more.
    t = ScanTarget::scanEuHere(100, out.getEndOffset(), 100);
    EXPECT_EQ(M::scanOk, MxfIoScan(io).scanEu(t, elems, M::SystemTimecode(), out).getState());
    M::ScanInfoVec fresh(elems.size());
    t = ScanTarget::scanEuHere(102, e.at[6], 102);
    EXPECT_EQ(M::scanOk, MxfIoScan(io).scanEu(t, elems, M::SystemTimecode(), fresh).getState());
    EXPECT_TRUE(fresh.ignoreTc());
    EXPECT_EQ(1u, vxtest::countOf(log.bare(), kDiscontinuous)) << log.bare();
    EXPECT_EQ(1u, log.count("timecode is discontinuous")) << log.bare();
    EXPECT_FALSE(log.has("has no tc")) << log.bare();
    EXPECT_EQ(3u, parser.calls);
  }
  {
    // An uncertain unit becomes the one the timecode implies.
    MxfIo io(e.file(), MediaAgent());
    vxtest::LogCapture log;
    M::ScanInfoVec out(elems.size());
    ScanTarget t = ScanTarget::scanForEuNearHere(0, e.at[6], ~0ull, 0);
    EXPECT_EQ(M::scanOk, MxfIoScan(io).scanEu(t, elems, M::SystemTimecode(), out).getState());
    EXPECT_TRUE(t.hasCertainLowerEu());
    EXPECT_EQ(105u, t.getLowerEu());
    EXPECT_EQ(105u, out.getEditUnit());
    EXPECT_FALSE(out.ignoreTc());
    EXPECT_EQ(105u, out.getTimecode().getCounter(25));
    EXPECT_EQ(0u, log.count("is incomplete")) << log.bare();
  }
  struct Case {
    TcParser::Mode mode;
    char const* warning;
  } const cases[] = {
      {TcParser::tcOnly,
       "mem.mxf: is incomplete, found timecode (00:00:04.00) earlier than clip start (00:00:00.00); timecode is "
       "discontinuous ==> playout is not frame-accurate\n"},
      {TcParser::invalidTc,
       "mem.mxf: is incomplete, contains invalid timecode; timecode is discontinuous ==> playout is not "
       "frame-accurate\n"},
  };
  for (Case const& c : cases) {
    parser.mode = c.mode;
    MxfIo io(e.file(), MediaAgent());
    vxtest::LogCapture log;
    for (unsigned i = 0; i < 3; ++i) {
      M::ScanInfoVec out(elems.size());
      ScanTarget t = ScanTarget::scanForEuNearHere(0, e.at[3 * i], ~0ull, 0);
      EXPECT_EQ(M::scanOk, MxfIoScan(io).scanEu(t, elems, M::SystemTimecode(0, 0, 0, 0, false, 25, 0), out).getState());
      EXPECT_TRUE(out.ignoreTc());
    }
    EXPECT_EQ(1u, vxtest::countOf(log.bare(), c.warning)) << log.bare();
    EXPECT_EQ(1u, log.count("is incomplete")) << log.bare();
  }
  {
    // No timecode at all.
    M::ElemInfoXtraVec plain = elemsOf("SA+");
    MxfIo io(e.file(), MediaAgent());
    vxtest::LogCapture log;
    for (unsigned i = 0; i < 3; ++i) {
      M::ScanInfoVec out(plain.size());
      ScanTarget t = ScanTarget::scanEuHere(i, e.at[3 * i], i);
      EXPECT_EQ(M::scanOk, MxfIoScan(io).scanEu(t, plain, M::SystemTimecode(), out).getState());
      EXPECT_EQ(i == 0, out.ignoreTc());
    }
    EXPECT_EQ(1u, log.count("mem.mxf: is incomplete and eu0 has no tc ==> playout is not frame-accurate\n"))
        << log.bare();
    EXPECT_EQ(1u, log.count("is incomplete")) << log.bare();
  }
}

// The search for a content package from any offset: it locks on three
// KLV items in a row once element 0 (or a partition) is among them, and
// reads the edit unit there.
TEST(MxfScanTest, FindsAnEditUnitNearAnOffset) {
  using namespace mxfscan_test_detail;
  struct Case {
    char const* letters;
    unsigned startItem;
    unsigned startInto;   // bytes into that item
    unsigned limit;
    M::ScanState state;
    int lockItem;         // the item the edit unit starts at
  } const cases[] = {
      // From inside A's value: B, F and A in a row; A begins the unit.
      {"ABFABFABF", 0, 100, 100000, M::scanOk, 3},
      // Right at A: A, B and F.
      {"ABFABFABF", 0, 0, 100000, M::scanOk, 0},
      // Junk after A drops the run; it starts again after it.
      {"AJBFABF", 0, 0, 100000, M::scanOk, 4},
      // A key whose length does not decode before anything was decoded.
      {"KABFABF", 0, 0, 100000, M::scanOk, 1},
      // A partition pack is a synchronisation point too.
      {"BFPFF", 0, 5, 100000, M::scanHitPartition, 2},
      // No byte may be passed over.
      {"ABFABF", 0, 100, 0, M::scanTooMuch, -1},
      {"ABFABF", 0, 0, 0, M::scanOk, 0},
  };
  for (Case const& c : cases) {
    Essence e(c.letters);
    M::ElemInfoXtraVec elems = elemsOf("AB+");
    MxfIo io(e.file(), MediaAgent());
    auto scan = vxtest::DebugValue::withBit(klvDebug, kScanBit);
    vxtest::LogCapture log;
    unsigned long long from = e.at[c.startItem] + c.startInto;
    ScanTarget t = ScanTarget::scanForEuNearHere(3, from, 3, c.limit);
    M::ScanInfoVec out(elems.size());
    ScanResult r = MxfIoScan(io).scanForEu(t, elems, M::SystemTimecode(), out);
    std::string what = std::string(c.letters) + " from " + std::to_string(from) + ": " + r.debug();
    EXPECT_STREQ(M::getName(c.state), M::getName(r.getState())) << what;
    if (c.state == M::scanTooMuch) {
      EXPECT_EQ(e.at[c.startItem + 1] - from, r.getByteCount()) << what;
    }
    if (c.lockItem < 0) continue;
    EXPECT_TRUE(vxtest::contains(r.debug(), ",lock\n")) << what;
    EXPECT_EQ(3u, r.getTmpKeyCount()) << what;
    EXPECT_EQ(e.at[c.lockItem], t.getLowerOffset()) << what;
    if (c.state == M::scanOk) {
      EXPECT_EQ(e.valueAt(c.lockItem), out[0].offset) << what;
      unsigned next = c.lockItem + 3;
      EXPECT_EQ(next < e.at.size() ? e.at[next] : e.end, out.getEndOffset()) << what;
    }
  }
}

// A container's layout from its first content packages.
TEST(MxfScanTest, ContainerLayout) {
  using namespace mxfscan_test_detail;
  struct Case {
    char const* name;
    std::vector<std::string> items;   // keys of the container's items, in order
    unsigned kag;
    M::EsWrapType wrap;
    std::vector<bool> pads;           // of each element learnt
    unsigned long long containerSize; // 0: up to the footer
    unsigned long long fragment;
    unsigned cpSize;
  };
  std::string const S = kSysKey, A = kPicKey, B = kSndKey, F = mxfnodetest::kFillKey;
  Case const cases[] = {
      {"clip", {A}, 1, M::clipWrap, {false}, kValueSize, 0, 0},
      {"clip and fill", {A, F}, 512, M::clipWrap, {false}, kValueSize, 80, 0},
      {"frames of three, KAG 512", {S, A, B, S, A, B, S, A, B, S, A, B}, 512, M::frameWrap, {true, true, true}, 0, 0,
       3 * (kValueSize + 20)},
      {"frames of three, KAG 1", {S, A, B, S, A, B, S, A, B, S, A, B}, 1, M::frameWrap, {false, false, false}, 0, 0,
       3 * (kValueSize + 20)},
      {"frames with fills", {S, A, F, B, F, S, A, F, B, F, S, A, F, B, F}, 1, M::frameWrap, {false, true, true}, 0,
       0, 3 * (kValueSize + 20) + 2 * 80},
  };
  for (Case const& c : cases) {
    mxfnodetest::Builder b;
    mxfnodetest::Pack pack;
    pack.kag = c.kag;
    b.partition(mxfnodetest::kHeaderKey, pack);
    unsigned long long first = b.bytes.size();
    for (std::string const& k : c.items) b.item(k, std::string(k == F ? 60 : kValueSize, 'v'));
    unsigned long long footer = b.partition(mxfnodetest::kFooterKey);
    b.rip();
    MxfIo io(mxfnodetest::memFile(b.bytes), MediaAgent());
    AutoPtr<MxfRootNode> root(io.readTree(false));
    ASSERT_NE(nullptr, root.get()) << c.name;
    MxfGcReaderNode* gc = mxfscantest::containerAt(*root, b.bytes, first);
    ASSERT_NE(nullptr, gc) << c.name;
    M::ElemInfoXtraVec elems;
    unsigned long long size = 0, fragment = 0;
    bool nextKnown = false;
    unsigned cpSize = 7;
    M::EsWrapType wrap = M::uninitializedWrap;
    EXPECT_TRUE(MxfIoScan(io).scanGc(*gc, elems, size, nextKnown, fragment, cpSize, wrap)) << c.name;
    EXPECT_STREQ(M::getName(c.wrap), M::getName(wrap)) << c.name;
    EXPECT_TRUE(nextKnown) << c.name;
    EXPECT_EQ(c.containerSize ? c.containerSize : footer - first, size) << c.name;
    EXPECT_EQ(c.fragment, fragment) << c.name;
    EXPECT_EQ(c.cpSize, cpSize) << c.name;
    ASSERT_EQ(c.pads.size(), elems.size()) << c.name;
    unsigned long long offset = 0;
    for (unsigned i = 0; i < elems.size(); ++i) {
      EXPECT_EQ(c.pads[i], elems[i].pad()) << c.name << " element " << i;
      EXPECT_EQ(kValueSize, elems[i].size()) << c.name << " element " << i;
      EXPECT_EQ(offset, elems[i].offset) << c.name << " element " << i;
      ASSERT_NE(nullptr, elems[i].node.get()) << c.name;
      EXPECT_EQ(elems[i].id, elems[i].node->getGcElemId()) << c.name;
      offset += kValueSize + 20 + (elems[i].padSize ? 80 : 0);
    }
    // The system pack carries the timecode.
    EXPECT_EQ(c.items[0] == S ? 0 : -1, elems.getTcIndex()) << c.name;
    if (c.wrap == M::frameWrap) {
      EXPECT_EQ(std::vector<unsigned long long>(2, c.cpSize), gc->getScannedEuSizes());
    }
  }
}

// An element's essence length is kept in 30 bits: from 2^30 on it reads as
// the largest length instead of losing its high bits.
TEST(MxfScanTest, ElementLengthsSaturate) {
  using namespace mxfscan_test_detail;
  struct Case {
    unsigned long long length;
    unsigned size;
  } const cases[] = {
      {0, 0},
      {(1ull << 30) - 1, (1u << 30) - 1},
      {1ull << 30, 0x3FFFFFFF},
      {(1ull << 31) - 1, 0x3FFFFFFF},
      {1ull << 31, 0x3FFFFFFF},
      {1ull << 40, 0x3FFFFFFF},
  };
  for (Case const& c : cases) {
    M::ElemInfo info(mxfscantest::idOf(kPicKey), 12, c.length);
    info.setPad(true);
    EXPECT_EQ(c.size, info.size()) << c.length;
    EXPECT_TRUE(info.pad()) << c.length;
    EXPECT_FALSE(info.padSizeFixed()) << c.length;
    info.setSize(c.length);
    EXPECT_EQ(c.size, info.size()) << c.length;
    EXPECT_TRUE(info.pad()) << c.length;
    EXPECT_EQ(12u, info.offset);
  }
  EXPECT_EQ(0xBAAD512Eu, M::ElemInfo(mxfscantest::idOf(kPicKey), 1ull << 32, 1).offset);
  EXPECT_EQ(16u, sizeof(M::ElemInfo));
}

// Hostile essence ends every scan in a state, within the byte limit.
TEST(MxfScanTest, HostileEssenceEndsTheScan) {
  using namespace mxfscan_test_detail;
  Essence e("ABFABFABF");
  Essence ab("AB");
  std::string junk(0x60000, 0);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 131 + (i >> 7));
  struct Case {
    char const* name;
    AutoRefPtr<BasicFileIO> file;
    bool search;
    unsigned long long from;
    unsigned limit;
    M::ScanState state;
  } const cases[] = {
      {"junk", mxfnodetest::memFile(junk), false, 100, 0, M::scanHitBadKL},
      {"junk, searched", mxfnodetest::memFile(junk), true, 100, 0x30000, M::scanTooMuch},
      {"cut in a key", e.file(e.at[1] + 10), false, e.at[0], 0, M::scanHitEof},
      {"cut in the first value", e.file(e.at[0] + 100), false, e.at[0], 0, M::scanHitEof},
      {"cut in the closing fill", e.file(e.at[2] + 10), false, e.at[0], 0, M::scanHitEof},
      // The last value is cut after its key and length were read.
      {"cut in the last value", ab.file(ab.at[1] + 200), false, ab.at[0], 0, M::scanHitEof},
      {"cut before the lock", e.file(e.at[1] + 30), true, e.at[0] + 50, 100000, M::scanHitEof},
      {"no bytes may be passed", e.file(), true, e.at[1] + 1, 0, M::scanTooMuch},
      {"nothing at all", mxfnodetest::memFile(""), true, 0, 100, M::scanHitEof},
  };
  for (Case const& c : cases) {
    M::ElemInfoXtraVec elems = elemsOf(std::string(c.name) == "cut in the last value" ? "AB" : "AB+");
    MxfIo io(c.file, MediaAgent());
    vxtest::LogCapture log;
    ScanTarget t = ScanTarget::scanForEuNearHere(0, c.from, ~0ull, c.limit);
    M::ScanInfoVec out(elems.size());
    ScanResult r = c.search ? MxfIoScan(io).scanForEu(t, elems, M::SystemTimecode(), out)
                            : MxfIoScan(io).scanEu(t, elems, M::SystemTimecode(), out);
    EXPECT_STREQ(M::getName(c.state), M::getName(r.getState())) << c.name;
    EXPECT_LE(r.getByteCount(), c.limit + 0x12000ull) << c.name;
  }
  // Without a file, or without elements to look for.
  MxfIo none(nullptr);
  M::ElemInfoXtraVec elems = elemsOf("AB");
  M::ScanInfoVec out;
  ScanTarget t = ScanTarget::findSomething(0, 0);
  EXPECT_EQ(M::scanInternalError, MxfIoScan(none).scanEu(t, elems, M::SystemTimecode(), out).getState());
  EXPECT_EQ(M::scanInternalError, MxfIoScan(none).scanForEu(t, elems, M::SystemTimecode(), out).getState());
  MxfIo io(e.file(), MediaAgent());
  M::ElemInfoXtraVec empty;
  EXPECT_EQ(M::scanInternalError, MxfIoScan(io).scanEu(t, empty, M::SystemTimecode(), out).getState());
  EXPECT_EQ(M::scanInternalError, MxfIoScan(io).scanForEu(t, empty, M::SystemTimecode(), out).getState());
}
