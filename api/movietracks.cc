// A movie's tracks: new tracks of a movie being created, each with its
// essence in an in-memory object or a media file of its own; media files
// registered for recording by reference; and the assembly of tracks of
// other movies on the movie's timeline, made on first use.
#include <cstring>
#include <string>

#include "api/movieedit.h"
#include "api/movieimpl.h"
#include "api/vxmedia.h"
#include "api/vxmediawire.h"
#include "api/vxmovieerror.h"
#include "fileio/pathparser.h"
#include "media/medianamer.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "mediatypes.h"
#include "timeline/tlmediaobj.h"
#include "userdata/userdataenum.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "vxmovie.h"

namespace {

// ---- Tables ----

// The media file type a new track of each public essence type is stored
// in; 0 where a new track of the type cannot be made. PCM is the one type
// whose file type depends on the record (big-endian: AIFF).
MediaFileType const kTrackFileTypes[] = {
    fileTypeUnknown, fileTypeM2v,   fileTypeUnknown, fileTypeAc3,  fileTypeAac,     fileTypeWav,
    fileTypeDv,      fileTypeDv,    fileType601,     fileTypeHdcam, fileTypeVbi,    fileTypeJp2c,
    fileTypeData,    fileTypeUnknown, fileTypeUnknown, fileTypeUnknown, fileTypeDnxhd, fileTypeUnknown,
    fileTypeAvc,     fileTypeUnknown, fileType436,  fileType436,   fileTypeMpg1,    fileTypeUnknown,
};

// Type 5 gives fileTypeWav, or fileTypeAiff when bigEndian is set. The table has 24 entries, so
// type 24 and above is refused here instead of being read past its end.
MediaFileType trackFileType(VxTrackInfo const& info) {
  uint32_t const t = static_cast<uint32_t>(info.type);
  if (t >= sizeof kTrackFileTypes / sizeof kTrackFileTypes[0]) return fileTypeUnknown;
  if (t == 5 && info.bigEndian) return fileTypeAiff;
  return kTrackFileTypes[t];
}

// What the summary of a new track takes from the record besides the
// fields every type takes.
enum class TrackFill { none, picture, audioChecked, audio, lineMask };

// This says which fields are used, not whether a track can be made: type 17 counts as a picture
// but has no file type, so createTrackLocal refuses it later. Types 4, 20 and 21 fall to none
// although they do have a file type, and take just the common fields.
TrackFill trackFillOf(uint32_t type) {
  switch (type) {
    case 1: case 6: case 8: case 9: case 11: case 12: case 16: case 17: case 18: case 22:
      return TrackFill::picture;
    case 2: case 3: case 5: case 19:
      return TrackFill::audioChecked;
    case 7:
      return TrackFill::audio;
    case 10:
      return TrackFill::lineMask;
    default:
      return TrackFill::none;
  }
}

// Types whose media files are advised to be small.
bool smallMediaType(uint32_t type) {
  switch (type) {
    case 2: case 3: case 4: case 5: case 7: case 10: case 19: case 20: case 21:
      return true;
    default:
      return false;
  }
}

// Essence types of existing tracks by the first clip's encoding.
struct TrackEssence {
  MediaEncodingType encoding;
  // The same numbering that indexes kTrackFileTypes.
  uint32_t type;
};

// Video and audio need separate tables because an encoding can occur in both: encodingDv is type 6
// as a picture and 7 as sound, encodingMpeg is 1 and 5.
constexpr TrackEssence kTrackVideoEssence[] = {
    {encodingRec601, 8}, {encodingDv, 6},        {encodingMpeg, 1},      {encodingAvc, 18},
    {encodingHdcam, 9},  {encodingDnxhd, 16},    {encodingVbi, 10},      {encodingS436mVbi, 20},
    {encodingS436mAnc, 21}, {encodingData, 12},  {encodingMpg1, 22},     {encodingProres, 17},
    {encodingJpeg2000, 11},
};

// The mapping cannot be reversed: MPEG, PCM and AES3 sound all report type 5.
constexpr TrackEssence kTrackAudioEssence[] = {
    {encodingDv, 7}, {encodingMpeg, 5}, {encodingPcm, 5}, {encodingAes3, 5}, {encodingALaw, 19}, {encodingAac, 4},
};

// An encoding without a row gives 0, which movieEssenceType also returns for a track without
// clips.
template <size_t N> uint32_t trackEssenceIn(TrackEssence const (&table)[N], MediaEncodingType e) {
  for (TrackEssence const& row : table)
    if (row.encoding == e) return row.type;
  return 0;
}

// ---- Helpers ----

// The text of a fixed-size field that may lack its terminating NUL.
std::string fieldText(char const* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The caller's record as far as its version knows it, the rest zero.
VxTrackInfo knownPart(VxTrackInfo const& info, VxMovieVersion version) {
  // A caller of an older version passes a shorter record, so copying the full size would read past
  // its end. Fields the version lacks read as zero, which the later code takes as not given.
  VxTrackInfo out;
  std::memset(static_cast<void*>(&out), 0, sizeof out);
  std::memcpy(static_cast<void*>(&out), &info, movieTrackInfoSize(version));
  return out;
}

// It receives the caller's own record, not the result of knownPart, so it must test the version
// itself before reading the newer fields.
void logCreateTrack(MovieImpl& impl, VxTrackInfo const& info, bool referenced, char const* filename) {
  // The compressed fields exist from version 1 on. For version 0 they lie beyond the caller's
  // record and are logged as empty and 0.
  bool const compressed = impl.getVersion() >= 1;
  std::string const format = compressed ? fieldText(info.compressedFormat, sizeof info.compressedFormat) : "";
  std::string const config = compressed ? fieldText(info.compressedConfig, sizeof info.compressedConfig) : "";
  impl.logFunc("createTrack",
               "{essenceType:%s,bitrate:%d,bitsPerUnit:%d,sampleRate:%d,channels:%d,frameStructure:%s,"
               "sequenceCodingType:%s,vsr:%s,aspect:%s,gopLength:%d,subGopLength:%d,width:%d,height:%d,"
               "audioFormat:%s,bigEndian:%d,sampleStride:%d,lineMask:%d%scompressedFormat:%s,compressedChannels:%d,"
               "compressedConfig:%s}%s%s",
               MovieImpl::ziRozidTypeName(info.type), static_cast<int>(info.bitrate),
               static_cast<int>(info.bitsPerUnit), static_cast<int>(info.sampleRate), static_cast<int>(info.channels),
               MovieImpl::vxFrameStructName(info.frameStructure),
               MovieImpl::vxSequenceCodingTypeName(info.sequenceCodingType), MovieImpl::vxVideoSampleRatioName(info.vsr),
               MovieImpl::vxVideoAspectRatioName(info.aspect), static_cast<int>(info.gopLength),
               static_cast<int>(info.subGopLength), static_cast<int>(info.width), static_cast<int>(info.height),
               MovieImpl::vxAudioFormatName(info.audioFormat), static_cast<int>(info.bigEndian),
               static_cast<int>(info.sampleStride), static_cast<int>(info.lineMask), referenced ? ", " : ",",
               format.c_str(), compressed ? static_cast<int>(info.compressedChannels) : 0, config.c_str(),
               referenced ? "filename:" : "", referenced && filename ? filename : "");
}

// The essence object of a new track until it is let go: ended and removed
// when the track cannot be made, so that nothing half made stays.
class TrackEssenceHold {
public:
  explicit TrackEssenceHold(MediaObj* obj) : obj_(obj) {}
  // One reference is released however the function is left, also after abandon, which keeps obj_
  // set for that purpose.
  ~TrackEssenceHold() {
    if (obj_) obj_->release();
  }
  TrackEssenceHold(TrackEssenceHold const&) = delete;
  TrackEssenceHold& operator=(TrackEssenceHold const&) = delete;
  MediaObj* operator->() const { return obj_; }
  // Call it before returning a failure. The morph is ended before the object is removed, and the
  // hold must not be used to reach the essence afterwards.
  void abandon() {
    obj_->endMorph();
    obj_->remove().discard();
  }

private:
  MediaObj* obj_;
};

// The media file of a new track in wrap modes preserve and discrete: named
// by the movie's namer, five names tried, the folders made after the first
// failure. Null with the result of the last failure.
MediaObj* newTrackMediaFile(MovieImpl& impl, MediaObj& movie, char const* mediaPath, MediaFileType fileType,
                            uint32_t type, OpResult& result) {
  char const* const moviePath = movie.getPath(nullptr);
  // With a path of its own the request carries -1 as its number. Otherwise the name derives from
  // the movie's path and the index the new track will get: a movie with two tracks passes 2.
  MediaObj::NameReq request(mediaPath ? mediaPath : moviePath,
                            mediaPath ? -1 : static_cast<int>(movie.getNumTracks()), fileType);
  char const* ownStyle = movie.getStyle();
  // An empty string stands for no style and is turned back into a null pointer for openWriter.
  std::string style = ownStyle ? ownStyle : "";
  result = movie.reviewMediaName(impl.namer, request, style);
  if (!result) return nullptr;
  BasicIOTypes::SizeAdvice const advice = BasicIOTypes::SizeAdvice(smallMediaType(type) ? 1 : 0);
  MediaObj* made = nullptr;
  // The loop ends early when a file is made or the namer has no further name. In the latter case
  // result may still hold a success, which the caller has to tell apart from a real error.
  for (unsigned attempt = 0; attempt < 5 && !made; ++attempt) {
    if (!impl.namer.createName(request)) break;
    // The previous attempt's failure is dropped before result is used again, so the caller sees
    // the last one.
    result.discard();
    made = MediaObj::openWriter(request.name, true, result, containmentEmbedded, fileType,
                                style.empty() ? nullptr : style.c_str(), advice);
    // The folders are made once, after the first failure, so a second attempt can succeed when a
    // missing folder was the cause.
    if (!made && attempt == 0) PathParser(request.name).mkdirs(true);
  }
  return made;
}

// Unsigned user data of a track under a known key; failures are not
// reported (the values are advice to readers).
void storeTrackCount(MediaObj& movie, unsigned index, UserDataEnum::KeyKind kind, unsigned value) {
  // The count is optional, so a track without a user data set is left as it is.
  UserDataSet* set = movie.getUserDataTrack(index, true);
  if (!set) return;
  OpResult r;
  (void)set->replace(AutoPtr<UserDataValue>(new ElemUdv<unsigned>(static_cast<UserDataKey*>(new KnownKey(kind)), value)),
                     r);
  r.discard();
}

// The record must have passed through knownPart. Arguments are checked before any object or file
// is made; then the essence gets its track and clip, the movie gets a track that takes them up,
// and the movie's state changes last. A refusal on the way therefore leaves changeState and
// modified as they were.
VxMovieErr createTrackLocal(MovieImpl& impl, VxTrackInfo const& info, char const* mediaPath) {
  // State 3 is what this function itself leaves behind, so several tracks can be made in a row.
  // The timeline edits leave state 2, which is refused here.
  if (impl.changeState != 0 && impl.changeState != 3) return VX_EDIT_FAIL(impl, vxMovieErrBadState, "movie is not being created");
  if (impl.getTimeline()) return VX_EDIT_FAIL(impl, vxMovieErrBadState, "movie has a timeline");
  // The counted pointer keeps the media object alive for the whole call.
  AutoRefPtr<MediaObj> movie = impl.mediaObj().getRefPtr();
  if (!movie.get()) return VX_EDIT_FAIL(impl, vxMovieErrBadState, "no movie open");
  if (!movie->isMorphing()) return VX_EDIT_FAIL(impl, vxMovieErrBadState, "recording has begun");
  uint32_t const type = static_cast<uint32_t>(info.type);
  // Type 7 is the one type that may come without a bit rate. It also skips the check of
  // bitsPerUnit below.
  if (info.bitrate == 0 && type != 7) return VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "trackInfo.bitrate");
  if (info.sampleRate == 0) return VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "trackInfo.sampleRate");

