#include "gxf/reader/gxfio.h"

#include <cstring>

#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "gxf/reader/gxfstream.h"
#include "mxf/records/mxfagentanswer.h"

namespace GxfTypes {

namespace gxfio_detail {

// The agent properties a fill reports: may the client read now, and how
// many operating-system reads a fill caused. The answer 2 refuses.
constexpr uint32_t kMayReadProp = 6;
constexpr uint32_t kReadOpsProp = 0x70000003;

// The agent's answer to a property; the null agent accepts everything.
unsigned askAgent(MediaAgent agent, GenericProperty<MediaAgentPropId> const& p) {
  if (agent.isToken()) return MediaAgentAnswer::notHandled;
  auto* props = const_cast<IGenericProperties<MediaAgentPropId>*>(agent.operator->());
  if (auto* answering = dynamic_cast<MediaAgentAnswer*>(props)) return answering->answerProperty(p);
  return props->setProperty(p) ? MediaAgentAnswer::accepted : MediaAgentAnswer::notHandled;
}

OpResult gxfInfo(int code, char const* text) { return gxfreader::gxfNote(OpResult::InfoType, code, GXF_WHERE, text); }

}  // namespace gxfio_detail

using namespace gxfio_detail;
using namespace gxfreader;

GxfIo::GxfIo(AutoRefPtr<BasicFileIO> file)
    : file_(file), thread_(*this, &GxfIo::encoderMain, "gxf-io", static_cast<unsigned>(-1), 0x4000),
      queue_("gxf-io", nullptr) {
  init();
}

GxfIo::GxfIo(char const* path, BasicIOTypes::Mode mode)
    : GxfIo(AutoRefPtr<BasicFileIO>(new FsFileIO("GxfIO", path ? path : "", mode))) {}

GxfIo::~GxfIo() = default;

void GxfIo::init() {
  if (!file_.get()) return;
  long long size = file_->size();
  eof_ = size > 0 ? static_cast<unsigned long long>(size) : 0;
}

unsigned GxfIo::release() {
  int left = --refs_;
  if (left == 0) delete this;
  return left > 0 ? static_cast<unsigned>(left) : 0;
}

char const* GxfIo::getPath() const { return file_.get() ? file_->getPath() : "?"; }

bool GxfIo::eofHasChanged() {
  if (!file_.get()) return false;
  long long size = file_->size();
  unsigned long long now = size > 0 ? static_cast<unsigned long long>(size) : 0;
  if (now == eof_) return false;
  eof_ = now;
  return true;
}

BasicIOTypes::IoOpSummary GxfIo::getIoOpSummary() const {
  return file_.get() ? file_->getIoOpSummary() : BasicIOTypes::IoOpSummary();
}

AutoRefPtr<BasicFileIO> GxfIo::getFp(MediaAgent agent) {
  if (agent.isToken() || !hook_) {
    if (!file_.get()) debugMsg("GxfIo::getFp(%s),fp=0\n", agent.toString().get());
    return file_;
  }
  FileForAgent rec(agent);
  if (!hook_->callCb(rec)) {
    debugMsg("GxfIo::getFp(%s),hook()=false\n", agent.toString().get());
    return AutoRefPtr<BasicFileIO>();
  }
  return rec.file;
}

GxfBuffer* GxfIo::allocBuf(MediaAgent agent) {
  for (unsigned i = 0; i < spares_.size(); ++i) {
    if (spares_[i].get() && spares_[i]->getAgent() == agent) return spares_[i].forget();
  }
  return new GxfBuffer(agent);
}

void GxfIo::freeBuf(GxfBuffer& buf) {
  for (unsigned i = 0; i < spares_.size(); ++i) {
    if (!spares_[i].get()) {
      spares_[i] = AutoPtr<GxfBuffer>(&buf);
      return;
    }
  }
  spares_.push_back(AutoPtr<GxfBuffer>(&buf));
}

unsigned GxfIo::readUnlocked(BasicFileIO& file, GxfBuffer& buf, unsigned n) {
  // The lock is recursive: drop every level this thread holds for the read
  // and take them all back after it.
  unsigned depth = 0;
  while (lok_.isLockedTask()) {
    lok_.unlock();
    ++depth;
  }
  unsigned got = buf.read(file, n);
  while (depth-- > 0) lok_.lock();
  return got;
}

// Reads at least rdsz bytes (at most max) when the buffer holds fewer than
// n. The agent may refuse the read before it starts, and is told how many
// operating-system reads it caused. A buffer still short of n bytes
// because the file ended answers "eof (info)", which counts as success; a
// request cut to max answers "internalInfo".
OpResult GxfIo::fillBufLokd(GxfBuffer& buf, unsigned n, unsigned rdsz, MediaAgent agent, unsigned max) {
  if (buf.nOccupied() >= n) return OpResult();
  OpResult res;
  unsigned want = n - buf.nOccupied();
  if (want < rdsz) {
    want = rdsz;
  } else if (want > max) {
    FormatStr text("%s: fillBuf() request for %ub@%lld, trunc to %u\n", getPath(), want, ll(buf.endOffset()), max);
    res = gxfInfo(GxfOpSubsystem::internalInfo, text.get());
    want = max;
  }
  if (!buf.allowFor(want, true)) {
    FormatStr text("%s: no room for %ub@%lld", getPath(), want, ll(buf.endOffset()));
    return gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE, text.get());
  }
  AutoRefPtr<BasicFileIO> fp = getFp(agent);
  if (!fp.get()) {
    FormatStr text("\nGxfIo(%s,ag=%s).fillBuf(n=%u,rdsz=%u),fd=0\n", getPath(), agent.toString().get(), n, rdsz);
    return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
  }
  GenericProperty<MediaAgentPropId> mayRead(static_cast<MediaAgentPropId>(kMayReadProp));
  if (askAgent(agent, mayRead) == MediaAgentAnswer::refused)
    return gxfError(GxfOpSubsystem::scanVetoed, GXF_WHERE, "scan vetoed");
  BasicFileIO& file = file_.get() ? *file_ : *fp;
  uint32_t before = file.getIoOpSummary().os.reads;
  unsigned got = readUnlocked(file, buf, want);
  uint32_t after = file.getIoOpSummary().os.reads;
  if (after >= before) {
    GenericProperty<MediaAgentPropId> reads(static_cast<MediaAgentPropId>(kReadOpsProp), after - before);
    if (askAgent(agent, reads) == MediaAgentAnswer::refused)
      return gxfError(GxfOpSubsystem::scanVetoed, GXF_WHERE, "scan vetoed");
  }
  // A request cut to max is short by design; only a read that got fewer
  // bytes than it asked for met the end of the file.
  if (buf.nOccupied() < n && got < want) {
    FormatStr text("Hit eof at %lld", ll(buf.endOffset()));
    return gxfInfo(GxfOpSubsystem::eofInfo, text.get());
  }
  return res;
}

