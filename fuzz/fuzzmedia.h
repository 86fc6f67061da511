// What the fuzz targets share: the input as a file of its own (in memory,
// fuzzmemfs.h, or on disk for what only reads files by their system path),
// the library's log kept off the terminal, and a media object opened on
// those bytes read the way a host reads it (every sample placed, then read,
// in loops with a bound of their own, each read checked against the bytes at
// its placed offsets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzmemfs.h"
#include "mediaobj.h"

class BasicFileIO;

namespace vxfuzz {

// A check of what a target read has failed: says which and stops the
// process, so that libFuzzer keeps the input. The target's name is the
// program's (fuzz_NAME) or its -target=NAME.
[[noreturn]] void fault(char const* what, char const* detail = "");

// Once per process: the library's log goes to /dev/null (a hostile file
// makes it talk a lot), and a released movie leaves the cache of open
// objects at once instead of a second later.
void quietLibrary();

// The bytes as a new file of this suffix (without the dot) in the process's
// own folder under the temporary folder; removed when this goes. Each file
// has a name of its own, so no cache takes one input for another. For what
// reads by the system's path only: the library's file objects take a
// MemoryFile's path, at a fraction of the cost.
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

// Gives back, when it goes, what an input left in the library's
// process-wide caches: released movies still waiting for the cache's sweep
// and the file identities' ring of recent paths. Each input then frees what
// it made, so libFuzzer finds as many frees as allocations, and neither runs
// the input a second time nor scans the heap for a leak after it; a real
// leak still differs and is still found.
class InputScope {
public:
  InputScope();
  ~InputScope();
  InputScope(InputScope const&) = delete;
  InputScope& operator=(InputScope const&) = delete;
};

typedef MediaObj* (*Opener)(AutoRefPtr<BasicFileIO> file, OpResult& result);

// How the reads of a movie are checked: against the bytes at the placed
// offsets (the headers and parameter sets a reader puts ahead of a stored
// sample aside) of the file the sample is placed in: the input, where no
// place may reach past its end or into its first headBytes (a format whose
// files begin with a header of their own holds no sample there), or a file
// the reader made of it (a transport stream's elementary streams), read
// again on its own. sizesOnly checks no more than the sizes, for a format
// whose reader delivers other than the stored bytes.
struct ReadCheck {
  bool sizesOnly = false;
  unsigned headBytes = 0;
};

// Opens the bytes (as a MemoryFile) with a format's own reader; when a movie
// comes back, every sample of every clip is placed and read (at most
// maxSamples of each clip, and the first one past its end). Traps when a
// successful read delivers other than the placed sizes or, unless check
// says sizes only, other than the bytes at the placed offsets.
void openAndRead(uint8_t const* data, size_t size, char const* suffix, Opener open, unsigned maxSamples = 400,
                 ReadCheck check = ReadCheck());

// The same through MediaObj::openReader and the cache of open objects (the
// suffix's readers first, then every reader), with the bytes checked; also
// traps when the open gives neither a movie nor a failure.
void openAnyAndRead(uint8_t const* data, size_t size, char const* suffix, unsigned maxSamples = 400);

// The input a movie was opened on, for reads to be compared with.
struct Input {
  uint8_t const* data = nullptr;
  size_t size = 0;
  unsigned headBytes = 0;   // the input's first bytes, where no sample lies
  char const* path = nullptr;   // the input's file: samples placed in another file are compared with it
};

// Reads every placed sample of a movie (the caller keeps its references);
// with an input, compares each successful read with the bytes at its places.
void readEverySample(MediaObj& movie, unsigned maxSamples, Input const& input = Input());

}  // namespace vxfuzz
