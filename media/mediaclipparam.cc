/*
 * Holds the format description of a clip's media and maps equal descriptions to small process-wide
 * ids. A MediaClipParam is filled from explicit values, a track, a clip or a public summary, or by
 * the writer registered for a file type. getParamId searches a locked table with paramIdMatch,
 * which leaves the rates to ratesMatch, and stores a copy when no entry matches. Each object owns
 * its MediaParams, so copies duplicate them. MediaOffsetSummary tracks the byte range of the
 * samples, and a free function derives an MPEG level and profile code from the picture format and
 * bit rate.
 */
#include "mediaclipparam.h"

#include <deque>

#include "media/boundedtext.h"
#include "media/playertypes.h"
#include "foundation/fixedpoint.h"
#include "foundation/locks.h"
#include "foundation/messages.h"
#include "media/mediacoreerror.h"
#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "mediatrackdesc.h"
#include "mediatypes.h"
#include "media/mediaregistrar.h"
#include "media/streamchunk.h"
#include "vxmovietypes.h"

// ---------------------------------------------------------------------------
// MediaOffsetSummary

MediaOffsetSummary::MediaOffsetSummary(unsigned size, unsigned long long base, unsigned long long count,
                                       unsigned long long end, bool)
    : sampleSize(size), baseOffset(base), numSamples(count), endOffset(end ? end : base + count * size) {}

// Stores the end exactly as given, even 0; the constructor instead treats an end of 0 as "compute
// it from base, count and size".
void MediaOffsetSummary::set(unsigned size, unsigned long long base, unsigned long long count,
                             unsigned long long end) {
  sampleSize = size;
  baseOffset = base;
  numSamples = count;
  endOffset = end;
}

void MediaOffsetSummary::set(unsigned size, unsigned long long base, unsigned long long count) {
  set(size, base, count, base + count * size);
}

// Keeps the byte range and recounts the samples in it, rounding down: with base 0 and end 1000, a
// new size of 300 gives 3 samples. A size of 0 or an empty range gives 0 samples.
void MediaOffsetSummary::updateSampleSize(unsigned size) {
  if (size == sampleSize) return;
  sampleSize = size;
  numSamples = (size != 0 && endOffset > baseOffset) ? (endOffset - baseOffset) / size : 0;
}

// ---------------------------------------------------------------------------
// Constructors

namespace {

OpCodeLocation here(char const* function, unsigned line) { return OpCodeLocation("mediaclipparam", function, line); }

// Keeps a rate usable as a divisor: the constructors that compute sampleRate / ticksPerSample pass
// both values through here first.
unsigned oneIfZero(unsigned v) { return v ? v : 1; }

struct RateFraction {
  MediaVideoRate rate;
  uint32_t sampleRate;
  uint32_t ticksPerSample;
};

// videoRateUnknown has an entry of its own, so initSampleRate succeeds for it with 1/1 and fails
// only for a rate that is not listed.
RateFraction const kRateFractions[] = {
    {videoRateUnknown, 1, 1}, {videoRate25, 25, 1},          {videoRate2997, 30000, 1001},
    {videoRate23976, 24000, 1001}, {videoRate24, 24, 1},     {videoRate30, 30, 1},
    {videoRate50, 50, 1},     {videoRate5994, 60000, 1001}, {videoRate60, 60, 1},
};

struct EncodingFile {
  MediaEncodingType encoding;
  MediaFileType file;
};

// encodingPcm is decided by the byte order and is not in the table.
EncodingFile const kEncodingFiles[] = {
    {encodingRec601, fileType601},    {encodingDv, fileTypeDv},           {encodingMpeg, fileTypeM2v},
    {encodingMpeg4, fileTypeM4v},     {encodingAvc, fileTypeAvc},         {encodingAes3, fileTypeAes},
    {encodingALaw, fileTypeWav},      {encodingHdcam, fileTypeHdcam},     {encodingDnxhd, fileTypeDnxhd},
    {encodingVbi, fileTypeVbi},       {encodingS436mVbi, fileTypeMxf},    {encodingS436mAnc, fileTypeMxf},
    {encodingData, fileTypeData},     {encodingMpg1, fileTypeMpg1},       {encodingAac, fileTypeAac},
    {encodingGxfAnc, fileTypeGxf},    {encodingProres, fileTypeProres},   {encodingJpeg2000, fileTypeJp2c},
};

// Pairs a rate in hundredths of a hertz, as the public summary gives it, with its enumerator: 2997
// stands for 29.97.
struct RateCode {
  uint32_t rate100;
  MediaVideoRate rate;
};

RateCode const kSummaryRates[] = {
    {2398, videoRate23976}, {2400, videoRate24}, {2500, videoRate25},   {2997, videoRate2997},
    {3000, videoRate30},    {5000, videoRate50}, {5994, videoRate5994}, {6000, videoRate60},
};

// Media types of the public summary that carry pictures, and sound.
bool summaryIsVideo(uint32_t t) {
  // A type in neither this list nor the one in summaryIsAudio, such as 13, ends up as
  // dataTypeUnknown.
  switch (t) {
    case 1: case 6: case 8: case 9: case 10: case 11: case 12: case 16: case 17: case 18: case 20: case 21: case 22:
      return true;
  }
  return false;
}
bool summaryIsAudio(uint32_t t) {
  switch (t) {
    case 2: case 3: case 4: case 5: case 7: case 19:
      return true;
  }
  return false;
}

}  // namespace

