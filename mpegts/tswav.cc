// Transport-stream audio delivered as the bytes of a WAV file: a 44-byte
// header image, then little-endian PCM. MPEG-1 Layer II is decoded through
// the MPEG audio decoder kit, AC-3 is carried as SMPTE 337M bursts in
// 16-bit stereo, SMPTE 302M has its AES3 words turned back into PCM.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "mpegts/mpegaudiokit.h"
#include "mpegts/tsdemuximpl.h"
#include "foundation/messages.h"

namespace tswav_detail {

constexpr unsigned kHeaderSize = 44;
constexpr unsigned kMp2Samples = 1152;
constexpr unsigned kAc3Samples = 1536;
constexpr unsigned kMp2Search = 2048;
// The frames a sound read reads ahead of its decoding.
constexpr uint64_t kMp2Prefetch = 8;
constexpr uint64_t kAc3Prefetch = 8;

void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, unsigned v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

bool mp2Sync(unsigned char const* p) { return p[0] == 0xFF && (p[1] == 0xFC || p[1] == 0xFD); }

// The check word of AC-3 frames: CRC-16 (x^16 + x^15 + x^2 + 1), first bit
// first; over a whole frame after its sync word it comes to 0.
struct Crc16Table {
  uint16_t table[256];
  Crc16Table() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i << 8;
      for (unsigned b = 0; b < 8; ++b) c = (c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1;
      table[i] = static_cast<uint16_t>(c);
    }
  }
};
Crc16Table const kCrc16;

unsigned ac3Crc(unsigned char const* d, unsigned n) {
  unsigned crc = 0;
  for (unsigned i = 0; i < n; ++i) crc = ((crc << 8) ^ kCrc16.table[((crc >> 8) ^ d[i]) & 0xFF]) & 0xFFFF;
  return crc;
}

// The 302M word layouts: coded bytes per pair of samples, PCM bytes they
// give.
struct St302Group {
  unsigned bits;
  unsigned coded;
  unsigned pcm;
};
St302Group const kSt302Groups[3] = {{24, 7, 6}, {20, 6, 6}, {16, 5, 4}};

St302Group const* st302Group(unsigned bits) {
  for (St302Group const& g : kSt302Groups)
    if (g.bits == bits) return &g;
  return nullptr;
}

struct BitReversal {
  unsigned char table[256];
  BitReversal() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = 0;
      for (unsigned b = 0; b < 8; ++b)
        if (i & (1u << b)) r |= 0x80u >> b;
      table[i] = static_cast<unsigned char>(r);
    }
  }
};
BitReversal const kReverse;

inline unsigned rev(unsigned char b) { return kReverse.table[b]; }

void put24(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
}

}  // namespace tswav_detail

// ---- The header image ----------------------------------------------------------------------------------------

void TsDemuxImpl::chn_t::wavHeader(unsigned char out[44]) const {
  using namespace tswav_detail;
  // The delivered sample width: 16 bits for MPEG audio, AC-3 bursts and
  // 16-bit 302M words, 24 bits for 20- and 24-bit 302M words.
  unsigned const bits = fileType == fileTypeAes && bitsPerSample != 16 ? 24 : 16;
  unsigned const chans = channels ? channels : 2;
  unsigned const rate = sampleRate ? sampleRate : 48000;
  unsigned const align = chans * bits / 8;
  memcpy(out, "RIFF\0\0\0\0WAVEfmt ", 16);
  put32(out + 16, 16);
  put16(out + 20, 1);
  put16(out + 22, chans);
  put32(out + 24, rate);
  put32(out + 28, rate * align);
  put16(out + 32, align);
  put16(out + 34, bits);
  memcpy(out + 36, "data\0\0\0\0", 8);
}

bool TsDemuxImpl::chn_t::wavPrefix(unsigned char const header[44], unsigned long long& offset, unsigned& length,
                                   unsigned char*& dest, unsigned& delivered) {
  using tswav_detail::kHeaderSize;
  if (offset < kHeaderSize) {
    unsigned const n = std::min<unsigned>(length, kHeaderSize - static_cast<unsigned>(offset));
    memcpy(dest, header + offset, n);
    dest += n;
    length -= n;
    delivered += n;
    offset = 0;
  } else {
    offset -= kHeaderSize;
  }
  if (length > 0 && leftoverLength != 0 && offset >= leftoverOffset &&
      offset - leftoverOffset < leftoverLength - leftoverPos) {
    unsigned const index = leftoverPos + static_cast<unsigned>(offset - leftoverOffset);
    unsigned const n = std::min(length, leftoverLength - index);
    memcpy(dest, pcmUnit() + index, n);
    leftoverPos = index + n;
    leftoverOffset = offset + n;
    if (leftoverPos >= leftoverLength) leftoverLength = leftoverPos = 0;
    dest += n;
    length -= n;
    delivered += n;
    offset += n;
  }
  return length > 0;
}

