// The time view of a GXF stream: the material's length and marks, the
// duration of a growing file announced to listeners, the timecode of a
// field, the precharge of a track, and the mark-setting path, which always
// ends in the reader's refusal to write.
#include "foundation/messages.h"
#include "gxf/reader/gxfstream.h"

namespace GxfTypes {

// Listeners are called in the order they were added. Duplicates are not looked for, so a hook
// registered twice is called twice for each change.
void GxfStream::registerDurationUpdateCb(DurationHook* hook) {
  if (!hook) {
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE, "null duration listener");
    return;
  }
  listeners_.push_back(hook);
}

// Takes the length in fields from the best source at hand: the map's bounds once the end-of-stream
// packet is there, else the last packet met, else the cached duration. With the first field 0 and
// the last video packet at field 598, two fields per packet give 600.
unsigned GxfStream::getDuration(unsigned, unsigned) {
  if (!map_.get()) {
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE, "no map packet");
    return 0;
  }
  unsigned first = map_->getBounds().firstField;
  if (eos_.get()) {
    // The map's bounds are final now, so the flag that makes updateDurationSlow recompute is
    // cleared. Without an end-of-stream packet it stays as it is.
    newMap_ = false;
    MapPacket::Bounds b = map_->getBounds();
    // Bounds that run backwards count as empty. The unsigned subtraction would otherwise wrap to a
    // huge length.
    return b.lastField >= b.firstField ? b.lastField - b.firstField : 0;
  }
  if (lastPacket_.isValid()) {
    // A file without its end (cut, or still being written) lasts as long as
    // its last whole frame: the video packet at field f holds the fields f
    // to f + fields per packet - 1. Sound is written ahead of the video, so
    // a later sound packet does not make frames that are not there.
    IndexEntry const& end = lastVideo_.isValid() ? lastVideo_ : lastPacket_;
    MediaPacketHdr const& h = end.getHeader();
    unsigned long long last = h.getTimeline();
    if (h.getTrackType() == trackVideo) last += getFieldsPerVideoPkt();
    unsigned length = last >= first ? static_cast<unsigned>(last - first) : 0;
    if (gxfDebug.on(debugDuration))
      debugMsg("%s: using duration of %uflds from %s\n", getPath(), length, end.toString().get());
    return length;
  }
  if (gxfDebug.on(debugDuration)) debugMsg("%s: using cached duration of %uflds\n", getPath(), duration_.fields);
  return duration_.fields;
}

// Once the end-of-stream packet is known the file counts as finished, and the reader is not asked
// any more.
bool GxfStream::eofHasChanged() { return eos_.get() ? false : io_->eofHasChanged(); }

// Does nothing unless a new map came in or the end of the file moved. The lock is held throughout,
// the listener calls included. As it is recursive, a listener may call back into the stream on the
// same thread.
void GxfStream::updateDurationSlow() {
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(getLok());
  bool moved = eofHasChanged();
  if (!newMap_ && !moved) return;
  // The end is searched before the length is taken, because getDuration works from the packets
  // that the stream knows. A failed search is dropped and the length then rests on what was known
  // before.
  if (moved) io_->findEosLokd(*this, MediaAgent()).dropError();
  unsigned length = getDuration(0, 0);
  unsigned in = getMarkInField(), out = getMarkOutField();
  // Marks past the end are cut to the length: with 600 fields, a mark out of 900 becomes 600.
  Duration d(length, in > length ? length : in, out > length ? length : out);
  if (d == duration_) return;
  // Stored before the listeners run, so one that asks for the cached duration gets the new value.
  duration_ = d;
  for (unsigned i = 0; i < listeners_.size(); ++i) {
    if (listeners_[i]) listeners_[i]->callCb(DurationUpdateEvent(*this, duration_));
  }
}

unsigned GxfStream::getInField() const { return map_.get() ? map_->getBounds().firstField : 0; }

// Without the end-of-stream packet the last media packet decides: a video packet at field 598
// gives 599, while any other kind gives its own field unchanged.
unsigned GxfStream::getOutField() const {
  if (eos_.get() && map_.get()) return map_->getBounds().lastField;
  if (lastPacket_.isUseable()) {
    MediaPacketHdr const& h = lastPacket_.getHeader();
    return h.getTimeline() + (h.getTrackType() == trackVideo ? 1 : 0);
  }
  return getInField() + duration_.fields;
}

// Marks come from firstMap_, whereas the first and last field come from map_. A map stored by
// encodePacket therefore changes the marks but not the bounds.
unsigned GxfStream::getMarkInField() const { return firstMap_.get() ? firstMap_->getBounds().markIn : 0; }

unsigned GxfStream::getMarkOutField() const {
  if (eos_.get() && firstMap_.get()) return firstMap_->getBounds().markOut;
  if (lastPacket_.isValid()) {
    MediaPacketHdr const& h = lastPacket_.getHeader();
    return h.getTimeline() + (h.getTrackType() == trackVideo ? 1 : 0);
  }
  return getMarkInField() + duration_.fields;
}

// A video track may begin before the map's first field. The first such track in the table's order
// decides, even if a later one begins earlier still.
unsigned GxfStream::getFirstField() const {
  unsigned in = getInField();
  for (unsigned i = 0; i < firstPackets_.size(); ++i) {
    MediaPacketHdr const& h = firstPackets_[i].entry.getHeader();
    if (firstPackets_[i].entry.isValid() && h.getTrackType() == trackVideo && h.getMediaFieldZero() < in)
      return h.getMediaField();
  }
  return in;
}

