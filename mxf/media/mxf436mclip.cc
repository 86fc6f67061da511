// The 436M clip: construction, the parameters of a new clip and their
// check, the empty frames used where a track has no data, and sample
// validation; and the factories of the clip.
#include "mxf/media/mxf436mclip.h"

#include <cstring>

#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxfklv.h"

namespace mxf436mclip_detail {

using M = MxfTypes;

constexpr char kSource[] = "mxf436m";
// Key and 4-byte BER length of every element written here.
constexpr unsigned kKl = 20;
// A frame element begins with its 2-byte line count.
constexpr unsigned kLineCount = 2;
// The maximum sample size of a new clip, in bits (512 bytes).
constexpr unsigned kNewClipBits = 4096;
// The fixed sample size a new clip's summary announces until setParam
// gives the real one.
constexpr unsigned kNewClipSummarySize = 32768;

// The callers pass __LINE__ themselves, because the macro expands where it is written and would
// name this helper if it stood here.
OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation(kSource, function, line), text);
}

bool is436m(MediaEncodingType e) { return e == encodingS436mVbi || e == encodingS436mAnc; }

// The sample rates of new clips, by video rate.
struct NewRateRow {
  MediaVideoRate rate;
  unsigned sampleRate, ticks;
};
// Each row gives sampleRate / ticks equal to the frame rate, the same quotient that checkParam
// tests: 600 / 24 is 25, 1200 / 24 is 50, and 2997 / 100 is 29.97. A row added here has to satisfy
// kCheckRates too, or initVideo refuses its own parameters.
NewRateRow const kNewRates[] = {
    {videoRate25, 600, 24},
    {videoRate2997, 2997, 100},
    {videoRate50, 1200, 24},
    {videoRate5994, 5994, 100},
};

// The rate a video rate stands for: exact (hundredths 0: whole rate), or
// within 1/100 of the hundredths given.
struct CheckRateRow {
  MediaVideoRate rate;
  unsigned whole;
  unsigned hundredths;
};
// This table is wider than kNewRates: setParam accepts rates such as 24, 30 or 60 that initVideo
// has no row for. A row with hundredths leaves whole at 0, as it is not read then.
CheckRateRow const kCheckRates[] = {
    {videoRate24, 24, 0},      {videoRate25, 25, 0},      {videoRate30, 30, 0},
    {videoRate50, 50, 0},      {videoRate60, 60, 0},      {videoRate23976, 0, 2397},
    {videoRate2997, 0, 2997},  {videoRate5994, 0, 5994},
};

// Finds the row of the rate and compares r, in frames per second, with it. Whole rates must match
// exactly, so 600 / 24 passes for 25.
bool rateHolds(MediaVideoRate rate, FixedPoint<16u> r) {
  for (CheckRateRow const& row : kCheckRates) {
    if (row.rate != rate) continue;
    if (row.hundredths == 0) return r == FixedPoint<16u>(row.whole);
    // Both sides are in hundredths of a frame per second. For videoRate23976, 24000 / 1001 gives
    // about 2397.6, which is 0.6 away from 2397 and passes, while a plain 24 gives 2400, 3 away,
    // and is refused.
    return (r * 100 - FixedPoint<16u>(row.hundredths)).abs() <= FixedPoint<16u>(1);
  }
  // "?vrate" and any rate without a row: no rule.
  return true;
}

// Bits per second, from bits per sample and samples per second. The product is formed in 64 bits
// and before the division, so it neither wraps nor loses the fraction early: 4096 * 2997 / 100 is
// 122757. Zero ticks give 0 instead of a division by zero.
unsigned long long bitrateOf(unsigned bits, unsigned sampleRate, unsigned ticks) {
  if (ticks == 0) return 0;
  return static_cast<unsigned long long>(bits) * sampleRate / ticks;
}

// Saturates instead of wrapping, so a bitrate too large for 32 bits is stored as the largest value
// and not as a small one.
unsigned clamp32(unsigned long long v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(v); }

// Key and length of one element at out (kKl bytes).
bool writeKl(MxfKlv const& klv, unsigned char* out) {
  // The buffer covers just the kKl bytes of the header, and the size is tested before encoding and
  // again after it. fillBlack computes its offsets from kKl, so a header of another length would
  // put the value in the wrong place.
  KlvBuffer b(out, kKl, KlvBuffer::emptyData, MediaAgent());
  return klv.getPart1Size() == kKl && klv.encode(b) && b.nOccupied() == kKl;
}

}  // namespace mxf436mclip_detail

// ---- construction ----

Mxf436mClipDesc::Mxf436mClipDesc(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track,
                                 MxfDataDescNode& desc, OpResult& result)
    : MxfMediaClip(index, clip, track, desc, result) {}

Mxf436mClipDesc::Mxf436mClipDesc(unsigned index, MxfTrackDesc& track, MxfFormatStyle style, MediaDataType type,
                                 MediaEncodingType encoding, MediaContainment containment, OpResult& result)
    : MxfMediaClip(index, track, style, type, encoding, containment, result) {}

