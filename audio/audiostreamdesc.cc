// PCM stream descriptions.
#include "audio/audiostreamdesc.h"

#include <bit>
#include <cstdio>

#include "audio/pcmaudiobuf.h"
#include "media/pcmparser.h"

// The sample check below the audio layer counts as many channels as a
// stream here may have.
static_assert(PcmPattern::kMaxChannels == AudioStreamDesc::kMaxChannels);

// Zero rate, bits and channels mark fields that merge may still fill in; until then isValid is
// false. The byte order has no such unset value, so merge leaves it alone.
AudioStreamDesc::AudioStreamDesc()
    : sampleRate(0), bitsPerSample(0), channels(0), numSamples(0), endian(PcmAudioBuf::getProcEndian()),
      format(AudioFormatUnknown), bitRate(0), unsignedByteSamples(false) {}

// At 48000 Hz a samples value of 0 becomes 1920 frames; a rate below 25 still gives 0.
AudioStreamDesc::AudioStreamDesc(unsigned rate, unsigned bits, unsigned ch, unsigned samples, AudioEndianness e)
    : sampleRate(rate), bitsPerSample(bits), channels(ch), numSamples(samples ? samples : rate / 25), endian(e),
      format(AudioFormatUnknown), bitRate(0), unsignedByteSamples(false) {}

AudioStreamDesc::AudioStreamDesc(PcmAudioBuf const& buf)
    : sampleRate(buf.getSampleRate()), bitsPerSample(buf.getBitsPerSample()), channels(buf.getChannels()),
      numSamples(buf.getNumSamples()), endian(buf.getEndian()), format(AudioFormatUnknown), bitRate(0),
      unsignedByteSamples(false) {}

// The implicit copy of an AudioOutStreamDesc also runs through here and so drops the bit rate,
// while assignment keeps it.
AudioStreamDesc::AudioStreamDesc(AudioStreamDesc const& o)
    : AudioTypes(), sampleRate(o.sampleRate), bitsPerSample(o.bitsPerSample), channels(o.channels),
      numSamples(o.numSamples), endian(o.endian), format(o.format), bitRate(0),
      unsignedByteSamples(o.unsignedByteSamples) {}

// The table order decides which field is named when several are too large. The returned text lives
// in why, so it must not outlive that object.
char const* AudioStreamDesc::beyondLimits(unsigned rate, unsigned bits, unsigned ch, Description& why) {
  struct Limit {
    char const* field;
    char const* unit;
    unsigned value;
    unsigned limit;
  } const limits[] = {
      {"channel count", "", ch, kMaxChannels},
      {"sample size", " bits", bits, kMaxBitsPerSample},
      {"sample rate", " Hz", rate, kMaxSampleRate},
  };
  for (Limit const& l : limits) {
    if (l.value <= l.limit) continue;
    snprintf(why.text, sizeof why.text, "%s %u%s is above the limit of %u", l.field, l.value, l.unit, l.limit);
    return why.text;
  }
  return nullptr;
}

// Upper bounds on rate and channels are left to beyondLimits, which in turn accepts zeros, so
// neither check replaces the other.
bool AudioStreamDesc::isValid() const {
  return sampleRate != 0 && bitsPerSample >= 1 && bitsPerSample <= kMaxBitsPerSample && channels != 0;
}

// Division drops a partial frame: 4098 bytes of 16-bit stereo give 1024 frames, and 2 bytes are
// left over.
unsigned AudioStreamDesc::getNumSamples(unsigned bytes) const {
  unsigned frame = bytesPerSample() * channels;
  return frame ? bytes / frame : 0;
}

unsigned long long AudioStreamDesc::getNumSamples(unsigned long long bytes) const {
  // Widened before multiplying, so that the frame size cannot wrap at 32 bits.
  unsigned long long frame = static_cast<unsigned long long>(bytesPerSample()) * channels;
  return frame ? bytes / frame : 0;
}

bool AudioStreamDesc::operator==(AudioStreamDesc const& o) const {
  // Bits are compared, not bytes: 20-bit and 24-bit formats differ although both take three bytes
  // per sample.
  return sampleRate == o.sampleRate && bitsPerSample == o.bitsPerSample && channels == o.channels &&
         endian == o.endian;
}

bool AudioStreamDesc::operator==(PcmAudioBuf const& b) const {
  return sampleRate == b.getSampleRate() && bitsPerSample == b.getBitsPerSample() &&
         channels == b.getChannels() && endian == b.getEndian();
}

void AudioStreamDesc::merge(AudioStreamDesc const& o) {
  if (!sampleRate) sampleRate = o.sampleRate;
  if (!bitsPerSample) bitsPerSample = o.bitsPerSample;
  if (!channels) channels = o.channels;
}

char const* AudioStreamDesc::render(Description& d) const {
  // Integer division shortens the rate, so 44100 Hz prints as 44khz.
  snprintf(d.text, sizeof d.text, "{%dkhz,%dbit,%dchan,%s}", static_cast<int>(sampleRate / 1000),
           static_cast<int>(bitsPerSample), static_cast<int>(channels),
           endian == AudioLsbFirst ? "lsbf" : "msbf");
  return d.text;
}

AudioOutStreamDesc::AudioOutStreamDesc() : volume(1), speed(1), inputMask(0xFFFFFFFFu) {}

AudioOutStreamDesc::AudioOutStreamDesc(AudioStreamDesc const& desc)
    : AudioStreamDesc(desc), volume(1), speed(1), inputMask(0xFFFFFFFFu) {}

AudioOutStreamDesc::AudioOutStreamDesc(PcmAudioBuf const& buf)
    : AudioStreamDesc(buf), volume(1), speed(1), inputMask(0xFFFFFFFFu) {}

AudioOutStreamDesc& AudioOutStreamDesc::operator=(AudioOutStreamDesc const& o) {
  AudioStreamDesc::operator=(o);
  volume = o.volume;
  speed = o.speed;
  inputMask = o.inputMask;
  return *this;
}

void AudioOutStreamDesc::merge(AudioStreamDesc const& o) {
  // Must precede the base merge, which would otherwise fill in the full channel count and bypass
  // the mask. Six channels with mask 0x5 give 0x3F & 0x5, hence 2. If the mask selects none of
  // them, channels stays 0 and the base merge takes the full count after all.
  if (channels == 0) {
    // Shifting a 32-bit value by 32 is undefined, so 32 or more channels get the full mask
    // directly.
    uint32_t described = o.channels >= 32 ? 0xFFFFFFFFu : ((1u << o.channels) - 1u);
    channels = static_cast<unsigned>(std::popcount(described & inputMask));
  }
  AudioStreamDesc::merge(o);
}
