// User data as a media property list. A movie's or track's properties
// (first frame, black count, AFD, UMID, ...) are the values of its user-data
// set under known keys: UserDataProperties presents them as MediaProperty
// entries and stores a property by replacing the value of its known key.
// Each format derives a movie and a track class that supply the set and the
// owning object's lock.
//
// The listed properties are a cache of the set, rebuilt by the first query
// after the set's version changed. Every public operation holds the owning
// object's recursive lock for its whole run; the set's own lock is taken
// inside, after it.
//
// A caller reads a property it was handed after the lock is gone, while
// another thread (a writer updating its header, say) may change the set and
// rebuild the list. So a property handed out is a copy that is never changed
// or freed before this object: its strings and bytes are its own, a rebuilt
// list lists the same copy for a property whose value did not change, and a
// changed value gets a new copy. The copies kept grow with the distinct
// values ever listed, which for these header properties are few.
#pragma once

#include <memory>
#include <vector>

#include "foundation/locks.h"
#include "mediaproperty.h"
#include "userdata/userdataset.h"

class UserDataProperties : public MediaPropertyVector {
public:
  UserDataProperties() = default;
  ~UserDataProperties() override;

  unsigned getPropertyCount() const override;
  MediaProperty const* get(unsigned index) const override;
  MediaProperty const* get(Name name) const override;
  using MediaPropertyList::get;
  // Stores the property as the value of its known key; warnings of
  // "MediaCore" for a property without key kind, a type without value or
  // when the set cannot be had.
  OpResult set(MediaProperty const& property) override;
  // Empties the cache only; the user data keep their values, and the cache
  // stays empty until the set changes.
  void removeAll() override;
  // The soft attribute of the property's known key in the set; false for a
  // property without key kind, or without a set.
  virtual bool isSoft(Name name) const;
  virtual bool setSoft(Name name);
  virtual bool clearSoft(Name name);

  // The owning object's set, created when create is true; may be null.
  virtual UserDataSet* getUserData(bool create) = 0;
  virtual UserDataSet const* getUserData() const = 0;
  // The owning object's recursive lock.
  virtual VexmarPosix::JMultiLock<VexmarPosix::JMutex>& getLok() const = 0;

  // The known key kind of a property; 0 for none.
  static UserDataEnum::KeyKind getKeyKind(Name name);
  // Rebuilds the cache when the set's version changed; expects the lock held.
  void synchronizeLocked() const;

private:
  typedef VexmarPosix::ScopeLock<VexmarPosix::JMultiLock<VexmarPosix::JMutex>> Hold;

  bool changeSoft(Name name, bool soft);
  // The kept copy equal to the property, made when there is none.
  MediaProperty const* keep(MediaProperty const& property) const;

  mutable unsigned cachedVersion_ = 0;
  // What the list shows, in the set's order; each entry is one of kept_.
  mutable std::vector<MediaProperty const*> listed_;
  // Every copy ever handed out, alive as long as this object.
  mutable std::vector<std::unique_ptr<MediaProperty const>> kept_;
};

// A property made from one user-data value: its name from the value's key,
// its value by the value kind (numbers of 16 bits and more, text and bytes;
// other kinds give a property without value). Text and bytes are not copied.
class UserDataProperty : public MediaProperty {
public:
  explicit UserDataProperty(UserDataValue const* value);
  using MediaProperty::getName;
  // Known keys by the fixed property table (0 for kinds without property),
  // string keys by the property's printed name, binary keys 0.
  static Name getName(UserDataValue const* value);
};
