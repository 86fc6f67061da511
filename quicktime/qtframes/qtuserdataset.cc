// The QuickTime user-data set, the seed value and its codec.
#include "quicktime/qtframes/qtuserdataset.h"

#include <cstring>
#include <mutex>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtidname.h"
#include "userdata/userdatastream.h"

namespace qtuserdataset_detail {

// Atom for the known key swVersionKeyKind, which has no string name of its own. Its first byte is
// 0xA9, the mark of an international text.
QtAtomIdType const swrId = 0xA9737772;
QtAtomIdType const vxudId = qtFourCC("Vxud");

// String keys with these names map to an atom id, besides those starting with 0xA9. "Vxud" is
// listed so that callers can recognise a key of that name and keep it from being handled as an
// ordinary atom.
QtAtomIdType const namedAtoms[] = {qtFourCC("AllF"), qtFourCC("LOOP"), qtFourCC("MCPS"), qtFourCC("SelO"),
                                   qtFourCC("WLOC"), qtFourCC("name"), qtFourCC("nsav"), vxudId};

typedef VexmarPosix::ScopeLock<QtUserDataSet::Lock> ProxyLock;

// A new child of a "udta" goes before the zero word that may end its list.
void beforePad(BaseQtAtom const* udta, BaseQtAtom* atom) {
  // The walk stops at the atom itself, so prev ends as the child just before it, or as the last
  // child if the atom is not in the list. Unless that child is the zero word, the order is left
  // alone.
  BaseQtAtom const* prev = nullptr;
  for (BaseQtAtom const* c = udta->getChild(); c && c != atom; c = c->getSibling()) prev = c;
  if (!prev || prev->getId() != QtAtomPad::padId) return;
  // The atom must leave the list before it is linked in again at its new place; removeSelf(false)
  // unlinks without deleting.
  atom->removeSelf(false);
  prev->insertSibling(atom);
}

// Runs its body once per process, however many sets are built and on whichever threads. Both key
// names get the same codec, so a seed stored under the old name can still be read. A key that the
// registry refuses is deleted here.
void registerSeedCodec() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (char const* name : {SparseSeedUdv::name, SparseSeedUdv::oldName}) {
      auto* key = new StringKey(name);
      if (!UserDataStream::registerCodec(key, SCodecCttsSeed::create, UserDataEnum::simpleStreamType))
        delete key;
    }
  });
}

}  // namespace qtuserdataset_detail

using namespace qtuserdataset_detail;

// The proxy is kept by reference and must outlive the set.
QtUserDataSet::QtUserDataSet(RootProxy& proxy, bool writable)
    : UserDataSet(simpleStreamType), m_proxy(proxy), m_writable(writable) {
  // The seed codec has to be registered before a stream holding a seed is decoded. The three audio
  // keys are made soft, which lets replace() accept them even when the set is read-only.
  registerSeedCodec();
  for (KeyKind kind : {compressedAudioTypeKeyKind, compressedAudioChannelCountKeyKind, compressedAudioFormatKeyKind})
    setAttributes(KnownKey(kind), softAttribute);
}

// The length is counted in bytes: a 0xA9 name needs that single byte plus three more, and its
// UTF-8 spelling, five bytes long, gives 0. A result of 0 sends the value to the "Vxud" stream.
QtAtomIdType QtUserDataSet::getQtUserAtomId(char const* name) {
  if (!name || strlen(name) != 4) return 0;
  QtIdName id(name);
  for (QtAtomIdType a : namedAtoms)
    if (id.getId() == a) return a;
  return id.isCopyright() ? id.getId() : 0;
}

// String keys map alike in both modes. The software version key maps to its atom just with
// forStoring, as passed by replace() and removeQtAtoms().
QtAtomIdType QtUserDataSet::atomIdOf(UserDataKey const* key, bool forStoring) {
  if (!key) return 0;
  if (StringKey const* s = key->getStringKey()) return getQtUserAtomId(s->getName());
  KnownKey const* k = key->getKnownKey();
  if (forStoring && k && k->getKind() == swVersionKeyKind) return swrId;
  return 0;
}

