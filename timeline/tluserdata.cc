/*
 * Builds one merged set of user data out of the sets of several providers, and keeps local edits
 * on top of it. An owner collects its providers into a vector, whose order decides who wins.
 * Refilling clones their values, skips keys edited locally, adds the local values back and then
 * swaps the result into the base set. Reads and edits refill first and then call the base class.
 * Two lists of keys, locally added and locally removed, carry the edits from one refill to the
 * next.
 */
#include "timeline/tluserdata.h"

#include "foundation/messages.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "timeline/tlerrors.h"

// Copying empties the source: its properties move to the new list and it is left with none.
SimplePropertyList::SimplePropertyList(SimplePropertyList const& other) : MediaPropertyList(other) {
  properties.swap(other.properties);
}

SimplePropertyList& SimplePropertyList::operator=(SimplePropertyList const& other) {
  // Without this test, assigning a list to itself would clear its own properties.
  if (&other == this) return *this;
  MediaPropertyList::operator=(other);
  // Cleared before the swap, so the source ends up empty instead of receiving the old properties.
  properties.clear();
  properties.swap(other.properties);
  return *this;
}

SimplePropertyList& SimplePropertyList::operator=(MediaPropertyList const& o) {
  if (&o == this) return *this;
  for (unsigned i = 0; i < o.getPropertyCount(); ++i)
    if (MediaProperty const* p = o.get(i)) set(*p);
  return *this;
}

MediaProperty const* SimplePropertyList::get(Name name) const {
  for (auto const& p : properties)
    if (p->getName() == name) return p.get();
  return nullptr;
}

// An existing property is assigned in place, so a pointer obtained from get stays good and shows
// the new value.
OpResult SimplePropertyList::set(MediaProperty const& p) {
  for (auto& q : properties)
    if (q->getName() == p.getName()) {
      *q = p;
      return OpResult();
    }
  properties.push_back(AutoPtr<MediaProperty>(new MediaProperty(p)));
  return OpResult();
}

