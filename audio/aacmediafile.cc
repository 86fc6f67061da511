// The AAC media object: opening and creating, the track and clip, the
// lazily built frame index, recording and silent frames.
#include "audio/aacmediafile.h"

#include "audio/aacaudiofileio.h"
#include "audio/aacsilentframes.h"
#include "audio/adtsheader.h"
#include "bufferio/fsfileio.h"
#include "media/mediaregistrarutil.h"
#include "media/mediawriterfile.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "audio/zlibmanager.h"

MediaCoreOpSubsystem aacOpSubsystem("AAC");

namespace {

AudioMediaUtil::Notes const aacNotes{aacOpSubsystem, "aacmediafile"};

OpResult aacNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return aacNotes.note(type, code, function, line, text);
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame index

AacMediaLookup* AacMediaLookup::create(AacMediaClipDesc& clip) { return new AacMediaLookup(clip); }

AacMediaLookup::AacMediaLookup(AacMediaClipDesc& c)
    : MediaOffsetLookup(MediaOffsetSummary()), clip(c), file(c.getNativeTrack().openMediaId()) {}

AacMediaLookup::~AacMediaLookup() = default;

void AacMediaLookup::close() const {
  Hold hold(lock);
  if (file.get()) file->close();
}

unsigned long long AacMediaLookup::getNumEntries() const {
  Hold hold(lock);
  return m_sa.size();
}

AacMediaLookup::PerSample AacMediaLookup::getEntry(unsigned long long i) const {
  Hold hold(lock);
  return i < m_sa.size() ? m_sa[static_cast<size_t>(i)] : PerSample();
}

unsigned long long AacMediaLookup::getEndOffset() const {
  Hold hold(lock);
  return endOffset;
}

bool AacMediaLookup::endFound() const {
  Hold hold(lock);
  return ended;
}

MediaClipDesc* AacMediaLookup::getClip() { return &clip; }
MediaClipDesc const* AacMediaLookup::getClip() const { return &clip; }

unsigned long long AacMediaLookup::getBaseOffset() const {
  MediaSampleDesc sd;
  OpResult r;
  bool found = getMediaOffset(MediaPlayReq(), sd, r);
  r.discard();
  return found && sd.numChunks ? sd.chunks[0].offset : 0;
}

OpResult AacMediaLookup::update(MediaOffsetSummary const&) {
  return aacNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "AacMediaLookup::update", __LINE__);
}

void AacMediaLookup::noteOffset(unsigned long long x) const {
  if (pending.hasOffset && x >= pending.sample.offset) {
    pending.sample.size = static_cast<uint32_t>(x - pending.sample.offset);
    m_sa.push_back(pending.sample);
  }
  pending.reset(x);
}

void AacMediaLookup::endFrames(unsigned long long position) const {
  // The index closes at the last whole frame: no entry of 0 bytes marks
  // the end, so the length counts real frames only.
  endOffset = position;
  ended = true;
  pending.reset(position);
  close();
}

unsigned long long AacMediaLookup::estimateLength() const {
  Hold hold(lock);
  if (countComplete) return counted > m_sa.size() ? counted : m_sa.size();
  if (ended) return m_sa.size();
  if (!file.get()) return 0;
  long long size = file->size();
  unsigned long long bytes = size > 0 ? static_cast<unsigned long long>(size) : 0;
  // The frames known (indexed or counted) and where they end; the rest of
  // the file is taken to hold frames of their average size. Rounded down,
  // never below the frames known.
  unsigned long long known = counted;
  unsigned long long knownEnd = countedEnd;
  if (m_sa.size() > known) {
    known = m_sa.size();
    knownEnd = m_sa.back().offset + m_sa.back().size;
  }
  if (known > 0 && knownEnd > 0) {
    unsigned long long average = knownEnd / known;
    unsigned long long rest = bytes > knownEnd ? bytes - knownEnd : 0;
    return average > 0 ? known + rest / average : known;
  }
  unsigned bitrate = clip.getBitrate();
  unsigned ticks = clip.getTicksPerSample();
  if (bitrate && ticks) {
    FixedPoint<16u> seconds = FixedPoint<16u>(bytes * 8) / FixedPoint<16u>(bitrate);
    return (seconds * clip.getSampleRate() / ticks).round().uint64Value();
  }
  return bytes ? 1 : 0;
}

