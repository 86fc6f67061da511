// Transport-stream channels: one elementary stream delivered as a byte
// stream readable at any offset, from a large buffer of packets, with a
// cursor, bookmarks for backward seeks, a one-read cache, frame-rate
// measurement and the widening of AVC start codes.
#include <algorithm>
#include <cstring>

#include "codecs/tsdemuximpl.h"
#include "fileio/basicfileio.h"

namespace tschannel_detail {

constexpr unsigned kNormBuffer = 1024;
// Bytes kept back from the end of the work buffer, so that a three-byte start code beginning
// before them lies wholly inside it.
constexpr unsigned kNormKeep = 3;
constexpr unsigned long long kAvcDecideLimit = 460800;
constexpr long kAes3Header = 4;

}  // namespace tschannel_detail

TsDemuxImpl::chn_t::chn_t(TsDemuxImpl& parent) : parent(parent) {}

TsDemuxImpl::chn_t::~chn_t() = default;

// The lock is held for the whole call, since each read moves the shared cursor and caches. readRaw
// and its helpers take no lock themselves, and getEstimatedDuration takes this same lock to copy
// the progress fields.
unsigned TsDemuxImpl::chn_t::read(unsigned long long offset, unsigned length, unsigned char* dest) {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(lock);
  if (!dest || length == 0) return 0;
  switch (fileType) {
    case fileTypeAc3:
      return readAc3AsWav(offset, length, dest);
    case fileTypeAes:
      return readAes3AsWav(offset, length, dest);
    case fileTypeAvc:
      return readAvcAndNormalize(offset, length, dest);
    case fileTypeMp2:
      return parent.decodeMp2 ? readMp2AsWav(offset, length, dest) : readRaw(offset, length, dest);
    default:
      return readRaw(offset, length, dest);
  }
}

// Trailing bytes beyond kTsPacket need not be in the buffer, so packetPos can step past its end. A
// null packetPos, as rewind leaves it, counts as nothing left.
bool TsDemuxImpl::chn_t::wholePacketLeft() const {
  return packetPos && packetPos + kTsPacket <= bufferEnd();
}

// Between calls fileOffset is the file position just past the buffered bytes. It is first moved to
// where the next packet starts, then the buffer is read from there. False means no new bytes
// arrived.
bool TsDemuxImpl::chn_t::fillDemuxBuffer() {
  unsigned const capacity = parent.packetSize * kBufferPackets;
  if (capacity == 0 || !parent.file.get()) return false;
  if (!demuxBuffer) {
    demuxBuffer.reset(new unsigned char[capacity]);
    demuxLength = 0;
    rewind(0);
  } else if (wholePacketLeft()) {
    return false;
  }
  if (packetPos) {
    unsigned char* end = bufferEnd();
    if (packetPos < end) {
      // Less than a packet is left: read it again at the front.
      if (packetPos == demuxBuffer.get()) return false;
      // With 100 bytes left over, fileOffset goes back by 100 and the cut packet comes in whole.
      fileOffset -= static_cast<uint64_t>(end - packetPos);
    } else if (packetPos > end) {
      // The last packet's trailing bytes (192- to 208-byte packets) were
      // not held: the next packet starts that much later.
      fileOffset += static_cast<uint64_t>(packetPos - end);
    }
  }
  int const got = parent.file->read(fileOffset, demuxBuffer.get(), static_cast<int>(capacity));
  demuxLength = got > 0 ? static_cast<uint32_t>(got) : 0;
  ++fills;
  // Pushing only larger stream offsets keeps the list in descending order, newest first, and stops
  // a refill after a rewind from adding duplicates. rewind relies on that order.
  if (bookmarks.empty() || bookmarks.front().streamOffset < streamOffset) {
    // Recorded before fileOffset advances, so the bookmark pairs the next stream byte with the
    // packet at the front of the buffer.
    bookmarks.push_front(Bookmark{streamOffset, fileOffset, lastTs, lastPesFileOffset, pesCount});
    while (bookmarks.size() > kMaxBookmarks) bookmarks.pop_back();
  }
  fileOffset += demuxLength;
  packetPos = demuxBuffer.get();
  payloadPos = nullptr;
  return demuxLength != 0;
}

// Takes a nonzero timestamp step in 90 kHz ticks and works in thousandths of a frame per second. A
// step of 3003 gives 29970, hence 30000/1001; 3600 gives 25000, which matches no range and becomes
// 25/1.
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
    // A step above 90000 ticks yields 0, which leaves the rate unmeasured, so readPacket tries
    // again at a later PES header.
    rateNum = static_cast<uint32_t>(std::min<uint64_t>(90000 / delta, 0xFFFFFFFFu));
    rateDen = 1;
  }
}

