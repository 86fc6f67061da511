// WAV and RF64 chunks.
#include "audio/wavchunks.h"

#include "foundation/messages.h"

// Turns the bytes of a WavBuffer into chunk objects and back. The derived chunks' decoders read
// the common 8-byte header through WavGenericChunk::decode, take their own fields and then mark
// the chunk defined. Two pieces of state choose between plain WAV and RF64 on writing: a RIFF size
// of 0xFFFFFFFF and the defined flag of the ds64 chunk. The buffer has to hold a chunk's
// getFixedSize() bytes before its decode is called.
DebuggerOn showWavChunks("showWavChunks", 0, DebuggerTypes::Init());
DebuggerOn showWavData("showWavData", 0, DebuggerTypes::Init());
DebuggerOn showWavFmtErrors("showWavFmtErrors", 0, DebuggerTypes::Init());
DebuggerOn migrateRF64Threshold("migrateRF64Threshold", 0, DebuggerTypes::Init());
DebuggerOn disableRF64("disableRF64", 0, DebuggerTypes::Init());

void WavGenericChunk::decode(WavBuffer& buf) {
  id = buf.takeBe32();
  size = buf.takeLe32();
}

void WavGenericChunk::decode(DontConsume, WavBuffer& buf) {
  // What was really taken is measured and given back, so the buffer ends as it began while id and
  // size stay set in this object.
  unsigned before = buf.getLength();
  decode(buf);
  buf.prepend(before - buf.getLength());
}

// The written id is passed in so that RIFF and ds64 can go out under another name without a change
// to the stored id.
void WavGenericChunk::encodeHeader(WavBuffer& buf, ChunkIdType writtenId) const {
  buf.putBe32(writtenId);
  buf.putLe32(size);
}

void WavGenericChunk::encode(WavBuffer& buf) const { encodeHeader(buf, id); }

void WavGenericChunk::show() const { infoMsg("%s: size=%d\n", idName().text, static_cast<int>(size)); }

void WavGenericChunk::overrideSize() {
  // Under disableRF64 the size stays as it is, and since WavRiffChunk::encode picks its id from
  // the size, the file keeps "RIFF".
  if (!disableRF64.get()) size = 0xFFFFFFFFu;
}

void WavRiffChunk::decode(WavBuffer& buf) {
  WavGenericChunk::decode(buf);
  formType = buf.takeBe32();
  defined = true;
}

void WavRiffChunk::encode(WavBuffer& buf) const {
  encodeHeader(buf, isSizeOverridden() ? chunkId("RF64") : chunkId("RIFF"));
  buf.putBe32(formType);
}

void WavRiffChunk::show() const {
  infoMsg("%s: size=0x%x, %s\n", isSizeOverridden() ? "RF64" : "RIFF", size, ChunkIdName(formType).text);
}

void WavDs64Chunk::decode(WavBuffer& buf) {
  WavGenericChunk::decode(buf);
  unsigned left = size;
  // The fields take 28 bytes: three 64-bit numbers and the table length. With a size of 40 the
  // other 12 bytes are skipped; a shorter chunk is skipped whole and its numbers stay as they
  // were.
  if (left >= 28) {
    riffSize = buf.takeLe64();
    dataSize = buf.takeLe64();
    sampleCount = buf.takeLe64();
    buf.takeLe32();   // table length; the table is not read
    left -= 28;
  }
  buf.take(nullptr, left + (size & 1));
  defined = true;
}

void WavDs64Chunk::encode(WavBuffer& buf) const {
  // Both names cover the same 36 bytes, 8 of header and 28 of fields, so a growing file turns into
  // RF64 without moving a sample.
  encodeHeader(buf, defined ? chunkId("ds64") : chunkId("JUNK"));
  buf.putLe64(riffSize);
  buf.putLe64(dataSize);
  buf.putLe64(sampleCount);
  buf.putLe32(0);
}

void WavDs64Chunk::show() const {
  if (defined)
    infoMsg("%s: size=%d, riffSize=%llu, dataSize=%llu, sampleCount=%llu\n", idName().text, static_cast<int>(size),
            riffSize, dataSize, sampleCount);
  else
    infoMsg("JUNK: size=%d\n", static_cast<int>(size));
}

unsigned long long WavDs64Chunk::getSizeLimit() {
  unsigned v = migrateRF64Threshold.get();
  return v ? v : 0x100000000ull;
}

bool WavDs64Chunk::setRiffSize(unsigned long long n) {
  riffSize = n;
  // The change goes one way: once defined, the chunk stays defined even if a smaller size is
  // stored later, and further calls return false.
  if (n >= getSizeLimit() && !defined) {
    defined = true;
    return true;
  }
  return false;
}

