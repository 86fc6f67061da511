// The media query and its C functions.
#include "zirozidquery.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "api/liveobjects.h"
#include "api/vxmovieerror.h"
#include "api/zirozidpropertylistimpl.h"
#include "api/zirozidqueryimpl.h"
#include "clipdata/clipdataaccess.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "vxwidechar.h"

// The level is tested before the arguments are touched, so with call logging off a call costs
// little more than evaluating its arguments.
void DebugLog(char const* format, ...) {
  if (!mediaApiDbg.on(mediaApiDbgCalls)) return;
  va_list args;
  va_start(args, format);
  infoMsgVar(format, args);
  va_end(args);
}

namespace {

char const* yesNo(bool b) { return b ? "true" : "false"; }

// Ends the log line a method began with "..." and passes the result through, so a method can log
// and return in one statement.
bool logged(bool ok) {
  DebugLog("%s\n", yesNo(ok));
  return ok;
}

// The cast matches the %lx of the log formats. Where unsigned long has 32 bits and pointers 64,
// the upper half is dropped, so the number serves for logs only and must not be turned back into a
// pointer.
unsigned long thisWord(void const* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// A media id travels through the public interface as the address of its record in a 64-bit
// integer. The conversion checks nothing, so only tokens handed out by getMediaId or getSampleInfo
// have a meaning here.
MediaIdRec* idOf(unsigned long long token) { return reinterpret_cast<MediaIdRec*>(static_cast<uintptr_t>(token)); }
unsigned long long tokenOf(MediaIdRec* id) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(id)); }

// The essence type of a track by its first clip's encoding.
struct QueryEssence {
  MediaEncodingType encoding;
  uint32_t type;
};

// Video and audio need separate tables because the same encoding maps to different types:
// encodingDv is 6 here and 7 for audio, encodingMpeg 1 here and 5 for audio.
constexpr QueryEssence kQueryVideoEssence[] = {
    {encodingRec601, 8},  {encodingDv, 6},        {encodingMpeg, 1},     {encodingMpeg4, 1},
    {encodingAvc, 18},    {encodingHdcam, 9},     {encodingDnxhd, 16},   {encodingVbi, 10},
    {encodingS436mVbi, 20}, {encodingS436mAnc, 21}, {encodingData, 12},  {encodingMpg1, 22},
    {encodingProres, 17}, {encodingJpeg2000, 11},
};

constexpr QueryEssence kQueryAudioEssence[] = {
    {encodingDv, 7}, {encodingMpeg, 5}, {encodingPcm, 5}, {encodingAes3, 5}, {encodingALaw, 19}, {encodingAac, 4},
};

// Taking the table by reference lets N be deduced, so the loop follows the table when rows are
// added. An encoding without a row yields 0.
template <size_t N>
uint32_t queryEssenceOf(QueryEssence const (&table)[N], MediaEncodingType e) {
  for (QueryEssence const& q : table)
    if (q.encoding == e) return q.type;
  return 0;
}

// The user-data value kind of each property type and the byte count its
// value must have (0: any).
struct QueryTypeKind {
  UserDataEnum::ValueKind kind;
  unsigned bytes;
};

// The property type itself is the index into this table, so the rows must stay in the numeric
// order of ZiRozidPropertyType; a new type needs its row at the matching place.
constexpr QueryTypeKind kQueryTypeKinds[] = {
    {UserDataEnum::stringValueKind, 0},  {UserDataEnum::privateValueKind, 0}, {UserDataEnum::uint8ValueKind, 1},
    {UserDataEnum::uint16ValueKind, 2},  {UserDataEnum::uint32ValueKind, 4},  {UserDataEnum::uint64ValueKind, 8},
    {UserDataEnum::int8ValueKind, 1},    {UserDataEnum::int16ValueKind, 2},   {UserDataEnum::int32ValueKind, 4},
    {UserDataEnum::int64ValueKind, 8},   {UserDataEnum::float32ValueKind, 4}, {UserDataEnum::float64ValueKind, 8},
    {UserDataEnum::binaryValueKind, 0},
};

// The bytes are copied into a T and not read through a cast pointer, since a property's value
// starts right behind its name: after the name "ab" it sits at offset 3, which suits no multi-byte
// number.
template <class T>
UserDataValue* queryElem(char const* name, void const* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof v);
  return new ElemUdv<T>(new StringKey(name), v);
}

// Converts a wide path to UTF-8 in a path buffer; false when it fails.
bool toNarrow(wchar_t const* src, char* dst, unsigned size) {
  return src && WideCharToMultiByte(0, 0, src, -1, dst, static_cast<int>(size), nullptr, nullptr) != 0;
}
bool toWide(char const* src, wchar_t* dst, unsigned size) {
  return src && MultiByteToWideChar(0, 0, src, -1, dst, static_cast<int>(size)) != 0;
}

VxSwVersion publicVersion(SwVersion v) {
  return VxSwVersion(v.getMajor(), v.getMinor(), v.getService(), v.getHotfix());
}

}  // namespace

// ---- ZiRozidQueryImpl

ZiRozidQueryImpl::ZiRozidQueryImpl(MediaObj* m) : version(2), overObject(true) {
  if (m) {
    m->preserve();
    movie = m;
  }
}

ZiRozidQueryImpl::~ZiRozidQueryImpl() { delete properties; }

// The list is made on first use and then shared by all property readers of the query. It lives
// until the impl is deleted.
ZiRozidPropertyList* ZiRozidQueryImpl::list() const {
  if (!properties) properties = new ZiRozidPropertyList;
  return properties;
}

// Caches the first frame number, the time scale and the ticks per frame, which the frame-based
// methods count with. The frame duration comes from the first clip of the video track: a time
// scale of 30000 at a rate of 30 gives 1000 ticks. Without a video clip, or with a zero rate,
// ticksPerFrame is left alone and the result is still true.
bool ZiRozidQueryImpl::discoverMovieTicks() {
  MediaObj::ScopeHold hold(movie);
  if (hold.null()) return false;
  MediaObj* m = hold.get();
  firstFrame = getPropValue(m->getProperties(), MediaPropertyEnum::propFirstFrame);
  timeScale = m->getDesc().timeScale;
  MediaTrackDesc const* video =
      static_cast<MediaObj const*>(m)->getTrack(static_cast<MediaTrackEnum>(dataTypeVideo << 16));
  if (video && video->getNumClips() > 0) {
    FixedPoint<16u> const rate = video->getClip(0)->getMediaRate();
    if (rate != FixedPoint<16u>()) ticksPerFrame = timeScale / rate;
  }
  return true;
}

