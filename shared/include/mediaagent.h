// The client on whose behalf media I/O runs (MediaAgent), its typed
// properties, the buffers of synchronous sample reads and writes, and the
// red zone of a file that is still being written.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "foundation/autoptr.h"
#include "mediaclipparam.h"

class FileIoClientRec;
class MediaClipDesc;

// The type of a property id is in its top four bits: 0 no value, 1 bool,
// 6 signed 32-bit, 7 unsigned 32-bit, 12 a heap block released with free.
enum MediaAgentPropId : uint32_t {
  agentPropNeedsAdjustedOffsets = 0x10000005,  // bool
  agentPropInvalid = 0x70000001,
};

class BaseProperty {
public:
  enum BasePropId : uint32_t {};
  enum ValueType : uint32_t {
    typeNone = 0,
    typeBool = 1,
    typeInt = 6,
    typeUnsigned = 7,
    typeBlock = 12,
  };

  // The value slot: a bool, int or unsigned in its first 32 bits, or a
  // pointer.
  void* value() { return &slot_; }
  void const* value() const { return &slot_; }

protected:
  uint64_t slot_ = 0;
};

template <class Id>
class GenericProperty : public BaseProperty {
public:
  GenericProperty() = default;
  explicit GenericProperty(Id id) : id_(id) { check(typeNone); }
  GenericProperty(Id id, bool v) : id_(id) { store<bool>(v) ; check(typeBool); }
  GenericProperty(Id id, int v) : id_(id) { store<int>(v); check(typeInt); }
  GenericProperty(Id id, unsigned v) : id_(id) { store<unsigned>(v); check(typeUnsigned); }
  // A copy never shares a heap block: copying a block property gives an
  // invalid one. A move hands the block over.
  GenericProperty(GenericProperty const& o) : BaseProperty(o), id_(o.id_) {
    if (type() == typeBlock) setInvalid();
  }
  GenericProperty(GenericProperty&& o) noexcept : BaseProperty(o), id_(o.id_) { o.disown(); }
  GenericProperty& operator=(GenericProperty const& o) {
    if (&o != this) {
      release();
      slot_ = o.slot_;
      id_ = o.id_;
      if (type() == typeBlock) setInvalid();
    }
    return *this;
  }
  GenericProperty& operator=(GenericProperty&& o) noexcept {
    if (&o != this) {
      release();
      slot_ = o.slot_;
      id_ = o.id_;
      o.disown();
    }
    return *this;
  }
  ~GenericProperty() { release(); }

  template <class T>
  static GenericProperty baseProp(BasePropId id, T v) { return GenericProperty(static_cast<Id>(id), v); }

  static unsigned typeOf(Id id) { return static_cast<uint32_t>(id) >> 28; }
  unsigned type() const { return typeOf(id_); }
  Id propId() const { return id_; }
  bool isValid() const { return static_cast<uint32_t>(id_) != agentPropInvalid; }
  bool boolValue() const { return (slot_ & 0xffu) != 0; }
  int intValue() const { return static_cast<int32_t>(static_cast<uint32_t>(slot_)); }
  unsigned uintValue() const { return static_cast<uint32_t>(slot_); }

  // Id 0x70000001 with the low 32 bits of the value all set; false.
  bool setInvalid() {
    id_ = static_cast<Id>(agentPropInvalid);
    slot_ = 0xffffffffu;
    return false;
  }

private:
  template <class T> void store(T v) {
    slot_ = 0;
    if constexpr (sizeof(T) == 1) slot_ = static_cast<uint8_t>(v);
    else slot_ = static_cast<uint32_t>(v);
  }
  void check(unsigned wanted) {
    if (type() != wanted) setInvalid();
  }
  void release() {
    if (type() == typeBlock && slot_) std::free(reinterpret_cast<void*>(static_cast<uintptr_t>(slot_)));
    slot_ = 0;
  }
  void disown() {
    id_ = static_cast<Id>(0);
    slot_ = 0;
  }

  Id id_ = static_cast<Id>(0);
};

template <class Id>
class IGenericProperties {
public:
  virtual ~IGenericProperties() = default;
  virtual GenericProperty<Id> getProperty(Id id) const = 0;
  virtual bool setProperty(GenericProperty<Id> const& p) = 0;
};

// A client known only by its token.
class NullMediaAgent : public IGenericProperties<MediaAgentPropId> {
public:
  constexpr explicit NullMediaAgent(void const* token) : token_(token) {}
  ~NullMediaAgent() override;

  void const* getToken() const { return token_; }
  // Every id answers a default property (id 0, value 0).
  GenericProperty<MediaAgentPropId> getProperty(MediaAgentPropId id) const override;
  bool setProperty(GenericProperty<MediaAgentPropId> const& p) override;

private:
  void const* token_;
};

