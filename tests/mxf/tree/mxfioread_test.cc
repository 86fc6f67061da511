// Reading MXF files into node trees: run-ins, the random index pack and the
// footer at the end, items cut short, partitions inside partitions, files
// cut at every item, and mutated headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfioread_test_detail {
using M = MxfTypes;
using P = MxfPartPackNode;
using mxfnodetest::Builder;

// Bytes without the key prefix anywhere.
std::string runIn(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(0x40 + i % 61);
  return s;
}

// A small file: header with two sets, body with an element, footer.
Builder smallFile(bool rip, bool footer = true) {
  Builder f;
  f.partition(mxfnodetest::kHeaderKey);
  f.item(mxfnodetest::kPrefaceKey, std::string(40, 'p'));
  f.item(mxfnodetest::kPrefaceKey, std::string(30, 'q'));
  mxfnodetest::Pack body;
  body.bodySid = 1;
  f.partition(mxfnodetest::kBodyKey, body);
  f.item(mxfnodetest::kPictureKey, std::string(500, 'v'));
  if (footer) f.partition(mxfnodetest::kFooterKey);
  if (rip) f.rip();
  return f;
}

AutoPtr<MxfRootNode> read(std::string const& bytes, bool keep = false) {
  MxfIo io(mxfnodetest::memFile(bytes), MediaAgent());
  return AutoPtr<MxfRootNode>(io.readTree(keep));
}

std::vector<unsigned long long> offsetsOf(MxfNode const* root) {
  std::vector<unsigned long long> v;
  for (mxfnodetest::Item const& i : mxfnodetest::items(root)) v.push_back(i.offset);
  return v;
}

// The offsets of every item the builder wrote (from the items' own walk).
std::vector<unsigned long long> walk(std::string const& bytes, size_t from = 0) {
  std::vector<unsigned long long> v;
  size_t o = from;
  while (o + 17 <= bytes.size()) {
    v.push_back(o);
    unsigned char b = static_cast<unsigned char>(bytes[o + 16]);
    unsigned long long n = b;
    size_t head = 17;
    if (b >= 0x80) {
      n = 0;
      for (unsigned i = 0; i < (b & 0x7fu); ++i) n = n << 8 | static_cast<unsigned char>(bytes[o + 17 + i]);
      head += b & 0x7f;
    }
    o += head + n;
  }
  return v;
}
}  // namespace mxfioread_test_detail

TEST(MxfIoReadTest, StartAndEndOfTheFile) {
  using namespace mxfioread_test_detail;
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  // Twenty bytes are no file.
  EXPECT_EQ(nullptr, read(mxfnodetest::kHeaderKey + "1234").get());
  {
    // A run-in of 1000 bytes is passed over.
    Builder f = smallFile(true);
    AutoPtr<MxfRootNode> root = read(runIn(1000) + f.bytes);
    ASSERT_NE(nullptr, root.get());
    EXPECT_EQ(1000u, root->getChild()->getFileOffset());
  }
  {
    // One of 100,000 bytes makes the file unreadable.
    vxtest::LogCapture log;
    EXPECT_EQ(nullptr, read(runIn(100000) + smallFile(true).bytes).get());
    EXPECT_TRUE(log.has("MxfIo: mem.mxf not readable.\n")) << log.text();
  }
  {
    // The random index pack is found from its Overall Length.
    Builder f = smallFile(true);
    AutoPtr<MxfRootNode> root = read(f.bytes);
    ASSERT_NE(nullptr, root.get());
    ASSERT_NE(nullptr, root->getRip());
    EXPECT_TRUE(root->getRip()->isComplete());
    EXPECT_EQ(3u, root->getRip()->size());
    EXPECT_EQ(walk(f.bytes), offsetsOf(root.get()));
  }
  // A file without a pack, or whose last four bytes give a length of 23 or
  // less or one larger than the file: the footer is searched for, and a pack
  // is made that lists it.
  for (unsigned long long tail : {0ull, 16ull, 0xFFFFFF00ull}) {
    Builder f = smallFile(false);
    if (tail) f.item(mxfnodetest::kFillKey, mxfnodetest::be(tail, 4));
    MxfIo io(mxfnodetest::memFile(f.bytes), MediaAgent());
    MxfRootNode root(mxfnodetest::memFile(f.bytes), nullptr, false);
    vxtest::LogCapture log;
    auto found = vxtest::DebugValue::withBit(klvDebug, 3);
    EXPECT_TRUE(io.loadLastNode(root)) << tail;
    EXPECT_TRUE(log.has("found: footerPart")) << tail << log.text();
    ASSERT_NE(nullptr, root.getRip());
    EXPECT_FALSE(root.getRip()->isComplete());
    ASSERT_EQ(1u, root.getRip()->size());
    EXPECT_EQ(P::typeFooter, root.getRip()->getEntry(0).type);
    EXPECT_EQ(f.partitions.back(), root.getRip()->getEntry(0).offset);
  }
  {
    // A body partition last: no end is found, the tree is read all the same.
    Builder f = smallFile(false, false);
    MxfIo io(mxfnodetest::memFile(f.bytes), MediaAgent());
    MxfRootNode root(mxfnodetest::memFile(f.bytes), nullptr, false);
    EXPECT_FALSE(io.loadLastNode(root));
    AutoPtr<MxfRootNode> tree = read(f.bytes);
    ASSERT_NE(nullptr, tree.get());
    EXPECT_EQ(walk(f.bytes), offsetsOf(tree.get()));
  }
}

