// QuickTime track descriptions: clips added to a track being written,
// parameter and property checks, precharge and rollout, aspect ratio,
// timecode, the track's user data, and the refusal of records into a
// track left without a sample description.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "codecs/avc/avcibufhandler.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatakey.h"

namespace qtmediatrackdesc_detail {

OpResult warning(unsigned code, char const* function, unsigned line) {
  return OpResult(OpResult::WarningType, code, qtOpSubsystem, OpCodeLocation("qtmediafile", function, line));
}

// The AVC NAL unit prefix length a parameter asks for; all ones when it
// does not say.
unsigned nalPrefixOf(MediaClipParam const& param) {
  MediaProperty const p = param.getParam(MediaPropertyEnum::propAvcNalUnitPrefix);
  return p.getName() == MediaPropertyEnum::propAvcNalUnitPrefix ? p.uintValue() : ~0u;
}

// The prefix length each sequence coding of AVC takes.
struct NalPrefixRule {
  SequenceCodingType coding;
  unsigned prefix;
};
NalPrefixRule const nalPrefixRules[] = {
    {sequenceLongGop, 4},
    {sequenceIntra, 0},
};

bool nalPrefixAccepted(MediaClipParam const& param) {
  if (param.encoding != encodingAvc) return true;
  for (NalPrefixRule const& r : nalPrefixRules)
    if (r.coding == param.sequenceCoding) return nalPrefixOf(param) == r.prefix;
  return true;
}

// The picture of IMX video whose embedded frames have a fixed size, by
// video rate.
struct ImxPicture {
  MediaVideoRate rate;
  unsigned width, height;
};
ImxPicture const imxPictures[] = {
    {videoRate2997, 720, 512},
    {videoRate25, 720, 608},
};

// The suffix of the media file made for a track by reference, by the
// track's data type.
struct OwnMediaSuffix {
  MediaDataType type;
  char const* suffix;
};
OwnMediaSuffix const ownMediaSuffixes[] = {
    {dataTypeVideo, "video"},
    {dataTypeAudio, "audio"},
};

// Makes a new, empty media file beside the movie at moviePath for the
// track with this number: "<movie without its extension>.<n>.<kind>", or
// with "-2", "-3"... behind the number while that name is taken. The file
// is created in one step that never opens (nor follows a link to) a file
// already there, so no file the writer did not make is written. "" when
// no name could be had; why in result.
std::string makeOwnMediaFile(char const* moviePath, unsigned trackNumber, MediaDataType type, OpResult& result) {
  std::string stem(moviePath);
  size_t const slash = stem.rfind('/');
  size_t const dot = stem.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) stem.resize(dot);
  char const* kind = "data";
  for (OwnMediaSuffix const& s : ownMediaSuffixes)
    if (s.type == type) kind = s.suffix;
  unsigned const tries = 100;
  int lastError = 0;
  for (unsigned t = 1; t <= tries; ++t) {
    std::string path = stem + "." + std::to_string(trackNumber);
    if (t > 1) path += "-" + std::to_string(t);
    path += std::string(".") + kind;
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    lastError = errno;
    if (lastError != EEXIST && lastError != ELOOP) break;
  }
  bool const taken = lastError == EEXIST || lastError == ELOOP;
  FormatStr text("%s: can't make a media file for track %u beside the movie: %s", moviePath, trackNumber,
                 taken ? "every name is taken" : strerror(lastError));
  result = OpResult(OpResult::ErrorType, taken ? MediaCoreOpSubsystem::fileExists : MediaCoreOpSubsystem::writeError,
                    qtOpSubsystem, OpCodeLocation("qtmediafile", "createClip", __LINE__), text.get());
  return std::string();
}

// The file whose frames a clip by reference made from src indexes where
// they lie: src's own media file when src's movie was opened only for
// reading, so that nothing is ever written there. "" for any other source.
std::string framesInPlace(MediaClipDesc const& src) {
  MediaObj const* from = src.getObj();
  if (!from || from->getDesc().writable || !src.getMediaId()) return std::string();
  char const* path = from->getPath(src.getMediaId());
  return path ? path : "";
}

