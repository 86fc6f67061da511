// The label dictionary tree: insertion in tree-octet order, the
// backtracking search, the version-blind search, the index that answers
// exact labels without walking the tree, and the key look-ups that add
// standard keys on first sight.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/smptetypes.h"

DebuggerOn klvDebug("klvDebug", 32, "sizes", "dirty klv", "show klv", "show klv immediately", "klv errors",
                    "codec detail", "no file offsets", "no ids", "move reason", "gc decode", "growth", "search",
                    "stream off", "unique partition use", "ul numbers", "dm", "sparse nodes", "scan", "prediction",
                    "node state", "ignore tc", "index cache", "validate debug", "paging 1", "paging 2", "eu stall",
                    "delta/index/gc summary", "sparse dump", "move footer index", "klv detail",
                    "footer offset disable", "index entry");

namespace uldict_detail {

constexpr unsigned kSearchBit = 11;

using VexmarPosix::JMutex;
using VexmarPosix::ScopeLock;

// Nodes and name texts that searches may still reach after they left the
// tree, kept until exit. Reachable from here, so never reported as leaks.
struct Kept {
  JMutex lock;
  std::vector<SmpteTypes::ULNode*> nodes;
  std::vector<char*> names;
};
Kept& kept() {
  static Kept* k = new Kept;
  return *k;
}

// Whether candidate c matches the key at octet d (the search's rule: exact
// values, then ranges on either side). printMiss is set for the one kind
// of miss the search trace reports: two different plain values.
bool matches(SmpteTypes::UL const& key, SmpteTypes::ULNode const& c, unsigned d, bool& printMiss) {
  unsigned k = key.octet(d), n = c.octet(d);
  printMiss = false;
  if (k == n && k != 0) return true;
  if (k != 0 && n != 0) {
    printMiss = true;
    return false;
  }
  SmpteTypes::OctetRange const* kr = k == 0 ? key.findRange(d) : nullptr;
  SmpteTypes::OctetRange const* nr = n == 0 ? c.findRange(d) : nullptr;
  if (kr && nr) return *kr == *nr;
  if (nr) return nr->admits(k);
  if (kr) return kr->admits(n);
  return k == n;
}

// A new leaf for ul (16 octets, no ranges), linked unless another thread
// linked the key first (then that node is the answer). A leaf the tree
// refuses is reported and handed back all the same, kept alive.
SmpteTypes::ULNode* addLeaf(SmpteTypes::UL const& ul, bool anyVersion) {
  SmpteTypes::DictRoot* root = SmpteTypes::dict();
  SmpteTypes::ULNode* node = new SmpteTypes::ULNode(SmpteTypes::leafNode);
  static_cast<SmpteTypes::UL&>(*node) = ul;
  ScopeLock<JMutex> hold(root->mutex());
  SmpteTypes::ULNode* there = root->find(ul);
  if (!there && anyVersion) there = root->find(ul, SmpteTypes::UL::AnyVersion());
  if (there) {
    delete node;
    return there;
  }
  if (!root->insertLocked(node)) {
    errorMsg("can't insert ul: %s\n", node->toString(SmpteTypes::detailBrief).get());
    SmpteTypes::DictRoot::retire(node);
  }
  return node;
}

// The slot of a 16-octet label in a table of 2^n slots (mask 2^n - 1):
// both halves of the label mixed, since most labels share their first
// octets.
unsigned labelSlot(SmpteTypes::UL const& ul, unsigned mask) {
  SmpteTypes::UL::Label l = ul.getLabel();
  uint64_t a, b;
  memcpy(&a, l.octet, 8);
  memcpy(&b, l.octet + 8, 8);
  uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ull);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return static_cast<unsigned>(h) & mask;
}

// Whether the search for node's own octets ends at node: a linked
// 16-octet label without ranges (so the search follows exact octets
// all the way down) with no registered prefix above it (the search stops
// at a registered node short of the key).
bool answersItself(SmpteTypes::ULNode const* node) {
  if (node->getNKeyBytes() != 16 || node->getRanges() || !node->getParent()) return false;
  for (SmpteTypes::ULNode const* a = node->getParent(); a->getParent(); a = a->getParent())
    if (a->getKind() == SmpteTypes::leafNode) return false;
  return true;
}

