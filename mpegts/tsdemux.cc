// The transport-stream demultiplexer: the facade, opening, the table parse
// with the synchronisation of each program's streams, and the queries.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "mpegts/tsdemuxset.h"
#include "mpegts/tsdemuximpl.h"
#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "media/streamchunk.h"

DebuggerOn tsDebug("tsDebug", 1, "parse");
// How far into the file opening looks for the tables and the first
// pictures, in KiB.
DebuggerOn tsOpenScanKiB("tsOpenScanKiB", 32768, DebuggerTypes::Init());

bool tsParseMsg(char const* format, ...) {
  if (!tsDebug.on(0)) return true;
  va_list args;
  va_start(args, format);
  debugMsgVar(format, args);
  va_end(args);
  return true;
}

// ---- The facade -----------------------------------------------------------------------------------------

TsDemux::TsDemux() : validity(kValidWord), m_impl(new TsDemuxImpl) { TsDemuxSet::enter(this); }

TsDemux::~TsDemux() {
  // Out of the set first: this waits for stream reads in progress.
  TsDemuxSet::leave(this);
  validity = 0;
  delete m_impl;
  m_impl = nullptr;
}

void TsDemux::setDecodeMp2(bool on) { m_impl->setDecodeMp2(on); }
bool TsDemux::getDecodeMp2() const { return m_impl->getDecodeMp2(); }
bool TsDemux::open(char const* path) { return m_impl->open(path); }
bool TsDemux::open(AutoRefPtr<BasicFileIO> file) { return m_impl->open(file); }
bool TsDemux::isOpen() const { return m_impl->isOpen(); }
void TsDemux::close() { m_impl->close(); }
unsigned long long TsDemux::getFileSize() const { return m_impl->getFileSize(); }
int TsDemux::getProgramCount() const { return m_impl->getProgramCount(); }
unsigned TsDemux::getProgramPid(int program) const { return m_impl->getProgramPid(program); }
int TsDemux::getStreamCount(int program) const { return m_impl->getStreamCount(program); }
MediaFileType TsDemux::getStreamType(int program, int stream) const { return m_impl->getStreamType(program, stream); }
unsigned TsDemux::getStreamPid(int program, int stream) const { return m_impl->getStreamPid(program, stream); }
unsigned TsDemux::readStream(int program, int stream, unsigned char* buffer, unsigned long long offset,
                             unsigned length) {
  return m_impl->readStream(program, stream, buffer, offset, length);
}
unsigned long long TsDemux::getEstimatedDuration() { return m_impl->getEstimatedDuration(); }
unsigned long long TsDemux::getStreamDuration(int program, int stream, bool* fromWalk) {
  return m_impl->getStreamDuration(program, stream, fromWalk);
}
unsigned long long TsDemux::getStreamSamples(int program, int stream, bool* fromWalk) {
  return m_impl->getStreamSamples(program, stream, fromWalk);
}
unsigned long long TsDemux::refreshFileSize() { return m_impl->refreshFileSize(); }

// ---- Opening and closing --------------------------------------------------------------------------------

TsDemuxImpl::TsDemuxImpl() = default;

TsDemuxImpl::~TsDemuxImpl() { close(); }

char const* TsDemuxImpl::path() const {
  char const* p = file.get() ? file->getPath() : nullptr;
  return p ? p : "";
}

bool TsDemuxImpl::open(char const* p) {
  if (!p) return false;
  AutoRefPtr<BasicFileIO> f(new FsFileIO("tsdemux", p, BasicIOTypes::ro));
  if (!f->open()) return false;
  return open(f);
}

bool TsDemuxImpl::open(AutoRefPtr<BasicFileIO> f) {
  close();
  if (!f.get()) return false;
  file = f;
  refreshFileSize();
  if (!detectPacketSize()) {
    close();
    return false;
  }
  file->setCacheBlockCount(file->getCacheBlockCount() + 30);
  file->setLookAhead(1, 2);
  tsParseMsg("%s: packet size is %d bytes\n", path(), packetSize);
  if (!parsePatPmt()) {
    close();
    return false;
  }
  // The file's own descriptor is taken now, while the file is the one the
  // scan read (the head was read through the file object).
  unsigned char first[kMaxPacket];
  readAt(syncOffset, first, packetSize);
  return true;
}

void TsDemuxImpl::serveHead(bool on) {
  uint64_t end = 0;
  if (on && file.get()) {
    uint64_t const block = file->getCacheBlockSize();
    end = block > 0 ? (openBytesRead + block - 1) / block * block : openBytesRead;
    end = std::min<uint64_t>(end, getFileSize());
  }
  headRead.store(end, std::memory_order_relaxed);
}

