// The duration estimate of a transport stream: the last PES start of each
// stream near the end of the file, with the coded bytes that follow it,
// against the stream's start. A PES header without a DTS has its DTS equal
// to its PTS (ffmpeg leaves the DTS out then: every stream without
// B-pictures). A stream whose end the scan does not find lasts as far as
// its cursor has passed, which grows as the stream is read.
#include <algorithm>
#include <memory>
#include <vector>

#include "mpegts/tsdemuximpl.h"
#include "foundation/clock.h"

// How many packets before the end of the file the end scan looks at.
DebuggerOn tsEndScanPackets("tsEndScanPackets", 27306, DebuggerTypes::Init());
DebuggerOn tsSettledSeconds("tsSettledSeconds", 10, DebuggerTypes::Init());

namespace tsduration_detail {

constexpr unsigned kChunkPackets = 256;
constexpr unsigned kAes3Header = 4;
constexpr uint64_t kTicks = 90000;
constexpr uint64_t kWrap = 1ull << 33;
constexpr unsigned kMp2Samples = 1152;
constexpr unsigned kAc3Samples = 1536;

// end - start on the 33-bit clock; 0 when end lies before start.
uint64_t span(uint64_t end, uint64_t start) {
  if (end == TsDemuxImpl::kNone || start == TsDemuxImpl::kNone) return 0;
  uint64_t const d = (end - start) & (kWrap - 1);
  return d < kWrap / 2 ? d : 0;
}

// The ticks the coded bytes of an audio PES play for; 0 when unknown.
uint64_t audioTicks(TsDemuxImpl::chn_t const& c, uint64_t bytes) {
  if (c.sampleRate == 0) return 0;
  uint64_t samples = 0;
  switch (c.fileType) {
    case fileTypeMp2:
      samples = c.frameSize ? bytes / c.frameSize * kMp2Samples : 0;
      break;
    case fileTypeAc3:
      samples = c.frameSize ? bytes / c.frameSize * kAc3Samples : 0;
      break;
    case fileTypeAes: {
      // 4 header bytes, then pairs of words of (bits + 4) bits each.
      uint64_t const pairBits = 2 * (c.bitsPerSample + 4);
      samples = bytes > 4 && c.channels ? (bytes - 4) * 8 / pairBits / (c.channels / 2) : 0;
      break;
    }
    default:
      break;
  }
  return samples * kTicks / c.sampleRate;
}

// The sample frames the coded bytes of an audio PES hold: whole frames of
// MPEG audio and AC-3, whole pairs of 302M words; 0 when unknown.
uint64_t audioSamples(TsDemuxImpl::chn_t const& c, uint64_t bytes) {
  switch (c.fileType) {
    case fileTypeMp2:
      return c.frameSize ? bytes / c.frameSize * kMp2Samples : 0;
    case fileTypeAc3:
      return c.frameSize ? bytes / c.frameSize * kAc3Samples : 0;
    case fileTypeAes: {
      uint64_t const pairBits = 2 * (c.bitsPerSample + 4);
      return bytes > kAes3Header && c.channels >= 2 ? (bytes - kAes3Header) * 8 / pairBits / (c.channels / 2) : 0;
    }
    default:
      return 0;
  }
}

// The sample frames of one coded unit whose start a PES time can mark.
uint64_t unitSamples(MediaFileType type) {
  return type == fileTypeMp2 ? kMp2Samples : type == fileTypeAc3 ? kAc3Samples : 1;
}

// Whether a packet's adaptation field pads it, as a muxer pads the packet
// in which a PES ends so that the PES's last byte ends the packet: a field
// of length 0 (one stuffing byte), a field with nothing in it (no flag, no
// field: two bytes), or 0xFF bytes after the fields its flags announce. A
// packet its payload fills, or whose field only carries its clock or
// flags, tells nothing (its PES may go on): a recording still being
// written ends in full packets.
bool stuffed(unsigned char const* p) {
  if (!(p[3] & 0x20) || !(p[3] & 0x10)) return false;
  unsigned const length = p[4];
  if (length == 0) return true;
  if (length > 182) return false;
  unsigned const flags = p[5];
  // Private data and extensions are not walked: they tell nothing.
  if (flags & 0x03) return false;
  unsigned const needed = 1 + ((flags & 0x10) ? 6 : 0) + ((flags & 0x08) ? 6 : 0) + ((flags & 0x04) ? 1 : 0);
  if (length < needed) return false;
  if (length == needed) return flags == 0;
  for (unsigned i = 5 + needed; i < 5 + length; ++i)
    if (p[i] != 0xFF) return false;
  return true;
}

// What the end scan learns of a stream's last PES: the payload bytes of the
// packets after its start, until the start is met.
struct LastPes {
  uint64_t bytesAfter = 0;
  bool seen = false;
  bool decided = false;
};

// Whether a muxer writes each PES of a stream in one run of packets, as the
// end scan sees the elementary streams' packets walking back from the end
// of the file. Then another stream's PES start after a stream's last
// packet shows that the stream's last PES ended before it (the muxer went
// on to the next PES only once that one was written). A muxer that spreads
// a PES among other streams' packets, as hardware muxers do, shows nothing
// so, and neither does a file with too few PES in the window to tell.
// Tables, null packets and packets without payload are not counted: a
// muxer places those anywhere.
class PesRuns {
public:
  // Earlier PES of two packets or more, each in one run, that show the
  // muxer's way.
  static constexpr unsigned kRuns = 3;

