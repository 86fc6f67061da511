// The audio self-test: numbering, parameter records, the shared utilities
// and the conversion tests.
#include "audio/audiovalidate.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/audioanalyzer.h"
#include "audio/audiogenerate.h"
#include "audio/audioresampler.h"
#include "audio/pcmsample.h"
#include "foundation/autorefptr.h"
#include "foundation/clock.h"
#include "foundation/messages.h"
#include "foundation/thread.h"

namespace {

// Runs the numbered conversion tests on PCM buffers. A row's value texts are parsed by
// ValueReader, written into a source and a reference buffer through writeValues(), converted by an
// AudioResampler and compared byte for byte with the reference. The cadence tests take their input
// from a generator instead and judge it by an analyzer, or only time the calls on silence. A test
// returns true at once when its id is not selected; otherwise it prints its number and formats
// first, and the outcome is added once the conversion has run. The parameter constructors cut
// surplus list entries so that their fixed arrays of eight are not overrun.
typedef AutoReleasePtr<PcmAudioBuf> BufHolder;

// Walks a text of hexadecimal words: next() gives the following value.
class ValueReader {
public:
  // A null text reads as an empty one, so a channel for which a row gives no text simply yields no
  // values.
  explicit ValueReader(char const* text) : p(text ? text : "") {}
  bool next(uint32_t& value) {
    while (*p && !AudioTestUtil::isSampleData(p)) ++p;
    // At the end of the text value keeps what it held, so callers must go by the result.
    if (!*p) return false;
    value = 0;
    // Each digit moves the earlier ones up by four bits: "1a" gives 1, then 1 * 16 + 10 = 26.
    for (; AudioTestUtil::isSampleData(p); ++p) value = (value << 4) | AudioValidate::nibble(p);
    return true;
  }

private:
  char const* p;
};

// Writes the values of text into channel c of buf's frames (every channel
// when c is negative); returns the frames written.
unsigned writeValues(PcmAudioBuf& buf, char const* text, int c) {
  unsigned bits = buf.getBitsPerSample();
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) System::fatal("test data w/ depth %d?\n", bits);
  unsigned bytes = buf.bytesPerSample();
  size_t frame = buf.frameSize();
  // The room comes from the allocated bytes, not from the current frame count, so a buffer set to
  // no frames can still be filled. Values beyond it are dropped, and the returned count shows how
  // many fitted.
  unsigned room = static_cast<unsigned>(buf.getNumAllocBytes() / frame);
  unsigned first = c < 0 ? 0 : static_cast<unsigned>(c);
  unsigned last = c < 0 ? buf.getChannels() : first + 1;
  ValueReader values(text);
  uint32_t v;
  unsigned f = 0;
  // The room is tested before the next value is read, so nothing is stored past the allocation.
  for (; f < room && values.next(v); ++f)
    for (unsigned ch = first; ch < last; ++ch)
      PcmSample::store(buf.getBuffer() + f * frame + ch * bytes, bytes, buf.getEndian(), v);
  return f;
}

// The per-channel copySamples() calls this between channels, so the samples already written have
// to survive the change of count.
void setFrames(PcmAudioBuf& buf, unsigned frames) {
  buf.setNumSamples(frames, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc);
}

// The mask of channels 0 .. n-1.
AudioTypes::AudioChannelMask lowChannels(unsigned n) { return n >= 32 ? ~0u : (1u << n) - 1u; }

// Leaves the log line open for the outcome. Two description buffers are needed because both
// rendered texts are read by the same call.
void heading(char const* what, AudioTestId id, AudioStreamDesc const& in, AudioStreamDesc const& out) {
  AudioStreamDesc::Description a, b;
  debugMsgBlock("%d.%d: %s %s==>%s ", id.major, id.minor, what, in.render(a), out.render(b));
}

// Completes the open log line and hands ok back, so that a test can end with "return finish(...)".
bool finish(bool ok) {
  debugMsgBlock(ok ? "ok\n" : "failed\n");
  return ok;
}

