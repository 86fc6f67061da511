// Movie-level answers computed from the tracks and clips: video rates and
// exact frame rates, lengths, precharge and GOP length, containment,
// encoding, track numbering, receiving another movie's samples, and the sync
// adjustment of ancillary tracks in old files.
#include <cstdint>

#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace {

// Storing each rate as two integers keeps 30000/1001 free of rounding. getSampleRateAndTicks hands
// out the pair, getRealVideoRate the quotient.
struct RateRow {
  MediaVideoRate rate;
  unsigned sampleRate;
  unsigned ticks;
};

// The clip clock of every rate; the exact frame rate is sampleRate / ticks.
constexpr RateRow kRates[] = {
    {videoRate25, 25000, 1000},    {videoRate2997, 30000, 1001}, {videoRate23976, 24000, 1001},
    {videoRate24, 24000, 1000},    {videoRate30, 30000, 1000},   {videoRate50, 50000, 1000},
    {videoRate5994, 60000, 1001},  {videoRate60, 60000, 1000},
};

// The order in which a measured frame rate is matched.
constexpr MediaVideoRate kMatchOrder[] = {videoRate2997, videoRate25,   videoRate50, videoRate5994,
                                          videoRate60,   videoRate30,   videoRate24, videoRate23976};

// Null for a rate without a row, videoRateUnknown among them, so each caller must test the result.
RateRow const* rowOf(MediaVideoRate rate) {
  for (RateRow const& r : kRates)
    if (r.rate == rate) return &r;
  return nullptr;
}

// Takes a null track and answers null for one without clips, so callers need to test only the
// clip.
MediaClipDesc const* firstClip(MediaTrackDesc const* track) {
  return track && track->getNumClips() ? track->getClip(0) : nullptr;
}

}  // namespace

// ---- Track numbering ----

MediaTrackEnum MediaObj::getNext(MediaTrackEnum after, unsigned& index) const {
  // Video tracks are visited before audio tracks, whatever their order in the movie; tracks of
  // other types are skipped.
  static MediaDataType const kinds[] = {dataTypeVideo, dataTypeAudio};
  for (MediaDataType kind : kinds) {
    // The ordinal restarts for each kind and also counts the tracks already passed, so the numbers
    // agree with those of getTrackEnum.
    unsigned ordinal = 0;
    for (unsigned i = 0; i < getNumTracks(); ++i) {
      MediaTrackDesc const* t = getTrack(i);
      if (!t || t->getType() != kind) continue;
      MediaTrackEnum e = encodeMte(kind, ordinal++);
      // The comparison is signed. The end value -1 lies below every non-negative enum, so passing
      // it back in would start the walk again; loops have to stop at it.
      if (static_cast<int32_t>(e) > static_cast<int32_t>(after)) {
        index = i;
        return e;
      }
    }
  }
  index = 0xFFFFFFFFu;
  return static_cast<MediaTrackEnum>(-1);
}

// Numbers a track among those of its own type: with tracks video, audio, audio, index 2 is audio
// ordinal 1. An index out of range or an empty slot gives 0.
MediaTrackEnum MediaObj::getTrackEnum(unsigned short index) const {
  if (index >= getNumTracks()) return static_cast<MediaTrackEnum>(0);
  MediaTrackDesc const* t = getTrack(index);
  if (!t) return static_cast<MediaTrackEnum>(0);
  unsigned ordinal = 0;
  for (unsigned i = 0; i < index; ++i)
    if (getTrack(i) && getTrack(i)->getType() == t->getType()) ++ordinal;
  return encodeMte(t->getType(), ordinal);
}

namespace {

// The track `which` names and its index (0xFFFFFFFF and null when there is
// none), in one walk of the tracks: a sound read asks for the first video
// track's rate on every request.
template <class Obj>
auto findTrack(Obj& obj, MediaTrackEnum which, unsigned& index) -> decltype(obj.getTrack(0u)) {
  // The upper 16 bits hold the track type. Kind 3 matches a track of any type, so its ordinal
  // counts all non-null tracks: kind 3 with ordinal 2 is the third of them.
  unsigned kind = static_cast<uint32_t>(which) >> 16;
  unsigned ordinal = decodeMteOrdinal(which);
  unsigned seen = 0;
  for (unsigned i = 0; i < obj.getNumTracks(); ++i) {
    auto* t = obj.getTrack(i);
    if (!t || (kind != 3 && t->getType() != kind)) continue;
    if (seen++ == ordinal) {
      index = i;
      return t;
    }
  }
  index = 0xFFFFFFFFu;
  return nullptr;
}

}  // namespace

unsigned MediaObj::getTrackIndex(MediaTrackEnum which) const {
  // Left unset because findTrack writes it on both of its return paths.
  unsigned index;
  findTrack(*this, which, index);
  return index;
}

