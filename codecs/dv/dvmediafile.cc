// The DV media object: opening and creating raw DV files, the video and
// audio tracks with their clips over one fixed-size frame lookup, the
// parameters DV carries, the dvcPro property and stored black frames.
#include "codecs/dv/dvmediafile.h"

#include <cstring>
#include <vector>

#include "audio/pcmaudiobuf.h"
#include "codecs/dv/dvaudiofileio.h"
#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaregistrarutil.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"
#include "media/mediaregistrar.h"
#include "streams/datachunk.h"

// Presents a raw DV stream, cut into frames of one fixed byte size, as a movie with a picture
// track and a sound track. The open functions derive a stream geometry and pass it to a
// constructor; construct builds both tracks, setStd pushes the geometry into their clips, and
// update turns the file size into lengths. Both clips address the same bytes, so a sound request
// is answered with whole frames plus the sample position at which those frames begin. When
// writing, createTrack and then createClip claim the prebuilt tracks, and the picture clip's
// parameters flow back into the geometry that fixes the frame size.
MediaCoreOpSubsystem dvOpSubsystem("DV");

namespace dvmediafile_local {

// openReader trims its probe to the file's size when the file is shorter than this, while
// openFileWriter refuses an existing file that cannot fill it.
unsigned const kProbeBytes = 4400;
// Two 625/50 DV25 frames and a block: enough to see a second DIF channel
// and the audio of a frame whose first bytes tell too little.
unsigned const kLongProbeBytes = 288080;

// Function and line come from the caller, so the location in the result names the place that
// failed and not this helper.
OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, dvOpSubsystem, OpCodeLocation("dvmediafile.cc", function, line), text);
}
OpResult warning(int code, char const* function, unsigned line, char const* text = nullptr) {
  return note(OpResult::WarningType, code, function, line, text);
}

// The DV standard of a video rate; -1 for rates DV does not carry.
int dv(MediaVideoRate rate) {
  // Two rates share each standard because a 720p stream runs at twice the frame rate of its
  // standard. The doubling is lost here, so code that needs the real frame rate has to restore it,
  // as setParam does for sound.
  switch (rate) {
    case videoRate25:
    case videoRate50: return std625;
    case videoRate2997:
    case videoRate5994: return std525;
    default: return -1;
  }
}

// The way back from dv(): is720p() supplies the factor of two that the standard alone does not
// carry.
MediaVideoRate media(DvStreamGeom const& g) {
  if (g.getVideoStd() == std525) return g.is720p() ? videoRate5994 : videoRate2997;
  if (g.getVideoStd() == std625) return g.is720p() ? videoRate50 : videoRate25;
  return videoRateUnknown;
}

unsigned movieSampleRate(DvStreamGeom const& g) {
  if (g.getVideoStd() == std525) return g.is720p() ? 5994 : 2997;
  if (g.getVideoStd() == std625 && g.is720p()) return 5000;
  return 600;
}

bool isDvAudioRate(unsigned rate) { return rate == 48000 || rate == 44100 || rate == 32000; }

// A parser's walk over bytes failed by a parse error (not by running out
// of the bytes before finding what it looked for).
struct ErrorWatch {
  // Takes the error count at construction, so it has to be made just before the walk it judges;
  // errors from earlier walks of the same parser are then left out. It keeps a reference, so the
  // parser must outlive it.
  explicit ErrorWatch(DvParse const& p) : parser(p), before(p.getErrorCount(errParse)) {}
  bool errors() const { return parser.getErrorCount(errParse) != before; }
  DvParse const& parser;
  unsigned before;
};

// The stored black frame of a bitrate and video rate.
struct BlackFrame {
  // Both bounds are inclusive. The length is held by address and read when a frame is chosen, not
  // when the table is built.
  unsigned minBitrate, maxBitrate;
  MediaVideoRate rate;
  unsigned char const* data;
  unsigned const* length;
};
// The bitrate ranges of one video rate do not overlap, so at most one row matches. Bitrates under
// 25000000 have no row, nor do the two 720p rates under 100000000; getBlack returns false for
// those.
BlackFrame const kBlackFrames[] = {
    {25000000, 49999999, videoRate25, DvMediaObj::m_blackDv25SrcPal, &DvMediaObj::m_blackDv25SrcLenPal},
    {25000000, 49999999, videoRate2997, DvMediaObj::m_blackDv25SrcNtsc, &DvMediaObj::m_blackDv25SrcLenNtsc},
    {50000000, 99999999, videoRate25, DvMediaObj::m_blackDv50SrcPal, &DvMediaObj::m_blackDv50SrcLenPal},
    {50000000, 99999999, videoRate2997, DvMediaObj::m_blackDv50SrcNtsc, &DvMediaObj::m_blackDv50SrcLenNtsc},
    {100000000, 0xFFFFFFFFu, videoRate25, DvMediaObj::m_blackDv100SrcPal, &DvMediaObj::m_blackDv100SrcLenPal},
    {100000000, 0xFFFFFFFFu, videoRate2997, DvMediaObj::m_blackDv100SrcNtsc, &DvMediaObj::m_blackDv100SrcLenNtsc},
    {100000000, 0xFFFFFFFFu, videoRate50, DvMediaObj::m_blackDv720p100SrcPal,
     &DvMediaObj::m_blackDv720p100SrcLenPal},
    {100000000, 0xFFFFFFFFu, videoRate5994, DvMediaObj::m_blackDv720p100SrcNtsc,
     &DvMediaObj::m_blackDv720p100SrcLenNtsc},
};

}  // namespace dvmediafile_local

// ---- Properties ------------------------------------------------------------------

DvMediaProperties::DvMediaProperties(DvMediaObj&) : MediaPropertySingle(dvcPro), dvcPro(0u) {}
DvMediaProperties::~DvMediaProperties() = default;

// The property counts as present only while it is on, so setting it to 0 makes the track report no
// property.
unsigned DvMediaProperties::getPropertyCount() const { return dvcPro.value() ? 1 : 0; }

// dvcPro is the one property kept here, and a different name is answered with a warning and
// changes nothing. Any non-zero value is stored as 1.
OpResult DvMediaProperties::set(MediaProperty const& p) {
  if (p.getName() != MediaPropertyEnum::propDvcPro)
    return dvmediafile_local::warning(MediaCoreOpSubsystem::unknownError, "DvMediaProperties::set", __LINE__);
  dvcPro.set(p.intValue() != 0 ? 1u : 0u);
  return OpResult();
}

