// The duration estimate of a transport stream: the last video DTS near the
// end of the file against what the video channel knows of its start and
// progress.
#include "codecs/tsdemuximpl.h"

namespace tsduration_detail {

constexpr unsigned kMaxPacketsBack = 27306;
constexpr uint64_t kTicks = 90000;
constexpr uint64_t kShortBy = 9000;

}  // namespace tsduration_detail

unsigned long long TsDemuxImpl::getEstimatedDuration() {
  using namespace tsduration_detail;
  if (!isOpen() || packetSize == 0) return 0;
  chn_t* ref = nullptr;
  for (auto& [pmtPid, p] : programs) {
    for (auto& [pid, c] : p.streams) {
      if (c->kind == kindVideo && c->firstPts != kNone) {
        ref = c.get();
        break;
      }
    }
  }
  if (!ref) return 0;
  // The channel's progress, taken under its lock: reads may be running.
  uint64_t syncPts, lastTs, lastPesFileOffset, syncFileOffset, pesCount;
  uint32_t rateNum, rateDen, pid;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(ref->lock);
    syncPts = ref->syncPts;
    lastTs = ref->lastTs;
    lastPesFileOffset = ref->lastPesFileOffset;
    syncFileOffset = ref->syncFileOffset;
    pesCount = ref->pesCount;
    rateNum = ref->rateNum;
    rateDen = ref->rateDen;
    pid = ref->pid;
  }
  uint64_t const fileSize = refreshFileSize();
  uint64_t last = kNone;
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> guard(positionLock);
    readOffset = fileSize;
    unsigned char packet[kMaxPacket];
    TsPacket rec;
    TsPesHeader pes;
    for (unsigned i = 0; i < kMaxPacketsBack; ++i) {
      if (readOffset < 2ull * packetSize) break;
      readOffset -= 2ull * packetSize;
      if (!getNextPacket(packet) || !parsePacket(packet, rec)) break;
      if (rec.pid == pid && rec.unitStart && parsePesHeader(rec, pes) && pes.dts != kNone) {
        last = pes.dts;
        break;
      }
    }
  }
  if (last == kNone) return 0;
  uint64_t d = 0;
  char const* source = "?";
  if (last >= syncPts) {
    d = last - syncPts;
    source = "lastPts-firstPts";
  }
  // The frame term needs a PES header passed since the sync point.
  if (rateNum != 0 && rateDen != 0 && pesCount > 0) {
    if (last >= lastTs) {
      uint64_t const e = (last - lastTs) + ((pesCount * kTicks - kTicks) * rateDen) / rateNum;
      if (e != 0) {
        d = e;
        source = "lastPts-curPts";
      }
    }
    if (d == 0 && lastPesFileOffset > syncFileOffset && fileSize > syncFileOffset) {
      d = ((fileSize - syncFileOffset) * pesCount) / (lastPesFileOffset - syncFileOffset) * rateDen * kTicks / rateNum;
      source = "fileSize";
    }
  }
  tsParseMsg("%s: estimated duration=%lld(%lldsec), source=%s\n", path(), static_cast<long long>(d),
             static_cast<long long>(d / kTicks), source);
  return d >= kShortBy ? d - kShortBy : 0;
}
