// AIFF and AIFC chunks and the 80-bit extended sample rate.
#include "audio/aifcchunks.h"

#include <cmath>
#include <cstring>
#include <new>

#include "foundation/messages.h"

// Converts AIFF chunks between their file bytes and objects. Most decoders first let GenericChunk
// take the id and size, then read their own fields in file order and set decoded, which the header
// walk tests. COMM and MARK are parsed through a second buffer confined to the chunk, after which
// the main buffer is moved past it. Encoding writes the stored size as it stands, so it must be
// set beforehand.
DebuggerOn showAiffChunks("showAiffChunks", 0, DebuggerTypes::Init());
DebuggerOn showAiffData("showAiffData", 0, DebuggerTypes::Init());

namespace AifcChunks {

// frexp gives x = f * 2^e with f from 0.5 up to 1, so f * 2^64 is the mantissa with its explicit
// top bit set, and the biased exponent is e + 16382. For 44100, e is 16: the exponent is 0x400E,
// hi is 0xAC440000 and lo is 0.
void encodeIeeeExtended(double x, unsigned char out[10]) {
  unsigned sign = 0;
  if (x < 0) {
    sign = 0x8000;
    x = -x;
  }
  unsigned expon = 0;
  uint32_t hi = 0, lo = 0;
  // Zero must skip the conversion: it would get exponent 16382 instead of ten zero bytes.
  if (x != 0) {
    int e = 0;
    double f = std::frexp(x, &e);
    // The negated comparison catches NaN as well as infinity; both are written as infinity, with a
    // zero mantissa.
    if (e > 16384 || !(f < 1)) {
      expon = sign | 0x7FFF;
    } else {
      int biased = e + 16382;
      if (biased < 0) {
        f = std::ldexp(f, biased);
        biased = 0;
      }
      expon = static_cast<unsigned>(biased) | sign;
      // The mantissa is taken in two 32-bit halves. A double's 53 bits fit in them, so nothing is
      // rounded away.
      f = std::ldexp(f, 32);
      double fh = std::floor(f);
      hi = static_cast<uint32_t>(fh);
      f = std::ldexp(f - fh, 32);
      lo = static_cast<uint32_t>(std::floor(f));
    }
  }
  out[0] = static_cast<unsigned char>(expon >> 8);
  out[1] = static_cast<unsigned char>(expon);
  for (int i = 0; i < 4; ++i) {
    out[2 + i] = static_cast<unsigned char>(hi >> (24 - 8 * i));
    out[6 + i] = static_cast<unsigned char>(lo >> (24 - 8 * i));
  }
}

double decodeIeeeExtended(unsigned char const in[10]) {
  int expon = ((in[0] & 0x7F) << 8) | in[1];
  // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
  uint32_t hi = (uint32_t(in[2]) << 24) | (in[3] << 16) | (in[4] << 8) | in[5];
  uint32_t lo = (uint32_t(in[6]) << 24) | (in[7] << 16) | (in[8] << 8) | in[9];
  double f;
  if (expon == 0 && hi == 0 && lo == 0) {
    f = 0;
  } else if (expon == 0x7FFF) {
    // The mantissa is ignored, so a NaN also reads as infinity, which checkFormat later refuses as
    // a sample rate.
    f = HUGE_VAL;
  } else {
    expon -= 16383;
    // hi counts units of 2^(expon - 31): exponent 0x400E becomes 15, and 0xAC440000 * 2^-16 is
    // 44100.
    f = std::ldexp(static_cast<double>(hi), expon - 31) + std::ldexp(static_cast<double>(lo), expon - 63);
  }
  return (in[0] & 0x80) ? -f : f;
}

void GenericChunk::decode(AifcBuffer& buf) {
  ckId = buf.takeBe32();
  ckSize = buf.takeBe32();
}

// The qualified call reads just the id and size, whatever the derived class. The number of bytes
// to give back is measured, not assumed to be 8.
void GenericChunk::decode(DontConsume, AifcBuffer& buf) {
  unsigned before = buf.getLength();
  GenericChunk::decode(buf);
  buf.prepend(before - buf.getLength());
}

void GenericChunk::encode(AifcBuffer& buf) const {
  buf.putBe32(ckId);
  buf.putBe32(ckSize);
}

void GenericChunk::show() const { infoMsg("%s: size=%d\n", idName().text, static_cast<int>(ckSize)); }

double GenericChunk::decodeIeeeExtended(AifcBuffer& buf) {
  unsigned char b[10];
  buf.take(b, 10);
  return AifcChunks::decodeIeeeExtended(b);
}

AutoPtr<char> GenericChunk::decodeString(AifcBuffer& buf) {
  unsigned n = buf.takeU8();
  AutoPtr<char> text(new char[n + 1]);
  buf.take(text.get(), n);
  text.get()[n] = '\0';
  if (!(n & 1)) buf.takeU8();   // 1 + n even: the pad byte
  return text;
}

void GenericChunk::encode(AifcBuffer& buf, double v) {
  unsigned char b[10];
  encodeIeeeExtended(v, b);
  buf.put(b, 10);
}

void GenericChunk::encode(AifcBuffer& buf, char const* counted) {
  size_t n = counted ? strlen(counted) : 0;
  // The count is a single byte, so longer text is cut at 255 characters. Null text becomes a zero
  // count and its pad.
  if (n > 255) n = 255;
  unsigned char len = static_cast<unsigned char>(n);
  buf.put(&len, 1);
  buf.put(counted, static_cast<unsigned>(n));
  if (!(n & 1)) buf.put("", 1);
}

// Stops after the form type, leaving the first nested chunk next in the buffer.
void FormChunk::decode(AifcBuffer& buf) {
  GenericChunk::decode(buf);
  formType = buf.takeBe32();
  decoded = true;
}

void FormChunk::encode(AifcBuffer& buf) const {
  GenericChunk::encode(buf);
  buf.putBe32(formType);
}

void FormChunk::show() const {
  infoMsg("%s: size=%d, %s\n", idName().text, static_cast<int>(ckSize), ChunkIdName(formType).text);
}

void CommChunk::decode(AifcBuffer& buf) {
  GenericChunk::decode(buf);
  // Decoded within the chunk's own bytes, then the chunk and its pad are
  // consumed whatever their size.
  unsigned have = buf.getLength() < ckSize ? buf.getLength() : ckSize;
  // Reading through body keeps a COMM chunk that is too small from taking its missing fields out
  // of the next chunk.
  AifcBuffer body(buf.ptrData(), have, AifcBuffer::HasData);
  numChannels = body.takeBe16();
  numSampleFrames = body.takeBe32();
  sampleSize = body.takeBe16();
  sampleRate = decodeIeeeExtended(body);
  truncated = body.isShort();
  // Reset on each decode, so a type from an earlier one cannot linger. A 24-byte chunk has 6 bytes
  // left here: 4 for the type and 2 that are dropped with the rest.
  compressionType = chunkId("NONE");
  if (body.getLength() >= 4) compressionType = body.takeBe32();
  buf.take(nullptr, have);
  if (ckSize & 1) buf.take(nullptr, 1);
  decoded = true;
}

void CommChunk::encode(AifcBuffer& buf) const {
  GenericChunk::encode(buf);
  // The argument's type selects the overload and thus the width: 2, 4, 2 and 10 bytes, together
  // the 18 set by the constructor. Changing a member's type would change the file layout.
  GenericChunk::encode(buf, numChannels);
  GenericChunk::encode(buf, numSampleFrames);
  GenericChunk::encode(buf, sampleSize);
  GenericChunk::encode(buf, sampleRate);
}

void CommChunk::show() const {
  infoMsg("%s: size=%d, %d chan, %gkhz, %d bits, %d frames\n", idName().text, static_cast<int>(ckSize), numChannels,
          sampleRate / 1000, sampleSize, static_cast<int>(numSampleFrames));
}

void CommChunk::set(AudioStreamDesc const& d) {
  setFormat(d.sampleRate, d.bitsPerSample, d.channels);
  numSampleFrames = 0;
}

// Leaves the frame count alone, unlike set, which starts a new count.
void CommChunk::setFormat(unsigned rate, unsigned bits, unsigned channels) {
  numChannels = static_cast<uint16_t>(channels);
  sampleSize = static_cast<uint16_t>(bits);
  sampleRate = rate;
}

// Consumes only the 16 fixed bytes. walkHeader takes the buffer's file offset right afterwards as
// the base of the sample data.
void SsndChunk::decode(AifcBuffer& buf) {
  GenericChunk::decode(buf);
  offset = buf.takeBe32();
  blockSize = buf.takeBe32();
  decoded = true;
}

void SsndChunk::encode(AifcBuffer& buf) const {
  GenericChunk::encode(buf);
  buf.putBe32(offset);
  buf.putBe32(blockSize);
}

void SsndChunk::show() const {
  infoMsg("%s: size=%d, %d offset, %d-byte block\n", idName().text, static_cast<int>(ckSize),
          static_cast<int>(offset), static_cast<int>(blockSize));
}

// A marker has no id or size of its own, so GenericChunk::decode is not called and ckSize stays 0.
void MarkInfo::decode(AifcBuffer& buf) {
  markerId = buf.takeBe16();
  position = buf.takeBe32();
  name = decodeString(buf);
  decoded = true;
}

void MarkInfo::encode(AifcBuffer& buf) const {
  buf.putBe16(markerId);
  buf.putBe32(position);
  GenericChunk::encode(buf, getName());
}

void MarkInfo::show() const { infoMsg("%s: size=%d\n", getName(), static_cast<int>(ckSize)); }

MarkChunk::~MarkChunk() { delete[] markers; }

void MarkChunk::decode(AifcBuffer& buf) {
  GenericChunk::decode(buf);
  unsigned have = buf.getLength() < ckSize ? buf.getLength() : ckSize;
  AifcBuffer body(buf.ptrData(), have, AifcBuffer::HasData);
  unsigned n = body.takeBe16();
  // Each marker takes at least 8 bytes: no more can be in the chunk.
  unsigned room = have >= 2 ? (have - 2) / 8 : 0;
  // Bounds the allocation by the bytes present: with 12 bytes, a stated count of 500 becomes 1.
  // The capped value is also what numMarkers keeps, so loops stay inside the array.
  if (n > room) n = room;
  delete[] markers;
  markers = n ? new MarkInfo[n] : nullptr;
  numMarkers = static_cast<uint16_t>(n);
  for (unsigned i = 0; i < n; ++i) markers[i].decode(body);
  buf.take(nullptr, have);
  if (ckSize & 1) buf.take(nullptr, 1);
  decoded = true;
}

void MarkChunk::encode(AifcBuffer& buf) const {
  GenericChunk::encode(buf);
  buf.putBe16(numMarkers);
  for (unsigned i = 0; i < numMarkers; ++i) markers[i].encode(buf);
}

void MarkChunk::show() const {
  infoMsg("%s: size=%d\n", idName().text, static_cast<int>(ckSize));
  for (unsigned i = 0; i < numMarkers; ++i) markers[i].show();
}

// The 1 is the count byte. An even result lets encode write the block without a separate pad: 4
// characters need 5 bytes and get 6.
unsigned TextChunk::textSize(char const* text, unsigned extra) {
  unsigned n = static_cast<unsigned>(text ? strlen(text) : 0) + extra + 1;
  return (n + 1) & ~1u;
}

TextChunk::TextChunk(ChunkIdType id, char const* text, unsigned extra) : GenericChunk(id, textSize(text, extra)) {
  size_t n = text ? strlen(text) : 0;
  if (n > 255) n = 255;
  // The extra zeroed byte ends the string for getText even when the text fills the chunk, as 5
  // characters do in a chunk of 6.
  block = new unsigned char[ckSize + 1]();
  block[0] = static_cast<unsigned char>(n);
  if (n) memcpy(block + 1, text, n);
}

TextChunk::~TextChunk() { delete[] block; }

void TextChunk::decode(AifcBuffer& buf) {
  GenericChunk::decode(buf);
  unsigned have = buf.getLength() < ckSize ? buf.getLength() : ckSize;
  delete[] block;
  block = new unsigned char[have + 2]();
  buf.take(block, have);
  // A count reaching past the data is cut to what follows the count byte: 9 in a 6-byte chunk
  // becomes 5. The terminator then goes to index 6, within the two spare bytes allocated above.
  if (have && block[0] >= have) block[0] = static_cast<unsigned char>(have - 1);
  block[have ? block[0] + 1 : 1] = 0;
  if (ckSize & 1) buf.take(nullptr, 1);
  decoded = true;
}

void TextChunk::encode(AifcBuffer& buf) const {
  GenericChunk::encode(buf);
  buf.put(block, ckSize);
}

void TextChunk::show() const { infoMsg("%s: size=%d\n", idName().text, static_cast<int>(ckSize)); }

// An odd size needs the pad step to land on the next id: size 5 advances 8 + 5 + 1 = 14 bytes.
void UnknownChunk::decode(AifcBuffer& buf) {
  GenericChunk::decode(buf);
  buf.take(nullptr, ckSize);
  if (ckSize & 1) buf.take(nullptr, 1);
  decoded = true;
}

void UnknownChunk::show() const { infoMsg("%s: size=%d (ignored)\n", idName().text, static_cast<int>(ckSize)); }

}  // namespace AifcChunks
