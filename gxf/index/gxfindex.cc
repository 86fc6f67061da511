// The GXF media packet index: the track details built from the map, and
// the agents' track sets.
#include "gxf/index/gxfindex.h"

#include <algorithm>

#include "foundation/messages.h"

namespace gxfindex_detail {

using namespace GxfTypes;

// How a map track's media type becomes a track detail.
enum DetailKind { detailDefault, detailTimecode, detailAudio, detailMpeg, detailAncillary, detailVideo };

// One media type's rule for buildDetail(). bytesPerSample is 0 in the rows of other kinds, where
// it is not read.
struct DetailRow {
  TrackMediaType type;
  DetailKind kind;
  unsigned bytesPerSample;   // audio only
};

// Searched from the top for an exact media type. A type without a row gets a default TrackDetail
// from buildDetail(), so a new type must be added here to be given strides and packet sizes.
constexpr DetailRow kDetailRows[] = {
    {tmtTimecode525, detailTimecode, 0},  {tmtTimecode625, detailTimecode, 0},  {tmtTimecodeHd, detailTimecode, 0},
    {tmtAudioPcm24, detailAudio, 3},      {tmtAudioPcm16, detailAudio, 2},      {tmtAc3_16bit, detailAudio, 2},
    {tmtCompressedAudio, detailAudio, 3}, {tmtMpeg2_525, detailMpeg, 0},        {tmtMpeg2_625, detailMpeg, 0},
    {tmtMpeg2Hd, detailMpeg, 0},          {tmtMpeg1_525, detailMpeg, 0},        {tmtMpeg1_625, detailMpeg, 0},
    {tmtAncillaryData, detailAncillary, 0}, {tmtDv25_525, detailVideo, 0},      {tmtDv25_625, detailVideo, 0},
    {tmtDv50_525, detailVideo, 0},        {tmtDv50_625, detailVideo, 0},        {tmtDv100, detailVideo, 0},
    {tmtAvci, detailVideo, 0},
};

DetailRow const* detailRowOf(TrackMediaType type) {
  for (DetailRow const& r : kDetailRows)
    if (r.type == type) return &r;
  return nullptr;
}

// Timecode packets hold 504 fields in a 4096-byte payload.
constexpr unsigned kTimecodeFields = 504;
// The 4096-byte payload and 32 bytes more.
constexpr unsigned kTimecodePacketBytes = 4128;
// Audio packets hold 32768 samples at 48 kHz.
constexpr unsigned kAudioSamples = 32768;
constexpr double kAudioRate = 48000.0;
// Ancillary-data packets are at most this long.
constexpr unsigned kAncPacketBytes = 65552;
// The media types kinds that have an index of their own within the kind.
constexpr unsigned kLastCountedKind = 11;

}  // namespace gxfindex_detail

namespace GxfTypes {

using namespace gxfindex_detail;

// -1 marks a track number that no track uses, since 0 is a valid position.
GxfIndexer::GxfIndexer() { std::fill(std::begin(positions_), std::end(positions_), -1); }

GxfIndexer::~GxfIndexer() = default;

// ---- Track details ---------------------------------------------------------

OpResult GxfIndexer::init(MapPacket::Tracks const& tracks) {
  unsigned n = tracks.size();
  // A repeated init() may replace the details but not their count. The refusal comes before any
  // member is changed, so the earlier index stays as it was.
  if (details_.size() != 0 && details_.size() != n) {
    FormatStr text("nTracks cannot change from %d to %d", static_cast<int>(details_.size()), static_cast<int>(n));
    return gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, text.get());
  }
  // Set ahead of the details, because buildDetail() reads it for strides and bytes per field.
  realFieldRate_ = tracks.getRealFieldRate();
  // The first track a number names serves its packets.
  std::fill(std::begin(positions_), std::end(positions_), -1);
  for (unsigned j = 0; j < n; ++j) {
    unsigned number = tracks[j].getTrackNum();
    // For tracks numbered 5, 7, 5 this keeps 5 at position 0 and 7 at position 1; the third track
    // still gets a detail but is not found by its number.
    if (positions_[number] < 0) positions_[number] = static_cast<int32_t>(j);
  }
  // Takes the first track with one or two fields per packet and then stops. It has to finish
  // before the details are built, as buildDetail() uses fieldsPerVideoPkt_. On a repeated init() a
  // count already found skips the loop and keeps the earlier video track.
  for (unsigned j = 0; j < n && fieldsPerVideoPkt_ == 0; ++j) {
    int fields = tracks[j].getNumFields();
    if (fields == 1 || fields == 2) {
      videoTrack_ = static_cast<int32_t>(tracks[j].getTrackNum());
      fieldsPerVideoPkt_ = static_cast<uint32_t>(fields);
    }
  }
  TrackDetails details;
  for (unsigned j = 0; j < n; ++j) {
    details.push_back(buildDetail(tracks, j));
    // With several audio tracks the last one's stride stays.
    if (details.back().trackType == trackAudio) fieldsPerAudioPkt_ = details.back().fieldStrideFloor;
  }
  details_ = details;
  return OpResult();
}