// The return value is true whatever the track holds; the answer itself is in the out parameter.
bool getDvcPro(MediaTrackDesc& track, bool& on) {
  on = track.get(MediaPropertyEnum::dvcPro).value() != 0;
  return true;
}

// Goes through the track's general property call and keeps only success or failure; the result is
// discarded because its text is not passed on.
bool setDvcPro(MediaTrackDesc& track, bool on) {
  TMediaProperty<unsigned, unsigned, MediaPropertyEnum::propDvcPro> p(on ? 1u : 0u);
  OpResult r = track.setProperty(p);
  bool ok = r.success();
  r.discard();
  return ok;
}

// ---- Lookup ----------------------------------------------------------------------

DvMediaLookup::DvMediaLookup(DvMediaClipDesc& clip, MediaOffsetSummary const& summary)
    : PrivFixedMediaLookup<DvMediaClipDesc>(clip, summary) {}

DvMediaLookup::~DvMediaLookup() = default;

// The cast holds because the constructor accepts nothing but a DvMediaClipDesc as the clip of this
// lookup.
DvMediaClipDesc const& DvMediaLookup::dvClip() const { return static_cast<DvMediaClipDesc const&>(*getClip()); }

// Gives the first sample, the sample count and the repeat period of one frame of locked sound. At
// 25 frames a second and 48000 Hz a frame holds 1920 samples, so frame 3 starts at sample 5760.
// Another clip, pictures, unlocked sound and 720p sound, whose locked counts belong to pairs of
// frames, are left to the base class.
SampleAndCount DvMediaLookup::getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const {
  DvVideoStandard standard;
  unsigned rate;
  if (&clip != getClip() || !dvClip().lockedAudio(standard, rate) || dvClip().framesPerUnit() != 1)
    return FixedMediaLookup::getSampleAndCount(clip, frame);
  return SampleAndCount(DvAauxSourcePack::getLockedSamplesBefore(standard, rate, frame),
                        DvAauxSourcePack::getLockedFrameSize(standard, rate, frame),
                        DvAauxSourcePack::getLockedPeriod(standard, rate));
}

// Finds the frames that hold the requested samples, joins as many neighbours as one read allows,
// and reports which samples those bytes hold. With 1920 samples a frame, a request for 3000
// samples from 2000 ends before 5000, so frames 1 and 2 are read, the count is 3000 and dataSample
// is 1920.
bool DvMediaLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  DvVideoStandard standard;
  unsigned rate;
  bool locked = dvClip().lockedAudio(standard, rate);
  // Sound is placed by units of whole frames: one frame, or for 720p the
  // pair of frames that makes one frame of the DV standard (the first of
  // the pair carries channels 1-4, the second channels 5-8, all for the
  // pair's time). Locked sound has the standard's counts a
  // unit; other sound takes the clip's samples per frame: unit u starts at
  // sample round(u x samples per unit), as the clip's length counts them.
  bool audio = dvClip().getType() == dataTypeAudio;
  unsigned const unit = audio ? dvClip().framesPerUnit() : 1;
  FixedPoint<16u> const perUnit = dvClip().getSamplesPerFrame() * unit;
  // A single picture needs no joining. Negative positions and empty requests also leave here,
  // which the code below relies on: it casts the position to unsigned and computes end - 1.
  if ((!audio && request.count == 1) || request.sample < 0 || request.count == 0)
    return FixedMediaLookup::getMediaOffset(request, sample, result);
  // First sample of unit u. It defines the unit borders for the whole method; unitOf has to agree
  // with it exactly, or a sample would be looked for in the wrong frame.
  auto samplesBefore = [&](unsigned long long u) -> unsigned long long {
    if (!audio) return u;
    if (locked) return DvAauxSourcePack::getLockedSamplesBefore(standard, rate, u);
    return (perUnit * u).round().uint64Value();
  };
  auto unitOf = [&](unsigned long long n) -> unsigned long long {
    if (!audio) return n;
    if (locked) return DvAauxSourcePack::getLockedFrameOf(standard, rate, n);
    // The division is only an estimate, since unit starts are rounded; the loops settle on the
    // unit with samplesBefore(u) <= n < samplesBefore(u + 1). With 1601.6 samples a unit, sample
    // 3203 divides to just under 2, yet unit 2 starts at round(3203.2) = 3203, so the answer is 2.
    // perUnit is at least 1 here because the check further down comes before the first call.
    unsigned long long u = (FixedPoint<16u>(n) / perUnit).uint64Value();
    while (u > 0 && samplesBefore(u) > n) --u;
    while (samplesBefore(u + 1) <= n) ++u;
    return u;
  };
  unsigned long long n = static_cast<unsigned long long>(request.sample);
  // A sound refusal counts the clip's own sound samples, not frames, and
  // says why.
  auto refuseSound = [&](unsigned line, char const* why) {
    // The base lookup may already have left a failure in the result; it is discarded before the
    // sound's own message takes its place.
    if (!result.success()) result.discard();
    MediaObj const* obj = dvClip().getObj();
    char const* path = obj ? obj->getPath(nullptr) : nullptr;
    // Compared with the wanted sample to pick the text: a position at or beyond the clip's length
    // is reported as past the end, whatever reason the caller passed.
    unsigned long long length = dvClip().getLength();
    FormatStr text("%s: sample %llu: %s (%llu samples)", path ? path : "", n,
                   n >= length ? "past the end of the media" : why, length);
    result = dvmediafile_local::warning(MediaCoreOpSubsystem::unknownError, "getMediaOffset", line, text.get());
    return false;
  };
  // Below one sample a frame, no frame can be named for a sample.
  if (audio && !locked && perUnit < FixedPoint<16u>(1))
    return refuseSound(__LINE__, "the sound's samples per frame are not known");
  unsigned long long end = n + request.count;   // one past the last sample asked for
  // Units become frame numbers, from the first frame of the first unit to the last frame of the
  // last. For 720p sound at 50 Hz with 1920 samples a pair, sample 2000 lies in unit 1, which is
  // frames 2 and 3.
  unsigned long long first = unitOf(n) * unit;
  unsigned long long last = (unitOf(end - 1) + 1) * unit - 1;
  MediaSampleDesc one;
  // The base lookup works in frames, also for sound, so it is asked by frame number for one frame
  // at a time. Only a missing first frame refuses the request.
  if (!FixedMediaLookup::getMediaOffset(MediaPlayReq(static_cast<long long>(first), 1, request.agent, false), one,
                                        result)) {
    if (audio) return refuseSound(__LINE__, "its frame is not in the file");
    return false;
  }
  unsigned long long offset = one.chunks[0].offset;
  unsigned long long bytes = one.chunks[0].size;
  unsigned long long frames = 1;
  // The frames that follow, whole and back to back, as far as one read
  // takes them.
  while (first + frames <= last && bytes + one.chunks[0].size <= MediaIoBuf::kMaxSize) {
    MediaSampleDesc next;
    // A following frame that is missing or not adjacent merely ends the run. Its failure stays in
    // this local result, so the frames already gathered still count as a success.
    OpResult quiet;
    unsigned long long at = offset + bytes;
    if (!FixedMediaLookup::getMediaOffset(MediaPlayReq(static_cast<long long>(first + frames), 1, request.agent, false),
                                          next, quiet) ||
        next.chunks[0].offset != at || next.chunks[0].size != one.chunks[0].size)
      break;
    bytes += next.chunks[0].size;
    ++frames;
  }
  // Whole units only: a pair of 720p frames whose second is not there
  // holds none of its sound.
  frames -= frames % unit;
  // First sample after the frames found. When the read limit or the end of the file stopped the
  // run early, the reply holds fewer samples than were asked for, though at least one.
  unsigned long long held = samplesBefore((first + frames) / unit);
  if (frames == 0 || held <= n) return refuseSound(__LINE__, "its frames are not in the file");
  unsigned count = static_cast<unsigned>((held < end ? held : end) - n);
  // The size is computed from the frame count, not taken from bytes, because bytes may still
  // include an odd 720p frame that was just dropped.
  sample.set(count, n, offset, static_cast<unsigned>(frames * one.chunks[0].size), 0, request.wrapped);
  // Sample number at the start of the bytes read. The distance from here to n is what precedes the
  // wanted samples inside the first unit.
  sample.dataSample = samplesBefore(first / unit);
  return true;
}

