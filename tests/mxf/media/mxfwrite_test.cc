// Writing a node tree back to its file: only dirty nodes, runs of adjacent
// ones in one write, clean nodes and values on disk jumped over, floating
// nodes left for later, the file's length fixed at the end; and a write
// that fails part way, which leaves every node whose bytes did not reach
// the file dirty, so that the next write completes the file.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxflayout_testutil.h"
#include "vxtest.h"
#include "mxf/gc/mxfesfiller.h"

namespace mxfwrite_test_detail {

using M = MxfTypes;
using mxflayouttest::SizedItem;
typedef std::vector<std::pair<unsigned long long, int>> Writes;

// A file in memory whose n-th write (from 1; 0 none) fails.
class FailingFile : public memfile::MemFileIO {
public:
  FailingFile() : MemFileIO("write.mxf", rw) {}
  int write(unsigned long long off, void const* buf, int n) override {
    if (++calls == failAt) return -1;
    return MemFileIO::write(off, buf, n);
  }
  using MemFileIO::write;
  int calls = 0;
  int failAt = 0;
};

// A header partition holding A, B and C, a body partition holding D.
struct WriteTree {
  explicit WriteTree(bool encoding, memfile::MemFileIO* file = nullptr)
      : mem(file ? file : new memfile::MemFileIO("write.mxf", BasicIOTypes::rw)), fp(mem),
        root(new MxfRootNode(fp, nullptr, encoding)), io(fp, MediaAgent()) {
    header = new MxfHeaderPartNode(*root);
    a = new SizedItem(header, M::DMSourceClip, 100, 'a');
    b = new SizedItem(header, M::TextLocator, 50, 'b');
    c = new SizedItem(header, M::NetworkLocator, 60, 'c');
    body = new MxfBodyPartNode(header);
    d = new SizedItem(body, M::DMSourceClip, 70, 'd');
  }
  bool relayout() { return !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad; }
  std::string dirty() const {
    return mxflayouttest::dirtyOf({{header, 'h'}, {a, 'A'}, {b, 'B'}, {c, 'C'}, {body, 'b'}, {d, 'D'}, {ef, 'E'}});
  }
  // An essence filler of 1000 value bytes, the body's last child.
  void addEssenceFiller() {
    ef = new MxfEsFillerNode(M::fillerDataV2);
    body->addChild(ef);
    ef->setValueLength(SmpteTypes::BER(1000, 4));
  }
  memfile::MemFileIO* mem;
  AutoRefPtr<BasicFileIO> fp;
  AutoPtr<MxfRootNode> root;
  MxfIo io;
  MxfPartPackNode* header;
  SizedItem *a, *b, *c, *d;
  MxfPartPackNode* body;
  MxfEsFillerNode* ef = nullptr;
};

// The bytes every clean node (key, length and what it codes itself) must
// have in the file.
void expectCleanNodesWritten(MxfNode const* n, std::string const& file, std::string const& whole) {
  for (MxfNode const* c = n->getChild(); c; c = c->getSibling()) {
    if (!c->isDirty()) {
      unsigned long long at = c->getFileOffset(), size = c->getParts12Size();
      ASSERT_LE(at + size, whole.size());
      EXPECT_EQ(whole.substr(at, size), file.size() >= at + size ? file.substr(at, size) : std::string())
          << c->toString().get() << " is clean";
    }
    expectCleanNodesWritten(c, file, whole);
  }
}

}  // namespace mxfwrite_test_detail

