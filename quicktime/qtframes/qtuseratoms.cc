// The user-data atoms: texts, window location, preserved atoms and "Vxud".
#include "quicktime/qtframes/qtuseratoms.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qtframes/qtuserdataset.h"

namespace qtuseratoms_detail {

// Reads and writes the atoms of a movie's user data and keeps them in step with a QtUserDataSet.
// Each class decodes its payload from a buffer and encodes it back; for texts, window location and
// preserved atoms, updateUserData() copies the content into the set and updateAtom() takes a
// changed value back. Changes go through write(), and resetSize() follows where the length can
// differ. The "Vxud" atom works differently: it holds a whole set, serialized into a payload of
// fixed capacity, and asks for a movie resize when the set outgrows it.
QtAtomIdType const swrId = 0xA9737772;

// Only logs; the callers return afterwards and leave the atom unchanged. A null value is shown as
// "(null)".
void cantUpdate(BaseQtAtom const* atom, UserDataValue const* value) {
  AutoPtr<char> path = atom->getAtomPath();
  AutoPtr<char> text = value ? value->toString() : AutoPtr<char>(BaseQtAtom::copyString("(null)"));
  errorMsg("%s: can't update with %s\n", path.get(), text.get());
}

}  // namespace qtuseratoms_detail

using qtuseratoms_detail::cantUpdate;

// ---- Texts ----

QtAtomString::QtAtomString(QtAtomIdType id, BaseQtAtom const* parent, char const* text)
    : BaseQtAtom(id, parent, 8) {
  // With a null text, m_text stays null and the length 0 until decode() or setText() fills them.
  if (text) {
    setText(text);
    resetSize();
  }
}

QtAtomString::~QtAtomString() { delete[] m_text; }

// Does not update the atom's size, so callers follow it with resetSize(). A null text is stored as
// an empty string.
void QtAtomString::setText(char const* text) const {
  QtAtomString* me = write();
  size_t n = text ? strlen(text) : 0;
  // The length field of a text atom has 16 bits: longer texts are cut.
  if (n > maxLength) n = maxLength;
  char* copy = new char[n + 1];
  if (n) memcpy(copy, text, n);
  copy[n] = 0;
  // The old text is freed only after the copy is made, so the argument may be the atom's own text.
  delete[] me->m_text;
  me->m_text = copy;
  me->m_length = static_cast<uint32_t>(n);
}

void QtAtomString::decodeText(QtAtomBuffer& buf, unsigned long long length) {
  // The length is cut twice: to what the atom has left, which is logged, and then to what the
  // buffer holds. A length of 40 with 30 bytes left in the atom and 20 buffered reads 20.
  unsigned long long limit = bytesLeft(buf);
  if (length > limit) {
    AutoPtr<char> path = getAtomPath();
    errorMsg("Qt %s: illegal size: %d, should be %d\n", path.get(), static_cast<int>(length),
             static_cast<int>(limit));
    length = limit;
  }
  if (length > buf.nOccupied()) length = buf.nOccupied();
  delete[] m_text;
  m_text = decodeString(buf, static_cast<unsigned>(length));
  m_length = static_cast<uint32_t>(length);
  // Bytes after the text are kept in m_tail, so that encoding writes them back behind it.
  unsigned long long rest = bytesLeft(buf);
  m_tail.decode(buf, static_cast<unsigned>(rest < buf.nOccupied() ? rest : buf.nOccupied()));
}

bool QtAtomString::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  decodeText(buf, bytesLeft(buf));
  return ok;
}

bool QtAtomString::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  // The test matters because m_text may be null when the length is 0. The bytes are copied
  // straight to the buffer's end, and append() then counts them in, so the buffer needs that much
  // free space beforehand.
  if (m_length) memcpy(buf.ptrEnd(), m_text, m_length);
  buf.append(m_length, false);
  m_tail.encode(buf);
  return true;
}

