// The VBI media object: the file header and its comment, opening (with
// the semi-broken files that start with a frame), the writers and their
// header upkeep, the clip parameters, the VBI mask property, black frames
// and registration.
#include "ancillary/vbimediafile.h"

#include <cstdio>
#include <cstring>

#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaregistrarutil.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"
#include "media/mediaregistrar.h"

// Reads and writes files made of one header record and VBI frames of equal size behind it. The
// object holds the header, whose embedded frame header is the template for the frames: the frame
// size comes from it, and from that the clip's lookup and bitrate and the movie's frame count. A
// new mask or rate therefore goes through the object, which changes the header, marks it unwritten
// and passes the change on to its track and clip. writeHeader later puts a pending header into the
// file, at the latest from the destructor.
MediaCoreOpSubsystem vbiOpSubsystem("VBI");

namespace vbimediafile_detail {

OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, vbiOpSubsystem, OpCodeLocation("vbimediafile", function, line), text);
}

// initComment prints this and maskFromHeader parses it again by position, so a change to the
// commas, the blanks, "lines" or "mask=" has to be made in both.
char const kCommentFormat[] = "%s\n%s, %d lines, mask=0x%x, bits/channel=%u\n\f\n";
char const kSemiBroken[] = "VbiMediaObj: looks like semi-broken header in %s";
char const kInvalid[] = "VbiMediaObj: header appears invalid in %s";

// The comment's first line ends here; the line count follows the rate's
// name and a comma.
unsigned const kCommentSearchFrom = VbiFileHeader::kMagicBytes + 1;
// Past "lines" the mask follows ", ".
unsigned const kLinesSkip = 7;

// The rate the header of a semi-broken file is given.
MediaVideoRate const kSemiBrokenRate = videoRate2997;

// Black lines as 32-bit words repeated: 8 bits 4:2:2 (Cb Y Cr Y) and luma
// only; 10 bits packed three samples a word, 4:2:2 (chroma 512, luma 64)
// and luma only (three samples of 64), stored little-endian.
struct BlackPattern {
  // 8, or 0 for a depth other than 8; blackFor maps the clip's bits per unit to these two values.
  unsigned depth;
  VbiFrameHeader::Type type;
  unsigned char bytes[8];
  // Bytes after which the pattern starts again, at most the 8 that bytes holds.
  unsigned period;
};
// Example for 10 bits 4:2:2: 512, 64 and 512 at bits 0, 10 and 20 make 0x20010200, stored as 00 02
// 01 20. The next word holds 64, 512 and 64, which is 0x04080040, so two words are needed before
// the pattern repeats.
BlackPattern const kBlack[] = {
    {8, VbiFrameHeader::kLumaChroma, {0x80, 0x10, 0x80, 0x10}, 4},
    {8, VbiFrameHeader::kLumaOnly, {0x10, 0x10, 0x10, 0x10}, 4},
    {0, VbiFrameHeader::kLumaChroma, {0x00, 0x02, 0x01, 0x20, 0x40, 0x00, 0x08, 0x04}, 8},
    {0, VbiFrameHeader::kLumaOnly, {0x40, 0x00, 0x01, 0x04}, 4},
};

// Null when the table has no entry for the type; fillBlack then fails.
BlackPattern const* blackFor(unsigned bitsPerUnit, VbiFrameHeader::Type type) {
  unsigned depth = bitsPerUnit == 8 ? 8 : 0;
  for (BlackPattern const& p : kBlack)
    if (p.depth == depth && p.type == type) return &p;
  return nullptr;
}