unsigned TsDemuxImpl::chn_t::takeUnit(uint64_t pcmOffset, uint64_t unitStart, unsigned unitLength, unsigned length,
                                      unsigned char* dest) {
  unsigned const index = static_cast<unsigned>(pcmOffset - unitStart);
  if (index >= unitLength) return 0;
  unsigned const n = std::min(length, unitLength - index);
  memcpy(dest, pcmUnit() + index, n);
  leftoverLength = unitLength;
  leftoverPos = index + n;
  leftoverOffset = pcmOffset + n;
  if (leftoverPos >= leftoverLength) leftoverLength = leftoverPos = 0;
  return n;
}

// ---- MPEG-1 Layer II -----------------------------------------------------------------------------------------

mp2DecodeCtx_t::~mp2DecodeCtx_t() {
  if (!stream) return;
  stream->done(stream, 0);
  stream->free(stream);
  stream = nullptr;
}

void mp2DecodeCtx_t::reset() {
  // The stream starts afresh and keeps what it made once (its handle and
  // tables), which costs less than a new one.
  if (stream) stream->auxInfo(stream, 0, kMpegKitReset, nullptr, 0);
}

unsigned mp2DecodeCtx_t::decodeFrame(unsigned char* frame, unsigned frameLength, unsigned char* pcm,
                                     unsigned pcmLength) {
  if (!stream) {
    stream = open_MPEGin_Audio_stream_ex(nullptr, nullptr, nullptr);
    if (!stream) return 0;
    stream->auxInfo(stream, 0, kMpegKitReset, nullptr, 0);
    if (stream->copyBytes(stream, frame, frameLength) != frameLength) return 0;
    if (stream->auxInfo(stream, 0, kMpegKitCheck, nullptr, 0) != 0) return 0;
  }
  MpegKitOutputArea area{reinterpret_cast<uintptr_t>(pcm), pcmLength};
  if (stream->auxInfo(stream, 0, kMpegKitOutput, &area, sizeof area) & kMpegKitFailed) return 0;
  return stream->copyBytes(stream, frame, frameLength) == frameLength ? frameLength : 0;
}

unsigned TsDemuxImpl::chn_t::frameHeaderLength(unsigned char const* h, unsigned n) const {
  return fileType == fileTypeAc3 ? TsDemuxImpl::ac3FrameLength(h, n) : TsDemuxImpl::mp2FrameLength(h, n);
}

bool TsDemuxImpl::chn_t::mp2Start() {
  using namespace tswav_detail;
  if (!mp2Frames.empty()) return true;
  // The first frame header in the stream's first bytes; the table parse may
  // have read none (a PES without data alignment).
  ensureWork(kMp2Search);
  unsigned char* w = workBuffer.get();
  unsigned const n = readRaw(0, kMp2Search, w);
  for (unsigned p = 0; p + 6 <= n || (p + 4 <= n && fileType != fileTypeAc3); ++p) {
    if (frameHeaderLength(w + p, n - p) == 0) continue;
    if (bitRate == 0 && fileType == fileTypeMp2) TsDemuxImpl::parseMp2Essence(w + p, n - p, this);
    mp2Frames.push_back(p);
    return true;
  }
  return false;
}

bool TsDemuxImpl::chn_t::frameDamaged(uint64_t f) const {
  auto it = damagedFrames.upper_bound(f);
  if (it == damagedFrames.begin()) return false;
  --it;
  return f < it->second;
}

uint64_t TsDemuxImpl::chn_t::frameRunStart(uint64_t f) const {
  auto it = damagedFrames.upper_bound(f);
  if (it == damagedFrames.begin()) return 0;
  --it;
  return it->second;
}

void TsDemuxImpl::chn_t::markDamaged(uint64_t first, uint64_t end) {
  if (end <= first) return;
  // Runs found by the walk follow one another; a frame the decoder refused
  // may fall anywhere: it joins the runs it touches.
  auto it = damagedFrames.upper_bound(first);
  if (it != damagedFrames.begin() && std::prev(it)->second >= first) {
    --it;
    first = it->first;
    end = std::max(end, it->second);
    it = damagedFrames.erase(it);
  }
  while (it != damagedFrames.end() && it->first <= end) {
    end = std::max(end, it->second);
    it = damagedFrames.erase(it);
  }
  damagedFrames.emplace(first, end);
}

