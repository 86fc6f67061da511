// The atom model: links, queries, changes, sizes and offsets, paths, walks
// and the plain atoms.
#include "quicktime/qtatoms/qtatom.h"

#include <atomic>
#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomfields.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtatoms/qtidname.h"
#include "userdata/userdatavalue.h"

// Keeps QuickTime atoms as a tree in which a node holds its size, file offset and links to its
// parent, next sibling and first child. Header decoding fills size, identifier and offset. The
// tree changes relink nodes and patch only nearby sizes and offsets, and recalcOffset then lays
// out a whole subtree from one starting offset. Setters call write() only for a real change, so an
// untouched atom stays clean. File, cache and path services climb the parent links to the root, so
// a detached atom gets their fallback answers. The makers answer null until installFactory has
// run.
BaseQtAtom::BaseQtAtom() : m_size(0), m_id(0) {}

// m_size is set before the body runs because appendChild reads it: it adds the size to parents not
// decoded from the file, and it gives this atom its offset.
BaseQtAtom::BaseQtAtom(QtAtomIdType id, BaseQtAtom const* parent, unsigned long long size)
    : m_size(size), m_id(id), m_parent(const_cast<BaseQtAtom*>(parent)) {
  if (parent) parent->appendChild(this);
}

// The links stay null, so destroying the copy frees nothing of the original tree. The dirty flag
// is loaded explicitly because std::atomic cannot be copied.
BaseQtAtom::BaseQtAtom(BaseQtAtom const& other)
    : m_size(other.m_size), m_id(other.m_id), m_decoded(other.m_decoded), m_dirty(other.m_dirty.load()),
      m_openEnded(other.m_openEnded), m_offset(other.m_offset) {}

// Deleting an atom also deletes the siblings after it and leaves the pointers of the parent and
// previous sibling as they were. Calling removeSelf first clears m_sibling and so limits the
// delete to this atom's own subtree.
BaseQtAtom::~BaseQtAtom() {
  // Children first (each frees its own followers), then the followers of
  // this atom, one after another, so a long chain never nests.
  delete m_child;
  m_child = nullptr;
  BaseQtAtom* next = m_sibling;
  m_sibling = nullptr;
  while (next) {
    BaseQtAtom* after = next->m_sibling;
    // With its link cut, next finds no followers in its own destructor, so recursion grows with
    // the depth of the tree and not with the number of siblings.
    next->m_sibling = nullptr;
    delete next;
    next = after;
  }
}

void BaseQtAtom::MethodCall::call(BaseQtAtom const* atom) const {
  if (kind == 0 && plain) (atom->*plain)();
  if (kind == 1 && withClient) (atom->*withClient)(client);
}

// ---- Virtual operations ----

QtResizeAction BaseQtAtom::resizeUserData() const {
  QtResizeAction action;
  for (BaseQtAtom const* c = m_child; c; c = c->m_sibling) action += c->resizeUserData();
  return action;
}

void BaseQtAtom::updateUserData(QtUserDataSet*) const {
  // The flag is tested first because building the path walks up the tree and allocates text.
  if (!quicktimeDbg.on(qtDbgAtomErrors)) return;
  AutoPtr<char> path = getAtomPath();
  debugMsg("%s:%s: is this a new Apple 4-cc atom?\n", getMoviePath(), path.get());
}

void BaseQtAtom::updateAtom(UserDataValue const* value) const {
  if (!quicktimeDbg.on(qtDbgAtomErrors)) return;
  AutoPtr<char> path = getAtomPath();
  AutoPtr<char> text = value ? value->toString() : AutoPtr<char>(copyString("(null)"));
  debugMsg("%s: can't update user data with %s\n", path.get(), text.get());
}

bool BaseQtAtom::decode(DontConsume, QtAtomBuffer& buf) const {
  // The consumed count is the advance of the file offset, and prepend hands that many bytes back.
  // The atom keeps the decoded fields even though the method is const.
  unsigned long long before = buf.fileOffset();
  bool ok = self()->decode(buf);
  unsigned long long used = buf.fileOffset() - before;
  buf.prepend(static_cast<unsigned>(used));
  return ok;
}

