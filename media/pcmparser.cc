// The PCM check of sample validation: the sample reader, the statistics of
// one buffer, and the default clip check that runs them.
#include "media/pcmparser.h"

#include <cstdlib>

#include "foundation/formatstr.h"
#include "foundation/locks.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"

namespace {

// The burst preamble words of a 16-bit sample: F872 (signed) and 4E1F.
constexpr int32_t kPreambleA = -1934;
// The top bit of 4E1F is clear, so it reads as 19999, while F872 reads as 63602 - 65536.
constexpr int32_t kPreambleB = 0x4E1F;

bool layoutSupported(unsigned bitsPerUnit, unsigned channels) {
  return bitsPerUnit % 8 == 0 && bitsPerUnit >= 8 && bitsPerUnit <= 32 && channels >= 1 &&
         channels <= PcmPattern::kMaxChannels;
}

}  // namespace

// ---------------------------------------------------------------------------
// PcmPattern

PcmPattern::PcmPattern(unsigned threshold, unsigned channels)
    : nChannels_(channels < kMaxChannels ? channels : kMaxChannels), threshold_(threshold) {
  for (Channel& c : channels_) c.reset();
}

void PcmPattern::add(Sample const& sample) {
  if (sample.inBurst) {
    if (!burstSeen_) {
      burstSeen_ = true;
      silent_ = false;
      burstSamples_ = 1;
      // Taken before samples_ is incremented, so the start is a zero-based index.
      burstStart_ = samples_;
    } else {
      ++burstSamples_;
    }
    for (unsigned c = 0; c < nChannels_; ++c) addAc3(c);
  } else {
    bool over = false;
    // add stands left of the || so that it runs for every channel, even once one is over. It
    // reports the channel's whole history, so a single jump keeps the buffer suspect through later
    // quiet samples.
    for (unsigned c = 0; c < nChannels_; ++c) over = add(sample.values[c], c) || over;
    suspect_ = over;
  }
  ++samples_;
}

bool PcmPattern::add(int value, unsigned channel) {
  if (channel >= nChannels_) return false;
  if (value != 0) silent_ = false;
  Channel& ch = channels_[channel];
  // The first value of a channel has no neighbour and counts as ok without a jump.
  if (ch.over + ch.ok == 0) {
    ch.lastValue = value;
    ch.ok = 1;
    ch.lastJump = 0;
    return false;
  }
  // Widened first: 32-bit extremes differ by 4294967295, which overflows int but fits the unsigned
  // jump.
  long long d = static_cast<long long>(value) - ch.lastValue;
  uint32_t jump = static_cast<uint32_t>(d < 0 ? -d : d);
  if (jump > ch.maxJump) ch.maxJump = jump;
  ch.lastValue = value;
  ch.lastJump = jump;
  if (jump <= threshold_) ++ch.ok;
  else ++ch.over;
  return ch.over != 0;
}

void PcmPattern::addAc3(unsigned channel) {
  if (channel >= nChannels_) return;
  Channel& ch = channels_[channel];
  ++ch.ok;
  // The next ordinary value is measured from zero, not from the sample before the burst: 20000
  // right after a burst is a jump of 20000.
  ch.lastValue = 0;
  ch.lastJump = 0;
}

void PcmPattern::setAc3SampleCount(unsigned length) {
  if (length == 0) return;
  burstExpected_ = length;
  // The two extra samples are the preamble and the length word, which decodeNextSample also marks
  // as burst. A length of 500 therefore needs 502 burst samples, and a burst cut off by the
  // buffer's end makes it suspect.
  if (length + 2 != burstSamples_) suspect_ = true;
}

AutoPtr<char> PcmPattern::toString() const {
  FormatStr text("%u samples", samples_);
  for (unsigned c = 0; c < nChannels_; ++c) {
    Channel const& ch = channels_[c];
    text.format(",ch%u:", c);
    if (suspect_) {
      if (ch.over) text.format(",%u over,max=%u", ch.over, ch.maxJump);
      else text.format(",ok");
    } else if (silent_) {
      // silent_ speaks for all channels together: a zero channel beside a sounding one is reported
      // as "constant 0x0".
      text.format("silent");
    } else if (ch.maxJump == 0) {
      text.format("constant 0x%x", static_cast<unsigned>(ch.lastValue));
    } else {
      text.format("ok");
    }
  }
  // A buffer without any burst length has no burst to miss.
  if (suspect_ && burstExpected_ != 0 && burstExpected_ + 2 != burstSamples_)
    text.format(",ac3:expected %u,got %u samples", burstExpected_ + 2, burstSamples_);
  else if (burstSamples_ != 0)
    text.format(",%u ac3 samples @s%u", burstSamples_, burstStart_);
  return text.releaseString();
}

// ---------------------------------------------------------------------------
// PcmParser

PcmParser::PcmParser() = default;

bool PcmParser::init(MediaEndian endian, unsigned bytesPerSample, unsigned channels) {
  endian_ = endian;
  sampleIndex_ = -1;
  burstCount_ = 0;
  burstLength_ = 0;
  inBurst_ = false;
  for (int32_t& s : samples_) s = 0;
  if (!layoutSupported(bytesPerSample * 8, channels)) {
    bytes_ = channels_ = 0;
    watching_ = false;
    return false;
  }
  bytes_ = bytesPerSample;
  channels_ = channels;
  // Moves the 16-bit preamble words to the top of a wider sample: 3 bytes give a scale of 256, so
  // pa_ becomes -495104.
  int32_t scale = bytes_ >= 2 ? 1 << (8 * bytes_ - 16) : 1;
  pa_ = kPreambleA * scale;
  pb_ = kPreambleB * scale;
  watching_ = channels == 2 && bytes_ >= 2;
  return true;
}

