// DV audio: the IEC 61834-2 shuffle between the audio blocks of a frame
// and interleaved PCM, the 12-bit decoder, and the frame-wide transfers
// extractAudio and insertAudio with the audio writer of the walk.
#include <cstdio>
#include <cstring>

#include "codecs/dv/dvparseimpl.h"
#include "foundation/messages.h"

namespace dvshuffle_local {

// Whether n is 2, 4, 8 or 16, and its log2 then (else 0).
unsigned shiftOf(unsigned n) {
  // Zero stands for a frame size that no shift can express: six channels of two bytes make 12, so
  // the result is 0, and both 16-bit routines then return false.
  switch (n) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return 0;
  }
}

// Stores in the machine's byte order at any alignment; the 16-bit routines therefore check the
// processor's byte order before they use it.
inline void put16(unsigned char* p, unsigned v) {
  uint16_t s = static_cast<uint16_t>(v);
  memcpy(p, &s, 2);
}
inline unsigned get16(unsigned char const* p) {
  uint16_t s;
  memcpy(&s, p, 2);
  return s;
}

// Eight, four or two big-endian samples taken as whole 32-bit words and
// swapped in registers: the sample k of the group is value(k).
template <unsigned N> struct Words {
  // Bytes 01 02 03 04 load on a little-endian machine as 0x04030201 and swap to 0x01020304, so
  // value(0) is 0x0102 and value(1) is 0x0304. Exactly N * 2 bytes must be readable at data.
  explicit Words(unsigned char const* data) {
    memcpy(w, data, N * 2);
    for (uint32_t& x : w) x = __builtin_bswap32(x);
  }
  unsigned value(unsigned k) const { return k & 1 ? w[k / 2] & 0xFFFF : w[k / 2] >> 16; }
  uint32_t w[N / 2];
};
typedef Words<8> FourLongs;
typedef Words<4> TwoLongs;

}  // namespace dvshuffle_local

// ---- The 12-bit decoder ----------------------------------------------------------

void LogSampleInfo::init(short sub, unsigned short sh, bool m1, unsigned short mask) {
  subtrahend = sub;
  shift = sh;
  minusOne = m1 ? 1 : 0;
  orMask = mask;
}

void LogSampleInfo::init(Type12To16, unsigned t) {
  // Codes below 512 pass unchanged. Above them each step of t doubles the spacing: t = 2 maps 512
  // to (512 - 256) * 2 = 512, and t = 7 maps 2047 to (2047 - 1536) * 64 = 32704. The negative side
  // mirrors this, with 1 taken off after the shift.
  if (t <= 1)
    init(0, 0, false, 0);
  else if (t <= 7)
    init(static_cast<short>(256 * (t - 1)), static_cast<unsigned short>(t - 1), false, 0);
  else if (t <= 13)
    init(static_cast<short>(-(256 * (14 - static_cast<int>(t)) + 1)), static_cast<unsigned short>(14 - t), true,
         0xF000);
  else if (t == 14)
    init(1, 0, false, 0xF000);
  else
    init(0, 0, false, 0xF000);
}

unsigned short LogSampleInfo::decode(unsigned short code) const {
  // The mask fills the four bits above a 12-bit code, which makes codes from 0x800 up negative:
  // 0x800 becomes 0xF800, or -2048. With subtrahend -1537 and shift 6 the result is -511 * 64 - 1
  // = -32705.
  int v = static_cast<int16_t>(static_cast<uint16_t>(code | orMask));
  // Multiplies instead of shifting because the difference can be negative, and a left shift of a
  // negative value was undefined before C++20.
  int x = (v - subtrahend) * (1 << shift) - minusOne;
  return static_cast<unsigned short>(x);
}

LogSampleList::LogSampleList() {
  for (unsigned t = 0; t < 16; ++t) entries[t].init(LogSampleInfo::type12To16, t);
}

// ---- The shuffle -------------------------------------------------------------------

