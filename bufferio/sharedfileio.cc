// The shared file: a writer and a read-only reader with one offset.
#include "bufferio/sharedfileio.h"

#include "fileio/tracefileio.h"
#include "foundation/formatstr.h"
#include "streams/obuf.h"

// Forwards file operations to one of two buffered files on the same path, or to both, and keeps
// the single offset that sequential calls share. The reads, writes and seeks that use or move the
// offset hold the lock for the whole transfer, so bytes and offset change together. Requests that
// leave the offset alone go straight to a member without that lock. The reader is opened only in
// mode rw, while closing, path changes and advice reach both members in every mode.
typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> SharedGuard;

SharedFileIO::SharedFileIO(char const* context, char const* path, Mode mode)
    : BasicFileIO(context, mode), writer(context, path, mode), reader(context, path, ro) {
  // Both members are fully built by now, so the tracer is given a complete object.
  TraceFileIO::getRef().trace(this);
}

SharedFileIO::SharedFileIO(char const* context, OsPathId id, Mode mode)
    : BasicFileIO(context, mode), writer(context, id, mode), reader(context, id, ro) {
  TraceFileIO::getRef().trace(this);
}

SharedFileIO::~SharedFileIO() {
  validateDtor();
  TraceFileIO::getRef().untrace(this);
  // Inside a destructor this call binds to this class's own close, so both members are closed even
  // when a derived class overrides it.
  close();
}

bool SharedFileIO::open() {
  bool ok = writer.open();
  // Outside mode rw no read is routed to the reader, so it stays unopened and the writer's result
  // is the whole answer.
  if (mode != rw) return ok;
  // Tried even when the writer failed to open; the result is true only if both succeeded.
  bool readerOk = reader.open();
  return ok && readerOk;
}

int SharedFileIO::read(void* buf, int n) {
  SharedGuard guard(lock);
  int got = getReadFp().read(curOffset, buf, n);
  // Zero or a negative result leaves the offset alone, so a retry starts at the same place. From
  // offset 100, a read that returns 40 moves it to 140, where the next sequential read or write
  // begins.
  if (got > 0) curOffset += got;
  return got;
}

// An explicit offset also repositions the shared one: 40 bytes read from 1000 leave it at 1040,
// whatever it was before.
int SharedFileIO::read(unsigned long long off, void* buf, int n) {
  SharedGuard guard(lock);
  int got = getReadFp().read(off, buf, n);
  if (got > 0) curOffset = off + got;
  return got;
}

int SharedFileIO::readItemStart(unsigned long long off, void* buf, int n, unsigned long long itemEnd) {
  SharedGuard guard(lock);
  // itemEnd is only passed on; the offset moves by the bytes actually read, not to the item's end.
  int got = getReadFp().readItemStart(off, buf, n, itemEnd);
  if (got > 0) curOffset = off + got;
  return got;
}

int SharedFileIO::write(void const* buf, int n) {
  SharedGuard guard(lock);
  // Starts where the last transfer ended, even if that was a read through the other member.
  int put = writer.write(curOffset, buf, n);
  if (put > 0) curOffset += put;
  return put;
}

int SharedFileIO::write(unsigned long long off, void const* buf, int n) {
  SharedGuard guard(lock);
  int put = writer.write(off, buf, n);
  if (put > 0) curOffset = off + put;
  return put;
}

bool SharedFileIO::write(unsigned long long off, vendrix_OBUF* ob) {
  SharedGuard guard(lock);
  // This overload reports only success or failure, so the length has to come from the buffer, and
  // is taken before the writer gets it. Null counts as 0.
  int n = ob ? obufSize(ob) : 0;
  if (!writer.write(off, ob)) return false;
  // Unlike the byte-count writes, a successful write of nothing still moves the offset, to off
  // itself.
  curOffset = off + (n > 0 ? n : 0);
  return true;
}

bool SharedFileIO::writeFrom(BasicFileIO& source, unsigned long long srcOff, unsigned long long dstOff, int n) {
  SharedGuard guard(lock);
  if (!writer.writeFrom(source, srcOff, dstOff, n)) return false;
  // Success is taken to mean that all n bytes were written, as the call returns no count.
  curOffset = dstOff + n;
  return true;
}

long long SharedFileIO::seek(long long delta, SeekType t) {
  SharedGuard guard(lock);
  long long size = writer.size();
  unsigned long long target;
  switch (t) {
    // Unsigned arithmetic lets a negative delta step back: 100 with -30 gives 70. With -130 it
    // wraps to a huge value, which the size check below refuses.
    case relative: target = curOffset + static_cast<unsigned long long>(delta); break;
    case atPoint: target = static_cast<unsigned long long>(delta); break;
    // The delta counts backwards from the end: size 1000 and delta 200 give 800, while a negative
    // delta lands past the end and is refused.
    case fromEnd: target = static_cast<unsigned long long>(size) - static_cast<unsigned long long>(delta); break;
    default: return -1;
  }
  // The end itself is a valid target. A negative size means it could not be had; on either failure
  // the offset keeps its old value.
  if (size < 0 || target > static_cast<unsigned long long>(size)) return -1;
  curOffset = target;
  return static_cast<long long>(target);
}

unsigned long long SharedFileIO::getOffset() const {
  SharedGuard guard(lock);
  return curOffset;
}
unsigned long long SharedFileIO::offset() const { return getOffset(); }

