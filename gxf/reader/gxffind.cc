// Finding the media packet that holds a field of a track: the agent's
// index first, then a search of the file that ends in a sequential walk.
#include "foundation/messages.h"
#include "gxf/reader/gxfstream.h"

namespace GxfTypes {

namespace gxffind_detail {

// Fields a video search starts early when it has no known packet just
// before the field: a long-GOP track needs its anchor picture.
unsigned videoBackoff(TrackDetail const& td) {
  return td.sequenceCoding == 1 ? GxfStream::kAnchorBackoff : 2;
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

  unsigned startField = field;
  if (td.trackType == trackVideo) {
    IndexEntry const& lower = bracket.lower;
    bool back = (bracket.middle.isValid() && bracket.middle.getHeader().needsAnchor()) || !lower.isValid() ||
                lower.getHeader().getOutField(index_) + 1 <
                    field;
    if (back) startField -= videoBackoff(td);
  }
  startField = GxfIndexer::IndexBlock::getPacketField(startField, td);
  unsigned fz = first.getHeader().getMediaFieldZero();
  if (static_cast<int>(fz) > static_cast<int>(startField)) startField = fz;
  if (startField > field) return sr;

  sr += scanForPacketLokd(agent, track, startField, field, bracket);
  if (!sr.hasError()) {
    if (!bracket.middle.isUseable()) {
      OpResult again;
      index_.findPacket(agent, track, field, bracket, again);
    }
  } else if (sr.isVetoed()) {
    sr.dropError();
  }
  if (bracket.middle.isUseable()) entry = bracket.middle;
  return sr.showDiag();
}

ScanResult GxfStream::scanPacketLokd(MediaAgent agent, unsigned char track, unsigned long long offset, unsigned field,
                                     IndexBracket& bracket) {
  ScanResult sr;
  bool scan = gxfDebug.on(debugScan);
  unsigned limit = getFieldsPerVideoPkt() * 2 + field;
  TrackDetail const td = getTrackDetail(track);
  for (;;) {
    OpResult r;
    AutoRefPtr<Packet> packet = io_->readPacket(offset, agent, r);
    sr += r;
    if (!packet.get()) return sr;
    offset += packet->getCodedLength();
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
        bracket.middle = *mp;
        return sr.setFound();
      }
      if (td.trackType == trackAudio && field + 1 == fz) {
        bracket.middle = *mp;
        return sr;
      }
    }
    if (fz >= limit &&
        static_cast<int>(getTrackDetailType(static_cast<unsigned char>(mt))) >= static_cast<int>(td.trackType)) {
      if (gxfDebug.on(debugErrors))
        sr += gxfError(GxfOpSubsystem::internalError, GXF_WHERE,
                       FormatStr("got %s; missing f%d,t%d?", mp->toString().get(), field, track).get());
      return sr;
    }
  }
}

void GxfStream::addMissingPacket(MediaAgent agent, unsigned char track, unsigned field) {
  TrackDetail const& td = getTrackDetail(track);
  index_.addPacket(IndexEntry(MissingPacket(), td.trackMediaType, track, field), agent).discard();
}

}  // namespace GxfTypes
