// Transport-stream channels: one elementary stream delivered as a byte
// stream readable at any offset, from a buffer of packets read from the
// file, with a cursor, bookmarks for seeks both ways, landings for far
// forward jumps in fixed-rate audio, a one-read cache and frame-rate
// measurement.
#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "mpegts/tsdemuximpl.h"
#include "fileio/basicfileio.h"

DebuggerOn tsJumpKiB("tsJumpKiB", 256, DebuggerTypes::Init());

namespace tschannel_detail {

constexpr long kAes3Header = 4;
// A read more than this (in stream bytes) beyond the cursor and every
// bookmark tries a landing before walking.
uint64_t landDistance() { return static_cast<uint64_t>(std::max(tsJumpKiB.get(), 1u)) << 10; }
// A landing's probes read this many packets at a time, at most
// kProbeScanPackets from where each starts, and stop when the stretch left
// is no longer than the landing distance, which is read from its start.
constexpr unsigned kProbePackets = 32;
constexpr unsigned kProbeScanPackets = 65536;
constexpr unsigned kMaxProbes = 64;
// Where between the cursor and a landing the times are checked, and how
// far the pace of the times there may stray from the stretch's.
constexpr double kCheckPoints[] = {0.3, 0.55, 0.8, 0.93};
constexpr double kPaceRange = 3.0;
constexpr uint64_t kWrap = 1ull << 33;

// The ticks from start to t on the 33-bit clock; kNone when t lies before
// start (by more than half the clock).
uint64_t after(uint64_t t, uint64_t start) {
  uint64_t const d = (t - start) & (kWrap - 1);
  return d < kWrap / 2 ? d : TsDemuxImpl::kNone;
}

}  // namespace tschannel_detail

TsDemuxImpl::chn_t::chn_t(TsDemuxImpl& parent) : parent(parent) {}

TsDemuxImpl::chn_t::~chn_t() = default;

unsigned TsDemuxImpl::chn_t::read(unsigned long long offset, unsigned length, unsigned char* dest) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(lock);
  if (!dest || length == 0) return 0;
  switch (fileType) {
    case fileTypeAc3:
      return readAc3AsWav(offset, length, dest);
    case fileTypeAes:
      return readAes3AsWav(offset, length, dest);
    case fileTypeMp2:
      return parent.decodeMp2 ? readMp2AsWav(offset, length, dest) : readRaw(offset, length, dest);
    default:
      // AVC is delivered as it is carried: the AVC reader takes start codes
      // of three bytes as well as four.
      return readRaw(offset, length, dest);
  }
}

bool TsDemuxImpl::chn_t::wholePacketLeft() const {
  return demuxBuffer && packetOffset >= bufferOffset && packetOffset + kTsPacket <= bufferOffset + demuxLength;
}

bool TsDemuxImpl::chn_t::fillDemuxBuffer() {
  unsigned const packetSize = parent.packetSize;
  if (packetSize == 0 || !parent.file.get()) return false;
  if (!demuxBuffer) {
    demuxBuffer.reset(new unsigned char[static_cast<size_t>(packetSize) * kFirstFillPackets]);
    demuxCapacity = packetSize * kFirstFillPackets;
    demuxLength = 0;
    rewind(0);
  }
  if (wholePacketLeft()) return true;
  // Small fills after a jump, so that a read anywhere costs little; larger
  // ones as reading goes on.
  unsigned want = packetSize * fillPackets;
  fillPackets = std::min(fillPackets * 2, kBufferPackets);
  // No larger than the file as last measured holds from here (and a
  // first fill more, for a file that grows): a short file never makes
  // the buffer of a long one. A larger file is read on by the next fills.
  uint64_t const known = parent.getFileSize();
  uint64_t const left = known > packetOffset ? known - packetOffset : 0;
  uint64_t const bound = (left + packetSize - 1) / packetSize * packetSize + packetSize * kFirstFillPackets;
  if (bound < want) want = static_cast<unsigned>(bound);
  // The buffer grows with the fills (each fill replaces what it held), so a
  // short stream, or one only read near its start, never pays for the
  // largest fill.
  if (want > demuxCapacity) {
    demuxBuffer.reset(new unsigned char[want]);
    demuxCapacity = want;
  }
  long const got = parent.readAt(packetOffset, demuxBuffer.get(), want);
  ++fills;
  bufferOffset = packetOffset;
  demuxLength = got > 0 ? static_cast<uint32_t>(got) : 0;
  payloadPos = nullptr;
  if (demuxLength >= kTsPacket) parent.notePlaces(bufferOffset, demuxBuffer.get(), demuxLength);
  return demuxLength >= kTsPacket;
}

void TsDemuxImpl::chn_t::measureRate(uint64_t delta) {
  uint64_t const r = 90000000ull / delta;
  if (r >= 59900 && r <= 59999) {
    rateNum = 60000;
    rateDen = 1001;
  } else if (r >= 29901 && r <= 29999) {
    rateNum = 30000;
    rateDen = 1001;
  } else if (r >= 23900 && r <= 23999) {
    rateNum = 24000;
    rateDen = 1001;
  } else {
    rateNum = static_cast<uint32_t>(std::min<uint64_t>(90000 / delta, 0xFFFFFFFFu));
    rateDen = 1;
  }
}