unsigned short const DvShuffleCalc::shuffleStart60hz[45] = {
    0,  15, 30, 10, 25, 40, 5,  20, 35,  //
    3,  18, 33, 13, 28, 43, 8,  23, 38,  //
    6,  21, 36, 1,  16, 31, 11, 26, 41,  //
    9,  24, 39, 4,  19, 34, 14, 29, 44,  //
    12, 27, 42, 7,  22, 37, 2,  17, 32,
};

// Each number from 0 to 53 occurs once, so each sample has exactly one place: sample i belongs to
// the block whose entry is i % 54. Sample 100 gives 46, which is row 5, block 5, slot (100 - 46) /
// 54 = 1.
unsigned short const DvShuffleCalc::shuffleStart50hz[54] = {
    0,  18, 36, 13, 31, 49, 8,  26, 44,  //
    3,  21, 39, 16, 34, 52, 11, 29, 47,  //
    6,  24, 42, 1,  19, 37, 14, 32, 50,  //
    9,  27, 45, 4,  22, 40, 17, 35, 53,  //
    12, 30, 48, 7,  25, 43, 2,  20, 38,  //
    15, 33, 51, 10, 28, 46, 5,  23, 41,
};

void DvShuffleCalc::init(DvAauxSourcePack const& pack, unsigned bps, int) {
  // Reset ahead of the comparison, so that a frame of unchanged format also starts with the first
  // pair after the last one left a later section set.
  section = 0;
  unsigned ch = pack.getChannels();
  unsigned rate = pack.getSampleRate();
  int s = pack.getVideoStd();
  int q = pack.getQuantization();
  unsigned fs = pack.getFrameSize();
  if (ch == channels && rate == sampleRate && s == standard && q == quantization && fs == frameSize &&
      bps == bytesPerSample && unshuffleFn)
    return;
  channels = ch;
  sampleRate = rate;
  standard = s;
  quantization = q;
  frameSize = fs;
  bytesPerSample = bps;
  // The half is the number of sequences that carry one channel, and the period is half times the
  // nine audio blocks. At 36 samples a block this holds 6 * 9 * 36 = 1944 samples per channel
  // here, and 1620 in the other case.
  if (s == std625) {
    half = 6;
    period = 54;
    table = shuffleStart50hz;
  } else {
    half = 5;
    period = 45;
    table = shuffleStart60hz;
  }
  switch (q) {
    case dvQuant16:
      unshuffleFn = &DvShuffleCalc::unshuffle16Bits;
      shuffleFn = &DvShuffleCalc::shuffle16Bits;
      break;
    case dvQuant12:
      unshuffleFn = &DvShuffleCalc::unshuffle12Bits;
      shuffleFn = &DvShuffleCalc::shuffle12Bits;
      break;
    case dvQuant20:
      unshuffleFn = &DvShuffleCalc::unshuffle20Bits;
      shuffleFn = &DvShuffleCalc::shuffle20Bits;
      break;
    default:
      unshuffleFn = &DvShuffleCalc::unshuffle0Bits;
      shuffleFn = &DvShuffleCalc::shuffle0Bits;
      break;
  }
  if (q == dvQuant16 || q == dvQuant12) frameBytes = bps * channels;
  // The 16-bit routines scale by this shift: stereo with two bytes a sample has 4-byte frames and
  // shift 2.
  frameShift = dvshuffle_local::shiftOf(frameBytes);
  // Blocks registered under the former format are dropped.
  nBuffers = 0;
}

void DvShuffleCalc::addBuffer(unsigned char* data) {
  if (nBuffers >= kBlocks) {
    if (!shuffleErrorReported) errorMsg("DvShuffleCalc: too many diff buffers defined\n");
    shuffleErrorReported = true;
    tooManyBuffers = true;
    nBuffers = 0;
    return;
  }
  // Only the pointer is kept, so the block's bytes must stay in place until shuffle or unshuffle
  // has run. The position in the list is the audio block number used for the table.
  buffers[nBuffers++] = data;
}

