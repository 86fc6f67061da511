// PCM buffers, stream descriptions, the pool and the array.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audiobuffers.h"
#include "foundation/autorefptr.h"
#include "vxtest.h"

namespace {

// Gives two lower-case digits a byte with single spaces between, such as "01 0a", and an empty
// string for n = 0.
std::string hex(unsigned char const* p, size_t n) {
  std::string s;
  // Room for a space, two digits and the terminating zero.
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// Covers the bytes counted as sample data, not the whole allocation, so storage kept after a
// shrink does not show.
std::string hexOf(PcmAudioBuf const& b) { return hex(b.getBuffer(), b.getNumSampleBytes()); }

// The frame count follows from the bytes: 8 bytes of 16-bit stereo make two frames. The bytes must
// be a whole number of frames, because all of them are copied while the buffer is sized for whole
// frames. The caller owns the returned reference.
PcmAudioBuf* bufOf(std::vector<unsigned char> const& bytes, unsigned bits, unsigned ch, AudioEndianness e) {
  unsigned frame = PcmAudioBuf::bytesPerSample(bits) * ch;
  PcmAudioBuf* b = PcmAudioBuf::create(48000, bits, ch, static_cast<unsigned>(bytes.size() / frame), e);
  memcpy(b->getBuffer(), bytes.data(), bytes.size());
  return b;
}

// One row of a table: run does the work and renders what it saw as text, which must equal
// expected. The name labels a failure.
struct EdgeCase {
  char const* name;
  std::function<std::string()> run;
  char const* expected;
};

}  // namespace

// Several rows join their results without a separator, so "32" means 3 bytes and then 2, and "100"
// means valid, invalid, invalid. A frame count of 0 passed to the constructor is replaced by a
// default, here 1/25 second: 48000 / 25 = 1920 and 44100 / 25 = 1764.
TEST(AudioStreamDescTest, EdgeCasesTable) {
  EdgeCase const cases[] = {
      {"48 kHz frames per buffer", [] { return std::to_string(AudioStreamDesc(48000, 16, 2, 0, AudioLsbFirst).numSamples); }, "1920"},
      {"44.1 kHz frames per buffer", [] { return std::to_string(AudioStreamDesc(44100, 16, 2, 0, AudioLsbFirst).numSamples); }, "1764"},
      {"20 and 12 bits take 3 and 2 bytes",
       [] { return std::to_string(AudioStreamDesc::bytesPerSample(20)) + std::to_string(AudioStreamDesc::bytesPerSample(12)); }, "32"},
      {"render msbf",
       [] { AudioStreamDesc::Description d; return std::string(AudioStreamDesc(32000, 16, 1, 0, AudioMsbFirst).render(d)); },
       "{32khz,16bit,1chan,msbf}"},
      {"render lsbf",
       [] { AudioStreamDesc::Description d; return std::string(AudioStreamDesc(44100, 24, 2, 0, AudioLsbFirst).render(d)); },
       "{44khz,24bit,2chan,lsbf}"},
      {"rate 999 renders 0khz",
       [] { AudioStreamDesc::Description d; return std::string(AudioStreamDesc(999, 8, 1, 0, AudioLsbFirst).render(d)); },
       "{0khz,8bit,1chan,lsbf}"},
      {"frame count not compared",
       [] { return std::to_string(AudioStreamDesc(48000, 16, 2, 10, AudioLsbFirst) == AudioStreamDesc(48000, 16, 2, 99, AudioLsbFirst)); }, "1"},
      {"byte order compared",
       [] { return std::to_string(AudioStreamDesc(48000, 16, 2, 10, AudioLsbFirst) == AudioStreamDesc(48000, 16, 2, 10, AudioMsbFirst)); }, "0"},
      {"out merge counts masked channels",
       [] {
         // Mask 0x5 has bits 0 and 2 set, so two of the eight channels count after the merge.
         AudioOutStreamDesc o;
         o.inputMask = 0x5;
         o.merge(AudioStreamDesc(48000, 24, 8, 0, AudioLsbFirst));
         return std::to_string(o.channels) + "/" + std::to_string(o.sampleRate) + "/" + std::to_string(o.bitsPerSample);
       }, "2/48000/24"},
      {"copy keeps format, drops bit rate",
       [] {
         // The copy constructor and assignment differ: c is constructed from d and has bit rate 0,
         // while a is assigned from d and keeps 128000.
         AudioStreamDesc d(48000, 16, 2, 0, AudioLsbFirst);
         d.format = AudioFormatALaw;
         d.bitRate = 128000;
         AudioStreamDesc c(d);
         AudioStreamDesc a;
         a = d;
         return std::to_string(c.format) + "/" + std::to_string(c.bitRate) + "/" + std::to_string(a.bitRate);
       }, "2/0/128000"},
      {"validity", [] {
         // 32 bits is the widest accepted sample; 33 bits and zero channels are each enough to
         // make a description invalid.
         return std::to_string(AudioStreamDesc(48000, 32, 1, 0, AudioLsbFirst).isValid()) +
                std::to_string(AudioStreamDesc(48000, 33, 1, 0, AudioLsbFirst).isValid()) +
                std::to_string(AudioStreamDesc(48000, 16, 0, 0, AudioLsbFirst).isValid());
       }, "100"},
      {"processor order", [] { return std::to_string(PcmAudioBuf::getProcEndian()); }, "1"},
  };
  for (auto const& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

// Covers channel copies, mixing, byte swapping, muting, ramps and size changes. Rows compare the
// raw bytes where they can, so both the values and their byte order are checked.
TEST(PcmAudioBufTest, EdgeCasesTable) {
  EdgeCase const cases[] = {
      {"channel copy mask 0x6 from 4 into 2 channels",
       [] {
         // 3 source frames of channels 0..3 = 0x1f0c (f frame, c channel).
         std::vector<unsigned char> src;
         // Stored low byte first, channel 2 of frame 1 is 0x1102 and appears as 02 11.
         for (int f = 0; f < 3; ++f)
           for (int c = 0; c < 4; ++c) src.insert(src.end(), {static_cast<unsigned char>(c), static_cast<unsigned char>(0x10 + f)});
         AutoReleasePtr<PcmAudioBuf> s(bufOf(src, 16, 4, AudioLsbFirst));
         AutoReleasePtr<PcmAudioBuf> d(PcmAudioBuf::create(48000, 16, 2, 4, AudioLsbFirst));
         // Fills the target with a visible pattern, so the zeros expected in its fourth frame
         // prove that the copy cleared what the three source frames did not reach.
         d->setAll(0xEE);
         // Bits 1 and 2 of the mask pick source channels 1 and 2, which land in target channels 0
         // and 1. The result counts frames, not samples.
         unsigned n = d->appendFrom(*s, 0x6, 0, 0);
         return std::to_string(n) + ": " + hexOf(*d);
       },
       "3: 01 10 02 10 01 11 02 11 01 12 02 12 00 00 00 00"},
      {"channel copy into a missing channel",
       [] {
         AutoReleasePtr<PcmAudioBuf> s(PcmAudioBuf::create(48000, 16, 4, 2, AudioLsbFirst));
         AutoReleasePtr<PcmAudioBuf> d(PcmAudioBuf::create(48000, 16, 2, 2, AudioLsbFirst));
         // Mask 0x7 needs three target channels where there are two, and the second call starts at
         // channel 2, which does not exist. Both copy nothing and return 0.
         return std::to_string(d->appendFrom(*s, 0x7, 0, 0)) + std::to_string(d->appendFrom(*s, 0x1, 2, 0));
       },
       "00"},
      {"channel copy with a rate mismatch",
       [] {
         AutoReleasePtr<PcmAudioBuf> s(PcmAudioBuf::create(44100, 16, 2, 2, AudioLsbFirst));
         AutoReleasePtr<PcmAudioBuf> d(PcmAudioBuf::create(48000, 16, 2, 2, AudioLsbFirst));
         return std::to_string(d->appendFrom(*s, 0x3, 0, 0));
       },
       "0"},
      {"mix 16-bit big-endian 1 + 2",
       [] {
         AutoReleasePtr<PcmAudioBuf> a(bufOf({0x00, 0x01}, 16, 1, AudioMsbFirst));
         AutoReleasePtr<PcmAudioBuf> b(bufOf({0x00, 0x02}, 16, 1, AudioMsbFirst));
         bool ok = a->add(*b);
         return std::to_string(ok) + ": " + hexOf(*a);
       },
       "1: 00 03"},
      {"mix 24-bit wraps",
       [] {
         // Low byte first, this is 0x7FFFFF, the largest positive 24-bit value. Adding 1 gives
         // 0x800000, so the sum wraps to the most negative value and is not clamped.
         AutoReleasePtr<PcmAudioBuf> a(bufOf({0xFF, 0xFF, 0x7F}, 24, 1, AudioLsbFirst));
         AutoReleasePtr<PcmAudioBuf> b(bufOf({0x01, 0x00, 0x00}, 24, 1, AudioLsbFirst));
         a->add(*b);
         return hexOf(*a);
       },
       "00 00 80"},
      {"mix refuses mismatches and 32 bits",
       [] {
         AutoReleasePtr<PcmAudioBuf> a(bufOf({1, 2}, 16, 1, AudioMsbFirst));
         AutoReleasePtr<PcmAudioBuf> b(bufOf({1, 2}, 16, 1, AudioLsbFirst));
         AutoReleasePtr<PcmAudioBuf> c(bufOf({1, 2, 3, 4}, 32, 1, AudioLsbFirst));
         // The first add fails on byte order, the second on the 32-bit width. The dump of a shows
         // that a refused mix leaves the target as it was.
         return std::to_string(a->add(*b)) + std::to_string(c->add(*c)) + hexOf(*a);
       },
       "0001 02"},
      {"swap 24-bit",
       [] {
         AutoReleasePtr<PcmAudioBuf> a(bufOf({1, 2, 3}, 24, 1, AudioLsbFirst));
         // ChangeEndian reverses the bytes and the recorded order together, from 1 to 0, so the
         // sample keeps its value.
         a->swapSampleBytes(AudioTypes::ChangeEndian);
         return hexOf(*a) + " e" + std::to_string(a->getEndian());
       },
       "03 02 01 e0"},
      {"swap 16 and 32 bits keeping the order",
       [] {
         // With KeepEndian the bytes are reversed within each sample but the record stays at 1, so
         // the values change. The same four bytes reverse in pairs at 16 bits and as one group at
         // 32.
         AutoReleasePtr<PcmAudioBuf> a(bufOf({1, 2, 3, 4}, 16, 1, AudioLsbFirst));
         AutoReleasePtr<PcmAudioBuf> b(bufOf({1, 2, 3, 4}, 32, 1, AudioLsbFirst));
         a->swapSampleBytes(AudioTypes::KeepEndian);
         b->swapSampleBytes(AudioTypes::KeepEndian);
         return hexOf(*a) + " | " + hexOf(*b) + " e" + std::to_string(a->getEndian());
       },
       "02 01 04 03 | 04 03 02 01 e1"},
      {"mute one of two channels, then all",
       [] {
         AutoReleasePtr<PcmAudioBuf> a(bufOf({1, 2, 3, 4, 5, 6, 7, 8}, 16, 2, AudioLsbFirst));
         // Mask bit 0 is channel 0. A stereo frame has four bytes, so bytes 0 and 1 of each frame
         // are cleared and the other channel stays.
         a->mute(0x1);
         std::string one = hexOf(*a);
         a->mute(0x3);
         return one + " | " + hexOf(*a);
       },
       "00 00 03 04 00 00 07 08 | 00 00 00 00 00 00 00 00"},
      {"ramp 24-bit both orders",
       [] {
         AutoReleasePtr<PcmAudioBuf> a(PcmAudioBuf::create(48000, 24, 2, 2, AudioMsbFirst));
         AutoReleasePtr<PcmAudioBuf> b(PcmAudioBuf::create(48000, 16, 2, 2, AudioMsbFirst));
         // The most significant byte of each sample holds the channel and the next one the frame:
         // channel 1 of frame 1 is 01 01 00 at 24 bits and 01 01 at 16.
         a->setRamp();
         b->setRamp();
         return hexOf(*a) + " | " + hexOf(*b);
       },
       "00 00 00 01 00 00 00 01 00 01 01 00 | 00 00 01 00 00 01 01 01"},
      {"remove more frames than held",
       [] {
         AutoReleasePtr<PcmAudioBuf> a(bufOf({1, 2, 3, 4, 5, 6}, 16, 1, AudioLsbFirst));
         // Frames leave from the front and the rest move up. The result is the number really
         // removed, so asking for 9 with two left gives 2 and an empty buffer.
         unsigned r1 = a->removeSamples(1);
         std::string after = hexOf(*a);
         unsigned r2 = a->removeSamples(9);
         return std::to_string(r1) + after + "/" + std::to_string(r2) + "/" + std::to_string(a->getNumSamples());
       },
       "103 04 05 06/2/0"},
      {"shrink keeps storage, grow keeps bytes",
       [] {
         AutoReleasePtr<PcmAudioBuf> a(bufOf({1, 2, 3, 4}, 16, 1, AudioLsbFirst));
         // Shrinking from 4 to 2 bytes leaves the 4-byte allocation in place; growing to four
         // frames then needs 8 bytes and carries over the 2 bytes still counted as data.
         a->setNumSampleBytes(2, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
         unsigned kept = a->getNumAllocBytes();
         a->setNumSamples(4, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc);
         return std::to_string(kept) + " " + hex(a->getBuffer(), 2) + " " + std::to_string(a->getNumAllocBytes());
       },
       "4 01 02 8"},
      {"raw byte count",
       [] {
         AutoReleasePtr<PcmAudioBuf> a(PcmAudioBuf::create(48000, 16, 2, 4, AudioLsbFirst));
         // Seven bytes hold one whole 4-byte frame and three bytes more: the byte count stays 7
         // while the frame count rounds down to 1.
         a->setNumRawSampleBytes(7, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
         return std::to_string(a->getNumSampleBytes()) + "/" + std::to_string(a->getNumSamples());
       },
       "7/1"},
      {"narrower width only changes the record, wider grows",
       [] {
         // Ten stereo frames take 60 bytes at 24 bits. At 16 bits they need 40, so the storage
         // stays; at 32 bits they need 80, so it grows. The frame count is 10 throughout.
         AutoReleasePtr<PcmAudioBuf> a(PcmAudioBuf::create(48000, 24, 2, 10, AudioLsbFirst));
         a->setBitsPerSample(16, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
         std::string s = std::to_string(a->getNumAllocBytes()) + "/" + std::to_string(a->getNumSamples());
         a->setBitsPerSample(32, PcmAudioBuf::DiscardData, PcmAudioBuf::KeepAlloc);
         return s + " " + std::to_string(a->getNumAllocBytes()) + "/" + std::to_string(a->getNumSamples());
       },
       "60/10 80/10"},
  };
  for (auto const& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

TEST(PcmAudioBufTest, AppendFromSameFormatAndMismatch) {
  AutoReleasePtr<PcmAudioBuf> a(bufOf({1, 2}, 16, 1, AudioLsbFirst));
  AutoReleasePtr<PcmAudioBuf> b(bufOf({3, 4, 5, 6}, 16, 1, AudioLsbFirst));
  // The second argument limits the copy to one frame, so 5 and 6 stay behind.
  EXPECT_EQ(a->appendFrom(*b, 1), 1u);
  EXPECT_EQ(hexOf(*a), "01 02 03 04");
  // Source and target are the same buffer, so the append must use the frame count from before it
  // grew and must survive a move of the storage. Two frames become four.
  EXPECT_EQ(a->appendFrom(*a), 2u);
  EXPECT_EQ(hexOf(*a), "01 02 03 04 01 02 03 04");

  AutoReleasePtr<PcmAudioBuf> wide(PcmAudioBuf::create(48000, 24, 1, 2, AudioLsbFirst));
  // Starts at a value the call cannot return here, so the 0 below must come from the refused
  // append. The message names the source format first and the target second.
  unsigned n = 99;
  std::string out = vxtest::captured([&] { n = a->appendFrom(*wide); });
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(vxtest::contains(out, "PcmAudioBuf::appendFrom: {48khz,24bit,1chan,lsbf} != {48khz,16bit,1chan,lsbf}\n"))
      << out;
}

// A buffer over memory it does not own may shrink in place but may not grow there. KeepAlloc makes
// growth fail with nothing changed; ForceAlloc moves the data into storage of the buffer's own.
TEST(PcmAudioBufTest, CallerMemoryKeepAndForce) {
  unsigned char* caller = new unsigned char[8];
  for (int i = 0; i < 8; ++i) caller[i] = static_cast<unsigned char>(i + 1);
  {
    AutoReleasePtr<PcmAudioBuf> b(PcmAudioBuf::create(caller, 48000, 16, 2, 2, AudioLsbFirst));
    EXPECT_TRUE(b->isCallerMemory());
    EXPECT_FALSE(b->setNumSamples(3, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc));
    EXPECT_EQ(b->getBuffer(), caller);
    EXPECT_EQ(b->getNumSamples(), 2u);
    // Appending into caller memory that cannot grow appends nothing.
    AutoReleasePtr<PcmAudioBuf> more(PcmAudioBuf::create(48000, 16, 2, 1, AudioLsbFirst));
    EXPECT_EQ(b->appendFrom(*more), 0u);
    EXPECT_TRUE(b->setNumSamples(1, PcmAudioBuf::PreserveData, PcmAudioBuf::KeepAlloc));
    EXPECT_EQ(b->getBuffer(), caller);
    // One frame was left after the shrink above, so four bytes are preserved by the move and four
    // are compared below.
    EXPECT_TRUE(b->setNumSamples(3, PcmAudioBuf::PreserveData, PcmAudioBuf::ForceAlloc));
    EXPECT_FALSE(b->isCallerMemory());
    EXPECT_NE(b->getBuffer(), caller);
    EXPECT_EQ(hex(b->getBuffer(), 4), "01 02 03 04");
    // Points at caller memory again, then back to own storage.
    EXPECT_EQ(b->setBuf(caller, 8), 2u);
    // The raw form takes the byte count as given: it stays at 5 and the result is 2, although 5
    // bytes hold just one whole 4-byte frame.
    EXPECT_EQ(b->setRawBuf(caller, 5), 2u);
    EXPECT_EQ(b->getNumSampleBytes(), 5u);
  }
  // The caller's memory is still ours to free (ASan checks it was never freed).
  EXPECT_EQ(caller[7], 8);
  // Must come after the block above, where the buffer that pointed here is released.
  delete[] caller;
}

TEST(PcmAudioBufTest, DumpFormats) {
  // One 24-bit stereo frame, low byte first: FF FF FF is -1 in channel 0 and 01 00 00 is 1 in
  // channel 1. Asking for 5 frames prints the one there is.
  AutoReleasePtr<PcmAudioBuf> a(bufOf({0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00}, 24, 2, AudioLsbFirst));
  std::string out = vxtest::captured([&] { EXPECT_TRUE(a->dump("lbl", 10, 5, 0x3)); });
  EXPECT_TRUE(vxtest::contains(out, "lbl: 1 of 1 samples, 2 of 2 chan\n")) << out;
  EXPECT_TRUE(vxtest::contains(out, "  chan 0:\n            -1\n")) << out;
  EXPECT_TRUE(vxtest::contains(out, "  chan 1:\n             1\n")) << out;
  out = vxtest::captured([&] { EXPECT_FALSE(a->dump("x", 8, 1, 1)); });
  EXPECT_TRUE(vxtest::contains(out, "radix 8 unsupported\n")) << out;
  AutoReleasePtr<PcmAudioBuf> b(PcmAudioBuf::create(48000, 16, 1, 1, AudioLsbFirst));
  // Radix 16 gets past the radix check, so this refusal is about the 16-bit sample width.
  out = vxtest::captured([&] { EXPECT_FALSE(b->dump("x", 16, 1, 1)); });
  EXPECT_TRUE(vxtest::contains(out, "sample size 16 unsupported\n")) << out;
  // A raw reference of one frame counted as four: only the held frame is
  // printed (ASan checks nothing behind it is read).
  std::vector<unsigned char> raw = {0x01, 0x00, 0x00};
  // Built directly with a count of four frames, not through create(), so it lives on the stack and
  // is not released. The three raw bytes set next leave that count alone.
  PcmAudioBuf view(PcmAudioBuf::AllocInArray, 48000, 24, 1, 4, AudioLsbFirst);
  view.setRawBuf(raw.data(), 3);
  out = vxtest::captured([&] { EXPECT_TRUE(view.dump("raw", 10, 4, 1)); });
  EXPECT_TRUE(vxtest::contains(out, "raw: 1 of 4 samples, 1 of 1 chan\n  chan 0:\n             1\n")) << out;
}

TEST(AudioBufferListTest, FifoCountsAndExhaustion) {
  AudioBufferList pool(AudioStreamDesc(48000, 16, 2, 4, AudioLsbFirst), 2);
  PcmAudioBuf* a = pool.getBuf(false);
  PcmAudioBuf* b = pool.getBuf(false);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->getNumSamples(), 4u);
  // With both buffers handed out, a call that does not wait returns null and creates no third one.
  EXPECT_EQ(pool.getBuf(false), nullptr);
  // Released in the opposite order to that in which they were taken, so getting b first below
  // shows a queue and not a stack.
  b->release();
  a->release();
  EXPECT_EQ(pool.getNumFree(), 2u);
  PcmAudioBuf* first = pool.getBuf(false);
  PcmAudioBuf* second = pool.getBuf(false);
  EXPECT_EQ(first, b);
  EXPECT_EQ(second, a);
  // A buffer taken again starts with a single reference, so one release returns it to the pool.
  EXPECT_EQ(first->getRefCount(), 1);
  EXPECT_EQ(pool.getNumCreated(), 2u);
  first->release();
  second->release();
}

TEST(AudioBufferListTest, WaitingGetReturnsWhenAnotherThreadReleases) {
  // A single buffer, already held, forces the waiting call to depend on the other thread's
  // release.
  AudioBufferList pool(AudioStreamDesc(48000, 16, 2, 4, AudioLsbFirst), 1);
  PcmAudioBuf* held = pool.getBuf(false);
  ASSERT_NE(held, nullptr);
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    // Gives the main thread time to reach the wait. The checks hold either way, since the buffer
    // cannot be had before it is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set before the release: the waiter may wake as soon as the buffer is back, and would
    // otherwise find the flag still false.
    released = true;
    held->release();
  });
  PcmAudioBuf* got = pool.getBuf(true);
  EXPECT_TRUE(released.load());
  EXPECT_EQ(got, held);
  releaser.join();
  got->release();
}

TEST(AudioBufferArrayTest, ResizeAndReferences) {
  AudioStreamDesc desc(48000, 16, 2, 3, AudioLsbFirst);
  AudioBufferArray arr(desc, 2);
  EXPECT_EQ(arr.size(), 2u);
  EXPECT_EQ(arr[0].getAllocType(), PcmAudioBuf::AllocInArray);
  // Gives the buffer recognisable contents, to show that growing the array with PreserveData keeps
  // them.
  arr[0].setRamp();
  std::string before = hexOf(arr[0]);
  arr.resize(4, PcmAudioBuf::PreserveData);
  EXPECT_EQ(arr.size(), 4u);
  EXPECT_EQ(hexOf(arr[0]), before);
  arr.resize(1, PcmAudioBuf::PreserveData);
  EXPECT_EQ(arr.size(), 1u);
  // Shrinking to one buffer keeps the capacity of four.
  EXPECT_EQ(arr.getCapacity(), 4u);

  // Frames are 4 bytes, so m1 holds two and m2 one.
  unsigned char m1[8] = {1, 2, 3, 4, 5, 6, 7, 8}, m2[4] = {9, 10, 11, 12};
  simpleSgl_s whole[2] = {{m1, 8}, {m2, 4}};
  // Segments made of whole frames are referenced in place, one buffer each. The result counts
  // segments: there are three frames here, but it is 2.
  EXPECT_EQ(arr.insertReference(whole, 2), 2u);
  EXPECT_EQ(arr[0].getBuffer(), m1);
  EXPECT_EQ(arr[1].getNumSamples(), 1u);
  simpleSgl_s ragged[2] = {{m1, 6}, {m2, 3}};
  // Segments of 6 and 3 bytes split a frame between them, so they are gathered into one buffer:
  // bytes 1 to 6 and then 9 and 10 make two whole frames, and the ninth byte is dropped.
  EXPECT_EQ(arr.insertReference(ragged, 2), 2u);
  EXPECT_EQ(arr.size(), 1u);
  EXPECT_EQ(hexOf(arr[0]), "01 02 03 04 05 06 09 0a");
  // With one buffer allowed for two segments the bytes are joined, and the raw form keeps all
  // nine, including the incomplete frame.
  EXPECT_EQ(arr.insertRawReference(ragged, 2, 1), 2u);
  EXPECT_EQ(hexOf(arr[0]), "01 02 03 04 05 06 09 0a 0b");
  // With a buffer for each segment nothing is copied: each points at its segment with that
  // segment's own byte count, even 3 bytes of a 4-byte frame.
  EXPECT_EQ(arr.insertRawReference(ragged, 2, 2), 2u);
  EXPECT_EQ(arr[1].getBuffer(), m2);
  EXPECT_EQ(arr[1].getNumSampleBytes(), 3u);
}

// A raw reference holds fewer bytes than the stream's frame count: copies
// out of it take only the whole frames among its bytes (ASan checks that
// nothing behind them is read).
TEST(AudioBufferArrayTest, CopiesTakeOnlyTheFramesARawReferenceHolds) {
  AudioStreamDesc desc(48000, 16, 2, 3, AudioLsbFirst);
  AudioBufferArray arr(desc, 1);
  std::vector<unsigned char> segment = {1, 2, 3, 4, 5, 6};
  simpleSgl_s one[1] = {{segment.data(), segment.size()}};
  ASSERT_EQ(arr.insertRawReference(one, 1, 1), 1u);
  // The count comes from the stream description, while the held count is 6 / 4 rounded down to 1.
  // Copying code has to go by the held count.
  EXPECT_EQ(arr[0].getNumSamples(), 3u);
  EXPECT_EQ(arr[0].getNumHeldSamples(), 1u);
  // Growing copies the data out of the referenced segment, which takes the one whole frame and
  // leaves bytes 5 and 6 behind.
  arr.resize(2, PcmAudioBuf::PreserveData);
  EXPECT_EQ(hexOf(arr[0]), "01 02 03 04");

  AutoReleasePtr<PcmAudioBuf> target(PcmAudioBuf::create(48000, 16, 2, 3, AudioLsbFirst));
  target->setAll(0xEE);
  PcmAudioBuf view(PcmAudioBuf::AllocInArray, desc);
  view.setRawBuf(segment.data(), 6);
  // Mask 0x1 writes channel 0 alone. Frame 0 receives 01 02, frames 1 and 2 are cleared in that
  // channel, and channel 1 keeps its 0xEE fill.
  EXPECT_EQ(target->appendFrom(view, 0x1, 0, 0), 1u);
  EXPECT_EQ(hexOf(*target), "01 02 ee ee 00 00 ee ee 00 00 ee ee");
}

// Frames whose bytes do not fit a 32-bit size get no storage, so the data
// size never exceeds it.
TEST(PcmAudioBufTest, FrameCountsBeyondThirtyTwoBitSizesHoldNothing) {
  // A frame has 8 * 4 = 32 bytes, so the total is 0x100000020, which cut to 32 bits would be just
  // 32. The count must drop to 0, or the buffer would claim far more frames than it has bytes.
  AutoReleasePtr<PcmAudioBuf> own(PcmAudioBuf::create(48000, 32, 8, 0x08000001u, AudioLsbFirst));
  EXPECT_EQ(own->getNumSamples(), 0u);
  EXPECT_EQ(own->getNumAllocBytes(), 0u);
  // As large as the wrapped size, so a check made on the wrapped product would wrongly accept this
  // memory.
  unsigned char caller[32] = {};
  AutoReleasePtr<PcmAudioBuf> over(PcmAudioBuf::create(caller, 48000, 32, 8, 0x08000001u, AudioLsbFirst));
  EXPECT_EQ(over->getNumSamples(), 0u);
  EXPECT_EQ(over->getNumAllocBytes(), 0u);
  AutoReleasePtr<PcmAudioBuf> into(PcmAudioBuf::create(48000, 32, 8, 0, AudioLsbFirst));
  EXPECT_EQ(into->appendFrom(*over), 0u);
}
