// The parameter tables of the audio self-test. Values are hexadecimal words;
// each value fills one frame (or one channel of a frame).
#include "audio/audiovalidate.h"

namespace {

// Holds the value texts and the rows that pair them with formats for the conversion, cadence,
// timing and channel-copy tests. The rows keep pointers to the texts, which works because the
// texts live as long as the program. Input frame counts are derived from the texts while the rows
// are constructed, so a text can grow or shrink without a count to adjust. Source and expected
// text must be changed together, though, since the expected one is written out by hand and not
// computed. The array sizes have to agree with the declarations in the header.
constexpr AudioEndianness M = AudioMsbFirst;
constexpr AudioEndianness L = AudioLsbFirst;

// Conversion vectors: ramps in every byte position and their rate-changed
// forms.
char const V1[] = "1 2 3 4 5 6 7 8 9 a b c d e f 10 11";
// V1 moved up one byte; V3 and V4 move it by two and three. Widening 8 bits to 16 thus expects 1
// to become 100, and narrowing runs the same pairs backwards.
char const V2[] = "100 200 300 400 500 600 700 800 900 a00 b00 c00 d00 e00 f00 1000 1100";
char const V3[] =
    "10000 20000 30000 40000 50000 60000 70000 80000 90000 a0000 b0000 c0000 d0000 e0000 "
    "f0000 100000 110000";
char const V4[] =
    "1000000 2000000 3000000 4000000 5000000 6000000 7000000 8000000 9000000 a000000 b000000 "
    "c000000 d000000 e000000 f000000 10000000 11000000";
// The first fifteen values of V2, which stay below 1000; V6 is their 24-bit form.
char const V5[] = "100 200 300 400 500 600 700 800 900 a00 b00 c00 d00 e00 f00";
char const V6[] =
    "10000 20000 30000 40000 50000 60000 70000 80000 90000 a0000 b0000 c0000 d0000 e0000 "
    "f0000";
// The three bytes of each value differ, so a swapped or lost byte changes the result, which the
// single-byte ramps could hide.
char const V7[] =
    "112131 122232 132333 142434 152535 162636 172737 182838 192939 1a2a3a 1b2b3b 1c2c3c "
    "1d2d3d";
char const V8[] =
    "11213100 12223200 13233300 14243400 15253500 16263600 17273700 18283800 19293900 "
    "1a2a3a00 1b2b3b00 1c2c3c00 1d2d3d00";
// V7 with a fourth byte that is not zero. Narrowing to 24 bits expects it cut off: 11213141
// becomes 112131.
char const V9[] =
    "11213141 12223242 13233343 14243444 15253545 16263646 17273747 18283848 19293949 "
    "1a2a3a4a 1b2b3b4b 1c2c3c4c 1d2d3d4d";
// V1 taken from 32000 to 48000: two frames become three by repeating the second, so 1 2 gives 1 2
// 2. The 17 values make 25, the half frame of 25.5 being dropped.
char const V10[] = "1 2 2 3 4 4 5 6 6 7 8 8 9 a a b c c d e e f 10 10 11";
// The same pattern on V9: 13 values become 19.
char const V11[] =
    "11213141 12223242 12223242 13233343 14243444 14243444 15253545 16263646 16263646 "
    "17273747 18283848 18283848 19293949 1a2a3a4a 1a2a3a4a 1b2b3b4b 1c2c3c4c 1c2c3c4c "
    "1d2d3d4d";
// From 16000 to 48000 each value stands three times, which makes 39.
char const V12[] =
    "11213141 11213141 11213141 12223242 12223242 12223242 13233343 13233343 13233343 "
    "14243444 14243444 14243444 15253545 15253545 15253545 16263646 16263646 16263646 "
    "17273747 17273747 17273747 18283848 18283848 18283848 19293949 19293949 19293949 "
    "1a2a3a4a 1a2a3a4a 1a2a3a4a 1b2b3b4b 1b2b3b4b 1b2b3b4b 1c2c3c4c 1c2c3c4c 1c2c3c4c "
    "1d2d3d4d 1d2d3d4d 1d2d3d4d";
// V1 taken from 48000 to 32000: the first and third of every three frames stay, so 1 2 3 gives 1
// 3, and 17 values leave 11.
char const V13[] = "1 3 4 6 7 9 a c d f 10";
// V9 continued by two values, so that its 15 frames divide evenly by three.
char const V14[] =
    "11213141 12223242 13233343 14243444 15253545 16263646 17273747 18283848 19293949 "
    "1a2a3a4a 1b2b3b4b 1c2c3c4c 1d2d3d4d 1e2e3e4e 1f2f3f4f";
char const V15[] =
    "11213141 13233343 14243444 16263646 17273747 19293949 1a2a3a4a 1c2c3c4c 1d2d3d4d "
    "1f2f3f4f";
// V14 at 44100: 15 * 44100 / 48000 is 13.78, so 13 values remain, with the second and the
// fourteenth left out.
char const V16[] =
    "11213141 13233343 14243444 15253545 16263646 17273747 18283848 19293949 1a2a3a4a "
    "1b2b3b4b 1c2c3c4c 1d2d3d4d 1f2f3f4f";
// Every third value of V14, for a third of the rate.
char const V17[] = "11213141 14243444 17273747 1a2a3a4a 1d2d3d4d";
// The upper two bytes of V7; V19 and V20 carry them on in 24 and 32 bits with zeros below.
char const V18[] = "1121 1222 1323 1424 1525 1626 1727 1828 1929 1a2a 1b2b 1c2c 1d2d";
char const V19[] =
    "112100 122200 132300 142400 152500 162600 172700 182800 192900 1a2a00 1b2b00 1c2c00 "
    "1d2d00";
char const V20[] =
    "11210000 12220000 13230000 14240000 15250000 16260000 17270000 18280000 19290000 "
    "1a2a0000 1b2b0000 1c2c0000 1d2d0000";
// Channel-count conversion: k + d for k = 1 .. 13.
char const C0[] = "1 2 3 4 5 6 7 8 9 a b c d";
// The mean of C0 and C2, value by value: (1 + 3) / 2 = 2.
char const C1[] = "2 3 4 5 6 7 8 9 a b c d e";
char const C2[] = "3 4 5 6 7 8 9 a b c d e f";
char const C3[] = "4 5 6 7 8 9 a b c d e f 10";
// The mean of C3 and C5: (4 + 6) / 2 = 5.
char const C4[] = "5 6 7 8 9 a b c d e f 10 11";
char const C5[] = "6 7 8 9 a b c d e f 10 11 12";
// Channel-copy rows: 16c + k, and (16c + k) << 24 | 0xABCDEF.
char const M0[] = "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d";
char const M1[] = "11 12 13 14 15 16 17 18 19 1a 1b 1c 1d";
char const M2[] = "21 22 23 24 25 26 27 28 29 2a 2b 2c 2d";
char const M3[] = "31 32 33 34 35 36 37 38 39 3a 3b 3c 3d";
char const M4[] = "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d";
char const M5[] = "51 52 53 54 55 56 57 58 59 5a 5b 5c 5d";
char const M6[] = "61 62 63 64 65 66 67 68 69 6a 6b 6c 6d";
char const M7[] = "71 72 73 74 75 76 77 78 79 7a 7b 7c 7d";
// Seven values a channel against thirteen in the rows above; within one row the channels must
// agree.
char const W0[] = "01abcdef 02abcdef 03abcdef 04abcdef 05abcdef 06abcdef 07abcdef";
char const W1[] = "11abcdef 12abcdef 13abcdef 14abcdef 15abcdef 16abcdef 17abcdef";
char const W2[] = "21abcdef 22abcdef 23abcdef 24abcdef 25abcdef 26abcdef 27abcdef";
char const W3[] = "31abcdef 32abcdef 33abcdef 34abcdef 35abcdef 36abcdef 37abcdef";
char const W4[] = "41abcdef 42abcdef 43abcdef 44abcdef 45abcdef 46abcdef 47abcdef";
char const W5[] = "51abcdef 52abcdef 53abcdef 54abcdef 55abcdef 56abcdef 57abcdef";
char const W6[] = "61abcdef 62abcdef 63abcdef 64abcdef 65abcdef 66abcdef 67abcdef";
char const W7[] = "71abcdef 72abcdef 73abcdef 74abcdef 75abcdef 76abcdef 77abcdef";

}  // namespace