  ZiRozidSummary1 summary;
  summary.type = info.type;
  summary.bitRate = info.bitrate;
  summary.bitsPerSample = info.bitsPerUnit;
  summary.rate = info.sampleRate;
  summary.channels = info.channels;
  summary.sampleRatio = info.vsr;
  summary.aspectRatio = static_cast<uint32_t>(info.aspect);
  // Fields that do not belong to the type are not copied, so stray values in the caller's record
  // have no effect.
  switch (trackFillOf(type)) {
    case TrackFill::picture:
      summary.gopLength = info.gopLength;
      summary.subGopLength = info.subGopLength;
      summary.width = info.width;
      summary.height = info.height;
      break;
    case TrackFill::audioChecked:
      if (info.bitsPerUnit == 0) return VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "trackInfo.bitsPerUnit");
      [[fallthrough]];
    case TrackFill::audio:
      summary.audioFormat = static_cast<uint32_t>(info.audioFormat);
      summary.bigEndian = info.bigEndian;
      summary.sampleStride = info.sampleStride;
      break;
    case TrackFill::lineMask:
      summary.vbiLineMask = info.lineMask;
      break;
    case TrackFill::none:
      break;
  }
  MediaClipParam const param(summary, info.frameStructure);
  // MediaClipParam derives the video rate from the summary. A sample rate it cannot match to a
  // known one is reported as a bad argument.
  if (param.dataType == dataTypeVideo && param.videoRate == videoRateUnknown)
    return VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "trackInfo.sampleRate");
  // This must come before the essence is made, as both ways of making it need a file type. Type 17
  // passes the switch above as a picture and is stopped here.
  MediaFileType const fileType = trackFileType(info);
  if (fileType == fileTypeUnknown) return VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "trackInfo.type");

  if (VxMovieErr const code = movieReferencedRecording(impl, *movie, __func__)) return code;

  OpResult result;
  MediaObj* made = nullptr;
  VxWrapMode const wrap = impl.wrapMode;
  // These two modes write a real file under its own name. The other modes open an object without a
  // path and start its morph here; abandon or the end of this function finishes it.
  if (wrap == vxWrapPreserve || wrap == vxWrapDiscrete) {
    made = newTrackMediaFile(impl, *movie, mediaPath, fileType, type, result);
  } else {
    made = MediaObj::openObj(fileType, result);
    if (made) made->beginMorph();
  }
  if (!made) {
    // A null object can come with a successful result, for instance when the namer gives no name.
    // Storing that result would report success, so an error is made up here.
    if (result.success())
      return VX_EDIT_FAIL(impl, vxMovieErrUnknown, "no %s media made for the new track", MediaNames::get(fileType));
    return impl.setLastError(result, __func__, __FILE__, __LINE__, true);
  }
  // From here on every return releases the object. A failure must call abandon as well, or the
  // half-made essence stays.
  TrackEssenceHold essence(made);
  MediaTrackDesc* essenceTrack = essence->createTrack(param, result);
  MediaClipDesc* essenceClip = essenceTrack ? essenceTrack->createClip(param, result) : nullptr;
  // One test covers both steps, since no clip is tried when the essence track is missing.
  if (!essenceClip) {
    essence.abandon();
    if (result.success()) return VX_EDIT_FAIL(impl, vxMovieErrUnknown, "new track's essence refused its clip");
    return impl.setLastError(result, __func__, __FILE__, __LINE__, true);
  }
  MediaTrackDesc* track = nullptr;
  // By reference, the movie's track is made from the essence track's description. In the other
  // modes the movie gets a clip on the essence track itself, embedded for the two embedded modes
  // and by reference for the rest, which include preserve and discrete.
  if (wrap == vxWrapReferenced) {
    track = movie->createTrack(*essenceTrack, result);
  } else {
    MediaContainment const containment =
        wrap == vxWrapEmbedded || wrap == vxWrapEmbeddedLowBitrate ? containmentEmbedded : containmentByRef;
    track = movie->createClip(*essenceTrack, containment, result);
  }
  if (!track) {
    essence.abandon();
    if (result.success()) return VX_EDIT_FAIL(impl, vxMovieErrUnknown, "movie refused the new track");
    return impl.setLastError(result, __func__, __FILE__, __LINE__, true);
  }
  result.discard();
  if (wrap == vxWrapReferenced) {
    // A picture's bits per unit follow from its essence (a DV frame's from
    // its rate and bit rate), which the record does not carry: the set the
    // frames' files are matched against takes what the new clip made of
    // them, as a reader of such a file reports them.
    impl.trackParams.push_back(param);
    if (param.dataType == dataTypeVideo) impl.trackParams.back().bitsPerUnit = essenceClip->getBitsPerUnit();
  }
  unsigned const index = track->indexOf();
  // A group of 1 holds nothing but single pictures, so long-GOP handling starts at 2.
  if (track->getType() == dataTypeVideo && info.gopLength >= 2) {
    impl.longGop = true;
    // Without the distance between anchor pictures the two counts are not
    // known: they are left out rather than divided by zero.
    if (info.subGopLength != 0) {
      // With gopLength 15 and subGopLength 3 the counts are 2 B pictures between anchors and 15 /
      // 3 - 1 = 4 P pictures per group.
      storeTrackCount(*movie, index, UserDataEnum::bPictCountKeyKind, info.subGopLength - 1);
      storeTrackCount(*movie, index, UserDataEnum::pPictCountKeyKind, info.gopLength / info.subGopLength - 1);
    }
  }
  // The properties are extras: a failure to set one is dropped and the track stays.
  if (track->getType() == dataTypeAudio && impl.getVersion() >= 1 && info.compressedFormat[0]) {
    std::string const format = fieldText(info.compressedFormat, sizeof info.compressedFormat);
    std::string const config = fieldText(info.compressedConfig, sizeof info.compressedConfig);
    track->setProperty(MediaProperty(MediaPropertyEnum::propCompressedAudioType, format.c_str())).discard();
    track->setProperty(MediaProperty(MediaPropertyEnum::propCompressedAudioChannelCount, info.compressedChannels))
        .discard();
    // The configuration is optional, and without one the property is not set at all.
    if (!config.empty())
      track->setProperty(MediaProperty(MediaPropertyEnum::propCompressedAudioFormat, config.c_str())).discard();
  }
  // The essence is closed after the movie has taken it up and the bits per unit have been read
  // from its clip. State 3 then keeps movieEditTimeline from starting a timeline on this movie.
  essence->endMorph();
  impl.changeState = 3;
  impl.modified = true;
  return impl.setLastError(vxMovieErrOk);
}