// Finds the rate code for a frame of d ticks at t ticks per second. A higher rate means a shorter
// frame, so a rate just below 30 lies between per(30) and per(29). For t = 30000 and d = 1001 the
// bounds are 1000 and about 1034.5, which gives code 3, while d = 1000 equals per(30) and gives 4.
// The open ranges leave the exact rates to the equality tests; anything else, and a zero t, gives
// 0.
VxFrameRate ZiRozidQueryImpl::frameRateOf(unsigned t, FixedPoint<16u> d) {
  using F = FixedPoint<16u>;
  if (t == 0) return static_cast<VxFrameRate>(0);
  auto per = [t](unsigned n) { return t / F(n); };
  if (per(30) < d && d < per(29)) return static_cast<VxFrameRate>(3);
  if (d == per(25)) return static_cast<VxFrameRate>(2);
  if (d == per(24)) return static_cast<VxFrameRate>(1);
  if (per(24) < d && d < per(23)) return static_cast<VxFrameRate>(8);
  if (d == per(30)) return static_cast<VxFrameRate>(4);
  if (d == per(50)) return static_cast<VxFrameRate>(5);
  if (per(60) < d && d < per(59)) return static_cast<VxFrameRate>(6);
  if (d == per(60)) return static_cast<VxFrameRate>(7);
  return static_cast<VxFrameRate>(0);
}

// The track 0xFFFFFFFF stands for the movie's video track, asked for by type; other numbers are
// plain track indexes. The type is checked at the end because an index may name a track of another
// kind, which also gives null.
MediaTrackDesc* ZiRozidQueryImpl::videoTrack(MediaObj* m, unsigned track) {
  if (!m) return nullptr;
  MediaTrackDesc* t = nullptr;
  if (track == 0xFFFFFFFFu)
    t = m->getTrack(static_cast<MediaTrackEnum>(dataTypeVideo << 16));
  else if (track < m->getNumTracks())
    t = m->getTrack(track);
  return t && t->getType() == dataTypeVideo ? t : nullptr;
}

// Turns a public frame number, which counts from firstFrame, into ticks from the movie's start.
// With firstFrame 100, 1001 ticks per frame and a length of 300300 ticks there are 300 frames:
// frame 110 gives 10 * 1001 = 10010. Frames 100 to 400 are accepted; the upper bound is included,
// so a selection can end right behind the last frame. A failed call leaves time untouched.
bool ZiRozidQueryImpl::selectTime(unsigned frame, unsigned long long& time) const {
  MediaObj::ScopeHold hold(movie);
  if (hold.null() || ticksPerFrame == FixedPoint<16u>()) return false;
  // The descriptor keeps its length in ticks: the bound is in frames.
  unsigned long long const lengthTicks = hold->getDesc().getLength();
  unsigned const frames =
      (FixedPoint<16u>(lengthTicks) / ticksPerFrame).round().uintValue();
  // This test must come before the subtraction below, which is unsigned and would wrap for a frame
  // before the first.
  if (static_cast<int>(frame) < firstFrame) return false;
  if (frame > static_cast<unsigned>(firstFrame) + frames) return false;
  FixedPoint<16u> const t = (FixedPoint<16u>(frame - static_cast<unsigned>(firstFrame)) * ticksPerFrame).round();
  time = static_cast<unsigned long long>(t.uintValue());
  return true;
}

// Checks the type and the width first, before anything is allocated. A uint32 property must have
// exactly 4 bytes, while string, private and binary values may have any length.
UserDataValue* valueFromProperty(ZiRozidProperty const& p) {
  unsigned const type = p.getType();
  if (type >= sizeof kQueryTypeKinds / sizeof kQueryTypeKinds[0]) return nullptr;
  QueryTypeKind const& tk = kQueryTypeKinds[type];
  if (tk.bytes && p.getValueLength() != tk.bytes) return nullptr;
  char const* name = p.getName();
  auto const* bytes = static_cast<unsigned char const*>(p.getValue());
  // Stands in for a null value pointer, so a text without a value becomes an empty one. Eight
  // bytes cover the widest number read below.
  static unsigned char const kNoBytes[8] = {};
  if (!bytes) bytes = kNoBytes;
  UserDataValue* v = nullptr;
  switch (type) {
    case ziRozidPropString: v = new UserDataString(new StringKey(name), reinterpret_cast<char const*>(bytes)); break;
    // Private data has the same form as binary data and differs only in the kind of its key, which
    // is therefore set after construction.
    case ziRozidPropPrivate:
      v = new UserDataBinary(new StringKey(name), bytes, p.getValueLength());
      v->getKey()->setValueKind(UserDataEnum::privateValueKind);
      break;
    case ziRozidPropUint8: v = queryElem<uint8_t>(name, bytes); break;
    case ziRozidPropUint16: v = queryElem<uint16_t>(name, bytes); break;
    case ziRozidPropUint32: v = queryElem<uint32_t>(name, bytes); break;
    case ziRozidPropUint64: v = queryElem<unsigned long long>(name, bytes); break;
    case ziRozidPropInt8: v = queryElem<int8_t>(name, bytes); break;
    case ziRozidPropInt16: v = queryElem<int16_t>(name, bytes); break;
    case ziRozidPropInt32: v = queryElem<int32_t>(name, bytes); break;
    case ziRozidPropInt64: v = queryElem<long long>(name, bytes); break;
    case ziRozidPropFloat32: v = queryElem<float>(name, bytes); break;
    case ziRozidPropFloat64: v = queryElem<double>(name, bytes); break;
    default: v = new UserDataBinary(new StringKey(name), bytes, p.getValueLength()); break;
  }
  return v;
}

// An existing value may be replaced only by one of the same kind: a name that holds a text refuses
// a uint32. Until replace takes it over, the AutoPtr owns the new value, so each early return
// frees it.
bool ZiRozidQueryImpl::setProperty(UserDataSet* set, ZiRozidProperty const& p) {
  StringKey key(p.getName(), UserDataEnum::privateValueKind);
  if (!set) return false;
  AutoPtr<UserDataValue> v(valueFromProperty(p));
  if (!v.get()) return false;
  UserDataValue const* current = set->getValue(key);
  if (current && current->getKind() != v->getKind()) return false;
  OpResult result;
  return set->replace(std::move(v), result);
}

// True tells that there was a set to remove from, not that it held the name. Only the name of p
// matters; its value and type are ignored.
bool ZiRozidQueryImpl::deleteProperty(UserDataSet* set, ZiRozidProperty const& p) {
  if (!set) return false;
  set->remove(StringKey(p.getName(), UserDataEnum::privateValueKind));
  return true;
}

// ---- ZiRozidQuery: lifetime and opening

ZiRozidQuery::ZiRozidQuery() : impl_(new ZiRozidQueryImpl(1u)) {
  DebugLog("ZiRozidQuery::ZiRozidQuery() constructor this=0x%lx, version=1\n", thisWord(this));
  liveObjectAdd(this, LiveKind::query);
}

ZiRozidQuery::ZiRozidQuery(MediaAPIVersion version) : impl_(new ZiRozidQueryImpl(version)) {
  DebugLog("ZiRozidQuery::ZiRozidQuery() constructor this=0x%lx, version=%d\n", thisWord(this),
           static_cast<int>(version));
  liveObjectAdd(this, LiveKind::query);
}

