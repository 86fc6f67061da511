// PCM buffers: content operations (appending, channel copies, mixing,
// muting, byte swaps, the test ramp and the dump).
#include <cstring>
#include <utility>
#include <string>

#include "audio/pcmaudiobuf.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace {

// Every channel below count selected: the mask of all of them.
uint32_t allChannels(unsigned count) { return count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u); }

// The three bytes are assembled in the low 24 bits, then shifted up and back so that bit 23 fills
// the top byte: 0xFFFFFF becomes -1 and 0x800000 becomes -8388608.
int32_t readS24(unsigned char const* p, AudioEndianness e) {
  uint32_t v = e == AudioLsbFirst ? (p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16))
                                  : (p[2] | (p[1] << 8) | (uint32_t(p[0]) << 16));
  return static_cast<int32_t>(v << 8) >> 8;
}

// Stores the low 24 bits of v; higher bits are ignored, so a negative sample can be passed as its
// unsigned pattern.
void writeS24(unsigned char* p, uint32_t v, AudioEndianness e) {
  if (e == AudioLsbFirst) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
  } else {
    p[2] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[0] = (v >> 16) & 0xFF;
  }
}

}  // namespace

unsigned PcmAudioBuf::appendFrom(PcmAudioBuf& src, unsigned n) {
  if (AudioStreamDesc(src) != AudioStreamDesc(*this)) {
    AudioStreamDesc::Description a, b;
    errorMsg("PcmAudioBuf::appendFrom: %s != %s\n", AudioStreamDesc(src).render(a), AudioStreamDesc(*this).render(b));
    return 0;
  }
  // Only frames that can really be read are copied, which may be fewer than src reports when it
  // has a raw size.
  unsigned held = src.getNumHeldSamples();
  unsigned count = n < held ? n : held;
  if (count == 0) return 0;
  unsigned old = numSamples;
  unsigned long long grown = static_cast<unsigned long long>(old) + count;
  // The old frames must survive a move of the storage, hence PreserveData. KeepAlloc makes the
  // append fail if caller memory is too small, rather than leaving that memory.
  if (grown > 0xFFFFFFFFull || !setNumSamples(static_cast<unsigned>(grown), PreserveData, KeepAlloc)) return 0;
  unsigned frame = frameSize();
  // Both pointers are read after the resize, so a buffer can be appended to itself even if its
  // storage has just moved.
  memmove(buffer + static_cast<size_t>(old) * frame, src.buffer, static_cast<size_t>(count) * frame);
  return count;
}

unsigned PcmAudioBuf::appendFrom(PcmAudioBuf& src, AudioChannelMask mask, unsigned dstChannel, unsigned dstSample,
                                 unsigned n) {
  if (src.sampleRate != sampleRate || src.bitsPerSample != bitsPerSample) return 0;
  if (n > src.getNumHeldSamples()) n = src.getNumHeldSamples();
  unsigned bps = bytesPerSample();
  size_t dstFrame = frameSize();
  size_t srcFrame = src.frameSize();
  // Copies and zeroing stop at the end of the present data; this overload never grows the buffer.
  size_t dataEnd = getNumSampleBytes();
  if (dataEnd > numAllocBytes) dataEnd = numAllocBytes;
  unsigned target = dstChannel;
  // Takes the selected channels from the lowest bit up. Mask 0b101 with dstChannel 1 puts source
  // channel 0 into channel 1 and source channel 2 into channel 2.
  while (mask) {
    unsigned m = static_cast<unsigned>(__builtin_ctz(mask));
    mask &= mask - 1;
    // Bits come in ascending order, so once one lies past the source's channels the rest do too.
    if (m >= src.channels) break;
    if (target >= channels) return 0;
    if (bps >= 2 && bps <= 4) {
      // Byte position of the sample: in 16-bit stereo, frame 3 of channel 1 lies at 3 * 4 + 1 * 2
      // = 14.
      size_t pos = static_cast<size_t>(dstSample) * dstFrame + static_cast<size_t>(target) * bps;
      unsigned char const* from = src.buffer + static_cast<size_t>(m) * bps;
      for (unsigned i = 0; i < n && pos + bps <= dataEnd; ++i, pos += dstFrame, from += srcFrame)
        memcpy(buffer + pos, from, bps);
      // pos carries on from the copy loop, so zeroing begins at the first frame that was not
      // copied and runs to the end of the data.
      for (; pos + bps <= dataEnd; pos += dstFrame) memset(buffer + pos, 0, bps);
    }
    ++target;
  }
  return n;
}

