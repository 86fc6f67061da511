// The byte feeder of compressed-audio detection: sample words assembled from
// caller buffers in place, never reading outside them.
#include <cstdarg>

#include "audio/audioparse.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaagent.h"

namespace AudioParse {

// Above 0 this lets debug0 print; above 1 nextWord also dumps the raw bytes it is about to read.
std::atomic<int> debugLevel{0};

void debug0(char const* format, ...) {
  if (debugLevel <= 0) return;
  va_list args;
  va_start(args, format);
  debugMsgVar(format, args);
  va_end(args);
}

// The word size starts as the full sample width: 2 bytes give 16 bits, 3 bytes give 24. Other
// widths leave it invalid until setWordSize accepts a depth.
Feeder::Feeder(unsigned bytes, MediaEndian order)
    : segments{},
      segmentCount(0),
      currentSegment(0),
      position(0),
      sampleBytes(static_cast<uint8_t>(bytes)),
      wordCode(WordInvalid),
      byteOrder(order),
      zeroLines(0),
      totalBytes(0),
      bytesLeft(0) {
  resetWordSize();
}

bool Feeder::addSegment(unsigned char const* data, uint64_t size) {
  if (size == 0) return true;   // nothing to read from it, so no slot is used
  if (!data || segmentCount >= kMaxSegments) return false;
  // Subtracting from the limit avoids the wrap that adding a huge 64-bit size to totalBytes could
  // cause.
  if (size > 0xFFFFFFFFull - totalBytes) return false;   // the counts are 32-bit
  // Only the pointer is kept, so the caller's memory must stay valid until its bytes are read.
  segments[segmentCount++] = {data, size};
  totalBytes += static_cast<uint32_t>(size);
  return true;
}

void Feeder::recount() {
  // The current position may sit at the end of a segment that now has a
  // successor: step onto it so that reads continue there.
  while (currentSegment < segmentCount && position >= segments[currentSegment].size &&
         currentSegment + 1 < segmentCount) {
    ++currentSegment;
    position = 0;
  }
  // After a 4-byte segment is read to its end and a 6-byte one is added, the offset is still 4 and
  // bytesLeft becomes 10 - 4 = 6.
  bytesLeft = totalBytes - getOffset();
}

bool Feeder::addBuf(MediaIoBuf const& buf) {
  if (buf.size() && !buf.getMem()) return false;
  if (!addSegment(buf.getMem(), buf.size())) return false;
  recount();
  return true;
}

bool Feeder::addBuf(vendrix_OBUF* buf) {
  if (!buf) return false;
  vendrix_obufPair_t pairs[kMaxSegments];
  int n = obufNTranslateHost(buf, pairs, static_cast<int>(kMaxSegments));
  if (n <= 0) return false;
  unsigned used = 0;
  uint64_t bytes = 0;
  // This pass only checks and sums the pairs, so that a bad address or a lack of room is found
  // before any segment is added.
  for (int i = 0; i < n; ++i) {
    if (pairs[i].length == 0) continue;
    if (pairs[i].addr == 0) return false;
    ++used;
    bytes += pairs[i].length;
  }
  if (used > kMaxSegments - segmentCount || bytes > 0xFFFFFFFFull - totalBytes) return false;
  for (int i = 0; i < n; ++i)
    addSegment(reinterpret_cast<unsigned char const*>(static_cast<uintptr_t>(pairs[i].addr)), pairs[i].length);
  recount();
  return true;
}

// Sums the segments already passed and the position in the current one: 10 bytes passed and
// position 2 give 12.
unsigned Feeder::getOffset() const {
  uint64_t offset = position;
  for (uint32_t i = 0; i < currentSegment && i < segmentCount; ++i) offset += segments[i].size;
  return static_cast<unsigned>(offset);
}

unsigned char Feeder::nextByte() {
  // The 0 returned at the end looks like a zero data byte, so callers must check bytesLeft first,
  // as nextWord does.
  if (bytesLeft == 0 || currentSegment >= segmentCount) return 0;
  Segment const& s = segments[currentSegment];
  unsigned char b = s.data[position];
  // In the last segment the position stays at its end, from where recount moves on once another
  // segment arrives.
  if (++position >= s.size && currentSegment + 1 < segmentCount) {
    ++currentSegment;
    position = 0;
  }
  --bytesLeft;
  return b;
}

unsigned char Feeder::peekDataByte(unsigned n) const {
  if (n >= bytesLeft) return 0;
  uint64_t ahead = n;
  uint32_t seg = currentSegment;
  uint64_t pos = position;
  while (seg < segmentCount) {
    // With 4 bytes left in this segment and n = 5, the search goes on in the next segment at index
    // 1.
    uint64_t here = segments[seg].size - pos;
    if (ahead < here) return segments[seg].data[pos + ahead];
    ahead -= here;
    ++seg;
    pos = 0;
  }
  return 0;
}

void Feeder::setWordSize(unsigned char bits) {
  if (bits > 8u * sampleBytes) {
    // A refused size does not keep the previous one: nextWord reports an invalid bit depth until a
    // valid size is set.
    wordCode = WordInvalid;
    if (compressedAudioDebug.on(DbgError))
      errorMsg("Word Size (%d) cannot exceed sample size (%d).\n", bits, sampleBytes);
    return;
  }
  switch (bits) {
    case 24: wordCode = Word24; break;
    case 20: wordCode = Word20; break;
    case 16: wordCode = Word16; break;
    default:
      wordCode = WordInvalid;
      if (compressedAudioDebug.on(DbgError)) errorMsg("Invalid bit depth (%d)\n", bits);
  }
}

void Feeder::resetWordSize() { setWordSize(static_cast<unsigned char>(8u * sampleBytes)); }

unsigned Feeder::getWordSize() const {
  switch (wordCode) {
    case Word16: return 16;
    case Word20: return 20;
    case Word24: return 24;
    default: return 0;
  }
}

// Sample width and byte order survive, but a narrower word size chosen earlier is lost and must be
// set again.
void Feeder::emptyBuffer() {
  segmentCount = 0;
  currentSegment = 0;
  position = 0;
  zeroLines = 0;
  totalBytes = 0;
  bytesLeft = 0;
  resetWordSize();
}

// result is written only on an error, so a caller must pass it in clear to recognise success. A
// word with non-zero padding is reported but still returned.
unsigned Feeder::nextWord(OpResult& result) {
  // The errors of a word, placed in this function.
  auto wordError = [](int code, unsigned line, char const* text) {
    return OpResult(OpResult::ErrorType, code, audioParserOpSubsystem, OpCodeLocation("audioparse", "nextWord", line),
                    text);
  };
  // A partial sample is not consumed, so a buffer added later can complete it.
  if (bytesLeft < sampleBytes) {
    FormatStr text("offset=%d, bufferSize=%d", getOffset(), totalBytes);
    result = wordError(AudioParserOpSubsystem::bufferOverflow, __LINE__, text.get());
    return 0;
  }
  // The dump peeks from the current position, so it has to run before the bytes are taken.
  if (debugLevel > 1) dumpRawBytes();
  uint64_t word = 0;
  for (unsigned i = 0; i < sampleBytes; ++i) {
    uint64_t b = nextByte();
    // Bytes 12 34 56 become 0x123456 in big-endian order and 0x563412 otherwise. The mask keeps
    // the shift below 64 bits.
    word = byteOrder == endianBig ? (word << 8) | b : word | (b << (8 * (i & 7)));
  }
  switch (wordCode) {
    case Word16:
      // A 16-bit word sits in the top of a 3-byte sample: 0x123400 gives 0x1234. In a 2-byte
      // sample it needs no shift.
      if (sampleBytes == 3) {
        if (word & 0xFF)
          result = wordError(AudioParserOpSubsystem::parseBytesNotClean, __LINE__, "contains non-zero last byte");
        word >>= 8;
      }
      break;
    case Word20:
      if (word & 0xF)
        result = wordError(AudioParserOpSubsystem::parseBytesNotClean, __LINE__, "contains non-zero last nibble");
      // Drops the padding nibble: 0x123450 gives 0x12345.
      word >>= 4;
      break;
    case Word24:
      break;
    default:
      result = wordError(AudioParserOpSubsystem::invalidBitDepth, __LINE__, "must be 16, 20 or 24 bits");
      word = 0;
  }
  return static_cast<unsigned>(word);
}

void Feeder::dumpRawBytes() {
  if (sampleBytes == 0) return;
  unsigned offset = getOffset();
  // nextWord calls this for every word, but a row covers 24 bytes (12 words of 2 or 8 of 3), so
  // only calls at a row start go on.
  if (offset % 24) return;
  unsigned const words = sampleBytes == 2 ? 12 : 8;
  bool zero = true;
  bool any = false;
  FormatStr line;
  for (unsigned w = 0; w < words; ++w) {
    if (w) line.cat(" ");
    for (unsigned b = 0; b < sampleBytes; ++b) {
      unsigned n = w * sampleBytes + b;
      if (n < bytesLeft) {
        unsigned char v = peekDataByte(n);
        any = true;
        zero = zero && v == 0;
        line.format("%02X", v);
      } else {
        line.cat("**");
      }
    }
  }
  if (!any) return;
  bool last = static_cast<uint64_t>(words) * sampleBytes >= bytesLeft;
  if (zero) {
    ++zeroLines;
    // No later row would flush the count, so the final zero row reports the run itself.
    if (last) {
      debugMsg("... %d lines of 0's skipped (%d samples) ...\n", zeroLines, zeroLines * words);
      zeroLines = 0;
    }
    return;
  }
  // Zero rows are held back until a non-zero row ends the run. Three rows of 12 words are reported
  // as 36 samples, while a single row is printed in full at its own offset, 24 bytes back.
  if (zeroLines > 1) {
    debugMsg("... %d lines of 0's skipped (%d samples) ...\n", zeroLines, zeroLines * words);
  } else if (zeroLines == 1) {
    if (sampleBytes == 2)
      debugMsg("0x%04X: 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000 0000\n", offset - 24);
    else
      debugMsg("0x%04X: 000000 000000 000000 000000 000000 000000 000000 000000\n", offset - 24);
  }
  zeroLines = 0;
  debugMsg("0x%04X: %s\n", offset, line.get());
}

}  // namespace AudioParse