unsigned TsDemuxImpl::chn_t::readPacket(unsigned max, unsigned char* dest) {
  using tschannel_detail::kAes3Header;
  if (!(payloadPos && payloadPos < payloadEnd)) {
    payloadPos = nullptr;
    for (;;) {
      if (!wholePacketLeft()) return 0;
      unsigned char* at = demuxBuffer.get() + (packetOffset - bufferOffset);
      // Mostly on the grid: the sync byte where the last packet ended.
      unsigned char* start = *at == 0x47 ? at : parent.syncPacket(at, bufferEnd());
      if (start && start + kTsPacket > bufferEnd()) {
        // The packet runs past the held bytes: the next fill starts at it.
        packetOffset = bufferOffset + static_cast<uint64_t>(start - demuxBuffer.get());
        return 0;
      }
      if (!start) {
        // No packet here: passed over one packet length at a time.
        packetOffset += parent.packetSize;
        return 0;
      }
      uint64_t const here = bufferOffset + static_cast<uint64_t>(start - demuxBuffer.get());
      packetOffset = here + parent.packetSize;
      ++packetsRead;
      // Most packets are another stream's: told by their PID alone.
      if ((static_cast<unsigned>(start[1] & 0x1F) << 8 | start[2]) != pid) continue;
      // A packet with no payload, or with an adaptation field that fills
      // it, delivers nothing.
      unsigned char const* const payload = payloadOf(start);
      if (!payload) continue;
      unsigned char const* const end = start + kTsPacket;
      // Any packet of the stream will do: one that continues a PES is
      // taken whole from its payload, as the cursor takes it.
      markPacket(here);
      bool const placed = kind == kindAudio && !cursorLanded && packetPlaces.size() < kMaxPacketPlaces;
      uint64_t placedTime = kNone;
      payloadPos = payload;
      if (start[1] & 0x40) {
        TsPacket unit;
        unit.unitStart = 1;
        unit.payload = payload;
        unit.payloadLength = static_cast<uint32_t>(end - payload);
        TsPesHeader pes;
        if (parent.parsePesHeader(unit, pes)) {
          ++pesCount;
          uint64_t const t = pes.dts != kNone ? pes.dts : pes.pts;
          placedTime = t;
          if (t != kNone && (walk.time == kNone || streamOffset > walk.pesOffset)) {
            walk.prevTime = lastTs;
            walk.time = t;
            walk.pesOffset = streamOffset;
          }
          if (rateNum == 0 && static_cast<int64_t>(t) > static_cast<int64_t>(lastTs)) measureRate(t - lastTs);
          lastTs = t;
          lastPesFileOffset = packetOffset;
          payloadPos = pes.payload;
          // Each SMPTE 302M PES payload starts with its 4-byte AES3 data
          // header, which is no part of the sample words.
          if (fileType == fileTypeAes) payloadPos = end - payloadPos > kAes3Header ? payloadPos + kAes3Header : end;
        }
      }
      payloadEnd = end;
      if (placed && payloadPos < end) place(here, static_cast<uint32_t>(end - payloadPos), placedTime);
      if (payloadPos < end) break;
    }
  }
  unsigned const available = static_cast<unsigned>(payloadEnd - payloadPos);
  unsigned const n = max < available ? max : available;
  if (dest) memcpy(dest, payloadPos, n);
  payloadPos += n;
  return n;
}

unsigned TsDemuxImpl::chn_t::readPackets(unsigned max, unsigned char* dest, uint64_t& fileEnd) {
  unsigned done = 0;
  while (done < max) {
    if (payloadPos && payloadPos < payloadEnd) {
      // The rest of the packet the last read ended inside.
      unsigned const n = std::min(max - done, static_cast<unsigned>(payloadEnd - payloadPos));
      if (dest) memcpy(dest + done, payloadPos, n);
      payloadPos += n;
      streamOffset += n;
      done += n;
      fileEnd = packetOffset;
      continue;
    }
    if (kind != kindAudio && demuxBuffer) {
      // Mostly packets on the grid that continue a PES of the stream, with
      // no bookmark due, among a few of other streams: taken here as
      // readPacket takes them, with the buffer's bounds and the cursor in
      // registers. Any other packet goes to readPacket.
      payloadPos = nullptr;
      unsigned char const* const base = demuxBuffer.get();
      uint64_t const from = bufferOffset;
      uint64_t const to = bufferOffset + demuxLength;
      unsigned const size = parent.packetSize;
      unsigned const me = pid;
      // markPacket returns at once while the stream offset lies below
      // both the next bookmark and a spacing past the last one, and the
      // file offset within a spacing of the last one's.
      uint64_t const markFile = markBeforeFile;
      uint64_t const markStream =
          markBefore == kNone ? 0 : std::min(markAfter, markBefore + kBookmarkSpacing);
      uint64_t at = packetOffset;
      uint64_t stream = streamOffset;
      uint64_t passed = 0;
      uint64_t deliveredTo = kNone;
      while (done < max && at >= from && at + kTsPacket <= to) {
        unsigned char const* const pk = base + (at - from);
        if (pk[0] != 0x47) break;
        if ((static_cast<unsigned>(pk[1] & 0x1F) << 8 | pk[2]) != me) {
          at += size;
          ++passed;
          continue;
        }
        unsigned char const* const payload = payloadOf(pk);
        unsigned char const* const end = pk + kTsPacket;
        if (!payload) {
          // No payload: passed over without a bookmark.
          at += size;
          ++passed;
          continue;
        }
        // A PES start, or a bookmark due.
        if ((pk[1] & 0x40) || stream >= markStream || (at >= markFile && at - markFile >= kBookmarkFileSpacing))
          break;
        at += size;
        ++passed;
        unsigned const available = static_cast<unsigned>(end - payload);
        unsigned const n = std::min(max - done, available);
        if (dest) {
          // Mostly a whole payload of a packet without an adaptation field.
          if (n == kTsPacket - 4) memcpy(dest + done, payload, kTsPacket - 4);
          else memcpy(dest + done, payload, n);
        }
        stream += n;
        done += n;
        deliveredTo = at;
        if (n < available) {
          payloadPos = payload + n;
          payloadEnd = end;
          break;
        }
      }
      packetOffset = at;
      streamOffset = stream;
      packetsRead += passed;
      if (deliveredTo != kNone) fileEnd = deliveredTo;
      if (done == max || payloadPos) continue;
    }
    unsigned const n = readPacket(max - done, dest ? dest + done : nullptr);
    if (n == 0) break;
    streamOffset += n;
    done += n;
    fileEnd = packetOffset;
  }
  return done;
}

