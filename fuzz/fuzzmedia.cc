#include "fuzzmedia.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fileio/fsfileio.h"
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

[[noreturn]] void fault(char const* what) {
  fprintf(stderr, "vxfuzz: %s\n", what);
  abort();
}

}  // namespace

void quietLibrary() {
  static bool const done = [] {
    forceMediaUtilLink();
    setDebugFile("/dev/null");
    DebuggerOn::set("mediaZombieTime", 0u);
    return true;
  }();
  (void)done;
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
// another file the reader made of it, read on its own.
class PlacedBytes {
public:
  PlacedBytes(Input const& input, BasicFileIO* other) : input(input), other(other) {}

  // The bytes [offset, offset + n) appended to out; false when they are not
  // all there, or reach into the input's head.
  bool get(unsigned long long offset, unsigned n, std::string& out) const {
    if (!other) {
      if (offset > input.size || n > input.size - offset) return false;
      if (n != 0 && offset < input.headBytes) return false;
      out.append(reinterpret_cast<char const*>(input.data) + offset, n);
      return true;
    }
    if (n > (1u << 30)) return false;
    std::string bytes(n, '\0');
    if (n && other->read(offset, bytes.data(), static_cast<int>(n)) != static_cast<int>(n)) return false;
    out += bytes;
    return true;
  }

private:
  Input const& input;
  BasicFileIO* other;
};

// Whether a successful read of a placed sample delivered the bytes at its
// places: a placement's prefix, then the bytes at its chunks. Every chunk is
// a real place in the file.
bool deliveredPlaced(MediaSampleInMovie const& where, MediaIoBuf const& buffer,
                     PlacedBytes const& placed) {
  std::string const got(reinterpret_cast<char const*>(buffer.getMem()), buffer.size());
  // The stored bytes as they are (an ADTS file's first frame lies at offset
  // 0 with its header).
  std::string stored;
  if (where.hasPrefix()) {
    if (!where.prefix) return false;
    stored.assign(reinterpret_cast<char const*>(where.prefix), where.prefixSize);
  }
  bool whole = true;
  for (unsigned k = 0; k < where.numChunks && whole; ++k)
    whole = placed.get(where.chunks[k].offset, where.chunks[k].size, stored);
  return whole && got == stored;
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
    AutoRefPtr<BasicFileIO>& slot = files[path];
    if (!slot.get()) {
      slot = AutoRefPtr<BasicFileIO>(new FsFileIO("fuzz:placed", path, BasicIOTypes::ro));
      if (!slot->open()) {
        files.erase(path);
        return false;
      }
    }
    file = slot.get();
    return true;
  }

private:
  std::map<std::string, AutoRefPtr<BasicFileIO>> files;
};

}  // namespace

void readEverySample(MediaObj& movie, unsigned maxSamples, Input const& input) {
  OtherFiles others;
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
        unsigned bytes = 0;
        bool known = where.numChunks > 0 && where.numChunks <= 2;
        for (unsigned k = 0; known && k < where.numChunks; ++k) {
          if (where.chunks[k].size == MediaSampleDesc::kUnknownSize) known = false;
          else bytes += where.chunks[k].size;
        }
        bytes += where.prefixSize;
        MediaIoBuf buffer;
        OpResult read = movie.vsRead(where, buffer);
        // Against the bytes where the sample is placed when its file is
        // known, else by its size.
        BasicFileIO* other = nullptr;
        bool const bytewise = read && known && input.data && others.find(movie, where, input, other);
        if (read && known && !bytewise && buffer.size() != bytes)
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
  quietLibrary();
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
  quietLibrary();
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
  movie->release();
  // The released movie is deleted now rather than at a later input's open:
  // each input frees what it made, so its destruction is checked with it
  // and libFuzzer does not run it again to look for a leak.
  MediaObj::flushAll(nullptr);
}

}  // namespace vxfuzz
