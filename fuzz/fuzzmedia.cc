#include "fuzzmedia.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/ospathid.h"
#include "foundation/debugger.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace vxfuzz {

namespace {

// The folder's name for the exit handler, which runs after the string
// below is destroyed.
char folderName[4096];
void removeFolder() { rmdir(folderName); }

std::string const& folder() {
  static std::string const dir = [] {
    char const* tmp = getenv("TMPDIR");
    std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/vxfuzz." + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    snprintf(folderName, sizeof folderName, "%s", d.c_str());
    atexit(removeFolder);
    return d;
  }();
  return dir;
}

std::atomic<unsigned long long> serial{0};

}  // namespace

void fault(char const* what, char const* detail) {
  fprintf(stderr, "fuzz check failed: %s%s%s\n", what, *detail ? " " : "", detail);
  abort();
}

void quietLibrary() {
  static bool const done = [] {
    forceMediaUtilLink();
    setDebugFile("/dev/null");
    DebuggerOn::set("mediaZombieTime", 0u);
    return true;
  }();
  (void)done;
}

InputScope::InputScope() { quietLibrary(); }

InputScope::~InputScope() {
  MediaObj::flushAll(nullptr);
  OsPathIdAlloc::getRef().emptyLru();
}

InputFile::InputFile(uint8_t const* data, size_t size, char const* suffix) {
  path_ = folder() + "/in" + std::to_string(serial++) + "." + suffix;
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ok_ = ::close(fd) == 0 && done == size;
}

// Removed through the library, which forgets the file's identity with it
// (an unlink behind its back leaves the identity known for the life of the
// process: one more entry every input).
InputFile::~InputFile() {
  if (!FsFileIO::remove(path_.c_str())) unlink(path_.c_str());
}

namespace {

// Where the bytes a sample is placed at come from: the input itself, or
// another file the reader made of it, read on its own. The comparisons
// copy nothing from the input and reuse one window for another file's
// bytes, so that checking a sample costs no allocation of its size.
class PlacedBytes {
public:
  PlacedBytes(Input const& input, BasicFileIO* other) : input(input), other(other) {}

  // Whether the bytes [offset, offset + n) are all there, lie outside the
  // input's head, and equal want.
  bool equal(unsigned long long offset, unsigned n, unsigned char const* want) const {
    if (!other) {
      if (offset > input.size || n > input.size - offset) return false;
      if (n != 0 && offset < input.headBytes) return false;
      return n == 0 || memcmp(input.data + offset, want, n) == 0;
    }
    if (n > (1u << 30)) return false;
    static thread_local std::vector<unsigned char> window(1u << 16);
    for (unsigned done = 0; done < n;) {
      unsigned const part = n - done < window.size() ? n - done : static_cast<unsigned>(window.size());
      if (other->read(offset + done, window.data(), static_cast<int>(part)) != static_cast<int>(part)) return false;
      if (memcmp(window.data(), want + done, part) != 0) return false;
      done += part;
    }
    return true;
  }

private:
  Input const& input;
  BasicFileIO* other;
};

// Whether a successful read of a placed sample delivered the bytes at its
// places: a placement's prefix, then the bytes at its chunks. Every chunk is
// a real place in the file. A last chunk whose size the placement does not
// know (the reader finds the sample's end as it reads) holds whatever the
// read delivered after the chunks before it: those bytes, at least one,
// must be the file's at its offset.
bool deliveredPlaced(MediaSampleInMovie const& where, MediaIoBuf const& buffer,
                     PlacedBytes const& placed) {
  unsigned char const* got = static_cast<unsigned char const*>(buffer.getMem());
  size_t const size = buffer.size();
  size_t at = 0;
  // The stored bytes as they are (an ADTS file's first frame lies at offset
  // 0 with its header).
  if (where.hasPrefix()) {
    if (!where.prefix || where.prefixSize > size) return false;
    if (where.prefixSize && memcmp(got, where.prefix, where.prefixSize) != 0) return false;
    at = where.prefixSize;
  }
  for (unsigned k = 0; k < where.numChunks; ++k) {
    unsigned n = where.chunks[k].size;
    if (n == MediaSampleDesc::kUnknownSize) {
      if (k + 1 != where.numChunks || size - at > 0xFFFFFFFEu || size == at) return false;
      n = static_cast<unsigned>(size - at);
    }
    if (n > size - at || !placed.equal(where.chunks[k].offset, n, got + at)) return false;
    at += n;
  }
  return at == size;
}

// Whether the read of a placement is compared with the file's bytes: one or
// two chunks (a chunk at an unknown offset then fails the comparison, since
// a read that succeeded read its bytes from somewhere).
bool comparable(MediaSampleInMovie const& where) { return where.numChunks > 0 && where.numChunks <= 2; }

// The bytes a read of the placement delivers, when every chunk's size is
// known; -1 otherwise.
long long placedSize(MediaSampleInMovie const& where) {
  if (where.numChunks == 0 || where.numChunks > 2) return -1;
  long long bytes = where.prefixSize;
  for (unsigned k = 0; k < where.numChunks; ++k) {
    if (where.chunks[k].size == MediaSampleDesc::kUnknownSize) return -1;
    bytes += where.chunks[k].size;
  }
  return bytes;
}

// The files other than the input that a movie's samples are placed in, each
// opened once for the comparisons.
class OtherFiles {
public:
  // The file of the sample's media id, or null for the input itself; false
  // when the sample's file is unknown.
  bool find(MediaObj const& movie, MediaSampleInMovie const& where, Input const& input, BasicFileIO*& file) {
    char const* path = movie.getPath(where.mediaId);
    if (!path || !*path) return false;
    file = nullptr;
    if (input.path && strcmp(path, input.path) == 0) return true;
    // Looked up by the path as it is: a sample read costs no copy of it.
    auto it = files.find(path);
    if (it == files.end()) {
      AutoRefPtr<BasicFileIO> opened(new FsFileIO("fuzz:placed", path, BasicIOTypes::ro));
      if (!opened->open()) return false;
      it = files.emplace(path, opened).first;
    }
    file = it->second.get();
    return true;
  }

private:
  std::map<std::string, AutoRefPtr<BasicFileIO>, std::less<>> files;
};

}  // namespace

