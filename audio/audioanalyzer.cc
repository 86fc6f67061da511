// The glitch analyzer: period learning, glitch tracing, resynchronisation
// and the display of patterns and buffers.
#include "audio/audioanalyzer.h"

#include <climits>
#include <cstdio>

#include "audio/pcmsample.h"
#include "foundation/messages.h"

namespace {

// Reads channel-0 samples of a buffer. Only 16-, 24- and 32-bit samples are
// read; 16- and 32-bit ones in the buffer's byte order, 24-bit ones in the
// order given (the analyzer's for the scan, the buffer's for displays). No
// frame whose sample lies beyond the buffer's data is read.
class Channel0 {
public:
  // Works out once how many frames can be read, so that at() needs no bounds check of its own;
  // callers must keep k below count().
  Channel0(PcmAudioBuf const& buf, unsigned bits, unsigned stride, AudioEndianness order24)
      : base(buf.getBuffer()), bytes(PcmAudioBuf::bytesPerSample(bits)), readable(bits == 16 || bits == 24 ||
                                                                                   bits == 32) {
    order = bits == 24 ? order24 : buf.getEndian();
    step = static_cast<size_t>(stride) * bytes;
    size_t data = buf.getNumSampleBytes();
    if (data > buf.getNumAllocBytes()) data = buf.getNumAllocBytes();
    // The last frame needs only its channel-0 sample, not all channels. For 16-bit stereo, step is
    // 4; 10 data bytes give (10 - 2) / 4 + 1 = 3 frames, at offsets 0, 4 and 8. The test for step
    // 0 avoids a division by zero.
    unsigned long long whole = step == 0 || data < bytes ? 0 : (data - bytes) / step + 1;
    frames = whole < buf.getNumSamples() ? static_cast<unsigned>(whole) : buf.getNumSamples();
  }
  unsigned count() const { return frames; }
  // The sample of frame k (k below count()); 0 for a depth that is not read.
  int at(unsigned k) const { return readable ? PcmSample::load(base + k * step, bytes, order) : 0; }

private:
  // Points into the caller's buffer and is not owned, so a Channel0 must not outlive the buffer.
  unsigned char const* base;
  unsigned bytes;
  bool readable;
  AudioEndianness order = AudioLsbFirst;
  size_t step = 0;
  unsigned frames = 0;
};

// Values read on a 16-bit scale.
int scaled(int value, unsigned bits) { return bits == 24 ? value >> 8 : bits == 32 ? value >> 16 : value; }

// Each default is 1/64 of full scale, which is 512 after scaled(): 0x20000 >> 8 and 0x2000000 >>
// 16 both give 512.
int defaultMagnitude(unsigned bits) {
  switch (bits) {
    case 16: return 512;
    case 24: return 0x20000;
    case 32: return 0x2000000;
    default: return 0;
  }
}

// The difference of two 32-bit samples can need 33 bits. Clamping keeps its sign and keeps it
// large, where a plain cast could turn a huge error into a small one.
int clampToInt(long long v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

bool within(long long diff, long long tolerance) { return diff >= -tolerance && diff <= tolerance; }

// One value line: the position, then the values in the chosen form.
void valueLine(unsigned position, int const* values, unsigned n, bool decimal) {
  // Room for eight values at their widest: 11 characters each for the lowest int, plus the
  // position, stay below 144, so used never passes the end of the line.
  char line[16 + 8 * 16];
  int used = snprintf(line, sizeof line, "%4d:", position);
  for (unsigned i = 0; i < n && i < 8; ++i)
    used += snprintf(line + used, sizeof line - used, decimal ? "%7d" : "%7x", values[i]);
  snprintf(line + used, sizeof line - used, "\n");
  debugMsg("%s", line);
}

}  // namespace

// Takes one difference per sample, in order. A run opens with a difference above the threshold and
// then goes on through any nonzero one, however small; only an exact 0 ends it. With threshold
// 512, the differences 0, 600, 3, 0 give one run of 2 glitches that starts at index 1.
void AudioGlitchTrace::record(int diff) {
  bool glitch = false;
  if (diff != 0) {
    // Negated as unsigned, because the lowest int has no positive counterpart.
    unsigned magnitude = diff < 0 ? 0u - static_cast<unsigned>(diff) : static_cast<unsigned>(diff);
    glitch = static_cast<long long>(magnitude) > threshold || runLength > 0;
    if (glitch) {
      if (magnitude > maxMagnitude) maxMagnitude = magnitude;
      if (magnitude < minMagnitude) minMagnitude = magnitude;
      ++runLength;
      ++glitchCount;
      if (firstGlitch == -1) firstGlitch = static_cast<int>(index);
    }
  }
  if (!glitch) {
    // Only a strictly longer run replaces the stored one, so the earliest of equal runs wins. The
    // end is the index just past the run.
    if (runLength > longestRun) {
      longestRun = runLength;
      longestRunEnd = index;
    }
    runLength = 0;
  }
  ++index;
}

// Closes a run that reaches the end of the buffer, which record() had no later sample to end.
// longestRunStart is valid only after this call.
void AudioGlitchTrace::finalize() {
  if (runLength > longestRun) {
    longestRun = runLength;
    longestRunEnd = index;
  }
  longestRunStart = longestRunEnd - longestRun;
}

AudioAnalyzerImpl::AudioAnalyzerImpl(char const* label, AudioStreamDesc const& desc, unsigned level)
    : name(label), stream(desc), verbosity(level), errorMagnitude(defaultMagnitude(desc.bitsPerSample)) {}

// Names the shift that scaled() applies to the printed values; the two must stay in step.
char const* AudioAnalyzerImpl::showShift(unsigned bits) { return bits == 24 ? ">>8" : bits == 32 ? ">>16" : ""; }

void AudioAnalyzerImpl::load8pattern(int* values, unsigned start) const {
  for (unsigned i = 0; i < 8; ++i)
    values[i] = start + i < patternCapture ? scaled(pattern[start + i], stream.bitsPerSample) : 0;
}

// Returns how many values were loaded, fewer than 8 at the end of the data; the rest of the array
// is left as it was.
unsigned AudioAnalyzerImpl::load8(int* values, PcmAudioBuf& buf, unsigned start) {
  Channel0 samples(buf, buf.getBitsPerSample(), buf.getChannels(), buf.getEndian());
  unsigned n = 0;
  for (; n < 8 && start + n < samples.count(); ++n) values[n] = scaled(samples.at(start + n), buf.getBitsPerSample());
  return n;
}

// Returns 0 when nothing notable happened, 1 when a pattern was found in this buffer, and 2 when
// it was lost, whether or not resync recovered it. A newly found pattern is checked against the
// same buffer at once, so 2 can replace 1.
int AudioAnalyzerImpl::scan(PcmAudioBuf& buf) {
  int result = 0;
  unsigned frames = buf.getNumSamples();
  if (!locked) {
    if (verbosity) showBuffer("look for data in", buf, 0);
    Channel0 capture(buf, stream.bitsPerSample, stream.channels, stream.endian);
    // The pattern is learned from a single buffer, never pieced together from several. A buffer
    // that is too short still advances sampleCount, which keeps the reported positions right.
    if (frames < patternCapture || capture.count() < patternCapture) {
      sampleCount += frames;
      return 0;
    }
    for (unsigned k = 0; k < patternCapture; ++k) pattern[k] = capture.at(k);
    // Takes the shortest length at which the captured samples repeat the first period within the
    // tolerance. A true period of 48 samples lies below the range and can be found as 96, two
    // periods at once.
    for (unsigned length = 64; length < 128; ++length) {
      bool fits = true;
      for (unsigned k = length; k < patternCapture && fits; ++k)
        fits = within(static_cast<long long>(pattern[k % length]) - pattern[k], errorMagnitude);
      if (!fits) continue;
      patternLength = length;
      patternPos = 0;
      bool constant = true;
      for (unsigned k = 1; k < length && constant; ++k) constant = pattern[k] == pattern[0];
      // Silence or any other constant level fits every length and would say nothing about
      // position, so it does not lock.
      if (!constant) {
        locked = 1;
        result = 1;
        showPattern();
      }
      break;
    }
  }

  if (locked) {
    Channel0 samples(buf, stream.bitsPerSample, buf.getChannels(), stream.endian);
    AudioGlitchTrace trace(errorMagnitude);
    // The position in the pattern carries over between buffers: with length 100 and patternPos 30,
    // a buffer of 256 samples ends at 286 % 100 = 86.
    unsigned expected = patternPos;
    for (unsigned k = 0; k < samples.count(); ++k) {
      trace.record(clampToInt(static_cast<long long>(samples.at(k)) - pattern[expected]));
      if (++expected == patternLength) expected = 0;
    }
    trace.finalize();
    // A negative errorCount selects half the period, such as 48 for a length of 96. The pattern is
    // lost only when the count exceeds the limit.
    unsigned limit = errorCount >= 0 ? static_cast<unsigned>(errorCount) : patternLength / 2;
    if (trace.glitchCount > limit) {
      if (verbosity) {
        debugMsg("(%s) pat lost: %d err@%d,buf#%d,bsiz=%d,pat#%d,%d toterr\n", name, trace.longestRun,
                 sampleCount + trace.longestRunStart, trace.longestRunStart, frames,
                 (patternPos + trace.longestRunStart) % patternLength, trace.glitchCount);
        showBuffer("data", buf, trace.longestRunStart);
      }
      int offset = resync(buf, trace.longestRunStart);
      if (offset != 0) {
        // Adding patternLength first keeps the sum from going negative, since the offset is at
        // least -48 and the length at least 64: length 96, expected 10 and offset -48 give 58.
        patternPos = static_cast<unsigned>(static_cast<int>(expected + patternLength) + offset) % patternLength;
      } else {
        // No shift fits, so the next scan learns a pattern afresh.
        locked = 0;
        patternPos = expected;
      }
      result = 2;
    } else {
      // Few enough glitches leave the lock and position alone; they are reported at any verbosity.
      if (trace.glitchCount)
        debugMsg("glitch(s): %d @ sample %d, %d<=mag<=%d\n", trace.glitchCount, sampleCount + trace.firstGlitch,
                 trace.minMagnitude, trace.maxMagnitude);
      patternPos = expected;
    }
  }
  sampleCount += frames;
  return result;
}

// Looks for a shift of the pattern, up to 48 samples either way, that matches the buffer from
// start to its end. Shifts are tried from -48 upwards and the first fit wins, not the smallest.
// Returns 0 when none fits, which is why offset 0 is left out.
int AudioAnalyzerImpl::resync(PcmAudioBuf& buf, unsigned start) {
  long long tolerance;
  switch (stream.bitsPerSample) {
    // Fixed for 16-bit samples; setErrorMagnitude changes the tolerance here only for 24 and 32
    // bits.
    case 16: tolerance = 512; break;
    case 24:
    case 32: tolerance = errorMagnitude; break;
    default: return 0;
  }
  if (patternLength == 0) return 0;
  Channel0 samples(buf, stream.bitsPerSample, buf.getChannels(), stream.endian);
  unsigned base = (patternPos + start) % patternLength;
  for (int offset = -48; offset <= 48; ++offset) {
    if (offset == 0) continue;
    unsigned index = static_cast<unsigned>(static_cast<int>(patternLength + base) + offset) % patternLength;
    bool fits = true;
    for (unsigned f = start; f < samples.count() && fits; ++f) {
      fits = within(static_cast<long long>(samples.at(f)) - pattern[index], tolerance);
      if (++index == patternLength) index = 0;
    }
    if (!fits) continue;
    if (verbosity) errorMsg("(%s) resync@%d\n", name, offset);
    return offset;
  }
  return 0;
}

void AudioAnalyzerImpl::showPattern() {
  if (!verbosity) return;
  // scan adds the buffer's frames to sampleCount only at its end, so this is the position of the
  // buffer's first sample.
  debugMsg("(%s) pattern found: @ sample %d, length %d%s:\n", name, sampleCount, patternLength,
           showShift(stream.bitsPerSample));
  if (verbosity < 2) return;
  int values[8];
  // Lines are always full: with length 100 the last one starts at 96 and runs four values into the
  // next period.
  for (unsigned k = 0; k < patternLength; k += 8) {
    load8pattern(values, k);
    valueLine(k, values, 8, display == AudioAnalyzer::DisplayDecimal);
  }
}

void AudioAnalyzerImpl::showBuffer(char const* label, PcmAudioBuf& buf, unsigned at) {
  if (verbosity < 2) return;
  unsigned half = patternLength / 2;
  unsigned start = at >= half ? at - half : 0;
  // Moves the start up until its position in the whole stream is a multiple of 8, so that
  // successive dumps line up. With sampleCount 1000, start 52 becomes 56 and the first line is
  // labelled 1056.
  if ((sampleCount + start) % 8) start += 8 - (sampleCount + start) % 8;
  unsigned frames = buf.getNumSamples();
  unsigned count = patternLength ? patternLength : 128;
  if (start >= frames) count = 0;
  else if (start + count > frames) count = frames - start;

  unsigned bits = buf.getBitsPerSample();
  debugMsg("(%s) %s%s:\n", name, label, showShift(bits));
  Channel0 samples(buf, bits, buf.getChannels(), buf.getEndian());
  // Frames claimed by the buffer but not backed by data are left out.
  if (start + count > samples.count()) count = start < samples.count() ? samples.count() - start : 0;
  if (count == 0) return;
  int first = scaled(samples.at(start), bits);
  bool constant = true;
  // Compares the scaled values, so 24-bit samples that differ only in their low 8 bits count as
  // constant.
  for (unsigned k = 1; k < count && constant; ++k) constant = scaled(samples.at(start + k), bits) == first;
  if (constant) {
    debugMsg("%d: [at least %d samples of constant %d]\n", sampleCount + start, count, first);
    return;
  }
  int values[8];
  for (unsigned k = 0; k < count; k += 8) {
    unsigned n = load8(values, buf, start + k);
    valueLine(sampleCount + start + k, values, n, display == AudioAnalyzer::DisplayDecimal);
  }
}

// The public handle forwards to its implementation.

AudioAnalyzer::AudioAnalyzer(char const* name, AudioStreamDesc const& desc, unsigned verbosity)
    : impl(new AudioAnalyzerImpl(name, desc, verbosity)) {}

AudioAnalyzer::~AudioAnalyzer() { delete impl; }

// Stored as signed values: a count of 0xFFFFFFFF is the default, half the
// period.
void AudioAnalyzer::setErrorMagnitude(unsigned magnitude) { impl->errorMagnitude = static_cast<int>(magnitude); }
// A count of 0 makes a single glitch enough to lose the pattern.
void AudioAnalyzer::setErrorCount(unsigned count) { impl->errorCount = static_cast<int>(count); }
void AudioAnalyzer::setDisplay(Display display) { impl->display = display; }
int AudioAnalyzer::scan(PcmAudioBuf& buf) { return impl->scan(buf); }

void AudioAnalyzer::showBuffer(char const* name, bool elide, PcmAudioBuf& buf) {
  unsigned frames = buf.getNumSamples();
  debugMsg("%s: %d samples%s\n", name, frames, AudioAnalyzerImpl::showShift(buf.getBitsPerSample()));
  int values[8];
  unsigned i = 0;
  while (i + 8 <= frames) {
    valueLine(i, values, AudioAnalyzerImpl::load8(values, buf, i), true);
    // Leaves out the middle of a long buffer. With 256 frames, i jumps from 32 to 224 and the step
    // below makes it 232, so samples 0 to 39 and 232 to 255 are shown.
    if (elide && i == 32 && frames >= 64) {
      debugMsg("...\n");
      i = (frames - 32) / 32 * 32;
    }
    i += 8;
  }
  if (i < frames) valueLine(i, values, AudioAnalyzerImpl::load8(values, buf, i), true);
}

// A null buffer prints nothing, and the result is true either way.
bool showBuffer(char const* name, PcmAudioBuf* buf) {
  if (buf) AudioAnalyzer::showBuffer(name, true, *buf);
  return true;
}
