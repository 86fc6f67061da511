// The GXF media object: registration, opening, the reader's construction
// with its file watch for a growing file, track assembly, select points,
// the start timecode, the frame-length refresh, and the framework
// operations a read-only movie refuses.
#include "gxf/media/gxfmediaobj.h"

#include "bufferio/fsfileio.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "gxf/media/gxfclip.h"
#include "gxf/media/gxftrack.h"
#include "media/mediaobjimpl.h"
#include "media/mediaregistrarutil.h"
#include "media/mediacoreerror.h"
#include "media/mediaregistrar.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "media/readcompletionthread.h"

using namespace GxfTypes;

// Cache blocks granted for each distinct track type: calcWrapperCacheBlocks multiplies its count
// of types by this value.
DebuggerOn gxfCacheScale("gxfCacheScale", 7, DebuggerTypes::Init());
// Factor that getPlayoutIopExtra applies to the stream's number of track types.
DebuggerOn gxfIopScale("gxfIopScale", 7, DebuggerTypes::Init());

// File watching goes through these three pointers, so another implementation can be put in place
// without touching watchGrowingFile, fileCloseForWriteCb or the destructor.
int (*GxfMediaObj::addFileWatch)(OsPathId const&, BridgeHookVoid<bool> const*) = &BasicFileIO::addCb;
bool (*GxfMediaObj::removeFileWatch)(OsPathId const&, BridgeHookVoid<bool> const*) = &BasicFileIO::removeCb;
void (*GxfMediaObj::forceFileChange)(OsPathId const&) = &BasicFileIO::forceFileChangeCb;

namespace gxfmediaobj_detail {

// Scoped hold of the object's lock. Operations that hold it call others that take it again, as
// setSelectIn does with setSelectInOut, so the lock must allow its holder to enter a second time.
typedef VexmarPosix::ScopeLock<GxfMediaObj::Lock> ObjHold;

char const* const kStyles[] = {"generic"};

// The mediaObjDbg bit of cache sizing messages.
constexpr unsigned kMediaCacheBit = 16;

// Media types whose tracks are offered only through the start timecode.
bool isTimecodeTrack(TrackMediaType t) { return t == tmtTimecode525 || t == tmtTimecode625 || t == tmtTimecodeHd; }

OpResult objNote(OpResult::Type type, int code, OpCodeLocation const& where, char const* text = nullptr) {
  return gxfMediaNote(type, code, where, text);
}
OpResult objNotImplemented(OpCodeLocation const& where) {
  return objNote(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, where);
}
// Used by operations that would change the movie. It answers with a GXF code through gxfError,
// while objNotImplemented answers with a media framework code, so callers can tell a refusal from
// a missing operation.
OpResult objNoModifications(OpCodeLocation const& where) {
  return gxfError(GxfOpSubsystem::noModifications, where);
}

// The registration: reader and writer for file type 4 at priority 0, the
// writer with the style list and a count of 0.
MediaFormatRegistration<GxfMediaObj, GxfClipDesc> const gxfObjFileInit(fileTypeGxf, 0, 0);

}  // namespace gxfmediaobj_detail

using namespace gxfmediaobj_detail;

// Empty on purpose: a reference to it from another unit makes the linker keep this object file in
// a static link, and with it the static registration object above, which nothing else names.
void forceLinkGxfMediaObj() {}

// ---- Description and properties ----------------------------------------------

GxfMediaMovieDesc::GxfMediaMovieDesc(GxfMediaObj& obj)
    : PrivMovieDesc<GxfMediaObj>(obj, fileTypeGxf, 1000, true, encodingUnknown, videoRateUnknown, 0), obj_(obj) {}
GxfMediaMovieDesc::~GxfMediaMovieDesc() = default;
OpResult GxfMediaMovieDesc::setSelectIn(unsigned long long in) { return obj_.setSelectIn(in); }
OpResult GxfMediaMovieDesc::setSelectOut(unsigned long long out) { return obj_.setSelectOut(out); }

GxfMovieProperties::~GxfMovieProperties() = default;
UserDataSet* GxfMovieProperties::getUserData(bool create) { return obj_.getUserDataMovie(create); }
UserDataSet const* GxfMovieProperties::getUserData() const {
  // Inside a const method obj_ is still a reference to a non-const object; the cast selects the
  // const getUserDataMovie, which takes no create flag.
  return static_cast<GxfMediaObj const&>(obj_).getUserDataMovie();
}
// The properties have no lock of their own: holding this one holds the whole media object.
VexmarPosix::JMultiLock<VexmarPosix::JMutex>& GxfMovieProperties::getLok() const { return obj_.getLok(); }

