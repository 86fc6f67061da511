// Playout cost control of clip files.
//
// Playing a clip costs storage I/O and time; a clip played fast, backwards
// or from a badly laid-out file can cost far more than its bitrate says.
// Each clip carries a tally that bounds what its playout may spend: a block
// account (I/O operations, sized from the cache blocks the clip's bitrate
// needs) and a time account (microseconds), both refilled once per frame
// period and capped. A frame that overdraws either is vetoed, and the
// clip's lookups are refused until both accounts have refilled.
//
// The process-wide margins (refill rates, initial credits, limits) come from
// the cost knobs or from a calibration mode; a sampler reports the measured
// cost per frame every costSampleFreq seconds.
//
// Threads: a tally belongs to its clip, which is used from one thread at a
// time (the lookup and the media layer's I/O reports for it). The margins
// and the calibration statistics are relaxed atomics shared by all clips;
// the cost log is swapped under a lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "foundation/autoptr.h"
#include "foundation/diagnostics.h"
#include "foundation/fixedpoint.h"
#include "foundation/formatstr.h"
#include "mediaagent.h"
#include "media/playertypes.h"
#include "vidfmt.h"

class DebuggerOn;
class MediaObj;
class MsgClamp;
struct ClipMediaDesc;

// A play speed in 16.16 fixed point: 65536 is normal speed forward, a
// negative rate plays backwards.
class PlayRate {
public:
  struct Fixed16 {
    explicit Fixed16(int32_t raw) : raw(raw) {}
    int32_t raw;
  };
  struct Integer {
    explicit Integer(int n) : n(n) {}
    int n;
  };

  PlayRate() = default;
  explicit PlayRate(Fixed16 f) : m_raw(f.raw) {}
  explicit PlayRate(Integer i) : m_raw(static_cast<int32_t>(static_cast<uint32_t>(i.n) << 16)) {}
  // times 65536, truncated toward zero.
  explicit PlayRate(double rate);

  int32_t raw() const { return m_raw; }
  bool operator==(PlayRate const& o) const { return m_raw == o.m_raw; }
  bool operator!=(PlayRate const& o) const { return m_raw != o.m_raw; }
  bool operator<=(PlayRate const& o) const { return m_raw <= o.m_raw; }
  bool operator>=(PlayRate const& o) const { return m_raw >= o.m_raw; }

  // "1.0", "0.5", "0.25", "-1.0": the whole part, a point and at most three
  // fraction digits (rounded, trailing zeros dropped, at least one digit).
  void render(FormatStr& out) const;
  AutoPtr<char> toString() const;

private:
  int32_t m_raw = 0;
};

inline PlayRate PlayIntRate(int n) { return PlayRate(PlayRate::Integer(n)); }

// What cost control needs of its clip. The clip implementation provides it.
class ClipCostClient {
public:
  // The clip's movie, or null while no clip is open; borrowed for the call.
  virtual MediaObj* getCostMovie() const = 0;
  // The clip as the media agent of its calls.
  virtual MediaAgent getCostAgent() const = 0;
  // The serial number shown as "CCF%d".
  virtual unsigned getCostSerial() const = 0;

protected:
  ~ClipCostClient() = default;
};

namespace ClipCost {

// The clock of cost control: Clock::nowRelative unless a test set its own
// (null restores the monotonic clock).
typedef long long (*ClockFn)();
void setClock(ClockFn clock);
long long now();

// An operation count (bits 0 to 7, capped at 255) and an elapsed time in
// microseconds (bits 8 to 31, capped at 16777215) in one word.
class Level {
public:
  static constexpr unsigned maxN = 255;
  static constexpr unsigned maxElapsed = 16777215;

