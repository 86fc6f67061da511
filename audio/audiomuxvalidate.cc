// The audio self-test: the channel-copy tests (multiplex, demultiplex, block
// copy) and the driver that runs the families in order and numbers them.
#include <cstring>

#include "audio/audioresampler.h"
#include "audio/audiovalidate.h"
#include "foundation/autorefptr.h"
#include "foundation/messages.h"

namespace {

// Holds a created buffer and releases it at the end of the scope, so the early returns in the
// tests need no clean-up.
typedef AutoReleasePtr<PcmAudioBuf> BufHolder;

void setMuxFrames(PcmAudioBuf& buf, unsigned frames) {
  buf.setNumSamples(frames, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc);
}

// The first three families combine these rates and orders with 16, 24 and 32 bits, which makes 3 *
// 3 * 2 = 18 formats for each channel count.
unsigned const testRates[] = {32000, 44100, 48000};
AudioEndianness const testOrders[] = {AudioLsbFirst, AudioMsbFirst};

}  // namespace

// Joins several narrow buffers into one wide buffer and compares it with a reference filled
// directly from the row. For 8 channels made from pairs, n is 4 and part 2 starts at entry 4 of
// the row's channel data. A test that is not selected counts as passed.
bool AudioMuxValidate::validateMux(AudioTestId id, AudioMuxTestParam const& row, unsigned rate, unsigned bits,
                                   unsigned channels, AudioEndianness endian) {
  if (!id.selected()) return true;
  AudioStreamDesc narrow(rate, bits, channels, 0, endian), wide(rate, bits, row.channels, 0, endian);
  AudioStreamDesc::Description a, b;
  debugMsgBlock("%d.%d: mux %s==>%s ", id.major, id.minor, narrow.render(a), wide.render(b));
  unsigned n = row.channels / channels;
  AudioBufferArray parts(narrow, n);
  for (unsigned i = 0; i < n; ++i) copySamples(parts[i], row.channelData + i * channels);
  BufHolder dst(PcmAudioBuf::create(wide)), ref(PcmAudioBuf::create(wide));
  copySamples(*ref, row.channelData);
  setMuxFrames(*dst, ref->getNumSamples());
  bool ok = true;
  // Part i goes to the target channels from channels * i on, the same step by which its data was
  // picked above. A result of 0 means nothing was copied and ends the loop as a failure.
  for (unsigned i = 0; i < n && ok; ++i) ok = dst->appendFrom(parts[i], 0xFFFFFFFFu, channels * i, 0) != 0;
  if (ok && compare(*dst, *ref)) {
    debugMsgBlock("ok\n");
    return true;
  }
  debugMsgBlock("failed\n");
  showFailure(parts, *dst, *ref);
  return false;
}

// The reverse of validateMux: each group of neighbouring channels is taken out of one wide buffer
// and compared with a reference built from the same entries of the row. The first group that
// differs ends the test.
bool AudioMuxValidate::validateDemux(AudioTestId id, AudioMuxTestParam const& row, unsigned rate, unsigned bits,
                                     unsigned channels, AudioEndianness endian) {
  if (!id.selected()) return true;
  AudioStreamDesc narrow(rate, bits, channels, 0, endian), wide(rate, bits, row.channels, 0, endian);
  AudioStreamDesc::Description a, b;
  // This line carries no number, though the test has one.
  debugMsgBlock("demux %s==>%s ", wide.render(a), narrow.render(b));
  unsigned n = row.channels / channels;
  AudioBufferArray outs(narrow, n), refs(narrow, n);
  for (unsigned i = 0; i < n; ++i) {
    copySamples(refs[i], row.channelData + i * channels);
    setMuxFrames(outs[i], refs[i].getNumSamples());
  }
  BufHolder src(PcmAudioBuf::create(wide));
  copySamples(*src, row.channelData);
  // One bit per source channel, with the lowest group first. Taking pairs out of 8 channels, the
  // mask runs through 0x3, 0xC, 0x30 and 0xC0, in step with the references.
  AudioChannelMask mask = channels >= 32 ? ~0u : (1u << channels) - 1;
  for (unsigned i = 0; i < n; ++i, mask <<= channels) {
    if (outs[i].appendFrom(*src, mask, 0, 0) != 0 && compare(outs[i], refs[i])) continue;
    debugMsgBlock("failed\n(mask=0x%x) ", mask);
    showFailure(*src, outs[i], refs[i]);
    return false;
  }
  debugMsgBlock("ok\n");
  return true;
}

