// Adding the media of one stream to a clip that is being created, and
// ending the set: the media is embedded in the clip's movie or kept in a
// media file of its own in the media subdirectory.
#include <string>

#include "clipfile/clipenums.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "clipfile/clipnaming.h"
#include "clipfile/clipprerecord.h"
#include "clipfile/cliprecordseam.h"
#include "clipfile/cliputilframes.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "media/medianamer.h"
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace {

char const kAddMediaSource[] = "moclipfile";

// Logs the failing line and gives false in one expression, so that a caller can return it
// directly.
bool addMediaCheck(unsigned line) { return logIfFalse(false, "addMedia", kAddMediaSource, line); }

// Attempts at opening a new media file.
unsigned const kMediaFileAttempts = 5;

// The media object that receives the new stream, until it is let go.
class NewMedia {
public:
  explicit NewMedia(MediaObj* obj) : obj_(obj) {}
  // Gives back the reference on each way out of addMedia, after success as well as after abandon.
  ~NewMedia() {
    if (obj_) obj_->release();
  }
  // A copy would release the same object a second time.
  NewMedia(NewMedia const&) = delete;
  NewMedia& operator=(NewMedia const&) = delete;

  MediaObj* get() const { return obj_; }
  MediaObj* operator->() const { return obj_; }
  // Ends the change and removes the object's files: nothing half made stays.
  bool abandon(unsigned line) {
    obj_->endMorph();
    // The outcome of the removal is dropped: the failure to report is the one that led here,
    // logged with its own line.
    obj_->remove().discard();
    return addMediaCheck(line);
  }

private:
  MediaObj* obj_;
};

}  // namespace

// For callers that do not need to know which movie tracks were made.
bool ClipFileImpl::addMedia(ClipMediaDesc const& desc) {
  VxPlrTrackType vt, at;
  unsigned vn, an;
  return addMedia(desc, vt, vn, at, an);
}

