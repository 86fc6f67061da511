// Constant-size edit units on read: the arithmetic of frame-wrapped,
// clip-wrapped and external essence, sizes read from an element's key and
// length (and the lengths that are failed reads), and the edit unit's
// timecode from its system item.
#include <gtest/gtest.h>

#include <string>

#include "foundation/msgclamp.h"
#include "mxfindexfind_testutil.h"
#include "vxtest.h"

namespace mxflookupcbe_test_detail {

using namespace mxflookuptest;

M::ElemId const kSys(M::cpSysMetadata);
M::ElemId const kPic(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
M::ElemId const kSnd(M::gcSoundItem, 1, M::EssenceElemType(0x03), 1);
constexpr unsigned kUnit = 1000;
constexpr unsigned kUnits = 4;

std::string packOf(unsigned eu) { return systemPackOf(kSys, eu); }

// Four edit units of 1000 bytes: a system pack (timecode 10:00:00:eu), a
// filler, the picture at 500 (380 bytes) and the sound at 900 (80 bytes);
// the last sound element's key and length as given.
std::string essence(std::string const& lastSound) {
  std::string s;
  for (unsigned eu = 0; eu < kUnits; ++eu) {
    std::string unit = packOf(eu) + fill(423) + klv(kPic, 380);
    unit += eu + 1 < kUnits ? klv(kSnd, 80) : lastSound;
    unit.resize(kUnit, 's');
    s += unit;
  }
  return s;
}

// A CBE stream of these edit units in one container.
struct CbeStream : LookupFile {
  explicit CbeStream(M::EsWrapType wrap, std::string const& lastSound = klv(kSnd, 80))
      : LookupFile({segment()}, essence(lastSound)) {
    if (!ix) return;
    addElem(kSys, 0, 57, M::cpSysMetaPack).affinity = M::alwaysCbe;
    addElem(kPic, 500, 380, M::picEsElem).affinity = M::alwaysCbe;
    addElem(kSnd, 900, 80, M::auEsElem);
    ix->getElemInfoVec().setTcIndex(0);
    ix->setWrapType(wrap);
    if (wrap == M::externalWrap) return;
    page = addGc(essenceAt, 0, kUnit * kUnits);
    page->setEuOffset(0, M::certain, M::callerNode);
    page->setNumEu(kUnits, M::certain, M::callerNode);
  }
  static mxfindextest::Segment segment() {
    mxfindextest::Segment s;
    s.duration = kUnits;
    s.unitSize = kUnit;
    s.withArray = false;
    return s;
  }
  MxfPagingInfo* page = nullptr;
};

}  // namespace mxflookupcbe_test_detail

TEST(MxfLookupCbeTest, Arithmetic) {
  using namespace mxflookupcbe_test_detail;
  struct Case {
    char const* what;
    M::EsWrapType wrap;
    M::ElemId id;
    unsigned long long eu;
    unsigned count;
    bool readKl;
    bool found;
    unsigned long long streamOffset;   // of the answer; a file offset for external essence
    int size;
    int tcFrame;   // -1: no timecode; -2: expected but not read
  } const cases[] = {
      {"picture of eu 3", M::frameWrap, kPic, 3, 1, true, true, 3520, 380, 3},
      {"picture without reading", M::frameWrap, kPic, 3, 1, false, true, 3520, 380, -2},
      {"sound read from its length", M::frameWrap, kSnd, 2, 1, true, true, 2920, 80, -1},
      {"sound not read", M::frameWrap, kSnd, 2, 1, false, true, 2920, -1, -1},
      {"system pack", M::frameWrap, kSys, 1, 1, true, true, 1020, 57, -1},
      {"negative edit unit", M::frameWrap, kPic, ~0ull, 1, true, false, 0, 0, -1},
      {"past the container", M::frameWrap, kPic, 4, 1, true, false, 0, 0, -1},
      {"clip-wrapped, inside", M::clipWrap, kPic, 2, 2, true, true, 2000, 2000, -1},
      {"clip-wrapped, past the duration", M::clipWrap, kPic, 3, 2, true, false, 0, 0, -1},
      {"external: the stream offset", M::externalWrap, kPic, 3, 2, true, true, 3000, 2000, -1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CbeStream t(c.wrap);
    ASSERT_NE(nullptr, t.ix);
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
    SizeAndOffReq req(MediaAgent(), c.id, c.eu, c.count, -1, 0, 0, false);
    EXPECT_EQ(c.found, t.ix->findLokdCbe(req, c.readKl));
    if (!c.found) continue;
    unsigned long long base = c.wrap == M::externalWrap ? 0 : t.essenceAt;
    EXPECT_EQ(base + c.streamOffset, req.result.offset);
    EXPECT_EQ(c.size, req.result.size);
    EXPECT_EQ(c.tcFrame != -1, req.result.tcExpected);
    EXPECT_EQ(c.tcFrame >= 0, req.result.timecode.isValid());
    if (c.tcFrame >= 0) {
      EXPECT_EQ(M::S12MTimecode(10, 0, 0, c.tcFrame, 25, false, 0, false).toString().get(),
                std::string(req.result.timecode.toString().get()));
    }
  }
}

// The length of a key's value is 64 bits, the size of an answer 31: a
// longer value, or one that runs past the end of the file, is a failed
// read and never a truncated size.
TEST(MxfLookupCbeTest, LengthsThatCannotBeRead) {
  using namespace mxflookupcbe_test_detail;
  std::string const key = elemKey(kSnd);
  struct Case {
    char const* what;
    std::string sound;
    bool found;
    int size;
    char const* said;
  } const cases[] = {
      {"4-byte length", klv(kSnd, 80), true, 80, nullptr},
      {"9-byte length", key + ber(75, 9) + std::string(75, 'e'), true, 75, nullptr},
      {"2^32 + 16", key + ber((1ull << 32) + 16, 9), false, 0, ": can't read KL@"},
      {"2^31", key + ber(1ull << 31, 9), false, 0, ": can't read KL@"},
      {"past the end of the file", key + ber(0x7FFFFFFF, 4), false, 0, ": can't read KL@"},
      {"another element's key", klv(kPic, 80), false, 0, ": invalid essence KL @"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    CbeStream t(M::frameWrap, c.sound);
    ASSERT_NE(nullptr, t.ix);
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
    vx_detail::msgClampRestartAll();
    vxtest::LogCapture log;
    SizeAndOffReq req(MediaAgent(), kSnd, 3, 1, -1, 0, 0, false);
    EXPECT_EQ(c.found, t.ix->findLokdCbe(req, true));
    if (c.found) {
      EXPECT_EQ(c.size, req.result.size);
    } else {
      EXPECT_TRUE(log.has(c.said)) << log.text();
    }
    long long length = t.ix->getKlLengthLokd(3900, kSnd, MediaAgent());
    EXPECT_EQ(c.found, length >= 0);
    EXPECT_TRUE(length < 0 || length < (1ll << 31));
  }
  // The invalid key names the element expected and the key found.
  CbeStream t(M::frameWrap, klv(kPic, 80));
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
  vx_detail::msgClampRestartAll();
  vxtest::LogCapture log;
  EXPECT_EQ(-1, t.ix->getKlLengthLokd(3900, kSnd, MediaAgent()));
  EXPECT_TRUE(log.has("Expected elem=0x16010301, got K=06.0e.2b.34.01.02.01.01.0d.01.03.01.15.01.05.01")) << log.text();
}

// Without a container for the stream offset there is no file offset.
TEST(MxfLookupCbeTest, NoContainerNoOffset) {
  using namespace mxflookupcbe_test_detail;
  CbeStream t(M::frameWrap);
  ASSERT_NE(nullptr, t.ix);
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(t.ix->getLok());
  EXPECT_EQ(t.essenceAt + 3999, t.ix->getFileOffset(3999, MediaAgent()));
  EXPECT_EQ(0u, t.ix->getFileOffset(4000, MediaAgent()));
  EXPECT_EQ(0u, t.ix->getFileOffset(1ull << 40, MediaAgent()));
}
