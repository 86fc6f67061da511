#include "gxf/media/gxflookup.h"

#include <cstring>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediacoreerror.h"

using namespace GxfTypes;

MediaCoreOpSubsystem gxfMediaOpSubsystem("GxfMedia");

OpSubsystem gxfMediaSubsystem() { return gxfMediaOpSubsystem.getSubsystemId(); }

OpResult gxfMediaNote(OpResult::Type type, int code, OpCodeLocation const& where, char const* text) {
  return OpResult(type, code, gxfMediaSubsystem(), where, text);
}

namespace gxflookup_detail {

OpResult notImplemented(OpCodeLocation const& where) {
  return gxfMediaNote(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, where);
}

// The entry's text for the packet-use log.
AutoPtr<char> entryText(IndexEntry const& e, bool found) {
  if (!found) return FormatStr("fail").releaseString();
  return e.toString();
}

uint32_t le32(unsigned char const* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace gxflookup_detail

using namespace gxflookup_detail;

// ---- Continuity check ------------------------------------------------------

void GxfMediaLookup::OffsetDetail::add(MediaSampleDesc const& desc, unsigned field) const {
  auto const& c0 = desc.chunks[0];
  auto const& c1 = desc.chunks[1];
  if (desc.numChunks == 2 && c1.offset < c0.offset + c0.size) {
    gxfReport(7, GXF_WHERE,
              FormatStr("trk%d,clip%d,fld%d,smpl%lld,chunk[0]=%d@%lld overlaps chunk[1]=@%lld by %d", trackIndex,
                        clipIndex, field, static_cast<long long>(desc.sample), c0.size,
                        static_cast<long long>(c0.offset), static_cast<long long>(c1.offset),
                        static_cast<int>(c0.offset + c0.size - c1.offset))
                  .get());
  }
}

// ---- Base ------------------------------------------------------------------

GxfMediaLookup::GxfMediaLookup(GxfLookupClip& clip) : MediaOffsetLookup(MediaOffsetSummary()), clip_(clip) {}

GxfMediaLookup::~GxfMediaLookup() = default;

unsigned long long GxfMediaLookup::getBaseOffset() const {
  notImplemented(GXF_WHERE);
  return 0;
}

unsigned GxfMediaLookup::getFixedSize() const {
  notImplemented(GXF_WHERE);
  return 0;
}

bool GxfMediaLookup::getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, OpResult& res) const {
  res = gxfError(7, GXF_WHERE, "no lookup for this track");
  return false;
}

OpResult GxfMediaLookup::adviseLookAhead(MediaPlayReq const&, bool, vendrix_obAllocationId_t) {
  return notImplemented(GXF_WHERE);
}

bool GxfMediaLookup::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& res) {
  res = notImplemented(GXF_WHERE);
  return false;
}

OpResult GxfMediaLookup::update(MediaOffsetSummary const& summary) {
  summary_ = summary;
  return OpResult();
}

MediaOffsetSummary GxfMediaLookup::getSummary() const { return summary_; }

OpResult GxfMediaLookup::init(DecodeStream) {
  detail_.trackIndex = clip_.getTrackIndex();
  detail_.clipIndex = clip_.getClipDesc().indexOf();
  return OpResult();
}

OpResult GxfMediaLookup::init(EncodeStream) { return GxfMediaLookup::init(DecodeStream()); }

FixedPoint<16u> GxfMediaLookup::getVideoFrameRate() const {
  if (videoRate_ == FixedPoint<16u>(0u)) {
    videoRate_ = clip_.getRealVideoRate();
    tcHz_ = videoRate_.round().uintValue();
  }
  return videoRate_;
}

unsigned GxfMediaLookup::getTimecodeHz() const {
  if (tcHz_ == 0) getVideoFrameRate();
  return tcHz_;
}

MediaTimecode GxfMediaLookup::getMediaTc(PerFrameTimecode const& tc, unsigned hz) {
  if (!tc.isValid()) return MediaTimecode();
  MediaTimecode out(tc.hour(), tc.minute(), tc.second(), tc.getFrameIndex(hz), tc.isDropFrame(), tc.isColorFrame(),
                    FixedPoint<16u>(hz), tc.getUserbits());
  bool f2 = false, f1 = false, f0 = false;
  tc.decodeBGFlags210(f2, f1, f0, hz);
  out.setFlagFields(f0, f1, f2, tc.field(hz));
  return out;
}

char const* GxfMediaLookup::path() const { return clip_.getLookupStream().getPath(); }