// The media file that a writer opened to receive a track's frames (a
// recording's or a copy's discrete media) when src is its clip: the clip
// by reference writes its frames there, and that file's own header then
// states them. Only a file that holds nothing yet behind its header is
// taken, so the new frames overwrite nothing. "" for a writer without a
// file of its own, one whose file is the movie itself or holds essence.
std::string framesTarget(MediaClipDesc const& src, char const* moviePath) {
  MediaObj const* from = src.getObj();
  if (!from || !from->getDesc().writable || !src.getMediaId() || src.getLength() != 0) return std::string();
  char const* path = from->getPath(src.getMediaId());
  if (!path || !*path || std::strcmp(path, moviePath) == 0) return std::string();
  unsigned long long const base = src.getLookup() ? src.getLookup()->getSummary().baseOffset : 0;
  struct stat st;
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > base)
    return std::string();
  return path;
}

// Points the track's last sample description at the data reference of
// the media file id, adding the reference when the track has none yet;
// nothing while the track has no descriptions.
void nameDataRef(QuicktimeMediaObj& obj, QtSampleTable& table, MediaIdRec* id) {
  if (!table.valid() || !table.getMdia() || !table.getStsd()->getCount()) return;
  auto const* dref = dynamic_cast<QtAtomDataRefHdr const*>(table.getMdia()->findAtom("minf.dinf.dref"));
  unsigned const number = dref ? obj.mediaAliasNumber(*dref, id) : 0;
  if (!number) return;
  if (QtSampleDesc const* d = table.getStsd()->getDesc(table.getStsd()->getCount())) d->setDataRefIndex(number);
}

// The aspect ratio that an AFD value gives: unknown for 255, else the
// coded frame's aspect of bit 2.
MediaAspectRatio afdAspect(unsigned afd) {
  if (afd == 255) return aspectUnknown;
  return afd & 4 ? aspect16x9 : aspect4x3;
}

}  // namespace qtmediatrackdesc_detail

// ---- Clips ----

MediaClipDesc* QtMediaTrackDesc::createClip(MediaClipParam const&, OpResult& result) {
  // A QuickTime clip takes its parameters from a clip, never from a set of
  // parameters alone.
  result = qtmediatrackdesc_detail::warning(MediaCoreOpSubsystem::internalError, "createClip", __LINE__);
  return nullptr;
}