// Header, class, part 1, the whole payload when the class needs it, decode
// and the check that the decoder took exactly the payload. A packet cut by
// the end of the file is no packet: "premature eof".
AutoRefPtr<Packet> GxfIo::readPacketLokd(unsigned long long offset, MediaAgent agent, OpResult& res) {
  AutoGxfBuffer buf(*this, agent);
  buf->seekInput(offset);
  res = fillBufLokd(*buf, Packet::kHeaderSize, kMinRead, agent, kMaxRead);
  if (isGxfCode(res, GxfOpSubsystem::eofInfo) || res.failure()) return AutoRefPtr<Packet>();

  AutoRefPtr<Packet> hdr = pool_.alloc(packetHeaderType);
  if (!hdr.get() || !hdr->decode(*buf)) {
    res = gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, FormatStr("bad header @%lld", ll(offset)).get());
    return AutoRefPtr<Packet>();
  }
  if (!hdr->isValid()) {
    res = gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, FormatStr("invalid header @%lld", ll(offset)).get());
    return AutoRefPtr<Packet>();
  }
  AutoRefPtr<Packet> packet = hdr->createActual();
  if (!packet.get()) {
    res = gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE,
                   FormatStr("Unknown packet: %s", hdr->toString().get()).get());
    buf->removeInput(hdr->getPayloadLength());
    return hdr;
  }

  unsigned long long payloadStart = buf->beginOffset();
  unsigned payload = packet->getPayloadLength();
  // Part 1 may be longer than a short payload; only the payload is needed.
  unsigned part1 = packet->getPart1Length() < payload ? packet->getPart1Length() : payload;
  res = fillBufLokd(*buf, part1, kMinRead, agent, part1 > kMaxRead ? part1 : kMaxRead);
  bool held = res.success() && buf->nOccupied() >= part1;
  if (held && packet->needsAllData(*buf)) {
    res = fillBufLokd(*buf, payload, payload, agent, payload > kMaxRead ? payload : kMaxRead);
    held = res.success() && buf->nOccupied() >= payload;
  }
  // The essence is read later, but a packet the file does not hold whole is
  // no packet yet (the end of a file being written, or a cut copy). The
  // known end may be behind a growing file: ask the file then.
  if (held && offset + packet->getCodedLength() > eof_) {
    AutoRefPtr<BasicFileIO> fp = file_.get() ? file_ : getFp(agent);
    long long size = fp.get() ? fp->size() : 0;
    held = size >= 0 && offset + packet->getCodedLength() <= static_cast<unsigned long long>(size);
  }
  if (!held) {
    if (gxfDebug.on(debugErrors)) debugMsg("premature eof on %s\n", packet->toString().get());
    if (res.success())
      res = gxfInfo(GxfOpSubsystem::prematureEof,
                    FormatStr("premature eof: %ub packet @%lld", packet->getCodedLength(), ll(offset)).get());
    return AutoRefPtr<Packet>();
  }

  res = packet->decode(*buf);
  if (isGxfCode(res, GxfOpSubsystem::umfPartial) || isGxfCode(res, GxfOpSubsystem::umfFinal)) res.discard();
  if (res.failure()) return AutoRefPtr<Packet>();
  if (gxfDebug.on(debugDecode)) debugMsg("read: %s\n", packet->toString().get());
  unsigned long long payloadEnd = payloadStart + payload;
  unsigned long long at = buf->beginOffset();
  if (at < payloadEnd) {
    buf->removeInput(payloadEnd - at);
    if (res.success()) {
      FormatStr text("%s: %d unparsed bytes", packet->toString().get(), static_cast<int>(payloadEnd - at));
      res = gxfError(GxfOpSubsystem::badDecodeSize, GXF_WHERE, text.get());
    }
  } else if (at > payloadEnd) {
    res = gxfError(GxfOpSubsystem::internalError, GXF_WHERE,
                   FormatStr("%s: decoded %lld bytes past the payload", packet->toString().get(), ll(at - payloadEnd))
                       .get());
  }
  return packet;
}