bool TsDemuxImpl::readScattered(uint64_t offset, unsigned char* dest, unsigned length) {
  return readAt(offset, dest, length) == static_cast<long>(length);
}

long TsDemuxImpl::readAt(uint64_t offset, unsigned char* dest, unsigned length) {
  // While the movie opens, the stretch the opening scan read lies in the
  // file object's cache: the streams' first reads (the sound places, the
  // first pictures) take it from there, so that the head of the file is
  // read once for them all.
  uint64_t const head = headRead.load(std::memory_order_relaxed);
  if (file.get() && length > 0 && offset < head) {
    // A read that runs past the stretch takes its part from there and
    // reads on from the file.
    unsigned const inHead = static_cast<unsigned>(std::min<uint64_t>(length, head - offset));
    int const got = file->read(offset, dest, static_cast<int>(inHead));
    if (got == static_cast<int>(inHead)) {
      if (inHead == length) return got;
      long const rest = readAt(offset + inHead, dest + inHead, length - inHead);
      return rest < 0 ? got : got + rest;
    }
  }
  int fd = -1;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(scatterLock);
    if (!scatterTried && file.get()) {
      scatterTried = true;
      char const* p = file->getAbsolutePath();
      int const own = p && *p == '/' ? ::open(p, O_RDONLY | O_CLOEXEC) : -1;
      // The same file: the same size and the same first packet.
      struct stat st;
      unsigned char mine[kMaxPacket], theirs[kMaxPacket];
      uint64_t const size = getFileSize();
      bool same = own >= 0 && fstat(own, &st) == 0 && S_ISREG(st.st_mode) &&
                  static_cast<uint64_t>(st.st_size) >= size && size >= syncOffset + packetSize && packetSize != 0;
      same = same && ::pread(own, mine, packetSize, syncOffset) == static_cast<ssize_t>(packetSize) &&
             file->read(syncOffset, theirs, static_cast<int>(packetSize)) == static_cast<int>(packetSize) &&
             memcmp(mine, theirs, packetSize) == 0;
      if (same)
        scatterFd = own;
      else if (own >= 0)
        ::close(own);
    }
    fd = scatterFd;
  }
  if (fd < 0) {
    int const got = file.get() ? file->read(offset, dest, static_cast<int>(length)) : -1;
    if (got > 0) bytesRead.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    return got;
  }
  long done = 0;
  while (done < static_cast<long>(length)) {
    unsigned const left = length - static_cast<unsigned>(done);
    ssize_t const got = ::pread(fd, dest + done, left, static_cast<off_t>(offset + static_cast<uint64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? done : -1;
    if (got == 0) break;
    done += got;
  }
  bytesRead.fetch_add(static_cast<uint64_t>(done), std::memory_order_relaxed);
  return done;
}

void TsDemuxImpl::notePlaces(uint64_t offset, unsigned char const* data, uint64_t length) {
  constexpr unsigned kPrefetchPackets = 16;
  if (packetSize == 0 || length < kTsPacket) return;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(placesLock);
  // The sound streams whose next unplaced packet lies in these bytes, on
  // their packet grid.
  chn_t* active[16];
  unsigned count = 0;
  uint64_t from = kNone;
  for (auto& [pmtPid, p] : programs) {
    for (auto& [pid, c] : p.streams) {
      if (c->kind != kindAudio || !c->synced || c->syncPts == kNone || c->unsupported) continue;
      if (c->placesFile == kNone) c->placesFile = c->syncFileOffset;
      uint64_t const at = c->placesFile;
      if (at < offset || at + kTsPacket > offset + length || (at - offset) % packetSize != 0) continue;
      if (c->packetPlaces.size() >= chn_t::kMaxPacketPlaces || count == std::size(active)) continue;
      active[count++] = c.get();
      from = std::min(from, at);
    }
  }
  if (count == 0) return;
  TsPacket rec;
  // The bytes were just read into memory the size of a cache or more: the
  // headers some packets ahead are asked for while these are looked at.
  uint64_t const ahead = uint64_t{kPrefetchPackets} * packetSize;
  for (uint64_t at = from; at + kTsPacket <= offset + length; at += packetSize) {
    unsigned char const* pk = data + (at - offset);
    if (at + ahead < offset + length) __builtin_prefetch(pk + ahead);
    // Off the grid (damage): the places wait there for a walk that finds
    // a packet at that offset.
    if (pk[0] != 0x47) break;
    unsigned const pid = static_cast<unsigned>(pk[1] & 0x1F) << 8 | pk[2];
    for (unsigned i = 0; i < count; ++i) {
      chn_t& c = *active[i];
      if (c.placesFile != at) continue;
      c.placesFile = at + packetSize;
      if (pid != c.pid || !parsePacket(pk, rec) || rec.pid != c.pid || !rec.payload || rec.payloadLength == 0)
        continue;
      uint64_t time = kNone;
      unsigned char const* start = c.deliveredFrom(rec, &time);
      unsigned char const* end = rec.payload + rec.payloadLength;
      if (start >= end) continue;
      c.placeAt(c.placesStream, at, static_cast<uint32_t>(end - start), time);
      c.placesStream += static_cast<uint64_t>(end - start);
    }
  }
}

void TsDemuxImpl::placeOpening() {
  // The opening scan read the file up to openBytesRead: the sound streams
  // that start inside it are placed from their starts to there.
  uint64_t start = kNone;
  for (auto& [pmtPid, p] : programs)
    for (auto& [pid, c] : p.streams)
      if (c->kind == kindAudio && c->synced && c->syncPts != kNone) start = std::min(start, c->syncFileOffset);
  if (start == kNone || openBytesRead <= start) return;
  constexpr unsigned kChunk = 1u << 20;
  uint64_t const chunk = std::min<uint64_t>(kChunk / packetSize * packetSize, openBytesRead - start);
  // No larger than the bytes to place, and not cleared: only the bytes
  // each read delivered are looked at.
  std::unique_ptr<unsigned char[]> buf(new unsigned char[static_cast<size_t>(chunk)]);
  for (uint64_t at = start; at < openBytesRead;) {
    long const got = readAt(at, buf.get(), static_cast<unsigned>(std::min<uint64_t>(chunk, openBytesRead - at)));
    if (got < static_cast<int>(kTsPacket)) break;
    notePlaces(at, buf.get(), static_cast<uint64_t>(got));
    uint64_t const step = static_cast<uint64_t>(got) / packetSize * packetSize;
    if (step == 0) break;
    at += step;
  }
}

void TsDemuxImpl::close() {
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(scatterLock);
    if (scatterFd >= 0) ::close(scatterFd);
    scatterFd = -1;
    scatterTried = false;
  }
  if (file.get()) {
    file->close();
    file.release();
  }
  programs.clear();
  programPids.clear();
  unsupported.clear();
  scanCut = false;
  headRead.store(0, std::memory_order_relaxed);
  knownSize.store(0, std::memory_order_relaxed);
  packetSize = 0;
  syncOffset = 0;
  packetIndex = -1;
  readOffset = 0;
}