bool AacMediaLookup::lengthKnown() const {
  Hold hold(lock);
  return countComplete || ended;
}

bool AacMediaLookup::openFile() const {
  if (!file.get()) return false;
  if (!file->isOpen() && !file->open()) return false;
  return file->size() > 0;
}

unsigned AacMediaLookup::frameAt(unsigned long long position, unsigned long long fileBytes,
                                 unsigned long long index) const {
  unsigned char bytes[AdtsHeader::kSize];
  AdtsHeader h;
  // The frames end at a header that does not read or decode, at a frame
  // length that could not move the scan on, at a frame cut by the end of
  // the file, and at the most frames one index holds.
  if (index >= kMaxFrames || file->read(position, bytes, AdtsHeader::kSize) < int(AdtsHeader::kSize) ||
      !h.decode(bytes) || h.frameLength < AdtsHeader::kSize || position + h.frameLength > fileBytes)
    return 0;
  return h.frameLength;
}

void AacMediaLookup::countFrames() const {
  Hold hold(lock);
  if (!openFile()) return;
  unsigned long long fileBytes = static_cast<unsigned long long>(file->size());
  unsigned long long position = 0;
  unsigned long long n = 0;
  for (; n < kCountedFrames; ++n) {
    unsigned length = frameAt(position, fileBytes, n);
    if (length == 0) {
      countComplete = true;
      break;
    }
    position += length;
  }
  counted = n;
  countedEnd = position;
}

int AacMediaLookup::scanTo(unsigned long long last, bool& newFrames) const {
  if (!openFile()) return -1;
  unsigned long long fileBytes = static_cast<unsigned long long>(file->size());
  if (m_sa.empty()) noteOffset(0);
  while (last >= m_sa.size()) {
    unsigned long long position = m_sa.empty() ? 0 : m_sa.back().offset + m_sa.back().size;
    unsigned length = frameAt(position, fileBytes, m_sa.size());
    if (length == 0) {
      endFrames(position);
      return 0;
    }
    newFrames = true;
    noteOffset(position + length);
  }
  return 1;
}

bool AacMediaLookup::getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& sd, OpResult& result) const {
  result = OpResult();
  // A request for no frames, or before the first one, describes nothing.
  if (req.sample < 0 || req.count == 0) return false;
  unsigned long long first = static_cast<unsigned long long>(req.sample);
  // A description holds two frames with sizes of their own: no more are
  // placed, so no more need to be indexed.
  unsigned long long last = first + (req.count < kMostPlaced ? req.count : kMostPlaced) - 1;
  Hold hold(lock);
  bool newFrames = false;
  // While the length is an estimate, the scan looks one frame further, so
  // the read of the last frame meets the end and the length becomes the
  // count before a host asks for a frame past it.
  unsigned long long target = countComplete ? last : last + 1;
  if (target >= m_sa.size()) {
    if (!ended) {
      int scanned = scanTo(target, newFrames);
      if (scanned < 0) {
        result = aacNote(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "AacMediaLookup::getMediaOffset",
                         __LINE__);
        return false;
      }
      if (scanned == 0) {
        // The end of the frames is known: so is the length, whichever
        // request met it.
        clip.getNativeObj().update(m_sa.size(), true);
        newFrames = false;
      }
    }
    // Near the end the frames there are; past it nothing.
    if (first >= m_sa.size()) return false;
  }
  sd.reset();
  sd.sample = sd.dataSample = first;
  for (unsigned long long n = first; n <= last && n < m_sa.size(); ++n)
    if (!sd.add(1, m_sa[n].offset, m_sa[n].size, true)) break;
  if (newFrames) clip.getNativeObj().update(m_sa.size(), false);
  return true;
}

