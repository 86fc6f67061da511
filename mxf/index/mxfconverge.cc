// The search for a place to start an edit-unit walk when no known edit unit
// lies near the wanted one: it estimates where the wanted edit unit lies
// from the average edit-unit size, reads the edit unit it lands on, learns
// that edit unit's number from the essence, corrects the estimate by the
// difference and repeats, between a lower and an upper bound and with ever
// smaller corrections, until it lands at most 20 edit units before the
// wanted one; the walk (mxf/index/mxfindexscan.cc) reads on from there. An
// estimate past the end of the essence first finds the stream's last edit
// unit.
//
// Offsets in the search are compared as signed 64-bit numbers. Everything
// runs under the indexer's recursive lock.
#include <climits>

#include "foundation/messages.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/index/mxfioscan.h"
#include "mxf/tree/mxfio.h"
#include "mxf/index/mxfscanveto.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

namespace mxfconverge_detail {

constexpr unsigned kShowImmediately = 3;
constexpr unsigned kScan = 17;
// Landing this many edit units or fewer before the aim is close enough.
constexpr long long kCloseEnough = 20;
// A backed-off search aims this far below the wanted edit unit, a plain
// one this far.
constexpr unsigned long long kBackoff = 20;
constexpr unsigned long long kPlainAim = 2;
// The corrections halve, so a sound stream needs far fewer reads than
// this; a damaged one whose numbering sends the search back and forth
// gives up here.
constexpr unsigned kMaxReads = 256;
// Tries back from the end of the file before the last edit unit counts as
// not found, and how often a partition before the end may start them again.
constexpr unsigned kLastEuTries = 4;
constexpr unsigned kMaxLastEuRounds = 64;

bool tracing() { return klvDebug.on(kShowImmediately, kScan); }

// A byte limit of n edit units of size euSz, within what a target holds.
unsigned limitOf(unsigned long long n, unsigned long long euSz) {
  unsigned long long v = n * euSz;
  return v > 0xFFFFFFFFull || (euSz != 0 && v / euSz != n) ? 0xFFFFFFFFu : static_cast<unsigned>(v);
}

// a x b without overflow, saturating at the largest offset.
long long product(unsigned long long a, unsigned long long b) {
  if (a != 0 && b > static_cast<unsigned long long>(LLONG_MAX) / a) return LLONG_MAX;
  return static_cast<long long>(a * b);
}

// a + b and a - b of offsets, saturating instead of overflowing.
long long plus(long long a, long long b) {
  if (b > 0 && a > LLONG_MAX - b) return LLONG_MAX;
  if (b < 0 && a < LLONG_MIN - b) return LLONG_MIN;
  return a + b;
}
long long minus(long long a, long long b) { return b == LLONG_MIN ? plus(plus(a, LLONG_MAX), 1) : plus(a, -b); }

}  // namespace mxfconverge_detail

unsigned long long MxfIndexer::mapFileOffsetToStreamOffset(unsigned long long fileOffset) const {
  for (MxfPagingInfo const* p = gcList_.getLastPage(); p; p = p->getPrev())
    if (p->getFileOffset() <= fileOffset) return p->getStreamOffset() + (fileOffset - p->getFileOffset());
  return fileOffset;
}

