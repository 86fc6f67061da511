// The transport-stream media object: opening through the demultiplexer,
// one track per stream that opens as an inner movie, lengths from the
// duration estimate, reads handed to the inner movies, and the format's
// registration with its refusing write side.
#include "mpegts/tsmediafile.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "codecs/common/codecmediautil.h"
#include "mpegts/bufferiots.h"
#include "mpegts/tsdemux.h"
#include "mpegts/tsdemuximpl.h"
#include "bufferio/fsfileio.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "media/mediaobjimpl.h"
#include "media/mediaregistrarutil.h"
#include "media/mediaregistrar.h"

// Built in this order when the library loads: the subsystem, then the
// registration below.
MediaCoreOpSubsystem tsOpSubsystem("TS");

namespace tsmediafile_detail {

constexpr long long kEstimateInterval = 1999999;   // µs
constexpr unsigned kTicks = 90000;
constexpr unsigned kDefaultMovieRate = 2997;

MediaFileType const kUnkType[6] = {fileTypeM2v, fileTypeAvc, fileTypeMp2, fileTypeWav, fileTypeAc3, fileTypeAes};
MediaFileType const kVideoType[2] = {fileTypeM2v, fileTypeAvc};
MediaFileType const kAudioType[4] = {fileTypeMp2, fileTypeWav, fileTypeAc3, fileTypeAes};

// The movie's sample rate by its video rate.
unsigned const kMovieRates[9] = {2997, 2500, 2997, 2398, 2400, 3000, 5000, 5994, 6000};

OpResult tsNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, tsOpSubsystem, OpCodeLocation("tsmediafile", function, line), text);
}

// The "tsfs" name of a stream of the demultiplexer's first program.
std::string streamPath(TsDemux const* demux, int stream) {
  char path[96];
  snprintf(path, sizeof path, "tsfs:///%p/0/%d", static_cast<void const*>(demux), stream);
  return path;
}

// A movie of the stream file by the reader of its type, outside the cache
// of open objects; null when it does not open as one track of one clip.
MediaObj* openReading(std::string const& path, MediaFileType type) {
  MediaReaderDesc desc;
  if (!MediaObjImpl::getReaderReg().lookup(MediaNames::get(type), desc) || !desc.open) return nullptr;
  OpResult r;
  MediaObj* obj = desc.open(AutoRefPtr<BasicFileIO>(new FsFileIO("ts", path.c_str(), BasicIOTypes::ro)), r);
  r.discard();
  if (!obj) return nullptr;
  // The reference meant for the cache of open objects: this reading is the
  // track's own.
  obj->release();
  if (obj->getNumTracks() != 1 || !obj->getTrack(0u) || obj->getTrack(0u)->getNumClips() != 1 ||
      !obj->getTrack(0u)->getClip(0)) {
    obj->release();
    return nullptr;
  }
  return obj;
}

// What the track takes from its elementary track: its kind, rate and
// size. Not its properties, which an elementary stream's track may learn
// by reading (an MPEG-2 track's GOP structure): the track hands them on
// when asked. A sound stream's movie knows no picture rate (its own guess
// is 29.97 Hz): a sound track takes the rate of the transport stream's
// pictures, through the movie.
MediaClipParam trackParamOf(MediaTrackDesc const& track) {
  MediaClipParam param;
  param.dataType = track.getType();
  param.videoRate = track.getType() == dataTypeVideo ? track.getVideoRate() : videoRateUnknown;
  param.width = track.getWidth();
  param.height = track.getHeight();
  return param;
}

// The note's text of a result, or "".
std::string textOf(OpResult const& r) { return r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : ""; }

}  // namespace tsmediafile_detail

// ---- The lookup ---------------------------------------------------------------------------------------------

TsMediaLookup::TsMediaLookup(TsMediaClipDesc& clip, MediaOffsetLookup& inner)
    : MediaOffsetLookup(inner.getSummary()), m_clip(clip), m_inner(inner) {}

TsMediaLookup::~TsMediaLookup() = default;

MediaClipDesc* TsMediaLookup::getClip() { return &m_clip; }
MediaClipDesc const* TsMediaLookup::getClip() const { return &m_clip; }

