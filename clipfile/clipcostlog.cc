// Playout cost control, the clip's side and the operator's: I/O reports and
// dropped frames, the cost log and its dump, the commands and knobs, and
// the bandwidth of a clip still to be created.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "bufferio/fsfileio.h"
#include "clipfile/clipcost.h"
#include "clipfile/clipenums.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "foundation/autorefptr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace {

typedef FixedPoint<16u> CostFx;

// The log is swapped by commands and read by a dump that may run on another
// thread: a dump keeps the log it started with.
std::mutex& costLogLock() {
  // Allocated once and never deleted, so the mutex stays usable by a thread still running while
  // static objects are destroyed at exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}
// The pointer itself is shared: hold costLogLock() for each read or swap of it.
std::shared_ptr<ClipCost::Log>& costLogPtr() {
  static std::shared_ptr<ClipCost::Log>* log = new std::shared_ptr<ClipCost::Log>;
  return *log;
}
// The returned copy holds its own reference, so the log outlives a swap that follows once the lock
// is released.
std::shared_ptr<ClipCost::Log> costLogNow() {
  std::lock_guard<std::mutex> guard(costLogLock());
  return costLogPtr();
}

// Writes all of text; false on a failed write.
bool costWriteAll(int fd, char const* text, size_t n) {
  // write() may take only part of the text, so the loop moves on by what was taken. Empty text
  // succeeds without a call.
  while (n > 0) {
    ssize_t put = ::write(fd, text, n);
    if (put < 0 && errno == EINTR) continue;
    // A zero return counts as failure too; retrying it could loop forever.
    if (put <= 0) return false;
    text += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

namespace ClipCost {

// ---- Dropped frames and I/O reports ----

bool Drops::admitLookup(long long frame) {
  if (lastDropFrame == -1) return true;
  if (lastDropFrame == frame) return false;
  // Only the mark goes; dropCount stays until lookupDone reports it. With 120 refused, a lookup of
  // 120 returns false, one of 121 clears the mark, and a later one of 120 is then admitted.
  lastDropFrame = -1;
  return true;
}

void Drops::lookupDone(Tally const& tally, MsgClamp& clamp) {
  if (dropCount == 0) return;
  AutoPtr<char> rate = tally.getRate().toString();
  clamp.warning("%s: clip #%d: end drop,frame %lld,speed %s,count=%d\n", tally.path(),
                static_cast<int>(tally.getClip().getCostSerial()), tally.getThisFrame(), rate.get(),
                static_cast<int>(dropCount));
  // Zero also rearms the "begin drop" warning, which answerIoReport gives only when the count goes
  // from 0 to 1.
  dropCount = 0;
}

unsigned answerIoReport(IoReportState const& state, unsigned long long ops, long long now) {
  Tally& tally = state.tally;
  ClipCostClient& clip = tally.getClip();
  // With cost control off the warning is marked as given without being printed, so switching
  // control on later does not bring it up while the flag stays set. The quietCost bit below
  // latches the same way.
  if (!state.clipCost) state.costWarned = true;
  if (!state.costWarned) state.costWarned = clipFileDebug.on(clipFileBits::quietCost);
  if (!state.costWarned) {
    state.costWarned = true;
    int const serial = static_cast<int>(clip.getCostSerial());
    AutoPtr<char> rate = tally.getRate().toString();
    warningMsg("%s: clip #%d: possibly expensive playout begins @speed %s\n", tally.path(), serial, rate.get());
    MediaObj* movie = clip.getCostMovie();
    BasicIOTypes::Info info = movie ? FsFileIO::getInfo(movie->getPathId()) : BasicIOTypes::Info();
    char const* mode = state.writable ? "rw" : "ro";
    // Times differ from run to run, so validation output replaces them with fixed text and keeps
    // only the mode and size.
    if (clipFileDebug.on(clipFileBits::validation)) {
      char const* hidden = "<suppressed for validation>";
      warningMsg("%s: open %s, size=%llu, mtime=%s, now=%s (delta=%s)\n", tally.path(), mode,
                 static_cast<unsigned long long>(info.size), hidden, hidden, hidden);
    } else {
      unsigned const mtime = static_cast<unsigned>(info.modTime / 1000000);
      unsigned const at = static_cast<unsigned>(now / 1000000);
      warningMsg("%s: open %s, size=%llu, mtime=%u, now=%u (delta=%u)\n", tally.path(), mode,
                 static_cast<unsigned long long>(info.size), mtime, at, at - mtime);
    }
  }
  // This test comes after the warning block so that costWarned is latched even for a clip without
  // cost control; its operations are accepted uncharged.
  if (!state.clipCost) return 1;
  // A clip whose figures cannot be read is not tracked, and its frames are
  // all admitted: charging an idle tally (no credit) would refuse them all.
  if (!tally.isTracking() && !tally.startTracking(now)) return 1;
  if (tally.chargeOp(ops, now)) return 1;
  // A refused frame may be reported several times but counts once: three refused reports for frame
  // 50 add 1 to dropCount, and the first for frame 51 makes it 2.
  if (tally.getThisFrame() != state.drops.lastDropFrame) {
    state.drops.lastDropFrame = tally.getThisFrame();
    if (++state.drops.dropCount == 1) {
      AutoPtr<char> text = tally.toString();
      state.clamp.warning("%s: clip #%d: begin drop,%s\n", tally.path(), static_cast<int>(clip.getCostSerial()),
                          text.get());
    }
  }
  // Repeated reports for the refused frame also get 2, though they are neither counted nor logged
  // again.
  return 2;
}

// ---- Log rows ----

void LogEntry::renderHeader(FormatStr& out) { out.cat("serial,days,ms,frame,rate,iop,elapsed,iopLim,timeLim,extra\n"); }

// The nine commas leave the columns between serial and extra empty, so the path lands under extra,
// the tenth heading.
void LogEntry::renderFilename(FormatStr& out, unsigned serial, char const* path) {
  out.format("%u,,,,,,,,,%s\n", serial, path ? path : "");
}

void LogEntry::renderString(FormatStr& out) const {
  // Microseconds in a day. A time of 86405250000 gives days 1 and ms 5250.
  long long const day = 86400000000LL;
  out.format("%u,%u,%u,%llu,", serial, static_cast<unsigned>(time / day), static_cast<unsigned>((time % day) / 1000),
             frame);
  rate.render(out);
  out.format(",%d,%d,%d,%d,\n", static_cast<int>(iop.getN()), static_cast<int>(iop.getElapsed()),
             static_cast<int>(limits.getN()), static_cast<int>(limits.getElapsed()));
}

// ---- The log ----

void enableLog() {
  std::shared_ptr<Log> fresh = std::make_shared<Log>();
  std::lock_guard<std::mutex> guard(costLogLock());
  // The swap leaves the earlier log in fresh. Being declared before the guard, fresh is destroyed
  // after the unlock, so freeing a log never happens under the lock.
  costLogPtr().swap(fresh);
}

void dropLog() {
  std::shared_ptr<Log> old;
  std::lock_guard<std::mutex> guard(costLogLock());
  costLogPtr().swap(old);
}

bool logEnabled() { return costLogNow() != nullptr; }

bool dumpCosts(TallyWalker const& walk) {
  // The whole dump works on this one log, even if a command replaces or drops it meanwhile.
  std::shared_ptr<Log> log = costLogNow();
  if (!log) {
    infoMsg("-- playout cost logging is not enabled --\n");
    return true;
  }
  AutoPtr<char> path = FsFileIO::createLogfilePath("clipfileCost", "csv");
  if (!path.get() || !*path.get()) {
    infoMsg("-- can't create log file path for clipfileCost.csv --\n");
    return false;
  }
  // The name is predictable and the folder may be shared: the file is
  // created new, never opened through a link or over an existing file.
  int const fd = ::open(path.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    infoMsg("-- can't create log file %s --\n", path.get());
    return false;
  }
  FormatStr out;
  LogEntry::renderHeader(out);
  int clips = 0;
  // The visitor only collects text in memory; the file is written after the walk, so the lock on
  // the list of clips is not held during disk writes.
  if (walk)
    walk([&](Tally& tally) {
      MediaObj* movie = tally.getClip().getCostMovie();
      if (!movie) return;
      LogEntry::renderFilename(out, tally.getClip().getCostSerial(), movie->getPath(nullptr));
      ++clips;
    });
  bool ok = true;
  std::vector<LogEntry> entries(Log::kSize);
  unsigned const n = log->copyout(entries.data(), Log::kSize);
  for (unsigned i = 0; i < n && ok; ++i) {
    entries[i].renderString(out);
    // Flushing at 60000 characters keeps the buffer from growing with the number of entries; the
    // reset keeps written text from going out twice.
    if (out.size() >= 60000) {
      ok = costWriteAll(fd, out.get(), out.size());
      out.resetString();
    }
  }
  ok = ok && costWriteAll(fd, out.get(), out.size());
  // close() stands first in the expression so the descriptor is released even after a failed
  // write; its own failure also fails the dump.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    infoMsg("-- can't write log file %s --\n", path.get());
    return false;
  }
  infoMsg("log written to %s; %d CClipFile instances, %d entries\n", path.get(), clips, static_cast<int>(n));
  return true;
}

// ---- Commands and knobs ----

bool runCommand(unsigned bit, TallyWalker const& walk) {
  TallyVisitor const setLimits = [](Tally& tally) { tally.setLimits(); };
  switch (bit) {
    case cmdEnableLog: enableLog(); return true;
    case cmdDisableLog: dropLog(); return true;
    case cmdResetMargins:
    case cmdCalibrate:
    case cmdSetCalibrated:
      // The margins must change before the walk, because setLimits computes each clip's credits
      // and limits from them.
      resetCostMargin(bit == cmdResetMargins ? resetStatic : bit == cmdCalibrate ? resetCalibration : resetCalibrated);
      if (walk) walk(setLimits);
      return true;
    case cmdDumpCosts: return dumpCosts(walk);
    default: return false;
  }
}

// Knobs are recognised by address, so the caller must pass the global knob object, not a copy.
// Storing a margin does not touch running tallies; unlike runCommand, only the sampler knob walks
// the clips.
int knobChanged(DebuggerOn const& knob, TallyWalker const& walk) {
  constexpr auto relaxed = std::memory_order_relaxed;
  unsigned const value = knob.get();
  if (&knob == &elapsedCreditUsRate) {
    s_elapsedCreditRate.store(static_cast<int32_t>(value), relaxed);
  } else if (&knob == &initElapsedCreditUs) {
    int32_t const v = static_cast<int32_t>(value);
    s_initElapsedCredit.store(v, relaxed);
    // Keeps the limit from falling below a new initial credit: 50000 against a limit of 40000
    // raises both the margin and its knob to 50000.
    if (v > s_limitElapsedCredit.load(relaxed)) {
      s_limitElapsedCredit.store(v, relaxed);
      limitElapsedCreditUs.setValue(value);
    }
  } else if (&knob == &limitElapsedCreditUs) {
    s_limitElapsedCredit.store(static_cast<int32_t>(value), relaxed);
  } else if (&knob == &blockCreditRate) {
    // The knob is in percent: 200 becomes 2.0, stored as raw 131072.
    s_blockCreditRate.store((CostFx(value) / 100).rawValue(), relaxed);
  } else if (&knob == &initBlockCreditUs) {
    s_initBlockCreditUs.store(value, relaxed);
    if (value > s_limitBlockCreditUs.load(relaxed)) {
      s_limitBlockCreditUs.store(value, relaxed);
      limitBlockCreditUs.setValue(value);
    }
  } else if (&knob == &limitBlockCreditUs) {
    s_limitBlockCreditUs.store(value, relaxed);
  } else if (&knob == &costSampleFreq) {
    // A value of 0 switches the samplers off.
    if (walk) walk([value](Tally& tally) { tally.resetCostSampler(value); });
  } else {
    return 0;
  }
  return 1;
}

}  // namespace ClipCost

// ---- Bandwidth ----

ClipBandwidth getClipBandwidth(ClipMediaDesc const& desc, VxFrameRate rate) {
  ClipBandwidth bandwidth;
  // Holds the movie until return, so clip is read only while this reference lives.
  AutoReleasePtr<MediaObj> movie;
  MediaClipDesc* clip = makeTemplateClip(desc, CClipFile::getVideoRate(rate), movie);
  if (!clip) return bandwidth;
  bandwidth.stripe = desc.embed ? 0 : clip->getStripe();
  // Bits to bytes, rounded down: 50000001 bits per second gives 6250000.
  bandwidth.bytesPerSecond = clip->getBitrate() >> 3;
  return bandwidth;
}