// The implied node that linking node at octet level below parent would
// replace (the walk of ULNode::insertChild); null when node would take a
// new place or be refused.
SmpteTypes::ULNode* impliedPlace(SmpteTypes::ULNode* parent, SmpteTypes::ULNode const* node, unsigned level) {
  SmpteTypes::ULNode* at = parent;
  for (; level < node->getNKeyBytes(); ++level) {
    unsigned t = node->treeOctet(level);
    SmpteTypes::ULNode* c = at->getChild();
    while (c && c->treeOctet(level) < t) c = c->getSibling();
    if (!c || c->treeOctet(level) != t) return nullptr;
    at = c;
  }
  return at != parent && at->implied() && !node->implied() ? at : nullptr;
}

}  // namespace uldict_detail

// The exact labels by their octets: an open-addressing table of nodes,
// at most half full, filled under the root's mutex and read without a
// lock. A slot, once set, only ever changes to the mark of a node that
// left the index, which searches step over. A table that grew stays alive
// behind the one that replaced it, since searches may still be reading it.
class SmpteTypes::DictRoot::ExactIndex {
public:
  ExactIndex(unsigned capacity, ExactIndex* replaced)
      : mask_(capacity - 1), slots_(new std::atomic<ULNode*>[capacity]), replaced_(replaced) {
    for (unsigned i = 0; i < capacity; ++i) slots_[i].store(nullptr, std::memory_order_relaxed);
  }
  ExactIndex(ExactIndex const&) = delete;
  ExactIndex& operator=(ExactIndex const&) = delete;

  unsigned capacity() const { return mask_ + 1; }
  bool full() const { return 2 * (used_ + 1) > capacity(); }
  // A label's node; null when the table has none with its octets.
  ULNode* find(UL const& key) const {
    for (unsigned i = uldict_detail::labelSlot(key, mask_);; i = (i + 1) & mask_) {
      ULNode* n = slots_[i].load(std::memory_order_acquire);
      if (!n) return nullptr;
      if (n != gone() && *n == key) return n;
    }
  }
  // Places node unless it is there; the caller makes sure the table is not
  // full.
  void add(ULNode* node) {
    for (unsigned i = uldict_detail::labelSlot(*node, mask_);; i = (i + 1) & mask_) {
      ULNode* n = slots_[i].load(std::memory_order_relaxed);
      if (n == node) return;
      if (!n) {
        slots_[i].store(node, std::memory_order_release);
        ++used_;
        return;
      }
    }
  }
  void remove(ULNode const* node) {
    for (unsigned i = uldict_detail::labelSlot(*node, mask_);; i = (i + 1) & mask_) {
      ULNode* n = slots_[i].load(std::memory_order_relaxed);
      if (!n) return;
      if (n == node) return slots_[i].store(gone(), std::memory_order_release);
    }
  }
  // The nodes of this table into t.
  void copyTo(ExactIndex& t) const {
    for (unsigned i = 0; i <= mask_; ++i) {
      ULNode* n = slots_[i].load(std::memory_order_relaxed);
      if (n && n != gone()) t.add(n);
    }
  }

private:
  // The mark of a removed node.
  static ULNode* gone() {
    static ULNode* const mark = new ULNode(leafNode);
    return mark;
  }

  unsigned mask_;
  unsigned used_ = 0;   // slots that hold a node or the mark
  std::unique_ptr<std::atomic<ULNode*>[]> slots_;
  std::unique_ptr<ExactIndex> replaced_;
};

// ---- ULNode ----

SmpteTypes::ULNode::ULNode(NodeType kind) : kind_(kind), name_(nameBuf_) {}

SmpteTypes::ULNode::ULNode(ULNode* parent, UL const& ul, unsigned n)
    : UL(ul, n), kind_(n ? ul.octet(n - 1) : 0), parent_(parent), name_(nameBuf_) {}

SmpteTypes::ULNode::~ULNode() {}

void SmpteTypes::ULNode::setName(char const* name) {
  if (!name) name = "";
  if (!published()) {
    strncpy(nameBuf_, name, sizeof nameBuf_ - 1);
    nameBuf_[sizeof nameBuf_ - 1] = '\0';
    name_.store(nameBuf_, std::memory_order_release);
    return;
  }
  char* copy = new char[sizeof nameBuf_];
  strncpy(copy, name, sizeof nameBuf_ - 1);
  copy[sizeof nameBuf_ - 1] = '\0';
  {
    uldict_detail::ScopeLock<uldict_detail::JMutex> hold(uldict_detail::kept().lock);
    uldict_detail::kept().names.push_back(copy);
  }
  name_.store(copy, std::memory_order_release);
}

bool SmpteTypes::ULNode::isBranch() const {
  ULNode* c = getChild();
  return c && c->getSibling();
}

unsigned SmpteTypes::ULNode::getDepth() const {
  unsigned d = 0;
  for (ULNode const* n = this; n; n = n->getParent()) ++d;
  return d;
}