// Delivers bytes from one packet at most; a null dest skips them. Zero is not the end of the
// stream: the caller calls again while a whole packet is left, and otherwise refills.
unsigned TsDemuxImpl::chn_t::readPacket(unsigned max, unsigned char* dest) {
  using tschannel_detail::kAes3Header;
  if (!(payloadPos && payloadPos < packet.payload + packet.payloadLength)) {
    if (!wholePacketLeft()) return 0;
    for (;;) {
      unsigned char* start = parent.syncPacket(packetPos, bufferEnd());
      if (!start || start + kTsPacket > bufferEnd() || !parent.parsePacket(start, packet)) {
        packetPos += parent.packetSize;
        payloadPos = nullptr;
        return 0;
      }
      packetPos = start + parent.packetSize;
      ++packetsRead;
      if (packet.pid == pid && packet.payload && packet.payloadLength > 0) break;
      if (!wholePacketLeft()) {
        payloadPos = nullptr;
        return 0;
      }
    }
    TsPesHeader pes;
    if (parent.parsePesHeader(packet, pes)) {
      ++pesCount;
      // DTS is preferred because it rises in decoding order, while PTS can jump back and forth
      // where frames are reordered.
      uint64_t const t = pes.dts != kNone ? pes.dts : pes.pts;
      if (rateNum == 0 && static_cast<int64_t>(t) > static_cast<int64_t>(lastTs)) measureRate(t - lastTs);
      lastTs = t;
      // packetPos has already moved on, so this is the file position after the packet with the
      // header. With 1880 bytes read from 10000 and packetPos at 376, it is 11880 - 1880 + 376 =
      // 10376.
      lastPesFileOffset = fileOffset - demuxLength + static_cast<uint64_t>(packetPos - demuxBuffer.get());
      payloadPos = pes.payload;
      // Each SMPTE 302M PES payload starts with its 4-byte AES3 data header,
      // which is no part of the sample words.
      if (fileType == fileTypeAes) {
        unsigned char const* end = packet.payload + packet.payloadLength;
        // A payload of four bytes or fewer is treated as used up, so this call returns 0 and the
        // next one goes on to another packet.
        payloadPos = end - payloadPos > kAes3Header ? payloadPos + kAes3Header : end;
      }
    } else {
      payloadPos = packet.payload;
    }
  }
  unsigned const available = static_cast<unsigned>(packet.payload + packet.payloadLength - payloadPos);
  unsigned const n = max < available ? max : available;
  if (dest) memcpy(dest, payloadPos, n);
  payloadPos += n;
  return n;
}

// Restores the nearest bookmark strictly before offset, or else the sync point; the caller then
// skips forward. With bookmarks at 3000, 2000 and 1000, a rewind to 2000 restores 1000.
void TsDemuxImpl::chn_t::rewind(long long offset) {
  bool restored = false;
  for (Bookmark const& b : bookmarks) {
    if (b.streamOffset < static_cast<unsigned long long>(offset)) {
      streamOffset = b.streamOffset;
      fileOffset = b.fileOffset;
      lastTs = b.lastTs;
      lastPesFileOffset = b.lastPesFileOffset;
      pesCount = b.pesCount;
      restored = true;
      break;
    }
  }
  if (!restored) {
    fileOffset = syncFileOffset;
    streamOffset = 0;
    lastTs = syncPts;
    lastPesFileOffset = syncFileOffset;
    pesCount = 0;
  }
  // Dropping both pointers makes the next fill read from the restored fileOffset instead of using
  // the old buffer.
  packetPos = nullptr;
  payloadPos = nullptr;
}