// Writes the pattern of source s into a 16-bit buffer; one of another sample size is left as it
// is. With whole set, the pattern starts behind those of the earlier sources, as in the joined
// sequence; otherwise it starts at frame 0.
void AudioMuxValidate::initBuffer(PcmAudioBuf& buf, unsigned s, AudioCopyTestParam const& row, bool whole) {
  if (buf.bytesPerSample() != 2) return;
  unsigned frame = 0;
  if (whole)
    for (unsigned earlier = 0; earlier < s; ++earlier) frame += row.sources[earlier].bufferLength();
  unsigned channels = buf.getChannels();
  // Frames that fit the allocated memory. The loop below stops there, so a row longer than the
  // buffer is cut short rather than written past its end.
  size_t room = buf.frameSize() ? buf.getNumAllocBytes() / buf.frameSize() : 0;
  AudioCopyTestParam::CopyDesc const& source = row.sources[s];
  for (unsigned b = 0; b < source.numBlocks; ++b) {
    for (unsigned f = 0; f < source.blockLength[b] && frame < room; ++f, ++frame) {
      for (unsigned c = 0; c < channels; ++c) {
        // The value names its source, block, frame and channel.
        uint16_t v = static_cast<uint16_t>(((s + 1) << 12) | ((b + 1) << 8) | ((f + 1) << 4) | (c + 1));
        memcpy(buf.getBuffer() + (static_cast<size_t>(frame) * channels + c) * 2, &v, 2);
      }
    }
  }
}

// Fills every source with its own pattern, converted from 16 bits in the processor's byte order to
// the format under test. At least one source is required, and all must share the format of the
// first, since one resampler serves them all.
bool AudioMuxValidate::assembleSources(AudioBufferArray& sources, AudioCopyTestParam const& row) {
  PcmAudioBuf& first = sources[0];
  // Allocated for the frames of all sources together, so each single source fits when the frame
  // count is set to its length.
  BufHolder pattern(PcmAudioBuf::create(first.getSampleRate(), 16, first.getChannels(), row.bufferLength(),
                                        PcmAudioBuf::getProcEndian()));
  AudioResampler resampler{AudioStreamDesc(*pattern), AudioOutStreamDesc(first)};
  for (unsigned s = 0; s < row.numSources && s < sources.size(); ++s) {
    setMuxFrames(*pattern, row.sources[s].bufferLength());
    initBuffer(*pattern, s, row, false);
    pattern->preserve();
    if (!resampler.process(*pattern, sources[s])) {
      errorMsg("can't construct source buffer for copy test\n");
      return false;
    }
  }
  return true;
}