uint64_t TsDemuxImpl::chn_t::findConfirmedFrame(uint64_t from) {
  using namespace tswav_detail;
  ensureWork(kMp2Search);
  unsigned char* w = workBuffer.get();
  unsigned char next[6];
  for (;;) {
    unsigned const m = readRaw(from, kMp2Search, w);
    if (m < 6) return kNone;
    for (unsigned p = 0; p + 6 <= m; ++p) {
      unsigned const n = frameHeaderLength(w + p, m - p);
      if (n == 0) continue;
      // A header pattern inside a frame's data is no frame: the header its
      // length points at says so, or the stream ends there.
      uint64_t const after = from + p + n;
      unsigned const got = p + n + 6 <= m ? 6 : readRaw(after, 6, next);
      unsigned char const* h = p + n + 6 <= m ? w + p + n : next;
      if (got < 6 || frameHeaderLength(h, got) != 0) return from + p;
    }
    from += m - 5;
  }
}

bool TsDemuxImpl::chn_t::resumeAfterDamage() {
  uint64_t const at = mp2Frames.back();
  if (mp2Frames.size() < 2) {
    uint64_t const found = findConfirmedFrame(at + 1);
    if (found == kNone) return false;
    mp2Frames.back() = found;
    return true;
  }
  uint64_t const prev = mp2Frames[mp2Frames.size() - 2];
  uint64_t const found = findConfirmedFrame(prev + 1);
  if (found == kNone) return false;
  // The frames the bytes from prev to found held: whole ones when they
  // fill it to a byte (a header damaged in place), else as many as the
  // bytes there, at least partly, stood for (bytes lost). The mean frame
  // length counts the padding bytes of MPEG audio at 44.1 kHz.
  double const mean = fileType == fileTypeMp2 && bitRate != 0 && sampleRate != 0 ? 144.0 * bitRate / sampleRate
                     : frameSize != 0                                             ? static_cast<double>(frameSize)
                                                                                  : static_cast<double>(at - prev);
  double const span = static_cast<double>(found - prev);
  uint64_t const whole = static_cast<uint64_t>(span / mean + 0.5);
  bool const inPlace = found > at && whole >= 2 && std::fabs(span - static_cast<double>(whole) * mean) <= 1.0;
  uint64_t const frames =
      inPlace ? whole : std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(span / mean - 1e-9)));
  uint64_t const first = mp2Frames.size() - 2;
  // The frame at prev keeps its bytes when it is whole; the frames after
  // it are given places between that nothing decodes from.
  mp2Frames.pop_back();
  uint64_t const from = inPlace ? at : prev;
  if (inPlace) mp2Frames.push_back(at);
  uint64_t const placed = inPlace ? frames - 1 : frames;
  for (uint64_t i = 1; i < placed; ++i) mp2Frames.push_back(from + (found - from) * i / placed);
  mp2Frames.push_back(found);
  markDamaged(inPlace ? first + 1 : first, first + frames);
  tsParseMsg("%s: %s on pid %d resumes at coded byte %llu after %llu bytes that were to hold %llu frames\n",
             parent.path(), fileType == fileTypeAc3 ? "AC-3" : "MPEG audio", pid,
             static_cast<unsigned long long>(found), static_cast<unsigned long long>(found - prev),
             static_cast<unsigned long long>(frames));
  return true;
}

void TsDemuxImpl::chn_t::prefetchFrames(uint64_t first, uint64_t last) {
  uint64_t from = 0, to = 0;
  unsigned n = 0, m = 0;
  if (mp2Frame(first, from, n) && mp2Frame(last, to, m)) prefetchPlaced(from, to + m - from);
}