ZiRozidQuery::ZiRozidQuery(MediaObj* movie) : impl_(new ZiRozidQueryImpl(movie)) {
  DebugLog("ZiRozidQuery::ZiRozidQuery() constructor this=0x%lx, version=2\n", thisWord(this));
  liveObjectAdd(this, LiveKind::query);
}

// The handle is unregistered first, so castFrom refuses it while the rest is taken down. The movie
// is let go before flushAll, and flushAll is skipped for a query that was built over the caller's
// movie object.
ZiRozidQuery::~ZiRozidQuery() {
  liveObjectRemove(this);
  DebugLog("ZiRozidQuery::~ZiRozidQuery() this=0x%lx\n", thisWord(this));
  impl_->movie = static_cast<MediaObj*>(nullptr);
  if (!impl_->overObject) MediaObj::flushAll(nullptr);
  delete impl_;
}

ZiRozidQuery* ZiRozidQuery::castFrom(ZiRozidQueryRec* handle) {
  return liveObjectIs(handle, LiveKind::query) ? reinterpret_cast<ZiRozidQuery*>(handle) : nullptr;
}

// Lets go of the movie but keeps the query alive and registered. Methods that need a movie then
// fail until setFile opens one.
void ZiRozidQuery::release() {
  if (mediaApiDbg.on(mediaApiDbgCalls)) infoMsg("ZiRozidQuery::release() this=0x%lx\n", thisWord(this));
  impl_->movie = static_cast<MediaObj*>(nullptr);
}

// Opens the movie, stores it and then reads its tick data; that order matters because
// discoverMovieTicks works on the stored movie. A path that cannot be converted fails before the
// log line is begun. readMode keeps the access asked for, which setFrameData tests later.
bool ZiRozidQuery::setFile(wchar_t const* path, bool writable) {
  Path<char, 260> narrow;
  if (!toNarrow(path, narrow, narrow.size())) return false;
  DebugLog("ZiRozidQuery::setFile(wchar %s,%d)...", narrow.ptr(), writable ? 1 : 0);
  impl_->readMode = writable ? 1 : 0;
  OpResult result;
  MediaObj* m = MediaObj::openReader(narrow.ptr(), writable ? MediaObj::readWriteMode : MediaObj::readOnlyMode,
                                     result, fileTypeUnknown, false);
  if (!m) return logged(false);
  impl_->movie = m;
  return logged(impl_->discoverMovieTicks());
}

// Goes through the wide overload, which converts the path back to narrow characters. The path must
// therefore fit a 260-element buffer in both forms.
bool ZiRozidQuery::setFile(char const* path, bool writable) {
  Path<wchar_t, 260> wide;
  if (!toWide(path, wide, wide.size())) return false;
  return setFile(wide.ptr(), writable);
}

// ---- Reading

bool ZiRozidQuery::getMovieInfo(ZiRozidInfo& info) const {
  DebugLog("ZiRozidQuery::getMovieInfo()...");
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null()) return logged(false);
  MediaObj* m = hold.get();
  unsigned const frames = static_cast<unsigned>(m->getFrameLength());
  info.firstFrame = static_cast<uint32_t>(getPropValue(m->getProperties(), MediaPropertyEnum::propFirstFrame));
  info.endFrame = info.firstFrame + frames;
  // The selection in frames from the movie's start; no out point, or no
  // frame duration to count it in, selects up to the end.
  FixedPoint<16u> const tpf = impl_->ticksPerFrame;
  MediaMovieDesc const& desc = m->getDesc();
  bool const counted = tpf != FixedPoint<16u>();
  info.defaultIn = counted ? (FixedPoint<16u>(desc.getSelectIn()) / tpf).round().uint32Value() : 0;
  info.defaultOut = counted ? (FixedPoint<16u>(desc.getSelectOut()) / tpf).round().uint32Value() : 0;
  if (info.defaultOut == 0) info.defaultOut = frames;
  info.numTracks = m->getNumTracks();
  info.numMedia = desc.numMedia;
  // A long-GOP movie counts one frame more than its own precharge. getSampleInfo adds the same
  // amount to its frame index, so the two places must change together.
  info.precharge = m->getMoviePrecharge() + (m->getVideoSequenceCoding() == sequenceLongGop ? 1 : 0);
  info.frameRate = static_cast<int32_t>(impl_->getFrameRate());
  // Below version 2 clipProperties is not written at all, and the caller's field keeps what it
  // held.
  if (impl_->version > 1) {
    char const* props = m->getClipProperties();
    info.clipProperties = props ? props : "";
  }
  return logged(true);
}

// The first clip speaks for the whole track, so a track without one fails. Some fields are written
// only for one kind of track or encoding; the others keep the caller's content, such as
// vbiLineMask for anything but encodingVbi.
bool ZiRozidQuery::getTrackInfo(unsigned int track, ZiRozidSummary& s) const {
  DebugLog("ZiRozidQuery::getTrackInfo(%d)...", static_cast<int>(track));
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null() || track >= hold->getNumTracks()) return logged(false);
  MediaTrackDesc const* t = static_cast<MediaObj const*>(hold.get())->getTrack(track);
  if (!t || t->getNumClips() == 0 || !t->getClip(0)) return logged(false);
  MediaClipDesc const* clip = t->getClip(0);
  unsigned const chroma = clip->getChroma();
  s.sampleRatio = static_cast<VxVideoSampleRatio>(chroma >= 1 && chroma <= 4 ? chroma : 0);
  s.bitRate = clip->getBitrate();
  unsigned const tps = clip->getTicksPerSample();
  // The rate is in hundredths: 30000 samples per second at 1001 ticks per sample give 3000000 /
  // 1001 = 2997. The product is taken in 64 bits, since a sample rate above about 42.9 million
  // times 100 would not fit in 32. Zero ticks per sample gives rate 0 and no division.
  s.rate = tps ? static_cast<uint32_t>(static_cast<unsigned long long>(clip->getSampleRate()) * 100u / tps) : 0;
  s.channels = clip->getChannels();
  s.gopLength = 0;
  s.subGopLength = 0;
  MediaEncodingType const e = clip->getEncoding();
  if (t->getType() == dataTypeVideo) {
    s.bitsPerSample = 0;
    MediaAspectRatio const a = t->getAspectRatio(MediaTrackDesc::GuessUnknownAspect());
    // An aspect outside the known range is not stored, and the field keeps its earlier value.
    if (a >= aspect4x3 && a <= aspectOther) s.aspectRatio = a;
    s.type = static_cast<ZiRozidType>(queryEssenceOf(kQueryVideoEssence, e));
    switch (e) {
      case encodingRec601: s.bitsPerSample = clip->getBitsPerUnit() == 8 ? 8 : 10; break;
      case encodingMpeg:
      case encodingMpeg4:
      case encodingAvc: {
        unsigned const sub = t->get(MediaPropertyEnum::bPictCount).value() + 1;
        s.subGopLength = sub;
        s.gopLength = sub * (t->get(MediaPropertyEnum::pPictCount).value() + 1);
        break;
      }
      case encodingVbi: s.vbiLineMask = t->get(MediaPropertyEnum::vbiMask).value(); break;
      default: break;
    }
  } else {
    unsigned const bits = clip->getMaxBitsPerSample();
    s.bitsPerSample = bits;
    s.aspectRatio = 0;
    s.audioFormat = e == encodingAac ? 5 : 1;
    s.bigEndian = clip->getEndian() == endianBig ? 1 : 0;
    // Whole bytes per sample by integer division: 24 bits give 3.
    s.sampleStride = static_cast<uint8_t>(bits / 8);
    s.type = static_cast<ZiRozidType>(queryEssenceOf(kQueryAudioEssence, e));
  }
  return logged(true);
}