  explicit PesRuns(std::vector<uint32_t> const& pids) {
    for (uint32_t pid : pids) streams[pid];
  }
  bool elementary(uint32_t pid) const { return streams.count(pid) != 0; }

  // A packet with payload of an elementary stream, the walk's next one.
  void add(uint32_t pid, bool unitStart) {
    Stream& s = streams[pid];
    if (inside != kNoPid && inside != pid) streams[inside].interleaved = true;
    if (!s.seen) {
      s.seen = true;
      s.followed = startMet;
    }
    ++s.packets;
    if (unitStart) {
      if (s.lastStartMet && s.packets >= 2) ++s.runs;
      s.lastStartMet = true;
      s.packets = 0;
      inside = kNoPid;
      startMet = true;
    } else {
      inside = pid;
    }
  }

  // Whether more packets may yet show the stream's last PES ended: another
  // stream's PES starts after it, and none of its PES has been seen spread.
  bool telling(uint32_t pid) const {
    auto const it = streams.find(pid);
    return it != streams.end() && it->second.followed && !it->second.interleaved;
  }
  // Whether the packets walked show that the stream's last PES ended.
  bool ended(uint32_t pid) const { return telling(pid) && streams.find(pid)->second.runs >= kRuns; }

private:
  static constexpr uint32_t kNoPid = ~0u;
  struct Stream {
    bool seen = false;          // its last packet in the file has been met
    bool followed = false;      // another stream's PES starts after that packet
    bool lastStartMet = false;  // the start of its last PES has been met
    bool interleaved = false;   // another stream's packet lies inside one of its PES
    unsigned packets = 0;       // of the PES being walked, met so far
    unsigned runs = 0;          // earlier PES of two packets or more, each in one run
  };
  std::map<uint32_t, Stream> streams;
  // The stream whose PES the walk is inside: a packet of it met, its start
  // not yet.
  uint32_t inside = kNoPid;
  bool startMet = false;
};

}  // namespace tsduration_detail