AutoPtr<char> SmpteTypes::ULNode::toString(DetailLevel) const {
  char const* word = "???? ";
  if (kind_ == rootNode) word = "root ";
  else if (kind_ == branchNode) word = "node ";
  else if (kind_ == leafNode) word = "leaf ";
  else if (implied()) word = "mply ";
  FormatStr s(80);
  s.cat(word);
  s += UL::toString();
  return s.releaseString();
}

void SmpteTypes::ULNode::checkSiblingOrder() const {
  ULNode const* p = getParent();
  if (!p) return;
  ULNode const* prev = nullptr;
  for (ULNode const* c = p->getChild(); c; prev = c, c = c->getSibling())
    if (prev ? *c < *prev : *c < *p) debugBkpt();
}

bool SmpteTypes::ULNode::insertChild(ULNode* node, unsigned level) {
  if (!node || level >= node->getNKeyBytes()) return false;
  unsigned t = node->treeOctet(level);
  ULNode* prev = nullptr;
  ULNode* c = getChild();
  while (c && c->treeOctet(level) < t) {
    prev = c;
    c = c->getSibling();
  }
  std::atomic<ULNode*>& link = prev ? prev->sibling_ : child_;
  bool here = level + 1 == node->getNKeyBytes();
  if (c && c->treeOctet(level) == t) {
    if (!here) return c->insertChild(node, level + 1);
    if (node->implied() || !c->implied()) return false;
    // The registered node takes the implied node's place and children; the
    // implied node stays alive for searches that stand on it.
    ULNode* kids = c->getChild();
    node->child_.store(kids, std::memory_order_relaxed);
    node->sibling_.store(c->getSibling(), std::memory_order_relaxed);
    node->parent_.store(this, std::memory_order_relaxed);
    link.store(node, std::memory_order_release);
    for (ULNode* k = kids; k; k = k->getSibling()) k->parent_.store(node, std::memory_order_release);
    DictRoot::retire(c);
    return true;
  }
  ULNode* fresh = here ? node : new ULNode(this, *node, level + 1);
  fresh->parent_.store(this, std::memory_order_relaxed);
  fresh->sibling_.store(c, std::memory_order_relaxed);
  link.store(fresh, std::memory_order_release);
  checkSiblingOrder();
  if (fresh == node) return true;
  return fresh->insertChild(node, level + 1);
}

SmpteTypes::ULNode* SmpteTypes::ULNode::find(UL const& key) {
  bool trace = klvDebug.on(uldict_detail::kSearchBit);
  unsigned n = key.getNKeyBytes();
  unsigned depth = getParent() ? getDepth() - 1 : 0;
  ULNode* cur = this;
  while (depth < n && cur) {
    if (cur->kind_ == leafNode && cur->getNKeyBytes() == depth) return cur;
    ULNode* p = cur;
    cur = p->getChild();
    if (!cur) return nullptr;
    for (;;) {
      bool printMiss = false;
      if (cur && uldict_detail::matches(key, *cur, depth, printMiss)) break;
      if (cur) {
        if (trace && printMiss) debugMsg("miss: %s\n", cur->toString(detailBrief).get());
        cur = cur->getSibling();
        continue;
      }
      // No sibling left at this level: step back up and try the next
      // sibling of the node that led here.
      if (p == this) return nullptr;
      --depth;
      cur = p->getSibling();
      p = p->getParent();
    }
    if (trace) debugMsg(" hit: %s\n", cur->toString(detailBrief).get());
    ++depth;
  }
  return cur;
}

SmpteTypes::ULNode* SmpteTypes::ULNode::find(UL const& key, UL::AnyVersion) {
  ULNode* node7 = find(UL(key, 7));
  if (!node7) return nullptr;
  for (ULNode* c = node7->getChild(); c; c = c->getSibling()) {
    if (c->octet(7) == 0) continue;
    UL probe(key, 16);
    probe.setVersion(c->octet(7));
    if (ULNode* r = find(probe)) return r;
  }
  return nullptr;
}

SmpteTypes::ULNode* SmpteTypes::ULNode::traverse() {
  if (ULNode* c = getChild()) return c;
  for (ULNode* n = this; n; n = n->getParent())
    if (ULNode* s = n->getSibling()) return s;
  return nullptr;
}

bool SmpteTypes::ULNode::dumpTree() {
  for (ULNode* n = this; n; n = n->traverse()) {
    if (!n->isBranch() && !n->isLeaf()) continue;
    int indent = 0;
    for (ULNode const* a = n; a; a = a->getParent())
      if (a->isBranch() || a->isLeaf()) ++indent;
    debugMsg("%*s%s", indent, "", n->toString(detailBrief).get());
    if (n->getId() != 0) debugMsg("(%s)", n->getName());
    debugMsg("\n");
  }
  return true;
}