MediaClipDesc* QtMediaTrackDesc::createClip(MediaClipDesc const& src, MediaContainment containment,
                                            OpResult& result) {
  using namespace qtmediatrackdesc_detail;
  QuicktimeMediaObj& obj = getNativeObj();
  unsigned long long offset = 0;
  for (QtMediaClipDesc const* c : m_clips) offset += c->getLength();
  // Embedded media goes into the movie. Media by reference whose frames
  // already lie in a file that was opened only for reading (a recording or
  // copy by reference) is indexed where it lies. Media by reference of a
  // writer's own media file (discrete media made for this track) goes into
  // that file, so that no file is left behind empty or claiming frames it
  // does not hold. Any other media by reference goes into a file of the
  // track's own beside the movie, made by this writer, shared by the
  // track's later clips: never into the source's file, which the new
  // frames would overwrite.
  char const* moviePath = obj.getPath(nullptr);
  // The media file list answers "" for a file it does not know.
  if (!moviePath || !*moviePath) {
    result = warning(MediaCoreOpSubsystem::unknownError, "createClip", __LINE__);
    return nullptr;
  }
  std::string const inPlace = containment != containmentEmbedded ? framesInPlace(src) : std::string();
  std::string const target = containment != containmentEmbedded ? framesTarget(src, moviePath) : std::string();
  std::string ownPath;
  char const* path = moviePath;
  if (!inPlace.empty()) {
    path = inPlace.c_str();
  } else if (!target.empty()) {
    path = target.c_str();
  } else if (containment != containmentEmbedded) {
    if (m_ownMedia) {
      path = obj.getPath(m_ownMedia);
    } else {
      ownPath = makeOwnMediaFile(moviePath, indexOf() + 1, getType(), result);
      if (ownPath.empty()) return nullptr;
      path = ownPath.c_str();
    }
  }
  auto* clip = new QtMediaClipDesc(static_cast<unsigned>(m_clips.size()), *this, containment);
  clip->setQtOffset(offset);
  clip->setContainer(containment);
  MediaClipParam const param(src);
  result = clip->MediaClipDesc::setParam(param);
  if (!result) {
    delete clip;
    // The file made for this clip holds nothing and nothing names it.
    if (!ownPath.empty()) ::unlink(ownPath.c_str());
    return nullptr;
  }
  if (!inPlace.empty()) {
    clip->setMediaId(obj.allocMediaId(path));
    m_inPlaceMedia.insert(clip->getMediaId());
  } else if (!target.empty()) {
    clip->setMediaId(obj.allocMediaId(path));
  } else {
    clip->setMediaId(containment != containmentEmbedded && m_ownMedia ? m_ownMedia : obj.allocMediaId(path));
    if (containment != containmentEmbedded) m_ownMedia = clip->getMediaId();
  }
  clip->setEncoding(src.getEncoding());
  if (src.getEncoding() == encodingAvc) clip->setOtherIntraAvc(!AvciBufHandler::clipHasAvcIntraSizes(src));
  clip->setBitrate(src.getBitrate());
  clip->setNumEdits(1);
  // The samples before the source's first edit (its precharge: an AAC
  // encoder's priming) are copied too, ahead of what the edit presents.
  if (m_clips.empty() && src.getNumEdits() && !src.getEdit(0)->isEmpty())
    clip->getEdit(0)->setPrecharge(src.getEdit(0)->getIn());
  // A copy of every frame presents what the source's edit presents.
  if (auto const* qt = dynamic_cast<QtMediaClipDesc const*>(&src)) {
    if (m_clips.empty()) clip->setPresented(qt->getPresented());
    clip->setSourceFormat(qt->getSourceFormat());
  }
  if (MediaOffsetLookup const* chained = src.getLookup())
    clip->getLookup()->appendChainedLookup(const_cast<MediaOffsetLookup*>(chained));
  m_clips.push_back(clip);
  bool tableMade = false;
  OpResult described;
  if (m_clips.size() == 1 && m_sampleTable.getMdia()) {
    if (BaseQtAtom const* stbl = m_sampleTable.getMdia()->findAtom("minf.stbl"))
      tableMade = obj.createSampleTable(stbl, indexOf(), described);
  }
  if (!described) {
    result = described;
    return nullptr;
  }
  if (m_sampleTable.valid() && (!tableMade || m_sampleTable.getStsd()->getCount() == 0)) {
    // A table made earlier describes this clip now.
    result = clip->addQtDesc(*m_sampleTable.getStsd(), path);
    if (!result) return nullptr;
  } else if (!m_sampleTable.valid()) {
    // No tree yet: the essence is described on a table of its own, so that
    // a refusal reaches this caller, not the tree built later on its own.
    QtAtomSampleDesc const trial(nullptr);
    result = clip->addQtDesc(trial, path);
    if (!result) return nullptr;
  }
  // The new description names the data reference of the clip's own media
  // now: a number guessed from the references written so far is wrong
  // whenever the header has not been rewritten since an earlier clip
  // brought a file of its own.
  nameDataRef(obj, m_sampleTable, clip->getMediaId());
  result = clip->setParam(param);
  if (!result) return nullptr;

  MediaOffsetSummary summary = src.getLookup() ? src.getLookup()->getSummary() : MediaOffsetSummary();
  if (obj.isQt7() && containment == containmentEmbedded) {
    for (ImxPicture const& p : imxPictures) {
      if (p.rate != getVideoRate() || p.width != getWidth() || p.height != getHeight()) continue;
      if (unsigned const size = qtD10FrameSize(p.rate, clip->getBitrate())) summary.sampleSize = size;
    }
  }
  clip->getLookup()->update(summary).discard();
  markModified(true);
  result = OpResult();
  return clip;
}

// ---- Parameters and properties ----

