// The header byte window of the chunked audio files, and their data dump.
#include "audio/chunkbuffer.h"

#include <cstring>
#include <new>
#include <string>

#include "audio/pcmaudiobuf.h"
#include "fileio/basicfileio.h"
#include "foundation/messages.h"

// Keeps a window of valid bytes inside a larger block: length bytes from start on. Reading takes
// bytes off the front, while put() and fill() add them at the end after allowFor() has made room.
// Memory passed in by the caller is used but not freed; once it is too small, realloc() switches
// to a block the buffer owns. The typed take and put methods build on take() and put(), so their
// failures are handled there.
AudioChunkBuffer::AudioChunkBuffer(unsigned g, unsigned char* mem, unsigned size, DataState state)
    : storage(mem), capacity(mem ? size : 0), granule(g) {
  if (state == HasData && mem) append(size);
}

AudioChunkBuffer::~AudioChunkBuffer() {
  if (owned) delete[] storage;
}

// The bytes stay in storage, so prepend() can bring them back until the window is moved or
// restarted.
void AudioChunkBuffer::remove(unsigned n) {
  if (n > length) n = length;
  start += n;
  length -= n;
}

void AudioChunkBuffer::prepend(unsigned n) {
  if (n > start) n = start;
  start -= n;
  length += n;
}

bool AudioChunkBuffer::allowFor(unsigned n) {
  // The sum is formed in 64 bits, as it could wrap in 32.
  if (static_cast<unsigned long long>(start) + length + n > capacity) return realloc(n);
  return true;
}

bool AudioChunkBuffer::realloc(unsigned n) {
  unsigned long long need = static_cast<unsigned long long>(length) + n;
  if (need <= capacity) {
    // There is room once the consumed front is reclaimed. The two ranges may overlap, hence
    // memmove.
    if (length && start) memmove(storage, storage + start, length);
    start = 0;
    return true;
  }
  // Rounds up to a multiple of granule, with at least one byte to spare: at a granule of 1024,
  // 1000 gives 1024 but 1024 gives 2048. The granule must not be zero.
  unsigned long long size = (need + granule) / granule * granule;
  if (size > 0xFFFFFFFFull) return false;
  unsigned char* fresh = new (std::nothrow) unsigned char[size];
  if (!fresh) return false;
  if (length) memcpy(fresh, storage + start, length);
  if (owned) delete[] storage;
  storage = fresh;
  capacity = static_cast<unsigned>(size);
  start = 0;
  owned = true;
  return true;
}

void AudioChunkBuffer::restartAt(unsigned long long offset) {
  start = 0;
  length = 0;
  total = offset;
  shortRead = false;
}

bool AudioChunkBuffer::fill(BasicFileIO& file, unsigned n, bool& eof) {
  if (length >= n) return true;
  if (!allowFor(nUnoccupied())) return false;
  bool gotAny = false;
  while (length < n) {
    // Reads as much as fits and not just n, so later calls often find their bytes already here.
    unsigned room = capacity - start - length;
    if (room == 0) break;
    int got = file.read(ptrEnd(), static_cast<int>(room));
    if (got <= 0) {
      eof = true;
      // Nothing new at all is a quiet end; only a piece cut off midway gets the message.
      if (!gotAny) return false;
      break;
    }
    gotAny = true;
    append(static_cast<unsigned>(got));
  }
  if (length < n) {
    errorMsg("partial chunk at end of file.\n");
    return false;
  }
  return true;
}

bool AudioChunkBuffer::take(void* dst, unsigned n) {
  if (n > length) {
    // The flag stays set through later takes, so a caller can read several fields and check once.
    // Missing fields read as zero.
    shortRead = true;
    if (dst) memset(dst, 0, n);
    remove(length);
    return false;
  }
  if (dst && n) memcpy(dst, ptrData(), n);
  remove(n);
  return true;
}

