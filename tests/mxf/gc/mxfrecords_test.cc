// The element table of a stream being written: where elements go, which
// registrations are refused, the wrapping they imply, the item order, the
// answers beyond the table, duration notices; and the element and request
// records themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxf/index/container.h"
#include "mxf/tree/smpte377root.h"
#include "vxtest.h"

namespace mxfrecords_test_detail {

using M = MxfTypes;

M::ElemId idOf(unsigned item, unsigned count, unsigned type, unsigned number) {
  return M::ElemId(M::GcItemType(item), count, M::EssenceElemType(type), number);
}

M::ItemIndex at(unsigned n) { return M::ItemIndex(n); }

// Ids of the element table cases: two pictures of different element types,
// a sound, two CP system items that differ only in their element number,
// and a data element.
M::ElemId const kPic = idOf(0x15, 2, 0x05, 1);
// Lower element type than kPic (0x02 against 0x05) but a higher number (2 against 1), so an order
// by type and one by number give different tables.
M::ElemId const kPicLow = idOf(0x15, 2, 0x02, 2);
M::ElemId const kSnd = idOf(0x16, 1, 0x03, 1);
M::ElemId const kSys = idOf(0x04, 1, 0x01, 0);
M::ElemId const kSysOther = idOf(0x04, 1, 0x01, 5);
M::ElemId const kData = idOf(0x17, 1, 0x01, 1);

// The two arrays run in parallel and the loop bound is their length, so a new id needs a name, a
// pointer and a higher bound. An id that is not listed gives "?", which then shows up in the
// compared order.
std::string nameOf(M::ElemId const& id) {
  char const* names[] = {"pic", "picLow", "snd", "sys", "data"};
  M::ElemId const* ids[] = {&kPic, &kPicLow, &kSnd, &kSys, &kData};
  for (unsigned i = 0; i < 5; ++i)
    if (id == *ids[i]) return names[i];
  return "?";
}

// A writer's stream: an indexer of a root being written, locked as the
// root hands it out and released when the stream goes.
struct WriterStream {
  // The indexer comes back locked, and the lock is held for the whole life of the struct, so the
  // tests can change the table without locking.
  explicit WriterStream(bool withBody = true) : root(AutoRefPtr<BasicFileIO>(), nullptr, true) {
    ix = root.addLockedEncodeIndexer(withBody);
  }
  // The destructor body runs before the member root is destroyed, so the lock is given back while
  // the root that handed out ix still exists.
  ~WriterStream() { ix->getLok().unlock(); }
  std::vector<std::string> order() const {
    std::vector<std::string> v;
    for (unsigned i = 0; i < ix->getElemInfoVec().size(); ++i) v.push_back(nameOf(ix->getElemInfoVec()[i].id));
    return v;
  }
  MxfRootNode root;
  MxfIndexer* ix;
};

// Counts the calls besides keeping the latest value: a repeated notice of the same duration can
// only be told from a suppressed one by the count.
struct DurationCounter {
  unsigned calls = 0;
  unsigned long long last = 0;
  bool onDuration(M::DurationUpdateEvent const& ev) {
    ++calls;
    last = ev.getDuration();
    return true;
  }
};

}  // namespace mxfrecords_test_detail

