// The user data of one movie or track, mirrored into its "udta" atom.
//
// A value whose key names a QuickTime user-data atom lives in that atom
// (names, 0xA9 texts, the window location, a few binary atoms); every other
// value is written with the simple user-data stream into the "Vxud" atom.
// The composition-offset seed travels as a value of its own with its codec.
#pragma once

#include "foundation/locks.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtuseratoms.h"
#include "userdata/scodec.h"
#include "userdata/userdataset.h"

class QtAtomHeader;

class QtUserDataSet : public UserDataSet {
public:
  typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> Lock;

  // How a set reaches its atoms: the movie or track atom under which the
  // "udta" lives, and the lock that guards the tree.
  class RootProxy {
  public:
    virtual ~RootProxy() = default;
    virtual BaseQtAtom const* getRootLocked() const = 0;
    virtual Lock& getLok() const = 0;
  };

  QtUserDataSet(RootProxy& proxy, bool writable);
  ~QtUserDataSet() override = default;

  bool replace(AutoPtr<UserDataValue> value, OpResult& result) override {
    return replace(std::move(value), false, result);
  }
  OpResult remove(UserDataKey const& key) override;
  bool isWritable() const override { return m_writable; }
  unsigned getSerialSize() const override;
  bool serialize(unsigned char* data, unsigned size) const override;
  bool deserialize(unsigned char const* data, unsigned size) override;

  // fromAtom: the value comes from an atom (or the "Vxud" stream) and is not
  // written back to the atoms.
  bool replace(AutoPtr<UserDataValue> value, bool fromAtom, OpResult& result);
  // Makes the set and the atoms agree; false without a "udta".
  bool merge();
  BaseQtAtom const* getUdtaLocked(bool create) const;
  QtAtomVexmar const* getVexmarLocked(bool create);
  // Drops from the list the values that live in atoms of their own.
  void removeQtAtoms(hiddenVector<UserDataValue const*>& values) const;
  RootProxy& getProxy() const { return m_proxy; }

  // The atom a string key's name maps to; 0 for none.
  static QtAtomIdType getQtUserAtomId(char const* name);
  // The class of a "udta" child by FourCC, appended to the "udta".
  static BaseQtAtom* createUserAtom(BaseQtAtom const* udta, QtAtomIdType id);

private:
  // The atom FourCC of a value's key (string keys and swVersion), 0 for none.
  static QtAtomIdType atomIdOf(UserDataKey const* key, bool forStoring);

  RootProxy& m_proxy;
  bool m_writable;
};

// A private proxy over one atom with a lock of its own.
class QtLocalProxy : public QtUserDataSet::RootProxy {
public:
  explicit QtLocalProxy(BaseQtAtom const* atom) : m_atom(atom) {}
  BaseQtAtom const* getRootLocked() const override { return m_atom; }
  QtUserDataSet::Lock& getLok() const override { return m_lock; }

private:
  BaseQtAtom const* m_atom;
  mutable QtUserDataSet::Lock m_lock;
};

// A composition-offset seed under the key "cttsSparseSeed_v2".
class SparseSeedUdv : public ComplexUdv<QtAtomCompTime::SparseSeed> {
public:
  static char const name[];     // "cttsSparseSeed_v2"
  static char const oldName[];  // "cttsSparseSeed"

  SparseSeedUdv(UserDataKey* key, QtAtomCompTime::SparseSeed const& seed)
      : ComplexUdv<QtAtomCompTime::SparseSeed>(key, seed) {}
  explicit SparseSeedUdv(QtAtomCompTime::SparseSeed const& seed)
      : ComplexUdv<QtAtomCompTime::SparseSeed>(name, seed) {}
  UserDataValue* clone() const override;
  AutoPtr<char> toString() const override;
};

// The codec of seed values: total length, nEntries, count, interval, the
// checkpoints in use, zeros up to the total; all big-endian.
class SCodecCttsSeed : public SCodecSerial {
public:
  bool serialize(UserDataValue const* value, unsigned char* out, unsigned size) const override;
  UserDataValue* deserialize(unsigned char const* data, unsigned size) const override;
  unsigned getSerialSize(UserDataValue const* value) const override;
  static UserDataSerial* create();
};
