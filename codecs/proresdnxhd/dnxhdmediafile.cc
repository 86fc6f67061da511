// The DNxHD media object: the coding tables, detection by the first frame's
// header, the compression-id property, writers (their coding taken from
// the frames they write) and the stored black frames.
#include "codecs/proresdnxhd/dnxhdmediafile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/common/codecmediautil.h"
#include "codecs/common/codecresources.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "streams/obuf.h"
#include "audio/zlibmanager.h"

// Opens and writes movies whose frames share one byte size, so a frame count is a division and the
// resolution index held by the movie object governs everything else. The header parser turns a
// first frame into that index, and applyCoding spreads it over the track, clip and lookup. Readers
// get the index before construction. Writers start from one chosen by rate, may switch it in
// acceptRecord before anything is placed, and settle it in acceptWrite. Placing a sample therefore
// comes before writing it, and a refused write tries to take its placement back. Both checks share
// the movie's write lock.
MediaCoreOpSubsystem dnxhdOpSubsystem("DNxHD");

// The ten codings of SMPTE ST 2019-1 this object reads, by resolution index.
unsigned const DNxHD_compressionID[kDnxhdResolutions] = {0,    1235, 1237, 1238, 1241, 1242,
                                                         1243, 1250, 1251, 1252, 1253};
// The five tables run in parallel, so a new coding needs an entry at the same index in each. Sizes
// repeat: 917504 stands at indexes 1, 3, 4 and 6, so a size alone does not identify a coding. The
// zero at index 0 marks "no coding", and code that divides by a frame size has to test for it.
unsigned const DNxHD_frameSize[kDnxhdResolutions] = {0,      917504, 606208, 917504, 917504, 606208,
                                                     917504, 458752, 458752, 303104, 188416};
unsigned const DNxHD_imageWidth[kDnxhdResolutions] = {0, 1920, 1920, 1920, 1920, 1920, 1920, 1280, 1280, 1280, 1920};
unsigned const DNxHD_imageHeight[kDnxhdResolutions] = {0, 1080, 1080, 1080, 1080, 1080, 1080, 720, 720, 720, 1080};
unsigned const DNxHD_bitDepth[kDnxhdResolutions] = {0, 10, 8, 8, 10, 8, 8, 10, 8, 8, 8};

unsigned char const* const DnxhdMediaObj::m_blackSrc_cid1242 = g_blackDnxhd1242;
unsigned const* const DnxhdMediaObj::m_blackSrcLen_cid1242 = &g_blackDnxhd1242Size;
unsigned char const* const DnxhdMediaObj::m_blackSrc_cid1252 = g_blackDnxhd1252;
unsigned const* const DnxhdMediaObj::m_blackSrcLen_cid1252 = &g_blackDnxhd1252Size;

namespace dnxhdmediafile_detail {

// Also handed to createOnlyClip and setUpTrack as a callback, so its parameter list has to keep
// the shape those helpers call.
OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, dnxhdOpSubsystem, OpCodeLocation("dnxhdmediafile", function, line), text);
}

// DNxHR's compression ids (444, HQX, HQ, SQ, LB), named when refused.
unsigned const kFirstDnxhrCid = 1270;
unsigned const kLastDnxhrCid = 1274;

// The index wherever none is given: CID 1242.
int const kDefaultResolution = 5;
int const kResolution1252 = 9;
// A frame header is read from this much of the file.
unsigned const kHeaderBytes = 45;

// The first byte is the most significant: 0x04 0x38 gives 4 * 256 + 56 = 1080. The result holds 32
// bits, so n may be at most 4.
unsigned bigEndian(unsigned char const* p, unsigned n) {
  unsigned v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

MediaClipParam videoTrackParam() {
  MediaClipParam p;
  p.dataType = dataTypeVideo;
  return p;
}

// The clip rates a writer's set-up gives; other frame rates keep the
// parameter's own.
struct ClipRate {
  MediaVideoRate rate;
  unsigned sampleRate;
  unsigned ticksPerSample;
};
// Each entry's frame rate is sampleRate / ticksPerSample: 600 / 24 = 25, 1200 / 24 = 50, 5994 /
// 100 = 59.94. An unknown rate is set up as 29.97. The pairs must satisfy checkParam, which tests
// this same quotient.
constexpr ClipRate kClipRates[] = {
    {videoRate25, 600, 24},      {videoRate50, 1200, 24},         {videoRate5994, 5994, 100},
    {videoRate2997, 2997, 100}, {videoRateUnknown, 2997, 100},
};

}  // namespace dnxhdmediafile_detail

