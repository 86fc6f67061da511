// The ProRes media object: detection by the first frame's header, the
// frame index, writers, recording and the stored black frames.
#include "codecs/proresdnxhd/proresmediafile.h"

#include "codecs/common/codecmediautil.h"
#include "codecs/common/codecresources.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "streams/dynamicbcp.h"
#include "audio/zlibmanager.h"

// Turns a raw file, or an empty writer, into a movie object whose constructor builds track, clip
// and lookup in one chain; the lookup scans the opening frames before the object has stored its
// track pointer. Later requests go to getMediaOffset, which extends the index when needed and
// hands the new count back through the object's update to the track and clip, where it becomes
// their length. Recording takes the same way back from addSamples. That update asks the lookup for
// an estimate while the lookup still holds its lock, so the lock must stay recursive. A file's
// media id has to be allocated before the track is made, because the lookup opens the file by it.
MediaCoreOpSubsystem proresOpSubsystem("PRORES");

namespace proresmediafile_detail {

// Besides the direct calls, this is passed as a function to createOnlyClip and setUpTrack so that
// their errors carry this subsystem too; its signature has to suit them.
OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, proresOpSubsystem, OpCodeLocation("proresmediafile", function, line), text);
}

// The frames indexed when the lookup is made.
long long const kOpeningFrame = 119;
// The first frame's header is read from this much of the file.
unsigned const kHeaderBytes = 256;

// The frame rate's own name ("29.97hz"; the media names give the broadcast
// standard, "ntsc", first).
char const* rateName(MediaVideoRate rate) {
  // Indexed by the enum value, so the entries must keep the order of MediaVideoRate: value 2
  // prints "29.97hz". Values past the last entry fall back to the media names.
  static char const* const names[] = {"?vrate", "25hz", "29.97hz", "23.976hz", "24hz",
                                      "30hz",   "50hz", "59.94hz", "60hz"};
  return rate < sizeof names / sizeof names[0] ? names[rate] : MediaNames::get(rate);
}

// A free function, because the track constructors need the finished parameters for their base
// class before any member of the track exists.
MediaClipParam videoTrackParam(unsigned width, unsigned height) {
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  p.width = width;
  p.height = height;
  return p;
}

}  // namespace proresmediafile_detail

// ---------------------------------------------------------------------------
// Frame header and black frames

void ProresFrameHeader::decode(BitChunkParser& p) {
  // The widths below add up to 112 bits, or 14 bytes. With the 8 bytes of size and identifier
  // already read, that makes the 22 of kBytesRead, which readSamples subtracts to find the next
  // frame. A field added or dropped here has to change that constant as well.
  headerSize = static_cast<uint16_t>(p.decode(16));
  reserved = static_cast<uint8_t>(p.decode(8));
  bitstreamVersion = static_cast<uint8_t>(p.decode(8));
  encoderId = p.decode(32);
  width = static_cast<uint16_t>(p.decode(16));
  height = static_cast<uint16_t>(p.decode(16));
  chroma = decodeChroma(p.decode(2));
  reserved1 = static_cast<uint8_t>(p.decode(2));
  scanType = decodeScanType(p.decode(2));
  reserved2 = static_cast<uint8_t>(p.decode(2));
  aspectRatio = decodeAspectRatio(p.decode(4));
  videoRate = decodeFrameRate(p.decode(4));
}

MediaChromaSample ProresFrameHeader::decodeChroma(unsigned code) {
  // Codes 0 and 1 carry no usable chroma format; 2 is 4:2:2 and 3 is 4:4:4. The mask keeps a wider
  // argument inside the table.
  static MediaChromaSample const table[4] = {chromaNone, chromaNone, chroma422, chroma444};
  return table[code & 3];
}

MediaVideoScanType ProresFrameHeader::decodeScanType(unsigned code) {
  // Codes 1 and 2 are both interlaced, so the field order they could tell apart is not kept.
  static MediaVideoScanType const table[4] = {scanProgressive, scanInterlaced, scanInterlaced, scanUnknown};
  return table[code & 3];
}

