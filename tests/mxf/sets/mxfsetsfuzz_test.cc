// Hostile header metadata: the header sets of ffmpeg's four files with
// references pointed at other sets (themselves, their ancestors, sets of
// another kind) or at nothing, duplicated instance UIDs, sets turned into
// other kinds (multiple descriptors among them), cloned sets naming each
// other, and mutated tags, item lengths, batch headers, set lengths and
// bytes. Each tree is read, cross-referenced, searched for descriptors,
// printed and written back. ASan watches for crashes and unbounded
// recursion; the loop is seeded and bounded.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fileio/memfile_testutil.h"
#include "mxf/index/container.h"
#include "mxf/tree/mxfio.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfsetsfuzz_test_detail {
using M = MxfTypes;

// Where things are in the header metadata of one file.
struct Layout {
  std::string bytes;                     // the header partition up to the end of its metadata
  std::vector<size_t> setKeys;           // each set's key
  std::vector<size_t> setLengths;        // the last byte of each set's BER length
  std::vector<size_t> instances;         // each set's instance UID value
  std::vector<size_t> refs;              // 16-byte values equal to some set's instance UID
  std::vector<size_t> tags;              // each item's tag
  std::vector<size_t> batches;           // each batch item's count field
  std::vector<size_t> multiKeys;         // keys of multiple descriptors
  size_t multiSet = 0, multiSize = 0, multiKl = 0;   // one multiple descriptor, when there is one
  size_t filler = 0, fillerSize = 0;     // the last filler of the metadata, when there is one
};

unsigned be16(std::string const& b, size_t at) {
  return static_cast<unsigned char>(b[at]) << 8 | static_cast<unsigned char>(b[at + 1]);
}

bool isFill(MxfNode const* n) { return n->getId() == M::fillerDataV2 || n->getId() == M::fillerDataV1; }

// The metadata of the file's header partition as ffmpeg wrote it.
Layout layoutOf(std::string const& path) {
  Layout l;
  std::string whole = vxtest::readFile(path);
  MxfIo io(path.c_str());
  AutoPtr<MxfRootNode> root(io.readTree(false));
  if (!root.get() || !root->getSmdPartition()) return l;
  MxfPartPackNode* header = root->getSmdPartition();
  size_t end = header->getFileOffset() + header->getParts12Size();
  std::vector<MxfNode*> sets;
  for (MxfNode* n = header->getChild(); n; n = n->getSibling()) {
    if (!n->isSmdNode() && n->getId() != M::PrimerPack && !isFill(n)) break;
    end = n->getNodeEnd();
    if (n->isSmdNode()) sets.push_back(n);
    if (isFill(n) && n->getPart1Size() == 20) {
      l.filler = n->getFileOffset();
      l.fillerSize = n->getParts123Size();
    }
  }
  l.bytes = whole.substr(0, end);
  std::vector<std::string> ids;
  for (MxfNode* n : sets) {
    l.setKeys.push_back(n->getFileOffset());
    l.setLengths.push_back(n->getFileOffset() + n->getPart1Size() - 1);
    if (n->getId() == M::MultipleDescriptor) {
      l.multiKeys.push_back(n->getFileOffset());
      l.multiSet = n->getFileOffset();
      l.multiSize = n->getParts123Size();
      l.multiKl = n->getPart1Size();
    }
    for (size_t at = n->getValueOffset(); at + 4 <= n->getNodeEnd();) {
      unsigned tag = be16(l.bytes, at), len = be16(l.bytes, at + 2);
      l.tags.push_back(at);
      if (tag == 0x3C0A && len == 16) {
        l.instances.push_back(at + 4);
        ids.push_back(l.bytes.substr(at + 4, 16));
      }
      if (len >= 8 && (len - 8) % 16 == 0 && be16(l.bytes, at + 10) == 16) l.batches.push_back(at + 4);
      at += 4 + len;
    }
  }
  // Every 16-byte stretch of a value that names a set, but for the set's
  // own instance UID.
  for (MxfNode* n : sets)
    for (size_t at = n->getValueOffset(); at + 16 <= n->getNodeEnd(); ++at)
      for (std::string const& id : ids)
        if (l.bytes.compare(at, 16, id) == 0 && be16(l.bytes, at - 4) != 0x3C0A) l.refs.push_back(at);
  return l;
}

