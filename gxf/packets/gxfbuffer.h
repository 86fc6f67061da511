// The byte window of the GXF code, tied to file offsets.
//
// A GxfBuffer holds `occupied` unread bytes starting at `begin` in its
// storage, whose byte 0 stands for file offset `base`. Decoders read at
// ptrBegin() and consume from the front, most significant byte first, or
// least significant first with the Lsbf readers; encoders append behind the
// window up to the capacity. The storage is the buffer's own (grown by
// allowFor) or the caller's (laid over an array, never freed here).
//
// No reader ever reads outside the window: a value that is not wholly held
// reads as 0 (a string or blob as null), nothing is consumed, and the buffer
// is marked short. The mark stays until clearShort() or a reset, so a
// decoder can check once, after many values, whether all of them were
// whole. Decoders still check their own sizes first.
//
// A buffer belongs to one user at a time and takes no lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "foundation/autoptr.h"
#include "foundation/byteorder.h"
#include "foundation/autorefptr.h"
#include "foundation/dlinkedlist.h"
#include "foundation/opresult.h"
#include "mediaagent.h"

class BasicFileIO;

namespace GxfTypes {

class GxfBuffer {
public:
  enum DataState : uint32_t {
    NoStorage = 0,   // no storage; reset with it lets owned storage go
    Empty = 1,       // storage present, nothing held: to encode into
    Full = 2,        // storage present, all of it held: to decode from
  };

  // Largest request of a limited allowFor, and the least it allocates.
  static constexpr unsigned kMaxRequest = 0x800000;
  static constexpr unsigned kMinAlloc = 0x8000;

  // No storage; storage that allowFor allocates later is owned.
  explicit GxfBuffer(MediaAgent agent = MediaAgent()) : agent_(agent) {}
  // A window over the caller's size bytes (not owned): all held when Full,
  // none otherwise.
  GxfBuffer(unsigned char* bytes, unsigned size, DataState state, MediaAgent agent = MediaAgent())
      : agent_(agent),
        storage_(bytes),
        capacity_(bytes ? size : 0),
        occupied_(bytes && state == Full ? size : 0),
        owns_(false) {}
  ~GxfBuffer() {
    freeStorage();
    node_.isolate();
  }
  GxfBuffer(GxfBuffer const&) = delete;
  GxfBuffer& operator=(GxfBuffer const&) = delete;

  // NoStorage lets owned storage go; in every state the window empties at
  // offset. Clears the short mark.
  void reset(DataState state, unsigned long long offset);
  // Takes over other's storage, ownership and window (this buffer's own
  // storage is let go first); other is left without storage.
  void replaceWith(GxfBuffer& other);

  unsigned nOccupied() const { return occupied_; }
  unsigned nUnoccupied() const {
    int64_t room = static_cast<int64_t>(capacity_) - occupied_ - begin_;
    return room > 0 ? static_cast<unsigned>(room) : 0;
  }
  unsigned getCapacity() const { return capacity_; }
  bool ownsStorage() const { return owns_; }
  unsigned long long beginOffset() const { return base_ + begin_; }
  unsigned long long endOffset() const { return beginOffset() + occupied_; }
  unsigned char* ptrBegin() { return storage_ + begin_; }
  unsigned char const* ptrBegin() const { return storage_ + begin_; }
  unsigned char* ptrEnd() { return ptrBegin() + occupied_; }
  MediaAgent getAgent() const { return agent_; }
  DLinkNode<GxfBuffer>& getNode() { return node_; }

  // Whether a reader met a value it did not wholly hold.
  bool isShort() const { return short_; }
  void clearShort() { short_ = false; }
  // True when n bytes are held; otherwise marks the buffer short.
  bool holds(unsigned n) {
    if (occupied_ >= n) return true;
    short_ = true;
    return false;
  }

  // Counts n bytes written at ptrEnd() as held; false, with an error
  // message, when the room is smaller.
  bool addOccupied(unsigned n) {
    if (nUnoccupied() < n) return addOccupiedSlow(n);
    occupied_ += n;
    return true;
  }
  // Consumes n bytes; past the held ones the window empties n bytes after
  // its old first byte.
  void removeInput(unsigned long long n);
  // Moves the window start to a file offset: within the stored bytes, read
  // or not, the window grows back or shrinks; elsewhere it empties there.
  void seekInput(unsigned long long offset);
  // Makes room for n more bytes behind the window, compacting in place when
  // the capacity suffices and otherwise growing to what is needed (at least
  // 32 KiB). With limit, requests over 8 MiB are refused. False when the
  // storage cannot be had.
  bool allowFor(unsigned n, bool limit);
  // Moves n bytes from the front of src to the back of this buffer, whose
  // first byte then stands at src's offset of the first moved byte.
  OpResult moveFrom(GxfBuffer& src, unsigned n);
  // Appends up to n bytes read from the file at the end offset; the count
  // added, 0 on failure (with an error message when n exceeds the room).
  unsigned read(BasicFileIO& file, unsigned n);
  // Writes the window at its begin offset; true when all of it was written.
  bool write(AutoRefPtr<BasicFileIO> file) const;