// Opens a media object, embedded or with a file of its own, makes a track and clip in it for each
// stream, and has the movie create a matching clip for each. A stream that is absent leaves its
// type vxPlrTrackInvalid and its track 0.
bool ClipFileImpl::addMedia(ClipMediaDesc const& desc, VxPlrTrackType& videoType, unsigned& videoTrack,
                            VxPlrTrackType& audioType, unsigned& audioTrack) {
  bool const trace = clipFileDebug.on(clipFileBits::create);
  if (trace) {
    AutoPtr<char> text = desc.toString();
    debugMsg("CCF%d.addMedia(%s)\n", getSerial(), text.get());
  }
  videoType = audioType = vxPlrTrackInvalid;
  videoTrack = audioTrack = 0;
  // Holds the movie until the function returns; the track descriptions used below belong to it.
  MediaObj::ScopeHold movie(m_obj);
  if (!movie.valid()) return addMediaCheck(__LINE__);
  MediaParam param(desc, m_videoRate);
  if (!param.ok) return addMediaCheck(__LINE__);
  MediaFileType const movieType = movie->getDesc().fileType;
  // Types left open by the description follow the movie, each on its own, so a stream with a
  // stated type keeps it.
  if (param.video.fileType == fileTypeUnknown) param.video.fileType = movieType;
  if (param.audio.fileType == fileTypeUnknown) param.audio.fileType = movieType;
  if (param.fileType == fileTypeUnknown) param.fileType = movieType;
  // Sound whose samples take less than a byte can never be placed (each
  // frame would be refused with "bps=0"): it is refused here, before a
  // writer is given a track it cannot describe. AAC samples are sized by
  // their frames.
  if (param.hasAudio && param.audio.encoding != encodingAac && param.audio.channels != 0 &&
      param.audio.bitsPerUnit * param.audio.channels / 8 == 0) {
    // Four bits in one channel give 4 / 8 = 0 and end here; four bits in two channels give 1 and
    // pass. No media object exists yet, so there is nothing to undo.
    errorMsg("addMedia: %s: %u-bit sound of %u channel(s) has no whole byte per sample\n", movie->getPath(nullptr),
             param.audio.bitsPerUnit, param.audio.channels);
    return false;
  }

  MediaContainment containment;
  MediaObj* made = nullptr;
  OpResult result;
  if (desc.embed) {
    containment = containmentEmbedded;
    made = MediaObj::openObj(param.fileType, result);
    result.discard();
    if (!made) {
      errorMsg("%s: failed to create %s media\n", "addMedia", MediaNames::get(param.fileType));
      return false;
    }
    // Each later exit ends this change: abandon, the KLV failure and the normal end all call
    // endMorph.
    made->beginMorph();
  } else {
    containment = containmentByRef;
    ClipNamer namer;
    MediaObj::NameReq request(movie->getPath(nullptr), desc.audio.nameIndex, param.fileType);
    char const* style = movie->getStyle();
    // A null style becomes an empty string here and is turned back into null for openWriter.
    std::string styleName = style ? style : "";
    OpResult reviewed = movie->reviewMediaName(namer, request, styleName);
    bool const accepted = static_cast<bool>(reviewed);
    reviewed.discard();
    if (!accepted) return addMediaCheck(__LINE__);
    // Sound decides even when video is present: a stream with both gets the small stripe advice.
    BasicIOTypes::SizeAdvice const advice = param.hasAudio || param.fileType == fileTypeVbi
                                                ? BasicIOTypes::smStripe
                                                : BasicIOTypes::lgStripe;
    // Each attempt asks the namer for a name, and a namer that has none ends the loop at once. If
    // the first open fails, the folder is made and up to four further attempts follow.
    for (unsigned attempt = 0; attempt < kMediaFileAttempts && !made; ++attempt) {
      if (!namer.createName(request)) break;
      // A refusal skips the open and leaves made null, so it takes the same path as a file that
      // could not be opened.
      if (!ClipRecordSeam::refuseOpen(attempt, request.name))
        made = MediaObj::openWriter(request.name, true, result, containmentEmbedded, request.fileType,
                                    styleName.empty() ? nullptr : styleName.c_str(), advice);
      result.discard();
      // The media folder may be missing: made once, after the first failure.
      if (!made && attempt == 0) PathParser(request.name).mkdirs(true);
    }
    if (!made) {
      errorMsg("%s: failed to create media file %s\n", "addMedia", request.name);
      return false;
    }
  }
  // From here the object is released automatically, and a failure while tracks are being built
  // must go through abandon so that its files are removed too.
  NewMedia media(made);

  MediaTrackDesc* movieVideo = nullptr;
  bool videoClipMade = false;
  if (param.hasVideo) {
    // A null track makes the clip null as well, so the one test below covers both creation
    // failures.
    MediaTrackDesc* track = media->createTrack(param.video, result);
    result.discard();
    MediaClipDesc* clip = track ? track->createClip(param.video, result) : nullptr;
    result.discard();
    if (!clip || !desc.setPropertiesOf(*clip)) return media.abandon(__LINE__);
    // The black frame is requested once per call: for the video clip if there is one, otherwise
    // for the audio clip. The video request passes on the stream's KLV setting.
    ClipUtilFrames::getUtilFrameId(*clip, desc.srcId, clipUtilFrameBlack, desc.video.klv, false, nullptr);
    videoClipMade = true;
    // The movie makes a track of its own for the media's track, and it is this one whose index is
    // returned to the caller.
    movieVideo = movie->createClip(*track, containment, result);
    result.discard();
    if (!movieVideo) return media.abandon(__LINE__);
  }
  if (param.hasAudio) {
    MediaTrackDesc* track = media->createTrack(param.audio, result);
    result.discard();
    MediaClipDesc* clip = track ? track->createClip(param.audio, result) : nullptr;
    result.discard();
    if (!clip || !desc.setPropertiesOf(*clip)) return media.abandon(__LINE__);
    // Reached for sound without video, where KLV does not apply.
    if (!videoClipMade) ClipUtilFrames::getUtilFrameId(*clip, desc.srcId, clipUtilFrameBlack, false, false, nullptr);
    MediaTrackDesc* movieAudio = movie->createClip(*track, containment, result);
    result.discard();
    if (!movieAudio) return media.abandon(__LINE__);
    audioType = vxPlrTrackAudio;
    audioTrack = movieAudio->indexOf();
  }
  // The video results are set only after the audio part has succeeded, so a failure there returns
  // with videoType still invalid.
  if (movieVideo) {
    videoType = vxPlrTrackVideo;
    videoTrack = movieVideo->indexOf();
    if (!setKlvTransport(*movieVideo, desc.video.klv)) {
      media->endMorph();
      return addMediaCheck(__LINE__);
    }
  }
  media->endMorph();
  if (trace) debugMsg("CCF%d.addMedia(%s)\n", getSerial(), media->getPath(nullptr));
  return true;
}

