// Partition packs, the random index pack and preserved items.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377preserved.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfpartpack_test_detail {
using M = MxfTypes;
using P = MxfPartPackNode;

// A window holding bytes at offset.
struct Window {
  // The offset becomes the window's place in the file, and a node decoded at its start reports
  // that place: the pack decoded from a window at 2000 is listed at 2000. allowFor comes before
  // append to make room for the bytes.
  explicit Window(std::string const& bytes, unsigned long long offset = 0) {
    b.reset(KlvBuffer::emptyData, offset);
    b.allowFor(bytes.size());
    b.append(bytes.data(), static_cast<unsigned>(bytes.size()));
  }
  KlvBuffer b;
};

// Room is made for the key, length and value and also for part 3, because a large preserved item
// reports its value there and has 0 bytes in part 2. A refused encode gives "<failed>", which then
// shows up as an unequal string in the caller's comparison.
std::string encoded(MxfNode const& n) {
  KlvBuffer b;
  b.allowFor(n.getParts12Size() + n.getPart3Size() + 64);
  if (n.encode(b) != MxfNode::encodeDone) return "<failed>";
  return std::string(reinterpret_cast<char const*>(b.ptrBegin()), b.nOccupied());
}

M::ULPair label(M::KnownLabel id) { return M::ULPair(id); }
}  // namespace mxfpartpack_test_detail

// The rows differ in what follows the 80 fixed bytes. The batch's count times 16 has to fill the
// rest of the value exactly: two labels make 80 + 8 + 32 = 120 bytes and pass, while one label
// with 8 spare bytes makes 112 where 104 are accounted for, and is refused.
TEST(MxfPartPackTest, DecodeNeedsTheWholeBatch) {
  using namespace mxfpartpack_test_detail;
  // Cuts the value just before the container batch, so that each row can supply its own count,
  // item size and labels.
  std::string fixed = mxfnodetest::Pack().value().substr(0, 80);
  std::string lab = mxfnodetest::key("06.0e.2b.34.04.01.01.02.0d.01.03.01.02.04.60.01");
  struct Case {
    char const* what;
    std::string value;
    bool ok;
  } const cases[] = {
      {"no batch", fixed, false},
      {"empty batch", fixed + mxfnodetest::be(0, 4) + mxfnodetest::be(16, 4), true},
      {"two labels", fixed + mxfnodetest::be(2, 4) + mxfnodetest::be(16, 4) + lab + lab, true},
      {"one label, 8 spare", fixed + mxfnodetest::be(1, 4) + mxfnodetest::be(16, 4) + lab + std::string(8, 'x'), false},
      {"two labels, 8 spare", fixed + mxfnodetest::be(2, 4) + mxfnodetest::be(16, 4) + lab + lab + std::string(8, 'x'),
       false},
      {"empty batch, 8 spare", fixed + mxfnodetest::be(0, 4) + mxfnodetest::be(16, 4) + std::string(8, 'x'), false},
  };
  for (Case const& c : cases) {
    std::string bytes = mxfnodetest::kHeaderKey + mxfnodetest::ber(c.value.size(), 4) + c.value;
    Window w(bytes);
    // The plain node reads key and length and leaves the window at the value. The pack is then
    // built from it and decodes the value from the same window, so the two decodes cannot change
    // places.
    MxfNode probe;
    ASSERT_TRUE(probe.decode(w.b));
    P pack(nullptr, probe);
    EXPECT_EQ(c.ok, pack.decode(w.b)) << c.what;
    if (!c.ok) continue;
    // An accepted value is taken whole. The encoding is compared with the input including the
    // length field, so the length must be written back in its four byte form too.
    EXPECT_EQ(c.value.size(), pack.getPart2Size()) << c.what;
    EXPECT_EQ(bytes, encoded(pack)) << c.what;
  }
}