MediaClipParam::MediaClipParam() : params(new MediaParams) {}

MediaClipParam::MediaClipParam(MediaEncodingType e, MediaDataType d, MediaVideoRate r, unsigned width,
                               unsigned height, AspectRatio a)
    : encoding(e), dataType(d), videoRate(r), width(width), height(height), aspect(a),
      params(new MediaParams) {}

MediaClipParam::MediaClipParam(MediaEncodingType e, MediaDataType d, MediaFileType f, SequenceCodingType s,
                               MediaVideoRate r, unsigned width, unsigned height, MediaChromaSample chroma,
                               MediaVideoScanType vscan, unsigned sampleRate, unsigned ticksPerSample,
                               unsigned maxBitsPerSample, unsigned bitsPerUnit, unsigned channels,
                               MediaEndian endian, MediaOffsetSummary const& summary, AspectRatio a)
    : encoding(e), dataType(d), fileType(f), sequenceCoding(s), videoRate(r), width(width), height(height),
      chroma(chroma), vscan(vscan), sampleRate(oneIfZero(sampleRate)), ticksPerSample(oneIfZero(ticksPerSample)),
      maxBitsPerSample(maxBitsPerSample), bitsPerUnit(bitsPerUnit), channels(channels), endian(endian),
      offsetSummary(summary), aspect(a), params(new MediaParams) {
  // The members are read through this-> because the parameters of the same name hide them and may
  // still be 0, which would divide by zero. 48000 / 1 with 2 channels of 16 bits gives 1536000.
  bitrate = (this->sampleRate / this->ticksPerSample) * channels * bitsPerUnit;
}

MediaClipParam::MediaClipParam(MediaEncodingType e, MediaDataType d, MediaVideoRate r,
                               MediaOffsetSummary const& summary, unsigned sampleRate, unsigned ticksPerSample,
                               unsigned maxBitsPerSample, unsigned bitsPerUnit, unsigned channels,
                               MediaEndian endian, unsigned width, unsigned height, AspectRatio a)
    : encoding(e), dataType(d), videoRate(r), width(width), height(height),
      sampleRate(oneIfZero(sampleRate)), ticksPerSample(oneIfZero(ticksPerSample)),
      maxBitsPerSample(maxBitsPerSample), bitsPerUnit(bitsPerUnit), channels(channels), endian(endian),
      offsetSummary(summary), aspect(a), params(new MediaParams) {
  bitrate = (this->sampleRate / this->ticksPerSample) * channels * bitsPerUnit;
  // Tests the parameters, since the members have already had 0 replaced by 1. The object is fully
  // built either way; the error is only reported.
  if (sampleRate == 0 || ticksPerSample == 0) {
    // Nobody takes this result: it is delivered as an undelivered error.
    OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, MediaCoreOpSubsystem::getId(),
             here("MediaClipParam::MediaClipParam", __LINE__), "sample rate or ticks per sample of 0");
  }
}