// Index 0 and other values outside 4 to 6 come out as progressive, so the answer says nothing
// about whether the index names a coding.
MediaVideoScanType getVideoScanType(int resolution) {
  return resolution >= 4 && resolution <= 6 ? scanInterlaced : scanProgressive;
}

bool isSupportedResolution(int resolution) {
  return resolution == dnxhdmediafile_detail::kDefaultResolution || resolution == dnxhdmediafile_detail::kResolution1252;
}

// The loop stops before index 0, so a compression id of 0 returns 0 because nothing matched, not
// because it equals the placeholder entry.
int dnxhdResolutionOf(unsigned compressionId) {
  for (int i = kDnxhdResolutions - 1; i > 0; --i)
    if (DNxHD_compressionID[i] == compressionId) return i;
  return 0;
}

// The first index of the right size is kept as a fallback while the search goes on for one with
// the right scan. For 606208 and interlaced, index 2 is remembered but index 5 is returned; for
// 303104 and interlaced, only index 9 has the size, so it is returned although it is progressive.
// A size of 0 finds nothing, since the search starts at 1.
int dnxhdResolutionOfSize(unsigned frameSize, MediaVideoScanType scan) {
  int found = 0;
  for (int i = 1; i < kDnxhdResolutions; ++i) {
    if (DNxHD_frameSize[i] != frameSize) continue;
    if (getVideoScanType(i) == scan) return i;
    if (!found) found = i;
  }
  return found;
}

// ---------------------------------------------------------------------------
// The compression-id property

DnxhdMediaProperties::DnxhdMediaProperties(DnxhdMediaObj& obj)
    : MediaPropertySingle(m_compressionId), m_compressionId(0u), m_obj(obj) {}

DnxhdMediaProperties::~DnxhdMediaProperties() = default;

// Only the object's index and the stored id change here. The picture size, bit figures and lookup
// are brought into line by applyCoding, which sets this property first. An id outside the table is
// still stored as given, while the index becomes 0 and the frame size with it.
OpResult DnxhdMediaProperties::set(MediaProperty const& property) {
  if (property.getName() != MediaPropertyEnum::propDnxhdCompressionId)
    return dnxhdmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError,
                                       "DnxhdMediaProperties::set", __LINE__);
  unsigned id = property.uintValue();
  m_obj.setResolution(dnxhdResolutionOf(id));
  m_compressionId.set(id);
  return OpResult();
}

// ---------------------------------------------------------------------------
// The clip

DnxhdMediaClipDesc::DnxhdMediaClipDesc(unsigned frameSize, DnxhdMediaTrackDesc& track)
    : RawEssenceClipDesc<DnxhdMediaObj, DnxhdMediaTrackDesc, PrivFixedMediaLookup<DnxhdMediaClipDesc> >(track) {
  lookup_ = new PrivFixedMediaLookup<DnxhdMediaClipDesc>(*this, getOffsetSummary(frameSize));
  // The object must have its media id before the clip is built, which is why construct calls
  // allocMediaId ahead of creating the track.
  setMediaId(getNativeObj().getMediaId(0));
  setEncoding(encodingDnxhd);
}

DnxhdMediaClipDesc::~DnxhdMediaClipDesc() = default;

