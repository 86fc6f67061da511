// A clip's summary: one track's summary in the player's terms, and the
// clip's summary answered from the record stored beside its movie while
// that record is current, else computed from the movie and stored again.
#include <cstring>

#include "ancillary/vbimediafile.h"
#include "bufferio/fsfileio.h"
#include "clipfile/clipenums.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "clipfile/clipsummary.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/hostinfo.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediatrackdesc.h"
#include "mxf/media/mxfmediafile.h"

namespace {

// The "summary" and "noFsUserData" bits of clipFileDebug.
constexpr unsigned kSumDebugBit = 5;
constexpr unsigned kNoFsUserDataBit = 10;

bool sumTraced() { return clipFileDebug.on(kSumDebugBit); }

// ---- How recording shows to a summary ----
// The recorder's record (user data "rec": the recording host's serial, or
// "0" once the recording is over) and the movie's own recording flag. All
// the summary knows of recording goes through these three, on the file
// object the summary already holds.

unsigned readRecorder(FsFileIO& file, char (&buf)[32]) {
  BasicIOTypes::UserData item(BasicIOTypes::udRec, sizeof(buf), buf);
  return file.getUserData(item) && item.size <= sizeof(buf) ? item.size : 0;
}

void markRecordingOver(FsFileIO& file) {
  char zero[] = "0";
  file.setUserData(BasicIOTypes::UserData(BasicIOTypes::udRec, 1, zero));
}

bool movieRecording(MediaObj const& obj) { return obj.getDesc().recording; }

// ---- The process-wide limit of the "cannot save" warning ----

std::atomic<long long> g_lastCannotSave{0};
std::atomic<bool> g_cannotSaveWarned{false};
ClipSummaryClock g_summaryClock = nullptr;

long long summaryNow() { return g_summaryClock ? g_summaryClock() : Clock::nowRelative(); }

void warnCannotSave(char const* file, char const* problems) {
  long long const now = summaryNow();
  long long const last = g_lastCannotSave.load(std::memory_order_relaxed);
  if (g_cannotSaveWarned.load(std::memory_order_relaxed) && now - last < 10 * 1000000LL && now >= last) return;
  g_lastCannotSave.store(now, std::memory_order_relaxed);
  g_cannotSaveWarned.store(true, std::memory_order_relaxed);
  warningMsg("cannot save clip info for %s as file user data, cannot save[%s]\n", file, problems);
}

// The modification time of a movie in clock ticks: the one its format
// stored, else the file's.
long long clipModificationTicks(MediaObj const& obj) {
  if (auto const* mxf = dynamic_cast<MxfMediaMovieDesc const*>(&obj.getDesc()))
    if (mxf->modificationTime) return mxf->modificationTime;
  BasicIOTypes::Info info = FsFileIO::getInfo(obj.getPathId());
  return info.exists ? info.modTime : 0;
}

// The containment of the clips of the movie's video, then audio, tracks:
// the first kind seen, or mixed (3) once two kinds differ.
MediaContainment clipContainmentOf(MediaObj const& obj) {
  unsigned held = 0;
  for (MediaDataType type : {dataTypeVideo, dataTypeAudio}) {
    for (unsigned n = 0;; ++n) {
      MediaTrackDesc const* track = obj.getTrack(encodeMte(type, n));
      if (!track) break;
      for (unsigned c = 0, clips = track->getNumClips(); c < clips; ++c) {
        MediaClipDesc const* clip = track->getClip(c);
        unsigned const kind = clip ? static_cast<unsigned>(clip->getContainer()) : 0u;
        if (held == 0) {
          held = kind;
        } else if (kind != 0 && kind != held) {
          return containmentMixed;
        }
      }
    }
  }
  return static_cast<MediaContainment>(held);
}

char const* fileNameOf(char const* path) {
  if (!path) return "";
  char const* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The player kind of a video encoding.
ZiRozidType videoKindOf(MediaEncodingType e) {
  struct Row {
    MediaEncodingType encoding;
    ZiRozidType kind;
  } static const kRows[] = {
      {encodingRec601, ziRozidType601},         {encodingDv, ziRozidTypeDv},
      {encodingMpeg, ziRozidTypeMpeg},          {encodingAvc, ziRozidTypeAvc},
      {encodingHdcam, ziRozidTypeHdcam},        {encodingDnxhd, ziRozidTypeDnxhd},
      {encodingVbi, ziRozidTypeVbi},            {encodingS436mVbi, ziRozidTypeS436mVbi},
      {encodingS436mAnc, ziRozidTypeS436mAnc},  {encodingData, ziRozidTypeData},
      {encodingMpg1, ziRozidTypeMpg1},          {encodingAac, ziRozidTypeAac},
      {encodingGxfAnc, ziRozidTypeGxfAnc},      {encodingProres, ziRozidTypeProRes},
  };
  for (Row const& r : kRows)
    if (r.encoding == e) return r.kind;
  return ziRozidTypeNone;
}

// The recording state the recorder's record gives a clip's file that no
// held movie records: local or remote while the file is written, and the
// record marked over once the file is no longer written (when the movie
// may be loaded). Answers the length of the recorder's record.
unsigned readRecordingState(FsFileIO& file, bool exists, bool writing, CClipFile::LoadMode mode,
                            ClipSummary& summary) {
  if (!exists || (!writing && mode == CClipFile::noLoad)) return 0;
  char recorder[32] = {};
  unsigned const recLength = readRecorder(file, recorder);
  char host[32] = {};
  getHostSerialNumber(host, sizeof(host));
  if (writing && recLength >= 2)
    summary.recordState = memcmp(recorder, host, recLength) == 0 ? ClipSummary::recLocal : ClipSummary::recRemote;
  if (!writing && recLength != 1 && mode != CClipFile::noLoad) markRecordingOver(file);
  return recLength;
}

void readStoredRecord(FsFileIO& file, FsUserDataClip& record) {
  unsigned char bytes[FsUserDataClip::kMaxLength];
  BasicIOTypes::UserData item(BasicIOTypes::udInf, sizeof(bytes), bytes);
  unsigned const length = file.getUserData(item) && item.size <= sizeof(bytes) ? item.size : 0;
  record.setBytes(bytes, length);
}

// The summary as the stored record gives it, when the record is whole and
// may be used: not when it is stale and the caller asked for a load then,
// nor when an audio-only clip's record was made at another reference
// rate. isStale: the record (of storedVersion, as read) is of another
// version of the file than the one on disk (a file being recorded is never
// stale).
bool summaryFromRecord(FsUserDataClip& record, unsigned storedVersion, unsigned long long fileVersion, bool writing,
                       CClipFile::LoadMode mode, unsigned recLength, ClipSummary& summary, bool& isStale) {
  if (record.length() == 0 || !record.checkUdVersion() || record.numTracks() > FsUserDataClip::kMaxTracks ||
      !record.uncompress())
    return false;
  isStale = storedVersion != static_cast<unsigned>(fileVersion) &&
            !(writing && summary.recordState != ClipSummary::recNone);
  if (isStale && mode == CClipFile::loadIfStale) return false;
  if (record.numVideoTracks() == 0 && record.numAudioTracks() > 0) {
    unsigned const reference = CClipFile::getReferenceFieldRate(0) == 2 ? vxFrmRate25 : vxFrmRate2997;
    if (record.frameRate() != reference) return false;
  }
  summary.fileType = static_cast<ZiRozidFileType>(record.fileType());
  summary.mediaContainment = record.mediaContainment();
  summary.firstFrame = record.firstFrame();
  summary.lastFrame = record.lastFrame();
  summary.defaultIn = record.defaultIn();
  summary.defaultOut = record.defaultOut();
  summary.creationTime = record.creationTime();
  summary.modificationTime = record.modificationTime();
  summary.frameRate = static_cast<VxFrameRate>(record.frameRate());
  summary.timecode = record.timecode();
  summary.numVideoTracks = record.numVideoTracks();
  summary.numAudioTracks = record.numAudioTracks();
  updateNotReadyToPlay(summary, recLength);
  for (unsigned t = 0, tracks = record.numTracks(); t < tracks; ++t)
    clipSummaryFromTrack(record.track(t), record.frameRate(), summary.tracks[t]);
  return true;
}

// The summary of a clip that is not to be loaded and has no record to
// answer from: nothing known, not ready to play.
void zeroSummary(ClipSummary& summary, bool exists) {
  summary.fileType = ziRozidFileNone;
  summary.mediaContainment = 0;
  summary.firstFrame = summary.lastFrame = summary.defaultIn = summary.defaultOut = 0;
  summary.creationTime = summary.modificationTime = 0;
  summary.frameRate = vxFrmRateInvalid;
  summary.numVideoTracks = summary.numAudioTracks = 0;
  summary.timecode.Init();
  summary.notReadyToPlay = true;
  if (!exists) summary.isProtected = false;
}

// Stores the record computed from the movie beside it (not while another
// host records it, nor when a value does not fit the record), or removes
// the stale record of a movie that could not be loaded; answers what was
// done, for the trace.
char const* storeRecord(FsFileIO& file, FsUserDataClip& record, FormatStr const& problems, bool computed,
                        bool exists, bool writing, ClipSummary const& summary, char const* path) {
  if (!problems.empty()) {
    warnCannotSave(fileNameOf(path), problems.get());
    return "not saved";
  }
  if (computed && exists && summary.recordState != ClipSummary::recRemote) {
    int const length = record.compress();
    if (length < 1) {
      warningMsg("failed to compress summary info for %s to save as fs user data\n", fileNameOf(path));
      return "not saved";
    }
    if (!file.setUserData(BasicIOTypes::UserData(BasicIOTypes::udInf, static_cast<unsigned>(length),
                                                  record.bytes()))) {
      warningMsg("failed to save clip info for %s as fs user data\n", fileNameOf(path));
      return "not saved";
    }
    return "saved";
  }
  if (!computed && !writing) {
    unsigned char none = 0;
    file.setUserData(BasicIOTypes::UserData(BasicIOTypes::udInf, 0, &none));
    return "removed";
  }
  return "not saved";
}

}  // namespace

void setClipSummaryClock(ClipSummaryClock clock) { g_summaryClock = clock; }

void resetClipSummaryWarning() { g_cannotSaveWarned.store(false, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// One track.

bool ClipFileImpl::getMediaSummary(VxPlrTrackType type, unsigned n, ZiRozidSummary1& s) const {
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return false;
  MediaDataType const dataType = toMediaDataType(type);
  MediaTrackDesc const* track = hold->getTrack(encodeMte(dataType, n));
  MediaClipDesc const* clip = track && track->getNumClips() ? track->getClip(0) : nullptr;
  if (!clip) return false;
  s.bitRate = clip->getBitrate();
  s.bitsPerSample = clip->getBitsPerUnit();
  s.rate = clip->getTicksPerSample()
               ? static_cast<uint32_t>(static_cast<unsigned long long>(clip->getSampleRate()) * 100 /
                                       clip->getTicksPerSample())
               : 0;
  s.channels = clip->getChannels();
  s.sampleRatio = toVxVideoSampleRatio(clip->getChroma());
  s.gopLength = 0;
  s.subGopLength = 0;
  MediaEncodingType const encoding = clip->getEncoding();
  if (track->getType() != dataTypeVideo) {
    s.aspectRatio = 0;
    s.audioFormat = 1;
    s.bigEndian = clip->getEndian() == endianBig ? 1 : 0;
    s.sampleStride = static_cast<uint8_t>(clip->getBitsPerUnit() / 8);
    switch (encoding) {
      case encodingDv: s.type = ziRozidTypeDvAudio; break;
      case encodingMpeg:
      case encodingPcm:
      case encodingAes3: s.type = ziRozidTypeAudio; break;
      case encodingALaw:
        s.type = ziRozidTypeALaw;
        s.audioFormat = 4;
        break;
      case encodingAac:
        s.type = ziRozidTypeAac;
        s.audioFormat = 5;
        break;
      default: s.type = ziRozidTypeNone; break;
    }
  } else {
    MediaAspectRatio const aspect = track->getAspectRatio();
    if (aspect >= aspect4x3 && aspect <= aspectOther) s.aspectRatio = aspect;
    s.width = static_cast<uint16_t>(track->getWidth());
    s.height = static_cast<uint16_t>(track->getHeight());
    s.type = videoKindOf(encoding);
    if (s.type == ziRozidTypeHdcam) s.aspectRatio = aspect16x9;
    if (s.type == ziRozidTypeVbi) {
      unsigned mask = 0;
      getVbiMask(*track, mask);
      s.vbiLineMask = mask;
    }
    if (s.type == ziRozidTypeMpeg || s.type == ziRozidTypeAvc) {
      unsigned const b = track->get(MediaPropertyEnum::bPictCount).value();
      unsigned const p = track->get(MediaPropertyEnum::pPictCount).value();
      s.subGopLength = b + 1;
      s.gopLength = (b + 1) * (p + 1);
      if (clip->getSequenceCoding() == sequenceLongGop) {
        if (s.gopLength == 1) s.gopLength = 5;
        if (s.subGopLength == 1) s.subGopLength = 3;
      }
    }
  }
  if (sumTraced()) {
    FormatStr line("CCF%d.getMediaSummary(%d,%d)-->%s,%dbps,%d-bit,%dhz,%dchan", static_cast<int>(getSerial()),
                   static_cast<int>(type), static_cast<int>(n), MediaSummaryName::get(s.type),
                   static_cast<int>(s.bitRate), static_cast<int>(s.bitsPerSample), static_cast<int>(s.rate),
                   static_cast<int>(s.channels));
    if (type != vxPlrTrackVideo) {
      line.format(",fmt=%u,be=%u,stride=%u", s.audioFormat, static_cast<unsigned>(s.bigEndian),
                  static_cast<unsigned>(s.sampleStride));
    } else if (s.type != ziRozidTypeVbi && s.type != ziRozidTypeGxfAnc && s.type != ziRozidTypeS436mVbi &&
               s.type != ziRozidTypeS436mAnc) {
      line.format(",%s,%ux%u,%s", MediaSummaryName::get(s.sampleRatio), static_cast<unsigned>(s.width),
                  static_cast<unsigned>(s.height), MediaSummaryName::get(static_cast<VxVideoAspectRatio>(s.aspectRatio)));
    }
    if (s.type == ziRozidTypeMpeg || s.type == ziRozidTypeAvc)
      line.format(",gop=%d,subgop=%d", static_cast<int>(s.gopLength), static_cast<int>(s.subGopLength));
    debugMsg("%s\n", line.get());
  }
  return true;
}

// ---------------------------------------------------------------------------
// The clip.

bool ClipFileImpl::getClipSummary(ClipSummary& summary, OsPathId pathId, CClipFile::LoadMode mode, bool* stale) {
  bool held = hasObj();
  if (!held && pathId == 0ull) return false;
  if (held && pathId != 0ull) {
    warningMsg("CCF%d.getClipSummary object and pathId not allowed\n", static_cast<int>(getSerial()));
    return false;
  }
  if (stale) *stale = false;
  if (held) {
    MediaObj::ScopeHold hold(m_obj);
    pathId = hold->getPathId();
  }

  // What the file system says of the file.
  FsFileIO file("CCF::getClipSummary", pathId, BasicIOTypes::rw);
  BasicIOTypes::Info const info = file.getInfo();
  bool const exists = info.exists;
  bool const writing = info.exists && info.openForWrite;
  bool isProtected = false;
  file.getProtection(isProtected);
  unsigned long long const fileVersion = info.version;
  char const* const path = file.getPath();

  if (mode == CClipFile::shareOrLoad && !held && exists) {
    if (MediaObj* open = MediaObj::getOpenObj(pathId)) {
      m_obj = open;   // the handle keeps the reference it was given
      held = true;
      discoverMovieTicks();
    }
  }

  summary.isProtected = isProtected;
  summary.notReadyToPlay = false;
  summary.fileState = !exists ? ClipSummary::fileNonexist : writing ? ClipSummary::fileWritable : ClipSummary::fileExists;
  summary.recordState = ClipSummary::recNone;

  // Recording state.
  unsigned recLength = 0;
  bool heldRecording = false;
  if (held) {
    MediaObj::ScopeHold hold(m_obj);
    heldRecording = hold.valid() && movieRecording(*hold.get());
  }
  if (heldRecording) summary.recordState = ClipSummary::recLocal;
  else recLength = readRecordingState(file, exists, writing, mode, summary);

  // The stored record.
  FsUserDataClip record;
  readStoredRecord(file, record);
  unsigned const storedVersion = record.version();
  bool isStale = false;
  if (!held && !clipFileDebug.on(kNoFsUserDataBit) &&
      summaryFromRecord(record, storedVersion, fileVersion, writing, mode, recLength, summary, isStale) &&
      (!isStale || mode == CClipFile::noLoad)) {
    if (stale && isStale) *stale = true;
    if (sumTraced()) {
      FormatStr how = isStale ? FormatStr(",stale %u/%u", static_cast<unsigned>(fileVersion), storedVersion)
                              : FormatStr(",v%u", storedVersion);
      AutoPtr<char> text = toString(summary);
      debugMsg("CCF%d.getClipSummary(%s) %u,from fsud%s\n", static_cast<int>(getSerial()), fileNameOf(path),
               static_cast<unsigned>(mode), how.get());
      debugMsg("%s\n", text.get());
    }
    return true;
  }

  if (!held) {
    if (mode == CClipFile::noLoad) {
      zeroSummary(summary, exists);
      bool const zeroStale = exists && (!writing || summary.recordState == ClipSummary::recNone);
      if (stale && zeroStale) *stale = true;
      if (sumTraced()) {
        AutoPtr<char> text = toString(summary);
        debugMsg("CCF%d.getClipSummary(%s)%s zero summary %u/%u %s\n", static_cast<int>(getSerial()),
                 fileNameOf(path), zeroStale ? ",stale" : "", static_cast<unsigned>(fileVersion), storedVersion,
                 text.get());
      }
      return true;
    }
    load(pathId, true, fileTypeUnknown);
  }

  // Computed from the movie, then saved, or the stale record removed.
  MediaObj::ScopeHold hold(m_obj);
  bool const computed = hold.valid();
  record.clear();
  FormatStr problems;
  if (computed) computeClipSummary(*hold.get(), recLength, summary, record, problems);
  else record.setVersion(0);
  char const* const outcome = storeRecord(file, record, problems, computed, exists, writing, summary, path);
  if (sumTraced()) {
    debugMsg("CCF%d.getClipSummary(%s),r%u %u,from obj,v%u/%u,%s\n", static_cast<int>(getSerial()),
             fileNameOf(computed ? hold->getPath(nullptr) : path), computed ? 1u : 0u, static_cast<unsigned>(mode),
             static_cast<unsigned>(fileVersion), storedVersion, outcome);
    if (computed) debugMsg("%s\n", toString(summary).get());
  }
  return computed;
}

void ClipFileImpl::computeClipSummary(MediaObj& obj, unsigned recLength, ClipSummary& summary,
                                      FsUserDataClip& record, FormatStr& problems) {
  (void)obj.getFrameLength();
  record.setVersion(static_cast<unsigned>(obj.getVersion()));
  unsigned seconds = 0;
  getCreationTime(&seconds);
  summary.creationTime = seconds;
  record.setCreationTime(seconds);
  summary.modificationTime = Clock::ticksToSeconds(clipModificationTicks(obj));
  record.setModificationTime(summary.modificationTime);
  summary.setFileType(obj.getDesc().fileType);
  record.setPacked(11, 5, summary.fileType);
  if (record.fileType() != summary.fileType) problems += ",filetype";
  summary.setMediaContainment(clipContainmentOf(obj));
  record.setPacked(30, 2, summary.mediaContainment);
  if (record.mediaContainment() != summary.mediaContainment) problems += ",mediaContainment";
  summary.frameRate = getFrameRate();
  record.setPacked(8, 3, summary.frameRate);
  if (record.frameRate() != summary.frameRate) problems += ",frameRate";
  unsigned nv = 0, na = 0;
  getNumVideoTracks(&nv);
  getNumAudioTracks(&na);
  summary.numVideoTracks = nv;
  summary.numAudioTracks = na;
  record.setPacked(27, 3, nv);
  if (record.numVideoTracks() != nv) problems += ",numVideoTracks";
  record.setPacked(17, 7, na);
  if (record.numAudioTracks() != na) problems += ",numAudioTracks";
  record.setPacked(24, 3, 0);
  unsigned first = 0, last = 0, in = 0, out = 0;
  getFirstFrame(&first);
  getLastFrame(&last, nullptr);
  getDefaultIn(&in);
  getDefaultOut(&out);
  if (out > last) out = last;
  summary.firstFrame = first;
  summary.lastFrame = last;
  summary.defaultIn = in;
  summary.defaultOut = out;
  record.setFirstFrame(first);
  record.setLastFrame(last);
  record.setDefaultIn(in);
  record.setDefaultOut(out);
  getTimecode(summary.timecode);
  record.setTimecode(summary.timecode);
  updateNotReadyToPlay(summary, recLength);
  unsigned slot = 0;
  // Each slot starts empty: what a kind leaves alone is stored as 0, never
  // as the caller's leftover bytes.
  for (unsigned v = 0; v < nv && slot < ClipSummary::kMaxTracks; ++v, ++slot) {
    summary.tracks[slot] = ZiRozidSummary1{};
    getMediaSummary(vxPlrTrackVideo, v, summary.tracks[slot]);
    clipSummaryToTrack(summary.tracks[slot], true, record.track(slot), problems);
  }
  for (unsigned a = 0; a < na && slot < ClipSummary::kMaxTracks; ++a, ++slot) {
    summary.tracks[slot] = ZiRozidSummary1{};
    getMediaSummary(vxPlrTrackAudio, a, summary.tracks[slot]);
    clipSummaryToTrack(summary.tracks[slot], false, record.track(slot), problems);
  }
}

bool ClipFileImpl::getClipSummary(ClipSummary& summary, char const* path, CClipFile::LoadMode mode, bool* stale) {
  FsFileIO file("getClipSummary", path ? path : "", BasicIOTypes::ro);
  OsPathId id = file.getInfo().id;
  if (id == 0ull) id = file.getPathId();
  return getClipSummary(summary, id, mode, stale);
}

// ---------------------------------------------------------------------------
// The handle.

bool CClipFile::getMediaSummary(VxPlrTrackType type, unsigned n, ZiRozidSummary1& summary) const {
  return impl_->getMediaSummary(type, n, summary);
}

bool CClipFile::getClipSummary(ClipSummary& summary, OsPathId pathId, LoadMode mode, bool* stale) {
  return impl_->getClipSummary(summary, pathId, mode, stale);
}

bool CClipFile::getClipSummary(ClipSummary& summary, char const* path, LoadMode mode, bool* stale) {
  return impl_->getClipSummary(summary, path, mode, stale);
}
