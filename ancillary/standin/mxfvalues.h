// Stand-in for the KLV and MXF dictionary layer: only what the ancillary
// packet types and the value operations use of it (the byte array value
// and the placeholder of unknown descriptive-metadata sets). Replace with
// the real declarations when that layer lands; the interface below is
// what the ancillary code relies on. The MxfTypes scope comes from the
// shared MXF stand-in.
#pragma once

#include <cstdint>

#include "bytebuffer.h"
#include "foundation/messages.h"
#include "mxf_standin.h"
#include "valueops.h"

// A label id of the dictionary (MxfTypes::KnownLabel in the MXF layer).
enum MxfKnownLabel : uint32_t {
  mxfUnknownLabel = 0,
};

// Placeholder of an unrecognised descriptive-metadata set type; allocated
// with room for its label's text behind it (new (label) BadDmsType).
class BadDmsType : public TrailingStorage<BadDmsType> {
public:
  // Bytes needed to keep the label's text behind the object: the stand-in
  // keeps a fixed-size text.
  static unsigned stringStorageSize(MxfKnownLabel) { return 64; }
};

namespace S377m_ex {

// An MXF array value. Only the byte form is used here: its header is the
// element count and the element size, big-endian 32 bits each.
template <class T> class ArrayOf;

template <> class ArrayOf<unsigned char> {
public:
  ArrayOf(unsigned count, unsigned char* data) : count_(count), data_(data) {}
  unsigned element_count() const { return count_; }
  unsigned element_size() const { return 1; }
  unsigned char* data() const { return data_; }

  // Writes the header only; the element bytes are the caller's to append.
  bool encode(ByteBuffer& b) const {
    if (b.nUnoccupied() < 8)
      return logIfFalse(false, "ArrayOf::encode", "ancillarytypes", __LINE__);
    return b.encode<unsigned int>(count_) && b.encode<unsigned int>(element_size());
  }

private:
  unsigned count_;
  unsigned char* data_;
};

}  // namespace S377m_ex