// Packs the bytes against the top of a 32-bit word so that the final shift down extends the sign.
// Big-endian F8 72 goes to shifts 24 and 16, giving F8720000, and shifting right by 16 leaves
// -1934. Little-endian starts at shift 16 instead.
int32_t PcmParser::readValue() {
  uint32_t word = 0;
  for (unsigned i = 0; i < bytes_; ++i) {
    uint32_t byte = decodeByte();
    unsigned shift = endian_ == endianBig ? 8 * (3 - i) : 8 * (i + 4 - bytes_);
    word |= byte << shift;
  }
  return static_cast<int32_t>(word) >> (32 - 8 * bytes_);
}

void PcmParser::watchBursts() {
  // The two flags form the state: watching alone seeks a preamble, both together expect the length
  // word, and inBurst_ alone counts payload. With neither set, as init leaves other layouts,
  // nothing happens.
  if (watching_ && !inBurst_) {
    if (samples_[0] == pa_ && samples_[1] == pb_) {
      inBurst_ = true;
      burstCount_ = 0;
    }
  } else if (watching_ && inBurst_) {
    // The length word: the burst's length in bits, a 16-bit field.
    uint32_t bits = static_cast<uint32_t>(samples_[1] >> (8 * bytes_ - 16)) & 0xFFFFu;
    // A stereo pair carries 32 burst bits, so 16000 bits make 500 samples.
    burstLength_ = bits >> 5;
    watching_ = false;
  } else if (!watching_ && inBurst_) {
    // The old count is compared: for a length of 500 the payload samples see 0 to 499, and the
    // next one sees 500 and is already outside the burst.
    if (burstCount_++ >= burstLength_) {
      watching_ = true;
      inBurst_ = false;
    }
  }
}

PcmPattern::Sample PcmParser::decodeNextSample() {
  for (unsigned c = 0; c < channels_; ++c) samples_[c] = readValue();
  if (channels_ == 2) watchBursts();
  ++sampleIndex_;
  // values points into samples_, which the next call overwrites, so the result must be used before
  // decoding again.
  return PcmPattern::Sample{samples_, inBurst_};
}

// ---------------------------------------------------------------------------
// The check

AutoPtr<char> validatePcm(MediaClipDesc const& clip, PcmParser& parser) {
  unsigned bits = clip.getBitsPerUnit();
  unsigned c = clip.getChannels();
  if (!layoutSupported(bits, c)) {
    FormatStr text("unsupported layout (%u bits per unit, %u channels)", bits, c);
    return text.releaseString();
  }
  unsigned b = bits / 8;
  unsigned long long n = parser.getUnparsedBytes();
  unsigned long long s = n / (static_cast<unsigned long long>(c) * b);
  FormatStr text;
  // Bytes beyond the last whole sample are reported but not decoded: 4098 bytes of 16-bit stereo
  // give 1024 samples covering 4096.
  if (s * b * c != n)
    text.format("((%u bps)*(%llu smp)*(%u ch)=%llu) != %llu bytes", b, s, c, s * b * c, n);
  unsigned limit = validatePcmThresh.get();
  if (limit == 0) limit = 1;
  // The setting divides the full range: 16 bits with a limit of 4 allow jumps up to 16384. A limit
  // of 1 gives 65536, which no 16-bit jump exceeds; at 32 bits it gives 2^32, hence the clamp
  // below.
  unsigned long long threshold = (1ull << bits) / limit;
  PcmPattern pattern(threshold > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(threshold), c);
  for (unsigned long long i = 0; i < s; ++i) pattern.add(parser.decodeNextSample());
  // Must follow the decoding loop, since the parser learns the burst length only while reading.
  pattern.setAc3SampleCount(parser.getAc3SamplesCnt());
  if (pattern.suspect() || mediaValidate.on(mediaValidateBits::pcmStats)) {
    if (!text.empty()) text.format(",");
    AutoPtr<char> stats = pattern.toString();
    text.cat(stats.get());
  }
  return text.releaseString();
}

namespace {

// One parser per buffer kind for the whole process, one check at a time.
struct ClipPcmCheck {
  VexmarPosix::JMutex lock;
  PcmParser memoryParser;
  PcmParser descriptorParser;
};

ClipPcmCheck& clipPcmCheck() {
  static ClipPcmCheck* check = new ClipPcmCheck;   // outlives static destruction
  return *check;
}

AutoPtr<char> checkWith(MediaClipDesc const& clip, PcmParser& parser) {
  // The result can be ignored because validatePcm tests the layout again before decoding. It sees
  // the unrounded bits: 20 bits reach init as 2 bytes but are refused there.
  parser.init(clip.getEndian(), clip.getBitsPerUnit() / 8, clip.getChannels());
  return validatePcm(clip, parser);
}

}  // namespace

AutoPtr<char> validateClipPcm(MediaClipDesc const& clip, vendrix_OBUF* buffer) {
  ClipPcmCheck& check = clipPcmCheck();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(check.lock);
  check.descriptorParser.setObuf(buffer);
  AutoPtr<char> text = checkWith(clip, check.descriptorParser);
  // The shared parser outlives this call, so it lets go of the caller's buffer while the lock is
  // still held.
  check.descriptorParser.setObuf(nullptr);
  return text;
}

AutoPtr<char> validateClipPcm(MediaClipDesc const& clip, MediaIoBuf const& buffer) {
  ClipPcmCheck& check = clipPcmCheck();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(check.lock);
  check.memoryParser.setBuf(buffer);
  AutoPtr<char> text = checkWith(clip, check.memoryParser);
  MediaIoBuf none;
  check.memoryParser.setBuf(none);
  return text;
}