// ---- Sound reads ----------------------------------------------------------------

OpResult DvMediaObj::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  // Only a reader's placement of one whole frame of the sound track.
  bool const frameOfSound = !desc.writable && audioTrack && sample.track != 0 &&
                            sample.track != MediaSampleInMovie::kUnset && sample.numChunks == 1 &&
                            !sample.hasPrefix() && sample.chunks[0].size == frameBytes &&
                            sample.info.getSize() == frameBytes && !sample.synthesized;
  // Pictures, joined frames and objects open for writing go straight to the base class. A writable
  // file is left out because its frames can change under a kept copy.
  if (!frameOfSound) return MediaObj::vsRead(sample, buffer);
  {
    // The lock covers the comparison and the copy, and is released before the file is read, so a
    // slow read does not hold up other threads. Two threads may both miss and both read; the later
    // one's frame is then kept.
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(soundFrameLock);
    // The frame is known by its media id and byte offset. The size test also turns down the empty
    // store before the first frame has been kept.
    if (soundFrameOffset == sample.chunks[0].offset && soundFrameId == sample.mediaId &&
        soundFrame.size() == frameBytes) {
      if (!buffer.resize(frameBytes))
        return dvmediafile_local::warning(MediaCoreOpSubsystem::internalError, "vsRead", __LINE__);
      memcpy(buffer.getMem(), soundFrame.data(), frameBytes);
      return OpResult();
    }
  }
  OpResult r = MediaObj::vsRead(sample, buffer);
  // A failed or short read is returned as it is and not kept, so the stored frame is always a
  // whole one.
  if (!r || buffer.size() != frameBytes) return r;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(soundFrameLock);
  soundFrame.assign(buffer.getMem(), buffer.getMem() + frameBytes);
  soundFrameOffset = sample.chunks[0].offset;
  soundFrameId = sample.mediaId;
  return r;
}

// ---- Clip ------------------------------------------------------------------------

DvMediaClipDesc::DvMediaClipDesc(DvMediaTrackDesc& track, bool c)
    : NativeClipDesc<DvMediaObj, NativeTrackDesc<DvMediaObj>, DvMediaLookup>(
          track, containmentEmbedded),
      samplesPerFrame(0),
      created(c) {
  // The lookup starts with an empty summary, and setParam later gives it the real frame size and
  // count.
  lookup_ = new DvMediaLookup(*this, MediaOffsetSummary());
  DvMediaObj& obj = getNativeObj();
  // construct allocates the media id before it creates the tracks, since the clip inside each
  // track picks it up here.
  setMediaId(obj.getMediaId(0));
  DvStreamGeom const* g = obj.getStreamGeom();
  if (g->getVideoStd() != -1) setVscan(g->is720p() ? scanProgressive : scanInterlaced);
}

DvMediaClipDesc::~DvMediaClipDesc() = default;

DvMediaTrackDesc& DvMediaClipDesc::dvTrack() { return static_cast<DvMediaTrackDesc&>(getNativeTrack()); }
DvMediaTrackDesc const& DvMediaClipDesc::dvTrack() const {
  return static_cast<DvMediaTrackDesc const&>(getNativeTrack());
}

// Size of one frame in bits, by bitrate class: below 50000000 the base size, up to 99999999 twice
// that, above it four times. The 720p rates start from half the base, as twice as many frames
// share the bitrate. For 50 Hz at 100000000 this gives 1152000 / 2 x 4 = 2304000 bits, or 288000
// bytes. Rates other than 25 and 50 use the smaller base.
unsigned DvMediaClipDesc::getBitsPerSample(MediaVideoRate rate, unsigned bitrate) {
  unsigned bits = rate == videoRate25 || rate == videoRate50 ? 1152000 : 960000;
  if (rate == videoRate50 || rate == videoRate5994) bits /= 2;
  if (bitrate > 99999999) return bits * 4;
  if (bitrate < 50000000) return bits;
  return bits * 2;
}