bool BaseQtAtom::decode(QtAtomBuffer& buf) { return decodeHeader(buf); }

// On false the identifier is 0, except where the FourCC itself was not valid. m_dirty is set in
// every case, so the caller clears it after a plain read.
bool BaseQtAtom::decodeHeader(QtAtomBuffer& buf) {
  m_dirty = true;
  m_offset = buf.fileOffset();
  // Too little input leaves the buffer as it was: nothing has been consumed at this point.
  if (buf.nOccupied() < 8) {
    m_id = 0;
    m_size = 0;
    m_headerSize = 8;
    m_decoded = false;
    return false;
  }
  m_size = decodeUint32(buf);
  m_id = decodeUint32(buf);
  m_headerSize = 8;
  m_openEnded = false;
  // The FourCC is checked before size 1 is taken as the mark of a 64-bit size, so that a broken
  // header does not swallow 8 more bytes.
  bool valid = QtIdName(m_id).valid();
  if (valid && m_size == 1) {
    if (buf.nOccupied() < 8) {
      // The 64-bit size is not there: the header cannot be decoded.
      m_id = 0;
      m_decoded = false;
      return false;
    }
    m_size = decodeUint64(buf);
    m_headerSize = 16;
  }
  // Size 0 on "mdat" means that it runs to the end of the file, so the length comes from the file
  // size: offset 200 in a file of 1000 bytes gives 800. This needs a parent chain that reaches a
  // root with a file. Other atoms with size 0 fall into the next branch and are rejected.
  if (m_size == 0 && m_id == qtFourCC("mdat")) {
    QtAtomRoot const* root = findRoot();
    if (root && root->file()) {
      long long fileSize = root->file()->size();
      m_size = fileSize > static_cast<long long>(m_offset) ? fileSize - m_offset : 0;
      m_openEnded = true;
    }
  } else if (m_size < m_headerSize) {
    // Below its own header (a 32-bit size under 8, a 64-bit size under 16):
    // not an atom.
    m_id = 0;
    valid = false;
  }
  // This flag also stops appendChild and resetSize from passing size changes through the atom.
  m_decoded = valid;
  return valid;
}

void BaseQtAtom::encodeHeader(QtAtomBuffer& buf, QtAtomIdType id) const {
  // An atom read with a 16-byte header keeps that form even when its size would fit 32 bits, so
  // the bytes behind the header do not shift. The 1 in the size field announces the 64-bit size
  // that follows the FourCC.
  if (m_size > 0xFFFFFFFFull || m_headerSize == 16) {
    encode(buf, 1u);
    encode(buf, static_cast<unsigned>(id));
    encode(buf, static_cast<unsigned long long>(m_size));
  } else {
    encode(buf, static_cast<unsigned>(m_size));
    encode(buf, static_cast<unsigned>(id));
  }
}

bool BaseQtAtom::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf, m_id);
  return true;
}

unsigned BaseQtAtom::getEncodeSize() const {
  // An atom whose body stays in the file appends its fixed part only.
  if (m_child || hasUntouchedData()) return getFixedSize();
  unsigned long long n = m_size;
  // Clamped, since a plain cast would turn 0x100000000 into 0.
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(n);
}

// The smallest child is the 4-byte terminator QtAtomPad, so with an 8-byte header children are
// possible from size 12 on.
bool BaseQtAtom::sizeAllowsForChildren() const { return m_size >= getFixedSize() + 4ull; }

void BaseQtAtom::show() const {
  AutoPtr<char> text = toString();
  infoMsg("%s\n", text.get());
}

void BaseQtAtom::setSizeAndOffset(QtTreeSize const& ts) const {
  // Atoms that keep their size and place are not marked dirty, so the layout pass does not cause
  // them to be rewritten.
  if (ts.size != m_size || ts.offset != m_offset) {
    BaseQtAtom* me = write();
    me->m_size = ts.size;
    me->m_offset = ts.offset;
  }
}