// A source track of intra AVC with NAL length prefixes is taken: its clips
// are stored as "avc1" like long-GOP AVC; only start-code intra AVC is
// AVC-Intra essence.
OpResult QtMediaTrackDesc::setParam(MediaTrackDesc const& src) {
  OpResult result = MediaTrackDesc::setParam(src);
  if (result) markModified(true);
  return result;
}

OpResult QtMediaTrackDesc::setParam(MediaClipParam const& param) {
  if (!qtmediatrackdesc_detail::nalPrefixAccepted(param))
    return qtmediatrackdesc_detail::warning(MediaCoreOpSubsystem::internalError, "setParam", __LINE__);
  OpResult result = MediaTrackDesc::setParam(param);
  if (result) markModified(true);
  return result;
}

OpResult QtMediaTrackDesc::setProperty(MediaProperty const& property) {
  MediaProperty stored(property);
  if (stored.getName() == MediaPropertyEnum::propAvcNalUnitPrefix && stored.uintValue() == ~0u) stored.set(0u);
  {
    VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(getLok());
    OpResult result = MediaTrackDesc::setProperty(stored);
    if (!result) return result;
  }
  markModified(true);
  if (stored.getName() == MediaPropertyEnum::propAfdValue)
    setAspectRatio(qtmediatrackdesc_detail::afdAspect(stored.uintValue()), AspectRatio::ViaAFD());
  return OpResult();
}

OpResult QtMediaTrackDesc::setPrecharge(unsigned frames) {
  // An AAC clip made from a source's clip has that clip's in-point, its
  // priming frames, in samples; the same precharge in video frames, taken
  // back into samples, would round it up to more frames than were copied.
  MediaClipDesc const* first = getNumClips() ? getClip(0) : nullptr;
  MediaEditDesc const* edit = first && first->getNumEdits() ? first->getEdit(0) : nullptr;
  bool const keep = first && edit && first->getEncoding() == encodingAac && edit->getIn() && getPrecharge() == frames;
  OpResult result = keep ? OpResult() : MediaTrackDesc::setPrecharge(frames);
  QuicktimeMediaObj& obj = getNativeObj();
  if (obj.isQt7()) {
    // The current layout keeps the precharge in the edits only.
    if (UserDataSet* movie = obj.getUserDataMovie(false))
      movie->remove(KnownKey(UserDataEnum::prechargeCountKeyKind)).discard();
  } else if (frames) {
    MediaProperty const* now = obj.getProperty(MediaPropertyEnum::propNPrecharge);
    if (!now || now->uintValue() != frames)
      obj.setProperty(MediaProperty(MediaPropertyEnum::propNPrecharge, frames)).discard();
    setProperty(MediaProperty(MediaPropertyEnum::propNPrecharge, frames)).discard();
  }
  return result;
}

OpResult QtMediaTrackDesc::takeOwnMedia(QtMediaClipDesc& clip) {
  QuicktimeMediaObj& obj = getNativeObj();
  if (!m_ownMedia) {
    OpResult made;
    std::string const own = qtmediatrackdesc_detail::makeOwnMediaFile(obj.getPath(nullptr), indexOf() + 1, getType(),
                                                                       made);
    if (own.empty()) return made;
    m_ownMedia = obj.allocMediaId(own.c_str());
  }
  clip.setMediaId(m_ownMedia);
  // The clip's description names the file's data reference, as a new
  // clip's does.
  qtmediatrackdesc_detail::nameDataRef(obj, m_sampleTable, m_ownMedia);
  markModified(true);
  return OpResult();
}

bool QtMediaTrackDesc::indexesInPlace(MediaIdRec* media) const {
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(getLok());
  return media && m_inPlaceMedia.count(media) != 0;
}