MediaAspectRatio ProresFrameHeader::decodeAspectRatio(unsigned code) {
  // Five entries are given; codes 5 to 15 take the enum's zero value through aggregate
  // initialization.
  static MediaAspectRatio const table[16] = {aspectUnknown, aspectOther, aspect4x3, aspect16x9, aspectOther};
  return table[code & 15];
}

MediaVideoRate ProresFrameHeader::decodeFrameRate(unsigned code) {
  // Code 4, for example, gives 29.97 Hz and code 8 gives 60 Hz. Codes 9 to 15 take the enum's zero
  // value. The reader's clip replaces videoRateUnknown by 29.97 Hz.
  static MediaVideoRate const table[16] = {videoRateUnknown, videoRate23976, videoRate24,   videoRate25,
                                           videoRate2997,    videoRate30,    videoRate50,   videoRate5994,
                                           videoRate60};
  return table[code & 15];
}

// The last column holds the address of each length, not its value, so the table is built from
// constants and does not depend on when another source file initializes its data. The 1080-line
// sizes come in both scans, the smaller ones in a single scan.
ProresBlackFrame const c_proresBlackFrames[11] = {
    {720, 480, scanInterlaced, 4160, g_blackProres720x480, &g_blackProres720x480Size},
    {720, 486, scanInterlaced, 4416, g_blackProres720x486, &g_blackProres720x486Size},
    {720, 576, scanInterlaced, 4944, g_blackProres720x576, &g_blackProres720x576Size},
    {960, 720, scanProgressive, 7248, g_blackProres960x720p, &g_blackProres960x720pSize},
    {1280, 720, scanProgressive, 9216, g_blackProres1280x720p, &g_blackProres1280x720pSize},
    {1280, 1080, scanInterlaced, 13824, g_blackProres1280x1080i, &g_blackProres1280x1080iSize},
    {1440, 1080, scanInterlaced, 16208, g_blackProres1440x1080i, &g_blackProres1440x1080iSize},
    {1920, 1080, scanInterlaced, 20624, g_blackProres1920x1080i, &g_blackProres1920x1080iSize},
    {1280, 1080, scanProgressive, 13824, g_blackProres1280x1080p, &g_blackProres1280x1080pSize},
    {1440, 1080, scanProgressive, 16208, g_blackProres1440x1080p, &g_blackProres1440x1080pSize},
    {1920, 1080, scanProgressive, 20624, g_blackProres1920x1080p, &g_blackProres1920x1080pSize},
};