MediaTrackDesc* MediaObj::getTrack(MediaTrackEnum which) {
  unsigned index;
  return findTrack(*this, which, index);
}

MediaTrackDesc const* MediaObj::getTrack(MediaTrackEnum which) const {
  unsigned index;
  return findTrack(*this, which, index);
}

UserDataSet const* MediaObj::getUserDataTrack(unsigned index) const {
  MediaTrackDesc const* t = index < getNumTracks() ? getTrack(index) : nullptr;
  return t ? t->getUserData() : nullptr;
}

// The index is a position in the track list, not an enum. One out of range gives null even when
// create is set.
UserDataSet* MediaObj::getUserDataTrack(unsigned index, bool create) {
  MediaTrackDesc* t = index < getNumTracks() ? getTrack(index) : nullptr;
  return t ? t->getUserData(create) : nullptr;
}

// ---- Rates ----

MediaVideoRate MediaObj::getVideoRate(FixedPoint<16u> frameRate) {
  // The tolerance is 0.005. A clip marked 23.98 is 0.004 away from 24000/1001 and matches
  // videoRate23976. The closest two rates, 23.976 and 24, lie 0.024 apart, so no measured rate can
  // match both; a wider tolerance could make the match order matter.
  FixedPoint<16u> tolerance = FixedPoint<16u>(1) / 200;
  for (MediaVideoRate r : kMatchOrder)
    if ((getRealVideoRate(r) - frameRate).abs() <= tolerance) return r;
  return videoRateUnknown;
}

FixedPoint<16u> MediaObj::getRealVideoRate(MediaVideoRate rate) {
  RateRow const* r = rowOf(rate);
  // An unknown rate yields 1, not 0, so a caller that must tell it apart has to test for
  // videoRateUnknown first, as the overload without arguments does.
  if (!r) return FixedPoint<16u>(1);
  // Integer division of the fixed-point numerator, not floating point
  // (whole rates come out exactly).
  return FixedPoint<16u>(r->sampleRate) / static_cast<int>(r->ticks);
}

bool MediaObj::getSampleRateAndTicks(MediaVideoRate rate, unsigned& sampleRate, unsigned& ticks) {
  RateRow const* r = rowOf(rate);
  // On failure both outputs keep the values the caller gave them.
  if (!r) return false;
  sampleRate = r->sampleRate;
  ticks = r->ticks;
  return true;
}

MediaVideoRate MediaObj::getVideoRate() const {
  // The first video track's own rate wins, then the rate measured from its first clip if it
  // matches a known one. The movie's default answers only when both fail or there is no video
  // track.
  MediaVideoRate fallback = impl_->getVideoRate();
  MediaTrackDesc const* video = getTrack(encodeMte(dataTypeVideo, 0));
  if (!video) return fallback;
  if (video->getVideoRate() != videoRateUnknown) return video->getVideoRate();
  if (MediaClipDesc const* clip = firstClip(video)) {
    MediaVideoRate r = getVideoRate(clip->getMediaRate());
    return r != videoRateUnknown ? r : fallback;
  }
  return fallback;
}

FixedPoint<16u> MediaObj::getRealVideoRate() const {
  MediaTrackDesc const* video = getTrack(encodeMte(dataTypeVideo, 0));
  // Once there is a video track, only it and its first clip decide. The descriptor's standard, the
  // default rate and finally 29.97 serve movies without video.
  if (video) {
    MediaVideoRate const rate = video->getVideoRate();
    if (rate != videoRateUnknown) return getRealVideoRate(rate);
    MediaClipDesc const* clip = firstClip(video);
    // A clip without ticks (a damaged file) has no rate: 0.
    if (clip && clip->getTicksPerSample() != 0)
      return FixedPoint<16u>(static_cast<double>(clip->getSampleRate()) / static_cast<double>(clip->getTicksPerSample()));
    // A video track without clips ends here too, so callers must check for 0 before they divide,
    // as getFrameLength does.
    return FixedPoint<16u>();
  }
  if (getDesc().standard != videoRateUnknown) return getRealVideoRate(getDesc().standard);
  if (impl_->getVideoRate() != videoRateUnknown) return getRealVideoRate(impl_->getVideoRate());
  return FixedPoint<16u>(29.97);
}

void MediaObj::inheritVideoRate(MediaVideoRate rate) {
  // Only fills a gap: a standard that is already set is kept.
  if (getDesc().standard == videoRateUnknown) getDesc().setStandard(rate);
}

void MediaObj::setDefaultVideoRate(MediaVideoRate rate) {
  impl_->setVideoRate(rate);
  // Reaches just the tracks that exist now; one added later gets nothing from this call.
  for (unsigned i = 0; i < getNumTracks(); ++i)
    if (MediaTrackDesc* t = getTrack(i)) t->setDefaultVideoRate(rate);
}