void BaseQtAtom::setOffset(unsigned long long offset) const {
  if (offset != m_offset) write()->m_offset = offset;
}

bool BaseQtAtom::fitsAtom(QtAtomBuffer const&) const { return m_size >= getFixedSize(); }

unsigned long long BaseQtAtom::bytesLeft(QtAtomBuffer const& buf) const {
  unsigned long long end = m_offset + m_size;
  unsigned long long at = buf.fileOffset();
  // The comparison keeps the unsigned difference from wrapping. An atom at 100 with size 50 and a
  // buffer at 130 has 20 bytes left; at 150 or beyond it has 0.
  return at < end ? end - at : 0;
}

// ---- Header and flags ----

void BaseQtAtom::setId(QtAtomIdType id) const {
  if (id != m_id) write()->m_id = id;
}

AutoPtr<char> BaseQtAtom::idName() const { return AutoPtr<char>(copyString(QtIdName(m_id).render())); }

void BaseQtAtom::setSize(unsigned long long size) const {
  if (size != m_size) write()->m_size = size;
}

// The atom is marked dirty even if the caller then changes nothing, which is why the setters
// compare first.
BaseQtAtom* BaseQtAtom::write() const {
  BaseQtAtom* me = self();
  me->m_dirty = true;
  return me;
}

// ---- Links and queries ----

BaseQtAtom* BaseQtAtom::getLastChild() const {
  BaseQtAtom* c = m_child;
  while (c && c->m_sibling) c = c->m_sibling;
  return c;
}

unsigned BaseQtAtom::countChildren() const {
  unsigned n = 0;
  for (BaseQtAtom* c = m_child; c; c = c->m_sibling) ++n;
  return n;
}

unsigned BaseQtAtom::numGeneration() const {
  unsigned n = 0;
  for (BaseQtAtom* p = m_parent; p; p = p->m_parent) ++n;
  return n;
}

BaseQtAtom const* BaseQtAtom::findParent(QtAtomIdType id) const {
  // The search starts with this atom, so an atom that has the identifier itself is the answer.
  for (BaseQtAtom const* a = this; a; a = a->m_parent)
    if (a->m_id == id) return a;
  return nullptr;
}

BaseQtAtom const* BaseQtAtom::findSibling(QtAtomIdType id, unsigned n) const {
  // Counting starts at the parent's first child, so atoms before this one and the atom itself take
  // part. n is zero-based and drops only on a matching identifier: with trak, mvhd, trak and n = 1
  // the second trak is found.
  BaseQtAtom const* first = m_parent ? m_parent->m_child : this;
  for (BaseQtAtom const* a = first; a; a = a->m_sibling)
    if (a->m_id == id && n-- == 0) return a;
  return nullptr;
}

unsigned BaseQtAtom::countSibling(QtAtomIdType id) const {
  unsigned n = 0;
  for (BaseQtAtom const* a = m_parent ? m_parent->m_child : this; a; a = a->m_sibling)
    if (a->m_id == id) ++n;
  return n;
}

BaseQtAtom const* BaseQtAtom::findAbove(QtAtomIdType id, unsigned n) const {
  // Levels are searched from the inside out, beginning with this atom's own siblings. Ancestors
  // are found too, as members of their parents' lists, and n runs on across the levels.
  for (BaseQtAtom const* p = m_parent; p; p = p->m_parent)
    for (BaseQtAtom const* a = p->m_child; a; a = a->m_sibling)
      if (a != this && a->m_id == id && n-- == 0) return a;
  return nullptr;
}

QtAtomRoot const* BaseQtAtom::findRoot() const {
  BaseQtAtom const* top = this;
  while (top->m_parent) top = top->m_parent;
  // Null when the topmost atom is not a root, as in a subtree that is not linked yet.
  return dynamic_cast<QtAtomRoot const*>(top);
}

