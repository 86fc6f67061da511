// The sample table of a track: the atoms it finds, the required ones, and
// the spare edit list of a track that has none.
#include <gtest/gtest.h>

#include "qtframes_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtframepaths.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qttables/qtsampledepend.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qttablepaths.h"

using namespace qtframestest;
using qttest::atom;

namespace qtsampletable_test_detail {

std::string tkhdOf(unsigned duration) {
  return full("tkhd", be(0, 4) + be(0, 4) + be(1, 4) + be(0, 4) + be(duration, 4) + std::string(52, '\0') +
                          be(320u << 16, 4) + be(240u << 16, 4));
}
std::string mdhdOf(unsigned duration) {
  return full("mdhd", be(0, 4) + be(0, 4) + be(600, 4) + be(duration, 4) + be(0, 4));
}
std::string const hdlr = full("hdlr", std::string("mhlrvide") + std::string(12, '\0') + std::string(1, '\0'));
std::string const stsd = full("stsd", be(0, 4));
std::string const stsc = full("stsc", be(0, 4));
std::string stcoOf(char const* fourcc, unsigned long long first) {
  return full(fourcc, be(1, 4) + be(first, fourcc[0] == 'c' ? 8 : 4));
}

// A movie of one track; trakExtra goes before "mdia", stblExtra after the
// required tables.
std::string movieOf(std::string const& trakExtra, std::string const& stblExtra, std::string const& stts) {
  std::string stbl = atom("stbl", stsd + stts + stsc + stszOf(10) + stcoOf("stco", 100) + stblExtra);
  std::string mdia = atom("mdia", mdhdOf(6000) + hdlr + atom("minf", stbl));
  std::string mvhd = atom("mvhd", be(0, 4) + be(0, 8) + be(600, 4) + be(0, 4) + std::string(80, '\0'));
  return atom("moov", mvhd + atom("trak", trakExtra + mdia));
}

QtAtomHeader const* mdiaOf(QtAtomRoot const& root) {
  return dynamic_cast<QtAtomHeader const*>(root.findAtom("moov.trak.mdia"));
}

// Ten samples of 600 ticks, and an edit list of one edit over them.
std::string const stts10 = sttsOf(10, 600);
std::string const elst = atom("edts", full("elst", be(1, 4) + be(7000, 4) + be(0, 4) + be(0x10000, 4)));

// A row of movie bytes and whether its sample table is valid.
struct TableRow {
  char const* name;
  std::string bytes;
  bool valid;
};

}  // namespace qtsampletable_test_detail

using namespace qtsampletable_test_detail;

TEST(QtSampleTable, RequiredAtomsAndTheSpareEditList) {
  std::string const& stts = stts10;
  struct Row : TableRow {
    char const* spare;  // "", "edts" or "elst"
  } const rows[] = {
      {{"an edit list in the file", movieOf(tkhdOf(5000) + elst, "", stts), true}, ""},
      {{"no edts: a spare edts and elst", movieOf(tkhdOf(5000), "", stts), true}, "edts"},
      {{"an empty edts: a spare elst", movieOf(tkhdOf(5000) + atom("edts", ""), "", stts), true}, "elst"},
      {{"no tkhd: no edit list", movieOf("", "", stts), false}, ""},
      {{"no stts", movieOf(tkhdOf(5000), "", ""), false}, ""},
      {{"optional tables",
        movieOf(tkhdOf(5000) + elst,
                syncOf("stss", {1}) + cttsOf({{10, 600}}) + cslgOf(600) + syncOf("stps", {3}) +
                    full("sdtp", std::string(10, '\x10')),
                stts),
        true},
       ""},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = qttest::readBytes(r.bytes);
    ASSERT_TRUE(root);
    QtSampleTable table(mdiaOf(*root));
    EXPECT_EQ(r.valid, table.valid());
    std::string spare = r.spare;
    EXPECT_EQ(!spare.empty(), table.getSpareAtom() != nullptr);
    if (!spare.empty()) {
      EXPECT_EQ(qtFourCC("elst") == table.getSpareAtom()->getId() ? "elst" : "edts", spare);
      QtAtomEditList::Edit const& e = table.getElst()->at(0);
      EXPECT_EQ(0x10000u, e.rate);
      EXPECT_EQ(5000u, e.duration);
      EXPECT_EQ(6000u, e.mediaDuration);
      EXPECT_EQ(10u, e.sampleCount);
      // A copy owns its own spare with the same first edit.
      auto* copy = new QtSampleTable(table);
      EXPECT_NE(table.getSpareAtom(), copy->getSpareAtom());
      EXPECT_NE(table.getElst(), copy->getElst());
      EXPECT_EQ(5000u, copy->getElst()->at(0).duration);
      delete copy;
      EXPECT_EQ(6000u, table.getElst()->at(0).mediaDuration);
      QtSampleTable assigned(nullptr);
      EXPECT_FALSE(assigned.valid());
      assigned = table;
      EXPECT_TRUE(assigned.valid());
      EXPECT_NE(table.getElst(), assigned.getElst());
    }
    bool optional = std::string(r.name) == "optional tables";
    EXPECT_EQ(optional, table.getStss() != nullptr);
    EXPECT_EQ(optional, table.getStps() != nullptr);
    EXPECT_EQ(optional, table.getCtts() != nullptr);
    EXPECT_EQ(optional, table.getCslg() != nullptr);
    EXPECT_EQ(optional, table.getSdtp() != nullptr);
    EXPECT_EQ(table.getStss(), QtFramePaths::findSampleSync(*mdiaOf(*root)));
    EXPECT_EQ(table.getCtts(), QtFramePaths::findCompTime(*mdiaOf(*root)));
  }
  // An "stbl" with both chunk offset atoms uses the last.
  auto root = qttest::readBytes(movieOf(tkhdOf(1), stcoOf("co64", 1ull << 33), stts));
  QtSampleTable table(mdiaOf(*root));
  ASSERT_TRUE(table.valid());
  EXPECT_EQ(qtFourCC("co64"), table.getStco()->getId());
}

