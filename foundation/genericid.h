// Identifiers: fixed-size byte ids, UUIDs and SMPTE 330M UMIDs.
#pragma once

#include <cstring>

#include "foundation/autoptr.h"

struct ifaddrs;

class GenericIdBase {
public:
  // How an id starts: empty (no value) or set to all zero bytes.
  enum Init { Empty = 0, Zero = 1 };
};

namespace vx_detail {
// The text a 32-byte id (a UMID) keeps with its value: "0x" and 64
// upper-case hex digits. Other ids keep none.
template <unsigned N> struct IdText {
  void refresh(unsigned char const*) {}
};
template <> struct IdText<32> {
  char text[67] = {};
  void refresh(unsigned char const* bytes);
};
}  // namespace vx_detail

// N bytes (16 or 32) with a flag telling whether the id holds a value.
// Every change of the bytes goes through changed(), so a UMID's text stays
// current whichever class the change is made through.
template <unsigned N> class GenericId : public GenericIdBase {
  static_assert(N == 16 || N == 32, "ids are 16 or 32 bytes");

public:
  GenericId() = default;
  // Copies N bytes; null gives an empty id.
  explicit GenericId(unsigned char const* bytes) {
    if (bytes) {
      memcpy(bytes_, bytes, N);
      valid_ = true;
      changed();
    }
  }

  static constexpr unsigned getSize() { return N; }
  bool isValid() const { return valid_; }
  // Out-of-range indexes read 0 and are not written.
  unsigned char octet(unsigned i) const { return i < N ? bytes_[i] : 0; }
  // Stores one byte (the low byte of value) and marks the id as holding a value.
  void setOctet(unsigned i, unsigned value) {
    if (i < N) {
      bytes_[i] = static_cast<unsigned char>(value);
      valid_ = true;
      changed();
    }
  }

  // Copies N bytes from src, marks the id valid and returns N; returns 0 and
  // copies nothing when length is below N (or src is null).
  unsigned decode(unsigned char const* src, unsigned length) {
    if (!src || length < N) return 0;
    memcpy(bytes_, src, N);
    valid_ = true;
    changed();
    return N;
  }
  // Copies the N bytes to dst and returns N (0 for a null dst).
  unsigned encode(unsigned char* dst) const {
    if (!dst) return 0;
    memcpy(dst, bytes_, N);
    return N;
  }

  // Compares all bytes.
  bool operator==(GenericId const& other) const { return memcmp(bytes_, other.bytes_, N) == 0; }

  // Diagnostic text: "0x" and lowercase hex, or "<empty>". For 32-byte ids
  // (UMIDs) with genericUmidDbg "validate debug" set, "<suppressed for
  // validation>", so that runs compare equal.
  AutoPtr<char> toString() const;

protected:
  void changed() { text_.refresh(bytes_); }

  unsigned char bytes_[N] = {};
  bool valid_ = false;
  [[no_unique_address]] vx_detail::IdText<N> text_;
};

extern template class GenericId<16>;
extern template class GenericId<32>;

// A 16-byte UUID.
class GenericUuid : public GenericId<16> {
public:
  enum AllocType { Alloc = 0 };

  // Six node octets (an Ethernet address or a random multicast node).
  struct Node {
    unsigned char octets[6] = {};
    Node() = default;
    // Copies six octets; null gives the zero node.
    explicit Node(unsigned char const* src) { if (src) memcpy(octets, src, 6); }
    bool operator==(Node const& other) const { return memcmp(octets, other.octets, 6) == 0; }
  };

  GenericUuid() = default;
  // Empty, or all zero with GenericIdBase::Zero.
  explicit GenericUuid(Init init);
  // A new unique time-based UUID (RFC 4122 version 1 layout), whatever the
  // argument. Safe to call from many threads at once.
  explicit GenericUuid(AllocType);
  // Time 0, clock sequence 0 and the given node (null: the zero node):
  // 00 00 00 00 00 00 00 10, 80 00, then the six node octets.
  explicit GenericUuid(Node const* node);
  // From 16 bytes (null: empty).
  explicit GenericUuid(unsigned char const* bytes) : GenericId<16>(bytes) {}