bool QtMediaTrackDesc::addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) {
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(getLok());
  // A clip indexing another file's frames where they lie takes them only
  // at their offsets: bytes written through it would land in that file.
  // Given a frame without one before any other, the clip's frames are to
  // be written: they go to the track's own file instead.
  if (QtMediaClipDesc* last = m_clips.empty() ? nullptr : m_clips.back())
    if (!request.hasByteOffset && m_inPlaceMedia.count(last->getMediaId())) {
      if (last->getTicks() == 0) {
        OpResult const own = takeOwnMedia(*last);
        if (!own) {
          result = own;
          return false;
        }
      } else {
        FormatStr text("%s: track %u indexes the frames of %s where they lie: a frame without its offset there is "
                       "refused",
                       getNativeObj().getPath(nullptr), indexOf(), getNativeObj().getPath(last->getMediaId()));
        result = OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, qtOpSubsystem,
                          OpCodeLocation("qtmediafile", "addSamples", __LINE__), text.get());
        return false;
      }
    }
  OpResult header = getNativeObj().writeHeaderBeforeFirstSample();
  if (!header) {
    result = header;
    return false;
  }
  // What the record changes of the clip and the track, kept until the
  // next record in case its bytes are refused.
  m_recordMark.valid = false;
  unsigned const n = getNumClips();
  QtMediaClipDesc* last = n ? m_clips[n - 1] : nullptr;
  RecordMark mark;
  if (last) {
    mark.clip = n - 1;
    mark.clipLength = last->getLength();
    mark.rollout = last->getRollout();
    mark.targetRollout = last->getTargetRollout();
    mark.trackLength = getLength();
    for (unsigned i = 0; i < last->getNumEdits(); ++i) mark.edits.push_back(*last->getEdit(i));
  }
  if (!MediaTrackDesc::addSamples(request, where, result)) return false;
  if (last) {
    mark.sample = where.sample;
    mark.request = request;
    mark.valid = true;
    m_recordMark = std::move(mark);
  }
  return true;
}

OpResult QtMediaTrackDesc::beginRollout() {
  OpResult result = MediaTrackDesc::beginRollout();
  if (!result) return result;
  MediaMovieDesc& movie = getNativeObj().getDesc();
  if (movie.getLength() < getLength()) movie.setLength(*this);
  // The header of a file kept only when closed whole waits for the close.
  if (!getNativeObj().unfinishedDiscarded()) getNativeObj().updateHeader(nullptr).discard();
  return OpResult();
}

FixedPoint<16u> QtMediaTrackDesc::getMaxLength() const {
  // The longest media a 32-bit duration holds at 48012 ticks for each of
  // 24 frames a second.
  FixedPoint<16u> const frames((FixedPoint<16u>(0xFFFFFFFFu) / 48012u * 24).int64Value());
  return frames / 24;
}

// ---- Aspect ratio ----

bool QtMediaTrackDesc::setAspectRatio(MediaAspectRatio ratio) {
  if (!MediaTrackDesc::setAspectRatio(ratio) || getType() != dataTypeVideo) return false;
  return setAspectRatioIntern(getAspectRatio());
}

bool QtMediaTrackDesc::setAspectRatio(MediaAspectRatio ratio, AspectRatio::ViaAFD via) {
  if (!MediaTrackDesc::setAspectRatio(ratio, via) || getType() != dataTypeVideo) return false;
  return setAspectRatioIntern(getAspectRatio());
}

// The track aperture and the sample description's aspect atoms are the
// header writer's; a track without its "trak" has nothing to update.
bool QtMediaTrackDesc::setAspectRatioIntern(MediaAspectRatio) { return false; }

// ---- Timecode ----

MediaTimecode QtMediaTrackDesc::getTimecode() const {
  // Under the lock the header updates and a dropped tree change the
  // handler's atoms under.
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(getLok());
  QtTimeCode tc;
  m_startTc = m_tcHandler.getTc(tc)
                  ? MediaTimecode(tc.hour(), tc.min(), tc.sec(), tc.frames(), tc.dropFrame(), getMediaRate(), 0)
                  : MediaTimecode();
  m_startTcKnown = true;
  return m_startTc;
}

MediaTimecode QtMediaTrackDesc::getTimecodeAt(long long frame) const {
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(getLok());
  if (!m_startTcKnown) getTimecode();
  if (!m_startTc.isValid()) return m_startTc;
  // Frames a day holds: drop-frame counting skips 18 labels of every ten
  // minutes at 30 frames a second (twice that at 60).
  unsigned const fps = m_startTc.roundedHz();
  long long const day = m_startTc.isDropFrame() && (fps == 30 || fps == 60) ? 24ll * 107892 * (fps / 30)
                                                                            : 86400ll * fps;
  if (day <= 0) return MediaTimecode();
  long long n = (static_cast<long long>(m_startTc.getCounter()) + frame % day) % day;
  if (n < 0) n += day;
  return MediaTimecode(static_cast<unsigned>(n), m_startTc.hz(), m_startTc.isDropFrame(), 0);
}