// Copies the sources block by block into one buffer and compares it with the joined pattern. Both
// sides start from the same values and go through the same kind of conversion, so a difference
// points to the copying.
bool AudioMuxValidate::validateCopy(AudioTestId id, AudioCopyTestParam const& row, unsigned rate, unsigned bits,
                                    unsigned channels, AudioEndianness endian) {
  if (!id.selected()) return true;
  AudioStreamDesc format(rate, bits, channels, 0, endian);
  AudioStreamDesc::Description d;
  debugMsgBlock("%d.%d: copy %s blocks ", id.major, id.minor, format.render(d));
  AudioBufferArray sources(format, row.numSources);
  BufHolder dst(PcmAudioBuf::create(format)), ref(PcmAudioBuf::create(format));
  unsigned total = row.bufferLength();
  setMuxFrames(*dst, total);
  setMuxFrames(*ref, total);

  // The expected sequence: every source's pattern in turn, in the format.
  BufHolder expected(PcmAudioBuf::create(rate, 16, channels, total, PcmAudioBuf::getProcEndian()));
  for (unsigned s = 0; s < row.numSources; ++s) initBuffer(*expected, s, row, true);
  AudioResampler resampler{AudioStreamDesc(*expected), AudioOutStreamDesc(format)};
  expected->preserve();
  if (!resampler.process(*expected, *ref)) {
    errorMsg("can't construct copy buffer\n");
    return false;
  }
  if (!assembleSources(sources, row)) return false;

  // The target was sized for the whole sequence above; it now starts empty so that the blocks are
  // appended from its first frame.
  setMuxFrames(*dst, 0);
  bool ok = true;
  for (unsigned s = 0; s < row.numSources && ok; ++s) {
    for (unsigned b = 0; b < row.sources[s].numBlocks && ok; ++b) {
      unsigned length = row.sources[s].blockLength[b];
      // A block is always read from the head of its source, so it has to be removed before the
      // next one is copied. With blocks of 3 and 5 frames, the second append would otherwise begin
      // again at frame 0 instead of frame 3. Removal happens only after a complete append.
      ok = dst->appendFrom(sources[s], length) == length && sources[s].removeSamples(length) == length;
      if (!ok) errorMsg("can't copy\n");
    }
  }
  if (ok && compare(*dst, *ref)) {
    debugMsgBlock("ok\n");
    return true;
  }
  debugMsgBlock("failed\n");
  // The copy loop has used up the sources, so they are built again before they are shown.
  if (assembleSources(sources, row)) showFailure(sources, *dst, *ref);
  return false;
}

