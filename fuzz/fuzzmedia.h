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

// How the reads of a movie are checked: by their sizes only, or against the
// input's bytes at the placed offsets (the headers and parameter sets a
// reader puts ahead of a stored sample aside), where no place may reach
// past the input's end or into its first headBytes (a format whose files
// begin with a header of their own holds no sample there).
struct ReadCheck {
  bool bytes = false;
  unsigned headBytes = 0;
};

// Opens the bytes with a format's own reader; when a movie comes back, every
// sample of every clip is placed and read (at most maxSamples of each clip,
// and the first one past its end). Traps when a successful read delivers
// other than the placed sizes or, as check asks, other than the input's
// bytes at the placed offsets.
void openAndRead(uint8_t const* data, size_t size, char const* suffix, Opener open, unsigned maxSamples = 400,
                 ReadCheck check = ReadCheck());

// The same through MediaObj::openReader and the cache of open objects (the
// suffix's readers first, then every reader); also traps when the open
// gives neither a movie nor a failure.
void openAnyAndRead(uint8_t const* data, size_t size, char const* suffix, unsigned maxSamples = 400);

// The input a movie was opened on, for reads to be compared with.
struct Input {
  uint8_t const* data = nullptr;
  size_t size = 0;
  unsigned headBytes = 0;   // the input's first bytes, where no sample lies
};

// Reads every placed sample of a movie (the caller keeps its references);
// with an input, compares each successful read with its bytes.
void readEverySample(MediaObj& movie, unsigned maxSamples, Input const& input = Input());

}  // namespace vxfuzz