// ---- Opening ---------------------------------------------------------------

char const* const* GxfMediaObj::getStyles() { return kStyles; }

// Takes a file that must be read only and not a directory, builds the GxfIo, the stream and then
// the object on it, and assembles the tracks. Each failure returns null with the reason in result,
// and failures from the stream or the assembly get the path in front.
MediaObj* GxfMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  if (!file.get()) {
    result = objNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "no file");
    return nullptr;
  }
  char const* path = file->getPath() ? file->getPath() : "?";
  if (file->getType() == BasicIOTypes::directoryType) {
    result = objNote(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, GXF_WHERE, path);
    return nullptr;
  }
  if (file->getMode() != BasicIOTypes::ro) {
    result = gxfError(GxfOpSubsystem::noModifications, GXF_WHERE, path);
    return nullptr;
  }
  file->advise(BasicIOTypes::noCacheFill);
  // Taken before the stream is read, so a version change that happens during opening still differs
  // from this value when watchGrowingFile or getFrameLength compares later.
  unsigned long long version = file->getVersion();
  file->seek(0, BasicIOTypes::atPoint);
  file->advise(BasicIOTypes::lgStripe);
  file->open();
  // A count of 0 is left alone; any other count grows by two blocks.
  if (unsigned n = file->getCacheBlockCount()) file->setCacheBlockCount(n + 2);
  AutoRefPtr<GxfIo> io(new GxfIo(file));
  OpResult res;
  AutoRefPtr<GxfStream> stream = io->openStream(MediaAgent(), res);
  if (!stream.get() || res.failure()) {
    // A null stream with a successful result would give the caller a null object and no reason, so
    // an error is made here.
    if (res.success()) res = gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "no stream");
    res.prefixNote(FormatStr("%s: ", path).get());
    result = res;
    return nullptr;
  }
  res.discard();
  GxfMediaObj* obj = new GxfMediaObj(stream, version, OpenAsReader());
  OpResult assembled = obj->assembleTracks();
  if (assembled.failure()) {
    assembled.prefixNote(FormatStr("%s: ", path).get());
    result = assembled;
    // Both references go: the caller's and the one meant for the cache.
    obj->release();
    obj->release();
    return nullptr;
  }
  // User data that cannot be copied does not stop the movie from opening.
  obj->collectUserData().discard();
  // Comes after assembleTracks because clips register for duration updates only once they have
  // joined their tracks; run earlier, the update would miss them.
  stream->updateDurationSlow();
  // From here on setSelectIn and setSelectOut answer fileNotWritable. updateMarkInOut has already
  // stored the file's own marks directly in the description.
  obj->desc_.setWritable(false);
  result = OpResult();
  return obj;
}

MediaObj* GxfMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType, bool,
                                      BasicIOTypes::SizeAdvice, char const*) {
  result = objNote(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, GXF_WHERE, path ? path : "?");
  return nullptr;
}

MediaObj* GxfMediaObj::openMemWriter(MediaFileType, OpResult&) { return new GxfMediaObj(OpenAsWriter()); }

// ---- Construction ------------------------------------------------------------

GxfMediaObj::GxfMediaObj(AutoRefPtr<GxfStream> stream, unsigned long long version, OpenAsReader)
    : MediaObj(version, cacheRef), versionAtOpen_(version), lastVersionCheck_(Clock::nowRelative()),
      stream_(stream) {
  // Must come before the hook is set and the file is fetched: fileForAgent and the code below both
  // size the file's cache from cacheBlocks_.
  calcWrapperCacheBlocks();
  stream_->setFpHook(&fileForAgentAnchor_);
  AutoRefPtr<BasicFileIO> file = stream_->getFp();
  if (file.get()) {
    file->setCacheBlockCount(cacheBlocks_);
    allocMediaId(file);
    // Only a stream without its end marker can still be growing, so a finished file gets no watch.
    if (!stream_->hasEndOfStream()) watchGrowingFile(*file);
  }
}