void TsDemuxImpl::chn_t::placeAt(uint64_t stream, uint64_t here, uint32_t length, uint64_t time) {
  if (packetPlaces.size() >= kMaxPacketPlaces) return;
  // Mostly at the end, as walks go on; a walk over places known adds
  // nothing.
  if (packetPlaces.empty() || packetPlaces.back().streamOffset < stream) {
    packetPlaces.push_back(PacketPlace{stream, here, length, time});
    return;
  }
  auto at = std::lower_bound(packetPlaces.begin(), packetPlaces.end(), stream,
                             [](PacketPlace const& p, uint64_t o) { return p.streamOffset < o; });
  if (at->streamOffset != stream) packetPlaces.insert(at, PacketPlace{stream, here, length, time});
}

uint64_t TsDemuxImpl::chn_t::placedEnd() {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(parent.placesLock);
  return packetPlaces.empty() ? 0 : packetPlaces.back().streamOffset + packetPlaces.back().length;
}

bool TsDemuxImpl::chn_t::placedToEnd(uint64_t offset) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(parent.placesLock);
  uint64_t const end = packetPlaces.empty() ? 0 : packetPlaces.back().streamOffset + packetPlaces.back().length;
  return placesFile != kNone && placesFile + kTsPacket > parent.getFileSize() && offset >= end;
}

unsigned char const* TsDemuxImpl::chn_t::deliveredFrom(TsPacket const& p, uint64_t* time) const {
  using tschannel_detail::kAes3Header;
  TsPesHeader pes;
  if (time) *time = kNone;
  if (!parent.parsePesHeader(p, pes)) return p.payload;
  if (time) *time = pes.dts != kNone ? pes.dts : pes.pts;
  if (fileType != fileTypeAes) return pes.payload;
  unsigned char const* end = p.payload + p.payloadLength;
  return end - pes.payload > kAes3Header ? pes.payload + kAes3Header : end;
}

unsigned char const* TsDemuxImpl::chn_t::heldPacket(uint64_t fileOffset) const {
  if (windowOffset != kNone && fileOffset >= windowOffset && fileOffset + kTsPacket <= windowOffset + windowLength)
    return placedWindow.get() + (fileOffset - windowOffset);
  if (fileOffset > keptHigh || !placedKept) return nullptr;
  for (unsigned i = 0; i < kPlacedKept; ++i) {
    unsigned const at = (keptHint + i) % kPlacedKept;
    if (placedKept[at].fileOffset != fileOffset) continue;
    keptHint = at;
    return placedKept[at].bytes;
  }
  return nullptr;
}

void TsDemuxImpl::chn_t::fetchPlaced(Places::const_iterator it, uint64_t offset, uint64_t length) {
  // The places the request needs that are not held, at most as many as the
  // kept packets hold; then, up to half of them, the packets that follow
  // the last of those in the file without a gap (the rest of its PES),
  // which the next request asks for: read now, they cost no call of
  // their own, and no packet is read twice for a request that ends inside
  // a run.
  uint64_t const end = offset + length;
  Places::const_iterator const last = packetPlaces.end();
  PacketPlace const* wanted[kPlacedKept];
  unsigned count = 0;
  for (auto j = it; j != last && count < kPlacedKept; ++j) {
    bool const asked = j->streamOffset < end;
    if (!asked && (count == 0 || count >= kPlacedKept / 2 ||
                   j->fileOffset - wanted[count - 1]->fileOffset > kRunGap + kTsPacket))
      break;
    if (!heldPacket(j->fileOffset)) wanted[count++] = &*j;
    else if (!asked) break;
  }
  if (count == 0) return;
  // A stream that fills nearly all of the stretch after its first missing
  // packet (sound alone) is read a window at a time: the reads that follow
  // find their packets in it. A window over other streams' packets would
  // read their bytes for nothing.
  unsigned dense = 0;
  uint64_t const from = wanted[0]->fileOffset;
  auto j = std::lower_bound(it, last, wanted[0]->streamOffset,
                            [](PacketPlace const& p, uint64_t o) { return p.streamOffset < o; });
  for (; j != last && j->fileOffset + kTsPacket - from <= kWindowBytes; ++j) ++dense;
  uint64_t const spanEnd = dense ? (j - 1)->fileOffset + kTsPacket : from + kTsPacket;
  uint64_t const others = spanEnd - from - uint64_t{dense} * kTsPacket;
  if (dense >= kWindowMinPackets && others * kDenseShare <= spanEnd - from) {
    if (!placedWindow) placedWindow.reset(new unsigned char[kWindowBytes]);
    windowOffset = kNone;
    unsigned const span = static_cast<unsigned>(spanEnd - from);
    if (!parent.readScattered(from, placedWindow.get(), span)) return;
    windowOffset = from;
    windowLength = span;
    placedPackets += dense;
    ++placedReads;
    placedBytes += span;
    return;
  }
  // Otherwise the packets wanted, one read for each run of them that lies
  // close together in the file (a PES is written as consecutive packets),
  // kept for the request and the next ones.
  if (!runBuffer) runBuffer.reset(new unsigned char[kWindowBytes]);
  if (!placedKept) placedKept.reset(new KeptPacket[kPlacedKept]);
  for (unsigned first = 0; first < count;) {
    unsigned next = first + 1;
    while (next < count && wanted[next]->fileOffset - wanted[next - 1]->fileOffset <= kRunGap + kTsPacket &&
           wanted[next]->fileOffset + kTsPacket - wanted[first]->fileOffset <= kWindowBytes)
      ++next;
    uint64_t const at = wanted[first]->fileOffset;
    unsigned const span = static_cast<unsigned>(wanted[next - 1]->fileOffset + kTsPacket - at);
    if (!parent.readScattered(at, runBuffer.get(), span)) return;
    for (unsigned k = first; k < next; ++k) {
      KeptPacket& kept = placedKept[placedNext];
      placedNext = (placedNext + 1) % kPlacedKept;
      memcpy(kept.bytes, runBuffer.get() + (wanted[k]->fileOffset - at), kTsPacket);
      kept.fileOffset = wanted[k]->fileOffset;
      keptHigh = std::max(keptHigh, kept.fileOffset);
    }
    placedPackets += next - first;
    ++placedReads;
    placedBytes += span;
    first = next;
  }
}