void readEverySample(MediaObj& movie, unsigned maxSamples, Input const& input) {
  OtherFiles others;
  // One buffer for every read, as a host reuses its own: it grows to the
  // largest sample instead of being allocated again for each.
  MediaIoBuf buffer;
  movie.getDesc();
  movie.getFrameLength();
  unsigned tracks = movie.getNumTracks();
  for (unsigned t = 0; t < tracks && t < 64; ++t) {
    MediaTrackDesc const* track = movie.getTrack(t);
    if (!track) continue;
    unsigned clips = track->getNumClips();
    for (unsigned c = 0; c < clips && c < 64; ++c) {
      MediaClipDesc const* clip = track->getClip(c);
      if (!clip) continue;
      clip->toString();
      unsigned long long length = clip->getLength();
      unsigned long long last = length < maxSamples ? length : maxSamples;
      // Every sample up to the bound, then the last one and the first past
      // the end.
      for (unsigned long long n = 0; n <= last + 1; ++n) {
        unsigned long long s = n < last ? n : n == last ? (length ? length - 1 : 0) : length;
        MediaSampleInMovie where;
        OpResult placed;
        if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(s), 1, MediaAgent(), false), where,
                                  placed)) {
          placed.discard();
          continue;
        }
        placed.discard();
        long long const bytes = placedSize(where);
        OpResult read = movie.vsRead(where, buffer);
        // Against the bytes where the sample is placed when its file is
        // known, else by its size where that is known.
        BasicFileIO* other = nullptr;
        bool const bytewise = read && comparable(where) && input.data && others.find(movie, where, input, other);
        if (read && !bytewise && bytes >= 0 && static_cast<long long>(buffer.size()) != bytes)
          fault("a successful read gave other than the placed bytes");
        if (bytewise && !deliveredPlaced(where, buffer, PlacedBytes(input, other)))
          fault(other ? "a successful read gave other than its file's bytes at the placed offsets"
                      : "a successful read gave other than the input's bytes at the placed offsets");
        read.discard();
      }
    }
  }
}

void openAndRead(uint8_t const* data, size_t size, char const* suffix, Opener open, unsigned maxSamples,
                 ReadCheck check) {
  InputScope scope;
  MemoryFile input(data, size, suffix);
  AutoRefPtr<BasicFileIO> file(new FsFileIO("fuzz", input.path().c_str(), BasicIOTypes::ro));
  file->open();
  OpResult result;
  MediaObj* movie = open(file, result);
  if (!movie) {
    // A format's own reader may turn away a file that is not of its
    // format with a success result (the next reader is then asked);
    // MediaObj::openReader must not.
    result.discard();
    return;
  }
  result.discard();
  Input in;
  if (!check.sizesOnly) in = Input{data, size, check.headBytes, input.path().c_str()};
  readEverySample(*movie, maxSamples, in);
  // The reader's reference and the one the cache would hold.
  movie->release();
  movie->release();
}

void openAnyAndRead(uint8_t const* data, size_t size, char const* suffix, unsigned maxSamples) {
  InputScope scope;
  MemoryFile input(data, size, suffix);
  OpResult result;
  MediaObj* movie = MediaObj::openReader(input.path().c_str(), MediaObj::readOnlyMode, result);
  if (!movie) {
    if (result.success()) fault("refused with a success result");
    result.discard();
    return;
  }
  result.discard();
  readEverySample(*movie, maxSamples, Input{data, size, 0, input.path().c_str()});
  // Deleted by the scope's sweep, so its destruction is checked with it.
  movie->release();
}

}  // namespace vxfuzz