BaseQtAtom* QtUserDataSet::createUserAtom(BaseQtAtom const* udta, QtAtomIdType id) {
  BaseQtAtom* atom;
  if (id == qtFourCC("MCPS") || id == qtFourCC("name"))
    atom = new QtAtomString(id, udta);
  else if (id == qtFourCC("WLOC"))
    atom = new QtAtomWinloc(udta);
  else if (id == qtFourCC("nsav"))
    atom = new QtAtomPreserved(udta, id);
  else if (id == vxudId)
    atom = new QtAtomVexmar(udta);
  else if (QtIdName(id).isCopyright())
    atom = new QtAtomIntlText(id, udta);
  else
    atom = new QtAtomPreserved(udta, id);
  // The constructor has already appended the atom to the "udta", so it may now stand behind the
  // closing zero word and has to be moved in front of it.
  if (udta && !udta->isDecoded()) beforePad(udta, atom);
  return atom;
}

// The caller holds the proxy's lock. Null means there is no root, or no "udta" and create was
// false.
BaseQtAtom const* QtUserDataSet::getUdtaLocked(bool create) const {
  BaseQtAtom const* root = m_proxy.getRootLocked();
  if (!root) return nullptr;
  BaseQtAtom const* udta = root->findAtom("udta");
  if (!udta && create) udta = new QtAtomHeader(qtFourCC("udta"), root);
  return udta;
}

// The create flag governs the "udta" alone: once that exists, a missing "Vxud" is made even when
// create is false. The caller holds the proxy's lock.
QtAtomVexmar const* QtUserDataSet::getVexmarLocked(bool create) {
  BaseQtAtom const* udta = getUdtaLocked(create);
  if (!udta) return nullptr;
  QtAtomVexmar const* vx = nullptr;
  for (BaseQtAtom const* c = udta->getChild(); c && !vx; c = c->getSibling())
    if (c->getId() == vxudId) vx = dynamic_cast<QtAtomVexmar const*>(c);
  if (!vx) {
    auto* made = new QtAtomVexmar(udta);
    beforePad(udta, made);
    vx = made;
  }
  // Done for a found atom as well as a new one, so the atom has been handed this set before the
  // caller uses updateAtom() or write() on it.
  vx->updateUserData(this);
  return vx;
}

// Stores in three stages: check that the value may be kept, put a copy into the base set, then
// mirror it into its own atom or the "Vxud" stream. Values with fromAtom skip the writability
// check and the mirroring, since the atoms already hold them.
bool QtUserDataSet::replace(AutoPtr<UserDataValue> value, bool fromAtom, OpResult& result) {
  ProxyLock lock(m_proxy.getLok());
  if (!value.get()) return UserDataSet::replace(std::move(value), result);
  UserDataKey const* key = value->getKey();
  KnownKey const* known = key ? key->getKnownKey() : nullptr;
  // The attribute must be set before the soft test below, or the first decode delay stored in a
  // read-only set would be refused.
  if (known && known->getKind() == decodeDelayKeyKind) setAttributes(*key, softAttribute);
  bool soft = key && hasAttributes(*key, softAttribute);
  if (!(m_writable || soft || fromAtom)) {
    // The refusal goes to the caller: a property list that stores through
    // this set must not report a value it never kept as stored.
    AutoPtr<char> name = key ? key->toString() : AutoPtr<char>();
    BaseQtAtom const* owner = m_proxy.getRootLocked();
    FormatStr why("user data of \"%s\" is not writable: %s not stored", owner ? QtIdName(owner->getId()).render() : "?",
                  name.get() ? name.get() : "a value without key");
    result = OpResult(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, qtSubsystemId(),
                      OpCodeLocation("qtuserdata", "replace", 316), why.get());
    return false;
  }
  // The base set receives a clone because the original is still needed for updateAtom() further
  // down.
  if (!UserDataSet::replace(AutoPtr<UserDataValue>(value->clone()), result)) return false;
  if (fromAtom) return true;
  QtAtomIdType id = atomIdOf(key, true);
  if (id == vxudId) {
    warningMsg("QtUserDataSet: storing a value with key=%s\n", QtIdName(id).render());
    return true;
  }
  if (id) {
    // Without a "udta" the value stays in the set alone, and merge() can create the atom later. A
    // stream value differs: the last step creates the "udta" if needed.
    if (BaseQtAtom const* udta = getUdtaLocked(false)) {
      BaseQtAtom const* atom = nullptr;
      for (BaseQtAtom const* c = udta->getChild(); c && !atom; c = c->getSibling())
        if (c->getId() == id) atom = c;
      if (!atom) atom = createUserAtom(udta, id);
      atom->updateAtom(value.get());
    }
    return true;
  }
  if (QtAtomVexmar const* vx = getVexmarLocked(true)) vx->updateAtom(value.get());
  return true;
}