namespace qtatom_detail {

// The atom with the FourCC in the list, then n more of it; the path's
// components are exactly four characters.
BaseQtAtom const* walk(BaseQtAtom const* list, char const* path, unsigned n, unsigned* count) {
  if (!path) return nullptr;
  size_t left = strlen(path);
  while (list && left >= 4) {
    // The casts to unsigned char keep characters of 0x80 and above from being sign-extended into
    // the higher bytes.
    QtAtomIdType id = (QtAtomIdType(static_cast<unsigned char>(path[0])) << 24) |
                      (QtAtomIdType(static_cast<unsigned char>(path[1])) << 16) |
                      (QtAtomIdType(static_cast<unsigned char>(path[2])) << 8) |
                      QtAtomIdType(static_cast<unsigned char>(path[3]));
    while (list && list->getId() != id) list = list->getSibling();
    if (!list) return nullptr;
    path += 4;
    left -= 4;
    if (left == 0) {
      if (count) {
        // Counting begins at the first match, which misses nothing because the atoms before it had
        // other identifiers.
        for (BaseQtAtom const* a = list; a; a = a->getSibling())
          if (a->getId() == id) ++*count;
        return list;
      }
      for (; n; --n) {
        do list = list->getSibling();
        while (list && list->getId() != id);
        if (!list) return nullptr;
      }
      return list;
    }
    // Components before the last take their first match, with no backtracking: "moov.trak.mdia"
    // looks only inside the first trak, and n or the count applies to mdia alone.
    if (*path != '.') return nullptr;
    ++path;
    --left;
    list = list->getChild();
  }
  return nullptr;
}

}  // namespace qtatom_detail

BaseQtAtom const* BaseQtAtom::findAtom(char const* path, unsigned n) const {
  return qtatom_detail::walk(m_child, path, n, nullptr);
}

unsigned BaseQtAtom::countAtom(char const* path) const {
  unsigned count = 0;
  qtatom_detail::walk(m_child, path, 0, &count);
  return count;
}

AutoPtr<char> BaseQtAtom::getAtomPath() const {
  // Names from this atom upward, joined top-down.
  FormatStr path;
  // An identifier of 0 ends the climb, so neither that atom nor its ancestors appear in the text.
  for (BaseQtAtom const* a = this; a && a->m_id != 0; a = a->m_parent) {
    FormatStr part("%s", QtIdName(a->m_id).render());
    // The index is added only where siblings share the identifier, and it is zero-based: the
    // second of two trak atoms becomes "trak[1]".
    if (a->m_parent && a->countSibling(a->m_id) > 1) {
      unsigned k = 0;
      for (BaseQtAtom const* s = a->m_parent->m_child; s && s != a; s = s->m_sibling)
        if (s->m_id == a->m_id) ++k;
      part.format("[%u]", k);
    }
    if (!path.empty()) part.cat(".");
    // The text so far goes behind the new part: "mdia" becomes "trak[1].mdia", then
    // "moov.trak[1].mdia".
    part.cat(path.get());
    path.reformat("%s", part.get());
  }
  return path.releaseString();
}

// ---- Tree changes ----

void BaseQtAtom::appendChild(BaseQtAtom const* child) const {
  BaseQtAtom* c = const_cast<BaseQtAtom*>(child);
  if (!c) return;
  // Former followers are not brought along. The child must already be out of any list, this one
  // included: nothing here unlinks it from an earlier place, and appending the present last child
  // again would link it to itself.
  c->m_sibling = nullptr;
  BaseQtAtom* last = getLastChild();
  if (last) {
    // A last child at 100 with size 50 puts the new one at 150.
    c->m_offset = last->m_offset + last->m_size;
    last->m_sibling = c;
  } else {
    c->m_offset = m_offset + getFixedSize();
    self()->m_child = c;
  }
  // A movie atom moved to the end keeps its parent: the link is left as
  // it is, since a flush completion may be walking it to the root.
  if (c->m_parent != self()) c->m_parent = self();
  // Sizes read from the file stay as they are: the growth stops there.
  for (BaseQtAtom* a = self(); a && !a->m_decoded; a = a->m_parent) {
    // A new 8-byte container given a 20-byte child grows to 28, and its undecoded ancestors each
    // grow by 20.
    a->m_dirty = true;
    a->m_size += c->m_size;
  }
}

