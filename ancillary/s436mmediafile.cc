// The standalone 436M data file: its header record, the movie, its track,
// clip, lookup and "vbiMask" property, and registration.
#include "ancillary/s436mmediafile.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaregistrarutil.h"
#include "media/mediawriterfile.h"

// Turns a file of one header and equal slots into a movie with one track and one clip, and writes
// such files. Reading starts in openReader, which tests the raw header before the object copies
// it; the object counts slots from the file size, and the clip's lookup reads a slot on request to
// find where its lines end. Writing goes through createTrack, createClip, then addSamples. The
// object's header record is the shared state: the lookup takes its slot size from it, so a new
// frame size must be followed by configNewSize. The object's setters mark the header unwritten and
// writeHeader puts it on disk.
MediaCoreOpSubsystem s436mOpSubsystem("S436M");

namespace s436mmediafile_detail {

// The line comes from the caller because __LINE__ used here would give this function's own line
// for any failure.
OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, s436mOpSubsystem, OpCodeLocation("s436mmediafile", function, line), text);
}

// The condition passed on is the constant false, so a caller can log the failed check and return
// false in one statement.
bool checkFailed(char const* function, unsigned line) { return logIfFalse(false, function, "s436mmediafile", line); }

// Ten characters without a terminating zero: compare and copy it by its size, not with string
// functions.
char const kMagic[10] = {'V', 'e', 'x', 'm', 'a', 'r', ' ', '4', '3', '6'};
// Where a writer's frames begin. A reader goes by the size in the file's header instead, which may
// be larger.
unsigned short const kHeaderSize = 146;
// The slot size a new header starts with; createClip replaces it with the size the clip asks for.
unsigned short const kFrameSize = 8192;
// A slot must hold at least the 2-byte line count.
unsigned const kMinFrameSize = 2;
unsigned const kMaxFrameSize = 0xFFFF;
// "436V" and "436A".
unsigned const kFourccVbi = 0x34333656u;
// Stored big-endian, so 0x34333641 lies on disk as the bytes 34 33 36 41, which read as "436A".
unsigned const kFourccAnc = 0x34333641u;

// The header's rate fields of each rate; any other rate is 0 / 1.
struct RateField {
  MediaVideoRate rate;
  unsigned short num, denom;
};

// The 1001 rates are kept as exact fractions, since 29.97 itself is rounded. The largest
// numerator, 60000, still fits the 16-bit field.
constexpr RateField kRateFields[] = {
    {videoRate25, 25, 1},    {videoRate2997, 30000, 1001}, {videoRate23976, 24000, 1001},
    {videoRate24, 24, 1},    {videoRate30, 30, 1},         {videoRate50, 50, 1},
    {videoRate5994, 60000, 1001}, {videoRate60, 60, 1},
};

// The header's encoding codes.
struct EncodingCode {
  MediaEncodingType encoding;
  unsigned fourcc;
};

// The first row lets a movie without an encoding be stored: setEncoding accepts encodingUnknown
// and writes code 0.
constexpr EncodingCode kEncodingCodes[] = {
    {encodingUnknown, 0},
    {encodingS436mVbi, kFourccVbi},
    {encodingS436mAnc, kFourccAnc},
};

}  // namespace s436mmediafile_detail

// ---------------------------------------------------------------------------
// The header record