// Writes byte by byte, so the file layout does not depend on the machine's byte order: 0x1234 in 2
// bytes becomes 34 12. At most 4 bytes, since a shift by 32 or more is undefined for a 32-bit
// value.
void putLe(unsigned char* at, unsigned value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

unsigned getLe(unsigned char const* at, unsigned bytes) {
  unsigned value = 0;
  for (unsigned i = 0; i < bytes; ++i) value |= static_cast<unsigned>(at[i]) << (8 * i);
  return value;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The character must have passed isHexDigit; anything outside the first two ranges is treated as
// 'A' to 'F'.
unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// "mask=" and a hexadecimal number (blanks and a "0x" allowed before its
// digits, as "%x" reads it) at text[at], the text being len characters;
// false when it does not match or the number does not fit 32 bits.
bool readMask(char const* text, size_t len, size_t at, unsigned& mask) {
  static char const kKey[] = "mask=";
  size_t const keyLen = sizeof kKey - 1;
  // The test of at comes first: len - at is unsigned and would wrap if the caller had stepped past
  // the end of the text, as maskFromHeader can.
  if (at > len || len - at < keyLen || memcmp(text + at, kKey, keyLen) != 0) return false;
  at += keyLen;
  while (at < len && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  // The prefix is skipped only with a digit behind it. In "0x," the 0 itself is the number, and
  // the mask read is 0.
  if (at + 2 < len && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') && isHexDigit(text[at + 2]))
    at += 2;
  if (at >= len || !isHexDigit(text[at])) return false;
  unsigned long long value = 0;
  for (; at < len && isHexDigit(text[at]); ++at) {
    value = value * 16 + hexValue(text[at]);
    // Tested after each digit, so value is at most 0xFFFFFFFF before the next multiplication and a
    // long run of digits cannot overflow 64 bits. The caller's mask is untouched on failure.
    if (value > 0xFFFFFFFFull) return false;
  }
  mask = static_cast<unsigned>(value);
  return true;
}

}  // namespace vbimediafile_detail

// ---------------------------------------------------------------------------
// The file header

VbiFileHeader::VbiFileHeader(MediaVideoRate rate)
    : m_head{}, m_frame(0, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8), m_tail{} {
  // Runs after m_frame is built, because the comment written by setUp names the frame's lines and
  // depth.
  setUp(rate);
}

VbiFileHeader::VbiFileHeader(MediaVideoRate rate, VbiFrameHeader const& frame) : m_head{}, m_frame(frame), m_tail{} {
  setUp(rate);
}

// Copies only the rate and the frame header. Header size, version and comment are made anew and
// the tail is zero, so a caller that needs the header as it was read has to call copyHead
// afterwards, as the reader's constructor does.
VbiFileHeader::VbiFileHeader(VbiFileHeader const& other) : m_head{}, m_frame(other.m_frame), m_tail{} {
  setUp(other.getVideoRate());
}

// Takes the bytes unchecked; isValid tells afterwards whether they form a header.
VbiFileHeader::VbiFileHeader(Placement, unsigned char const* bytes, std::size_t size) : m_head{}, m_tail{} {
  fromBytes(bytes, size);
}

// The rate must be stored before initComment, which reads it back to print its name. The magic is
// also written there, as the start of the comment.
void VbiFileHeader::setUp(MediaVideoRate rate) {
  vbimediafile_detail::putLe(m_head + kHeaderSizeAt, kCompiledHeaderSize, 2);
  m_head[kVersionAt] = 1;
  m_head[kByte131At] = 1;
  vbimediafile_detail::putLe(m_head + kRateAt, rate, 4);
  initComment();
}

// Goes through a zeroed record, so a short input leaves the remaining fields at 0 and a null
// pointer gives an all-zero header, which then fails the version test of isValid.
void VbiFileHeader::fromBytes(unsigned char const* bytes, std::size_t size) {
  unsigned char record[kRecordBytes] = {};
  if (bytes) memcpy(record, bytes, size < kRecordBytes ? size : kRecordBytes);
  memcpy(m_head, record, kCompiledHeaderSize);
  memcpy(m_frame.bytes(), record + kCompiledHeaderSize, VbiFrameHeader::kMaxHeaderBytes);
  memcpy(m_tail, record + kCompiledHeaderSize + VbiFrameHeader::kMaxHeaderBytes, kTailBytes);
}

void VbiFileHeader::toBytes(unsigned char (&out)[kRecordBytes]) const {
  memcpy(out, m_head, kCompiledHeaderSize);
  memcpy(out + kCompiledHeaderSize, m_frame.bytes(), VbiFrameHeader::kMaxHeaderBytes);
  memcpy(out + kCompiledHeaderSize + VbiFrameHeader::kMaxHeaderBytes, m_tail, kTailBytes);
}

// Replaces the first n bytes of the file layout and keeps the rest. The detour through two records
// is needed because head, frame header and tail are separate members, and n may end inside any of
// them.
void VbiFileHeader::copyHead(VbiFileHeader const& other, std::size_t n) {
  unsigned char mine[kRecordBytes];
  unsigned char theirs[kRecordBytes];
  toBytes(mine);
  other.toBytes(theirs);
  memcpy(mine, theirs, n < kRecordBytes ? n : kRecordBytes);
  fromBytes(mine, kRecordBytes);
}

unsigned VbiFileHeader::getHeaderSize() const { return vbimediafile_detail::getLe(m_head + kHeaderSizeAt, 2); }

MediaVideoRate VbiFileHeader::getVideoRate() const {
  return static_cast<MediaVideoRate>(vbimediafile_detail::getLe(m_head + kRateAt, 4));
}

// A header size above the compiled one is accepted: frameOffset starts from the stored size, so
// the frames of such a file simply begin further on.
bool VbiFileHeader::isValid() const {
  return memcmp(m_head, kMagic, kMagicBytes) == 0 && getVersion() == 1 && getHeaderSize() >= kCompiledHeaderSize &&
         m_frame.isValid();
}

// Computed in 64 bits, as n is, so offsets beyond 4 GB do not wrap.
unsigned long long VbiFileHeader::frameOffset(unsigned long long n) const {
  return getHeaderSize() + n * getFrameSize();
}

void VbiFileHeader::initComment() {
  // Clears the old text first, so that a shorter comment leaves no remains of a longer one behind
  // its end.
  memset(m_head + kMagicBytes, 0, kTextBytes - kMagicBytes);
  unsigned const lines = m_frame.getLineMask();
  // Bounded by the text: the longest comment takes about 80 bytes.
  snprintf(reinterpret_cast<char*>(m_head), kTextBytes, vbimediafile_detail::kCommentFormat, kMagic,
           MediaNames::get(getVideoRate()), static_cast<int>(VbiFrameHeader::getNumLines(lines)), lines,
           m_frame.getDepth());
}

// The comment names the rate, so it is rewritten with each change; setLines does the same for the
// mask.
bool VbiFileHeader::setVideoRate(MediaVideoRate rate) {
  vbimediafile_detail::putLe(m_head + kRateAt, rate, 4);
  initComment();
  return true;
}

bool VbiFileHeader::setLines(unsigned lineMask) {
  // A refused mask leaves the comment as it was, still in step with the frame header.
  if (!m_frame.setLines(lineMask)) return false;
  initComment();
  return true;
}

// ---------------------------------------------------------------------------
// The property list

VbiMediaProperties::VbiMediaProperties(VbiMediaObj& obj) : MediaPropertySingle(m_mask), m_mask(0u), m_obj(obj) {}

VbiMediaProperties::~VbiMediaProperties() = default;

// A mask of 0 counts as no property at all.
unsigned VbiMediaProperties::getPropertyCount() const { return m_mask.value() != 0 ? 1 : 0; }

// Takes the VBI mask only. The object gets the value first, since its frame size depends on it.
// Its answer is not passed on: the list keeps the value even when the object refuses it.
OpResult VbiMediaProperties::set(MediaProperty const& property) {
  if (property.getName() != MediaPropertyEnum::propVbiMask)
    return vbimediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "set", __LINE__);
  unsigned const value = property.uintValue();
  m_obj.setMask(value);
  m_mask.set(value);
  return OpResult();
}

// ---------------------------------------------------------------------------
// The clip

VbiMediaClipDesc::VbiMediaClipDesc(VbiMediaTrackDesc& track) : RawMediaClipDesc(track) {
  m_edit = MediaEditDesc();
  unsigned const base = VbiFileHeader::getCompiledHeaderSize();
  // Both offsets are the end of the header, so the clip starts out empty.
  makeLookup(MediaOffsetSummary(0, base, 0, base, false));
  setMediaId(getNativeObj().getMediaId(0));
}

VbiMediaClipDesc::VbiMediaClipDesc(VbiMediaTrackDesc& track, MediaOffsetSummary const& summary)
    : RawMediaClipDesc(track) {
  m_edit = MediaEditDesc();
  if (summary.numSamples != 0) create();
  makeLookup(summary);
  setMediaId(getNativeObj().getMediaId(0));
  update(summary.numSamples);
}

VbiMediaClipDesc::~VbiMediaClipDesc() = default;

// Describes a clip of the empty template: luma only, 8 bits, no lines. The real frame size comes
// later from the file header, through configNewSize.
bool VbiMediaClipDesc::initVideo(MediaClipParam& p, MediaEncodingType, MediaVideoRate rate) {
  VbiFrameHeader const frame(0, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
  VbiFileHeader const file(rate);
  p.offsetSummary = MediaOffsetSummary(frame.getSize(), file.getHeaderSize(), 0, 0, false);
  p.encoding = encodingVbi;
  p.videoRate = rate;
  p.dataType = dataTypeVideo;
  p.bitsPerUnit = frame.getDepth();
  p.maxBitsPerSample = RawMediaUtil::maxBitsPerSample(frame.getSize());
  p.channels = 1;
  // 600 / 24 gives 25 frames a second and 2997 / 100 gives 29.97. Rates other than 25, the unknown
  // one included, take the second pair.
  if (rate == videoRate25) {
    p.sampleRate = 600;
    p.ticksPerSample = 24;
  } else {
    p.sampleRate = 2997;
    p.ticksPerSample = 100;
  }
  p.bitrate = RawMediaUtil::bitrate(frame.getSize(), p.sampleRate, p.ticksPerSample);
  return checkParam(p);
}

// 25 has to match exactly, while 29.97 is compared in hundredths: 30000/1001 times 100 is about
// 2997.003 and rounds to 2997, so it passes, whereas 30 gives 3000 and is refused. Other rates are
// not compared with the ticks.
bool VbiMediaClipDesc::checkParam(MediaClipParam const& p) {
  if (p.dataType != dataTypeVideo) return false;
  FixedPoint<16u> const q = RawMediaUtil::frameRateOf(p);
  if (p.videoRate == videoRate25) return q == FixedPoint<16u>(25);
  if (p.videoRate == videoRate2997) return (q * 100).round().int64Value() == 2997;
  return true;
}

OpResult VbiMediaClipDesc::setParam(MediaClipParam const& param) {
  if (getNativeTrack().getType() == dataTypeAudio || !checkParam(param))
    return vbimediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam",
                                     __LINE__);
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) return r;
  setMinSamples(1);
  // Comes after the base class has taken the parameters, because the bitrate is worked out from
  // the clip's sample rate and ticks. The frame size is taken from the file header, whatever size
  // param carries.
  configNewSize(getNativeTrack());
  return OpResult();
}

// Brings the lookup and the bitrate in line with the file header. Whatever changes the template's
// lines has to lead here, as setMask does, or the clip would go on with the old frame size.
void VbiMediaClipDesc::configNewSize(VbiMediaTrackDesc& track) {
  VbiFileHeader const& header = track.getNativeObj().getFileHdr();
  unsigned const size = header.getFrameSize();
  unsigned const base = header.getHeaderSize();
  updateLookup(MediaOffsetSummary(size, base, 0, base, false));
  setBitrate(RawMediaUtil::bitrate(size, getSampleRate(), getTicksPerSample()));
}

// Builds each frame as a copy of the frame header followed by the black pattern up to the frame
// size. It fails when the duration holds no whole frame, the buffer would be too large or no
// pattern fits.
bool VbiMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> duration, bool) const {
  // The frames on disk carry the line mask of the template's VBI mask; a
  // VBI mask whose line mask does not fit 24 bits has no frames.
  VbiFrameHeader frame = getNativeObj().getFrameHdr();
  // Works on a local copy, so the template keeps its mask: 0x3 in the template becomes 0x6 in the
  // frames.
  if (!frame.setLines(frame.getLineMask() * 2)) return false;
  unsigned long long const frames = RawMediaUtil::samplesIn(duration, getTicksPerSample());
  unsigned const size = frame.getSize();
  if (frames == 0 || size == 0) return false;
  unsigned long long const bytes = frames * size;
  // The product is checked in 64 bits before it is narrowed for resize.
  if (bytes > MediaIoBuf::kMaxSize) return false;
  vbimediafile_detail::BlackPattern const* pattern = vbimediafile_detail::blackFor(getBitsPerUnit(), frame.getType());
  if (!pattern || !buffer.resize(static_cast<unsigned>(bytes)) || !buffer.getMem()) return false;
  unsigned char* mem = buffer.getMem();
  // A read frame header of size 8 and no lines makes 8-byte frames: the
  // header is cut to the frame rather than written into the next one.
  unsigned const head = size < VbiFrameHeader::kMaxHeaderBytes ? size : VbiFrameHeader::kMaxHeaderBytes;
  for (unsigned long long f = 0; f < frames; ++f) {
    unsigned char* at = mem + f * size;
    memcpy(at, frame.bytes(), head);
    // The pattern restarts behind each header and runs on across lines. It stays in step there,
    // because a line is a multiple of 720 bytes at 8 bits and of 960 otherwise, both whole numbers
    // of periods.
    for (unsigned i = 0; i < size - head; ++i) at[head + i] = pattern->bytes[i % pattern->period];
  }
  return true;
}