class MediaAgent {
public:
  // The null agent: a bare null token.
  MediaAgent() : MediaAgent(nullptr) {}
  // The properties object is its own token; null gives the null agent.
  MediaAgent(IGenericProperties<MediaAgentPropId> const* p)
      : agent_(p ? p : &s_nullAgent), token_(p) {}
  MediaAgent(NullMediaAgent const& n) : agent_(&s_nullAgent), token_(n.getToken()) {}

  // Agents are the same client when their tokens are.
  bool operator==(MediaAgent const& o) const { return token_ == o.token_; }
  bool operator!=(MediaAgent const& o) const { return token_ != o.token_; }
  bool operator==(void const* p) const { return token_ == p; }
  bool operator!=(void const* p) const { return token_ != p; }
  operator FileIoClientRec*() const {
    return static_cast<FileIoClientRec*>(const_cast<void*>(token_));
  }
  IGenericProperties<MediaAgentPropId> const* operator->() const { return agent_; }
  void const* getToken() const { return token_; }

  // Takes o's two words one at a time. A host most often builds the
  // request whose agent is copied just before, storing it a word at a
  // time, and a single wide load of both words would stall until those
  // stores reach the cache. The loads are atomic only so that the compiler
  // keeps them apart; nothing else changes the agent meanwhile.
  void copyWords(MediaAgent const& o) {
    agent_ = __atomic_load_n(&o.agent_, __ATOMIC_RELAXED);
    token_ = __atomic_load_n(&o.token_, __ATOMIC_RELAXED);
  }

  bool isToken() const { return agent_ == &s_nullAgent; }
  // The client's flag 0x10000005; false for a bare token. In line: a host
  // builds a request for every frame it places, most often with a bare
  // token, and only a properties object is asked.
  bool needsAdjustedOffsets() const { return !isToken() && askAdjustedOffsets(); }
  // "{tok=%p}" for a bare token, else the properties object's address.
  AutoPtr<char> toString() const;

  static NullMediaAgent const s_nullAgent;

private:
  // needsAdjustedOffsets of a client with a properties object.
  bool askAdjustedOffsets() const;

  IGenericProperties<MediaAgentPropId> const* agent_;
  void const* token_;
};

// The bytes of a synchronous sample read or write: owned (allocated and
// freed here) or borrowed from the caller. Growth stops at 8 MiB.
class MediaIoBuf {
public:
  enum AllocType : uint32_t { allocOwned = 0, allocExternal = 1 };
  enum Preservation : uint32_t { discardContents = 0, preserveContents = 1 };
  enum AllocChange : uint32_t { keepAllocation = 0, allowAllocChange = 1 };

  static constexpr unsigned kMaxSize = 0x800000;

  MediaIoBuf() = default;
  // Borrows n bytes at p.
  MediaIoBuf(unsigned char* p, unsigned n) : mem_(p), capacity_(n), size_(n), allocType_(allocExternal) {}
  // Copies hold their own memory.
  MediaIoBuf(MediaIoBuf const& o);
  MediaIoBuf& operator=(MediaIoBuf const& o);
  virtual ~MediaIoBuf();

  // Makes size n; false (nothing changed) above 8 MiB, for a borrowed
  // buffer that must grow but may not be replaced, or without memory.
  bool resize(unsigned n, Preservation keep = discardContents, AllocChange change = allowAllocChange);
  void setBuf(unsigned char* p, unsigned n, AllocType t);
  void freeBuf();

  unsigned size() const { return size_; }
  unsigned capacity() const { return capacity_; }
  AllocType allocType() const { return allocType_; }
  unsigned char* getMem() { return mem_; }
  unsigned char const* getMem() const { return mem_; }

private:
  unsigned char* mem_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t size_ = 0;
  AllocType allocType_ = allocOwned;
};

// A buffer sized for the fewest samples a read of a clip returns.
class MediaSampleBuf : public MediaIoBuf {
public:
  explicit MediaSampleBuf(MediaClipDesc const& clip);
  ~MediaSampleBuf() override;

  static unsigned bytesPerSample(unsigned bits) { return (bits + 7) / 8; }
  unsigned getNumSampleBytes() const { return size(); }
  MediaClipParam const& getParam() const { return param; }

private:
  MediaClipParam param;
  bool isMpegClip;
};

// How much of a file that is still being written must not be copied yet.
class MediaRedZone {
public:
  enum ZoneType : uint32_t { zoneBytes = 0, zoneWholeFile = 1 };

  explicit MediaRedZone(unsigned long long bytes) : type_(zoneBytes), bytes_(bytes) {}
  MediaRedZone(ZoneType t, unsigned long long bytes) : type_(t), bytes_(bytes) {}

  static MediaRedZone notReady() { return MediaRedZone(zoneWholeFile, 0); }
  static MediaRedZone okToCopy() { return MediaRedZone(zoneBytes, 0); }

  ZoneType getType() const { return type_; }
  unsigned long long getBytes() const { return bytes_; }
  // "%llu bytes", "%llu whole file", or "?redZone=%d".
  AutoPtr<char> toString() const;

private:
  ZoneType type_;
  unsigned long long bytes_;
};