TEST(MxfWriteTest, WritesOnlyWhatChanged) {
  using namespace mxfwrite_test_detail;
  // Offsets of the laid-out tree: header pack 108, A 120, B 70, C 80, body
  // pack 108, D 90; the essence filler 1020.
  unsigned long long const aAt = 108, bAt = 228, cAt = 298, bodyAt = 378, dAt = 486, end = 576;
  struct Case {
    char const* name;
    bool encoding;
    bool firstWrite;             // the tree is written once before the edit
    void (*edit)(WriteTree&);
    bool relayout;
    Writes writes;
    unsigned long long size;     // the file's size after
    char const* dirty;           // dirty nodes after
    char const* logged;
  } const cases[] = {
      // The body pack is the root's last child: the window is flushed after it.
      {"new file", false, false, [](WriteTree&) {}, true, {{0, static_cast<int>(bodyAt)}, {bodyAt, 108}, {dAt, 90}},
       end, "", ""},
      {"new file, encoding", true, false, [](WriteTree&) {}, true, {{0, static_cast<int>(end)}}, end, "", ""},
      {"nothing dirty, file longer than the tree", false, true,
       [](WriteTree& t) { t.mem->setContents(t.mem->contents() + "tail"); }, false, {}, end, "", ""},
      {"nothing dirty, still encoding", true, true,
       [](WriteTree& t) { t.mem->setContents(t.mem->contents() + "tail"); }, false, {}, end + 4, "", ""},
      {"two adjacent dirty sets before a clean one", false, true,
       [](WriteTree& t) {
         t.a->setFill('x');
         t.b->setFill('y');
       },
       true, {{aAt, 190}}, end, "", ""},
      {"the last of a partition", false, true, [](WriteTree& t) { t.c->setFill('z'); }, true, {{cAt, 80}}, end, "",
       ""},
      {"the last of a partition, encoding", true, true, [](WriteTree& t) { t.c->setFill('z'); }, true, {{cAt, 80}},
       end, "", ""},
      {"a node ahead of its place", false, true, [](WriteTree& t) { t.b->setOffset(t.b->getFileOffset() + 16); },
       false, {{bAt, 70}}, end, "", " begin moved 244-->228\n"},
      {"a floating node", false, true,
       [](WriteTree& t) {
         t.a->setFill('x');
         t.b->setFloating();
         t.b->setFill('y');
         t.c->setFill('z');
         t.d->setFill('w');
       },
       true, {{aAt, 120}, {dAt, 90}}, end, "BC", ""},
      {"an essence filler last", true, true, [](WriteTree& t) { t.addEssenceFiller(); }, true,
       {{end, 20}, {end + 1019, 1}}, end + 1020, "", ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTree t(c.encoding);
    ASSERT_TRUE(t.relayout());
    ASSERT_EQ(dAt, t.d->getFileOffset());
    if (c.firstWrite) {
      ASSERT_TRUE(t.io.writeTree(t.root.get()));
    }
    std::string before = t.mem->contents();
    c.edit(t);
    if (c.relayout) {
      ASSERT_TRUE(t.relayout());
    }
    t.mem->clearLogs();
    vxtest::LogCapture log;
    EXPECT_TRUE(t.io.writeTree(t.root.get()));
    EXPECT_EQ(c.writes, t.mem->writeLog());
    std::string after = t.mem->contents();
    EXPECT_EQ(c.size, after.size());
    EXPECT_EQ(c.dirty, t.dirty());
    if (*c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << log.bare();
    }
    // What was written is each node's encoding, at its offset.
    if (c.firstWrite && c.writes.empty()) {
      EXPECT_EQ(before.substr(0, end), after.substr(0, end));
    }
    if (t.ef) {
      EXPECT_EQ('\0', after.back());
    }
    if (!c.firstWrite) {
      EXPECT_EQ(std::string(100, 'a'), after.substr(aAt + 20, 100));
      EXPECT_EQ(std::string(70, 'd'), after.substr(dAt + 20, 70));
    }
    if (std::string(c.name) == "a node ahead of its place") {
      // Written where the window stood, after A.
      EXPECT_EQ(std::string(50, 'b'), after.substr(bAt + 20, 50));
      EXPECT_TRUE(log.has(" end moved 314-->298\n")) << log.bare();
    }
    if (std::string(c.name) == "a floating node") {
      EXPECT_EQ(std::string(100, 'x'), after.substr(aAt + 20, 100));
      EXPECT_EQ(std::string(50, 'b'), after.substr(bAt + 20, 50));
      EXPECT_EQ(std::string(70, 'w'), after.substr(dAt + 20, 70));
    }
  }
  // Without a file nothing can be written.
  WriteTree t(false);
  MxfIo none{AutoRefPtr<BasicFileIO>(), MediaAgent()};
  EXPECT_FALSE(none.setWriteL2R(true));
  EXPECT_FALSE(none.writeTree(t.root.get()));
}

// Bytes still held when the walk jumps to a partition further on are
// written where they belong, not dropped.
TEST(MxfWriteTest, HeldBytesAreWrittenBeforeAJump) {
  using namespace mxfwrite_test_detail;
  WriteTree t(true);
  ASSERT_TRUE(t.relayout());
  ASSERT_TRUE(t.io.writeTree(t.root.get()));
  t.c->setFill('z');
  t.body->setOffset(t.body->getFileOffset() + 100);
  t.mem->clearLogs();
  ASSERT_TRUE(t.io.writeTree(t.root.get()));
  std::string after = t.mem->contents();
  EXPECT_EQ(std::string(60, 'z'), after.substr(t.c->getFileOffset() + 20, 60));
  EXPECT_FALSE(t.c->isDirty());
  // The body now ends 100 bytes later: one zero byte makes the file that
  // long.
  Writes const want = {{t.c->getFileOffset(), 80}, {t.body->getFileOffset(), 108}, {t.body->getNodeEnd() - 1, 1}};
  EXPECT_EQ(want, t.mem->writeLog());
}

// A write fails at each point in turn: the write answers false, the nodes
// whose bytes did not reach the file stay dirty, and writing again gives
// the same file as a write that never failed.
TEST(MxfWriteTest, FailedWriteLeavesUnwrittenNodesDirty) {
  using namespace mxfwrite_test_detail;
  struct Scenario {
    char const* name;
    bool encoding;
    void (*prepare)(WriteTree&);   // before the write that fails
  } const scenarios[] = {
      {"new file", false, [](WriteTree& t) { t.addEssenceFiller(); }},
      {"new file, encoding", true, [](WriteTree& t) { t.addEssenceFiller(); }},
      {"edited file", false,
       [](WriteTree& t) {
         ASSERT_TRUE(t.relayout());
         ASSERT_TRUE(t.io.writeTree(t.root.get()));
         t.a->grow(10);
         t.c->setFill('z');
         t.d->setFill('w');
       }},
  };
  for (Scenario const& s : scenarios) {
    SCOPED_TRACE(s.name);
    WriteTree whole(s.encoding);
    s.prepare(whole);
    ASSERT_TRUE(whole.relayout());
    whole.mem->clearLogs();
    ASSERT_TRUE(whole.io.writeTree(whole.root.get()));
    std::string const reference = whole.mem->contents();
    size_t const writes = whole.mem->writeLog().size();
    ASSERT_GE(writes, 2u);
    for (int n = 1; n <= static_cast<int>(writes); ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + " fails");
      auto* file = new FailingFile();
      WriteTree t(s.encoding, file);
      s.prepare(t);
      ASSERT_TRUE(t.relayout());
      file->calls = 0;
      file->failAt = n;
      EXPECT_FALSE(t.io.writeTree(t.root.get()));
      expectCleanNodesWritten(t.root.get(), file->contents(), reference);
      EXPECT_TRUE(t.root->checkForDirty());
      file->failAt = 0;
      EXPECT_TRUE(t.io.writeTree(t.root.get()));
      EXPECT_EQ(reference, file->contents());
      EXPECT_FALSE(t.root->checkForDirty());
    }
  }
}
