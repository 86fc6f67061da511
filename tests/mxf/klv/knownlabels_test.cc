// The known-label table: every row loads into the dictionary, the checked
// record of the keys matches the loaded nodes, and the names, value types
// and sizes answer every id, in range or not.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mxf/klv/mxftypes.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace knownlabels_test_detail {

// One line of mxf/klv/data/knownlabelkeys.txt.
struct Row {
  // The fields are separated by tabs. The key leaves out the leading 06.0E.2B.34 and is "-" for an
  // id without a node.
  int id;
  std::string name, type, key, provenance;
};

// Blank lines and those starting with # are skipped. An absent file gives no rows, which the
// caller has to check for, and an id that is not a number makes stoi throw.
std::vector<Row> recordedRows() {
  std::vector<Row> rows;
  std::ifstream in(VX_MXF_DATA_DIR "/knownlabelkeys.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream s(line);
    Row r;
    std::string id;
    std::getline(s, id, '\t');
    std::getline(s, r.name, '\t');
    std::getline(s, r.type, '\t');
    std::getline(s, r.key, '\t');
    std::getline(s, r.provenance, '\t');
    r.id = std::stoi(id);
    rows.push_back(r);
  }
  return rows;
}

// Searches the types by name from 0 up. An unknown name fails the test but still returns, so the
// caller's loop goes on.
MxfTypes::TypeId typeNamed(std::string const& name) {
  for (int t = 0; t < MxfTypes::typeIdCount; ++t)
    if (name == MxfTypes::getName(static_cast<MxfTypes::TypeId>(t))) return static_cast<MxfTypes::TypeId>(t);
  ADD_FAILURE() << "no type " << name;
  return MxfTypes::typeUnknown;
}

}  // namespace knownlabels_test_detail

// The record lists every id once (id 22 twice) with its name; each key it
// gives is a row of the table that loaded into the node carrying the row's
// id, name and type, and each row of the table is in the record.
TEST(KnownLabelTableTest, RecordMatchesTheLoadedNodes) {
  using knownlabels_test_detail::Row;
  // The rows must be loaded before the dictionary is walked below.
  MxfDataInit::ensureInit();
  // The registered nodes by their text and length (wildcard keys are not
  // searched for: a search takes the exact children first).
  std::map<std::string, SmpteTypes::ULNode*> registered;
  for (SmpteTypes::ULNode* n = SmpteTypes::dict()->first(); n; n = n->traverse())
    if (n->getKind() == SmpteTypes::leafNode && n->getId() != 0)
      registered[mxftest::text(*n) + "/" + std::to_string(n->getNKeyBytes())] = n;
  std::vector<Row> rows = knownlabels_test_detail::recordedRows();
  ASSERT_FALSE(rows.empty());
  // The id the next row must carry. The second row of 22 comes when 23 is expected and passes
  // without advancing it; any other gap or repetition fails.
  int expectId = 0;
  for (Row const& r : rows) {
    if (!(r.id == 22 && expectId == 23)) {
      EXPECT_EQ(expectId++, r.id) << r.name;
    }
    auto id = static_cast<MxfTypes::KnownLabel>(r.id);
    EXPECT_EQ(r.name, MxfTypes::getName(id));
    // Such an id has a name but neither a node nor a type.
    if (r.key == "-") {
      EXPECT_EQ(nullptr, MxfDataInit::getNode(id)) << r.name << " " << r.provenance;
      EXPECT_EQ(MxfTypes::typeUnknown, MxfDataInit::getType(id));
      continue;
    }
    SmpteTypes::UL ul = mxftest::label(("06.0E.2B.34." + r.key).c_str());
    // For a key that was not registered, the map's operator[] makes a null entry, which the next
    // check catches.
    SmpteTypes::ULNode* node = registered[mxftest::text(ul) + "/" + std::to_string(ul.getNKeyBytes())];
    ASSERT_NE(nullptr, node) << r.name;
    if (!ul.getRanges()) {
      EXPECT_EQ(node, SmpteTypes::dict()->find(ul)) << r.name;
    }
    EXPECT_EQ(mxftest::text(ul), mxftest::text(*node)) << r.name;
    EXPECT_EQ(ul.getNKeyBytes(), node->getNKeyBytes()) << r.name;
    EXPECT_EQ(r.id, node->getId());
    EXPECT_STREQ(r.name.c_str(), node->getName());
    EXPECT_EQ(knownlabels_test_detail::typeNamed(r.type), node->getType()) << r.name;
    // Two rows carry id 22 but getNode answers one node per id, so the comparison cannot hold for
    // both.
    if (r.id != 22) {
      EXPECT_EQ(node, MxfDataInit::getNode(id)) << r.name;
    }
  }
  // The running id ends one past the last row, so this catches ids missing at the end of the
  // record.
  EXPECT_EQ(MxfTypes::knownLabelCount, expectId);
  // The other direction: every table row, up to the one with a null key, must be in the record
  // with the same id and key text.
  for (MxfTypes::ULDecl const* d = MxfDataInit::m_raw; d->key; ++d) {
    bool found = false;
    for (Row const& r : rows) found = found || (r.id == d->id && r.key == d->key);
    EXPECT_TRUE(found) << d->key;
  }
}