void AacMediaLookup::addRecordedFrame(MediaRecordReq const& req) {
  PerSample entry;
  entry.offset = endOffset;
  entry.size = req.info.getSize();
  m_sa.push_back(entry);
  endOffset += entry.size;
  pending.reset(entry.offset);
  pending.sample.size = entry.size;
  ended = true;
}

bool AacMediaLookup::addSamples(MediaRecordReq const& req, MediaSampleDesc& sd, OpResult& result) {
  result = OpResult();
  if (req.count == 0) return true;
  Hold hold(lock);
  unsigned long long index = m_sa.size();
  addRecordedFrame(req);
  sd.set(1, index, m_sa.back().offset, req.info, 0, req.wrapped);
  clip.getNativeObj().update(m_sa.size(), false);
  return true;
}

// ---------------------------------------------------------------------------
// The clip

AacMediaClipDesc::AacMediaClipDesc(AacMediaTrackDesc& track)
    : SingleEditClipDesc<AacMediaObj, AacMediaTrackDesc, AacMediaLookup>(track, containmentEmbedded) {
  lookup_ = AacMediaLookup::create(*this);
  created = lookup_.get() && lookup_.get()->getNumEntries() != 0;
  setMediaId(getNativeObj().getMediaId(0));
  setEncoding(encodingAac);
  setEndian(endianBig);
}

AacMediaClipDesc::~AacMediaClipDesc() = default;

bool AacMediaClipDesc::checkParam(MediaClipParam const& p) {
  return p.dataType == dataTypeAudio && p.encoding == encodingAac && p.maxBitsPerSample <= 32 && p.channels != 0;
}

OpResult AacMediaClipDesc::setParam(MediaClipParam const& p) {
  if (!checkParam(p))
    return aacNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "AacMediaClipDesc::setParam",
                   __LINE__);
  OpResult r = MediaClipDesc::setParam(p);
  if (!r) return r;
  setMinSamples(p.sampleRate);
  setTicksPerSample(p.ticksPerSample);
  return OpResult();
}

bool AacMediaClipDesc::initAudio(MediaClipParam& p, MediaEncodingType e, MediaVideoRate r, unsigned rate,
                                 unsigned bits, unsigned channels) {
  unsigned frameBytes = AudioStreamDesc::bytesPerSample(bits) * channels;
  p.offsetSummary.set(frameBytes, 0, 0, 0);
  p.encoding = e;
  p.dataType = dataTypeAudio;
  p.videoRate = r;
  p.extraParams[0] = p.extraParams[1] = 0;
  p.maxBitsPerSample = p.bitsPerUnit = bits ? bits : 16;
  p.channels = channels ? channels : 2;
  p.endian = endianBig;
  p.sampleRate = rate ? rate : 48000;
  p.ticksPerSample = AacMediaObj::kSamplesPerFrame;
  p.bitrate = frameBytes * rate * 8;
  return checkParam(p);
}

bool AacMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u>, bool) const {
  AacSilentFrame const* frame = findAacSilentFrame(getBitrate());
  if (!frame) return false;
  if (!buffer.resize(frame->frameBytes)) return false;
  ZlibManager inflater(frame->storedBytes, frame->stored, frame->frameBytes, buffer.getMem());
  if (!inflater.inflate()) {
    errorMsg("can't decompress AAC black frame (%u bps)\n", buffer.getParam().bitrate);
    return false;
  }
  return true;
}

bool AacMediaClipDesc::create() {
  if (created) return false;
  created = true;
  return true;
}