uint8_t AudioChunkBuffer::takeU8() {
  uint8_t b = 0;
  take(&b, 1);
  return b;
}

uint16_t AudioChunkBuffer::takeLe16() {
  uint8_t b[2];
  take(b, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t AudioChunkBuffer::takeLe32() {
  uint8_t b[4];
  take(b, 4);
  // The top byte is widened first, since shifting it as an int could run into the sign bit.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

uint64_t AudioChunkBuffer::takeLe64() {
  // A statement of its own makes sure the low half is taken first.
  uint64_t lo = takeLe32();
  return lo | (static_cast<uint64_t>(takeLe32()) << 32);
}

uint16_t AudioChunkBuffer::takeBe16() {
  uint8_t b[2];
  take(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t AudioChunkBuffer::takeBe32() {
  uint8_t b[4];
  take(b, 4);
  return (uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

bool AudioChunkBuffer::put(void const* src, unsigned n) {
  if (!allowFor(n)) return false;
  // ptrEnd() is valid only after allowFor(), which may move the storage; for the same reason src
  // must not point into this buffer.
  if (n) memcpy(ptrEnd(), src, n);
  append(n);
  return true;
}

bool AudioChunkBuffer::putLe16(uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return put(b, 2);
}

bool AudioChunkBuffer::putLe32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return put(b, 4);
}

// If the second half finds no room, the first stays in the buffer.
bool AudioChunkBuffer::putLe64(uint64_t v) { return putLe32(uint32_t(v)) && putLe32(uint32_t(v >> 32)); }

bool AudioChunkBuffer::putBe16(uint16_t v) {
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  return put(b, 2);
}

bool AudioChunkBuffer::putBe32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return put(b, 4);
}

// The highest byte is the first character: 0x52494646 reads "RIFF".
ChunkIdName::ChunkIdName(ChunkIdType id) {
  text[0] = static_cast<char>(id >> 24);
  text[1] = static_cast<char>(id >> 16);
  text[2] = static_cast<char>(id >> 8);
  text[3] = static_cast<char>(id);
  text[4] = '\0';
}

void showAudioData(char const* label, PcmAudioBuf& buf, bool& noteShown) {
  infoMsg("%s%s:\n", label, noteShown ? "" : " (output printed as big-endian)");
  noteShown = true;
  unsigned bps = buf.bytesPerSample();
  unsigned total = buf.getNumSampleBytes();
  if (total > buf.getNumAllocBytes()) total = buf.getNumAllocBytes();
  if (bps >= 1 && bps <= 4) {
    static char const* const groups[] = {"%02x ", "%02x%02x ", "%02x%02x%02x ", "%02x%02x%02x%02x "};
    unsigned const cost = 2 * bps + 1;
    unsigned char const* p = buf.getBuffer();
    unsigned at = 0;
    while (at + bps <= total) {
      char head[32];
      snprintf(head, sizeof head, "%-8d: 0x", static_cast<int>(at));
      std::string line = head;
      // A line holds samples until 60 columns are used up: at 16 bits each costs 5, so 12 samples
      // or 24 bytes. Bytes short of a whole sample are not printed.
      for (int budget = 60; budget > 0 && at + bps <= total; budget -= static_cast<int>(cost), at += bps) {
        char cell[16];
        switch (bps) {
          case 1: snprintf(cell, sizeof cell, groups[0], p[at]); break;
          case 2: snprintf(cell, sizeof cell, groups[1], p[at], p[at + 1]); break;
          case 3: snprintf(cell, sizeof cell, groups[2], p[at], p[at + 1], p[at + 2]); break;
          default: snprintf(cell, sizeof cell, groups[3], p[at], p[at + 1], p[at + 2], p[at + 3]); break;
        }
        line += cell;
      }
      line += "\n";
      messageText(MsgInfo, line.c_str());
    }
  }
  infoMsg("%-8d:\n", static_cast<int>(total));
}
