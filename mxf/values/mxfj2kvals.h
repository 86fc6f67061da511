// The JPEG 2000 sub-descriptor's default coding style and quantization: the
// parameter bytes of the codestream's COD and QCD marker segments, without
// marker and length.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxftypes.h"

class MxfTypes::J2KCodingStyle {
public:
  J2KCodingStyle() {}
  J2KCodingStyle(J2KCodingStyle const& o) { *this = o; }
  J2KCodingStyle& operator=(J2KCodingStyle const& o);
  virtual ~J2KCodingStyle() {}

  // Scod bit 0: precinct sizes follow the ten fixed bytes.
  bool hasPrecinctSize() const { return scod_ & 1; }
  unsigned getDecompositionLevels() const { return levels_; }
  unsigned getPrecinctCount() const { return count_; }
  unsigned getEncodeSize() const { return 10 + count_; }
  static bool isArray() { return false; }
  // Ten fixed bytes and the rest of the item. The rest is kept whether or
  // not it holds precinct sizes, so the item is written back whole; Scod
  // bit 0 with nothing after the fixed bytes fails.
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  // Exactly getEncodeSize() bytes; false, nothing written, without room.
  bool encode(KlvBuffer& b) const;
  AutoPtr<char> toString() const;

private:
  uint8_t scod_ = 0;
  uint8_t progression_ = 0;
  uint16_t layers_ = 0;
  uint8_t mct_ = 0;
  uint8_t levels_ = 0;
  uint8_t cbWidth_ = 0;
  uint8_t cbHeight_ = 0;
  uint8_t cbStyle_ = 0;
  uint8_t transform_ = 0;
  AutoArrayPtr<unsigned char> precincts_;   // count_ bytes after the fixed ten
  uint32_t count_ = 0;
};

class MxfTypes::J2KQuantization {
public:
  J2KQuantization() {}
  J2KQuantization(J2KQuantization const& o) { *this = o; }
  J2KQuantization& operator=(J2KQuantization const& o);
  virtual ~J2KQuantization() {}

  // The quantization style (Sqcd's low five bits) is not "none".
  bool hasQuantization() const { return (sqcd_ & 0x1F) != 0; }
  unsigned getEncodeSize() const { return 1 + count_; }
  static bool isArray() { return false; }
  bool decode(KlvBuffer& b, unsigned length);
  bool decode(KlvBuffer& b, unsigned length, IdRegistry&) { return decode(b, length); }
  bool encode(KlvBuffer& b) const;
  AutoPtr<char> toString() const;

private:
  uint8_t sqcd_ = 0;
  AutoArrayPtr<unsigned char> spqcd_;
  uint32_t count_ = 0;
};