void TsDemuxImpl::scanEnd() {
  using namespace tsduration_detail;
  std::map<uint32_t, chn_t*> pending;
  std::map<uint32_t, LastPes> last;
  std::vector<chn_t*> videos;
  // Every elementary stream of the tables, read or not.
  std::vector<uint32_t> elementary;
  for (auto& [pmtPid, p] : programs) {
    for (auto& [pid, c] : p.streams) {
      c->tailTime = c->tailPrevTime = kNone;
      c->tailBytes = 0;
      c->tailOpen = false;
      pending[pid] = c.get();
      elementary.push_back(pid);
      if (c->kind == kindVideo) videos.push_back(c.get());
    }
  }
  for (Unsupported const& u : unsupported) elementary.push_back(u.pid);
  PesRuns runs(elementary);
  // Whether the walk may still show that a video's last PES, which the file
  // does not show whole, ended: then the whole window is walked.
  auto const telling = [&runs, &videos]() {
    for (chn_t const* v : videos)
      if (v->tailOpen && runs.telling(v->pid)) return true;
    return false;
  };
  uint64_t const fileSize = refreshFileSize();
  // A file left alone for a while is finished: its last PES ends with it.
  int64_t const modified = file.get() ? file->getInfo().modTime : 0;
  settled = modified > 0 && Clock::now() - modified >= Clock::secondsToTicks(tsSettledSeconds.get());
  if (packetSize == 0 || fileSize < syncOffset + packetSize) return;
  // Whole packets only, on the grid of the first one: a cut file's last
  // partial packet is passed over.
  uint64_t const whole = (fileSize - syncOffset) / packetSize;
  uint64_t const back = std::min<uint64_t>(whole, std::max(tsEndScanPackets.get(), 1u));
  // As many packets as one read takes, and no more than the scan reads;
  // each read fills what it uses.
  size_t const chunkPackets = static_cast<size_t>(std::min<uint64_t>(kChunkPackets, back));
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[chunkPackets * packetSize]);
  TsPacket rec;
  TsPesHeader pes;
  uint64_t done = 0;
  bool failed = false;
  while (done < back && (!pending.empty() || telling())) {
    uint64_t const n = std::min<uint64_t>(kChunkPackets, back - done);
    uint64_t const first = whole - done - n;
    uint64_t const at = syncOffset + first * packetSize;
    int const got = file->read(at, chunk.get(), static_cast<int>(n * packetSize));
    if (got < static_cast<int>(n * packetSize)) {
      failed = true;
      break;
    }
    for (uint64_t i = n; i-- > 0;) {
      if (!parsePacket(chunk.get() + i * packetSize, rec) || !rec.payload) continue;
      if (runs.elementary(rec.pid)) runs.add(rec.pid, rec.unitStart);
      auto it = pending.find(rec.pid);
      if (it == pending.end()) continue;
      chn_t& c = *it->second;
      LastPes& lp = last[rec.pid];
      // Whether the stream's last PES is whole: when it states its length,
      // by every byte of it being there (a file cut inside it is not); else
      // by the stuffing of its last packet.
      if (!lp.seen) {
        lp.seen = true;
        c.tailOpen = !stuffed(chunk.get() + i * packetSize);
      }
      if (!lp.decided && rec.unitStart) {
        lp.decided = true;
        TsPesHeader head;
        if (parsePesHeader(rec, head) && head.packetLength != 0) {
          uint64_t const here = static_cast<uint64_t>(rec.payload + rec.payloadLength - head.afterLength);
          c.tailOpen = lp.bytesAfter + here < head.packetLength;
        }
      } else if (!lp.decided) {
        lp.bytesAfter += rec.payloadLength;
      }
      if (rec.unitStart && parsePesHeader(rec, pes) && pes.pts != kNone) {
        uint64_t const t = pes.dts != kNone ? pes.dts : pes.pts;
        if (c.tailTime == kNone) {
          c.tailTime = t;
          c.tailBytes += static_cast<uint64_t>(rec.payload + rec.payloadLength - pes.payload);
          // Video wants the step before its last picture as well.
          if (c.kind != kindVideo) pending.erase(it);
        } else {
          c.tailPrevTime = t;
          pending.erase(it);
        }
      } else if (c.tailTime == kNone) {
        c.tailBytes += rec.payloadLength;
      }
    }
    done += n;
  }
  // A window not read whole tells nothing of the muxer's way.
  if (failed) return;
  for (chn_t* v : videos)
    if (v->tailOpen && runs.ended(v->pid)) v->tailOpen = false;
}

bool TsDemuxImpl::streamEnd(chn_t& c, uint64_t& time, uint64_t& prev, uint64_t& bytes, bool* fromWalk) const {
  using namespace tsduration_detail;
  if (fromWalk) *fromWalk = false;
  if (c.syncPts == kNone) return false;
  time = c.tailTime;
  prev = c.tailPrevTime;
  bytes = c.tailBytes;
  if (time != kNone) return true;
  // No end found: as far as the cursor has been, after a first look at
  // the stream's data when it has been nowhere yet.
  chn_t::Walked w = c.walked();
  if (w.time == kNone) {
    unsigned char b = 0;
    c.read(getStreamType(c) == fileTypeWav ? 44 : 0, 1, &b);
    w = c.walked();
  }
  if (w.time == kNone) return false;
  time = w.time;
  prev = w.prevTime;
  // The walk counts 302M words without each PES's data header.
  bytes = w.end - w.pesOffset + (c.fileType == fileTypeAes ? kAes3Header : 0);
  if (fromWalk) *fromWalk = true;
  return true;
}