template <class V>
size_t pick(std::mt19937& rng, V const& v) {
  return v[rng() % v.size()];
}

// One to six changes of one kind each.
std::string mutate(Layout const& l, std::mt19937& rng) {
  std::string b = l.bytes;
  auto put = [&](size_t at, std::string const& what) {
    if (at + what.size() <= b.size()) b.replace(at, what.size(), what);
  };
  auto some = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  unsigned changes = 1 + rng() % 6;
  for (unsigned i = 0; i < changes; ++i) {
    switch (rng() % 11) {
    case 0:   // a reference to another set: itself, an ancestor, another kind
    case 1:
      if (!l.refs.empty()) put(pick(rng, l.refs), l.bytes.substr(pick(rng, l.instances), 16));
      break;
    case 2:   // a reference to nothing
      if (!l.refs.empty()) put(pick(rng, l.refs), some(16));
      break;
    case 3:   // two sets with one instance UID
      put(pick(rng, l.instances), l.bytes.substr(pick(rng, l.instances), 16));
      break;
    case 4:   // a set of another kind, a multiple descriptor half the time
      put(pick(rng, l.setKeys),
          l.bytes.substr(rng() % 2 && !l.multiKeys.empty() ? pick(rng, l.multiKeys) : pick(rng, l.setKeys), 16));
      break;
    case 5: {   // another item's tag (a reference item's, often)
      static unsigned const kTags[] = {0x3F01, 0x4403, 0x1901, 0x1902, 0x1001, 0x3B06, 0x2F01,
                                       0x3B03, 0x4803, 0x4701, 0x3B08, 0x3C0A, 0x3006};
      unsigned tag = rng() % 4 ? kTags[rng() % (sizeof kTags / sizeof kTags[0])] : be16(b, pick(rng, l.tags));
      put(pick(rng, l.tags), std::string{static_cast<char>(tag >> 8), static_cast<char>(tag)});
      break;
    }
    case 6: {   // an item's length
      size_t at = pick(rng, l.tags) + 2;
      unsigned len = be16(b, at);
      unsigned choice[] = {0u, 0xFFFFu, len + 1, len - 1, len + 16, static_cast<unsigned>(rng() & 0xFFFF)};
      unsigned v = choice[rng() % 6];
      put(at, std::string{static_cast<char>(v >> 8), static_cast<char>(v)});
      break;
    }
    case 7:   // a batch's count or element size
      if (!l.batches.empty()) {
        size_t at = pick(rng, l.batches) + (rng() % 2 ? 4 : 0);
        unsigned v = rng() % 3 ? rng() % 40 : rng();
        put(at, std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                            static_cast<char>(v)});
      }
      break;
    case 8: {   // a set's length
      size_t at = pick(rng, l.setLengths);
      b[at] = static_cast<char>(rng() % 2 ? b[at] + static_cast<char>(rng() % 9 - 4) : static_cast<char>(rng()));
      break;
    }
    case 9:   // bytes anywhere in the metadata
      b[rng() % b.size()] = static_cast<char>(rng());
      break;
    case 10:   // a copy of the multiple descriptor in the last filler, the two naming each other
      if (l.multiSize && l.fillerSize >= l.multiSize + 20) {
        std::string copy = l.bytes.substr(l.multiSet, l.multiSize);
        std::string fresh = some(16);
        std::string original;
        for (size_t at = l.multiKl; at + 4 <= copy.size();) {
          unsigned tag = be16(copy, at), len = be16(copy, at + 2);
          if (tag == 0x3C0A && len == 16) {
            original = copy.substr(at + 4, 16);
            copy.replace(at + 4, 16, fresh);
          }
          if (tag == 0x3F01 && len >= 24) {
            copy.replace(at + 12, 16, original.empty() ? fresh : original);
            if (len >= 40) copy.replace(at + 28, 16, rng() % 2 ? fresh : original);
            // The original names the copy in place of one of its own.
            size_t inOriginal = l.multiSet + at + 12 + 16 * (rng() % ((len - 8) / 16));
            put(inOriginal, fresh);
          }
          at += 4 + len;
        }
        unsigned rest = static_cast<unsigned>(l.fillerSize - copy.size() - 20);
        std::string fill = l.bytes.substr(l.filler, 16) + std::string{'\x83', '\0', static_cast<char>(rest >> 8),
                                                                       static_cast<char>(rest)};
        put(l.filler, copy + fill);
      }
      break;
    }
  }
  if (rng() % 8 == 0) b.resize(rng() % b.size());
  return b;
}