// Reads the map's tracks and the rates init() has just set, not details_, which still holds the
// previous set while this runs.
TrackDetail GxfIndexer::buildDetail(MapPacket::Tracks const& tracks, unsigned j) const {
  MapPacket::Track const& t = tracks[j];
  TrackMediaType type = t.getMediaType();
  DetailRow const* row = detailRowOf(type);
  if (!row) return TrackDetail();
  MediaType kind = getMediaType(type);
  unsigned umfIndex = 0;
  // Counts the earlier tracks of the same kind: with one video track followed by two audio tracks
  // of one kind, the second audio track gets 1. Kinds outside 1 to 11 keep 0.
  if (kind >= 1 && kind <= kLastCountedKind)
    for (unsigned k = 0; k < j; ++k) umfIndex += getMediaType(tracks[k].getMediaType()) == kind;
  unsigned char number = static_cast<unsigned char>(t.getTrackNum());
  unsigned char index = static_cast<unsigned char>(umfIndex);
  double r = realFieldRate_;
  // Without a one- or two-field video track, video packets count one
  // field, so that no stride is 0.
  unsigned videoFields = fieldsPerVideoPkt_ ? fieldsPerVideoPkt_ : 1;
  switch (row->kind) {
    case detailTimecode:
      return TrackDetail(number, type, index, r, r, kTimecodeFields, kTimecodePacketBytes, sequenceIntra);
    case detailAudio:
      // The packet size is the samples' bytes plus the essence start: 3 * 32768 = 98304 bytes for
      // a 3-byte sample, 65536 for a 2-byte one. At 59.94 fields a second such a packet lasts
      // about 40.9 fields.
      return TrackDetail(number, type, index, r, kAudioRate, kAudioSamples,
                         row->bytesPerSample * kAudioSamples + IndexEntry::kEssenceStart, sequenceIntra);
    case detailAncillary: {
      MapPacket::AncillaryDataAuxInfo aux(t.getAuxInfo());
      unsigned fields = aux.isValid() ? aux.getFieldsPerPacket() : 0;
      // Invalid auxiliary info and a stated count of 0 both end here, so the stride is not taken
      // as 0.
      if (fields == 0) fields = kDefaultAncFieldsPerPkt;
      return TrackDetail(number, type, index, r, r, fields, kAncPacketBytes, sequenceIntra);
    }
    case detailMpeg:
    case detailVideo: {
      // Bits per second over fields per second and 8 bits: 50,000,000 at 50 fields a second gives
      // 125,000 bytes a field, so a two-field packet is sized at 250,000 plus the essence start.
      unsigned bytesPerField = truncToUnsigned(t.getBitrate() / (r * 8));
      SequenceCodingType coding = row->kind == detailMpeg ? t.getMpegAuxInfo().getSequenceCoding() : sequenceIntra;
      return TrackDetail(number, type, index, r, r, videoFields, videoFields * bytesPerField + IndexEntry::kEssenceStart,
                         coding);
    }
    case detailDefault:
      break;
  }
  return TrackDetail();
}

// Takes a position in details_, not a track number; findTrackDetail() takes the number. A position
// past the end is reported and answered with a shared empty detail, so the reference is valid
// either way.
TrackDetail const& GxfIndexer::getTrackDetail(unsigned char i) const {
  static TrackDetail const none;
  if (i < details_.size()) return details_[i];
  gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
  return none;
}

// Gives -1 for a number out of range or unused.
int GxfIndexer::getTrackPosition(unsigned trackNum) const {
  if (trackNum >= kTrackNumbers) return -1;
  int pos = positions_[trackNum];
  return pos >= 0 && static_cast<unsigned>(pos) < details_.size() ? pos : -1;
}