// Fills p for one coding and rate without touching any clip, then reports whether checkParam
// accepts the outcome. An index past the table returns false with p unchanged; a failed rate check
// returns false with p already filled.
bool DnxhdMediaClipDesc::initVideo(MediaClipParam& p, MediaEncodingType, MediaVideoRate rate) {
  int index = p.extraParams[0] ? static_cast<int>(p.extraParams[0]) : dnxhdmediafile_detail::kDefaultResolution;
  if (index >= kDnxhdResolutions) return false;
  unsigned frameSize = DNxHD_frameSize[index];
  p.offsetSummary = getOffsetSummary(frameSize);
  p.encoding = encodingDnxhd;
  p.dataType = dataTypeVideo;
  p.videoRate = rate;
  p.width = DNxHD_imageWidth[index];
  p.height = DNxHD_imageHeight[index];
  p.chroma = chroma422;
  p.vscan = getVideoScanType(index);
  p.maxBitsPerSample = p.bitsPerUnit = DNxHD_bitDepth[index] * frameSize;
  p.channels = 1;
  // A rate with no entry leaves p's own sampleRate and ticksPerSample in place, so the caller's
  // values are what checkParam judges.
  for (dnxhdmediafile_detail::ClipRate const& c : dnxhdmediafile_detail::kClipRates) {
    if (c.rate != rate) continue;
    p.sampleRate = c.sampleRate;
    p.ticksPerSample = c.ticksPerSample;
  }
  // The product is taken in 64 bits because it outgrows 32: index 9 at 59.94 has 2424832 bits a
  // frame, and times 5994 that is 14534443008, which divided by 100 gives 145344430 bits per
  // second. Zero ticks would divide by zero, so the bitrate is then 0 and checkParam refuses the
  // parameters.
  p.bitrate = p.ticksPerSample
                  ? static_cast<unsigned>(static_cast<unsigned long long>(p.bitsPerUnit) * p.sampleRate / p.ticksPerSample)
                  : 0;
  return checkParam(p);
}

// Zero ticks are refused before the division below. A named rate must agree with the quotient, so
// videoRate25 with 600 / 24 passes and with 1200 / 24 fails. Any other rate value passes if the
// quotient is one of the eight listed rates. Whole rates are compared exactly; fractional ones go
// through nearRate, since values such as 29.97 have no exact binary fixed-point form.
bool DnxhdMediaClipDesc::checkParam(MediaClipParam const& p) {
  if (p.dataType != dataTypeVideo || p.ticksPerSample == 0) return false;
  FixedPoint<16u> r = FixedPoint<16u>(p.sampleRate) / FixedPoint<16u>(p.ticksPerSample);
  static FixedPoint<16u> const fps23976(23.976), fps2997(29.97), fps5994(59.94);
  switch (p.videoRate) {
    case videoRate25: return r == FixedPoint<16u>(25);
    case videoRate2997: return CodecMediaUtil::nearRate(r, fps2997);
    case videoRate50: return r == FixedPoint<16u>(50);
    case videoRate5994: return CodecMediaUtil::nearRate(r, fps5994);
    default:
      return CodecMediaUtil::nearRate(r, fps23976) || r == FixedPoint<16u>(24) || r == FixedPoint<16u>(25) ||
             CodecMediaUtil::nearRate(r, fps2997) || r == FixedPoint<16u>(30) || r == FixedPoint<16u>(50) ||
             CodecMediaUtil::nearRate(r, fps5994) || r == FixedPoint<16u>(60);
  }
}

// The check comes first so that refused parameters leave the clip as it was. The base class then
// stores the rate, which getVideoRate reads further down when a writer's coding is chosen, so that
// order matters.
OpResult DnxhdMediaClipDesc::setParam(MediaClipParam const& param) {
  if (!checkParam(param))
    return dnxhdmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, "setParam",
                                       __LINE__);
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) return r;
  if (getType() == dataTypeAudio)
    return dnxhdmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "setParam",
                                       __LINE__);
  setMinSamples(1);
  DnxhdMediaObj& obj = getNativeObj();
  // A writer is set up by its rate until its frames name their coding; a
  // reader keeps the coding of its file.
  int index = obj.getResolution();
  // Once a frame's header has named the coding, a change of rate no longer replaces it. Until then
  // 50 and 59.94 select index 9 and the rest index 5, whatever index was held before.
  if (obj.getDesc().writable && !obj.codingFromFrames()) {
    MediaVideoRate rate = getVideoRate();
    index = rate == videoRate50 || rate == videoRate5994 ? dnxhdmediafile_detail::kResolution1252
                                                         : dnxhdmediafile_detail::kDefaultResolution;
  }
  // With keepPlaced false the lookup starts again with no samples counted.
  applyCoding(index, false);
  return OpResult();
}