Mxf436mClipDesc::~Mxf436mClipDesc() {}

// ---- parameters ----

bool Mxf436mClipDesc::checkParam(MediaClipParam const& p) {
  using namespace mxf436mclip_detail;
  // The tests run in order and stop at the first that fails. The ticks test has to stay ahead of
  // the division that yields r.
  char const* const fn = "checkParam";
  if (!logIfFalse(is436m(p.encoding), fn, kSource, __LINE__)) return false;
  if (!logIfFalse(p.ticksPerSample != 0, fn, kSource, __LINE__)) return false;
  FixedPoint<16u> const r = FixedPoint<16u>(p.sampleRate) / p.ticksPerSample;
  if (!logIfFalse(p.dataType == dataTypeVideo, fn, kSource, __LINE__)) return false;
  if (!logIfFalse(rateHolds(p.videoRate, r), fn, kSource, __LINE__)) return false;
  // An ANC sample holds more than its 2-byte line count.
  if (p.encoding == encodingS436mAnc && !logIfFalse(p.maxBitsPerSample / 8 > kLineCount, fn, kSource, __LINE__))
    return false;
  return true;
}

// Fills the whole parameter set for a new clip and finishes with checkParam, which also turns down
// an encoding that is not a 436M one.
bool Mxf436mClipDesc::initVideo(MediaClipParam& p, MediaEncodingType encoding, MediaVideoRate rate) {
  using namespace mxf436mclip_detail;
  NewRateRow const* row = nullptr;
  for (NewRateRow const& r : kNewRates)
    if (r.rate == rate) row = &r;
  p.encoding = encoding;
  p.dataType = dataTypeVideo;
  p.videoRate = rate;
  p.width = 0;
  p.height = 0;
  p.chroma = MediaChromaSample(0);
  p.vscan = MediaVideoScanType(0);
  p.maxBitsPerSample = kNewClipBits;
  p.bitsPerUnit = kNewClipBits;
  p.channels = 1;
  p.endian = MediaEndian(0);
  p.offsetSummary = MediaOffsetSummary(kNewClipSummarySize, 0, 0, 0, false);
  // A rate without a row stops here, with the fields above already overwritten but sampleRate,
  // ticksPerSample and bitrate still as the caller had them. On false, param is therefore not
  // usable.
  if (!logIfFalse(row != nullptr, "initVideo", kSource, __LINE__)) return false;
  p.sampleRate = row->sampleRate;
  p.ticksPerSample = row->ticks;
  p.bitrate = clamp32(bitrateOf(kNewClipBits, p.sampleRate, p.ticksPerSample));
  return checkParam(p);
}

OpResult Mxf436mClipDesc::setParam(MediaClipParam const& p) {
  using namespace mxf436mclip_detail;
  // Checked before the base class is given the parameters, so refused ones change nothing in the
  // clip.
  if (getOwnerTrack().getType() != dataTypeVideo || !checkParam(p))
    return note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "setParam", __LINE__);
  OpResult r = MxfMediaClip::setParam(p);
  if (!r) {
    r.deliverNote(true);
    return r;
  }
  setMinSamples(1);
  // The bitrate is derived again from the sample size and rate; the one in p.bitrate is not used
  // here. With 4096 bits at 600 / 24 it is 102400.
  setBitrate(clamp32(bitrateOf(p.maxBitsPerSample, p.sampleRate, p.ticksPerSample)));
  // The lookup gets the real fixed sample size in bytes, 512 for 4096 bits. Its result is dropped,
  // so the outcome of the update does not alter what setParam returns.
  if (MxfMediaLookup* lookup = getMxfLookup())
    lookup->update(MediaOffsetSummary(p.maxBitsPerSample / 8, 0, 0, 0, false)).discard();
  return OpResult();
}

// ---- black ----