namespace S436m {

// The zero fill has to come first, as it would wipe whatever was set before it. It also leaves the
// encoding code and the line mask at 0, and formComment, which comes last, reads that mask and
// adds the magic.
S436mFileHeader_t::S436mFileHeader_t() {
  std::memset(this, 0, sizeof *this);
  headerSize(s436mmediafile_detail::kHeaderSize);
  versionMajorByte = 1;
  versionMinorByte = 0;
  vrate_num(0);
  vrate_denom(1);
  maxFrameSize(s436mmediafile_detail::kFrameSize);
  formComment("unknown");
}

// One set bit is one line: a mask of 0x300000 has bits 20 and 21 set and gives 2.
unsigned S436mFileHeader_t::getNumLines() const { return static_cast<unsigned>(std::popcount(lineMask())); }

// A header longer than 146 bytes passes, because frames are placed by the stored header size and
// not by the size of this record. The minor version is not looked at.
bool S436mFileHeader_t::isValid() const {
  return std::memcmp(magic, s436mmediafile_detail::kMagic, sizeof magic) == 0 && versionMajor() == 1 &&
         headerSize() >= size() && maxFrameSize() >= s436mmediafile_detail::kMinFrameSize;
}

// Besides the text this sets the magic, so a record that has been through here passes the magic
// test whatever it held before. With the name "unknown" and mask 0 the text reads "unknown, 0
// lines, mask=0x0". It quotes the mask, so call it again after the mask or the rate changes.
void S436mFileHeader_t::formComment(char const* name) {
  std::memcpy(magic, s436mmediafile_detail::kMagic, sizeof magic);
  std::memset(comment, 0, sizeof comment);
  unsigned lines = getNumLines();
  // The longest rate name leaves the text far inside the field.
  std::snprintf(comment, sizeof comment, "\n%s, %u line%s, mask=0x%x\n\f\n", name ? name : "", lines,
                lines == 1 ? "" : "s", lineMask());
}

S436mFileHeader::S436mFileHeader(MediaVideoRate rate) : m_hdr(new S436mFileHeader_t) {
  m_element.number_of_lines(0);
  setVideoRate(rate);
}

S436mFileHeader::S436mFileHeader(MediaVideoRate rate, FrameElementHeader const& element)
    : m_hdr(new S436mFileHeader_t), m_element(element) {
  setVideoRate(rate);
}

// Reading the rate and setting it again brings the fraction into the table's form: 50/2 is read as
// 25 and stored as 25/1, and a denominator of 0 becomes 0/1. A null raw leaves the fresh default
// record in place.
S436mFileHeader::S436mFileHeader(S436mFileHeader_t const* raw) : m_hdr(new S436mFileHeader_t) {
  if (raw) std::memcpy(m_hdr.get(), raw, sizeof *raw);
  m_element.number_of_lines(0);
  setVideoRate(getVideoRate());
}

// The record is duplicated, not shared, so a later change to one header does not show in the
// other. The reader's object depends on this: openReader's local header goes away when it returns.
S436mFileHeader::S436mFileHeader(S436mFileHeader const& other)
    : m_hdr(new S436mFileHeader_t(*other.m_hdr)), m_element(other.m_element) {
  setVideoRate(getVideoRate());
}

S436mFileHeader::~S436mFileHeader() = default;

// The denominator is tested before the division because the bytes may come straight from a file.
MediaVideoRate S436mFileHeader::getVideoRate() const {
  unsigned short denom = m_hdr->vrate_denom();
  if (denom == 0) return videoRateUnknown;
  return MediaObj::getVideoRate(FixedPoint<16u>(m_hdr->vrate_num()) / FixedPoint<16u>(denom));
}

// Starting from 0/1 gives a rate outside the table a denominator that can be divided by. The
// comment is formed last because it takes the rate's name from the two fields just stored;
// videoRate5994, for instance, is stored as 60000 and 1001 and then read back.
void S436mFileHeader::setVideoRate(MediaVideoRate rate) {
  unsigned short num = 0;
  unsigned short denom = 1;
  for (auto const& f : s436mmediafile_detail::kRateFields)
    if (f.rate == rate) {
      num = f.num;
      denom = f.denom;
    }
  m_hdr->vrate_num(num);
  m_hdr->vrate_denom(denom);
  formComment();
}

// Code 0 and a code missing from the table both give encodingUnknown, so the result does not tell
// them apart.
MediaEncodingType S436mFileHeader::getEncoding() const {
  unsigned code = m_hdr->fourcc();
  for (auto const& e : s436mmediafile_detail::kEncodingCodes)
    if (e.fourcc == code) return e.encoding;
  return encodingUnknown;
}

// A refused encoding leaves the stored code as it was.
bool S436mFileHeader::setEncoding(MediaEncodingType encoding) {
  for (auto const& e : s436mmediafile_detail::kEncodingCodes)
    if (e.encoding == encoding) {
      m_hdr->fourcc(e.fourcc);
      return true;
    }
  return s436mmediafile_detail::checkFailed("setEncoding", __LINE__);
}

// The comment quotes both the mask and its line count, so it is rewritten after the mask is
// stored. The frame size does not depend on the mask.
bool S436mFileHeader::setLineMask(unsigned mask) {
  m_hdr->lineMask(mask);
  formComment();
  return true;
}

// The product is formed in 64 bits, so long recordings do not wrap. With a 146-byte header and
// 8192-byte slots, frame 3 starts at 146 + 3 x 8192 = 24722.
unsigned long long S436mFileHeader::frameOffset(unsigned long long n) const {
  return m_hdr->headerSize() + n * m_hdr->maxFrameSize();
}

void S436mFileHeader::formComment() { m_hdr->formComment(MediaNames::get(getVideoRate())); }

}  // namespace S436m

