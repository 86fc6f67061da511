// The byte window through which every MXF byte passes between a file (or
// memory) and the decoders and encoders.
//
// The window holds `occupied` bytes starting at `start` in its storage,
// whose byte 0 is file offset `base`. Decoders read at ptrBegin() and
// consume from the front; encoders append at ptrEnd() after their caller
// has made room with allowFor. All integers are big-endian.
//
// Every decoder checks that its bytes are held before it reads them. On a
// shortage it answers 0 or false, consumes nothing and marks the buffer
// failed; the mark stays until clearFailed() or a reset, so that a set or
// node decoder can test once, after many values, whether all of them were
// whole.
//
// A buffer belongs to one reader or writer at a time and takes no lock.
#pragma once

#include <cstdint>

#include "mediaagent.h"
#include "mxf/klv/smptetypes.h"

class BasicFileIO;

class KlvBuffer {
public:
  enum DataState : uint32_t { noData = 0, emptyData = 1, filledData = 2 };

  // Largest growth one allowFor may ask for, and the least it allocates.
  static constexpr unsigned kMaxRequest = 0x800000;
  static constexpr unsigned kMinAlloc = 0x8000;

  // No storage yet; owned.
  explicit KlvBuffer(MediaAgent a = MediaAgent());
  // Borrows n bytes at mem; all of them held with filledData, none
  // otherwise.
  KlvBuffer(unsigned char* mem, unsigned n, DataState s, MediaAgent a);
  // An owned copy of n bytes at src; held as above.
  KlvBuffer(unsigned char const* src, unsigned n, DataState s, MediaAgent a);
  ~KlvBuffer();
  KlvBuffer(KlvBuffer const&) = delete;
  KlvBuffer& operator=(KlvBuffer const&) = delete;

  MediaAgent getAgent() const { return agent_; }
  void setAgent(MediaAgent a) { agent_ = a; }

  unsigned long long beginOffset() const { return base_ + start_; }
  unsigned long long endOffset() const { return beginOffset() + occupied_; }
  unsigned char* ptrBegin() const { return storage_ + start_; }
  unsigned char* ptrEnd() const { return ptrBegin() + occupied_; }
  unsigned nOccupied() const { return occupied_; }
  unsigned nUnoccupied() const { return capacity_ - occupied_ - start_; }
  unsigned getCapacity() const { return capacity_; }
  bool isOwned() const { return owned_; }

  // Whether a decoder met a shortage (or a malformed length) since the
  // last reset or clearFailed.
  bool failed() const { return failed_; }
  void clearFailed() { failed_ = false; }
  // True when n bytes are held; otherwise marks the buffer failed.
  bool holds(unsigned n) {
    if (occupied_ >= n) return true;
    failed_ = true;
    return false;
  }
  void markFailed() { failed_ = true; }

  // Puts the read point at file offset off: inside the window the held
  // bytes stay, otherwise the window empties there.
  void seekInput(unsigned long long off);
  // Moves the read point n bytes back; past the window's first byte the
  // window empties there (never before offset 0).
  void seekBackward(unsigned n);
  // Consumes n bytes; past the held ones the read point moves on and the
  // window empties.
  void removeInput(unsigned long long n);
  // Output: the window moves past what it holds and n more bytes.
  void skipOutput(unsigned long long n);
  // Empties the window at off; noData also lets the storage go. Clears the
  // failure mark.
  void reset(DataState s, unsigned long long off);
  // The storage holds n bytes read from off (at most its capacity). Clears
  // the failure mark.
  void resetFilled(unsigned n, unsigned long long off);
  // Makes room for n more bytes at the end: false above 8 MiB; otherwise
  // the held bytes move to the front of the storage, which is replaced by
  // one of max(needed, 32 KiB) bytes when too small. The flag has no effect.
  bool allowFor(unsigned long long n, bool = false);
  // Counts n bytes written at ptrEnd as held; false with a message when
  // they do not fit.
  bool addOccupied(unsigned n);
  // Appends n zero bytes; false (nothing written) when they do not fit.
  bool addOutputZeros(unsigned n);
  // Fills up to n bytes of free space from the file at endOffset(); the
  // bytes added, 0 at the end of the file, on an error, or (with a message)
  // when n exceeds the free space.
  unsigned read(BasicFileIO& f, unsigned n);

  // Big-endian values at the read point, consumed; 0 (nothing consumed,
  // the buffer failed) when they are not held.
  unsigned char decodeUint8();
  unsigned short decodeUint16();
  unsigned int decodeUint32();
  unsigned long long decodeUint64();

  // Appends n bytes at p; false (nothing written, the refusal logged)
  // without room.
  bool append(void const* p, unsigned n);

private:
  unsigned long long decodeBig(unsigned n);
  void freeStorage();

  MediaAgent agent_;
  unsigned char* storage_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t occupied_ = 0;
  uint32_t start_ = 0;
  uint64_t base_ = 0;
  bool owned_ = true;
  bool failed_ = false;
};
