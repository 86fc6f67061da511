// The AES3 media object: the clip parameters (directly and through the
// registered writer description), the memory writer with its one track and
// one clip, silence, the lookup that places nothing, and the refusal of
// files.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ancillary/aesmediafile.h"
#include "bufferio/fsfileio.h"
#include "copier/formatlinks.h"
#include "copier/formatanchors.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediarecords.h"
#include "rawmovie_testutil.h"
#include "vxtest.h"

namespace aes_test {

// The format's memory writer, with its track, clip and lookup.
struct Writer : rawmovie_testutil::MemoryWriter<AesMediaObj> {
  Writer() : MemoryWriter(fileTypeAes) {}
  // Each accessor dereferences what the one before returns, so the tests assert ok() before they
  // use any of them.
  AesMediaTrackDesc& track() const { return *get()->getAesTrack(); }
  AesMediaClipDesc& clip() const { return track().getAesClip(); }
  AesFixedMediaLookup& lookup() const { return *clip().getNativeLookup(); }
};

using vxtest::subsystemOf;

using vxtest::textOf;

// A warning of the "AES" subsystem with that code and text.
void expectWarning(OpResult& r, int code, std::string const& text, std::string const& what) {
  EXPECT_EQ(r.getType(), OpResult::WarningType) << what;
  EXPECT_EQ(r.getCode(), code) << what;
  EXPECT_EQ(subsystemOf(r), "AES") << what;
  EXPECT_EQ(textOf(r), text) << what;
  // Discarded last, once all its fields have been read; several tests pass the same result on to
  // their next call.
  r.discard();
}

// Eight channels of 32-bit words at 48 kHz.
MediaClipParam aesParam(unsigned channels = 8) {
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void. With the default 8 channels a sample is 8 * 4 = 32 bytes.
  MediaClipParam p;
  EXPECT_TRUE(AesMediaClipDesc::initAudio(p, encodingAes3, videoRate2997, 48000, 32, channels));
  return p;
}

// Each row is run twice, directly and through the registered description, and both ways must leave
// the same values behind.
TEST(AesClipParam, InitAudio) {
  // The sample size is channels * bits / 8 and the bit rate is sample rate * channels * bits. For
  // the first row that is 8 * 32 / 8 = 32 bytes and 48,000 * 8 * 32 = 12,288,000. With 2^26
  // channels the size, 2^28, still fits in 32 bits while the bit rate does not.
  struct Case {
    char const* name;
    unsigned sampleRate, bits, channels;
    // The expected answer of both initAudio and a later checkParam. The values below are checked
    // for refused rows too, since the parameters are filled in even when the answer is false.
    bool ok;
    // What the parameters then hold.
    unsigned sampleSize, paramChannels, maxBits, paramRate, bitrate;
  } const cases[] = {
      {"8 channels of 32 bits at 48 kHz", 48000, 32, 8, true, 32, 8, 32, 48000, 12288000},
      {"2 channels", 48000, 32, 2, true, 8, 2, 32, 48000, 3072000},
      {"24 bits", 48000, 24, 8, false, 24, 8, 24, 48000, 9216000},
      {"44.1 kHz", 44100, 32, 8, false, 32, 8, 32, 44100, 11289600},
      {"96 kHz", 96000, 32, 8, false, 32, 8, 32, 96000, 24576000},
      {"0 bits: 16 by default", 48000, 0, 8, false, 0, 8, 16, 48000, 0},
      // The defaults name 2 channels; the size comes from the arguments.
      {"0 channels", 48000, 32, 0, true, 0, 2, 32, 48000, 0},
      // 48 kHz by default; the bit rate comes from the argument.
      {"0 sample rate", 0, 32, 8, true, 32, 8, 32, 48000, 0},
      // Sizes past 32 bits are held at 2^32 - 1, not wrapped.
      {"2^30 channels", 48000, 32, 1u << 30, true, 0xFFFFFFFFu, 1u << 30, 32, 48000, 0xFFFFFFFFu},
      {"2^26 channels", 48000, 32, 1u << 26, true, 1u << 28, 1u << 26, 32, 48000, 0xFFFFFFFFu},
  };
  for (Case const& c : cases) {
    // Once directly, once through the writer description of "aes".
    for (bool registered : {false, true}) {
      std::string what = std::string(c.name) + (registered ? " (registered)" : "");
      MediaClipParam p;
      // Leftovers from an earlier use: the zero width, height, base offset and sample count
      // expected below show that initAudio clears them.
      p.width = 720;
      p.height = 486;
      p.offsetSummary.set(100, 16, 3);
      // PCM is passed on purpose, so that finding AES3 afterwards proves the argument had no
      // influence.
      bool ok = registered ? p.initAudio(fileTypeAes, encodingPcm, videoRate25, c.sampleRate, c.bits, c.channels)
                           : AesMediaClipDesc::initAudio(p, encodingPcm, videoRate25, c.sampleRate, c.bits,
                                                         c.channels);
      EXPECT_EQ(ok, c.ok) << what;
      // Run on what initAudio left behind, so the two functions must agree on each row.
      EXPECT_EQ(AesMediaClipDesc::checkParam(p), c.ok) << what;
      EXPECT_EQ(p.offsetSummary.sampleSize, c.sampleSize) << what;
      EXPECT_EQ(p.offsetSummary.baseOffset, 0u) << what;
      EXPECT_EQ(p.offsetSummary.numSamples, 0u) << what;
      EXPECT_EQ(p.channels, c.paramChannels) << what;
      EXPECT_EQ(p.maxBitsPerSample, c.maxBits) << what;
      // No separate column is needed: bitsPerUnit is expected to equal the maximum, including the
      // 16 that stands in for 0 bits.
      EXPECT_EQ(p.bitsPerUnit, c.maxBits) << what;
      EXPECT_EQ(p.sampleRate, c.paramRate) << what;
      EXPECT_EQ(p.ticksPerSample, 1u) << what;
      EXPECT_EQ(p.bitrate, c.bitrate) << what;
      // The encoding argument is not used.
      EXPECT_EQ(p.encoding, encodingAes3) << what;
      EXPECT_EQ(p.dataType, dataTypeAudio) << what;
      EXPECT_EQ(p.endian, endianLittle) << what;
      // Unlike the encoding, the video rate is taken from the argument.
      EXPECT_EQ(p.videoRate, videoRate25) << what;
      EXPECT_EQ(p.width, 0u) << what;
      EXPECT_EQ(p.height, 0u) << what;
    }
  }

  // No video: false, the parameters untouched.
  for (bool registered : {false, true}) {
    // A fresh object for each way, so the unknown type and encoding and the zero rate are its
    // starting values and any write to them would show.
    MediaClipParam v;
    EXPECT_FALSE(registered ? v.initVideo(fileTypeAes, encodingAes3, videoRate25)
                            : AesMediaClipDesc::initVideo(v, encodingAes3, videoRate25));
    EXPECT_EQ(v.dataType, dataTypeUnknown);
    EXPECT_EQ(v.encoding, encodingUnknown);
    EXPECT_EQ(v.sampleRate, 0u);
  }
}

// Apart from one row, a case changes at most one field of accepted parameters, so a refusal points
// at that field. The exception, 96000/2, shows that the rate and the ticks are judged separately:
// their quotient is 48,000 and it is still refused.
TEST(AesClipParam, CheckParam) {
  struct Case {
    char const* name;
    // The lambdas capture nothing, which lets them convert to a plain function pointer.
    void (*change)(MediaClipParam&);
    bool ok;
  } const cases[] = {
      {"as made", [](MediaClipParam&) {}, true},
      {"one channel", [](MediaClipParam& p) { p.channels = 1; }, true},
      {"no channels", [](MediaClipParam& p) { p.channels = 0; }, false},
      {"video", [](MediaClipParam& p) { p.dataType = dataTypeVideo; }, false},
      {"no data type", [](MediaClipParam& p) { p.dataType = dataTypeUnknown; }, false},
      {"pcm", [](MediaClipParam& p) { p.encoding = encodingPcm; }, false},
      {"24 bits", [](MediaClipParam& p) { p.maxBitsPerSample = 24; }, false},
      {"big-endian", [](MediaClipParam& p) { p.endian = endianBig; }, false},
      {"48,001 Hz", [](MediaClipParam& p) { p.sampleRate = 48001; }, false},
      {"two ticks a sample", [](MediaClipParam& p) { p.ticksPerSample = 2; }, false},
      {"96000/2", [](MediaClipParam& p) { p.sampleRate = 96000; p.ticksPerSample = 2; }, false},
      // Only the maximum is judged.
      {"24 bits per unit", [](MediaClipParam& p) { p.bitsPerUnit = 24; }, true},
  };
  for (Case const& c : cases) {
    // Made anew for each row so that changes do not pile up.
    MediaClipParam p = aesParam();
    c.change(p);
    EXPECT_EQ(AesMediaClipDesc::checkParam(p), c.ok) << c.name;
  }
}

// Opening a file must fail the same way whether or not the path exists and whether it is for
// reading or writing: a null object and an internalError warning with empty text.
TEST(AesMediaObj, NoFiles) {
  vxtest::TempDir dir;
  // Known contents of 64 zero bytes, compared again at the end to show that neither the reader nor
  // the writer changed them.
  std::string existing = dir.file("audio.aes", std::string(64, '\0'));
  // Only the name is formed here; the file must still be absent after the writer was asked to make
  // it.
  std::string fresh = dir / "new.aes";

  struct Case {
    char const* name;
    // Chooses the call: openReader on a file object, or openFileWriter on the path.
    bool reader;
    std::string path;
  } const cases[] = {
      {"reader of a file", true, existing},
      {"reader of a missing file", true, dir / "none.aes"},
      {"file writer of a new path", false, fresh},
      {"file writer of an existing file", false, existing},
  };
  for (Case const& c : cases) {
    OpResult r;
    MediaObj* obj;
    if (c.reader) {
      AutoRefPtr<BasicFileIO> file(new FsFileIO("test", c.path.c_str(), BasicIOTypes::ro));
      obj = AesMediaObj::openReader(file, r);
    } else {
      obj = AesMediaObj::openFileWriter(c.path.c_str(), r, containmentEmbedded, fileTypeAes, true,
                                        BasicIOTypes::smStripe, nullptr);
    }
    EXPECT_EQ(obj, nullptr) << c.name;
    expectWarning(r, MediaCoreOpSubsystem::internalError, "", c.name);
  }
  OpResult r;
  // A null file reference gets the same warning as a real file.
  EXPECT_EQ(AesMediaObj::openReader(AutoRefPtr<BasicFileIO>(), r), nullptr);
  expectWarning(r, MediaCoreOpSubsystem::internalError, "", "reader without a file");
  // Checked after all the attempts, so one look covers every case above.
  EXPECT_FALSE(vxtest::fileExists(fresh)) << "no file is made";
  EXPECT_EQ(vxtest::readFile(existing), std::string(64, '\0')) << "no file is touched";

  // The framework, asked for an AES reading, has no movie to give.
  MediaObj* obj = MediaObj::openReader(existing.c_str(), MediaObj::readOnlyMode, r, fileTypeAes);
  EXPECT_EQ(obj, nullptr);
  // Only the failure is asserted for this route, not its code or text.
  EXPECT_FALSE(r.success());
  r.discard();
}

// The steps build on each other: the writer is examined as made, then its track is claimed, then
// its clip, and last the lookup is exercised. The counts checked early depend on nothing having
// been claimed yet.
TEST(AesMediaObj, MemoryWriter) {
  // The memory writer leaves the caller's result as it was.
  OpResult kept(OpResult::WarningType, MediaCoreOpSubsystem::notImplemented, aesOpSubsystem,
                OpCodeLocation("aes_test", "MemoryWriter", __LINE__), "kept");
  MediaObj* made = AesMediaObj::openMemWriter(fileTypeAes, kept);
  ASSERT_NE(made, nullptr);
  expectWarning(kept, MediaCoreOpSubsystem::notImplemented, "kept", "openMemWriter");
  made->release();
  made->release();

  Writer w;
  ASSERT_TRUE(w.ok());
  // Held by reference, so the checks read the writer's own description and not a copy.
  MediaMovieDesc const& d = w->getDesc();
  EXPECT_EQ(d.fileType, fileTypeData) << "described as data";
  EXPECT_EQ(d.timeScale, 2997u);
  EXPECT_TRUE(d.writable);
  EXPECT_EQ(d.encoding, encodingData);
  EXPECT_EQ(d.standard, videoRate2997);
  // The object still reports its own type although its description says data.
  EXPECT_EQ(w->getType(), fileTypeAes);
  EXPECT_TRUE(w->mediaInHeader());
  EXPECT_TRUE(w->mediaIoAllowed());
  // The count tells what has been claimed, not what exists: it is 0 while getTrack already returns
  // the one track, whatever index is given.
  EXPECT_EQ(w->getNumTracks(), 0u);
  EXPECT_EQ(w->getTrack(0u), &w.track());
  EXPECT_EQ(w->getTrack(4u), &w.track());

  // The track and clip as made: audio, the clip not yet claimed.
  EXPECT_EQ(w.track().getType(), dataTypeAudio);
  // The clip follows the same pattern: counted as 0, yet returned for index 3.
  EXPECT_EQ(w.track().getNumClips(), 0u);
  EXPECT_EQ(w.track().getClip(3), &w.clip());
  EXPECT_EQ(w.track().indexOf(), 0u);
  EXPECT_EQ(w.track().getObj(), w.get());
  EXPECT_FALSE(w.clip().created());
  EXPECT_EQ(w.clip().getContainer(), containmentEmbedded);
  EXPECT_EQ(w.clip().getEncoding(), encodingAes3);
  EXPECT_EQ(w.clip().getEndian(), endianLittle);
  EXPECT_EQ(w.clip().getNumEdits(), 1u);
  // Index 5 is past the single edit and still gives that edit.
  EXPECT_EQ(w.clip().getEdit(5), w.clip().getEdit(0u));
  EXPECT_EQ(w.clip().indexOf(), 0u);
  EXPECT_EQ(w.clip().getLength(), 0u);
  EXPECT_EQ(w.clip().getLookup(), &w.lookup());

  struct Types {
    MediaDataType type;
    std::vector<MediaFileType> expected;
  } const types[] = {
      {dataTypeAudio, {fileTypeAes}},
      {dataTypeUnknown, {fileTypeAes}},
      {dataTypeVideo, {}},
  };
  for (Types const& t : types) {
    // The list starts with an unrelated entry, so the comparison also shows that old contents are
    // replaced; for video it must come back empty.
    std::vector<MediaFileType> list{fileTypeWav};
    w->getAllowedFileTypes(t.type, list);
    EXPECT_EQ(list, t.expected) << t.type;
  }

  // The track: once, for audio only.
  OpResult r;
  // Valid in everything but the data type, so the refusal can only come from that.
  MediaClipParam video = aesParam();
  video.dataType = dataTypeVideo;
  EXPECT_EQ(w->createTrack(video, r), nullptr);
  expectWarning(r, MediaCoreOpSubsystem::internalError, "unable to create track", "video track");
  MediaClipParam p = aesParam();
  ASSERT_EQ(w->createTrack(p, r), &w.track()) << "a refused data type does not use the track up";
  EXPECT_TRUE(r.success());
  // Creating the track turns both counts from 0 to 1, before any clip has been created.
  EXPECT_EQ(w->getNumTracks(), 1u);
  EXPECT_EQ(w.track().getNumClips(), 1u);
  EXPECT_EQ(w->createTrack(p, r), nullptr);
  expectWarning(r, MediaCoreOpSubsystem::internalError, "unable to create track", "second track");

  // The clip takes the parameters: a sample of 8 words, at least a second
  // of samples at a time.
  ASSERT_EQ(w.track().createClip(p, r), &w.clip());
  EXPECT_TRUE(r.success());
  EXPECT_TRUE(w.clip().created());
  EXPECT_EQ(w.clip().getChannels(), 8u);
  EXPECT_EQ(w.clip().getSampleRate(), 48000u);
  EXPECT_EQ(w.clip().getTicksPerSample(), 1u);
  EXPECT_EQ(w.clip().getMaxBitsPerSample(), 32u);
  // 8 channels * 32 bits * 48,000 samples.
  EXPECT_EQ(w.clip().getBitrate(), 12288000u);
  EXPECT_EQ(w.clip().getMinSamples(), 48000u);
  EXPECT_EQ(w.lookup().getSummary().sampleSize, 32u);
  EXPECT_EQ(w.lookup().getSummary().numSamples, 0u);
  EXPECT_EQ(w.lookup().getFixedSize(), 0u);
  EXPECT_EQ(w.lookup().getBaseOffset(), 0u);
  EXPECT_EQ(w.lookup().getClip(), &w.clip());

  // The lookup places and records nothing, and says so with an OK result.
  MediaSampleDesc sd;
  for (long long n : {0LL, 1LL, 48000LL}) {
    // A new result for each pass, so success cannot be left over from the call before.
    r = OpResult();
    EXPECT_FALSE(w.lookup().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), sd, r)) << n;
    EXPECT_TRUE(r.success()) << n;
  }
  // An arbitrary starting value: finding 7 again shows that addSamples did not write to the count.
  unsigned long long count = 7;
  r = OpResult();
  // Calling through a const reference makes the compiler confirm that addSamples can be called on
  // a const lookup.
  AesFixedMediaLookup const& constLookup = w.lookup();
  EXPECT_FALSE(constLookup.addSamples(MediaRecordReq(0, 1, SampleInfo(codingI, 0, 32)), sd, count, r));
  EXPECT_TRUE(r.success());
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(w.lookup().getSummary().numSamples, 0u);
  EXPECT_TRUE(w.lookup().update(MediaOffsetSummary(16, 4, 5, 0, false)).success());
  EXPECT_EQ(w.lookup().getSummary().sampleSize, 16u) << "the summary is kept";
  EXPECT_EQ(w.lookup().getSummary().numSamples, 5u);
  // The end follows from the summary passed in: base 4 plus 5 samples of 16 bytes is 84.
  EXPECT_EQ(w.lookup().getSummary().endOffset, 84u);
}

