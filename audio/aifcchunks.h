// The chunks of AIFF and AIFC files, as parsed and as written.
//
// All numbers are big-endian; every chunk has an 8-byte header (id, then
// the size of the bytes that follow) and a pad byte after an odd size. The
// sample rate of the COMM chunk is an 80-bit IEEE 754 extended value.
#pragma once

#include <cstdint>

#include "audio/audiostreamdesc.h"
#include "audio/chunkbuffer.h"
#include "foundation/autoptr.h"
#include "foundation/debugger.h"

extern DebuggerOn showAiffChunks;
extern DebuggerOn showAiffData;

// The AIFF header window: 8 KiB granules.
class AifcBuffer : public AudioChunkBuffer {
public:
  AifcBuffer() : AudioChunkBuffer(0x2000) {}
  AifcBuffer(unsigned char* mem, unsigned size, DataState state) : AudioChunkBuffer(0x2000, mem, size, state) {}
};

namespace AifcChunks {

// 80-bit extended values.
void encodeIeeeExtended(double x, unsigned char out[10]);
double decodeIeeeExtended(unsigned char const in[10]);

class GenericChunk {
public:
  enum DontConsume { dontConsume };

  explicit GenericChunk(ChunkIdType id = 0, uint32_t size = 0) : ckId(id), ckSize(size) {}
  virtual ~GenericChunk() = default;

  virtual void decode(AifcBuffer& buf);
  virtual void encode(AifcBuffer& buf) const;
  virtual void show() const;
  virtual unsigned getFixedSize() const { return 8; }
  virtual bool needsAllData() const { return true; }

  void decode(DontConsume, AifcBuffer& buf);
  ChunkIdType getID() const { return ckId; }
  uint32_t getSize() const { return ckSize; }
  bool isDecoded() const { return decoded; }
  ChunkIdName idName() const { return ChunkIdName(ckId); }

  static uint16_t decodeUint16(AifcBuffer& buf) { return buf.takeBe16(); }
  static uint32_t decodeUint32(AifcBuffer& buf) { return buf.takeBe32(); }
  static double decodeIeeeExtended(AifcBuffer& buf);
  // A counted string: a new NUL-terminated copy of its characters; the
  // length byte, the characters and a pad to an even count are consumed.
  static AutoPtr<char> decodeString(AifcBuffer& buf);
  static void encode(AifcBuffer& buf, uint16_t v) { buf.putBe16(v); }
  static void encode(AifcBuffer& buf, uint32_t v) { buf.putBe32(v); }
  static void encode(AifcBuffer& buf, double v);
  static void encode(AifcBuffer& buf, char const* counted);

protected:
  ChunkIdType ckId;
  uint32_t ckSize;
  bool decoded = false;
};

class FormChunk : public GenericChunk {
public:
  FormChunk() : GenericChunk(chunkId("FORM"), 0), formType(chunkId("AIFF")) {}
  void decode(AifcBuffer& buf) override;
  void encode(AifcBuffer& buf) const override;
  void show() const override;
  unsigned getFixedSize() const override { return 12; }
  bool needsAllData() const override { return false; }

  ChunkIdType getFormType() const { return formType; }
  void resetSize() { ckSize = 4; }
  void addChunkSize(GenericChunk const& c) { ckSize += c.getSize() + 8; }

private:
  ChunkIdType formType;
};

class CommChunk : public GenericChunk {
public:
  CommChunk() : GenericChunk(chunkId("COMM"), 18) {}
  // Decodes the chunk's declared size: the 18 AIFF bytes and, when the size
  // allows, the AIFC compression type (the name is skipped).
  void decode(AifcBuffer& buf) override;
  void encode(AifcBuffer& buf) const override;
  void show() const override;
  unsigned getFixedSize() const override { return 26; }

  // Channels, bits (low 16 bits) and rate from desc; no frames.
  void set(AudioStreamDesc const& desc);
  unsigned getNumChannels() const { return numChannels; }
  uint32_t getNumSampleFrames() const { return numSampleFrames; }
  unsigned getSampleSize() const { return sampleSize; }
  double getSampleRate() const { return sampleRate; }
  void setNumSampleFrames(uint32_t n) { numSampleFrames = n; }
  void setFormat(unsigned rate, unsigned bits, unsigned channels);
  // The AIFC compression type; "NONE" when the chunk has none.
  ChunkIdType getCompressionType() const { return compressionType; }
  // Fewer bytes than the 18 of an AIFF COMM chunk.
  bool isTruncated() const { return truncated; }

private:
  uint16_t numChannels = 0;
  uint32_t numSampleFrames = 0;
  uint16_t sampleSize = 0;
  double sampleRate = 0;
  ChunkIdType compressionType = chunkId("NONE");
  bool truncated = false;
};

class SsndChunk : public GenericChunk {
public:
  SsndChunk() : GenericChunk(chunkId("SSND"), 8) {}
  void decode(AifcBuffer& buf) override;
  void encode(AifcBuffer& buf) const override;
  void show() const override;
  unsigned getFixedSize() const override { return 16; }
  bool needsAllData() const override { return false; }

  void setSampleBytes(uint32_t n) { ckSize = n + 8; }
  uint32_t getOffset() const { return offset; }

private:
  uint32_t offset = 0;
  uint32_t blockSize = 0;
};

class MarkInfo : public GenericChunk {
public:
  MarkInfo() : GenericChunk(0, 0) {}
  void decode(AifcBuffer& buf) override;
  void encode(AifcBuffer& buf) const override;
  void show() const override;

  uint16_t getMarkerId() const { return markerId; }
  uint32_t getPosition() const { return position; }
  char const* getName() const { return name.get() ? name.get() : ""; }

private:
  uint16_t markerId = 0;
  uint32_t position = 0;
  AutoPtr<char> name;
};

class MarkChunk : public GenericChunk {
public:
  MarkChunk() : GenericChunk(chunkId("MARK"), 12) {}
  ~MarkChunk() override;
  void decode(AifcBuffer& buf) override;
  void encode(AifcBuffer& buf) const override;
  void show() const override;
  unsigned getFixedSize() const override { return 20; }

  unsigned getNumMarkers() const { return numMarkers; }
  MarkInfo const& getMarker(unsigned i) const { return markers[i]; }

private:
  uint16_t numMarkers = 0;
  MarkInfo* markers = nullptr;
};

class TextChunk : public GenericChunk {
public:
  // The text as a counted string in a zero-filled block of
  // textSize(text, extra) bytes; the chunk size is that block.
  TextChunk(ChunkIdType id, char const* text, unsigned extra = 0);
  ~TextChunk() override;
  TextChunk(TextChunk const&) = delete;
  TextChunk& operator=(TextChunk const&) = delete;
  void decode(AifcBuffer& buf) override;
  void encode(AifcBuffer& buf) const override;
  void show() const override;

  // strlen + extra + 1, rounded up to even.
  static unsigned textSize(char const* text, unsigned extra);
  char const* getText() const { return block ? reinterpret_cast<char const*>(block + 1) : ""; }

private:
  unsigned char* block = nullptr;
};

class UnknownChunk : public GenericChunk {
public:
  UnknownChunk() : GenericChunk(0, 0) {}
  // Reads the header and skips the data and its pad byte.
  void decode(AifcBuffer& buf) override;
  void show() const override;
};

}  // namespace AifcChunks