TEST(KnownLabelTableTest, RowsAndNodes) {
  MxfDataInit* init = MxfDataInit::getRef();
  EXPECT_EQ(init, MxfDataInit::getRef());
  EXPECT_EQ(init, MxfDataInit::ensureInit());

  // Every row parses; loading a row again names the same node.
  std::string out = vxtest::captured([] {
    // Registering again must lead to the existing node. systemElem is left out because more than
    // one key carries its id, while getNode knows a single node for it.
    for (MxfTypes::ULDecl const* d = MxfDataInit::m_raw; d->key; ++d) {
      SmpteTypes::ULNode* n = d->registerKey();
      EXPECT_NE(nullptr, n) << d->key;
      if (n && d->id != MxfTypes::systemElem) {
        EXPECT_EQ(MxfDataInit::getNode(d->id), n);
      }
    }
  });
  EXPECT_FALSE(vxtest::contains(out, "Can't parse internal key")) << out;
  // The message shows the key with its common prefix put in front and the name of the id. The null
  // key below, which ends the table, gives no node either.
  MxfTypes::ULDecl bad = {MxfTypes::op1a, "01.zz", MxfTypes::typeUnknown};
  out = vxtest::captured([&] { EXPECT_EQ(nullptr, bad.registerKey()); });
  EXPECT_TRUE(vxtest::contains(out, "Can't parse internal key: 06.0E.2B.34.01.zz op1a\n")) << out;
  MxfTypes::ULDecl end = {MxfTypes::keyUnknown, nullptr, MxfTypes::typeUnknown};
  EXPECT_EQ(nullptr, end.registerKey());

  SmpteTypes::ULNode* gcSystem = MxfDataInit::getNode(MxfTypes::systemElem);
  ASSERT_NE(nullptr, gcSystem);
  EXPECT_EQ("06.0e.2b.34.02.xx.01.xx.0d.01.03.01.14.00.00.00", mxftest::text(*gcSystem));
  // This key differs from the text of the node above, 04 against 14 in the thirteenth octet, yet
  // its lookup gives the same id.
  SmpteTypes::UL cpSystem = mxftest::label("06.0e.2b.34.02.53.01.01.0d.01.03.01.04.01.02.01");
  EXPECT_EQ(MxfTypes::systemElem, SmpteTypes::lookupUL(cpSystem)->getId());
  EXPECT_EQ(nullptr, MxfDataInit::getNode(MxfTypes::stalePart));
  EXPECT_EQ(MxfTypes::typeUnknown, MxfDataInit::getType(MxfTypes::stalePart));
  EXPECT_EQ(MxfTypes::typeUint32Hex, MxfDataInit::getType(MxfTypes::kl778));
  EXPECT_EQ(8, MxfDataInit::getType(static_cast<MxfTypes::KnownLabel>(778)));

  // Every DNxHD compression id resolves to the one wildcard row.
  SmpteTypes::ULNode* dnxhd = MxfDataInit::getNode(static_cast<MxfTypes::KnownLabel>(1156));
  ASSERT_NE(nullptr, dnxhd);
  EXPECT_EQ("06.0e.2b.34.04.01.01.0a.04.01.02.02.71.xx.00.00", mxftest::text(*dnxhd));
  // The fourteenth octet is xx in the row and 08 here, so the wildcard is what matches.
  SmpteTypes::UL cid = mxftest::label("06.0e.2b.34.04.01.01.0a.04.01.02.02.71.08.00.00");
  EXPECT_EQ(dnxhd, SmpteTypes::lookupUL(cid));
  // Ranged element families.
  SmpteTypes::UL video = mxftest::label("06.0e.2b.34.01.02.01.01.0d.01.03.01.05.01.07.00");
  EXPECT_EQ(MxfTypes::cpVideoEsElem, SmpteTypes::lookupUL(video)->getId());
  SmpteTypes::UL element = mxftest::label("06.0e.2b.34.01.02.01.01.0d.01.03.01.15.01.05.01");
  EXPECT_EQ(MxfTypes::picEsElem, SmpteTypes::lookupUL(element)->getId());
  // With another version octet the same key no longer resolves to picEsElem but to esElement, so
  // the version takes part in the match.
  element.setVersion(5);
  EXPECT_EQ(MxfTypes::esElement, SmpteTypes::lookupUL(element)->getId());

  // Ids outside the table.
  for (int id : {-1, 1222, 0x7FFFFFFF, static_cast<int>(0x80000000)}) {
    // The ids are one below the table, one past its last id, 1221, and both ends of the int range.
    // They are signed, so the last one appears in the text as -2147483648.
    auto k = static_cast<MxfTypes::KnownLabel>(id);
    EXPECT_EQ(nullptr, MxfDataInit::getNode(k)) << id;
    EXPECT_EQ(MxfTypes::typeUnknown, MxfDataInit::getType(k)) << id;
    EXPECT_EQ("KnownLabel=" + std::to_string(id) + " out of bounds", MxfTypes::getName(k));
  }
}

