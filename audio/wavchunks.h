// The chunks of WAV and RF64 files, as parsed and as written.
//
// All numbers are little-endian. Every chunk starts with an 8-byte header:
// the four id characters, then a 32-bit size of the bytes that follow; a
// chunk of odd size is followed by a pad byte that its size does not count. An
// RF64 file has "RF64" for "RIFF", 0xFFFFFFFF in the RIFF and data sizes and
// a "ds64" chunk with the 64-bit sizes; a plain file written by this library
// keeps that chunk's room as "JUNK".
#pragma once

#include <cstdint>

#include "audio/audiostreamdesc.h"
#include "audio/chunkbuffer.h"
#include "foundation/debugger.h"

extern DebuggerOn showWavChunks;
extern DebuggerOn showWavData;
extern DebuggerOn showWavFmtErrors;
extern DebuggerOn migrateRF64Threshold;   // RIFF size that makes a file RF64; 0 means 2^32
extern DebuggerOn disableRF64;

// The WAV header window: 32 KiB granules.
class WavBuffer : public AudioChunkBuffer {
public:
  WavBuffer() : AudioChunkBuffer(0x8000) {}
  WavBuffer(unsigned char* mem, unsigned size, DataState state) : AudioChunkBuffer(0x8000, mem, size, state) {}
};

enum WaveFormatTag : uint16_t {
  WaveFormatUnknown = 0,
  WaveFormatPcm = 1,
  WaveFormatFloat = 3,
  WaveFormatALaw = 6,
  WaveFormatMuLaw = 7,
  WaveFormatExtensible = 0xFFFE,
};

class WavGenericChunk {
public:
  enum DontConsume { dontConsume };

  explicit WavGenericChunk(ChunkIdType id = 0, uint32_t size = 0) : id(id), size(size) {}
  virtual ~WavGenericChunk() = default;

  // Reads id and size and consumes them.
  virtual void decode(WavBuffer& buf);
  virtual void encode(WavBuffer& buf) const;
  virtual void show() const;
  // Bytes that must be buffered before decode (the whole chunk when
  // needsAllData).
  virtual unsigned getFixedSize() const { return 8; }
  virtual bool needsAllData() const { return true; }

  // Peeks at id and size: the 8 bytes are given back.
  void decode(DontConsume, WavBuffer& buf);
  ChunkIdType getID() const { return id; }
  uint32_t getSize() const { return size; }
  bool isDefined() const { return defined; }
  bool isSizeOverridden() const { return size == 0xFFFFFFFFu; }
  // Size 0xFFFFFFFF (RF64), unless disableRF64 is set.
  void overrideSize();
  ChunkIdName idName() const { return ChunkIdName(id); }

protected:
  void encodeHeader(WavBuffer& buf, ChunkIdType writtenId) const;

  bool defined = false;
  ChunkIdType id;
  uint32_t size;
};

class WavRiffChunk : public WavGenericChunk {
public:
  WavRiffChunk() : WavGenericChunk(chunkId("RIFF"), 0), formType(chunkId("WAVE")) {}
  void decode(WavBuffer& buf) override;
  void encode(WavBuffer& buf) const override;
  void show() const override;
  unsigned getFixedSize() const override { return 12; }
  bool needsAllData() const override { return false; }

  ChunkIdType getFormType() const { return formType; }
  void resetSize() { size = 4; }
  void addChunkSize(WavGenericChunk const& c) { size += c.getSize() + 8; }
  void setSize(uint32_t s) { size = s; }

private:
  ChunkIdType formType;
};

class WavDs64Chunk : public WavGenericChunk {
public:
  WavDs64Chunk() : WavGenericChunk(chunkId("ds64"), 28) {}
  void decode(WavBuffer& buf) override;
  void encode(WavBuffer& buf) const override;
  void show() const override;