// The scan is overwritten before the search, so 1280 x 720 interlaced finds the progressive row.
// No such help exists for the other heights: 720 x 480 progressive at 29.97 Hz passes the rate
// test but matches no row. For 720 and 1080 lines the rate plays no part.
ProresBlackFrame const* getProresBlackFrame(unsigned width, unsigned height, MediaVideoScanType scan,
                                            MediaVideoRate rate) {
  if (height == 720) scan = scanProgressive;
  if (height == 576 && rate != videoRate25) return nullptr;
  if ((height == 486 || height == 480) && rate != videoRate2997) return nullptr;
  for (ProresBlackFrame const& row : c_proresBlackFrames)
    if (row.width == width && row.height == height && row.scan == scan) return &row;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The frame index

ProresMediaLookup* ProresMediaLookup::create(ProresMediaClipDesc& clip) { return new ProresMediaLookup(clip); }

// The base class opens the file through the track, then one request for frame 119 makes the scan
// index frames 0 to 119. Its result is dropped because a shorter file is no failure: the scan
// simply meets the end and the length is exact from the start. The clip's bit rate is computed
// from these frames.
ProresMediaLookup::ProresMediaLookup(ProresMediaClipDesc& clip)
    : RawEssenceLookup<ProresMediaClipDesc>(clip, clip.getNativeTrack().openMediaId()) {
  MediaSampleDesc sd;
  OpResult r;
  getMediaOffset(MediaPlayReq(proresmediafile_detail::kOpeningFrame, 1, MediaAgent(), false), sd, r);
  r.discard();
}

ProresMediaLookup::~ProresMediaLookup() = default;

void ProresMediaLookup::close() const {
  Hold hold(m_lock);
  RawEssenceLookup<ProresMediaClipDesc>::close();
}

// Where the whole frames end, which may lie before m_endOffset when the scan stopped at damage.
// The callers hold the lock.
unsigned long long ProresMediaLookup::indexedEnd() const {
  return m_samples.empty() ? 0 : m_samples.back().fileOffset() + m_samples.back().size();
}

unsigned long long ProresMediaLookup::getNumEntries() const {
  Hold hold(m_lock);
  return m_samples.size();
}

// Returns a copy, since a reference could dangle once a later scan grows the vector. An index past
// the end gives an entry of size 0 at offset 0.
ProresMediaLookup::PerSample ProresMediaLookup::getEntry(unsigned long long n) const {
  Hold hold(m_lock);
  return n < m_samples.size() ? m_samples[static_cast<size_t>(n)] : PerSample();
}

// The end is set to the file's size even when the scan stopped earlier, so the same bytes are not
// scanned again at each request. With damage at 3000 in a file of 5000 bytes, m_endOffset becomes
// 5000; once the file has 6000 bytes, a new scan starts at 3000, the end of the last whole frame.
void ProresMediaLookup::endScan(unsigned long long fileBytes, Damage const& damage) const {
  m_endOffset = fileBytes;
  m_ended = true;
  m_damage = damage;
  m_file->close();
}

bool ProresMediaLookup::readSamples(DynamicBcp& bcp, long long n) const {
  // The size is taken once per scan, so each frame is checked against the same end; a size of zero
  // or below counts as an empty file.
  long long fileSize = m_file->size();
  unsigned long long fileBytes = fileSize > 0 ? static_cast<unsigned long long>(fileSize) : 0;
  while (static_cast<long long>(m_samples.size()) <= n) {
    bcp.pushBackCache();
    // Taken before the size field is decoded, because this offset becomes the entry's position and
    // the base for the check against the file's end.
    unsigned long long start = static_cast<unsigned long long>(bcp.getSegFileOffset(0, true));
    if (start >= fileBytes) {
      endScan(fileBytes, Damage());
      return false;
    }
    unsigned size = bcp.decode(32);
    unsigned identifier = bcp.decode(32);
    // A foreign identifier, a size that does not even cover the header read
    // (it could not move the scan on) and a frame cut by the end of the file
    // end the scan: only whole frames are indexed, so a frame's size never
    // reaches past the bytes there are. A file that grows later is scanned
    // on from the last whole frame.
    char const* why = identifier != ProresFrameHeader::kIdentifier  ? "no frame identifier"
                      : size < ProresFrameHeader::kBytesRead        ? "a frame size that does not cover its header"
                      : start + size > fileBytes                    ? "a frame size beyond the end of the file"
                                                                    : nullptr;
    // The damage records the index the bad frame would have had. For example, a frame at 3000
    // claiming 2500 bytes in a file of 5000 ends the scan, as 5500 lies past the end. The sum is
    // formed in 64 bits, so a huge size field cannot wrap it.
    if (why) {
      Damage d;
      d.found = true;
      d.frame = m_samples.size();
      d.offset = start;
      d.fileBytes = fileBytes;
      d.claimed = size;
      d.why = why;
      endScan(fileBytes, d);
      return false;
    }
    // Decoded to move the parser past these fields; the values are not compared with the first
    // frame's. The check above guarantees at least 22 bytes, so the unsigned subtraction below
    // cannot wrap. A frame of 1000 bytes leaves 978 to discard.
    ProresFrameHeader header;
    header.decode(bcp);
    bcp.discard(size - ProresFrameHeader::kBytesRead);
    PerSample entry;
    entry.m_size = size;
    entry.m_fileOffset = start;
    m_samples.push_back(entry);
  }
  return true;
}

// The return value is false in both cases, so getMediaOffset can return it directly; the
// difference between a plain end and damage shows in the result alone.
bool ProresMediaLookup::beyondFrames(OpResult& result) const {
  if (!m_damage.found) return false;
  FormatStr text("%s: frame %llu at offset %llu: %s (size %u, file of %llu bytes)",
                 m_file.get() && m_file->getPath() ? m_file->getPath() : "", m_damage.frame, m_damage.offset,
                 m_damage.why, m_damage.claimed, m_damage.fileBytes);
  result = proresmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError,
                                        "ProresMediaLookup::getMediaOffset", __LINE__, text.get());
  return false;
}

