// The transport-stream back end: stream files read through demultiplexers
// that the set of live demultiplexers vouches for.
#include "mpegts/bufferiots.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bufferio/bufferiobackends.h"
#include "bufferio/bufferioposix.h"
#include "mpegts/tsdemuxset.h"
#include "mpegts/tsdemux.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"

BufferedIOTsInit::StreamFileDesc BufferedIOTsInit::s_fdtable[kTableSize];
VexmarPosix::JMutex BufferedIOTsInit::s_mutex;

namespace {

long tsOpenDir(char const*) { return 0; }
bool tsReadDir(long, char*, size_t) { return false; }
int tsCloseDir(long) { return 0; }

}  // namespace

BufferedIOSimplePrimitives BufferedIOTsInit::s_primitives = {
    false, false, &BufferedIOTsInit::open, &BufferedIOTsInit::close, &BufferedIOTsInit::pread, nullptr,
    &BufferedIOTsInit::pwrite, nullptr, &BufferedIOTsInit::fsync, &BufferedIOTsInit::ftruncate,
    &BufferedIOTsInit::sGetInfo, nullptr, nullptr, nullptr, nullptr, nullptr,
};

DirectoryIOSimplePrimitives DirectoryIOTsInit::s_primitives = {&tsOpenDir, &tsReadDir, &tsCloseDir};

// The transport-stream format's link anchor calls this, so a static link
// that keeps the format keeps its back end.
void _tsInit() {}

// ---- Descriptor ----------------------------------------------------------------------------------------

BufferedIOTsInit* BufferedIOTsInit::singleton() {
  static BufferedIOTsInit* s_slot = nullptr;
  return newSingleton(s_slot);
}

BufferedIOTsInit::BufferedIOTsInit()
    : signals("BufferedIOTsInit", *this, &BufferedIOTsInit::initCb, nullptr, nullptr, nullptr, nullptr, 15) {
  initCb();
}

bool BufferedIOTsInit::initCb() {
  BufferedIORegistry::instance().registerBio(this, BufferedIO::cachePolicyDefault);
  return true;
}

bool BufferedIOTsInit::isValidFilenameTs(char const* path) { return isUrlOf(path, "tsfs"); }

bool BufferedIOTsInit::isTimeName(char const* path) {
  size_t n = path ? strlen(path) : 0;
  return n >= 5 && strcmp(path + n - 5, ".time") == 0;
}

// The address is only read here, never followed: the caller looks it up in
// the set of live demultiplexers.
void* BufferedIOTsInit::parseAddress(char const* path) {
  if (!path) return nullptr;
  PathParser p(path);
  void* address = nullptr;
  if (sscanf(p.getPath(false), "%p", &address) != 1) return nullptr;
  return address;
}

BufferedIO* BufferedIOTsInit::create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                                     BufferedIO::CachePolicy policy) {
  // A sound stream's bytes are made as they are read (decoded, and found
  // by walking its container, a small share of it): its blocks are small,
  // so that a read near the start, such as a reader's look at its header,
  // makes a fraction of a second of sound, not seconds of it.
  constexpr unsigned kSoundBlock = 16384;
  class StreamFile : public BufferedIOSimple {
  public:
    using BufferedIOSimple::BufferedIOSimple;
    bool osOpen(char const* path) override {
      if (!BufferedIOSimple::osOpen(path)) return false;
      if (isSound(path)) setBlockSize(kSoundBlock, kSoundBlock);
      return true;
    }
    bool osOpen(OsPathId id) override { return BufferedIOSimple::osOpen(id); }

  private:
    static bool isSound(char const* path) {
      if (!path || isTimeName(path)) return false;
      PathParser p(path);
      int const program = atoi(p.tail(2).head(1).getPath(false));
      int const stream = atoi(p.tail(1).getPath(false));
      TsDemuxSet::Ref demux(parseAddress(path));
      return demux && demux->isValid() && demux->getStreamType(program, stream) == fileTypeWav;
    }
  };
  return new StreamFile(&s_primitives, registry, instance, policy);
}

char const* BufferedIOTsInit::filePart(char const* path) { return filePartPosix(path); }

bool BufferedIOTsInit::getInfo(char const* path, OsPathId id, BasicIOTypes::Info& info) {
  info.id = id;
  info.type = BasicIOTypes::fileType;
  info.size = 0;
  if (isTimeName(path)) {
    info.exists = true;
    info.sizeAdvice = BasicIOTypes::noStripe;
    info.modTime = Clock::now();
    info.createTime = info.modTime;
    return true;
  }
  info.exists = false;
  info.sizeAdvice = BasicIOTypes::lgStripe;
  TsDemuxSet::Ref demux(parseAddress(path));
  if (!demux || !demux->isValid()) return false;
  unsigned long long size = demux->getFileSize();
  unsigned long long limit = static_cast<unsigned long long>(INT64_MAX) / kSizeFactor;
  info.exists = true;
  info.size = static_cast<int64_t>((size > limit ? limit : size) * kSizeFactor);
  return true;
}