AutoRefPtr<Packet> GxfIo::readPacket(unsigned long long offset, MediaAgent agent, OpResult& res) {
  VexmarPosix::ScopeLock<Lock> hold(lok_);
  AutoRefPtr<Packet> packet = readPacketLokd(offset, agent, res);
  if (res.failure()) {
    if (gxfDebug.on(debugErrors)) {
      FormatStr on;
      if (packet.get()) on.format(" on %s", packet->toString().get());
      debugMsg("%s: decode failed @%lld%s\n", getPath(), ll(offset), on.get());
    }
    res.prefixNote(FormatStr("%s ", getPath()).get());
  }
  return packet;
}

bool GxfIo::isPacketStart(unsigned char const* p) {
  return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 1 &&
         Packet::isValid(static_cast<PacketType>(p[5])) && p[10] == 0 && p[11] == 0 && p[12] == 0 && p[13] == 0 &&
         p[14] == 0xE1 && p[15] == 0xE2;
}

// A header's bytes 14 and 15 are 0xE1 0xE2: the search lets memchr find the
// candidates, which in essence bytes are few, and tests only those.
unsigned GxfIo::findPacketStart(unsigned char const* p, unsigned n) {
  for (unsigned i = 0; i < n;) {
    void const* mark = std::memchr(p + i + 14, 0xE1, n - i);
    if (!mark) return n;
    i = static_cast<unsigned>(static_cast<unsigned char const*>(mark) - p) - 14;
    if (isPacketStart(p + i)) return i;
    ++i;
  }
  return n;
}