// The stream needs a file object to sit on, so it gets one with a null path. Unlike the writer
// with a path, this one sets no file hook and allocates no media id.
GxfMediaObj::GxfMediaObj(OpenAsWriter) : MediaObj(0, cacheRef) {
  AutoRefPtr<BasicFileIO> file(new FsFileIO("Gxf mem writer", static_cast<char const*>(nullptr), BasicIOTypes::rw));
  AutoRefPtr<GxfIo> io(new GxfIo(file));
  stream_ = AutoRefPtr<GxfStream>(new GxfStream(io, EncodeStream()));
}

GxfMediaObj::GxfMediaObj(char const* path, OpenAsWriter) : MediaObj(0, cacheRef) {
  AutoRefPtr<GxfIo> io(new GxfIo(path, BasicIOTypes::rw));
  stream_ = AutoRefPtr<GxfStream>(new GxfStream(io, EncodeStream()));
  stream_->setFpHook(&fileForAgentAnchor_);
  allocMediaId(path);
}

void GxfMediaObj::watchGrowingFile(BasicFileIO& file) {
  // An answer of 1 leaves noticePending_ set, which later tells the destructor that a hook has to
  // be removed.
  switch (addFileWatch(file.getPathId(), &closeForWriteAnchor_)) {
    case 1: noticePending_ = true; break;
    case 2:
      if (file.getVersion() != versionAtOpen_) {
        // fileCloseForWriteCb does nothing unless the flag is set, so it is raised just for this
        // call. The call clears it again, and the destructor then has no watch to remove.
        noticePending_ = true;
        fileCloseForWriteCb();
      }
      break;
    case 3:
      // Construction goes on without a watch: while the stream is incomplete, getFrameLength
      // compares file versions by itself.
      objNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE,
                FormatStr("failed to get a file watch for %s\n", pathText()).get());
      break;
    default: break;
  }
}

GxfMediaObj::~GxfMediaObj() {
  if (noticePending_) {
    noticePending_ = false;
    OsPathId id = getPathId();
    // The watch is removed by path id. When the object has none, the id is taken from a file
    // fetched for this purpose; if that fails too, removal is tried with the empty id.
    if (id == OsPathId()) {
      OpResult r;
      AutoRefPtr<BasicFileIO> file = getFp(r, getMediaId(0), MediaAgent());
      r.discard();
      if (file.get()) id = file->getPathId();
    }
    // The anchor is a member of this object, so the hook must be gone before the members are
    // destroyed, or a later notice would call into freed memory.
    removeFileWatch(id, &closeForWriteAnchor_);
  }
  // The clips' lookups and duration hooks reach into the stream: they go
  // first, and the stream no longer asks this object for files.
  for (GxfTrackDesc* t : tracks_) delete t;
  tracks_.clear();
  // The stream is reference counted and may outlive this object, so a hook left in place would
  // point to a destroyed anchor.
  if (stream_.get()) stream_->setFpHook(nullptr);
}

// Gives messages something to print even when there is no stream.
char const* GxfMediaObj::pathText() const {
  if (stream_.get()) return stream_->getPath();
  return "?";
}

// Callers divide by this value, so a missing stream or a count of 0 becomes 1.
unsigned GxfMediaObj::perPacket() const {
  unsigned p = stream_.get() ? stream_->getFieldsPerVideoPkt() : 0;
  return p ? p : 1;
}

// ---- Cache and file hooks ----------------------------------------------------

void GxfMediaObj::calcWrapperCacheBlocks() {
  // One flag for each track type from 0 to 4; a type counts once however many tracks have it, and
  // higher types count nothing. Tracks of types 1, 1, 3 and 7 give n = 2, and with a scale of 3
  // that makes 6 blocks.
  bool seen[5] = {false, false, false, false, false};
  unsigned n = 0;
  TrackDetails const& details = stream_->getTrackDetail();
  for (unsigned i = 0; i < details.size(); ++i) {
    unsigned type = details[i].trackType;
    if (type < 5 && !seen[type]) {
      seen[type] = true;
      ++n;
    }
  }
  cacheBlocks_ = n * gxfCacheScale.get();
}

bool GxfMediaObj::fileCloseForWriteCb() {
  // Works once for each time the flag is raised: a second notice finds it clear and just answers
  // true.
  if (noticePending_) {
    forceFileChange(getPathId());
    noticePending_ = false;
  }
  return true;
}

