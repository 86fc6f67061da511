// A read-only back end of the buffered I/O layer over bytes in memory, for
// the fuzz targets: a "memfs" path ("memfs:///<name>") names bytes that a
// MemoryFile put there, and the library opens, sizes and reads it as it
// would a file on disk (file objects, the buffered layer, the cache of open
// objects), without a file system call. Writing, truncating and renaming are
// refused; removing forgets the name. Open descriptors keep their bytes
// until they close, so a buffered file that outlives its name reads what it
// read before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

// The bytes (copied) under a new memfs name ending in ".<suffix>"; the
// name is forgotten when this goes (through the library, which forgets the
// name's identity with it).
class MemoryFile {
public:
  MemoryFile(uint8_t const* data, size_t size, char const* suffix);
  ~MemoryFile();
  MemoryFile(MemoryFile const&) = delete;
  MemoryFile& operator=(MemoryFile const&) = delete;
  std::string const& path() const { return path_; }

private:
  std::string path_;
};

}  // namespace vxfuzz