// A track takes one clip, once: the claim is made by the first attempt
// whatever becomes of it.
TEST(AesMediaObj, OneClipOnce) {
  MediaClipParam good = aesParam();
  MediaClipParam bits24 = good;
  bits24.maxBitsPerSample = 24;
  // A code of 0 means the attempt must succeed; any other value is the code of the warning
  // expected with empty text.
  struct Attempt {
    MediaClipParam const* param;
    bool made;
    int code;
  };
  struct Case {
    char const* name;
    // Applies to the first attempt only, because the loop makes the writer writable after each
    // one.
    bool writable;
    std::vector<Attempt> attempts;
  } const cases[] = {
      {"valid, then again", true, {{&good, true, 0}, {&good, false, 2}}},
      {"refused parameters, then valid", true, {{&bits24, false, 2}, {&good, false, 2}}},
      {"not writable, then writable", false, {{&good, false, 5}, {&good, false, 2}}},
  };
  for (Case const& c : cases) {
    // A new writer for each case, since a claim made in one would spoil the next.
    Writer w;
    ASSERT_TRUE(w.ok());
    w->getDesc().setWritable(c.writable);
    for (size_t i = 0; i < c.attempts.size(); ++i) {
      Attempt const& a = c.attempts[i];
      std::string what = std::string(c.name) + " #" + std::to_string(i);
      OpResult r;
      // In the third case the first attempt gives 5 for the unwritable movie. The second uses good
      // parameters on a writable one and gives 2, so the claim was spent by the attempt that
      // failed.
      MediaClipDesc* clip = w.track().createClip(*a.param, r);
      EXPECT_EQ(clip, a.made ? &w.clip() : nullptr) << what;
      if (a.code)
        expectWarning(r, a.code, "", what);
      else
        EXPECT_TRUE(r.success()) << what;
      // Takes away the other reason for a refusal, leaving the spent claim as the only one for the
      // next attempt.
      w->getDesc().setWritable(true);
    }
  }
}

