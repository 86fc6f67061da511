// Stream codecs of user data and their process-wide registry.
//
// A UserDataSerial writes and reads the record of one value; a
// UserDataStream writes and reads a whole list of values. The registry maps
// value kinds, and single keys, to codec creators per stream type. The
// simple stream's codecs are registered, exactly once, the first time a
// simple stream object is asked for; other subsystems add codecs for single
// keys. Entries are never removed.
#pragma once

#include "foundation/fixedminvector.h"
#include "userdata/userdataenum.h"

class UserDataKey;
class UserDataValue;

// The codec of one value record.
class UserDataSerial : public UserDataEnum {
public:
  explicit UserDataSerial(StreamType type) : streamType_(type) {}
  UserDataSerial(UserDataSerial const&) = delete;
  UserDataSerial& operator=(UserDataSerial const&) = delete;

  // Writes the value's record into the size bytes at buffer; false when the
  // codec refuses the value or the record does not fit.
  virtual bool serialize(UserDataValue const* value, unsigned char* buffer,
                         unsigned size) const = 0;
  // A new value without key read from the size bytes at data, or null.
  virtual UserDataValue* deserialize(unsigned char const* data, unsigned size) const = 0;
  // The size of the value's record.
  virtual unsigned getSerialSize(UserDataValue const* value) const = 0;
  // Gives back a codec handed out by the registry; the shared codecs ignore it.
  virtual void release() const = 0;
  virtual ~UserDataSerial();

  StreamType getStreamType() const { return streamType_; }

private:
  StreamType streamType_;
};

typedef UserDataSerial* (*UdsCreator)();

// The codec of a whole value list.
class UserDataStream : public UserDataEnum {
public:
  explicit UserDataStream(StreamType type) : streamType_(type) {}
  UserDataStream(UserDataStream const&) = delete;
  UserDataStream& operator=(UserDataStream const&) = delete;
  virtual ~UserDataStream();

  virtual unsigned getSerialSize(hiddenVector<UserDataValue const*> const& values) const = 0;
  virtual bool serialize(hiddenVector<UserDataValue const*> const& values, unsigned char* buffer,
                         unsigned size) const = 0;
  // Replaces the contents of values (which it only drops, never destroys) by
  // the new values read; the caller owns them.
  virtual bool deserialize(hiddenVector<UserDataValue*>& values, unsigned char const* data,
                           unsigned size) = 0;
  // A new, empty stream object of the same type.
  virtual UserDataStream* clone() const = 0;

  StreamType getStreamType() const { return streamType_; }

  // Registers a creator for a value kind (never 0: that stops the process)
  // and stream type, replacing an earlier creator of that kind and type.
  static void registerCodec(ValueKind kind, UdsCreator creator, StreamType type);
  // Registers a creator for one key and stream type. Returns true when the
  // registry kept the key object (a new entry; kept for the whole run), false
  // when an equal key was registered already (the key stays the caller's).
  static bool registerCodec(UserDataKey* key, UdsCreator creator, StreamType type);

  // The codec for a key under a stream type, or null. An entry for an equal
  // key wins over the entry for the key's value kind, even when it has no
  // creator for the type. The caller releases the codec after use.
  static UserDataSerial* getCodec(StreamType type, UserDataKey const& key);

  // A new stream object for the type (the caller owns it); null for every
  // type but "simple".
  static UserDataStream* getCodec(StreamType type);
  // Registers the simple stream's codecs on its first call; a new simple
  // stream object on every call.
  static UserDataStream* getCodec(SimpleUdsType);
  // No stream of this type exists: null.
  static UserDataStream* getCodec(SmpteKlvUdsType);

private:
  StreamType streamType_;
};

// One registry entry: a value kind (key null) or a key (kind 0), with one
// creator per stream type. The key object of an entry is never destroyed.
class UdsCodecMap : public UserDataEnum {
public:
  UdsCodecMap(ValueKind kind, UdsCreator creator, StreamType type) : kind_(kind) {
    set(creator, type);
  }
  UdsCodecMap(UserDataKey* key, UdsCreator creator, StreamType type) : key_(key) {
    set(creator, type);
  }

  // The creator at the type and none at the others.
  void set(UdsCreator creator, StreamType type);
  // The creator at the type; the others stay.
  void add(UdsCreator creator, StreamType type);

  ValueKind getKind() const { return kind_; }
  UserDataKey const* getKey() const { return key_; }
  UdsCreator getCreator(StreamType type) const { return type < 3 ? creators_[type] : nullptr; }

private:
  ValueKind kind_ = privateValueKind;
  UserDataKey* key_ = nullptr;
  UdsCreator creators_[3] = {nullptr, nullptr, nullptr};
};
