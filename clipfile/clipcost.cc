// Playout cost control: play rates, margins, the sampler and the tally.
#include "clipfile/clipcost.h"

#include <cmath>
#include <cstdlib>

#include "clipfile/clipfiledebug.h"
#include "fileio/basicfileio.h"
#include "foundation/clock.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace {

// Sixteen fraction bits, so 1.0 has the raw value 65536. The atomics below hold such raw values.
typedef FixedPoint<16u> CostFx;

char const kCostSource[] = "moclipfile";

// Null selects the real clock.
std::atomic<ClipCost::ClockFn> s_costClock{nullptr};

// Saturates instead of wrapping, so an excessive cost cannot turn into a small one.
uint32_t costClamp32(unsigned long long v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

}  // namespace

// ---- PlayRate ----

PlayRate::PlayRate(double rate) : m_raw(static_cast<int32_t>(CostFx(rate).rawValue())) {}

// Prints one to three decimals. A raw value of 98304 is 1 and a half: the fraction comes to 500,
// is trimmed to 5 and gives "1.5", while a whole rate keeps one zero, as in "1.0".
void PlayRate::render(FormatStr& out) const {
  // Widened first, because the lowest 32-bit value has no positive counterpart in 32 bits.
  long long raw = m_raw;
  bool negative = raw < 0;
  unsigned long long magnitude = static_cast<unsigned long long>(negative ? -raw : raw);
  unsigned long long whole = magnitude >> 16;
  // Three digits, rounded half up; a carry goes into the whole part.
  unsigned frac = static_cast<unsigned>(((magnitude & 0xFFFF) * 1000 + 0x8000) >> 16);
  // Raw 131071 lies just below 2: its fraction rounds to 1000, which becomes a carry and prints
  // "2.0".
  if (frac >= 1000) {
    frac -= 1000;
    ++whole;
  }
  unsigned digits = 3;
  // The digit count shrinks with the fraction and is used as the print width, so 50 becomes 5 in
  // two digits and prints as ".05", not ".5".
  while (digits > 1 && frac % 10 == 0) {
    frac /= 10;
    --digits;
  }
  // A tiny negative rate that rounds to nothing prints "0.0" without a sign.
  if (whole == 0 && frac == 0) negative = false;
  out.format("%s%llu.%0*u", negative ? "-" : "", whole, static_cast<int>(digits), frac);
}

AutoPtr<char> PlayRate::toString() const {
  FormatStr out;
  render(out);
  return out;
}