bool GxfMediaObj::readCb(BasicIOTypes::ReadNotify const& notify) {
  ReadCompletionThread& service = ReadCompletionThread::getRef();
  // The tag that comes back with the read is the handle the completion service knows its request
  // by. It is const in the notice, but the service takes it non-const.
  void* handle = const_cast<void*>(notify.tag);
  if (notify.error != 0) return service.failRequest(handle, notify.error);
  // The request carries the buffer: it is queued before the buffer goes.
  bool queued = service.queueRequest(handle);
  obufFree(notify.obuf);
  return queued;
}

// The stream's hook for getting a file on behalf of an agent. It leaves an open file in the
// request, with its cache sized for this movie, or answers false when no file can be had or
// opened.
bool GxfMediaObj::fileForAgent(FileForAgent& request) {
  OpResult result;
  request.file = getFp(result, getMediaId(0), request.agent);
  BasicFileIO* file = request.file.get();
  if (!file) {
    result.deliverNote(false);
    return false;
  }
  result.discard();
  if (!file->isOpen() && !file->open()) {
    logIfFalse(false, "fileForAgent", "gxfmediaobj", __LINE__);
    return false;
  }
  unsigned old = file->getCacheBlockCount();
  // The cache is resized only when the count differs and is not below the file's own minimum: with
  // a minimum of 8 and cacheBlocks_ of 6, the old count stays.
  if (old != cacheBlocks_ && file->getMinCacheBlocks() <= cacheBlocks_) {
    file->setCacheBlockCount(cacheBlocks_);
    if (mediaObjDbg.on(kMediaCacheBit))
      debugMsg("%s: change %s fd cache for %s obj from %d to %d blocks\n", pathText(),
               file->getMode() == BasicIOTypes::ro ? "ro" : "rw", desc_.recording ? "record" : "play", old,
               cacheBlocks_);
  }
  return true;
}

// ---- Assembly ----------------------------------------------------------------

OpResult GxfMediaObj::assembleTracks() {
  if (!stream_.get()) return objNotImplemented(GXF_WHERE);
  AutoRefPtr<MapPacket> map = stream_->getMapPacket();
  if (!map.get())
    return objNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE,
                     FormatStr("%s: no map packet", pathText()).get());
  FixedPoint<16u> rate(map->getTracks().getRealFrameRate());
  MapPacket::Tracks const& mapTracks = map->getTracks();
  // A file of sound alone, as some writers make it: its timecode track has
  // no media type and no frame rate, the material spans no field and every
  // sound packet says field 0, so no sample can be placed by its field.
  for (unsigned i = 0; i < mapTracks.size(); ++i) {
    if (mapTracks[i].getMediaType() != 0) continue;
    bool video = false;
    // The search covers the whole map, so its answer is the same whichever track led here. The
    // first track without a media type therefore decides: with video the check ends, without it
    // the file is refused.
    for (unsigned j = 0; j < mapTracks.size(); ++j) video |= getTrackType(mapTracks[j].getMediaType()) == trackVideo;
    if (video) break;
    return objNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, GXF_WHERE,
                   FormatStr("%s: sound without video: track %d (its timecode track) has no media type and the "
                             "material no field timeline to place the sound by",
                             pathText(), static_cast<int>(i))
                       .get());
  }
  for (unsigned i = 0; i < mapTracks.size(); ++i) {
    MapPacket::Track const& mt = mapTracks[i];
    if (isTimecodeTrack(mt.getMediaType())) continue;
    // The index is the position in tracks_, not in the map, since skipped tracks leave no gap.
    // With video, timecode and sound in the map, the sound is map track 2 but gets index 1 here.
    GxfTrackDesc* track = new GxfTrackDesc(static_cast<unsigned>(tracks_.size()), *this, mt);
    OpResult r;
    if (track->assembleTrack(rate, map->getMaterial(), mt, r)) {
      tracks_.push_back(track);
      continue;
    }
    // This track never reached tracks_, so the destructor would not delete it.
    delete track;
    // With error debugging on, a track that cannot be assembled is reported and left out;
    // otherwise it ends the assembly. Tracks already in tracks_ stay there for the destructor to
    // delete.
    if (gxfDebug.on(debugErrors)) {
      r.deliverNote(false);
      continue;
    }
    return r;
  }
  for (GxfTrackDesc* t : tracks_) {
    OpResult r;
    // A second pass, so that tracks_ is complete before any track finishes its assembly.
    if (!t->assemblyDone(rate, r)) return r;
  }
  unsigned long long longest = 0;
  for (GxfTrackDesc* t : tracks_) {
    // The movie is as long as its longest track: lengths of 4800 and 5000 give 5000, which a time
    // scale of 1000 prints as 5.00sec.
    if (t->getLength() <= longest) continue;
    longest = t->getLength();
    if (gxfDebug.on(debugDuration))
      debugMsg("%s: movie length=%.2fsec from track %d\n", pathText(),
               static_cast<double>(longest) / desc_.timeScale, t->indexOf());
  }
  // Stored atomically so that a thread reading the length without the object's lock gets a whole
  // value. The maximum below is only ever raised here, never lowered.
  __atomic_store_n(&desc_.length, longest, __ATOMIC_RELEASE);
  if (longest > desc_.maxLength) __atomic_store_n(&desc_.maxLength, longest, __ATOMIC_RELEASE);
  desc_.creationTime = convertGxfTimeToPosixTime(static_cast<long long>(stream_->getCreateTime()));
  desc_.modificationTime = convertGxfTimeToPosixTime(static_cast<long long>(stream_->getModTime()));
  updateMarkInOut();
  return OpResult();
}