BaseQtAtom const* BaseQtAtom::appendSibling(BaseQtAtom const* atom) const {
  // The atom joins alone, directly behind this one, and its old sibling link is overwritten. The
  // parent's size and the offsets of later siblings stay unchanged until recalcOffset applies a
  // new layout.
  BaseQtAtom* a = const_cast<BaseQtAtom*>(atom);
  a->m_parent = m_parent;
  a->m_sibling = m_sibling;
  a->m_offset = m_offset + m_size;
  self()->m_sibling = a;
  return atom;
}

BaseQtAtom const* BaseQtAtom::insertSibling(BaseQtAtom const* atom) const {
  BaseQtAtom* a = const_cast<BaseQtAtom*>(atom);
  a->m_parent = m_parent;
  a->m_offset = m_offset;
  a->m_sibling = self();
  // The list is singly linked, so the head needs its own case and any other position needs a scan
  // for the predecessor.
  if (m_parent && m_parent->m_child == this) {
    m_parent->m_child = a;
  } else if (m_parent) {
    BaseQtAtom* prev = m_parent->m_child;
    while (prev && prev->m_sibling != this) prev = prev->m_sibling;
    if (prev) prev->m_sibling = a;
  }
  // The new atom takes this one's place: inserting 20 bytes before an atom at 100 puts the new one
  // at 100 and this one at 120.
  self()->m_offset += a->m_size;
  return atom;
}

// The atom is unlinked but not freed, so the caller then owns it. Its parent pointer stays set.
void BaseQtAtom::removeSelf(bool absorb) const {
  BaseQtAtom* me = self();
  if (m_parent) {
    if (m_parent->m_child == me) {
      m_parent->m_child = m_sibling;
    } else {
      BaseQtAtom* prev = m_parent->m_child;
      while (prev && prev->m_sibling != me) prev = prev->m_sibling;
      if (prev) prev->m_sibling = m_sibling;
    }
  }
  if (m_sibling) {
    // The follower moves into the gap. Absorbing a 30-byte atom at 100 turns a follower of 50
    // bytes at 130 into 80 bytes at 100, so it still ends at 180 and the atoms behind it keep
    // valid offsets.
    m_sibling->m_offset = m_offset;
    if (absorb) m_sibling->m_size += m_size;
  }
  me->m_sibling = nullptr;
}

// This and clearChild drop the link without deleting, so the caller must already hold the detached
// atoms.
void BaseQtAtom::clearSibling() const { write()->m_sibling = nullptr; }
void BaseQtAtom::clearChild() const { write()->m_child = nullptr; }

// ---- Sizes and offsets ----

unsigned long long BaseQtAtom::resetSize() const {
  // Only the atom's own fixed and variable parts count here; recalcOffset is the one that adds the
  // children.
  unsigned long long size = getFixedSize() + getVariableSize();
  if (size != m_size) {
    unsigned long long old = m_size;
    write()->m_size = size;
    // For a decoded atom the ancestors are left alone; otherwise the difference climbs until it
    // meets a decoded one.
    if (!m_decoded)
      for (BaseQtAtom* a = m_parent; a && !a->m_decoded; a = a->m_parent) {
        a->m_dirty = true;
        a->m_size += size - old;  // wraps correctly for a shrink
      }
  }
  return size;
}

