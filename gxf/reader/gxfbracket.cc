// The bracketed search of a GXF file for the packet of a track that holds a
// field. Packets of all tracks are interleaved in field order with uneven
// sizes, so the search keeps a lower and an upper (field, offset) bound,
// guesses an offset between them, resynchronises to the next packet there,
// narrows the bounds with every packet read and ends in a short sequential
// walk once close. Interpolation from the nearer bound, a step doubled when
// the upper bound moved too little, bisection after that or after repeated
// misses, and a growing backoff below the upper bound make it converge; the
// number of cycles is bounded by the number of tracks plus 32.
#include "foundation/messages.h"
#include "gxf/reader/gxfstream.h"

namespace GxfTypes {

namespace gxfbracket_detail {

// Halfway between the bounds' offsets.
unsigned long long midway(OffsetBound const& lo, OffsetBound const& hi) {
  return hi.offset > lo.offset ? lo.offset + (hi.offset - lo.offset) / 2 : lo.offset;
}

// The growing backoff stops growing here (est x 2^40 is beyond any file).
constexpr unsigned kMaxBackoffShift = 40;

// What one packet read in a cycle tells the search.
enum class Verdict { Narrow, Close, TooFar, StepOver, Found };

}  // namespace gxfbracket_detail

using namespace gxfbracket_detail;
using namespace gxfreader;

// One bracketed search: what it looks for, its bounds and the current
// guess, and what the packets read since the last guess told it.
struct BracketSearch {
  BracketSearch(unsigned char track, unsigned startField, unsigned field, TrackDetail const& td,
                unsigned long long est, unsigned fpv)
      : track(track), startField(startField), field(field), td(td), est(est), fpv(fpv),
        target(td.trackType == trackVideo ? startField : field) {}