// Each case registers its elements in turn on a fresh stream, then compares the table and the wrap
// type. With a body, one element leaves clipWrap and a second accepted one makes it frameWrap; a
// refused one does not count, so the duplicate case stays at clipWrap. Without a body the type is
// externalWrap however many elements come.
TEST(MxfRecordsTest, ElementTable) {
  using namespace mxfrecords_test_detail;
  struct Reg {
    M::ElemId id;
    M::KnownLabel label;
    // Decides the place among elements of the same kind: when set, kPicLow (type 0x02) goes before
    // kPic (0x05); otherwise the order of registration holds.
    bool byElemType;
    bool ok;
    M::CbeAffinity affinity;
  };
  struct Case {
    char const* name;
    bool withBody;
    std::vector<Reg> regs;
    // Table order after all registrations. In the case without node and label the refused picture
    // comes first, yet the result is snd, pic: a refused record must not take a slot for its kind,
    // or the picture would lead.
    std::vector<std::string> order;
    M::EsWrapType wrap;
  } const cases[] = {
      {"a smaller element type goes before its kind with byElemType",
       true,
       {{kPic, M::picEsElem, false, true, M::alwaysVbe},
        {kSnd, M::auEsElem, false, true, M::alwaysVbe},
        {kPicLow, M::picEsElem, true, true, M::alwaysVbe}},
       {"picLow", "pic", "snd"},
       M::frameWrap},
      {"and after it without",
       true,
       {{kPic, M::picEsElem, false, true, M::alwaysVbe},
        {kSnd, M::auEsElem, false, true, M::alwaysVbe},
        {kPicLow, M::picEsElem, false, true, M::alwaysVbe}},
       {"pic", "picLow", "snd"},
       M::frameWrap},
      {"one element stays clip wrapped", true, {{kPic, M::picEsElem, false, true, M::alwaysVbe}}, {"pic"}, M::clipWrap},
      {"external essence stays external",
       false,
       {{kPic, M::picEsElem, false, true, M::alwaysVbe}, {kSnd, M::auEsElem, false, true, M::alwaysVbe}},
       {"pic", "snd"},
       M::externalWrap},
      {"a duplicate id is refused",
       true,
       {{kPic, M::picEsElem, false, true, M::alwaysVbe}, {kPic, M::auEsElem, false, false, M::alwaysVbe}},
       {"pic"},
       M::clipWrap},
      {"CP system ids collide whatever their element number",
       true,
       {{kSys, M::cpSysMetaPack, false, true, M::alwaysVbe},
        {kSysOther, M::cpSysMetaSet, false, false, M::alwaysVbe}},
       {"sys"},
       M::clipWrap},
      {"a record without node and label changes nothing",
       true,
       {{kPic, M::keyUnknown, false, false, M::alwaysVbe},
        {kSnd, M::auEsElem, false, true, M::alwaysVbe},
        {kPic, M::picEsElem, false, true, M::alwaysVbe}},
       {"snd", "pic"},
       M::frameWrap},
      {"the system item comes first",
       true,
       {{kPic, M::picEsElem, false, true, M::alwaysVbe},
        {kData, M::dataEsElem, false, true, M::alwaysVbe},
        {kSys, M::cpSysMetaPack, false, true, M::alwaysVbe}},
       {"sys", "pic", "data"},
       M::frameWrap},
      {"a constant-size element moves its kind to the front",
       true,
       {{kPic, M::picEsElem, false, true, M::alwaysVbe}, {kSnd, M::auEsElem, false, true, M::alwaysCbe}},
       {"snd", "pic"},
       M::frameWrap},
  };
  for (Case const& c : cases) {
    WriterStream s(c.withBody);
    for (unsigned i = 0; i < c.regs.size(); ++i) {
      Reg const& r = c.regs[i];
      M::ElemInfoInit init(r.id, nullptr);
      // The record brings no node, so the label is all that addElem can make one from; with
      // keyUnknown there is nothing to build and the registration is refused.
      init.label = r.label;
      init.affinity = r.affinity;
      init.size = 1000 + i;
      EXPECT_EQ(r.ok, s.ix->addElem(init, r.byElemType)) << c.name << ", registration " << i;
    }
    EXPECT_EQ(c.order, s.order()) << c.name;
    EXPECT_EQ(c.wrap, s.ix->getWrapType()) << c.name;
    M::ElemInfoXtraVec const& table = s.ix->getElemInfoVec();
    for (unsigned i = 0; i < table.size(); ++i) {
      // Stops the test before the next line uses the node. The ids must agree because insertions
      // and reordering have to move a node together with its record.
      ASSERT_NE(nullptr, table[i].node.get()) << c.name << " " << i;
      EXPECT_EQ(table[i].id, table[i].node->getGcElemId()) << c.name << " " << i;
    }
    // Each case leaves at least one element in the table, so true is expected throughout.
    EXPECT_EQ(table.size() != 0, s.ix->areElemsAdded()) << c.name;
  }
}