TEST(MxfPartPackTest, Names) {
  using namespace mxfpartpack_test_detail;
  EXPECT_STREQ("body", P::getName(P::typeBody));
  EXPECT_STREQ("closed,complete", P::getName(P::closedComplete));
  // The two directions are not symmetric: an undetermined type is written with the header label,
  // while the label that maps to undetermined is stalePart.
  EXPECT_EQ(M::headerPart, P::typeToLabel(P::typeUndetermined));
  EXPECT_EQ(P::typeUndetermined, P::labelToType(M::stalePart));
  // Texts of unknown values stay valid while another thread names others.
  char const* type = P::getName(static_cast<P::Type>(7));
  // Called on the same thread as the type's text, which must survive this call as well; the two
  // texts may not share one buffer.
  char const* status = P::getName(static_cast<P::Status>(0));
  // Joined before the texts are compared, so the other thread's calls with 9 have finished and
  // would have spoilt a buffer shared between threads.
  std::thread([] {
    P::getName(static_cast<P::Type>(9));
    P::getName(static_cast<P::Status>(9));
  }).join();
  EXPECT_STREQ("unknown=0x7", type);
  EXPECT_STREQ("invalid status=0x0", status);
}

TEST(MxfPartPackTest, NewBodyPackFollowsTheHeader) {
  using namespace mxfpartpack_test_detail;
  // With true as the last argument the test later gets a random index pack from getRip() without
  // making one. The tests that pass false construct theirs.
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, true);
  MxfHeaderPartNode* header = new MxfHeaderPartNode(root);
  header->setKagSize(512);
  // The flags travel inside the pattern's label: the 9 given here is read back as octet 14 of the
  // body's and the footer's label.
  header->setOp(M::op1a, static_cast<M::OpFlags>(9));
  header->addContainerMap(label(M::mpegEsMap));
  header->addContainerMap(label(M::d10Map));
  header->addContainerMap(label(M::d10Map));   // already there
  MxfBodyPartNode* body = new MxfBodyPartNode(header);
  EXPECT_EQ(P::typeBody, body->getType());
  EXPECT_EQ(P::closedComplete, body->getStatus());
  EXPECT_EQ(512u, body->getKagSize());
  EXPECT_EQ(M::op1a, body->getOp().getId());
  EXPECT_EQ(9u, body->getOp().octet(14));
  // Three calls of addContainerMap leave two labels, in the order they were first added, and the
  // new body takes over that list.
  ASSERT_EQ(2u, body->getProto().containers.size());
  EXPECT_EQ(label(M::mpegEsMap), body->getProto().containers[0]);
  EXPECT_EQ(label(M::d10Map), body->getProto().containers[1]);
  EXPECT_EQ(header->getFileOffset(), body->getProto().prevPartition);
  // The body starts where the header pack ends, as the header has no children yet. This has to be
  // checked before the filler is added below.
  EXPECT_EQ(header->getParts12Size(), body->getFileOffset());
  EXPECT_EQ(body->getFileOffset(), body->getProto().thisPartition);
  EXPECT_EQ(header, body->getPrevPartition());
  EXPECT_EQ(body, header->getNextPartition());
  EXPECT_TRUE(body->canBeUnloaded());
  EXPECT_FALSE(header->canBeUnloaded());
  // With a KAG of 512 the header is padded by a growable filler, its last
  // child.
  MxfDynFillerNode* kagFill = header->addKagFillerNode();
  ASSERT_NE(nullptr, kagFill);
  EXPECT_EQ(header, kagFill->getParent());
  EXPECT_EQ(kagFill, header->getLastChild());
  // The random index pack lists both.
  MxfRandomIdxNode* rip = root.getRip();
  ASSERT_NE(nullptr, rip);
  ASSERT_EQ(2u, rip->size());
  // Entry 0 is the header, so the body is entry 1. Building the partition was enough to list it.
  EXPECT_EQ(body, rip->getEntry(1).partition);
  // A footer is the footer of every partition before it.
  MxfFooterPartNode* footer = new MxfFooterPartNode(body);
  // The footer was built from the body, yet the header finds it too: the link reaches back past
  // the direct predecessor.
  EXPECT_EQ(footer, header->getFooter());
  // It names the pattern and the containers as the others do (readers
  // take a pack without them for an unknown pattern).
  EXPECT_EQ(M::op1a, footer->getOp().getId());
  EXPECT_EQ(9u, footer->getOp().octet(14));
  ASSERT_EQ(2u, footer->getProto().containers.size());
  EXPECT_EQ(label(M::mpegEsMap), footer->getProto().containers[0]);
  EXPECT_EQ(label(M::d10Map), footer->getProto().containers[1]);
  EXPECT_TRUE(footer->checkPartPackLoop());
  EXPECT_TRUE(body->previousIsLoaded());
}