SampleAndCount TsMediaLookup::getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const {
  AutoRefPtr<MediaObj> reading = m_clip.getNativeTrack().getReading();
  MediaOffsetLookup* lookup = TsMediaTrackDesc::clipOf(*reading)->getLookup();
  return (lookup ? *lookup : m_inner).getSampleAndCount(clip, frame);
}

bool TsMediaLookup::getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& sample, OpResult& result) const {
  AutoRefPtr<MediaObj> reading = m_clip.getNativeTrack().getReading();
  MediaOffsetLookup* lookup = TsMediaTrackDesc::clipOf(*reading)->getLookup();
  return (lookup ? *lookup : m_inner).getMediaOffset(req, sample, result);
}

OpResult TsMediaLookup::update(MediaOffsetSummary const&) {
  return tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "update", __LINE__);
}

bool TsMediaLookup::addSamples(MediaRecordReq const& req, MediaSampleDesc& sample, OpResult& result) {
  unsigned long long count = 0;
  return addSamples(req, sample, count, result);
}

bool TsMediaLookup::addSamples(MediaRecordReq const&, MediaSampleDesc&, unsigned long long&, OpResult& result) {
  result = OpResult();
  return false;
}

// ---- The clip -----------------------------------------------------------------------------------------------

TsMediaClipDesc::TsMediaClipDesc(TsMediaTrackDesc& track, MediaClipDesc& inner, MediaIdRec* mediaId)
    : NativeClipDesc<TsMediaObj, TsMediaTrackDesc, TsMediaLookup>(track, containmentEmbedded), m_innerClip(inner) {
  setMediaId(mediaId);
  if (MediaOffsetLookup* innerLookup = inner.getLookup()) lookup_ = new TsMediaLookup(*this, *innerLookup);
  setEncoding(inner.getEncoding());
  setSequenceCoding(inner.getSequenceCoding());
  setChroma(inner.getChroma());
  setSampleRate(inner.getSampleRate());
  setTicksPerSample(inner.getTicksPerSample());
  setMaxBitsPerSample(inner.getMaxBitsPerSample());
  setBitsPerUnit(inner.getBitsPerUnit());
  setChannels(inner.getChannels());
  setEndian(inner.getEndian());
  setBitrate(inner.getBitrate());
  setMinSamples(inner.getMinSamples());
  setLengthField(inner.getLength());
  setVscan(inner.getVscan());
  m_edit.set(0, inner.getLength(), false);
}

TsMediaClipDesc::~TsMediaClipDesc() = default;

OpResult TsMediaClipDesc::setParam(MediaClipParam const&) {
  return tsmediafile_detail::tsNote(OpResult::ErrorType, MediaCoreOpSubsystem::notImplemented, "setParam", __LINE__);
}

bool TsMediaClipDesc::getMediaOffset(MediaPlayReq const& req, MediaSampleInMovie& sample, OpResult& result) const {
  TsMediaObj const& obj = getNativeObj();
  TsMediaTrackDesc const& track = getNativeTrack();
  auto lengthNow = [&] {
    // Another reader's estimate may be setting it.
    TsMediaObj::Hold hold(obj.getLock());
    return getLength();
  };
  unsigned long long length = lengthNow();
  if (req.sample >= 0 && static_cast<unsigned long long>(req.sample) >= length) {
    obj.extendTo(track, static_cast<unsigned long long>(req.sample));
    length = lengthNow();
  }
  // The path only for a refusal's text: asking for it looks at the file.
  auto pathNow = [&obj] {
    char const* p = obj.getPath(nullptr);
    return p ? p : "";
  };
  if (req.sample < 0 || static_cast<unsigned long long>(req.sample) >= length) {
    FormatStr text("%s: track %u sample %lld: %s (%llu samples)", pathNow(), track.indexOf(),
                   static_cast<long long>(req.sample), req.sample < 0 ? "no such sample" : "past the end of the media",
                   length);
    result = tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "getMediaOffset",
                                        __LINE__, text.get());
    return false;
  }
  // A request that runs past the end gets the samples there are, as a
  // movie of the stream's own file would: the inner movie's length is only
  // a bound, and its reads would fail at the stream's end.
  MediaPlayReq trimmed = req;
  unsigned long long const left = length - static_cast<unsigned long long>(req.sample);
  if (trimmed.count > left) trimmed.count = static_cast<uint32_t>(left);
  bool found = track.place(trimmed, sample, result);
  // The stream's end may lie before the length, or after it.
  if (found && !obj.settleEnd(track, static_cast<unsigned long long>(req.sample), length, sample, result))
    found = false;
  if (found) {
    sample.mediaId = getMediaId();
    sample.track = static_cast<uint16_t>(track.indexOf());
    sample.clip = 0;
  } else {
    // Inside the length, but the stream holds no such sample (a file cut
    // after it was opened, times that run ahead of the data).
    std::string const inner = tsmediafile_detail::textOf(result);
    result.discard();
    FormatStr text("%s: track %u sample %lld: past the end of the data%s%s", pathNow(), track.indexOf(),
                   static_cast<long long>(req.sample), inner.empty() ? "" : ": ", inner.c_str());
    result = tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::readError, "getMediaOffset",
                                        __LINE__, text.get());
    obj.noteMissing(track, static_cast<unsigned long long>(req.sample));
  }
  obj.estimateDuration();
  return found;
}