bool DvMediaClipDesc::checkParam(MediaClipParam const& p) {
  if (p.dataType == dataTypeAudio)
    return dvmediafile_local::isDvAudioRate(p.sampleRate) && p.encoding == encodingDv && p.channels <= 8 &&
           p.maxBitsPerSample == 16;
  // Zero ticks have to be turned down before the division that follows.
  if (p.dataType != dataTypeVideo || p.ticksPerSample == 0) return false;
  FixedPoint<16u> f = FixedPoint<16u>(p.sampleRate) / p.ticksPerSample;
  switch (p.videoRate) {
    case videoRate25: return f == FixedPoint<16u>(25);
    case videoRate50: return f == FixedPoint<16u>(50);
    case videoRate2997:
    case videoRate5994: {
      // Lets rates pass that are written as decimals: 2997 / 100 is about 0.00003 away from 30000
      // / 1001, and 5994 / 100 about 0.00006 away from 60000 / 1001. Either frame rate is accepted
      // for either of the two video rates.
      FixedPoint<16u> const tolerance(0.0001);
      FixedPoint<16u> const ntsc = FixedPoint<16u>(30000) / FixedPoint<16u>(1001);
      FixedPoint<16u> const ntsc2 = FixedPoint<16u>(60000) / FixedPoint<16u>(1001);
      return (f - ntsc).abs() <= tolerance || (f - ntsc2).abs() <= tolerance;
    }
    default: return false;
  }
}

bool DvMediaClipDesc::initVideo(MediaClipParam& p, MediaEncodingType, MediaVideoRate rate) {
  // On entry the bitrate only selects a class; it is saved because the exact value replaces it
  // below. A request of 25000000 at 25 Hz comes back as 1152000 x 600 / 24 = 28800000.
  unsigned requested = p.bitrate;
  p.offsetSummary = DvMediaObj::getOffsetSummary(rate, requested, 0);
  p.encoding = encodingDv;
  p.dataType = dataTypeVideo;
  p.videoRate = rate;
  p.channels = 1;
  switch (rate) {
    case videoRate25:
      p.width = 720, p.height = 576, p.sampleRate = 600, p.ticksPerSample = 24, p.vscan = scanInterlaced;
      break;
    case videoRate50:
      p.width = 1280, p.height = 720, p.sampleRate = 5000, p.ticksPerSample = 100, p.vscan = scanProgressive;
      break;
    case videoRate5994:
      p.width = 1280, p.height = 720, p.sampleRate = 5994, p.ticksPerSample = 100, p.vscan = scanProgressive;
      break;
    // An unsupported rate is given the 29.97 Hz picture here but keeps its own videoRate, so
    // checkParam still refuses it at the end.
    default:
      p.width = 720, p.height = 480, p.sampleRate = 2997, p.ticksPerSample = 100, p.vscan = scanInterlaced;
      break;
  }
  unsigned bits = getBitsPerSample(rate, requested);
  p.maxBitsPerSample = p.bitsPerUnit = bits;
  // The product is formed in 64 bits because it can pass the 32-bit range: 2304000 x 5000 is
  // already 11520000000.
  p.bitrate = static_cast<unsigned>(static_cast<unsigned long long>(bits) * p.sampleRate / p.ticksPerSample);
  // The threshold lies between the exact rates of the two lower classes: 28800000 at 25 Hz stays
  // 4:2:0, while the doubled 57600000 becomes 4:2:2. setStd overrides this guess with the chroma
  // of the stream.
  p.chroma = p.bitrate > 29999999 ? chroma422 : chroma420;
  return checkParam(p);
}

bool DvMediaClipDesc::initAudio(MediaClipParam& p, MediaEncodingType, MediaVideoRate rate, unsigned sampleRate,
                                unsigned bits, unsigned channels) {
  p.offsetSummary = DvMediaObj::getOffsetSummary(rate, p.bitrate, 0);
  p.encoding = encodingDv;
  p.dataType = dataTypeAudio;
  p.videoRate = rate;
  p.width = p.height = 0;
  p.maxBitsPerSample = p.bitsPerUnit = bits ? bits : 16;
  p.channels = channels ? channels : 2;
  p.sampleRate = sampleRate ? sampleRate : 48000;
  p.ticksPerSample = 1;
  // The sound takes no bytes of its own, since it lies inside the picture frames, so its bitrate
  // is zero. The zero is set after the summary above has used the incoming value.
  p.bitrate = 0;
  return checkParam(p);
}

OpResult DvMediaClipDesc::setParam(MediaClipParam const& p) {
  if (!checkParam(p)) {
    // What the clip was asked to be and what a DV file takes instead.
    unsigned const ticks = p.ticksPerSample ? p.ticksPerSample : 1;
    FormatStr text;
    if (p.dataType == dataTypeAudio)
      text.format("%s sound of %u bits, %u channel(s) at %u Hz is not written into a DV file: it takes DV sound of "
                  "16 bits, up to 8 channels, at 32000, 44100 or 48000 Hz",
                  MediaNames::get(p.encoding), p.maxBitsPerSample, p.channels, p.sampleRate);
    else
      text.format("%s pictures at %u/%u Hz are not written into a DV file: it takes DV pictures at 25, 29.97, 50 or "
                  "59.94 Hz",
                  MediaNames::get(p.encoding), p.sampleRate, ticks);
    return dvmediafile_local::warning(MediaCoreOpSubsystem::operationUnsupported, "setParam", __LINE__, text.get());
  }
  // The base class stores the parameters first; the getters used from here on are read only once
  // it has accepted them.
  OpResult r = MediaClipDesc::setParam(p);
  if (!r) return r;
  DvMediaObj& obj = getNativeObj();
  MediaVideoRate rate = getVideoRate();
  if (getType() == dataTypeAudio) {
    // A 720p frame lasts half a frame of its DV standard: its sound is
    // counted at the picture rate (800.8 samples a frame at 59.94 Hz and
    // 48 kHz), so the sound lasts as long as the pictures.
    float fps = DvDifVideoSection::framesPerSec(dvmediafile_local::dv(rate));
    if (rate == videoRate50 || rate == videoRate5994) fps *= 2;
    // A frame rate of zero would make this a division by zero, so one sample a frame is used in
    // that case.
    samplesPerFrame = fps > 0 ? FixedPoint<16u>(p.sampleRate) / FixedPoint<16u>(static_cast<double>(fps))
                              : FixedPoint<16u>(1);
    setMinSamples(DvAauxSourcePack::getLockedFrameSize(static_cast<DvVideoStandard>(dvmediafile_local::dv(rate)),
                                                       p.sampleRate, 0));
    setBitrate(0);
  } else {
    samplesPerFrame = FixedPoint<16u>(1);
    setMinSamples(1);
    // The frame size follows from the rate and bitrate class, overriding whatever sizes the caller
    // put into the parameters.
    unsigned bits = getBitsPerSample(rate, p.bitrate);
    setMaxBitsPerSample(bits);
    setBitsPerUnit(bits);
    setBitrate(p.ticksPerSample
                   ? static_cast<unsigned>(static_cast<unsigned long long>(bits) * p.sampleRate / p.ticksPerSample)
                   : 0);
    // Has to come after setBitrate, because updateGeom reads the clip's bitrate, and before the
    // lookup update below, because it recomputes frameBytes, from which the lookup's summary is
    // made.
    obj.updateGeom(*this);
    // In the highest class the picture is high-definition, so the track size set earlier from
    // initVideo's 720-wide values is replaced here for the interlaced rates.
    if (p.bitrate >= 100000000) {
      bool p720 = rate == videoRate50 || rate == videoRate5994;
      dvTrack().setSize(p720 ? 1280 : 1920, p720 ? 720 : 1080);
    }
  }
  if (DvMediaLookup* lookup = getNativeLookup()) lookup->update(obj.getOffsetSummary()).discard();
  return OpResult();
}