// ---------------------------------------------------------------------------
// The track

VbiMediaTrackDesc::VbiMediaTrackDesc(VbiMediaObj& obj) : RawEssenceTrackDesc(obj), m_clip(*this), m_props(obj) {}

VbiMediaTrackDesc::VbiMediaTrackDesc(VbiMediaObj& obj, MediaOffsetSummary const& summary)
    : RawEssenceTrackDesc(obj), m_clip(*this, summary), m_props(obj) {
  if (summary.numSamples != 0) create();
  MediaClipParam param;
  VbiMediaClipDesc::initVideo(param, encodingVbi, getVideoRate());
  // initVideo describes the empty template, so the values that depend on the frame size are
  // replaced by those of the summary.
  param.offsetSummary = summary;
  param.maxBitsPerSample = param.bitsPerUnit = RawMediaUtil::maxBitsPerSample(summary.sampleSize);
  param.bitrate = RawMediaUtil::bitrate(summary.sampleSize, param.sampleRate, param.ticksPerSample);
  NativeTrackDesc::setParam(param).discard();
  m_clip.setParam(param).discard();
  update();
}

VbiMediaTrackDesc::~VbiMediaTrackDesc() = default;

// The track takes the parameters before the clip, in the same order as in setVideoRate, since the
// clip accepts only its track's rate.
void VbiMediaTrackDesc::init() {
  MediaClipParam param;
  VbiMediaClipDesc::initVideo(param, encodingVbi, getVideoRate());
  NativeTrackDesc::setParam(param).discard();
  m_clip.setParam(param).discard();
}