void TsMediaClipDesc::updateLength(unsigned long long duration, unsigned long long atLeast) {
  unsigned const movieRate = getNativeObj().getMovieSampleRate();
  unsigned const ticks = getTicksPerSample() ? getTicksPerSample() : 1;
  FixedPoint<16u> const clipTicks = convertFrom(FixedPoint<16u>(duration), movieRate);
  unsigned long long const samples = (clipTicks / ticks).round().uint64Value();
  setLength(samples > atLeast ? samples : atLeast);
  m_edit.set(0, getLength(), false);
}

void TsMediaClipDesc::setSamples(unsigned long long samples) {
  setLength(samples);
  m_edit.set(0, getLength(), false);
}

bool TsMediaClipDesc::initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }

bool TsMediaClipDesc::initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
  return false;
}

// ---- The track ----------------------------------------------------------------------------------------------

TsMediaTrackDesc::TsMediaTrackDesc(TsMediaObj& obj, AutoRefPtr<MediaObj> inner, MediaIdRec* mediaId, unsigned index,
                                   int stream, MediaFileType type, unsigned long long fileSize)
    : NativeTrackDesc<TsMediaObj>(obj, tsmediafile_detail::trackParamOf(*inner->getTrack(0u))),
      m_inner(inner),
      m_elementaryTrack(inner->getTrack(0u)),
      m_index(index),
      m_stream(stream),
      m_type(type),
      m_reading(inner),
      m_readingSize(fileSize) {
  m_clip.reset(new TsMediaClipDesc(*this, *m_elementaryTrack->getClip(0), mediaId));
  if (getType() == dataTypeVideo) inheritVideoRate(inner->getVideoRate());
  setAspectRatio(m_elementaryTrack->getAspectRatio());
}

TsMediaTrackDesc::~TsMediaTrackDesc() {
  // The clip goes before the inner movie whose lookup it points at.
  m_clip.reset();
}

AutoRefPtr<MediaObj> TsMediaTrackDesc::getReading() const {
  TsMediaObj::Hold hold(getNativeObj().getLock());
  return m_reading;
}

bool TsMediaTrackDesc::place(MediaPlayReq const& req, MediaSampleInMovie& sample, OpResult& result) const {
  TsDemux& demux = getNativeObj().getDemux();
  AutoRefPtr<MediaObj> reading = getReading();
  // At the last sample a reading knows (a reading that met the end of the
  // stream closed it there, maybe short of what the file now holds) the
  // file's size is asked again.
  unsigned long long const known = clipOf(*reading)->getLength();
  if (req.sample >= 0 && static_cast<unsigned long long>(req.sample) + 1 >= known && readAgain(demux.refreshFileSize()))
    reading = getReading();
  if (clipOf(*reading)->getMediaOffset(req, sample, result)) return true;
  if (!readAgain(demux.refreshFileSize())) return false;
  result.discard();
  reading = getReading();
  return clipOf(*reading)->getMediaOffset(req, sample, result);
}

bool TsMediaTrackDesc::readAgain(unsigned long long fileSize) const {
  using namespace tsmediafile_detail;
  TsMediaObj& obj = getNativeObj();
  {
    TsMediaObj::Hold hold(obj.getLock());
    // Claimed by the size: another reader that meets the same end keeps
    // the reading this one makes.
    if (fileSize <= m_readingSize) return false;
    m_readingSize = fileSize;
  }
  MediaObj* fresh = openReading(streamPath(&obj.getDemux(), m_stream), m_type);
  if (!fresh) return false;
  AutoRefPtr<MediaObj> held(fresh, PreReferenced());
  TsMediaObj::Hold hold(obj.getLock());
  // The reading before the latest lives on while reads it placed may still
  // be under way; the one before that goes.
  m_previous = m_reading;
  m_reading = held;
  ++m_readings;
  return true;
}