bool Mxf436mClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> duration,
                                bool wrapped) const {
  using namespace mxf436mclip_detail;
  // Works out the number of frames n and the bytes per frame s, then writes either n * s zero
  // bytes or, when wrapped, n complete units with their headers. On false the buffer may already
  // be resized or partly written.
  char const* const fn = "fillBlack";
  unsigned const ticks = getTicksPerSample();
  if (!logIfFalse(ticks != 0, fn, kSource, __LINE__)) return false;
  // The duration is in ticks, so 240 ticks at 24 per sample make 10 frames. A negative quotient
  // becomes 0 on the next line and is refused with the empty case, before it could turn into a
  // huge unsigned count.
  long long const whole = (duration / ticks).int64Value();
  unsigned long long const n = whole > 0 ? static_cast<unsigned long long>(whole) : 0;
  unsigned s = getMaxBitsPerSample() / 8;
  if (!logIfFalse(n != 0 && s != 0, fn, kSource, __LINE__)) return false;
  // Every frame element holds at least its line count, VBI as well as ANC.
  if (!logIfFalse(s >= kLineCount, fn, kSource, __LINE__)) return false;

  if (!wrapped) {
    // The product is 64-bit and is held against the limit before the cast to unsigned, so an
    // oversized request fails instead of being cut to a smaller buffer.
    unsigned long long const bytes = n * s;
    if (!logIfFalse(bytes <= MediaIoBuf::kMaxSize, fn, kSource, __LINE__)) return false;
    if (!buffer.resize(static_cast<unsigned>(bytes)) || !buffer.getMem()) return false;
    memset(buffer.getMem(), 0, static_cast<size_t>(bytes));
    return true;
  }

  // Only wrapped output needs the element's registered key, which is why the plain path above
  // works without a lookup.
  MxfMediaLookup const* lookup = getMxfLookup();
  MxfElemIdInfo const* registration = lookup ? lookup->getElemIdInfo() : nullptr;
  if (!logIfFalse(registration != nullptr, fn, kSource, __LINE__)) return false;
  unsigned fill = 0;
  // An ANC frame is split into an element of just the line count and a filler for the rest. With s
  // = 512, fill becomes 510 and s becomes 2.
  if (getEncoding() == encodingS436mAnc) {
    if (!logIfFalse(s > kLineCount, fn, kSource, __LINE__)) return false;
    fill = s - kLineCount;
    s = kLineCount;
  }
  // Built after the split, as its length must be the reduced s for ANC.
  MxfKlv elem(M::dataEsElem, s);
  registration->getId().writeKey(elem);
  MxfKlv filler(M::fillerDataV2, fill);
  // For a 512-byte sample an ANC unit is 20 + 2 + 20 + 510 = 552 bytes; a VBI unit has no filler
  // and is 20 + 512 = 532.
  unsigned long long const unit = kKl + static_cast<unsigned long long>(s) + (fill > 0 ? kKl + fill : 0);
  unsigned long long const bytes = n * unit;
  if (!logIfFalse(bytes <= MediaIoBuf::kMaxSize, fn, kSource, __LINE__)) return false;
  if (!buffer.resize(static_cast<unsigned>(bytes)) || !buffer.getMem()) return false;
  unsigned char* out = buffer.getMem();
  // Clearing everything first supplies all the values, so the loop writes headers only.
  memset(out, 0, static_cast<size_t>(bytes));
  for (unsigned long long i = 0; i < n; ++i, out += unit) {
    // The value is a line count of 0 and zero bytes after it.
    if (!logIfFalse(writeKl(elem, out), fn, kSource, __LINE__)) return false;
    // The filler header follows the element's header and value, at byte 22 of the unit.
    if (fill > 0 && !logIfFalse(writeKl(filler, out + kKl + s), fn, kSource, __LINE__)) return false;
  }
  return true;
}

// ---- validation ----

AutoPtr<char> Mxf436mClipDesc::validate(vendrix_OBUF* buffer) const {
  // With the bit off, the method returns before a validator is made. Both overloads share the one
  // validator_, which is mutable because they are const.
  if (!mediaValidate.on(mediaValidateBits::s436)) return AutoPtr<char>();
  if (!validator_.get()) validator_ = AutoPtr<Mxf436mValidate>(new Mxf436mValidate);
  return validator_->validate(buffer);
}

AutoPtr<char> Mxf436mClipDesc::validate(MediaIoBuf const& buffer) const {
  if (!mediaValidate.on(mediaValidateBits::s436)) return AutoPtr<char>();
  if (!validator_.get()) validator_ = AutoPtr<Mxf436mValidate>(new Mxf436mValidate);
  return validator_->validate(buffer);
}

// ---- factories ----

template <>
MxfMediaClip* createEmbeddedClip<Mxf436mClipDesc>(unsigned index, MxfSourceClipNode& clip, MxfTrackDesc& track,
                                                  MxfDataDescNode& desc, OpResult& result) {
  // The caller receives a plain pointer from new and takes over the object.
  return new Mxf436mClipDesc(index, clip, track, desc, result);
}

template <>
MxfMediaClip* createEmbeddedClip<Mxf436mClipDesc>(unsigned index, MxfTrackDesc& track, MxfFormatStyle style,
                                                  MediaDataType type, MediaEncodingType encoding,
                                                  MediaContainment containment, OpResult& result) {
  using namespace mxf436mclip_detail;
  // Refused before construction, so no clip exists that would need freeing.
  if (containment != containmentEmbedded) {
    FormatStr text("\"%s\" containment unsupported for %s", MediaNames::get(containment), MediaNames::get(encoding));
    result = note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "createEmbeddedClip", __LINE__,
                  text.get());
    return nullptr;
  }
  return new Mxf436mClipDesc(index, track, style, type, encoding, containment, result);
}

template <>
bool initVideo<Mxf436mClipDesc>(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate) {
  // The class qualifier selects the static member; the template of the same name could not deduce
  // its class from these arguments.
  return Mxf436mClipDesc::initVideo(param, encoding, rate);
}