ScanResult MxfIndexer::scanForEuLokd(SizeAndOff const& prev, SizeAndOffReq& req, bool backoff) {
  using namespace mxfconverge_detail;
  ScanResult result(scanInternalError);
  if (!getCache(true)) return result.setInternalError(__FILE__, __LINE__);
  ScanInfoVec& vec = getScanVec();
  MxfIo* io = getScanIo(req.agent);
  long long euSz = getEuSizeEstimate();
  unsigned long long const wanted = req.result.eu;
  if (euSz == 0 || !io || static_cast<long long>(wanted) < 0) return result.setInternalError(__FILE__, __LINE__);

  // Past the end the reader knows, nothing more can be found.
  bool const prevValid = prev.eu != ~0ull && prev.offset != ~0ull;
  if (prevValid && prev.getEndOffset() + static_cast<unsigned long long>(euSz) > io->getEof() &&
      !io->eofHasChanged(false))
    return result.setHitEof(",past previous eof\n");

  long long guessEu;
  long long fileOff = 0, streamOff = 0;
  if (backoff) {
    guessEu = static_cast<long long>(wanted < kBackoff ? 0 : wanted - kBackoff);
  } else if (prevValid && prev.eu + 1 == wanted) {
    // The wanted edit unit begins where the one before it ends.
    guessEu = static_cast<long long>(wanted);
    fileOff = static_cast<long long>(prev.getEndOffset());
    streamOff = static_cast<long long>(mapFileOffsetToStreamOffset(prev.getEndOffset()));
  } else {
    guessEu = static_cast<long long>(wanted < kPlainAim ? 0 : wanted - kPlainAim);
  }
  // Where a stream offset should lie in the file. No container holds an
  // offset past the end of the essence (the estimate is 0 there, where
  // reading the file from its start would send the search back and forth):
  // such an estimate aims at the end of the file, which makes the search
  // find the stream's last edit unit and bound itself there.
  auto estimate = [&](long long s) {
    unsigned long long f = getFileOffsetEstimate(static_cast<unsigned long long>(s), req.agent);
    if (f == 0 && s > 0 && !gcList_.isEmpty()) f = io->getEof();
    return static_cast<long long>(f);
  };
  if (fileOff == 0) {
    streamOff = product(static_cast<unsigned long long>(guessEu), static_cast<unsigned long long>(euSz));
    fileOff = estimate(streamOff);
  }
  bool const trace = tracing();
  if (trace) {
    FormatStr& t = result.trace();
    if (static_cast<unsigned long long>(guessEu) == wanted) t.format("%s: find eu%lld", getMoviePath(), guessEu);
    else t.format("%s: find eu(%lld-%lld)", getMoviePath(), static_cast<long long>(wanted),
                  static_cast<long long>(wanted) - guessEu);
    t.format("@%lld (euSz=%lld)", fileOff, euSz);
  }

  // No read has been made: the essence of an external file may well begin
  // at file offset 0.
  long long lastFileOff = -1;
  long long lowFileEnd = 0, lowStreamEnd = 0;
  long long highFile = LLONG_MAX, highStream = LLONG_MAX;
  unsigned long long lastFwd = ~0ull, lastBack = ~0ull;
  MxfScanVeto veto(*io, req.agent);
  for (unsigned reads = 0;; ++reads) {
    if (fileOff == lastFileOff) return result.setHitEof(",stalled\n");
    if (reads == kMaxReads) return result.setCantConverge();
    lastFileOff = fileOff;
    ScanTarget target = ScanTarget::scanForEuNearHere(static_cast<unsigned long long>(guessEu),
                                                      static_cast<unsigned long long>(fileOff), wanted,
                                                      limitOf(5, static_cast<unsigned long long>(euSz)));
    result += MxfIoScan(*io).scanForEu(target, elems_, gcTcZero_, vec);
    if (veto.vetoedUnlessDropped(result)) return result;

    if (result.hitEof()) {
      // The estimate lies past the end of the essence: the last edit unit
      // bounds the search from above, and is where it has landed.
      SizeAndOff last;
      result += scanForLastEuLokd(req.agent, last);
      // An error, or a file too small to hold one edit unit.
      if (result.getState() != scanOk) return result;
      if (wanted > last.eu) return result.setHitEof(",req>eof\n");
      if (vec.getEditUnit() == wanted) {
        result += loadEuOffsetsLokd(req);
        if (result.hitTarget() || result.hasError()) return result;
      }
      highFile = static_cast<long long>(vec.getEuOffset());
      highStream = static_cast<long long>(mapFileOffsetToStreamOffset(vec.getEuOffset()));
      fileOff = lastFileOff = highFile;
      streamOff = highStream;
    } else if (result.hitPartition()) {
      // The partition is loaded through the root's own file; the reader
      // stays bound to it for the rest of the search, while the reports
      // still go to the request's agent.
      MxfPartPackNode* part = nullptr;
      result += scanPartition(part, result.getPartOff(), &req, MediaAgent());
      if (result.getState() != scanOk || !part) return result;
      fileOff = static_cast<long long>(getOffsetAfter(*part));
      continue;
    } else if (result.getState() != scanOk) {
      return result;
    } else {
      result += loadEuOffsetsLokd(req);
      if (result.hitTarget() || result.hasError()) return result;
    }

    euSz = getEuSizeEstimate();
    if (euSz == 0) return result.setInternalError(__FILE__, __LINE__);
    long long err = guessEu - static_cast<long long>(vec.getEditUnit());
    char sign;
    if (err >= 0 && err <= kCloseEnough) {
      if (trace) result.trace().cat(",close enough...\n");
      ScanTarget here = ScanTarget::scanEuHere(vec.getEditUnit() + 1, vec.getEndOffset(), wanted);
      result += scanEuLokd(here, req);
      return result;
    }
    if (err > kCloseEnough) {
      // Too early: what was read is the lower bound.
      sign = '+';
      lowFileEnd = static_cast<long long>(vec.getEndOffset());
      lowStreamEnd = plus(streamOff, static_cast<long long>(vec.getEuSize()));
      if (static_cast<unsigned long long>(err) >= lastFwd / 2) err = static_cast<long long>(lastFwd / 2);
      lastFwd = static_cast<unsigned long long>(err);
      streamOff = plus(streamOff, product(static_cast<unsigned long long>(err), static_cast<unsigned long long>(euSz)));
      fileOff = estimate(streamOff);
      if (streamOff > highStream || fileOff > highFile) {
        fileOff = minus(highFile, euSz);
        if (fileOff < 0) {
          streamOff = 0;
          fileOff = static_cast<long long>(getFileOffset(0, req.agent));
        } else {
          streamOff = static_cast<long long>(mapFileOffsetToStreamOffset(static_cast<unsigned long long>(fileOff)));
        }
      }
    } else {
      // Too late: what was read is the upper bound.
      sign = '-';
      err = -err;
      if (static_cast<unsigned long long>(err) >= lastBack / 2 && err > kCloseEnough)
        err = static_cast<long long>(lastBack / 2);
      lastBack = static_cast<unsigned long long>(err);
      highFile = static_cast<long long>(vec.getEuOffset());
      highStream = streamOff;
      streamOff = minus(streamOff, product(static_cast<unsigned long long>(err), static_cast<unsigned long long>(euSz)));
      if (streamOff < lowStreamEnd || fileOff < lowFileEnd) {
        fileOff = lowFileEnd;
        streamOff = static_cast<long long>(mapFileOffsetToStreamOffset(static_cast<unsigned long long>(lowFileEnd)));
      } else {
        fileOff = estimate(streamOff);
      }
    }
    if (lowStreamEnd >= highStream) return result.setCantConverge();
    if (trace)
      result.trace().format(",\n    euErr*est=%c%lld*%lld=%lld", sign, err, euSz,
                            product(static_cast<unsigned long long>(err), static_cast<unsigned long long>(euSz)));
  }
}