TEST(MxfRipTest, RecordingPartitionsMetByTheReader) {
  using namespace mxfpartpack_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  // Construction alone registers the pack with the root, which hands it out from getRip() at once.
  // It floats, having no place in the file yet.
  MxfRandomIdxNode* rip = new MxfRandomIdxNode(&root);
  EXPECT_EQ(rip, root.getRip());
  EXPECT_TRUE(rip->isFloating());
  auto offsets = [&] {
    std::string s;
    for (unsigned i = 0; i < rip->size(); ++i) s += std::to_string(rip->getEntry(i).offset) + " ";
    return s;
  };
  rip->initPartitionOffset(P::typeHeader, 0);
  rip->initPartitionOffset(P::typeBody, 500);
  // An offset that is already listed adds no second entry.
  rip->initPartitionOffset(P::typeBody, 500);
  EXPECT_EQ("0 500 ", offsets());
  // Partitions may be met out of order. 300 arrives after 500 and is put before it, so the entries
  // stay sorted by offset.
  rip->initPartitionOffset(P::typeBody, 300);
  EXPECT_EQ("0 300 500 ", offsets());
  rip->initPartitionOffset(P::typeFooter, 900);
  vxtest::LogCapture log;
  // Naming the same footer place again is silent. The capture starts after the first footer call,
  // so it covers just the repeat and the conflict that follows.
  rip->initPartitionOffset(P::typeFooter, 900);
  EXPECT_FALSE(log.has("rip.init"));
  // A second, different footer place is logged and then ignored: the list keeps 900.
  rip->initPartitionOffset(P::typeFooter, 950);
  EXPECT_TRUE(log.has(":rip.init(950), changes from 900?\n")) << log.text();
  EXPECT_EQ("0 300 500 900 ", offsets());
  // Recording places one by one does not make the pack complete, even with header and footer
  // known; a pack decoded from its own item is complete.
  EXPECT_FALSE(rip->isComplete());
}

TEST(MxfRipTest, UpdateInsertsAndEndsTheNewPartition) {
  using namespace mxfpartpack_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfRandomIdxNode* rip = new MxfRandomIdxNode(&root);
  rip->initPartitionOffset(P::typeHeader, 0);
  rip->initPartitionOffset(P::typeBody, 1000);
  rip->initPartitionOffset(P::typeFooter, 3000);
  // Key and length are enough here. The declared 88 value bytes are not in the window, and the
  // partition is placed without decoding them.
  Window w(mxfnodetest::kBodyKey + mxfnodetest::ber(88, 4), 2000);
  MxfNode probe;
  ASSERT_TRUE(probe.decode(w.b));
  // Constructing the partition under the root updates the pack: 2000 goes between 1000 and 3000
  // and the entries grow from three to four.
  P* p = new P(root, probe);
  ASSERT_EQ(4u, rip->size());
  EXPECT_EQ(2000u, rip->getEntry(2).offset);
  EXPECT_EQ(p, rip->getEntry(2).partition);
  EXPECT_EQ(3000u, rip->getEntry(3).offset);
  // The size runs to the next listed partition: 3000 - 2000 = 1000.
  EXPECT_EQ(1000u, p->getPartitionSize());
  // The other three entries were recorded as bare offsets and have no node, so they do not count
  // as loaded.
  EXPECT_EQ(1u, rip->getLoadedPartitionCount());
  // A listed partition that moves keeps its place and the pack is dirty.
  rip->clearDirty();
  // 2500 still lies between its neighbours 1000 and 3000, so the index stays 2. The dirty mark was
  // cleared just before to show that the move sets it.
  p->setOffset(2500);
  EXPECT_EQ(2500u, rip->getEntry(2).offset);
  EXPECT_TRUE(rip->isDirty());
  // Leaving the tree, it is forgotten; removing it drops the entry.
  p->removeSelf();
  EXPECT_EQ(nullptr, rip->getEntry(2).partition);
  EXPECT_EQ(0u, rip->getLoadedPartitionCount());
  // Out of the tree, the node is the test's to delete, and by now the pack holds no pointer to it.
  delete p;
}