OpResult QtMediaTrackDesc::setTimecode(MediaTimecode const& timecode) const {
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(getLok());
  m_startTcKnown = false;
  QtTimeCode const tc(timecode.hour(), timecode.minute(), timecode.second(), timecode.frame(),
                      timecode.isDropFrame(), true);
  switch (m_tcHandler.setTc(tc)) {
    case QtTcHandler::pending:
      // Written once the movie atom has grown for the timecode track.
      if (QtAtomHeader const* mdia = m_sampleTable.getMdia()) mdia->addMovieResizeNeeded(QtResizeReq::trk);
      return OpResult();
    case QtTcHandler::failed:
      return qtmediatrackdesc_detail::warning(MediaCoreOpSubsystem::internalError, "setTimecode", __LINE__);
    default:
      return OpResult();
  }
}

namespace qtmediatrackdesc_detail {

// The track that carries the movie's timecode: the first video track that
// is not VBI.
QtMediaTrackDesc* timecodeTrack(QuicktimeMediaObj const& obj) {
  for (unsigned i = 0; i < obj.getNumTracks(); ++i) {
    QtMediaTrackDesc* t = obj.getNativeTrack(i);
    if (t->getType() == dataTypeVideo && t->getEncoding() != encodingVbi) return t;
  }
  return nullptr;
}

}  // namespace qtmediatrackdesc_detail

MediaTimecode QuicktimeMediaObj::getTimecode() const {
  QtMediaTrackDesc const* track = qtmediatrackdesc_detail::timecodeTrack(*this);
  return track ? track->getTimecode() : MediaTimecode();
}

OpResult QuicktimeMediaObj::setTimecode(MediaTimecode const& timecode) {
  QtMediaTrackDesc* track = qtmediatrackdesc_detail::timecodeTrack(*this);
  if (!track) return OpResult();
  m_headerDirty = true;
  return track->setTimecode(timecode);
}

// ---- User data ----

namespace qtmediatrackdesc_detail {

// A writer's tracks take user data even where its description is not
// writable (a memory writer's is not): the object is made to be written.
bool userDataWritable(QuicktimeMediaObj const& obj) { return obj.getDesc().writable || obj.isWriter(); }

}  // namespace qtmediatrackdesc_detail

UserDataSet* QtMediaTrackDesc::getUserData(bool create) {
  if (!m_userData && create) {
    VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(getLok());
    if (!m_userData) {
      m_userData = new QtUserDataSet(m_trakProxy, qtmediatrackdesc_detail::userDataWritable(getNativeObj()));
      m_userData->merge();
    }
  }
  return m_userData;
}

bool QtMediaTrackDesc::mergeUserData(bool clean) {
  if (m_trak) {
    if (!m_userData && m_trak->findAtom("udta"))
      m_userData = new QtUserDataSet(m_trakProxy, qtmediatrackdesc_detail::userDataWritable(getNativeObj()));
    if (m_userData) m_userData->merge();
  }
  if (clean && m_userData) m_userData->setDirty(false);
  return true;
}

// ---- Sample description ----

void QtMediaTrackDesc::noteDescRefusal(OpResult const& why) {
  OpResult::Note const* note = why.getNote();
  if (note && note->getText()) m_descRefusal = note->getText();
}

OpResult QtMediaTrackDesc::noDescriptionRefusal(char const* function, unsigned line) const {
  FormatStr text("Qt::%s: %s: track %d has no sample description to record into", function,
                 getNativeObj().messagePath(), static_cast<int>(indexOf()));
  if (!m_descRefusal.empty()) text.format(" (%s)", m_descRefusal.c_str());
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, qtOpSubsystem,
                  OpCodeLocation("qtmediafile", function, line), text.get());
}
