// A growable byte window over a file's header bytes, used to parse and to
// build the headers of chunked audio files (WAV, AIFF) and to scan the
// frame headers of ADTS streams.
//
// The held bytes lie at start .. start + length of the storage; total counts
// every byte ever appended, so total - length is the file offset of the
// first held byte while parsing a file read from offset 0. New storage is
// the smallest multiple of the granule above what is needed. Reads of
// values past the held bytes give 0 and mark the buffer short, so a decoder
// never reads outside the window.
#pragma once

#include <cstdint>

class BasicFileIO;

class AudioChunkBuffer {
public:
  enum DataState { Empty = 0, HasData = 1 };

  explicit AudioChunkBuffer(unsigned granule) : granule(granule) {}
  // Over caller memory (not owned): all of it held, or none.
  AudioChunkBuffer(unsigned granule, unsigned char* mem, unsigned size, DataState state);
  ~AudioChunkBuffer();
  AudioChunkBuffer(AudioChunkBuffer const&) = delete;
  AudioChunkBuffer& operator=(AudioChunkBuffer const&) = delete;

  unsigned char* ptrData() const { return storage + start; }
  unsigned char* ptrEnd() const { return storage + start + length; }
  unsigned getLength() const { return length; }
  unsigned getCapacity() const { return capacity; }
  unsigned nUnoccupied() const { return capacity - length; }
  unsigned long long getFileOffset() const { return total - length; }
  // Every byte appended since the last restart.
  unsigned long long getTotal() const { return total; }

  // Counts n more held bytes, placed at ptrEnd() by the caller: at most the
  // room behind the held ones (bytes beyond the storage were never
  // written). Returns the new total.
  unsigned long long append(unsigned n) {
    unsigned room = capacity - start - length;
    if (n > room) n = room;
    length += n;
    total += n;
    return total;
  }
  // Consumes n held bytes from the front (at most those held).
  void remove(unsigned n);
  // Gives back n consumed bytes (at most those before the held ones).
  void prepend(unsigned n);
  // Room for n more bytes behind the held ones; false when memory is short.
  bool allowFor(unsigned n);
  bool realloc(unsigned n);
  // Drops the held bytes; appending continues as if the file were read on
  // from offset.
  void restartAt(unsigned long long offset);
  // Empties the buffer for building a header.
  void reset() { restartAt(0); }

  // Makes n bytes held, reading the file on from its current position into
  // the free space. False when the file gives nothing (eof is set) or too
  // little ("partial chunk at end of file.\n" is logged). The window never
  // grows here.
  bool fill(BasicFileIO& file, unsigned n, bool& eof);

  // Consuming reads of held bytes.
  bool take(void* dst, unsigned n);
  uint8_t takeU8();
  uint16_t takeLe16();
  uint32_t takeLe32();
  uint64_t takeLe64();
  uint16_t takeBe16();
  uint32_t takeBe32();
  // True when a read asked for more than was held.
  bool isShort() const { return shortRead; }

  // Appending writes (the buffer grows as needed).
  bool put(void const* src, unsigned n);
  bool putLe16(uint16_t v);
  bool putLe32(uint32_t v);
  bool putLe64(uint64_t v);
  bool putBe16(uint16_t v);
  bool putBe32(uint32_t v);

private:
  unsigned char* storage = nullptr;
  unsigned capacity = 0;
  unsigned length = 0;
  unsigned start = 0;
  unsigned long long total = 0;
  bool owned = false;
  bool shortRead = false;
  unsigned const granule;
};

// Four id characters as a number, the first most significant.
typedef uint32_t ChunkIdType;
constexpr ChunkIdType chunkId(char const (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}
// The id as text for messages: four characters and a terminator.
struct ChunkIdName {
  explicit ChunkIdName(ChunkIdType id);
  char text[5];
};

class PcmAudioBuf;
// The data dump of the WAV and AIFF files: "%s%s:\n" with the label and,
// the first time, " (output printed as big-endian)", then the samples.
void showAudioData(char const* label, PcmAudioBuf& buf, bool& noteShown);
