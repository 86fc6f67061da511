// The simple user-data stream: the self-describing big-endian form of a
// list of values.
//
//   "UdvMark\0"  total length (4)  records...
//   record: length (4, counting itself), key record, value record
//
// The writer passes over values without a codec and values whose key or
// value codec refuses them; the reader skips records it cannot read by
// their length and goes on. Every read is bounded by the bytes given.
//
// A stream object is not safe for concurrent use (the writer fills its
// scratch keys); its owning set calls it under the set's lock.
#pragma once

#include <cstdint>

#include "foundation/debugger.h"
#include "userdata/scodec.h"

class SCodecUserDataStream : public UserDataStream {
public:
  SCodecUserDataStream() : UserDataStream(simpleStreamType) {}

  unsigned getSerialSize(hiddenVector<UserDataValue const*> const& values) const override;
  // False for a buffer of 12 bytes or fewer, and when a value that has a
  // codec did not fit (the values before it are written); true otherwise,
  // also when values were passed over.
  bool serialize(hiddenVector<UserDataValue const*> const& values, unsigned char* buffer,
                 unsigned size) const override;
  // False for fewer than 12 bytes or a wrong stream marker.
  bool deserialize(hiddenVector<UserDataValue*>& values, unsigned char const* data,
                   unsigned size) override;
  UserDataStream* clone() const override { return new SCodecUserDataStream; }

  // The value's cached codec, else the registry's (then cached on the
  // value); null when none is registered.
  UserDataSerial* getCodec(UserDataValue const* value) const;
  // The key copied into the scratch key of its class; null for none.
  UserDataKey* toSCodec(UserDataKey const* key) const;

  // A cursor over a buffer: the bytes used never pass the limit; what would
  // have passed it is counted as overrun.
  class Update {
  public:
    Update(unsigned char const* base, unsigned limit) : base_(base), limit_(limit) {}
    Update& operator+=(uint64_t k) {
      used_ += k;
      if (used_ > limit_) {
        overrun_ += used_ - limit_;
        used_ = limit_;
      }
      return *this;
    }
    unsigned sizeLeft() const { return static_cast<unsigned>(limit_ - used_); }
    unsigned used() const { return static_cast<unsigned>(used_); }
    uint64_t overrun() const { return overrun_; }
    unsigned char const* pos() const { return base_ + used_; }

  private:
    unsigned char const* base_;
    uint64_t limit_;
    uint64_t used_ = 0;
    uint64_t overrun_ = 0;
  };

private:
  mutable SCodecKnownKey knownScratch_;
  mutable SCodecStringKey stringScratch_;
  mutable SCodecBinaryKey binaryScratch_;
};

// Numeric knobs, 0 by default; any other value turns the logging on.
extern DebuggerOn showUdvSerial;     // the size computation and the writer
extern DebuggerOn showSerialStream;  // hex dumps of whole buffers
extern DebuggerOn showUdvDeserial;   // the reader