unsigned TsDemuxImpl::chn_t::readPlaced(unsigned long long offset, unsigned length, unsigned char* dest) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(parent.placesLock);
  auto it = std::upper_bound(packetPlaces.begin(), packetPlaces.end(), offset,
                             [](unsigned long long o, PacketPlace const& p) { return o < p.streamOffset; });
  if (it == packetPlaces.begin()) return 0;
  --it;
  unsigned done = 0;
  TsPacket rec;
  for (; it != packetPlaces.end() && done < length; ++it) {
    // Places follow each other without a gap.
    uint64_t const at = offset + done;
    if (at < it->streamOffset || at - it->streamOffset >= it->length) break;
    unsigned char const* raw = heldPacket(it->fileOffset);
    if (!raw) {
      fetchPlaced(it, at, length - done);
      raw = heldPacket(it->fileOffset);
      if (!raw) break;
    }
    // The packet as the cursor found it, or the read goes the cursor's way
    // (a file changed under the places).
    if (!parent.parsePacket(raw, rec) || rec.pid != pid || !rec.payload)
      break;
    unsigned char const* from = deliveredFrom(rec);
    unsigned char const* end = rec.payload + rec.payloadLength;
    if (from >= end || static_cast<uint64_t>(end - from) != it->length) break;
    unsigned const skip = static_cast<unsigned>(at - it->streamOffset);
    unsigned const n = std::min(length - done, it->length - skip);
    memcpy(dest + done, from + skip, n);
    done += n;
  }
  return done;
}

void TsDemuxImpl::chn_t::prefetchPlaced(uint64_t offset, uint64_t length) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(parent.placesLock);
  auto it = std::upper_bound(packetPlaces.begin(), packetPlaces.end(), offset,
                             [](uint64_t o, PacketPlace const& p) { return o < p.streamOffset; });
  if (it == packetPlaces.begin()) return;
  --it;
  if (offset - it->streamOffset < it->length) fetchPlaced(it, offset, length);
}

void TsDemuxImpl::chn_t::jumpTo(Bookmark const& b) {
  streamOffset = b.streamOffset;
  packetOffset = b.fileOffset;
  lastTs = b.lastTs;
  lastPesFileOffset = b.lastPesFileOffset;
  pesCount = b.pesCount;
  cursorLanded = b.landed;
  payloadPos = nullptr;
  fillPackets = kFirstFillPackets;
  // Held bytes serve the jump when they hold its packet.
  if (!wholePacketLeft()) demuxLength = 0;
  findMarks();
}

void TsDemuxImpl::chn_t::findMarks() {
  auto it = std::upper_bound(bookmarks.begin(), bookmarks.end(), streamOffset,
                             [](uint64_t o, Bookmark const& b) { return o < b.streamOffset; });
  markAfter = it == bookmarks.end() ? kNone : it->streamOffset;
  markBefore = it == bookmarks.begin() ? kNone : (it - 1)->streamOffset;
  markBeforeFile = it == bookmarks.begin() ? kNone : (it - 1)->fileOffset;
}

void TsDemuxImpl::chn_t::markPacketAt(uint64_t here) {
  if (markAfter != kNone && streamOffset >= markAfter) {
    // The cursor meets the next bookmark: a landing placed by times that
    // the stream's bytes do not bear out goes.
    auto it = std::lower_bound(bookmarks.begin(), bookmarks.end(), markAfter,
                               [](Bookmark const& b, uint64_t o) { return b.streamOffset < o; });
    if (it != bookmarks.end() && (it->streamOffset != streamOffset || it->fileOffset != here)) {
      tsParseMsg("%s: pid %d: the bookmark of stream offset %llu at file offset %llu is at %llu, dropped\n",
                 parent.path(), pid, static_cast<unsigned long long>(it->streamOffset),
                 static_cast<unsigned long long>(it->fileOffset), static_cast<unsigned long long>(here));
      bookmarks.erase(it);
    }
    findMarks();
  }
  if (nearLastMark(here)) return;
  // One bookmark per stream offset: a packet that starts where the last
  // one stands adds nothing.
  if (markBefore == streamOffset) return;
  auto at = std::lower_bound(bookmarks.begin(), bookmarks.end(), streamOffset,
                             [](Bookmark const& b, uint64_t o) { return b.streamOffset < o; });
  if (at != bookmarks.end() && at->streamOffset == streamOffset) return;
  bookmarks.insert(at, Bookmark{streamOffset, here, lastTs, lastPesFileOffset, pesCount, cursorLanded});
  markBefore = streamOffset;
  markBeforeFile = here;
}