// Builds on getTrackInfo and converts its result, then adds the picture size for video tracks.
// Width and height are not written here for other tracks.
bool ZiRozidQuery::getTrackInfo1(unsigned int track, ZiRozidSummary1& s) const {
  DebugLog("ZiRozidQuery::getTrackInfo1(%d)...", static_cast<int>(track));
  ZiRozidSummary words;
  if (!getTrackInfo(track, words)) return logged(false);
  s.setFrom(words);
  MediaObj::ScopeHold hold(impl_->movie);
  MediaTrackDesc const* t =
      hold.null() ? nullptr : static_cast<MediaObj const*>(hold.get())->getTrack(track);
  if (t && t->getType() == dataTypeVideo) {
    s.width = static_cast<uint16_t>(t->getWidth());
    s.height = static_cast<uint16_t>(t->getHeight());
  }
  return logged(true);
}

// Finds where the bytes of a frame lie in its media file. The frame number becomes an index into
// the track, the index a time, the time a clip, and the index within that clip a sample whose
// chunks are looked up. The output is written only when all these steps have succeeded.
bool ZiRozidQuery::getSampleInfo(unsigned int track, int frame, ZiRozidSample& s) const {
  DebugLog("ZiRozidQuery::getSampleInfo(%d,%d)...", static_cast<int>(track), frame);
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null() || track >= hold->getNumTracks()) return logged(false);
  MediaObj* m = hold.get();
  MediaTrackDesc const* t = static_cast<MediaObj const*>(m)->getTrack(track);
  if (!t) return logged(false);
  using F = FixedPoint<16u>;
  // With firstFrame 100, a precharge of 2 and a long GOP, frame 105 gives 5 + 2 + 1 = 8. Precharge
  // frames lie before firstFrame: for frame 98 the unsigned difference wraps, and adding the 3
  // brings it back to 1.
  unsigned n = static_cast<unsigned>(frame) - static_cast<unsigned>(impl_->firstFrame) + m->getMoviePrecharge() +
               (m->getVideoSequenceCoding() == sequenceLongGop ? 1u : 0u);
  F const tpf = impl_->ticksPerFrame;
  F const time = F(n) * tpf;
  F clipStart;
  MediaClipDesc const* clip = t->clipAt(time, clipStart);
  if (!clip) return logged(false);
  // In a later clip the index must count from that clip's start. At 1001 ticks per frame index 12
  // is time 12012; in a clip that starts at 10010 this leaves 2002 ticks, so n becomes 2. In a
  // clip that starts at zero n is already right.
  if (clipStart != F() && tpf != F()) n = ((time - clipStart) / tpf).round().uintValue();
  SampleAndCount const sc = clip->getSampleAndCount(n);
  MediaPlayReq const req(static_cast<long long>(sc.sample), sc.count, MediaAgent(), false);
  MediaSampleInMovie where;
  OpResult result;
  if (!clip->getMediaOffset(req, where, result)) return logged(false);
  s.frame = static_cast<uint32_t>(frame);
  s.mediaId = tokenOf(clip->getMediaId());
  // At most two chunks are handed out, the bound for the copy into s.chunk; further ones are
  // dropped without an error.
  s.nChunks = where.numChunks > 2 ? 2 : where.numChunks;
  for (unsigned i = 0; i < s.nChunks; ++i) {
    s.chunk[i].size = where.chunks[i].size;
    s.chunk[i].offset = where.chunks[i].offset;
  }
  return logged(true);
}

// The success line has its own format with the value in it, so this path returns true directly and
// does not go through logged.
bool ZiRozidQuery::getDropFrame(bool& dropFrame) const {
  DebugLog("ZiRozidQuery::getDropFrame()...");
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null()) return logged(false);
  dropFrame = hold->getTimecode().isDropFrame();
  DebugLog("true..dropFrame=%s\n", yesNo(dropFrame));
  return true;
}

bool ZiRozidQuery::getStartTimecode(unsigned int& hours, unsigned int& minutes, unsigned int& seconds,
                                    unsigned int& frames) const {
  DebugLog("ZiRozidQuery::getStartTimecode()...");
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null()) return logged(false);
  MediaTimecode const tc = hold->getTimecode();
  hours = tc.hour();
  minutes = tc.minute();
  seconds = tc.second();
  frames = tc.frame();
  DebugLog("true, %d:%d:%d:%d\n", hours, minutes, seconds, frames);
  return true;
}

bool ZiRozidQuery::getFirstFrame(unsigned int& frame) const {
  DebugLog("ZiRozidQuery::getFirstFrame()...");
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null()) return logged(false);
  frame = static_cast<unsigned>(getPropValue(hold->getProperties(), MediaPropertyEnum::propFirstFrame));
  DebugLog("true..frameNum=%d\n", frame);
  return true;
}

// Zero means there is no such video track, and 255 that the track has no AFD property. The log
// shows "false" and "unknown" for these two.
unsigned int ZiRozidQuery::getVideoAfd(unsigned int track) const {
  DebugLog("ZiRozidQuery::getVideoAfd(track=%d)...", static_cast<int>(track));
  MediaObj::ScopeHold hold(impl_->movie);
  MediaTrackDesc const* t = ZiRozidQueryImpl::videoTrack(hold.get(), track);
  if (!t) return logged(false) ? 1 : 0;
  MediaProperty const* p = t->getProperty(MediaPropertyEnum::propAfdValue);
  if (!p) {
    DebugLog("unknown\n");
    return 255;
  }
  unsigned const afd = p->uintValue();
  DebugLog("%d\n", afd);
  return afd;
}

// size counts wide characters including the terminator: a path of 10 characters needs at least 11.
// The narrow length is tested before the conversion writes to buf.
bool ZiRozidQuery::getPath(unsigned long long mediaId, wchar_t* buf, unsigned int size) const {
  DebugLog("ZiRozidQuery::getPath(%d, wchar)...", static_cast<int>(mediaId));
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null() || !buf) return logged(false);
  char const* path = hold->getPath(idOf(mediaId));
  if (!path || std::strlen(path) >= size) return logged(false);
  return logged(toWide(path, buf, size));
}