// Takes type and video rate from the track, and stores sampleRate and ticksPerSample as passed,
// without replacing 0 by 1.
MediaClipParam::MediaClipParam(MediaTrackDesc const& track, MediaEncodingType e,
                               MediaOffsetSummary const& summary, unsigned sampleRate, unsigned ticksPerSample,
                               unsigned maxBitsPerSample, unsigned bitsPerUnit, unsigned channels,
                               MediaEndian endian, unsigned width, unsigned height, AspectRatio a)
    : encoding(e), dataType(track.getType()), videoRate(track.getVideoRate()), width(width), height(height),
      sampleRate(sampleRate), ticksPerSample(ticksPerSample), maxBitsPerSample(maxBitsPerSample),
      bitsPerUnit(bitsPerUnit), channels(channels), endian(endian), offsetSummary(summary), aspect(a),
      params(new MediaParams) {
  // No division by ticksPerSample here, so a 0 in it does no harm at this point.
  bitrate = sampleRate * channels * bitsPerUnit;
}

MediaClipParam::MediaClipParam(MediaClipDesc const& clip)
    : encoding(clip.getEncoding()), dataType(clip.getType()), sequenceCoding(clip.getSequenceCoding()),
      videoRate(clip.getVideoRate()), chroma(clip.getChroma()), vscan(clip.getVscan()),
      sampleRate(clip.getSampleRate()), ticksPerSample(clip.getTicksPerSample()),
      maxBitsPerSample(clip.getMaxBitsPerSample()), bitsPerUnit(clip.getBitsPerUnit()),
      channels(clip.getChannels()), endian(clip.getEndian()), bitrate(clip.getBitrate()),
      params(new MediaParams) {
  // The media object, track and lookup are each optional: where one is missing, the fields it
  // would supply keep their default member values.
  if (MediaObj const* obj = clip.getObj()) fileType = obj->getDesc().fileType;
  if (MediaTrackDesc const* track = clip.getTrack()) {
    width = track->getWidth();
    height = track->getHeight();
    aspect = track->getAspect();
  }
  if (MediaOffsetLookup const* lookup = clip.getLookup()) offsetSummary = lookup->getSummary();
  // Both words need a defined value even when the clip has none, because paramIdMatch compares
  // them.
  if (!clip.getExtraParam(extraParams, 2)) extraParams[0] = extraParams[1] = 0;
}

MediaClipParam::MediaClipParam(ZiRozidSummary1 const& s, VxFrameStruct fs) : params(new MediaParams) {
  uint32_t type = s.type;
  encoding = toMediaEncodingType(s.type);
  dataType = summaryIsVideo(type) ? dataTypeVideo : summaryIsAudio(type) ? dataTypeAudio : dataTypeUnknown;
  // The range check comes before the cast, so a number outside the known aspect ratios leaves
  // aspect at its default.
  if (s.aspectRatio >= aspect4x3 && s.aspectRatio <= aspectOther) aspect.set(static_cast<MediaAspectRatio>(s.aspectRatio));
  // Long GOP needs both a video type and a GOP length above 1; everything else, sound included,
  // counts as intra.
  sequenceCoding = dataType == dataTypeVideo && s.gopLength > 1 ? sequenceLongGop : sequenceIntra;
  if (dataType != dataTypeVideo) {
    // Rates arrive in hundredths, so 46.875 is cut to 4687. Dividing that by 100 would give 46;
    // the exact fraction 48000 / 1024 is restored instead.
    if (s.rate == 4687) {  // the 46.875 Hz frame rate of 48 kHz AAC
      sampleRate = 48000;
      ticksPerSample = 1024;
    } else {
      sampleRate = s.rate / 100;
      ticksPerSample = 1;
    }
    maxBitsPerSample = bitsPerUnit = s.bitsPerSample;
    channels = s.channels;
    endian = s.bigEndian ? endianBig : endianLittle;
  } else {
    width = s.width;
    height = s.height;
    chroma = toMediaChromaSample(s.sampleRatio);
    // An explicit frame structure decides. Without one the height does: 720 lines are taken as
    // progressive, any other height as interlaced.
    if (fs == vxFrameStructProgressive) vscan = scanProgressive;
    else if (fs == vxFrameStructInterlace) vscan = scanInterlaced;
    else vscan = height == 720 ? scanProgressive : scanInterlaced;
    // The rate stays in hundredths over 100, so 29.97 is stored as 2997/100, not as the 30000/1001
    // that initSampleRate would set. ratesMatch accepts the two as equal.
    sampleRate = s.rate;
    ticksPerSample = 100;
    // A rate missing from the table leaves videoRate at its default, while sampleRate still
    // carries the number.
    for (RateCode const& rc : kSummaryRates)
      if (rc.rate100 == s.rate) videoRate = rc.rate;
    if (type == ziRozidTypeS436mAnc) {
      maxBitsPerSample = s.bitsPerSample;
      bitsPerUnit = 8;
      // Converts bits to whole bytes. Only the sample size is set; the offsets and the count are
      // left alone.
      offsetSummary.sampleSize = s.bitsPerSample >> 3;
    }
    channels = 1;
    endian = endianBig;
  }
  bitrate = s.bitRate;
}