bool PcmAudioBuf::add(PcmAudioBuf const& other) {
  if (other.endian != endian || other.bytesPerSample() != bytesPerSample()) return false;
  unsigned bps = bytesPerSample();
  if (bps == 4) return false;
  if (bps != 2 && bps != 3) return true;
  size_t len = getNumSampleBytes();
  size_t olen = other.getNumSampleBytes();
  // The sum covers only the bytes that both buffers have as data and in storage; the rest of this
  // buffer keeps its samples.
  if (olen < len) len = olen;
  if (len > numAllocBytes) len = numAllocBytes;
  if (len > other.numAllocBytes) len = other.numAllocBytes;
  if (bps == 2) {
    for (size_t i = 0; i + 2 <= len; i += 2) {
      uint16_t a, b;
      memcpy(&a, buffer + i, 2);
      memcpy(&b, other.buffer + i, 2);
      // The addition needs values in processor order, which is little-endian, so big-endian
      // samples are swapped before it and back after it.
      if (endian != AudioLsbFirst) {
        a = swap16(a);
        b = swap16(b);
      }
      // The sum wraps instead of saturating: 0x7FFF + 1 gives 0x8000, the most negative sample.
      uint16_t s = static_cast<uint16_t>(a + b);
      if (endian != AudioLsbFirst) s = swap16(s);
      memcpy(buffer + i, &s, 2);
    }
  } else {
    for (size_t i = 0; i + 3 <= len; i += 3) {
      uint32_t s = static_cast<uint32_t>(readS24(buffer + i, endian)) +
                   static_cast<uint32_t>(readS24(other.buffer + i, endian));
      writeS24(buffer + i, s & 0xFFFFFF, endian);
    }
  }
  return true;
}

// Fills the whole storage, including bytes behind the current data. Only the low 8 bits of value
// are used.
void PcmAudioBuf::setAll(unsigned value) {
  if (buffer && numAllocBytes) memset(buffer, static_cast<int>(value & 0xFF), numAllocBytes);
}

void PcmAudioBuf::mute(AudioChannelMask mask) {
  uint32_t all = allChannels(channels);
  // Bits above the channel count are ignored. A buffer without channels also takes this branch, so
  // the frame step in the loop below is never 0.
  if ((mask & all) == all) {
    setAll(0);
    return;
  }
  unsigned bps = bytesPerSample();
  if (bps < 2 || bps > 4) return;
  size_t frame = frameSize();
  size_t end = getNumSampleBytes();
  if (end > numAllocBytes) end = numAllocBytes;
  for (size_t f = 0; f + frame <= end; f += frame)
    for (unsigned c = 0; c < channels && c < 32; ++c)
      if (mask & (1u << c)) memset(buffer + f + static_cast<size_t>(c) * bps, 0, bps);
}

void PcmAudioBuf::swapSampleBytes(AudioEndianAction action) {
  // Only ChangeEndian flips the recorded order; with another action the bytes are swapped while
  // the label stays.
  if (action == ChangeEndian) endian = endian == AudioMsbFirst ? AudioLsbFirst : AudioMsbFirst;
  unsigned bps = bytesPerSample();
  size_t end = getNumSampleBytes();
  if (end > numAllocBytes) end = numAllocBytes;
  unsigned char* p = buffer;
  switch (bps) {
    case 2:
      for (size_t i = 0; i + 2 <= end; i += 2) std::swap(p[i], p[i + 1]);
      break;
    case 3:
      // The middle byte of a 24-bit sample has the same place in both orders, so swapping the
      // outer two is enough.
      for (size_t i = 0; i + 3 <= end; i += 3) std::swap(p[i], p[i + 2]);
      break;
    case 4:
      for (size_t i = 0; i + 4 <= end; i += 4) {
        uint32_t v;
        memcpy(&v, p + i, 4);
        v = swap32(v);
        memcpy(p + i, &v, 4);
      }
      break;
    default:
      break;
  }
}