MediaClipDesc* TsMediaTrackDesc::createClip(MediaClipParam const&, OpResult& result) {
  result = tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createClip",
                                      __LINE__);
  return nullptr;
}

MediaPropertyList const* TsMediaTrackDesc::getProperties() const { return m_elementaryTrack->getProperties(); }

FixedPoint<16u> TsMediaTrackDesc::getMaxLength() const {
  FixedPoint<16u> const longest = FixedPoint<16u>(0xFFFFFFFFu) / 48012u * 24u;
  return FixedPoint<16u>(longest.uintValue()) / 24u;
}

bool TsMediaTrackDesc::addSamples(MediaRecordReq const& req, MediaSampleInMovie& where, OpResult& result) {
  return addSamples(req, static_cast<MediaSampleDesc&>(where), result);
}

bool TsMediaTrackDesc::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  result = OpResult();
  return false;
}

void TsMediaTrackDesc::updateLength(unsigned long long duration, unsigned long long atLeast) {
  updateDecodedLength(duration);
  m_clip->updateLength(duration, atLeast);
}

void TsMediaTrackDesc::capSamples(unsigned long long samples, unsigned long long fileSize) const {
  if (fileSize != m_capSize) m_cap = ~0ull;
  m_capSize = fileSize;
  if (samples < m_found) samples = m_found;
  if (samples < m_cap) m_cap = samples;
}

void TsMediaTrackDesc::applyCap(unsigned long long fileSize) {
  if (fileSize != m_capSize || m_clip->getLength() <= m_cap) return;
  setSamples(m_cap);
}

void TsMediaTrackDesc::setSamples(unsigned long long samples, unsigned long long atLeast) {
  m_clip->setSamples(samples > atLeast ? samples : atLeast);
  // The clip's samples in the movie's time scale: a picture lasts its
  // ticks at the clip's rate.
  unsigned const rate = m_clip->getSampleRate();
  unsigned long long const ticks = m_clip->getTicksPerSample() ? m_clip->getTicksPerSample() : 1;
  if (rate != 0) updateDecodedLength(m_clip->getLength() * ticks * getNativeObj().getMovieSampleRate() / rate);
}

// ---- The movie ----------------------------------------------------------------------------------------------

TsMediaObj::TsMediaObj(AutoRefPtr<BasicFileIO> file, TsDemux* demux, OpResult& result, OpenAsReader)
    : MediaObj(0, cacheRef),
      m_demux(demux),
      m_desc(*this, fileTypeTs, tsmediafile_detail::kDefaultMovieRate, false, encodingUnknown, videoRateUnknown,
             0) {
  beginMorph();
  allocMediaId(file);
  // The streams' opening reads take the head of the file from what the
  // demultiplexer's opening scan read.
  m_demux->impl().serveHead(true);
  openStreams(result);
  m_demux->impl().serveHead(false);
  MediaVideoRate const rate = getVideoRate();
  if (rate <= videoRate60) m_desc.timeScale = tsmediafile_detail::kMovieRates[rate];
  m_desc.setStandard(rate);
  endMorph();
  estimateDuration();
}

TsMediaObj::~TsMediaObj() {
  // The inner movies go before the demultiplexer they read from.
  m_tracks.clear();
}