  unsigned char const track;
  unsigned const startField;
  unsigned const field;
  TrackDetail const td;
  unsigned long long const est;   // bytes per field
  unsigned const fpv;             // fields per video packet
  // The field whose packet is looked for: a video packet is found by the
  // first field of the track's packets.
  unsigned const target;
  bool const scan = gxfDebug.on(debugScan);
  OffsetBound lo, hi, cur;
  IndexEntry e, prev, firstRead;
  bool prevStepped = false;   // the previous cycle stepped over a media packet
  unsigned retraces = 0, still = 0, audio = 0;
  long long lastDistance = 0;
  bool bisect = false;
};

namespace gxfbracket_detail {

// What media packet mp (of a track with details td2, at field mf) says of
// the target. A video packet right after the target's, preceded by audio
// packets, moves the upper bound in front of those.
Verdict judgePacket(BracketSearch& s, MediaPacket const& mp, TrackDetail const& td2, GxfIndexer const& index,
                    unsigned long long audioBytes, ScanResult& sr) {
  TrackDetail const& td = s.td;
  unsigned const target = s.target, startField = s.startField;
  unsigned const mt = mp.getTrackNum();
  unsigned const mf = mp.getMediaField();
  if (td2.trackType == td.trackType) {
    if (mp.getHeader().containsField(target, td2)) {
      if (mt != s.track) return Verdict::StepOver;
      if (s.scan) sr += FormatStr(",hit");
      return target == s.field ? Verdict::Found : Verdict::Close;
    }
    if (td.trackType == trackVideo && s.audio > 0 && !s.prev.isValid() && td.samplesPerPacket + target == mf) {
      // The packet right after the target's, preceded by audio packets:
      // the target lies before those.
      s.hi.offset = s.e.getFileOffset() > audioBytes ? s.e.getFileOffset() - audioBytes : 0;
      s.hi.field = mf;
      s.audio = 0;
      return Verdict::Narrow;
    }
    if (mf < target && target <= mf + index.getFieldPerAudioPkt()) return Verdict::Close;
    return Verdict::Narrow;
  }
  if (s.prev.isValid() && s.prev.getHeader().containsField(target, td)) return Verdict::TooFar;
  if (static_cast<int>(td2.trackType) < static_cast<int>(td.trackType))
    return startField <= mf && mf <= startField + s.fpv ? Verdict::StepOver : Verdict::Narrow;
  if (s.prev.isValid() && index.containsField(s.prev.getHeader(), target)) return Verdict::TooFar;
  if (mf <= startField && startField <= mf + td2.fieldStrideCeiling) return Verdict::StepOver;
  if (mf + td2.fieldStrideCeiling <= startField && startField <= mf + GxfStream::kWalkFields) return Verdict::Close;
  return Verdict::Narrow;
}

// The next guess between the bounds: interpolated from the nearer bound
// (the step times factor, then backoff below it), or halfway once the
// search bisects or the bounds span no field. d: how far the last packet
// read lay from the start field.
void nextGuess(BracketSearch& s, unsigned long long backoff, float factor, long long d) {
  OffsetBound const& lo = s.lo;
  OffsetBound const& hi = s.hi;
  OffsetBound& cur = s.cur;
  unsigned const startField = s.startField;
  unsigned span = hi.field - lo.field;
  if (s.bisect || span == 0) {
    // Without a field span there is nothing to interpolate: bisect.
    cur.offset = midway(lo, hi);
  } else {
    unsigned below = startField - lo.field, above = hi.field - startField;
    unsigned long long range = hi.offset > lo.offset ? hi.offset - lo.offset : 0;
    bool fromLower = below < above;
    unsigned long long n = fromLower ? (below ? below : s.fpv) : above;
    float step = static_cast<float>(n * range / span) * factor;
    unsigned long long st = static_cast<unsigned long long>(step);
    if (fromLower) cur.offset = lo.offset + st;
    else cur.offset = hi.offset > st ? hi.offset - st : 0;
  }
  cur.type = EstimateOffset;
  if (!s.bisect && span != 0 && backoff > 0) {
    if (backoff > cur.offset) backoff = cur.offset;
    cur.offset -= backoff;
    if (cur.offset < lo.offset) cur = lo;
  }
  s.prev.reset();
  s.audio = 0;
  s.lastDistance = d;
}

}  // namespace gxfbracket_detail

ScanResult GxfStream::scanForPacketLokd(MediaAgent agent, unsigned char track, unsigned startField, unsigned field,
                                        IndexBracket& bracket) {
  ScanResult sr;
  unsigned long long const est = getFieldSizeEstimate(field);
  if (est == 0) {
    sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no field size estimate");
    return sr;
  }
  BracketSearch s(track, startField, field, getTrackDetail(track), est, getFieldsPerVideoPkt());
  if (!startBracketLokd(agent, s, bracket, sr)) return sr;
  TrackDetail const& td = s.td;
  OffsetBound& cur = s.cur;
  IndexEntry& e = s.e;

  // ---- Cycles ----
  for (unsigned cycle = 1;; ++cycle) {
    sr.incScanCount();
    if (cycle > cycleLimit_) {
      FormatStr text("field %d,trk %d,start @%d,%d cycles", field, track, startField, cycle);
      sr += gxfError(GxfOpSubsystem::cantConverge, GXF_WHERE, text.get());
      return sr;
    }
    if (cur.isEstimate()) {
      if (!syncToPacketLokd(agent, s, sr)) return sr;
    } else {
      s.lastDistance = 0;
    }
    if (s.prevStepped) {
      if (e.getHeader().getTrackType() != td.trackType) s.prev.reset();
      else s.prev = e;
    }
    s.prevStepped = false;

    OpResult r;
    AutoRefPtr<Packet> packet = io_->readPacket(cur.offset, agent, r);
    if (!packet.get() && !isGxfCode(r, GxfOpSubsystem::eofInfo) && !isGxfCode(r, GxfOpSubsystem::scanVetoed) &&
        cur.offset + Packet::kHeaderSize < io_->lastKnownEof()) {
      // A damaged packet (or junk that looked like a header): the search
      // goes on from the next packet header after it.
      r.discard();
      cur.offset += 1;
      cur.type = EstimateOffset;
      continue;
    }
    sr += r;
    if (!packet.get()) {
      if (s.bisect) {
        sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no packet after bisecting");
        return sr;
      }
      s.bisect = true;
      cur.offset = midway(s.lo, s.hi);
      cur.type = EstimateOffset;
      continue;
    }
    if (AutoRefPtr<MediaPacket> damaged = packet->getMediaPacket();
        damaged.get() && !preambleFault(*damaged).empty()) {
      // A damaged preamble places nothing: the search steps over it.
      cur = OffsetBound::synced(cur.field, cur.offset + packet->getCodedLength());
      continue;
    }
    addDecodedPacket(packet, agent, SearchScan).discard();
    sr.incPacketCount();
    unsigned long long length = packet->getCodedLength();
    AutoRefPtr<MediaPacket> mp = packet->getMediaPacket();
    if (!mp.get()) {
      if (s.scan) sr += FormatStr(",found %s", getName(packet->getType()));
      cur = OffsetBound::synced(cur.field, cur.offset + length);
      continue;
    }
    e = *mp;
    unsigned mt = mp->getTrackNum();
    if (!index_.findTrackDetail(mt)) {
      cur = OffsetBound::synced(cur.field, cur.offset + length);
      FormatStr text("media pkt with track# > %d: %s", static_cast<int>(index_.getNumTracks()), mp->toString().get());
      gxfReport(GxfOpSubsystem::badDecodeData, GXF_WHERE, text.get());
      continue;
    }
    if (s.scan) sr += FormatStr(",found(%s,f%d,t%d)", getName(mp->getMediaType()), mp->getMediaField(), mt);
    TrackDetail const td2 = getTrackDetail(static_cast<unsigned char>(mt));
    if (td.trackType != trackAudio && td2.trackType == trackAudio) ++s.audio;
    if (!s.firstRead.isValid()) s.firstRead = e;

    switch (judgePacket(s, *mp, td2, index_, firstBytes_[trackAudio], sr)) {
      case Verdict::Found:
        bracket.middle = e;
        return sr.setFound();
      case Verdict::StepOver:
        cur = OffsetBound::synced(cur.field, cur.offset + length);
        s.prevStepped = true;
        continue;
      case Verdict::Close:
        if (s.scan) sr += FormatStr(",close enuf");
        if (!mp->getHeader().containsField(field, td2)) cur.offset += length;
        sr += scanPacketLokd(agent, track, cur.offset, field, bracket);
        return sr;
      case Verdict::TooFar: {
        unsigned const retraces = ++s.retraces;
        if (s.scan) sr += FormatStr(",too far #%d", retraces);
        if (retraces > 3 || !s.prev.isValid()) {
          FormatStr text("trk%d,fld%d,retrace #%d", track, field, retraces);
          sr += gxfError(GxfOpSubsystem::cantConverge, GXF_WHERE, text.get());
          return sr;
        }
        unsigned long long back = static_cast<uint32_t>(firstBytes_[td.trackType] * retraces);
        unsigned long long to = s.prev.getPacketEnd() > back ? s.prev.getPacketEnd() - back : 0;
        if (to < firstMediaOffset_) to = firstMediaOffset_;
        cur = OffsetBound(cur.field, to, retraces == 1 ? SyncedOffset : EstimateOffset, 0);
        s.firstRead.reset();
        continue;
      }
      case Verdict::Narrow:
        break;
    }
    if (!narrowLokd(agent, s, mp->getMediaField(), bracket, sr)) return sr;
  }
}

bool GxfStream::startBracketLokd(MediaAgent agent, BracketSearch& s, IndexBracket& bracket, ScanResult& sr) {
  TrackDetail const& td = s.td;
  unsigned const track = s.track, startField = s.startField, field = s.field;
  IndexEntry const& first = getFirstPacket(track);
  OffsetBound& lo = s.lo;
  OffsetBound& hi = s.hi;
  lo = OffsetBound::synced(first.getHeader().getInField(td), firstMediaOffset_);
  hi = OffsetBound::synced(index_.getOutField(lastPacket_.getHeader()), lastPacket_.getFileOffset());
  if (hi.field <= field) {
    sr += gxfNote(OpResult::WarningType, GxfOpSubsystem::eofWarning, GXF_WHERE);
    return false;
  }
  if (lo.field > field) {
    sr += gxfNote(OpResult::WarningType, GxfOpSubsystem::internalWarning, GXF_WHERE, "out of bounds");
    return false;
  }
  if (bracket.upper.isValid()) {
    hi.offset = bracket.upper.getFileOffset();
    hi.field = bracket.upper.getHeader().getMediaField();
  }
  if (bracket.lower.isValid() && bracket.lower.getHeader().getMediaField() <= startField)
    lo = OffsetBound::synced(bracket.lower.getHeader().getMediaField(), bracket.lower.getPacketEnd());
  if (hasFlt()) {
    OffsetBracket fb;
    if (flt_->findBounds(startField, s.fpv, fb)) {
      if (!bracket.upper.isValid() && fb.upper.isValid()) hi = fb.upper;
      if (!bracket.lower.isValid() && fb.lower.isValid()) lo = fb.lower;
    }
  }
  if (td.trackType != trackVideo && (!bracket.lower.isValid() || !bracket.upper.isValid())) {
    IndexBracket ib(MissingPacket(), td.trackMediaType, s.track, startField);
    if (index_.findBounds(agent, ib)) {
      if (!bracket.upper.isValid() && ib.upper.isValid()) hi = ib.upper;
      if (!bracket.lower.isValid() && ib.lower.isValid()) lo = ib.lower;
    }
  }
  if (lo.field > startField) lo.field = startField;
  if (hi.field <= startField) {
    sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "out of bounds");
    return false;
  }