// Each bit of flags turns on one family, and they run in the order written here, not in the order
// of the bits. A failure is remembered while the remaining tests still run; with no known bit set
// the result is true.
bool PcmAudioBuf::validate(unsigned flags, unsigned major, unsigned minor) {
  bool pass = true;
  AudioTestId id(major, minor);
  // The test has already run with the current number when this is called. The number rises whether
  // it passed, failed or was not selected, so a test keeps its number whichever others are
  // selected.
  auto count = [&](bool ok) {
    if (!ok) pass = false;
    ++id.minor;
  };

  if (flags & 0x2) {
    for (AudioMuxTestParam const& row : audioMuxTestParams) {
      for (unsigned rate : testRates)
        for (unsigned bits = 16; bits <= 32; bits += 8)
          for (unsigned channels = 1; channels <= row.channels; channels *= 2)
            for (AudioEndianness order : testOrders) {
              // Both directions run for each format with a number of their own. A row of 8
              // channels is tried with 1, 2, 4 and 8, so it takes 18 * 4 * 2 = 144 numbers.
              count(AudioMuxValidate::validateMux(id, row, rate, bits, channels, order));
              count(AudioMuxValidate::validateDemux(id, row, rate, bits, channels, order));
            }
      id++;
    }
  }

  if (flags & 0x4) {
    for (AudioCopyTestParam const& row : audioCopyTestParams) {
      for (unsigned rate : testRates)
        for (unsigned bits = 16; bits <= 32; bits += 8)
          for (unsigned channels = 1; channels <= 8; channels *= 2)
            for (AudioEndianness order : testOrders)
              count(AudioMuxValidate::validateCopy(id, row, rate, bits, channels, order));
      id++;
    }
  }

  if (flags & 0x8) {
    for (ResampleChanTestParam const& row : resampleChanTestParams) {
      for (unsigned rate : testRates)
        for (unsigned bits = 16; bits <= 32; bits += 8)
          for (unsigned k = 1; k <= row.inChannels; k *= 2)
            for (AudioEndianness order : testOrders) {
              count(ResampleValidate::validate(id, row, rate, bits, order));
              count(ResampleValidate::validate(id, row, rate, bits, order));
            }
      id++;
    }
  }

  if (flags & 0x1) {
    for (ResampleTestParam const& row : resampleTestParams) {
      // The row runs first as it stands, then once for each variant. A row with equal rates,
      // channels, depths and byte orders on both sides, say 48000 Hz, 16-bit stereo, gives 1 + 2 +
      // 3 + 2 + 3 = 11 tests.
      count(ResampleValidate::validate(id, row));
      // Variants on copies of the row: other rates, channel counts, depths
      // and byte orders where the row keeps them equal.
      if (row.in.sampleRate == row.out.sampleRate)
        for (unsigned rate : testRates) {
          // The row's own rate has been tested already. A skipped variant takes no number, so the
          // numbering within a row depends on its values.
          if (rate == row.in.sampleRate) continue;
          ResampleTestParam copy(row);
          copy.in.sampleRate = copy.out.sampleRate = rate;
          count(ResampleValidate::validate(id, copy));
        }
      if (row.in.channels == row.out.channels)
        for (unsigned channels : {1u, 2u, 4u, 8u}) {
          if (channels == row.in.channels) continue;
          ResampleTestParam copy(row);
          copy.in.channels = copy.out.channels = channels;
          count(ResampleValidate::validate(id, copy));
        }
      if (row.in.bitsPerSample == row.out.bitsPerSample)
        for (unsigned bits : {8u, 16u, 32u}) {
          if (bits == row.in.bitsPerSample) continue;
          ResampleTestParam copy(row);
          copy.in.bitsPerSample = copy.out.bitsPerSample = bits;
          count(ResampleValidate::validate(id, copy));
        }
      if (row.in.endian == row.out.endian) {
        AudioEndianness other = row.in.endian == AudioMsbFirst ? AudioLsbFirst : AudioMsbFirst;
        // Together with the row itself these three pairs cover all four combinations of input and
        // output byte order.
        AudioEndianness const pairs[3][2] = {{other, other}, {AudioMsbFirst, AudioLsbFirst},
                                             {AudioLsbFirst, AudioMsbFirst}};
        for (auto const& pair : pairs) {
          ResampleTestParam copy(row);
          copy.in.endian = pair[0];
          copy.out.endian = pair[1];
          count(ResampleValidate::validate(id, copy));
        }
      }
      id++;
    }
  }

  if (flags & 0x10) {
    AudioEndianness const L = AudioLsbFirst, M = AudioMsbFirst;
    AudioEndianness const pairs[4][2] = {{L, L}, {M, L}, {L, M}, {M, M}};
    for (ResampleMultiTestParam const& row : resampleMultiTestParams) {
      for (auto const& pair : pairs) {
        ResampleMultiTestParam copy(row);
        copy.in.endian = pair[0];
        copy.out.endian = pair[1];
        // count is not used here because a failed test runs a second time. The result of that
        // repeat is ignored, and the number rises once for both runs.
        if (!ResampleValidate::validate(id, copy, false)) {
          pass = false;
          // Once more at once, showing what the analyzer sees.
          ResampleValidate::validate(id, copy, true);
        }
        ++id.minor;
      }
      id++;
    }
  }

  if (flags & 0x20) {
    // Generated tones are compared for the record only: they do not decide.
    for (unsigned channels = 1; channels <= 8; channels *= 2) {
      // Here the id moves on before the tests of a channel count, not after them as in the
      // families above. The six depth pairs from 16 to 8 up to 32 to 8, at three rates and in four
      // byte orders, give 72 tests each.
      id++;
      for (unsigned rate : testRates)
        for (unsigned sourceBits = 16; sourceBits <= 32; sourceBits += 8)
          for (unsigned targetBits = sourceBits - 8; targetBits >= 8; targetBits -= 8) {
            AudioEndianness const L = AudioLsbFirst, M = AudioMsbFirst;
            AudioEndianness const orders[4][2] = {{L, L}, {L, M}, {M, M}, {M, L}};
            for (auto const& pair : orders) {
              AudioStreamDesc in(rate, sourceBits, channels, 1024, pair[0]);
              AudioStreamDesc out(rate, targetBits, channels, 1024, pair[1]);
              ResampleValidate::validateGenerate(id, in, out);
              ++id.minor;
            }
          }
    }
  }

  if (flags & 0x40) {
    for (ResamplePerformanceParam const& row : resamplePerformanceParam) {
      id++;
      if (!ResampleValidate::validate(id, row)) pass = false;
    }
  }
  return pass;
}
