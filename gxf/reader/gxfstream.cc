/*
 * Gathers the decoded packets of one GXF file into the state the reader is asked about: map, UMF,
 * field locator table, end of stream, first and last media packets, a bytes-per-field estimate and
 * the index. addDecodedPacket is the way in; it takes the file's lock and passes the packet by
 * type to a method that keeps, merges or drops it. For media packets the scan operation decides
 * the use: an open scan collects each track's first packet, an end scan the latest one. Track
 * details come from the index, which a map packet initialises, so media packets are checked and
 * typed fully only after a map. decodeIsReady needs results of both scans.
 */
#include "gxf/reader/gxfstream.h"

#include "foundation/messages.h"

namespace GxfTypes {

namespace gxfstream_detail {

// UMF decode failures that still leave a usable UMF: its user data or its
// XML description could not be read.
constexpr int kUmfKeepCodes[] = {
    GxfOpSubsystem::umfUserDataError, GxfOpSubsystem::noXmlData, GxfOpSubsystem::xmlTreeTooLarge,
    GxfOpSubsystem::xmlNotUsable, GxfOpSubsystem::xmlDecodeFailed,
};

// Compares subsystem as well as code, so an equal number from another subsystem does not pass as a
// UMF failure.
bool keepsUmf(OpResult const& r) {
  for (int code : kUmfKeepCodes)
    if (gxfreader::isGxfCode(r, code)) return true;
  return false;
}

// One shared empty detail, so that getTrackDetail can return a reference for an unknown track too.
TrackDetail const& noDetail() {
  static TrackDetail const none;
  return none;
}

// A first packet of a track whose number has no detail.
IndexEntry const& noEntry() {
  static IndexEntry const none;
  return none;
}

}  // namespace gxfstream_detail

using namespace gxfstream_detail;
using namespace gxfreader;

GxfStream::GxfStream(AutoRefPtr<GxfIo> io, DecodeStream) : io_(io) {}
GxfStream::GxfStream(AutoRefPtr<GxfIo> io, EncodeStream) : io_(io) {}
GxfStream::~GxfStream() = default;

// The result comes from the local copy of the count, because no member may be touched after the
// delete.
unsigned GxfStream::release() {
  int left = --refs_;
  if (left == 0) delete this;
  return left > 0 ? static_cast<unsigned>(left) : 0;
}

// ---- Track numbers and details ----------------------------------------------

TrackDetail const& GxfStream::getTrackDetail(unsigned char track) const {
  TrackDetail const* td = index_.findTrackDetail(track);
  return td ? *td : noDetail();
}

// Asks the index directly instead of going through the empty detail, so an unknown track gives
// trackUnknown whatever a default detail holds.
TrackType GxfStream::getTrackDetailType(unsigned char track) const {
  TrackDetail const* td = index_.findTrackDetail(track);
  return td ? td->trackType : trackUnknown;
}

// The table is indexed by track number and grows as packets arrive, so a number inside it may
// still hold an invalid entry. Callers have to check isValid.
IndexEntry const& GxfStream::getFirstPacket(unsigned track) const {
  return track < firstPackets_.size() ? firstPackets_[track].entry : noEntry();
}

FixedPoint<16u> GxfStream::getRealFieldRate() const { return FixedPoint<16u>(index_.getRealFieldRate()); }
FixedPoint<16u> GxfStream::getRealFrameRate() const { return FixedPoint<16u>(index_.getRealFrameRate()); }
FrameRate GxfStream::getFrameRateEnum() const { return map_.get() ? map_->getTracks().getFrameRate() : frameRateMissing; }

// Counts distinct types, not tracks: one video and four sound tracks give 2. Types of 5 and above
// are left out, which also keeps the index within seen.
unsigned GxfStream::getNumTrackTypes() const {
  bool seen[5] = {false, false, false, false, false};
  unsigned n = 0;
  for (unsigned i = 0; i < firstPackets_.size(); ++i) {
    unsigned type = firstPackets_[i].entry.getHeader().getTrackType();
    if (type < 5 && !seen[type]) {
      seen[type] = true;
      ++n;
    }
  }
  return n;
}

UmfTrackNum GxfStream::getUmfTrackNum(unsigned track) const {
  return map_.get() ? map_->getTracks().getUmfTrackNum(static_cast<unsigned char>(track)) : UmfTrackNum();
}

// 0 stands for "no UMF yet" as well as for a stored time of zero.
unsigned long long GxfStream::getCreateTime() const {
  return umf_.get() ? static_cast<unsigned long long>(umf_->getMaterialDesc().getCreateTime()) : 0;
}

unsigned long long GxfStream::getModTime() const {
  return umf_.get() ? static_cast<unsigned long long>(umf_->getMaterialDesc().getModTime()) : 0;
}

// The lock is held across both steps, so no packet can be added through addDecodedPacket while the
// index closes.
OpResult GxfStream::close(MediaAgent agent) {
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(getLok());
  io_->flush();
  return index_.close(agent);
}

// ---- Decoded packets ------------------------------------------------------

OpResult GxfStream::addDecodedPacket(AutoRefPtr<Packet>& packet, MediaAgent agent, ScanOperation op) {
  // The lock is recursive, so a caller that already holds it for a packet read can come in here.
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(getLok());
  if (!packet.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no packet");
  switch (packet->getType()) {
    case packetMap: return installMapPacketLokd(packet, op);
    case packetMedia: return noteMediaPacketLokd(packet, agent, op);
    case packetEos: return noteEosPacketLokd(packet);
    case packetFlt: return installFltPacketLokd(packet);
    case packetUmf: return installUmfPacketLokd(packet);
    default:
      return OpResult(OpResult::InfoType, GxfOpSubsystem::unexpectedPacket, gxfOpSubsystem, packet->toString().get());
  }
}

// A new map replaces the current one only if it lies later in the file and differs from it. With a
// map at offset 0, an equal copy at 5000 changes nothing, while a different one at 5000 takes over
// and all values derived below are worked out again.
OpResult GxfStream::installMapPacketLokd(AutoRefPtr<Packet>& packet, ScanOperation op) {
  AutoRefPtr<MapPacket> m = asMapPacket(packet.get());
  if (!m.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  // Kept apart from map_, which later maps may replace.
  if (op == OpenScan && !firstMap_.get()) firstMap_ = m;
  if (map_.get() && !(m->getFileOffset() > map_->getFileOffset() && !m->isEqual(*map_))) return OpResult();
  if (map_.get() && gxfDebug.on(debugErrors))
    gxfReport(GxfOpSubsystem::unimplemented, GXF_WHERE, FormatStr("%s: updating to new map packet", getPath()).get());
  newMap_ = true;
  map_ = m;
  MapPacket::Tracks const& tracks = m->getTracks();
  uint32_t bits = 0;
  bool video = false, typeless = false;
  for (unsigned i = 0; i < tracks.size(); ++i) {
    bits += tracks[i].getBitrate();
    if (tracks[i].isMpegTrack()) wantMpegSize_ = true;
    video |= getTrackType(tracks[i].getMediaType()) == trackVideo;
    typeless |= tracks[i].getMediaType() == TrackMediaType(0);
  }
  // Set when no track is video and at least one has media type 0; noteMediaPacketLokd then keeps
  // packets out of the index.
  soundAlone_ = !video && typeless;
  cycleLimit_ = tracks.size() + kSearchCycles;
  tracks.getStripedTc(stripedTc_);
  // Has to come before the estimate, which takes the fields per video packet from the index.
  index_.init(tracks).discard();
  // Bits of all tracks over the bits of one field; no estimate without
  // fields per video packet or a frame rate (the search then refuses).
  double perField = static_cast<double>(index_.getFieldsPerVideoPkt()) * 8 * tracks.getRealFrameRate();
  // For example, 50,000,000 bits with 2 fields per packet at 25 frames: 2 * 8 * 25 = 400, which
  // gives 125,000 bytes per field.
  fieldSizeEstimate_ = perField > 0 ? truncToUnsigned(bits / perField) : 0;
  if (gxfDebug.on(debugScan)) debugMsg("avg bytes/field: %d\n", static_cast<int>(fieldSizeEstimate_));
  updateDurationSlow();
  return OpResult();
}

// A UMF may be spread over several packets. Each new one takes over the payload gathered so far
// and becomes the pending packet; decoding waits until it is complete. Once a UMF is installed,
// later ones are ignored.
OpResult GxfStream::installUmfPacketLokd(AutoRefPtr<Packet>& packet) {
  if (umf_.get()) return OpResult();
  AutoRefPtr<UmfPacket> u = asUmfPacket(packet.get());
  if (!u.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  // Prepending keeps the bytes in arrival order: after parts A, B and C the pending packet holds
  // ABC.
  if (pendingUmf_.get()) u->prependPayload(*pendingUmf_);
  pendingUmf_ = u;
  if (!u->isComplete()) return OpResult();
  OpResult r = u->decodeFinal();
  if (r.failure()) {
    if (!keepsUmf(r)) {
      // Dropped so that the next UMF packet starts afresh and is not joined to a payload that
      // failed.
      pendingUmf_.release();
      return r;
    }
    if (isGxfCode(r, GxfOpSubsystem::umfUserDataError))
      r.prefixNote(FormatStr("%s unable to decode UMF user data", getPath()).get());
    // The failure is not returned from here on, as the UMF is kept; its note is either delivered
    // or discarded.
    if (gxfDebug.on(debugErrors, debugXml)) {
      r.prefixNote(FormatStr("%s ", getPath()).get());
      r.deliverNote(false);
    } else {
      r.discard();
    }
  }
  umf_ = pendingUmf_;
  pendingUmf_.release();
  // Diagnostic only: compares the map's mark in with that of each track's media description and
  // changes no state.
  if (map_.get()) {
    MapPacket::Tracks const& tracks = map_->getTracks();
    unsigned mapIn = map_->getBounds().markIn;
    FormatStr text;
    int last = 0;
    for (unsigned i = 0; i < tracks.size(); ++i) {
      UmfParts::MediaDesc* md = umf_->getMediaDesc(tracks.getUmfTrackNum(static_cast<unsigned char>(i)));
      if (!md) continue;
      // The unsigned difference is turned back into a signed one: map 0 and track 5 give -5.
      int d = static_cast<int>(mapIn - md->getMarkIn());
      // Only changes from the previous track are written: differences 5, 5, 7 give "trk0:
      // t-m=5,trk2: t-m=7".
      if (d != last) {
        if (!text.empty()) text += ",";
        text += FormatStr("trk%d: t-m=%d", static_cast<int>(i), d).get();
        last = d;
      }
    }
    if (last != 0 && gxfDebug.on(debugErrors)) infoMsg("%s\n", text.get());
  }
  return OpResult();
}

OpResult GxfStream::installFltPacketLokd(AutoRefPtr<Packet>& packet) {
  AutoRefPtr<FieldLocTblPacket> f = packet->getFltPacket();
  if (!f.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  if (flt_.get() && flt_->isEqual(*f)) return OpResult();
  flt_ = f;
  // Needs a map; a table that arrives before one keeps the first field it was decoded with.
  if (map_.get()) f->setFirstField(map_->getBounds().firstField);
  // A table pointing past the last media packet cannot guide a search:
  // after a complete file's end, and as well in a file without its end (cut,
  // or still being written), whose table was written for more than it holds.
  if (lastPacket_.isValid() && f->getIndexSize() > 0) {
    // The size test above keeps this subtraction from wrapping on an empty table.
    unsigned long long last = f->getIndexOffset(f->getIndexSize() - 1);
    if (lastPacket_.getFileOffset() < last) {
      if (gxfDebug.on(debugErrors)) {
        FormatStr text("last f%u @%llub is < last FLT index @%llub", lastPacket_.getHeader().getTimeline(),
                       lastPacket_.getFileOffset(), last);
        gxfReport(GxfOpSubsystem::badDecodeData, GXF_WHERE, text.get());
      }
      // The table stays installed but marked. With the last media packet at 9,000,000, a last
      // entry of 9,500,000 leads here.
      f->markInvalid();
    }
  }
  return OpResult();
}

// The latest differing packet wins, with a report. Having one at all matters elsewhere:
// preambleFault starts checking the last field, and isIncomplete turns false.
OpResult GxfStream::noteEosPacketLokd(AutoRefPtr<Packet>& packet) {
  AutoRefPtr<EndOfStreamPacket> e = packet->getEosPacket();
  if (!e.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  if (!eos_.get()) {
    eos_ = e;
  } else if (!eos_->isEqual(*e)) {
    FormatStr text("eos %s ==> %s", eos_->toString().get(), e->toString().get());
    gxfReport(GxfOpSubsystem::badDecodeData, GXF_WHERE, text.get());
    eos_ = e;
  }
  return OpResult();
}

// Describes the first contradiction between a media packet and the map; an empty text means none
// was found. Without a map there is nothing to compare with, so the packet passes.
std::string GxfStream::preambleFault(MediaPacket const& mp) const {
  if (!map_.get()) return "";
  unsigned const t = mp.getTrackNum();
  TrackDetail const* td = index_.findTrackDetail(t);
  if (!td) return std::string(FormatStr("track %u, which the map lacks", t).get());
  // A track the map gives no type says nothing about its packets.
  if (td->trackType != trackUnknown && getTrackType(mp.getMediaType()) != td->trackType)
    return std::string(FormatStr("media type %u on track %u of type %u", static_cast<unsigned>(mp.getMediaType()), t,
                                 static_cast<unsigned>(td->trackMediaType))
                           .get());
  MapPacket::Bounds const b = map_->getBounds();
  // The upper bound counts only once the end-of-stream packet is known and the map's range is not
  // empty. With a last field of 299, field 299 passes and 300 is a fault.
  if (eos_.get() && b.lastField > b.firstField && mp.getMediaField() > b.lastField)
    return std::string(
        FormatStr("field %u past the material's last field %u", mp.getMediaField(), b.lastField).get());
  return "";
}

// The order of steps matters: the packet's field and anchor flags are settled before it goes to
// the index, and the start timecode is looked up only after that.
OpResult GxfStream::noteMediaPacketLokd(AutoRefPtr<Packet>& packet, MediaAgent agent, ScanOperation op) {
  AutoRefPtr<MediaPacket> mp = packet->getMediaPacket();
  if (!mp.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  // A damaged preamble is not filed: it would stand for another packet.
  if (std::string const fault = preambleFault(*mp); !fault.empty())
    return gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE,
                    FormatStr("damaged media packet @%llu: %s", mp->getFileOffset(), fault.c_str()).get());
  unsigned t = mp->getTrackNum();
  TrackType type = getTrackDetailType(static_cast<unsigned char>(t));
  TrackDetail const& td = getTrackDetail(static_cast<unsigned char>(t));
  char const* tag = "";

  // Once allTracksSeen_ is set, further packets of an open scan skip this collection and take the
  // last branch below.
  if (op == OpenScan && !allTracksSeen_) {
    if (firstPackets_.size() < t + 1) firstPackets_.resize(t + 1);
    if (firstPackets_[t].entry.isValid()) {
      ++firstPackets_[t].useCount;
      // A track of the map that never showed a packet counts as unseen.
      unsigned most = 0, unseen = 0;
      // The packet count of the busiest track measures how long the others have been waited for.
      for (unsigned i = 0; i < firstPackets_.size(); ++i) {
        if (firstPackets_[i].useCount > most) most = firstPackets_[i].useCount;
      }
      // Zero without a map, which keeps unseenAt from being called and touching map_.
      unsigned nTracks = map_.get() ? map_->getTracks().size() : 0;
      auto unseenAt = [&](unsigned i) {
        // The map's position and the track number are different things; firstPackets_ is indexed
        // by the number.
        unsigned n = map_->getTracks()[i].getTrackNum();
        return n >= firstPackets_.size() || firstPackets_[n].useCount == 0;
      };
      for (unsigned i = 0; i < nTracks; ++i) unseen += unseenAt(i);
      // Packets of one track seen before the scan stops waiting for the
      // others; after damage, as many as come before the next packet of a
      // sound track (every fields-per-sound-packet fields).
      unsigned wait = 3;
      // Rounds up to whole video packets and adds one. With 32 fields per sound packet and 2 per
      // video packet: (32 + 1) / 2 = 16, plus 1, so wait becomes 20.
      if (openScanDamaged_ && getFieldsPerVideoPkt())
        wait += (index_.getFieldPerAudioPkt() + getFieldsPerVideoPkt() - 1) / getFieldsPerVideoPkt() + 1;
      if (unseen == 0) {
        allTracksSeen_ = true;
      } else if (most > wait) {
        FormatStr text("%s: %d track(s) have no media packets:", getPath(), static_cast<int>(unseen));
        for (unsigned i = 0; i < nTracks && i < index_.getNumTracks(); ++i) {
          if (!unseenAt(i)) continue;
          text += "\n  missing: ";
          index_.getTrackDetail(static_cast<unsigned char>(i)).toString(2, text);
        }
        // A file may well carry tracks without packets (a striped timecode
        // track): quiet unless errors are asked for.
        if (gxfDebug.on(debugErrors)) debugMsg("%s\n", text.get());
        // Set although tracks are missing; otherwise decodeIsReady would stay false for a file
        // with an empty track.
        allTracksSeen_ = true;
      }
    } else {
      if (type != trackUnknown) {
        firstBytes_[type] += mp->getCodedLength();
        // Done before the entry is copied into firstPackets_, so the stored copy carries it too.
        mp->setMediaFieldZero(td);
      }
      firstPackets_[t] = CountedPacket(*mp);
      firstPackets_[t].useCount = 1;
      tag = "0th ";
      if (firstMediaOffset_ == 0) firstMediaOffset_ = mp->getFileOffset();
    }
  } else if (op == EndScan) {
    // Compares timelines, not offsets, so the order in which the end scan delivers packets does
    // not matter. On a tie the packet already held stays.
    if (!lastPacket_.isValid() || lastPacket_.getHeader().getTimeline() < mp->getHeader().getTimeline()) {
      lastPacket_ = *mp;
      tag = "Nth ";
    }
    // Tracked separately, since the latest packet of the file may belong to a sound or timecode
    // track.
    if (type == trackVideo &&
        (!lastVideo_.isValid() || lastVideo_.getHeader().getTimeline() < mp->getHeader().getTimeline()))
      lastVideo_ = *mp;
  } else if (t < firstPackets_.size() && firstPackets_[t].entry.getHeader().getMediaField() == mp->getMediaField() &&
             type != trackUnknown) {
    // A track's first packet read again is recognised by its media field and treated as it was the
    // first time.
    mp->setMediaFieldZero(td);
  }

  // A tag means the first or last packet has just changed, and the estimate rests on those two.
  if (*tag) reviseFieldSizeEstimate();

  if (mp->isMpeg() && type != trackUnknown) {
    if (td.sequenceCoding == 0 || (t < firstPackets_.size() && IndexEntry(*mp) == firstPackets_[t].entry))
      mp->getHeader().clearNeedsAnchor();
  }
  // Sound written without video says field 0 in every packet: no field
  // tells its packets apart, so none is filed (the media object refuses
  // such a file with its reason).
  if (!soundAlone_) index_.addPacket(*mp, agent).discard();
  if (gxfDebug.on(debugAddIndex)) debugMsg("add %sindex: ag=%s,%s\n", tag, agent.toString().get(), mp->toString().get());

  if (op == OpenScan) {
    // Only the first timecode packet of the open scan is used; the lookup relies on addPacket
    // having just run.
    if (mp->isTimecode() && !tcSeen_) {
      tcSeen_ = true;
      tcTrack_ = static_cast<uint8_t>(t);
      if (map_.get() && !index_.getTimecode(agent, tcTrack_, map_->getBounds().firstField, startTc_)) {
        gxfReport(GxfOpSubsystem::internalError, GXF_WHERE,
                  FormatStr("%s: Essence TC available, but start tc missing", getPath()).get());
      }
    }
    if (mp->isMpeg() && wantMpegSize_ && mp->getHeader().getMpegPicType() == mpegPicI) {
      mpegHeight_ = mp->getHeader().getMpegPicHeight();
      mpegWidth_ = mp->getHeader().getMpegPicWidth();
      wantMpegSize_ = false;
    }
  }
  return OpResult();
}

// The bytes from the first packet of the last packet's track to the end of
// the last packet, over the fields between them.
void GxfStream::reviseFieldSizeEstimate() {
  // Each early return leaves the previous estimate, at first the one from the map's bitrates, in
  // force.
  if (!lastPacket_.isValid()) return;
  unsigned lt = lastPacket_.getHeader().getTrackNum();
  if (lt >= firstPackets_.size() || !firstPackets_[lt].entry.isValid()) return;
  if (getTrackDetailType(static_cast<unsigned char>(lt)) == trackUnknown) return;
  TrackDetail const& td = getTrackDetail(static_cast<unsigned char>(lt));
  IndexEntry const& first = firstPackets_[lt].entry;
  unsigned in = first.getHeader().getInField(td);
  unsigned out = lastPacket_.getHeader().getOutField(td);
  // Guards the division below against a zero or wrapped field count, and the byte span against
  // wrapping.
  if (out <= in || lastPacket_.getPacketEnd() < first.getFileOffset()) return;
  // The span covers the interleaved packets of all tracks. From offset 100,000 to 10,100,000 over
  // 100 fields gives 100,000 bytes per field.
  unsigned long long q = (lastPacket_.getPacketEnd() - first.getFileOffset()) / (out - in);
  if (q > 0xFFFFFFFFull) return;
  if (gxfDebug.on(debugScan))
    debugMsg("avg bytes/field revised: %d-->%d\n", static_cast<int>(fieldSizeEstimate_), static_cast<int>(q));
  fieldSizeEstimate_ = static_cast<uint32_t>(q);
}

// lastPacket_ is set only by an end scan, so reading from the start alone never makes the stream
// ready. A missing MPEG picture size gives a warning at most.
bool GxfStream::decodeIsReady() {
  bool ready = map_.get() && allTracksSeen_ && lastPacket_.isValid();
  if (ready && wantMpegSize_ && gxfDebug.on(debugErrors)) warningMsg("%s: expected an I-Frame at stream start\n", getPath());
  return ready;
}

// Without an end-of-stream packet the answer depends on whether the file is still open for
// writing; a file cut short that nobody writes to is not incomplete in this sense.
bool GxfStream::isIncomplete() const {
  if (eos_.get()) return false;
  AutoRefPtr<BasicFileIO> fp = io_->getFp(MediaAgent());
  if (!fp.get()) return true;
  return fp->getInfo().openForWrite;
}

}  // namespace GxfTypes