TEST(MxfIoReadTest, RandomIndexPackReads) {
  using namespace mxfioread_test_detail;
  // 360 entries: 4343 bytes with a three-byte length come with the first
  // read of the file's tail, 4344 bytes with a four-byte length take one
  // more.
  for (unsigned width : {3u, 4u}) {
    Builder f;
    f.partition(mxfnodetest::kHeaderKey);
    f.item(mxfnodetest::kFillKey, std::string(50000, '\0'));
    std::string v;
    for (unsigned i = 0; i < 360; ++i) v += mxfnodetest::be(0, 4) + mxfnodetest::be(i * 100, 8);
    v += mxfnodetest::be(16 + width + v.size() + 4, 4);
    f.item(mxfnodetest::kRipKey, v, width);
    auto* file = new memfile::MemFileIO("mem.mxf", BasicIOTypes::ro, f.bytes);
    AutoRefPtr<BasicFileIO> fp(file);
    MxfIo io(fp, MediaAgent());
    MxfRootNode root(fp, nullptr, false);
    file->clearLogs();
    EXPECT_TRUE(io.loadLastNode(root));
    ASSERT_NE(nullptr, root.getRip());
    EXPECT_EQ(360u, root.getRip()->size());
    EXPECT_EQ(width == 3 ? 1u : 2u, file->readLog().size()) << width;
  }
  // A table that does not ascend, or points past the end, is not used.
  for (unsigned long long bad : {100ull, 1ull << 40}) {
    Builder f = smallFile(false);
    f.rip({{0, 0}, {1, f.partitions[1]}, {1, bad}, {0, f.partitions.back()}});
    MxfIo io(mxfnodetest::memFile(f.bytes), MediaAgent());
    MxfRootNode root(mxfnodetest::memFile(f.bytes), nullptr, false);
    auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
    vxtest::LogCapture log;
    EXPECT_TRUE(io.loadLastNode(root));
    EXPECT_TRUE(log.has("implausible random index pack")) << log.text();
    ASSERT_NE(nullptr, root.getRip());
    EXPECT_FALSE(root.getRip()->isComplete()) << bad;
    EXPECT_EQ(1u, root.getRip()->size()) << bad;
    EXPECT_EQ(f.partitions.back(), root.getRip()->getEntry(0).offset) << bad;
  }
}

TEST(MxfIoReadTest, ItemsCutShortAndNestedPartitions) {
  using namespace mxfioread_test_detail;
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  {
    // An item too large to decode is dropped with the rest of its partition.
    Builder f;
    f.partition(mxfnodetest::kHeaderKey);
    unsigned long long before = f.item(mxfnodetest::kPrefaceKey, std::string(40000, 'p'));
    f.item(mxfnodetest::kRipKey, std::string(100000, 'r'));
    f.item(mxfnodetest::kPrefaceKey, std::string(40, 'p'));
    unsigned long long body = f.partition(mxfnodetest::kBodyKey);
    f.partition(mxfnodetest::kFooterKey);
    f.rip();
    vxtest::LogCapture log;
    AutoPtr<MxfRootNode> root = read(f.bytes);
    ASSERT_NE(nullptr, root.get());
    EXPECT_TRUE(log.has(": premature eof on randomIndex")) << log.text();
    std::vector<unsigned long long> want = {0, before, body, f.partitions.back(), f.bytes.size() - 60};
    EXPECT_EQ(want, offsetsOf(root.get()));
  }
  // Without a random index pack each partition runs on into the next pack,
  // which ends it; the parse goes on at that pack, whatever the width of
  // its length.
  for (unsigned width : {1u, 4u, 8u}) {
    Builder f;
    f.partition(mxfnodetest::kHeaderKey);
    f.item(mxfnodetest::kPrefaceKey, std::string(40, 'p'));
    f.partition(mxfnodetest::kBodyKey, mxfnodetest::Pack(), width);
    f.item(mxfnodetest::kPrefaceKey, std::string(10, 'q'), width);
    f.partition(mxfnodetest::kBodyKey, mxfnodetest::Pack(), width);
    f.item(mxfnodetest::kPictureKey, std::string(300, 'v'));
    vxtest::LogCapture log;
    AutoPtr<MxfRootNode> root = read(f.bytes);
    ASSERT_NE(nullptr, root.get()) << width;
    EXPECT_TRUE(log.has(" is inside headerPart@0... reset partition end...\n")) << width << log.text();
    EXPECT_EQ(walk(f.bytes), offsetsOf(root.get())) << width;
    unsigned partitions = 0;
    for (MxfNode* c = root->getChild(); c; c = c->getSibling()) partitions += c->isPartition();
    EXPECT_EQ(3u, partitions) << width;
  }
}