// Setting the property comes first because it moves the object's index, and getFrameSize follows
// from that. Figures for CID 1242: 606208 * 8 = 4849664 bits a frame, which at 25 frames a second
// is 121241600 bits per second.
void DnxhdMediaClipDesc::applyCoding(int index, bool keepPlaced) {
  getNativeTrack().setProperty(DnxhdMediaProperties::CompressionIdProp(DNxHD_compressionID[index])).discard();
  getNativeTrack().setSize(DNxHD_imageWidth[index], DNxHD_imageHeight[index]);
  setVscan(getVideoScanType(index));
  unsigned frameSize = DNxHD_frameSize[index];
  setMaxBitsPerSample(frameSize * 8);
  setBitsPerUnit(frameSize * 8);
  setBitrate((MediaObj::getRealVideoRate(getVideoRate()) * (frameSize * 8)).round().uint32Value());
  if (PrivFixedMediaLookup<DnxhdMediaClipDesc>* lookup = getNativeLookup()) {
    // The total size is rebuilt from the count, so samples already placed must have the new
    // coding's frame size. With one frame of CID 1242 placed and keepPlaced true, the lookup gets
    // 1 sample and 606208 bytes.
    unsigned long long placed = keepPlaced ? lookup->getSummary().numSamples : 0;
    lookup->update(MediaOffsetSummary(frameSize, 0, placed, placed * frameSize, false)).discard();
  }
}

// The lookup's sample count is left alone; only the edit and clip lengths change. Ten frames of 24
// ticks return 240.
unsigned long long DnxhdMediaClipDesc::update(unsigned long long n) {
  m_edit.setLength(n);
  setLength(n);
  return n * getTicksPerSample();
}

// The temporary parameter set serves only to derive sampleRate and ticksPerSample from the rate.
// The object's update follows because the track length is computed from those ticks.
void DnxhdMediaClipDesc::setDefaultVideoRate(MediaVideoRate rate) {
  MediaClipParam p(encodingUnknown, dataTypeUnknown, rate, 0, 0, AspectRatio());
  p.initSampleRate(rate).discard();
  setSampleRate(p.sampleRate);
  setTicksPerSample(p.ticksPerSample);
  getNativeObj().update();
}

// ---------------------------------------------------------------------------
// The track

DnxhdMediaTrackDesc::DnxhdMediaTrackDesc(DnxhdMediaObj& obj)
    : RawEssenceTrackDesc(obj, dnxhdmediafile_detail::videoTrackParam()),
      m_clip(obj.getFrameSize(), *this),
      m_props(obj) {}

DnxhdMediaTrackDesc::~DnxhdMediaTrackDesc() = default;

void DnxhdMediaTrackDesc::setSize(unsigned width, unsigned height) {
  takeParams(getType(), width, height, getAspect(), getOwnVideoRate(), nullptr, "setSize").discard();
}

MediaClipDesc* DnxhdMediaTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  return createOnlyClip(param, result, dnxhdmediafile_detail::note);
}

// The check has to run before the base class places anything, because acceptRecord may change the
// lookup's frame size that the placement relies on. A refusal returns its reason in result and
// leaves where untouched.
bool DnxhdMediaTrackDesc::addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) {
  DnxhdMediaObj& obj = getNativeObj();
  if (obj.getDesc().writable) {
    OpResult refused = obj.acceptRecord(request);
    if (!refused) {
      result = refused;
      return false;
    }
  }
  return MediaTrackDesc::addSamples(request, where, result);
}

// The clip returns its length in its own ticks, and the movie's description converts that to the
// movie's time scale: 240 ticks at a sample rate of 600 stand for 0.4 seconds.
void DnxhdMediaTrackDesc::update(unsigned long long n) {
  unsigned long long ticks = m_clip.update(n);
  FixedPoint<16u> length = getNativeObj().getDesc().convertFrom(FixedPoint<16u>(ticks), m_clip.getSampleRate());
  updateDecodedLength(length.round().uint64Value());
}

bool DnxhdMediaTrackDesc::setRate(MediaVideoRate rate, MediaDataType type) {
  if (type != dataTypeUnknown && type != getType())
    takeParams(type, getWidth(), getHeight(), getAspect(), getOwnVideoRate(), nullptr, "setRate").discard();
  MediaClipParam param;
  // Passing the current index keeps initVideo from falling back to index 5, which it takes when
  // this value is 0. Its return value can be ignored because setParam runs checkParam on the same
  // values.
  param.extraParams[0] = static_cast<unsigned>(getNativeObj().getResolution());
  DnxhdMediaClipDesc::initVideo(param, encodingDnxhd, rate);
  OpResult r = m_clip.setParam(param);
  bool ok = r.success();
  r.discard();
  if (ok || rate == videoRateUnknown) setSize(param.width, param.height);
  return ok;
}

// ---------------------------------------------------------------------------
// The movie