bool TsDemuxImpl::chn_t::mp2Frame(uint64_t k, uint64_t& offset, unsigned& length) {
  using namespace tswav_detail;
  if (!mp2Start()) return false;
  // Frame k ends where frame k + 1 starts, and is whole when a header
  // stands where its length places the next: walk the headers until the one
  // after frame k + 1 is known. A place where no header is found is
  // searched for the next one (a damaged or cut PES).
  unsigned char h[6];
  // A walk that met the end of the stream goes on once the file holds
  // more (a file still being written).
  if (mp2FramesEnded && mp2Frames.size() <= k + 2 && readRaw(mp2EndedAt, 1, h) == 1) mp2FramesEnded = false;
  // Far beyond the frames found (tsJumpKiB), in a stream whose frames so
  // far have one size and a whole number of ticks each: frame k sits where
  // that size places it, as a landing of the coded stream places it, when the
  // headers of frame k and of the one before (the decoder's priming) say
  // so; the frames between are not walked.
  uint64_t unitBytes = 0, unitTicks = 0;
  if (!mp2FramesEnded && k >= mp2Frames.size() && fixedRate(unitBytes, unitTicks) &&
      (k - mp2Frames.size()) * unitBytes > (static_cast<uint64_t>(std::max(tsJumpKiB.get(), 1u)) << 10) &&
      mp2Frames.back() - mp2Frames.front() == (mp2Frames.size() - 1) * unitBytes) {
    uint64_t const at = mp2Frames.front() + k * unitBytes;
    unsigned char before[6];
    if (readRaw(at, 6, h) == 6 && frameHeaderLength(h, 6) == unitBytes &&
        readRaw(at - unitBytes, 6, before) == 6 && frameHeaderLength(before, 6) == unitBytes) {
      for (uint64_t j = mp2Frames.size(); j <= k; ++j) mp2Frames.push_back(mp2Frames.front() + j * unitBytes);
    }
  }
  while (mp2Frames.size() <= k + 2 && !mp2FramesEnded) {
    uint64_t const at = mp2Frames.back();
    unsigned const got = readRaw(at, 6, h);
    unsigned const n = got >= 4 ? frameHeaderLength(h, got) : 0;
    if (n != 0) {
      mp2Frames.push_back(at + n);
      continue;
    }
    if (got < 4 || !resumeAfterDamage()) {
      mp2FramesEnded = true;
      mp2EndedAt = std::max(walk.end, placedEnd());
      break;
    }
  }
  if (k + 1 >= mp2Frames.size()) return false;
  offset = mp2Frames[k];
  uint64_t const span = mp2Frames[k + 1] - offset;
  if (span > kPcmBlock) return false;
  length = static_cast<unsigned>(span);
  return true;
}

bool TsDemuxImpl::chn_t::feedMp2(Mp2Decoder& d, uint64_t from, uint64_t to) {
  using namespace tswav_detail;
  unsigned char* w = workBuffer.get();
  unsigned char scratch[kPcmBlock];
  unsigned const unit = channels * (bitsPerSample / 8) * kMp2Samples;
  for (uint64_t f = from; f < to; ++f) {
    uint64_t at = 0;
    unsigned n = 0;
    bool const there = mp2Frame(f, at, n) && readRaw(at, n, w) >= n;
    if (!there || d.ctx.decodeFrame(w, n, scratch, unit) != n) {
      // A frame that is there and does not decode is damage: the frames
      // after it start a run of their own.
      if (there) markDamaged(f, f + 1);
      d.ctx.reset();
      d.next = kNone;
      d.fed = 0;
      return false;
    }
    ++d.fed;
    ++mp2PrimeFrames;
  }
  return true;
}

// Whatever it does to a decoder is recorded in its next frame: the caller
// may stop before decoding frame k, and the next read, maybe another
// reader's, must not take a primed decoder for one that is ready for its
// own frame.
TsDemuxImpl::chn_t::Mp2Decoder* TsDemuxImpl::chn_t::mp2DecoderFor(uint64_t k) {
  // A frame found refused while priming moves the start of k's run: the
  // pick is made again (a few times at most; each finds one more).
  for (int tries = 0; tries < 8; ++tries) {
    uint64_t feed = 0;
    bool fresh = false;
    Mp2Decoder* best = mp2Pick(k, feed, fresh);
    best->used = ++mp2Uses;
    // A decoder taken afresh for the first frame of a run is fed nothing,
    // but it is still started afresh: it may hold another place's state.
    if (feed == 0 && !fresh) return best;
    if (fresh) {
      best->ctx.reset();
      best->fed = 0;
    }
    best->next = kNone;
    uint64_t const raw = skipFrames + k;
    if (feedMp2(*best, raw - feed, raw)) {
      best->next = k;
      return best;
    }
    if (!frameDamaged(raw - 1) && frameRunStart(raw) <= raw - feed) return nullptr;
  }
  return nullptr;
}