// ---------------------------------------------------------------------------
// The "vbiMask" property

S436mMediaProperties::S436mMediaProperties(S436mMediaObj& obj)
    : MediaPropertySingle(m_vbiMask), m_vbiMask(0u), m_obj(obj) {}

S436mMediaProperties::~S436mMediaProperties() = default;

// On a writable movie the object's setLineMask also marks the header for rewriting, which is how a
// mask set through the track's property reaches the file. The track's constructor uses setValue
// instead, since there the mask came from the object.
OpResult S436mMediaProperties::set(MediaProperty const& property) {
  if (property.getName() != MediaPropertyEnum::propVbiMask)
    return s436mmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError,
                                       "S436mMediaProperties::set", __LINE__);
  unsigned mask = property.uintValue();
  m_obj.setLineMask(mask);
  m_vbiMask.set(mask);
  return OpResult();
}

// ---------------------------------------------------------------------------
// The lookup

S436mMediaLookup::S436mMediaLookup(S436mMediaClipDesc& clip, MediaOffsetSummary const& summary)
    : PrivFixedMediaLookup<S436mMediaClipDesc>(clip, summary), m_clip(clip) {}

S436mMediaLookup::~S436mMediaLookup() = default;

// The reader's constructor calls this once the track exists. Without a file, getMediaOffset ends
// in an internal error after the slot has been placed.
void S436mMediaLookup::init(AutoRefPtr<BasicFileIO> const& file) {
  m_file = file;
}

// Adds up the line count field and the lines that decode, stopping at the first that does not. A
// null frame, or one too short for the count, is reported as used in full. A slot of zeros has a
// count of 0, so the loop does not run and the result is the 2 bytes of the count.
unsigned S436mMediaLookup::usedBytes(unsigned char* frame, unsigned len) {
  unsigned const countBytes = S436m_ex::FrameElementHeader::size();
  if (!frame || len < countBytes) return len;
  S436m_ex::FrameElementHeader element(frame, len);
  if (!element.decode()) return countBytes;
  unsigned used = countBytes;
  // A reference into element, so parseNext moves on the same value that the loop decodes and
  // measures.
  S436m_ex::FrameElementValue& line = element.getFrameElementValue();
  // Each line that decodes lies wholly inside the frame, so the walk
  // advances by at least a line header and stays within len.
  for (unsigned i = 0; i < element.number_of_lines(); ++i) {
    if (!line.decode()) break;
    // Added before moving on, so the last line is counted even when parseNext finds nothing after
    // it.
    used += line.size();
    if (!line.parseNext()) break;
  }
  return used;
}

// The base lookup places the whole slot first; this then reads the slot and narrows the placement
// to what its lines use. The frame size comes from the object's header, so the lookup's own size
// has to agree with it.
bool S436mMediaLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  using s436mmediafile_detail::note;
  if (!FixedMediaLookup::getMediaOffset(request, sample, result)) return false;
  // The split below works on a single chunk, so a placement with another count is given back as
  // not done.
  if (sample.numChunks != 1) return false;
  unsigned const frameSize = m_clip.getNativeObj().fileHdr()->maxFrameSize();
  unsigned long long const offset = sample.chunks[0].offset;
  if (sample.chunks[0].size != frameSize) {
    result = note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getMediaOffset", __LINE__);
    return true;
  }
  if (!m_file.get()) {
    result = note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getMediaOffset", __LINE__);
    return false;
  }
  // A buffer of this call's own: readers on several threads place samples
  // of one clip at once. The slot exists in the file (the lookup placed
  // it), and a frame is at most 65535 bytes.
  std::vector<unsigned char> frame(frameSize);
  int got = m_file->read(offset, frame.data(), static_cast<int>(frameSize));
  // A read that fails or yields no bytes returns false and leaves result as the base lookup left
  // it.
  if (got <= 0) return false;
  // Only the bytes read are walked.
  unsigned const have = static_cast<unsigned>(got) < frameSize ? static_cast<unsigned>(got) : frameSize;
  unsigned used = usedBytes(frame.data(), have);
  if (m_clip.getEncoding() == encodingS436mVbi) {
    // A slot its lines fill stays one chunk: the file layer reads no chunk
    // of 0 bytes.
    if (used == frameSize) return true;
    // The two chunks together still cover the slot, so the sample's size stays unchanged. A slot
    // of 8192 bytes at 146 with 722 used becomes 722 bytes at 146 and 7470 bytes at 868.
    sample.numChunks = 2;
    sample.chunks[0].size = used;
    sample.chunks[1].offset = offset + used;
    sample.chunks[1].size = frameSize - used;
  } else {
    // Here the padding is dropped from the sample, so its stated size must shrink along with the
    // chunk or the two would disagree.
    sample.chunks[0].size = used;
    sample.info.setSize(used);
  }
  return true;
}