// setParam is called on the clip directly, without createClip, so it can be repeated on one writer
// and each refusal judged by itself.
TEST(AesMediaObj, ClipRefusesParameters) {
  Writer w;
  ASSERT_TRUE(w.ok());
  // A known accepted state, 2 channels and 8 bytes a sample, that differs from the 8 or 2^30
  // channels of the refused parameters. A partial update would therefore be visible.
  ASSERT_TRUE(w.clip().setParam(aesParam(2)).success());
  EXPECT_EQ(w.lookup().getSummary().sampleSize, 8u);

  MediaClipParam bits24 = aesParam();
  bits24.maxBitsPerSample = 24;
  MediaClipParam video = aesParam();
  video.dataType = dataTypeVideo;
  // checkParam passes, but 2^30 words would wrap the 32-bit sample size.
  MediaClipParam wide = aesParam(1u << 30);
  struct Case {
    char const* name;
    MediaClipParam const* param;
  } const cases[] = {{"24 bits", &bits24}, {"video", &video}, {"2^30 channels", &wide}};
  for (Case const& c : cases) {
    OpResult r = w.clip().setParam(*c.param);
    // All three refusals look alike: internalError with no text.
    expectWarning(r, MediaCoreOpSubsystem::internalError, "", c.name);
    EXPECT_EQ(w.clip().getChannels(), 2u) << c.name << ": unchanged";
    EXPECT_EQ(w.lookup().getSummary().sampleSize, 8u) << c.name;
  }
  // The largest sample size that fits.
  ASSERT_TRUE(w.clip().setParam(aesParam((1u << 30) - 1)).success());
  // (2^30 - 1) * 4 is 4,294,967,292, one 4-byte word short of wrapping. Accepting it also shows
  // that the refusals above did not leave the clip unusable.
  EXPECT_EQ(w.lookup().getSummary().sampleSize, 0xFFFFFFFCu);
}

