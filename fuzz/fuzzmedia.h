// What the fuzz targets share: the input as a file of its own, the
// library's log kept off the terminal, and a media object opened on those
// bytes read the way a host reads it (every sample placed, then read, in
// loops with a bound of their own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mediaobj.h"

class BasicFileIO;

namespace vxfuzz {

// Once per process: the library's log goes to /dev/null (a hostile file
// makes it talk a lot), and a released movie leaves the cache of open
// objects at once instead of a second later.
void quietLibrary();

// The bytes as a new file of this suffix (without the dot) in the process's
// own folder under the temporary folder; removed when this goes. Each file
// has a name of its own, so no cache takes one input for another.
class InputFile {
public:
  InputFile(uint8_t const* data, size_t size, char const* suffix);
  ~InputFile();
  InputFile(InputFile const&) = delete;
  InputFile& operator=(InputFile const&) = delete;
  std::string const& path() const { return path_; }
  bool ok() const { return ok_; }

private:
  std::string path_;
  bool ok_ = false;
};

typedef MediaObj* (*Opener)(AutoRefPtr<BasicFileIO> file, OpResult& result);

// Opens the bytes with a format's own reader; when a movie comes back, every
// sample of every clip is placed and read (at most maxSamples of each clip,
// and the first one past its end). Traps when a successful read delivers
// other than the placed bytes.
void openAndRead(uint8_t const* data, size_t size, char const* suffix, Opener open, unsigned maxSamples = 400);

// The same through MediaObj::openReader and the cache of open objects (the
// suffix's readers first, then every reader); also traps when the open
// gives neither a movie nor a failure.
void openAnyAndRead(uint8_t const* data, size_t size, char const* suffix, unsigned maxSamples = 400);

// Reads every placed sample of a movie (the caller keeps its references).
void readEverySample(MediaObj& movie, unsigned maxSamples);

}  // namespace vxfuzz