void QtAtomString::updateUserData(QtUserDataSet* set) const {
  if (!set) return;
  OpResult r;
  AutoPtr<UserDataValue> v;
  // This one id is filed under a fixed key kind; the others use the printable name of their id as
  // key.
  if (getId() == qtuseratoms_detail::swrId)
    v = new UserDataString(UserDataEnum::swVersionKeyKind, getText());
  else
    v = new UserDataString(QtIdName(getId()).render(), getText());
  set->replace(std::move(v), true, r);
}

void QtAtomString::updateAtom(UserDataValue const* value) const {
  // The cast gives null both for a null value and for a value of another kind.
  auto const* s = dynamic_cast<UserDataString const*>(value);
  if (!s) {
    cantUpdate(this, value);
    return;
  }
  // An equal text returns before setText(), so an unchanged atom does not go through write().
  if (m_text && strcmp(m_text, s->getValue()) == 0) return;
  setText(s->getValue());
  resetSize();
}

void QtAtomString::show(char const* extra) const {
  AutoPtr<char> text = toString();
  infoMsg("%s%s\n%*s%s\n", text.get(), extra, static_cast<int>(numGeneration() * 2 + 2), "", getText());
}

QtAtomIntlText::QtAtomIntlText(QtAtomIdType id, BaseQtAtom const* parent) : QtAtomString(id, parent) {}

bool QtAtomIntlText::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  // The text is preceded by two 16-bit fields, its length and its language. Whatever the atom
  // holds beyond that length goes to the tail.
  unsigned length = decodeUint16(buf);
  m_language = decodeUint16(buf);
  decodeText(buf, length);
  return ok;
}

bool QtAtomIntlText::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  // The cast loses nothing: a decoded length came from a 16-bit field, and setText() cuts longer
  // texts.
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_length));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_language));
  if (m_length) memcpy(buf.ptrEnd(), m_text, m_length);
  buf.append(m_length, false);
  m_tail.encode(buf);
  return true;
}

void QtAtomIntlText::show() const {
  FormatStr extra(",ssz=%d,enc=%d", static_cast<int>(m_length), m_language);
  QtAtomString::show(extra.get());
}

// ---- Window location ----

QtAtomWinloc::QtAtomWinloc(BaseQtAtom const* parent) : BaseQtAtom(qtFourCC("WLOC"), parent, 12) {}

bool QtAtomWinloc::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  m_coord.x = decodeUint16(buf);
  m_coord.y = decodeUint16(buf);
  return ok;
}

bool QtAtomWinloc::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_coord.x));
  BaseQtAtom::encode(buf, static_cast<unsigned short>(m_coord.y));
  return true;
}

void QtAtomWinloc::updateUserData(QtUserDataSet* set) const {
  if (!set) return;
  OpResult r;
  set->replace(AutoPtr<UserDataValue>(new ComplexUdv<Coord>("WLOC", m_coord)), true, r);
}

void QtAtomWinloc::updateAtom(UserDataValue const* value) const {
  if (!value || value->getDataSize() != sizeof(Coord)) {
    cantUpdate(this, value);
    return;
  }
  Coord c;
  memcpy(&c, value->getData(), sizeof c);
  // The payload has a fixed size, so no resetSize() is needed, and an equal position skips
  // write().
  if (c != m_coord) write()->m_coord = c;
}

void QtAtomWinloc::show() const {
  AutoPtr<char> text = toString();
  infoMsg("%s,x/y=%d/%d\n", text.get(), m_coord.x, m_coord.y);
}

template <> AutoPtr<char> ComplexUdv<QtAtomWinloc::Coord>::toString() const {
  AutoPtr<char> key = getKey() ? getKey()->toString() : AutoPtr<char>(BaseQtAtom::copyString("key:null"));
  return FormatStr("%s; %dx%d", key.get(), data_.x, data_.y).releaseString();
}

// ---- Preserved ----

QtAtomPreserved::QtAtomPreserved(BaseQtAtom const* parent, QtAtomIdType id) : BaseQtAtom(id, parent, 8) {}