unsigned long long TsDemuxImpl::refreshFileSize() {
  // The size alone: a reader asks it at every read near the end, and the
  // file's whole description (its folder's identity among it) costs a path
  // parse and a lookup each time.
  int64_t const size = file.get() ? file->size() : 0;
  knownSize.store(size > 0 ? static_cast<uint64_t>(size) : 0, std::memory_order_relaxed);
  return getFileSize();
}

// ---- Queries ----------------------------------------------------------------------------------------------

TsDemuxImpl::pgm_t* TsDemuxImpl::programAt(int program) const {
  if (program < 0 || static_cast<size_t>(program) >= programPids.size()) return nullptr;
  auto it = programs.find(programPids[static_cast<size_t>(program)]);
  return it == programs.end() ? nullptr : const_cast<pgm_t*>(&it->second);
}

TsDemuxImpl::chn_t* TsDemuxImpl::channelAt(int program, int stream) const {
  pgm_t* p = programAt(program);
  if (!p || stream < 0 || static_cast<size_t>(stream) >= p->streams.size() ||
      static_cast<size_t>(stream) >= p->streamPids.size())
    return nullptr;
  auto it = p->streams.find(p->streamPids[static_cast<size_t>(stream)]);
  return it == p->streams.end() ? nullptr : it->second.get();
}

unsigned TsDemuxImpl::getProgramPid(int program) const {
  if (program < 0 || static_cast<size_t>(program) >= programPids.size()) return 0;
  return programPids[static_cast<size_t>(program)];
}

int TsDemuxImpl::getStreamCount(int program) const {
  pgm_t* p = programAt(program);
  return p ? static_cast<int>(p->streams.size()) : 0;
}

MediaFileType TsDemuxImpl::getStreamType(int program, int stream) const {
  chn_t* c = channelAt(program, stream);
  return c ? getStreamType(*c) : fileTypeUnknown;
}

MediaFileType TsDemuxImpl::getStreamType(chn_t const& c) const {
  if (c.fileType == fileTypeAes || c.fileType == fileTypeAc3 || (c.fileType == fileTypeMp2 && decodeMp2))
    return fileTypeWav;
  return c.fileType;
}