bool TsDemuxImpl::chn_t::fixedRate(uint64_t& unitBytes, uint64_t& unitTicks) const {
  uint64_t samples = 0;
  switch (fileType) {
    case fileTypeMp2:
      samples = 1152;
      break;
    case fileTypeAc3:
      samples = 1536;
      break;
    case fileTypeAes:
      // Eight sample frames, 15 ticks at 48 kHz: (bits + 4) / 4 bytes per
      // pair of channels each.
      if (sampleRate != 48000 || channels == 0 || bitsPerSample == 0) return false;
      unitBytes = 8ull * (bitsPerSample + 4) / 4 * (channels / 2);
      unitTicks = 15;
      return unitBytes != 0;
    default:
      return false;
  }
  // Frames of one size (MPEG audio at 44.1 kHz pads some of them) and of a
  // whole number of ticks.
  if (frameSize == 0 || sampleRate == 0 || (samples * 90000) % sampleRate != 0) return false;
  if (fileType == fileTypeMp2 && (static_cast<uint64_t>(bitRate) * 144) % sampleRate != 0) return false;
  unitBytes = frameSize;
  unitTicks = samples * 90000 / sampleRate;
  return true;
}

bool TsDemuxImpl::chn_t::pesAt(uint64_t from, uint64_t limit, uint64_t& at, uint64_t& time,
                               std::vector<unsigned char>& chunk) {
  using namespace tschannel_detail;
  unsigned const size = parent.packetSize;
  chunk.resize(static_cast<size_t>(kProbePackets) * size);
  TsPacket rec;
  TsPesHeader pes;
  for (unsigned scanned = 0; from < limit && scanned < kProbeScanPackets;) {
    uint64_t const packets = std::min<uint64_t>(kProbePackets, (limit - from) / size);
    if (packets == 0) return false;
    int const got = parent.file->read(from, chunk.data(), static_cast<int>(packets * size));
    if (got < static_cast<int>(size)) return false;
    unsigned const whole = static_cast<unsigned>(got) / size;
    landingPackets += whole;
    for (unsigned i = 0; i < whole; ++i) {
      unsigned char const* p = chunk.data() + static_cast<size_t>(i) * size;
      if (!parent.parsePacket(p, rec) || rec.pid != pid || !rec.unitStart) continue;
      if (!parent.parsePesHeader(rec, pes) || pes.pts == kNone) continue;
      at = from + static_cast<uint64_t>(i) * size;
      time = pes.dts != kNone ? pes.dts : pes.pts;
      // The stream's first bytes there, for the caller's check.
      unsigned char const* end = rec.payload + rec.payloadLength;
      chunk.assign(pes.payload, end);
      return true;
    }
    scanned += whole;
    from += static_cast<uint64_t>(whole) * size;
  }
  return false;
}