// ---- DictRoot ----

SmpteTypes::DictRoot::DictRoot() : ULNode(rootNode) { setSize(0); }

SmpteTypes::DictRoot::~DictRoot() {}

SmpteTypes::DictRoot* SmpteTypes::DictRoot::getRef() {
  static DictRoot* slot = nullptr;
  static DictRoot* const root = SingletonHelper<DictRoot>::newSingleton(slot);
  return root;
}

bool SmpteTypes::DictRoot::insertLocked(ULNode* node) {
  if (!node) return false;
  // Named before it is linked, so no search ever sees the name change.
  bool name = !node->published() && node->nameIsEmpty();
  if (name) node->setName(node->UL::toString().get());
  bool ok = insertChild(node, 0);
  if (!ok && name) node->setName("");
  return ok;
}

bool SmpteTypes::DictRoot::insertChild(ULNode* node, unsigned level) {
  if (!node) return false;
  // A registered node that takes an implied node's place becomes the
  // answer of the labels below it: they leave the index first, so that
  // from the moment it is linked only the tree answers them.
  if (ULNode* implied = uldict_detail::impliedPlace(this, node, level))
    if (ExactIndex* index = exact_.load(std::memory_order_relaxed))
      for (ULNode* n = implied->getChild(); n;) {
        index->remove(n);
        if (ULNode* c = n->getChild()) {
          n = c;
          continue;
        }
        while (n != implied && !n->getSibling()) n = n->getParent();
        n = n == implied ? nullptr : n->getSibling();
      }
  bool ok = ULNode::insertChild(node, level);
  if (ok) indexNode(node);
  return ok;
}

void SmpteTypes::DictRoot::indexNode(ULNode* node) {
  ExactIndex* index = exact_.load(std::memory_order_relaxed);
  if (!index) {
    index = new ExactIndex(4096, nullptr);
    for (ULNode* n = first(); n; n = n->traverse())
      if (uldict_detail::answersItself(n)) {
        if (index->full()) index = grow(index);
        index->add(n);
      }
    exact_.store(index, std::memory_order_release);
    return;
  }
  if (!uldict_detail::answersItself(node)) return;
  if (index->full()) {
    index = grow(index);
    exact_.store(index, std::memory_order_release);
  }
  index->add(node);
}

SmpteTypes::DictRoot::ExactIndex* SmpteTypes::DictRoot::grow(ExactIndex* index) {
  ExactIndex* grown = new ExactIndex(2 * index->capacity(), index);
  index->copyTo(*grown);
  return grown;
}

bool SmpteTypes::DictRoot::insertChild(ULNode* node) {
  uldict_detail::ScopeLock<uldict_detail::JMutex> hold(mutex_);
  return insertLocked(node);
}

SmpteTypes::ULNode* SmpteTypes::DictRoot::find(UL const& key) {
  // The trace shows the tree's steps, so it searches the tree.
  if (key.getNKeyBytes() == 16 && !key.getRanges() && !klvDebug.on(uldict_detail::kSearchBit))
    if (ExactIndex const* index = exact_.load(std::memory_order_acquire))
      if (ULNode* n = index->find(key)) return n;
  return ULNode::find(key);
}

SmpteTypes::ULNode* SmpteTypes::DictRoot::find(UL const& key, UL::AnyVersion any) { return ULNode::find(key, any); }

void SmpteTypes::DictRoot::retire(ULNode* node) {
  uldict_detail::ScopeLock<uldict_detail::JMutex> hold(uldict_detail::kept().lock);
  uldict_detail::kept().nodes.push_back(node);
}

// ---- look-ups ----

SmpteTypes::ULNode* SmpteTypes::lookupUL(UL& ul) {
  DictRoot* root = dict();
  if (ULNode* n = root->find(ul)) return n;
  if (!ul.isStandardKlv()) return nullptr;
  return root->find(ul, UL::AnyVersion());
}

SmpteTypes::ULNode* SmpteTypes::decodeUL(KlvBuffer& b, UL& ul) {
  if (!ul.decode(b)) return nullptr;
  if (ULNode* n = lookupUL(ul)) return n;
  if (!ul.isStandardKlv()) return nullptr;
  return uldict_detail::addLeaf(ul, true);
}

SmpteTypes::ULNode* SmpteTypes::addNode(UL const& ul) {
  if (ULNode* n = dict()->find(ul)) return n;
  return uldict_detail::addLeaf(ul, false);
}