// The node follows the label, or is the writer's own; a refused record
// keeps the writer's node.
TEST(MxfRecordsTest, ElementNodes) {
  using namespace mxfrecords_test_detail;
  WriterStream s;
  M::ElemId const audio = idOf(0x06, 1, 0x10, 0);
  M::ElemId const set = idOf(0x04, 1, 0x02, 0);
  struct Reg {
    M::ElemId id;
    M::KnownLabel label;
  } const regs[] = {{audio, M::cpAudioEsElem}, {set, M::cpSysMetaSet}, {kPic, M::picEsElem}};
  for (Reg const& r : regs) {
    M::ElemInfoInit init(r.id, nullptr);
    init.label = r.label;
    // An assertion, since the checks below use the result of getElemInfo without testing it for
    // null.
    ASSERT_TRUE(s.ix->addElem(init, false));
  }
  // The label picks the class as well as the key: CP audio and the metadata set get classes of
  // their own, which only a cast can show.
  EXPECT_NE(nullptr, dynamic_cast<MxfCpAudioEsElemNode*>(s.ix->getElemInfo(audio)->node.get()));
  EXPECT_NE(nullptr, dynamic_cast<MxfCpSysMetaSetNode*>(s.ix->getElemInfo(set)->node.get()));
  EXPECT_EQ(M::picEsElem, s.ix->getElemInfo(kPic)->node->getId());

  M::ElemInfoInit own(kSnd, nullptr);
  // No label is set here: a node alone is enough to register. Its class is an unusual one for a
  // sound id, so a node made by the table could not pass for it.
  own.node = new MxfCpSysMetadataPack(kSnd);
  // The address is taken before the call because a successful addElem moves the node into the
  // table and leaves own.node empty.
  MxfContentElemNode* made = own.node.get();
  ASSERT_TRUE(s.ix->addElem(own, false));
  EXPECT_EQ(made, s.ix->getElemInfo(kSnd)->node.get());
  EXPECT_EQ(nullptr, own.node.get());

  M::ElemInfoInit again(kSnd, nullptr);
  // kSnd is in the table already, so this record is refused. Its node must stay with it, and the
  // element registered first must keep its own.
  again.node = new MxfContentElemNode(M::auEsElem, kSnd);
  EXPECT_FALSE(s.ix->addElem(again, false));
  EXPECT_NE(nullptr, again.node.get());
  EXPECT_EQ(made, s.ix->getElemInfo(kSnd)->node.get());

  // Positions: found, and 0 for an id the table lacks.
  unsigned pos = 7;
  // pos starts at 7 so that the 0 has to come from the call. The set was registered after the
  // audio element but stands first, being a system item.
  EXPECT_EQ(&s.ix->getElemInfoVec()[0], s.ix->getElemInfo(set, pos));
  EXPECT_EQ(0u, pos);
  // Position 0 is also a valid answer, so only the null result tells that the id is missing.
  EXPECT_EQ(nullptr, s.ix->getElemInfo(kData, pos));
  EXPECT_EQ(0u, pos);
}

