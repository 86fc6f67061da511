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

ScanResult GxfStream::scanForPacketLokd(MediaAgent agent, unsigned char track, unsigned startField, unsigned field,
                                        IndexBracket& bracket) {
  ScanResult sr;
  bool scan = gxfDebug.on(debugScan);
  TrackDetail const td = getTrackDetail(track);
  unsigned long long est = getFieldSizeEstimate(field);
  unsigned fpv = getFieldsPerVideoPkt();

  // ---- Bounds ----
  if (est == 0) {
    sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no field size estimate");
    return sr;
  }
  IndexEntry const& first = getFirstPacket(track);
  OffsetBound lo = OffsetBound::synced(first.getHeader().getInField(td), firstMediaOffset_);
  OffsetBound hi = OffsetBound::synced(lastPacket_.getHeader().getOutField(index_), lastPacket_.getFileOffset());
  if (hi.field <= field) {
    sr += gxfNote(OpResult::WarningType, GxfOpSubsystem::eofWarning, GXF_WHERE);
    return sr;
  }
  if (lo.field > field) {
    sr += gxfNote(OpResult::WarningType, GxfOpSubsystem::internalWarning, GXF_WHERE, "out of bounds");
    return sr;
  }
  if (bracket.upper.isValid()) {
    hi.offset = bracket.upper.getFileOffset();
    hi.field = bracket.upper.getHeader().getMediaField();
  }
  if (bracket.lower.isValid() && bracket.lower.getHeader().getMediaField() <= startField)
    lo = OffsetBound::synced(bracket.lower.getHeader().getMediaField(), bracket.lower.getPacketEnd());
  if (hasFlt()) {
    OffsetBracket fb;
    if (flt_->findBounds(startField, fpv, fb)) {
      if (!bracket.upper.isValid() && fb.upper.isValid()) hi = fb.upper;
      if (!bracket.lower.isValid() && fb.lower.isValid()) lo = fb.lower;
    }
  }
  if (td.trackType != trackVideo && (!bracket.lower.isValid() || !bracket.upper.isValid())) {
    IndexBracket ib(MissingPacket(), td.trackMediaType, track, startField);
    if (index_.findBounds(agent, ib)) {
      if (!bracket.upper.isValid() && ib.upper.isValid()) hi = ib.upper;
      if (!bracket.lower.isValid() && ib.lower.isValid()) lo = ib.lower;
    }
  }
  if (lo.field > startField) lo.field = startField;
  if (hi.field <= startField) {
    sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "out of bounds");
    return sr;
  }

  OffsetBound cur = lo;
  if (startField <= lo.field + kWalkFields) {
    if (cur.isSynced()) {
      if (scan) sr += FormatStr("scan f%d,t%d,start @f%d", field, track, lo.field);
      sr += scanPacketLokd(agent, track, cur.offset, field, bracket);
      return sr;
    }
  } else {
    cur.offset = lo.offset + static_cast<unsigned long long>(startField - lo.field) * est;
    cur.type = EstimateOffset;
    if (cur.offset > hi.offset) {
      cur.offset = hi.offset > 5 * est ? hi.offset - 5 * est : 0;
      if (cur.offset < firstMediaOffset_) cur = OffsetBound::synced(cur.field, firstMediaOffset_);
    }
  }
  if (scan) sr += FormatStr("scan for f%d,t%d,start@f%d", field, track, startField);

  // ---- Cycles ----
  IndexEntry e, prev, firstRead;
  bool prevStepped = false;   // the previous cycle stepped over a media packet
  unsigned retraces = 0, still = 0, audio = 0;
  long long lastDistance = 0;
  bool bisect = false;
  unsigned target = td.trackType == trackVideo ? startField : field;
  for (unsigned cycle = 1;; ++cycle) {
    sr.incScanCount();
    if (cycle > cycleLimit_) {
      FormatStr text("field %d,trk %d,start @%d,%d cycles", field, track, startField, cycle);
      sr += gxfError(GxfOpSubsystem::cantConverge, GXF_WHERE, text.get());
      return sr;
    }
    if (cur.isEstimate()) {
      unsigned long long from = cur.offset, at = cur.offset;
      ScanResult sync = io_->scanForPacketLokd(20 * est, at, agent);
      cur.offset = at;
      sr += sync;
      if (sync.hasError()) {
        if (sync.isVetoed()) return sr;
        FormatStr text("can't sync @%lld (eof @+%lld)", ll(from), ll(io_->lastKnownEof()));
        sr += gxfError(GxfOpSubsystem::cantConverge, GXF_WHERE, text.get());
        return sr;
      }
      if (!sync.found()) {
        if (scan) sr += FormatStr("eof");
        return sr;
      }
      cur.type = SyncedOffset;
      if (lo.offset == from) lo = cur;
      prev.reset();
      firstRead.reset();
      audio = 0;
      prevStepped = false;
    } else {
      lastDistance = 0;
    }
    if (prevStepped) {
      if (e.getHeader().getTrackType() != td.trackType) prev.reset();
      else prev = e;
    }
    prevStepped = false;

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
      if (bisect) {
        sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no packet after bisecting");
        return sr;
      }
      bisect = true;
      cur.offset = midway(lo, hi);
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
      if (scan) sr += FormatStr(",found %s", getName(packet->getType()));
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
    unsigned mf = mp->getMediaField();
    if (scan) sr += FormatStr(",found(%s,f%d,t%d)", getName(mp->getMediaType()), mf, mt);
    TrackDetail const td2 = getTrackDetail(static_cast<unsigned char>(mt));
    if (td.trackType != trackAudio && td2.trackType == trackAudio) ++audio;
    if (!firstRead.isValid()) firstRead = e;

    // ---- What the packet says ----
    Verdict verdict = Verdict::Narrow;
    if (td2.trackType == td.trackType) {
      if (mp->getHeader().containsField(target, td2)) {
        if (mt == track) {
          if (scan) sr += FormatStr(",hit");
          verdict = target == field ? Verdict::Found : Verdict::Close;
        } else {
          verdict = Verdict::StepOver;
        }
      } else if (td.trackType == trackVideo && audio > 0 && !prev.isValid() && td.samplesPerPacket + target == mf) {
        // The packet right after the target's, preceded by audio packets:
        // the target lies before those.
        unsigned long long audioBytes = firstBytes_[trackAudio];
        hi.offset = e.getFileOffset() > audioBytes ? e.getFileOffset() - audioBytes : 0;
        hi.field = mf;
        audio = 0;
      } else if (mf < target && target <= mf + index_.getFieldPerAudioPkt()) {
        verdict = Verdict::Close;
      }
    } else if (prev.isValid() && prev.getHeader().containsField(target, td)) {
      verdict = Verdict::TooFar;
    } else if (static_cast<int>(td2.trackType) < static_cast<int>(td.trackType)) {
      if (startField <= mf && mf <= startField + fpv) verdict = Verdict::StepOver;
    } else {
      if (prev.isValid() && prev.getHeader().containsField(target, index_)) verdict = Verdict::TooFar;
      else if (mf <= startField && startField <= mf + td2.fieldStrideCeiling) verdict = Verdict::StepOver;
      else if (mf + td2.fieldStrideCeiling <= startField && startField <= mf + kWalkFields) verdict = Verdict::Close;
    }

    if (verdict == Verdict::Found) {
      bracket.middle = e;
      return sr.setFound();
    }
    if (verdict == Verdict::StepOver) {
      cur = OffsetBound::synced(cur.field, cur.offset + length);
      prevStepped = true;
      continue;
    }
    if (verdict == Verdict::Close) {
      if (scan) sr += FormatStr(",close enuf");
      if (!mp->getHeader().containsField(field, td2)) cur.offset += length;
      sr += scanPacketLokd(agent, track, cur.offset, field, bracket);
      return sr;
    }
    if (verdict == Verdict::TooFar) {
      ++retraces;
      if (scan) sr += FormatStr(",too far #%d", retraces);
      if (retraces > 3 || !prev.isValid()) {
        FormatStr text("trk%d,fld%d,retrace #%d", track, field, retraces);
        sr += gxfError(GxfOpSubsystem::cantConverge, GXF_WHERE, text.get());
        return sr;
      }
      unsigned long long back = static_cast<uint32_t>(firstBytes_[td.trackType] * retraces);
      unsigned long long to = prev.getPacketEnd() > back ? prev.getPacketEnd() - back : 0;
      if (to < firstMediaOffset_) to = firstMediaOffset_;
      cur = OffsetBound(cur.field, to, retraces == 1 ? SyncedOffset : EstimateOffset, 0);
      firstRead.reset();
      continue;
    }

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
      still = 0;
    } else {
      if (scan) sr += FormatStr(",%lld high%s", d, hi.field == mf ? " again?" : "");
      IndexEntry const& cand =
          firstRead.isValid() && firstRead.getFileOffset() < e.getFileOffset() ? firstRead : e;
      unsigned oldField = hi.field;
      if (hi.isEstimate() || (hi.offset > cand.getFileOffset() && hi.field > cand.getHeader().getMediaField()))
        hi = OffsetBound::synced(cand.getHeader().getMediaField(), cand.getFileOffset());
      if (hi.field == oldField) {
        backoff = est << (still < kMaxBackoffShift ? still : kMaxBackoffShift);
        ++still;
        if (audio > 0) backoff += firstBytes_[trackAudio];
        if (!bisect && still > 1) {
          bisect = true;
        } else if (bisect) {
          if (scan) sr += FormatStr(",use lower bound");
          if (cur.offset == lo.offset) {
            lo.offset = lo.offset > 3 * est ? lo.offset - 3 * est : 0;
            if (lo.offset < firstMediaOffset_) lo.offset = firstMediaOffset_;
            lo.type = EstimateOffset;
          }
          cur = lo;
          if (cur.isEstimate()) continue;
          sr += scanPacketLokd(agent, track, cur.offset, field, bracket);
          return sr;
        }
      } else {
        if (lastDistance > 0 && static_cast<float>(d) / static_cast<float>(lastDistance) > 0.5f) {
          factor = 2;
          bisect = true;
        }
        if (lastDistance <= 0) still = 0;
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
        return sr;
      }
    }

    // ---- The next guess ----
    unsigned span = hi.field - lo.field;
    if (bisect || span == 0) {
      // Without a field span there is nothing to interpolate: bisect.
      cur.offset = midway(lo, hi);
    } else {
      unsigned below = startField - lo.field, above = hi.field - startField;
      unsigned long long range = hi.offset > lo.offset ? hi.offset - lo.offset : 0;
      bool fromLower = below < above;
      unsigned long long n = fromLower ? (below ? below : fpv) : above;
      float step = static_cast<float>(n * range / span) * factor;
      unsigned long long s = static_cast<unsigned long long>(step);
      if (fromLower) cur.offset = lo.offset + s;
      else cur.offset = hi.offset > s ? hi.offset - s : 0;
    }
    cur.type = EstimateOffset;
    if (!bisect && span != 0 && backoff > 0) {
      if (backoff > cur.offset) backoff = cur.offset;
      cur.offset -= backoff;
      if (cur.offset < lo.offset) cur = lo;
    }
    prev.reset();
    audio = 0;
    lastDistance = d;
  }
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
      bound = OffsetBound::synced(lastPacket_.getHeader().getOutField(index_), lastPacket_.getFileOffset());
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