// Everything that follows references, from every set.
void exercise(MxfRootNode& root) {
  root.showStructure(0);
  root.getVideoRate();
  root.getSystemTimecode();
  root.getMaterialTcTrack();
  for (unsigned i = 0; MxfIndexer* ix = root.getIndexer(i); ++i) {
    root.getDescriptor(ix->getIndexSid());
    root.getEsContainerInfoNode(ix->getBodySid());
  }
  for (MxfNode* p = root.getChild(); p; p = p->getSibling())
    for (MxfNode* n = p->getChild(); n; n = n->getSibling()) {
      if (!n->isSmdNode()) continue;
      n->toString();
      n->getThisPackage();
      for (unsigned i = 0; i < 64 && n->getSmdChild(i); ++i) {
      }
      KlvBuffer out;
      if (out.allowFor(n->getParts12Size() + 64)) n->encode(out);
      for (unsigned id : {0u, 1u, 2u, 3u, 7u}) {
        if (auto* d = dynamic_cast<MxfFileDescNode*>(n)) d->getTrackDesc(id);
        if (auto* s = dynamic_cast<MxfSourcePkgNode*>(n)) s->getTrackDesc(id);
        if (auto* c = dynamic_cast<MxfContentStoreNode*>(n)) c->getTrackDesc(id);
      }
      if (auto* t = dynamic_cast<MxfTimeTrackNode*>(n)) {
        t->getTrackDesc();
        t->getSystemTimecode();
        t->getDataDef();
      }
      if (auto* c = dynamic_cast<MxfSourceClipNode*>(n)) {
        c->getSrcPkgTrack();
        c->getTrackOf();
        c->getIndexer(*c);
      }
      if (auto* e = dynamic_cast<MxfEsContainerInfoNode*>(n)) {
        e->getPackageDuration();
        if (e->getLinkedPackage()) root.getGcLabel(*e->getLinkedPackage());
      }
      if (auto* pre = dynamic_cast<MxfPrefaceNode*>(n)) pre->getSourcePkg(nullptr);
    }
}

// Log output goes nowhere while the loop runs.
struct Silent {
  Silent() { setDebugFile("/dev/null"); }
  ~Silent() { setDebugFile(nullptr); }
};
}  // namespace mxfsetsfuzz_test_detail

TEST(MxfSetsFuzzTest, HostileHeaderMetadata) {
  using namespace mxfsetsfuzz_test_detail;
  unsigned seed = 20240611;
  for (char const* name : {"op1a.mxf", "d10.mxf", "atom.mxf", "avc.mxf"}) {
    SCOPED_TRACE(name);
    std::string path = mxfnodetest::ffmpegFile(name);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << name;
    Layout const l = layoutOf(path);
    ASSERT_FALSE(l.bytes.empty());
    ASSERT_GT(l.refs.size(), 15u);
    ASSERT_GT(l.instances.size(), 15u);
    // The metadata alone reads into the structure.
    {
      AutoRefPtr<BasicFileIO> fp(new memfile::MemFileIO("meta.mxf", BasicIOTypes::ro, l.bytes));
      MxfIo io(fp, MediaAgent());
      AutoPtr<MxfRootNode> root(io.readTree(true));
      ASSERT_NE(nullptr, root.get());
      ASSERT_NE(nullptr, root->getMaterialPkg());
      ASSERT_NE(nullptr, root->getSourcePkg(nullptr));
    }
    std::mt19937 rng(seed++);
    Silent quiet;
    for (int round = 0; round < 250; ++round) {
      std::string bytes = mutate(l, rng);
      vxtest::DebugValue bits(klvDebug, round % 2 ? 1u << 4 : 0u);
      auto* file = new memfile::MemFileIO("fuzz.mxf", BasicIOTypes::ro, bytes);
      AutoRefPtr<BasicFileIO> fp(file);
      MxfIo io(fp, MediaAgent());
      AutoPtr<MxfRootNode> root(io.readTree(true));
      if (root.get()) exercise(*root);
      for (auto const& r : file->readLog()) ASSERT_LE(r.second, 8 << 20) << round;
    }
  }
}