// Supplies one black frame whatever the length of the span; a span too short for a whole frame, or
// a clip without ticks, gives false.
bool DvMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> span, bool) const {
  if (getType() == dataTypeAudio) {
    errorMsg("attempt to fill black in dv audio??\n");
    return false;
  }
  unsigned ticks = getTicksPerSample();
  if (ticks == 0 || (span / ticks).intValue() == 0) return false;
  return getNativeObj().getBlack(buffer);
}

bool DvMediaClipDesc::isSlave() const { return getType() == dataTypeAudio; }

// The sound clip follows the picture clip because both are read from the same frames. The link
// runs one way: a sound clip answers null, so the chain ends after one step.
MediaClipDesc* DvMediaClipDesc::getSlaveClip() {
  if (getType() == dataTypeAudio) return nullptr;
  DvMediaTrackDesc* audio = getNativeObj().getAudioTrack();
  if (!audio || !audio->getDvClip().getLookup()) return nullptr;
  return &audio->getDvClip();
}

// Turns a frame count into the clip's length in its own samples. For 720p sound at 50 Hz and 48000
// Hz, 101 frames make 50 whole pairs and 50 x 1920 = 96000 samples; the odd frame adds none.
void DvMediaClipDesc::update(unsigned long long, unsigned long long frames) {
  DvVideoStandard standard;
  unsigned rate;
  // Sound is counted by whole units (a 720p pair of frames holds one unit).
  unsigned const unit = framesPerUnit();
  unsigned long long const units = frames / unit;
  unsigned long long n = lockedAudio(standard, rate)
                             ? DvAauxSourcePack::getLockedSamplesBefore(standard, rate, units)
                             : (samplesPerFrame * unit * units).round().uint64Value();
  MediaClipDesc::setLength(n);
  edit.set(0, n, false);
  // The lookup is given frames even for sound, since it finds bytes by frame number.
  if (DvMediaLookup* lookup = getNativeLookup()) lookup->updateNumSamples(frames).discard();
}

unsigned DvMediaClipDesc::framesPerUnit() const {
  MediaVideoRate video = getVideoRate();
  return getType() == dataTypeAudio && (video == videoRate50 || video == videoRate5994) ? 2 : 1;
}

// The standard and rate are meaningful only when this returns true. A period of zero means the
// standard has no locked count for the sample rate, and callers then work from samplesPerFrame.
bool DvMediaClipDesc::lockedAudio(DvVideoStandard& standard, unsigned& rate) const {
  if (getType() != dataTypeAudio) return false;
  MediaVideoRate video = getVideoRate();
  if (video != videoRate25 && video != videoRate2997 && video != videoRate50 && video != videoRate5994) return false;
  // A 720p frame lasts half a frame of its standard: the locked counts are
  // those of its pairs of frames (framesPerUnit).
  standard = video == videoRate25 || video == videoRate50 ? std625 : std525;
  rate = getSampleRate();
  return DvAauxSourcePack::getLockedPeriod(standard, rate) != 0;
}

// Claims the clip once. In an object opened for reading the flag is true from the start, so the
// clip cannot be claimed there.
bool DvMediaClipDesc::create() {
  if (created) return false;
  created = true;
  return true;
}

// ---- Track -----------------------------------------------------------------------

DvMediaTrackDesc::DvMediaTrackDesc(DvMediaObj& obj, bool c)
    : NativeTrackDesc<DvMediaObj>(obj), clip(*this, c), props(obj), created(c) {}

DvMediaTrackDesc::~DvMediaTrackDesc() = default;

unsigned DvMediaTrackDesc::indexOf() const { return getNativeObj().indexOf(this); }

// Nothing is recorded for the sound by itself: its samples arrive within the picture frames, and
// its length is counted from the frames in update.
bool DvMediaTrackDesc::addSlaveSamples(MediaClipDesc const&, MediaRecordReq const&, MediaSampleDesc const&,
                                       OpResult& result) {
  result = OpResult();
  return true;
}

MediaChromaSample DvMediaTrackDesc::getChroma(DvStreamGeom::Chroma c) {
  switch (c) {
    case DvStreamGeom::chroma420: return chroma420;
    case DvStreamGeom::chroma411: return chroma411;
    case DvStreamGeom::chroma422: return chroma422;
    default: return chromaNone;
  }
}

bool DvMediaTrackDesc::setSize(unsigned width, unsigned height) {
  OpResult r = takeParams(getType(), width, height, getAspect(), getOwnVideoRate(), nullptr, "setSize");
  bool ok = r.success();
  r.discard();
  return ok;
}