TEST(KnownLabelTableTest, NamesTypesAndSizes) {
  EXPECT_EQ(1046, MxfTypes::getKnownLabel("MPEG Compression"));
  EXPECT_EQ(969, MxfTypes::getKnownLabel("LocationSets"));
  // An unknown name and a null one both give 0, which is also the number of a valid type of
  // answer, so callers cannot tell these two cases apart.
  EXPECT_EQ(0, MxfTypes::getKnownLabel("no such label"));
  EXPECT_EQ(0, MxfTypes::getKnownLabel(nullptr));
  EXPECT_EQ(1221, MxfTypes::getKnownLabel("sonyEvtr"));
  EXPECT_STREQ("op1a(old evtr)", MxfTypes::getName(MxfTypes::kl12));
  EXPECT_STREQ("DnxHD Coding", MxfTypes::getName(static_cast<MxfTypes::KnownLabel>(1156)));
  EXPECT_STREQ("keyUnknown", MxfTypes::getName(MxfTypes::keyUnknown));

  // An id outside the table answers size 1 and a text with its number. Size 0 is a regular answer,
  // as for weakRef.
  struct Case {
    int type;
    char const* name;
    unsigned size;
  } const cases[] = {
      {0, "unknown", 1},      {8, "uint32-hex", 4}, {16, "UMID", 32},          {19, "prodVersion", 10},
      {22, "weakRef", 0},     {23, "strongRef", 16}, {31, "vidLineMap", 16},  {44, "palette", 1},
      {48, "j2kQuantizationDefault", 0}, {49, "TypeId=49 out of bounds", 1}, {-3, "TypeId=-3 out of bounds", 1},
  };
  for (auto const& c : cases) {
    auto t = static_cast<MxfTypes::TypeId>(c.type);
    EXPECT_STREQ(c.name, MxfTypes::getName(t));
    EXPECT_EQ(c.size, MxfTypes::getTypeSize(t)) << c.name;
    // The encoded size is four bytes more than the plain one, also at the edges: 36 for UMID, 4
    // for weakRef and 5 for an id out of bounds.
    EXPECT_EQ(c.size + 4, MxfTypes::getEncodeSize(t)) << c.name;
  }

  // Two entries are missing. backFill puts "?" in the gaps, returns how many there were and
  // reports the name before the first one; a gap at index 0 has no such name and is reported as
  // following the start of the array.
  char const* table[4] = {"a", nullptr, "c", nullptr};
  std::string out = vxtest::captured([&] { EXPECT_EQ(2u, MxfTypes::backFill(table, 4, "T")); });
  EXPECT_TRUE(vxtest::contains(out, "T: 2 names missing, first one following a\n")) << out;
  EXPECT_STREQ("?", table[1]);
  char const* gapFirst[2] = {nullptr, "b"};
  out = vxtest::captured([&] { MxfTypes::backFill(gapFirst, 2, "U"); });
  EXPECT_TRUE(vxtest::contains(out, "U: 1 names missing, first one following start of array\n")) << out;
}

// Setting "gc decode" makes the numeric debug variable "klvGcDecodeN" once.
TEST(KnownLabelTableTest, GcDecodeHookMakesItsVariableOnce) {
  MxfDataInit::ensureInit();
  // The mask outlives this test, so it is kept here and put back at the end.
  unsigned old = klvDebug.get();
  klvDebug.set(old | 1u << 9);
  DebuggerOn* made = DebuggerOn::find("klvGcDecodeN");
  ASSERT_NE(nullptr, made);
  EXPECT_TRUE(made->isNumeric());
  // Clearing the bit and setting it again gives the hook a second chance to run; the same pointer
  // afterwards shows that no second variable was made.
  klvDebug.set(old & ~(1u << 9));
  klvDebug.set(old | 1u << 9);
  EXPECT_EQ(made, DebuggerOn::find("klvGcDecodeN"));
  klvDebug.set(old);
}

// From a fresh process: the default of the variable, and the duplicate check
// of the built-in rows, which reports nothing.
TEST(KnownLabelTableTest, FirstBuildChecksForDuplicates) {
  // getRef keeps answering one instance, so the first build can be watched only in a process that
  // has not made it yet. The parent skips this block and starts the same test again as the child.
  if (vxtest::isChild("first-build")) {
    // Both bits must be set before getRef, as the build itself is what is being captured.
    klvDebug.setValue(1u << 4 | 1u << 9);
    std::string out = vxtest::captured([] { MxfDataInit::getRef(); });
    EXPECT_FALSE(vxtest::contains(out, "MxfDataInit:raw[")) << out;
    EXPECT_EQ(1u, DebuggerOn::get("klvGcDecodeN"));
    return;
  }
  // The child's own checks reach the parent through this result, where 0 stands for success.
  EXPECT_EQ(0, vxtest::runSelf("KnownLabelTableTest.FirstBuildChecksForDuplicates", "first-build"));
}