// Fetches the path into a local wide buffer first, so paths are limited by its 260 elements
// however large buf is. A null buf fails only after that lookup.
bool ZiRozidQuery::getPath(unsigned long long mediaId, char* buf, unsigned int size) const {
  Path<wchar_t, 260> wide;
  return getPath(mediaId, wide.ptr(), wide.size()) && buf && toNarrow(wide.ptr(), buf, size);
}

// Returns 0 without a movie. The number is the token that getPath takes, not the index.
unsigned long long ZiRozidQuery::getMediaId(unsigned int index) const {
  DebugLog("ZiRozidQuery::getMediaId(%d)...", static_cast<int>(index));
  MediaObj::ScopeHold hold(impl_->movie);
  unsigned long long const id = hold.null() ? 0 : tokenOf(hold->getMediaId(index));
  DebugLog("id = 0x%llx\n", id);
  return id;
}

char const* ZiRozidQuery::getUmid() const {
  DebugLog("ZiRozidQuery::getUmid()\n");
  MediaObj::ScopeHold hold(impl_->movie);
  char const* u = hold.null() ? nullptr : hold->getUmid();
  DebugLog("%s\n", u ? u : "(null)");
  return u;
}

char const* ZiRozidQuery::getSourceUmid() const {
  DebugLog("ZiRozidQuery::getSourceUmid()\n");
  MediaObj::ScopeHold hold(impl_->movie);
  OpResult result;
  char const* u = hold.null() ? nullptr : hold->getSourceUmid(result);
  DebugLog("%s\n", u ? u : "(null)");
  return u;
}

bool ZiRozidQuery::isVexmarMovie() const {
  DebugLog("ZiRozidQuery::isVexmarMovie()\n");
  MediaObj::ScopeHold hold(impl_->movie);
  return !hold.null() && hold->isVexmarMovie();
}

// Asks the library itself, so it needs no open movie.
VxSwVersion ZiRozidQuery::getThisSwVersion() const {
  DebugLog("ZiRozidQuery::getThisSwVersion()\n");
  return publicVersion(MediaObj::getThisSwVersion());
}

// A missing movie, or one that isVexmarMovie rejects, gives a default-constructed version, so the
// result alone does not tell the two apart.
VxSwVersion ZiRozidQuery::getVexmarCreateVersion() const {
  DebugLog("ZiRozidQuery::getVexmarCreateVersion()\n");
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null() || !hold->isVexmarMovie()) return VxSwVersion();
  return publicVersion(hold->getMediaLayerVersion());
}

// ---- Properties

ZiRozidPropertyList const* ZiRozidQuery::getAllProperties(unsigned int track) const {
  DebugLog("ZiRozidQuery::getProperties(%d)\n", static_cast<int>(track));
  MediaObj::ScopeHold hold(impl_->movie);
  impl_->list()->getImpl()->set(hold.get(), track, false);
  return impl_->list();
}

ZiRozidPropertyList const* ZiRozidQuery::getAllProperties() const {
  DebugLog("ZiRozidQuery::getProperties()\n");
  MediaObj::ScopeHold hold(impl_->movie);
  impl_->list()->getImpl()->set(hold.get(), false);
  return impl_->list();
}

// Differs from getAllProperties in the last argument only: true keeps just the texts, so an index
// here need not name the same property as in the full list. With a text, a uint32 and a text,
// index 1 is the number there and the second text here.
ZiRozidPropertyList const* ZiRozidQuery::getProperties(unsigned int track) const {
  DebugLog("ZiRozidQuery::getProperties(%d)\n", static_cast<int>(track));
  MediaObj::ScopeHold hold(impl_->movie);
  impl_->list()->getImpl()->set(hold.get(), track, true);
  return impl_->list();
}

ZiRozidPropertyList const* ZiRozidQuery::getProperties() const {
  DebugLog("ZiRozidQuery::getProperties()\n");
  MediaObj::ScopeHold hold(impl_->movie);
  impl_->list()->getImpl()->set(hold.get(), true);
  return impl_->list();
}

// The user data is requested with true here and with false for deletion. If no set comes back, the
// static helper reports failure in both cases.
bool ZiRozidQuery::setProperty(unsigned int track, ZiRozidProperty const& p) {
  DebugLog("ZiRozidQuery::setProperty(%d) name=%s ...", static_cast<int>(track), p.getName() ? p.getName() : "");
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null()) return logged(false);
  return logged(ZiRozidQueryImpl::setProperty(hold->getUserDataTrack(track, true), p));
}

bool ZiRozidQuery::setProperty(ZiRozidProperty const& p) {
  // Only a string value is passed to %s. The bytes of other types need not end with a NUL, so an
  // empty text is logged for them.
  bool const text = p.getType() == ziRozidPropString && p.getValue();
  DebugLog("ZiRozidQuery::setProperty() name=%s value=%s...", p.getName() ? p.getName() : "",
           text ? static_cast<char const*>(p.getValue()) : "");
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null()) return logged(false);
  return logged(ZiRozidQueryImpl::setProperty(hold->getUserDataMovie(true), p));
}

bool ZiRozidQuery::deleteProperty(unsigned int track, ZiRozidProperty const& p) {
  DebugLog("ZiRozidQuery::deleteProperty(%d) name=%s...", static_cast<int>(track), p.getName() ? p.getName() : "");
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null()) return logged(false);
  return logged(ZiRozidQueryImpl::deleteProperty(hold->getUserDataTrack(track, false), p));
}

bool ZiRozidQuery::deleteProperty(ZiRozidProperty const& p) {
  DebugLog("ZiRozidQuery::deleteProperty() name=%s...", p.getName() ? p.getName() : "");
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null()) return logged(false);
  return logged(ZiRozidQueryImpl::deleteProperty(hold->getUserDataMovie(false), p));
}

// ---- Changing

bool ZiRozidQuery::setDropFrame(bool dropFrame) {
  DebugLog("ZiRozidQuery::setDropFrame(%s)...", yesNo(dropFrame));
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null() || !hold->getDesc().writable) return logged(false);
  MediaTimecode tc = hold->getTimecode();
  if (!tc.set(tc.hour(), tc.minute(), tc.second(), tc.frame(), tc.hz(), dropFrame)) return logged(false);
  return logged(hold->setTimecode(tc).success());
}

bool ZiRozidQuery::setStartTimecode(unsigned int hours, unsigned int minutes, unsigned int seconds,
                                    unsigned int frames) {
  DebugLog("ZiRozidQuery::setStartTimecode(%d:%d:%d:%d)...", hours, minutes, seconds, frames);
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null() || !hold->getDesc().writable) return logged(false);
  MediaTimecode tc = hold->getTimecode();
  // The second set below takes the rate and the drop-frame flag from the timecode, and an invalid
  // one has none worth keeping. It is therefore first set to zero at the movie's real video rate,
  // with drop frame on for the rates 2 and 7.
  if (!tc.isValid()) {
    MediaVideoRate const rate = hold->getVideoRate();
    tc.set(0, 0, 0, 0, hold->getRealVideoRate(), rate == 2 || rate == 7);
  }
  if (!tc.set(hours, minutes, seconds, frames, tc.hz(), tc.isDropFrame())) return logged(false);
  return logged(hold->setTimecode(tc).success());
}