// Each row gives rate, bits, channels, values and byte order, first of the source and then of the
// expected output. A value fills all channels of its frame, so mixing channels down leaves it
// unchanged and one text can serve both sides.
ResampleTestParam const resampleTestParams[38] = {
    {32000, 8, 1, V1, M, 32000, 8, 1, V1, M},        // 0: nothing to do
    {32000, 8, 1, V1, M, 32000, 16, 1, V2, M},       // 1-9: wider samples
    {32000, 8, 1, V1, M, 32000, 24, 1, V3, M},
    {32000, 8, 1, V1, M, 32000, 32, 1, V4, M},
    {32000, 16, 1, V1, M, 32000, 24, 1, V2, M},
    {32000, 16, 1, V5, M, 32000, 24, 1, V6, M},
    {32000, 16, 1, V1, M, 32000, 32, 1, V3, M},
    {32000, 24, 1, V3, M, 32000, 32, 1, V4, M},
    {32000, 24, 1, V7, M, 32000, 32, 1, V8, M},
    {32000, 24, 8, V7, M, 32000, 32, 8, V8, L},
    {32000, 16, 1, V2, M, 32000, 8, 1, V1, M},       // 10-16: narrower samples
    {32000, 24, 1, V3, M, 32000, 8, 1, V1, M},
    {32000, 32, 1, V4, M, 32000, 8, 1, V1, M},
    {32000, 24, 1, V2, M, 32000, 16, 1, V1, M},
    {32000, 32, 1, V3, M, 32000, 16, 1, V1, M},
    {32000, 32, 1, V8, M, 32000, 24, 1, V7, M},
    {32000, 32, 8, V9, L, 32000, 24, 8, V7, M},
    {32000, 8, 1, V1, M, 48000, 8, 1, V10, M},       // 17-23: rate changes
    {32000, 32, 1, V9, M, 48000, 32, 1, V11, M},
    {16000, 32, 1, V9, M, 48000, 32, 1, V12, M},
    {48000, 8, 1, V1, L, 32000, 8, 1, V13, L},
    {48000, 32, 1, V14, M, 32000, 32, 1, V15, M},
    {48000, 32, 1, V14, M, 44100, 32, 1, V16, M},
    {48000, 32, 1, V14, M, 16000, 32, 1, V17, M},
    {32000, 32, 2, V9, M, 32000, 32, 1, V9, M},      // 24-35: channel changes
    {32000, 32, 4, V9, M, 32000, 32, 2, V9, M},
    {32000, 32, 8, V9, M, 32000, 32, 2, V9, M},
    {32000, 24, 2, V7, M, 32000, 24, 1, V7, M},
    {32000, 24, 4, V7, M, 32000, 24, 2, V7, M},
    {32000, 24, 8, V7, M, 32000, 24, 2, V7, M},
    {32000, 16, 2, V18, M, 32000, 16, 1, V18, M},
    {32000, 16, 4, V18, M, 32000, 16, 2, V18, M},
    {32000, 16, 8, V18, M, 32000, 16, 2, V18, M},
    {32000, 32, 4, V8, M, 32000, 24, 2, V7, M},
    {32000, 24, 2, V19, M, 32000, 16, 1, V18, M},
    {32000, 16, 2, V18, L, 32000, 32, 8, V20, L},
    {32000, 8, 1, V1, L, 32000, 8, 1, V1, M},        // 36-37: byte order only
    {32000, 8, 1, V1, M, 32000, 8, 1, V1, L},
};