// Needs a writable set; unlike in replace(), a soft key makes no exception.
OpResult QtUserDataSet::remove(UserDataKey const& key) {
  ProxyLock lock(m_proxy.getLok());
  if (!m_writable)
    return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, qtSubsystemId(),
                    OpCodeLocation("qtuserdata", "remove", 258));
  OpResult r = UserDataSet::remove(key);
  if (r.failure()) return r;
  BaseQtAtom const* udta = getUdtaLocked(false);
  QtAtomIdType id = atomIdOf(&key, false);
  // The "Vxud" atom holds every other value: removing one value never
  // removes it.
  if (id && id != vxudId) {
    if (!udta) return r;
    BaseQtAtom const* c = udta->getChild();
    while (c) {
      // The sibling is read before the atom may be deleted. The loop runs on after a match, so
      // several atoms with the same id all go.
      BaseQtAtom const* next = c->getSibling();
      if (c->getId() == id) {
        c->removeSelf(false);
        if (c->getChild()) {
          AutoPtr<char> path = c->getChild()->getAtomPath();
          errorMsg("QtUserDataSet::remove: deleting orphans: %s, et. al.\n", path.get());
        }
        delete c;
      }
      c = next;
    }
    return r;
  }
  if (udta)
    if (QtAtomVexmar const* vx = getVexmarLocked(true)) vx->write();
  return r;
}

// Brings both sides together in two passes. First each child of the "udta" takes the set's value
// of the same name, or, if there is none, gives its own to the set. Then the values still
// unmatched get atoms or go to the stream. Where both sides have a value, the set's wins.
bool QtUserDataSet::merge() {
  ProxyLock lock(m_proxy.getLok());
  setDirty(true);
  hiddenVector<UserDataValue const*> values;
  enumerateHard(values);
  // Keys, not values: an atom's own value may replace a listed one meanwhile.
  std::vector<AutoPtr<UserDataKey>> keys;
  // A value without key leaves a null entry, so that the indexes of keys and used stay in step.
  for (UserDataValue const* v : values) keys.emplace_back(v->getKey() ? v->getKey()->clone() : nullptr);
  std::vector<bool> used(keys.size(), false);
  // An empty set does not create a "udta"; it merely reads one that exists.
  BaseQtAtom const* udta = getUdtaLocked(!keys.empty());
  if (!udta) return false;
  for (BaseQtAtom const* c = udta->getChild(); c; c = c->getSibling()) {
    QtIdName name(c->getId());
    size_t found = keys.size();
    for (size_t i = 0; i < keys.size() && found == keys.size(); ++i) {
      StringKey const* s = keys[i].get() ? keys[i]->getStringKey() : nullptr;
      // A key serves one child only: a second child with the same FourCC finds it used and needs
      // another key of that name to match.
      if (!used[i] && s && name == s->getName()) found = i;
    }
    UserDataValue const* v = found < keys.size() ? getValue(*keys[found]) : nullptr;
    if (v) {
      c->updateAtom(v);
      used[found] = true;
    } else {
      c->updateUserData(this);
    }
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (used[i] || !keys[i].get()) continue;
    // Looked up afresh, because the first pass may have replaced or dropped the value that was
    // listed.
    UserDataValue const* v = getValue(*keys[i]);
    if (!v) continue;
    QtAtomIdType id = atomIdOf(keys[i].get(), false);
    // No search for an existing atom is needed, as the first pass has tried every child. For
    // example, an unmatched "name" gets a new text atom, while "cttsSparseSeed_v2", not four
    // characters long, goes to "Vxud".
    if (id && id != vxudId)
      createUserAtom(udta, id)->updateAtom(v);
    else if (QtAtomVexmar const* vx = getVexmarLocked(true))
      vx->updateAtom(v);
  }
  return true;
}