uint64_t TsDemuxImpl::streamSamples(chn_t& c, bool* fromWalk) const {
  using namespace tsduration_detail;
  if (fromWalk) *fromWalk = false;
  if (c.kind != kindAudio || c.sampleRate == 0) return 0;
  uint64_t time = 0, prev = 0, bytes = 0;
  if (!streamEnd(c, time, prev, bytes, fromWalk)) return 0;
  // The last PES's place in the delivered samples from its time after the
  // stream's first delivered PES: its time marks the start of a coded unit,
  // so the nearest whole unit is exact however the clock rounded it.
  uint64_t const unit = unitSamples(c.fileType);
  uint64_t const ticks = span(time, c.syncPts);
  uint64_t const units = (ticks * c.sampleRate + kTicks * unit / 2) / (kTicks * unit);
  uint64_t before = units * unit;
  // MPEG audio delivered from a later frame than its first PES.
  before = before > c.skipSamples ? before - c.skipSamples : 0;
  return before + audioSamples(c, bytes);
}

uint64_t TsDemuxImpl::streamTicks(chn_t& c, bool* fromWalk) const {
  using namespace tsduration_detail;
  uint64_t time = 0, prev = 0, bytes = 0;
  if (!streamEnd(c, time, prev, bytes, fromWalk)) return 0;
  uint64_t last = 0;
  if (c.kind == kindVideo && c.tailTime == time && c.tailOpen && !settled) {
    // The last picture may still be being written: the length stops
    // before it until the next PES start shows its end, or the file is
    // left alone long enough to be taken as finished.
    last = 0;
  } else if (c.kind == kindVideo) {
    // The last picture lasts one frame period: the step between the last
    // two PES starts, the measured rate, or the coded stream's own rate.
    last = span(time, prev);
    if ((last == 0 || last > kTicks) && c.rateNum != 0) last = kTicks * c.rateDen / c.rateNum;
    if ((last == 0 || last > kTicks) && c.rateNum == 0) last = c.codedPeriod;
    if (last > kTicks) last = 0;
  } else {
    last = audioTicks(c, bytes);
  }
  uint64_t start = c.syncPts;
  // Audio delivered from a later sample than its first PES.
  if (c.kind == kindAudio && c.sampleRate != 0) start += c.skipSamples * kTicks / c.sampleRate;
  uint64_t const end = (time + last) & (kWrap - 1);
  return span(end, start);
}

unsigned long long TsDemuxImpl::getEstimatedDuration() {
  if (!isOpen() || packetSize == 0) return 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(positionLock);
  scanEnd();
  // The first program's video, else its first stream whose end the scan
  // found; without an end found, the video (or the first stream) as far as
  // it has been read.
  pgm_t const* p = programAt(0);
  if (!p || p->streams.empty()) return 0;
  chn_t* ref = nullptr;
  for (auto const& [pid, c] : p->streams)
    if (c->kind == kindVideo && c->tailTime != kNone && !ref) ref = c.get();
  for (auto const& [pid, c] : p->streams)
    if (c->tailTime != kNone && !ref) ref = c.get();
  for (auto const& [pid, c] : p->streams)
    if (c->kind == kindVideo && !ref) ref = c.get();
  if (!ref) ref = p->streams.begin()->second.get();
  uint64_t const d = streamTicks(*ref);
  tsParseMsg("%s: estimated duration=%lld(%lldsec)\n", path(), static_cast<long long>(d),
             static_cast<long long>(d / 90000));
  return d;
}

unsigned long long TsDemuxImpl::getStreamSamples(int program, int stream, bool* fromWalk) {
  chn_t* c = channelAt(program, stream);
  if (fromWalk) *fromWalk = false;
  if (!c) return 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(positionLock);
  return streamSamples(*c, fromWalk);
}

unsigned long long TsDemuxImpl::getStreamDuration(int program, int stream, bool* fromWalk) {
  chn_t* c = channelAt(program, stream);
  if (fromWalk) *fromWalk = false;
  if (!c) return 0;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(positionLock);
  return streamTicks(*c, fromWalk);
}