// The pointer leads into details_, which init() replaces, so it should not be kept across that
// call.
TrackDetail const* GxfIndexer::findTrackDetail(unsigned trackNum) const {
  int pos = getTrackPosition(trackNum);
  return pos < 0 ? nullptr : &details_[static_cast<unsigned>(pos)];
}

// 59.94 fields a second with two-field packets gives 29.97; with no video track found, the field
// rate itself is returned.
double GxfIndexer::getRealFrameRate() const { return realFieldRate_ / (fieldsPerVideoPkt_ ? fieldsPerVideoPkt_ : 1); }

// ---- Track sets ------------------------------------------------------------

GxfIndexer::TrackSet* GxfIndexer::trackSetOf(MediaAgent agent, bool make) {
  auto it = sets_.find(agent.getToken());
  if (it != sets_.end()) return it->second.get();
  if (!make) return nullptr;
  // The set is given this indexer, which also owns it through sets_.
  std::unique_ptr<TrackSet> set(new TrackSet(agent, *this));
  if (gxfDebug.on(debugIndexBlock)) debugMsg("new index track set: %s\n", set->toString().get());
  return sets_.emplace(agent.getToken(), std::move(set)).first->second.get();
}

// Unlike trackSetOf() with make true, a lookup here leaves sets_ unchanged and gives null for an
// agent without a set.
GxfIndexer::TrackSet const* GxfIndexer::getTrackSet(MediaAgent agent) const {
  auto it = sets_.find(agent.getToken());
  return it == sets_.end() ? nullptr : it->second.get();
}

// A packet that cannot be filed is not indexed; its note is delivered as
// the result goes out of scope, and the caller sees success.
OpResult GxfIndexer::addPacket(MediaPacket& packet, MediaAgent agent) {
  // Before init() has supplied tracks, packets are dropped and success is returned.
  if (details_.size() == 0) return OpResult();
  trackSetOf(agent, true)->addPacket(packet);
  return OpResult();
}

OpResult GxfIndexer::addPacket(IndexEntry const& entry, MediaAgent agent) {
  if (details_.size() == 0) return OpResult();
  trackSetOf(agent, true)->addPacket(entry);
  return OpResult();
}

bool GxfIndexer::findPacket(MediaAgent agent, unsigned char track, unsigned field, IndexBracket& bracket,
                            OpResult& res) {
  // A search makes no set: for an agent that has none the answer is false, with bracket and res
  // untouched.
  TrackSet* set = trackSetOf(agent, false);
  return set && set->findPacket(track, field, bracket, res);
}

bool GxfIndexer::findBounds(MediaAgent agent, IndexBracket& bracket) {
  if (details_.size() == 0 || videoTrack_ < 0) return false;
  // videoTrack_ holds a track number, not a position.
  return trackSetOf(agent, true)->findBounds(static_cast<unsigned char>(videoTrack_), bracket);
}

OpResult GxfIndexer::skipTo(MediaAgent agent, unsigned char track, unsigned field, unsigned long long& offset) {
  // Without details offset keeps the caller's value and the result is success.
  if (details_.size() == 0) return OpResult();
  return trackSetOf(agent, true)->skipTo(track, field, offset).result;
}

// The track argument is ignored; the agent's set is asked by field alone.
bool GxfIndexer::getTimecode(MediaAgent agent, unsigned char, unsigned field, PerFrameTimecode& tc) const {
  auto it = sets_.find(agent.getToken());
  return it != sets_.end() && it->second->getTimecode(field, tc);
}

OpResult GxfIndexer::close(MediaAgent agent) {
  // Destroys the agent's set, so pointers from getTrackSet() end here. An agent without a set is
  // no error.
  sets_.erase(agent.getToken());
  return OpResult();
}

// ---- Media packet headers by the index's details ---------------------------

unsigned GxfIndexer::getOutField(MediaPacketHdr const& hdr) const {
  // The header carries only a track number; the detail found by it supplies the strides. An
  // unknown number is reported and gives field 0.
  TrackDetail const* td = findTrackDetail(hdr.getTrackNum());
  if (td) return hdr.getOutField(*td);
  gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
  return 0;
}

bool GxfIndexer::containsField(MediaPacketHdr const& hdr, unsigned field) const {
  TrackDetail const* td = findTrackDetail(hdr.getTrackNum());
  if (td) return hdr.containsField(field, *td);
  gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
  return false;
}

}  // namespace GxfTypes