// The remote form of both createTrack calls.
template <class Args>
VxMovieErr createTrackRemote(MovieImpl& impl, unsigned* (*proc)(Args*, CLIENT*), VxTrackInfo const& info,
                             bool hasFileName, char const* filename, char const* function) {
  // Both request types have the same field names, so one template fills either. Zeroing first
  // gives every field a defined value before it is sent.
  Args args;
  std::memset(static_cast<void*>(&args), 0, sizeof args);
  args.clientId = impl.getClientId();
  args.handle = impl.getRemoteHandle();
  // The server gets a full record in which the fields unknown to the caller's version are zero.
  vxWirePut(args.info, knownPart(info, impl.getVersion()));
  args.hasFileName = hasFileName;
  // Null is sent as its own case, so the server can tell it from an empty name.
  args.fileName.isNull = filename ? FALSE : TRUE;
  // The XDR record wants a plain char pointer, but encoding a request does not write to the text.
  args.fileName.stringOrNull_u.str = const_cast<char*>(filename);
  unsigned reply = 0;
  VxMovieErr const code = impl.remoteCall(proc, &args, &reply, function, __LINE__);
  // A code means the call itself failed. Otherwise the reply is the server's own verdict and
  // becomes the last error, success included.
  return code ? code : impl.setLastError(static_cast<VxMovieErr>(reply));
}