// Converts the clip's length to the movie's time scale and rounds it to whole units.
void VbiMediaTrackDesc::update() {
  FixedPoint<16u> const length = m_clip.convertTo(getNativeObj().getDesc().timeScale);
  updateDecodedLength(length.round().uint64Value());
}

// Only a track that is not video gives false; a refusal by the clip is discarded and does not show
// in the result.
bool VbiMediaTrackDesc::setVideoRate(MediaVideoRate rate, MediaDataType) {
  if (getType() != dataTypeVideo) return false;
  MediaClipParam p1;
  VbiMediaClipDesc::initVideo(p1, encodingVbi, rate);
  // The track runs at the new rate before its clip takes it: the clip takes
  // no rate other than its track's.
  if (getOwnVideoRate() != rate)
    takeParams(getType(), getWidth(), getHeight(), getAspect(), rate, nullptr, "setVideoRate").discard();
  // The clip's own parameters at the new rate (the track's size stays).
  m_clip.setParam(RawMediaUtil::atRateOf(MediaClipParam(m_clip), p1)).discard();
  return true;
}

// Makes no new object: the track has one clip as a member, which is set up and returned, so it
// lives as long as the track. This works only while the file is writable and holds no frames,
// because the parameters reset the frame size that existing frames rely on.
MediaClipDesc* VbiMediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  using namespace vbimediafile_detail;
  VbiMediaObj& obj = getNativeObj();
  if (!obj.getDesc().writable) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "createClip", __LINE__);
    return nullptr;
  }
  if (obj.sizeInFrames() != 0) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createClip", __LINE__);
    return nullptr;
  }
  result = m_clip.setParam(param);
  return result ? &m_clip : nullptr;
}