// Without in.apply this is a trial run that changes no atom. For an atom at 100 with 8 bytes of
// its own and children of 20 and 30 bytes, the children land at 108 and 128 and the result is size
// 58.
QtTreeSize BaseQtAtom::recalcOffset(QtTreeSize const& in) const {
  QtTreeSize out(in);
  out.size = getFixedSize() + getVariableSize();
  if (m_child) {
    if (in.apply) setOffset(out.offset);
    QtTreeSize child(out);
    child.offset = out.offset + out.size;
    for (BaseQtAtom const* c = m_child; c; c = c->m_sibling) {
      QtTreeSize r = c->recalcOffset(child);
      child.offset += r.size;
      out.size += r.size;
      if (r.moved) out.moved = true;
    }
  }
  // moved reports only a new place for an atom with a paged table. Plain atoms that shift do not
  // set it.
  if (out.offset != m_offset && hasVirtualTable()) out.moved = true;
  if (quicktimeDbg.on(qtDbgMoveReason) && (out.moved || out.size != m_size)) {
    AutoPtr<char> path = getAtomPath();
    char const* verb = out.moved ? (in.apply ? "moved" : "will move") : (in.apply ? "changed" : "will change");
    debugMsg("%s %s: %lldb@%lld==>%lldb@%lld\n", path.get(), verb, m_size, m_offset, out.size, out.offset);
  }
  if (in.apply) setSizeAndOffset(out);
  return out;
}

bool BaseQtAtom::checkForDirty() const {
  bool all = quicktimeDbg.on(qtDbgDirtyAtoms);
  bool found = false;
  // Pre-order over the subtree without recursion over siblings.
  BaseQtAtom const* a = this;
  while (a) {
    if (a->m_dirty) {
      found = true;
      // One dirty atom settles the answer; the walk goes on only when the debug flag asks for each
      // dirty atom to be logged.
      if (!all) return true;
      AutoPtr<char> path = a->getAtomPath();
      errorMsg("%s dirty\n", path.get());
    }
    if (a->m_child) {
      a = a->m_child;
      continue;
    }
    while (a && a != this && !a->m_sibling) a = a->m_parent;
    // Stopping at the starting atom keeps the walk out of that atom's own siblings.
    if (!a || a == this) break;
    a = a->m_sibling;
  }
  return found;
}

// ---- Walks ----

void BaseQtAtom::depthFirst(MethodCall const& m) const {
  BaseQtAtom const* a = this;
  while (a) {
    // An atom is called before its children, and its links are read after the call, so the called
    // method must not free the atom.
    m.call(a);
    if (a->m_child) {
      a = a->m_child;
      continue;
    }
    while (a && a != this && !a->m_sibling) a = a->m_parent;
    if (!a || a == this) break;
    a = a->m_sibling;
  }
}

void BaseQtAtom::flushVirtualChildren() const { depthFirst(MethodCall(&BaseQtAtom::flushVirtualTable)); }

void BaseQtAtom::closeVirtualChildren(FileIoClientRec* client) const {
  depthFirst(MethodCall(&BaseQtAtom::closeVirtualTable, client));
}

void BaseQtAtom::closeAllChildren() const { depthFirst(MethodCall(&BaseQtAtom::closeFinal)); }

namespace qtatom_detail {
// Same order as depthFirst, but the walk ends at the first hit, which depthFirst cannot do.
bool anyVirtual(BaseQtAtom const* top) {
  BaseQtAtom const* a = top;
  while (a) {
    if (a->hasVirtualTable()) return true;
    if (a->getChild()) {
      a = a->getChild();
      continue;
    }
    while (a && a != top && !a->getSibling()) a = a->getParent();
    if (!a || a == top) break;
    a = a->getSibling();
  }
  return false;
}
}  // namespace qtatom_detail

bool BaseQtAtom::hasVirtualChildren() const { return qtatom_detail::anyVirtual(this); }

bool BaseQtAtom::hasDownstreamVirtualChildren() const {
  if (hasVirtualChildren()) return true;
  // Looks at the later siblings of this atom and of each ancestor, that is, everything that
  // follows this subtree in the tree's order.
  for (BaseQtAtom const* a = this; a; a = a->m_parent)
    for (BaseQtAtom const* s = a->m_sibling; s; s = s->m_sibling)
      if (qtatom_detail::anyVirtual(s)) return true;
  return false;
}