// Answers from the index when the frame is there; otherwise it scans on under the lock, so
// simultaneous readers cannot move the shared parser under each other. A negative frame number
// returns false and leaves the result alone.
bool ProresMediaLookup::getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& sd, OpResult& result) const {
  long long n = req.sample;
  if (n < 0) return false;
  Hold hold(m_lock);
  bool extended = false;
  if (n >= static_cast<long long>(m_samples.size())) {
    long long size = m_file.get() ? m_file->size() : 0;
    // m_endOffset is 0 until a scan has met the end, so an unfinished scan passes this test and
    // goes on. Afterwards only a file that has grown is scanned again. In a writer it is the end
    // of the recorded frames, which keeps those from being indexed a second time.
    if (!m_file.get() || size <= 0 || static_cast<unsigned long long>(size) <= m_endOffset) return beyondFrames(result);
    if (!m_file->open()) {
      result = proresmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::fileNotReadable,
                                            "ProresMediaLookup::getMediaOffset", __LINE__);
      return false;
    }
    ProresMediaObj& obj = m_clip.getNativeObj();
    // The parser is kept between scans and normally stands right after the last indexed frame.
    // Later scans read through a file obtained for the requesting agent, with the lookup's own
    // file as the fallback; m_scanIo must hold it for as long as the parser may use it.
    if (!m_parser.get()) {
      m_parser = new FileBitChunkParser(*m_file, 0);
    } else {
      OpResult r;
      m_scanIo = obj.getFp(r, obj.getMediaId(0), req.agent);
      r.discard();
      m_parser->setIo(m_scanIo.get() ? *m_scanIo : *m_file);
      // The parser consumed the probe at the old end: start again after the
      // last frame indexed.
      if (m_ended) m_parser->seek(indexedEnd());
    }
    // Both are cleared before the scan, which sets them again if it meets an end; stale values
    // would report damage that a grown file may have got past.
    m_ended = false;
    m_damage = Damage();
    size_t before = m_samples.size();
    readSamples(m_parser->getBcp(), n);
    extended = m_samples.size() != before;
    if (n >= static_cast<long long>(m_samples.size())) {
      // Whichever request meets the end of the frames makes the length
      // exact.
      obj.update(m_samples.size());
      return beyondFrames(result);
    }
  }
  // Taken after the scan, because appending entries can move the vector's storage.
  PerSample const& entry = m_samples[static_cast<size_t>(n)];
  SampleInfo info;
  info.setEncoding(codingI);
  info.setSize(entry.size());
  sd.reset();
  sd.set(1, static_cast<unsigned long long>(n), entry.fileOffset(), info, 0, false);
  // A longer index changes the average frame size and so the estimated length. Requests answered
  // from the index skip this.
  if (extended) m_clip.getNativeObj().update(m_samples.size());
  return true;
}

// Having met the end is not enough, as the file may have grown since: ended at 5000 bytes and now
// 6000, the length is open again. The caller holds the lock.
bool ProresMediaLookup::lengthKnownLocked() const {
  if (!m_ended || !m_file.get()) return false;
  long long size = m_file->size();
  return size <= 0 || static_cast<unsigned long long>(size) <= m_endOffset;
}

bool ProresMediaLookup::lengthKnown() const {
  Hold hold(m_lock);
  return lengthKnownLocked();
}

// Divides the file size by the average indexed frame. With 120 frames ending at 12,000,000 the
// average is 100,000, so a file of 25,060,000 bytes gives 250.6, rounded to 251.
unsigned ProresMediaLookup::estimateLength() const {
  Hold hold(m_lock);
  if (!m_file.get()) return 0;
  if (lengthKnownLocked()) return static_cast<unsigned>(m_samples.size());
  long long fileSize = m_file->size();
  unsigned long long bytes = fileSize > 0 ? static_cast<unsigned long long>(fileSize) : 0;
  unsigned long long estimate;
  if (!m_samples.empty()) {
    unsigned long long average = indexedEnd() / m_samples.size();
    // Avoids dividing by zero when the indexed frames are smaller than one byte on average; any
    // content then counts as one frame.
    if (average == 0) return bytes ? 1 : 0;
    estimate = (FixedPoint<16u>(bytes) / average).round().uint64Value();
  } else if (unsigned bitrate = m_clip.getBitrate()) {
    FixedPoint<16u> seconds = FixedPoint<16u>(bytes * 8) / bitrate;
    estimate = (seconds * m_clip.getNativeObj().getRealVideoRate()).round().uint64Value();
  } else {
    estimate = bytes ? 1 : 0;
  }
  return estimate < 0xFFFFFFFFull ? static_cast<unsigned>(estimate) : 0xFFFFFFFFu;
}