// The source of addTrack and addMovie: on the same side as the movie.
VxMovieErr checkSourceSide(MovieImpl& impl, MovieImpl const& source, char const* function) {
  // A remote request names the source by its handle, while a local edit needs the source's media
  // object in this process, so the two kinds cannot be mixed.
  if (impl.isRemote() && !source.isRemote())
    return impl.setLastError(vxMovieErrInvalidArgument, function, __FILE__, __LINE__, "sourceMovie is not remote");
  if (!impl.isRemote() && source.isRemote())
    return impl.setLastError(vxMovieErrInvalidArgument, function, __FILE__, __LINE__, "sourceMovie is remote");
  return vxMovieErrOk;
}

// addTrack of one source track onto the timeline.
OpResult placeTrack(Timeline::TlMediaObj& timeline, MediaTrackDesc& source, int destTrackNum,
                    FixedPoint<16u> const* at) {
  // A negative number becomes track enum 0 instead of being looked up. Callers must have checked
  // other numbers against the timeline's track count.
  MediaTrackEnum const target =
      destTrackNum >= 0 ? timeline.getTrackEnum(static_cast<unsigned short>(destTrackNum)) : MediaTrackEnum(0);
  return timeline.addTrack(source, target, nullptr, nullptr, at, nullptr);
}