// ---- Lengths ----

FixedPoint<16u> MediaObj::getMaxLength() const {
  if (getNumTracks() == 0) return FixedPoint<16u>();
  // The track with the smallest limit bounds the whole movie, so the search starts from the
  // largest value and works down.
  FixedPoint<16u> least(FixedPoint<16u>::MaxValue);
  for (unsigned i = 0; i < getNumTracks(); ++i)
    if (MediaTrackDesc const* t = getTrack(i))
      if (t->getMaxLength() < least) least = t->getMaxLength();
  return least;
}

unsigned long long MediaObj::getFrameLength() const {
  MediaMovieDesc const& desc = getDesc();
  FixedPoint<16u> rate = getRealVideoRate();
  // Without a frame rate (or time scale) a frame is one unit long.
  FixedPoint<16u> unitsPerFrame = rate > FixedPoint<16u>() ? desc.timeScale / rate : FixedPoint<16u>();
  // Also keeps the division below from dividing by zero.
  if (!(unitsPerFrame > FixedPoint<16u>())) unitsPerFrame = FixedPoint<16u>(1);
  // Converts movie units to frames, rounded to the nearest. With time scale 600 at 25 frames per
  // second a frame is 24 units, so a length of 1200 gives 50 frames, and 1210 still gives 50.
  return (static_cast<unsigned long long>(desc.getLength()) / unitsPerFrame).round().uint64Value();
}

bool MediaObj::getFinalFrameLength(unsigned long long& length) const {
  // No final length is known here: the result is false and length gets the largest 64-bit value.
  length = 0xFFFFFFFFFFFFFFFFull;
  return false;
}

bool MediaObj::notifyLength(MediaTrackDesc& track) {
  MediaMovieDesc& desc = getDesc();
  // A movie that is not writable keeps its length; the return value tells the caller whether the
  // track was taken into account.
  if (desc.writable) desc.setLength(track);
  return desc.writable;
}

unsigned MediaObj::getMoviePrecharge() const {
  unsigned most = 0;
  for (unsigned i = 0; i < getNumTracks(); ++i)
    if (MediaTrackDesc const* t = getTrack(i))
      if (t->getPrecharge() > most) most = t->getPrecharge();
  return most;
}

unsigned MediaObj::getMovieGopLength() const {
  unsigned most = 0;
  for (unsigned i = 0; i < getNumTracks(); ++i) {
    MediaTrackDesc const* t = getTrack(i);
    if (!t) continue;
    MediaProperty const* p = t->getProperty(MediaPropertyEnum::propPPictCount);
    MediaProperty const* b = t->getProperty(MediaPropertyEnum::propBPictCount);
    unsigned gop = p && b ? (p->uintValue() + 1) * (b->uintValue() + 1)
                   : p   ? p->uintValue() + 1
                   : b   ? b->uintValue() + 1
                         : 0;
    if (gop > most) most = gop;
  }
  return most;
}

bool MediaObj::canPrecharge() const { return getMovieGopLength() >= 2; }

bool MediaObj::canPrecharge(unsigned& gopLength) const {
  // Set even when the answer is false.
  gopLength = getMovieGopLength();
  return gopLength >= 2;
}

// Each track is told the full capacity; it is not divided among them.
void MediaObj::adviseCapacity(unsigned long long capacity) {
  for (unsigned i = 0; i < getNumTracks(); ++i)
    if (MediaTrackDesc* t = getTrack(i)) t->adviseCapacity(capacity);
}

// ---- Movie-wide answers ----

MediaContainment MediaObj::getContainment() const {
  // The stored answer is used only once the movie has a length. Until then each call walks the
  // tracks again, since their containment may still change.
  if (getDesc().getLength() != 0 && impl_->getContainment() != 0) return impl_->getContainment();
  unsigned running = 0;
  for (unsigned i = 0; i < getNumTracks(); ++i) {
    MediaTrackDesc const* t = getTrack(i);
    if (!t) continue;
    unsigned c = t->getContainment();
    if (c == running) continue;
    // The first nonzero containment is taken as it is; a later track that differs, by reference
    // against embedded, turns the result to mixed.
    if (running == 0) running = c;
    else if (c == containmentByRef || c == containmentEmbedded) running = containmentMixed;
  }
  impl_->setContainment(static_cast<MediaContainment>(running));
  return static_cast<MediaContainment>(running);
}