TsDemuxImpl::chn_t::Mp2Decoder* TsDemuxImpl::chn_t::mp2Pick(uint64_t k, uint64_t& bestFeed, bool& bestAfresh) {
  uint64_t const raw = skipFrames + k;
  for (Mp2Decoder& d : mp2Decoders) {
    if (d.next == k) {
      bestFeed = 0;
      bestAfresh = false;
      return &d;
    }
  }
  // A decoder started afresh is fed as many frames before raw frame r as
  // bring its count to r modulo the phases (at least the one before r, at
  // most all from the first of r's run of whole frames: the stream's
  // first, or the first after damage); one whose count is known is fed the
  // frames before r that bring its count there. The fewest frames win,
  // then the decoder used longest ago, so that the others keep their
  // counts for reads elsewhere.
  uint64_t const rel = raw - frameRunStart(raw);
  uint64_t const phase = rel % kMp2Phases;
  uint64_t const afresh = rel < kMp2Phases ? rel : phase == 0 ? kMp2Phases : phase;
  Mp2Decoder* best = nullptr;
  bestFeed = kNone;
  bestAfresh = true;
  for (Mp2Decoder& d : mp2Decoders) {
    uint64_t feed = afresh;
    bool fresh = true;
    if (d.next != kNone) {
      uint64_t j = (phase + kMp2Phases - d.fed % kMp2Phases) % kMp2Phases;
      if (j == 0) j = kMp2Phases;
      if (j <= rel && j <= feed) {
        feed = j;
        fresh = false;
      }
    }
    if (!best || feed < bestFeed || (feed == bestFeed && d.used < best->used)) {
      best = &d;
      bestFeed = feed;
      bestAfresh = fresh;
    }
  }
  return best;
}

void TsDemuxImpl::chn_t::noteDamage(uint64_t at) {
  if (damageLogged) return;
  damageLogged = true;
  char const* what = fileType == fileTypeAc3 ? "AC-3 audio" : fileType == fileTypeAes ? "SMPTE 302M audio" : "MPEG audio";
  debugMsg("%s: %s on pid %d is damaged near coded byte %llu: its damaged frames are delivered as silence "
           "(further damage is not logged)\n",
           parent.path(), what, pid, static_cast<unsigned long long>(at));
}

unsigned TsDemuxImpl::chn_t::readMp2AsWav(unsigned long long offset, unsigned length, unsigned char* dest) {
  using namespace tswav_detail;
  if (!mp2Start() || bitRate == 0 || channels == 0) {
    // The stream is no MPEG-1 Layer II this reader decodes: said quietly,
    // the media object names it in its result.
    tsParseMsg("%s: not supported: %s on pid %d\n", parent.path(), unsupported ? unsupported : "MPEG audio", pid);
    return 0;
  }
  unsigned char header[kHeaderSize];
  wavHeader(header);
  unsigned delivered = 0;
  if (!wavPrefix(header, offset, length, dest, delivered)) return delivered;
  unsigned const unit = channels * (bitsPerSample / 8) * kMp2Samples;
  if (unit > kPcmBlock) return delivered;
  // Frames are found by their headers (at 44.1 kHz their lengths differ by
  // the padding byte); the stream's delivered frame k is coded frame
  // skipFrames + k.
  uint64_t k = offset / unit;
  ensureWork(kPcmBlock);
  {
    // The coded bytes of the frames the read decodes (those that prime
    // the decoder, and a few of its own), read together.
    uint64_t feed = 0;
    bool fresh = false;
    mp2Pick(k, feed, fresh);
    uint64_t const last = std::min<uint64_t>((offset + length - 1) / unit, k + kMp2Prefetch);
    prefetchFrames(skipFrames + k - feed, skipFrames + last);
  }
  while (length > 0) {
    uint64_t at = 0;
    unsigned n = 0;
    uint64_t const raw = skipFrames + k;
    if (!mp2Frame(raw, at, n)) break;
    unsigned char* w = workBuffer.get();
    Mp2Decoder* d = frameDamaged(raw) ? nullptr : mp2DecoderFor(k);
    if (!frameDamaged(raw) && (!d || readRaw(at, n, w) < n)) break;
    // The unit is decoded over: what an earlier read left of it is gone.
    leftoverLength = leftoverPos = 0;
    if (d && d->ctx.decodeFrame(w, n, pcmUnit(), unit) != n) {
      markDamaged(raw, raw + 1);
      d = nullptr;
    }
    if (d) {
      d->next = k + 1;
      ++d->fed;
    } else {
      // A damaged frame, or one the decoder refuses, is a frame of
      // silence: the sound goes on in time. The frames after it are
      // decoded as a stream that starts there; a decoder that was ready
      // for this frame is ready for the next so.
      memset(pcmUnit(), 0, unit);
      noteDamage(at);
      for (Mp2Decoder& r : mp2Decoders) {
        if (r.next != k) continue;
        r.ctx.reset();
        r.fed = 0;
        r.next = k + 1;
      }
    }
    unsigned const got = takeUnit(offset, k * unit, unit, length, dest);
    dest += got;
    length -= got;
    offset += got;
    delivered += got;
    ++k;
  }
  return delivered;
}