unsigned GxfMediaLookup::fieldsPerPacket() const {
  unsigned w = clip_.getLookupStream().getFieldsPerVideoPkt();
  return w ? w : 1;
}

bool GxfMediaLookup::findEntry(MediaPlayReq const& req, unsigned field, IndexEntry& entry, OpResult& res) const {
  GxfStream& stream = clip_.getLookupStream();
  unsigned char track = static_cast<unsigned char>(clip_.getGxfTrackNum());
  res = stream.findPacket(req.agent, track, field, entry);
  bool found = res.success() && entry.isUseable();
  if (!found && res.success() && stream.isKnownMissing(req.agent, track, field))
    res = gxfError(7, GXF_WHERE, FormatStr("the packet of field %d is missing (damaged)", field).get());
  if (gxfDebug.on(debugPacketUse)) debugMsg("   -->%s\n", entryText(entry, found).get());
  return found;
}

bool GxfMediaLookup::failLookup(OpResult& res, IndexEntry const& entry, unsigned field, bool clearEof) const {
  // A search that found nothing usable still answers with a reason: beyond
  // the material (or, for the end-of-file warning, beyond the file's
  // present end) is out of range; a missing packet or one whose anchor is
  // unknown is an internal error.
  bool eof = clearEof && res.getCode() == 18 && OpSubsystemDecl::belongsTo(res.getSubsystem(), "gxf");
  if (eof) res.discard();
  if (eof || (res.success() && !entry.isValid())) {
    res = gxfMediaNote(OpResult::WarningType, MediaCoreOpSubsystem::outOfRange, GXF_WHERE,
                       FormatStr("field %d beyond the material", field).get());
  } else if (res.success()) {
    res = gxfError(7, GXF_WHERE, FormatStr("no usable packet for field %d", field).get());
  }
  res.prefixNote(FormatStr("%s: ", path()).get());
  return false;
}

// ---- Video -----------------------------------------------------------------

bool GxfVideoLookup::getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& desc, OpResult& res) const {
  GxfStream& stream = clip_.getLookupStream();
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(stream.getLok());
  MediaClipDesc const& clip = clip_.getClipDesc();
  long long frame = req.sample;
  unsigned field = clip_.getFieldIn() + static_cast<unsigned>(frame) * fieldsPerPacket();
  if (gxfDebug.on(debugPacketUse))
    debugMsg("%s: lookup(t%d,c%d,f%lld),field=%d\n", path(), detail_.trackIndex, detail_.clipIndex, frame, field);
  IndexEntry entry;
  // A picture the table places is read there with its anchor: no search.
  stream.placeFromFltLokd(req.agent, static_cast<unsigned char>(clip_.getGxfTrackNum()), field);
  if (!findEntry(req, field, entry, res)) {
    if (res.success() && clip.getEncoding() == encodingMpeg) {
      MediaEditDesc const* edit = clip.getEdit(0);
      unsigned long long end = (edit ? edit->in : 0) + clip.getLength();
      if (static_cast<unsigned long long>(frame) == end) return getMediaOffsetFrameN(clip, req, desc, res);
    }
    if (res.getCode() == 15) return false;
    return failLookup(res, entry, field);
  }
  // One packet holds one frame, and the next one lies behind its own
  // header: the answer places and counts that frame.
  desc.set(req.count ? 1u : 0u, static_cast<unsigned long long>(frame), entry.getEssenceOffset(),
           entry.getEssenceLength(), 0, false);
  detail_.add(desc, field);
  unsigned hz = getTimecodeHz();
  desc.timecode = getMediaTc(stream.getTimecode(req.agent, field), hz);
  MediaPacketHdr const& hdr = entry.getHeader();
  if (hdr.isMpeg() && clip.getSequenceCoding() == SequenceCodingType(1)) {
    switch (hdr.getMpegPicType()) {
      case mpegPicB: desc.info.setEncoding(codingB); break;
      case mpegPicP: desc.info.setEncoding(codingP); break;
      case mpegPicI:
        desc.info.setEncoding(codingI);
        desc.info.setRefType(hdr.isClosedGop() ? 14 : 10);
        break;
    }
  }
  if (entry.getTimecode().isValid()) desc.timecode = getMediaTc(entry.getTimecode(), hz);
  return true;
}

// ---- Audio -----------------------------------------------------------------