// ---- Services of the root ----

AutoRefPtr<BasicFileIO> BaseQtAtom::getRootFp() const {
  QtAtomRoot const* root = findRoot();
  return root ? root->getFp() : AutoRefPtr<BasicFileIO>();
}

char const* BaseQtAtom::getMoviePath() const {
  QtAtomRoot const* root = findRoot();
  return root && root->file() ? root->file()->getPath() : "<no movie path>";
}

int BaseQtAtom::getSizeAdvice() const {
  QtAtomRoot const* root = findRoot();
  return root ? root->getSizeAdvice() : 2;
}

void BaseQtAtom::registerVirtualBase(VirtualBase& table) const {
  if (QtAtomRoot const* root = findRoot()) root->addVirtualBase(table);
}

void BaseQtAtom::adjustCache(CacheBytesType type, int bytes) const {
  QtAtomRoot const* root = findRoot();
  // Without a root the failure is logged and no budget changes.
  if (!logIfNull(root, "adjustCache", "quicktimeutil", 1078)) return;
  root->adjustCache(type, bytes);
}

bool BaseQtAtom::setBackingStore(VirtualArrayBase& array) const {
  // An array that is already virtual succeeds even without a root, and its bytes are not charged a
  // second time.
  if (array.isVirtual()) return true;
  QtAtomRoot const* root = findRoot();
  if (!logIfFalse(root != nullptr, "setBackingStore", "quicktimeutil", 1063)) return false;
  AutoRefPtr<BasicFileIO> fp = root->getFp();
  if (!logIfFalse(fp.get() != nullptr, "setBackingStore", "quicktimeutil", 1066)) return false;
  if (!logIfFalse(array.setBackingStore(fp, nullptr), "setBackingStore", "quicktimeutil", 1068)) return false;
  // Charged only after the backing store was accepted, so a failed attempt leaves the table budget
  // as it was.
  root->adjustCache(tableBytes, static_cast<int>(array.getStorageByteCount()));
  return true;
}

unsigned BaseQtAtom::getMovieTimeScale() const {
  // From inside a trak the outward search reaches the children of moov, where mvhd lies. A missing
  // header, or one of another class, gives 1.
  auto const* mvhd = dynamic_cast<QtAtomMvhd const*>(findAbove(qtFourCC("mvhd"), 0));
  return mvhd && mvhd->getTimeScale() ? mvhd->getTimeScale() : 1;
}

unsigned BaseQtAtom::getMediaTimeScale() const {
  for (BaseQtAtom const* p = m_parent; p; p = p->m_parent) {
    BaseQtAtom const* mdhd = nullptr;
    // The nearest trak or mdia ancestor decides, each with its own path to mdhd. If the header is
    // missing there, the answer is 1 and the climb does not go on.
    if (p->m_id == qtFourCC("trak"))
      mdhd = p->findAtom("mdia.mdhd");
    else if (p->m_id == qtFourCC("mdia"))
      mdhd = p->findAtom("mdhd");
    else
      continue;
    auto const* hdr = dynamic_cast<QtAtomMediaHdr const*>(mdhd);
    return hdr && hdr->getTimeScale() ? hdr->getTimeScale() : 1;
  }
  return 1;
}

uint32_t BaseQtAtom::movieResizeNeeded() const {
  auto const* moov = dynamic_cast<QtAtomMoov const*>(findParent(qtFourCC("moov")));
  return moov ? moov->getResizeNeeded() : 0;
}

void BaseQtAtom::addMovieResizeNeeded(QtResizeReq::Type type) const {
  if (auto const* moov = dynamic_cast<QtAtomMoov const*>(findParent(qtFourCC("moov"))))
    moov->addResizeNeeded(type);
}

// ---- Text ----