// Growing discards the cached bytes, so readRaw copies out what it can use before calling this.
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
  // With 1000 to 1499 cached, a request for 300 bytes at 1400 takes 100 from here and reads the
  // other 200 from the stream at 1500.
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
  // The cursor only moves forward, so an earlier offset needs a rewind. Offset 0 rewinds even when
  // the cursor is already there, restarting from the sync point.
  if (streamOffset > offset || offset == 0) {
    tsParseMsg("Rewind required, new offset = %lld, current offset = %lld, difference = %lld\n",
               static_cast<long long>(offset), static_cast<long long>(streamOffset),
               static_cast<long long>(streamOffset - offset));
    rewind(static_cast<long long>(offset));
  }
  while (streamOffset < offset) {
    unsigned const step = static_cast<unsigned>(std::min<uint64_t>(offset - streamOffset, 0xFFFFFFFFu));
    unsigned const n = readPacket(step, nullptr);
    if (n > 0)
      streamOffset += n;
    else if (!wholePacketLeft() && !fillDemuxBuffer())
      break;
  }
  unsigned remaining = length;
  // If the data ran out while skipping, the cursor is short of offset and nothing is delivered.
  if (streamOffset == offset) {
    while (remaining > 0) {
      unsigned const n = readPacket(remaining, readCache.get() + (length - remaining));
      if (n > 0) {
        streamOffset += n;
        remaining -= n;
      } else if (!wholePacketLeft() && !fillDemuxBuffer()) {
        break;
      }
    }
  }
  unsigned const delivered = length - remaining;
  memcpy(dest, readCache.get(), delivered);
  // The unfilled tail is zeroed but not counted in the result.
  memset(dest + delivered, 0, remaining);
  readCacheOffset = offset;
  readCacheLength = delivered;
  return delivered + served;
}

// ---- AVC start-code widening --------------------------------------------------------------------------------

bool TsDemuxImpl::chn_t::normRefill() {
  using namespace tschannel_detail;
  // Unread bytes move to the front, so a start code split across two refills is seen whole.
  unsigned keep = 0;
  if (normRawOffset > 0 && normIndex < normValid) {
    keep = normValid - normIndex;
    memmove(workBuffer.get(), workBuffer.get() + normIndex, keep);
  }
  unsigned const got = readRaw(normRawOffset, kNormBuffer - keep, workBuffer.get() + keep);
  normRawOffset += got;
  normIndex = 0;
  normValid = keep + got;
  return got > 0;
}

unsigned TsDemuxImpl::chn_t::readAvcAndNormalize(unsigned long long offset, unsigned length, unsigned char* dest) {
  using namespace tschannel_detail;
  if (avcDecided && !avcNormalise) return readRaw(offset, length, dest);
  if (!avcDecided) {
    unsigned const n = readRaw(offset, length, dest);
    unsigned zeros = 0;
    bool needed = false;
    for (unsigned i = 0; i < length && !needed; ++i) {
      if (dest[i] == 0) {
        ++zeros;
        continue;
      }
      needed = dest[i] == 1 && zeros == 2;
      zeros = 0;
    }
    if (!needed) {
      // Once a read passes this limit with no short start code found, later reads go straight to
      // readRaw without scanning.
      if (offset + length > kAvcDecideLimit) avcDecided = true;
      return n;
    }
    // The raw bytes already in dest are overwritten below by the widened ones.
    avcDecided = avcNormalise = true;
    ensureWork(kNormBuffer);
    // An index at the buffer's end with no valid bytes forces a refill before the first byte is
    // examined.
    normIndex = kNormBuffer;
    normValid = 0;
    normRawOffset = 0;
    normOffset = 0;
  }
  // Each widened code shifts all later offsets by one, so a widened offset has no direct raw
  // counterpart and going back means recounting from the start.
  if (normOffset > offset) {
    normIndex = kNormBuffer;
    normValid = 0;
    normRawOffset = 0;
    normOffset = 0;
  }
  unsigned char* w = workBuffer.get();
  auto needRefill = [&] { return normIndex >= kNormBuffer - kNormKeep || normIndex >= normValid; };
  // In mid-buffer, 5 0 0 1 is widened at its first zero. 5 0 0 0 1 is left alone: the first zero
  // is not followed by 0 1, and the second has a zero before it.
  auto widened = [&](unsigned i) {
    return i + 2 < normValid && w[i] == 0 && w[i + 1] == 0 && w[i + 2] == 1 && (i == 0 || w[i - 1] != 0);
  };
  while (normOffset < offset) {
    if (needRefill() && !normRefill()) return 0;
    normOffset += widened(normIndex) ? 2 : 1;
    ++normIndex;
  }
  unsigned delivered = 0;
  // The skip can overshoot by one when offset falls between the added zero and the original one.
  // From 99 a widened step lands on 101, so for offset 100 the second zero is supplied here.
  if (normOffset - offset == 1) dest[delivered++] = 0;
  while (delivered < length) {
    if (needRefill() && !normRefill()) break;
    if (widened(normIndex)) {
      dest[delivered++] = 0;
      // If dest is full after the first zero, normOffset still counts both. The next sequential
      // read then finds it one too far, recounts from the start and gets the second zero from the
      // overshoot case above.
      if (delivered < length) dest[delivered++] = 0;
      normOffset += 2;
    } else {
      dest[delivered++] = w[normIndex];
      normOffset += 1;
    }
    ++normIndex;
  }
  return delivered;
}