DnxhdMediaObj::DnxhdMediaObj(int resolution, OpenAsWriter)
    : RawEssenceMediaObj(0, 2997, true, encodingDnxhd, videoRateUnknown, 0), m_resolution(resolution) {
  construct(AutoRefPtr<BasicFileIO>());
}

DnxhdMediaObj::DnxhdMediaObj(AutoRefPtr<BasicFileIO> file, int resolution, OpenAsWriter)
    : RawEssenceMediaObj(file->getVersion(), 2997, true, encodingDnxhd, videoRateUnknown, 0),
      m_resolution(resolution) {
  construct(file);
}

DnxhdMediaObj::DnxhdMediaObj(AutoRefPtr<BasicFileIO> file, int resolution, OpenAsReader)
    : RawEssenceMediaObj(file->getVersion(), 2997, false, encodingDnxhd, videoRateUnknown, 1),
      m_resolution(resolution) {
  m_numTracks = 1;
  construct(file);
}

// Steps here depend on each other. setResolution turns an index outside the table into 0 before
// any table is read with it, and the size and media id are in place before the track is built.
// setRate needs the track, and update needs both the track and m_size.
void DnxhdMediaObj::construct(AutoRefPtr<BasicFileIO> file) {
  setResolution(m_resolution);
  // Must be set before setRate below, because setParam reads it to decide whether the rate may
  // choose the coding. A reader has its index from the file's header already.
  m_codingFromFrames = !m_desc.writable;
  if (file.get()) {
    long long size = file->size();
    // A size of zero or a negative one counts as an empty file, so the conversion to unsigned
    // cannot turn it into a huge length.
    m_size = size > 0 ? static_cast<unsigned long long>(size) : 0;
    allocMediaId(file);
  }
  m_track = new DnxhdMediaTrackDesc(*this);
  setRate(m_desc.standard);
  update();
  notifyLength(*m_track);
}

DnxhdMediaObj::~DnxhdMediaObj() = default;

// The && keeps create() from running when trackTakes refuses the parameters, so a refused request
// does not use up the one-time flag and a later request can still succeed.
MediaTrackDesc* DnxhdMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  // A reader's track is counted from the start, yet still set up here once
  // (ProRes refuses it); callers may rely on that.
  return setUpTrack(param, trackTakes(param) && m_track->create(), result, dnxhdmediafile_detail::note);
}

// Works from m_size, which is read once in construct, so frames written later do not enter this
// count. The division drops an incomplete last frame: 1300000 bytes of CID 1242 make 2 frames, and
// the remaining 87584 bytes are not counted.
void DnxhdMediaObj::update() {
  if (!m_track.get()) return;
  unsigned frameSize = getFrameSize();
  // A compression id outside the table has no frame size: no frames.
  m_track->update(frameSize ? m_size / frameSize : 0);
  m_desc.setLength(*m_track);
}

bool DnxhdMediaObj::setRate(MediaVideoRate rate) { return m_track.get() && m_track->setRate(rate, dataTypeVideo); }

// Decides from sizes alone, before any bytes are seen. A refusal is an error naming the sample and
// the expected frame size, and nothing has been placed at that point.
OpResult DnxhdMediaObj::acceptRecord(MediaRecordReq const& request) {
  Hold hold(m_writeLock);
  unsigned count = request.count;
  unsigned stated = request.info.getSize();
  // A request without a size places the coding's frames as they are.
  if (count == 0 || stated == 0 || !m_track.get()) return OpResult();
  // Samples must divide the stated size evenly: 1212416 bytes in 2 samples gives 606208 each,
  // while 1212417 gives 0, for which dnxhdResolutionOfSize finds no coding.
  unsigned each = stated % count == 0 ? stated / count : 0;
  PrivFixedMediaLookup<DnxhdMediaClipDesc>* lookup = m_track->getDnxhdClip().getNativeLookup();
  bool nothingPlaced = !lookup || lookup->getSummary().numSamples == 0;
  // Switching is allowed only while the lookup is empty, since applyCoding restarts it with no
  // samples. A writer on CID 1242 given 303104-byte frames moves to index 9. Given 917504 it moves
  // to index 4, the first interlaced coding of that size, although the header may later name index
  // 6.
  if (each != getFrameSize() && !m_codingFromFrames && nothingPlaced) {
    // The first frames choose the coding's size; the first frame written
    // then names the coding itself.
    if (int index = dnxhdResolutionOfSize(each, getVideoScanType(m_resolution)))
      m_track->getDnxhdClip().applyCoding(index, false);
  }
  // The frame size is read again here because applyCoding may just have changed it.
  if (each == getFrameSize()) return OpResult();
  FormatStr text("sample %llu: %u bytes in %u sample(s), not whole frames of CID %u (%u bytes)",
                 static_cast<unsigned long long>(request.sample), stated, count, DNxHD_compressionID[m_resolution],
                 getFrameSize());
  return dnxhdmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, "addSamples", __LINE__,
                                     text.get());
}

