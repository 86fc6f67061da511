/*
 * Keeps an ordered list of owned user-data values, looked up by key, beside a separate list of
 * attribute bits per key. Changes to the values run under the set's mutex and raise a version
 * number. The set is dirty while that number differs from the one last marked clean, which
 * serialize() does after a successful write. A stream codec, cloned or obtained by stream type,
 * turns the list into bytes and back. Attributes are independent of the values: they survive
 * removal of a value and act as a filter when values are counted or enumerated.
 */
#include "userdata/userdataset.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/atomiccounter.h"
#include "foundation/locks.h"
#include "foundation/messages.h"
#include "media/mediacoreerror.h"
#include "userdata/mediaobjuserdata.h"
#include "userdata/userdatastream.h"

namespace {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

// Serial numbers of sets, for log lines: the first one 1.
AtomicCounter& setSerialCounter() {
  // A local static is built on first use, so sets constructed during static initialisation
  // elsewhere still find a ready counter.
  static AtomicCounter counter(1);
  return counter;
}

bool logOn(unsigned bit) { return userDataChanges.on(bit); }

}  // namespace

// One attribute entry: the entry's own clone of a key and its bits.
struct AttributeMap {
  AutoPtr<UserDataKey> key;
  UserDataEnum::Attributes attributes;
};

// The state behind a set. The helpers here take no lock themselves; the set's methods call them
// with the mutex held, which lets several steps form one change.
class UserDataSetImpl {
public:
  typedef UserDataEnum E;

  explicit UserDataSetImpl(E::StreamType type)
      : codec(UserDataStream::getCodec(type)), serialNum(setSerialCounter()++) {}

  // The index of the first value whose key equals key; -1 when none.
  long find(UserDataKey const& key) const {
    for (size_t i = 0; i < values.size(); ++i) {
      UserDataKey const* k = values[i]->getKey();
      // Values without a key are passed over. The comparison is by class and content, so a probe
      // key of another value kind still matches.
      if (k && *k == key) return static_cast<long>(i);
    }
    return -1;
  }

  // The bits of the first entry for key; 0 without one.
  E::Attributes bitsOf(UserDataKey const& key) const {
    for (AttributeMap const& entry : attributes)
      if (*entry.key == key) return entry.attributes;
    return E::noAttributes;
  }

  // Every entry for key takes the bits (0 takes it out); a new entry when
  // none matched and bits is not 0.
  void setBits(UserDataKey const& key, E::Attributes bits) {
    bool matched = false;
    // The index advances only when nothing was erased, since the following entry moves into the
    // freed place. Clearing A in A, B, A erases at 0, steps over B, then erases at 1 and leaves B.
    for (size_t i = 0; i < attributes.size();) {
      if (*attributes[i].key == key) {
        matched = true;
        if (bits == E::noAttributes) {
          attributes.erase(attributes.begin() + static_cast<long>(i));
          continue;
        }
        attributes[i].attributes = bits;
      }
      ++i;
    }
    // The entry stores a clone because callers may pass a temporary key, as UserDataProperties
    // does.
    if (!matched && bits != E::noAttributes) attributes.push_back(AttributeMap{key.clone(), bits});
  }

  // A value passes the mask when the mask is all bits, when its key has no
  // entry, or when its key's first entry shares a bit with the mask.
  bool passes(UserDataValue const* value, E::Attributes mask) const {
    if (mask == E::anyAttributes) return true;
    UserDataKey const* key = value->getKey();
    if (!key) return true;
    for (AttributeMap const& entry : attributes)
      if (*entry.key == *key) return (entry.attributes & mask) != 0;
    // Having no entry means unrestricted. A mask of 0 therefore selects just the values whose key
    // has no entry, along with those that have no key.
    return true;
  }

  bool selected(UserDataValue const* value, E::KeyClass keyClass, E::Attributes mask) const {
    return value->getKeyClass() == keyClass && passes(value, mask);
  }

  // Copies the pointers, not the values, into the const form the codec expects. The result is good
  // only while the mutex is held.
  hiddenVector<UserDataValue const*> constValues() const {
    hiddenVector<UserDataValue const*> list;
    list.reserve(values.size());
    for (UserDataValue* v : values) list.push_back(v);
    return list;
  }

  AutoPtr<UserDataStream> codec;
  // Owned by the set and deleted by it. New values go to the end, and a replacement takes the
  // place of the old value, so the order is stable.
  hiddenVector<UserDataValue*> values;
  std::vector<AttributeMap> attributes;
  mutable VexmarPosix::JMutex lock;
  // The version that was current when the set was last marked clean. After three changes to a new
  // set, version is 3 and this is 0, so the set is dirty; marking it clean stores 3 here. Both are
  // atomic because isDirty() and getVersion() read them without the mutex.
  std::atomic<uint32_t> cleanVersion{0};
  std::atomic<uint32_t> version{0};
  unsigned const serialNum;
};

