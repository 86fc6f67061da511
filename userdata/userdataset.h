// A user-data set: the user data of one movie or track. An ordered list of
// values that the set owns, in which a key normally occurs once; attribute
// bits per key (the soft bit marks values that "hard" queries leave out); a
// version that tells whether the set changed since it was last written; a
// lock; and the stream object that turns the list into bytes and back.
//
// The media wrappers derive their sets from this one and override what they
// map onto their own metadata.
//
// Locking: one non-recursive lock per set guards the list and the attribute
// table. Every list and attribute operation takes it; the stream object
// works under it, so a codec or a value's text must not call back into the
// set. Versions are atomic. Pointers handed out by getValue and enumerate
// stay owned by the set and valid until that value is replaced or removed or
// the set dies; the lock does not protect them once the call returns.
#pragma once

#include "foundation/autoptr.h"
#include "foundation/fixedminvector.h"
#include "foundation/opresult.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"

class UserDataSetImpl;
class UserDataStream;

class UserDataSet : public UserDataEnum {
public:
  // An empty, clean set (version 0) with the stream object of the type; the
  // first set of the simple type also fills the codec registry.
  explicit UserDataSet(StreamType type);
  UserDataSet(UserDataSet const&) = delete;
  UserDataSet& operator=(UserDataSet const&) = delete;
  // Destroys every value, the stream object and the attribute entries.
  virtual ~UserDataSet();

  // Adds the value, or replaces the value of an equal key in its place; the
  // set takes the value. An empty value, or one without a key, fails with
  // "MediaCore" code 1 and changes nothing.
  virtual bool replace(AutoPtr<UserDataValue> value, OpResult& result);
  // Removes the value of an equal key; success also when there is none.
  virtual OpResult remove(UserDataKey const& key);
  // Removes every value; always raises the version.
  virtual void removeAll();
  virtual unsigned count(Attributes mask) const;
  virtual unsigned count(KeyClass keyClass, Attributes mask) const;
  // Fills out (emptied first) with the values that pass the mask, in list
  // order; true when it lists any.
  virtual bool enumerate(hiddenVector<UserDataValue const*>& out, Attributes mask) const;
  virtual bool enumerate(KeyClass keyClass, hiddenVector<UserDataValue const*>& out,
                         Attributes mask) const;
  // Attribute bits of a key: set replaces them (0 takes the entry out),
  // clear removes some of them, has tells whether any of bits is set.
  virtual void setAttributes(UserDataKey const& key, Attributes bits);
  virtual void clearAttributes(UserDataKey const& key, Attributes bits);
  virtual bool hasAttributes(UserDataKey const& key, Attributes bits) const;
  // The first value whose key equals key, or null.
  virtual UserDataValue* getValue(UserDataKey const& key);
  // Keeps a clone of codec (null: none); the caller keeps its own.
  virtual void setCodec(UserDataStream* codec);
  virtual UserDataStream const* getCodec() const;
  virtual UserDataStream* getCodec();
  virtual bool isDirty() const;
  // true raises the version; false makes the set clean at its version.
  virtual void setDirty(bool dirty);
  virtual bool isWritable() const;
  // The stream object's size for the list; 0 without a stream object.
  virtual unsigned getSerialSize() const;
  // Writes the list; on success the set is clean. False without a stream
  // object or when not every value that has a codec was written.
  virtual bool serialize(unsigned char* buffer, unsigned size) const;
  // Appends the values read after those the set holds; the version and the
  // dirty state stay. False without a stream object or for a buffer the
  // stream refuses.
  virtual bool deserialize(unsigned char const* data, unsigned size);
  virtual unsigned getVersion() const;

  unsigned count() const { return count(anyAttributes); }
  unsigned hardCount() const { return count(hardAttributes); }
  bool enumerate(hiddenVector<UserDataValue const*>& out) const {
    return enumerate(out, anyAttributes);
  }
  bool enumerateHard(hiddenVector<UserDataValue const*>& out) const {
    return enumerate(out, hardAttributes);
  }
  bool enumerate(KeyClass keyClass, hiddenVector<UserDataValue const*>& out) const {
    return enumerate(keyClass, out, anyAttributes);
  }
  bool hasKey(UserDataKey const& key) const;

  UserDataValue const* getValue(UserDataKey const& key) const { return nonConst()->getValue(key); }
  // By a known key of that kind, or a string key of that name (null: null).
  UserDataValue* getValue(KeyKind kind);
  UserDataValue const* getValue(KeyKind kind) const { return nonConst()->getValue(kind); }
  UserDataValue* getValue(char const* name);
  UserDataValue const* getValue(char const* name) const { return nonConst()->getValue(name); }

  UserDataSet* nonConst() const { return const_cast<UserDataSet*>(this); }
  unsigned getSerialNum() const;

private:
  UserDataSetImpl* impl_;
};
