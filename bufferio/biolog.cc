// The I/O log's entries and ring, the classification of written data, and
// the log files.
#include "bufferio/biolog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bufferio/bufferedio.h"
#include "bufferio/bufferioknobs.h"
#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/thread.h"

namespace {

// Relaxed atomic access to a plain field that other threads may touch.
template <class T> T ld(T const& field) { return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed); }
// Each store is untorn but has no order relative to stores to other fields, so a concurrent reader
// may see new and old fields side by side.
template <class T> void st(T& field, T value) { std::atomic_ref<T>(field).store(value, std::memory_order_relaxed); }

// Size and offset share one 64-bit word: 23 bits of size below 41 bits of offset. Sizes from
// 8388608 up and offsets from 2 TiB up lose their high bits when masked. The time mask must match
// the 48 bits that head leaves above op and instance.
uint64_t const kTimeMask = (1ull << 48) - 1;
uint64_t const kSizeMask = (1ull << 23) - 1;
uint64_t const kOffsetMask = (1ull << 41) - 1;

// ASCII letters and digits: the type field of a QuickTime atom header.
class AlnumSet {
public:
  AlnumSet() {
    // The table is filled by explicit ranges instead of isalnum, so the result does not change
    // with the locale.
    for (unsigned c = 0; c < 256; ++c)
      bits[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  bool has(uint8_t c) const { return bits[c]; }

private:
  bool bits[256];
};

AlnumSet const& alnum() {
  static AlnumSet const set;
  return set;
}

// The result is a new[] array that the caller owns, which is why every text in this file is
// dropped with delete[]. Null stays null.
char* dupText(char const* t) {
  if (!t) return nullptr;
  size_t n = strlen(t) + 1;
  char* d = new char[n];
  memcpy(d, t, n);
  return d;
}

// The data character of bytes, by the first rule that matches.
BufferTypes::DataCharacter classify(uint8_t const* b, unsigned n) {
  if (n > 19 && b[0] == 0x06 && b[1] == 0x0E && b[2] == 0x2B && b[3] == 0x34) return BufferTypes::dcKlv;
  if (n > 7 && alnum().has(b[4]) && alnum().has(b[5]) && alnum().has(b[6]) && alnum().has(b[7])) {
    // The first four bytes are read as a big-endian signed length, and only a positive one counts.
    // 00 00 00 20 gives 32 and matches, while 00 00 00 00 or a first byte of 80 or more falls
    // through to the later rules.
    int32_t atom = static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
    if (atom > 0) return BufferTypes::dcFourCC;
  }
  if (n > 3 && b[0] == 0 && b[1] == 0 && b[2] == 1 && (b[3] == 0 || (b[3] >= 0xB0 && b[3] <= 0xBF)))
    return BufferTypes::dcMpeg;
  if (n > 2 && b[0] >= 0x10 && b[0] <= 0x1F && b[1] == 0x07 && b[2] == 0) return BufferTypes::dcDv;
  // Only the first limit bytes are scanned, so zero data here means that this prefix is zero,
  // whatever follows it. With n at 0 the loop does not run and the answer is dcZero.
  unsigned limit = bufferIoMaxCharacteriz.get();
  unsigned k = n < limit ? n : limit;
  for (unsigned i = 0; i < k; ++i)
    if (b[i]) return BufferTypes::dcRandom;
  return BufferTypes::dcZero;
}

}  // namespace

// ---- LogEntry: setters --------------------------------------------------------------

void LogEntry::reinit(BioInstance instance, LogOpName op, uint32_t seq) {
  // The exchange gives the old text exactly one owner. If copyFrom has taken it just before, this
  // yields null and the delete does nothing.
  delete[] std::atomic_ref<char*>(text).exchange(nullptr);
  uint64_t now = static_cast<uint64_t>(Clock::nowRelative()) & kTimeMask;
  // Op takes bits 0 to 3, instance bits 4 to 15 and the time the rest: op 3 of instance 5 gives
  // 0x0053 in the low 16 bits. Instances that differ by 4096 look alike.
  st(head, (uint64_t(op) & 0xF) | ((uint64_t(instance) & 0xFFF) << 4) | (now << 16));
  // The ok bit starts set with an elapsed time of 0. fillString prints an elapsed time of 0 as
  // pending, so the ok bit is not shown before finish has stored a duration.
  st(result, uint64_t(1) | (uint64_t(taskGetId() & 0xFF) << 32));
  st(sequence, seq);
  st(arg, uint64_t(0));
  // The sample words are not cleared here and may still hold the bytes of the entry's previous
  // use. dcUnk keeps fillString from printing them for a user write.
  st(dataChar, uint8_t(dcUnk));
}

void LogEntry::setOpen(BioInstance instance, uint32_t seq, char const* t, BasicIOTypes::Mode m,
                       BasicIOTypes::SizeAdvice a) {
  reinit(instance, opOpen, seq);
  st(mode, static_cast<uint8_t>(m));
  st(advice, static_cast<uint8_t>(a));
  // The release store pairs with the acquire load in fillString: a reader that sees the pointer
  // also sees the characters copied behind it.
  std::atomic_ref<char*>(text).store(dupText(t), std::memory_order_release);
}

void LogEntry::setUserIoOp(BioInstance instance, LogOpName op, uint32_t seq, DiskSegment const& seg) {
  reinit(instance, op, seq);
  st(arg, (seg.size & kSizeMask) | ((seg.offset & kOffsetMask) << 23));
}

void LogEntry::setUserIoOp(BioInstance instance, LogOpName op, uint32_t seq, Chunk const& chunk) {
  setUserIoOp(instance, op, seq, chunk.getSeg());
  // This has to follow the call above, because reinit resets the data character to dcUnk.
  characterize(chunk);
}

void LogEntry::setOsWriteOp(BioInstance instance, uint32_t seq, DiskSegment const& seg, int32_t const* values,
                            unsigned n) {
  setUserIoOp(instance, osWr, seq, seg);
  // Zero filling and the cap of 15 leave at least one 0 at the end, which is where fillString
  // stops reading the list.
  int32_t list[kMaxValues] = {};
  if (n > kMaxValues - 1) n = kMaxValues - 1;
  for (unsigned i = 0; i < n; ++i) list[i] = values[i];
  for (unsigned w = 0; w < kSampleBytes / 8; ++w) {
    // Two values share a word, the earlier one in the low half: 7 and -3 give 0xFFFFFFFD00000007.
    // fillString copies the words back as bytes, which restores this order on a little-endian
    // machine.
    uint64_t word = uint64_t(uint32_t(list[2 * w])) | (uint64_t(uint32_t(list[2 * w + 1])) << 32);
    st(sample[w], word);
  }
}

void LogEntry::setFlush(BioInstance instance, uint32_t seq, Occupancy const& occ) {
  reinit(instance, osFls, seq);
  st(arg, uint64_t(uint32_t(occ.total)) | (uint64_t(uint32_t(occ.dirty)) << 32));
}

void LogEntry::finish(bool ok) {
  uint64_t start = (ld(head) >> 16) & kTimeMask;
  uint64_t now = static_cast<uint64_t>(Clock::nowRelative()) & kTimeMask;
  // The subtraction survives a wrap of the 48-bit clock: start 2^48 - 10 and now 5 give 15 in the
  // low 32 bits. With 31 bits kept, durations beyond about 35 minutes wrap around.
  uint32_t elapsed = static_cast<uint32_t>(now - start) & 0x7FFFFFFFu;
  // The upper half holds the task id and must survive; only ok and elapsed are replaced. A good
  // operation of 250 us stores 501 in the low half.
  uint64_t r = ld(result) & ~uint64_t(0xFFFFFFFFu);
  st(result, r | (uint64_t(elapsed) << 1) | (ok ? 1u : 0u));
}

void LogEntry::setDataCharacter(DataCharacter dc, void const* bytes, unsigned n) {
  st(dataChar, static_cast<uint8_t>(dc));
  // The zero-filled copy lets short data be stored as whole words without reading past n, and
  // overwrites whatever sample the entry held before.
  uint8_t copy[kSampleBytes] = {};
  if (bytes && n) memcpy(copy, bytes, n < kSampleBytes ? n : kSampleBytes);
  for (unsigned w = 0; w < kSampleBytes / 8; ++w) {
    uint64_t word;
    memcpy(&word, copy + 8 * w, 8);
    st(sample[w], word);
  }
}

// ---- LogEntry: classification ----------------------------------------------------------

void LogEntry::characterize(void const* bytes, unsigned n) {
  uint8_t const* b = static_cast<uint8_t const*>(bytes);
  setDataCharacter(b ? classify(b, n) : dcZero, b, b ? n : 0);
}

void LogEntry::characterize(vendrix_OBUF* ob) {
  SegVec segs;
  if (!ob || getMemSeg(ob, segs) == 0) {
    setDataCharacter(dcEmpty, nullptr, 0);
    return;
  }
  // Only the first memory segment is classified and sampled; data in later segments has no
  // influence on the result.
  characterize(segs[0].base, segs[0].getSize());
}

void LogEntry::characterize(Chunk const& chunk) {
  // A chunk of neither type keeps the dcUnk that reinit stored, and so prints no sample.
  if (chunk.getType() == memHeap) {
    MemSegment m = chunk.getHeapSeg();
    characterize(m.base, m.getSize());
  } else if (chunk.getType() == memObuf) {
    characterize(chunk.getObuf());
  }
}

// ---- LogEntry: getters -------------------------------------------------------------------

long long LogEntry::startTime() const { return static_cast<long long>((ld(head) >> 16) & kTimeMask); }
unsigned LogEntry::getTask() const { return static_cast<unsigned>((ld(result) >> 32) & 0xFF); }
BufferTypes::LogOpName LogEntry::getOp() const { return LogOpName(ld(head) & 0xF); }
unsigned LogEntry::getInstanceId() const { return static_cast<unsigned>((ld(head) >> 4) & 0xFFF); }
uint32_t LogEntry::getSequence() const { return ld(sequence); }
bool LogEntry::isOk() const { return ld(result) & 1; }
unsigned LogEntry::getElapsed() const { return static_cast<unsigned>((ld(result) >> 1) & 0x7FFFFFFFu); }
BasicIOTypes::Mode LogEntry::getMode() const { return BasicIOTypes::Mode(ld(mode)); }
BufferTypes::DataCharacter LogEntry::getDataCharacter() const { return DataCharacter(ld(dataChar)); }

BufferTypes::DiskSegment LogEntry::getSeg() const {
  uint64_t a = ld(arg);
  // The offset needs no mask, since the shift leaves just its 41 bits.
  return DiskSegment(a >> 23, a & kSizeMask);
}

void LogEntry::getSample(uint8_t (&out)[kSampleBytes]) const {
  for (unsigned w = 0; w < kSampleBytes / 8; ++w) {
    uint64_t word = ld(sample[w]);
    memcpy(out + 8 * w, &word, 8);
  }
}

// ---- LogEntry: texts ----------------------------------------------------------------------

void LogEntry::fillString(FormatStr& out) const {
  out.format("%lld,%3d,%4d,%s,", startTime(), static_cast<int>(getTask()), static_cast<int>(getInstanceId()),
             getName());
  unsigned elapsed = getElapsed();
  if (elapsed)
    out.format("%s,%6d,", isOk() ? "ok " : "bad", static_cast<int>(elapsed));
  else
    out.format("pnd,%6d,", 0);
  DiskSegment seg = getSeg();
  uint8_t bytes[kSampleBytes];
  switch (getOp()) {
    case opOpen: {
      // atomic_ref needs a non-const object, hence the cast; nothing is written. The text can be
      // null while copyFrom holds it, and then prints as empty.
      char* t = std::atomic_ref<char*>(const_cast<char*&>(text)).load(std::memory_order_acquire);
      out.format("%s,%s", t ? t : "", BasicFileIO::getName(getMode()));
      break;
    }
    case rdSyn:
    case rdAsn:
    case osRd:
      out.format("%d,%lld,", static_cast<int>(seg.size), static_cast<long long>(seg.offset));
      break;
    case wrObf:
    case wrMem: {
      DataCharacter dc = getDataCharacter();
      out.format("%d,%lld,%s,", static_cast<int>(seg.size), static_cast<long long>(seg.offset), BufferTypes::getName(dc));
      if (dc != dcUnk) {
        getSample(bytes);
        // Four groups of eight print the first 32 of the 64 sample bytes.
        for (unsigned g = 0; g < 4; ++g) {
          uint8_t const* p = bytes + 8 * g;
          out.format("%02x %02x %02x %02x %02x %02x %02x %02x ", p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
        }
      }
      break;
    }
    case osWr: {
      out.format("%d,%lld,", static_cast<int>(seg.size), static_cast<long long>(seg.offset));
      getSample(bytes);
      int32_t values[kMaxValues];
      memcpy(values, bytes, sizeof values);
      unsigned n = 0, neg = 0, pos = 0;
      // The first 0 ends the list. Values 12, -7, 30 print as 3/-1/+2+12-7+30: the count, the
      // negatives, the positives, then each value with its sign.
      while (n < kMaxValues && values[n] != 0) {
        if (values[n] < 0) ++neg; else ++pos;
        ++n;
      }
      out.format("%d/-%d/+%d", static_cast<int>(n), static_cast<int>(neg), static_cast<int>(pos));
      for (unsigned i = 0; i < n; ++i) out.format("%s%d", values[i] > 0 ? "+" : "", static_cast<int>(values[i]));
      break;
    }
    case osFls: {
      uint64_t a = ld(arg);
      out.format("%d,%d", static_cast<int>(uint32_t(a)), static_cast<int>(uint32_t(a >> 32)));
      break;
    }
    default:
      break;
  }
}

AutoPtr<char> LogEntry::toString() const {
  FormatStr out;
  fillString(out);
  return out.releaseString();
}

// ---- LogEntry: whole entries -----------------------------------------------------------------

void LogEntry::zero() {
  // The old pointer is freed here, so the entry must already hold a valid or null text; raw memory
  // that was never zero-filled must not be passed in.
  delete[] std::atomic_ref<char*>(text).exchange(nullptr);
  st(head, uint64_t(0));
  st(result, uint64_t(0));
  st(sequence, uint32_t(0));
  st(dataChar, uint8_t(0));
  st(mode, uint8_t(0));
  st(advice, uint8_t(0));
  st(arg, uint64_t(0));
  for (uint64_t& w : sample) st(w, uint64_t(0));
}

void LogEntry::copyFrom(LogEntry& src) {
  st(head, ld(src.head));
  st(result, ld(src.result));
  st(sequence, ld(src.sequence));
  st(dataChar, ld(src.dataChar));
  st(mode, ld(src.mode));
  st(advice, ld(src.advice));
  st(arg, ld(src.arg));
  for (unsigned w = 0; w < kSampleBytes / 8; ++w) st(sample[w], ld(src.sample[w]));
  std::atomic_ref<char*> from(src.text);
  // While the text is held here the source shows null, so a reinit running at the same time finds
  // nothing to free.
  char* t = from.exchange(nullptr, std::memory_order_acq_rel);
  char* copy = dupText(t);
  delete[] std::atomic_ref<char*>(text).exchange(copy);
  // Nothing was taken, so there is nothing to put back.
  if (!t) return;
  char* expected = nullptr;
  // The owner gave the entry a new text meanwhile: the old one is ours to drop.
  if (!from.compare_exchange_strong(expected, t, std::memory_order_acq_rel)) delete[] t;
}

void LogEntry::freeText() { delete[] std::atomic_ref<char*>(text).exchange(nullptr); }

// ---- LogStorage ------------------------------------------------------------------------------

std::atomic<uint32_t> LogStorage::s_logSerial{0};

uint32_t LogStorage::nextSerial() {
  uint32_t s;
  // References are matched on the low four bits of the serial, and no ring gets 0 there: after 15
  // comes 17.
  do s = s_logSerial.fetch_add(1) + 1;
  while ((s & 0xF) == 0);
  return s;
}

LogStorage::LogStorage(unsigned pow2) : entries(nullptr), counter(0), nEntries(0), serial(nextSerial()) {
  // The size must stay a power of two, because indexOf masks the entry number with nEntries - 1.
  if (pow2 > kMaxPow2) pow2 = kMaxPow2;
  nEntries = 1u << pow2;
  // Zero-filled pages: an entry costs memory only once it is recorded.
  entries = static_cast<LogEntry*>(calloc(nEntries, sizeof(LogEntry)));
  // With no memory, a size of 1 keeps the mask in indexOf valid, and the null entries pointer
  // makes the typed add functions return an empty reference.
  if (!entries) nEntries = 1;
}

LogStorage::LogStorage(LogStorage& other)
    : entries(nullptr), counter(other.getCounter()), nEntries(other.nEntries), serial(other.serial) {
  entries = static_cast<LogEntry*>(calloc(nEntries, sizeof(LogEntry)));
  if (!entries || !other.entries) return;
  // The copy's own counter is a snapshot taken before any entry is copied. In a ring of 1024, a
  // count of 300 copies 300 entries and a count of 5000 copies all 1024. Equal sizes keep each
  // number at the same index.
  uint32_t used = getCounter() < nEntries ? getCounter() : nEntries;
  for (uint32_t i = 0; i < used; ++i) entries[i].copyFrom(other.entries[i]);
}

LogStorage::~LogStorage() {
  // Only entries handed out hold texts; the rest of the ring was never touched.
  uint32_t used = getCounter() < nEntries ? getCounter() : nEntries;
  // The entries came from calloc and were never constructed, so their texts are released one by
  // one and the block goes back through free, not delete[].
  if (entries)
    for (uint32_t i = 0; i < used; ++i) entries[i].freeText();
  ::free(entries);
}

BufferTypes::LogReference LogStorage::addEntry(uint32_t& number) {
  // Relaxed order is enough: the increment only has to give each caller a different number, and it
  // publishes nothing about the entry's contents.
  number = counter.fetch_add(1, std::memory_order_relaxed);
  return LogReference(serial, number);
}

BufferTypes::LogReference LogStorage::addOpen(BufferedIO const& bio, OsPathId const& id, BasicIOTypes::Mode m,
                                              BasicIOTypes::SizeAdvice a) {
  // This is checked before a number is taken, so a ring without memory never reaches entryAt.
  if (!entries) return LogReference();
  uint32_t n;
  LogReference ref = addEntry(n);
  AutoPtr<char> t = FormatStr("id=%lld", static_cast<long long>(id.getId()));
  // setOpen duplicates the text, so t may be released on return.
  entryAt(n).setOpen(bio.getInstanceId(), n, t.get(), m, a);
  return ref;
}

BufferTypes::LogReference LogStorage::addOpen(BufferedIO const& bio, char const* path, BasicIOTypes::Mode m,
                                              BasicIOTypes::SizeAdvice a) {
  if (!entries) return LogReference();
  uint32_t n;
  LogReference ref = addEntry(n);
  // A password in a URL never enters the log.
  AutoPtr<char> shown = PathParser::masked(path ? path : "");
  entryAt(n).setOpen(bio.getInstanceId(), n, shown.get(), m, a);
  return ref;
}

BufferTypes::LogReference LogStorage::addClose(BufferedIO const& bio) {
  if (!entries) return LogReference();
  uint32_t n;
  LogReference ref = addEntry(n);
  entryAt(n).setClose(bio.getInstanceId(), n);
  return ref;
}

BufferTypes::LogReference LogStorage::addUserIoOp(BufferedIO const& bio, LogOpName op, DiskSegment const& seg) {
  if (!entries) return LogReference();
  uint32_t n;
  LogReference ref = addEntry(n);
  entryAt(n).setUserIoOp(bio.getInstanceId(), op, n, seg);
  return ref;
}

BufferTypes::LogReference LogStorage::addUserIoOp(BufferedIO const& bio, LogOpName op, Chunk const& chunk) {
  if (!entries) return LogReference();
  uint32_t n;
  LogReference ref = addEntry(n);
  entryAt(n).setUserIoOp(bio.getInstanceId(), op, n, chunk);
  return ref;
}

BufferTypes::LogReference LogStorage::addOsWriteOp(BufferedIO const& bio, IntChunk const& chunk) {
  if (!entries) return LogReference();
  uint32_t n;
  LogReference ref = addEntry(n);
  // The values are the entry numbers of the user writes whose bytes the
  // chunk carries: positive for this ring, negative for an earlier one.
  FixedMinVector<LogReference, 16u> const& ops = chunk.getOps();
  int32_t values[LogEntry::kMaxValues];
  unsigned k = 0;
  for (unsigned i = 0; i < ops.size() && k < LogEntry::kMaxValues - 1; ++i) {
    int32_t number = static_cast<int32_t>(ops[i].getNumber());
    // A ring with serial 18 compares as 2: entry 40 of a reference with serial 2 is listed as 40,
    // entry 9 of one with serial 1 as -9.
    values[k++] = ops[i].getSerial() == (serial & 0xF) ? number : -number;
  }
  entryAt(n).setOsWriteOp(bio.getInstanceId(), n, chunk.getSeg(), values, k);
  return ref;
}

BufferTypes::LogReference LogStorage::addFlush(BufferedIO const& bio, Occupancy const& occ) {
  if (!entries) return LogReference();
  uint32_t n;
  LogReference ref = addEntry(n);
  entryAt(n).setFlush(bio.getInstanceId(), n, occ);
  return ref;
}

LogEntry* LogStorage::getEntry(LogReference ref) {
  if (!entries || ref.getSerial() != (serial & 0xF)) return nullptr;
  uint64_t number = ref.getNumber();
  uint64_t count = getCounter();
  // The live numbers run from count - nEntries to count - 1. With 1024 entries and a count of
  // 1500, 475 has been reused and 476 is the oldest. The 64-bit variables keep the sum from
  // overflowing near 2^32.
  if (number >= count || number + nEntries < count) return nullptr;
  return &entryAt(static_cast<uint32_t>(number));
}

BufferTypes::LogReference LogStorage::getReference0() const {
  uint32_t count = getCounter();
  return LogReference(serial, count >= nEntries ? count - nEntries : 0);
}

void LogStorage::finish(LogReference ref, bool ok) {
  // An operation that outlasts a full turn of the ring finds its entry reused, and its result is
  // dropped instead of marking the newer record.
  if (LogEntry* e = getEntry(ref)) e->finish(ok);
}

bool LogStorage::writeLines(BioLogFile& file, long long eventTime, long long since) {
  FormatStr out(65536u);
  out.format("blg,serial,entry,%s\n", LogEntry::getHeaderString());
  out.format("blg,0,0,%lld\n", eventTime);
  bool ok = true;
  LogReference ref = getReference0();
  // The walk ends when getEntry returns null, normally at the first number not handed out. If new
  // entries overtake ref during the walk it ends early, so a ring that is no longer being written
  // gives the complete list.
  for (LogEntry* e = getEntry(ref); e && ok; e = getEntry(ref)) {
    if (e->startTime() >= since) {
      out.format("blg,%d,%d,", static_cast<int>(serial), static_cast<int>(ref.getNumber()));
      e->fillString(out);
      out.cat("\n");
      // Handing the text over in pieces keeps it from growing with the size of the ring. A failed
      // write clears ok and ends the loop.
      if (out.size() >= 60000) {
        ok = file.write(out.get(), out.size());
        out.resetString();
      }
    }
    // This stands outside the time test so that entries older than since are stepped over too.
    ref++;
  }
  // The remainder, including the two header lines when no entry qualified, goes out here, unless
  // an earlier piece failed.
  return ok && file.write(out.get(), out.size());
}

// ---- BioLogFile ------------------------------------------------------------------------------

BioLogFile::BioLogFile(char const* path)
    : fd(path ? ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644) : -1) {}

BioLogFile::~BioLogFile() {
  if (fd >= 0) ::close(fd);
}

bool BioLogFile::write(char const* t, unsigned n) {
  while (fd >= 0 && n > 0) {
    ssize_t put = ::write(fd, t, n);
    // An interrupted call wrote nothing, so the same bytes are tried again.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    // The system may accept only part of the bytes; the loop goes on with the rest until n reaches
    // 0.
    t += put;
    n -= static_cast<unsigned>(put);
  }
  // With nothing to write, the result just tells whether the file is open.
  return fd >= 0;
}