  Level() = default;
  Level(unsigned long long n, unsigned long long elapsed)
      : m_word(static_cast<uint32_t>(n < maxN ? n : maxN) |
               static_cast<uint32_t>(elapsed < maxElapsed ? elapsed : maxElapsed) << 8) {}
  unsigned getN() const { return m_word & 0xFF; }
  unsigned getElapsed() const { return m_word >> 8; }
  uint32_t word() const { return m_word; }

private:
  uint32_t m_word = 0;
};

// ---- Margins and calibration statistics (process-wide) ----

// Block refill per frame as a multiple of the clip's blocks per frame, as a
// raw 16.16 value (2.0 at load).
extern std::atomic<long long> s_blockCreditRate;
extern std::atomic<uint32_t> s_initBlockCreditUs;
extern std::atomic<uint32_t> s_limitBlockCreditUs;
extern std::atomic<int32_t> s_elapsedCreditRate;
extern std::atomic<int32_t> s_initElapsedCredit;
extern std::atomic<int32_t> s_limitElapsedCredit;

extern std::atomic<uint32_t> s_peakBlocks;
extern std::atomic<uint32_t> s_peakElapsedPerFrame;
extern std::atomic<long long> s_avgBitrateFracPerFrame;   // raw 16.16
extern std::atomic<uint32_t> s_avgElapsedPerFrame;

inline FixedPoint<16u> getBlockCreditRate() {
  return FixedPoint<16u>(s_blockCreditRate.load(std::memory_order_relaxed), FixedPoint<16u>::AlreadyFixed);
}
inline FixedPoint<16u> getAvgBitrateFracPerFrame() {
  return FixedPoint<16u>(s_avgBitrateFracPerFrame.load(std::memory_order_relaxed), FixedPoint<16u>::AlreadyFixed);
}

enum ResetType { resetStatic = 0, resetCalibration = 1, resetCalibrated = 2 };
// "static", "calibration", "calibrated"; any other value is static.
char const* getName(ResetType type);
// Static: the knobs. Calibration: wide margins, statistics cleared, the
// sampler period at least 2 s. Calibrated: reports the calibration, then
// static. Clips take new margins when their limits are next set.
void resetCostMargin(ResetType type);

// ---- Sampling ----

class CostSampler {
public:
  // A report is due (true) once the sample's end has come.
  bool update(long long now, unsigned long long elapsed, unsigned ops, bool vetoed, PlayRate const& rate);
  // Starts a new sample of period seconds (0: off, peaks cleared); a sample
  // that counted frames is first folded into the calibration statistics.
  // now 0 reads the clock.
  void reset(long long now, unsigned period, PlayRate const& rate, unsigned blockSize, unsigned bitrate);
  void reset(unsigned period, PlayRate const& rate, unsigned blockSize, unsigned bitrate);
  bool enabled() const { return m_period != 0; }
  void setCalibrated(unsigned) {}
  AutoPtr<char> toString(long long now) const;

  unsigned getFrames() const { return m_frames; }
  unsigned getPeakElapsed() const { return m_peakElapsed; }
  unsigned getPeakOps() const { return m_peakOps; }
  long long getEnd() const { return m_end; }

private:
  uint32_t m_period = 0;
  long long m_start = 0;
  long long m_end = 0;
  uint32_t m_frames = 0;
  unsigned long long m_totalElapsed = 0;
  uint32_t m_minElapsed = ~0u;
  uint32_t m_maxElapsed = 0;
  uint32_t m_peakElapsed = 0;
  uint32_t m_totalOps = 0;
  uint32_t m_minOps = ~0u;
  uint32_t m_maxOps = 0;
  uint32_t m_peakOps = 0;
  uint32_t m_vetoedFrames = 0;
  PlayRate m_rate;
  bool m_constantRate = true;
};

// ---- The tally of one clip ----

class Tally {
public:
  // What the movie says of the playout: the bitrate (each track's highest
  // clip bitrate, summed), the extra blocks per frame of the format, the
  // frame rate and the cache block size of the movie's file.
  struct Figures {
    unsigned bitrate = 0;
    unsigned extraOps = 0;
    FixedPoint<16u> frameRate;
    unsigned blockSize = 0;
  };

  explicit Tally(ClipCostClient& clip) : m_clip(clip) {}
  Tally(Tally const&) = delete;
  Tally& operator=(Tally const&) = delete;

  // Reads the figures of the clip's movie; false (with a failed check
  // logged) when one is missing.
  static bool readFigures(MediaObj* movie, MediaAgent agent, Figures& figures);
  // Reads the figures, sets the limits and starts tracking; on failure the
  // tally stays idle and every frame is admitted.
  bool startTracking(long long now);
  bool startTracking(long long now, Figures const& figures);
  // Credits and limits from the margins; nothing without bitrate, frame
  // rate or block size.
  void setLimits();
  // Opens frame (admitted: true). A new frame first closes the previous one
  // (its blocks and time leave the credits), then the credits are
  // refilled by the periods passed and the veto rule applied.
  bool startFrame(long long frame, PlayRate rate);
  // Charges ops I/O operations to the current frame; false once vetoed.
  bool chargeOp(unsigned long long ops, long long now);
  void endFrame();
  // Back to idle (the sampler's last report first).
  void reset();
  void resetCostSampler(unsigned period);

  bool isTracking() const { return m_tracking; }
  bool isVetoed() const { return m_vetoed; }
  long long getThisFrame() const { return m_thisFrame; }
  PlayRate getRate() const { return m_rate; }
  void toString(FormatStr& out) const;
  AutoPtr<char> toString() const;

  // For tests and the dump.
  FixedPoint<16u> getOpCredit() const { return m_opCredit; }
  unsigned getOpLimit() const { return m_opLimit; }
  FixedPoint<16u> getOpInc() const { return m_opInc; }
  long long getTimeCredit() const { return m_timeCredit; }
  long long getTimeLimit() const { return m_timeLimit; }
  long long getTimeInc() const { return m_timeInc; }
  long long getPeriodEnd() const { return m_periodEnd; }
  unsigned long long getFramePeriodUs() const { return m_framePeriodUs; }
  unsigned getFrameOps() const { return m_frameOps; }
  unsigned long long getFrameElapsedUs() const { return m_frameElapsedUs; }
  CostSampler const& getSampler() const { return m_sampler; }
  ClipCostClient& getClip() const { return m_clip; }
  // The movie's path for log lines, "<empty>" without a movie.
  char const* path() const;

private:
  void setLimitsAt(long long now);