// Gives the copy its own MediaParams but clears extraParams, unlike assignment, which carries them
// over. Code that needs the extra values must assign.
MediaClipParam::MediaClipParam(MediaClipParam const& o) : params(new MediaParams(*o.params)) {
  copyFields(o);
  extraParams[0] = extraParams[1] = 0;
}

MediaClipParam& MediaClipParam::operator=(MediaClipParam const& o) {
  // Assignment reuses the MediaParams already owned and copies the contents, so no two objects
  // ever delete the same one.
  if (&o == this) return *this;
  copyFields(o);
  *params = *o.params;
  extraParams[0] = o.extraParams[0];
  extraParams[1] = o.extraParams[1];
  return *this;
}

MediaClipParam::~MediaClipParam() { delete params; }

// The part of copying that the copy constructor and assignment share. params and extraParams are
// left to those two, which treat extraParams differently. A new plain field must be added here or
// copies will lose it.
void MediaClipParam::copyFields(MediaClipParam const& o) {
  encoding = o.encoding;
  dataType = o.dataType;
  fileType = o.fileType;
  sequenceCoding = o.sequenceCoding;
  videoRate = o.videoRate;
  width = o.width;
  height = o.height;
  chroma = o.chroma;
  vscan = o.vscan;
  sampleRate = o.sampleRate;
  ticksPerSample = o.ticksPerSample;
  maxBitsPerSample = o.maxBitsPerSample;
  bitsPerUnit = o.bitsPerUnit;
  channels = o.channels;
  endian = o.endian;
  bitrate = o.bitrate;
  offsetSummary = o.offsetSummary;
  aspect = o.aspect;
}

// ---------------------------------------------------------------------------

MediaProperty MediaClipParam::getParam(MediaPropertyEnum::Name n) const {
  // A property that is not set comes back as a default-constructed MediaProperty, so callers get a
  // value and not a pointer into params.
  MediaProperty const* p = params->get(n);
  return p ? *p : MediaProperty();
}

MediaFileType MediaClipParam::getFileType(MediaEncodingType e, MediaEndian endian) {
  // Only big-endian PCM maps to AIFF; any other byte order, an unknown one included, gives WAV.
  if (e == encodingPcm) return endian != endianBig ? fileTypeWav : fileTypeAiff;
  for (EncodingFile const& ef : kEncodingFiles)
    if (ef.encoding == e) return ef.file;
  return fileTypeUnknown;
}

// Looks up the member videoRate, not the unnamed argument, so videoRate must be set before the
// call.
OpResult MediaClipParam::initSampleRate(MediaVideoRate) {
  sampleRate = 0;
  for (RateFraction const& f : kRateFractions) {
    if (f.rate == videoRate) {
      sampleRate = f.sampleRate;
      ticksPerSample = f.ticksPerSample;
      return OpResult();
    }
  }
  // On failure the rate is left at 1 rather than 0, and ticksPerSample keeps its earlier value.
  sampleRate = 1;
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, MediaCoreOpSubsystem::getId(),
                  here("MediaClipParam::initSampleRate", __LINE__), "unknown video rate");
}