bool ZiRozidQuery::setFirstFrame(unsigned int frame) {
  DebugLog("ZiRozidQuery::setFirstFrame(%d)...", static_cast<int>(frame));
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null()) return logged(false);
  if (!hold->setProperty(MediaPropertyList::FirstFrameProp(static_cast<int>(frame))).success()) return logged(false);
  // The cached number must follow the property: selectTime and getSampleInfo count from the cache,
  // while getFirstFrame and getMovieInfo read the property. It changes only after the movie has
  // accepted the new value.
  impl_->firstFrame = static_cast<int>(frame);
  return logged(true);
}

// Takes a frame number that counts from firstFrame. It fails as well when no frame duration is
// known, since selectTime cannot count ticks then.
bool ZiRozidQuery::setDefaultIn(unsigned int frame) {
  DebugLog("ZiRozidQuery::setDefaultIn(%d)...", static_cast<int>(frame));
  unsigned long long time = 0;
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null() || !impl_->selectTime(frame, time)) return logged(false);
  return logged(hold->getDesc().setSelectIn(time).success());
}

// Since selectTime accepts the frame right behind the last, the whole movie can be selected: with
// firstFrame 100 and 300 frames, 400 is a valid out point.
bool ZiRozidQuery::setDefaultOut(unsigned int frame) {
  DebugLog("ZiRozidQuery::setDefaultOut(%d)...", static_cast<int>(frame));
  unsigned long long time = 0;
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null() || !impl_->selectTime(frame, time)) return logged(false);
  return logged(hold->getDesc().setSelectOut(time).success());
}

// The track is chosen as in getVideoAfd, so 0xFFFFFFFF again means the movie's video track.
bool ZiRozidQuery::setVideoAfd(unsigned char afd, unsigned int track) {
  DebugLog("ZiRozidQuery::setVideoAfd(%d, track=%d)...", afd, static_cast<int>(track));
  MediaObj::ScopeHold hold(impl_->movie);
  MediaTrackDesc* t = ZiRozidQueryImpl::videoTrack(hold.get(), track);
  if (!t) return logged(false);
  TMediaProperty<S2016ActiveFmtDesc, unsigned, MediaPropertyEnum::propAfdValue> const p(
      static_cast<S2016ActiveFmtDesc>(afd));
  return logged(t->setProperty(p).success());
}

namespace {

// Inserts or extracts per-frame data of a video track of the query's
// movie through its first media file.
bool queryFrameData(ZiRozidQueryImpl& impl, bool extract, unsigned track, unsigned frame, unsigned count,
                    ZiRozidClipDataType type, unsigned char* data, unsigned* size) {
  MediaObj::ScopeHold hold(impl.movie);
  if (hold.null() || track >= hold->getNumTracks()) return logged(false);
  char const* path = hold->getPath(hold->getMediaId(0));
  if (!path || std::strlen(path) >= 260) return logged(false);
  unsigned videoBefore = 0;
  // The frame-data functions count video tracks only, starting at 1, so the index has to be
  // translated. In a movie with audio, video, audio and video, track 3 has one video track before
  // it and gets position 2.
  for (unsigned i = 0; i < track; ++i) {
    MediaTrackDesc const* t = static_cast<MediaObj const*>(hold.get())->getTrack(i);
    if (t && t->getType() == dataTypeVideo) ++videoBefore;
  }
  MediaTrackDesc const* t = static_cast<MediaObj const*>(hold.get())->getTrack(track);
  if (!t || t->getType() != dataTypeVideo) return logged(false);
  // The path is copied into a string of its own, so the calls below do not depend on the buffer
  // the movie returned.
  std::string const file(path);
  auto const kind = static_cast<VxPlrClipDataType>(type);
  int const position = static_cast<int>(videoBefore + 1);
  // Both functions take the same arguments and report success as 0. The frame number is passed on
  // as given, without taking off firstFrame.
  int const code = extract ? ClipExtractFrameData(file.c_str(), kind, position, frame, count, data, size, nullptr)
                           : ClipInsertFrameData(file.c_str(), kind, position, frame, count, data, size, nullptr);
  return logged(code == 0);
}

}  // namespace

bool ZiRozidQuery::setFrameData(unsigned int track, unsigned int frame, unsigned int count,
                                ZiRozidClipDataType type, unsigned char* data, unsigned int* size) {
  DebugLog("ZiRozidQuery::setFrameData(%d,%d,%d,%d)...", static_cast<int>(track), static_cast<int>(frame),
           static_cast<int>(count), static_cast<int>(type));
  // Insertion needs a query whose setFile asked for write access. Extraction has no such
  // condition.
  if (impl_->readMode != 1) return logged(false);
  return queryFrameData(*impl_, false, track, frame, count, type, data, size);
}

bool ZiRozidQuery::getFrameData(unsigned int track, unsigned int frame, unsigned int count,
                                ZiRozidClipDataType type, unsigned char* data, unsigned int* size) {
  DebugLog("ZiRozidQuery::getFrameData(%d,%d,%d,%d)...", static_cast<int>(track), static_cast<int>(frame),
           static_cast<int>(count), static_cast<int>(type));
  return queryFrameData(*impl_, true, track, frame, count, type, data, size);
}

// An unconvertible name fails before anything is logged; every later failure is logged as false.
// The meaning of flag is left to the movie, which gets it unchanged.
bool ZiRozidQuery::rename(wchar_t const* name, bool flag) {
  Path<char, 260> narrow;
  if (!toNarrow(name, narrow, narrow.size())) return false;
  DebugLog("ZiRozidQuery::rename(wchar %s,%d)...", narrow.ptr(), flag ? 1 : 0);
  MediaObj::ScopeHold hold(impl_->movie);
  if (hold.null()) return logged(false);
  return logged(hold->rename(narrow.ptr(), flag, nullptr).success());
}

bool ZiRozidQuery::rename(char const* name, bool flag) {
  Path<wchar_t, 260> wide;
  if (!toWide(name, wide, wide.size())) return false;
  return rename(wide.ptr(), flag);
}

bool ZiRozidQuery::remove() const {
  DebugLog("ZiRozidQuery::remove()\n");
  MediaObj::ScopeHold hold(impl_->movie);
  return !hold.null() && hold->remove().success();
}

bool ZiRozidQuery::generateUmid() {
  DebugLog("ZiRozidQuery::generateUmid()\n");
  MediaObj::ScopeHold hold(impl_->movie);
  return !hold.null() && hold->generateUmid().success();
}

void ZiRozidQuery::flush() const {
  if (mediaApiDbg.on(mediaApiDbgCalls)) infoMsg("ZiRozidQuery::flush() this=0x%lx\n", thisWord(this));
  MediaObj::ScopeHold hold(impl_->movie);
  if (!hold.null()) hold->flush(nullptr, false);
}

