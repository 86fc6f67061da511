// The track reference atom.
#include "quicktime/qttables/qttrakref.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtidname.h"

QtAtomTrakRef::QtAtomTrakRef(BaseQtAtom const* parent) : BaseQtAtom(qtFourCC("tref"), parent, 8) {}

bool QtAtomTrakRef::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_lists.clear();
  // The payload is the atom's size less its 8 header bytes, capped at what the buffer holds, so
  // that a size field larger than the data cannot drive the loop beyond it.
  unsigned long long left = getSize() > 8 ? getSize() - 8 : 0;
  if (left > buf.nOccupied()) left = buf.nOccupied();
  while (left >= 8) {
    unsigned long long s = decodeUint32(buf);
    QtAtomIdType type = decodeUint32(buf);
    // An entry below its own 8 bytes, beyond the atom or not a whole
    // number of IDs ends the list: what follows it cannot be trusted.
    if (s < 8 || s > left || (s - 8) % 4 != 0) {
      if (quicktimeDbg.on(qtDbgAtomErrors)) {
        AutoPtr<char> path = getAtomPath();
        debugMsg("%s %s: reference entry of %lld bytes with %lld left: ignored\n", getMoviePath(), path.get(), s,
                 left);
      }
      break;
    }
    left -= s;
    // Entries of the same type join one list, which encode then writes as a single entry. An entry
    // of 20 bytes leaves 12 bytes of IDs, so three are read.
    RefList* list = getRef(type, true);
    for (unsigned long long idBytes = s - 8; idBytes > 3; idBytes -= 4) list->ids.push_back(decodeUint32(buf));
  }
  unsigned long long rest = bytesLeft(buf);
  if (rest) buf.removeInput(rest);
  return ok;
}

// The calls name BaseQtAtom because this class's own encode hides the base's overloads. A list of
// two IDs goes out as size 16, type, ID, ID.
bool QtAtomTrakRef::encode(QtAtomBuffer& buf) const {
  encodeHeader(buf, getId());
  for (RefList const& l : m_lists) {
    BaseQtAtom::encode(buf, static_cast<unsigned>(8 + 4 * l.ids.size()));
    BaseQtAtom::encode(buf, static_cast<unsigned>(l.type));
    for (uint32_t id : l.ids) BaseQtAtom::encode(buf, static_cast<unsigned>(id));
  }
  return true;
}

// Has to count the bytes encode writes after the header: lists of two and one IDs give 16 + 12 =
// 28.
unsigned long long QtAtomTrakRef::getVariableSize() const {
  unsigned long long n = 0;
  for (RefList const& l : m_lists) n += 8 + 4ull * l.ids.size();
  return n;
}

// The pointer leads into m_lists: creating a list for another type can move the elements, so don't
// hold it across such a call.
QtAtomTrakRef::RefList* QtAtomTrakRef::getRef(QtAtomIdType type, bool create) const {
  for (RefList& l : me()->m_lists)
    if (l.type == type) return &l;
  if (!create) return nullptr;
  me()->m_lists.emplace_back(type);
  return &me()->m_lists.back();
}

unsigned QtAtomTrakRef::getNumTrackIds(QtAtomIdType type) const {
  RefList const* l = getRef(type, false);
  return l ? static_cast<unsigned>(l->ids.size()) : 0;
}

// 0 stands for an absent type, an index past the end and an open slot alike.
unsigned QtAtomTrakRef::getQtTrackId(QtAtomIdType type, unsigned i) const {
  RefList const* l = getRef(type, false);
  return l && i < l->ids.size() ? l->ids[i] : 0;
}

bool QtAtomTrakRef::hasOpenSlots(QtAtomIdType type) const {
  RefList const* l = getRef(type, false);
  if (!l) return false;
  for (uint32_t id : l->ids)
    if (id == 0) return true;
  return false;
}

void QtAtomTrakRef::addTrackId(QtAtomIdType type, unsigned id) const { getRef(type, true)->ids.push_back(id); }

// With n = 0 this still creates the list, and encode then writes it as an entry of 8 bytes.
void QtAtomTrakRef::addSlots(QtAtomIdType type, unsigned n) const {
  RefList* l = getRef(type, true);
  l->ids.insert(l->ids.end(), n, 0u);
}

AutoPtr<char> QtAtomTrakRef::listText() const {
  FormatStr text;
  for (RefList const& l : m_lists) {
    text.format("%s[%d]=", QtIdName(l.type).render(), static_cast<int>(l.ids.size()));
    for (size_t i = 0; i < l.ids.size(); ++i) text.format("%s%u", i ? "," : "", l.ids[i]);
  }
  return text.releaseString();
}

void QtAtomTrakRef::show() const {
  AutoPtr<char> text = toString();
  AutoPtr<char> lists = listText();
  infoMsg("%s,%s\n", text.get(), lists.get());
}