// Hands this object to the hook of the writer registered for the file type. The answer is false
// for an unknown type, a type without a registered writer, or a writer without this hook;
// initAudio works the same way.
bool MediaClipParam::initVideo(MediaFileType f, MediaEncodingType e, MediaVideoRate r) {
  if (f == fileTypeUnknown) return false;
  MediaWriterDesc desc;
  if (!MediaObjImpl::lookup(f, desc, nullptr) || !desc.initVideo) return false;
  return desc.initVideo(*this, e, r);
}

bool MediaClipParam::initAudio(MediaFileType f, MediaEncodingType e, MediaVideoRate r, unsigned sampleRate,
                               unsigned bitsPerSample, unsigned channels) {
  if (f == fileTypeUnknown) return false;
  MediaWriterDesc desc;
  if (!MediaObjImpl::lookup(f, desc, nullptr) || !desc.initAudio) return false;
  return desc.initAudio(*this, e, r, sampleRate, bitsPerSample, channels);
}

// ---------------------------------------------------------------------------
// Matching and ids

bool MediaClipParam::ratesMatch(MediaClipParam const& o) const {
  // Identical pairs match before any division, even when both denominators are 0.
  if (sampleRate == o.sampleRate && ticksPerSample == o.ticksPerSample) return true;
  // Different rates with a zero denominator have no comparable value.
  if (ticksPerSample == 0 || o.ticksPerSample == 0) return false;
  FixedPoint<16u> r1 = FixedPoint<16u>(sampleRate) / ticksPerSample;
  FixedPoint<16u> r2 = FixedPoint<16u>(o.sampleRate) / o.ticksPerSample;
  FixedPoint<16u> d = (r1 - r2).abs();
  FixedPoint<16u> const one(1);
  // The difference must stay below one part of either denominator. 2997/100 and 30000/1001 differ
  // by about 0.00003, which times 1001 is 0.03, so they match; 30/1 and 30000/1001 differ by about
  // 0.03, which gives 30, so they do not.
  return d * ticksPerSample < one && d * o.ticksPerSample < one;
}

// Decides whether two sets share an id. fileType, bitrate, offsetSummary and params are not
// compared, so sets that differ only there get the same id.
bool MediaClipParam::paramIdMatch(MediaClipParam const& o) const {
  if (encoding != o.encoding || dataType != o.dataType || sequenceCoding != o.sequenceCoding ||
      videoRate != o.videoRate || width != o.width || height != o.height)
    return false;
  if (aspect.get() != o.aspect.get()) return false;
  if (chroma != o.chroma) return false;
  // An unknown scan type matches either kind, so the relation is not transitive: progressive and
  // interlaced both match unknown but not each other.
  if (vscan != o.vscan && vscan != scanUnknown && o.vscan != scanUnknown) return false;
  if (channels != o.channels || endian != o.endian) return false;
  if (maxBitsPerSample != o.maxBitsPerSample && (encoding == encodingS436mVbi || encoding == encodingS436mAnc))
    return false;
  // A different bitsPerUnit separates only sound and Rec601 or DV video; for other media it is
  // ignored.
  if (bitsPerUnit != o.bitsPerUnit &&
      (dataType == dataTypeAudio ||
       (dataType == dataTypeVideo && (encoding == encodingRec601 || encoding == encodingDv))))
    return false;
  if (extraParams[1] != o.extraParams[1] || extraParams[0] != o.extraParams[0]) return false;
  return ratesMatch(o);
}

namespace {

// The process-wide table of distinct parameter sets: the set at index i
// has id i + 1. Entries stay where they are (a deque never moves them).
struct ParamIdTable {
  // Held over both the search and the append, so two threads cannot enter the same set twice.
  VexmarPosix::JMutex lock;
  std::deque<MediaClipParam> sets;
};

ParamIdTable& paramIdTable() {
  // Built on the first call, which lets code that runs during static initialization ask for ids
  // too.
  static ParamIdTable table;
  return table;
}

}  // namespace

