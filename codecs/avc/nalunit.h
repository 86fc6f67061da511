// The AVC indexing parser's view of an Annex B byte stream: the search for
// the next start-code prefix, the NAL unit header, and the extraction of a
// NAL unit's payload, with the emulation-prevention bytes removed, into a
// parser of its own from which the parameter-set and slice-header records
// read the RBSP.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/avc/avcelems.h"

namespace AvcParse {

// The bytes a start-code search consumes before it gives up.
constexpr unsigned long long kStartCodeSearchLimit = 1048576;

// Finds the next 00 00 v with 1 <= v <= maxValue, starting at the first byte
// not yet fully read (every caller passes 1). Returns v with the parser on
// the byte after it; 0 at the end of the input, or once more than 1 MiB was
// consumed without a match (the parser then stands after the consumed
// segments). A zero byte before the two (a four-byte start code) is
// scanned over.
unsigned nextStartCodePrefix(DynamicBcp& bcp, unsigned maxValue);
// The same with the bytes consumed before giving up chosen by the caller: a
// walk over a file that is known to be AVC looks as far as the data goes,
// since one coded slice may be many megabytes long. With zeros, a match
// also tells how many zero bytes (2, or 3 for a four-byte start code) stand
// just before the value, counting only bytes this search consumed.
unsigned nextStartCodePrefix(DynamicBcp& bcp, unsigned maxValue, unsigned long long limit, unsigned* zeros = nullptr);

class Nal_unit {
public:
  // The RBSP of one NAL unit. It owns the buffers getPayload fills; they go
  // when it is reset or destroyed.
  class Payload : public DynamicBcp {
  public:
    Payload();
    ~Payload() override;

  private:
    friend class Nal_unit;
    // getPayloadHead's bytes: the copied head, then its RBSP. Kept between
    // calls so that a payload reused unit after unit allocates only once.
    std::vector<unsigned char> m_head;
  };

  Nal_unit();

  // The 8 header bits at the parser's position (the byte after a prefix).
  // Neither forbidden_zero_bit nor the type is checked.
  void decode(DynamicBcp& bcp);

  // Fills out with the RBSP of the NAL unit whose payload starts at src's
  // position. nBytes: the payload's bytes in src (0: up to the next
  // start-code prefix, which stays unread); maxBytes: how many of them are
  // unescaped (0: all; the last segment walked is unescaped whole). On
  // success src stands after the payload and out's stream offsets are those
  // of the source. False, with out empty, when no further prefix is found
  // (nBytes 0), the size does not fit in 32 bits, src cannot step back over
  // the searched bytes or holds fewer than nBytes bytes.
  bool getPayload(DynamicBcp& src, Payload& out, unsigned long long nBytes, unsigned long long maxBytes) const;

  // For records that read only the start of a unit (a slice header): fills
  // out with the RBSP of the first headBytes bytes (fewer when the payload is
  // shorter) of the nBytes-byte payload at src's position, and steps src
  // past the whole payload. The head is copied into out's own storage, so
  // the rest of the payload is neither referenced nor unescaped. On success
  // out's stream offsets are those of the source. False, with out empty,
  // when src holds fewer than nBytes bytes or the size does not fit in 32
  // bits.
  bool getPayloadHead(DynamicBcp& src, Payload& out, unsigned long long nBytes, unsigned headBytes) const;

  // "nalu %u,%s": nal_ref_idc and the type's name.
  AutoPtr<char> toString() const;

  DataElem<1, bool, true> forbidden_zero_bit;
  DataElem<2, uint8_t, 0> nal_ref_idc;
  DataElem<5, Nal_unit_type, nalNone> nal_unit_type;
};

}  // namespace AvcParse
