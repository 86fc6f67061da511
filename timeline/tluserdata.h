// The user data of a timeline: no set of its own on disk, but views merged
// from the sets of the movies and tracks it is built from (its providers).
// A view refills itself from the providers before it serves a read or a
// write. Keys set or removed through the view stay that way whatever the
// providers hold; among providers the first in the owner's order wins. The
// view is never stored.
#pragma once

#include <vector>

#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/locks.h"
#include "mediaproperty.h"
#include "timeline/tlvalues.h"
#include "userdata/userdataset.h"

class MediaObj;
class MediaTrackDesc;

// A plain property list that owns copies of its properties, in insertion
// order. Copies take the source's properties over.
class SimplePropertyList : public MediaPropertyList {
public:
  SimplePropertyList() = default;
  SimplePropertyList(SimplePropertyList const& other);
  SimplePropertyList& operator=(SimplePropertyList const& other);
  // Sets every property of o; those o does not name stay.
  SimplePropertyList& operator=(MediaPropertyList const& o);
  ~SimplePropertyList() override = default;

  unsigned getPropertyCount() const override { return static_cast<unsigned>(properties.size()); }
  MediaProperty const* get(unsigned index) const override {
    return index < properties.size() ? properties[index].get() : nullptr;
  }
  MediaProperty const* get(Name name) const override;
  // Takes p's value into the property of its name, else appends a copy.
  OpResult set(MediaProperty const& p) override;
  void removeAll() override { properties.clear(); }

private:
  mutable std::vector<AutoPtr<MediaProperty>> properties;
};

namespace Timeline {

// One provider's contribution to a view: its user-data set, or, without
// one, its properties.
class UserData {
public:
  UserData() = default;
  // A provider movie's own user data.
  explicit UserData(AutoRefPtr<MediaObj> o);
  // A provider track's user data.
  explicit UserData(MediaTrackDesc& t);

  bool isValid() const { return obj.get() && (uds || props.getPropertyCount() > 0); }
  bool operator==(UserData const& other) const { return obj.get() == other.obj.get() && uds == other.uds; }

  AutoRefPtr<MediaObj> obj;
  UserDataSet const* uds = nullptr;
  SimplePropertyList props;
};

class UserDataVec : public std::vector<UserData> {
public:
  // Appends u unless it is not valid or already present.
  void addUds(UserData const& u);
};

typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> TlLock;

// The merged view; its owner (a timeline movie or track) supplies its name,
// mode, lock and providers.
class TlUserData : public UserDataSet {
public:
  TlUserData();
  ~TlUserData() override;

  bool replace(AutoPtr<UserDataValue> value, OpResult& result) override;
  OpResult remove(UserDataKey const& key) override;
  unsigned count(Attributes mask) const override;
  unsigned count(KeyClass keyClass, Attributes mask) const override;
  bool enumerate(hiddenVector<UserDataValue const*>& out, Attributes mask) const override;
  bool enumerate(KeyClass keyClass, hiddenVector<UserDataValue const*>& out, Attributes mask) const override;
  void setAttributes(UserDataKey const& key, Attributes bits) override;
  void clearAttributes(UserDataKey const& key, Attributes bits) override;
  bool hasAttributes(UserDataKey const& key, Attributes bits) const override;
  UserDataValue* getValue(UserDataKey const& key) override;
  // The current value, without refilling.
  UserDataValue const* getValue(UserDataKey const& key) const { return nonConst()->UserDataSet::getValue(key); }
  void setCodec(UserDataStream*) override {}
  UserDataStream const* getCodec() const override { return nullptr; }
  UserDataStream* getCodec() override { return nullptr; }
  bool isDirty() const override { return false; }
  bool isWritable() const override = 0;
  unsigned getSerialSize() const override { return 0; }
  bool serialize(unsigned char*, unsigned) const override { return false; }
  bool deserialize(unsigned char const*, unsigned) override { return false; }

  virtual AutoPtr<char> getName() const = 0;
  virtual Mode getMode() const = 0;
  virtual TlLock& getLok() = 0;
  virtual void getAllTargetUserData(UserDataVec& out) = 0;

  // Refills the set from the providers and the local marks.
  void synchronize();
  // Providers offered a set, or the view holds values.
  bool hasUserData() const;
  bool isLocallyManaged(UserDataKey const& key) const;
  void noteLocallyAdded(UserDataKey const& key);
  void noteLocallyRemoved(UserDataKey const& key);

private:
  TlUserData* self() const { return const_cast<TlUserData*>(this); }
  // Whether the view is served; the unimplemented report when not.
  bool served() const;

  bool hasTargetData = false;
  std::vector<AutoPtr<UserDataKey>> locallyAdded;
  std::vector<AutoPtr<UserDataKey>> locallyRemoved;
};

}  // namespace Timeline