unsigned ProresMediaLookup::calculateBitsPerUnit() const {
  Hold hold(m_lock);
  if (m_samples.empty()) return 0;
  unsigned long long sum = 0;
  for (PerSample const& s : m_samples) sum += s.size();
  // The division comes first and drops the fraction: sizes 1000 and 1001 average 1000 bytes,
  // giving 8000 bits.
  unsigned long long bits = sum / m_samples.size() * 8;
  return bits < 0xFFFFFFFFull ? static_cast<unsigned>(bits) : 0xFFFFFFFFu;
}

// Frames are placed end to end by the running end offset: sizes 1000 and 1200 get offsets 0 and
// 1000 and leave the end at 2200. It takes no lock itself; addSamples calls it with the lock held.
void ProresMediaLookup::addRecordedFrame(MediaRecordReq const& req) {
  PerSample entry;
  entry.m_size = req.info.getSize();
  entry.m_fileOffset = m_endOffset;
  m_samples.push_back(entry);
  m_endOffset += entry.m_size;
}

bool ProresMediaLookup::addSamples(MediaRecordReq const& req, MediaSampleDesc& sd, OpResult& result) {
  result = OpResult();
  Hold hold(m_lock);
  unsigned long long index = m_samples.size();
  addRecordedFrame(req);
  sd.reset();
  sd.set(1, index, m_samples.back().fileOffset(), req.info, 0, false);
  m_clip.getNativeObj().update(m_samples.size());
  return true;
}

// ---------------------------------------------------------------------------
// The clip

ProresMediaClipDesc::ProresMediaClipDesc(ProresMediaTrackDesc& track)
    : RawEssenceClipDesc<ProresMediaObj, ProresMediaTrackDesc, ProresMediaLookup>(track) {
  init();
}

ProresMediaClipDesc::ProresMediaClipDesc(ProresMediaTrackDesc& track, ProresFrameHeader const& header)
    : RawEssenceClipDesc<ProresMediaObj, ProresMediaTrackDesc, ProresMediaLookup>(track) {
  // Must come first: it creates the lookup, whose opening scan supplies the average frame size
  // used below.
  init();
  setChroma(header.chroma);
  setVscan(header.scanType);
  setSequenceCoding(sequenceLongGop);
  MediaVideoRate rate = header.videoRate != videoRateUnknown ? header.videoRate : videoRate2997;
  unsigned sampleRate = getSampleRate(), ticks = getTicksPerSample();
  MediaObj::getSampleRateAndTicks(rate, sampleRate, ticks);
  setSampleRate(sampleRate);
  setTicksPerSample(ticks);
  setChannels(1);
  unsigned bitsPerUnit = lookup_.get() ? lookup_.get()->calculateBitsPerUnit() : 0;
  setBitsPerUnit(bitsPerUnit);
  setMaxBitsPerSample(bitsPerUnit);
  // Bits per frame times frames per second: 800,000 bits with a sample rate of 2500 and 100 ticks
  // give 20,000,000. The product is formed in 64 bits and capped when stored; zero ticks give a
  // bit rate of 0.
  unsigned long long bitrate = ticks ? static_cast<unsigned long long>(bitsPerUnit) * sampleRate / ticks : 0;
  setBitrate(bitrate < 0xFFFFFFFFull ? static_cast<unsigned>(bitrate) : 0xFFFFFFFFu);
  inheritVideoRate(rate);
}

void ProresMediaClipDesc::init() {
  lookup_ = ProresMediaLookup::create(*this);
  setMediaId(getNativeObj().getMediaId(0));
  setEncoding(encodingProres);
}