TEST(MxfRecordsTest, ItemOrder) {
  using namespace mxfrecords_test_detail;
  struct Case {
    unsigned pic, snd, data, compound;
    bool valid, explicitOrder;
    // A position of 5 means none given. Given positions must run from 1 without a hole, in any
    // sequence: 4,3,2,1 is valid, while 1,2,4 lacks 3 and logs 3, and a lone 2 logs 1.
    int gapAt;   // the index logged, -1 for none
  } const cases[] = {
      {5, 5, 5, 5, true, false, -1}, {1, 2, 5, 5, true, true, -1}, {2, 1, 5, 5, true, true, -1},
      {1, 2, 4, 5, false, true, 3},  {1, 5, 3, 5, false, true, 2}, {2, 5, 5, 5, false, true, 1},
      {4, 3, 2, 1, true, true, -1},
  };
  for (Case const& c : cases) {
    std::string what = std::to_string(c.pic) + std::to_string(c.snd) + std::to_string(c.data) +
                       std::to_string(c.compound);
    // Started before the order is built, so that a message from the constructor is caught as well
    // as one from the queries.
    vxtest::LogCapture log;
    M::ItemOrder order(at(c.pic), at(c.snd), at(c.data), at(c.compound));
    EXPECT_EQ(c.valid, order.isValid()) << what;
    EXPECT_EQ(c.explicitOrder, order.isExplicit()) << what;
    std::string text = log.text();
    EXPECT_EQ(c.gapAt >= 0, vxtest::contains(text, "MxfTypes::ItemOrder: item order is discontiguous.")) << what;
    if (c.gapAt >= 0) {
      // The newline ends the number, so that a gap at 1 is not mistaken for one at 10 or above.
      EXPECT_TRUE(vxtest::contains(text, "Gap found at item index #" + std::to_string(c.gapAt) + "\n"))
          << what << ": " << text;
    }
  }

  // Kinds take the next slot, or the front while no order was given.
  M::ItemOrder open;
  EXPECT_EQ(at(0), open.takeNextSlot(kSys));
  EXPECT_EQ(at(1), open.takeNextSlot(kPic));
  EXPECT_EQ(at(2), open.takeNextSlot(kData));
  // The front is slot 1, behind the system item at 0. The sound takes it, the picture moves from 1
  // to 2 and the data from 2 to 3.
  EXPECT_EQ(at(1), open.moveToFront(kSnd));
  EXPECT_EQ(at(2), open.getIndex(kPic));
  EXPECT_EQ(at(3), open.getIndex(kData));
  EXPECT_EQ(at(1), open.moveToFront(kSnd));   // placed already
  EXPECT_EQ(at(0), open.getIndex(kSys));
  // An item type that fits none of the kinds gets 5, the same value as a kind without a position.
  EXPECT_EQ(at(5), open.getIndex(M::GcItemType(0x33)));
  M::ItemOrder given(at(2), at(1));
  // With an explicit order nothing is pushed aside: picture and sound hold 2 and 1, so the data
  // item gets the next free slot, 3, instead of the front.
  EXPECT_EQ(at(3), given.moveToFront(kData));
  EXPECT_EQ(at(2), given.getIndex(kPic));

  // An invalid order makes the indexer refuse every element.
  WriterStream s;
  {
    vxtest::LogCapture quiet;
    // Position 3 is missing, so the order is invalid; the capture keeps the expected message out
    // of the test output.
    s.ix->setItemOrder(M::ItemOrder(at(1), at(2), at(4)));
  }
  M::ElemInfoInit init(kPic, nullptr);
  init.label = M::picEsElem;
  // The label is valid and the table is empty, so the item order is the only ground for this
  // refusal.
  EXPECT_FALSE(s.ix->addElem(init, false));
  EXPECT_EQ(0u, s.ix->getElemInfoVec().size());
}

