// The I/O log: a process-wide ring of fixed-size entries recording opens,
// closes, user reads and writes, and the reads, writes and flushes given to
// the back ends, with time, duration, result, thread, file-object instance
// and arguments, and for writes a classification and sample of the data.
//
// Recording is lock-free: an entry is taken with one atomic increment and
// then written and finished by the thread that took it. Every field is
// accessed through atomic references, so a dump may copy the ring while
// entries are being written (a copied entry may then be half written, which
// a dump accepts). The text of an open entry is taken over atomically by the
// copy before it is duplicated, so a reuse of the entry never frees a text
// that the copy is reading. Entries live in zero-filled memory that the
// system hands out lazily, so a large ring costs only what is recorded.
#pragma once

#include <atomic>
#include <cstdint>

#include "bufferio/intbuffertypes.h"
#include "fileio/basicio.h"
#include "foundation/autoptr.h"
#include "foundation/formatstr.h"
#include "foundation/msgqueue.h"

class BufferedIO;
class BioLogFile;

// One record of the ring. Plain fields only, so that a ring can live in
// zero-filled memory without construction; use them through the members.
class LogEntry : public IntBufferTypes {
public:
  static constexpr unsigned kSampleBytes = 64;
  static constexpr unsigned kMaxValues = 16;

  // ---- Setters (the thread that took the entry)
  void reinit(BioInstance instance, LogOpName op, uint32_t sequence);
  void setOpen(BioInstance instance, uint32_t sequence, char const* text, BasicIOTypes::Mode mode,
               BasicIOTypes::SizeAdvice advice);
  void setClose(BioInstance instance, uint32_t sequence) { reinit(instance, opClose, sequence); }
  void setUserIoOp(BioInstance instance, LogOpName op, uint32_t sequence, DiskSegment const& seg);
  void setUserIoOp(BioInstance instance, LogOpName op, uint32_t sequence, Chunk const& chunk);
  // An OS write; values is the list printed with it (at most 15 are kept,
  // followed by a 0), the rest of the list is cleared.
  void setOsWriteOp(BioInstance instance, uint32_t sequence, DiskSegment const& seg, int32_t const* values,
                    unsigned n);
  void setFlush(BioInstance instance, uint32_t sequence, Occupancy const& occ);
  // Ok flag and the elapsed time since the start (31 bits, wrapping).
  void finish(bool ok);
  void setDataCharacter(DataCharacter dc, void const* bytes, unsigned n);

  // ---- Classification of written data (first matching rule decides)
  void characterize(void const* bytes, unsigned n);
  void characterize(vendrix_OBUF* ob);
  void characterize(Chunk const& chunk);
  static void characterize(LogEntry* entry, Chunk const& chunk) {
    if (entry) entry->characterize(chunk);
  }

  // ---- Getters
  long long startTime() const;
  unsigned getTask() const;
  LogOpName getOp() const;
  unsigned getInstanceId() const;
  char const* getName() const { return BufferTypes::getName(getOp()); }
  uint32_t getSequence() const;
  bool isOk() const;
  unsigned getElapsed() const;
  BasicIOTypes::Mode getMode() const;
  DataCharacter getDataCharacter() const;
  DiskSegment getSeg() const;
  // The sample bytes (64), copied out.
  void getSample(uint8_t (&out)[kSampleBytes]) const;

  // ---- Texts
  // Appends the entry's CSV fields (start time to data).
  void fillString(FormatStr& text) const;
  AutoPtr<char> toString() const;
  static char const* getHeaderString() {
    return "start(us),task,bioInst,op,status,elapsed,arg1,arg2,dataType,data";
  }

  // ---- Whole-entry operations
  void zero();
  // Copies every field; the open text is taken over, duplicated and put
  // back (or dropped when the entry got a new text meanwhile).
  void copyFrom(LogEntry& src);
  // Frees the open text (when the ring goes away).
  void freeText();

private:
  uint64_t head;       // op (0-3), instance (4-15), start time mod 2^48 (16-63)
  uint64_t result;     // ok (0), elapsed (1-31), task (32-39)
  uint32_t sequence;
  uint8_t dataChar;
  uint8_t mode;
  uint8_t advice;
  uint8_t pad;
  uint64_t arg;        // packed segment, or flush total (low) and dirty (high)
  char* text;          // open: owned path or "id=..." text
  uint64_t sample[kSampleBytes / 8];   // data sample, or the OS write's values
};

// The ring: 2^n entries (n at most 24), an atomic counter of entries handed
// out and a 4-bit-significant serial that references carry.
class LogStorage : public IntBufferTypes {
public:
  static constexpr unsigned kMaxPow2 = 24;

  explicit LogStorage(unsigned pow2);
  // Copies every entry, the counter, the size and the serial.
  LogStorage(LogStorage& other);
  ~LogStorage();
  LogStorage(LogStorage const&) = delete;
  LogStorage& operator=(LogStorage const&) = delete;

  bool valid() const { return entries != nullptr; }
  LogReference addEntry(uint32_t& number);
  LogReference addOpen(BufferedIO const& bio, OsPathId const& id, BasicIOTypes::Mode mode,
                       BasicIOTypes::SizeAdvice advice);
  LogReference addOpen(BufferedIO const& bio, char const* path, BasicIOTypes::Mode mode,
                       BasicIOTypes::SizeAdvice advice);
  LogReference addClose(BufferedIO const& bio);
  LogReference addUserIoOp(BufferedIO const& bio, LogOpName op, DiskSegment const& seg);
  LogReference addUserIoOp(BufferedIO const& bio, LogOpName op, Chunk const& chunk);
  LogReference addOsWriteOp(BufferedIO const& bio, IntChunk const& chunk);
  LogReference addFlush(BufferedIO const& bio, Occupancy const& occ);

  // The entry, or null when ref is of another storage, not handed out yet,
  // or reused since.
  LogEntry* getEntry(LogReference ref);
  // The oldest entry still held.
  LogReference getReference0() const;
  void finish(LogReference ref, bool ok);
  unsigned indexOf(uint32_t number) const { return number & (nEntries - 1); }
  unsigned size() const { return nEntries; }
  unsigned getSerial() const { return serial; }
  uint32_t getCounter() const { return counter.load(std::memory_order_relaxed); }
  LogEntry& entryAt(uint32_t number) { return entries[indexOf(number)]; }

  // Writes the request file's lines: header, event line, and every entry
  // from the oldest held that started at or after since (microseconds).
  bool writeLines(BioLogFile& file, long long eventTime, long long since);

  static std::atomic<uint32_t> s_logSerial;

private:
  static uint32_t nextSerial();

  LogEntry* entries;
  std::atomic<uint32_t> counter;
  uint32_t nEntries;
  uint32_t serial;
};

// A dump request for the "bio logger" thread; a null log asks it to stop.
class LogRequest : public IntraProcMsg {
public:
  LogRequest(LogStorage* storage, unsigned seconds, long long when)
      : log(storage), lookBack(seconds), eventTime(when) {}
  ~LogRequest() override { delete log; }

  LogStorage* log;
  uint32_t lookBack;
  int64_t eventTime;
};

// A log file: created only when no file of that name exists, never through a
// symbolic link, since its name is predictable.
class BioLogFile {
public:
  explicit BioLogFile(char const* path);
  ~BioLogFile();
  BioLogFile(BioLogFile const&) = delete;
  BioLogFile& operator=(BioLogFile const&) = delete;
  bool isOpen() const { return fd >= 0; }
  bool write(char const* text, unsigned n);

private:
  int fd;
};