unsigned long long AacMediaClipDesc::update(unsigned long long n, bool exact) {
  if (exact || edit.getLength() < n) {
    edit.setLength(n);
    MediaClipDesc::setLength(edit.getLength());
  }
  return getLength() * getTicksPerSample();
}

// ---------------------------------------------------------------------------
// The track

AacMediaTrackDesc::AacMediaTrackDesc(AacMediaObj& obj, bool has)
    : NativeTrackDesc<AacMediaObj>(obj, AudioMediaUtil::audioTrackParam()), clip(*this), hasClip(has) {}

AacMediaTrackDesc::~AacMediaTrackDesc() = default;

AutoRefPtr<BasicFileIO> AacMediaTrackDesc::openMediaId() {
  OpResult r;
  AacMediaObj& obj = getNativeObj();
  AutoRefPtr<BasicFileIO> file = obj.open(obj.getMediaId(0), MediaAgent(), MediaObj::readOnlyMode, r);
  r.discard();
  return file;
}

bool AacMediaTrackDesc::create() {
  if (hasClip) return false;
  hasClip = true;
  return true;
}

MediaClipDesc* AacMediaTrackDesc::createClip(MediaClipParam const& p, OpResult& result) {
  if (!clip.create()) {
    result = aacNote(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "AacMediaTrackDesc::createClip",
                     __LINE__);
    return nullptr;
  }
  if (!getNativeObj().getDesc().writable) {
    result = aacNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "AacMediaTrackDesc::createClip",
                     __LINE__);
    return nullptr;
  }
  result = clip.setParam(p);
  return result ? &clip : nullptr;
}

bool AacMediaTrackDesc::addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) {
  // Without a clip, the framework's answer ("no clips for adding a sample!").
  if (!hasClip) return MediaTrackDesc::addSamples(request, where, result);
  return addSamplesThroughLookup(clip, request, where, result);
}

void AacMediaTrackDesc::update(MediaMovieDesc& movie, unsigned long long n, bool exact) {
  unsigned long long ticks = clip.update(n, exact);
  FixedPoint<16u> length = movie.convertFrom(FixedPoint<16u>(ticks), clip.getSampleRate());
  updateDecodedLength(length.round().uint32Value());
}

void AacMediaTrackDesc::setLength(unsigned long long n) {
  clip.setLength(n);
  FixedPoint<16u> length = getNativeObj().getDesc().convertFrom(FixedPoint<16u>(clip.getTicks()), clip.getSampleRate());
  updateDecodedLength(length.round().uint64Value());
}

// ---------------------------------------------------------------------------
// The movie

AacMediaObj::AacMediaObj(AutoRefPtr<BasicFileIO> file, AudioStreamDesc const& audio)
    : MediaObj(file.get() ? file->getVersion() : 0, cacheRef),
      desc(*this, fileTypeAac, audio.sampleRate, false, encodingAac, videoRateUnknown, 0) {
  if (!file.get()) return;
  allocMediaId(file);
  track = new AacMediaTrackDesc(*this, true);
  if (setAudio(audio))
    numTracks = 1;
  else
    errorMsg("can't set up aac media object for %s\n", file->getPath());
  track->getAacLookup()->countFrames();
  update(0, false);
  desc.setLength(*track);
  track->getAacLookup()->close();
}

AacMediaObj::AacMediaObj(AutoRefPtr<BasicFileIO> file)
    : MediaObj(file.get() ? file->getVersion() : 0, cacheRef),
      desc(*this, fileTypeAac, 48000, true, encodingAac, videoRateUnknown, 0) {
  if (file.get()) allocMediaId(file);
  track = new AacMediaTrackDesc(*this, false);
}

AacMediaObj::~AacMediaObj() = default;