MediaClipDesc* VbiMediaTrackDesc::createClip(MediaClipDesc const& source, MediaContainment containment,
                                             OpResult& result) {
  if (MediaTrackDesc const* from = source.getTrack()) {
    // The source's mask is taken over before the clip is made, since it decides the number of
    // lines and thus the frame size. A mask of 0 leaves the template as it is.
    unsigned const mask = from->get(MediaPropertyEnum::vbiMask).value();
    if (mask != 0) m_props.set(MediaProperty(MediaPropertyEnum::propVbiMask, mask)).discard();
  }
  return MediaTrackDesc::createClip(source, containment, result);
}

// ---------------------------------------------------------------------------
// The movie

VbiMediaObj::VbiMediaObj(OpenAsWriter)
    : RawMediaObj(0, 2997, true, encodingVbi, videoRate2997, 0), m_header(videoRate2997) {
  m_endOffset = m_header.getHeaderSize();
  m_track = new VbiMediaTrackDesc(*this);
  m_readOnly = false;
  m_headerWritten = true;
  m_track->init();
  // Needs the track to exist, and marks the header unwritten again, which undoes the flag set
  // above.
  setVideoRate(m_desc.standard);
  notifyLength(*m_track);
}

VbiMediaObj::VbiMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter)
    : RawMediaObj(file->getVersion(), 2997, true, encodingVbi, videoRateUnknown, 0), m_header(videoRateUnknown) {
  m_endOffset = m_header.getHeaderSize();
  takeFile(file);
  // A file that already holds more than a header keeps it: its frames
  // refuse a clip (sizeInFrames), and the header that describes them is
  // not replaced by an empty one.
  if (m_size > m_endOffset) {
    m_endOffset = m_size;
    m_readOnly = true;
  }
  unsigned const size = m_header.getFrameSize();
  MediaOffsetSummary const summary(size, m_header.getHeaderSize(), 0, m_endOffset, false);
  m_track = new VbiMediaTrackDesc(*this, summary);
  setVideoRate(videoRateUnknown);
  notifyLength(*m_track);
  // Puts the header into the file at once, so that it is there before frames follow. For a file
  // kept as read-only it does nothing and returns false.
  writeHeader(false);
  file->close();
}