  Node getNode() const { return Node(bytes_ + 10); }
  // Owned "0x" and 32 lowercase hex digits.
  AutoPtr<char> getStringValue() const;
  // Owned "urn:uuid:" and lowercase 8-4-4-4-12 hex groups.
  AutoPtr<char> getUrnString() const;
};

// A 32-byte SMPTE 330M UMID: octets 0-11 the universal label, 12 the length,
// 13-15 the instance number, 16-31 the material number.
class GenericUmid : public GenericId<32> {
public:
  GenericUmid() { changed(); }
  // Empty, or 32 zero bytes with GenericIdBase::Zero.
  explicit GenericUmid(Init init);
  // A new UMID: octets 0 to n-1 from prefix (at most 16; zero when prefix is
  // null). With a prefix, octet 1 becomes 0x0A, 11 becomes 0x23, 12 0x13, 13
  // 0x00 and 14-15 a random non-zero 16-bit value (low octet first). Octets
  // 16-31 always receive a new UUID.
  GenericUmid(unsigned char const* prefix, unsigned n);
  GenericUmid(GenericUmid const& other) = default;
  GenericUmid& operator=(GenericUmid const& other) = default;

  // Exactly 66 characters, "0x" or "0X" and 64 hex digits of either case;
  // anything else gives an empty UMID.
  static GenericUmid createFromString(char const* text);

  // "0x" and 64 upper-case hex digits, kept with the value; null when the
  // UMID holds none.
  char const* getStringValue() const { return valid_ ? text_.text : nullptr; }
  // Owned "urn:smpte:umid:" and lowercase hex pairs with "." before octets
  // 4, 8, ..., 28; null when the UMID holds none.
  AutoPtr<char> getUrnString() const;

  // Instance number (octet 13): reset to 0, or raise by one; false and no
  // change at 255.
  void resetInstance();
  bool incrementInstance();

  // The same universal label and material-number method (octets 0-11).
  static bool compareLabel(GenericUmid const& a, GenericUmid const& b);
  // Takes other's material number (octets 16-31), keeping this label.
  void copyUuid(GenericUmid const& other);
  GenericUuid getComponent123() const { return part(0); }   // octets 0-15
  GenericUuid getUuid() const { return part(16); }          // octets 16-31

private:
  GenericUuid part(unsigned from) const;
};

// The label type of a movie's UMID, folded from its tracks' data types.
class GenericUmidLabel {
public:
  enum UmidType {
    SinglePicture = 0, MultiPicture = 1, SingleAudio = 2, MultiAudio = 3,
    SingleAux = 4, MultiAux = 5, Mixed = 6, NotIdentified = 7, None = 8
  };
  // Data types as numbers until the media types exist: 1 video, 2 audio,
  // anything else (0 unknown included) auxiliary data.
  enum { DataVideo = 1, DataAudio = 2 };

  GenericUmidLabel() = default;
  void add(unsigned dataType);
  UmidType getLabelType() const { return type_; }

  // 16 bytes: 06 0E 2B 34 01 01 01 05 01 01, the material type (0x05,
  // 0x06, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x0F for types 0-7; 0x0F for any
  // other), then 23 13 00 00 00. Points into a static table.
  static unsigned char const* getUmidPrefix(unsigned type);

private:
  UmidType type_ = None;
};

namespace vx_detail {
// The node for new UUIDs from an interface list: the first non-loopback
// interface with a non-zero 6-byte hardware address, else random octets
// with the multicast bit (bit 0 of octet 0) set.
GenericUuid::Node pickUuidNode(struct ifaddrs const* list);
}  // namespace vx_detail
