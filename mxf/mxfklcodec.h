// The key-and-length reader of one KLV straight from a file: a byte window
// over its own fixed 536-octet store, bound to no media agent, with the
// BER length of the last key read. Element nodes also encode an edit
// unit's header bytes into one (it is a KlvBuffer), so that later edit
// units rewrite only what changes.
//
// Every read is bounded by the store: asking for more octets than it holds
// reads nothing and fails, so a length taken from a file can never carry a
// read past the end.
#pragma once

#include "mxf/klvbuffer.h"
#include "mxf/smptetypes.h"

class BasicFileIO;

class MxfKlCodec : public KlvBuffer {
public:
  static constexpr unsigned kCapacity = 536;

  MxfKlCodec() : KlvBuffer(store_, kCapacity, emptyData, MediaAgent()) {}
  MxfKlCodec(MxfKlCodec const&) = delete;
  MxfKlCodec& operator=(MxfKlCodec const&) = delete;

  // n octets at offset into the store (the window then holds what came,
  // from offset); true only when exactly n came. More than the store
  // holds: false, nothing read.
  bool read(BasicFileIO& file, unsigned long long offset, unsigned n);
  // read of 24 octets, then the BER length at octet 16; false when the read
  // fell short or the length does not decode.
  bool readKL(BasicFileIO& file, unsigned long long offset) { return readKLV(file, offset, 24); }
  // read of n octets (at least a key and a short length), then the length.
  bool readKLV(BasicFileIO& file, unsigned long long offset, unsigned n);

  // The key: the first 16 octets read.
  unsigned char const* getUL() const { return ptrBegin(); }
  unsigned long long getValueLength() const { return length_.get(); }
  unsigned getBerLength() const { return length_.getEncodeSize(); }
  unsigned getKlLength() const { return 16 + getBerLength(); }
  unsigned long long getKlvLength() const { return getKlLength() + getValueLength(); }

private:
  unsigned char store_[kCapacity] = {};
  SmpteTypes::BER length_;
};