void MxfIndexer::readOnToTheLast(MxfIo& io, ScanInfoVec& vec, ScanResult& result) {
  // The search locks on the first edit unit after the place it starts
  // from, which need not be the last: the edit units after it are read
  // until one is not there whole. Each step ends further into the file.
  ScanInfoVec found(vec);
  for (;;) {
    ScanTarget next = ScanTarget::scanEuHere(found.getEditUnit() + 1, found.getEndOffset(), ~0ull);
    ScanResult step = MxfIoScan(io).scanEu(next, elems_, gcTcZero_, vec);
    if (step.getState() != scanOk || vec.getEndOffset() <= found.getEndOffset()) break;
    result += step;
    found = vec;
  }
  vec = found;
}

ScanResult MxfIndexer::scanForLastEuLokd(MediaAgent agent, SizeAndOff& last) {
  using namespace mxfconverge_detail;
  ScanResult result(scanInternalError);
  MxfIo* io = getScanIo(agent);
  if (!io) return result.setInternalError(__FILE__, __LINE__);
  ScanInfoVec& vec = getScanVec();
  unsigned long long const euSz = getEuSizeEstimate();
  if (euSz <= 1) return result.setInternalError(__FILE__, __LINE__);

  unsigned long long back = euSz / 2 * 3;
  unsigned long long eof = io->getEof();
  unsigned tries = 0;
  for (unsigned round = 0; round < kMaxLastEuRounds && tries < kLastEuTries; ++round, back *= 2) {
    ++tries;
    if (back > eof) return result.setHitEof(",file too small\n");
    ScanTarget target = ScanTarget::findSomething(eof - back, limitOf(2, euSz));
    result += MxfIoScan(*io).scanForEu(target, elems_, gcTcZero_, vec);
    if (result.hasError()) return result;
    if (result.getState() == scanOk) {
      readOnToTheLast(*io, vec, result);
      // Element 0 of the edit unit read; storing it fills in the answer.
      int const size = vec.size() != 0 && vec[0].size <= INT_MAX ? static_cast<int>(vec[0].size) : -1;
      last = SizeAndOff(vec.getEditUnit(), 1, 0, size, vec.getEuOffset(), vec.getFlags());
      result += loadEuOffsetsLokd(last, agent);
      if (result.hasError()) return result;
      io->setLastEu(last.eu, last.offset);
      return result.setOk();
    }
    if (result.hitPartition() && result.getPartOff() != eof) {
      // The essence ends before that partition.
      eof = result.getPartOff();
      tries = 0;
    }
    if (back > ~0ull / 2) break;
  }
  return result.setInternalError(__FILE__, __LINE__);
}