namespace Timeline {

UserData::UserData(AutoRefPtr<MediaObj> o) : obj(o) {
  if (!obj.get()) return;
  MediaObj const& c = *obj;
  uds = c.getUserDataMovie();
  if (uds) return;
  props = c.getProperties();
  // With neither a set nor properties, the object is let go, which makes isValid false and keeps
  // addUds from storing the entry.
  if (props.getPropertyCount() == 0) obj = AutoRefPtr<MediaObj>();
}

UserData::UserData(MediaTrackDesc& t) {
  MediaTrackDesc const& c = t;
  uds = c.getUserData();
  if (!uds) {
    // This assignment copies property by property, so the track's own list stays intact.
    if (MediaPropertyList const* p = c.getProperties()) props = *p;
  }
  if (uds || props.getPropertyCount() > 0) obj = t.getObj();
}

void UserDataVec::addUds(UserData const& u) {
  if (!u.isValid()) return;
  for (UserData const& e : *this)
    if (e == u) return;
  // Storing the copy takes u's properties; a u that had nothing else is no longer valid
  // afterwards.
  push_back(u);
}

TlUserData::TlUserData() : UserDataSet(unspecifiedStreamType) {}

TlUserData::~TlUserData() = default;

bool TlUserData::served() const {
  if (getMode() != PassThroughMode) return true;
  tlUnimplemented();
  return false;
}

bool TlUserData::replace(AutoPtr<UserDataValue> value, OpResult& result) {
  if (!value.get() || !value->getKey()) {
    result = tlWarning(TlInternalError, "replace");
    return false;
  }
  if (!served()) {
    result = tlWarning(TlNotImplemented, "replace");
    return false;
  }
  // The refill must come before the mark: synchronize expects a value in the set for each locally
  // added key, and a new key has none yet.
  synchronize();
  noteLocallyAdded(*value->getKey());
  if (tlObjDebug.on(TlDbgUserData)) {
    AutoPtr<char> name = getName();
    AutoPtr<char> text = value->toString();
    debugMsg("%s: repl(%s)\n", name.get(), text.get());
  }
  return UserDataSet::replace(value, result);
}

OpResult TlUserData::remove(UserDataKey const& key) {
  if (!served()) return tlWarning(TlNotImplemented, "remove");
  // Marked before the refill, so that providers' values for the key are skipped. If that leaves
  // nothing to merge, the refill returns early with the set untouched, and the base remove below
  // takes the key out.
  noteLocallyRemoved(key);
  synchronize();
  if (tlObjDebug.on(TlDbgUserData)) {
    AutoPtr<char> name = getName();
    AutoPtr<char> text = key.toString();
    debugMsg("%s: remove(%s)\n", name.get(), text.get());
  }
  return UserDataSet::remove(key);
}

unsigned TlUserData::count(Attributes mask) const {
  if (!served()) return 0;
  // A const read still refills the set, hence the cast through self.
  self()->synchronize();
  return UserDataSet::count(mask);
}

unsigned TlUserData::count(KeyClass keyClass, Attributes mask) const {
  if (!served()) return 0;
  self()->synchronize();
  return UserDataSet::count(keyClass, mask);
}

bool TlUserData::enumerate(hiddenVector<UserDataValue const*>& out, Attributes mask) const {
  if (!served()) return false;
  self()->synchronize();
  return UserDataSet::enumerate(out, mask);
}

bool TlUserData::enumerate(KeyClass keyClass, hiddenVector<UserDataValue const*>& out, Attributes mask) const {
  if (!served()) return false;
  self()->synchronize();
  return UserDataSet::enumerate(keyClass, out, mask);
}

void TlUserData::setAttributes(UserDataKey const& key, Attributes bits) {
  // Tests the mode directly rather than through served, so pass-through is ignored here without a
  // report.
  if (getMode() == PassThroughMode) return;
  synchronize();
  UserDataSet::setAttributes(key, bits);
}

void TlUserData::clearAttributes(UserDataKey const& key, Attributes bits) {
  if (getMode() == PassThroughMode) return;
  synchronize();
  UserDataSet::clearAttributes(key, bits);
}

bool TlUserData::hasAttributes(UserDataKey const& key, Attributes bits) const {
  if (!served()) return false;
  self()->synchronize();
  return UserDataSet::hasAttributes(key, bits);
}

UserDataValue* TlUserData::getValue(UserDataKey const& key) {
  if (!served()) return nullptr;
  synchronize();
  return UserDataSet::getValue(key);
}

// Does not refill, so the answer reflects the last synchronize.
bool TlUserData::hasUserData() const { return hasTargetData || UserDataSet::count(anyAttributes) > 0; }

bool TlUserData::isLocallyManaged(UserDataKey const& key) const {
  for (auto const& k : locallyAdded)
    if (*k == key) return true;
  for (auto const& k : locallyRemoved)
    if (*k == key) return true;
  return false;
}

// Together with noteLocallyRemoved this keeps a key in at most one of the two lists, and once in
// it. The lists own clones, so the caller's key need not outlive the call.
void TlUserData::noteLocallyAdded(UserDataKey const& key) {
  bool held = false;
  for (auto const& k : locallyAdded) held = held || *k == key;
  if (!held) locallyAdded.push_back(AutoPtr<UserDataKey>(key.clone()));
  for (size_t i = 0; i < locallyRemoved.size(); ++i)
    if (*locallyRemoved[i] == key) {
      locallyRemoved.erase(locallyRemoved.begin() + static_cast<long>(i));
      break;
    }
}

void TlUserData::noteLocallyRemoved(UserDataKey const& key) {
  for (size_t i = 0; i < locallyAdded.size(); ++i)
    if (*locallyAdded[i] == key) {
      locallyAdded.erase(locallyAdded.begin() + static_cast<long>(i));
      break;
    }
  bool held = false;
  for (auto const& k : locallyRemoved) held = held || *k == key;
  if (!held) locallyRemoved.push_back(AutoPtr<UserDataKey>(key.clone()));
}

void TlUserData::synchronize() {
  UserDataVec targets;
  getAllTargetUserData(targets);
  std::vector<AutoPtr<UserDataValue>> merged;
  // From the last provider to the first, so that the first one's value is
  // the one left standing.
  for (size_t t = targets.size(); t-- > 0;) {
    // Providers that offer only properties add no values here.
    UserDataSet const* uds = targets[t].uds;
    if (!uds) continue;
    hasTargetData = true;
    hiddenVector<UserDataValue const*> values;
    uds->enumerate(values, anyAttributes);
    for (UserDataValue const* v : values) {
      if (!v || !v->getKey() || isLocallyManaged(*v->getKey())) continue;
      bool placed = false;
      for (auto& m : merged)
        if (*m->getKey() == *v->getKey()) {
          // With providers A (k=1) and B (k=2, m=3), B is merged first as k=2, m=3; A then
          // overwrites k, giving k=1, m=3.
          m = AutoPtr<UserDataValue>(v->clone());
          placed = true;
          break;
        }
      if (!placed) merged.push_back(AutoPtr<UserDataValue>(v->clone()));
    }
  }
  for (auto const& k : locallyAdded) {
    // Local values live only in the set itself, so they are cloned before removeAll empties it.
    UserDataValue const* v = UserDataSet::getValue(*k);
    if (!v) {
      TL_CHECK(false, "synchronize");
      internalErrorMethod();
      continue;
    }
    merged.push_back(AutoPtr<UserDataValue>(v->clone()));
  }
  if (merged.empty()) return;
  // Held across both the clearing and the refilling, so that no other holder of the lock sees a
  // partly filled set. Providers are queried before it is taken.
  VexmarPosix::ScopeLock<TlLock> hold(getLok());
  UserDataSet::removeAll();
  for (auto& m : merged) {
    OpResult r;
    // The base version is called on purpose: this class's replace would mark each provider key as
    // locally added and call synchronize again.
    UserDataSet::replace(m, r);
    r.discard();
  }
}

}  // namespace Timeline