// Compares the bytes offered with the place reserved for them and, until the coding is settled,
// also reads the first frame's header. Any objection ends up in text, which doubles as the refusal
// flag; an empty text means the write may go on. After the coding is settled only the byte count
// is compared.
OpResult DnxhdMediaObj::acceptWrite(MediaSampleInMovie const& sample, unsigned long long bytes,
                                    unsigned char const* header, unsigned headerBytes) {
  Hold hold(m_writeLock);
  unsigned long long placed = 0;
  // Sums the sizes of at most two chunks, the sample's whole reserved place.
  for (unsigned i = 0; i < sample.numChunks && i < 2; ++i) placed += sample.chunks[i].size;
  FormatStr text;
  int index = 0;
  if (bytes != placed) {
    text.format("sample %llu: %llu bytes for a place of %llu", static_cast<unsigned long long>(sample.sample), bytes,
                placed);
  } else if (!m_codingFromFrames) {
    OpResult why;
    // Fewer bytes than a full header are not parsed, because findResolutionFromHeader reads at
    // fixed offsets without knowing the length.
    index = headerBytes >= dnxhdmediafile_detail::kHeaderBytes ? findResolutionFromHeader(header, why) : 0;
    why.discard();
    if (index == 0)
      text.format("sample %llu: the first frame's header names no DNxHD coding",
                  static_cast<unsigned long long>(sample.sample));
    else if (DNxHD_frameSize[index] != getFrameSize())
      text.format("sample %llu: the first frame is of CID %u (%u bytes), placed as frames of %u bytes",
                  static_cast<unsigned long long>(sample.sample), DNxHD_compressionID[index], DNxHD_frameSize[index],
                  getFrameSize());
  }
  if (!text.empty()) {
    // The samples were counted when they were placed, so without this step the movie would keep a
    // length for frames that were not written.
    unplace(sample);
    return dnxhdmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, "write", __LINE__,
                                       text.get());
  }
  // An empty text with an unsettled coding means index is not 0 here. The frame sizes also agree,
  // so keepPlaced can hold on to the samples already counted while the compression id or scan
  // changes, as from CID 1241 to 1243.
  if (!m_codingFromFrames && m_track.get()) {
    m_track->getDnxhdClip().applyCoding(index, true);
    m_codingFromFrames = true;
  }
  return OpResult();
}

// Called by acceptWrite with m_writeLock held, and takes no lock itself.
void DnxhdMediaObj::unplace(MediaSampleDesc const& sample) {
  PrivFixedMediaLookup<DnxhdMediaClipDesc>* lookup = m_track.get() ? m_track->getDnxhdClip().getNativeLookup() : nullptr;
  // Only the tail can be cut off, as the lookup keeps just a count. With 12 samples placed,
  // refusing samples 10 and 11 brings the count back to 10; with 13 placed, sample 12 lies behind
  // them and the count stays.
  if (!lookup || lookup->getSummary().numSamples != sample.sample + sample.sampleCount) return;
  lookup->updateNumSamples(sample.sample).discard();
  m_track->update(sample.sample);
  m_desc.setLength(*m_track);
}

// The check precedes the base class's write, so a refused buffer does not reach it.
OpResult DnxhdMediaObj::vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) {
  if (m_desc.writable) {
    OpResult refused = acceptWrite(sample, buffer.size(), buffer.getMem(), buffer.size());
    if (!refused) return refused;
  }
  return MediaObj::vsWrite(sample, buffer);
}