bool DvShuffleCalc::unshuffle(unsigned sequence, PcmAudioBuf& buf) {
  // Before the first init there is no routine and the result is false. The list is emptied on
  // failure too, or the next sequence's blocks would be numbered from the wrong start.
  bool ok = unshuffleFn ? (this->*unshuffleFn)(sequence, buf) : false;
  nBuffers = 0;
  return ok;
}

bool DvShuffleCalc::shuffle(unsigned sequence, PcmAudioBuf& buf) {
  bool ok = shuffleFn ? (this->*shuffleFn)(sequence, buf) : false;
  nBuffers = 0;
  return ok;
}

unsigned short DvShuffleCalc::tableEntry(unsigned sequence, unsigned block) const {
  // Both halves share the rows: with half = 5, sequence 7 uses row 2, and its block 2 has entry
  // 36. The table is null until init has run.
  return table[9 * (sequence % half) + block];
}

unsigned DvShuffleCalc::get16BitFirstUnshuffledByte(unsigned sequence, unsigned block) {
  if (block >= kBlocks) return badShuffle(block);
  // For 525-line stereo, sequence 7 and block 2 give 36 << 2 = 144, plus 2 because the second half
  // carries the right-hand sample of the pair: byte 146. The pair's own offset is added by the
  // caller.
  return (static_cast<unsigned>(tableEntry(sequence, block)) << frameShift) + (sequence >= half ? bytesPerSample : 0);
}

unsigned DvShuffleCalc::get12BitFirstUnshuffledByte(unsigned sequence, unsigned block) {
  if (block >= kBlocks) return badShuffle(block);
  // A 12-bit block carries two channels, so the second half starts two samples into the frame, not
  // one. With four channels of two bytes, sequence 7 and block 2 give 36 * 8 + 4 = 292.
  return tableEntry(sequence, block) * frameBytes + (sequence >= half ? 2 * bytesPerSample : 0);
}

unsigned DvShuffleCalc::badShuffle(unsigned block) {
  if (!shuffleErrorReported) errorMsg("DvShuffleCalc: audio block=%d (should be <8)\n", block);
  shuffleErrorReported = true;
  return 0;
}

bool DvShuffleCalc::notImplemented(char const* name) {
  // One flag serves all the names, so after the first message a different routine stays silent as
  // well.
  if (!notImplementedReported) errorMsg("DvShuffleCalc::%s not implemented\n", name);
  notImplementedReported = true;
  return false;
}

bool DvShuffleCalc::unshuffle16Bits(unsigned sequence, PcmAudioBuf& buf) {
  using dvshuffle_local::put16;
  if (PcmAudioBuf::getProcEndian() != AudioLsbFirst) return notImplemented("warning: big endian unshuffle16Bits");
  unsigned char* out = buf.getBuffer();
  if (!out || frameShift == 0) return false;
  size_t const alloc = buf.getNumAllocBytes();
  size_t const base = pairOffset();
  // Neighbouring samples of a block lie a whole period apart in the PCM: 45 stereo frames of 4
  // bytes are 180 bytes.
  size_t const stride = static_cast<size_t>(period) << frameShift;
  size_t const total = static_cast<size_t>(frameSize) << frameShift;
  for (unsigned i = 0; i < nBuffers; ++i) {
    size_t first = get16BitFirstUnshuffledByte(sequence, i);
    if (first >= total) continue;
    // A block holds 36 samples, whatever the frame size claims.
    size_t n = (total - first + stride - 1) / stride;
    // The division above rounds up to count the slots that fall inside the frame. With 1600 stereo
    // samples the total is 6400 bytes: entry 24 starts at 96 and gets 36 slots, entry 25 starts at
    // 100 and gets 35, as its slot 35 would be sample 1600.
    if (n > kDataBytes / 2) n = kDataBytes / 2;
    unsigned char const* data = buffers[i];
    size_t at = base + first;
    size_t j = 0;
    // Offsets rise with j, so testing the last sample of a group covers the whole group. When a
    // group does not fit, the shorter loops go on from the same j and stop at the last sample that
    // does; 35 samples go as 32 and three singles.
    for (; j + 8 <= n && at + (j + 7) * stride + 2 <= alloc; j += 8) {
      dvshuffle_local::FourLongs w(data + 2 * j);
      for (unsigned k = 0; k < 8; ++k) put16(out + at + (j + k) * stride, w.value(k));
    }
    for (; j + 4 <= n && at + (j + 3) * stride + 2 <= alloc; j += 4) {
      dvshuffle_local::TwoLongs w(data + 2 * j);
      for (unsigned k = 0; k < 4; ++k) put16(out + at + (j + k) * stride, w.value(k));
    }
    for (; j < n && at + j * stride + 2 <= alloc; ++j) put16(out + at + j * stride, data[2 * j] << 8 | data[2 * j + 1]);
  }
  return true;
}