// ---- C functions. A handle that is not a live query gets false, 0 or null.

namespace {

// Copies text into buf of size bytes, always terminated; false when it
// had to be cut (or there is no room at all).
bool queryCopyText(char const* text, char* buf, unsigned size) {
  if (!buf || size == 0) return false;
  size_t const n = text ? std::strlen(text) : 0;
  size_t const fit = n < size ? n : size - 1;
  if (fit) std::memcpy(buf, text, fit);
  buf[fit] = 0;
  return fit == n;
}

// valueSize is the room on entry and the full length on return: with room for 4 of 10 bytes, 4 are
// copied and 10 comes back, so a caller can ask for the size with a null value first. A cut value
// does not make the result false; only a cut name, or no room for one, does.
bool queryTypedAt(ZiRozidPropertyList const* list, unsigned index, char* name, unsigned nameSize, void* value,
                  unsigned* valueSize, ZiRozidPropertyType* type) {
  ZiRozidProperty const* p = list ? list->get(index) : nullptr;
  if (!p) return false;
  bool const whole = queryCopyText(p->getName(), name, nameSize);
  if (valueSize) {
    unsigned const n = *valueSize < p->getValueLength() ? *valueSize : p->getValueLength();
    if (value && n) std::memcpy(value, p->getValue(), n);
    *valueSize = p->getValueLength();
  }
  if (type) *type = p->getType();
  return whole;
}

// Both copies are made before the results are combined, so a cut name still delivers the text. The
// value is read up to its NUL, which the lists that hold only texts guarantee.
bool queryTextAt(ZiRozidPropertyList const* list, unsigned index, char* name, unsigned nameSize, char* text,
                 unsigned textSize) {
  ZiRozidProperty const* p = list ? list->get(index) : nullptr;
  if (!p) return false;
  bool const wholeName = queryCopyText(p->getName(), name, nameSize);
  bool const wholeText = queryCopyText(static_cast<char const*>(p->getValue()), text, textSize);
  return wholeName && wholeText;
}

unsigned queryCount(ZiRozidPropertyList const* list) { return list ? list->getPropertyCount() : 0; }

}  // namespace

// Declares query for the rest of the function, so it belongs at the top of a body and cannot stand
// as the single statement of an if. An empty bad makes it a plain return for the void functions.
#define VX_QUERY_OR(handle, bad)                     \
  ZiRozidQuery* query = ZiRozidQuery::castFrom(handle); \
  if (!query) return bad