// Compacts the list in place and keeps its order. The dropped pointers are not deleted, as the
// values still belong to the set.
void QtUserDataSet::removeQtAtoms(hiddenVector<UserDataValue const*>& values) const {
  size_t out = 0;
  for (UserDataValue const* v : values)
    if (!atomIdOf(v ? v->getKey() : nullptr, true)) values[out++] = v;
  values.resize(out);
}

// Must list and filter the values exactly as serialize() does, or the size reported would not fit
// the bytes written.
unsigned QtUserDataSet::getSerialSize() const {
  ProxyLock lock(m_proxy.getLok());
  UserDataStream const* codec = getCodec();
  if (!codec) return 0;
  hiddenVector<UserDataValue const*> values;
  enumerateHard(values);
  removeQtAtoms(values);
  return codec->getSerialSize(values);
}

bool QtUserDataSet::serialize(unsigned char* data, unsigned size) const {
  ProxyLock lock(m_proxy.getLok());
  UserDataStream const* codec = getCodec();
  if (!codec) return false;
  hiddenVector<UserDataValue const*> values;
  enumerateHard(values);
  removeQtAtoms(values);
  return codec->serialize(values, data, size);
}

bool QtUserDataSet::deserialize(unsigned char const* data, unsigned size) {
  // replace() takes this same lock again below, so the lock has to allow nested locking by one
  // thread.
  ProxyLock lock(m_proxy.getLok());
  UserDataStream* codec = getCodec();
  if (!codec) return false;
  hiddenVector<UserDataValue*> values;
  bool ok = codec->deserialize(values, data, size);
  for (UserDataValue* v : values) {
    OpResult r;
    // Passing fromAtom keeps the values from being written back to the atoms they came from, and
    // lets a read-only set be filled. If the stream fails to decode, the values read so far are
    // deleted and none is stored.
    if (ok)
      replace(AutoPtr<UserDataValue>(v), true, r);
    else
      delete v;
  }
  return ok;
}

// ---- The seed ----

QtAtomCompTime::SparseSeed::SparseSeed(SparseSeed const& other)
    : nEntries(other.nEntries), count(other.count), interval(other.interval) {
  if (nEntries) {
    entries = new Sparse[nEntries];
    for (unsigned i = 0; i < count && i < nEntries; ++i) entries[i] = other.entries[i];
  }
}

QtAtomCompTime::SparseSeed& QtAtomCompTime::SparseSeed::operator=(SparseSeed const& other) {
  if (this == &other) return *this;
  count = other.count;
  interval = other.interval;
  setSize(other.nEntries);
  for (unsigned i = 0; i < nEntries; ++i) entries[i] = other.entries[i];
  return *this;
}

// Growing allocates a new array and loses the old entries, so callers fill it afterwards.
// Shrinking keeps the array and lowers nEntries: going from 10 to 4 allocates nothing, but going
// on to 8 does. The cap keeps n within the 16-bit field.
void QtAtomCompTime::SparseSeed::setSize(unsigned n) {
  if (n > 0xFFFF) n = 0xFFFF;
  if (n > nEntries) {
    delete[] entries;
    entries = new Sparse[n];
  }
  nEntries = static_cast<uint16_t>(n);
}

// Capacity and count must match, but entries past count are spare and are not compared.
bool QtAtomCompTime::SparseSeed::operator==(SparseSeed const& o) const {
  if (interval != o.interval || nEntries != o.nEntries || count != o.count) return false;
  for (unsigned i = 0; i < count && i < nEntries; ++i)
    if (entries[i] != o.entries[i]) return false;
  return true;
}

char const SparseSeedUdv::name[] = "cttsSparseSeed_v2";
char const SparseSeedUdv::oldName[] = "cttsSparseSeed";

UserDataValue* SparseSeedUdv::clone() const { return new SparseSeedUdv(cloneKey(), getDataRef()); }