// Up to three passes of one conversion, each one frame shorter, when the
// rates are equal; one pass otherwise.
bool convertPasses(AudioResampler& resampler, PcmAudioBuf& src, PcmAudioBuf& dst, PcmAudioBuf& ref, bool onePass) {
  for (unsigned pass = 0; pass < 3; ++pass) {
    if (pass) {
      // Source and reference lose the same number of frames, which keeps the reference the right
      // answer for the shortened source. The fill with 0xCD wipes the last result, so that old
      // correct output cannot pass for new.
      src.removeSamples(1);
      ref.removeSamples(1);
      dst.setAll(0xCD);
    }
    // The source is still needed after the conversion: by the next pass and by showFailure().
    src.preserve();
    if (!resampler.process(src, dst) || !AudioValidate::compare(dst, ref)) {
      // The word is printed here and not through finish(), since it must complete the test's line
      // before the dump starts.
      debugMsgBlock("failed\n");
      AudioValidate::showFailure(src, dst, ref);
      return false;
    }
    // At unequal rates one source frame is not one output frame: from 32000 to 48000, two become
    // three. Dropping one frame on both sides would then no longer match.
    if (onePass) break;
  }
  return finish(true);
}

}  // namespace

// --- numbering and parameter records ---

AudioTestId::AudioTestId(unsigned majorNumber, unsigned minorNumber)
    : majorFilter(static_cast<uint16_t>(majorNumber)), minorFilter(static_cast<uint16_t>(minorNumber)) {}

bool AudioTestId::selected() const {
  // The filters work independently: major 3 with minor 0 runs every minor number of test 3.
  return (majorFilter == 0 || majorFilter == major) && (minorFilter == 0 || minorFilter == minor);
}

// Returns the number before the step, filters included: at 2.5 the caller gets 2.5 and the id
// moves on to 3.1.
AudioTestId AudioTestId::operator++(int) {
  AudioTestId before = *this;
  ++major;
  minor = 1;
  return before;
}