void DvMediaTrackDesc::setStd(MediaVideoRate rate, DvStreamGeom const& geom, MediaDataType type) {
  // The track's type has to be in place first, because the branch below and the clip both go by
  // getType().
  if (type != dataTypeUnknown) takeParams(type, getWidth(), getHeight(), getAspect(), getOwnVideoRate(), nullptr,
                                          "setStd").discard();
  MediaClipParam p;
  if (getType() == dataTypeVideo) {
    p.bitrate = geom.getScalarBitrate();
    DvMediaClipDesc::initVideo(p, encodingDv, rate);
    // Replaces the chroma initVideo inferred from the bitrate with the one the stream declares.
    p.chroma = getChroma(geom.getChroma());
  } else {
    DvMediaClipDesc::initAudio(p, encodingDv, rate, 0, 0, 0);
  }
  if (geom.isDvcPro()) props.set(TMediaProperty<unsigned, unsigned, MediaPropertyEnum::propDvcPro>(1u)).discard();
  // Comes before the clip's setParam, which may enlarge the picture size for the highest bitrate
  // class; in the other order that size would be overwritten. Sound passes 0 x 0.
  setSize(p.width, p.height);
  // An object made from the default geometry has no valid video
  // parameters yet; its clip gets them from createClip.
  clip.setParam(p).discard();
}

// The clip goes first, since its new length is read here and converted to movie ticks. With 50
// frames at 25 Hz, the pictures give 50 x 24 = 1200 ticks at 600, and the sound 96000 samples at
// 48000 Hz; both are two seconds, 1200 movie ticks.
void DvMediaTrackDesc::update(unsigned long long fileSize, unsigned long long frames) {
  clip.update(fileSize, frames);
  FixedPoint<16u> ticks(clip.getLength() * clip.getTicksPerSample());
  FixedPoint<16u> length = getNativeObj().getDesc().convertFrom(ticks, clip.getSampleRate());
  updateDecodedLength(length.round().uint64Value());
}

bool DvMediaTrackDesc::create() {
  if (created) return false;
  created = true;
  return true;
}

MediaClipDesc* DvMediaTrackDesc::createClip(MediaClipParam const& p, OpResult& result) {
  DvMediaObj& obj = getNativeObj();
  // Tested before the clip is claimed, so a refusal for a read-only object leaves the clip's state
  // alone.
  if (!obj.getDesc().writable) {
    result = dvmediafile_local::warning(MediaCoreOpSubsystem::fileNotWritable, "createClip", __LINE__);
    return nullptr;
  }
  // A DV file is one stream of frames: one picture clip, in a new file.
  if (!clip.create() || obj.getFileSize() != 0) {
    result = dvmediafile_local::warning(MediaCoreOpSubsystem::operationUnsupported, "createClip", __LINE__,
                                        "a DV file holds one clip of frames, written into a new file");
    return nullptr;
  }
  // The clip's refusal is the reason: the parameters it does not take.
  OpResult r = clip.setParam(p);
  if (!r) {
    result = r;
    return nullptr;
  }
  result = OpResult();
  // The clip is a member of the track and lives as long as it does; the caller does not own it.
  return &clip;
}

// ---- Movie -----------------------------------------------------------------------

DvMediaObj::DvMediaObj(DvStreamGeom const& g)
    : MediaObj(0, cacheRef),
      desc(*this, fileTypeDv, dvmediafile_local::movieSampleRate(g), true, encodingDv, dvmediafile_local::media(g), 0),
      parser(g),
      geom(g) {
  // Passing no pack selects the writing setup in construct, and the empty file reference leaves
  // the object in memory.
  construct(AutoRefPtr<BasicFileIO>(), nullptr);
}

DvMediaObj::DvMediaObj(AutoRefPtr<BasicFileIO> file, DvStreamGeom const& g)
    : MediaObj(file.get() ? file->getVersion() : 0, cacheRef),
      desc(*this, fileTypeDv, dvmediafile_local::movieSampleRate(g), true, encodingDv, dvmediafile_local::media(g), 0),
      parser(g),
      geom(g) {
  construct(file, nullptr);
}

DvMediaObj::DvMediaObj(AutoRefPtr<BasicFileIO> file, DvAauxSourcePack const& pack, DvStreamGeom const& g)
    : MediaObj(file.get() ? file->getVersion() : 0, cacheRef),
      desc(*this, fileTypeDv, dvmediafile_local::movieSampleRate(g), false, encodingDv, dvmediafile_local::media(g),
           0),
      parser(g),
      geom(g) {
  // The pack marks a reader: construct then takes the sound format from it and treats the tracks
  // as already created.
  construct(file, &pack);
}

void DvMediaObj::construct(AutoRefPtr<BasicFileIO> const& file, DvAauxSourcePack const* pack) {
  if (pack)
    audioDesc = AudioStreamDesc(pack->getSampleRate(), pack->getPwr2BitsPerSample(), pack->getChannels(),
                                pack->getMaxFrameSize(), PcmAudioBuf::getProcEndian());
  else
    audioDesc = AudioStreamDesc(48000, 16, 2, 0, PcmAudioBuf::getProcEndian());
  if (!pack) audioDesc.numSamples = 0;
  if (file.get()) {
    // A negative size, as from a failed query, counts as an empty file.
    long long size = file->size();
    fileSize = size > 0 ? static_cast<unsigned long long>(size) : 0;
  }
  frameBytes = geom.getFrameBytes();
  if (file.get()) allocMediaId(file);
  // The flag tells a track whether it already exists in the stream. A writer passes false, and
  // createTrack later claims the track.
  videoTrack = new DvMediaTrackDesc(*this, pack != nullptr);
  audioTrack = new DvMediaTrackDesc(*this, pack != nullptr);
  if (pack) {
    if (geom.getAspectRatio() <= aspectOther) videoTrack->setAspectRatio(geom.getAspectRatio());
    audioPack.copyFrom(*pack);
    trackCount = 1;
  }
  // Gives both clips their parameters, starting the sound with defaults. setAudio must follow it,
  // because it takes the video rate from the picture track and replaces those defaults with the
  // stream's format.
  setStd();
  // Tests the caller's pack, because setStd has just rewritten audioPack. A stream without a
  // source pack, or with sound setAudio refuses, stays at one track.
  if (pack && pack->getPackCode() == packAauxSource &&
      setAudio(audioPack.getSampleRate(), audioPack.getChannels(), audioPack.getBitsPerSample()))
    trackCount = 2;
  // Comes last of the setup steps, as the lengths need the final frame size and both clips' sample
  // rates.
  update();
  // Construction needed the handle only for the size and the media id.
  if (file.get()) file->close();
}