  // Close to the lower bound a synced walk finds the packet; further on
  // the first guess is the lower bound moved by the estimated field size.
  OffsetBound& cur = s.cur;
  cur = lo;
  if (startField <= lo.field + kWalkFields) {
    if (cur.isSynced()) {
      if (s.scan) sr += FormatStr("scan f%d,t%d,start @f%d", field, track, lo.field);
      sr += scanPacketLokd(agent, s.track, cur.offset, field, bracket);
      return false;
    }
  } else {
    cur.offset = lo.offset + static_cast<unsigned long long>(startField - lo.field) * s.est;
    cur.type = EstimateOffset;
    if (cur.offset > hi.offset) {
      cur.offset = hi.offset > 5 * s.est ? hi.offset - 5 * s.est : 0;
      if (cur.offset < firstMediaOffset_) cur = OffsetBound::synced(cur.field, firstMediaOffset_);
    }
  }
  if (s.scan) sr += FormatStr("scan for f%d,t%d,start@f%d", field, track, startField);
  return true;
}

bool GxfStream::syncToPacketLokd(MediaAgent agent, BracketSearch& s, ScanResult& sr) {
  OffsetBound& cur = s.cur;
  unsigned long long from = cur.offset, at = cur.offset;
  ScanResult sync = io_->scanForPacketLokd(20 * s.est, at, agent);
  cur.offset = at;
  sr += sync;
  if (sync.hasError()) {
    if (sync.isVetoed()) return false;
    FormatStr text("can't sync @%lld (eof @+%lld)", ll(from), ll(io_->lastKnownEof()));
    sr += gxfError(GxfOpSubsystem::cantConverge, GXF_WHERE, text.get());
    return false;
  }
  if (!sync.found()) {
    if (s.scan) sr += FormatStr("eof");
    return false;
  }
  cur.type = SyncedOffset;
  if (s.lo.offset == from) s.lo = cur;
  s.prev.reset();
  s.firstRead.reset();
  s.audio = 0;
  s.prevStepped = false;
  return true;
}