// Reads 32 KiB cycles and tests every position, keeping the last 16 bytes
// of a cycle for the next one so that a header split between cycles is
// found. The bytes held when the file ends are tested too before the scan
// reports the end of the file.
ScanResult GxfIo::scanForPacketLokd(unsigned long long range, unsigned long long& offset, MediaAgent agent) {
  VexmarPosix::ScopeLock<Lock> hold(lok_);
  ScanResult sr;
  bool scan = gxfDebug.on(debugScan);
  unsigned long long start = offset;
  if (start == ~0ull) start = file_.get() ? file_->getOffset() : 0;
  if (start >= eof_ || eof_ - start <= Packet::kHeaderSize) {
    FormatStr text("scan @%lld at or past eof @%lld", ll(start), ll(eof_));
    sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
    return sr;
  }
  if (range == 0) range = kScanCycle;
  if (range > eof_ - start - Packet::kHeaderSize) range = eof_ - start - Packet::kHeaderSize;

  AutoGxfBuffer buf(*this, agent);
  buf->reset(GxfBuffer::Empty, start);
  if (scan) sr += FormatStr(",scan @%lld", ll(start));
  unsigned long long scanned = 0, pos = 0;
  unsigned cycles = 0;
  bool atEof = false, hit = false;
  for (;;) {
    OpResult fill = fillBufLokd(*buf, kScanCycle, kMinRead, agent, kMaxRead);
    atEof = isGxfCode(fill, GxfOpSubsystem::eofInfo);
    if (!atEof) sr += fill;
    if (sr.hasError()) break;
    unsigned held = buf->nOccupied();
    unsigned keep = atEof ? Packet::kHeaderSize - 1 : Packet::kHeaderSize;
    unsigned const n = held > keep ? held - keep : 0;
    unsigned const i = findPacketStart(buf->ptrBegin(), n);
    hit = i < n;
    buf->removeInput(i);
    scanned += i;
    if (hit) {
      pos = buf->beginOffset();
      break;
    }
    if (atEof) {
      sr += fill;
      pos = eof_;
      break;
    }
    if (scanned >= range) {
      sr += gxfInfo(GxfOpSubsystem::noPacketFound, FormatStr("no packet in %lldb @%lld", ll(scanned), ll(start)).get());
      if (scan) sr += FormatStr("%lldb scanned,%d cycles,fail", ll(scanned), cycles);
      return sr;
    }
    ++cycles;
  }
  if (!sr.hasError()) {
    if (scan) sr += FormatStr("%lld scanned,%s @%lld", ll(scanned), hit ? "sync" : "eof", ll(pos));
    offset = pos;
    if (hit) sr.setFound();
  }
  return sr;
}

bool GxfIo::resyncLokd(unsigned long long& offset, MediaAgent agent, OpResult& res) {
  VexmarPosix::ScopeLock<Lock> hold(lok_);
  unsigned long long at = offset + 1;
  if (at >= eof_ || eof_ - at <= Packet::kHeaderSize) return false;
  ScanResult sr = scanForPacketLokd(kResyncRange, at, agent);
  if (sr.isVetoed()) {
    res = sr.result;
    return false;
  }
  bool found = sr.found();
  sr.dropError();
  sr.result.discard();
  if (!found || at <= offset) return false;
  if (gxfDebug.on(debugErrors)) debugMsg("%s: resync @%lld after @%lld\n", getPath(), ll(at), ll(offset));
  offset = at;
  return true;
}

OpResult GxfIo::scanForPacket(unsigned long long range, unsigned long long& offset, MediaAgent agent) {
  ScanResult sr = scanForPacketLokd(range, offset, agent);
  return sr.showDiag();
}

// Steps back from the end of the file in overlapping 128 KiB windows (at
// most the last 2 MiB), and from the first header of a window reads
// forward, handing every packet to the stream, until a media packet was
// seen. No further window starts once 16 packets were read, but a walk
// goes on to the end of the file: a window of small packets holds more
// than 16, and the last of them is the one that counts.
ScanResult GxfIo::findEosLokd(GxfStream& stream, MediaAgent agent) {
  VexmarPosix::ScopeLock<Lock> hold(lok_);
  ScanResult sr;
  bool scan = gxfDebug.on(debugScan);
  if (file_.get()) {
    long long size = file_->size();
    eof_ = size > 0 ? static_cast<unsigned long long>(size) : 0;
  }
  unsigned long long eof = eof_;
  unsigned long long floor = eof > kEosSpan ? eof - kEosSpan : 0;
  unsigned long long windows = (eof - floor + kEosWindow - 1) / kEosWindow;
  if (windows == 0) windows = 1;
  if (scan) sr += FormatStr("scan for eos,eof=%lld", ll(eof));
  unsigned long long pos = eof;
  unsigned packets = 0;
  bool media = false, video = false;
  for (unsigned long long w = 0; w < windows && packets < kEosMaxPackets; ++w) {
    pos = pos > floor + kEosStep ? pos - kEosStep : floor;
    unsigned long long at = pos;
    ScanResult found = scanForPacketLokd(kEosRange, at, agent);
    sr += found;
    if (found.found()) {
      bool done = false;
      while (!done) {
        if (at + Packet::kHeaderSize >= eof) done = true;
        OpResult r;
        AutoRefPtr<Packet> packet = readPacketLokd(at, agent, r);
        sr += r;
        if (!packet.get()) break;
        ++packets;
        sr.incPacketCount();
        if (scan) {
          sr += FormatStr(",%s", packet->toString().get());
          if (packet->getType() == packetEos) sr += FormatStr(",%lldb to eof", ll(eof - packet->getPacketEnd()));
        }
        if (packet->getType() == packetMedia) {
          media = true;
          AutoRefPtr<MediaPacket> mp = packet->getMediaPacket();
          video |= mp.get() && mp->getHeader().getTrackType() == trackVideo;
        }
        if (packet->getType() == packetEos) done = true;
        at += packet->getCodedLength();
        stream.addDecodedPacket(packet, agent, EndScan);
      }
    }
    // Sound is written ahead of the video: a window of sound packets alone
    // does not yet give the last frame, so the walk steps further back
    // (within its span and packet count) until it meets video too.
    if (sr.hasError() || video) break;
    if (pos == floor) break;
  }
  if (!media) sr += gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, "can't find a media packet near eof");
  if (scan) {
    sr += FormatStr("%d scans, %d packets", sr.getScanCount(), sr.getPacketCount());
    sr.showDiag();
  }
  return sr;
}