// The longest length is the largest 32-bit sample count divided by the sample rate, in seconds.
TEST(AesMediaObj, MaxLength) {
  Writer w;
  ASSERT_TRUE(w.ok());
  // Before its parameters the clip counts one sample a second.
  EXPECT_EQ(w.track().getMaxLength(), FixedPoint<16u>(4294967295u));
  ASSERT_TRUE(w.clip().setParam(aesParam()).success());
  // Read again after setParam, since the rate has gone from 1 to 48,000 and the result must follow
  // it.
  FixedPoint<16u> max = w.track().getMaxLength();
  // 4,294,967,295 / 48,000 = 89,478.4853..., truncated in 16.16.
  EXPECT_EQ(max.rawValue(), static_cast<long long>((4294967295ull << 16) / 48000));
  // The remainder is 23,295 of 48,000, which is 31,805 of 65,536 after truncation. The integer
  // part and the approximate value check the raw number in two further ways.
  EXPECT_EQ(max.intValue(), 89478);
  EXPECT_NEAR(max.doubleValue(), 89478.485, 0.001);
}

// Durations count samples, so the expected size is samples * channels * 4 bytes: 1,920 * 8 * 4 =
// 61,440. Refused requests must leave the buffer as it was.
TEST(AesMediaObj, Silence) {
  struct Case {
    char const* name;
    unsigned channels;
    FixedPoint<16u> duration;
    bool ok;
    // Only read for accepted rows; a refused row is compared with the 16 bytes put in beforehand.
    unsigned bytes;
  } const cases[] = {
      {"8 channels, 1,920 samples", 8, FixedPoint<16u>(1920), true, 61440},
      {"2 channels, one sample", 2, FixedPoint<16u>(1), true, 8},
      {"a fraction is dropped", 8, FixedPoint<16u>(1920.75), true, 61440},
      {"below one sample", 8, FixedPoint<16u>(0.5), false, 0},
      {"no duration", 8, FixedPoint<16u>(), false, 0},
      {"negative", 8, FixedPoint<16u>(-5), false, 0},
      // 262,144 samples of 32 bytes fill the 8 MiB a buffer holds.
      {"a full buffer", 8, FixedPoint<16u>(262144), true, 8u << 20},
      {"one sample past a buffer", 8, FixedPoint<16u>(262145), false, 0},
      // 16 samples of 2^28 words: 2^34 bytes, which 32 bits would wrap to 0.
      {"past 32 bits", 1u << 28, FixedPoint<16u>(16), false, 0},
  };
  for (Case const& c : cases) {
    Writer w;
    ASSERT_TRUE(w.ok());
    // Succeeds even for 2^28 channels, whose sample of 2^30 bytes fits in 32 bits, so the refusal
    // in that row comes from fillBlack.
    ASSERT_TRUE(w.clip().setParam(aesParam(c.channels)).success()) << c.name;
    MediaSampleBuf buf(w.clip());
    // Prefilled with a non-zero pattern, which serves both outcomes: it must survive a refusal,
    // and it must be gone after a success, where zeros could otherwise have been there by chance.
    ASSERT_TRUE(buf.resize(16));
    memset(buf.getMem(), 0xAB, 16);
    EXPECT_EQ(w.clip().fillBlack(buf, FixedPoint<16u>(), c.duration, false), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(buf.size(), 16u) << c.name << ": untouched";
      EXPECT_EQ(buf.getMem()[0], 0xAB) << c.name;
      continue;
    }
    // Fatal on a mismatch, because the comparison below relies on the size being right.
    ASSERT_EQ(buf.size(), c.bytes) << c.name;
    // Copied into a string so that one comparison covers every byte.
    std::string bytes(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    EXPECT_EQ(bytes, std::string(c.bytes, '\0')) << c.name;
  }
}

// The anchors are functions, compared by address. The direct call at the end also makes this test
// refer to the symbol itself, not only through the table.
TEST(AesMediaObj, LinkAnchor) {
  // The format's own anchor is among those forceMediaUtilLink calls.
  bool listed = false;
  for (auto anchor : kFormatLinkAnchors) {
    if (anchor == forceLinkAesMediaObj) listed = true;
  }
  EXPECT_TRUE(listed);
  forceLinkAesMediaObj();
}

}  // namespace aes_test