bool GxfStream::narrowLokd(MediaAgent agent, BracketSearch& s, unsigned mf, IndexBracket& bracket, ScanResult& sr) {
  TrackDetail const& td = s.td;
  unsigned const startField = s.startField;
  unsigned long long const est = s.est;
  bool const scan = s.scan;
  OffsetBound& lo = s.lo;
  OffsetBound& hi = s.hi;
  OffsetBound& cur = s.cur;
  IndexEntry const& e = s.e;

  // ---- Narrowing ----
  // Estimates miss on valid files too: the message is for error hunts.
  bool tell = gxfDebug.on(debugErrors);
  if (mf < lo.field) {
    if (tell)
      clamp_.sendMessage(FormatStr("%s: f%u < LB f%u (%d)\n", getPath(), mf, lo.field, static_cast<int>(mf - lo.field)));
    if (hi.isEstimate()) adjustFltBounds(UpperFromFlt, hi, td, sr, 2);
  } else if (mf > hi.field) {
    if (tell)
      clamp_.sendMessage(FormatStr("%s: f%u > UB f%u (%d)\n", getPath(), mf, hi.field, static_cast<int>(mf - hi.field)));
    if (lo.isEstimate()) adjustFltBounds(LowerFromFlt, lo, td, sr, 2);
  }
  unsigned long long backoff = 0;
  float factor = 1;
  long long d = static_cast<int32_t>(mf - startField);
  if (d < 0) {
    if (scan) sr += FormatStr(",%lld low%s", d, lo.field == mf ? " again?" : "");
    lo = OffsetBound::synced(mf, e.getPacketEnd());
    s.still = 0;
  } else {
    if (scan) sr += FormatStr(",%lld high%s", d, hi.field == mf ? " again?" : "");
    IndexEntry const& cand =
        s.firstRead.isValid() && s.firstRead.getFileOffset() < e.getFileOffset() ? s.firstRead : e;
    unsigned oldField = hi.field;
    if (hi.isEstimate() || (hi.offset > cand.getFileOffset() && hi.field > cand.getHeader().getMediaField()))
      hi = OffsetBound::synced(cand.getHeader().getMediaField(), cand.getFileOffset());
    if (hi.field == oldField) {
      backoff = est << (s.still < kMaxBackoffShift ? s.still : kMaxBackoffShift);
      ++s.still;
      if (s.audio > 0) backoff += firstBytes_[trackAudio];
      if (!s.bisect && s.still > 1) {
        s.bisect = true;
      } else if (s.bisect) {
        if (scan) sr += FormatStr(",use lower bound");
        if (cur.offset == lo.offset) {
          lo.offset = lo.offset > 3 * est ? lo.offset - 3 * est : 0;
          if (lo.offset < firstMediaOffset_) lo.offset = firstMediaOffset_;
          lo.type = EstimateOffset;
        }
        cur = lo;
        if (cur.isEstimate()) return true;
        sr += scanPacketLokd(agent, s.track, cur.offset, s.field, bracket);
        return false;
      }
    } else {
      if (s.lastDistance > 0 && static_cast<float>(d) / static_cast<float>(s.lastDistance) > 0.5f) {
        factor = 2;
        s.bisect = true;
      }
      if (s.lastDistance <= 0) s.still = 0;
    }
  }
  if (lo.offset + 16 >= hi.offset) {
    if (hi.isEstimate()) {
      adjustFltBounds(UpperFromFlt, hi, td, sr, 2);
    } else {
      if (scan) {
        if (hi.offset == io_->lastKnownEof()) sr += FormatStr(",eof");
        else sr += FormatStr(",LB (%lld) near upper (%lld), eof=%lld", ll(lo.offset), ll(hi.offset), ll(io_->lastKnownEof()));
      }
      sr += gxfNote(OpResult::WarningType, GxfOpSubsystem::eofWarning, GXF_WHERE);
      return false;
    }
  }

  nextGuess(s, backoff, factor, d);
  return true;
}