namespace gxflookup_detail {

// The number of the sound packet whose first field is z. Writers place
// packet k at k x (fields per packet) rounded up or to the nearest field;
// with more than one field per packet both give back k here.
unsigned long long audioPacketOf(unsigned z, double perPacket) {
  // A map's field rate makes the count; one that is not above 0 gives no
  // packet count but the first.
  if (!(perPacket > 0)) return 0;
  double const k = (z + 0.5) / perPacket;
  return k < 18446744073709549568.0 ? static_cast<unsigned long long>(k) : ~0ull;
}

// Steps a sound packet search may take before it gives up.
constexpr unsigned kAudioSteps = 8;

}  // namespace gxflookup_detail

// The packet numbered p of the clip's sound track. The field a packet
// starts at is rounded by its writer, and a field near a packet start is
// held by two packets, so the packet found is checked by its own start and
// the search steps one packet on or back until it holds p: the answer does
// not depend on what the index already holds.
bool GxfAudioLookup::findAudioPacket(MediaPlayReq const& req, unsigned long long p, IndexEntry& entry,
                                     unsigned& field, OpResult& res) const {
  GxfStream& stream = clip_.getLookupStream();
  TrackDetail const td = stream.getTrackDetail(static_cast<unsigned char>(clip_.getGxfTrackNum()));
  double const perPacket = td.fieldsPerPacket;
  unsigned const stride = td.fieldStrideCeiling;
  if (!(perPacket >= 1) || stride == 0) {
    res = gxfError(7, GXF_WHERE, "sound track without fields per packet");
    return false;
  }
  double guess = p * perPacket + 0.5;
  if (guess >= 4294967295.0) {
    res = gxfError(7, GXF_WHERE, FormatStr("sound packet %lld beyond any field", static_cast<long long>(p)).get());
    return false;
  }
  field = static_cast<unsigned>(guess);
  for (unsigned step = 0; step < kAudioSteps; ++step) {
    if (!findEntry(req, field, entry, res)) return false;
    unsigned z = entry.getHeader().getMediaFieldZero();
    unsigned long long k = audioPacketOf(z, perPacket);
    if (k == p) return true;
    if (k > p && z == 0) break;
    unsigned next = k < p ? z + stride : z - 1;
    if (gxfDebug.on(debugPacketUse))
      debugMsg("   -->packet %lld, not %lld (revised f=%d)\n", static_cast<long long>(k), static_cast<long long>(p),
               next);
    field = next;
  }
  res = gxfError(7, GXF_WHERE, FormatStr("no sound packet %lld near field %d", static_cast<long long>(p), field).get());
  return false;
}

bool GxfAudioLookup::getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& desc, OpResult& res) const {
  GxfStream& stream = clip_.getLookupStream();
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(stream.getLok());
  MediaClipDesc const& clip = clip_.getClipDesc();
  TrackDetail const td = stream.getTrackDetail(static_cast<unsigned char>(clip_.getGxfTrackNum()));
  double fieldRate = td.fieldRate > 0 ? td.fieldRate : 1;
  unsigned long long a = static_cast<unsigned long long>(req.sample) +
                         static_cast<unsigned long long>(clip_.getFieldIn() / fieldRate * kSampleRate);
  unsigned long long p = a / kSamplesPerPacket;
  unsigned b = clip.getBitsPerUnit() / 8;
  if (gxfDebug.on(debugPacketUse))
    debugMsg("%s: lookup(t%d,c%d,s%lld,f%lld),packet=%lld\n", path(), detail_.trackIndex, detail_.clipIndex,
             static_cast<long long>(req.sample), static_cast<long long>(req.getFrameNumber()),
             static_cast<long long>(p));
  if (b == 0 || req.count == 0) {
    res = gxfError(7, GXF_WHERE, FormatStr("%s: no bytes per sound sample or no samples asked", path()).get());
    return false;
  }
  IndexEntry entry;
  unsigned field = 0;
  if (!findAudioPacket(req, p, entry, field, res)) return failLookup(res, entry, field);
  // A packet holds what its essence holds: the last one of a file may be
  // shorter than a whole packet.
  unsigned o = static_cast<unsigned>(a - p * kSamplesPerPacket);
  unsigned held = entry.getEssenceLength() / b;
  if (held > kSamplesPerPacket) held = kSamplesPerPacket;
  if (o >= held) {
    res = gxfError(7, GXF_WHERE,
                   FormatStr("sample %lld beyond the %d samples of its packet", static_cast<long long>(a), held).get());
    return failLookup(res, entry, field);
  }
  unsigned first = held - o < req.count ? held - o : req.count;
  desc.set(first, static_cast<unsigned long long>(req.sample), entry.getEssenceOffset() + 1ull * o * b, first * b, 0,
           false);
  res = OpResult();
  // A request that goes on past a whole packet takes what the next packet
  // holds, at most one packet: the samples placed are the count returned.
  if (first == req.count || held < kSamplesPerPacket) return true;
  IndexEntry next;
  unsigned nextField = 0;
  OpResult r2;
  if (!findAudioPacket(req, p + 1, next, nextField, r2) || next.getFileOffset() == entry.getFileOffset()) {
    // The next packet is not there (the end of the material or of a cut
    // file, or damage): the first part alone is served, and a request for
    // the rest says why it fails.
    r2.discard();
    return true;
  }
  unsigned more = req.count - first;
  unsigned heldNext = next.getEssenceLength() / b;
  if (heldNext > kSamplesPerPacket) heldNext = kSamplesPerPacket;
  if (more > heldNext) more = heldNext;
  if (more == 0) return true;
  desc.chunks[1].offset = next.getEssenceOffset();
  desc.chunks[1].size = more * b;
  desc.numChunks = 2;
  desc.sampleCount = first + more;
  desc.info.appendSize(more * b);
  detail_.add(desc, field);
  return true;
}