AutoPtr<char> SparseSeedUdv::toString() const {
  QtAtomCompTime::SparseSeed const& s = getDataRef();
  AutoPtr<char> key = getKey() ? getKey()->toString() : AutoPtr<char>(BaseQtAtom::copyString("key:null"));
  FormatStr text("%s; n=%d,valid=%d,freq=%d", key.get(), s.nEntries, s.count, s.interval);
  unsigned n = s.count < s.nEntries ? s.count : s.nEntries;
  if (n) {
    text.cat(",{idx,N,smpl,anch}=");
    bool all = quicktimeDbg.on(qtDbgAllSizes);
    for (unsigned i = 0; i < n; ++i) {
      // Long lists show the first three entries and the last. With n=8, entries 0, 1, 2 and 7 are
      // printed and a single ",..." stands for 3 to 6; with n=5 all are printed.
      if (!all && n > 5 && i >= 3 && i + 1 < n) {
        if (i == 3) text.cat(",...");
        continue;
      }
      if (i) text.cat(all && i % 8 == 0 ? ",\n    " : ",");
      QtAtomCompTime::Sparse const& e = s.entries[i];
      text.format("{%d,%d,%d,%d}", e.diskIdx, e.count, e.sample, e.anchor);
    }
  }
  return text.releaseString();
}

UserDataSerial* SCodecCttsSeed::create() {
  // Never destroyed, as the other codecs: values that outlive the static
  // objects (a set torn down at process exit) still release it.
  static SCodecCttsSeed* const codec = new SCodecCttsSeed;
  return codec;
}

// The size follows the capacity, not the count, so a seed can gain checkpoints without its record
// growing. The header takes 4+2+2+4 bytes and an entry four 32-bit numbers: nEntries=10 gives 172
// bytes.
unsigned SCodecCttsSeed::getSerialSize(UserDataValue const* value) const {
  auto const* seed = dynamic_cast<SparseSeedUdv const*>(value);
  return seed ? 12 + 16 * seed->getDataRef().nEntries : 0;
}

bool SCodecCttsSeed::serialize(UserDataValue const* value, unsigned char* out, unsigned size) const {
  auto const* udv = dynamic_cast<SparseSeedUdv const*>(value);
  if (!udv) return false;
  QtAtomCompTime::SparseSeed const& s = udv->getDataRef();
  unsigned total = 12 + 16 * s.nEntries;
  if (size < total) return false;
  unsigned count = s.count < s.nEntries ? s.count : s.nEntries;
  unsigned char* p = out;
  p += encode(p, total);
  p += encode(p, static_cast<unsigned short>(s.nEntries));
  p += encode(p, static_cast<unsigned short>(s.count));
  p += encode(p, static_cast<unsigned>(s.interval));
  for (unsigned i = 0; i < count; ++i) {
    p += encode(p, static_cast<unsigned>(s.entries[i].diskIdx));
    p += encode(p, static_cast<unsigned>(s.entries[i].count));
    p += encode(p, static_cast<unsigned>(s.entries[i].sample));
    p += encode(p, static_cast<int>(s.entries[i].anchor));
  }
  // Clears the unused entries: with nEntries=10 and count=3, 60 of the 172 bytes are written above
  // and 112 become zero.
  memset(p, 0, total - (p - out));
  return true;
}

UserDataValue* SCodecCttsSeed::deserialize(unsigned char const* data, unsigned size) const {
  if (!data || size < 12) return nullptr;
  unsigned total = decodeUint32(data);
  // The record may be shorter than the data given, but never longer.
  if (total < 12 || total > size) return nullptr;
  unsigned nEntries = decodeUint16(data + 4);
  unsigned count = decodeUint16(data + 6);
  // The length must match the capacity exactly, and count may not exceed it, or the loop below
  // would write past the array. With 16-bit nEntries the product cannot overflow.
  if (12 + 16 * nEntries != total || count > nEntries) return nullptr;
  QtAtomCompTime::SparseSeed seed;
  seed.setSize(nEntries);
  seed.count = static_cast<uint16_t>(count);
  seed.interval = decodeUint32(data + 8);
  unsigned char const* p = data + 12;
  for (unsigned i = 0; i < count; ++i, p += 16)
    seed.entries[i] = QtAtomCompTime::Sparse(decodeUint32(p), decodeUint32(p + 4), decodeUint32(p + 8),
                                             decodeInt32(p + 12));
  // The record carries no key, so the value is made with a null one.
  return new SparseSeedUdv(static_cast<UserDataKey*>(nullptr), seed);
}