void GxfStream::adjustFltBounds(Bounds mode, OffsetBound& bound, TrackDetail const& td, ScanResult& sr, unsigned n) {
  if (!hasFlt() || flt_->getIndexSize() == 0) return;
  long long i = static_cast<long long>(bound.fltIndex) + (mode == LowerFromFlt ? -static_cast<long long>(n) : n);
  long long lastIndex = static_cast<long long>(flt_->getIndexSize()) - 1;
  if (i < 0) i = 0;
  if (i > lastIndex) i = lastIndex;
  unsigned long long off = flt_->getIndexOffset(static_cast<unsigned>(i));
  if (!bound.isEstimate()) return;
  if (sr.getNumEstimates() > 1) {
    if (mode == LowerFromFlt) mode = LowerToFirstPacket;
    if (mode == UpperFromFlt) mode = UpperToLastPacket;
  }
  if (mode == UpperFromFlt && bound.offset >= off) mode = UpperToLastPacket;
  else if (mode == LowerFromFlt && bound.offset <= off) mode = LowerToFirstPacket;
  switch (mode) {
    case LowerToFirstPacket: {
      IndexEntry const& first = getFirstPacket(td.trackNum);
      bound = OffsetBound::synced(first.getHeader().getInField(td), firstMediaOffset_);
      break;
    }
    case UpperToLastPacket:
      bound = OffsetBound::synced(index_.getOutField(lastPacket_.getHeader()), lastPacket_.getFileOffset());
      break;
    case LowerFromFlt:
    case UpperFromFlt:
      bound.offset = off;
      bound.fltIndex = static_cast<unsigned>(i);
      sr.incEstimates();
      break;
  }
}

}  // namespace GxfTypes
