// Stand-in for the transport-stream demultiplexer: only what the "tsfs"
// back end uses of it (isValid, getFileSize, readStream) over elementary
// streams held in memory, program 0 only. Like the real demultiplexer it
// enters the set of live demultiplexers when built and leaves it when
// destroyed. Replace with the real declaration when that layer lands.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bufferio/tsdemuxset.h"

class TsDemux {
public:
  explicit TsDemux(unsigned long long fileSize) : fileSize(fileSize) { TsDemuxSet::enter(this); }
  ~TsDemux() { TsDemuxSet::leave(this); }
  TsDemux(TsDemux const&) = delete;
  TsDemux& operator=(TsDemux const&) = delete;

  // Adds the payload of the next stream of program 0.
  void addStream(std::vector<unsigned char> bytes) { streams.push_back(std::move(bytes)); }

  bool isValid() const { return TsDemuxSet::contains(this); }
  unsigned long long getFileSize() const { return fileSize; }
  // Up to len bytes of the stream's payload from offset; 0 for an unknown
  // program or stream, or at the end.
  unsigned readStream(int program, int stream, unsigned char* buf, unsigned long long offset, unsigned len) {
    if (program != 0 || stream < 0 || static_cast<size_t>(stream) >= streams.size() || !buf) return 0;
    std::vector<unsigned char> const& s = streams[static_cast<size_t>(stream)];
    if (offset >= s.size()) return 0;
    unsigned long long n = s.size() - offset;
    if (n > len) n = len;
    memcpy(buf, s.data() + offset, static_cast<size_t>(n));
    return static_cast<unsigned>(n);
  }

private:
  unsigned long long fileSize;
  std::vector<std::vector<unsigned char>> streams;
};