// Ownership of the buffer follows the outcome: a refusal frees it here, since the base class is
// not reached, and otherwise it is passed on to MediaObj::vaWrite.
OpResult DnxhdMediaObj::vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  if (m_desc.writable) {
    // The first frame's header, gathered from the buffer's runs.
    unsigned char header[dnxhdmediafile_detail::kHeaderBytes];
    unsigned have = 0;
    // A null buffer counts as 0 bytes, and its header length stays 0.
    int size = buffer ? obufSize(buffer) : 0;
    int runs = buffer ? obufSegmentCount(buffer) : 0;
    std::vector<vendrix_obufPair_t> pairs(static_cast<size_t>(runs > 0 ? runs : 0));
    int got = runs > 0 ? obufNTranslateHost(buffer, pairs.data(), runs) : 0;
    // The header can be split over several runs: with runs of 20 and 100 bytes, 20 are copied from
    // the first and 25 from the second. The count in have tells acceptWrite whether all 45
    // arrived, as the rest of the array is not initialised.
    for (int i = 0; i < got && have < sizeof header; ++i) {
      unsigned take = std::min<unsigned>(pairs[i].length, sizeof header - have);
      memcpy(header + have, reinterpret_cast<unsigned char const*>(static_cast<uintptr_t>(pairs[i].addr)), take);
      have += take;
    }
    OpResult refused = acceptWrite(sample, size > 0 ? static_cast<unsigned long long>(size) : 0, header, have);
    if (!refused) {
      if (buffer) obufFree(buffer);
      return refused;
    }
  }
  return MediaObj::vaWrite(sample, buffer);
}

OpResult DnxhdMediaObj::getBlack(unsigned count, MediaSampleBuf& buffer) const {
  if (count == 0)
    return dnxhdmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "getBlack",
                                       __LINE__);
  // Tested before the choice below, which treats each index other than 9 as CID 1242.
  if (!isSupportedResolution(m_resolution))
    return dnxhdmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getBlack",
                                       __LINE__, "No dnxhd black frame available for requested resolution");
  bool is1252 = m_resolution == dnxhdmediafile_detail::kResolution1252;
  unsigned char const* data = is1252 ? m_blackSrc_cid1252 : m_blackSrc_cid1242;
  unsigned length = *(is1252 ? m_blackSrcLen_cid1252 : m_blackSrcLen_cid1242);
  unsigned frameSize = getFrameSize();
  // Multiplied in 64 bits so the limit test sees the true size: 7085 frames of 606208 bytes come
  // to 4294983680, just past what 32 bits hold.
  unsigned long long bytes = static_cast<unsigned long long>(count) * frameSize;
  if (bytes > MediaIoBuf::kMaxSize || !buffer.resize(static_cast<unsigned>(bytes)) || !buffer.getMem())
    return dnxhdmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getBlack",
                                       __LINE__);
  // One frame is inflated to the start of the buffer, and replicate then makes the other copies
  // from it, so the stored data is decompressed once whatever the count.
  ZlibManager inflater(length, data, frameSize, buffer.getMem());
  if (!inflater.inflate())
    return dnxhdmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getBlack",
                                       __LINE__, "can't decompress dnxhd black frame");
  CodecMediaUtil::replicate(buffer.getMem(), frameSize, count);
  return OpResult();
}

// The last byte read is at offset 43, so the caller must supply at least 44. An unknown id gives
// index 0, whose table entries are zeros, so the comparisons below can run before the index is
// tested.
int DnxhdMediaObj::findResolutionFromHeader(unsigned char const* header, OpResult& result) {
  using dnxhdmediafile_detail::bigEndian;
  int index = dnxhdResolutionOf(bigEndian(header + 40, 4));
  unsigned lines = bigEndian(header + 24, 2);
  unsigned samples = bigEndian(header + 26, 2);
  // The depth code is the top three bits of the byte: 0x58 >> 5 is 2, meaning 10 bits, and 0x38 >>
  // 5 is 1, meaning 8. Other codes become 0, which no coding in the table has.
  unsigned depthCode = header[33] >> 5;
  unsigned depth = depthCode == 2 ? 10 : depthCode == 1 ? 8 : 0;
  bool interlaced = getVideoScanType(index) == scanInterlaced;
  // Each field of an interlaced frame carries its own header.
  bool sized = samples == DNxHD_imageWidth[index] &&
               (lines == DNxHD_imageHeight[index] || (interlaced && lines == DNxHD_imageHeight[index] / 2));
  // For CID 1242 a picture of 1920 samples passes with 1080 or 540 lines; a progressive coding
  // passes only with its full height.
  if (index == 0 || !sized || depth != DNxHD_bitDepth[index]) {
    unsigned cid = bigEndian(header + 40, 4);
    FormatStr why;
    // Tested ahead of index 0 because these ids are also outside the table and would otherwise get
    // the general message.
    if (cid >= dnxhdmediafile_detail::kFirstDnxhrCid && cid <= dnxhdmediafile_detail::kLastDnxhrCid)
      why.format("CID %u is DNxHR, whose frame size follows the picture size: not read", cid);
    else if (index == 0)
      why.format("CID %u is not one of the DNxHD codings read", cid);
    else if (!sized)
      why.format("a %ux%u picture is not CID %u (%ux%u)", samples, lines, cid, DNxHD_imageWidth[index],
                 DNxHD_imageHeight[index]);
    else if (depth)
      why.format("%u-bit samples are not CID %u (%u-bit)", depth, cid, DNxHD_bitDepth[index]);
    else
      why.format("bit depth code %u is not CID %u (%u-bit)", depthCode, cid, DNxHD_bitDepth[index]);
    result = dnxhdmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError,
                                         "findResolutionFromHeader", __LINE__, why.get());
    return 0;
  }
  // The two flags are equal exactly when header and table disagree on the scan. That only raises a
  // warning: the index is still returned, and callers take the scan from the table.
  bool headerProgressive = (header[34] & 4) == 0;
  if (headerProgressive == interlaced) warningMsg("Warning: invalid DNxHD header\n");
  return index;
}