TEST(MxfRipTest, EncodeSearchAndText) {
  using namespace mxfpartpack_test_detail;
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  MxfRandomIdxNode* rip = new MxfRandomIdxNode(&root);
  // A pack without entries answers null, so callers must check before reading the offset.
  EXPECT_EQ(nullptr, rip->getPartitionEntryOf(150));
  rip->initPartitionOffset(P::typeHeader, 0);
  // The text counts entries from 1, while getEntry counts from 0.
  EXPECT_TRUE(vxtest::contains(rip->toString().get(), "[1]={generated,id0@0}")) << rip->toString().get();
  rip->initPartitionOffset(P::typeBody, 100);
  std::string bytes = encoded(*rip);
  // 16 bytes of key, 4 of length, two entries of 12 and the closing overall length of 4 make 48.
  // The value length 0x1c is 28, and the last field repeats the full 48.
  ASSERT_EQ(48u, bytes.size());
  EXPECT_EQ(mxfnodetest::kRipKey + mxfnodetest::key("83.00.00.1c"), bytes.substr(0, 20));
  EXPECT_EQ(mxfnodetest::be(0, 4) + mxfnodetest::be(0, 8) + mxfnodetest::be(0, 4) + mxfnodetest::be(100, 8) +
                mxfnodetest::be(48, 4),
            bytes.substr(20));
  rip->initPartitionOffset(P::typeBody, 200);
  EXPECT_EQ(100u, rip->getPartitionEntryOf(150)->offset);
  // 190 lies before the partition at 200 and still answers 200, while 150 answers 100. The lookup
  // is therefore not simply the last entry at or below the offset.
  EXPECT_EQ(200u, rip->getPartitionEntryOf(190)->offset);
  // Decoding: a value of 28 bytes holds two entries, 16 bytes one.
  for (unsigned length : {28u, 16u}) {
    std::string v = mxfnodetest::be(1, 4) + mxfnodetest::be(0, 8) + mxfnodetest::be(2, 4) + mxfnodetest::be(512, 8);
    // Keeps 24 or 12 bytes of entries and puts the overall length behind them. The division by 12
    // below drops those last 4 bytes: 28 / 12 is 2 and 16 / 12 is 1.
    v = v.substr(0, length - 4) + mxfnodetest::be(12345, 4);   // the overall length is not checked
    Window w(mxfnodetest::kRipKey + mxfnodetest::ber(length, 4) + v);
    MxfNode probe;
    ASSERT_TRUE(probe.decode(w.b));
    MxfRandomIdxNode r(nullptr, probe);
    ASSERT_TRUE(r.decode(w.b));
    EXPECT_EQ(length / 12, r.size());
    EXPECT_TRUE(r.isComplete());
    EXPECT_EQ(0u, w.b.nOccupied());
  }
}