// The header goes out ahead of the first sample so that a frame size, rate or mask set since
// createTrack is on disk by then. The flag spares later samples the attempt; a header changed
// after that waits for another writeHeader call, at the latest the one in the destructor.
bool S436mMediaLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  S436mMediaObj& obj = m_clip.getNativeObj();
  if (!m_headerRequested) {
    m_headerRequested = true;
    obj.writeHeader(false);
  }
  // A copy of the request is raised to the full slot size, so a sample shorter than the slot still
  // takes up a whole one and the next starts on a slot boundary.
  MediaRecordReq whole(request);
  whole.info.setSize(sampleSize);
  if (!FixedMediaLookup::addSamples(whole, sample, result)) return false;
  // Done after the placement succeeded. It moves the object's size past the header, after which
  // isEmpty is false and createClip refuses to change the layout.
  obj.noteWritten(sample.chunks[0].offset + sample.chunks[0].size);
  return true;
}

// ---------------------------------------------------------------------------
// The clip

S436mMediaClipDesc::S436mMediaClipDesc(S436mMediaTrackDesc& track) : RawEssenceClipDesc(track) {
  m_edit = MediaEditDesc();
  // The sample size of 0 is a starting value: when the track's setUp has the clip take its
  // parameters, configNewSize puts in the header's frame size.
  lookup_ = new S436mMediaLookup(*this, MediaOffsetSummary(0, s436mmediafile_detail::kHeaderSize, 0, 0, false));
  setMediaId(getNativeObj().getMediaId(0));
}

S436mMediaClipDesc::S436mMediaClipDesc(S436mMediaTrackDesc& track, MediaOffsetSummary const& summary)
    : RawEssenceClipDesc(track) {
  m_edit = MediaEditDesc();
  lookup_ = new S436mMediaLookup(*this, summary);
  setMediaId(getNativeObj().getMediaId(0));
  update(summary.numSamples);
}

S436mMediaClipDesc::~S436mMediaClipDesc() = default;

// Describes a clip with the default slot of 8192 bytes, whatever the header says; the reader's
// track replaces the size-dependent values afterwards.
bool S436mMediaClipDesc::initVideo(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate rate) {
  using namespace s436mmediafile_detail;
  p.encoding = encoding;
  p.videoRate = rate;
  p.dataType = dataTypeVideo;
  p.offsetSummary =
      MediaOffsetSummary(s436mmediafile_detail::kFrameSize, s436mmediafile_detail::kHeaderSize, 0, 0, false);
  p.bitsPerUnit = 8;
  p.maxBitsPerSample = RawMediaUtil::maxBitsPerSample(s436mmediafile_detail::kFrameSize);
  p.channels = 1;
  // Must come before the bit rate, which is worked out from the sample rate and the ticks per
  // sample.
  p.initSampleRate(rate).discard();
  p.bitrate = RawMediaUtil::bitrate(s436mmediafile_detail::kFrameSize, p.sampleRate, p.ticksPerSample);
  return checkParam(p);
}

bool S436mMediaClipDesc::initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned,
                                   unsigned) {
  return s436mmediafile_detail::checkFailed("initAudio", __LINE__);
}

// The tick count is tested first because the frame rate is worked out from it.
bool S436mMediaClipDesc::checkParam(MediaClipParam const& p) {
  using s436mmediafile_detail::checkFailed;
  if (p.ticksPerSample == 0) return checkFailed("checkParam", __LINE__);
  FixedPoint<16u> r = RawMediaUtil::frameRateOf(p);
  if (p.dataType != dataTypeVideo) return checkFailed("checkParam", __LINE__);
  if (p.videoRate == videoRate25 && !(r == FixedPoint<16u>(25))) return checkFailed("checkParam", __LINE__);
  // The tolerance is there because the rate is a rounded fraction: 30000/1001 is about 29.97003
  // and passes, while 30 is 0.03 away and fails.
  if (p.videoRate == videoRate2997 && (r - FixedPoint<16u>(29.97)).abs() > FixedPoint<16u>(0.01))
    return checkFailed("checkParam", __LINE__);
  return true;
}