// Returns null with no object made when the header cannot be read or names no coding; the parser's
// reason is then in result.
MediaObj* DnxhdMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  AutoArrayPtr<char> head = readRawHeader(file, dnxhdmediafile_detail::kHeaderBytes, result);
  if (!head.get()) return nullptr;
  int index = findResolutionFromHeader(reinterpret_cast<unsigned char const*>(head.get()), result);
  if (index == 0) return nullptr;
  file->seek(0, BasicIOTypes::atPoint);
  file->advise(BasicIOTypes::privateCache);
  DnxhdMediaObj* obj = new DnxhdMediaObj(file, index, OpenAsReader());
  DnxhdMediaTrackDesc* track = obj->getDnxhdTrack();
  track->getDnxhdClip().setVscan(getVideoScanType(index));
  track->setProperty(DnxhdMediaProperties::CompressionIdProp(DNxHD_compressionID[index])).discard();
  return obj;
}

// A new file starts at index 5 because it has no frame to read. An existing one must begin with a
// header that names a coding, or it is not opened.
MediaObj* DnxhdMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType,
                                        bool create, BasicIOTypes::SizeAdvice, char const*) {
  AutoRefPtr<BasicFileIO> file =
      MediaWriterFile::open("DnxhdMediaObj", path, create, BasicIOTypes::lgStripe, dnxhdOpSubsystem,
                            OpCodeLocation("dnxhdmediafile", "openFileWriter", __LINE__), result);
  if (!file.get()) return nullptr;
  int index = dnxhdmediafile_detail::kDefaultResolution;
  if (!create) {
    // An existing file keeps its coding.
    AutoArrayPtr<char> head = readRawHeader(file, dnxhdmediafile_detail::kHeaderBytes, result);
    if (!head.get()) return nullptr;
    index = findResolutionFromHeader(reinterpret_cast<unsigned char const*>(head.get()), result);
    if (index == 0) return nullptr;
  }
  file->seek(0, BasicIOTypes::atPoint);
  file->advise(BasicIOTypes::privateCache);
  // Cleared only after the last step that can fail, so earlier failures keep their reason.
  result = OpResult();
  DnxhdMediaObj* obj = new DnxhdMediaObj(file, index, OpenAsWriter());
  if (!create)
    obj->getDnxhdTrack()->setProperty(DnxhdMediaProperties::CompressionIdProp(DNxHD_compressionID[index])).discard();
  return obj;
}

// With no file, m_size stays 0, so the movie starts empty, and its coding is settled by the same
// record and write checks as a file writer's.
MediaObj* DnxhdMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new DnxhdMediaObj(dnxhdmediafile_detail::kDefaultResolution, OpenAsWriter());
}

// ---------------------------------------------------------------------------
// Registration

MediaFormatRegistration<DnxhdMediaObj, DnxhdMediaClipDesc> dnxhdMediaFileInit(fileTypeDnxhd, CodecMediaUtil::kPriority,
                                                                              CodecMediaUtil::kPriority);

// Referenced by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLinkDnxhdMediaObj() {}
