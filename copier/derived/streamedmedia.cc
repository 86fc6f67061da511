// The streamed media object, its track, clip and lookup.
#include "copier/derived/streamedmedia.h"

#include <cstring>

#include "audio/zlibmanager.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaregistrar.h"
#include "media/mediaregistrarutil.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"
#include "mediaclipparam.h"

MediaCoreOpSubsystem smOpSubsystem("Streamed");

namespace {

char const kStreamedFile[] = "streamedmedia";

// The caller passes its own __LINE__, so the note points at the place of failure and not at this
// helper.
OpResult streamedNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, smOpSubsystem, OpCodeLocation(kStreamedFile, function, line), text);
}

OpResult coreNote(OpResult::Type type, int code, char const* function, unsigned line) {
  return OpResult(type, code, MediaCoreOpSubsystem::getId(), OpCodeLocation(kStreamedFile, function, line));
}

// The black frames, as gzip members (no name, no time): PAL 135 and NTSC
// 110 units of 192 bytes, each unit a 4-byte head (84 1E 00 2F, 42 1F 00
// 2F) and a transport-stream null packet (47 1F FF 10, 184 bytes of FF).
unsigned char const kBlackPal[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xed, 0xce,
    0x01, 0x0d, 0x00, 0x20, 0x08, 0x00, 0x30, 0x23, 0x98, 0x40, 0x22, 0x10,
    0xc3, 0x62, 0xf4, 0x86, 0x1c, 0x6c, 0x7f, 0x82, 0xd7, 0x3b, 0xf9, 0xa3,
    0x6f, 0x2f, 0x55, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe,
    0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe,
    0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe,
    0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe,
    0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe,
    0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe,
    0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe,
    0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe,
    0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0x6b, 0xff, 0x03, 0xf2, 0x99, 0x69,
    0x30, 0x40, 0x65, 0x00, 0x00,
};
unsigned char const kBlackNtsc[] = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0xed, 0xce,
    0x31, 0x0d, 0x00, 0x30, 0x08, 0x00, 0x30, 0x24, 0xcc, 0x01, 0x12, 0xe6,
    0x81, 0x07, 0xff, 0x8a, 0xc0, 0xc1, 0xfe, 0x25, 0xad, 0x82, 0x56, 0xc6,
    0xed, 0x9c, 0x33, 0x9f, 0x2a, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f,
    0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f,
    0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f,
    0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f,
    0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f,
    0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f,
    0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f,
    0x7f, 0xff, 0xa7, 0x05, 0xc2, 0xf2, 0xfb, 0xa7, 0x80, 0x52, 0x00, 0x00,
};

// The one reader takes both kinds of file; MPEG-1 video is written by the
// same writers.
MediaFormatRegistration<StreamedMediaObj, StreamedMediaClipDesc> const streamedMediaFileInit(
    fileTypeData, 1, 0, ReaderSearch::bySignature, {fileTypeMpg1});

}  // namespace

// Called by the framework's link anchor: a static link keeps this format.
void forceLinkStreamedMediaObj() {}

// ---- StreamedMediaLookup ----

StreamedMediaLookup::StreamedMediaLookup(StreamedMediaClipDesc& clip)
    : MediaOffsetLookup(MediaOffsetSummary()), clip_(clip) {}

StreamedMediaLookup::~StreamedMediaLookup() {}

MediaClipDesc* StreamedMediaLookup::getClip() { return &clip_; }
MediaClipDesc const* StreamedMediaLookup::getClip() const { return &clip_; }

// The OK result comes with false, so a caller has to test the return value to learn that no sample
// was placed.
bool StreamedMediaLookup::getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, OpResult& result) const {
  result = OpResult();
  return false;
}

OpResult StreamedMediaLookup::update(MediaOffsetSummary const&) {
  return coreNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "StreamedMediaLookup::update",
                  __LINE__);
}

