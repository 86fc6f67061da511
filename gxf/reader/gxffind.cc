// Finding the media packet that holds a field of a track: the agent's
// index first, then a search of the file that ends in a sequential walk.
#include <vector>

#include "foundation/messages.h"
#include "gxf/reader/gxfstream.h"

namespace GxfTypes {

using gxfreader::isGxfCode;

namespace gxffind_detail {

// Fields a video search starts early when it has no known packet just
// before the field: a long-GOP track needs its anchor picture.
unsigned videoBackoff(TrackDetail const& td) {
  return td.sequenceCoding == 1 ? GxfStream::kAnchorBackoff : 2;
}

// Packets placeFromFltLokd reads on from a table entry: the entry may name
// a sound packet written ahead of the picture, and a table unit may hold
// the starts of several small packets.
constexpr unsigned kFltPacketsPerEntry = 8;

bool isAnchorPicture(MediaPacketHdr const& h) {
  return h.getMpegPicType() == mpegPicI || h.getMpegPicType() == mpegPicP;
}

}  // namespace gxffind_detail

using namespace gxffind_detail;

OpResult GxfStream::findPacket(MediaAgent agent, unsigned char track, unsigned field, IndexEntry& entry) {
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(getLok());
  if (!map_.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no map packet");
  TrackDetail const td = getTrackDetail(track);
  IndexBracket bracket;
  ScanResult sr;

  bool beyond = td.sequenceCoding == 1
                    ? lastPacket_.getHeader().getMediaField() + getFieldsPerVideoPkt() <= field
                    : map_->getBounds().lastField <= field;
  if (beyond) {
    entry.reset();
    return OpResult();
  }

  OpResult res;
  bool known = index_.findPacket(agent, track, field, bracket, res);
  sr += res;
  if (known) {
    if (bracket.middle.isMissing()) return sr;
    if (bracket.middle.isValid() && !bracket.middle.getHeader().needsAnchor()) {
      entry = bracket.middle;
      return sr;
    }
  }
  IndexEntry const& first = getFirstPacket(track);
  if (!first.isValid()) return sr;

  unsigned const fz = first.getHeader().getMediaFieldZero();
  // Where a search for the field starts: a packet start, never before the
  // track's first packet (a start that went below 0 counts as negative).
  auto startOf = [&](unsigned from) {
    unsigned f = GxfIndexer::IndexBlock::getPacketField(from, td);
    return static_cast<int>(fz) > static_cast<int>(f) ? fz : f;
  };
  unsigned startField = field;
  bool backedOff = false;
  if (td.trackType == trackVideo) {
    IndexEntry const& lower = bracket.lower;
    backedOff = (bracket.middle.isValid() && bracket.middle.getHeader().needsAnchor()) || !lower.isValid() ||
                index_.getOutField(lower.getHeader()) + 1 < field;
    if (backedOff) startField -= videoBackoff(td);
  }
  startField = startOf(startField);
  if (startField > field) {
    // Before the track's first packet (whose own first packet may have
    // been damaged): nothing to read, and the reason said.
    sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE,
                   FormatStr("field %u precedes the first packet of track %d (field %u)", field,
                             static_cast<int>(track), fz)
                       .get());
    return sr;
  }

  sr += scanForPacketLokd(agent, track, startField, field, bracket);
  if (!sr.hasError()) {
    if (!bracket.middle.isUseable()) {
      OpResult again;
      index_.findPacket(agent, track, field, bracket, again);
    }
  } else if (sr.isVetoed()) {
    sr.dropError();
    if (bracket.middle.isUseable()) entry = bracket.middle;
    return sr.showDiag();
  }
  if (td.trackType == trackVideo && !backedOff && !sr.hasError() && bracket.middle.isValid() &&
      !bracket.middle.isMissing() && bracket.middle.getHeader().needsAnchor()) {
    // The picture was found right after a packet the index knew, but its
    // anchor is not known: the packets between them were never read (other
    // requests filled the index around them). Search again from far enough
    // back that the anchor is met on the way.
    unsigned again = startOf(field - videoBackoff(td));
    if (again < startField) {
      startField = again;
      IndexBracket fresh;
      sr += scanForPacketLokd(agent, track, startField, field, fresh);
      if (sr.isVetoed()) {
        sr.dropError();
        return sr.showDiag();
      }
      OpResult asked;
      bracket = IndexBracket();
      index_.findPacket(agent, track, field, bracket, asked);
      sr += asked;
    }
  }
  if (!bracket.middle.isUseable()) {
    // The estimates can step past the packet: sound is written ahead of the
    // video it goes with, so a packet may lie before packets of earlier
    // fields. The track's packet before the field is known (the index, or
    // the track's first packet): a walk from its end meets the packet.
    // A picture is walked to from where its search started (its anchor is
    // met on the way), other packets from the field itself.
    unsigned fromField = td.trackType == trackVideo ? startField : field;
    IndexBracket known;
    OpResult asked;
    index_.findPacket(agent, track, fromField, known, asked);
    asked.discard();
    unsigned long long from = first.getFileOffset();
    if (known.middle.isValid() && !known.middle.isMissing() && known.middle.getFileOffset() > from)
      from = known.middle.getFileOffset();
    else if (known.lower.isValid() && !known.lower.isMissing() && known.lower.getHeader().getMediaField() < fromField &&
             known.lower.getPacketEnd() > from)
      from = known.lower.getPacketEnd();
    IndexBracket walked;
    ScanResult walk = scanPacketLokd(agent, track, from, field, walked);
    if (walked.middle.isUseable()) {
      sr.dropError();
      bracket.middle = walked.middle;
    } else if (walk.hasError() && !sr.hasError()) {
      sr += walk;
    }
  }
  if (bracket.middle.isUseable()) entry = bracket.middle;
  return sr.showDiag();
}

bool GxfStream::placeFromFltLokd(MediaAgent agent, unsigned char track, unsigned field) {
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(getLok());
  TrackDetail const td = getTrackDetail(track);
  unsigned const fpv = getFieldsPerVideoPkt();
  if (!map_.get() || !hasFlt() || td.trackType != trackVideo || td.sequenceCoding != 1 || fpv == 0) return false;
  unsigned const perEntry = flt_->getFieldsPerEntry();
  if (perEntry == 0 || perEntry > fpv || flt_->getFirstField() > field) return false;
  IndexEntry const& first = getFirstPacket(track);
  if (!first.isValid()) return false;
  unsigned const firstField = first.getHeader().getMediaFieldZero();
  {
    IndexBracket known;
    OpResult r;
    index_.findPacket(agent, track, field, known, r);
    r.discard();
    if (known.middle.isValid()) return known.middle.isUseable();
  }
  // The packet of the track holding f, read where the table's entry for f
  // says and the few packets after it.
  auto packetAt = [&](unsigned f) -> AutoRefPtr<Packet> {
    if (f < flt_->getFirstField()) return AutoRefPtr<Packet>();
    unsigned long long const i = (f - flt_->getFirstField()) / perEntry;
    if (i >= flt_->getIndexSize()) return AutoRefPtr<Packet>();
    unsigned long long const from = flt_->getIndexOffset(static_cast<unsigned>(i));
    if (from < firstMediaOffset_ || from >= io_->lastKnownEof()) return AutoRefPtr<Packet>();
    // A header starts within the table's unit of the entry. The read is the
    // agent's like any other: it may refuse it, and hears what it cost. The
    // buffer goes back to the agent's spares before the packet is read, so
    // the packet read finds the bytes held.
    unsigned at = FieldLocTblPacket::kUnit;
    {
      AutoGxfBuffer bytes(*io_, agent);
      bytes->reset(GxfBuffer::Empty, from);
      OpResult fill = io_->fillBufLokd(*bytes, FieldLocTblPacket::kUnit + Packet::kHeaderSize, GxfIo::kMinRead,
                                       agent, GxfIo::kMaxRead);
      bool const refused = fill.failure();
      fill.discard();
      if (refused || bytes->nOccupied() < Packet::kHeaderSize) return AutoRefPtr<Packet>();
      unsigned const held = bytes->nOccupied() - Packet::kHeaderSize + 1;
      unsigned const starts = held < FieldLocTblPacket::kUnit ? held : FieldLocTblPacket::kUnit;
      unsigned const found = GxfIo::findPacketStart(bytes->ptrBegin(), starts);
      if (found < starts) at = found;
    }
    if (at >= FieldLocTblPacket::kUnit) return AutoRefPtr<Packet>();
    unsigned long long offset = from + at;
    for (unsigned n = 0; n < kFltPacketsPerEntry; ++n) {
      OpResult r;
      AutoRefPtr<Packet> packet = io_->readPacketLokd(offset, agent, r);
      bool const bad = !packet.get() || r.failure();
      r.discard();
      if (bad) break;
      offset += packet->getCodedLength();
      AutoRefPtr<MediaPacket> mp = packet->getMediaPacket();
      if (!mp.get()) continue;
      if (!preambleFault(*mp).empty()) break;
      if (mp->getTrackNum() != track) continue;
      if (mp->getHeader().containsField(f, td)) return packet;
      if (mp->getMediaFieldZero() > f) break;
    }
    return AutoRefPtr<Packet>();
  };
  std::vector<AutoRefPtr<Packet>> chain;
  chain.reserve(kFltAnchorPictures + 1);
  for (unsigned k = 0; k <= kFltAnchorPictures; ++k) {
    unsigned long long const back = static_cast<unsigned long long>(k) * fpv;
    // The first GOP's pictures are left to the search, which knows them.
    if (field < firstField + fpv + back) return false;
    AutoRefPtr<Packet> packet = packetAt(static_cast<unsigned>(field - back));
    if (!packet.get()) return false;
    AutoRefPtr<MediaPacket> mp = packet->getMediaPacket();
    chain.push_back(packet);
    if (k > 0 && isAnchorPicture(mp->getHeader())) break;
    if (k == kFltAnchorPictures) return false;
  }
  // Filed from the anchor on: each picture finds its anchor as it comes.
  for (size_t i = chain.size(); i-- > 0;) addDecodedPacket(chain[i], agent, SearchScan).discard();
  return true;
}

ScanResult GxfStream::scanPacketLokd(MediaAgent agent, unsigned char track, unsigned long long offset, unsigned field,
                                     IndexBracket& bracket) {
  ScanResult sr;
  bool scan = gxfDebug.on(debugScan);
  unsigned limit = getFieldsPerVideoPkt() * 2 + field;
  TrackDetail const td = getTrackDetail(track);
  // A packet that cannot be read (damaged) is stepped over to the next
  // packet header; when the walk then passes the field, the damage is the
  // reason it was not found.
  OpResult damage;
  // The fields of the wanted track's packets lost to damage are filed as
  // missing, so that the index steps over them (a picture's anchor is
  // looked for past them) and later requests hear why they fail.
  bool skipped = false;
  bool seenTrack = false;
  unsigned lastOfTrack = 0;
  unsigned const stride = td.trackType == trackVideo && getFieldsPerVideoPkt() ? getFieldsPerVideoPkt() : 0;
  for (;;) {
    OpResult r;
    AutoRefPtr<Packet> packet = io_->readPacket(offset, agent, r);
    if (!packet.get() && !isGxfCode(r, GxfOpSubsystem::eofInfo) && !isGxfCode(r, GxfOpSubsystem::scanVetoed)) {
      OpResult veto;
      unsigned long long next = offset;
      if (io_->resyncLokd(next, agent, veto)) {
        if (damage.success()) {
          if (r.success()) r = gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, "packet cut short");
          r.prefixNote(FormatStr("damaged packet @%lld skipped: ", static_cast<long long>(offset)).get());
          damage = r;
        } else {
          r.discard();
        }
        offset = next;
        skipped = true;
        continue;
      }
      if (veto.failure()) r = veto;
    }
    sr += r;
    if (!packet.get()) {
      if (damage.failure()) sr += damage;
      return sr;
    }
    unsigned long long const at = offset;
    offset += packet->getCodedLength();
    if (AutoRefPtr<MediaPacket> m = packet->getMediaPacket(); m.get()) {
      // A packet whose preamble is damaged is stepped over as one that
      // cannot be read: its fields are the next packet's business.
      if (std::string const fault = preambleFault(*m); !fault.empty()) {
        if (damage.success())
          damage = gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE,
                            FormatStr("damaged packet @%lld skipped: media preamble with %s",
                                      static_cast<long long>(at), fault.c_str())
                                .get());
        skipped = true;
        continue;
      }
    }
    if (AutoRefPtr<MediaPacket> m = packet->getMediaPacket(); m.get() && m->getTrackNum() == track) {
      unsigned z = m->getMediaFieldZero();
      if (skipped && seenTrack && stride) {
        unsigned n = 0;
        for (unsigned long long f = 1ull * lastOfTrack + stride; f < z && n < kMaxMissingMarks; f += stride, ++n)
          addMissingPacket(agent, track, static_cast<unsigned>(f));
      }
      skipped = false;
      seenTrack = true;
      lastOfTrack = z;
    }
    addDecodedPacket(packet, agent, SearchScan).discard();
    sr.incPacketCount();
    AutoRefPtr<MediaPacket> mp = packet->getMediaPacket();
    if (!mp.get()) {
      if (scan) sr += FormatStr(",read %s", getName(packet->getType()));
      continue;
    }
    unsigned mt = mp->getTrackNum();
    unsigned fz = mp->getMediaFieldZero();
    if (scan) sr += FormatStr(",read(%s,f%d,t%d)", getName(mp->getMediaType()), mp->getMediaField(), mt);
    if (mt == track) {
      if (mp->getHeader().containsField(field, getTrackDetail(track))) {
        if (scan) sr += FormatStr(",hit");
        damage.discard();
        bracket.middle = *mp;
        return sr.setFound();
      }
      if (td.trackType == trackAudio && field + 1 == fz) {
        damage.discard();
        bracket.middle = *mp;
        return sr;
      }
    }
    if (fz >= limit &&
        static_cast<int>(getTrackDetailType(static_cast<unsigned char>(mt))) >= static_cast<int>(td.trackType)) {
      if (damage.failure()) {
        sr += damage;
        return sr;
      }
      if (gxfDebug.on(debugErrors))
        sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE,
                       FormatStr("got %s; missing f%d,t%d?", mp->toString().get(), field, track).get());
      return sr;
    }
  }
}

bool GxfStream::isKnownMissing(MediaAgent agent, unsigned char track, unsigned field) {
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(getLok());
  IndexBracket b;
  OpResult r;
  bool known = index_.findPacket(agent, track, field, b, r);
  r.discard();
  return known && b.middle.isMissing();
}

void GxfStream::addMissingPacket(MediaAgent agent, unsigned char track, unsigned field) {
  TrackDetail const& td = getTrackDetail(track);
  index_.addPacket(IndexEntry(MissingPacket(), td.trackMediaType, track, field), agent).discard();
}

}  // namespace GxfTypes