unsigned TsDemuxImpl::getStreamPid(int program, int stream) const {
  chn_t* c = channelAt(program, stream);
  return c ? c->pid : 0;
}

unsigned TsDemuxImpl::readStream(int program, int stream, unsigned char* buffer, unsigned long long offset,
                                 unsigned length) {
  chn_t* c = channelAt(program, stream);
  if (!c || !buffer) return 0;
  return c->read(offset, length, buffer);
}

// ---- Table parse and synchronisation ----------------------------------------------------------------------

namespace tsdemux_detail {

// The stream type's kind and file type; 0 for streams that get no channel.
void classify(TsDemuxImpl::TsPmtTable::Entry const& e, uint32_t& kind, MediaFileType& type) {
  kind = TsDemuxImpl::kindOther;
  type = fileTypeUnknown;
  switch (e.streamType) {
    case 0x02:
      kind = TsDemuxImpl::kindVideo;
      type = fileTypeM2v;
      break;
    case 0x03:
    case 0x04:
      kind = TsDemuxImpl::kindAudio;
      type = fileTypeMp2;
      break;
    case 0x06: {
      unsigned length = 0;
      unsigned char const* data = nullptr;
      TsDemuxImpl::esDescriptor loop(e.esInfoLength, e.esInfo);
      if (loop.find(TsDemuxImpl::esDescriptor::registration, &length, &data) && length == 4 &&
          memcmp(data, "BSSD", 4) == 0) {
        kind = TsDemuxImpl::kindAudio;
        type = fileTypeAes;
      }
      break;
    }
    case 0x1B:
      kind = TsDemuxImpl::kindVideo;
      type = fileTypeAvc;
      break;
    case 0x81:
      kind = TsDemuxImpl::kindAudio;
      type = fileTypeAc3;
      break;
    default:
      break;
  }
}

// Stream types of the PMT that this demultiplexer knows but does not
// deliver.
struct KnownType {
  uint8_t streamType;
  char const* kind;
};
KnownType const kNotDelivered[] = {
    {0x01, "MPEG-1 video"},      {0x0F, "AAC audio (ADTS)"}, {0x10, "MPEG-4 video"},
    {0x11, "AAC audio (LATM)"}, {0x24, "HEVC video"},       {0x87, "E-AC-3 audio"},
};

char const* notDelivered(uint8_t streamType) {
  for (KnownType const& k : kNotDelivered)
    if (k.streamType == streamType) return k.kind;
  return nullptr;
}

}  // namespace tsdemux_detail

MediaFileType TsDemuxImpl::probePrivate(uint32_t pid, char const*& kind) {
  // ffmpeg's 192-byte mode marks MPEG audio so, and other muxers AC-3
  // (with a registration, or a descriptor of their own): only the
  // stream's data tells. Its first PES follows the PMT closely.
  constexpr unsigned kProbePackets = 16384;
  kind = "private data (stream type 0x06)";
  uint64_t const offset = readOffset;
  int64_t const index = packetIndex;
  unsigned char packet[kMaxPacket];
  TsPacket rec;
  TsPesHeader pes;
  MediaFileType type = fileTypeUnknown;
  for (unsigned n = 0; n < kProbePackets && !scannedEnough() && getNextPacket(packet); ++n) {
    if (!parsePacket(packet, rec) || rec.pid != pid || !parsePesHeader(rec, pes)) continue;
    unsigned char const* d = pes.payload;
    unsigned const length = static_cast<unsigned>(rec.payload + rec.payloadLength - d);
    bool const audioId = pes.streamId >= 0xC0 && pes.streamId <= 0xDF;
    bool const privateId = pes.streamId == 0xBD || pes.streamId == 0xFD;
    if (audioId && length >= 4 && d[0] == 0xFF && (d[1] & 0xE0) == 0xE0) {
      type = fileTypeMp2;
    } else if (privateId && length >= 6 && d[0] == 0x0B && d[1] == 0x77) {
      // bsid above 10: E-AC-3, which is not read.
      if ((d[5] >> 3) <= 10)
        type = fileTypeAc3;
      else
        kind = "E-AC-3 audio";
    }
    break;
  }
  readOffset = offset;
  packetIndex = index;
  return type;
}