unsigned GxfStream::getFirstValid(unsigned track, unsigned) const {
  IndexEntry const& first = getFirstPacket(track);
  TrackType type = first.getHeader().getTrackType();
  // The range test relies on the order of the TrackType values; types outside it answer 0, as does
  // a track without a valid first packet.
  if (!first.isValid() || type < trackTimecode || type > trackAudio) return 0;
  return first.getHeader().getFirstValid();
}

unsigned GxfStream::getPrecharge(unsigned track, unsigned) const {
  IndexEntry const& first = getFirstPacket(track);
  return first.isValid() ? first.getHeader().getPrecharge() : 0;
}

PerFrameTimecode GxfStream::getStartTimecode(OpResult&) const {
  if (startTc_.isValid()) return startTc_;
  if (stripedTc_.isValid()) return stripedTc_;
  return PerFrameTimecode();
}

// Tries the timecode track first, through the index and then a search of the file. If that gives
// nothing, it counts frames on from the striped timecode.
PerFrameTimecode GxfStream::getTimecode(MediaAgent agent, unsigned field) {
  if (tcSeen_) {
    PerFrameTimecode tc;
    if (index_.getTimecode(agent, tcTrack_, field, tc)) return tc;
    VexmarPosix::ScopeLock<GxfIo::Lock> hold(getLok());
    TrackDetail const td = getTrackDetail(tcTrack_);
    // The search starts at the packet that covers the field, but not before the track's first
    // packet. A field that lies before that first packet has no timecode at all, and the striped
    // one is not tried for it.
    unsigned start = GxfIndexer::IndexBlock::getPacketField(field, td);
    unsigned fz = getFirstPacket(tcTrack_).getHeader().getMediaFieldZero();
    if (fz > start) start = fz;
    if (start > field) return PerFrameTimecode();
    IndexBracket bracket;
    ScanResult sr;
    sr += scanForPacketLokd(agent, tcTrack_, start, field, bracket);
    // The search only locates the packet; the timecode itself is read by asking the index a second
    // time.
    if (!sr.hasError() && bracket.middle.isUseable() && index_.getTimecode(agent, tcTrack_, field, tc)) {
      sr.showDiag();
      return tc;
    }
    sr.showDiag();
  }
  unsigned perPacket = getFieldsPerVideoPkt();
  // Without video there is no frame to count: no timecode.
  if (!stripedTc_.isValid() || perPacket == 0) return PerFrameTimecode();
  unsigned fps = timecodeFrameRate(index_.getRealFrameRate());
  if (fps == 0) return PerFrameTimecode();
  // Field 300 of a material starting at field 0, with two fields per packet, is frame 150, which
  // is added to the striped start count.
  unsigned frames = (field - getInField()) / perPacket;
  unsigned long long count = static_cast<unsigned long long>(frames) + stripedTc_.getCounter(fps);
  ST12Timecode t(count, fps, stripedTc_.isDropFrame());
  unsigned inDay = t.getCounter(fps);
  t.setCounter(inDay, fps, t.isDropFrame());
  return PerFrameTimecode(t);
}

// ---- Marks: the reader refuses every write ----

OpResult GxfStream::setMarkInOut(Mark mark, unsigned field, MediaAgent agent) {
  if (!umf_.get() || !firstMap_.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no UMF or map");
  // The mark is set in copies of both packets, so the stream's own map and UMF stay untouched
  // unless the write succeeds.
  AutoRefPtr<MapPacket> m = getMapClone();
  if (!m.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no map copy");
  AutoRefPtr<UmfPacket> u = getUmfClone();
  if (!u.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no UMF copy");
  MapPacket::Bounds b = m->getBounds();
  UmfParts::MaterialDesc& md = u->getMaterialDesc();
  switch (mark) {
    case MarkIn:
      b.markIn = field;
      md.setMarkIn(field);
      break;
    case MarkOut:
      b.markOut = field;
      md.setMarkOut(field);
      break;
    default: return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "unknown mark");
  }
  if (!m->setBounds(b)) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "bounds refused");
  OpResult r = encodePacket(m, agent);
  // The UMF follows only when the map was accepted, so a refused map stops the whole change.
  if (r.success()) r = encodePacket(u, agent);
  return r;
}

OpResult GxfStream::encodePacket(AutoRefPtr<MapPacket> map, MediaAgent agent) {
  if (!map.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no map");
  OpResult r = qPacketForEncode(AutoRefPtr<Packet>(map.get()), agent);
  // The map replaces the stored one only after it was taken for writing, so a failure leaves the
  // old marks in force.
  if (r.success()) firstMap_ = map;
  return r;
}

OpResult GxfStream::encodePacket(AutoRefPtr<UmfPacket> umf, MediaAgent agent) {
  if (!umf.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no UMF");
  // The UMF has to be brought up to date after its fields were edited and before it is queued; a
  // failure here queues nothing.
  OpResult r = umf->update();
  if (r.success()) r = qPacketForEncode(AutoRefPtr<Packet>(umf.get()), agent);
  if (r.success()) umf_ = umf;
  return r;
}

OpResult GxfStream::qPacketForEncode(AutoRefPtr<Packet> packet, MediaAgent agent) {
  if (!packet.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no packet");
  // writePacketLokd expects the reader's lock to be held.
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(getLok());
  return io_->writePacketLokd(packet, agent);
}

AutoRefPtr<MapPacket> GxfStream::getMapClone() const {
  if (!firstMap_.get()) return AutoRefPtr<MapPacket>();
  AutoRefPtr<Packet> copy = firstMap_->clone();
  return asMapPacket(copy.get());
}

AutoRefPtr<UmfPacket> GxfStream::getUmfClone() const {
  if (!umf_.get()) return AutoRefPtr<UmfPacket>();
  return umf_->clone();
}

}  // namespace GxfTypes