namespace ClipCost {

void setClock(ClockFn clock) { s_costClock.store(clock, std::memory_order_relaxed); }

long long now() {
  // Loaded once, so that the pointer tested is the pointer called even if setClock runs in
  // between.
  ClockFn clock = s_costClock.load(std::memory_order_relaxed);
  return clock ? clock() : Clock::nowRelative();
}

// ---- Margins ----

std::atomic<long long> s_blockCreditRate{200LL * 65536 / 100};
// Credits in microseconds are playing time: 3000000 grants the blocks of three seconds at the
// movie's bitrate.
std::atomic<uint32_t> s_initBlockCreditUs{3000000};
std::atomic<uint32_t> s_limitBlockCreditUs{3000000};
// Microseconds of time credit gained per frame period.
std::atomic<int32_t> s_elapsedCreditRate{11000};
std::atomic<int32_t> s_initElapsedCredit{500000};
std::atomic<int32_t> s_limitElapsedCredit{500000};

// The peaks and averages are shared by all samplers and are cleared when a calibration starts.
std::atomic<uint32_t> s_peakBlocks{0};
std::atomic<uint32_t> s_peakElapsedPerFrame{0};
std::atomic<long long> s_avgBitrateFracPerFrame{0};
std::atomic<uint32_t> s_avgElapsedPerFrame{0};

char const* getName(ResetType type) {
  switch (type) {
    case resetCalibration: return "calibration";
    case resetCalibrated: return "calibrated";
    default: return "static";
  }
}

// Calibration sets very wide margins and clears the measured figures; the other types load the
// configured margins. Tallies already tracking keep their limits until setLimits or startTracking
// runs again.
void resetCostMargin(ResetType type) {
  constexpr auto relaxed = std::memory_order_relaxed;
  if (type == resetCalibration) {
    // 20000 percent is stored as the factor 200.0.
    s_blockCreditRate.store((CostFx(20000) / 100).rawValue(), relaxed);
    s_initBlockCreditUs.store(300000000, relaxed);
    s_limitBlockCreditUs.store(300000000, relaxed);
    s_elapsedCreditRate.store(1100000, relaxed);
    s_initElapsedCredit.store(50000000, relaxed);
    s_peakBlocks.store(0, relaxed);
    s_peakElapsedPerFrame.store(0, relaxed);
    s_avgBitrateFracPerFrame.store(0, relaxed);
    s_avgElapsedPerFrame.store(0, relaxed);
    // The averages are produced by the samplers, so a sampling period of 0 is raised to 2 seconds
    // for a calibration.
    if (costSampleFreq.get() == 0) costSampleFreq.setValue(2);
  } else {
    if (type == resetCalibrated) {
      AutoPtr<char> frac = (getAvgBitrateFracPerFrame() * 100).toString(2);
      infoMsg("Calibration: bitrate/fr=%s%%,peakBlk=%d,avgElapsed=%dus,peakElapsed=%d\n", frac.get(),
              static_cast<int>(s_peakBlocks.load(relaxed)), static_cast<int>(s_avgElapsedPerFrame.load(relaxed)),
              static_cast<int>(s_peakElapsedPerFrame.load(relaxed)));
      infoMsg("Incomplete playout calibration disabled; margins unchanged\n");
    }
    s_blockCreditRate.store((CostFx(blockCreditRate.get()) / 100).rawValue(), relaxed);
    s_initBlockCreditUs.store(initBlockCreditUs.get(), relaxed);
    s_limitBlockCreditUs.store(limitBlockCreditUs.get(), relaxed);
    s_elapsedCreditRate.store(static_cast<int32_t>(elapsedCreditUsRate.get()), relaxed);
    s_initElapsedCredit.store(static_cast<int32_t>(initElapsedCreditUs.get()), relaxed);
  }
  // Read back from the stored values, so the message shows what is in force for either branch.
  AutoPtr<char> rate = (getBlockCreditRate() * 100).toString(1);
  infoMsg("Set %s margins for incomplete playout: %s%%/fr,init=%dus, elapsed=%dus/fr,init=%dus\n", getName(type),
          rate.get(), static_cast<int>(s_initBlockCreditUs.load(relaxed)),
          static_cast<int>(s_elapsedCreditRate.load(relaxed)), static_cast<int>(s_initElapsedCredit.load(relaxed)));
}

// ---- CostSampler ----

bool CostSampler::update(long long now, unsigned long long elapsed, unsigned ops, bool vetoed, PlayRate const& rate) {
  if (!enabled()) return false;
  // One change of rate marks the whole period as varying; the mark is cleared by the next reset.
  if (rate != m_rate) {
    m_constantRate = false;
    m_rate = rate;
  }
  uint32_t const e = costClamp32(elapsed);
  m_totalElapsed += elapsed;
  if (e < m_minElapsed) m_minElapsed = e;
  if (e > m_maxElapsed) {
    m_maxElapsed = e;
    // The peak outlives the period and is never below the period's maximum, so only a new maximum
    // can be a new peak and the nested test misses none.
    if (e > m_peakElapsed) {
      m_peakElapsed = e;
      if (e > s_peakElapsedPerFrame.load(std::memory_order_relaxed))
        s_peakElapsedPerFrame.store(e, std::memory_order_relaxed);
    }
  }
  m_totalOps += ops;
  if (ops < m_minOps) m_minOps = ops;
  if (ops > m_maxOps) {
    m_maxOps = ops;
    if (ops > m_peakOps) {
      m_peakOps = ops;
      if (ops > s_peakBlocks.load(std::memory_order_relaxed)) s_peakBlocks.store(ops, std::memory_order_relaxed);
    }
  }
  if (vetoed) ++m_vetoedFrames;
  ++m_frames;
  // True means that the period is over: the caller is expected to log the figures and then reset.
  return m_end <= now;
}

// Folds the finished period into the shared averages and then starts a new one. The folding has to
// come first, because it uses the totals cleared further down.
void CostSampler::reset(long long now, unsigned period, PlayRate const& rate, unsigned blockSize, unsigned bitrate) {
  constexpr auto relaxed = std::memory_order_relaxed;
  m_period = period;
  if (period != 0) {
    if (now == 0) now = ClipCost::now();
    // Both are divisors below; an empty period leaves the averages unchanged.
    if (m_frames != 0 && bitrate != 0) {
      // The cost of a frame is expressed as a fraction of one second's bits. Ten operations of
      // 500000 bytes over 20 frames are 2000000 bits per frame, which at 50000000 bits per second
      // is 0.04.
      CostFx bitsPerFrame = CostFx(static_cast<unsigned long long>(m_totalOps) * blockSize * 8) / m_frames;
      CostFx frac = bitsPerFrame / bitrate;
      CostFx old = getAvgBitrateFracPerFrame();
      // The new period weighs three quarters and the old average one quarter; a first figure is
      // taken whole. For the elapsed time below, 1000 after 600 gives 750 + 150 = 900.
      CostFx avg = old != CostFx() ? frac * 3 / 4 + old / 4 : frac;
      s_avgBitrateFracPerFrame.store(avg.rawValue(), relaxed);
      uint32_t e = costClamp32(m_totalElapsed / m_frames);
      uint32_t oldE = s_avgElapsedPerFrame.load(relaxed);
      s_avgElapsedPerFrame.store(oldE != 0 ? static_cast<uint32_t>(e * 3ull / 4) + (oldE >> 2) : e, relaxed);
    }
    m_start = now;
    // In 64 bits: periods of 4295 s and more would wrap a 32-bit product.
    m_end = now + static_cast<long long>(period) * 1000000;
  } else {
    // A period of 0 stops the sampling, and only then are the peaks cleared.
    m_start = 0;
    m_end = 0;
    m_peakElapsed = 0;
    m_peakOps = 0;
  }
  m_frames = 0;
  m_totalElapsed = 0;
  m_maxElapsed = 0;
  m_totalOps = 0;
  m_maxOps = 0;
  // The minima start at the largest value so that the first frame replaces them.
  m_minElapsed = ~0u;
  m_minOps = ~0u;
  m_vetoedFrames = 0;
  m_rate = rate;
  m_constantRate = true;
}

void CostSampler::reset(unsigned period, PlayRate const& rate, unsigned blockSize, unsigned bitrate) {
  reset(ClipCost::now(), period, rate, blockSize, bitrate);
}

AutoPtr<char> CostSampler::toString(long long now) const {
  float const seconds = static_cast<float>(now - m_start) / 1e6f;
  float const frames = static_cast<float>(m_frames);
  AutoPtr<char> rate = m_rate.toString();
  FormatStr out;
  out.format("%dfr,%dio,%lldus over %.3fs,%.1ffps,rate=%sx%s,", static_cast<int>(m_frames),
             static_cast<int>(m_totalOps), static_cast<long long>(m_totalElapsed), static_cast<double>(seconds),
             static_cast<double>(frames / seconds), rate.get(), m_constantRate ? "" : "(varying)");
  // The asterisk marks a maximum of this period that equals the peak since the peaks were last
  // cleared.
  out.format("{min,avg,max}io/op={%d,%.2f,%d%s},", static_cast<int>(m_minOps),
             static_cast<double>(static_cast<float>(m_totalOps) / frames), static_cast<int>(m_maxOps),
             m_maxOps == m_peakOps ? "*" : "");
  out.format("us/op={%d,%.1f,%d%s}", static_cast<int>(m_minElapsed),
             static_cast<double>(static_cast<float>(m_totalElapsed) / frames), static_cast<int>(m_maxElapsed),
             m_maxElapsed == m_peakElapsed ? "*" : "");
  if (m_vetoedFrames) out.format(",%d vetoed", static_cast<int>(m_vetoedFrames));
  return out;
}

// ---- Tally ----

char const* Tally::path() const {
  // Gives a printable text in each case, as the result goes straight to "%s".
  MediaObj* movie = m_clip.getCostMovie();
  char const* p = movie ? movie->getPath(nullptr) : nullptr;
  return p ? p : "<empty>";
}

// Adds up the highest clip bitrate of each track, the worst case when all tracks play together.
// Clips of 50 and 25 Mb/s in one track and 2 Mb/s in another count as 52. Fails if a figure used
// later as a divisor would be zero.
bool Tally::readFigures(MediaObj* movie, MediaAgent agent, Figures& figures) {
  if (!logIfFalse(movie != nullptr, "startTracking", kCostSource, __LINE__)) return false;
  figures = Figures();
  unsigned long long bitrate = 0;
  for (unsigned t = 0, n = movie->getNumTracks(); t < n; ++t) {
    MediaTrackDesc const* track = movie->getTrack(t);
    if (!track) continue;
    unsigned highest = 0;
    for (unsigned c = 0, m = track->getNumClips(); c < m; ++c) {
      MediaClipDesc const* clip = track->getClip(c);
      if (clip && clip->getBitrate() > highest) highest = clip->getBitrate();
    }
    bitrate += highest;
  }
  figures.bitrate = costClamp32(bitrate);
  figures.extraOps = movie->getPlayoutIopExtra();
  figures.frameRate = movie->getRealVideoRate();
  if (!logIfFalse(figures.bitrate != 0 && figures.frameRate > CostFx(), "startTracking", kCostSource, __LINE__))
    return false;
  // The first media file: the movie's own for embedded media, else the
  // file of its first track's media.
  OpResult result;
  AutoRefPtr<BasicFileIO> file = movie->getFp(result, movie->getMediaId(0), agent);
  result.discard();
  if (!logIfFalse(file.get() != nullptr, "startTracking", kCostSource, __LINE__)) return false;
  // The block size is asked of an open file, so a closed one is opened first.
  if (!file->isOpen() && !logIfFalse(file->open(), "startTracking", kCostSource, __LINE__)) return false;
  figures.blockSize = file->getCacheBlockSize();
  return logIfFalse(figures.blockSize != 0, "startTracking", kCostSource, __LINE__);
}

bool Tally::startTracking(long long now) {
  Figures figures;
  if (!readFigures(m_clip.getCostMovie(), m_clip.getCostAgent(), figures)) return false;
  return startTracking(now, figures);
}

// The figures are checked here too, since they need not come from readFigures.
bool Tally::startTracking(long long now, Figures const& figures) {
  if (!logIfFalse(figures.bitrate != 0 && figures.frameRate > CostFx() && figures.blockSize != 0, "startTracking",
                  kCostSource, __LINE__))
    return false;
  m_bitrate = figures.bitrate;
  m_extraOps = figures.extraOps;
  m_frameRate = figures.frameRate;
  m_blockSize = figures.blockSize;
  // At 25 frames per second this is 40000 microseconds.
  m_framePeriodUs = (CostFx(1000000) / m_frameRate).uint64Value();
  // A rate above one million would give 0, and startFrame divides by this period.
  if (!logIfFalse(m_framePeriodUs != 0, "startTracking", kCostSource, __LINE__)) return false;
  setLimitsAt(now);
  m_tracking = true;
  return true;
}

void Tally::setLimits() { setLimitsAt(ClipCost::now()); }

// Does nothing until startTracking has supplied the figures. At 50 Mb/s, 25 frames per second and
// blocks of 250000 bytes there are 25 blocks per second and 1 per frame; three seconds of credit
// give 75 blocks, and a credit rate of 200 percent adds 2 per frame period.
void Tally::setLimitsAt(long long now) {
  if (m_bitrate == 0 || m_frameRate == CostFx() || m_blockSize == 0) return;
  constexpr auto relaxed = std::memory_order_relaxed;
  unsigned long long const blockBits = static_cast<unsigned long long>(m_blockSize) * 8;
  CostFx const blocksPerSecond = CostFx(m_bitrate) / blockBits;
  CostFx const bytesPerFrame = CostFx(m_bitrate) / 8 / m_frameRate;
  CostFx const blocksPerFrame = bytesPerFrame / m_blockSize;
  uint32_t const initBlockUs = s_initBlockCreditUs.load(relaxed);
  uint32_t const limitBlockUs = s_limitBlockCreditUs.load(relaxed);

  m_opCredit = blocksPerSecond * (CostFx(initBlockUs) / 1000000) + CostFx(m_extraOps);
  // With less than one block of credit the first operation of a frame would already be vetoed.
  if (m_opCredit < CostFx(1)) m_opCredit = CostFx(1);
  m_opLimit = (blocksPerSecond * (CostFx(limitBlockUs) / 1000000)).round().uintValue() + m_extraOps;
  if (m_opLimit == 0) m_opLimit = 1;
  m_opInc = blocksPerFrame * getBlockCreditRate();
  m_timeCredit = s_initElapsedCredit.load(relaxed);
  m_timeLimit = s_limitElapsedCredit.load(relaxed);
  m_timeInc = s_elapsedCreditRate.load(relaxed);

  if (!clipFileDebug.on(clipFileBits::quietCost)) {
    AutoPtr<char> rate = m_frameRate.toString(2);
    AutoPtr<char> mbps = (CostFx(m_bitrate) / 1000000).toString(1);
    AutoPtr<char> perFrame = blocksPerFrame.toString(3);
    infoMsg("%s: tracking on,%shz,%smb/s,blksz=%d,blk/fr=%s\n", path(), rate.get(), mbps.get(),
            static_cast<int>(m_blockSize), perFrame.get());
    AutoPtr<char> credit = m_opCredit.toString(1);
    AutoPtr<char> seconds = (CostFx(initBlockUs) / 1000000).toString(1);
    FormatStr extra;
    if (m_extraOps) extra.format("+%d extra", static_cast<int>(m_extraOps));
    AutoPtr<char> inc = m_opInc.toString(3);
    infoMsg("      op{credit=%sblk (%ssec%s),inc=%sblk/fr,limit=%d}\n", credit.get(), seconds.get(), extra.get(),
            inc.get(), static_cast<int>(m_opLimit));
    infoMsg("    time{credit=%lld,inc=%lld,limit=%lld}us\n", m_timeCredit, m_timeInc, m_timeLimit);
  }
  m_trackStart = now;
  // The first refill falls due one frame period from now.
  m_periodEnd = now + static_cast<long long>(m_framePeriodUs);
  m_sampler.reset(now, costSampleFreq.get(), m_rate, m_blockSize, m_bitrate);
}

// Settles the frame before, refills the credits for the time passed and decides whether this frame
// may be played. Without tracking it just notes frame and rate and agrees.
bool Tally::startFrame(long long frame, PlayRate rate) {
  if (!m_tracking) {
    m_thisFrame = frame;
    m_rate = rate;
    return true;
  }
  long long const t = ClipCost::now();
  // A new frame closes the one before, if one was started; either way it
  // becomes the frame charged (also the first frame after tracking began
  // between two lookups).
  if (frame != m_thisFrame && m_frameStart == 0) m_thisFrame = frame;
  if (frame != m_thisFrame) {
    // This is where the costs are really deducted; chargeOp only compares them with the credit. A
    // repeated lookup of the same frame skips the block and goes on adding to its costs.
    m_opCredit -= CostFx(m_frameOps);
    m_timeCredit -= static_cast<long long>(m_frameElapsedUs);
    if (m_sampler.update(t, m_frameElapsedUs, m_frameOps, m_vetoed, rate)) {
      AutoPtr<char> text = m_sampler.toString(t);
      infoMsg("%s: %s\n", path(), text.get());
      m_sampler.reset(t, costSampleFreq.get(), m_rate, m_blockSize, m_bitrate);
    }
    if (clipFileDebug.on(clipFileBits::logCostsPerFrame)) {
      AutoPtr<char> text = toString();
      infoMsg("%s: %s\n", path(), text.get());
    }
    m_frameOps = 0;
    m_frameElapsedUs = 0;
    m_thisFrame = frame;
  }
  m_rate = rate;
  m_frameStart = t;

  if (t >= m_periodEnd && m_framePeriodUs != 0) {
    long long const period = static_cast<long long>(m_framePeriodUs);
    // Counts the periods that have ended. With a period of 40000, an end at 100000 and a time of
    // 190000, n is 90000 / 40000 + 1 = 3 and the next end is 220000. Moving by whole periods keeps
    // the refills from drifting.
    long long const n = (t - m_periodEnd) / period + 1;
    m_opCredit += m_opInc * n;
    // The cap keeps a long pause from building up unlimited credit.
    if (m_opCredit > CostFx(m_opLimit)) m_opCredit = CostFx(m_opLimit);
    m_timeCredit += m_timeInc * n;
    if (m_timeCredit > m_timeLimit) m_timeCredit = m_timeLimit;
    m_periodEnd += n * period;
  }

  // Leaving a veto is harder than entering it: the operation credit must be full and the time
  // credit must cover a frame period, whereas a veto begins only below zero. This prevents
  // switching back and forth at the boundary.
  if (m_vetoed)
    m_vetoed = m_opCredit < CostFx(m_opLimit) || m_timeCredit < static_cast<long long>(m_framePeriodUs);
  else
    m_vetoed = m_opCredit < CostFx() || m_timeCredit < 0;
  return !m_vetoed;
}

// Adds operations to the current frame and vetoes it as soon as its running cost exceeds a credit.
// With a credit of 3, the fourth operation does so. The veto is not lifted here but in startFrame
// or reset.
bool Tally::chargeOp(unsigned long long ops, long long now) {
  // An operation charged before any frame was started begins the timing itself.
  if (m_frameStart == 0) m_frameStart = now;
  long long const soFar = static_cast<long long>(m_frameElapsedUs) + (now - m_frameStart);
  m_frameOps = costClamp32(m_frameOps + ops);
  if (CostFx(m_frameOps) > m_opCredit || soFar > m_timeCredit) m_vetoed = true;
  return !m_vetoed;
}

void Tally::endFrame() {
  // Adds the whole span since m_frameStart and leaves that mark set, so it should be called once
  // for each startFrame.
  if (m_frameStart != 0) m_frameElapsedUs += static_cast<unsigned long long>(ClipCost::now() - m_frameStart);
}

void Tally::reset() {
  // The unfinished period is reported before the state is cleared.
  if (m_tracking && m_sampler.enabled()) {
    AutoPtr<char> text = m_sampler.toString(ClipCost::now());
    infoMsg("%s: %s\n", path(), text.get());
  }
  m_tracking = false;
  m_vetoed = false;
  m_trackStart = 0;
  m_frameStart = 0;
  m_periodEnd = 0;
  m_thisFrame = 0;
  m_frameOps = 0;
  m_frameElapsedUs = 0;
  m_opLimit = 0;
  m_extraOps = 0;
  m_timeCredit = 0;
  m_timeLimit = 0;
  m_timeInc = 0;
  // With no bitrate setLimitsAt returns at once, until startTracking supplies new figures.
  m_bitrate = 0;
  m_rate = PlayIntRate(1);
}

// Starts a new period at once, or stops the sampling when period is 0.
void Tally::resetCostSampler(unsigned period) {
  m_sampler.reset(ClipCost::now(), period, m_rate, m_blockSize, m_bitrate);
}

// When startFrame logs this, the frame's costs have been deducted from the credit but not yet
// cleared, so the line shows the cost together with the balance left after it.
void Tally::toString(FormatStr& out) const {
  AutoPtr<char> rate = m_rate.toString();
  out.format("frame %lld,@%sX==>%dio,%lldus,%s,credit==>%0.2fio,%lldus", m_thisFrame, rate.get(),
             static_cast<int>(m_frameOps), static_cast<long long>(m_frameElapsedUs), m_vetoed ? "vetoed" : "ok",
             m_opCredit.doubleValue(), m_timeCredit);
}

AutoPtr<char> Tally::toString() const {
  FormatStr out;
  toString(out);
  return out;
}

}  // namespace ClipCost