// The dump depends on length and content. Four bytes 0 1 0 2 are shown as one big-endian number,
// 65538, as the 16 bit pair 1 and 2, and as hex; three unprintable bytes get hex alone. With a
// limit of 2 the text gives the full length, 3b, and then two bytes.
TEST(MxfPreservedTest, Texts) {
  struct Case {
    std::string bytes;
    unsigned max;   // 0: the readable dump
    char const* want;
  } const cases[] = {
      {std::string("abc\0", 4), 0, "\"abc\""},
      {"\x05", 0, "5(0x5)"},
      {std::string("\x00\x01\x00\x02", 4), 0, "65538(1 2)(0x0 1 0 2)"},
      {std::string("\x01\xab\x00", 3), 2, "3b:0x1.ab"},
      {std::string("\x01\x02\x03", 3), 0, "0x1 2 3"},
      {"", 0, "\"\""},
  };
  for (Case const& c : cases) {
    MxfPreserved p;
    p.set(reinterpret_cast<unsigned char const*>(c.bytes.data()), static_cast<unsigned>(c.bytes.size()));
    EXPECT_STREQ(c.want, (c.max ? p.toString(c.max) : p.toString()).get()) << c.want;
  }
  MxfPreserved big;
  // Twenty bytes need a second row, since the table breaks after 16; hence the row labels 0 and
  // 16.
  std::string b(20, '\x01');
  big.set(reinterpret_cast<unsigned char const*>(b.data()), 20);
  std::string table = big.toString().get();
  EXPECT_EQ(0u, table.find("\n   0:   .   .")) << table;
  EXPECT_TRUE(vxtest::contains(table, " (txt)\n       01  01")) << table;
  EXPECT_TRUE(vxtest::contains(table, "\n  16:")) << table;
  KlvBuffer empty;
  // Decoding zero bytes from an empty buffer succeeds and must clear the 20 bytes set before.
  EXPECT_TRUE(big.decode(empty, 0));
  EXPECT_EQ(0u, big.getSize());
}

TEST(MxfPreservedTest, LargeItemsStayOnDiskAndAreCopiedBack) {
  using namespace mxfpartpack_test_detail;
  mxfnodetest::Builder f;
  f.partition(mxfnodetest::kHeaderKey);
  // Octet 6 = 0x02: no local set, so an item no class takes.
  std::string key = mxfnodetest::key("06.0e.2b.34.02.53.02.01.0d.01.01.01.01.7f.7f.00");
  // The two sizes straddle the limit: 0x12000 bytes are kept in the node, and one byte more makes
  // the item large.
  std::string small(0x12000, 's'), large(0x12001, 'l');
  // One odd byte near the start, because a copy read from a shifted place would look right in a
  // run of equal letters.
  large[7] = 'x';
  unsigned long long atSmall = f.item(key, small);
  unsigned long long atLarge = f.item(key, large);
  f.partition(mxfnodetest::kFooterKey);
  f.rip();
  MxfIo io(mxfnodetest::memFile(f.bytes), MediaAgent());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  ASSERT_NE(nullptr, root.get());
  MxfNode* header = root->getChild();
  ASSERT_NE(nullptr, header);
  auto* s = dynamic_cast<MxfPreservedNode*>(header->getChild());
  ASSERT_NE(nullptr, s);
  auto* l = dynamic_cast<MxfPreservedNode*>(s->getSibling());
  ASSERT_NE(nullptr, l);
  EXPECT_FALSE(s->isLarge());
  EXPECT_EQ(0x12000u, s->getPart2Size());
  EXPECT_TRUE(l->isLarge());
  EXPECT_EQ(0u, l->getPart2Size());
  EXPECT_EQ(0x12001u, l->getPart3Size());
  // The value begins 20 bytes into the item, after a 16 byte key and a 4 byte length.
  EXPECT_EQ(atLarge + 20, l->getLargeValueOffset());
  // Compared without printing a hundred kilobytes on failure.
  EXPECT_TRUE(f.bytes.substr(atSmall, 20 + 0x12000) == encoded(*s));
  // The node has no copy of this value, so encoding reads it again from the file at the offset
  // recorded when it was decoded.
  EXPECT_TRUE(f.bytes.substr(atLarge, 20 + 0x12001) == encoded(*l));

  // An item never decoded cannot be copied.
  Window w(key + mxfnodetest::ber(0x20000, 4), 4096);
  MxfNode probe;
  ASSERT_TRUE(probe.decode(w.b));
  // Built from key and length but not decoded, so no value offset is recorded and encode has
  // nowhere to copy from.
  MxfPreservedNode undecoded(header, probe);
  vxtest::LogCapture log;
  EXPECT_EQ("<failed>", encoded(undecoded));
  EXPECT_TRUE(log.has("MxfPreservedNode::encode(): cannot encode ")) << log.text();
  EXPECT_TRUE(log.has("; decode offset not initialized.\n")) << log.text();
  // The node lives on the stack but hangs under the header, so it must leave the tree before it
  // goes out of scope.
  undecoded.removeSelf();
}