// Returns the id of the first stored set that matches, or stores this one. Entries are never
// removed, so an id stays valid for the life of the process, and 0 is never returned. The search
// is linear and runs under the lock.
unsigned MediaClipParam::getParamId() const {
  bool announce = mediaObjDbg.on(3);
  ParamIdTable& table = paramIdTable();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(table.lock);
  unsigned id = 0;
  for (MediaClipParam const& stored : table.sets) {
    ++id;
    if (stored.paramIdMatch(*this)) return id;
    if (announce) {
      AutoPtr<char> mine = toString(), theirs = stored.toString();
      debugMsg("MCP::getId: %s != %s\n", mine.get(), theirs.get());
    }
  }
  // An empty entry is added and then assigned, because the copy constructor would clear
  // extraParams. A stored set without them would not match its own source, and each call would add
  // another entry.
  table.sets.emplace_back();
  table.sets.back() = *this;
  id = static_cast<unsigned>(table.sets.size());
  if (announce) {
    AutoPtr<char> mine = toString();
    debugMsg("MediaClipDesc:id%d={%s}\n", static_cast<int>(id), mine.get());
  }
  return id;
}

// ---------------------------------------------------------------------------

AutoPtr<char> MediaClipParam::toString() const {
  BoundedText<1024> text;
  text.add("%s,%s", MediaNames::get(dataType), MediaNames::get(encoding));
  if (dataType == dataTypeAudio) {
    // Whole kilohertz only: 44100 prints as 44khz.
    text.add(",%dchan,%dkhz,%s", static_cast<int>(channels), static_cast<int>(sampleRate / 1000),
             MediaNames::get(endian));
  } else if (dataType == dataTypeVideo) {
    text.add(",%dx%d,%d/%dhz,%s,%s,%s", static_cast<int>(width), static_cast<int>(height),
             static_cast<int>(sampleRate), static_cast<int>(ticksPerSample), MediaNames::get(videoRate),
             MediaNames::get(chroma), MediaNames::get(vscan));
  }
  text.add(",%dbpu,%dbps", static_cast<int>(bitsPerUnit), static_cast<int>(bitrate));
  // The text passes to the caller, whose AutoPtr owns it.
  return text.release();
}

// Chooses between two families of codes: chroma other than 4:2:2 up to 80000000 bps uses the kMp
// values, everything else the k422 values. Within each, size, rate and bit rate pick the level.
unsigned calcMpegLevelAndProfile(unsigned width, unsigned height, MediaChromaSample chroma, unsigned bitrate,
                                 MediaVideoRate rate, bool flag) {
  constexpr unsigned kMpHl = 0x40004, kMpH14 = 0x60004, kMpMl = 0x80004;
  constexpr unsigned k422Hl = 0x40000, k422Ml = 0x80000;
  constexpr unsigned kMax422Hl = 300000000;
  bool hd = width > 720;
  bool notPal = rate != videoRate25;
  if (chroma != chroma422 && bitrate <= 80000000) {
    if (width > 1440 || bitrate > 60000000) return kMpHl;
    // With flag set, two exact bit rates raise the level: width 1440 at 18000000 gives kMpHl, but
    // kMpH14 without the flag.
    if (flag && ((width == 1440 && bitrate == 18000000) || (hd && bitrate == 35000000))) return kMpHl;
    if (hd || bitrate > 15000000) return kMpH14;
    if (height <= 480) return kMpMl;
    // Reached with more than 480 lines at a width of 720 or less: 576 lines stay at kMpMl for
    // videoRate25 and go to kMpH14 for other rates.
    return notPal ? kMpH14 : kMpMl;
  }
  // Up to 608 lines are allowed at videoRate25 but only 512 at other rates. The last test compares
  // enumerator values, so it depends on the order in which the rates are declared.
  if (!hd && height <= 608 && !(height > 512 && notPal) && bitrate <= 50000000 && rate <= videoRate30)
    return k422Ml;
  // Exceeding the maximum is only logged; the caller still gets k422Hl.
  if (bitrate > kMax422Hl)
    infoMsg("mpeg bit rate %u bps exceeds max supported %u (422P@HL)\n", bitrate, kMax422Hl);
  return k422Hl;
}
