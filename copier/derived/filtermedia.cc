/*
 * Presents the samples of other movies as a media object that holds tracks and clips but records
 * nothing itself. A read enters the object, which picks the track by the sample's track index and
 * passes the request on. Track lengths are brought up to date when the description is asked for,
 * under one flag that keeps the update from entering itself. Calls that would write, record or
 * open a file are refused with a result that names the refusing function. A static registration
 * ties the type to fileTypeFilter.
 */
#include "copier/derived/filtermedia.h"

#include "bufferio/fsfileio.h"
#include "media/mediacoreerror.h"
#include "media/mediaregistrarutil.h"
#include "mediarecords.h"

namespace {

// The result is a warning, unlike the error notRecorded gives; function and line travel with it,
// so a refusal can be traced to its method.
OpResult filterNote(OpSubsystem subsystem, int code, char const* function, unsigned line) {
  return OpResult(OpResult::WarningType, code, subsystem, OpCodeLocation("filtermedia", function, line));
}

OpResult coreInternal(char const* function, unsigned line) {
  return filterNote(MediaCoreOpSubsystem::getId(), MediaCoreOpSubsystem::internalError, function, line);
}

// A filter shows other movies' samples; it records none of its own.
OpResult notRecorded(char const* function, unsigned line) {
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, MediaCoreOpSubsystem::getId(),
                  OpCodeLocation("filtermedia", function, line),
                  "a filter track shows the samples of its inputs and records none: write to a movie instead");
}

}  // namespace

// ---- The error subsystem ----

FilterOpSubsystem filterOpSubsystem;

FilterOpSubsystem::FilterOpSubsystem() : decl_("MediaFilter", &FilterOpSubsystem::getErrorName) {}

char const* FilterOpSubsystem::getErrorName(int code) {
  return code == internalError ? "internal error" : OpSubsystemDecl::getUnknownErrorName(code);
}

// ---- FilterMediaObj ----

FilterMediaObj::FilterMediaObj(OpenAsWriter)
    : MediaObj(0, cacheRef),
      desc_(*this, fileTypeNull, 2997, true, encodingUnknown, videoRateUnknown, 0),
      userData_(UserDataEnum::simpleStreamType) {
  allocMediaId("<virtual>");
}

FilterMediaObj::~FilterMediaObj() {}

// The lengths are current as of this call; a reference kept from earlier sees later changes only
// after another getDesc or updateLength.
MediaMovieDesc& FilterMediaObj::getDesc() {
  // A track that takes a new length tells the description through here:
  // that call gets the description as it is.
  if (!updatingLength_) updateLength(false);
  return desc_;
}

// The cast is needed because a const caller sets off the length update too, and that may change
// desc_ and the tracks.
MediaMovieDesc const& FilterMediaObj::getDesc() const { return const_cast<FilterMediaObj*>(this)->getDesc(); }

unsigned FilterMediaObj::getNumTracks() const { return static_cast<unsigned>(tracks_.size()); }

// Null for an index past the end; the read methods turn that into an internal error note instead
// of following it.
FilterMediaTrackDesc* FilterMediaObj::filterTrack(unsigned index) const {
  return index < tracks_.size() ? tracks_[index].get() : nullptr;
}

MediaTrackDesc const* FilterMediaObj::getTrack(unsigned index) const { return filterTrack(index); }

MediaTrackDesc* FilterMediaObj::getTrack(unsigned index) { return filterTrack(index); }

// The list takes over the pointer, so the caller must not delete it. The place in the list is the
// index that getTrack and the reads use, so the order of adding matters.
FilterMediaTrackDesc* FilterMediaObj::addTrack(FilterMediaTrackDesc* track) {
  tracks_.emplace_back(track);
  return track;
}

UserDataSet* FilterMediaObj::getUserDataMovie(bool) { return &userData_; }

unsigned long long FilterMediaObj::getVersion() const { return FsFileIO::getVersion(getPathId()); }