ProresMediaClipDesc::~ProresMediaClipDesc() = default;

// Overwrites most of p but reads its height, which decides the scan: 720 gives progressive, any
// other value interlaced.
bool ProresMediaClipDesc::initVideo(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate rate) {
  if (!logIfFalse(encoding == encodingUnknown || encoding == encodingProres, "initVideo", "proresmediafile",
                  __LINE__))
    return false;
  p.encoding = encodingProres;
  p.dataType = dataTypeVideo;
  p.videoRate = rate;
  p.sampleRate = 100;
  p.ticksPerSample = 100;
  MediaObj::getSampleRateAndTicks(rate, p.sampleRate, p.ticksPerSample);
  p.channels = 1;
  p.vscan = p.height == 720 ? scanProgressive : scanInterlaced;
  return checkParam(p);
}

bool ProresMediaClipDesc::checkParam(MediaClipParam const& p) {
  if (!logIfFalse(p.dataType == dataTypeVideo, "checkParam", "proresmediafile", __LINE__)) return false;
  // The zero test must stay in front, as it guards the division. The quotient of sample rate and
  // ticks has to agree with the named rate, such as 2500 over 100 for 25 Hz.
  bool near = p.ticksPerSample != 0 &&
              CodecMediaUtil::nearRate(FixedPoint<16u>(p.sampleRate) / FixedPoint<16u>(p.ticksPerSample),
                                       MediaObj::getRealVideoRate(p.videoRate));
  return logIfFalse(near, "checkParam", "proresmediafile", __LINE__);
}

OpResult ProresMediaClipDesc::setParam(MediaClipParam const& param) {
  if (!checkParam(param))
    return proresmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam",
                                        __LINE__);
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) return r;
  if (getType() == dataTypeAudio)
    return proresmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam",
                                        __LINE__);
  setMinSamples(1);
  acceptBitrate();
  return OpResult();
}

// An estimate can only raise the lengths, while an exact count may lower them. At 251 frames, a
// count of 248 changes nothing unless exact is set; the clip then has 248 frames, or 24,800 ticks
// at 100 ticks each.
unsigned long long ProresMediaClipDesc::update(unsigned long long count, bool exact) {
  if (exact || m_edit.getLength() < count) m_edit.setLength(count);
  if (exact || getLength() < count) setLength(count);
  return getLength() * getTicksPerSample();
}

// ---------------------------------------------------------------------------
// The track

ProresMediaTrackDesc::ProresMediaTrackDesc(ProresMediaObj& obj)
    : RawEssenceTrackDesc(obj, proresmediafile_detail::videoTrackParam(0, 0)), m_clip(*this) {}

// The base class is built first because m_clip's constructor already uses this track to open the
// file for the lookup.
ProresMediaTrackDesc::ProresMediaTrackDesc(ProresMediaObj& obj, ProresFrameHeader const& header)
    : RawEssenceTrackDesc(obj, proresmediafile_detail::videoTrackParam(header.width, header.height)),
      m_clip(*this, header) {
  setAspectRatio(header.aspectRatio);
}

ProresMediaTrackDesc::~ProresMediaTrackDesc() = default;

// An open error is dropped here; the lookup checks for a null file before it scans or estimates.
AutoRefPtr<BasicFileIO> ProresMediaTrackDesc::openMediaId() {
  OpResult r;
  ProresMediaObj& obj = getNativeObj();
  AutoRefPtr<BasicFileIO> file = obj.open(obj.getMediaId(0), MediaAgent(), MediaObj::readOnlyMode, r);
  r.discard();
  return file;
}

MediaClipDesc* ProresMediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  return createOnlyClip(param, result, proresmediafile_detail::note);
}

bool ProresMediaTrackDesc::addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) {
  return CodecMediaUtil::recordThroughLookup(*this, m_clip, request, where, result);
}

// The clip counts in its own sample rate, so its ticks are converted to the movie's time scale
// before they become the track's length.
void ProresMediaTrackDesc::update(unsigned long long count, bool exact) {
  unsigned long long ticks = m_clip.update(count, exact);
  FixedPoint<16u> length = getNativeObj().getDesc().convertFrom(FixedPoint<16u>(ticks), m_clip.getSampleRate());
  updateDecodedLength(length.round().uint32Value());
}