SequenceCodingType MediaObj::getVideoSequenceCoding() const {
  unsigned index = 0;
  // One long-GOP video track settles the answer. Only the first clip of each track is looked at,
  // and a movie without video counts as intra.
  for (MediaTrackEnum e = getNext(static_cast<MediaTrackEnum>(0), index); static_cast<uint32_t>(e) != 0xFFFFFFFFu;
       e = getNext(e, index)) {
    if (decodeMteType(e) != dataTypeVideo) continue;
    MediaClipDesc const* clip = firstClip(getTrack(index));
    if (clip && clip->getSequenceCoding() == sequenceLongGop) return sequenceLongGop;
  }
  return sequenceIntra;
}

MediaEncodingType MediaObj::calcEncoding() const {
  MediaEncodingType running = encodingUnknown;
  for (unsigned i = 0; i < getNumTracks(); ++i) {
    MediaTrackDesc const* t = getTrack(i);
    MediaEncodingType e = t ? t->getEncoding() : encodingUnknown;
    // Tracks of unknown encoding ahead of the first known one are passed over; after it, every
    // track has to agree or the result is mixed.
    if (running == encodingUnknown) running = e;
    else if (e != running) return encodingMixed;
  }
  return running;
}

// Ids are compared by address, so two equal records held separately do not count as common.
MediaIdRec* MediaObj::commonId() const {
  MediaIdRec* running = nullptr;
  for (unsigned i = 0; i < getNumTracks(); ++i) {
    MediaTrackDesc const* t = getTrack(i);
    MediaIdRec* id = t ? t->commonId() : nullptr;
    if (!running) running = id;
    else if (id != running) return nullptr;
  }
  return running;
}

bool MediaObj::canReceive(MediaObj const& source, MediaEncodingType& encoding) {
  encoding = encodingUnknown;
  unsigned si = 0;
  for (MediaTrackEnum e = source.getNext(static_cast<MediaTrackEnum>(0), si);
       static_cast<uint32_t>(e) != 0xFFFFFFFFu; e = source.getNext(e, si)) {
    // Tracks are paired by enum, so the second audio track of the source needs a second audio
    // track here. This is tested before the clips, so even an empty source track needs its
    // counterpart.
    unsigned ti = getTrackIndex(e);
    if (ti == 0xFFFFFFFFu) return false;
    MediaTrackDesc const* from = source.getTrack(si);
    if (!from || from->getNumClips() == 0) continue;
    MediaTrackDesc const* to = getTrack(ti);
    if (!to || to->getNumClips() == 0) return false;
    // The incoming samples would follow this movie's last clip, so that clip is tested against the
    // first clip of the source.
    MediaClipDesc const* last = to->getClip(to->getNumClips() - 1);
    MediaClipDesc const* first = from->getClip(0);
    if (!last || !first || !last->canReceive(*first)) return false;
    MediaEncodingType fe = from->getEncoding();
    // Source tracks with differing encodings report mixed, and mixed then stays. When the function
    // returns false, the value covers only the tracks compared so far.
    if (encoding == encodingUnknown) encoding = fe;
    else if (fe != encoding) encoding = encodingMixed;
  }
  return true;
}

void MediaObj::computeSyncAdjustments() {
  if (!isVexmarMovie()) return;
  SwVersion layer = getMediaLayerVersion();
  // A movie whose layer version is not valid is treated like one older than 5.4.0.0.
  if (!(layer.isNotValid() || layer < SwVersion(5, 4, 0, 0))) return;
  // -1 means none found. If several tracks qualify, the last of each sort is kept.
  int vbi = -1;
  int anc = -1;
  bool mpeg = false;
  for (unsigned i = 0; i < getNumTracks(); ++i) {
    MediaTrackDesc const* t = getTrack(i);
    MediaEncodingType e = t ? t->getEncoding() : encodingUnknown;
    if (e == encodingVbi || e == encodingS436mVbi) vbi = static_cast<int>(i);
    else if (e == encodingS436mAnc) anc = static_cast<int>(i);
    else if (e == encodingMpeg) mpeg = true;
  }
  // The tracks may come in any order, so the MPEG test has to wait until all of them have been
  // seen.
  if (!mpeg) return;
  if (vbi >= 0) getTrack(static_cast<unsigned>(vbi))->setSyncAdjustment(1);
  if (anc >= 0) getTrack(static_cast<unsigned>(anc))->setSyncAdjustment(1);
}

unsigned long long MediaObj::getSyncAdjustedFrame(unsigned long long frame, unsigned trackIndex) const {
  MediaTrackDesc const* t = trackIndex < getNumTracks() ? getTrack(trackIndex) : nullptr;
  // Widening through the signed type lets a negative adjustment subtract by wrapping: frame 10
  // becomes 11 with an adjustment of 1 and 9 with -1. An index without a track leaves the frame
  // unchanged.
  return t ? frame + static_cast<unsigned long long>(static_cast<long long>(t->getSyncAdjustment())) : frame;
}