void TsMediaObj::openStreams(OpResult& result) {
  TsDemuxImpl const& impl = m_demux->impl();
  auto leaveOut = [this](FormatStr const& why) {
    if (!m_leftOut.empty()) m_leftOut += "; ";
    m_leftOut += why.get();
  };
  // Streams listed in a coding that is not delivered.
  uint32_t const pmtPid = m_demux->getProgramPid(0);
  for (TsDemuxImpl::Unsupported const& u : impl.unsupported)
    if (m_demux->getProgramCount() < 1 || u.pmtPid == pmtPid)
      leaveOut(FormatStr("not supported: %s (pid %u)", u.kind, u.pid));
  if (m_demux->getProgramCount() < 1) return;
  for (int n = 0; n < m_demux->getStreamCount(0); ++n) {
    MediaFileType const type = m_demux->getStreamType(0, n);
    if (type != fileTypeM2v && type != fileTypeAvc && type != fileTypeWav) continue;
    // A stream that is not delivered, or whose start opening did not find,
    // is left out with its reason: it would make a track without samples.
    TsDemuxImpl::chn_t const* c = impl.channelAt(0, n);
    if (!c) continue;
    char const* kind = c->kind == TsDemuxImpl::kindVideo ? "video" : "audio";
    if (c->unsupported) {
      leaveOut(FormatStr("not supported: %s (pid %u)", c->unsupported, c->pid));
      continue;
    }
    if (c->firstPts == TsDemuxImpl::kNone || c->syncPts == TsDemuxImpl::kNone) {
      if (impl.scanCut)
        leaveOut(FormatStr("no start of the %s stream on pid %u in the first %llu KiB (tsOpenScanKiB)", kind, c->pid,
                           static_cast<unsigned long long>(TsDemuxImpl::openScanLimit() >> 10)));
      else
        leaveOut(FormatStr("no data in the %s stream on pid %u", kind, c->pid));
      continue;
    }
    std::string const path = tsmediafile_detail::streamPath(m_demux.get(), n);
    AutoRefPtr<BasicFileIO> stream(new FsFileIO("ts", path.c_str(), BasicIOTypes::ro));
    MediaIdRec* id = allocMediaId(stream);
    // A movie of this name left in the cache by a demultiplexer that lived
    // at the same address before is not this stream's.
    if (MediaObj* stale = MediaObj::getOpenObj(stream->getPathId())) {
      stale->release();
      MediaObj::flushAll(stale);
    }
    MediaObj* inner = MediaObj::openReader(stream, result, type, false);
    if (!inner) continue;
    AutoRefPtr<MediaObj> held(inner, PreReferenced());
    if (inner->getNumTracks() != 1 || !inner->getTrack(0u) || inner->getTrack(0u)->getNumClips() != 1 ||
        !inner->getTrack(0u)->getClip(0))
      continue;
    m_tracks.emplace_back(new TsMediaTrackDesc(*this, held, id, static_cast<unsigned>(m_tracks.size()), n, type,
                                               m_demux->getFileSize()));
    // Sound decoded from coded frames comes in whole frames of them (a
    // copy that must end its tracks together may cut the last one's
    // padding at the pictures' end): the clip's smallest unit is one.
    if (c->kind == TsDemuxImpl::kindAudio && (c->fileType == fileTypeMp2 || c->fileType == fileTypeAc3))
      m_tracks.back()->getTsClip().setMinSamples(c->fileType == fileTypeMp2 ? 1152u : 1536u);
    // The picture period the coded stream states: the length of a last
    // picture that no later PES start measures.
    MediaClipDesc const* innerClip = inner->getTrack(0u)->getClip(0);
    if (c->kind == TsDemuxImpl::kindVideo && innerClip->getSampleRate() != 0)
      m_demux->impl().channelAt(0, n)->codedPeriod =
          uint64_t{tsmediafile_detail::kTicks} * (innerClip->getTicksPerSample() ? innerClip->getTicksPerSample() : 1) /
          innerClip->getSampleRate();
  }
}

MediaMovieDesc& TsMediaObj::getDesc() {
  estimateDuration();
  return m_desc;
}

MediaMovieDesc const& TsMediaObj::getDesc() const {
  estimateDuration();
  return m_desc;
}

MediaTrackDesc const* TsMediaObj::getTrack(unsigned index) const {
  return index < m_tracks.size() ? m_tracks[index].get() : nullptr;
}

MediaTrackDesc* TsMediaObj::getTrack(unsigned index) {
  return index < m_tracks.size() ? m_tracks[index].get() : nullptr;
}

MediaTrackDesc* TsMediaObj::createTrack(MediaClipParam const&, OpResult& result) {
  result = tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createTrack",
                                      __LINE__, "can't create tracks of this type");
  return nullptr;
}