extern "C" {

bool ziRozidInit() { return MediaObj::init(); }
bool ziRozidShutdown() { return MediaObj::shutdown(); }
// The caller owns the new query and must end it with ziRozidQueryDestroy; ziRozidQueryRelease lets
// go of the movie only.
ZiRozidQueryRec* ziRozidQueryCreate() { return (new ZiRozidQuery(0u))->getRec(); }
ZiRozidQueryRec* ziRozidQueryCreateEx(MediaAPIVersion version) { return (new ZiRozidQuery(version))->getRec(); }
// A handle that is not registered turns into null, and deleting null does nothing.
void ziRozidQueryDestroy(ZiRozidQueryRec* q) { delete ZiRozidQuery::castFrom(q); }
void ziRozidQueryRelease(ZiRozidQueryRec* q) {
  VX_QUERY_OR(q, );
  query->release();
}
void ziRozidFlush(ZiRozidQueryRec* q) {
  VX_QUERY_OR(q, );
  query->flush();
}
bool ziRozidSetFile(ZiRozidQueryRec* q, char const* path, bool writable) {
  VX_QUERY_OR(q, false);
  return query->setFile(path, writable);
}
bool ziRozidSetFileW(ZiRozidQueryRec* q, wchar_t const* path, bool writable) {
  VX_QUERY_OR(q, false);
  return query->setFile(path, writable);
}
// Like the other getters with output pointers, it refuses a null one before the query is asked.
bool ziRozidGetMovieInfo(ZiRozidQueryRec* q, ZiRozidInfo* info) {
  VX_QUERY_OR(q, false);
  return info && query->getMovieInfo(*info);
}
bool ziRozidGetTrackInfo(ZiRozidQueryRec* q, unsigned int track, ZiRozidSummary* s) {
  VX_QUERY_OR(q, false);
  return s && query->getTrackInfo(track, *s);
}
bool ziRozidGetTrackInfo1(ZiRozidQueryRec* q, unsigned int track, ZiRozidSummary1* s) {
  VX_QUERY_OR(q, false);
  return s && query->getTrackInfo1(track, *s);
}
bool ziRozidGetSampleInfo(ZiRozidQueryRec* q, unsigned int track, int frame, ZiRozidSample* s) {
  VX_QUERY_OR(q, false);
  return s && query->getSampleInfo(track, frame, *s);
}
bool ziRozidSetVideoAfd(ZiRozidQueryRec* q, unsigned int afd, unsigned int track) {
  VX_QUERY_OR(q, false);
  // Only the low 8 bits are used: 0x108 is set as 8.
  return query->setVideoAfd(static_cast<unsigned char>(afd & 0xFF), track);
}
// A dead handle gives 0, the same answer as a missing video track.
unsigned int ziRozidGetVideoAfd(ZiRozidQueryRec* q, unsigned int track) {
  VX_QUERY_OR(q, 0);
  return query->getVideoAfd(track);
}
bool generateUmid(ZiRozidQueryRec* q) {
  VX_QUERY_OR(q, false);
  return query->generateUmid();
}
char const* getUmid(ZiRozidQueryRec* q) {
  VX_QUERY_OR(q, nullptr);
  return query->getUmid();
}
bool ziRozidRemove(ZiRozidQueryRec* q) {
  VX_QUERY_OR(q, false);
  return query->remove();
}
bool ziRozidRename(ZiRozidQueryRec* q, char const* name, bool flag) {
  VX_QUERY_OR(q, false);
  return query->rename(name, flag);
}
// Converts the name first and then takes the narrow overload, which widens it again. The name must
// fit the 260-element buffers on the way.
bool ziRozidRenameW(ZiRozidQueryRec* q, wchar_t const* name, bool flag) {
  VX_QUERY_OR(q, false);
  Path<char, 260> narrow;
  if (!toNarrow(name, narrow, narrow.size())) return false;
  return query->rename(narrow.ptr(), flag);
}
bool ziRozidSetTrackPropertyAndType(ZiRozidQueryRec* q, unsigned int track, char const* name, void const* value,
                                    unsigned int length, ZiRozidPropertyType type) {
  VX_QUERY_OR(q, false);
  // The temporary property copies name and value, so the caller's buffers are needed only during
  // the call.
  return query->setProperty(track, ZiRozidProperty(name, value, length, type));
}
bool ziRozidSetTrackProperty(ZiRozidQueryRec* q, unsigned int track, char const* name, char const* text) {
  VX_QUERY_OR(q, false);
  return query->setProperty(track, ZiRozidProperty(name, text));
}
bool ziRozidSetPropertyAndType(ZiRozidQueryRec* q, char const* name, void const* value, unsigned int length,
                               ZiRozidPropertyType type) {
  VX_QUERY_OR(q, false);
  return query->setProperty(ZiRozidProperty(name, value, length, type));
}
bool ziRozidSetProperty(ZiRozidQueryRec* q, char const* name, char const* text) {
  VX_QUERY_OR(q, false);
  return query->setProperty(ZiRozidProperty(name, text));
}
bool ziRozidDeleteTrackProperty(ZiRozidQueryRec* q, unsigned int track, char const* name) {
  VX_QUERY_OR(q, false);
  // The empty text only completes the property object, as deletion goes by the name alone.
  return query->deleteProperty(track, ZiRozidProperty(name, ""));
}
bool ziRozidDeleteProperty(ZiRozidQueryRec* q, char const* name) {
  VX_QUERY_OR(q, false);
  return query->deleteProperty(ZiRozidProperty(name, ""));
}
// The list is rebuilt from the user data on every call, so nothing needs to be opened or closed
// around a loop. An index holds only as long as the properties do not change in between.
bool ziRozidGetTrackPropertyAndType(ZiRozidQueryRec* q, unsigned int track, unsigned int index, char* name,
                                    unsigned int nameSize, void* value, unsigned int* valueSize,
                                    ZiRozidPropertyType* type) {
  VX_QUERY_OR(q, false);
  return queryTypedAt(query->getAllProperties(track), index, name, nameSize, value, valueSize, type);
}
// This count bounds the index of ziRozidGetTrackPropertyAndType. The text-only functions have a
// count of their own, which can be smaller.
unsigned int ziRozidGetTrackAllPropertyCount(ZiRozidQueryRec* q, unsigned int track) {
  VX_QUERY_OR(q, 0);
  return queryCount(query->getAllProperties(track));
}
bool ziRozidGetTrackProperty(ZiRozidQueryRec* q, unsigned int track, unsigned int index, char* name,
                             unsigned int nameSize, char* text, unsigned int textSize) {
  VX_QUERY_OR(q, false);
  return queryTextAt(query->getProperties(track), index, name, nameSize, text, textSize);
}
unsigned int ziRozidGetTrackPropertyCount(ZiRozidQueryRec* q, unsigned int track) {
  VX_QUERY_OR(q, 0);
  return queryCount(query->getProperties(track));
}
// The movie-level counterpart of the track function, with the same rules for valueSize;
// ziRozidGetAllPropertyCount gives the bound for index.
bool ziRozidGetPropertyAndType(ZiRozidQueryRec* q, unsigned int index, char* name, unsigned int nameSize,
                               void* value, unsigned int* valueSize, ZiRozidPropertyType* type) {
  VX_QUERY_OR(q, false);
  return queryTypedAt(query->getAllProperties(), index, name, nameSize, value, valueSize, type);
}
unsigned int ziRozidGetAllPropertyCount(ZiRozidQueryRec* q) {
  VX_QUERY_OR(q, 0);
  return queryCount(query->getAllProperties());
}
// Its index runs over the movie's text properties only and is bounded by ziRozidGetPropertyCount.
bool ziRozidGetProperty(ZiRozidQueryRec* q, unsigned int index, char* name, unsigned int nameSize, char* text,
                        unsigned int textSize) {
  VX_QUERY_OR(q, false);
  return queryTextAt(query->getProperties(), index, name, nameSize, text, textSize);
}
unsigned int ziRozidGetPropertyCount(ZiRozidQueryRec* q) {
  VX_QUERY_OR(q, 0);
  return queryCount(query->getProperties());
}
bool ziRozidSetDropFrame(ZiRozidQueryRec* q, bool dropFrame) {
  VX_QUERY_OR(q, false);
  return query->setDropFrame(dropFrame);
}
bool ziRozidGetDropFrame(ZiRozidQueryRec* q, bool* dropFrame) {
  VX_QUERY_OR(q, false);
  return dropFrame && query->getDropFrame(*dropFrame);
}
bool ziRozidSetStartTimecode(ZiRozidQueryRec* q, unsigned int hours, unsigned int minutes, unsigned int seconds,
                             unsigned int frames) {
  VX_QUERY_OR(q, false);
  return query->setStartTimecode(hours, minutes, seconds, frames);
}
// All four pointers are required. If one is null, the call fails and none of the others is
// written.
bool ziRozidGetStartTimecode(ZiRozidQueryRec* q, unsigned int* hours, unsigned int* minutes,
                             unsigned int* seconds, unsigned int* frames) {
  VX_QUERY_OR(q, false);
  return hours && minutes && seconds && frames && query->getStartTimecode(*hours, *minutes, *seconds, *frames);
}
bool ziRozidSetFirstFrame(ZiRozidQueryRec* q, unsigned int frame) {
  VX_QUERY_OR(q, false);
  return query->setFirstFrame(frame);
}
bool ziRozidGetFirstFrame(ZiRozidQueryRec* q, unsigned int* frame) {
  VX_QUERY_OR(q, false);
  return frame && query->getFirstFrame(*frame);
}
bool ziRozidSetDefaultIn(ZiRozidQueryRec* q, unsigned int frame) {
  VX_QUERY_OR(q, false);
  return query->setDefaultIn(frame);
}
bool ziRozidSetDefaultOut(ZiRozidQueryRec* q, unsigned int frame) {
  VX_QUERY_OR(q, false);
  return query->setDefaultOut(frame);
}
// size is in characters, not bytes, for the wide buffer.
bool ziRozidGetPathW(ZiRozidQueryRec* q, unsigned long long mediaId, wchar_t* buf, unsigned int size) {
  VX_QUERY_OR(q, false);
  return query->getPath(mediaId, buf, size);
}
bool ziRozidGetPath(ZiRozidQueryRec* q, unsigned long long mediaId, char* buf, unsigned int size) {
  VX_QUERY_OR(q, false);
  return query->getPath(mediaId, buf, size);
}
// 0 stands for a dead handle as well as for a query without a movie.
unsigned long long ziRozidGetMediaId(ZiRozidQueryRec* q, unsigned int index) {
  VX_QUERY_OR(q, 0);
  return query->getMediaId(index);
}
bool setFrameData(ZiRozidQueryRec* q, unsigned int track, unsigned int frame, unsigned int count,
                  ZiRozidClipDataType type, unsigned char* data, unsigned int* size) {
  VX_QUERY_OR(q, false);
  return query->setFrameData(track, frame, count, type, data, size);
}
bool getFrameData(ZiRozidQueryRec* q, unsigned int track, unsigned int frame, unsigned int count,
                  ZiRozidClipDataType type, unsigned char* data, unsigned int* size) {
  VX_QUERY_OR(q, false);
  return query->getFrameData(track, frame, count, type, data, size);
}

}  // extern "C"
