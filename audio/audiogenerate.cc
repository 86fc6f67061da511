// The test-signal generator and its read-only file view.
#include "audio/audiogenerate.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "audio/pcmsample.h"
#include "foundation/messages.h"

namespace {

// Only these widths have signals; any other writes nothing.
bool hasSignalWidth(unsigned bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

}  // namespace

// Each channel's signal is kept as a separate mono buffer, so in signals one frame is one sample.
AudioStreamDesc AudioGenerateImpl::oneChannelOf(AudioStreamDesc const& desc) {
  AudioStreamDesc one(desc);
  one.channels = 1;
  return one;
}

AudioGenerateImpl::AudioGenerateImpl(AudioStreamDesc const& desc, unsigned long long total)
    : stream(desc), length(total), signals(oneChannelOf(desc), desc.channels), cursors(desc.channels, 0) {
  // A channel without a signal is silent.
  for (unsigned c = 0; c < signals.size(); ++c) signals[c].setAll(0);
}

bool AudioGenerateImpl::checkChannel(unsigned channel) const {
  if (channel < stream.channels) return true;
  errorMsg("AudioGenerate: channel %d out of range\n", channel);
  return false;
}

// Replaces the channel's signal with count silent samples. The size is computed in 64 bits:
// 1,500,000,000 samples of 4 bytes would be 6,000,000,000 bytes, which does not fit an unsigned,
// so it is refused. The cursor is left alone; fill brings it back into range.
bool AudioGenerateImpl::sizePeriod(unsigned channel, unsigned count) {
  PcmAudioBuf& period = signals[channel];
  if (static_cast<unsigned long long>(count) * period.frameSize() > UINT_MAX) return false;
  if (!period.setNumSamples(count, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc)) return false;
  period.setAll(0);
  return true;
}

bool AudioGenerateImpl::generateRampChannel(unsigned channel, unsigned count) {
  if (!checkChannel(channel)) return false;
  if (count == 0) {
    // fill would have nothing to repeat.
    errorMsg("AudioGenerate: empty ramp for channel %d refused\n", channel);
    return false;
  }
  if (!sizePeriod(channel, count)) return false;
  // The period stays silent at a width without signals, and the call still counts as a success.
  if (!hasSignalWidth(stream.bitsPerSample)) return true;
  PcmAudioBuf& period = signals[channel];
  unsigned bytes = period.bytesPerSample();
  unsigned char* p = period.getBuffer();
  // The sample value is its index, 0 to count - 1, and the ramp starts again at 0 when fill wraps
  // round.
  for (unsigned k = 0; k < count; ++k, p += bytes) PcmSample::store(p, bytes, stream.endian, k);
  return true;
}

// The period is one second, sampleRate samples. As freq is a whole number, that holds whole cycles
// and repeats without a jump: at 48000 Hz a 1000 Hz tone takes 48 samples a cycle, 1000 cycles in
// all. A freq of 0 gives silence, and levels above 100 count as 100.
bool AudioGenerateImpl::generateChannel(unsigned channel, unsigned freq, unsigned level) {
  if (!checkChannel(channel)) return false;
  if (freq == 0) level = 0;
  unsigned rate = stream.sampleRate;
  if (!sizePeriod(channel, rate)) return false;
  if (level > 100) level = 100;
  if (!hasSignalWidth(stream.bitsPerSample)) return true;

  // The largest positive sample: 16 bits shift by 17, giving 32767, and 8 bits shift by 25, giving
  // 127. The width check above must come first, because it keeps the shift in range. At level 20 a
  // 16-bit amplitude is 6553.4.
  double peak = static_cast<double>(0xFFFFFFFFu >> (33 - stream.bitsPerSample));
  double amplitude = peak * (level / 100.0);
  double step = freq * 6.283185307179586 / rate;
  // The phase is accumulated, not recomputed from the index, so that tones of
  // one rate and frequency run through the same phases at every width.
  double phase = 0.0;
  PcmAudioBuf& period = signals[channel];
  unsigned bytes = period.bytesPerSample();
  unsigned char* p = period.getBuffer();
  for (unsigned k = 0; k < rate; ++k, p += bytes) {
    // Goes through a signed integer because converting a negative double straight to unsigned is
    // undefined. From long long, -1 becomes 0xFFFFFFFF, the two's complement pattern.
    long long value = static_cast<long long>(std::sin(phase) * amplitude);
    PcmSample::store(p, bytes, stream.endian, static_cast<uint32_t>(value));
    phase += step;
  }
  return true;
}

// Mask bit c selects channel c, so 5 means channels 0 and 2. Bits beyond the stream's channels are
// ignored, and the limit of 32 keeps the shift defined. The call stands before "&& ok" so that
// later channels are still generated after one has failed.
bool AudioGenerateImpl::generateRamp(AudioChannelMask mask, unsigned count) {
  bool ok = true;
  for (unsigned c = 0; c < stream.channels && c < 32; ++c)
    if ((mask >> c) & 1u) ok = generateRampChannel(c, count) && ok;
  return ok;
}

bool AudioGenerateImpl::generate(AudioChannelMask mask, unsigned freq, unsigned level) {
  bool ok = true;
  for (unsigned c = 0; c < stream.channels && c < 32; ++c)
    if ((mask >> c) & 1u) ok = generateChannel(c, freq, level) && ok;
  return ok;
}

unsigned AudioGenerateImpl::getSignalLength(unsigned channel) const {
  return channel < stream.channels ? signals[channel].getNumSamples() : 0;
}

// The buffer's sample count is the request, and it is lowered to what was delivered. With length
// 1000 and requests of 480, the calls deliver 480, 480 and 40, then return false. A caller reusing
// the buffer must set the count again after a short delivery.
bool AudioGenerateImpl::fill(PcmAudioBuf& buf) {
  if (position >= length) return false;
  // The buffer must take the generator's samples in every channel.
  unsigned bytes = stream.bytesPerSample();
  // A buffer with more channels than the generator is accepted; the loop below does not write the
  // extra ones.
  if (buf.bytesPerSample() != bytes || buf.getChannels() < stream.channels) return false;
  unsigned long long n = buf.getNumSamples();
  unsigned long long room = buf.frameSize() ? buf.getNumAllocBytes() / buf.frameSize() : 0;
  if (n > room) n = room;
  // Cannot wrap, because position was found to be below length on entry.
  if (n > length - position) n = length - position;
  position += n;
  buf.setNumSamples(static_cast<unsigned>(n), PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
  if (!hasSignalWidth(stream.bitsPerSample)) return false;

  // Output is interleaved while each period is contiguous. For 16-bit stereo, channel 1 starts at
  // byte 2 and advances 4 bytes a frame, while its source advances 2.
  size_t stride = buf.frameSize();
  for (unsigned c = 0; c < stream.channels; ++c) {
    PcmAudioBuf const& period = signals[c];
    unsigned periodLength = period.getNumSamples();
    unsigned char* d = buf.getBuffer() + static_cast<size_t>(c) * bytes;
    if (periodLength == 0) {
      // Never read an empty period: the channel stays silent.
      for (unsigned long long i = 0; i < n; ++i, d += stride) memset(d, 0, bytes);
      continue;
    }
    // The signal may have been replaced by a shorter one since the last call: a cursor of 750 with
    // a new ramp of 100 continues at 50.
    unsigned cursor = cursors[c] % periodLength;
    unsigned char const* s = period.getBuffer();
    for (unsigned long long i = 0; i < n; ++i, d += stride) {
      memcpy(d, s + static_cast<size_t>(cursor) * bytes, bytes);
      if (++cursor == periodLength) cursor = 0;
    }
    // Saved per channel so that the next buffer continues the signal where this one stopped, even
    // with periods of different lengths.
    cursors[c] = cursor;
  }
  return true;
}

// The public handle forwards to its implementation.

AudioGenerate::AudioGenerate(AudioStreamDesc const& desc, unsigned long long length, unsigned, unsigned)
    : impl(new AudioGenerateImpl(desc, length)) {}

AudioGenerate::~AudioGenerate() { delete impl; }

AudioStreamDesc const& AudioGenerate::getDesc() const { return impl->stream; }
// Takes effect at the next fill: a length at or below the current position ends the stream, and a
// larger one lets it go on.
void AudioGenerate::setLength(unsigned long long length) { impl->length = length; }
unsigned long long AudioGenerate::getLength() const { return impl->length; }
unsigned AudioGenerate::getSignalLength(unsigned channel) const { return impl->getSignalLength(channel); }
bool AudioGenerate::fill(PcmAudioBuf& buf) { return impl->fill(buf); }
bool AudioGenerate::setRamp(AudioChannelMask mask, unsigned count) { return impl->generateRamp(mask, count); }

bool AudioGenerate::setFreq(AudioChannelMask mask, unsigned freq, unsigned level) {
  return impl->generate(mask, freq, level);
}

// Without a level the tone is at 20 percent of full scale.
bool AudioGenerate::setFreq(AudioChannelMask mask, unsigned freq) { return impl->generate(mask, freq, 20); }

// Every reader draws from this generator's one position and its cursors, so two readers split the
// signal between them instead of each getting it from the start.
AudioFileIO* AudioGenerate::createReader() {
  if (!impl->stream.isValid()) return nullptr;
  return new GenerateAudioFileIO(*this);
}

GenerateAudioFileIO::GenerateAudioFileIO(AudioGenerate& source) : generator(&source) {}

bool GenerateAudioFileIO::read(PcmAudioBuf& buf) { return generator->fill(buf); }
AudioStreamDesc const& GenerateAudioFileIO::getDesc() const { return generator->getDesc(); }
// This is the total length, not the samples still to be read.
unsigned long long GenerateAudioFileIO::getNumSamples() { return generator->getLength(); }