// Ends the change on the movie, then prepares its tracks for playing or recording. It is meant to
// follow the last addMedia of the set, as the loop handles just the tracks present now.
void ClipFileImpl::addMediaComplete() {
  MediaObj::ScopeHold movie(m_obj);
  if (!movie.valid()) return;
  movie->setTimecode(MediaTimecode()).discard();
  movie->endMorph();
  discoverMovieTicks();
  bool const precharge = movie->canPrecharge();
  bool const writable = movie->getDesc().writable;
  // What follows concerns movies that can be precharged or are still writable; others are finished
  // here.
  if (!precharge && !writable) return;
  m_mpegDiscovered = precharge;
  if (precharge) {
    // This is a starting value: with adjusted offsets it is -1, and the loop below sets it back to
    // 0 when it meets an intra-only AVC video track.
    m_nonMpegShift = m_adjustedOffsets ? -1 : 0;
    m_decodeDelay = 1;
  }
  unsigned index = 0;
  // getNext returns the enumerator and also updates index, which is the position getTrack needs.
  // The value 0xFFFFFFFF marks the end.
  for (MediaTrackEnum e = movie->getNext(MediaTrackEnum(0), index); static_cast<uint32_t>(e) != 0xFFFFFFFFu;
       e = movie->getNext(e, index)) {
    MediaTrackDesc* track = movie->getTrack(index);
    if (!track) continue;
    MediaDataType const type = track->getType();
    // The enumerator holds the track's ordinal within its data type.
    unsigned const ordinal = static_cast<uint32_t>(e) & 0xFFFFu;
    if (precharge) {
      // Both counts are stated as 0 explicitly for each track of a movie that can be precharged.
      track->setProperty(MediaProperty(MediaPropertyEnum::propNBlack, 0u)).discard();
      track->setProperty(MediaProperty(MediaPropertyEnum::propNPrecharge, 0u)).discard();
    }
    MediaEncodingType const encoding = track->getEncoding();
    // DV sound gets no prerecord entry of its own. Skipping the rest loses nothing, since the last
    // test is for video.
    if (type == dataTypeAudio && encoding == encodingDv) continue;
    if (writable) m_prerecord.getTrack(toVxPlrTrackType(type), ordinal, toVxStreamType(encoding));
    // The clip count is tested before clip 0 is used, as a track may be empty.
    if (type == dataTypeVideo && encoding == encodingAvc && track->getNumClips() &&
        track->getClip(0)->getSequenceCoding() == sequenceIntra)
      m_nonMpegShift = 0;
  }
}

// The handle.
bool CClipFile::addMedia(ClipMediaDesc const& desc, VxPlrTrackType& videoType, unsigned& videoTrack,
                         VxPlrTrackType& audioType, unsigned& audioTrack) {
  return impl_->addMedia(desc, videoType, videoTrack, audioType, audioTrack);
}
bool CClipFile::addMedia(ClipMediaDesc const& desc) { return impl_->addMedia(desc); }
void CClipFile::addMediaComplete() { impl_->addMediaComplete(); }