OpResult GxfMediaObj::collectUserData() {
  ObjHold hold(getLok());
  OpResult r = userData_.copyFromStream(*stream_);
  // Stops at the first track that fails; what was copied before it is kept.
  for (unsigned i = 0; r.success() && i < tracks_.size(); ++i) r = tracks_[i]->copyUserDataFromStream(*stream_);
  if (r.failure()) r.prefixNote(FormatStr("%s: ", pathText()).get());
  return r;
}

OpResult GxfMediaObj::copyUserDataToStream() {
  ObjHold hold(getLok());
  AutoRefPtr<UmfPacket> umf = stream_->getUmfPacket();
  if (!umf.get()) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "missing umf");
  // Without XML there is nothing to write back, and that counts as success.
  if (!umf->hasXml()) return OpResult();
  OpResult r = userData_.copyToStream(*stream_);
  if (r.failure()) return r;
  for (GxfTrackDesc* t : tracks_) {
    r = t->copyUserDataToStream(*stream_);
    if (r.failure()) return r;
  }
  // Dropped only after the movie and every track have been copied, so a failure on the way leaves
  // the XML in place.
  umf->discardXml();
  return OpResult();
}

// ---- Select points -----------------------------------------------------------

void GxfMediaObj::updateMarkInOut(unsigned, unsigned) {
  ObjHold hold(getLok());
  unsigned p = perPacket();
  unsigned b = stream_->getInField();
  FixedPoint<16u> r = stream_->getRealFrameRate();
  // The rate is a divisor below, so one that is not above 0 is replaced by 1.
  if (!(r > FixedPoint<16u>())) r = FixedPoint<16u>(1u);
  unsigned markIn = stream_->getMarkInField(), markOut = stream_->getMarkOutField();
  // A mark before the material's first field counts from that field.
  unsigned in = markIn > b ? (markIn - b) / p : 0;
  unsigned out = markOut > b ? (markOut - b) / p : 0;
  // Fields become frames and then milliseconds. With first field 10, two fields per packet and 25
  // frames per second, a mark at field 60 is frame 25 and gives 1000; field 61 gives the same, as
  // the division drops the odd field. The values are stored directly, since setSelectIn would
  // write them back to the stream.
  desc_.storeSelectIn((FixedPoint<16u>(in) / r * 1000u).round().uint64Value());
  desc_.storeSelectOut((FixedPoint<16u>(out) / r * 1000u).round().uint64Value());
}

OpResult GxfMediaObj::setSelectIn(unsigned long long t) {
  ObjHold hold(getLok());
  if (!desc_.writable) return objNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, GXF_WHERE);
  // The in point may equal the out point but must lie below the length, while setSelectOut also
  // accepts the length itself. In a movie of 5000, the highest in point is 4999 and the highest
  // out point 5000.
  if (desc_.getSelectOut() < t || t >= desc_.getLength())
    return objNote(OpResult::WarningType, MediaCoreOpSubsystem::outOfRange, GXF_WHERE);
  if (t == desc_.getSelectIn()) return OpResult();
  OpResult r = setSelectInOut(markIn, t, MediaAgent());
  // Stored only after the stream has accepted the mark, so the description and the stream keep the
  // same value.
  if (r.success()) desc_.storeSelectIn(t);
  return r;
}