// Answers for positions beyond the table; parsers; reordering.
TEST(MxfRecordsTest, ReorderingAndParsers) {
  using namespace mxfrecords_test_detail;
  WriterStream s;
  for (M::ElemId const& id : {kSys, kPic}) {
    M::ElemInfoInit init(id, nullptr);
    init.label = id == kSys ? M::cpSysMetaPack : M::picEsElem;
    ASSERT_TRUE(s.ix->addElem(init, false));
  }
  // The table holds the system item at 0 and the picture at 1; 5 stands for a position beyond it.
  EXPECT_FALSE(s.ix->isReordered(5));
  // kData is not registered, so the setting is kept for positions beyond the table. It also makes
  // hasReordered true, though neither registered element is reordered.
  EXPECT_TRUE(s.ix->setElemReordered(kData, true, true));
  EXPECT_TRUE(s.ix->isReordered(5));
  EXPECT_TRUE(s.ix->bFrameMayBeAnchor(5));
  EXPECT_FALSE(s.ix->isReordered(1));
  EXPECT_TRUE(s.ix->getElemInfoVec().hasReordered());
  // Beyond the table reordering is never cleared; the anchor rule follows.
  EXPECT_TRUE(s.ix->setElemReordered(kData, false, true));
  EXPECT_TRUE(s.ix->isReordered(5));
  // The last call passed reordered as false, and a B frame may be an anchor only if that call set
  // both, even though the position still counts as reordered.
  EXPECT_FALSE(s.ix->bFrameMayBeAnchor(5));
  // A registered element takes both, and B-frame anchors only when
  // reordered.
  EXPECT_TRUE(s.ix->setElemReordered(kPic, true, false));
  EXPECT_TRUE(s.ix->isReordered(1));
  EXPECT_FALSE(s.ix->bFrameMayBeAnchor(1));
  EXPECT_TRUE(s.ix->setElemReordered(kPic, false, true));
  EXPECT_FALSE(s.ix->isReordered(1));
  EXPECT_FALSE(s.ix->bFrameMayBeAnchor(1));

  struct Parser {
    M::ParsedValues parse(M::ElemParse&) { return M::parsedNothing; }
  } p;
  BridgeAnchor<Parser, M::ElemParse&, M::ParsedValues> hook(p, &Parser::parse);
  // The result is the table's element, or null for an id that is not registered.
  EXPECT_EQ(nullptr, s.ix->setParser(kData, hook));
  EXPECT_EQ(s.ix->getElemInfo(kPic), s.ix->setParser(kPic, hook));
  EXPECT_TRUE(s.ix->getElemInfo(kPic)->parser == hook);
  // Takes no id: the system element is found by the indexer itself. Passing null below removes its
  // parser and leaves the picture's alone.
  s.ix->setSystemElemParser(hook);
  EXPECT_TRUE(s.ix->getElemInfo(kSys)->parser == hook);
  s.ix->setSystemElemParser(nullptr);
  EXPECT_FALSE(s.ix->getElemInfo(kSys)->parser);
  EXPECT_TRUE(s.ix->getElemInfo(kPic)->parser == hook);
}

TEST(MxfRecordsTest, DurationNotices) {
  using namespace mxfrecords_test_detail;
  WriterStream s;
  DurationCounter a, b;
  BridgeAnchor<DurationCounter, M::DurationUpdateEvent const&, bool> hookA(a, &DurationCounter::onDuration);
  BridgeAnchor<DurationCounter, M::DurationUpdateEvent const&, bool> hookB(b, &DurationCounter::onDuration);
  for (M::ElemId const& id : {kPic, kSnd, kData}) {
    M::ElemInfoInit init(id, nullptr);
    init.label = M::picEsElem;
    ASSERT_TRUE(s.ix->addElem(init, false));
  }
  M::ElemInfoXtraVec& table = s.ix->getElemInfoVec();
  // The first and third elements get a hook, the second none, so the loop below also shows that an
  // element without a hook has its duration updated.
  table[0].durationCb = static_cast<M::ElemInfoXtra::DurationHook const*>(hookA);
  table[2].durationCb = static_cast<M::ElemInfoXtra::DurationHook const*>(hookB);
  // All ones means that no duration was notified yet, so the first real value counts as a change.
  EXPECT_EQ(~0ull, table.getLastDuration());
  // The same duration is sent twice but each hook is called once: a value equal to the last one is
  // dropped. 251 then differs from 250 and gets through.
  for (int i = 0; i < 2; ++i) table.notifyDuration(M::DurationUpdateEvent(s.ix, 250));
  EXPECT_EQ(1u, a.calls);
  EXPECT_EQ(1u, b.calls);
  EXPECT_EQ(250u, b.last);
  for (unsigned i = 0; i < table.size(); ++i) EXPECT_EQ(250u, table[i].duration) << i;
  table.notifyDuration(M::DurationUpdateEvent(s.ix, 251));
  EXPECT_EQ(2u, a.calls);
  EXPECT_EQ(251u, a.last);
}