bool FilterMediaObj::updateLength(bool force) {
  // A nested call, made while a track or desc_ is being updated, returns at once and reports no
  // change. Without this, an update that asks for the description would start itself again.
  if (updatingLength_) return false;
  updatingLength_ = true;
  bool changed = false;
  for (auto& track : tracks_) {
    // Only tracks that report a change are passed to desc_, in list order.
    if (!track->updateLength(force)) continue;
    desc_.setLength(*track);
    changed = true;
  }
  updatingLength_ = false;
  return changed;
}

// Shares updatingLength_ with the update of all tracks, so neither can start inside the other.
bool FilterMediaObj::updateLength(FilterMediaTrackDesc& track, bool force) {
  if (updatingLength_) return false;
  updatingLength_ = true;
  bool const changed = track.updateLength(force);
  if (changed) desc_.setLength(track);
  updatingLength_ = false;
  return changed;
}

MediaClipDesc* FilterMediaObj::findSlave(MediaClipDesc* clip) {
  // The first track with an answer ends the search; null means that no track has one.
  for (auto& track : tracks_)
    if (MediaClipDesc* slave = track->findSlave(clip)) return slave;
  return nullptr;
}

OpResult FilterMediaObj::vaRead(MediaReadReq const& request) const {
  FilterMediaTrackDesc const* track = filterTrack(request.sample.track);
  return track ? track->vaRead(request) : coreInternal("FilterMediaObj::vaRead", __LINE__);
}

OpResult FilterMediaObj::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  FilterMediaTrackDesc const* track = filterTrack(sample.track);
  return track ? track->vsRead(sample, buffer) : coreInternal("FilterMediaObj::vsRead", __LINE__);
}

OpResult FilterMediaObj::vaWrite(MediaSampleInMovie const&, vendrix_OBUF* buffer) {
  // A write owns its buffer in every case.
  if (buffer) obufFree(buffer);
  return coreInternal("FilterMediaObj::vaWrite", __LINE__);
}

OpResult FilterMediaObj::vsWrite(MediaSampleInMovie const&, MediaIoBuf const&) {
  return coreInternal("FilterMediaObj::vsWrite", __LINE__);
}

OpResult FilterMediaObj::close(MediaIdRec* id, MediaAgent agent) const {
  OpResult result;
  for (auto const& track : tracks_) {
    // Every track is closed even after one fails. Of several failures the last is returned.
    OpResult r = track->close(id, agent);
    if (r.failure()) result = r;
  }
  return result;
}

MediaObj* FilterMediaObj::openReader(AutoRefPtr<BasicFileIO>, OpResult& result) {
  result = coreInternal("FilterMediaObj::openReader", __LINE__);
  return nullptr;
}

MediaObj* FilterMediaObj::openFileWriter(char const*, OpResult& result, MediaContainment, MediaFileType, bool,
                                         BasicIOTypes::SizeAdvice, char const*) {
  result = filterNote(filterOpSubsystem, FilterOpSubsystem::noFileWriter, "FilterMediaObj::openFileWriter", __LINE__);
  return nullptr;
}

// ---- FilterMediaTrackDesc ----

FilterMediaTrackDesc::FilterMediaTrackDesc(unsigned index)
    : index_(index), userData_(UserDataEnum::simpleStreamType) {}

FilterMediaTrackDesc::~FilterMediaTrackDesc() {}

unsigned FilterMediaTrackDesc::getNumClips() const { return static_cast<unsigned>(clips_.size()); }

MediaClipDesc* FilterMediaTrackDesc::getClip(unsigned index) {
  return index < clips_.size() ? clips_[index].get() : nullptr;
}

// The cast only reuses the bounds check of the other overload; nothing is modified.
MediaClipDesc const* FilterMediaTrackDesc::getClip(unsigned index) const {
  return const_cast<FilterMediaTrackDesc*>(this)->getClip(index);
}

// The track takes over the clip; the pointer is handed back so that the caller can go on using it.
FilterMediaClipDesc* FilterMediaTrackDesc::addClip(FilterMediaClipDesc* clip) {
  clips_.emplace_back(clip);
  return clip;
}