// The slot size in param does not decide the layout: configNewSize, called last, gives the lookup
// the header's frame size. To change the slot size, change the header and call configNewSize
// again, as createClip does.
OpResult S436mMediaClipDesc::setParam(MediaClipParam const& param) {
  if (getNativeTrack().getType() != dataTypeVideo || !checkParam(param))
    return s436mmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "setParam",
                                       __LINE__);
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) return r;
  setMinSamples(1);
  configNewSize(getNativeTrack());
  return OpResult();
}

// Changes the size in a copy of the lookup's summary and hands it back, so the base offset is
// carried over. The bit rate is left alone while the clip has no ticks, as it could not be
// computed.
void S436mMediaClipDesc::configNewSize(S436mMediaTrackDesc const& track) {
  unsigned size = track.getNativeObj().fileHdr()->maxFrameSize();
  MediaOffsetSummary s = summary();
  s.updateSampleSize(size);
  if (S436mMediaLookup* l = lookup()) l->update(s).discard();
  if (getTicksPerSample() != 0) setBitrate(RawMediaUtil::bitrate(size, getSampleRate(), getTicksPerSample()));
}

void S436mMediaClipDesc::update(unsigned long long n) {
  m_edit.setLength(n);
  setLength(n);
}

MediaOffsetSummary S436mMediaClipDesc::summary() const {
  S436mMediaLookup const* l = getNativeLookup();
  return l ? l->getSummary() : MediaOffsetSummary();
}

// The start and the flag are ignored, since black slots are all alike. A duration of less than one
// whole frame is refused, as is a clip whose slot size is still 0.
bool S436mMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> duration, bool) const {
  using s436mmediafile_detail::checkFailed;
  unsigned ticks = getTicksPerSample();
  if (ticks == 0) return checkFailed("fillBlack", __LINE__);
  unsigned long long frames = RawMediaUtil::samplesIn(duration, ticks);
  if (frames == 0) return checkFailed("fillBlack", __LINE__);
  unsigned size = fixedSize();
  // More than one buffer holds is refused, never wrapped.
  if (size == 0 || frames > MediaIoBuf::kMaxSize / size) return false;
  unsigned bytes = static_cast<unsigned>(frames * size);
  if (!buffer.resize(bytes) || !buffer.getMem()) return false;
  // Every slot a frame element of no lines: all zero.
  std::memset(buffer.getMem(), 0, bytes);
  return true;
}

// ---------------------------------------------------------------------------
// The track

S436mMediaTrackDesc::S436mMediaTrackDesc(S436mMediaObj& obj)
    : RawEssenceTrackDesc(obj), m_clip(*this), m_props(obj), m_created(false) {
  MediaClipParam p;
  S436mMediaClipDesc::initVideo(p, encodingUnknown, getVideoRate());
  setUp(p);
}

// A file that already holds frames counts as claimed, so create refuses and createTrack cannot
// take the track again. A file writer passes a count of 0, which leaves its track free.
S436mMediaTrackDesc::S436mMediaTrackDesc(S436mMediaObj& obj, MediaOffsetSummary const& summary)
    : RawEssenceTrackDesc(obj), m_clip(*this, summary), m_props(obj), m_created(summary.numSamples != 0) {
  MediaClipParam p;
  S436mMediaClipDesc::initVideo(p, obj.getDesc().encoding, getVideoRate());
  // initVideo assumed slots of 8192 bytes, so the layout, the bits and the bit rate are replaced
  // with values for the real slot size before setUp applies them.
  p.offsetSummary = summary;
  p.maxBitsPerSample = p.bitsPerUnit = RawMediaUtil::maxBitsPerSample(summary.sampleSize);
  p.bitrate = RawMediaUtil::bitrate(summary.sampleSize, p.sampleRate, p.ticksPerSample);
  setUp(p);
  // The object holds the mask already: only the property's value follows.
  if (obj.getLineMask() != 0) m_props.setValue(obj.getLineMask());
  update();
}

S436mMediaTrackDesc::~S436mMediaTrackDesc() = default;

// The track goes first because the clip refuses its parameters on a track that is not video. The
// clip then reads the object's header, so that header must be constructed before the track is
// made.
void S436mMediaTrackDesc::setUp(MediaClipParam const& param) {
  NativeTrackDesc::setParam(param).discard();
  m_clip.setParam(param).discard();
}