UserDataSet::UserDataSet(StreamType type) : impl_(new UserDataSetImpl(type)) {
  installMediaObjUserData();
  if (logOn(UserDataChangeBits::datasetCtor)) debugMsg("UDS(#%d),ctor\n", impl_->serialNum);
}

UserDataSet::~UserDataSet() {
  bool log = logOn(UserDataChangeBits::datasetCtor);
  // No lock is taken, so no other thread may still be using the set.
  for (UserDataValue* value : impl_->values) {
    if (log) {
      AutoPtr<char> text = value->toString();
      debugMsg("UDS(#%d),dtor:delete,%s\n", impl_->serialNum, text.get());
    }
    delete value;
  }
  impl_->values.clear();
  if (log) debugMsg("UDS(#%d),dtor\n", impl_->serialNum);
  delete impl_;
}

unsigned UserDataSet::getSerialNum() const { return impl_->serialNum; }

bool UserDataSet::replace(AutoPtr<UserDataValue> value, OpResult& result) {
  // A value without a key could not be looked up or replaced later, so it is refused before
  // anything changes.
  if (!value.get() || !value->getKey()) {
    result = OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::internalError,
                      MediaCoreOpSubsystem::getId(), OpCodeLocation("userdata", "replace", 238));
    return false;
  }
  bool log = logOn(UserDataChangeBits::replace);
  Hold hold(impl_->lock);
  long i = impl_->find(*value->getKey());
  if (i >= 0) {
    UserDataValue*& slot = impl_->values[static_cast<size_t>(i)];
    // Storing the very object that is already in the slot must not delete it, or the slot would be
    // left pointing at freed memory.
    if (slot != value.get()) {
      if (log) {
        AutoPtr<char> text = slot->toString();
        debugMsg("UDS(#%d),replace/remove,%s\n", impl_->serialNum, text.get());
      }
      delete slot;
      slot = value.get();
    }
  } else {
    impl_->values.push_back(value.get());
  }
  if (log) {
    AutoPtr<char> text = value->toString();
    debugMsg("UDS(#%d),%s,%s\n", impl_->serialNum, i >= 0 ? "replace" : "add", text.get());
  }
  // The list owns the value now. The holder gives it up only here, after the log text has been
  // made from it; otherwise it would delete the stored value on return.
  value.forget();
  setDirty(true);
  result = OpResult();
  return true;
}

OpResult UserDataSet::remove(UserDataKey const& key) {
  bool log = logOn(UserDataChangeBits::remove);
  Hold hold(impl_->lock);
  long i = impl_->find(key);
  if (i < 0) {
    if (log) {
      AutoPtr<char> text = key.toString();
      debugMsg("UDS(#%d),remove cant find %s\n", impl_->serialNum, text.get());
    }
    // A missing key counts as success, and the version stays as it was.
    return OpResult();
  }
  UserDataValue* value = impl_->values[static_cast<size_t>(i)];
  if (log) {
    AutoPtr<char> text = value->toString();
    debugMsg("UDS(#%d),remove,%s\n", impl_->serialNum, text.get());
  }
  // The key passed in may belong to this very value, so it must not be read after this point.
  delete value;
  // The attribute entry for the key stays behind, so a value added later under the same key falls
  // under the same bits.
  impl_->values.erase(impl_->values.begin() + i);
  setDirty(true);
  return OpResult();
}

void UserDataSet::removeAll() {
  Hold hold(impl_->lock);
  for (UserDataValue* value : impl_->values) delete value;
  impl_->values.clear();
  // The version rises even if the set was already empty. Attributes are kept here too.
  setDirty(true);
}

unsigned UserDataSet::count(Attributes mask) const {
  Hold hold(impl_->lock);
  unsigned n = 0;
  for (UserDataValue const* value : impl_->values) n += impl_->passes(value, mask) ? 1 : 0;
  return n;
}

unsigned UserDataSet::count(KeyClass keyClass, Attributes mask) const {
  Hold hold(impl_->lock);
  unsigned n = 0;
  for (UserDataValue const* value : impl_->values)
    n += impl_->selected(value, keyClass, mask) ? 1 : 0;
  return n;
}

bool UserDataSet::enumerate(hiddenVector<UserDataValue const*>& out, Attributes mask) const {
  out.clear();
  Hold hold(impl_->lock);
  for (UserDataValue const* value : impl_->values)
    if (impl_->passes(value, mask)) out.push_back(value);
  // The result says whether anything was listed. The pointers still belong to the set and become
  // invalid once their values are replaced or removed.
  return !out.empty();
}