void WavFmtChunk::decode(WavBuffer& buf) {
  WavGenericChunk::decode(buf);
  unsigned heldAfterHeader = buf.getLength();
  base.formatTag = buf.takeLe16();
  base.channels = buf.takeLe16();
  base.sampleRate = buf.takeLe32();
  base.avgByteRate = buf.takeLe32();
  buf.takeLe16();   // block align: derived from channels and bits
  base.bitsPerSample = buf.takeLe16();
  // The extension is read only when all 40 bytes are declared and held: 16 of base and 24 here.
  // Otherwise ext keeps its defaults, and isValid() is false for an extensible chunk.
  if (isExtensible() && size == 40 && heldAfterHeader >= 40) {
    ext.extensionSize = buf.takeLe16();
    ext.validBits = buf.takeLe16();
    ext.channelMask = buf.takeLe32();
    ext.guid.formatType = buf.takeLe16();
    ext.guid.w1 = buf.takeLe16();
    ext.guid.w2 = buf.takeLe16();
    ext.guid.w3 = buf.takeLe16();
    ext.guid.d1 = buf.takeLe32();
    ext.guid.d2 = buf.takeLe32();
  }
  defined = true;
  unsigned consumed = heldAfterHeader - buf.getLength();
  if (consumed != size && showWavFmtErrors.get())
    debugMsg("Unexpected size of format chunk: size=%d (expected %d)\n", static_cast<int>(size),
             isExtensible() ? 40 : 16);
  // The rest of the chunk and the pad byte behind an odd size. A chunk
  // that declares less than the base was read as the base, and the walk
  // goes on behind it.
  if (consumed <= size) buf.take(nullptr, size - consumed + (size & 1));
}

void WavFmtChunk::encode(WavBuffer& buf) const {
  WavGenericChunk::encode(buf);
  buf.putLe16(base.formatTag);
  buf.putLe16(base.channels);
  buf.putLe32(base.sampleRate);
  buf.putLe32(getAvgByteRate());
  buf.putLe16(getBlockAlign());
  buf.putLe16(base.bitsPerSample);
}

void WavFmtChunk::show() const {
  infoMsg("%s: size=%d, fmt=%d, chan=%d, srate=%d, brate=%d, bits=%d, frames=%llu\n", idName().text,
          static_cast<int>(size), getFormat(), base.channels, static_cast<int>(base.sampleRate),
          static_cast<int>(getAvgByteRate()), base.bitsPerSample, frames);
}

uint32_t WavFmtChunk::getAvgByteRate() const {
  // A rate read from a file wins over the computed one, which for 16-bit stereo at 48000 Hz is 16
  // * 48000 * 2 / 8 = 192000.
  if (base.avgByteRate) return base.avgByteRate;
  return static_cast<uint32_t>(base.bitsPerSample * base.sampleRate * base.channels / 8u);
}

uint16_t WavFmtChunk::getBlockAlign() const { return static_cast<uint16_t>(base.channels * (base.bitsPerSample / 8)); }

void WavFmtChunk::set(AudioStreamDesc const& d) {
  // The coding has to be stored first, because setFormat derives the tag from it.
  coding = d.format;
  setFormat(d.sampleRate, d.bitsPerSample, d.channels);
  frames = 0;
}

// The tag says what the samples are as the writer was told, never what
// their size and rate suggest: 8-bit 8 kHz samples may be either.
uint16_t WavFmtChunk::tagFor(AudioFormat coding) {
  return coding == AudioFormatALaw ? WaveFormatALaw : WaveFormatPcm;
}

// A tag that already says the coding stays as it is (an extensible one
// keeps its extension).
void WavFmtChunk::setCoding(AudioFormat c) {
  coding = c;
  uint16_t tag = tagFor(coding);
  if (tag != getFormat()) base.formatTag = tag;
}

void WavFmtChunk::setFormat(unsigned rate, unsigned bits, unsigned channels) {
  base.channels = static_cast<uint16_t>(channels);
  base.sampleRate = rate;
  base.bitsPerSample = static_cast<uint16_t>(bits);
  // Unlike setCoding, this replaces the tag in every case, so an extensible one becomes plain.
  base.formatTag = tagFor(coding);
}

void WavDataChunk::decode(WavBuffer& buf) {
  WavGenericChunk::decode(buf);
  defined = true;
}

void WavDataChunk::show() const { infoMsg("%s: size=0x%x\n", idName().text, size); }

void WavUnknownChunk::decode(WavBuffer& buf) {
  WavGenericChunk::decode(buf);
  buf.take(nullptr, size + (size & 1));
  defined = true;
}

void WavUnknownChunk::show() const {
  infoMsg("%s: size=%d (ignored)\n", idName().text, static_cast<int>(size));
}