// ---- AC-3 as SMPTE 337M bursts -------------------------------------------------------------------------------

unsigned TsDemuxImpl::chn_t::readAc3AsWav(unsigned long long offset, unsigned length, unsigned char* dest) {
  using namespace tswav_detail;
  if (frameSize == 0 || frameSize + 8 > kPcmBlock || channels == 0) {
    tsParseMsg("%s: not supported: %s on pid %d\n", parent.path(), unsupported ? unsupported : "AC-3 audio", pid);
    return 0;
  }
  unsigned char header[kHeaderSize];
  wavHeader(header);
  unsigned delivered = 0;
  if (!wavPrefix(header, offset, length, dest, delivered)) return delivered;
  unsigned const unit = channels * (bitsPerSample / 8) * kAc3Samples;
  if (!mp2Start() || unit > kPcmBlock) return delivered;
  // Frames are found by their sync words and lengths, so that a frame
  // after bytes lost starts its own burst; burst k is coded frame
  // skipFrames + k.
  uint64_t k = offset / unit;
  ensureWork(std::max(frameSize + 1, kMp2Search));
  {
    // The read's frames (a few of them) read together.
    uint64_t const last = std::min<uint64_t>((offset + length - 1) / unit, k + kAc3Prefetch);
    prefetchFrames(skipFrames + k, skipFrames + last);
  }
  while (length > 0) {
    uint64_t at = 0;
    unsigned n = 0;
    uint64_t const raw = skipFrames + k;
    if (!mp2Frame(raw, at, n)) break;
    unsigned char* w = workBuffer.get();
    bool whole = false;
    if (!frameDamaged(raw)) {
      if (n + 8 > kPcmBlock || readRaw(at, n, w) < n) break;
      // A burst carries a whole frame: its own length, and its check
      // word right (bytes lost or changed inside fail it).
      whole = TsDemuxImpl::ac3FrameLength(w, n) == n && ac3Crc(w + 2, n - 2) == 0;
      if (!whole) markDamaged(raw, raw + 1);
    }
    unsigned char* const burst = pcmUnit();
    memset(burst, 0, unit);
    if (whole) {
      // The burst as 16-bit little-endian words, as IEC 61937 and SMPTE
      // 337M data sit in PCM: Pa F872, Pb 4E1F, Pc 1 (AC-3), Pd the length
      // in bits, then the frame's bytes pairwise swapped.
      put16(burst, 0xF872);
      put16(burst + 2, 0x4E1F);
      put16(burst + 4, 0x0001);
      put16(burst + 6, (n * 8) & 0xFFFF);
      w[n] = 0;
      for (unsigned i = 0; i < n; i += 2) {
        burst[8 + i] = w[i + 1];
        burst[8 + i + 1] = w[i];
      }
    } else {
      // A damaged frame is no burst: its time is silence.
      noteDamage(at);
    }
    leftoverLength = leftoverPos = 0;
    unsigned const got = takeUnit(offset, k * unit, unit, length, dest);
    dest += got;
    length -= got;
    offset += got;
    delivered += got;
    ++k;
  }
  return delivered;
}

// ---- SMPTE 302M ----------------------------------------------------------------------------------------------

unsigned TsDemuxImpl::chn_t::decodeSt302(unsigned char const* d, unsigned length, unsigned char* dest, unsigned bits) {
  using namespace tswav_detail;
  unsigned out = 0;
  switch (bits) {
    case 24:
      for (; length >= 7; length -= 7, d += 7) {
        unsigned const a = rev(d[0]) | rev(d[1]) << 8 | rev(d[2]) << 16;
        unsigned const b = rev(d[3] & 0x0F) >> 4 | rev(d[4]) << 4 | rev(d[5]) << 12 | rev(d[6] & 0xF0) << 20;
        put24(dest + out, a);
        put24(dest + out + 3, b);
        out += 6;
      }
      break;
    case 20:
      for (; length >= 6; length -= 6, d += 6) {
        unsigned const a = rev(d[2] & 0xF0) << 20 | rev(d[1]) << 12 | rev(d[0]) << 4;
        unsigned const b = rev(d[5] & 0xF0) << 20 | rev(d[4]) << 12 | rev(d[3]) << 4;
        put24(dest + out, a);
        put24(dest + out + 3, b);
        out += 6;
      }
      break;
    case 16:
      for (; length >= 5; length -= 5, d += 5) {
        unsigned const a = rev(d[1]) << 8 | rev(d[0]);
        unsigned const b = rev(d[4] & 0xF0) << 12 | rev(d[3]) << 4 | rev(d[2]) >> 4;
        put16(dest + out, a);
        put16(dest + out + 2, b);
        out += 4;
      }
      break;
    default:
      break;
  }
  return out;
}