bool DvShuffleCalc::shuffle16Bits(unsigned sequence, PcmAudioBuf& buf) {
  using dvshuffle_local::get16;
  if (PcmAudioBuf::getProcEndian() != AudioLsbFirst) return notImplemented("warning: big endian shuffle16Bits");
  unsigned char const* in = buf.getBuffer();
  if (!in || frameShift == 0) return false;
  size_t const alloc = buf.getNumAllocBytes();
  size_t const base = pairOffset();
  size_t const stride = static_cast<size_t>(period) << frameShift;
  for (unsigned i = 0; i < nBuffers; ++i) {
    size_t at = base + get16BitFirstUnshuffledByte(sequence, i);
    unsigned char* data = buffers[i];
    // The limit here is the allocation, not the frame size. A slot beyond it leaves its two bytes
    // in the block as they were.
    for (size_t j = 0; j < kDataBytes / 2 && at + j * stride + 2 <= alloc; ++j) {
      unsigned v = get16(in + at + j * stride);
      data[2 * j] = static_cast<unsigned char>(v >> 8);
      data[2 * j + 1] = static_cast<unsigned char>(v);
    }
  }
  return true;
}

bool DvShuffleCalc::unshuffle12Bits(unsigned sequence, PcmAudioBuf& buf) {
  using dvshuffle_local::put16;
  // Two channels fit in the first half of the sequences, so the second half has nothing to fetch.
  // The result is true because this is no error.
  if (channels == 2 && sequence >= half) return true;
  unsigned char* out = buf.getBuffer();
  if (!out) return false;
  size_t const alloc = buf.getNumAllocBytes();
  size_t const stride = static_cast<size_t>(period) * frameBytes;
  size_t const total = static_cast<size_t>(frameSize) << frameShift;
  if (stride == 0) return false;
  for (unsigned i = 0; i < nBuffers; ++i) {
    size_t first = get12BitFirstUnshuffledByte(sequence, i);
    if (first >= total) continue;
    size_t groups = (total - first + stride - 1) / stride;
    // Three bytes hold one sample of each of two channels, so a block has at most 24 groups.
    if (groups > kDataBytes / 3) groups = kDataBytes / 3;
    unsigned char const* data = buffers[i];
    for (size_t g = 0; g < groups; ++g) {
      // The first two bytes are the high 8 bits of the two codes and the third holds their low 4
      // bits, the first code's on top. Bytes 12 34 56 give codes 0x125 and 0x346, which decode to
      // 293 and (838 - 512) * 4 = 1304.
      unsigned char const* b = data + 3 * g;
      size_t at = first + g * stride;
      // Every write is tested against the buffer, as the 16-bit path does.
      if (at + 2 <= alloc) put16(out + at, logList.decode(static_cast<unsigned short>(b[0] << 4 | b[2] >> 4)));
      if (at + 4 <= alloc) put16(out + at + 2, logList.decode(static_cast<unsigned short>(b[1] << 4 | (b[2] & 0x0F))));
    }
  }
  return true;
}

// ---- The audio writer of the walk --------------------------------------------------