// A valid table keeps the atoms of its first walk; the composition shift,
// partial-sync and dependency atoms added to its tree count once they are
// registered. A table whose tree lacks a required atom stays invalid.
TEST(QtSampleTable, AppleAtomsRegisteredAfterTheyJoinTheTree) {
  TableRow const rows[] = {
      {"a complete table", movieOf(tkhdOf(5000) + elst, cttsOf({{10, 600}}), stts10), true},
      {"no stts", movieOf(tkhdOf(5000) + elst, cttsOf({{10, 600}}), ""), false},
  };
  for (TableRow const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = qttest::readBytes(r.bytes);
    ASSERT_TRUE(root);
    QtSampleTable table(mdiaOf(*root));
    EXPECT_EQ(r.valid, table.valid());
    BaseQtAtom const* stbl = root->findAtom("moov.trak.mdia.minf.stbl");
    ASSERT_NE(nullptr, stbl);
    auto* cslg = new QtAtomCompShift(stbl);
    auto* stps = new QtAtomSampleSync(stbl, true, qtFourCC("stps"));
    auto* sdtp = new QtAtomSampleDepend(stbl);
    // A valid table is not walked again on its own; an invalid one is.
    EXPECT_EQ(r.valid, table.valid());
    if (r.valid) {
      EXPECT_EQ(nullptr, table.getCslg());
    }
    EXPECT_EQ(r.valid, table.addAppleAtoms(cslg, stps, sdtp));
    EXPECT_EQ(r.valid, table.valid());
    EXPECT_EQ(cslg, table.getCslg());
    EXPECT_EQ(stps, table.getStps());
    EXPECT_EQ(sdtp, table.getSdtp());
    EXPECT_NE(nullptr, table.getCtts());
  }
}

// A table bound to another media atom forgets the atoms of the first: no
// getter hands one out before the next walk, the first tree may go, and a
// spare edit list is made again from the new track's durations.
TEST(QtSampleTable, RebindingForgetsTheFirstTree) {
  struct Row {
    char const* what;
    std::string trakExtra;   // the "edts" of both trees, or none
    bool spare;
  } const rows[] = {
      {"edit lists in the trees", elst, false},
      {"no edts: spares", "", true},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    auto first = qttest::readBytes(movieOf(tkhdOf(5000) + r.trakExtra, cttsOf({{10, 600}}), stts10));
    auto second = qttest::readBytes(movieOf(tkhdOf(2500) + r.trakExtra, "", stts10));
    ASSERT_TRUE(first && second);
    QtSampleTable table(mdiaOf(*first));
    ASSERT_TRUE(table.valid());
    ASSERT_NE(nullptr, table.getCtts());
    table.setMdia(mdiaOf(*second));
    first.reset();
    EXPECT_EQ(nullptr, table.getStsz());
    EXPECT_EQ(nullptr, table.getStco());
    EXPECT_EQ(nullptr, table.getCtts());
    EXPECT_EQ(nullptr, table.getHdlr());
    EXPECT_EQ(nullptr, table.getElst());
    ASSERT_TRUE(table.valid());
    EXPECT_EQ(QtTablePaths::findSampleSize(*mdiaOf(*second)), table.getStsz());
    EXPECT_EQ(nullptr, table.getCtts());
    EXPECT_EQ(r.spare, table.getSpareAtom() != nullptr);
    if (r.spare) EXPECT_EQ(2500u, table.getElst()->at(0).duration);
    else EXPECT_EQ(7000u, table.getElst()->at(0).duration);
    table.setMdia(nullptr);
    second.reset();
    EXPECT_FALSE(table.valid());
    EXPECT_EQ(nullptr, table.getStsz());
    EXPECT_EQ(nullptr, table.getElst());
  }
}