unsigned TsDemuxImpl::chn_t::readAes3AsWav(unsigned long long offset, unsigned length, unsigned char* dest) {
  using namespace tswav_detail;
  if (bitsPerSample == 0) return 0;
  St302Group const* g = st302Group(bitsPerSample);
  if (!g) return 0;
  unsigned char header[kHeaderSize];
  wavHeader(header);
  unsigned delivered = 0;
  if (!wavPrefix(header, offset, length, dest, delivered)) return delivered;
  // Decode whole groups from the one that holds the PCM offset, so that a
  // request at any offset and of any size lines up with the coded words.
  uint64_t const first = offset / g->pcm;
  unsigned const skip = static_cast<unsigned>(offset % g->pcm);
  uint64_t const groups = (static_cast<uint64_t>(skip) + length + g->pcm - 1) / g->pcm;
  if (groups * g->coded > 0xFFFFFFFFull) return delivered;
  unsigned const coded = static_cast<unsigned>(groups * g->coded);
  ensureWork(coded);
  unsigned const n = readRaw(skipBytes + first * g->coded, coded, workBuffer.get());
  // A PES that lost bytes before the words read would shift them: the
  // read goes by the PES times instead.
  uint64_t const frameBytes = static_cast<uint64_t>(g->coded) * std::max(channels / 2, 1u);
  if (!st302InTime(skipBytes + first * g->coded, skipBytes + first * g->coded + n, frameBytes))
    return delivered + readAes3InTime(offset, length, dest, g->coded, g->pcm);
  std::vector<unsigned char> pcm(static_cast<size_t>(groups) * g->pcm);
  unsigned const written = decodeSt302(workBuffer.get(), n, pcm.data());
  if (written <= skip) return delivered;
  unsigned const take = std::min(length, written - skip);
  memcpy(dest, pcm.data() + skip, take);
  // The rest of the last group stays for the next read.
  unsigned const end = skip + take;
  if (end % g->pcm != 0 && end < written) {
    unsigned const groupStart = end - end % g->pcm;
    memcpy(pcmUnit(), pcm.data() + groupStart, g->pcm);
    leftoverLength = g->pcm;
    leftoverPos = end - groupStart;
    leftoverOffset = offset + take;
  }
  return delivered + take;
}

// ---- SMPTE 302M after bytes lost --------------------------------------------------------------------------------

namespace tswav_detail {

// The place in an undamaged stream of the data of a PES of time t, when
// the stream's first PES (stream offset 0) has time t0; kNone before it.
uint64_t timedPlace(uint64_t t, uint64_t t0, uint64_t frameBytes) {
  if (t == TsDemuxImpl::kNone || t < t0) return TsDemuxImpl::kNone;
  return (t - t0) * 48000 / 90000 * frameBytes;
}

// How far a PES start may lie from the place its time gives (the time's
// rounding to ticks) and still be taken as in time.
bool nearPlace(uint64_t at, uint64_t timed, uint64_t frameBytes) {
  return (at > timed ? at - timed : timed - at) < frameBytes;
}

using Places = TsDemuxImpl::chn_t::Places;

// The time of the stream's first PES, the measure of every place: kNone
// when the places do not begin with it.
uint64_t firstPesTime(Places const& places) {
  if (places.empty() || places.front().streamOffset != 0) return TsDemuxImpl::kNone;
  return places.front().time;
}

// The first place that starts past stream offset o.
Places::const_iterator placeAfter(Places const& places, uint64_t o) {
  return std::upper_bound(places.begin(), places.end(), o,
                          [](uint64_t v, TsDemuxImpl::chn_t::PacketPlace const& p) { return v < p.streamOffset; });
}

}  // namespace tswav_detail