// The table's counters, timecode carrier and the copies of its elements.
TEST(MxfRecordsTest, TableRecords) {
  using namespace mxfrecords_test_detail;
  struct Case {
    std::vector<M::CbeAffinity> affinities;
    // In these cases cbeIfClipWrapped asks for padding once there is a second element, but not
    // alone; cbeIfPadded and forceCbeIfPadded ask for it even alone; alwaysVbe and alwaysCbe do
    // not.
    bool pad;
  } const cases[] = {
      {{M::alwaysVbe, M::alwaysVbe}, false},
      {{M::cbeIfClipWrapped}, false},
      {{M::cbeIfClipWrapped, M::alwaysVbe}, true},
      {{M::cbeIfClipWrapped, M::cbeIfClipWrapped}, true},
      {{M::cbeIfPadded}, true},
      {{M::forceCbeIfPadded}, true},
      {{M::alwaysCbe, M::alwaysVbe}, false},
  };
  for (Case const& c : cases) {
    M::ElemInfoXtraVec v;
    for (M::CbeAffinity a : c.affinities) {
      M::ElemInfoXtra e;
      e.affinity = a;
      v.append(e);
    }
    EXPECT_EQ(c.pad, v.shouldPadToCbe()) << c.affinities.size() << " " << c.affinities[0];
  }

  M::ElemInfoXtraVec v;
  EXPECT_EQ(-1, v.getTcIndex());
  EXPECT_EQ(nullptr, v.getTcInfo());
  M::ElemInfoInit sys(kSys, nullptr);
  sys.carriesTc = true;
  sys.reordered = true;
  sys.size = 57;
  // The carriesTc flag makes the insertion record its position, 0, as the timecode index.
  v.insert(sys, 0);
  M::ElemInfoXtra pic(M::ElemInfo(kPic, 77, 1000));
  pic.node = new MxfCpAudioEsElemNode(kPic);
  // Goes in before the system element, which moves to 1 while the recorded index stays 0. The
  // index is therefore stale until findTcIndex runs.
  v.insert(pic, 0);
  EXPECT_EQ(0, v.getTcIndex());   // not moved by later insertions
  EXPECT_TRUE(v.hasReordered());
  ASSERT_EQ(2u, v.size());
  EXPECT_EQ(kPic, v[0].id);
  EXPECT_EQ(57u, v[1].size());
  // A copy clones the node.
  ASSERT_NE(nullptr, v[0].node.get());
  // The record passed in keeps its node and the table gets another object of the same derived
  // class, so neither shares a node with the other.
  EXPECT_NE(pic.node.get(), v[0].node.get());
  EXPECT_NE(nullptr, dynamic_cast<MxfCpAudioEsElemNode*>(v[0].node.get()));
  M::ElemInfoXtra copy(v[0]);
  EXPECT_NE(v[0].node.get(), copy.node.get());
  EXPECT_EQ(kPic, copy.node->getGcElemId());
  EXPECT_EQ(77u, copy.offset);
  // The timecode carrier found from the nodes.
  v[1].node = new MxfCpSysMetadataPack(kSys);
  // Searches the nodes, not the carriesTc flag: the index goes from 0 to 1 here, and back to -1
  // once the node is gone, although the element was inserted with the flag set.
  v.findTcIndex();
  EXPECT_EQ(1, v.getTcIndex());
  EXPECT_EQ(&v[1], v.getTcInfo());
  v[1].node = nullptr;
  v.findTcIndex();
  EXPECT_EQ(-1, v.getTcIndex());

  // The writer's element record: 30 bits of size, all ones beyond.
  M::ElemInfo big(kPic, 8, 1ull << 30, 600, true, true);
  // The size 1 << 30 needs 31 bits. It is clamped to 0x3FFFFFFF, where plain truncation would
  // store 0.
  EXPECT_EQ(0x3FFFFFFFu, big.size());
  EXPECT_TRUE(big.pad());
  EXPECT_TRUE(big.padSizeFixed());
  EXPECT_EQ(600u, big.padSize);
  EXPECT_EQ(8u, big.offset);
  // The largest size that fits is itself all ones, so a reader can not tell it from a clamped one.
  EXPECT_EQ((1u << 30) - 1, M::ElemInfo(kPic, 0, (1ull << 30) - 1, 0, false, false).size());
  M::ElemInfoInit huge(kPic, nullptr);
  huge.size = 0xFFFFFFFFu;
  EXPECT_EQ(0x3FFFFFFFu, M::ElemInfoXtra(huge).size());
}