// Read side.
bool SharedFileIO::read(ReadReq const& req) { return getReadFp().read(req); }
bool SharedFileIO::ping(unsigned long long off, unsigned int n) { return getReadFp().ping(off, n); }
// In mode rw this and the cache settings below act on the reader alone; the writer's cache is left
// as it is.
int SharedFileIO::purge(bool b) { return getReadFp().purge(b); }
void SharedFileIO::setLookAhead(unsigned int n) { getReadFp().setLookAhead(n); }
bool SharedFileIO::setLookAhead(unsigned int a, unsigned int b) { return getReadFp().setLookAhead(a, b); }
unsigned SharedFileIO::addCacheBlock() { return getReadFp().addCacheBlock(); }
unsigned SharedFileIO::setCacheBlockCount(unsigned int n) { return getReadFp().setCacheBlockCount(n); }
unsigned SharedFileIO::getMinCacheBlocks() const { return getReadFp().getMinCacheBlocks(); }
unsigned SharedFileIO::getMaxCacheSize() const { return getReadFp().getMaxCacheSize(); }
unsigned SharedFileIO::getCacheBlockSize() const { return getReadFp().getCacheBlockSize(); }
unsigned SharedFileIO::getCacheBlockCount() const { return getReadFp().getCacheBlockCount(); }
// Outside mode rw this is the writer's handle, the same one getWriteOsFd returns.
OsFileRec SharedFileIO::getReadOsFd() const { return getReadFp().getOsFd(); }

// Both, writer first.
void SharedFileIO::close() {
  writer.close();
  reader.close();
}
void SharedFileIO::setPath(char const* path) {
  writer.setPath(path);
  reader.setPath(path);
}
bool SharedFileIO::setPath(OsPathId id) {
  // Both calls run before the results are combined; joining them directly with && would skip the
  // reader after a writer failure and leave the two on different paths.
  bool w = writer.setPath(id);
  bool r = reader.setPath(id);
  return w && r;
}
void SharedFileIO::flushFsCache() {
  writer.flushFsCache();
  reader.flushFsCache();
}
void SharedFileIO::advise(SizeAdvice a) {
  writer.advise(a);
  reader.advise(a);
}
void SharedFileIO::advise(CacheAdvice a) {
  writer.advise(a);
  reader.advise(a);
}
void SharedFileIO::advise(PrioAdvice a) {
  writer.advise(a);
  reader.advise(a);
}
void SharedFileIO::advise(CacheFillAdvice a) {
  writer.advise(a);
  reader.advise(a);
}
// Adds up both members in every mode, unlike the cache getters above, which ask only the one that
// serves reads.
unsigned SharedFileIO::getTotalOccupancy() const { return writer.getTotalOccupancy() + reader.getTotalOccupancy(); }
int SharedFileIO::peekWriteError() const { return writer.peekWriteError(); }
unsigned SharedFileIO::getDirtyOccupancy() const { return writer.getDirtyOccupancy() + reader.getDirtyOccupancy(); }
BasicIOTypes::IoOpSummary SharedFileIO::getIoOpSummary() const {
  return writer.getIoOpSummary() + reader.getIoOpSummary();
}
AutoPtr<char> SharedFileIO::toString() const {
  FormatStr s;
  s += writer.toString();
  s += ", ";
  s += reader.toString();
  return s;
}

// Writer.
int SharedFileIO::flush(bool wait) { return writer.flush(wait); }
void SharedFileIO::flush(FlushReq const& req) { writer.flush(req); }
bool SharedFileIO::truncate(unsigned long long size) { return writer.truncate(size); }
bool SharedFileIO::rename(char const* newPath) { return writer.rename(newPath); }
bool SharedFileIO::remove() { return writer.remove(); }
bool SharedFileIO::setProtection(bool p) { return writer.setProtection(p); }
bool SharedFileIO::getProtection(bool& p) const { return writer.getProtection(p); }
bool SharedFileIO::setWriteL2R(bool b) { return writer.setWriteL2R(b); }
bool SharedFileIO::validateWriteFromSrc(BasicFileIO& source) { return writer.validateWriteFromSrc(source); }
// State and attributes are asked of the writer, the member that open opens in every mode.
BasicIOTypes::Info SharedFileIO::getInfo() const { return writer.getInfo(); }
BasicIOTypes::FileType SharedFileIO::getType() const { return writer.getType(); }
bool SharedFileIO::isOpen() const { return writer.isOpen(); }
long long SharedFileIO::size() const { return writer.size(); }
bool SharedFileIO::exists() const { return writer.exists(); }
long long SharedFileIO::getModTime() const { return writer.getModTime(); }
long long SharedFileIO::getCreateTime() const { return writer.getCreateTime(); }
unsigned long long SharedFileIO::getVersion() const { return writer.getVersion(); }
OsFileRec SharedFileIO::getOsFd() const { return writer.getOsFd(); }
OsPathId SharedFileIO::getPathId() const { return writer.getPathId(); }
char const* SharedFileIO::getPath() const { return writer.getPath(); }
char const* SharedFileIO::getAbsolutePath() const { return writer.getAbsolutePath(); }
bool SharedFileIO::getUserData(UserData& ud) const { return writer.getUserData(ud); }
bool SharedFileIO::setUserData(UserData const& ud) const { return writer.setUserData(ud); }
OsFileRec SharedFileIO::getWriteOsFd() const { return writer.getOsFd(); }

// Takes over the context and mode but not the offset, which starts at 0 again. The new object is
// not opened here, and the caller receives it as a raw pointer to delete.
BasicFileIO* SharedFileIO::clone(char const* path) const { return new SharedFileIO(context, path, mode); }