bool TsDemuxImpl::chn_t::landNear(unsigned long long offset) {
  using namespace tschannel_detail;
  uint64_t unitBytes = 0, unitTicks = 0;
  if (landingRefused || syncPts == kNone || !parent.file.get() || parent.packetSize == 0) return false;
  uint64_t const size = parent.packetSize;
  std::vector<unsigned char> chunk;
  if (fileType == fileTypeMp2 && bitRate == 0) {
    // MPEG audio whose PES packets do not say they are aligned: the frame
    // header that starts the stream, when one does.
    uint64_t at = 0, t = 0;
    if (pesAt(syncFileOffset, syncFileOffset + size, at, t, chunk) &&
        mp2FrameLength(chunk.data(), static_cast<unsigned>(chunk.size())) != 0)
      parseMp2Essence(chunk.data(), static_cast<unsigned>(chunk.size()), this);
  }
  if (!fixedRate(unitBytes, unitTicks)) return false;
  uint64_t const fileEnd = parent.getFileSize();
  auto grid = [&](uint64_t o) {
    return o <= parent.syncOffset ? parent.syncOffset : parent.syncOffset + (o - parent.syncOffset) / size * size;
  };
  // The time, after the sync point, of the unit that holds offset: the
  // landing is the last PES start at or before it, which the bisection
  // keeps in [lo, hi).
  uint64_t const target = offset / unitBytes * unitTicks;
  uint64_t lo = grid(packetOffset);
  uint64_t hi = grid(fileEnd);
  uint64_t loTime = lastTs != kNone ? after(lastTs, syncPts) : 0;
  if (loTime == kNone) return false;
  uint64_t const start = lo, cursorTime = loTime;
  uint64_t best = kNone, bestTime = kNone;
  std::vector<unsigned char> bestData;
  // Each probe takes the first PES start at or after the middle; times that
  // go back show more than one timeline (a splice, a looped file): the
  // cursor walks then.
  auto take = [&](uint64_t at, uint64_t t) {
    uint64_t const rel = after(t, syncPts);
    if (rel == kNone || rel < loTime) return -1;
    if (rel > target) return 0;
    lo = at;
    loTime = rel;
    best = at;
    bestTime = t;
    bestData = chunk;
    return 1;
  };
  // A PES start past the target, once a probe found one: the next probe
  // goes where the times between put the target (a multiplex of steady
  // rates needs few), every other one to the middle (any multiplex).
  uint64_t upAt = kNone, upTime = kNone;
  uint64_t const linear = std::max<uint64_t>(landDistance(), kProbePackets * size);
  // Times that do not fit the stream's rate are not asked again.
  auto refuse = [this] {
    landingRefused = true;
    tsParseMsg("%s: pid %d: PES times do not place the stream's bytes: reads walk\n", parent.path(), pid);
    return false;
  };
  for (unsigned probes = 0; probes < kMaxProbes && hi > lo && hi - lo > linear; ++probes) {
    uint64_t mid = grid(lo + (hi - lo) / 2);
    if (probes % 2 == 0 && upAt != kNone && upAt > lo && upTime > loTime) {
      uint64_t const guess = lo + static_cast<uint64_t>(static_cast<double>(upAt - lo) *
                                                        static_cast<double>(target - loTime) /
                                                        static_cast<double>(upTime - loTime));
      mid = std::min(grid(guess), hi - size);
      if (mid <= lo) mid = grid(lo + size);
    }
    uint64_t at = 0, t = 0;
    if (!pesAt(mid, hi, at, t, chunk)) {
      hi = mid;
      continue;
    }
    int const r = take(at, t);
    if (r < 0) return refuse();
    if (r == 0) {
      hi = mid;
      upAt = at;
      upTime = after(t, syncPts);
    }
  }
  // The last stretch, from its start.
  for (uint64_t from = lo, at = 0, t = 0; from < hi && pesAt(from, hi, at, t, chunk); from = at + size) {
    int const r = take(at, t);
    if (r < 0) return refuse();
    if (r == 0) break;
  }
  if (best == kNone || best <= packetOffset) return false;
  uint64_t const rel = after(bestTime, syncPts);
  if (rel % unitTicks != 0) return refuse();
  // One timeline from the cursor to the landing: at points between, the
  // times rise, and at a pace near the stretch's own (a timeline that
  // restarts, as in files joined or a clip looped, shows as a fall or as
  // a pace some times faster). A stream that fails walks.
  {
    double const pace = static_cast<double>(rel - cursorTime) / static_cast<double>(best - start);
    uint64_t prevAt = start, prevTime = cursorTime;
    for (double f : kCheckPoints) {
      uint64_t const point = grid(start + static_cast<uint64_t>(static_cast<double>(best - start) * f));
      uint64_t at = 0, t = 0;
      if (point <= prevAt || !pesAt(point, best, at, t, chunk)) continue;
      uint64_t const r = after(t, syncPts);
      if (r == kNone || r < prevTime || r > rel) return refuse();
      double const local = static_cast<double>(r - prevTime) / static_cast<double>(at - prevAt);
      if (local > pace * kPaceRange || local * kPaceRange < pace) return refuse();
      prevAt = at;
      prevTime = r;
    }
  }
  uint64_t const at = rel / unitTicks * unitBytes;
  // Ahead of the cursor, not past the read, and no more stream bytes than
  // file bytes on the way there.
  if (at <= streamOffset || at > offset || at - streamOffset > best - packetOffset) return false;
  // The PES begins a unit.
  unsigned const n = static_cast<unsigned>(bestData.size());
  if (fileType == fileTypeMp2 && mp2FrameLength(bestData.data(), n) != unitBytes) return refuse();
  if (fileType == fileTypeAc3 && (n < 2 || bestData[0] != 0x0B || bestData[1] != 0x77)) return refuse();
  if (fileType == fileTypeAes && n < kAes3Header) return refuse();
  tsParseMsg("%s: pid %d: stream offset %llu lands at file offset %llu (pts=%lld)\n", parent.path(), pid,
             static_cast<unsigned long long>(at), static_cast<unsigned long long>(best),
             static_cast<long long>(bestTime));
  Bookmark const b{at, best, bestTime, best, 0, true};
  auto pos = std::lower_bound(bookmarks.begin(), bookmarks.end(), at,
                              [](Bookmark const& m, uint64_t o) { return m.streamOffset < o; });
  if (pos != bookmarks.end() && pos->streamOffset == at) *pos = b;
  else bookmarks.insert(pos, b);
  ++landings;
  jumpTo(b);
  return true;
}

TsDemuxImpl::chn_t::Walked TsDemuxImpl::chn_t::walked() {
  Walked w;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(lock);
    w = walk;
  }
  // The places reach as far as the walks over the file have passed, which
  // may be further than this stream's own cursor: its last PES start there,
  // and the one before it.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(parent.placesLock);
  if (packetPlaces.empty()) return w;
  uint64_t const end = packetPlaces.back().streamOffset + packetPlaces.back().length;
  if (end <= w.end) return w;
  // PES starts are a few packets apart: the look back is bounded all the
  // same.
  constexpr unsigned kLookBack = 65536;
  auto last = packetPlaces.end();
  uint64_t prevTime = kNone;
  unsigned looked = 0;
  for (auto it = packetPlaces.end(); it != packetPlaces.begin() && looked < kLookBack; ++looked) {
    --it;
    if (it->time == kNone) continue;
    if (last != packetPlaces.end()) {
      prevTime = it->time;
      break;
    }
    last = it;
  }
  if (last == packetPlaces.end() || (w.time != kNone && last->streamOffset <= w.pesOffset)) return w;
  w.prevTime = prevTime != kNone ? prevTime : w.time;
  w.time = last->time;
  w.pesOffset = last->streamOffset;
  w.end = end;
  return w;
}