bool AacMediaObj::setAudio(AudioStreamDesc const& audio) {
  MediaClipParam p;
  p.encoding = encodingAac;
  p.dataType = dataTypeAudio;
  p.videoRate = videoRateUnknown;
  p.sampleRate = audio.sampleRate;
  p.ticksPerSample = kSamplesPerFrame;
  p.maxBitsPerSample = p.bitsPerUnit = audio.bitsPerSample;
  p.channels = audio.channels;
  p.endian = endianBig;
  p.bitrate = audio.bitRate ? audio.bitRate : audio.sampleRate / kSamplesPerFrame * audio.channels * audio.bitsPerSample;
  OpResult r = track->getAacClip().setParam(p);
  bool ok = r.success();
  r.discard();
  return ok;
}

void AacMediaObj::update(unsigned long long count, bool exact) {
  if (!track.get()) return;
  // An estimate only ever lengthens the clip (the clip's update without
  // exact never shortens it) and is never taken as exact: the length stays
  // at or above the frames found, and only the end of the frames fixes it.
  if (!exact) {
    AacMediaLookup* lookup = track->getAacLookup();
    unsigned long long estimate = lookup ? lookup->estimateLength() : 0;
    if (estimate > count) count = estimate;
  }
  track->update(desc, count, exact);
  desc.setLength(*track);
}

MediaTrackDesc* AacMediaObj::createTrack(MediaClipParam const& p, OpResult& result) {
  if (p.dataType == dataTypeAudio && numTracks == 0 && track.get() && track->create()) {
    OpResult r = track->NativeTrackDesc<AacMediaObj>::setParam(p);
    if (r) {
      numTracks = 1;
      result = OpResult();
      return track.get();
    }
    // The parameters the track does not take are the reason.
    result = r;
    return nullptr;
  }
  // What an ADTS file holds: one track of AAC sound.
  char const* path = getPath(nullptr);
  FormatStr text("%s%s", path && *path ? path : "", path && *path ? ": " : "");
  if (p.dataType != dataTypeAudio)
    text.format("an aac file holds sound only: a track of %s is not written into it", MediaNames::get(p.dataType));
  else
    text.format("an aac file holds one sound track: a second one is not written into it");
  result = aacNote(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, "AacMediaObj::createTrack",
                   __LINE__, text.get());
  return nullptr;
}

void AacMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  types.clear();
  if (type != dataTypeVideo) types.push_back(fileTypeAac);
}

MediaObj* AacMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  AudioStreamDesc audio;
  AudioFileIO* io = file.get() ? AudioFileIO::openReader(file->getPath(), audio, AudioFileAac) : nullptr;
  if (!io) {
    result = aacNote(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "AacMediaObj::openReader", __LINE__);
    return nullptr;
  }
  io->release();
  AacMediaObj* obj = new AacMediaObj(file, audio);
  if (obj->getNumTracks() == 0) {
    AudioMediaUtil::discardUncached(obj);
    result = aacNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "AacMediaObj::openReader", __LINE__);
    return nullptr;
  }
  result = OpResult();
  return obj;
}

MediaObj* AacMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType, bool,
                                      BasicIOTypes::SizeAdvice, char const*) {
  // Always a new file, whatever the create flag: a writer lays its frames
  // from offset 0 and never takes up an existing file, whose bytes it
  // would overwrite.
  AutoRefPtr<BasicFileIO> file =
      MediaWriterFile::open("AacMediaObj", path, true, BasicIOTypes::smStripe, aacOpSubsystem,
                            OpCodeLocation("aacmediafile", "AacMediaObj::openFileWriter", __LINE__), result);
  if (!file.get()) return nullptr;
  return new AacMediaObj(file);
}

MediaObj* AacMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new AacMediaObj(AutoRefPtr<BasicFileIO>());
}

// ---------------------------------------------------------------------------
// Registration

namespace {
// The reader at opener priority 1 (a firm signature), the writers at
// creator priority 0.
MediaFormatRegistration<AacMediaObj, AacMediaClipDesc> aacMediaFileInit(fileTypeAac, 1, 0);
}  // namespace

// Referenced by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLinkAacMediaObj() {}