// The clip decides whether the rate is accepted, and the track takes the new parameters only after
// that. A change of data type is applied to the track beforehand.
bool ProresMediaTrackDesc::setRate(MediaVideoRate rate, MediaDataType type) {
  if (type != dataTypeUnknown && type != getType())
    takeParams(type, getWidth(), getHeight(), getAspect(), getOwnVideoRate(), nullptr, "setRate").discard();
  MediaClipParam param;
  ProresMediaClipDesc::initVideo(param, encodingProres, rate);
  OpResult r = m_clip.setParam(param);
  bool ok = r.success();
  r.discard();
  if (ok) takeParams(getType(), param.width, param.height, getAspect(), getOwnVideoRate(), nullptr, "setRate").discard();
  return ok;
}

// ---------------------------------------------------------------------------
// The movie

ProresMediaObj::ProresMediaObj(OpenAsWriter) : RawEssenceMediaObj(0, 2997, true, encodingProres, videoRateUnknown, 0) {
  m_track = new ProresMediaTrackDesc(*this);
  setRate(m_desc.standard);
  update(0);
  notifyLength(*m_track);
}

ProresMediaObj::ProresMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter)
    : RawEssenceMediaObj(file->getVersion(), 2997, true, encodingProres, videoRateUnknown, 0) {
  long long size = file->size();
  m_size = size > 0 ? static_cast<unsigned long long>(size) : 0;
  allocMediaId(file);
  m_track = new ProresMediaTrackDesc(*this);
  update(0);
  file->close();
}

ProresMediaObj::ProresMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsReader, ProresFrameHeader const& header)
    : RawEssenceMediaObj(file->getVersion(), 0xFFFFFFFFu, false, encodingProres, videoRateUnknown, 1) {
  long long size = file->size();
  m_size = size > 0 ? static_cast<unsigned long long>(size) : 0;
  m_numTracks = 1;
  // Must precede the track, whose construction opens media id 0 and scans the first frames.
  allocMediaId(file);
  m_track = new ProresMediaTrackDesc(*this, header);
  ProresMediaClipDesc& clip = m_track->getProresClip();
  // The time scale is a hundred times the frame rate: a sample rate of 30000 with 1001 ticks gives
  // 2997.
  m_desc.timeScale = (FixedPoint<16u>(clip.getSampleRate() * 100ull) / clip.getTicksPerSample()).uintValue();
  update(0);
  notifyLength(*m_track);
}

ProresMediaObj::~ProresMediaObj() = default;

MediaTrackDesc* ProresMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  // The one-time flag is tested last on purpose: a request refused by the earlier conditions must
  // not use it up. A reader starts with one track and so fails at the first condition.
  bool allowed = m_numTracks == 0 && trackTakes(param) && m_track->create();
  return setUpTrack(param, allowed, result, proresmediafile_detail::note);
}

void ProresMediaObj::update(unsigned long long count) {
  // The lookup's opening scan can call this while the track is still being constructed and m_track
  // is not yet set. The constructors call update again once it is.
  if (!m_track.get()) return;
  bool exact = false;
  if (ProresMediaLookup* lookup = m_track->getNativeLookup()) {
    // For a reader the estimate replaces the passed count entirely. If 251 frames were estimated
    // and the scan finds 248, the known length makes the count exact, which lets it shrink.
    unsigned long long estimate = lookup->estimateLength();
    if (!m_desc.writable || estimate > count) count = estimate;
    // A reader that has met the end of the frames knows its length, also
    // when the estimate before was longer.
    exact = !m_desc.writable && lookup->lengthKnown();
  }
  m_track->update(count, exact);
  m_desc.setLength(*m_track);
}

void ProresMediaObj::setRate(MediaVideoRate rate) {
  if (m_track.get()) m_track->setRate(rate, dataTypeVideo);
}