void TsDemuxImpl::chn_t::rewind(long long offset) {
  Bookmark b{0, syncFileOffset, syncPts, syncFileOffset, 0};
  if (offset > 0) {
    // The last bookmark whose stream offset is below offset.
    auto it = std::lower_bound(bookmarks.begin(), bookmarks.end(), static_cast<unsigned long long>(offset),
                               [](Bookmark const& m, unsigned long long o) { return m.streamOffset < o; });
    if (it != bookmarks.begin()) b = *(it - 1);
  }
  jumpTo(b);
}

void TsDemuxImpl::chn_t::seekFor(unsigned long long offset) {
  if (streamOffset > offset || offset == 0) {
    tsParseMsg("Rewind required, new offset = %lld, current offset = %lld, difference = %lld\n",
               static_cast<long long>(offset), static_cast<long long>(streamOffset),
               static_cast<long long>(streamOffset - offset));
    rewind(static_cast<long long>(offset) + 1);
    return;
  }
  // Forward: a bookmark past the cursor saves demultiplexing the stretch
  // between, within the held packets as beyond them (a jump inside them
  // reads nothing).
  auto after = std::upper_bound(bookmarks.begin(), bookmarks.end(), offset,
                                [](unsigned long long o, Bookmark const& b) { return o < b.streamOffset; });
  // Not for video a short way ahead while reads come back for what the
  // cursor passed (a reader that parses ahead of the pictures read): the
  // stretch passed on the way is kept for them.
  bool const keepsWay = kind != kindAudio && historyRecent > 0 && offset - streamOffset <= kHistoryBytes;
  if (after != bookmarks.begin() && !keepsWay) {
    Bookmark const b = *(after - 1);
    if (b.streamOffset > streamOffset && b.fileOffset > packetOffset) jumpTo(b);
  }
  // Far beyond all that is known: a landing near the offset, where the
  // stream's times tell it.
  if (offset - streamOffset > tschannel_detail::landDistance()) landNear(offset);
}

void TsDemuxImpl::chn_t::ensureCache(unsigned n) {
  if (readCacheSize >= n) return;
  readCache.reset(new unsigned char[n]);
  readCacheSize = n;
  readCacheLength = 0;
  readCacheOffset = kNone;
}

unsigned char* TsDemuxImpl::chn_t::pcmUnit() {
  if (!pcmBlock) pcmBlock.reset(new unsigned char[kPcmBlock]());
  return pcmBlock.get();
}

bool TsDemuxImpl::chn_t::ensureWork(unsigned n) {
  if (workBufferSize >= n) return true;
  workBuffer.reset(new unsigned char[n]);
  workBufferSize = n;
  return true;
}

unsigned TsDemuxImpl::chn_t::copyHistory(uint64_t offset, unsigned n, unsigned char* dest) {
  // Where a rewind for offset would put the cursor.
  auto it = std::upper_bound(bookmarks.begin(), bookmarks.end(), offset,
                             [](uint64_t o, Bookmark const& b) { return o < b.streamOffset; });
  uint64_t stream = 0, file = syncFileOffset;
  if (it != bookmarks.begin()) {
    if ((it - 1)->landed) return 0;
    stream = (it - 1)->streamOffset;
    file = (it - 1)->fileOffset;
  }
  unsigned const size = parent.packetSize;
  uint64_t const end = offset + n;
  uint64_t runAt = kNone;
  uint32_t runLength = 0;
  unsigned done = 0;
  TsPacket rec;
  while (stream < end && size != 0) {
    unsigned char const* pk = nullptr;
    if (demuxBuffer && file >= bufferOffset && file + kTsPacket <= bufferOffset + demuxLength) {
      pk = demuxBuffer.get() + (file - bufferOffset);
    } else if (runAt != kNone && file >= runAt && file + kTsPacket <= runAt + runLength) {
      pk = historyRun.get() + (file - runAt);
    } else {
      // A stretch from here, up to where the packet buffer's bytes begin.
      uint64_t want = kHistoryRunBytes;
      if (demuxBuffer && demuxLength >= kTsPacket && bufferOffset > file && bufferOffset - file < want)
        want = std::max<uint64_t>(bufferOffset - file, kTsPacket);
      if (!historyRun) historyRun.reset(new unsigned char[kHistoryRunBytes]);
      runAt = kNone;
      long const got = parent.readAt(file, historyRun.get(), static_cast<unsigned>(want));
      if (got < static_cast<long>(kTsPacket)) break;
      runAt = file;
      runLength = static_cast<uint32_t>(got);
      pk = historyRun.get();
    }
    // Off the grid (damage, or a file changed since): the cursor finds its
    // way there itself.
    if (pk[0] != 0x47) break;
    file += size;
    // As the cursor takes the stream's packets.
    if ((static_cast<unsigned>(pk[1] & 0x1F) << 8 | pk[2]) != pid) continue;
    if (!parent.parsePacket(pk, rec) || !rec.payload || rec.payloadLength == 0) continue;
    unsigned char const* const from = deliveredFrom(rec);
    unsigned char const* const stop = rec.payload + rec.payloadLength;
    if (from >= stop) continue;
    uint64_t const length = static_cast<uint64_t>(stop - from);
    uint64_t const at = offset + done;
    if (stream + length > at) {
      uint64_t const skip = at - stream;
      unsigned const take = static_cast<unsigned>(std::min<uint64_t>(length - skip, n - done));
      memcpy(dest + done, from + skip, take);
      done += take;
    }
    stream += length;
  }
  return done;
}

