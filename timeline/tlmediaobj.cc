/*
 * Builds and tears down a timeline movie, answers media-object questions for it, translates its
 * media ids into its providers' and routes its reads. The methods share one members record and its
 * lock: state is looked up and references are taken under the lock, then providers are called with
 * it released. Questions to the providers go through getAllObj, or through providerOf when a media
 * id names one. An asynchronous read leaves through vaRead to an access segment; the provider's
 * completion returns through readCb, which answers the requester and gives the record back to the
 * pool.
 */
#include "timeline/tlmediaobj.h"

#include <cstring>

#include "bufferio/buffertypes.h"
#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "media/derivedmedia.h"
#include "mediaagent.h"
#include "mediarecords.h"
#include "timeline/tlclip.h"
#include "timeline/tlerrors.h"
#include "timeline/tlviews.h"

namespace Timeline {

namespace {

// Timeline media ids are numbers, never dereferenced.
MediaIdRec* idOfNumber(unsigned n) { return reinterpret_cast<MediaIdRec*>(static_cast<uintptr_t>(n)); }
// The reverse of idOfNumber. A null id comes back as 0, a number no map is given, because ids
// start at 1.
uintptr_t numberOfId(MediaIdRec* id) { return reinterpret_cast<uintptr_t>(id); }

// Free functions, because commonText takes a plain function pointer and a member function would
// not fit it.
char const* styleOf(MediaObj const& obj) { return obj.getStyle(); }
char const* umidOf(MediaObj const& obj) { return obj.getUmid(); }

}  // namespace

// Shared by the timelines of the whole process. The number a timeline draws becomes its serial and
// its name, so serial 7 logs as TL7.
AtomicCounter TlMediaObjMembers::s_serial(0);

// ---------------------------------------------------------------------------
// The descriptor.

TlMovieDesc::TlMovieDesc(TlMediaObj& obj)
    : PrivMovieDesc<TlMediaObj>(obj, fileTypeUnknown, 1, false, encodingUnknown, videoRateUnknown, 0) {}

TlMovieDesc::~TlMovieDesc() {}

OpResult TlMovieDesc::setSelectIn(unsigned long long in) {
  selectIn = in;
  return OpResult();
}

OpResult TlMovieDesc::setSelectOut(unsigned long long out) {
  selectOut = out;
  return OpResult();
}

// ---------------------------------------------------------------------------
// The members.

TlMediaObjMembers::TlMediaObjMembers(TlMediaObj& owner, Mode mode)
    : movie(owner),
      mode(mode),
      pool(new MrrPool),
      readCb(new ReadAnchor(owner, &TlMediaObj::readCb)),
      userData(new TlMovieUserData(owner)),
      properties(new TlMovieProperties(owner)),
      serial(static_cast<unsigned>(s_serial++)) {
  // The name goes into the log messages of this class, so it is set once here and tells timelines
  // apart for their whole life.
  name.format("TL%u", serial);
  movie.setWritable(true);
}

TlMediaObjMembers::~TlMediaObjMembers() {
  // Completions still on their way find the hook silent, and the pool
  // goes under the lock.
  readCb = nullptr;
  // The tracks go first: their segments release the providers.
  tracks.clear();
  // Held to the end of the body and released before the fields, the mutex among them, are
  // destroyed.
  VexmarPosix::ScopeLock<Lock> hold(mutex);
  if (pool->numActive() > 0) errorMsg("%s: %d active reads\n", getName(), static_cast<int>(pool->numActive()));
  // Records still active are freed along with their blocks, so the count has to be logged before
  // this line.
  pool = nullptr;
}

// Allocated on the first call and overwritten afterwards. Until then getMovieTc gives null, which
// is how getTimecode knows to ask a provider instead.
void TlMediaObjMembers::setMovieTc(MediaTimecode const& tc) {
  if (!movieTc.get())
    movieTc = new MediaTimecode(tc);
  else
    *movieTc = tc;
}

// The length is not taken over, because updateLength works it out from the timeline's own tracks.
void TlMediaObjMembers::copy(MediaMovieDesc const& src) {
  movie.fileType = src.fileType;
  movie.timeScale = src.timeScale;
  movie.encoding = src.encoding;
  movie.standard = src.standard;
  if (src.writable && mode == PassThroughMode) movie.writable = true;
}

// ---------------------------------------------------------------------------
// Construction and wrapping.

TlMediaObj::TlMediaObj(Mode mode) : MediaObj(0, noCacheRef), members(new TlMediaObjMembers(*this, mode)) {}

TlMediaObj::~TlMediaObj() {
  // The segments tell this object when they die: the record must still be
  // whole then.
  {
    VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
    members->getTracks().clear();
  }
  // The scope above has already released the lock. It must, since the mutex lives inside this
  // record and the record's destructor locks it again.
  members = nullptr;
}

// An empty pointer gives an empty pointer. The timeline is made in VirtualMode, so operations such
// as generateUmid and renameMediaId are refused on the result.
AutoRefPtr<MediaObj> TlMediaObj::wrap(AutoRefPtr<MediaObj> movie) {
  if (!movie.get()) return AutoRefPtr<MediaObj>();
  // The constructor already leaves one reference for the creator; preReferenced adopts it. Without
  // the tag a second would be counted and the timeline would never be freed.
  AutoRefPtr<TlMediaObj> tl(new TlMediaObj(VirtualMode), preReferenced);
  OpResult r = tl->addTracks(movie, NewTracks, nullptr);
  if (!r) {
    // The caller learns of the failure only from the empty pointer. The half-built timeline goes
    // when tl leaves scope.
    r.discard();
    return AutoRefPtr<MediaObj>();
  }
  // The returned pointer takes its own reference before tl drops the creator's, so the timeline
  // survives the return.
  return AutoRefPtr<MediaObj>(tl.get());
}

void TlMediaObj::updateLength() {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  TlMovieDesc& movie = members->getMovie();
  // From 0, so that removing the longest track shortens the movie.
  __atomic_store_n(&movie.length, uint64_t(0), __ATOMIC_RELEASE);
  // Keeps a running maximum: with tracks of 100, 250 and 180 the length goes 0, 100, 250 and stays
  // there. Without tracks it remains 0.
  for (AutoPtr<TlTrackDesc> const& t : members->getTracks())
    if (t->getLength() > movie.getLength()) movie.setLength(*t);
}

// ---------------------------------------------------------------------------
// Identity, descriptor and tracks.

OsPathId TlMediaObj::getPathId() const { return OsPathId(0); }

unsigned long long TlMediaObj::getVersion() const { return members->getVersion(); }

SwVersion TlMediaObj::getMediaLayerVersion() const { return SwVersion(); }

bool TlMediaObj::isVexmarMovie() const { return true; }

MediaMovieDesc& TlMediaObj::getDesc() { return members->getMovie(); }

MediaMovieDesc const& TlMediaObj::getDesc() const { return members->getMovie(); }

unsigned TlMediaObj::getNumTracks() const {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  return static_cast<unsigned>(members->getTracks().size());
}

// The lock covers the lookup only. The pointer returned is not counted, so it is good only as long
// as the track stays in the timeline.
TlTrackDesc* TlMediaObj::getNativeTrack(unsigned index) const {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  size_t const n = members->getTracks().size();
  if (index >= n) {
    errorMsg("%s.getTrack(%d) where size=%d\n", getTlName(), static_cast<int>(index), static_cast<int>(n));
    return n ? members->getTrack(0) : nullptr;
  }
  return members->getTrack(index);
}

TlTrackDesc* TlMediaObj::getNativeTrack(MediaTrackEnum which) const {
  MediaTrackDesc const* t = MediaObj::getTrack(which);
  // The tracks in the members record are TlTrackDesc objects, which is what the downcast relies
  // on. A null result passes through.
  return t ? static_cast<TlTrackDesc*>(const_cast<MediaTrackDesc*>(t)) : nullptr;
}

MediaTrackDesc const* TlMediaObj::getTrack(unsigned index) const { return getNativeTrack(index); }

MediaTrackDesc* TlMediaObj::getTrack(unsigned index) { return getNativeTrack(index); }

TlTrackDesc* TlMediaObj::appendTrackLokd(MediaDataType type) {
  std::vector<AutoPtr<TlTrackDesc>>& tracks = members->getTracks();
  // Taken before the push, so it equals the position the new track will have: 0 for the first, 2
  // when two exist.
  unsigned const index = static_cast<unsigned>(tracks.size());
  tracks.push_back(AutoPtr<TlTrackDesc>(new TlTrackDesc(*this, index, type)));
  members->incrementVersion();
  // The vector holds owning pointers, so later growth moves those and not the track; the address
  // returned here stays good.
  return tracks.back().get();
}

// The caller gets null, with the reason in result. Within this class new tracks are made by
// appendTrackLokd.
MediaTrackDesc* TlMediaObj::createTrack(MediaClipParam const&, OpResult& result) {
  result = tlWarning(TlUnsupported, "createTrack");
  tlUnimplemented();
  return nullptr;
}

MediaTrackDesc* TlMediaObj::createTrack(MediaTrackDesc const&, OpResult& result) {
  result = tlWarning(TlUnsupported, "createTrack");
  tlUnimplemented();
  return nullptr;
}

void TlMediaObj::getAllObjLokd(MediaObjVec& out) const {
  for (AutoPtr<TlTrackDesc> const& t : members->getTracks()) t->getAllObjLokd(out);
}

// The entries are counted references, so the providers stay alive after the lock is released even
// if an edit drops their segments meanwhile. That is what lets callers walk the vector unlocked.
void TlMediaObj::getAllObj(MediaObjVec& out) const {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  getAllObjLokd(out);
}

MediaVideoRate TlMediaObj::getVideoRate() const { return members->getMovie().standard; }

double TlMediaObj::getRealVideoRate() const {
  MediaVideoRate const rate = getVideoRate();
  // An unknown rate has no real value to look up, so callers get 0.0 and must not divide by it.
  if (rate == videoRateUnknown) return 0.0;
  return MediaObj::getRealVideoRate(rate).doubleValue();
}

double TlMediaObj::calcFirstZeroPoint() {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  if (members->getTracks().empty()) return 0.0;
  return members->getTrack(0)->calcFirstZeroPoint();
}

// ---------------------------------------------------------------------------
// What a timeline does not do.

void TlMediaObj::purge() const {
  if (isMorphing()) return;
  MediaObjVec objs;
  getAllObj(objs);
  for (AutoRefPtr<MediaObj> const& o : objs) o->purge();
}

bool TlMediaObj::mediaInHeader() const {
  tlUnimplemented();
  return false;
}

bool TlMediaObj::isStream() const { return false; }

bool TlMediaObj::canHaveRefMedia() const {
  tlUnimplemented();
  return false;
}

OpResult TlMediaObj::vaWrite(MediaSampleInMovie const&, vendrix_OBUF* buffer) {
  // The buffer is ours in every case.
  BufferTypes::obufFree(buffer);
  tlUnimplemented();
  return tlWarning(TlNotImplemented, "vaWrite");
}

OpResult TlMediaObj::vsWrite(MediaSampleInMovie const&, MediaIoBuf const&) {
  tlUnimplemented();
  return tlWarning(TlNotImplemented, "vsWrite");
}

MediaTrackDesc* TlMediaObj::createClip(MediaTrackDesc const&, MediaContainment, OpResult& result) {
  result = tlWarning(TlNotImplemented, "createClip");
  tlUnimplemented();
  return nullptr;
}

OpResult TlMediaObj::rename(char const*, bool, NameHook*) {
  tlUnimplemented();
  return tlWarning(TlNotImplemented, "rename");
}

bool TlMediaObj::canReceive(MediaObj const&, MediaEncodingType&) {
  tlUnimplemented();
  return false;
}

void TlMediaObj::getAllowedFileTypes(MediaDataType, std::vector<MediaFileType>&) const { tlUnimplemented(); }

void TlMediaObj::adviseCapacity(unsigned long long) {}

// Turning recording off succeeds without doing anything; only turning it on is refused. The flag
// that isRecording reads is not touched here.
OpResult TlMediaObj::setRecording(bool on) {
  if (on) return tlWarning(TlInternalError, "setRecording");
  return OpResult();
}

bool TlMediaObj::isRecording() const { return members->getMovie().recording; }

OpResult TlMediaObj::requestStyle(char const*, bool) {
  tlUnimplemented();
  return tlWarning(TlNotImplemented, "requestStyle");
}

char const* const* TlMediaObj::getStyles(unsigned&) const {
  tlUnimplemented();
  return nullptr;
}

void* TlMediaObj::getParseRoot() { return nullptr; }

MediaRedZone TlMediaObj::getRedZone(bool) const { return MediaRedZone::notReady(); }

bool TlMediaObj::acceptReplacement(MediaObj const*) { return true; }

UserDataSet const* TlMediaObj::getUserDataMovie() const { return &members->getUserData(); }

// The flag is ignored: the view is made together with the members record, so the result is never
// null.
UserDataSet* TlMediaObj::getUserDataMovie(bool) { return &members->getUserData(); }

// The result refers to the list in the members record and is not a copy, so a later synchronize
// can change what the caller is looking at.
MediaPropertyList const& TlMediaObj::getProperties() const {
  members->getUserData().synchronize();
  return members->getProperties();
}

// ---------------------------------------------------------------------------
// Timecode.

OpResult TlMediaObj::setTimecode(MediaTimecode const& timecode) {
  if (getMode() == PassThroughMode) {
    tlUnimplemented();
    return tlWarning(TlNotImplemented, "setTimecode");
  }
  {
    VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
    members->setMovieTc(timecode);
  }
  members->incrementVersion();
  return OpResult();
}

// A stored timecode wins. Otherwise the first provider of the first video track that has one is
// asked, and with no such track the result is a default MediaTimecode.
MediaTimecode TlMediaObj::getTimecode() const {
  AutoRefPtr<MediaObj> first;
  {
    VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
    if (MediaTimecode const* tc = members->getMovieTc()) return *tc;
    for (AutoPtr<TlTrackDesc> const& t : members->getTracks()) {
      if (t->getDataType() != dataTypeVideo) continue;
      MediaObjVec objs;
      t->getAllObjLokd(objs);
      // A video track without providers does not end the search; the loop goes on to the next
      // video track.
      if (!objs.empty()) {
        first = objs[0];
        break;
      }
    }
  }
  // The provider answers without the timeline's lock.
  return first.get() ? first->getTimecode() : MediaTimecode();
}

// ---------------------------------------------------------------------------
// Every provider.

char const* TlMediaObj::commonText(char const* (*of)(MediaObj const&)) const {
  // The entries keep the providers referenced during the comparison, because the strings compared
  // are pointers obtained from them.
  MediaObjVec objs;
  getAllObj(objs);
  char const* kept = nullptr;
  for (AutoRefPtr<MediaObj> const& o : objs) {
    char const* v = of(*o);
    if (!kept) {
      kept = v;
      continue;
    }
    if (!v || std::strcmp(v, kept) != 0) return nullptr;
  }
  return kept;
}

char const* TlMediaObj::getStyle() const { return commonText(styleOf); }

char const* TlMediaObj::getUmid() const { return commonText(umidOf); }

// A failing provider does not stop the others. With several failures the last one is returned, so
// success means that none failed.
OpResult TlMediaObj::remove() {
  MediaObjVec objs;
  getAllObj(objs);
  OpResult last;
  for (AutoRefPtr<MediaObj> const& o : objs) {
    OpResult r = o->remove();
    if (!r) last = r;
  }
  // Counted even after a failure, since other providers may already have been removed.
  members->incrementVersion();
  return last;
}

OpResult TlMediaObj::generateUmid() {
  if (getMode() == VirtualMode) {
    tlUnimplemented();
    return tlWarning(TlNotImplemented, "generateUmid");
  }
  MediaObjVec objs;
  getAllObj(objs);
  OpResult all;
  // The call is made on each pass whatever all holds by then, so one failure does not keep later
  // providers from being asked.
  for (AutoRefPtr<MediaObj> const& o : objs) all &= o->generateUmid();
  return all;
}

OpResult TlMediaObj::requestClipProperties(char const* list) {
  // In VirtualMode the timeline answers for itself and the providers never see the request.
  if (getMode() == VirtualMode) return isClipSupported(list);
  MediaObjVec objs;
  getAllObj(objs);
  OpResult last;
  for (AutoRefPtr<MediaObj> const& o : objs) {
    OpResult r = o->requestClipProperties(list);
    if (!r) last = r;
  }
  return last;
}

// Passed on only in PassThroughMode; in other modes the providers keep their state and the call
// does nothing.
void TlMediaObj::setReadOnly() {
  if (getMode() != PassThroughMode) return;
  MediaObjVec objs;
  getAllObj(objs);
  for (AutoRefPtr<MediaObj> const& o : objs) o->setReadOnly();
}

void TlMediaObj::computeSyncAdjustments() {
  MediaObjVec objs;
  getAllObj(objs);
  for (AutoRefPtr<MediaObj> const& o : objs) o->computeSyncAdjustments();
}

// A null id closes every provider, going on past failures and returning the last. Any other id is
// translated first and closes one provider under that provider's own id.
OpResult TlMediaObj::close(MediaIdRec* id, MediaAgent agent) const {
  if (!id) {
    MediaObjVec objs;
    getAllObj(objs);
    OpResult last;
    for (AutoRefPtr<MediaObj> const& o : objs) {
      OpResult r = o->close(nullptr, agent);
      if (!r) last = r;
    }
    return last;
  }
  AutoRefPtr<MediaObj> provider;
  MediaIdRec* providerId = nullptr;
  if (!providerOf(id, provider, providerId)) return tlWarning(TlInternalError, "close");
  return provider->close(providerId, agent);
}

OpResult TlMediaObj::reread() const {
  MediaObjVec objs;
  getAllObj(objs);
  OpResult last;
  for (AutoRefPtr<MediaObj> const& o : objs) {
    OpResult r = o->reread();
    if (!r) {
      TL_CHECK(false, "reread");
      internalErrorMethod("?");
      last = r;
    }
  }
  return last;
}

// The largest value among the providers, or 0 when there are none.
FixedPoint<16u> TlMediaObj::getMaxLength() const {
  MediaObjVec objs;
  getAllObj(objs);
  FixedPoint<16u> most(0);
  for (AutoRefPtr<MediaObj> const& o : objs) {
    FixedPoint<16u> const l = o->getMaxLength();
    if (most < l) most = l;
  }
  return most;
}

// ---------------------------------------------------------------------------
// Media ids.

unsigned TlMediaObj::allocIdMapLokd(IdMap const& map) {
  std::vector<IdMap>& maps = members->getIdMapVec();
  for (size_t i = 0; i < maps.size(); ++i)
    if (maps[i] == map) {
      // An equal map is not stored twice: its clips are merged into the existing one, whose id is
      // returned. Neither the media count nor the version changes then.
      maps[i].subsumeClips(map);
      return static_cast<unsigned>(i + 1);
    }
  maps.push_back(map);
  members->getMovie().setNumMedia(static_cast<unsigned>(maps.size()));
  members->incrementVersion();
  // Ids are positions plus one. With two maps stored, a map equal to the second gives 2, while a
  // new one becomes the third and gives 3.
  return static_cast<unsigned>(maps.size());
}

unsigned TlMediaObj::allocIdMap(IdMap const& map) {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  return allocIdMapLokd(map);
}

IdMap TlMediaObj::getIdMapLokd(MediaIdRec* id) const {
  std::vector<IdMap> const& maps = members->getIdMapVec();
  uintptr_t const n = numberOfId(id);
  // Ids 0 and 1 both lead to map 0, and id 3 to map 2. The test keeps a null id from wrapping
  // below zero.
  size_t const i = n ? n - 1 : 0;
  if (i >= maps.size()) {
    if (tlObjDebug.on(TlDbgErrors))
      errorMsg("%s:MediaId(%p) is out of range, possibly from\nNullMediaObj.\n", getTlName(),
               static_cast<void*>(id));
    return IdMap();
  }
  // Returned by value, so the caller's map survives later changes to the vector.
  return maps[i];
}

IdMap TlMediaObj::getIdMap(MediaIdRec* id) const {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  return getIdMapLokd(id);
}

// Takes no lock itself; when ~TlMediaObj clears the tracks, that lock is already held.
void TlMediaObj::removeReferences(TlSegment const& seg) {
  std::vector<IdMap>& maps = members->getIdMapVec();
  for (size_t i = 0; i < maps.size();) {
    IdMap& m = maps[i];
    for (unsigned e = 0; e < m.entries.size();) {
      // After an erase the index stays put, because the next entry has moved into the freed place.
      // The outer loop treats erased maps the same way.
      if (m.entries[e].segment == &seg)
        m.entries.erase(e);
      else
        ++e;
    }
    if (m.entries.size() == 0)
      maps.erase(maps.begin() + static_cast<long>(i));
    else
      ++i;
  }
}

unsigned TlMediaObj::getMediaCount() const {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  return static_cast<unsigned>(members->getIdMapVec().size());
}

MediaIdRec* TlMediaObj::getMediaId(unsigned index) const {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  return index < members->getIdMapVec().size() ? idOfNumber(index + 1) : nullptr;
}

unsigned TlMediaObj::getMediaIndex(MediaIdRec* id) const {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  // A null id wraps to all ones and names no map.
  uintptr_t const i = numberOfId(id) - 1;
  return i < members->getIdMapVec().size() ? static_cast<unsigned>(i) : 0xFFFFFFFFu;
}

// There is a common id only when exactly one map exists, and then it is id 1. None or several give
// null.
MediaIdRec* TlMediaObj::commonId() const {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  return members->getIdMapVec().size() == 1 ? idOfNumber(1) : nullptr;
}

// The provider is handed out as a counted reference taken under the lock, so callers can use it
// unlocked. A null id resolves to the first map; callers for whom null means something else, as in
// close, must test it beforehand.
bool TlMediaObj::providerOf(MediaIdRec* id, AutoRefPtr<MediaObj>& provider, MediaIdRec*& providerId) const {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> hold(getLok());
  IdMap const m = getIdMapLokd(id);
  if (!m.isValid()) return false;
  provider = m.getBaseTlSeg()->getProviderObj();
  providerId = m.mediaId;
  // The map can be valid while its segment has no provider. That also counts as failure, so
  // callers may use provider unchecked after true.
  return provider.get() != nullptr;
}

char const* TlMediaObj::getPath(MediaIdRec* id) const {
  AutoRefPtr<MediaObj> provider;
  MediaIdRec* providerId = nullptr;
  if (!providerOf(id, provider, providerId)) return "";
  // The provider outlives the call: the segments keep it.
  char const* path = provider->getPath(providerId);
  // Never null, which getMediaSize relies on when it tests the first character.
  return path ? path : "";
}

unsigned long long TlMediaObj::getMediaSize(MediaIdRec* id) const {
  char const* path = getPath(id);
  if (!*path) return 0;
  long long const size = FsFileIO::size(path);
  // A negative or zero size from the file system becomes 0, so a failed query does not turn into a
  // huge unsigned number.
  return size > 0 ? static_cast<unsigned long long>(size) : 0;
}

AutoRefPtr<BasicFileIO> TlMediaObj::getFp(OpResult& result, MediaIdRec* id, MediaAgent agent) const {
  AutoRefPtr<MediaObj> provider;
  MediaIdRec* providerId = nullptr;
  if (!providerOf(id, provider, providerId)) {
    result = tlWarning(TlInternalError, "getFp");
    return AutoRefPtr<BasicFileIO>();
  }
  return provider->getFp(result, providerId, agent);
}

AutoRefPtr<BasicFileIO> TlMediaObj::getFp(OpResult& result, MediaIdRec* id, bool writable, MediaAgent agent) const {
  // In VirtualMode a file is never opened for writing through the timeline; the request fails
  // before any provider is looked up.
  if (writable && getMode() == VirtualMode) {
    result = tlWarning(TlUnknownError, "getFp");
    return AutoRefPtr<BasicFileIO>();
  }
  return getFp(result, id, agent);
}

AutoRefPtr<BasicFileIO> TlMediaObj::open(MediaIdRec*, MediaAgent, ReadMode, OpResult& result) const {
  result = tlWarning(TlInternalError, "open");
  return AutoRefPtr<BasicFileIO>();
}

OpResult TlMediaObj::renameMediaId(MediaIdRec* id, char const* path) {
  if (getMode() == VirtualMode) {
    tlUnimplemented();
    return tlWarning(TlNotImplemented, "renameMediaId");
  }
  AutoRefPtr<MediaObj> provider;
  MediaIdRec* providerId = nullptr;
  if (!providerOf(id, provider, providerId)) return tlWarning(TlInternalError, "renameMediaId");
  // Counted before the provider is asked, so the version moves even when the rename fails.
  members->incrementVersion();
  return provider->renameMediaId(providerId, path);
}

// ---------------------------------------------------------------------------
// Reads: handed whole to the access segment that covers the first sample.

OpResult TlMediaObj::vaRead(MediaReadReq const& request) const {
  TlSegment* access = nullptr;
  AutoRefPtr<TlSegment> hold;
  {
    VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> lock(getLok());
    // A track that does not exist is reported as an ordinary error, while a bad clip index or a
    // sample no segment covers is treated as a failed internal check.
    if (request.sample.track >= members->getTracks().size())
      return tlResult(OpResult::ErrorType, TlOutOfRange, "vaRead", "target track does not exist");
    TlTrackDesc* track = members->getTrack(request.sample.track);
    if (request.sample.clip >= track->getNumClips()) {
      TL_CHECK(false, "vaRead");
      return internalErrorResult("vaRead");
    }
    TlClipDesc const* clip = track->getNativeClip(request.sample.clip);
    long long const t =
        track->mediaTimelineToAccessTimeline(*clip, static_cast<long long>(request.sample.sample));
    // The request is placed by its first sample alone, as a range of length 1.
    access = track->getAccessCovering(Range(t, 1), UseRollout);
    if (!access) {
      TL_CHECK(false, "vaRead");
      return internalErrorResult("vaRead");
    }
    // The reference keeps the segment alive once the lock is gone. Without it an edit on another
    // thread could delete the segment before the read is handed over.
    hold = AutoRefPtr<TlSegment>(access);
  }
  return access->vaRead(request);
}

MappedReadReq* TlMediaObj::allocReadReq() {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> lock(getLok());
  return members->getPool().allocReadReqLokd();
}

void TlMediaObj::recycleMrr(MappedReadReq& mrr) {
  VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> lock(getLok());
  members->getPool().recycleMrrLokd(mrr);
}

// The caller must hold the timeline's lock, as readCb does; the pool does no locking of its own.
MappedReadReq* TlMediaObj::convertToMrrLokd(BasicIOTypes::ReadNotify const& notice) {
  return members->getPool().convertToMrrLokd(notice);
}

void TlMediaObj::leakMrrLokd(MappedReadReq& mrr) { members->getPool().leakMrrLokd(mrr); }

bool TlMediaObj::readCb(BasicIOTypes::ReadNotify const& notice) {
  MappedReadReq* mrr;
  {
    VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> lock(getLok());
    mrr = members->getPool().convertToMrrLokd(notice);
  }
  // A stray completion: the pool logged it and freed its buffer.
  if (!mrr) return false;
  // Called without the lock, so the requester's hook does not run under it. The record is still on
  // the active list here and cannot be handed out for another read.
  bool const ok = mrr->callOrigCb(notice);
  // Only after the call, because recycling resets the record and with it the requester's hook and
  // tag.
  recycleMrr(*mrr);
  return ok;
}

// Finds its segment as vaRead does, but also translates the media id before handing the read on.
OpResult TlMediaObj::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  TlSegment* access = nullptr;
  AutoRefPtr<TlSegment> hold;
  // A copy, because the caller's sample is const and its media id has to be replaced by the
  // provider's.
  MediaSampleInMovie local = sample;
  long long at = 0;
  {
    VexmarPosix::ScopeLock<TlMediaObjMembers::Lock> lock(getLok());
    if (sample.track >= members->getTracks().size() ||
        sample.clip >= members->getTrack(sample.track)->getNumClips()) {
      TL_CHECK(false, "vsRead");
      return internalErrorResult("vsRead");
    }
    TlTrackDesc* track = members->getTrack(sample.track);
    TlClipDesc const* clip = track->getNativeClip(sample.clip);
    long long const t = track->mediaTimelineToAccessTimeline(*clip, static_cast<long long>(sample.sample));
    access = track->getAccessCovering(Range(t, 1), UseRollout);
    if (!access) {
      TL_CHECK(false, "vsRead");
      return internalErrorResult("vsRead");
    }
    // Kept beyond the locked scope, because the id map is looked up at this same position after
    // the lock is released.
    at = t;
    hold = AutoRefPtr<TlSegment>(access);
  }
  // The provider answers and reads without the timeline's lock: its I/O
  // threads take that lock to complete asynchronous reads while holding
  // locks of the provider's own that its answers need.
  IdMap const map = access->getIdMapAtTimeline(at, UseRollout);
  // An empty map means there is no provider media to read at this position, so the read stops
  // before the segment is called.
  if (!map.isValid()) {
    TL_CHECK(false, "vsRead");
    return internalErrorResult("vsRead");
  }
  local.mediaId = map.mediaId;
  return access->vsRead(local, buffer);
}

// The framework's wrapper (media/derivedmedia.h), installed as this file
// loads.
namespace {
AutoRefPtr<MediaObj> wrapForFramework(AutoRefPtr<MediaObj> obj) { return TlMediaObj::wrap(obj); }

// Holds no data. Defining the object below runs the constructor during static initialisation,
// which registers the wrapper without a call from elsewhere.
struct TimelineWrapperInstall {
  TimelineWrapperInstall() { installWrapper(wrapForFramework); }
} const timelineWrapperInstall;
}  // namespace

}  // namespace Timeline