  unsigned long long getRiffSize() const { return riffSize; }
  unsigned long long getDataSize() const { return dataSize; }
  unsigned long long getSampleCount() const { return sampleCount; }
  void setDataSize(unsigned long long n) { dataSize = n; }
  // Stores the size; at or above the limit it marks the chunk defined (the
  // file becomes RF64) and returns true the first time.
  bool setRiffSize(unsigned long long n);
  // migrateRF64Threshold, or 2^32 when it is 0.
  static unsigned long long getSizeLimit();

private:
  unsigned long long riffSize = 0;
  unsigned long long dataSize = 0;
  unsigned long long sampleCount = 0;
};

class WavFmtChunk : public WavGenericChunk {
public:
  struct FmtBase {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t avgByteRate = 0;   // 0: computed
    uint16_t bitsPerSample = 0;
    uint16_t formatTag = WaveFormatPcm;
    uint16_t getFormat() const { return formatTag; }
  };
  struct FmtExtension {
    struct Guid {
      uint16_t formatType = 0;
      uint16_t w1 = 0, w2 = 0, w3 = 0;
      uint32_t d1 = 0, d2 = 0;
      uint16_t getFormatType() const { return formatType; }
      // The base GUID of WAVE sub-formats.
      bool isValidGuid() const { return w1 == 0 && w2 == 0 && w3 == 0x0010 && d1 == 0xAA000080u && d2 == 0x719B3800u; }
    };
    uint16_t extensionSize = 0;
    uint16_t validBits = 0;
    uint32_t channelMask = 0;
    Guid guid;
    bool isValid() const { return extensionSize == 22 && guid.isValidGuid(); }
    uint16_t getFormat() const { return guid.getFormatType(); }
  };

  WavFmtChunk() : WavGenericChunk(chunkId("fmt "), 16) {}
  void decode(WavBuffer& buf) override;
  void encode(WavBuffer& buf) const override;
  void show() const override;
  unsigned getFixedSize() const override { return 24; }

  bool isExtensible() const { return base.getFormat() == WaveFormatExtensible; }
  bool isValid() const { return !isExtensible() || ext.isValid(); }
  uint16_t getFormat() const { return isExtensible() ? ext.getFormat() : base.getFormat(); }
  bool isUnknown() const { return getFormat() == WaveFormatUnknown; }
  // PCM samples of up to 8 bits are unsigned in WAV (0x80 is zero); wider
  // ones are signed.
  bool hasUnsignedSamples() const { return getFormat() == WaveFormatPcm && base.bitsPerSample <= 8; }
  uint32_t getAvgByteRate() const;
  uint16_t getBlockAlign() const;
  // A writer's format: channels, rate, bits and coding from the
  // description, frame count 0.
  void set(AudioStreamDesc const& desc);
  void setFormat(unsigned rate, unsigned bits, unsigned channels);
  // A writer's coding, which sets the tag: A-law 6, anything else PCM 1 (a
  // writer told no coding writes the linear PCM of its buffers).
  void setCoding(AudioFormat coding);
  // The tag a writer of this coding writes.
  static uint16_t tagFor(AudioFormat coding);

  unsigned getChannels() const { return base.channels; }
  unsigned getSampleRate() const { return base.sampleRate; }
  unsigned getBitsPerSample() const { return base.bitsPerSample; }
  unsigned long long getFrameCount() const { return frames; }
  void setFrameCount(unsigned long long n) { frames = n; }

private:
  FmtBase base;
  FmtExtension ext;
  unsigned long long frames = 0;
  AudioFormat coding = AudioFormatUnknown;   // a writer's, as told
};

class WavDataChunk : public WavGenericChunk {
public:
  WavDataChunk() : WavGenericChunk(chunkId("data"), 0) {}
  void decode(WavBuffer& buf) override;
  void show() const override;
  bool needsAllData() const override { return false; }
  void setSampleBytes(uint32_t n) { size = n; }
};

class WavUnknownChunk : public WavGenericChunk {
public:
  WavUnknownChunk() : WavGenericChunk(0, 0) {}
  // Reads the header and skips the chunk's bytes and pad byte.
  void decode(WavBuffer& buf) override;
  void show() const override;
};