bool UserDataSet::enumerate(KeyClass keyClass, hiddenVector<UserDataValue const*>& out,
                            Attributes mask) const {
  out.clear();
  Hold hold(impl_->lock);
  for (UserDataValue const* value : impl_->values)
    if (impl_->selected(value, keyClass, mask)) out.push_back(value);
  return !out.empty();
}

void UserDataSet::setAttributes(UserDataKey const& key, Attributes bits) {
  Hold hold(impl_->lock);
  // The given bits take the place of the old ones rather than joining them: a key with bits 1 that
  // is given 4 ends with 4, not 5.
  impl_->setBits(key, bits);
}

void UserDataSet::clearAttributes(UserDataKey const& key, Attributes bits) {
  Hold hold(impl_->lock);
  // Reading and writing happen under one lock hold, so no other change is lost in between. Bits 6
  // without 2 leave 4; bits 2 without 2 leave 0, which drops the entry and lets the key pass every
  // mask again.
  impl_->setBits(key, static_cast<Attributes>(impl_->bitsOf(key) & ~bits));
}

bool UserDataSet::hasAttributes(UserDataKey const& key, Attributes bits) const {
  Hold hold(impl_->lock);
  // One shared bit is enough; the key need not have all the bits asked for.
  return (impl_->bitsOf(key) & bits) != 0;
}

UserDataValue* UserDataSet::getValue(UserDataKey const& key) {
  Hold hold(impl_->lock);
  long i = impl_->find(key);
  // The set keeps ownership. The mutex is released on return, so the caller must make sure the
  // value is not replaced or removed while in use.
  return i >= 0 ? impl_->values[static_cast<size_t>(i)] : nullptr;
}

bool UserDataSet::hasKey(UserDataKey const& key) const {
  Hold hold(impl_->lock);
  return impl_->find(key) >= 0;
}

UserDataValue* UserDataSet::getValue(KeyKind kind) {
  KnownKey probe(kind);
  return getValue(static_cast<UserDataKey const&>(probe));
}

UserDataValue* UserDataSet::getValue(char const* name) {
  // Without this test null would become the empty name and could find a value stored under it.
  if (!name) return nullptr;
  StringKey probe(name);
  return getValue(static_cast<UserDataKey const&>(probe));
}

void UserDataSet::setCodec(UserDataStream* codec) {
  // The clone is made first: codec may be the set's own stream object.
  UserDataStream* copy = codec ? codec->clone() : nullptr;
  Hold hold(impl_->lock);
  // A null codec leaves the set without a stream: its serial size is then 0, and serialize() and
  // deserialize() return false.
  impl_->codec = copy;
}

UserDataStream const* UserDataSet::getCodec() const { return impl_->codec.get(); }

UserDataStream* UserDataSet::getCodec() { return impl_->codec.get(); }

bool UserDataSet::isDirty() const { return impl_->version.load() != impl_->cleanVersion.load(); }

void UserDataSet::setDirty(bool dirty) {
  bool log = logOn(UserDataChangeBits::dirty);
  if (dirty) {
    if (log && !isDirty()) debugMsg("UDS(#%d),-->dirty\n", impl_->serialNum);
    // The mutex is not taken here, because the methods that change values call this while already
    // holding it.
    ++impl_->version;
  } else {
    if (log && isDirty()) debugMsg("UDS(#%d),-->not dirty\n", impl_->serialNum);
    impl_->cleanVersion.store(impl_->version.load());
  }
}

bool UserDataSet::isWritable() const { return true; }

unsigned UserDataSet::getVersion() const { return impl_->version.load(); }

unsigned UserDataSet::getSerialSize() const {
  Hold hold(impl_->lock);
  if (!impl_->codec.get()) return 0;
  return impl_->codec->getSerialSize(impl_->constValues());
}

bool UserDataSet::serialize(unsigned char* buffer, unsigned size) const {
  Hold hold(impl_->lock);
  if (!impl_->codec.get()) return false;
  // A failed write returns before the set is marked clean, so the changes still count as unsaved.
  if (!impl_->codec->serialize(impl_->constValues(), buffer, size)) return false;
  // Still under the lock: no change can slip in between writing and
  // marking the set clean.
  nonConst()->setDirty(false);
  return true;
}

bool UserDataSet::deserialize(unsigned char const* data, unsigned size) {
  Hold hold(impl_->lock);
  if (!impl_->codec.get()) return false;
  // The stream empties the list it fills, so it reads into a list of its
  // own and the set keeps what it held.
  hiddenVector<UserDataValue*> read;
  bool ok = impl_->codec->deserialize(read, data, size);
  // Done even when reading failed, so values produced before the failure get an owner and are
  // freed with the set.
  impl_->values.insert(impl_->values.end(), read.begin(), read.end());
  return ok;
}