bool QtAtomPreserved::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  unsigned long long n = bytesLeft(buf);
  // The body is kept as raw bytes without being interpreted, limited to what the buffer really
  // holds.
  m_body.decode(buf, static_cast<unsigned>(n < buf.nOccupied() ? n : buf.nOccupied()));
  return ok;
}

bool QtAtomPreserved::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  m_body.encode(buf);
  return true;
}

void QtAtomPreserved::updateUserData(QtUserDataSet* set) const {
  if (!set) return;
  // The key is the id's four bytes, highest first, with a closing zero: 0x574C4F43 gives "WLOC".
  char name[5] = {static_cast<char>(getId() >> 24), static_cast<char>(getId() >> 16),
                  static_cast<char>(getId() >> 8), static_cast<char>(getId()), 0};
  UserDataKey* key = new StringKey(name);
  OpResult r;
  set->replace(AutoPtr<UserDataValue>(new UserDataBinary(key, m_body.getData(), m_body.getSize())), true, r);
}

void QtAtomPreserved::updateAtom(UserDataValue const* value) const {
  auto const* b = dynamic_cast<UserDataBinary const*>(value);
  // A value of another kind is ignored without a message, unlike in the text and window atoms.
  if (!b) return;
  auto* me = const_cast<QtAtomPreserved*>(this);
  write();
  me->m_body.assign(b->getValue().data, b->getValue().size);
  resetSize();
}

void QtAtomPreserved::show() const {
  BaseQtAtom::show();
  if (quicktimeDbg.on(qtDbgAllSizes)) m_body.show();
}

// ---- Vxud ----

QtAtomVexmar::QtAtomVexmar(BaseQtAtom const* parent) : BaseQtAtom(qtFourCC("Vxud"), parent, 8) {}

QtAtomVexmar::~QtAtomVexmar() {
  // The set goes before the proxy, because a private set was constructed on that proxy.
  dropPrivateSet();
  delete m_proxy;
}

// A set adopted from outside is only forgotten, not deleted.
void QtAtomVexmar::dropPrivateSet() {
  if (m_ownsSet) delete m_set;
  m_set = nullptr;
  m_ownsSet = false;
}

bool QtAtomVexmar::decode(QtAtomBuffer& buf) {
  bool ok = decodeHeader(buf);
  if (!m_proxy) m_proxy = new QtLocalProxy(getParent());
  // A set already attached is filled again rather than replaced; only one created here is owned by
  // the atom.
  if (!m_set) {
    m_set = new QtUserDataSet(*m_proxy, false);
    m_ownsSet = true;
  }
  unsigned long long n = bytesLeft(buf);
  if (n > buf.nOccupied()) n = buf.nOccupied();
  // A payload the stream codec cannot read leaves the set empty.
  m_set->deserialize(buf.ptrData(), static_cast<unsigned>(n));
  // The capacity is the whole payload, not the length of the stream inside it, so spare room in
  // the file remains usable.
  m_capacity = static_cast<unsigned>(n);
  // The whole payload is consumed whatever the codec made of it, which keeps the buffer aligned
  // with the next atom.
  buf.removeInput(n);
  return ok;
}

unsigned QtAtomVexmar::getEncodeSize() const {
  return getSize() > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(getSize());
}

