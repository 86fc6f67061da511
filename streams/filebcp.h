// A bit parser fed from a file in chunks.
//
// FileBitChunkParser reads a file object through a DynamicBcp in chunks of
// 32768 bytes (or the chunk size given): the first chunk at construction,
// each later one when the parser runs dry. A read that returns nothing ends
// the input, and so does a failing read after its message; decoding then
// goes on with zero bits. seek() restarts at any file offset and setIo()
// continues from another file object at the current read offset. The file
// object is not counted and must outlive the parser.
#pragma once

#include "streams/dynamicbcp.h"

class BasicFileIO;
class FileBcpImpl;

class FileBitChunkParser {
public:
  // chunkSize 0 reads 32768 bytes at a time.
  explicit FileBitChunkParser(BasicFileIO& f, unsigned chunkSize = 0);
  ~FileBitChunkParser();
  FileBitChunkParser(FileBitChunkParser const&) = delete;
  FileBitChunkParser& operator=(FileBitChunkParser const&) = delete;

  // The parser that callers read with.
  DynamicBcp& getBcp();
  // Later reads come from f, at the current read offset.
  void setIo(BasicFileIO& f);
  // Drops all buffers and reads on from file offset off.
  void seek(unsigned long long off);

  static const unsigned kDefaultChunkSize = 32768;

private:
  FileBcpImpl* m_impl;
};