void DvParseImpl::encodeAudSection(IoState& io) {
  PcmAudioBuf* buf = io.getAudioBuf();
  if (!buf) {
    errorMsg("%s, pcm audio buffer not available\n", DV_WHERE);
    io.markReached(targetError);
    return;
  }
  ByteChunkParser& c = io.parser;
  // Audio blocks stand at 6, 22, 38 and so on to 134, which gives k from 0 to 8. A block number
  // below 6 would wrap around.
  unsigned k = (block - 6) / 16;
  // The offset of 3 puts a given pack into different blocks in even and odd sequences: slot 3 is
  // block 3 in an even sequence and block 0 in an odd one.
  unsigned slot = k + (sequence % 2 ? 3 : 0);
  // A second cursor stays at the block's start, because reading the old ID moves the first one
  // past the bytes that are rewritten below.
  ByteChunkParser at = c;
  DvDifId old;
  if (!takeBytes(c, old.bytes, DvDifId::size)) return;
  // The block keeps its own DIF channel.
  DvDifId stamped(DvDifId::audio, 15, sequence, k);
  stamped.setChannelBits(old);
  DvPackData pack;
  if (slot == 3) {
    // samplesToWrite and packChannels come from insertAudio, which must set them before the walk.
    // The half of the sequences decides which audio block the pack describes.
    aauxSource.set(header.getVideoStd(), buf->getSampleRate(), packChannels, samplesToWrite,
                   sequence >= header.nDifSequences() / 2 ? DvAauxSourcePack::secondBlock
                                                          : DvAauxSourcePack::firstBlock);
    pack = aauxSource;
  } else if (slot == 4) {
    pack = DvAauxSourceCtlPack();
  }
  unsigned char head[8];
  memcpy(head, stamped.bytes, DvDifId::size);
  memcpy(head + DvDifId::size, pack.bytes, DvPackData::size);
  if (!putBytes(at, head, sizeof head)) {
    io.markReached(targetError);
    return;
  }
  // The cursor now stands behind the 8 bytes of ID and pack, on the first of the 72 data bytes
  // that audioData hands out.
  c = at;
  if (unsigned char* data = audioData(io, k, true)) shuffle.addBuffer(data);
  // Block 134 is the ninth and last audio block of a sequence, so all its buffers are registered.
  // The shuffle must come before the flush, since it is what fills the bounce buffers. A failed
  // shuffle is only recorded and the walk goes on; a failed flush gives up.
  if (block == 134) {
    if (!shuffle.shuffle(sequence, *buf)) markError(errShuffle, DV_WHERE);
    if (!flushBounced()) {
      io.markReached(targetError);
      return;
    }
    if (sequence == lastSequence()) io.markReached(targetAudioData);
  }
  c.skipBlock(1);
  newBlock(io, stateVid, 1);
}

// ---- Frame-wide transfers ----------------------------------------------------------

unsigned DvParseImpl::difChannelsIn(DataChunk const& chunk) const {
  unsigned long long bytes = 0;
  for (DataChunk const* c = &chunk; c; c = c->getNext()) bytes += c->getSize();
  // A DIF sequence has 150 blocks of 80 bytes, or 12000. Ten sequences make 120000 bytes per DIF
  // channel, and 300000 bytes count as two channels because a partial one is dropped.
  unsigned long long perChannel = static_cast<unsigned long long>(header.nDifSequences()) * 12000;
  unsigned long long present = bytes / perChannel;
  // Before anything told the bitrate, the frame's bytes do (at most four).
  unsigned channels = getNumberOfDifChannels();
  if (channels == 0) channels = 4;
  return present < channels ? static_cast<unsigned>(present) : channels;
}