bool S436mMediaTrackDesc::create() {
  if (m_created) return false;
  m_created = true;
  return true;
}

// Multiplies the clip's frames by its ticks per frame, converts that to the movie's time scale and
// rounds, since the result need not be a whole number. Call it after the clip's length is set.
void S436mMediaTrackDesc::update() {
  unsigned long long ticks = m_clip.getLength() * m_clip.getTicksPerSample();
  FixedPoint<16u> length = m_clip.convertTo(FixedPoint<16u>(ticks), getNativeObj().getDesc().timeScale);
  updateDecodedLength(length.round().uint64Value());
}

// The data type argument is ignored; the track's own type decides. A successful setParam ends in
// configNewSize, so the slot size stays the header's and not the default that initVideo puts in p.
bool S436mMediaTrackDesc::setVideoRate(MediaVideoRate rate, MediaDataType) {
  if (getType() != dataTypeVideo) return s436mmediafile_detail::checkFailed("setVideoRate", __LINE__);
  MediaClipParam p;
  S436mMediaClipDesc::initVideo(p, m_clip.getEncoding(), rate);
  // The track runs at the new rate before its clip takes it: the clip takes
  // no rate other than its track's.
  if (getOwnVideoRate() != rate)
    takeParams(getType(), getWidth(), getHeight(), getAspect(), rate, nullptr, "setVideoRate").discard();
  m_clip.setParam(RawMediaUtil::atRateOf(MediaClipParam(m_clip), p)).discard();
  return true;
}

// The tests run before anything is changed, so a refusal there leaves the header and the clip as
// they were.
MediaClipDesc* S436mMediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  using namespace s436mmediafile_detail;
  S436mMediaObj& obj = getNativeObj();
  if (!obj.getDesc().writable) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "createClip", __LINE__);
    return nullptr;
  }
  // Slots already written lie at offsets worked out from the old frame size; a new size would make
  // them unreadable at their places.
  if (!obj.isEmpty()) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createClip", __LINE__);
    return nullptr;
  }
  unsigned size = param.offsetSummary.sampleSize;
  if (size < kMinFrameSize || size > kMaxFrameSize) {
    FormatStr why("frame size %u outside %u to %u bytes", size, kMinFrameSize, kMaxFrameSize);
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createClip", __LINE__, why.get());
    return nullptr;
  }
  OpResult r = m_clip.setParam(param);
  if (!r) {
    result = r;
    return nullptr;
  }
  // The clip's setParam still laid the lookup out by the old header size, so the new size is
  // stored and the layout redone. With 8192 in the header and 4096 asked for, slot 1 moves from
  // 8338 to 4242.
  obj.setMaxFrameSize(size);
  configNewSize();
  result = OpResult();
  return &m_clip;
}

// Builds the parameters from source and leaves the writable, empty and size tests to the other
// createClip. A source mask of 0 counts as no mask and leaves the present one alone.
MediaClipDesc* S436mMediaTrackDesc::createClip(MediaClipDesc const& source, MediaContainment containment,
                                               OpResult& result) {
  using namespace s436mmediafile_detail;
  if (MediaTrackDesc const* from = source.getTrack()) {
    MediaPropertyList::VbiMaskProp mask = from->get(MediaPropertyEnum::vbiMask);
    if (mask.value() != 0) m_props.set(mask).discard();
  }
  if (containment != containmentEmbedded) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, "createClip", __LINE__,
                  "expected embedded containment");
    return nullptr;
  }
  MediaClipParam p(source);
  // Follows the source through up to two references to the clip behind it. When that leads back to
  // source itself, no lookup is used and source's own layout is kept.
  MediaClipDesc const* real = source.getRealClip();
  if (real) real = real->getRealClip();
  MediaOffsetLookup const* lookup = real && real != &source ? real->getLookup() : nullptr;
  MediaOffsetSummary ancillary;
  unsigned lineMask = 0;
  if (lookup && lookup->getAncillarySummary(ancillary, lineMask)) {
    // The size and count come from the source's ancillary data, but the base is this format's
    // header size, because offsets in the source's file mean nothing here.
    p.offsetSummary = MediaOffsetSummary(ancillary.sampleSize, s436mmediafile_detail::kHeaderSize,
                                         ancillary.numSamples, 0, false);
    if (!getNativeObj().setLineMask(lineMask)) {
      result = note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "createClip", __LINE__);
      return nullptr;
    }
  } else {
    // Everything but the start is kept from the source, as frames here begin behind the header.
    p.offsetSummary.baseOffset = s436mmediafile_detail::kHeaderSize;
  }
  return createClip(p, result);
}