OpResult GxfMediaObj::setSelectOut(unsigned long long t) {
  ObjHold hold(getLok());
  if (!desc_.writable) return objNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, GXF_WHERE);
  if (t < desc_.getSelectIn() || t > desc_.getLength())
    return objNote(OpResult::WarningType, MediaCoreOpSubsystem::outOfRange, GXF_WHERE);
  // An unchanged point returns before the stream is touched.
  if (t == desc_.getSelectOut()) return OpResult();
  OpResult r = setSelectInOut(markOut, t, MediaAgent());
  if (r.success()) desc_.storeSelectOut(t);
  return r;
}

OpResult GxfMediaObj::setSelectInOut(Mark mark, unsigned long long t, MediaAgent agent) {
  ObjHold hold(getLok());
  FixedPoint<16u> r = stream_->getRealFrameRate();
  // The reverse of updateMarkInOut: at 25 frames per second 1000 ms is frame 25, and with two
  // fields per packet and first field 10 that is field 60. The rounding matters because a value
  // such as 0.04 has no exact binary form: 40 ms must still become frame 1, not 0.
  unsigned frames = (FixedPoint<16u>(t) / 1000u * r).round().uintValue();
  unsigned field = perPacket() * frames + stream_->getInField();
  switch (mark) {
    case markIn: return stream_->setMarkInField(field, agent);
    case markOut: return stream_->setMarkOutField(field, agent);
  }
  // Reached only with a value that is neither of the two marks.
  return objNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, GXF_WHERE, "unknown mark");
}

// ---- Stream views for the tracks ------------------------------------------------

unsigned GxfMediaObj::getGxfPrechargeInFields(unsigned track, unsigned clip) const {
  ObjHold hold(getLok());
  return stream_->getPrecharge(track, clip);
}

unsigned GxfMediaObj::getGxfFieldsPerVideoPkt() const {
  ObjHold hold(getLok());
  return stream_->getFieldsPerVideoPkt();
}

unsigned GxfMediaObj::getGxfDurationInFrames(unsigned track, unsigned clip) const {
  ObjHold hold(getLok());
  // The stream counts in fields: 250 fields at two per packet are 125 frames, and an odd last
  // field is dropped.
  return stream_->getDuration(track, clip) / perPacket();
}

void GxfMediaObj::registerDurationUpdateCb(BridgeHook<DurationUpdateEvent const&, bool>* hook) {
  ObjHold hold(getLok());
  stream_->registerDurationUpdateCb(hook);
}

// ---- Framework operations ------------------------------------------------------

unsigned GxfMediaObj::getState() const {
  // While the stream is incomplete the movie is also marked as a live version, the same condition
  // under which getFrameLength looks for growth.
  if (stream_.get() && stream_->isIncomplete()) return shareableState | liveVersionState;
  return shareableState;
}

// The index is not checked here or in the overload below: it must be less than the number of
// tracks.
MediaTrackDesc const* GxfMediaObj::getTrack(unsigned index) const { return tracks_[index]; }
MediaTrackDesc* GxfMediaObj::getTrack(unsigned index) { return tracks_[index]; }

MediaTrackDesc* GxfMediaObj::createTrack(MediaClipParam const&, OpResult& result) {
  result = objNotImplemented(GXF_WHERE);
  return nullptr;
}

MediaTrackDesc* GxfMediaObj::createTrack(MediaTrackDesc const& source, OpResult& result) {
  ObjHold hold(getLok());
  // The index is the current track count, which is the place push_back gives the track, so
  // getTrack finds it under its own index.
  GxfTrackDesc* track = new GxfTrackDesc(static_cast<unsigned>(tracks_.size()), *this);
  result = track->setParam(source);
  if (result.failure()) result.prefixNote(FormatStr("%s: ", pathText()).get());
  tracks_.push_back(track);
  return track;
}