AutoPtr<char> BaseQtAtom::toString() const {
  // Two blanks for each ancestor; the "%*s" with an empty string prints them.
  int indent = static_cast<int>(numGeneration() * 2);
  QtIdName id(m_id);
  char const* name = id.render();
  char const* open = m_openEnded ? "[open-end]" : "";
  if (quicktimeDbg.on(qtDbgNoFileOffsets))
    return FormatStr("%*s%s: %lldb%s", indent, "", name, m_size, open).releaseString();
  return FormatStr("%*s%s: %lldb%s@%lld", indent, "", name, m_size, open, m_offset).releaseString();
}

AutoPtr<char> BaseQtAtom::toString(QtVersionAndFlags const& vf) const {
  AutoPtr<char> a = toString();
  AutoPtr<char> b = vf.toString();
  return FormatStr("%s,%s", a.get(), b.get()).releaseString();
}

// ---- Plain atoms ----

QtAtomHeader::QtAtomHeader(QtAtomIdType id, BaseQtAtom const* parent) : BaseQtAtom(id, parent, 8) {}

QtAtomUnknown::QtAtomUnknown(BaseQtAtom const* parent, QtAtomIdType id, unsigned long long size)
    : BaseQtAtom(id, parent, size) {}

bool QtAtomUnknown::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  // The body is skipped so that the buffer stands at the next atom. After a header with too few
  // bytes the size is 0 and nothing is removed.
  if (getSize() > getFixedSize()) buf.removeInput(getSize() - getFixedSize());
  return ok;
}

bool QtAtomUnknown::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  // True only for a bare header; with a body the false tells the writer to leave those bytes in
  // the file.
  return getSize() <= getFixedSize();
}

unsigned long long QtAtomUnknown::getVariableSize() const {
  // Makes fixed plus variable part equal the present size, so a layout pass keeps the length of
  // the unread body.
  return getSize() > getFixedSize() ? getSize() - getFixedSize() : 0;
}

QtAtomFree::QtAtomFree(BaseQtAtom const* parent) : QtAtomUnknown(parent, qtFourCC("free"), 8) {}

QtAtomWide::QtAtomWide(BaseQtAtom const* parent) : BaseQtAtom(qtFourCC("wide"), parent, 8) {}

bool QtAtomWide::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  // Bytes 9 to 11 are not child atoms: they stay in the file.
  return getSize() <= 8 || sizeAllowsForChildren();
}

QtAtomPad::QtAtomPad(BaseQtAtom const* parent) : BaseQtAtom(padId, parent, 4) {}

// The usual header decode would demand 8 bytes, but only 4 exist here. The offset therefore stays
// as appendChild set it.
bool QtAtomPad::decode(QtAtomBuffer& buf) {
  dirty();
  setSize(4);
  buf.removeInput(4);
  return true;
}

bool QtAtomPad::encode(QtAtomBuffer& buf) const {
  // The qualified name is needed because this class's own encode hides the base's codecs, and 0u
  // selects the 32-bit one.
  BaseQtAtom::encode(buf, 0u);
  return true;
}

// ---- The factory, as the frame floor installed it ----

namespace {
// The release store and the acquire loads pair up, so a thread that sees the pointer also sees the
// filled-in table behind it.
std::atomic<BaseQtAtom::Factory const*> g_atomFactory{nullptr};
}  // namespace

// Only the pointer is kept, so the table must outlive every later call of the makers.
void BaseQtAtom::installFactory(Factory const* factory) { g_atomFactory.store(factory, std::memory_order_release); }

BaseQtAtom* BaseQtAtom::createActual(BaseQtAtom const* parent) const {
  Factory const* f = g_atomFactory.load(std::memory_order_acquire);
  return f ? f->createActual(*this, parent) : nullptr;
}

BaseQtAtom* BaseQtAtom::createOpaque(BaseQtAtom const* parent) const {
  Factory const* f = g_atomFactory.load(std::memory_order_acquire);
  return f ? f->createOpaque(*this, parent) : nullptr;
}