bool TsMediaObj::estimateDuration(bool force) const {
  using namespace tsmediafile_detail;
  if (isMorphing()) return false;
  Hold hold(m_lock);
  long long const now = Clock::nowRelative();
  if (!force && m_lastEstimate >= 1 && now - m_lastEstimate <= kEstimateInterval) return false;
  OpResult r;
  AutoRefPtr<BasicFileIO> fp = getFp(r, getMediaId(0), MediaAgent());
  r.discard();
  if (!fp.get()) return false;
  ++m_estimates;
  // Stamped first: the length updates below ask for the description again.
  m_lastEstimate = now;
  unsigned long long const duration = m_demux->getEstimatedDuration() * m_desc.timeScale / kTicks;
  m_estimatedSize = m_demux->getFileSize();
  m_desc.length = duration;
  if (m_desc.maxLength < duration) m_desc.maxLength = duration;
  applyLengths();
  return true;
}

void TsMediaObj::applyLengths() const {
  using namespace tsmediafile_detail;
  // No end found gives the length of what has been read, never one from
  // the inner movies: theirs come from the size bound of their stream
  // files, which no stream reaches.
  for (auto const& t : m_tracks) {
    bool walked = false;
    unsigned long long own = 0;
    unsigned const rate = t->getTsClip().getSampleRate();
    if (t->getType() == dataTypeAudio && rate != 0) {
      // Sound counts its own samples: a length through the movie's time
      // scale would round the last ones away.
      unsigned long long const samples = m_demux->getStreamSamples(0, t->getStream(), &walked);
      t->setSamples(samples, t->getFoundSamples());
      own = samples * m_desc.timeScale / rate;
    } else {
      own = m_demux->getStreamDuration(0, t->getStream(), &walked) * m_desc.timeScale / kTicks;
      t->updateLength(own, t->getFoundSamples());
    }
    // A stream found to hold fewer samples than its times promise.
    t->applyCap(m_demux->getFileSize());
    if (walked && own > m_desc.length) m_desc.length = own;
    if (m_desc.maxLength < m_desc.length) m_desc.maxLength = m_desc.length;
  }
}

void TsMediaObj::extendTo(TsMediaTrackDesc const& track, unsigned long long n) const {
  // A file that has grown since the last estimate is estimated again now.
  unsigned long long const size = m_demux->refreshFileSize();
  {
    Hold hold(m_lock);
    if (size != m_estimatedSize) estimateDuration(true);
    if (n < track.getTsClip().getLength()) return;
  }
  bool walked = false;
  m_demux->getStreamDuration(0, track.getStream(), &walked);
  if (!walked) return;
  // A length from the part read so far: sample n counts once the stream
  // was seen to hold all of it.
  MediaSampleInMovie sample;
  OpResult r;
  if (track.place(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), sample, r) &&
      holds(track, sample))
    track.noteFound(n + 1);
  r.discard();
  Hold hold(m_lock);
  applyLengths();
}

void TsMediaObj::noteMissing(TsMediaTrackDesc const& track, unsigned long long n) const {
  // The file is looked at again first: a file that has grown may hold the
  // sample after all, and a cap is kept only for the size it was found at.
  unsigned long long const size = m_demux->refreshFileSize();
  AutoRefPtr<MediaObj> reading = track.getReading();
  unsigned long long held = TsMediaTrackDesc::clipOf(*reading)->getLength();
  if (held > n) held = n;
  Hold hold(m_lock);
  if (size != m_estimatedSize) estimateDuration(true);
  track.capSamples(held, m_demux->getFileSize());
  applyLengths();
}