OpResult GxfMediaObj::close(MediaIdRec* id, MediaAgent agent) const {
  ObjHold hold(getLok());
  OpResult r = stream_->close(agent);
  if (r.failure()) r.prefixNote(FormatStr("%s: ", pathText()).get());
  // The base class closes even when the stream's close failed, and the result combines both.
  r &= MediaObj::close(id, agent);
  return r;
}

OpResult GxfMediaObj::rename(char const*, bool, NameHook*) { return objNoModifications(GXF_WHERE); }
OpResult GxfMediaObj::renameMediaId(MediaIdRec*, char const*) { return objNoModifications(GXF_WHERE); }
OpResult GxfMediaObj::reviewMediaName(DefaultMediaNamer&, NameReq&, std::string&) { return objNotImplemented(GXF_WHERE); }

void GxfMediaObj::getAllowedFileTypes(MediaDataType, std::vector<MediaFileType>&) const {
  objNotImplemented(GXF_WHERE);
}

unsigned GxfMediaObj::getPlayoutIopExtra() const {
  return stream_.get() ? stream_->getNumTrackTypes() * gxfIopScale.get() : 0;
}

OpResult GxfMediaObj::setRecording(bool) { return objNotImplemented(GXF_WHERE); }
OpResult GxfMediaObj::setTimecode(MediaTimecode const&) { return objNoModifications(GXF_WHERE); }
OpResult GxfMediaObj::setTimecode(MediaAgent, unsigned long long, MediaTimecode const&) {
  return objNoModifications(GXF_WHERE);
}

MediaTimecode GxfMediaObj::getTimecode() const {
  ObjHold hold(getLok());
  OpResult r;
  PerFrameTimecode tc = stream_->getStartTimecode(r);
  // A start timecode that cannot be read is reported here, and the caller gets a default timecode
  // instead of an error.
  if (r.failure()) {
    r.prefixNote(FormatStr("%s: ", pathText()).get());
    r.deliverNote(false);
    return MediaTimecode();
  }
  FrameRate fr = stream_->getFrameRateEnum();
  // At the two doubled rates, frame 12 comes out as 24, so the start frame is even there.
  unsigned frame = tc.frame();
  // At 50 and 59.94 Hz the timecode counts frames of the 25 and 29.97 Hz
  // timecode: the movie's frames are twice as many.
  if (fr == frameRate50 || fr == frameRate5994) frame *= 2;
  return MediaTimecode(tc.hour(), tc.minute(), tc.second(), frame, tc.isDropFrame(), tc.isColorFrame(),
                       FixedPoint<16u>(getRealFrameRate(fr)), tc.getUserbits());
}

unsigned long long GxfMediaObj::getFrameLength() const {
  {
    // The lock covers only this inner block and is released before the base class is asked for the
    // length.
    ObjHold hold(getLok());
    if (stream_.get() && stream_->isIncomplete()) {
      long long now = Clock::nowRelative();
      // Limits how often the file's version is fetched, since callers may ask for the length many
      // times.
      if (now - lastVersionCheck_ > 4) {
        unsigned long long version = getVersion();
        if (version != versionAtOpen_) {
          stream_->updateDurationSlow();
          // After the first refresh this holds the version last measured, no longer the one at
          // opening. It was read before the duration update, so a version change during that
          // update is still seen by a later check.
          versionAtOpen_ = version;
          lastVersionCheck_ = now;
        }
      }
    }
  }
  return MediaObj::getFrameLength();
}

OpResult GxfMediaObj::requestStyle(char const*, bool) { return objNotImplemented(GXF_WHERE); }
OpResult GxfMediaObj::generateUmid() { return objNotImplemented(GXF_WHERE); }
OpResult GxfMediaObj::setProxyUmid(MediaObj const&) { return objNotImplemented(GXF_WHERE); }

void* GxfMediaObj::getParseRoot() {
  objNotImplemented(GXF_WHERE);
  return nullptr;
}

OpResult GxfMediaObj::requestClipProperties(char const*) { return objNoModifications(GXF_WHERE); }

MediaRedZone GxfMediaObj::getRedZone(bool) const {
  objNotImplemented(GXF_WHERE);
  // Some zone has to be returned, so the answer names the whole file.
  return MediaRedZone(MediaRedZone::zoneWholeFile, 0);
}

bool GxfMediaObj::notifyLength(MediaTrackDesc&) {
  objNotImplemented(GXF_WHERE);
  return false;
}