// Each sample encodes its position, channel in the top byte and frame in the next, so misplaced
// data can be recognised. Channel 1 of frame 2 is 0x0102 in 16 bits, 0x010200 in 24 and 0x01020000
// in 32. The frame part repeats after 256 frames.
void PcmAudioBuf::setRamp() {
  unsigned bps = bytesPerSample();
  if (bps < 2 || bps > 4) return;
  size_t frame = frameSize();
  size_t end = getNumSampleBytes();
  if (end > numAllocBytes) end = numAllocBytes;
  unsigned f = 0;
  for (size_t pos = 0; pos + frame <= end; pos += frame, ++f) {
    uint32_t fr = f & 0xFF;
    for (unsigned c = 0; c < channels; ++c) {
      unsigned char* s = buffer + pos + static_cast<size_t>(c) * bps;
      uint32_t ch = c & 0xFF;
      if (bps == 4) {
        uint32_t v = (ch << 24) + (fr << 16);
        // The value was built in processor order; it is swapped when the buffer is labelled with
        // the other one.
        if (endian != s_procEndian) v = swap32(v);
        memcpy(s, &v, 4);
      } else if (bps == 3) {
        writeS24(s, (ch << 16) + (fr << 8), endian);
      } else {
        uint16_t v = static_cast<uint16_t>((ch << 8) + fr);
        if (endian != s_procEndian) v = swap16(v);
        memcpy(s, &v, 2);
      }
    }
  }
}

bool PcmAudioBuf::dump(char const* label, unsigned radix, unsigned n, unsigned mask) const {
  // Only the frames the storage holds are printed.
  if (n > getNumHeldSamples()) n = getNumHeldSamples();
  mask &= allChannels(channels);
  infoMsg("%s: %d of %d samples, %d of %d chan\n", label, n, numSamples, __builtin_popcount(mask), channels);
  unsigned bps = bytesPerSample();
  if (bps != 3) {
    infoMsg("sample size %d unsupported\n", bitsPerSample);
    return false;
  }
  unsigned width;
  // The widths equal the cell formats below: six hex digits or -8388608 fit with at least one
  // space in front.
  if (radix == 16) width = 7;
  else if (radix == 10) width = 10;
  else {
    infoMsg("radix %d unsupported\n", radix);
    return false;
  }
  unsigned nch = channels < 32 ? channels : 32;
  // One text per channel, as samples arrive frame by frame but are printed channel by channel. The
  // 32 entries match the bits of the mask.
  std::string texts[32];
  unsigned column = 0;
  size_t frame = frameSize();
  for (unsigned f = 0; f < n; ++f) {
    for (unsigned c = 0; c < nch; ++c) {
      if (!(mask & (1u << c))) continue;
      unsigned char const* s = buffer + f * frame + static_cast<size_t>(c) * 3;
      int32_t v = readS24(s, endian);
      char cell[16];
      if (radix == 16) snprintf(cell, sizeof cell, "%7x", static_cast<unsigned>(v) & 0xFFFFFF);
      else snprintf(cell, sizeof cell, "%10d", v);
      texts[c] += cell;
    }
    column += width;
    // One count serves all channels because each selected one gains a cell per frame. Lines break
    // after 12 hex values (84 columns) or 9 decimal ones (90).
    if (column > 80) {
      for (unsigned c = 0; c < nch; ++c) {
        if (!(mask & (1u << c))) continue;
        texts[c] += "\n";
        // The indent for the next line is added only if another frame follows.
        if (f + 1 < n) texts[c] += "    ";
      }
      column = 0;
    }
  }
  for (unsigned c = 0; c < nch; ++c)
    if (!texts[c].empty()) infoMsg("  chan %d:\n    %s\n", c, texts[c].c_str());
  return true;
}