void TsDemuxImpl::addStream(pgm_t& program, TsPmtTable::Entry const& e) {
  uint32_t kind;
  MediaFileType type;
  tsdemux_detail::classify(e, kind, type);
  if (type == fileTypeUnknown && e.streamType == 0x06) {
    char const* what = nullptr;
    type = probePrivate(e.pid, what);
    if (type != fileTypeUnknown) {
      kind = kindAudio;
    } else {
      unsupported.push_back(Unsupported{program.pmtPid, e.pid, what});
      tsParseMsg("%s: not supported: %s on pid %d\n", path(), what, e.pid);
      return;
    }
  }
  tsParseMsg("%s: found stream type 0x%02x on pid %d with media file type %s\n", path(), e.streamType, e.pid,
             getName(type));
  if (type == fileTypeUnknown) {
    if (char const* kind = tsdemux_detail::notDelivered(e.streamType)) {
      unsupported.push_back(Unsupported{program.pmtPid, e.pid, kind});
      tsParseMsg("%s: not supported: %s on pid %d\n", path(), kind, e.pid);
    }
    return;
  }
  auto c = std::make_unique<chn_t>(*this);
  c->pid = e.pid;
  c->kind = kind;
  c->fileType = type;
  c->streamType = e.streamType;
  program.streamPids.push_back(e.pid);
  program.streams[e.pid] = std::move(c);
}

bool TsDemuxImpl::findPat() {
  // Phase 1: the first complete single-section PAT.
  rewind();
  unsigned char packet[kMaxPacket];
  TsPacket rec;
  TsPatTable pat;
  while (!scannedEnough() && getNextPacket(packet)) {
    if (!parsePacket(packet, rec)) {
      tsParseMsg("%s: packet parse error at packet #%lld\n", path(), static_cast<long long>(packetIndex));
      return false;
    }
    if (!parsePatTable(rec, pat)) continue;
    if (pat.currentNext != 1 || pat.sectionNumber != 0 || pat.lastSectionNumber != 0) continue;
    patPacketIndex = static_cast<uint64_t>(packetIndex);
    tsParseMsg("%s: found PAT at packet #%lld\n", path(), static_cast<long long>(packetIndex));
    for (TsPatTable::Entry const& e : pat.entries) {
      pgm_t p;
      p.pmtPid = e.pid;
      p.programNumber = e.programNumber;
      programPids.push_back(e.pid);
      programs[e.pid] = std::move(p);
      tsParseMsg("%s: found program %d on pid %d\n", path(), e.programNumber, e.pid);
    }
    return true;
  }
  return true;
}

bool TsDemuxImpl::findPmts() {
  // Phase 2: the PMTs, until each program's PID was seen once or the PAT
  // repeated eleven times.
  size_t pending = programs.size();
  unsigned patCount = 0;
  rewind();
  unsigned char packet[kMaxPacket];
  TsPacket rec;
  TsPmtTable pmt;
  while (pending > 0 && !scannedEnough() && getNextPacket(packet)) {
    if (!parsePacket(packet, rec)) {
      tsParseMsg("%s: packet parse error at packet #%lld\n", path(), static_cast<long long>(packetIndex));
      return false;
    }
    if (rec.pid == 0) {
      if (patCount > 10) break;
      ++patCount;
      continue;
    }
    auto it = programs.find(rec.pid);
    if (it == programs.end() || !it->second.streams.empty()) continue;
    --pending;
    if (!parsePmtTable(rec, pmt) || pmt.currentNext != 1 || pmt.sectionNumber != 0 || pmt.lastSectionNumber != 0)
      continue;
    pgm_t& p = it->second;
    p.pmtPacketIndex = static_cast<uint64_t>(packetIndex);
    tsParseMsg("%s: found PMT for program %d (pid %d) with %d streams at packet #%lld\n", path(), p.programNumber,
               p.pmtPid, static_cast<int>(pmt.count()), static_cast<long long>(p.pmtPacketIndex));
    for (TsPmtTable::Entry const& e : pmt.entries) addStream(p, e);
  }
  return true;
}