TEST(MxfIoReadTest, SingleItemsAndPartitionsOnDemand) {
  using namespace mxfioread_test_detail;
  auto errors = vxtest::DebugValue::withBit(klvDebug, 4);
  Builder f = smallFile(true);
  AutoRefPtr<BasicFileIO> fp = mxfnodetest::memFile(f.bytes);
  MxfIo io(fp, MediaAgent());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  ASSERT_NE(nullptr, root.get());
  // A partition in the tree is answered without reading.
  MxfPartPackNode* body = root->getPartitionAt(f.partitions[1]);
  ASSERT_NE(nullptr, body);
  EXPECT_EQ(body, io.loadPartition(*root, f.partitions[1]));
  // A partition taken away is loaded again, with its children.
  body->removeSelf();
  delete body;
  EXPECT_EQ(nullptr, root->getPartitionAt(f.partitions[1]));
  body = io.loadPartition(*root, f.partitions[1]);
  ASSERT_NE(nullptr, body);
  EXPECT_EQ(walk(f.bytes), offsetsOf(root.get()));
  EXPECT_EQ(root->getChild(), body->getPrevPartition());
  EXPECT_EQ(body, root->getRip()->getEntry(1).partition);
  // A partition's children read again.
  MxfNode* element = body->getChild();
  ASSERT_NE(nullptr, element);
  element->removeSelf();
  delete element;
  EXPECT_TRUE(io.readTree(body));
  EXPECT_EQ(walk(f.bytes), offsetsOf(root.get()));
  // No partition at an offset: null, and nothing changes.
  vxtest::LogCapture log;
  EXPECT_EQ(nullptr, io.loadPartition(*root, f.partitions[0] + 108));
  EXPECT_TRUE(log.has(": expected partition, got Preface")) << log.text();
  EXPECT_EQ(walk(f.bytes), offsetsOf(root.get()));
  // One item alone.
  AutoPtr<MxfNode> set = io.readNode(f.partitions[0] + 108);
  ASSERT_NE(nullptr, set.get());
  EXPECT_EQ(M::Preface, set->getId());
  EXPECT_EQ(60u, set->getParts123Size());
  EXPECT_FALSE(set->isDirty());
  // An index segment whose place now holds another item.
  MxfNode* preface = root->getChild()->getChild();
  EXPECT_FALSE(io.reloadIndex(*root, *preface));
  EXPECT_TRUE(log.has(": unexpected` UL while reloading Preface")) << log.text();
}

TEST(MxfIoReadTest, AnItemWithoutAnMxfKeyTakesTheRestOfTheFile) {
  using namespace mxfioread_test_detail;
  // A key the dictionary knows but that is no MXF key.
  SmpteTypes::UL ul;
  ASSERT_TRUE(ul.parse("07.0e.2b.34.7f.7e.01.01.0d.01.02.01.01.7f.01.00", SmpteTypes::leafNode));
  SmpteTypes::addNode(ul);
  Builder f = smallFile(false);
  unsigned long long at = f.item(mxfnodetest::key("07.0e.2b.34.7f.7e.01.01.0d.01.02.01.01.7f.01.00"), "junk");
  f.bytes += std::string(100, 'j');
  MxfIo io(mxfnodetest::memFile(f.bytes), MediaAgent());
  AutoPtr<MxfNode> bad = io.readNode(at);
  ASSERT_NE(nullptr, bad.get());
  EXPECT_STREQ("badUL", bad->getNormalName());
  EXPECT_EQ(f.bytes.size() - at, bad->getParts123Size());
}