bool TsDemuxImpl::chn_t::st302InTime(uint64_t from, uint64_t to, uint64_t frameBytes) {
  using namespace tswav_detail;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(parent.placesLock);
  uint64_t const t0 = firstPesTime(packetPlaces);
  if (t0 == kNone) return true;
  auto it = placeAfter(packetPlaces, from);
  // From the PES start at or before from (a bounded look back) to the last
  // before to.
  for (unsigned back = 0; it != packetPlaces.begin() && back < 256; ++back) {
    --it;
    if (it->time != kNone) break;
  }
  for (; it != packetPlaces.end() && it->streamOffset < to; ++it) {
    if (it->time == kNone) continue;
    uint64_t const timed = timedPlace(it->time, t0, frameBytes);
    // A timeline that is not the stream's first (a later start, a join) is
    // no measure: the words are read as they come.
    if (timed == kNone || it->streamOffset > timed + frameBytes) return true;
    if (!nearPlace(it->streamOffset, timed, frameBytes)) return false;
  }
  return true;
}

bool TsDemuxImpl::chn_t::st302Pes(uint64_t timed, uint64_t frameBytes, St302Pes& pes) {
  using namespace tswav_detail;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(parent.placesLock);
  uint64_t const t0 = firstPesTime(packetPlaces);
  if (t0 == kNone) return false;
  // Bytes lost put a PES before its timed place, never after it: the one
  // looked for starts at or before the timed offset.
  auto it = placeAfter(packetPlaces, timed);
  auto found = packetPlaces.cend();
  uint64_t foundTimed = kNone;
  while (it != packetPlaces.begin()) {
    --it;
    if (it->time == kNone) continue;
    uint64_t const t = timedPlace(it->time, t0, frameBytes);
    if (t == kNone) return false;
    if (t <= timed) {
      found = it;
      foundTimed = t;
      break;
    }
  }
  if (found == packetPlaces.cend()) return false;
  pes.at = found->streamOffset;
  pes.timed = foundTimed;
  pes.nextAt = pes.nextTimed = kNone;
  for (auto next = std::next(found); next != packetPlaces.end(); ++next) {
    if (next->time == kNone) continue;
    uint64_t const t = timedPlace(next->time, t0, frameBytes);
    if (t == kNone || t <= foundTimed) return false;
    pes.nextAt = next->streamOffset;
    pes.nextTimed = t;
    break;
  }
  return true;
}

unsigned TsDemuxImpl::chn_t::readAes3InTime(unsigned long long offset, unsigned length, unsigned char* dest,
                                            unsigned coded, unsigned pcm) {
  using namespace tswav_detail;
  unsigned const pairs = std::max(channels / 2, 1u);
  uint64_t const frameBytes = static_cast<uint64_t>(coded) * pairs;
  uint64_t const framePcm = static_cast<uint64_t>(pcm) * pairs;
  leftoverLength = leftoverPos = 0;
  unsigned out = 0;
  std::vector<unsigned char> decoded;
  while (length > 0) {
    uint64_t const frame = offset / framePcm;
    unsigned const skip = static_cast<unsigned>(offset % framePcm);
    uint64_t const timed = skipBytes + frame * frameBytes;
    St302Pes pes;
    if (!st302Pes(timed, frameBytes, pes)) break;
    // The sample frames of this PES from the read's on.
    uint64_t const framesLeft = pes.nextTimed != kNone ? (pes.nextTimed - timed) / frameBytes : kNone;
    if (framesLeft == 0) break;
    uint64_t const room = framesLeft == kNone ? kNone : framesLeft * framePcm - skip;
    unsigned const want = static_cast<unsigned>(std::min<uint64_t>(length, room));
    bool const whole = pes.nextAt == kNone || nearPlace(pes.nextAt - pes.at, pes.nextTimed - pes.timed, frameBytes);
    unsigned got = want;
    if (!whole) {
      // Which of its words were lost is not known: the PES is silence.
      memset(dest, 0, want);
      noteDamage(pes.at);
    } else {
      uint64_t const frames = (static_cast<uint64_t>(skip) + want + framePcm - 1) / framePcm;
      unsigned const bytes = static_cast<unsigned>(frames * frameBytes);
      ensureWork(bytes);
      unsigned const n = readRaw(pes.at + (timed - pes.timed), bytes, workBuffer.get());
      decoded.resize(static_cast<size_t>(frames * framePcm));
      unsigned const written = decodeSt302(workBuffer.get(), n, decoded.data());
      got = written > skip ? std::min(want, written - skip) : 0;
      memcpy(dest, decoded.data() + skip, got);
    }
    dest += got;
    length -= got;
    offset += got;
    out += got;
    if (got < want) break;
  }
  return out;
}