void TsDemuxImpl::prune() {
  // Phase 3: programs without a channel go.
  for (auto it = programs.begin(); it != programs.end();) {
    if (it->second.streams.empty()) {
      tsParseMsg("%s: no PMT found for program %d (pid %d), the program will be ignored\n", path(),
                 it->second.programNumber, it->second.pmtPid);
      it = programs.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<uint32_t> kept;
  for (uint32_t pid : programPids)
    if (programs.count(pid)) kept.push_back(pid);
  programPids.swap(kept);
}

uint64_t TsDemuxImpl::openScanLimit() { return static_cast<uint64_t>(std::max(tsOpenScanKiB.get(), 1u)) << 10; }

bool TsDemuxImpl::scannedEnough() const { return readOffset >= openScanLimit(); }

std::vector<unsigned char> TsDemuxImpl::pesHead(TsPacket const& first, TsPesHeader const& header) {
  constexpr size_t kHeadBytes = 4096;
  constexpr unsigned kHeadPackets = 64;
  std::vector<unsigned char> head(header.payload, first.payload + first.payloadLength);
  uint64_t const offset = readOffset;
  int64_t const index = packetIndex;
  unsigned char packet[kMaxPacket];
  TsPacket rec;
  for (unsigned n = 0; n < kHeadPackets && head.size() < kHeadBytes && getNextPacket(packet); ++n) {
    if (!parsePacket(packet, rec) || rec.pid != first.pid || !rec.payload) continue;
    if (rec.unitStart) break;
    head.insert(head.end(), rec.payload, rec.payload + rec.payloadLength);
  }
  readOffset = offset;
  packetIndex = index;
  return head;
}

bool TsDemuxImpl::findFirstPayloads(unsigned char* packet, bool& ended) {
  // Phase 4: each stream's first PES and each program's first I-frame,
  // whether or not its other streams began yet (ffmpeg writes the first
  // audio after the first picture: waiting for the next I-frame would lose
  // a GOP); and each audio stream's first header.
  rewind();
  ended = true;
  TsPacket rec;
  TsPesHeader pes;
  // Done when every stream began and every program with video found its
  // I-frame (a program without video starts each stream at its first PES).
  auto complete = [this] {
    for (auto const& [pmtPid, p] : programs) {
      bool video = false;
      for (auto const& [pid, c] : p.streams) {
        if (c->firstPts == kNone) return false;
        video = video || c->kind == kindVideo;
      }
      if (video && p.syncPts == kNone) return false;
    }
    return true;
  };
  while (!scannedEnough() && getNextPacket(packet)) {
    if (!parsePacket(packet, rec)) {
      tsParseMsg("%s: packet parse error at packet #%lld\n", path(), static_cast<long long>(packetIndex));
      return false;
    }
    if (!parsePesHeader(rec, pes) || pes.pts == kNone) continue;
    uint64_t const t = pes.dts != kNone ? pes.dts : pes.pts;
    uint64_t const at = readOffset - packetSize;
    unsigned const dataLength = static_cast<unsigned>(rec.payload + rec.payloadLength - pes.payload);
    for (auto& [pmtPid, p] : programs) {
      auto found = p.streams.find(rec.pid);
      if (found == p.streams.end()) continue;
      chn_t& c = *found->second;
      if (c.firstPts == kNone) {
        c.firstPts = t;
        c.firstPresentation = pes.pts;
        c.firstPacketIndex = static_cast<uint64_t>(packetIndex);
        c.firstFileOffset = at;
        tsParseMsg("%s: found first payload for %s stream on pid %d with pts=%lld at packet %lld\n", path(),
                   getName(c.fileType), c.pid, static_cast<long long>(c.firstPts),
                   static_cast<long long>(c.firstPacketIndex));
      }
      if (p.syncPts == kNone && c.kind == kindVideo) {
        IntraAnswer intra = intraPicture(pes.payload, dataLength, c.fileType);
        if (intra == intraUnknown) {
          std::vector<unsigned char> const head = pesHead(rec, pes);
          intra = intraPicture(head.data(), static_cast<unsigned>(head.size()), c.fileType);
        }
        if (intra == intraYes) {
          c.syncPts = t;
          c.syncPacketIndex = static_cast<uint64_t>(packetIndex);
          c.syncFileOffset = at;
          c.synced = true;
          p.syncPts = t;
          p.startPts = pes.pts;
          tsParseMsg("%s: found I-frame payload for %s stream on pid %d with pts=%lld at packet %lld\n", path(),
                     getName(c.fileType), c.pid, static_cast<long long>(c.syncPts),
                     static_cast<long long>(c.syncPacketIndex));
        }
      }
      if (c.bitRate == 0) {
        if (c.fileType == fileTypeAes)
          parseAes3Essence(pes.payload, dataLength, &c);
        else if (c.fileType == fileTypeMp2 && pes.dataAlignment)
          parseMp2Essence(pes.payload, dataLength, &c);
        else if (c.fileType == fileTypeAc3)
          parseAc3Essence(pes.payload, dataLength, &c);
        if (c.kind == kindAudio && !c.unsupported) noteUnsupported(c, pes.payload, dataLength);
      }
    }
    if (complete()) {
      ended = false;
      return true;
    }
  }
  scanCut = scannedEnough();
  return true;
}

char const* TsDemuxImpl::unsupportedAudio(MediaFileType type, unsigned char const* d, unsigned length) {
  if (type == fileTypeAc3) {
    if (length < 5 || d[0] != 0x0B || d[1] != 0x77) return nullptr;
    unsigned const fs = d[4] >> 6;
    if (fs == 1) return "AC-3 audio at 44.1 kHz";
    if (fs == 3) return "AC-3 audio at a reserved sample rate";
    return nullptr;
  }
  if (type != fileTypeMp2 || length < 4 || d[0] != 0xFF || (d[1] & 0xE0) != 0xE0) return nullptr;
  if (mp2FrameLength(d, length) != 0) return nullptr;
  // MPEG-1 Layer II that does not parse is free format, or damaged.
  if ((d[1] & 0x1E) == 0x1C && (d[2] >> 4) != 0) return nullptr;
  // Version (bits 4-3 of the second byte) by layer (bits 2-1).
  static char const* const kKinds[4][4] = {
      {nullptr, "MPEG-2.5 Layer III audio", "MPEG-2.5 Layer II audio", "MPEG-2.5 Layer I audio"},
      {nullptr, nullptr, nullptr, nullptr},
      {nullptr, "MPEG-2 Layer III audio", "MPEG-2 Layer II audio (16, 22.05 or 24 kHz)", "MPEG-2 Layer I audio"},
      {nullptr, "MPEG-1 Layer III audio (MP3)", "MPEG-1 Layer II audio in free format", "MPEG-1 Layer I audio"},
  };
  return kKinds[(d[1] >> 3) & 3][(d[1] >> 1) & 3];
}

void TsDemuxImpl::noteUnsupported(chn_t& c, unsigned char const* data, unsigned length) {
  c.unsupported = unsupportedAudio(c.fileType, data, length);
  if (c.unsupported) tsParseMsg("%s: not supported: %s on pid %d\n", path(), c.unsupported, c.pid);
}

void TsDemuxImpl::fallBack() {
  // Phase 5: a program never synchronised starts every stream at its first
  // payload.
  for (auto& [pmtPid, p] : programs) {
    if (p.syncPts != kNone) continue;
    for (auto& [pid, c] : p.streams) {
      c->syncPts = c->firstPts;
      c->syncPacketIndex = c->firstPacketIndex;
      c->syncFileOffset = c->firstFileOffset;
      c->synced = true;
      if (c->kind == kindVideo) p.syncPts = c->syncPts;
    }
    // Without video the program starts with its earliest stream.
    if (p.syncPts == kNone)
      for (auto& [pid, c] : p.streams) p.syncPts = std::min(p.syncPts, c->syncPts);
  }
}

void TsDemuxImpl::earlyStarts() {
  // Phase 6: streams that all begin with the first video PES or earlier
  // start together at that PES.
  for (auto& [pmtPid, p] : programs) {
    chn_t* video = nullptr;
    for (auto& [pid, c] : p.streams) {
      if (c->kind == kindVideo) {
        video = c.get();
        break;
      }
    }
    if (!video) continue;
    // A recording begun mid-stream: its first pictures cannot be decoded,
    // so every stream starts at the first I-frame found (phase 7), not
    // with them.
    if (video->synced && video->syncPacketIndex != video->firstPacketIndex) continue;
    bool later = false;
    for (auto& [pid, c] : p.streams) later = later || c->firstPts > video->firstPts;
    if (later) continue;
    p.syncPts = video->firstPts;
    p.startPts = video->firstPresentation;
    for (auto& [pid, c] : p.streams) {
      c->syncPts = c->firstPts;
      c->syncPacketIndex = c->firstPacketIndex;
      c->syncFileOffset = c->firstFileOffset;
      c->synced = true;
    }
  }
}

bool TsDemuxImpl::syncLateStreams(unsigned char* packet) {
  // Phase 7: each stream not yet synchronised starts at its last PES whose
  // time is not after its program's sync time.
  auto pendingStreams = [this] {
    for (auto const& [pmtPid, p] : programs)
      for (auto const& [pid, c] : p.streams)
        if (!c->synced) return true;
    return false;
  };
  if (!pendingStreams()) return true;
  rewind();
  TsPacket rec;
  TsPesHeader pes;
  // MPEG audio starts one PES earlier than its last one before the start,
  // and skips the frames between (alignAudio): the frame before its first
  // delivered one primes the decoder, so the first frame decodes as it does
  // in a reading from the start.
  struct Earlier {
    uint64_t pts, packetIndex, fileOffset;
  };
  std::map<chn_t*, Earlier> earlier;
  while (!scannedEnough() && getNextPacket(packet)) {
    if (!parsePacket(packet, rec)) {
      tsParseMsg("%s: packet parse error at packet #%lld\n", path(), static_cast<long long>(packetIndex));
      return false;
    }
    if (!parsePesHeader(rec, pes) || pes.pts == kNone) continue;
    uint64_t const t = pes.dts != kNone ? pes.dts : pes.pts;
    bool any = false;
    for (auto& [pmtPid, p] : programs) {
      for (auto& [pid, c] : p.streams) {
        if (c->synced) continue;
        any = true;
        if (c->pid != rec.pid) continue;
        // A stream that begins after its program's start starts at its
        // first PES. Audio starts at the first picture's presentation.
        uint64_t const start = c->kind == kindAudio && p.startPts != kNone ? p.startPts : p.syncPts;
        if (t <= start || c->syncPts == kNone) {
          if (c->fileType == fileTypeMp2 && c->syncPts != kNone && t <= start)
            earlier[c.get()] = Earlier{c->syncPts, c->syncPacketIndex, c->syncFileOffset};
          c->syncPts = t;
          c->syncPacketIndex = static_cast<uint64_t>(packetIndex);
          c->syncFileOffset = readOffset - packetSize;
        }
        if (t > start) {
          c->synced = true;
          auto e = earlier.find(c.get());
          if (e != earlier.end() && c->syncPts <= start) {
            c->syncPts = e->second.pts;
            c->syncPacketIndex = e->second.packetIndex;
            c->syncFileOffset = e->second.fileOffset;
          }
          tsParseMsg("%s: synchronized %s stream on pid %d with pts=%lld at packet %lld\n", path(),
                     getName(c->fileType), c->pid, static_cast<long long>(c->syncPts),
                     static_cast<long long>(c->syncPacketIndex));
        }
      }
    }
    if (!any) break;
  }
  return true;
}

void TsDemuxImpl::alignAudio() {
  // Phase 8: audio that starts before its program skips what lies before
  // the program's first picture: whole frames of MPEG audio and AC-3 (at
  // the stream's own sample rate), sample frames of 302M.
  for (auto& [pmtPid, p] : programs) {
    uint64_t const start = p.startPts != kNone ? p.startPts : p.syncPts;
    if (start == kNone) continue;
    for (auto& [pid, c] : p.streams) {
      if (c->kind != kindAudio || c->syncPts == kNone || start <= c->syncPts) continue;
      uint64_t const gap = start - c->syncPts;
      if (gap >= (1ull << 32)) continue;
      uint64_t const rate = c->sampleRate ? c->sampleRate : 48000;
      if (c->fileType == fileTypeMp2) {
        c->skipFrames = static_cast<uint32_t>(gap * rate / (90000ull * 1152));
        c->skipBytes = c->skipFrames * c->frameSize;
        c->skipSamples = static_cast<uint64_t>(c->skipFrames) * 1152;
      } else if (c->fileType == fileTypeAc3 && c->frameSize != 0) {
        c->skipFrames = static_cast<uint32_t>(gap * rate / (90000ull * 1536));
        c->skipBytes = c->skipFrames * c->frameSize;
        c->skipSamples = static_cast<uint64_t>(c->skipFrames) * 1536;
      } else if (c->fileType == fileTypeAes && c->channels >= 2) {
        // Coded bytes of one pair of channels' sample frame, by word size.
        unsigned const coded = c->bitsPerSample == 24 ? 7 : c->bitsPerSample == 20 ? 6 : c->bitsPerSample == 16 ? 5 : 0;
        uint64_t const samples = (gap * rate + 45000) / 90000;
        if (coded == 0 || samples * coded * (c->channels / 2) > 0xFFFFFFFFull) continue;
        c->skipSamples = samples;
        c->skipBytes = static_cast<uint32_t>(samples * coded * (c->channels / 2));
      } else {
        continue;
      }
      tsParseMsg("%s: synchronization adjustment for %s stream on pid %d of %llu samples\n", path(),
                 getName(c->fileType), c->pid, static_cast<unsigned long long>(c->skipSamples));
    }
  }
}

bool TsDemuxImpl::parsePatPmt() {
  openBytesRead = 0;
  headRead.store(0, std::memory_order_relaxed);
  if (!findPat()) return false;
  openBytesRead = readOffset;
  if (!findPmts()) return false;
  openBytesRead = std::max(openBytesRead, readOffset);
  prune();
  unsigned char packet[kMaxPacket];
  bool ended = false;
  openBytesRead = std::max(openBytesRead, readOffset);
  if (!findFirstPayloads(packet, ended)) return false;
  openBytesRead = std::max(openBytesRead, readOffset);
  // Programs that found no I-frame (or have no video) start each stream
  // at its first PES.
  fallBack();
  earlyStarts();
  if (!syncLateStreams(packet)) return false;
  openBytesRead = std::max(openBytesRead, readOffset);
  alignAudio();
  serveHead(true);
  placeOpening();
  serveHead(false);
  tsParseMsg("%s: parsing complete\n", path());
  return true;
}