// ---------------------------------------------------------------------------
// The movie

S436mMediaObj::S436mMediaObj(AutoRefPtr<BasicFileIO> file, S436m::S436mFileHeader const& header, OpenAsReader)
    : RawMediaObj(file->getVersion(), 2997, false, header.getEncoding(), header.getVideoRate(), 0),
      m_file(file),
      m_header(header),
      m_readOnly(true),
      m_headerWritten(true) {
  takeFile(file);
  m_numTracks = 1;
  // The count takes whole slots behind the header: a file of 24822 bytes with a 146-byte header
  // and 8192-byte slots has 24676 bytes left, which gives 3 frames and ignores the last 100 bytes.
  // A file no longer than its header gives 0, as the subtraction would otherwise wrap.
  unsigned long long base = m_header->headerSize();
  unsigned size = m_header->maxFrameSize();
  // openReader lets only valid headers through (a size of at least 2); a
  // header without a size counts no frames.
  unsigned long long count = size != 0 && m_size > base ? (m_size - base) / size : 0;
  MediaOffsetSummary summary(size, base, count, m_size, false);
  summary.endOffset = m_size;
  m_track = new S436mMediaTrackDesc(*this, summary);
  m_track->setVideoRate(m_desc.standard, dataTypeVideo);
  m_desc.setLength(*m_track);
  // Comes after the track is made, since the lookup belongs to its clip.
  if (S436mMediaLookup* lookup = m_track->getS436mClip().lookup()) lookup->init(file);
}

S436mMediaObj::S436mMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter)
    : RawMediaObj(file->getVersion(), 2997, true, encodingUnknown, videoRateUnknown, 0),
      m_header(videoRateUnknown),
      m_readOnly(false),
      m_headerWritten(false) {
  takeFile(file);
  unsigned long long const base = m_header->headerSize();
  // Set for a file of more than 146 bytes. writeHeader then returns at once, and isEmpty is false,
  // so createClip refuses as well.
  m_keepsFile = m_size > base;
  // A new file has 0 bytes; counting the header's room as taken makes the size equal the first
  // slot's offset before the header is on disk.
  if (m_size < base) m_size = base;
  MediaOffsetSummary summary(m_header->maxFrameSize(), base, 0, m_size, false);
  m_track = new S436mMediaTrackDesc(*this, summary);
  m_track->setVideoRate(videoRateUnknown, dataTypeVideo);
  notifyLength(*m_track);
  m_header.setEncoding(m_desc.encoding);
  // Later writes open the file again through its media id.
  file->close();
}

S436mMediaObj::S436mMediaObj(OpenAsWriter)
    : RawMediaObj(0, 2997, true, encodingUnknown, videoRate2997, 0),
      m_header(videoRate2997),
      m_readOnly(false),
      m_headerWritten(true) {
  // The header's room is counted although there is no file, so isEmpty holds until a sample is
  // noted.
  m_size = m_header->headerSize();
  m_track = new S436mMediaTrackDesc(*this);
  m_track->setVideoRate(videoRate2997, dataTypeVideo);
  notifyLength(*m_track);
}

// The last chance for a header changed after the first sample, or one whose earlier write failed.
// The body runs before the members are destroyed, so the record is still there.
S436mMediaObj::~S436mMediaObj() { writeHeader(true); }

void S436mMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  types.clear();
  if (type == dataTypeVideo) types = {fileType436, fileTypeMxf};
}

bool S436mMediaObj::seek(unsigned) { return s436mmediafile_detail::checkFailed("seek", __LINE__); }

// The type is compared before create is called, so a request for the wrong type does not use up
// the single claim.
MediaTrackDesc* S436mMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  bool ok = m_track.get() && m_track->getType() == param.dataType && m_track->create();
  if (ok) {
    OpResult r = m_track->NativeTrackDesc<S436mMediaObj>::setParam(param);
    ok = r.success();
    r.discard();
  }
  if (!ok || m_numTracks != 0) {
    result = s436mmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createTrack",
                                         __LINE__, "unable to create track");
    return nullptr;
  }
  // Setting the encoding on the record does not mark the header for writing; setVideoRate after it
  // does, so this order lets writeHeader store both. The frame size may still be the default here,
  // and createClip marks the header again when it sets another.
  m_header.setEncoding(param.encoding);
  setVideoRate(param.videoRate);
  m_numTracks = 1;
  writeHeader(false);
  result = OpResult();
  return m_track.get();
}