// ---- Ancillary data --------------------------------------------------------

OpResult GxfAncLookup::init(DecodeStream d) {
  OpResult r = GxfMediaLookup::init(d);
  if (clip_.getLookupStream().getFieldsPerVideoPkt() == 1) probed_ = true;
  return r;
}

void GxfAncLookup::probe(unsigned long long pos) const {
  probed_ = true;
  unsigned s = clip_.getAncFieldSize();
  AutoPtr<GxfBuffer> buf = clip_.getLookupStream().readEssence(pos, s);
  if (!buf.get() || buf->nOccupied() < 12) {
    gxfReport(7, GXF_WHERE, FormatStr("%s: can't read anc packet %db@%lld", path(), s, static_cast<long long>(pos)).get());
    return;
  }
  unsigned char const* p = buf->ptrBegin();
  if (std::memcmp(p, "finf", 4) != 0 || le32(p + 4) != 4)
    gxfReport(7, GXF_WHERE, FormatStr("%s: can't parse anc packet %db@%lld", path(), s, static_cast<long long>(pos)).get());
  if (le32(p + 8) == 2) shifted_ = true;
}

bool GxfAncLookup::getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& desc, OpResult& res) const {
  GxfStream& stream = clip_.getLookupStream();
  VexmarPosix::ScopeLock<GxfIo::Lock> hold(stream.getLok());
  unsigned w = fieldsPerPacket();
  unsigned n = clip_.getAncDataFields();
  unsigned s = clip_.getAncFieldSize();
  long long frame = req.sample;
  unsigned field = clip_.getFieldIn() + static_cast<unsigned>(frame) * w;
  if (gxfDebug.on(debugPacketUse))
    debugMsg("%s: lookup(t%d,c%d,f%lld),field=%d\n", path(), detail_.trackIndex, detail_.clipIndex, frame, field);
  IndexEntry entry;
  if (!findEntry(req, field, entry, res)) return failLookup(res, entry, field);
  unsigned k = field - entry.getHeader().getMediaFieldZero();
  if (k >= n) {
    res = gxfError(7, GXF_WHERE, FormatStr("%s: field %d beyond anc packet of %d fields", path(), k, n).get());
    return false;
  }
  unsigned long long pos = entry.getEssenceOffset() + kAncSkip + static_cast<unsigned long long>(k) * s;
  if (!probed_) probe(pos);
  // The fields of one frame, and the answer counts that frame.
  desc.set(req.count ? 1u : 0u, static_cast<unsigned long long>(frame), pos, w * s, 0, false);
  if (!shifted_) return true;
  if (k > 0) {
    desc.chunks[0].offset = pos - s;
    detail_.add(desc, field);
    return true;
  }
  if (field == clip_.getFieldIn()) {
    if (gxfDebug.on(debugErrors)) debugMsg("%s: field -1 missing, discard field 0 too\n", path());
    res = gxfError(7, GXF_WHERE, FormatStr("%s: field -1 missing", path()).get());
    return false;
  }
  IndexEntry prev;
  OpResult r2;
  if (!findEntry(req, field - n, prev, r2)) {
    res = r2;
    return failLookup(res, prev, field - n, false);
  }
  desc.chunks[0].offset = prev.getEssenceOffset() + kAncSkip + static_cast<unsigned long long>(n - 1) * s;
  desc.chunks[0].size = s;
  desc.chunks[1].offset = pos;
  desc.chunks[1].size = s;
  desc.numChunks = 2;
  detail_.add(desc, field);
  return true;
}