VbiMediaObj::VbiMediaObj(AutoRefPtr<BasicFileIO> file, VbiFileHeader const& header, OpenAsReader,
                         bool commentFromFile)
    : RawMediaObj(file->getVersion(), 2997, false, encodingVbi, header.getVideoRate(), 0), m_header(header) {
  // The header as read, its header size included.
  m_header.copyHead(header, VbiFileHeader::getCompiledHeaderSize() + VbiFrameHeader::kMaxHeaderBytes);
  m_numTracks = 1;
  // Protects the file: setVideoRate below marks the header unwritten, and this flag is what then
  // stops writeHeader, also when the destructor calls it.
  m_readOnly = true;
  m_headerWritten = true;
  takeFile(file);
  m_endOffset = m_size;
  // A header made for a file that starts with a frame has a comment of its
  // own making, which names the frames' line mask: only the frame counts.
  unsigned const mask =
      commentFromFile ? maskFromHeader(m_header) : m_header.getFrameHdr().getLineMask() >> 1;
  // Only a mask whose line mask fits 24 bits can be taken by the frames.
  if (m_header.getFrameHdr().getLineMask() != mask && mask < (1u << 23)) m_header.getFrameHdr().setLines(2 * mask);
  MediaOffsetSummary summary(0, m_header.getHeaderSize(), 0, m_endOffset, false);
  // The frame size is read only now, because setLines above may have changed the number of lines.
  summary.updateSampleSize(m_header.getFrameSize());
  m_track = new VbiMediaTrackDesc(*this, summary);
  m_track->setProperty(MediaProperty(MediaPropertyEnum::propVbiMask, mask)).discard();
  setVideoRate(m_desc.standard);
  m_desc.setLength(*m_track);
  file->close();
}

// Last chance for a header that is still pending; one already written costs nothing here.
VbiMediaObj::~VbiMediaObj() { writeHeader(true); }