bool BufferedIOTsInit::sGetInfo(char const* path, BasicIOTypes::Info& info) {
  return singleton()->getInfo(path, OsPathId(0), info);
}

// ---- Primitives ----------------------------------------------------------------------------------------

bool BufferedIOTsInit::entryOf(int fd, StreamFileDesc& out) {
  if (fd < 1 || fd > kTableSize) return false;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  if (!s_fdtable[fd - 1].inUse) return false;
  out = s_fdtable[fd - 1];
  return true;
}

int BufferedIOTsInit::open(char const* path, int flags, int) {
  errno = 0;
  bool timeName = isTimeName(path);
  if (flags != 0 && !timeName) {
    errno = EROFS;
    return -1;
  }
  StreamFileDesc entry{nullptr, 0, 0, true, timeName, false};
  if (flags == 0 && !timeName) {
    PathParser p(path);
    entry.program = atoi(p.tail(2).head(1).getPath(false));
    entry.stream = atoi(p.tail(1).getPath(false));
    TsDemuxSet::Ref demux(parseAddress(path));
    if (!demux || !demux->isValid()) {
      errno = ENOENT;
      return -1;
    }
    entry.demux = demux.get();
    entry.made = demux->getStreamType(entry.program, entry.stream) == fileTypeWav;
  }
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  for (int i = 0; i < kTableSize; ++i) {
    if (s_fdtable[i].inUse) continue;
    s_fdtable[i] = entry;
    return i + 1;
  }
  errno = EMFILE;
  return -1;
}

int BufferedIOTsInit::close(int fd) {
  errno = 0;
  if (fd < 1 || fd > kTableSize) {
    errno = EBADF;
    return -1;
  }
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(s_mutex);
  StreamFileDesc& e = s_fdtable[fd - 1];
  if (!e.inUse) {
    errno = EBADF;
    return -1;
  }
  e = StreamFileDesc{nullptr, 0, 0, false, false, false};
  return 0;
}

long BufferedIOTsInit::pread(int fd, void* buf, size_t n, unsigned long long offset) {
  errno = 0;
  StreamFileDesc e;
  if (!entryOf(fd, e)) {
    errno = EBADF;
    return -1;
  }
  if (!e.demux) return 0;
  TsDemuxSet::Ref demux(e.demux);
  if (!demux) {
    // The demultiplexer has gone away since the file was opened.
    errno = ENXIO;
    return -1;
  }
  unsigned len = n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n);
  unsigned char* out = static_cast<unsigned char*>(buf);
  // The file reports kSizeFactor times the transport stream's size, so a
  // cache block near a stream's end asks far past it; the part the
  // demultiplexer cannot deliver is not written, and this read never hands
  // it on. A stream that is carried, not made, holds no more bytes
  // than the transport stream: the first ask goes no further than the
  // transport stream's known size, and only a full answer (a file that has
  // grown since) asks for the rest.
  unsigned first = len;
  if (!e.made) {
    unsigned long long const known = demux->getFileSize();
    unsigned long long const left = known > offset ? known - offset : 0;
    first = static_cast<unsigned>(std::min<unsigned long long>(len, std::max<unsigned long long>(left, kFirstAsk)));
  }
  unsigned got = demux->readStream(e.program, e.stream, out, offset, first);
  if (got == first && first < len) got += demux->readStream(e.program, e.stream, out + got, offset + got, len - got);
  if (got == len) errno = 0;
  return static_cast<long>(got);
}

long BufferedIOTsInit::pwrite(int fd, void const*, size_t n, unsigned long long) {
  errno = 0;
  StreamFileDesc e;
  if (!entryOf(fd, e)) {
    errno = EBADF;
    return -1;
  }
  // A ".time" name takes what is written without keeping it; a stream is
  // read-only.
  return e.timeName ? static_cast<long>(n) : 0;
}

int BufferedIOTsInit::fsync(int fd) {
  StreamFileDesc e;
  errno = entryOf(fd, e) ? 0 : EBADF;
  return errno ? -1 : 0;
}

int BufferedIOTsInit::ftruncate(int fd, unsigned long long) {
  StreamFileDesc e;
  errno = entryOf(fd, e) ? EINVAL : EBADF;
  return -1;
}

// ---- Directory descriptor -----------------------------------------------------------------------------

DirectoryIOTsInit* DirectoryIOTsInit::singleton() {
  static DirectoryIOTsInit* s_slot = nullptr;
  return newSingleton(s_slot);
}

DirectoryIOTsInit::DirectoryIOTsInit() { DirectoryIORegistry::instance().registerDio(this); }

DirectoryIO* DirectoryIOTsInit::create() { return new DirectoryIOSimple(&s_primitives); }

// ---- Start-up -------------------------------------------------------------------------------------------

namespace {
struct TsStartup {
  TsStartup() {
    BufferedIOTsInit::singleton();
    DirectoryIOTsInit::singleton();
  }
} const s_tsStartup;
}  // namespace
