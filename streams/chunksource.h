// What a parser fed in chunks reads from: bytes at offsets of a named
// source, and the source's own position. The parsers here read files of the
// file layer above through it, without knowing that layer.
#pragma once

class ChunkSource {
public:
  virtual ~ChunkSource() = default;
  // The name the parser's messages give the source.
  virtual char const* chunkSourceName() const = 0;
  // Up to n bytes at offset into buf: the count, 0 at the end, -1 on failure.
  virtual int readChunk(unsigned long long offset, void* buf, int n) = 0;
  // The source's own position moves to offset (a parser restarting there).
  virtual void moveChunkSource(unsigned long long offset) = 0;
};