TEST(MxfRecordsTest, SizeAndOffset) {
  using namespace mxfrecords_test_detail;
  SizeAndOff none;
  EXPECT_EQ(~0ull, none.offset);
  EXPECT_EQ(~0ull, none.anchorEu);
  EXPECT_EQ(-1, none.size);
  EXPECT_EQ(0xFFFFu, none.count);
  EXPECT_FALSE(none.isComplete());

  SizeAndOff a(12, 1, 2, 500, 4096, 0x80);
  // The text leaves out the second argument (1) and the flags, as well as the anchor and the count
  // while they are unset.
  EXPECT_EQ("s12/2,500b@4096", std::string(a.toString().get()));
  EXPECT_EQ(4596u, a.getEndOffset());
  EXPECT_TRUE(a.isComplete());
  // From here on a timecode is required too: the result was complete with size and offset, and is
  // so again only once a valid timecode is set.
  a.tcExpected = true;
  EXPECT_FALSE(a.tcReady());
  a.timecode = M::S12MTimecode(90000, 25, false);
  EXPECT_TRUE(a.isComplete());
  a.anchorEu = 10;
  a.count = 3;
  EXPECT_EQ("3s@,s12/2,a=10,500b@4096,tc=" + std::string(a.timecode.toString().get()),
            std::string(a.toString().get()));
  // A pending offset is the two's complement, negative as a signed value.
  a.negateOffset();
  EXPECT_EQ(-4096, static_cast<long long>(a.offset));
  a.negateOffset();
  EXPECT_EQ(4096u, a.offset);
  // A new result replaces the old one whole: the expected timecode and the one stored above are
  // both cleared.
  a.setResult(13, 1, 0, -1, 5000, 0);
  EXPECT_EQ(13u, a.anchorEu);
  EXPECT_FALSE(a.tcExpected);
  EXPECT_FALSE(a.timecode.isValid());
  // A size of -1 means unknown and adds nothing, so the end is the offset, 5000, not 4999.
  EXPECT_EQ(5000u, a.getEndOffset());

  SizeAndOffReq req(MediaAgent(), kPic, 7, 1, -1, 0, 0, false);
  // The request refers to the caller's id instead of copying it, so the id must outlive the
  // request.
  EXPECT_EQ(&kPic, &req.elemId);
  EXPECT_EQ(7u, req.result.eu);
  EXPECT_EQ(0u, req.decodeDelay);
}

TEST(MxfRecordsTest, SizeAndOffsetRequestCopies) {
  MxfTypes::ElemId id;
  // The numbers all differ, so that swapped arguments would show. None of them is 0, so the
  // elemIndex of 0 below is a default, not an argument.
  SizeAndOffReq req(MediaAgent(), id, 1, 2, 3, 4, 5, true);
  EXPECT_EQ(&req.elemId, &id);
  EXPECT_EQ(req.decodeDelay, 0u);
  EXPECT_EQ(req.result.elemIndex, 0u);
  EXPECT_EQ(req.result.size, 3);
  SizeAndOffReq copy(req);
  // The copy is bound to the same outside id, not to anything inside req, so it depends on the
  // life of id only.
  EXPECT_EQ(&copy.elemId, &id);
  EXPECT_EQ(copy.result.flags, 5u);
  EXPECT_TRUE(copy.offsetGiven);
}