void S436mMediaObj::writeHeader(bool close) {
  if (m_headerWritten || m_readOnly || m_keepsFile) return;
  OpResult r;
  // Opened through the media id because the writer's constructor closed its file. If that fails,
  // the header stays marked unwritten and a later call tries again.
  AutoRefPtr<BasicFileIO> file = open(getMediaId(0), MediaAgent(), readWriteMode, r);
  r.discard();
  if (!file.get()) return;
  unsigned const n = S436m::S436mFileHeader_t::size();
  // Marked written only once all of it is on disk, so a failed write is
  // tried again at the next change or at the end.
  if (file->write(0ull, m_header.hdr(), static_cast<int>(n)) == static_cast<int>(n)) m_headerWritten = true;
  if (close) file->close();
}

bool S436mMediaObj::setLineMask(unsigned mask) {
  if (!m_desc.writable) return s436mmediafile_detail::checkFailed("setLineMask", __LINE__);
  m_header.setLineMask(mask);
  // Nothing is written here; the new mask reaches the file with the next writeHeader.
  m_headerWritten = false;
  if (m_track.get()) m_track->configNewSize();
  return true;
}

// The clip's lookup is not told, so the caller must call configNewSize afterwards or slots would
// still be placed by the old size. The cast keeps 16 bits, turning 70000 into 4464, which is why
// createClip tests the range first.
bool S436mMediaObj::setMaxFrameSize(unsigned size) {
  m_headerWritten = false;
  m_header.setMaxFrameSize(static_cast<unsigned short>(size));
  return true;
}

// The header and the track must carry the same rate, so both are set here. Without a track the
// header still takes it, but the result is false.
bool S436mMediaObj::setVideoRate(MediaVideoRate rate) {
  m_headerWritten = false;
  m_header.setVideoRate(rate);
  return m_track.get() && m_track->setVideoRate(rate, dataTypeVideo);
}

MediaObj* S436mMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  using namespace s436mmediafile_detail;
  if (!file.get()) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "openReader", __LINE__);
    return nullptr;
  }
  AutoArrayPtr<char> raw = MediaObj::readRawHeader(file, S436m::S436mFileHeader_t::size(), result);
  if (!raw.get()) return nullptr;
  // The cast is allowed because the record is made of bytes alone: its size is 146 and its
  // alignment 1, as the header file asserts.
  S436m::S436mFileHeader_t const* record = reinterpret_cast<S436m::S436mFileHeader_t const*>(raw.get());
  // Judged on the bytes as read: the copy below rewrites the magic, the
  // rate fields and the comment.
  if (!record->isValid()) {
    // A file of another format can be offered here too, so a refusal is normally silent. The
    // warning is kept for a name whose suffix claims this format.
    char const* path = file->getPath();
    char suffix[MediaSuffix::kBufferSize];
    if (path && MediaSuffix::getSuffix(suffix, path) && MediaNames::getFileType(suffix) == fileType436)
      warningMsg("S436mMediaObj: header appears invalid in %s\n", path);
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__);
    return nullptr;
  }
  S436m::S436mFileHeader header(record);
  // Puts the file at the first slot, going by the header's own size, which may be more than 146.
  file->seek(static_cast<long long>(header.frameOffset(0)), BasicIOTypes::atPoint);
  file->advise(BasicIOTypes::privateCache);
  result = OpResult();
  return new S436mMediaObj(file, header, OpenAsReader());
}

// The containment, type, size advice and style are ignored, as this format has one layout whatever
// they say.
MediaObj* S436mMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType,
                                        bool create, BasicIOTypes::SizeAdvice, char const*) {
  return RawMediaUtil::openFileWriter<S436mMediaObj>(
      "S436mMediaObj", path, create, BasicIOTypes::smStripe, s436mOpSubsystem,
      OpCodeLocation("s436mmediafile", "openFileWriter", __LINE__), result);
}

MediaObj* S436mMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new S436mMediaObj(OpenAsWriter());
}

// ---------------------------------------------------------------------------
// Registration: the reader after the formats with a stronger signature, the
// writer with the clip parameters and both writers, no style names.

namespace {

MediaFormatRegistration<S436mMediaObj, S436mMediaClipDesc> s436mMediaFileInit(fileType436, 1, 0);

}  // namespace

// Called by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLink436mMediaObj() {}