void TsDemuxImpl::chn_t::keepPassed(uint64_t at, uint64_t n, uint64_t fileEnd) {
  if (kind == kindAudio || n == 0) return;
  if (historyEnd != at || historyLength == 0) {
    // The cursor moved elsewhere: the history starts again here.
    historyLength = 0;
    historyEnd = at;
    historyFileEnd = 0;
  }
  historyEnd += n;
  historyLength = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{historyLength} + n, kHistoryBytes));
  historyFileEnd = std::max(historyFileEnd, fileEnd);
}

unsigned TsDemuxImpl::chn_t::readHistory(unsigned long long offset, unsigned length, unsigned char* dest) {
  if (historyLength == 0 || offset >= historyEnd || offset < historyEnd - historyLength) return 0;
  // A file now shorter than where the history's bytes were read (cut
  // since) no longer holds them; asked of the file's own descriptor (the
  // file object must not be asked from a stream read).
  int const fd = parent.scatterFd;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < historyFileEnd) {
    historyLength = 0;
    return 0;
  }
  if (historyLength == 0 || offset >= historyEnd || offset < historyEnd - historyLength) return 0;
  unsigned const n = static_cast<unsigned>(std::min<uint64_t>(length, historyEnd - offset));
  unsigned const got = copyHistory(offset, n, dest);
  historyServed += got;
  return got;
}

unsigned TsDemuxImpl::chn_t::readRaw(unsigned long long offset, unsigned length, unsigned char* dest) {
  unsigned served = 0;
  if (readCacheOffset != kNone && offset >= readCacheOffset && offset - readCacheOffset < readCacheLength) {
    uint64_t const inCache = readCacheLength - (offset - readCacheOffset);
    unsigned const n = static_cast<unsigned>(std::min<uint64_t>(length, inCache));
    unsigned got = n;
    if (readCacheInHistory) got = copyHistory(offset, n, dest);
    else memcpy(dest, readCache.get() + (offset - readCacheOffset), n);
    if (got == length) return length;
    dest += got;
    length -= got;
    offset += got;
    served = got;
  }
  if (kind == kindAudio) {
    unsigned const n = readPlaced(offset, length, dest);
    if (n == length) return served + n;
    dest += n;
    length -= n;
    offset += n;
    served += n;
    // Places that hold every packet of the file: nothing more to walk to.
    if (placedToEnd(offset)) return served;
    if (!demuxBuffer) fillDemuxBuffer();
    // The cursor goes on from where the places end, not from behind them.
    uint64_t file = kNone, stream = 0;
    {
      VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(parent.placesLock);
      file = placesFile;
      stream = placesStream;
    }
    if (file != kNone && stream > streamOffset && stream <= offset && !cursorLanded)
      jumpTo(Bookmark{stream, file, lastTs, lastPesFileOffset, pesCount, false});
  }
  if (kind != kindAudio) {
    unsigned const n = readHistory(offset, length, dest);
    if (n > 0) historyRecent = kHistoryRecent;
    else if (historyRecent > 0) --historyRecent;
    if (n == length) return served + n;
    dest += n;
    length -= n;
    offset += n;
    served += n;
  }
  // Video keeps what the cursor passes while reads follow on from it, or
  // come back for what it passed.
  bool const keep = kind != kindAudio && (offset == streamOffset || historyRecent > 0);
  // The cursor leaves what the history holds: its bytes no longer lie
  // just behind it.
  if (!keep) historyLength = 0;
  if (!demuxBuffer) fillDemuxBuffer();
  seekFor(offset);
  bool more = true;
  uint64_t const passFrom = streamOffset;
  uint64_t passEnd = 0;
  while (streamOffset < offset && more) {
    unsigned const step = static_cast<unsigned>(std::min<uint64_t>(offset - streamOffset, 0xFFFFFFFFu));
    if (readPackets(step, nullptr, passEnd) == 0 && !wholePacketLeft()) more = fillDemuxBuffer();
  }
  if (keep) keepPassed(passFrom, streamOffset - passFrom, passEnd);
  // The payload goes straight into the caller's memory; the cache keeps
  // the read (in the history, or else a copy), which a reader that steps
  // back (a header looked at again, a read that overlaps the last) asks
  // for next, or only the last bytes of a large read, where a copy would
  // cost most.
  unsigned remaining = length;
  uint64_t const keepFrom = streamOffset;
  uint64_t keepFileEnd = 0;
  while (streamOffset == offset + (length - remaining) && remaining > 0 && more) {
    unsigned const n = readPackets(remaining, dest + (length - remaining), keepFileEnd);
    if (n > 0)
      remaining -= n;
    else if (!wholePacketLeft())
      more = fillDemuxBuffer();
  }
  walk.end = std::max(walk.end, streamOffset);
  // Only the delivered bytes are written: the caller's memory past them is
  // left as it was (the count says where the stream's bytes end).
  unsigned const delivered = length - remaining;
  if (keep) keepPassed(keepFrom, delivered, keepFileEnd);
  unsigned const kept = delivered <= kCacheWhole ? delivered : kCacheTail;
  uint64_t const cacheAt = offset + (delivered - kept);
  bool const inHistory = keep && kept > 0 && historyLength > 0 && cacheAt >= historyEnd - historyLength &&
                         cacheAt + kept <= historyEnd;
  if (!inHistory) {
    ensureCache(kept);
    if (kept > 0) memcpy(readCache.get(), dest + (delivered - kept), kept);
  }
  readCacheInHistory = inHistory;
  readCacheOffset = cacheAt;
  readCacheLength = kept;
  return delivered + served;
}
