// ADTS header encoding and decoding.
#include "audio/adtsheader.h"

#include <cstring>

#include "foundation/messages.h"

// Packs header fields into seven bytes and unpacks them with the mirror-image shifts, so encode
// and the pointer form of decode must change together. A writer sets the rate and payload size
// first, then calls encode, which alters no field. The segment form of decode only gathers seven
// scattered bytes into a local array; the pointer form does the checking and fills the fields.
DebuggerOn aacParseDebug("aacParseDebug", 1, "errors");

AdtsHeader::AdtsHeader()
    : mpegId(0),
      layer(0),
      protectionAbsent(true),
      profile(1),
      samplingIndex(3),
      privateBit(false),
      channelConfig(2),
      originalCopy(false),
      home(false),
      idBit(false),
      idStart(false),
      frameLength(kSize),
      bufferFullness(0),
      rawBlocks(0) {}

bool AdtsHeader::setSampleRate(unsigned rate) {
  // The first 0 entry ends the search, so a rate of 0 is refused instead of matching reserved
  // index 13.
  for (unsigned i = 0; i < 16 && sampleRates[i] != 0; ++i) {
    if (static_cast<unsigned>(sampleRates[i]) == rate) {
      samplingIndex = static_cast<uint8_t>(i);
      return true;
    }
  }
  return false;
}

bool AdtsHeader::setDataSize(unsigned payloadBytes) {
  // The largest payload whose length survives encode's 13-bit mask is 8184, giving 8191.
  frameLength = static_cast<uint16_t>(payloadBytes + kSize);
  return true;
}

// A default-constructed header comes out as FF F1 4C 80 00 E0 00; the E0 holds the low three bits
// of length 7.
bool AdtsHeader::encode(unsigned char* out) const {
  unsigned len = frameLength & 0x1FFF;
  unsigned full = bufferFullness & 0x7FF;
  out[0] = 0xFF;
  out[1] = static_cast<unsigned char>(0xF0 | (mpegId & 1) << 3 | (layer & 3) << 1 | (protectionAbsent ? 1 : 0));
  out[2] = static_cast<unsigned char>((profile & 3) << 6 | (samplingIndex & 15) << 2 | (privateBit ? 1 : 0) << 1 |
                                      ((channelConfig >> 2) & 1));
  // The length is split 2, 8 and 3 bits over bytes 3 to 5: 519 puts 0 here, 64 in byte 4 and 7 in
  // the top of byte 5.
  out[3] = static_cast<unsigned char>((channelConfig & 3) << 6 | (originalCopy ? 1 : 0) << 5 | (home ? 1 : 0) << 4 |
                                      (idBit ? 1 : 0) << 3 | (idStart ? 1 : 0) << 2 | len >> 11);
  out[4] = static_cast<unsigned char>((len >> 3) & 0xFF);
  out[5] = static_cast<unsigned char>((len & 7) << 5 | full >> 6);
  out[6] = static_cast<unsigned char>((full & 0x3F) << 2 | (rawBlocks & 3));
  return true;
}

bool AdtsHeader::decode(unsigned char const* in) {
  if (in[0] != 0xFF || (in[1] & 0xF0) != 0xF0) {
    if (aacParseDebug.on(0))
      errorMsg("AdtsHeader::decode: invalid syncword: ADTS bytes=%02x,%02x,%02x,%02x,%02x,%02x,%02x\n", in[0], in[1],
               in[2], in[3], in[4], in[5], in[6]);
    return false;
  }
  mpegId = (in[1] >> 3) & 1;
  layer = (in[1] >> 1) & 3;
  protectionAbsent = in[1] & 1;
  profile = in[2] >> 6;
  // Reserved indices 13 to 15 are accepted here; getSampleRate then returns 0.
  samplingIndex = (in[2] >> 2) & 15;
  privateBit = (in[2] >> 1) & 1;
  channelConfig = static_cast<uint8_t>((in[2] & 1) << 2 | in[3] >> 6);
  if (channelConfig == 0) {
    if (aacParseDebug.on(0))
      errorMsg("AdtsHeader::decode: invalid channel count=%d: ADTS bytes=%02x,%02x,%02x,%02x,%02x,%02x,%02x\n",
               channelConfig, in[0], in[1], in[2], in[3], in[4], in[5], in[6]);
    return false;
  }
  originalCopy = (in[3] >> 5) & 1;
  home = (in[3] >> 4) & 1;
  idBit = (in[3] >> 3) & 1;
  idStart = (in[3] >> 2) & 1;
  frameLength = static_cast<uint16_t>((in[3] & 3) << 11 | in[4] << 3 | in[5] >> 5);
  bufferFullness = static_cast<uint16_t>((in[5] & 0x1F) << 6 | in[6] >> 2);
  rawBlocks = in[6] & 3;
  return true;
}

bool AdtsHeader::decode(iovec const* segments, unsigned count, unsigned offset) {
  unsigned char bytes[kSize];
  unsigned found = 0;
  uint64_t segStart = 0;
  uint64_t want = offset;
  for (unsigned i = 0; segments && i < count && found < kSize; ++i) {
    uint64_t len = segments[i].iov_len;
    uint64_t segEnd = segStart + len;
    // want is the absolute position of the next byte needed and never falls behind segStart, so
    // empty segments and those wholly before it fail this test. With offset 5 and segments of 3, 4
    // and 10 bytes, the second gives 2 bytes from its index 2 and the third gives 5 from its
    // start.
    if (segEnd > want) {
      if (!segments[i].iov_base) break;   // bytes without an address: none can be taken
      uint64_t from = want - segStart;
      uint64_t n = segEnd - want;
      if (n > kSize - found) n = kSize - found;
      std::memcpy(bytes + found, static_cast<unsigned char const*>(segments[i].iov_base) + from, n);
      found += static_cast<unsigned>(n);
      want += n;
    }
    segStart = segEnd;
  }
  // A partly filled array must not reach the other decode, which reads all seven bytes.
  if (found < kSize) {
    if (aacParseDebug.on(0))
      errorMsg("AdtsHeader::decode: incomplete ADTS header, only %d bytes found before end of buffer\n", found);
    return false;
  }
  return decode(bytes);
}