DvMediaObj::~DvMediaObj() {
  delete videoTrack;
  delete audioTrack;
}

MediaTrackDesc const* DvMediaObj::getTrack(unsigned index) const {
  return const_cast<DvMediaObj*>(this)->getTrack(index);
}

// Both track objects exist from construction on, so the sound track is returned even while
// trackCount leaves it out. The indexes match those of indexOf.
MediaTrackDesc* DvMediaObj::getTrack(unsigned index) { return index == 0 ? videoTrack : audioTrack; }

unsigned DvMediaObj::indexOf(DvMediaTrackDesc const* track) const {
  if (track == audioTrack) return 1;
  logIfFalse(track == videoTrack, "DvMediaObj::indexOf", "dvmediafile", __LINE__);
  return 0;
}

void DvMediaObj::getAllowedFileTypes(MediaDataType, std::vector<MediaFileType>& types) const {
  types.assign(1, fileTypeDv);
}

MediaTrackDesc* DvMediaObj::createTrack(MediaClipParam const& p, OpResult& result) {
  result = OpResult();
  for (DvMediaTrackDesc* track : {videoTrack, audioTrack}) {
    // The type is compared first because create() claims the track as a side effect; in the other
    // order, asking for sound would use up the picture track.
    if (track->getType() != p.dataType || !track->create()) continue;
    OpResult r = track->setParam(p);
    if (r) {
      ++trackCount;
      return track;
    }
    r.discard();
  }
  result = dvmediafile_local::warning(MediaCoreOpSubsystem::internalError, "createTrack", __LINE__,
                                      "unable to create track");
  return nullptr;
}

MediaOffsetSummary DvMediaObj::getOffsetSummary(MediaVideoRate rate, unsigned bitrate, unsigned long long size) {
  unsigned bytes = DvMediaClipDesc::getBitsPerSample(rate, bitrate) / 8;
  // A file of 300000 bytes with 144000-byte frames gives 2 frames and 288000 usable bytes. Zero
  // bytes a frame gives no frames instead of a division by zero.
  unsigned long long frames = bytes ? size / bytes : 0;
  // A part of a frame after the last whole one is no sample.
  return MediaOffsetSummary(bytes, 0, frames, frames * bytes, false);
}

MediaOffsetSummary DvMediaObj::getOffsetSummary() const {
  // The frames of the file's geometry: a 720p frame's size does not follow
  // from the bitrate class alone.
  if (frameBytes != 0) {
    unsigned long long const frames = fileSize / frameBytes;
    return MediaOffsetSummary(frameBytes, 0, frames, frames * frameBytes, false);
  }
  // Used only while the geometry yields no frame size; the size then comes from the video rate and
  // bitrate class.
  return getOffsetSummary(videoTrack->getVideoRate(), geom.getScalarBitrate(), fileSize);
}

// Called by the picture clip once its parameters are stored, so that the frame size follows what
// will be written.
void DvMediaObj::updateGeom(DvMediaClipDesc const& clip) {
  geom.setVideoStd(dvmediafile_local::dv(desc.standard));
  geom.setBitrate(clip.getBitrate());
  // The 720p frame layout is a high-definition one: a standard-definition
  // picture marked progressive keeps the frames of its bitrate class.
  geom.set720p(clip.getVscan() == scanProgressive && clip.getBitrate() >= 100000000u);
  MediaChromaSample c = clip.getChroma();
  // 4:2:0 is tested first and wins over the bitrate; a picture in the 50 class gets the DVCPRO id
  // only with another chroma.
  if (c == chroma420)
    geom.setAppId(DvDifHeaderSection::appIec61834);
  else if (geom.getBitrate() == bitrate50 || c == chroma422)
    geom.setAppId(DvDifHeaderSection::appDvcPro);
  else
    geom.setAppId(DvDifHeaderSection::appNoInfo);
  switch (c) {
    case chroma422: geom.setChroma(DvStreamGeom::chroma422); break;
    case chroma411: geom.setChroma(DvStreamGeom::chroma411); break;
    case chroma420: geom.setChroma(DvStreamGeom::chroma420); break;
    default: geom.setChroma(geom.inferChroma()); break;
  }
  // Has to stay last, after the standard, bitrate and 720p flag it depends on have been set.
  frameBytes = geom.getFrameBytes();
}

void DvMediaObj::setStd() {
  desc.standard = dvmediafile_local::media(geom);
  frameBytes = geom.getFrameBytes();
  DvVideoStandard s = static_cast<DvVideoStandard>(geom.getVideoStd());
  lockedAudioFrameSize = DvAauxSourcePack::getLockedFrameSize(s, audioDesc.sampleRate, 0);
  audioPack.set(s, audioDesc.sampleRate, audioDesc.channels, lockedAudioFrameSize, DvAauxSourcePack::firstBlock);
  // The sound track goes first. Setting up the picture track can reach updateGeom, which rewrites
  // the very geom passed here by reference, so the sound still sees it as the stream gave it.
  audioTrack->setStd(desc.standard, geom, dataTypeAudio);
  videoTrack->setStd(desc.standard, geom, dataTypeVideo);
}

bool DvMediaObj::setAudio(unsigned rate, unsigned channels, unsigned bits) {
  // A refusal happens before anything is stored, so the earlier sound description stays whole.
  if (!dvmediafile_local::isDvAudioRate(rate) || channels < 1 || channels > 8 || bits != 16) return false;
  audioDesc.sampleRate = rate;
  audioDesc.bitsPerSample = bits;
  audioDesc.channels = channels;
  MediaVideoRate videoRate = videoTrack->getVideoRate();
  lockedAudioFrameSize =
      DvAauxSourcePack::getLockedFrameSize(static_cast<DvVideoStandard>(dvmediafile_local::dv(videoRate)), rate, 0);
  MediaClipParam p(encodingDv, dataTypeAudio, videoRate, getOffsetSummary(), rate, 1, bits, bits, channels,
                   endianBig, 0, 0, AspectRatio());
  OpResult r = audioTrack->getDvClip().setParam(p);
  bool ok = r.success();
  r.discard();
  return ok;
}