// Gives the request the current end of the stream as its offset and then moves the end on. With 3
// samples in 300 bytes, a request for sample 3 with count 2 and 200 bytes is placed at offset 300,
// leaving 5 samples and an end of 500.
bool StreamedMediaLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  result = OpResult();
  // Repeats are refused as well as gaps: with 5 samples stored, both sample 4 and sample 6 fail
  // with an error, and the summary stays as it was.
  if (request.sample != numSamples) {
    // A stream is written front to back: a sample out of its place would
    // land where another one goes.
    FormatStr text("a streamed track takes its samples in order: sample %llu was given where %llu comes next",
                   static_cast<unsigned long long>(request.sample), static_cast<unsigned long long>(numSamples));
    result = streamedNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "addSamples", __LINE__,
                          text.get());
    return false;
  }
  // The sample must be filled in before the two sums below, because it takes the end offset from
  // before this chunk.
  sample.set(request.count, request.sample, endOffset, request.info, 0, false);
  numSamples += request.count;
  endOffset += request.info.getSize();
  return true;
}

// ---- StreamedMediaClipDesc ----

StreamedMediaClipDesc::StreamedMediaClipDesc(NativeTrackDesc<StreamedMediaObj>& track)
    : NativeClipDesc(track, containmentEmbedded) {
  lookup_ = new StreamedMediaLookup(*this);
  // Runs while the object is still building its track, so the object's media id has to be
  // allocated by then; see construct.
  setMediaId(getNativeObj().getMediaId(0));
}

StreamedMediaClipDesc::~StreamedMediaClipDesc() = default;

// The base goes first because acceptBitrate reads the bit rate, ticks and sample rate back from
// the clip. When the base refuses, its failure is returned and the derived values are left alone.
OpResult StreamedMediaClipDesc::setParam(MediaClipParam const& param) {
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) return r;
  setMinSamples(1);
  acceptBitrate();
  return OpResult();
}

// Tests and marks in one step. The mark is never taken back, which is how createClip hands out the
// clip a single time.
bool StreamedMediaClipDesc::create() {
  if (created_) return false;
  created_ = true;
  return true;
}

// Example: 50,000,000 bits per second at 24 ticks and a sample rate of 600 gives 2,000,000 bits
// per sample; at 100 ticks and 2997 it gives 1,668,335, the fraction being dropped.
void StreamedMediaClipDesc::acceptBitrate() {
  // Keeps the division below from dividing by zero; the 1 is stored in the clip and stays there.
  if (getSampleRate() == 0) setSampleRate(1);
  // The product needs 64 bits: 50,000,000 x 100 is already more than 32 bits hold.
  unsigned long long const bits =
      static_cast<unsigned long long>(getBitrate()) * getTicksPerSample() / getSampleRate();
  setBitsPerUnit(static_cast<unsigned>(bits));
  setMaxBitsPerSample(static_cast<unsigned>(bits));
}

// The single edit covers the whole clip, so the two lengths have to change together.
void StreamedMediaClipDesc::update(unsigned long long samples) {
  setLength(samples);
  edit_.setLength(samples);
}

bool StreamedMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> span, bool) const {
  if (getEncoding() == encodingMpg1) {
    buffer.resize(0);
    return buffer.size() == 0;
  }
  // The division drops a partial sample: a span of 100 at 24 ticks gives 4 frames. A span shorter
  // than one sample gives 0, which getBlack refuses.
  unsigned const ticks = getTicksPerSample();
  if (ticks == 0) return false;
  return getNativeObj().getBlack(static_cast<unsigned>(span.uint64Value() / ticks), buffer);
}

bool StreamedMediaClipDesc::initVideo(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate rate) {
  p.offsetSummary = MediaOffsetSummary();
  p.encoding = encoding;
  p.dataType = dataTypeVideo;
  p.videoRate = rate;
  p.chroma = chromaNone;
  p.maxBitsPerSample = 8;
  p.bitsPerUnit = 8;
  p.channels = 1;
  p.width = 720;
  // Sample rate over ticks is the frame rate: 600 / 24 = 25 and 2997 / 100 = 29.97. Rates other
  // than these two, the unknown one included, take the 480-line values.
  bool const pal = rate == videoRate25 || rate == videoRate50;
  p.height = pal ? 576 : 480;
  p.sampleRate = pal ? 600 : 2997;
  p.ticksPerSample = pal ? 24 : 100;
  return true;
}

// ---- StreamedMediaTrackDesc ----

StreamedMediaTrackDesc::StreamedMediaTrackDesc(StreamedMediaObj& obj)
    : NativeTrackDesc<StreamedMediaObj>(obj), clip_(*this) {
  // The zero height means that no size is set yet; setVideoRate looks for it and fills in the
  // height of the rate. The video type given here is what createTrack compares a request with.
  takeParams(dataTypeVideo, 0, 0, AspectRatio(), videoRateUnknown, nullptr, "StreamedMediaTrackDesc").discard();
}

StreamedMediaTrackDesc::~StreamedMediaTrackDesc() = default;

// Called by the object's createTrack, not by createClip, so the track reports one clip as soon as
// it is handed out, even before createClip has set that clip's parameters.
bool StreamedMediaTrackDesc::create() {
  if (clipCount_ != 0) return false;
  clipCount_ = 1;
  return true;
}

// The clip returned is a member of the track, so the caller must not delete it. If the parameters
// are refused, the caller gets null and the clip's own failure in result.
MediaClipDesc* StreamedMediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  // Has to come before clip_.create(), which uses up the only chance: a refused call on an object
  // that is not writable leaves the clip unmarked.
  if (!getNativeObj().getDesc().writable) {
    result = coreNote(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, "createClip", __LINE__);
    return nullptr;
  }
  if (!clip_.create()) {
    result = coreNote(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, "createClip", __LINE__);
    return nullptr;
  }
  result = clip_.setParam(param);
  return result ? &clip_ : nullptr;
}

// Starts from a fresh parameter set, so the clip's earlier parameters are replaced by those of the
// rate; only the encoding is carried over, with unknown becoming "data".
void StreamedMediaTrackDesc::setVideoRate(MediaVideoRate rate) {
  MediaEncodingType encoding = getEncoding();
  if (encoding == encodingUnknown) encoding = encodingData;
  MediaClipParam p;
  StreamedMediaClipDesc::initVideo(p, encoding, rate);
  unsigned const height = getHeight() == 0 ? p.height : getHeight();
  takeParams(getType(), p.width, height, getAspect(), rate, nullptr, "setVideoRate").discard();
  clip_.setParam(p).discard();
}

void StreamedMediaTrackDesc::update(unsigned long long samples) {
  clip_.update(samples);
  // The clip counts samples while the track counts ticks: 10 samples of 100 ticks make a track
  // length of 1000.
  updateDecodedLength(samples * clip_.getTicksPerSample());
}

// ---- StreamedMediaObj ----

StreamedMediaObj::StreamedMediaObj(MediaFileType type)
    : MediaObj(0, cacheRef),
      desc_(*this, type, 2997, true, type == fileTypeMpg1 ? encodingMpg1 : encodingData, videoRate2997, 0) {
  construct(AutoRefPtr<BasicFileIO>());
}

StreamedMediaObj::StreamedMediaObj(AutoRefPtr<BasicFileIO> file, MediaFileType type, MediaEncodingType encoding)
    : MediaObj(file.get() ? file->getVersion() : 0, cacheRef),
      desc_(*this, type, 2997, true, encoding, videoRate2997, 0) {
  construct(file);
}

// The order matters. The media id comes first because the clip's constructor asks for it, and
// track_ must be set before setVideoRate and notifyLength use it. Without a file, as for a memory
// writer, no id is allocated.
void StreamedMediaObj::construct(AutoRefPtr<BasicFileIO> const& file) {
  if (file.get()) allocMediaId(file);
  track_ = new StreamedMediaTrackDesc(*this);
  setVideoRate(desc_.standard);
  notifyLength(*track_);
}

// The track and its clip refer back to this object, so they are deleted here while desc_ and the
// base still exist.
StreamedMediaObj::~StreamedMediaObj() { delete track_; }

// The track exists from construction on; this call only sets its parameters and makes getNumTracks
// count it. The object keeps ownership of the pointer returned.
MediaTrackDesc* StreamedMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  if (!desc_.writable) {
    result = streamedNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "createTrack", __LINE__);
    return nullptr;
  }
  // The type is compared first, so a request for another kind of data does not use up the track:
  // after a refused audio request a video request can still succeed.
  if (track_->getType() == param.dataType && track_->create()) {
    OpResult r = track_->setParam(param);
    if (r && trackCount_ == 0) {
      trackCount_ = 1;
      result = OpResult();
      return track_;
    }
    // The reason setParam gave is dropped; the caller sees the general warning below instead.
    r.discard();
  }
  result = streamedNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createTrack", __LINE__,
                        "unable to create track");
  return nullptr;
}

void StreamedMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  types.clear();
  if (type == dataTypeUnknown || type == dataTypeVideo) types = {fileTypeData, fileTypeMpg1};
}

bool StreamedMediaObj::setVideoRate(MediaVideoRate rate) {
  track_->setVideoRate(rate);
  return true;
}

// Inflates one stored frame to the front of the buffer and copies it for the rest. For 3 PAL
// frames the buffer gets 3 x 25920 = 77760 bytes, with copies at 25920 and 51840.
bool StreamedMediaObj::getBlack(unsigned n, MediaSampleBuf& buffer) const {
  if (!logIfFalse(n != 0, "StreamedMediaObj::getBlack", kStreamedFile, __LINE__)) return false;
  bool const ntsc = getVideoRate() == videoRate2997;
  unsigned char const* packed = ntsc ? kBlackNtsc : kBlackPal;
  unsigned const packedSize = ntsc ? sizeof kBlackNtsc : sizeof kBlackPal;
  // Must equal the inflated size of the chosen table, 135 x 192 = 25920 or 110 x 192 = 21120, so a
  // table and its constant have to change together.
  unsigned const frame = ntsc ? kBlackNtscSize : kBlackPalSize;
  // Multiplied in 64 bits so that a huge n cannot wrap round to a small size and pass the limit
  // check.
  unsigned long long const total = static_cast<unsigned long long>(n) * frame;
  if (total > MediaIoBuf::kMaxSize || !buffer.resize(static_cast<unsigned>(total))) return false;
  ZlibManager inflater(packedSize, packed, frame, buffer.getMem());
  if (!inflater.inflate()) {
    errorMsg("can't decompress data black frame\n");
    return false;
  }
  // Starts at 1 because frame 0 is the source of the copies; with n = 1 nothing is copied.
  for (unsigned i = 1; i < n; ++i) std::memcpy(buffer.getMem() + static_cast<size_t>(i) * frame, buffer.getMem(), frame);
  return true;
}

MediaObj* StreamedMediaObj::openReader(AutoRefPtr<BasicFileIO>, OpResult& result) {
  result = streamedNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "openReader", __LINE__);
  return nullptr;
}

MediaObj* StreamedMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType type,
                                           bool create, BasicIOTypes::SizeAdvice, char const*) {
  // The type is checked before a file is made: a refused writer leaves no
  // empty file behind.
  if (type != fileTypeData && type != fileTypeMpg1) {
    result = streamedNote(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "openFileWriter", __LINE__);
    return nullptr;
  }
  // The size advice depends on the file type alone; the caller's advice, containment and style are
  // not used.
  AutoRefPtr<BasicFileIO> file =
      MediaWriterFile::open("StreamedMediaObj", path, create, BasicIOTypes::SizeAdvice(type == fileTypeMpg1 ? 1 : 0),
                            smOpSubsystem, OpCodeLocation(kStreamedFile, "openFileWriter", __LINE__), result);
  // result is left as the open call set it, so the caller sees why the file could not be had.
  if (!file.get()) return nullptr;
  result = OpResult();
  return new StreamedMediaObj(file, type, type == fileTypeMpg1 ? encodingMpg1 : encodingData);
}

// No file is opened, so nothing here reports a failure, and the object is built without a media id
// of its own.
MediaObj* StreamedMediaObj::openMemWriter(MediaFileType type, OpResult& result) {
  result = OpResult();
  return new StreamedMediaObj(type);
}