AutoRefPtr<GxfStream> GxfIo::openStream(MediaAgent agent, OpResult& res) {
  VexmarPosix::ScopeLock<Lock> hold(lok_);
  if (!file_.get() || !file_->exists()) {
    res = gxfError(GxfOpSubsystem::internalError, GXF_WHERE, FormatStr("%s: no file to open", getPath()).get());
    return AutoRefPtr<GxfStream>();
  }
  AutoRefPtr<GxfStream> stream(new GxfStream(AutoRefPtr<GxfIo>(this), DecodeStream()));
  ScanResult end = findEosLokd(*stream, agent);
  res = end;
  if (res.failure()) return AutoRefPtr<GxfStream>();
  unsigned long long offset = 0;
  for (;;) {
    OpResult r;
    AutoRefPtr<Packet> packet = readPacketLokd(offset, agent, r);
    res = r;
    // A packet that cannot be read before the end of the file is damage:
    // the scan goes on at the next packet header after it.
    if (!packet.get() && !isGxfCode(res, GxfOpSubsystem::eofInfo) &&
        !isGxfCode(res, GxfOpSubsystem::scanVetoed)) {
      OpResult veto;
      unsigned long long next = offset;
      if (resyncLokd(next, agent, veto)) {
        res.discard();
        offset = next;
        stream->noteOpenScanDamage();
        continue;
      }
      if (veto.failure()) {
        res.discard();
        res = veto;
      }
    }
    if (!packet.get() || res.failure()) break;
    offset = packet->getPacketEnd();
    if (AutoRefPtr<MediaPacket> mp = packet->getMediaPacket(); mp.get() && !stream->preambleFault(*mp).empty()) {
      // Its header held but its preamble did not: damage all the same.
      stream->noteOpenScanDamage();
      continue;
    }
    res = stream->addDecodedPacket(packet, agent, OpenScan);
    if (res.failure() || stream->decodeIsReady()) break;
  }
  if (res.failure()) return AutoRefPtr<GxfStream>();
  return stream;
}

AutoPtr<GxfBuffer> GxfIo::readEssence(unsigned long long offset, unsigned size) {
  AutoPtr<GxfBuffer> buf(new GxfBuffer(MediaAgent()));
  if (!file_.get() || !buf->allowFor(size, true)) return AutoPtr<GxfBuffer>();
  buf->reset(GxfBuffer::Empty, offset);
  readUnlocked(*file_, *buf, size);
  return buf;
}

OpResult GxfIo::writePacketLokd(AutoRefPtr<Packet>, MediaAgent) {
  return gxfError(GxfOpSubsystem::noModifications, GXF_WHERE,
                  "GXF does not currently support modifications to existing clips");
}

void GxfIo::queueBuffer(GxfBuffer* buf) {
  ++queued_;
  queue_.send(new BufferMsg(buf));
}

void GxfIo::flush() {
  while (queued_.getCount() > 0) {
    unsigned depth = 0;
    while (lok_.isLockedTask()) {
      lok_.unlock();
      ++depth;
    }
    waitMsec(1);
    while (depth-- > 0) lok_.lock();
  }
}

void GxfIo::encoderMain() { debugMsg("encoder thread needs review\n"); }

}  // namespace GxfTypes
