// Transport-stream channels: one elementary stream delivered as a byte
// stream readable at any offset, from a buffer of packets read from the
// file, with a cursor, bookmarks at PES starts for seeks both ways, a
// one-read cache and frame-rate measurement.
#include <algorithm>
#include <cstring>

#include "mpegts/tsdemuximpl.h"
#include "fileio/basicfileio.h"

namespace tschannel_detail {

constexpr long kAes3Header = 4;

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
  unsigned const want = packetSize * fillPackets;
  fillPackets = std::min(fillPackets * 2, kBufferPackets);
  // The buffer grows with the fills (each fill replaces what it held), so a
  // short stream, or one only read near its start, never pays for the
  // largest fill.
  if (want > demuxCapacity) {
    demuxBuffer.reset(new unsigned char[want]);
    demuxCapacity = want;
  }
  int const got = parent.file->read(packetOffset, demuxBuffer.get(), static_cast<int>(want));
  ++fills;
  bufferOffset = packetOffset;
  demuxLength = got > 0 ? static_cast<uint32_t>(got) : 0;
  payloadPos = nullptr;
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
  if (!(payloadPos && payloadPos < packet.payload + packet.payloadLength)) {
    payloadPos = nullptr;
    for (;;) {
      if (!wholePacketLeft()) return 0;
      unsigned char* at = demuxBuffer.get() + (packetOffset - bufferOffset);
      unsigned char* start = parent.syncPacket(at, bufferEnd());
      if (start && start + kTsPacket > bufferEnd()) {
        // The packet runs past the held bytes: the next fill starts at it.
        packetOffset = bufferOffset + static_cast<uint64_t>(start - demuxBuffer.get());
        return 0;
      }
      if (!start || !parent.parsePacket(start, packet)) {
        // No packet here: passed over one packet length at a time.
        packetOffset += parent.packetSize;
        return 0;
      }
      uint64_t const here = bufferOffset + static_cast<uint64_t>(start - demuxBuffer.get());
      packetOffset = here + parent.packetSize;
      ++packetsRead;
      if (packet.pid != pid || !packet.payload || packet.payloadLength == 0) continue;
      // Any packet of the stream will do: one that continues a PES is
      // taken whole from its payload, as the cursor takes it.
      if (bookmarks.empty() || streamOffset >= bookmarks.back().streamOffset + kBookmarkSpacing)
        bookmarks.push_back(Bookmark{streamOffset, here, lastTs, lastPesFileOffset, pesCount});
      TsPesHeader pes;
      if (parent.parsePesHeader(packet, pes)) {
        ++pesCount;
        uint64_t const t = pes.dts != kNone ? pes.dts : pes.pts;
        if (rateNum == 0 && static_cast<int64_t>(t) > static_cast<int64_t>(lastTs)) measureRate(t - lastTs);
        lastTs = t;
        lastPesFileOffset = packetOffset;
        payloadPos = pes.payload;
        // Each SMPTE 302M PES payload starts with its 4-byte AES3 data
        // header, which is no part of the sample words.
        if (fileType == fileTypeAes) {
          unsigned char const* end = packet.payload + packet.payloadLength;
          payloadPos = end - payloadPos > kAes3Header ? payloadPos + kAes3Header : end;
        }
      } else {
        payloadPos = packet.payload;
      }
      if (payloadPos < packet.payload + packet.payloadLength) break;
    }
  }
  unsigned const available = static_cast<unsigned>(packet.payload + packet.payloadLength - payloadPos);
  unsigned const n = max < available ? max : available;
  if (dest) memcpy(dest, payloadPos, n);
  payloadPos += n;
  return n;
}

void TsDemuxImpl::chn_t::jumpTo(Bookmark const& b) {
  streamOffset = b.streamOffset;
  packetOffset = b.fileOffset;
  lastTs = b.lastTs;
  lastPesFileOffset = b.lastPesFileOffset;
  pesCount = b.pesCount;
  payloadPos = nullptr;
  fillPackets = kFirstFillPackets;
  // Held bytes serve the jump when they hold its packet.
  if (!wholePacketLeft()) demuxLength = 0;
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
  // Forward: a bookmark past the held packets and the cursor saves
  // demultiplexing the stretch between.
  auto after = std::upper_bound(bookmarks.begin(), bookmarks.end(), offset,
                                [](unsigned long long o, Bookmark const& b) { return o < b.streamOffset; });
  if (after == bookmarks.begin()) return;
  Bookmark const& b = *(after - 1);
  if (b.streamOffset > streamOffset && b.fileOffset >= bufferOffset + demuxLength) jumpTo(b);
}

void TsDemuxImpl::chn_t::ensureCache(unsigned n) {
  if (readCacheSize >= n) return;
  readCache.reset(new unsigned char[n]);
  readCacheSize = n;
  readCacheLength = 0;
  readCacheOffset = kNone;
}

bool TsDemuxImpl::chn_t::ensureWork(unsigned n) {
  if (workBufferSize >= n) return true;
  workBuffer.reset(new unsigned char[n]);
  workBufferSize = n;
  return true;
}

unsigned TsDemuxImpl::chn_t::readRaw(unsigned long long offset, unsigned length, unsigned char* dest) {
  unsigned served = 0;
  if (readCacheOffset != kNone && offset >= readCacheOffset && offset - readCacheOffset < readCacheLength) {
    uint64_t const inCache = readCacheLength - (offset - readCacheOffset);
    unsigned const n = static_cast<unsigned>(std::min<uint64_t>(length, inCache));
    memcpy(dest, readCache.get() + (offset - readCacheOffset), n);
    if (n == length) return length;
    dest += n;
    length -= n;
    offset += n;
    served = n;
  }
  ensureCache(length);
  if (!demuxBuffer) fillDemuxBuffer();
  seekFor(offset);
  bool more = true;
  while (streamOffset < offset && more) {
    unsigned const step = static_cast<unsigned>(std::min<uint64_t>(offset - streamOffset, 0xFFFFFFFFu));
    unsigned const n = readPacket(step, nullptr);
    if (n > 0)
      streamOffset += n;
    else if (!wholePacketLeft())
      more = fillDemuxBuffer();
  }
  unsigned remaining = length;
  while (streamOffset == offset + (length - remaining) && remaining > 0 && more) {
    unsigned const n = readPacket(remaining, readCache.get() + (length - remaining));
    if (n > 0) {
      streamOffset += n;
      remaining -= n;
    } else if (!wholePacketLeft()) {
      more = fillDemuxBuffer();
    }
  }
  if (!more) {
    // Every packet of the file was passed: the stream ends here.
    rawLength.store(streamOffset, std::memory_order_relaxed);
    rawEnded.store(true, std::memory_order_release);
  }
  unsigned const delivered = length - remaining;
  memcpy(dest, readCache.get(), delivered);
  memset(dest + delivered, 0, remaining);
  readCacheOffset = offset;
  readCacheLength = delivered;
  return delivered + served;
}