  // ---- Readers: consume their width; 0 (nothing consumed, marked short)
  // when the width is not held.
  unsigned char decodeUint8() { return static_cast<unsigned char>(take<1, true>()); }
  signed char decodeInt8() { return static_cast<signed char>(take<1, true>()); }
  unsigned short decodeUint16() { return static_cast<unsigned short>(take<2, true>()); }
  unsigned short decodeUint16Lsbf() { return static_cast<unsigned short>(take<2, false>()); }
  short decodeInt16Lsbf() { return static_cast<short>(take<2, false>()); }
  unsigned decodeUint32() { return static_cast<unsigned>(take<4, true>()); }
  unsigned decodeUint32Lsbf() { return static_cast<unsigned>(take<4, false>()); }
  int decodeInt32Lsbf() { return static_cast<int>(take<4, false>()); }
  unsigned long long decodeUint64() { return take<8, true>(); }
  unsigned long long decodeUint64Lsbf() { return take<8, false>(); }
  long long decodeInt64Lsbf() { return static_cast<long long>(take<8, false>()); }
  float decodeFloatLsbf();
  double decodeFloat64Lsbf();
  // n bytes and a zero byte, as a new array; null when not held.
  AutoArrayPtr<char> decodeString(unsigned n);
  // n bytes as a new array; null when not held.
  AutoArrayPtr<unsigned char> decodeBlob(unsigned n);

  // ---- Writers: false, writing nothing, when the room is too small.
  // Integers of 1, 2, 4 or 8 bytes; encode() writes most significant byte
  // first, encodeLsbf() least significant first (float and double as
  // their IEEE 754 bits).
  template <class T> bool encode(T v) {
    static_assert(std::is_integral_v<T>, "encode writes integers");
    return putBits(static_cast<unsigned long long>(v), sizeof(T), false);
  }
  template <class T> bool encodeLsbf(T v) {
    static_assert(std::is_arithmetic_v<T>, "encodeLsbf writes numbers");
    if constexpr (std::is_floating_point_v<T>) {
      using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
      Bits bits;
      memcpy(&bits, &v, sizeof bits);
      return putBits(bits, sizeof(T), true);
    } else {
      return putBits(static_cast<unsigned long long>(v), sizeof(T), true);
    }
  }
  bool encodeBlob(void const* bytes, unsigned n);
  // The text and a zero byte.
  bool encodeString(char const* text);
  // The text, a zero byte, then pad bytes up to exactly width bytes; false
  // when the text and its zero byte do not fit width.
  bool encodePaddedString(char const* text, unsigned width, char pad);
  bool addOutputZeros(unsigned n);

private:
  bool addOccupiedSlow(unsigned n);
  // N bytes taken in the stated order, whatever the host's order and the
  // bytes' alignment, and consumed; 0, marked short, when not held.
  template <unsigned N, bool MsbFirst> unsigned long long take() {
    if (__builtin_expect(occupied_ < N, 0)) {
      short_ = true;
      return 0;
    }
    using U = std::conditional_t<N == 1, uint8_t,
              std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>>;
    U v;
    memcpy(&v, storage_ + begin_, N);
    if constexpr (N > 1 && MsbFirst == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)) v = swap(v);
    begin_ += N;
    occupied_ -= N;
    return v;
  }
  bool putBits(unsigned long long v, unsigned n, bool lsbFirst);
  void freeStorage() {
    if (owns_) delete[] storage_;
    storage_ = nullptr;
    capacity_ = 0;
  }

  MediaAgent agent_;
  unsigned char* storage_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t occupied_ = 0;
  uint32_t begin_ = 0;
  uint64_t base_ = 0;
  bool owns_ = true;
  bool short_ = false;
  DLinkNode<GxfBuffer> node_{*this};
};

// Checks that an encoder added exactly the bytes it announced; a wrong
// count is logged (and reaches the debug breakpoint hook) but changes no
// result.
class EncodeChecker {
public:
  EncodeChecker(GxfBuffer& buf, unsigned expected)
      : buf_(buf), start_(buf.nOccupied()), expected_(expected) {}
  void check() const;

private:
  GxfBuffer& buf_;
  uint32_t start_;
  uint32_t expected_;
};

}  // namespace GxfTypes