bool DvParseImpl::unshufflePairs(DataChunk const& chunk, PcmAudioBuf& buf, IoState& io) {
  // Each DIF channel carries one pair: channels 1-2 in the first, 3-4 in
  // the second, and so on. Pairs of the buffer that the frame has no DIF
  // channel for are silence, never what the buffer held before.
  unsigned pairs = buf.getChannels() / 2;
  unsigned carried = difChannelsIn(chunk);
  // A frame shorter than one DIF channel is still walked for its first pair, and the buffer's
  // further pairs are silenced.
  if (carried < 1) carried = 1;
  if (pairs > carried) buf.setAll(0);
  bool ok = parseTarget(io, targetAudioData, opParse);
  // The first walk fills section 0, as left by init. Each further one continues in the same io
  // where the last stopped, so the section has to be moved on before the walk meets the next DIF
  // channel's audio.
  for (unsigned pair = 1; ok && pair < pairs && pair < carried; ++pair) {
    shuffle.setSection(static_cast<int>(pair));
    ok = contParseTarget(io, targetAudioData);
  }
  return ok;
}

bool DvParseImpl::extractAudio(DataChunk const& chunk, PcmAudioBuf& buf) {
  // Samples that nothing writes afterwards show up as ffff in the dump at the end.
  if (dvParseDbg.on(6)) buf.setAll(0xFFFFFFFF);
  PcmAudioIoState io(chunk, &buf);
  // A first walk only looks for the source pack, as the format must be known before the samples
  // can be placed. A frame without a valid format fails here.
  bool ok = parseTarget(io, targetAauxSource, opParse) && streamDesc.isValid();
  if (ok && streamDesc == buf) {
    shuffle.init(aauxSource, buf.bytesPerSample());
    ok = buf.setNumSamples(shuffle.getFrameSize(), PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc);
    if (ok) {
      // The first walk left the cursor partway into the frame; without this the audio ahead of it
      // would be missed.
      io.parser.reset();
      ok = unshufflePairs(chunk, buf, io);
    }
  } else if (ok) {
    ok = convert(chunk, buf);
  }
  // Counts failed frames too, unlike insertAudio, which counts only those written.
  ++frameCount;
  if (dvParseDbg.on(6)) {
    // Through the message functions, a line of 16 words at a time.
    debugMsg("audio frame data:\n");
    unsigned words = buf.getNumSampleBytes() / 2;
    unsigned char const* p = buf.getBuffer();
    // Sixteen words of a space and four digits take 80 characters, which leaves room for the
    // terminating zero.
    char line[16 * 5 + 2];
    unsigned used = 0;
    for (unsigned i = 0; p && i < words && 2 * i + 2 <= buf.getNumAllocBytes(); ++i) {
      used += static_cast<unsigned>(snprintf(line + used, sizeof line - used, " %04x", dvshuffle_local::get16(p + 2 * i)));
      if (i % 16 == 15) {
        debugMsg("%s\n", line);
        used = 0;
      }
    }
    if (used) debugMsg("%s\n", line);
  }
  return ok;
}

// The frame's audio into the conversion buffer, then through the converter
// into the caller's format.
bool DvParseImpl::convert(DataChunk const& chunk, PcmAudioBuf& buf) {
  // The buffer is kept from frame to frame while the format stays the same. If creation fails the
  // pointer is null, and the next call tries again.
  if (!convBuf || AudioStreamDesc(*convBuf) != streamDesc) {
    if (convBuf) convBuf->release();
    convBuf = PcmAudioBuf::create(streamDesc);
    if (!convBuf) return false;
  }
  shuffle.init(aauxSource, convBuf->bytesPerSample());
  if (!convBuf->setNumSamples(shuffle.getFrameSize(), PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc))
    return false;
  PcmAudioIoState io(chunk, convBuf);
  // extractAudio has already read the source pack, so this fresh state starts with that target
  // reached.
  io.markReached(targetAauxSource);
  // Every pair the frame carries: the conversion may mix all channels.
  if (!unshufflePairs(chunk, *convBuf, io)) return false;
  AudioStreamDesc in(*convBuf);
  AudioOutStreamDesc out(buf);
  // Rebuilt whenever either side's format changes.
  if (!resampler || in != resamplerIn || out != resamplerOut) {
    // While both formats stay the same, one resampler serves successive frames.
    delete resampler;
    resampler = new AudioResampler(in, out);
    resamplerIn = in;
    resamplerOut = out;
    if (dvParseDbg.on(4)) {
      AudioStreamDesc::Description a, b;
      infoMsg("dv: resample %s==>%s\n", in.render(a), out.render(b));
    }
  }
  convBuf->preserve();
  return resampler->process(*convBuf, buf);
}