bool QtAtomVexmar::encode(QtAtomBuffer& buf) const {
  BaseQtAtom::encode(buf);
  // The bytes the atom has in the file, whatever the capacity says.
  unsigned room = getSize() > getHeaderSize() ? static_cast<unsigned>(getSize() - getHeaderSize()) : 0;
  // A capacity raised in memory does not enlarge the atom yet: with a size of 1008, a header of 8
  // and a capacity of 3000, room is 1000. A stream of 1200 bytes then takes the resize branch, and
  // 1000 zero bytes are written.
  if (room > m_capacity) room = m_capacity;
  unsigned n = m_set ? m_set->getSerialSize() : 0;
  unsigned written = 0;
  // The stream is written into the whole room, which the codec fills with
  // zeros after it: a set with no values to store still gives a stream (its
  // header), so that writing it leaves the atom clean.
  if (m_set && n <= room && room <= buf.nFree() && m_set->serialize(buf.ptrEnd(), room)) {
    buf.append(room, false);
    written = room;
  } else {
    // The values stay in memory and go out once the movie atom has grown.
    addMovieResizeNeeded(QtResizeReq::ud);
    write();
  }
  buf.append(room - written, true);
  // If the capacity is below the atom's payload, the difference is padded, so the encoded length
  // still matches the size: a payload of 1000 with capacity 600 leaves 400.
  unsigned long long beyond = getSize() - getHeaderSize() - room;
  if (beyond) buf.append(static_cast<unsigned>(beyond), true);
  return true;
}

unsigned long long QtAtomVexmar::getVariableSize() const {
  // Asking for the size can also request a resize. The result stays the present capacity, which
  // changes in resizeUserData() or setSizeToMinimum().
  if (m_set && m_set->getSerialSize() > m_capacity) addMovieResizeNeeded(QtResizeReq::ud);
  return m_capacity;
}

QtResizeAction QtAtomVexmar::resizeUserData() const {
  unsigned n = m_set ? m_set->getSerialSize() : 0;
  if (n <= m_capacity) return QtResizeAction::none;
  // Doubling leaves room for later values: a stream of 1500 bytes asks for 3000, unless
  // minCapacity is larger. The product is formed in 64 bits and capped, so it cannot wrap.
  unsigned long long want = 2ull * n;
  me()->m_capacity = want < minCapacity ? minCapacity : want > 0xFFFFFFFFull ? 0xFFFFFFFFu : unsigned(want);
  return hasDownstreamVirtualChildren() ? QtResizeAction::relocate : QtResizeAction::resize;
}

void QtAtomVexmar::setSizeToMinimum() const {
  if (m_capacity < minCapacity) me()->m_capacity = minCapacity;
}

// Switches the atom to a shared set, first merging in the values it holds. The set is not owned
// afterwards, so it must stay alive while the atom uses it.
void QtAtomVexmar::updateUserData(QtUserDataSet* set) const {
  if (!set || set == m_set) return;
  QtAtomVexmar* me = this->me();
  if (m_set) {
    hiddenVector<UserDataValue const*> values;
    m_set->enumerate(values);
    for (UserDataValue const* v : values) {
      OpResult r;
      // Values are cloned because the private set that owns the originals is deleted just below.
      set->replace(AutoPtr<UserDataValue>(v->clone()), true, r);
    }
    me->dropPrivateSet();
  }
  me->m_set = set;
}

// The value is not needed, as the atom serializes its set directly; write() alone registers the
// change.
void QtAtomVexmar::updateAtom(UserDataValue const*) const { write(); }

// ---- The marker: a text atom stored as "skip" ----

char const QtAtomVexmarMarker::text[] = "Vexmar Video Networks - version 2 movie";

QtAtomVexmarMarker::QtAtomVexmarMarker(BaseQtAtom const* parent) : QtAtomString(qtFourCC("skip"), parent, nullptr) {
  // The text and one zero byte: 48 bytes with the header.
  char body[sizeof text];
  memcpy(body, text, sizeof text);
  setText(body);
  // Must follow setText(), which measures 39 characters and stores that length. Its copy has 40
  // bytes including the zero, so the larger length stays inside it.
  m_length = sizeof text;  // the terminating zero is part of the body
  resetSize();
}

// The marker overrides the text behaviour so that its fixed text never enters the set; a call is
// only logged.
void QtAtomVexmarMarker::updateUserData(QtUserDataSet*) const {
  AutoPtr<char> path = getAtomPath();
  errorMsg("%s: this should not be a user data atom\n", path.get());
}