TEST(MxfIoReadTest, FilesCutAtEveryItem) {
  using namespace mxfioread_test_detail;
  std::string path = mxfnodetest::ffmpegFile("op1a.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make the file";
  std::string whole = vxtest::readFile(path);
  std::vector<unsigned long long> cuts;
  for (unsigned long long at : walk(whole)) {
    cuts.push_back(at);
    cuts.push_back(at + 1);
  }
  cuts.push_back(whole.size() - 1);
  std::vector<unsigned long long> partitions;
  {
    AutoPtr<MxfRootNode> root = read(whole);
    ASSERT_NE(nullptr, root.get());
    for (MxfNode* c = root->getChild(); c; c = c->getSibling())
      if (c->isPartition()) partitions.push_back(c->getFileOffset());
    ASSERT_EQ(3u, partitions.size());
  }
  // From the longest cut down, the one file shortened each time.
  std::sort(cuts.rbegin(), cuts.rend());
  AutoRefPtr<BasicFileIO> fp = mxfnodetest::memFile(whole);
  for (unsigned long long cut : cuts) {
    fp->truncate(cut);
    MxfIo io(fp, MediaAgent());
    AutoPtr<MxfRootNode> root(io.readTree(true));
    if (!root.get()) continue;
    for (mxfnodetest::Item const& i : mxfnodetest::items(root.get()))
      ASSERT_LE(i.offset + i.size, cut) << "cut " << cut << " item @" << i.offset;
    for (unsigned long long p : partitions) {
      if (p + 20 > cut) {
        EXPECT_EQ(nullptr, io.loadPartition(*root, p)) << cut;
      }
    }
  }
}

TEST(MxfIoReadTest, MutatedHeaders) {
  using namespace mxfioread_test_detail;
  std::string path = mxfnodetest::ffmpegFile("op1a.mxf");
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make the file";
  std::string whole = vxtest::readFile(path);
  // The header partition and the footer partition with its index and pack.
  unsigned long long body = 0, footer = 0;
  for (unsigned long long o : walk(whole)) {
    std::string k = whole.substr(o, 16);
    if (k == mxfnodetest::kBodyKey && !body) body = o;
    if (k == mxfnodetest::kFooterKey) footer = o;
  }
  ASSERT_TRUE(body && footer);
  std::string const base = whole.substr(0, body) + whole.substr(footer);
  std::vector<unsigned long long> const at = walk(base);
  vxtest::LogCapture quiet;   // the reader's always-on messages
  std::mt19937 rng(20240530);
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = base;
    unsigned changes = 1 + rng() % 8;
    for (unsigned i = 0; i < changes; ++i) {
      // Mostly a length field or the start of a value; sometimes anywhere.
      size_t pos = rng() % 2 ? at[rng() % at.size()] + 16 + rng() % 12 : rng() % bytes.size();
      if (pos < bytes.size()) bytes[pos] = static_cast<char>(rng() % 3 ? rng() : 0xFF);
    }
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    auto* file = new memfile::MemFileIO("fuzz.mxf", BasicIOTypes::ro, bytes);
    AutoRefPtr<BasicFileIO> fp(file);
    MxfIo io(fp, MediaAgent());
    AutoPtr<MxfRootNode> root(io.readTree(true));
    if (root.get()) {
      io.loadPartition(*root, 0);
      io.loadPartition(*root, rng() % (bytes.size() + 1));
    }
    for (auto const& r : file->readLog()) ASSERT_LE(r.second, 8 << 20) << round;
  }
}

TEST(MxfIoReadTest, EndOfFileAndNoFile) {
  using namespace mxfioread_test_detail;
  auto* file = new memfile::MemFileIO("grow.mxf", BasicIOTypes::rw, std::string(1000, 'x'));
  AutoRefPtr<BasicFileIO> fp(file);
  MxfIo io(fp, MediaAgent());
  EXPECT_EQ(1000u, io.getEof());
  io.setLastEu(24, 900);
  EXPECT_FALSE(io.eofHasChanged(false));   // a last edit unit is known
  file->write(1000, "more", 4);
  EXPECT_EQ(1000u, io.getEof());            // not asked again
  EXPECT_TRUE(io.eofHasChanged(true));
  EXPECT_EQ(1004u, io.getEof());
  // Without a file nothing is read.
  MxfIo none(nullptr);
  EXPECT_EQ(nullptr, none.readTree(true));
  vxtest::LogCapture log;
  EXPECT_FALSE(none.fillBuf(24));
  EXPECT_TRUE(log.has(").fillBuf(n=24,rdsz=1024),fd=0\n")) << log.text();
  MxfRootNode root(AutoRefPtr<BasicFileIO>(), nullptr, false);
  EXPECT_EQ(nullptr, none.loadPartition(root, 0));
}