// The terminating null is not a digit, which is what stops the digit loop of ValueReader at the
// end of the text.
bool AudioTestUtil::isSampleData(char const* c) {
  return (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F');
}

// Counts with the same reader that writeValues() uses, so the frame count of a description agrees
// with the values written later.
unsigned AudioTestUtil::getNumSamples(char const* text) {
  ValueReader values(text);
  uint32_t v;
  unsigned n = 0;
  while (values.next(v)) ++n;
  return n;
}

// The count is taken from the parameter inText because in is declared, and so initialized, before
// inData. Only the pointers are kept, so the texts must outlive the row.
ResampleTestParam::ResampleTestParam(unsigned inRate, unsigned inBits, unsigned inChannels, char const* inText,
                                     AudioEndianness inEndian, unsigned outRate, unsigned outBits,
                                     unsigned outChannels, char const* outText, AudioEndianness outEndian)
    : in(inRate, inBits, inChannels, getNumSamples(inText), inEndian),
      inData(inText),
      out(outRate, outBits, outChannels, 0, outEndian),
      outData(outText) {}

ResampleChanTestParam::ResampleChanTestParam(unsigned ins, unsigned outs, std::initializer_list<char const*> texts)
    : inChannels(ins < 8 ? ins : 8), outChannels(outs < 8 ? outs : 8) {
  unsigned i = 0;
  for (char const* text : texts) {
    // Texts are dealt out by position. With 4 source and 2 expected channels, texts 0 to 3 go to
    // inData and texts 4 and 5 to outData[0] and outData[1]; later ones are ignored.
    if (i < inChannels) inData[i] = text;
    else if (i < inChannels + outChannels) outData[i - inChannels] = text;
    ++i;
  }
}

// Sizes after the eighth are ignored. At least one is required, because the tests pick a size
// modulo numFrameSizes.
ResampleCadenceParam::ResampleCadenceParam(AudioStreamDesc const& inDesc, AudioStreamDesc const& outDesc,
                                           std::initializer_list<unsigned> cadence)
    : in(inDesc), out(outDesc) {
  for (unsigned size : cadence)
    if (numFrameSizes < 8) frameSizes[numFrameSizes++] = size;
}

ResampleMultiTestParam::ResampleMultiTestParam(unsigned inRate, unsigned inBits, unsigned inChannels,
                                               unsigned inFrames, unsigned outRate, unsigned outBits,
                                               unsigned outChannels, std::initializer_list<unsigned> cadence)
    : ResampleCadenceParam(AudioStreamDesc(inRate, inBits, inChannels, inFrames, PcmAudioBuf::getProcEndian()),
                           AudioStreamDesc(outRate, outBits, outChannels, 0, PcmAudioBuf::getProcEndian()), cadence) {}

// The frame counts of 1 are not the piece sizes: the performance test sets the input's count from
// frameSizes before each call.
ResamplePerformanceParam::ResamplePerformanceParam(unsigned inRate, unsigned inBits, unsigned inChannels,
                                                   AudioEndianness inEndian, unsigned outRate, unsigned outBits,
                                                   unsigned outChannels, AudioEndianness outEndian,
                                                   std::initializer_list<unsigned> cadence)
    : ResampleCadenceParam(AudioStreamDesc(inRate, inBits, inChannels, 1, inEndian),
                           AudioStreamDesc(outRate, outBits, outChannels, 1, outEndian), cadence) {}

AudioMuxTestParam::AudioMuxTestParam(unsigned n, std::initializer_list<char const*> texts) : channels(n < 8 ? n : 8) {
  unsigned i = 0;
  for (char const* text : texts)
    if (i < channels) channelData[i++] = text;
}

unsigned AudioCopyTestParam::CopyDesc::bufferLength() const {
  unsigned sum = 0;
  for (unsigned b = 0; b < numBlocks; ++b) sum += blockLength[b];
  return sum;
}

AudioCopyTestParam::AudioCopyTestParam(std::initializer_list<unsigned> layout) {
  auto p = layout.begin(), end = layout.end();
  if (p == end) return;
  unsigned wanted = *p++;
  // numSources grows only as sources are begun, so a layout that ends early leaves fewer sources
  // than announced.
  for (; numSources < wanted && numSources < 8 && p != end; ++numSources) {
    CopyDesc& source = sources[numSources];
    unsigned blocks = *p++;
    // Lengths after the eighth are consumed without being stored, so that p still reaches the next
    // source's block count. The layout {2, 2, 7, 8, 3, 3, 11, 5} gives blocks 7, 8 and blocks 3,
    // 11, 5.
    for (unsigned b = 0; b < blocks && p != end; ++b, ++p)
      if (b < 8) source.blockLength[source.numBlocks++] = *p;
  }
}

// The frames of all sources laid end to end: 15 + 19 = 34 for that layout.
unsigned AudioCopyTestParam::bufferLength() const {
  unsigned sum = 0;
  for (unsigned s = 0; s < numSources; ++s) sum += sources[s].bufferLength();
  return sum;
}

// --- utilities ---

unsigned AudioValidate::nibble(char const* c) {
  if (*c >= '0' && *c <= '9') return static_cast<unsigned>(*c - '0');
  if (*c >= 'a' && *c <= 'f') return static_cast<unsigned>(*c - 'a' + 10);
  // 'A' is 65 and 65 - 55 = 10. The mask keeps the result within four bits for other characters
  // too: 'G' gives 16, which becomes 0.
  return static_cast<unsigned>(*c - 55) & 0xF;
}

void AudioValidate::copySamples(PcmAudioBuf& buf, char const* text) { setFrames(buf, writeValues(buf, text, -1)); }

void AudioValidate::copySamples(PcmAudioBuf& buf, char const* const* texts) {
  // The last channel's text decides the final frame count, so the texts of one row need equally
  // many values.
  for (unsigned c = 0; c < buf.getChannels(); ++c) setFrames(buf, writeValues(buf, texts[c], static_cast<int>(c)));
}

bool AudioValidate::compare(PcmAudioBuf& a, PcmAudioBuf& b) {
  size_t n = a.getNumSampleBytes();
  if (n != b.getNumSampleBytes()) return false;
  // A frame count can claim more bytes than are allocated; the comparison must not read beyond
  // either block.
  if (n > a.getNumAllocBytes() || n > b.getNumAllocBytes()) return false;
  return n == 0 || memcmp(a.getBuffer(), b.getBuffer(), n) == 0;
}

void AudioValidate::showBuffer(char const* name, PcmAudioBuf& buf) {
  if (name) {
    AudioStreamDesc::Description d;
    debugMsg("%s: %s\n", name, AudioStreamDesc(buf).render(d));
  }
  unsigned bytes = buf.bytesPerSample();
  size_t frame = buf.frameSize();
  size_t data = buf.getNumSampleBytes();
  if (data > buf.getNumAllocBytes()) data = buf.getNumAllocBytes();
  // A frame size of 0 would divide by zero, so such a buffer shows no frames.
  unsigned frames = frame ? static_cast<unsigned>(data / frame) : 0;
  unsigned shown = frames < dumpFrames ? frames : dumpFrames;
  // A frame this wide stands alone on its line.
  bool alone = buf.getChannels() * (2 * bytes + 1) >= 55;
  std::string line;
  char hex[3];
  // The bytes are printed in memory order, so a little-endian sample shows its lowest byte first.
  unsigned char const* p = buf.getBuffer();
  for (unsigned f = 0; f < shown; ++f) {
    for (unsigned c = 0; c < buf.getChannels(); ++c) {
      for (unsigned i = 0; i < bytes; ++i) {
        snprintf(hex, sizeof hex, "%02x", *p++);
        line += hex;
      }
      line += ' ';
    }
    // A line ends before the next sample could pass 110 characters. Mono 32-bit frames take 10
    // characters each, so 11 fit; eight channels of 24 bits need 8 * 7 = 56 and stand alone.
    if (alone || line.size() + 2 * bytes + 1 >= 110) {
      debugMsg("%s\n", line.c_str());
      line.clear();
    } else {
      line += ' ';
    }
  }
  debugMsg("%s\n", line.c_str());
  // A long buffer is cut short: its first frames show what went wrong.
  if (shown < frames) debugMsg("... %u more frames\n", frames - shown);
}

void AudioValidate::showFailure(PcmAudioBuf& src, PcmAudioBuf& dst, PcmAudioBuf& ref) {
  showBuffer("source", src);
  showBuffer("destination", dst);
  showBuffer("ref destination", ref);
  debugMsg("----------------------------------------------------------\n");
}

void AudioValidate::showFailure(AudioBufferArray& sources, PcmAudioBuf& dst, PcmAudioBuf& ref) {
  // Only the first source gets a heading; the null name makes the others follow it without one.
  for (unsigned i = 0; i < sources.size(); ++i) showBuffer(i == 0 ? "sources" : nullptr, sources[i]);
  showBuffer("destination", dst);
  showBuffer("ref destination", ref);
  debugMsg("----------------------------------------------------------\n");
}

// --- conversion tests ---

bool ResampleValidate::validate(AudioTestId id, ResampleTestParam const& row) {
  if (!id.selected()) return true;
  BufHolder src(PcmAudioBuf::create(row.in)), dst(PcmAudioBuf::create(row.out)), ref(PcmAudioBuf::create(row.out));
  copySamples(*src, row.inData);
  // This fills every channel of ref, including those the source lacks. For 2 channels into 8 the
  // mask ~0x3 then silences channels 2 to 7.
  copySamples(*ref, row.outData);
  // The output channels beyond the input's are expected silent.
  if (row.in.channels < row.out.channels) ref->mute(~lowChannels(row.in.channels));
  AudioResampler resampler(row.in, AudioOutStreamDesc(row.out));
  resampler.setErrorThreshhold(10000);
  setFrames(*dst, ref->getNumSamples());
  heading("resample", id, row.in, row.out);
  return convertPasses(resampler, *src, *dst, *ref, row.in.sampleRate != row.out.sampleRate);
}

bool ResampleValidate::validate(AudioTestId id, ResampleChanTestParam const& row, unsigned rate, unsigned bits,
                                AudioEndianness endian) {
  if (!id.selected()) return true;
  AudioStreamDesc in(rate, bits, row.inChannels, 0, endian), out(rate, bits, row.outChannels, 0, endian);
  BufHolder src(PcmAudioBuf::create(in)), dst(PcmAudioBuf::create(out)), ref(PcmAudioBuf::create(out));
  copySamples(*src, row.inData);
  copySamples(*ref, row.outData);
  AudioResampler resampler(in, AudioOutStreamDesc(out));
  resampler.setErrorThreshhold(10000);
  setFrames(*dst, ref->getNumSamples());
  heading("resample", id, in, out);
  // Source and output share one rate here, so the shortened passes run too.
  return convertPasses(resampler, *src, *dst, *ref, false);
}

bool ResampleValidate::validate(AudioTestId id, ResampleMultiTestParam row, bool verbose) {
  if (!id.selected()) return true;
  BufHolder input(PcmAudioBuf::create(row.in)), output(PcmAudioBuf::create(row.out));
  AudioGenerate generator(row.in, 4ull * row.in.sampleRate, 0, 20);
  AudioAnalyzer analyzer("validate", row.out, verbose ? 2 : 0);
  analyzer.setErrorCount(0);
  analyzer.setErrorMagnitude(0);
  AudioResampler resampler(row.in, AudioOutStreamDesc(row.out));
  // Restricts the input to as many channels as the output has: 8 into 2 gives the mask 0x3.
  if (row.in.channels != row.out.channels) resampler.setInputMask(lowChannels(row.out.channels));
  heading("resample multi", id, row.in, row.out);

  unsigned frame = 0;
  bool failed = false, stuck = false;
  // Both buffers start empty: the empty input causes the first fill, and the output's count is the
  // progress within the current video frame.
  setFrames(*output, 0);
  setFrames(*input, 0);
  while (!failed && !stuck) {
    if (input->getNumSamples() == 0) {
      setFrames(*input, row.in.numSamples);
      // The generator running dry is the normal end of the test; output short of a whole video
      // frame is then left unscanned.
      if (!generator.fill(*input)) break;
    }
    while (input->getNumSamples() > 0) {
      // Asks for what the video frame still lacks. With pieces of 2048 and sizes 1600 and 1602,
      // the first piece fills 1600 and leaves 448, so after the refill 1602 - 448 = 1154 are
      // wanted. The output is emptied whenever it is full, so the difference stays above zero.
      unsigned want = row.frameSizes[frame % row.numFrameSizes] - output->getNumSamples();
      input->preserve();
      unsigned got = resampler.appendProcess(*input, *output, want);
      // Without progress the input would stay as it is and the loop would not end.
      if (got == 0) {
        errorMsg("can't append\n");
        failed = stuck = true;
        break;
      }
      // got counts output frames, yet is taken off the input. That holds only at equal rates,
      // which every row of resampleMultiTestParams has.
      input->removeSamples(got);
      if (got < want) continue;
      // A whole video frame of output: no glitch may show at its edges.
      if (analyzer.scan(*output) != 0 && frame != 0) failed = true;
      // The first video frame is scanned as well, but what is found there does not fail the test.
      setFrames(*output, 0);
      ++frame;
    }
  }
  return finish(!failed);
}

bool ResampleValidate::validate(AudioTestId id, ResamplePerformanceParam row) {
  if (!id.selected()) return true;
  BufHolder input(PcmAudioBuf::create(row.in)), output(PcmAudioBuf::create(row.out));
  AudioResampler resampler(row.in, AudioOutStreamDesc(row.out));
  if (row.in.channels != row.out.channels) resampler.setInputMask(lowChannels(row.out.channels));
  AudioStreamDesc::Description a, b;
  debugMsgBlock("%d.%d: resample performance %s==>%s\n", id.major, id.minor, row.in.render(a), row.out.render(b));

  Clock clock(true);
  for (unsigned r = 0; r < 100; ++r) {
    unsigned size = row.frameSizes[r % row.numFrameSizes], held = output->getNumSamples();
    // held is what the output contains after the call before; the test for size > held keeps the
    // unsigned difference from wrapping.
    setFrames(*input, size > held ? size - held : 0);
    input->setAll(0);
    input->preserve();
    if (!resampler.process(*input, *output)) return finish(false);
  }
  // The loop makes exactly the 100 calls that showTiming() divides by. Preparing the input is
  // inside the measured time.
  showTiming(clock.check(Clock::Microseconds));
  return true;
}

void ResampleValidate::showTiming(long long t) {
  // Integer division drops the rest: 12345 microseconds print as 12.345ms and 123 per call, so
  // 0.123ms/frame.
  long long p = t / 100;
  debugMsgBlock("%d.%03dms for %d frames ==> %d.%03dms/frame\n", static_cast<int>(t / 1000),
                static_cast<int>(t % 1000), 100, static_cast<int>(p / 1000), static_cast<int>(p % 1000));
}

bool ResampleValidate::validateGenerate(AudioTestId id, AudioStreamDesc& in, AudioStreamDesc& out) {
  if (!id.selected()) return true;
  BufHolder src(PcmAudioBuf::create(in)), dst(PcmAudioBuf::create(out)), ref(PcmAudioBuf::create(out));
  AudioStreamDesc::Description a, b;
  debugMsgBlock("%d.%d: generate & compare %s & %s ", id.major, id.minor, in.render(a), out.render(b));
  AudioGenerate fromIn(in, ~0ull, 0, 20), fromOut(out, ~0ull, 0, 20);
  // Each channel gets its own frequency value, 250, 500, 750 and so on, so that exchanged channels
  // show up as a difference. The limit of 32 keeps the shift within the mask.
  for (unsigned c = 0; c < in.channels && c < 32; ++c) {
    fromIn.setFreq(1u << c, 250 * (c + 1));
    fromOut.setFreq(1u << c, 250 * (c + 1));
  }
  setFrames(*src, fromIn.getSignalLength(0));
  fromIn.fill(*src);
  src->preserve();
  AudioResampler resampler(in, AudioOutStreamDesc(out));
  resampler.process(*src, *dst);   // a failed conversion shows as a difference
  // The reference is the same signal generated directly in the output format, so the converted
  // source has to match it byte for byte.
  setFrames(*ref, fromOut.getSignalLength(0));
  fromOut.fill(*ref);
  if (compare(*dst, *ref)) return finish(true);
  debugMsgBlock("failed\n");
  showFailure(*src, *dst, *ref);
  return false;
}