bool TsMediaObj::settleEnd(TsMediaTrackDesc const& track, unsigned long long first, unsigned long long length,
                           MediaSampleInMovie& sample, OpResult& result) const {
  unsigned long long const end = first + sample.sampleCount;
  if (track.getType() == dataTypeAudio) {
    // A sound stream's placement is arithmetic: whether the stream holds
    // the samples is asked of the stream, some way ahead of the request
    // (once every 2 s of sound read in order), and past the length too: a
    // stream whose times jump or start again holds fewer samples, or more,
    // than they promise.
    unsigned long long found = 0;
    {
      Hold hold(m_lock);
      found = track.getFoundSamples();
      if (end < found || (end == found && track.endsBy(end, m_demux->getFileSize()))) return true;
    }
    unsigned const rate = track.getTsClip().getSampleRate();
    unsigned long long const ahead =
        std::max<unsigned long long>(sample.sampleCount, 2ull * (rate != 0 ? rate : 48000u));
    unsigned long long const probe = end + ahead;
    if (holdsSample(track, probe - 1)) {
      Hold hold(m_lock);
      track.noteFound(probe);
      if (probe > length) applyLengths();
      return true;
    }
    // The data ends before the probe: its first sample missing, found by
    // halving (the samples held are a prefix of the stream; those below a
    // are held, b is not). A request that starts past the data searches
    // below it too, so the length comes down to the data's end at once.
    unsigned long long a = std::min(found, first), b = probe - 1;
    if (holdsSample(track, end - 1))
      a = end;
    else
      b = end - 1;
    while (a < b) {
      unsigned long long const mid = a + (b - a) / 2;
      if (holdsSample(track, mid))
        a = mid + 1;
      else
        b = mid;
    }
    relength(track, a);
    if (a <= first) return false;
    if (a >= end) return true;
    // The request gets the samples there are.
    result.discard();
    MediaPlayReq const held(static_cast<long long>(first), static_cast<uint32_t>(a - first), MediaAgent(), false);
    return track.place(held, sample, result);
  }
  // Pictures: the reading's index closes at the end of the stream, which
  // it meets some pictures ahead of the requests: the length comes down to
  // it then. At the length's last picture the stream is asked for the
  // next one, which a stream whose times start again holds: it counts
  // once it is whole, followed by another picture, or the stream's last
  // with its PES seen to end (a picture still being written is not).
  auto placed = [&track](unsigned long long n) {
    MediaSampleInMovie where;
    OpResult r;
    bool const ok = track.place(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, r);
    r.discard();
    return ok;
  };
  bool grown = false;
  if (end >= length && placed(end)) {
    grown = placed(end + 1);
    if (!grown) {
      AutoRefPtr<MediaObj> reading = track.getReading();
      Hold hold(m_lock);
      TsDemuxImpl::chn_t const* c = m_demux->impl().channelAt(0, track.getStream());
      grown = TsMediaTrackDesc::clipOf(*reading)->getLength() == end + 1 && c &&
              (m_demux->impl().settled || !c->tailOpen);
    }
  }
  unsigned long long const size = m_demux->getFileSize();
  AutoRefPtr<MediaObj> reading = track.getReading();
  unsigned long long const inner = TsMediaTrackDesc::clipOf(*reading)->getLength();
  Hold hold(m_lock);
  track.noteFound(grown ? end + 1 : end);
  bool const ended = inner < track.getTsClip().getLength() && track.getReadingSize() == size;
  if (ended) track.capSamples(inner, size);
  if (grown || ended) applyLengths();
  return true;
}

bool TsMediaObj::holdsSample(TsMediaTrackDesc const& track, unsigned long long n) const {
  MediaSampleInMovie where;
  OpResult r;
  bool const held =
      track.place(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, r) && holds(track, where);
  r.discard();
  return held;
}

void TsMediaObj::relength(TsMediaTrackDesc const& track, unsigned long long held) const {
  unsigned long long const size = m_demux->refreshFileSize();
  Hold hold(m_lock);
  if (size != m_estimatedSize) estimateDuration(true);
  track.noteFound(held);
  track.capSamples(held, m_demux->getFileSize());
  applyLengths();
}

bool TsMediaObj::holds(TsMediaTrackDesc const& track, MediaSampleDesc const& sample) const {
  // The sample's last byte in the stream (a sample of the AVC reader that
  // carries its parameter sets is marked by a negated offset).
  if (sample.numChunks == 0) return false;
  MediaSampleDesc::Chunk const& c = sample.chunks[0];
  long long const at = static_cast<long long>(c.offset);
  unsigned long long const end =
      at >= 0 ? c.offset + c.size : static_cast<unsigned long long>(-at) + sample.chunks[1].size;
  unsigned char b = 0;
  return end != 0 && m_demux->readStream(0, track.getStream(), &b, end - 1, 1) == 1;
}

OpResult TsMediaObj::readFailure(unsigned track, MediaSampleDesc const& sample, OpResult& inner) const {
  using namespace tsmediafile_detail;
  std::string const detail = textOf(inner);
  inner.discard();
  bool const past = !holds(*m_tracks[track], sample);
  // The stream ends before the sample (a file cut after the placement):
  // the length comes down to it, as a placement past the data brings it.
  if (past) noteMissing(*m_tracks[track], sample.sample);
  char const* path = getPath(nullptr);
  FormatStr text("%s: track %u sample %lld: %s%s%s", path ? path : "", track, static_cast<long long>(sample.sample),
                 past ? "past the end of the data" : "read error", detail.empty() ? "" : ": ", detail.c_str());
  return tsNote(OpResult::WarningType, MediaCoreOpSubsystem::readError, "read", __LINE__, text.get());
}