// Finds the mask in the comment, or falls back on the frame header's line mask shifted down by
// one, for example 0x6 to 0x3. In "29.97, 2 lines, mask=0x6" the search stops at the comma, steps
// to the 2, over it and the blank, then over "lines, " to "mask=" and gives 6. A comment without a
// line count goes straight to "mask=".
unsigned VbiMediaObj::maskFromHeader(VbiFileHeader const& header) {
  using namespace vbimediafile_detail;
  unsigned mask = header.getFrameHdr().getLineMask() >> 1;
  // The text as a string of at most 128 characters.
  char const* text = reinterpret_cast<char const*>(header.text());
  size_t const len = strnlen(text, VbiFileHeader::kTextBytes);
  if (len <= kCommentSearchFrom) return mask;
  char const* comma = static_cast<char const*>(memchr(text + kCommentSearchFrom, ',', len - kCommentSearchFrom));
  if (!comma) return mask;
  // Steps over the comma and the blank behind it. This may pass the end of the text, so each later
  // access compares at with len first.
  size_t at = static_cast<size_t>(comma - text) + 2;
  if (at < len && text[at] >= '0' && text[at] <= '9') {
    ++at;
    if (at < len && text[at] == ' ') ++at;
    if (at <= len && len - at >= 5 && memcmp(text + at, "lines", 5) == 0) at += kLinesSkip;
  }
  unsigned named = 0;
  if (readMask(text, len, at, named)) mask = named;
  return mask;
}

// Tries in turn a valid header, a header with no complete frame header behind it, and, for a file
// with the VBI suffix only, a frame at the very start. Otherwise it returns null with the reason
// in result.
MediaObj* VbiMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  using namespace vbimediafile_detail;
  AutoArrayPtr<char> raw = MediaObj::readRawHeader(file, VbiFileHeader::kRecordBytes, result);
  if (!raw.get()) return nullptr;
  // Only the bytes the file holds count: the rest of the record is zero.
  long long const fileSize = file->size();
  size_t const got = fileSize <= 0 ? 0
                     : static_cast<unsigned long long>(fileSize) < VbiFileHeader::kRecordBytes
                         ? static_cast<size_t>(fileSize)
                         : VbiFileHeader::kRecordBytes;
  unsigned char const* bytes = reinterpret_cast<unsigned char const*>(raw.get());
  result = OpResult();
  VbiFileHeader header(VbiFileHeader::Placement(), bytes, got);
  unsigned const frameAt = VbiFileHeader::getCompiledHeaderSize();
  if (!header.isValid() && got < frameAt + VbiFrameHeader::kMaxHeaderBytes) {
    // A file that ends inside the first frame's header: a header-only file
    // opens with no frames and the empty template.
    VbiFileHeader bare(VbiFileHeader::Placement(), bytes, got < frameAt ? got : frameAt);
    // The bytes behind the head are only part of a frame header and would make the record invalid,
    // so the empty template takes their place. The head itself must be complete.
    bare.getFrameHdr() = VbiFrameHeader(0, VbiFrameHeader::kLumaOnly, VbiFrameHeader::kDepth8);
    if (got >= frameAt && bare.isValid()) header = bare;
  }
  if (header.isValid()) {
    file->seek(static_cast<long long>(header.frameOffset(0)), BasicIOTypes::atPoint);
    file->advise(BasicIOTypes::privateCache);
    return new VbiMediaObj(file, header, OpenAsReader());
  }
  char const* path = file->getPath() ? file->getPath() : "";
  // Without a valid header the suffix decides, so that a file of another format is turned down
  // here without a message.
  if (MediaNames::getFileType(PathParser(path).getSuffix()) != fileTypeVbi) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__);
    return nullptr;
  }
  VbiFrameHeader first;
  if (first.readFrom(bytes, got)) {
    FormatStr text(kSemiBroken, path);
    warningMsg("%s\n", text.get());
    // The file still opens: the caller gets an object together with an information result that
    // carries the message.
    result = note(OpResult::InfoType, MediaCoreOpSubsystem::unknownError, "openReader", __LINE__, text.get());
    VbiFileHeader const semi(kSemiBrokenRate, first);
    // The frame starts at byte 0, not behind a header.
    file->seek(0, BasicIOTypes::atPoint);
    return new VbiMediaObj(file, semi, OpenAsReader(), false);
  }
  FormatStr text(kInvalid, path);
  warningMsg("%s\n", text.get());
  result = note(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__, text.get());
  return nullptr;
}

MediaObj* VbiMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType,
                                      bool create, BasicIOTypes::SizeAdvice, char const*) {
  return RawMediaUtil::openFileWriter<VbiMediaObj>(
      "VbiMediaObj", path, create, BasicIOTypes::smStripe, vbiOpSubsystem,
      OpCodeLocation("vbimediafile", "openFileWriter", __LINE__), result);
}

