// A bit parser fed from a file in chunks.
//
// FileBitChunkParser reads a file object through a DynamicBcp in chunks of
// 32768 bytes (or the chunk size given): the first chunk at construction,
// each later one when the parser runs dry. A read that returns nothing ends
// the input, and so does a failing read after its message; decoding then
// goes on with zero bits. seek() restarts at any file offset and setIo()
// continues from another file object at the current read offset. The file
// object is not counted and must outlive the parser.
//
// The parser reads any ChunkSource. A file object of the file layer (one
// with getPath(), read(offset, buffer, n) and seek(offset, File::atPoint))
// is taken as it is: the adapter is made where the parser is, which knows
// the file's class.
#pragma once

#include <memory>

#include "streams/chunksource.h"
#include "streams/dynamicbcp.h"

class FileBcpImpl;

class FileBitChunkParser {
public:
  // chunkSize 0 reads 32768 bytes at a time.
  explicit FileBitChunkParser(std::unique_ptr<ChunkSource> source, unsigned chunkSize = 0);
  template <class File>
  explicit FileBitChunkParser(File& f, unsigned chunkSize = 0)
      : FileBitChunkParser(std::unique_ptr<ChunkSource>(new FileSource<File>(f)), chunkSize) {}
  ~FileBitChunkParser();
  FileBitChunkParser(FileBitChunkParser const&) = delete;
  FileBitChunkParser& operator=(FileBitChunkParser const&) = delete;

  // The parser that callers read with.
  DynamicBcp& getBcp();
  // Later reads come from f, at the current read offset.
  void setIo(std::unique_ptr<ChunkSource> source);
  template <class File> void setIo(File& f) { setIo(std::unique_ptr<ChunkSource>(new FileSource<File>(f))); }
  // Drops all buffers and reads on from file offset off.
  void seek(unsigned long long off);

  static const unsigned kDefaultChunkSize = 32768;

private:
  template <class File> class FileSource : public ChunkSource {
  public:
    explicit FileSource(File& f) : m_f(f) {}
    char const* chunkSourceName() const override { return m_f.getPath(); }
    int readChunk(unsigned long long offset, void* buf, int n) override { return m_f.read(offset, buf, n); }
    void moveChunkSource(unsigned long long offset) override {
      m_f.seek(static_cast<long long>(offset), File::atPoint);
    }

  private:
    File& m_f;
  };

  FileBcpImpl* m_impl;
};