bool DvParseImpl::insertAudio(DataChunk const& chunk, PcmAudioBuf& buf) {
  DvVideoStandard s = header.getVideoStd();
  unsigned rate = buf.getSampleRate();
  // Frame size 0 is provisional: the pack is set now so that its channel count can be compared
  // below, and the real size follows once it is known.
  aauxSource.set(s, rate, buf.getChannels(), 0, DvAauxSourcePack::firstBlock);
  unsigned most = DvAauxSourcePack::getMaxFrameSize(s, rate);
  // Only whole 16-bit frames laid out as the pack describes them can be
  // placed; anything else would scatter wrong bytes over the frame.
  if (most == 0 || buf.bytesPerSample() != 2 || buf.getChannels() != aauxSource.getChannels() ||
      buf.getEndian() != PcmAudioBuf::getProcEndian())
    return false;
  // Each pair of the buffer goes to a DIF channel of its own: a pair the
  // frame has none for would be lost, so such a buffer is refused.
  unsigned pairs = buf.getChannels() / 2;
  if (pairs > difChannelsIn(chunk)) return false;
  unsigned have = buf.getNumSamples();
  // Samples above the limit wait in the caller's buffer: with 2000 at hand and a limit of 1620,
  // 380 are left for the next frame.
  unsigned count = have < most ? have : most;
  unsigned least = DvAauxSourcePack::getMinFrameSize(s, rate);
  PcmAudioBuf* src = &buf;
  if (count < least) {
    // Too few samples for the pack's size field: silence up to the least.
    if (!padBuf || AudioStreamDesc(*padBuf) != AudioStreamDesc(buf)) {
      if (padBuf) padBuf->release();
      padBuf = PcmAudioBuf::create(AudioStreamDesc(buf));
      if (!padBuf) return false;
    }
    if (!padBuf->setNumSamples(least, PcmAudioBuf::DiscardData, PcmAudioBuf::ForceAlloc)) return false;
    // Clears the whole buffer before the copy, so everything behind the copied samples is silence.
    padBuf->setAll(0);
    unsigned bytes = buf.getNumSampleBytes(count);
    // The sample count may claim more than is allocated; the copy stops at the allocation and the
    // rest stays silent.
    if (bytes > buf.getNumAllocBytes()) bytes = buf.getNumAllocBytes();
    if (bytes) memcpy(padBuf->getBuffer(), buf.getBuffer(), bytes);
    src = padBuf;
    count = least;
  }
  samplesToWrite = count;
  // Has to precede shuffle.init, which takes its frame size from this pack.
  aauxSource.setFrameSize(count);
  shuffle.init(aauxSource, src->bytesPerSample());
  // The packs name the channels written (at 50 Mb/s always the two pairs).
  packChannels = bitrate == bitrate50 ? 4 : pairs > 2 ? 8 : pairs == 2 ? 4 : 2;
  PcmAudioIoState io(chunk, src);
  if (!parseTarget(io, targetAudioData, opInsertAudio)) return false;
  // A failure in a later pair leaves the earlier pairs already written in the frame, while the
  // caller's samples and the frame count stay untouched.
  for (unsigned pair = 1; pair < pairs; ++pair) {
    shuffle.setSection(static_cast<int>(pair));
    if (!contParseTarget(io, targetAudioData)) return false;
  }
  // After padding, count is larger than what the buffer held, so only the real samples are
  // removed: with 1000 present and 1580 written, 1000 go.
  buf.removeSamples(count < have ? count : have);
  ++frameCount;
  return true;
}