  ClipCostClient& m_clip;
  bool m_tracking = false;
  bool m_vetoed = false;
  long long m_trackStart = 0;
  long long m_frameStart = 0;
  unsigned long long m_framePeriodUs = 0;
  long long m_periodEnd = 0;
  long long m_thisFrame = 0;
  uint32_t m_frameOps = 0;
  unsigned long long m_frameElapsedUs = 0;
  FixedPoint<16u> m_opCredit;
  uint32_t m_opLimit = 0;
  uint32_t m_extraOps = 0;
  FixedPoint<16u> m_opInc;
  long long m_timeCredit = 0;
  long long m_timeLimit = 0;
  long long m_timeInc = 0;
  PlayRate m_rate = PlayIntRate(1);
  uint32_t m_bitrate = 0;
  FixedPoint<16u> m_frameRate;
  uint32_t m_blockSize = 0;
  CostSampler m_sampler;
};

// ---- The clip's side: I/O reports and dropped frames ----

// The frames the cost control refused: the last refused frame (-1 for
// none) and the count since the clip was opened. The clip keeps one.
struct Drops {
  long long lastDropFrame = -1;
  unsigned dropCount = 0;

  // Before a lookup of frame: false when it is the frame just refused (it
  // stays refused); any other frame clears the mark.
  bool admitLookup(long long frame);
  // After a good lookup: ends a run of refused frames with the warning
  // "end drop" through the clip's channel.
  void lookupDone(Tally const& tally, MsgClamp& clamp);
};

// The clip's fields an I/O report reads and sets.
struct IoReportState {
  Tally& tally;
  Drops& drops;
  MsgClamp& clamp;    // the clip's rate-limited warnings
  bool clipCost;      // cost control is on
  bool writable;      // the clip is open for writing
  bool& costWarned;   // the expensive-playout warning was given
};

// The answer to the media layer's report of ops I/O operations made at now
// (agent property 0x70000003): 1 accepted, 2 refused.
unsigned answerIoReport(IoReportState const& state, unsigned long long ops, long long now);
// The answer to the veto query (agent property 6): 2 while vetoed, else 1.
inline unsigned answerVetoQuery(Tally const& tally) { return tally.isVetoed() ? 2 : 1; }

// ---- The cost log ----

struct LogEntry {
  uint32_t serial = 0;
  long long time = 0;
  unsigned long long frame = 0;
  Level iop;
  Level limits;
  PlayRate rate;

  static void renderHeader(FormatStr& out);
  static void renderFilename(FormatStr& out, unsigned serial, char const* path);
  void renderString(FormatStr& out) const;
};

typedef MemoryLogOn<LogEntry, 16> Log;

// A new empty log replaces any earlier one; dropLog leaves none.
void enableLog();
void dropLog();
bool logEnabled();

// ---- Commands and knobs ----

// Calls the visitor for every live clip's tally, holding the lock of the
// list of clips. The clip-file support object provides it.
typedef std::function<void(Tally&)> TallyVisitor;
typedef std::function<void(TallyVisitor const&)> TallyWalker;

// The command bits of clipFileDebug that cost control carries out.
enum CommandBit : unsigned {
  cmdEnableLog = 12,
  cmdDisableLog = 13,
  cmdDumpCosts = 14,
  cmdResetMargins = 16,
  cmdCalibrate = 17,
  cmdSetCalibrated = 18,
};
// Carries out one command bit (the caller clears it): false for a failed
// dump or a bit that is not a cost command.
bool runCommand(unsigned bit, TallyWalker const& walk);
// Writes the header, one row per clip holding a movie and the log's
// entries to a new file "clipfileCost_<date>_<time>.csv" in the log folder.
bool dumpCosts(TallyWalker const& walk);

// A cost knob changed: its margin follows (an initial credit above its
// limit raises the limit and its knob too); a new costSampleFreq restarts
// every clip's sampler. 1 handled, 0 not a cost knob.
int knobChanged(DebuggerOn const& knob, TallyWalker const& walk);

}  // namespace ClipCost

// What a clip to be created costs the storage: its stripe count (0 for
// media embedded in the movie) and its bytes per second.
struct ClipBandwidth {
  uint32_t stripe = 2;
  uint32_t bytesPerSecond = 0;
};

// The bandwidth of a clip made from the description at the frame rate;
// {2, 0} when no such clip can be made.
ClipBandwidth getClipBandwidth(ClipMediaDesc const& desc, VxFrameRate rate);