// A media id for a file the movie will refer to; 0 on failure, with the
// last error set either way.
unsigned long long referencedMediaId(MovieImpl& impl, char const* filename) {
  // A null name is refused before the remote branch, so neither side has to deal with it.
  if (!filename) {
    VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "filename");
    return 0;
  }
  if (impl.isRemote()) {
    string_data args = {impl.getClientId(), impl.getRemoteHandle(), const_cast<char*>(filename)};
    uintAndErrCode_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (impl.remoteCall(&vxmovieaddreferencedmedia_1, &args, &reply, "addReferencedMedia", __LINE__)) return 0;
    impl.setLastError(static_cast<VxMovieErr>(reply.errCode));
    // The value in the union is valid only when errCode is 0.
    return reply.errCode == 0 ? reply.uintAndErrCode_out_u.value : 0;
  }
  AutoRefPtr<MediaObj> movie = impl.mediaObj().getRefPtr();
  // The tests run in order and the first that fails sets the error. Each failing branch then
  // leaves through the common return of 0.
  if (impl.changeState != 0 && impl.changeState != 3) {
    VX_EDIT_FAIL(impl, vxMovieErrBadState, "movie has changes to flush or save");
  } else if (impl.getTimeline()) {
    VX_EDIT_FAIL(impl, vxMovieErrBadState, "movie has a timeline");
  } else if (!movie.get()) {
    VX_EDIT_FAIL(impl, vxMovieErrBadState, "no movie open");
  } else if (impl.wrapMode != vxWrapReferenced) {
    VX_EDIT_FAIL(impl, vxMovieErrBadState, "movie does not record by reference");
  } else if (MediaIdRec* rec = movie->allocMediaId(filename)) {
    // The id is the address of the movie's own record, so it has a meaning only together with this
    // movie in this process.
    unsigned long long const id = reinterpret_cast<uintptr_t>(rec);
    // Despite its name the macro stores a success here, with the id as the text of the last error.
    VX_EDIT_FAIL(impl, vxMovieErrOk, "%ld", static_cast<long>(id));
    return id;
  } else {
    VX_EDIT_FAIL(impl, vxMovieErrUnknown, "no media id for %s", filename);
  }
  return 0;
}

}  // namespace

// ---- Shared with the filters and recording ----