MediaObj* VbiMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new VbiMediaObj(OpenAsWriter());
}

MediaTrackDesc* VbiMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  // There is one track, and it can be created once. The type is compared before create() runs, so
  // a request for another type leaves the track untouched.
  if (m_numTracks == 0 && m_track->getType() == param.dataType && m_track->create()) {
    OpResult r = m_track->NativeTrackDesc::setParam(param);
    if (r) {
      setVideoRate(param.videoRate);
      // Counted only after the parameters were taken; a refusal leaves the movie without a track
      // and ends in the error below.
      m_numTracks = 1;
      result = OpResult();
      return m_track.get();
    }
    r.discard();
  }
  result = vbimediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "createTrack",
                                     __LINE__, "unable to create track");
  return nullptr;
}

void VbiMediaObj::endMorph() {
  // The base class finishes first, and the header is written and the file closed after it.
  MediaObj::endMorph();
  writeHeader(true);
}

// Refused when the object is not writable or the mask needs more than 24 bits; nothing has changed
// then. Otherwise the header is due for writing and the clip gets the new frame size.
bool VbiMediaObj::setMask(unsigned lineMask) {
  if (!m_desc.writable || !m_header.setLines(lineMask)) return false;
  m_headerWritten = false;
  if (m_track.get()) m_track->configNewSize();
  return true;
}

// The header takes the rate even without a track, but the result is then false.
bool VbiMediaObj::setVideoRate(MediaVideoRate rate) {
  m_headerWritten = false;
  m_header.setVideoRate(rate);
  return m_track.get() && m_track->setVideoRate(rate, dataTypeVideo);
}

// Counts whole frames only: with a header of 200 bytes, frames of 1000 and an end at 2700, the
// result is 2. The tests prevent an unsigned wrap when the end lies before the header's end, and a
// division by 0.
unsigned long long VbiMediaObj::sizeInFrames() const {
  unsigned long long const base = m_header.getHeaderSize();
  unsigned const size = m_header.getFrameSize();
  return m_endOffset > base && size != 0 ? (m_endOffset - base) / size : 0;
}

// True when the file already has the current header, false when it is read-only, cannot be opened
// or takes only part of the bytes. After a failed open or write the header stays pending, so a
// later call tries again.
bool VbiMediaObj::writeHeader(bool close) const {
  if (m_headerWritten) return true;
  if (m_readOnly) return false;
  OpResult r;
  AutoRefPtr<BasicFileIO> file = open(getMediaId(0), MediaAgent(), readWriteMode, r);
  r.discard();
  if (!file.get()) return false;
  unsigned char record[VbiFileHeader::kRecordBytes];
  m_header.toBytes(record);
  unsigned const headerSize = m_header.getHeaderSize();
  // Stops at the header size, because the template frame header in the record lies where the first
  // frame begins and must not overwrite it.
  int const n = static_cast<int>(headerSize < sizeof record ? headerSize : sizeof record);
  file->seek(0, BasicIOTypes::atPoint);
  // A short write leaves the header to be written again.
  bool const written = file->write(record, n) == n;
  if (written) m_headerWritten = true;
  if (close) file->close();
  return written;
}

// ---------------------------------------------------------------------------
// The mask of a track

bool getVbiMask(MediaTrackDesc const& track, unsigned& mask) {
  mask = track.get(MediaPropertyEnum::vbiMask).value();
  return true;
}

// Reduces the track's detailed result to success or failure; the reason for a refusal is dropped.
bool setVbiMask(MediaTrackDesc& track, unsigned mask) {
  OpResult r = track.setProperty(MediaProperty(MediaPropertyEnum::propVbiMask, mask));
  bool const ok = r.success();
  r.discard();
  return ok;
}

// ---------------------------------------------------------------------------
// Registration: the reader after the formats with a firm signature, the
// writer at the lowest priority.

namespace vbimediafile_detail {

// openReader also accepts files without the magic when the suffix fits, which is why formats
// recognised by a signature have to come before it.
MediaFormatRegistration<VbiMediaObj, VbiMediaClipDesc> vbiMediaFileInit(fileTypeVbi, 1, 0);

}  // namespace vbimediafile_detail

// Called by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLinkVbiMediaObj() {}