FixedPoint<16u> FilterMediaTrackDesc::getMaxLength() const {
  // The largest whole number of 24ths below 0xFFFFFFFF / 48012, in 24ths.
  FixedPoint<16u> const units = FixedPoint<16u>(0xFFFFFFFFu) / FixedPoint<16u>(48012u) * FixedPoint<16u>(24u);
  // The quotient is about 89456.12, and 24 times that about 2146946.9. Without the fraction,
  // 2146946 / 24 gives 89456 and 2/24.
  return FixedPoint<16u>(units.uint32Value()) / FixedPoint<16u>(24u);
}

MediaClipDesc* FilterMediaTrackDesc::createClip(MediaClipParam const&, OpResult& result) {
  result = filterNote(filterOpSubsystem, FilterOpSubsystem::internalError, "FilterMediaTrackDesc::createClip",
                      __LINE__);
  return nullptr;
}

OpResult FilterMediaTrackDesc::setParam(MediaTrackDesc const& other) {
  // A copy is applied, so the source stays unchanged while the base class takes the parameters
  // over.
  MediaClipParam param = other.getParam();
  return MediaTrackDesc::setParam(param);
}

OpResult FilterMediaTrackDesc::setParam(MediaClipParam const& param) { return MediaTrackDesc::setParam(param); }

bool FilterMediaTrackDesc::addSamples(MediaRecordReq const&, MediaSampleInMovie&, OpResult& result) {
  result = notRecorded("FilterMediaTrackDesc::addSamples", __LINE__);
  return false;
}

// ---- FilterMediaClipDesc ----

FilterMediaClipDesc::FilterMediaClipDesc(MediaOffsetLookup* lookup, unsigned index)
    : MediaClipDesc(containmentEmbedded), lookup_(lookup), index_(index) {}

FilterMediaClipDesc::~FilterMediaClipDesc() {
  // The constructor adds no reference to the lookup, so the one the caller passed in is given up
  // here. A clip may have no lookup.
  if (lookup_) lookup_->release();
}

OpResult FilterMediaClipDesc::setParam(MediaClipParam const& param) { return MediaClipDesc::setParam(param); }

bool FilterMediaClipDesc::getInOut(unsigned& in, unsigned& out) const {
  in = inPoint_;
  // The length 0xFFFFFFFF is passed on as the out point, because added to an in point of 10 it
  // would be cut to 9 by the cast. Otherwise in 100 and length 50 give out 150, one past the last
  // sample.
  unsigned long long const length = getLength();
  out = length == 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(inPoint_ + length);
  return true;
}

// Both init calls refuse and leave the parameters they are given untouched.
bool FilterMediaClipDesc::initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }

bool FilterMediaClipDesc::initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned,
                                    unsigned) {
  return false;
}

// ---- FilterMediaLookup ----

FilterMediaLookup::FilterMediaLookup(MediaOffsetLookup const* front)
    : MediaOffsetLookup(front ? front->getSummary() : MediaOffsetSummary()) {}

FilterMediaLookup::~FilterMediaLookup() {}

// The summary comes from the front lookup at construction, or is a default one when that is null;
// this call refuses to replace it.
OpResult FilterMediaLookup::update(MediaOffsetSummary const&) { return coreInternal("FilterMediaLookup::update", __LINE__); }

bool FilterMediaLookup::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  result = notRecorded("FilterMediaLookup::addSamples", __LINE__);
  return false;
}

// ---- Registration ----

namespace {

// The constructor runs during static initialization, so no explicit call is needed to register the
// type.
MediaFormatRegistration<FilterMediaObj, FilterMediaClipDesc> const filterMediaFileInit(fileTypeFilter, 1, 0);

}  // namespace

// Empty on purpose: a reference to it from elsewhere makes the linker take this object file out of
// a static library, and the registration above comes along.
void forceLinkFilterMediaObj() {}