// Inflates one stored frame to the start of the buffer, then replicates it to fill the rest. The
// buffer's own parameters choose the picture.
OpResult ProresMediaObj::getBlack(unsigned count, MediaSampleBuf& buffer) const {
  if (count == 0)
    return proresmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getBlack",
                                        __LINE__);
  MediaClipParam const& p = buffer.getParam();
  ProresBlackFrame const* row = getProresBlackFrame(p.width, p.height, p.vscan, p.videoRate);
  if (!row) {
    FormatStr text("can't find matching Prores black frame (%u x %u, %s, %s)", p.width, p.height,
                   MediaNames::get(p.vscan), proresmediafile_detail::rateName(p.videoRate));
    return proresmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getBlack",
                                        __LINE__, text.get());
  }
  // Computed in 64 bits and tested before the cast: 300,000 frames of 20,624 bytes are
  // 6,187,200,000, which would wrap in 32 bits and leave the buffer too small.
  unsigned long long bytes = static_cast<unsigned long long>(count) * row->frameSize;
  if (bytes > MediaIoBuf::kMaxSize || !buffer.resize(static_cast<unsigned>(bytes)) || !buffer.getMem())
    return proresmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getBlack",
                                        __LINE__);
  ZlibManager inflater(*row->compressedLength, row->data, row->frameSize, buffer.getMem());
  if (!inflater.inflate()) {
    FormatStr text("can't decompress Prores black frame (%u x %u, %s, %s, sz=%u)", p.width, p.height,
                   MediaNames::get(p.vscan), proresmediafile_detail::rateName(p.videoRate), row->frameSize);
    return proresmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getBlack",
                                        __LINE__, text.get());
  }
  CodecMediaUtil::replicate(buffer.getMem(), row->frameSize, count);
  return OpResult();
}

// Detection rests on the identifier alone, the second 32-bit word. On success the object takes
// over the file and the decoded header; each failure returns null with the reason in the result.
MediaObj* ProresMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  if (!file.get() || file->size() <= 0 || file->getType() == BasicIOTypes::directoryType) {
    result = proresmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "openReader",
                                          __LINE__);
    return nullptr;
  }
  file->seek(0, BasicIOTypes::atPoint);
  file->advise(BasicIOTypes::privateCache);
  result = OpResult();
  AutoArrayPtr<char> head = readRawHeader(file, proresmediafile_detail::kHeaderBytes, result);
  if (!head.get()) return nullptr;
  DynamicBcp bcp("ProresMediaObj::openReader");
  simpleSgl_s sgl;
  // The list points into head without copying it, so head has to stay alive while the parser
  // decodes.
  sgl.start = reinterpret_cast<unsigned char*>(head.get());
  sgl.length = proresmediafile_detail::kHeaderBytes;
  bcp.setList(1, &sgl);
  // Skips the frame size, which plays no part in detection; the lookup checks it when it indexes
  // the frame.
  bcp.decode(32);
  unsigned identifier = bcp.decode(32);
  if (identifier != ProresFrameHeader::kIdentifier) {
    FormatStr text("Invalid value in prores frame (name = %d) in %s", static_cast<int>(identifier), file->getPath());
    result = proresmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::mediaParserError, "openReader",
                                          __LINE__, text.get());
    return nullptr;
  }
  ProresFrameHeader header;
  header.decode(bcp);
  return new ProresMediaObj(file, OpenAsReader(), header);
}

// Containment, file type, size advice and style are ignored, and the large stripe is requested
// regardless of the advice. When the open fails, the result it filled in is what the caller gets.
MediaObj* ProresMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType,
                                         bool create, BasicIOTypes::SizeAdvice, char const*) {
  AutoRefPtr<BasicFileIO> file =
      MediaWriterFile::open("ProresMediaObj", path, create, BasicIOTypes::lgStripe, proresOpSubsystem,
                            OpCodeLocation("proresmediafile", "openFileWriter", __LINE__), result);
  if (!file.get()) return nullptr;
  return new ProresMediaObj(file, OpenAsWriter());
}

MediaObj* ProresMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new ProresMediaObj(OpenAsWriter());
}

// ---------------------------------------------------------------------------
// Registration

MediaFormatRegistration<ProresMediaObj, ProresMediaClipDesc> proresMediaFileInit(fileTypeProres, CodecMediaUtil::kPriority,
                                                                                 CodecMediaUtil::kPriority);

// Referenced by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLinkProresMediaObj() {}