OpResult TsMediaObj::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  if (sample.track >= m_tracks.size())
    return tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::outOfRange, "vsRead", __LINE__);
  AutoRefPtr<MediaObj> reading = m_tracks[sample.track]->getReading();
  MediaSampleInMovie copy = sample;
  copy.mediaId = reading->getMediaId(0);
  copy.track = 0;
  copy.clip = 0;
  OpResult r = reading->vsRead(copy, buffer);
  if (r.success()) return r;
  return readFailure(sample.track, sample, r);
}

OpResult TsMediaObj::vaRead(MediaReadReq const& request) const {
  if (request.sample.track >= m_tracks.size())
    return tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::outOfRange, "vaRead", __LINE__);
  AutoRefPtr<MediaObj> reading = m_tracks[request.sample.track]->getReading();
  MediaReadReq copy = request;
  copy.sample.mediaId = reading->getMediaId(0);
  copy.sample.track = 0;
  copy.sample.clip = 0;
  OpResult r = reading->vaRead(copy);
  if (r.success()) return r;
  return readFailure(request.sample.track, request.sample, r);
}

void TsMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  using namespace tsmediafile_detail;
  if (type == dataTypeUnknown)
    types.assign(std::begin(kUnkType), std::end(kUnkType));
  else if (type == dataTypeVideo)
    types.assign(std::begin(kVideoType), std::end(kVideoType));
  else
    types.assign(std::begin(kAudioType), std::end(kAudioType));
}

// ---- Opening and the writers that refuse --------------------------------------------------------------------

MediaObj* TsMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  if (!file.get() || !file->open()) {
    result = tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "openReader",
                                        __LINE__);
    return nullptr;
  }
  result = OpResult();
  std::unique_ptr<TsDemux> demux(new TsDemux);
  demux->setDecodeMp2(true);
  file->advise(BasicIOTypes::lgStripe);
  if (!demux->open(file)) return nullptr;
  TsMediaObj* obj = new TsMediaObj(file, demux.release(), result, OpenAsReader());
  char const* path = file->getPath() ? file->getPath() : "";
  std::string const leftOut = obj->getLeftOut();
  if (obj->getNumTracks() != 0) {
    // The streams left out are named in the result, which stays a success.
    if (!leftOut.empty() && result.success()) {
      result.discard();
      FormatStr text("%s: streams left out: %s", path, leftOut.c_str());
      result = tsmediafile_detail::tsNote(OpResult::InfoType, MediaCoreOpSubsystem::unsupportedMediaType, "openReader",
                                          __LINE__, text.get());
    }
    return obj;
  }
  // A movie without a track is no movie: nothing is handed back.
  CodecMediaUtil::discardUncached(obj);
  FormatStr text("%s: no stream of the transport stream opens as a track%s%s", path, leftOut.empty() ? "" : ": ",
                 leftOut.c_str());
  // Said in the result; the log has it among the demultiplexer's
  // diagnostics only (any file whose bytes look like packets comes here).
  tsParseMsg("TsMediaObj::openReader: %s\n", text.get());
  result.discard();
  result = tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::unsupportedMediaType, "openReader",
                                      __LINE__, text.get());
  return nullptr;
}

MediaObj* TsMediaObj::openFileWriter(char const*, OpResult& result, MediaContainment, MediaFileType, bool,
                                     BasicIOTypes::SizeAdvice, char const*) {
  result = tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, "openFileWriter",
                                      __LINE__, "transport streams are not written");
  return nullptr;
}

MediaObj* TsMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = tsmediafile_detail::tsNote(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, "openMemWriter",
                                      __LINE__, "transport streams are not written");
  return nullptr;
}

// ---- Registration -------------------------------------------------------------------------------------------

namespace tsmediafile_detail {

MediaFormatRegistration<TsMediaObj, TsMediaClipDesc> tsMediaFileInit(fileTypeTs, 1, 0);

}  // namespace tsmediafile_detail

// Referenced by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLinkTsMediaObj() { _tsInit(); }
