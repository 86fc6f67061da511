/*
 * Keeps one process-wide list of codec creators and answers lookups from it by key or by value
 * kind. Registration either adds a creator to an existing UdsCodecMap entry or appends a new
 * entry; both paths and the lookup hold the same lock. Asking for a simple stream object fills in
 * the simple codecs first, while a lookup by key does not, so a stream object has to be requested
 * before those codecs can be found.
 */
#include "userdata/userdatastream.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/locks.h"
#include "foundation/messages.h"
#include "userdata/scodecuserdata.h"
#include "userdata/udexpiry.h"
#include "userdata/userdatakey.h"

UserDataSerial::~UserDataSerial() {}

UserDataStream::~UserDataStream() {}

// Clears all slots before filling one, so a type outside the table leaves an entry that has no
// creator.
void UdsCodecMap::set(UdsCreator creator, StreamType type) {
  for (UdsCreator& c : creators_) c = nullptr;
  add(creator, type);
}

void UdsCodecMap::add(UdsCreator creator, StreamType type) {
  // The bound matches the size of creators_; a larger type is ignored silently.
  if (type < 3) creators_[type] = creator;
}

namespace {

// The process-wide creator list, in registration order. Its entries are
// never removed; the lock keeps lookups from walking it while an entry is
// added.
struct CreatorList {
  VexmarPosix::JMutex lock;
  std::vector<UdsCodecMap*> entries;
};

CreatorList& getUdsCreatorList() {
  // Allocated once and not destroyed, so the list and its lock remain usable while other static
  // objects are torn down at exit.
  static CreatorList* const list = new CreatorList;
  return *list;
}

[[noreturn]] void registryAssertion(char const* condition, char const* function) {
  fatalMsg("assertion \"%s\" failed at userdata:%s\n", condition, function);
  std::fprintf(stderr, "assertion \"%s\" failed at userdata:%s\n", condition, function);
  std::abort();
}

// The simple stream's codecs, in registration order; the expiry codec
// follows through registerVexmarCodecs.
struct SimpleCodec {
  UserDataEnum::ValueKind kind;
  UdsCreator create;
};

SimpleCodec const simpleCodecs[] = {
    {UserDataEnum::uint8ValueKind, &SCodecElemUds<unsigned char>::create},
    {UserDataEnum::uint16ValueKind, &SCodecElemUds<unsigned short>::create},
    {UserDataEnum::uint32ValueKind, &SCodecElemUds<unsigned int>::create},
    {UserDataEnum::uint64ValueKind, &SCodecElemUds<unsigned long long>::create},
    {UserDataEnum::int8ValueKind, &SCodecElemUds<signed char>::create},
    {UserDataEnum::int16ValueKind, &SCodecElemUds<short>::create},
    {UserDataEnum::int32ValueKind, &SCodecElemUds<int>::create},
    {UserDataEnum::int64ValueKind, &SCodecElemUds<long long>::create},
    {UserDataEnum::float32ValueKind, &SCodecElemUds<float>::create},
    {UserDataEnum::float64ValueKind, &SCodecElemUds<double>::create},
    {UserDataEnum::stringValueKind, &SCodecString::create},
    {UserDataEnum::binaryValueKind, &SCodecBinary::create},
};

// Returns a value so that a function-local static can be initialised from the call, which is what
// makes it run once.
bool registerSimpleCodecs() {
  for (SimpleCodec const& c : simpleCodecs)
    UserDataStream::registerCodec(c.kind, c.create, UserDataEnum::simpleStreamType);
  registerVexmarCodecs(UserDataEnum::simpleUdsType);
  return true;
}

}  // namespace

void UserDataStream::registerCodec(ValueKind kind, UdsCreator creator, StreamType type) {
  // Entries made for a key also carry this kind, so it cannot serve as a kind of its own in the
  // registry. The check runs before the lock is taken.
  if (kind == privateValueKind) registryAssertion("kind != privateValueKind", "registerCodec");
  CreatorList& list = getUdsCreatorList();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(list.lock);
  for (UdsCodecMap* entry : list.entries) {
    if (!entry->getKey() && entry->getKind() == kind) {
      entry->add(creator, type);
      return;
    }
  }
  list.entries.push_back(new UdsCodecMap(kind, creator, type));
}

// False has two meanings: the key was null and nothing was registered, or an equal key existed and
// its entry received the creator. In both cases the registry does not keep the pointer.
bool UserDataStream::registerCodec(UserDataKey* key, UdsCreator creator, StreamType type) {
  if (!key) return false;
  CreatorList& list = getUdsCreatorList();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(list.lock);
  for (UdsCodecMap* entry : list.entries) {
    if (entry->getKey() && *entry->getKey() == *key) {
      entry->add(creator, type);
      return false;
    }
  }
  list.entries.push_back(new UdsCodecMap(key, creator, type));
  return true;
}

UserDataSerial* UserDataStream::getCodec(StreamType type, UserDataKey const& key) {
  UdsCreator candidate = nullptr;
  {
    CreatorList& list = getUdsCreatorList();
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(list.lock);
    for (UdsCodecMap const* entry : list.entries) {
      if (UserDataKey const* entryKey = entry->getKey()) {
        if (*entryKey == key) {
          candidate = entry->getCreator(type);
          break;
        }
      } else if (entry->getKind() == key.getValueKind()) {
        // No break here, because an entry for the exact key may come later in the list. With a
        // kind entry at index 3 and a key entry at index 12, the walk goes on and the key entry
        // overwrites the candidate, possibly with null.
        candidate = entry->getCreator(type);
      }
    }
  }
  // The creator runs after the inner block has released the lock, so it may use the registry
  // itself.
  return candidate ? candidate() : nullptr;
}

UserDataStream* UserDataStream::getCodec(StreamType type) {
  // The constants in the cases select the overloads below by their type.
  switch (type) {
    case simpleStreamType: return getCodec(simpleUdsType);
    case smpteKlvStreamType: return getCodec(smpteKlvUdsType);
    default: return nullptr;
  }
}

UserDataStream* UserDataStream::getCodec(SimpleUdsType) {
  // Runs once; threads that arrive meanwhile wait until it is complete.
  [[maybe_unused]] static bool const registered = registerSimpleCodecs();
  return new SCodecUserDataStream;
}

UserDataStream* UserDataStream::getCodec(SmpteKlvUdsType) { return nullptr; }