void DvMediaObj::update() {
  unsigned long long frames = frameBytes ? fileSize / frameBytes : 0;
  audioTrack->update(fileSize, frames);
  videoTrack->update(fileSize, frames);
  // The movie's length follows the pictures, so the picture track must have been updated before
  // this.
  desc.setLength(*videoTrack);
}

bool DvMediaObj::getBlack(MediaSampleBuf& buffer) const {
  // Held until the copy is done, because the inflater and its output buffer are shared by all
  // callers of this object.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(blackLock);
  if (!black.get()) {
    // The buffer's bitrate matters only until a frame has been chosen; later calls use the kept
    // inflater whatever their buffers say. When no row matches, nothing is kept and the next call
    // searches again.
    unsigned bitrate = buffer.getParam().bitrate;
    for (dvmediafile_local::BlackFrame const& f : dvmediafile_local::kBlackFrames) {
      if (bitrate < f.minBitrate || bitrate > f.maxBitrate || desc.standard != f.rate) continue;
      // Chosen once: the inflater and its frame stay with the object.
      black = new ZlibManager(*f.length, f.data, frameBytes, nullptr);
      break;
    }
    if (!black.get()) return false;
  }
  // The frame is inflated on each call and accepted only at exactly the object's frame size, so a
  // black frame cannot shift the fixed frame grid.
  if (!black->inflate() || black->getOutputSize() != frameBytes || !black->getOutput()) return false;
  if (!buffer.resize(black->getOutputSize())) return false;
  memcpy(buffer.getMem(), black->getOutput(), black->getOutputSize());
  return true;
}

MediaObj* DvMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  using namespace dvmediafile_local;
  AutoArrayPtr<char> head = readRawHeader(file, kProbeBytes, result);
  if (!head.get()) return nullptr;
  // Only the bytes the file holds: a short file leaves the rest unread.
  long long size = file->size();
  unsigned have = size > 0 && size < kProbeBytes ? static_cast<unsigned>(size) : kProbeBytes;
  DataChunk probe(reinterpret_cast<unsigned char*>(head.get()), have, DataChunk::NotOwned);
  DvParse parser(std625, bitrateNone);
  // Readers are tried on files of every format: a walk that fails here
  // refuses the file through the result, without a message of its own.
  parser.setQuiet(true);
  DvStreamGeom g = parser.getStreamGeom(probe);
  if (!g.isValid()) {
    result = warning(MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__);
    return nullptr;
  }
  if (g.getAppId() == DvDifHeaderSection::appDvcPro || !parser.getDesc().isValid()) {
    std::vector<unsigned char> more(kLongProbeBytes);
    // Only a complete long read replaces the first geometry. A file too short for it keeps the
    // geometry already found valid from the first probe.
    if (file->read(0ull, more.data(), static_cast<int>(kLongProbeBytes)) == static_cast<int>(kLongProbeBytes)) {
      DataChunk chunk(more.data(), kLongProbeBytes, DataChunk::NotOwned);
      g = parser.getStreamGeom(chunk);
    }
    if (!g.isValid()) {
      result = warning(MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__);
      return nullptr;
    }
  }
  // A frame without an AAUX source pack is no failure: the pack reads as
  // no-info. Only a walk that meets damaged blocks is.
  DvAauxSourcePack pack;
  ErrorWatch watch(parser);
  if (!parser.getPackData(probe, pack) && watch.errors()) {
    result = warning(MediaCoreOpSubsystem::mediaParserError, "openReader", __LINE__);
    return nullptr;
  }
  file->seek(0, BasicIOTypes::atPoint);
  file->advise(BasicIOTypes::privateCache);
  result = OpResult();
  return new DvMediaObj(file, pack, g);
}

MediaObj* DvMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType,
                                     bool create, BasicIOTypes::SizeAdvice, char const*) {
  using namespace dvmediafile_local;
  AutoRefPtr<BasicFileIO> file =
      MediaWriterFile::open("DvMediaObj", path, create, BasicIOTypes::lgStripe, dvOpSubsystem,
                            OpCodeLocation("dvmediafile.cc", "openFileWriter", __LINE__), result);
  if (!file.get()) return nullptr;
  // A new file holds nothing to parse, so it starts from the default geometry; the real parameters
  // arrive through createClip.
  if (create) {
    result = OpResult();
    return new DvMediaObj(file, DvStreamGeom());
  }
  std::vector<unsigned char> head(kProbeBytes);
  int got = file->read(head.data(), static_cast<int>(kProbeBytes));
  if (got <= 0) {
    result = warning(MediaCoreOpSubsystem::unknownError, "openFileWriter", __LINE__);
    return nullptr;
  }
  // Part of a header is reported as an error, a stronger result than the warning given when
  // nothing could be read.
  if (got < static_cast<int>(kProbeBytes)) {
    FormatStr text("partial read from %s", file->getPath());
    result = note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, "openFileWriter", __LINE__, text.get());
    return nullptr;
  }
  DataChunk probe(head.data(), kProbeBytes, DataChunk::NotOwned);
  DvParse parser(std625, bitrateNone);
  DvStreamGeom g = parser.getStreamGeom(probe);
  DvAauxSourcePack pack;
  ErrorWatch watch(parser);
  if (!g.isValid() || (!parser.getPackData(probe, pack) && watch.errors())) {
    result = warning(MediaCoreOpSubsystem::unknownError, "openFileWriter", __LINE__);
    return nullptr;
  }
  file->seek(0, BasicIOTypes::atPoint);
  result = OpResult();
  // The pack served only to check that the stream can be walked. The object is built with the
  // writing constructor, so its tracks are not marked as created.
  return new DvMediaObj(file, g);
}

MediaObj* DvMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new DvMediaObj(DvStreamGeom());
}

// ---- Registration ----------------------------------------------------------------

namespace dvmediafile_local {
// A namespace-scope object registers the format when its constructor runs at program start. No
// other code here refers to it by name, so a static linker could drop it along with the format.
MediaFormatRegistration<DvMediaObj, DvMediaClipDesc> dvMediaFileInit(fileTypeDv, 10, 10);
}  // namespace dvmediafile_local

// Called by the framework's link anchor: a static link keeps this format
// and the audio reader of its files.
void forceLinkDvMediaObj() { dvAudioFile(); }