VxMovieErr movieEditTimeline(MovieImpl& impl, bool needMedia, char const* function) {
  // On success getTimeline() is not null, which the callers rely on when they dereference it.
  // Recording and timeline editing exclude each other: state 3 is refused here, and
  // createTrackLocal refuses a movie that has a timeline.
  if (impl.changeState == 3)
    return impl.setLastError(vxMovieErrBadState, function, __FILE__, __LINE__, "movie is recording");
  bool const media = impl.mediaObj().getRefPtr().get() != nullptr;
  // With needMedia the media object must exist. Without it, as for removeTrack, a timeline made
  // earlier is enough.
  if (needMedia ? !media : !media && !impl.getTimeline())
    return impl.setLastError(vxMovieErrBadState, function, __FILE__, __LINE__, "no movie open");
  if (!impl.getTimeline() && media) {
    // A movie being created or truncated starts with an empty timeline. In the other access modes
    // the existing media is wrapped, so that its tracks can be edited.
    if (impl.accessMode == vxAccessCreate || impl.accessMode == vxAccessTruncate) {
      // The local pointer takes over the new object's first reference and lets go at the end of
      // the block, so the timeline lives on through the reference setTimeline takes.
      AutoRefPtr<Timeline::TlMediaObj> made(new Timeline::TlMediaObj(Timeline::VirtualMode), preReferenced);
      impl.setTimeline(made.get());
    } else {
      AutoRefPtr<MediaObj> wrapped = Timeline::TlMediaObj::wrap(impl.mediaObj().getRefPtr());
      if (!wrapped.get())
        return impl.setLastError(vxMovieErrUnknown, function, __FILE__, __LINE__, "movie could not be shown on a timeline");
      // The cast relies on wrap returning a timeline object whenever it returns one at all.
      impl.setTimeline(static_cast<Timeline::TlMediaObj*>(wrapped.get()));
    }
  }
  if (!impl.getTimeline()) return impl.setLastError(vxMovieErrUnknown, function, __FILE__, __LINE__, "no timeline");
  return vxMovieErrOk;
}

// Frame 50 at a rate of 25 gives 2 seconds. On false, time is left untouched.
bool movieFrameTime(Timeline::TlMediaObj const& timeline, int frame, FixedPoint<16u>& time) {
  // Frame 0 needs no rate, so it also works on a timeline that has no video yet.
  if (frame == 0) {
    time = FixedPoint<16u>(0);
    return true;
  }
  double const rate = timeline.getRealVideoRate();
  // Written as a negation so that a NaN rate is refused too, not just zero and negative ones.
  if (!(rate > 0)) return false;
  time = FixedPoint<16u>(frame) / FixedPoint<16u>(rate);
  return true;
}

// The first clip speaks for the whole track. 0 means that there is no clip or that its encoding
// has no public type.
uint32_t movieEssenceType(MediaTrackDesc const& track) {
  if (track.getNumClips() == 0) return 0;
  MediaClipDesc const* first = track.getClip(0);
  if (!first) return 0;
  MediaEncodingType const e = first->getEncoding();
  return track.getType() == dataTypeVideo ? trackEssenceIn(kTrackVideoEssence, e) : trackEssenceIn(kTrackAudioEssence, e);
}

// A version's record ends where the first field of the next version begins, so new fields have to
// be added at the end. Version 0 stops before compressedFormat, version 1 before decodeDelay.
size_t movieTrackInfoSize(VxMovieVersion version) {
  return version == 0 ? offsetof(VxTrackInfo, compressedFormat)
                      : version == 1 ? offsetof(VxTrackInfo, decodeDelay) : sizeof(VxTrackInfo);
}

// Versions 0 and 1 share one layout; hasDisplayOffset is the first field that version 2 adds.
size_t movieFrameInfoSize(VxMovieVersion version) {
  return version < 2 ? offsetof(VxFrameInfo, hasDisplayOffset) : sizeof(VxFrameInfo);
}

// ---- VxMovie ----

VxMovieErr VxMovie::createTrack(VxTrackInfo& trackInfo) {
  // Logging comes before any check, so refused calls show up in the log as well.
  logCreateTrack(*impl_, trackInfo, false, nullptr);
  if (impl_->isRemote())
    return createTrackRemote<createTrack3_data>(*impl_, &vxmoviecreatetrack3_1, trackInfo, false,
                                                                nullptr, __func__);
  return createTrackLocal(*impl_, knownPart(trackInfo, impl_->getVersion()), nullptr);
}

VxMovieErr VxMovie::createTrack(VxTrackInfo& trackInfo, char const* filename) {
  logCreateTrack(*impl_, trackInfo, true, filename);
  if (impl_->isRemote())
    return createTrackRemote<createTrack2_data>(*impl_, &vxmoviecreatetrack2_1, trackInfo, true,
                                                                filename, __func__);
  // An empty name counts as none: the file is then named after the movie and the number of the
  // track. A remote movie passes the name on unchanged above.
  if (!filename || !*filename) return createTrackLocal(*impl_, knownPart(trackInfo, impl_->getVersion()), nullptr);
  // Only the last element of the name counts: the file lands beside the
  // movie whatever folders the caller named.
  std::string mediaPath;
  {
    AutoRefPtr<MediaObj> movie = impl_->mediaObj().getRefPtr();
    char const* moviePath = movie.get() ? movie->getPath(nullptr) : nullptr;
    // For a movie /a/b/m.mov and the name /x/t.wav the result is /a/b/t.wav. createTrackLocal uses
    // it in wrap modes preserve and discrete and ignores it in the others.
    PathParser path(moviePath ? moviePath : "");
    path.trimTail(1);
    path.append(PathParser(filename).tail(1));
    mediaPath = path.getPath(true);
  }
  return createTrackLocal(*impl_, knownPart(trackInfo, impl_->getVersion()), mediaPath.c_str());
}

unsigned long long VxMovie::addReferencedMedia(char const* filename) {
  impl_->logFunc("addReferencedMedia", "%s", filename ? filename : "");
  return referencedMediaId(*impl_, filename);
}

VxMovieErr VxMovie::addReferencedMedia(char const* filename, unsigned long long& id) {
  impl_->logFunc("addReferencedMedia", "%s,id", filename ? filename : "");
  unsigned long long const made = referencedMediaId(*impl_, filename);
  // The helper has already set the last error, so its code is read back. The caller's id stays
  // untouched on failure.
  if (!made) return impl_->getLastErrorCode();
  id = made;
  // A remote movie's server keeps its own state.
  if (!impl_->isRemote()) {
    // State 3 still lets createTrack add tracks, but movieEditTimeline refuses it from now on.
    impl_->changeState = 3;
    impl_->modified = true;
  }
  return vxMovieErrOk;
}

// A negative srcTrackNum is an error, while a negative destTrackNum or destFrameNum means that no
// track or no position is given.
VxMovieErr VxMovie::addTrack(VxMovie const& sourceMovie, int srcTrackNum, int destTrackNum, int destFrameNum) {
  impl_->logFunc("addTrack", "%d,%d,%d", srcTrackNum, destTrackNum, destFrameNum);
  MovieImpl* const source = sourceMovie.getImpl();
  if (VxMovieErr const side = checkSourceSide(*impl_, *source, __func__)) return side;
  if (impl_->isRemote()) {
    // The source travels as its remote handle, which is why checkSourceSide has to run first.
    addTrack_data args = {impl_->getClientId(), impl_->getRemoteHandle(), source->getRemoteHandle(), srcTrackNum,
                          destTrackNum, destFrameNum};
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmovieaddtrack_1, &args, &reply, __func__, __LINE__);
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  // This may build the timeline, so the track counts and the rate below have to be read after it.
  if (VxMovieErr const code = movieEditTimeline(*impl_, true, __func__)) return code;
  Timeline::TlMediaObj& timeline = *impl_->getTimeline();
  // The pointer takes over the reference that comes with the object instead of adding one, and
  // drops it on every return.
  AutoRefPtr<MediaObj> from(source->getNativeObj(), preReferenced);
  if (!from.get()) return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "sourceMovie");
  // The sign is tested before the cast, or -1 would be compared as a huge number.
  if (srcTrackNum < 0 || static_cast<unsigned>(srcTrackNum) >= from->getNumTracks())
    return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "srcTrackNum");
  // On an empty timeline every number from 0 up is refused. Negative ones pass and are handled by
  // placeTrack.
  if (destTrackNum >= static_cast<int>(timeline.getNumTracks()))
    return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "destination track %d does not exist", destTrackNum);
  FixedPoint<16u> at;
  // With a negative frame the time is not computed, and a null pointer is passed on in its place.
  if (destFrameNum >= 0 && !movieFrameTime(timeline, destFrameNum, at))
    return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "destFrameNum");
  OpResult const r = placeTrack(timeline, *from->getTrack(static_cast<unsigned>(srcTrackNum)), destTrackNum,
                                destFrameNum >= 0 ? &at : nullptr);
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, true);
  // State 2 marks timeline edits, and makes createTrackLocal and referencedMediaId refuse this
  // movie.
  impl_->changeState = 2;
  impl_->modified = true;
  return impl_->setLastError(vxMovieErrOk);
}

VxMovieErr VxMovie::addMovie(VxMovie const& sourceMovie, int destTrackNum, int destFrameNum) {
  impl_->logFunc("addMovie", "%d,%d", destTrackNum, destFrameNum);
  MovieImpl* const source = sourceMovie.getImpl();
  if (VxMovieErr const side = checkSourceSide(*impl_, *source, __func__)) return side;
  if (impl_->isRemote()) {
    addMovie_data args = {impl_->getClientId(), impl_->getRemoteHandle(), source->getRemoteHandle(), destTrackNum,
                          destFrameNum};
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmovieaddmovie_1, &args, &reply, __func__, __LINE__);
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  if (VxMovieErr const code = movieEditTimeline(*impl_, true, __func__)) return code;
  Timeline::TlMediaObj& timeline = *impl_->getTimeline();
  AutoRefPtr<MediaObj> from(source->getNativeObj(), preReferenced);
  if (!from.get()) return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "sourceMovie");
  FixedPoint<16u> at;
  if (destFrameNum >= 0 && !movieFrameTime(timeline, destFrameNum, at))
    return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "destFrameNum");
  FixedPoint<16u> const* where = destFrameNum >= 0 ? &at : nullptr;
  // Only -1 asks for new tracks. Other negative numbers go to the checking loop, whose test for a
  // negative track refuses them.
  if (destTrackNum == -1) {
    OpResult const r = timeline.addTracks(from, Timeline::TlMediaObj::NewTracks, where);
    if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, true);
  } else {
    unsigned const n = from->getNumTracks();
    // Every source track is checked before any is placed: a refusal adds
    // nothing.
    for (unsigned i = 0; i < n; ++i) {
      // The sum is made in 64 bits, because a destTrackNum near the largest int plus i would
      // overflow. With destTrackNum 1 and two source tracks, timeline tracks 1 and 2 must exist.
      long long const dest = static_cast<long long>(destTrackNum) + i;
      if (dest >= static_cast<long long>(timeline.getNumTracks()))
        return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "destination track %d does not exist",
                            static_cast<int>(dest));
      MediaTrackDesc const* have = timeline.getTrack(static_cast<unsigned>(dest));
      MediaTrackDesc const* give = static_cast<MediaObj const*>(from.get())->getTrack(i);
      // Source track i goes to destTrackNum + i, and each pair has to be of the same data type.
      if (dest < 0 || !have || !give || have->getType() != give->getType())
        return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "track types do not match");
    }
    for (unsigned i = 0; i < n; ++i) {
      // All tracks get the same start, so they keep their sync with each other.
      OpResult const r = placeTrack(timeline, *from->getTrack(i), destTrackNum + static_cast<int>(i), where);
      if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, true);
    }
  }
  impl_->changeState = 2;
  impl_->modified = true;
  return impl_->setLastError(vxMovieErrOk);
}

VxMovieErr VxMovie::removeTrack(int trackNum) {
  impl_->logFunc("removeTrack", "%d", trackNum);
  if (impl_->isRemote()) {
    index_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trackNum};
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmovieremovetrack_1, &args, &reply, __func__, __LINE__);
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  // No media object is demanded, since a movie that exists just as a timeline can lose tracks too.
  if (VxMovieErr const code = movieEditTimeline(*impl_, false, __func__)) return code;
  Timeline::TlMediaObj& timeline = *impl_->getTimeline();
  // The number is checked before it is narrowed to unsigned short, where a larger one would wrap
  // round to another track.
  if (trackNum < 0 || static_cast<unsigned>(trackNum) >= timeline.getNumTracks())
    return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "trackNum");
  OpResult const r = timeline.removeTrack(timeline.getTrackEnum(static_cast<unsigned short>(trackNum)));
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, true);
  impl_->changeState = 2;
  impl_->modified = true;
  return impl_->setLastError(vxMovieErrOk);
}

// ---- C functions ----

extern "C" {

// A bad handle can be reported only through the return value, as there is no movie to keep the
// error. The record is tested here because the method takes a reference.
VxMovieErr vxMovieCreateTrack(VxMovieHandle movie, VxTrackInfo* trackInfo) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!trackInfo) return VX_EDIT_FAIL(*m->getImpl(), vxMovieErrInvalidArgument, "trackInfo");
  return m->createTrack(*trackInfo);
}

// A null filename is allowed and still selects the overload with a name, which treats it as no
// name given.
VxMovieErr vxMovieCreateReferencedTrack(VxMovieHandle movie, VxTrackInfo* trackInfo, char const* filename) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!trackInfo) return VX_EDIT_FAIL(*m->getImpl(), vxMovieErrInvalidArgument, "trackInfo");
  return m->createTrack(*trackInfo, filename);
}

// The pointer is tested before it is turned into a reference. On failure *id keeps its value.
VxMovieErr vxMovieAddReferencedMedia(VxMovieHandle movie, char const* filename, unsigned long long* id) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!id) return VX_EDIT_FAIL(*m->getImpl(), vxMovieErrInvalidArgument, "id");
  return m->addReferencedMedia(filename, *id);
}

VxMovieErr vxMovieAddTrack(VxMovieHandle movie, VxMovieHandle sourceMovie, int srcTrackNum, int destTrackNum,
                           int destFrameNum) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  VxMovie* source = VxMovie::castFrom(sourceMovie);
  // A bad source handle is recorded on the destination movie, the one of the two that can hold an
  // error.
  if (!source) return VX_EDIT_FAIL(*m->getImpl(), vxMovieErrInvalidHandle, "sourceMovie");
  return m->addTrack(*source, srcTrackNum, destTrackNum, destFrameNum);
}

VxMovieErr vxMovieAddMovie(VxMovieHandle movie, VxMovieHandle sourceMovie, int destTrackNum, int destFrameNum) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  // The source is looked up after the destination, so that its failure has a movie to be stored
  // in.
  VxMovie* source = VxMovie::castFrom(sourceMovie);
  if (!source) return VX_EDIT_FAIL(*m->getImpl(), vxMovieErrInvalidHandle, "sourceMovie");
  return m->addMovie(*source, destTrackNum, destFrameNum);
}

// The range of trackNum is left to the method, which checks it against the timeline or lets the
// server do so.
VxMovieErr vxMovieRemoveTrack(VxMovieHandle movie, int trackNum) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  return m->removeTrack(trackNum);
}

}  // extern "C"
