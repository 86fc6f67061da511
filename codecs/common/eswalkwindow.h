// The bytes an elementary stream's index walk read last, kept so that a
// host reading the frames the walk has just passed gets them from memory
// rather than from the file a second time.
//
// A stream that is indexed as it is read (one over the bound of counting
// at open) is otherwise read twice: the walk scans every byte for the
// frames' start codes just ahead of the host, and the host's read of each
// frame fetches the same bytes again. The window is the walk's source of
// bytes: it reads the file in large pieces into a ring and hands the
// walk's parser its chunks out of it; a frame that lies wholly in the ring
// is copied from there. Bytes once read stay what the file holds while it
// holds them, but a file may be cut while it is open: before the walk takes
// bytes from the ring, the ring lets go of what lies past the file's
// present end, so that the walk meets the end there, as reads of the file
// would. A frame is checked as the buffered layer checks a read of its
// size: one it would read straight from the file (kDirectReadMin or more)
// against the file's present end, a smaller one, which it would serve from
// the blocks it read earlier, against the end the walk saw last (the walk
// runs ahead of the frames it places). That end is the file's size, so
// the window is for files whose size is where their bytes end (not a
// stream served under a URL).
//
// Threads: none of its own; the owner serialises the walk and the copies
// (the media object's lock).
#pragma once

#include <memory>

#include "streams/chunksource.h"

class BasicFileIO;

class EsWalkWindow : public ChunkSource {
public:
  // The bytes kept: room for the frames between the host and the walk.
  static constexpr unsigned kRingBytes = 2u << 20;
  // The most read from the file at a time.
  static constexpr unsigned kPieceBytes = 256u << 10;

  explicit EsWalkWindow(BasicFileIO& file) : m_file(&file) {}

  // Later pieces come from file (another object of the same file).
  void setFile(BasicFileIO& file) { m_file = &file; }
  char const* chunkSourceName() const override;
  int readChunk(unsigned long long offset, void* buf, int n) override;
  void moveChunkSource(unsigned long long offset) override;

  // Whether the window holds all n bytes at offset and the file still
  // does (for fewer than kDirectReadMin bytes: did when the walk last
  // looked).
  bool holds(unsigned long long offset, unsigned n);
  // Copies the n bytes at offset into buf when the ring holds them all;
  // holds() is asked first, which looks at the file.
  bool copy(unsigned long long offset, unsigned char* buf, unsigned n) const;
  // The walk has ended: the memory goes (a later walk starts it again).
  void release();

private:
  // Reads the next piece of the file behind what the ring holds: the
  // bytes read, 0 at the end of the file, -1 on a failure.
  int fill();
  // Whether the ring holds all n bytes at offset, whatever the file does.
  bool inRing(unsigned long long offset, unsigned n) const {
    return m_ring && offset >= m_start && offset <= m_end && n <= m_end - offset;
  }
  // Lets go of the bytes past the file's present end (none when its size
  // cannot be had).
  void keepWithinFile();

  BasicFileIO* m_file;
  // Allocated by the first fill; none when that failed (the walk then
  // reads the file straight).
  std::unique_ptr<unsigned char[]> m_ring;
  // The file's bytes [m_start, m_end) are in the ring, each at its offset
  // modulo the ring's size.
  unsigned long long m_start = 0;
  unsigned long long m_end = 0;
};