// Each expected channel is the mean of two neighbouring source channels.
ResampleChanTestParam const resampleChanTestParams[2] = {
    {2, 1, {C0, C2, C1}},
    {4, 2, {C0, C2, C3, C5, C1, C4}},
};

// The cadence adds up to 1600 + 4 * 1602 = 8008 samples in five video frames, which at 48000 is
// the 29.97 frames per second pattern. The pieces of 2048 and 1620 are no multiple of these sizes,
// so piece ends wander through the output frames. Keep both rates of a row equal: the test takes
// output counts off its input.
ResampleMultiTestParam const resampleMultiTestParams[7] = {
    {48000, 32, 8, 2048, 48000, 16, 2, {1600, 1602, 1602, 1602, 1602}},
    {48000, 32, 8, 2048, 48000, 24, 8, {1600, 1602, 1602, 1602, 1602}},
    {48000, 24, 8, 2048, 48000, 24, 2, {1600, 1602, 1602, 1602, 1602}},
    {32000, 16, 1, 1620, 32000, 16, 1, {1600, 1602, 1602, 1602, 1602}},
    {48000, 16, 1, 1620, 48000, 16, 1, {1600, 1602, 1602, 1602, 1602}},
    {48000, 16, 2, 1620, 48000, 16, 2, {1600, 1602, 1602, 1602, 1602}},
    {48000, 32, 8, 2048, 48000, 16, 2, {1600, 1602, 1602, 1602, 1602}},
};

// These rows are only timed, so they need no expected values. They set a reduction to two channels
// against conversions that keep the channels but change width and byte order.
ResamplePerformanceParam const resamplePerformanceParam[4] = {
    {48000, 32, 8, L, 48000, 16, 2, L, {1600, 1602, 1602, 1602, 1602}},
    {48000, 32, 8, L, 48000, 24, 8, M, {1600, 1602, 1602, 1602, 1602}},
    {48000, 24, 8, M, 48000, 32, 8, L, {1600, 1602, 1602, 1602, 1602}},
    {48000, 24, 10, M, 48000, 32, 10, L, {1600, 1602, 1602, 1602, 1602}},
};

// Row 0: channel c holds 16c + k; row 1: (16c + k) << 24 | 0xABCDEF, whose
// low bits are the same in every channel of a 16- or 24-bit buffer.
AudioMuxTestParam const audioMuxTestParams[2] = {
    {8, {M0, M1, M2, M3, M4, M5, M6, M7}},
    {8, {W0, W1, W2, W3, W4, W5, W6, W7}},
};

// Two sources: blocks of 7 and 8 frames, and of 3, 11 and 5 frames.
AudioCopyTestParam const audioCopyTestParams[1] = {
    AudioCopyTestParam({2, 2, 7, 8, 3, 3, 11, 5}),
};
