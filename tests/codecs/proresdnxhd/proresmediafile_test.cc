// The ProRes media object: header fields, detection, the lazy frame index
// with its estimate and damaged size fields, writers and recording, the
// stored black frames, and files ffmpeg made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "codecrw_testutil.h"
#include "codecs/proresdnxhd/proresmediafile.h"
#include "codecs_testutil.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "vxtest.h"

namespace proresmediafile_test {


// Holds the ProresMediaObj a test opened and shortens the path from object to track, clip and
// lookup. The accessors follow pointers without a check, so where an open may fail a test looks at
// get() first.
class Movie : public codectest::OpenedMovie<ProresMediaObj> {
public:
  using OpenedMovie::OpenedMovie;
  ProresMediaTrackDesc& track() const { return *obj_->getProresTrack(); }
  ProresMediaClipDesc& clip() const { return track().getProresClip(); }
  ProresMediaLookup& lookup() const { return *track().getNativeLookup(); }
};

// Writes the low n bytes of v with the most significant first, the byte order of the frame header
// fields: be(148, 2) gives 00 94. n must not exceed 4, since a shift by the full width of an
// unsigned is undefined.
std::string be(unsigned v, unsigned n) {
  std::string s;
  for (unsigned i = n; i-- > 0;) s += static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

// A frame of size bytes (the size field says claimed when that is not
// negative) with the header bytes 20 and 21 given; the rest is filler.
std::string frame(unsigned size, unsigned width = 1920, unsigned height = 1080, unsigned char b20 = 0x88,
                  unsigned char b21 = 0x03, long long claimed = -1) {
  // Lays out 22 bytes: size field at 0, identifier at 4, header length at 8, two zero bytes at 10,
  // a four-character tag at 12, width at 16, height at 18, then b20 and b21. The two zeros need
  // the explicit length, because a string built from the bare literal would end at its first NUL.
  std::string f = be(claimed >= 0 ? static_cast<unsigned>(claimed) : size, 4) + "icpf" + be(148, 2) + std::string("\0\0", 2) + "test" +
                  be(width, 2) + be(height, 2) + static_cast<char>(b20) + static_cast<char>(b21);
  // The filler is not zero and spells no identifier, so a scan that lands inside a frame finds no
  // new one there. FrameIndex relies on this for its claimed size of 22.
  if (f.size() < size) f.append(size - f.size(), '\x11');
  return f.substr(0, size);
}

// Frames of one size back to back, so frame n starts at n * size and the expected offsets need no
// table.
std::string frames(unsigned count, unsigned size) {
  std::string s;
  for (unsigned i = 0; i < count; ++i) s += frame(size);
  return s;
}

// The plain pointer returned is handed to a Movie by each caller. It is null when the file is
// refused, and r then tells why.
MediaObj* openProres(std::string const& path, OpResult& r) { return ProresMediaObj::openReader(codectest::openReadOnly(path), r); }

// What one lookup gave. The placement in sd counts only when ok is true.
struct Answer {
  bool ok;
  MediaSampleDesc sd;
};
// Asks the index where frame n lies. This is more than a read: a frame number beyond those indexed
// makes the lookup scan on through the file, so the order of the asks in a test decides how many
// entries it finds later.
Answer ask(Movie const& m, long long n, OpResult& r) {
  Answer a;
  a.ok = m.lookup().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), a.sd, r);
  return a;
}
// For asks where only success and placement matter; the reason for a failure is dropped.
Answer ask(Movie const& m, long long n) {
  OpResult r;
  return ask(m, n, r);
}


TEST(ProresMediaObj, HeaderFields) {
  struct Case {
    // In b20 the top two bits give the chroma (2 is 4:2:2, 3 is 4:4:4) and bits 2 and 3 the scan
    // (0 progressive, 1 and 2 interlaced, 3 unknown). 0xC4 is 11 00 01 00, so 4:4:4 and
    // interlaced. In b21 the high four bits give the aspect ratio and the low four the frame rate:
    // 0x21 is 4x3 at 23.976.
    unsigned char b20, b21;
    MediaChromaSample chroma;
    MediaVideoScanType scan;
    MediaAspectRatio aspect;
    MediaVideoRate rate;
    // sampleRate / ticks is the frame rate, and timeScale is a hundred times that, rounded down:
    // 24000 * 100 / 1001 = 2397.6 becomes 2397. The rate codes 0 and 9 both end at 29.97.
    unsigned sampleRate, ticks, timeScale;
  } const cases[] = {
      {0x80, 0x00, chroma422, scanProgressive, aspectUnknown, videoRate2997, 30000, 1001, 2997},
      {0x88, 0x03, chroma422, scanInterlaced, aspectUnknown, videoRate25, 25000, 1000, 2500},
      {0xC4, 0x14, chroma444, scanInterlaced, aspectOther, videoRate2997, 30000, 1001, 2997},
      {0x4C, 0x21, chromaNone, scanUnknown, aspect4x3, videoRate23976, 24000, 1001, 2397},
      {0x00, 0x37, chromaNone, scanProgressive, aspect16x9, videoRate5994, 60000, 1001, 5994},
      {0x80, 0x49, chroma422, scanProgressive, aspectOther, videoRate2997, 30000, 1001, 2997},
      {0x80, 0x58, chroma422, scanProgressive, aspectUnknown, videoRate60, 60000, 1000, 6000},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    // The second frame keeps the default header, 1920 x 1080 interlaced at 25, so the checks pass
    // only if the fields come from the first frame.
    std::string path = dir.file("h.prores", frame(400, 1280, 720, c.b20, c.b21) + frame(400));
    OpResult r;
    Movie m(openProres(path, r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_TRUE(r);
    EXPECT_EQ(m.track().getWidth(), 1280u);
    EXPECT_EQ(m.track().getHeight(), 720u);
    // The byte goes through int so that a failure prints its number and not a character.
    EXPECT_EQ(m.clip().getChroma(), c.chroma) << int(c.b20);
    EXPECT_EQ(m.clip().getVscan(), c.scan) << int(c.b20);
    EXPECT_EQ(m.track().getAspectRatio(), c.aspect) << int(c.b21);
    EXPECT_EQ(m.track().getVideoRate(), c.rate) << int(c.b21);
    EXPECT_EQ(m.clip().getSampleRate(), c.sampleRate) << int(c.b21);
    EXPECT_EQ(m.clip().getTicksPerSample(), c.ticks) << int(c.b21);
    EXPECT_EQ(m->getDesc().timeScale, c.timeScale) << int(c.b21);
    EXPECT_FALSE(m->getDesc().writable);
    EXPECT_EQ(m->getDesc().fileType, fileTypeProres);
    EXPECT_EQ(m.clip().getEncoding(), encodingProres);
    EXPECT_EQ(m.clip().getBitsPerUnit(), 3200u) << "the average frame in bits";
    EXPECT_EQ(m.clip().getLength(), 2u);
  }
}

TEST(ProresMediaObj, Detection) {
  vxtest::TempDir dir;
  // The number in each text is the four bytes at offset 4 read as a big-endian value. "0000" in
  // the RIFF case is 0x30303030, or 808464432. The short file stops after "icp" and the absent
  // byte counts as zero, giving 0x69637000, or 1768124416. An empty file is a warning without
  // text, not an error.
  struct Case {
    char const* name;
    std::string bytes;
    int type, code;
    std::string text;   // "" for no text; the path is appended to texts ending in "in "
  } const cases[] = {
      {"empty", "", OpResult::WarningType, 2, ""},
      {"zero identifier", std::string(64, '\0'), OpResult::ErrorType, 15, "Invalid value in prores frame (name = 0) in "},
      {"short file", std::string("\0\0\0\x40icp", 7), OpResult::ErrorType, 15,
       "Invalid value in prores frame (name = 1768124416) in "},
      {"another format", "RIFF0000WAVEfmt ", OpResult::ErrorType, 15,
       "Invalid value in prores frame (name = 808464432) in "},
  };
  for (Case const& c : cases) {
    std::string path = dir.file("d.prores", c.bytes);
    OpResult r;
    Movie m(openProres(path, r));
    EXPECT_EQ(m.get(), nullptr) << c.name;
    EXPECT_EQ(r.getType(), c.type) << c.name;
    EXPECT_EQ(r.getCode(), c.code) << c.name;
    std::string text = c.text.empty() ? "" : c.text + path;
    // A result may have no note, and a note may have no text; both compare as the empty string.
    EXPECT_EQ(r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "", text) << c.name;
    EXPECT_STREQ(OpSubsystemDecl::getDisplayName(r.getSubsystem()), "PRORES") << c.name;
    r.discard();
  }
  OpResult r;
  // A folder is refused with the same code as an empty file.
  Movie folder(openProres(dir.path(), r));
  EXPECT_EQ(folder.get(), nullptr);
  EXPECT_EQ(r.getCode(), 2);
  r.discard();
}

TEST(ProresMediaObj, FrameIndex) {
  vxtest::TempDir dir;
  {
    // 1000 frames: 120 at open, then as far as asked, then the end.
    std::string path = dir.file("k.prores", frames(1000, 64));
    OpResult r;
    Movie m(openProres(path, r));
    ASSERT_NE(m.get(), nullptr);
    // Opening indexes no more than the first 120 frames, so a long file opens without being
    // scanned whole.
    EXPECT_EQ(m.lookup().getNumEntries(), 120u);
    Answer a = ask(m, 500);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(m.lookup().getNumEntries(), 501u) << "frames 120 to 500, once each";
    EXPECT_EQ(a.sd.chunks[0].offset, 500u * 64);
    EXPECT_EQ(a.sd.chunks[0].size, 64u);
    EXPECT_EQ(a.sd.info.getEncoding(), codingI);
    // Frames 119 and 120 are the last entry of the open and the first of the later scan, where a
    // skipped or repeated frame would show.
    for (unsigned n : {0u, 119u, 120u, 499u})
      EXPECT_EQ(m.lookup().getEntry(n).fileOffset(), n * 64ull) << n;
    // The result already holds a warning before the ask. Running past a clean end must neither
    // replace nor clear it, so its code is still 7 afterwards.
    OpResult kept(OpResult::WarningType, 7, proresOpSubsystem, "kept");
    Answer far = ask(m, 2000, kept);
    EXPECT_FALSE(far.ok);
    ASSERT_NE(kept.getNote(), nullptr) << "the result is left alone";
    EXPECT_EQ(kept.getCode(), 7);
    kept.discard();
    EXPECT_EQ(m.lookup().getNumEntries(), 1000u);
    EXPECT_EQ(m.clip().getLength(), 1000u);
    // A second ask past the end must not add the frames again.
    EXPECT_FALSE(ask(m, 2000).ok);
    EXPECT_EQ(m.lookup().getNumEntries(), 1000u);
    EXPECT_EQ(m.lookup().getBaseOffset(), 0u);
    EXPECT_EQ(m.lookup().getFixedSize(), 0u);

    // The file grows: the scan starts again after the last frame.
    {
      // The stream lives in its own block, so it is closed and its bytes are in the file before
      // the next ask reads them.
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << frames(5, 64);
    }
    Answer grown = ask(m, 1004);
    ASSERT_TRUE(grown.ok);
    EXPECT_EQ(grown.sd.chunks[0].offset, 1004u * 64);
    EXPECT_EQ(m.lookup().getNumEntries(), 1005u);
  }
  {
    // 120 frames of 5000 bytes at open, then 100 of 20000: the estimate
    // from the frames indexed (2,600,000 / 5000) until a request meets the
    // end, which makes the length exact, shorter than the estimate.
    std::string path = dir.file("e.prores", frames(120, 5000) + frames(100, 20000));
    OpResult r;
    Movie m(openProres(path, r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m.lookup().estimateLength(), 520u);
    EXPECT_EQ(m.clip().getLength(), 520u);
    // The header code for 25 frames a second is what the factor 25 stands for; 5000 is the average
    // size of the 120 frames indexed at open.
    EXPECT_EQ(m.clip().getBitrate(), 5000u * 8 * 25);
    // Frame 219 is the last one, so every frame is now indexed, yet the scan has not met the end
    // of the file. The length therefore stays at the estimate.
    EXPECT_TRUE(ask(m, 219).ok);
    EXPECT_EQ(m.clip().getLength(), 520u) << "not at the end yet";
    OpResult past;
    // 300 lies within the estimated 520 but past the real 220, so the estimate alone must not let
    // a request through.
    EXPECT_FALSE(ask(m, 300, past).ok);
    EXPECT_TRUE(past) << "the file ends after its last frame";
    EXPECT_EQ(m.clip().getLength(), 220u);
    EXPECT_EQ(m.track().getLength(), 220u * 100) << "40 ms frames in units of 2500 a second";
    EXPECT_EQ(m->getDesc().length, m.track().getLength());
  }
  {
    // Damage ends the scan: a foreign identifier, a size that does not
    // cover the header read, or one that runs past the end of the file
    // (frame 2 of 6 below). The length is the frames before it, the bit
    // rate their average, and a request past them fails with the damage.
    struct Damage {
      char const* name;
      unsigned claimed;
      // False overwrites "icpf" and leaves the size field as it was.
      bool identifier;
      size_t entries;
      // Also the number of bytes the good frames cover, which the expected bit rate is taken from.
      // With the claimed size of 22 the third frame is accepted, so the end moves to 600 + 22 =
      // 622 and the next header read falls on filler.
      unsigned end;   // of the last frame: where the damage is
      char const* why;
    } const damages[] = {
        {"0", 0, true, 2, 600, "a frame size that does not cover its header"},
        {"7", 7, true, 2, 600, "a frame size that does not cover its header"},
        {"21", 21, true, 2, 600, "a frame size that does not cover its header"},
        {"22: a frame, then its filler", 22, true, 3, 622, "no frame identifier"},
        {"beyond the file", 1u << 30, true, 2, 600, "a frame size beyond the end of the file"},
        {"0x7FFFFFFF", 0x7FFFFFFF, true, 2, 600, "a frame size beyond the end of the file"},
        {"foreign bytes", 300, false, 2, 600, "no frame identifier"},
    };
    for (Damage const& d : damages) {
      SCOPED_TRACE(d.name);
      std::string bad = frame(300, 1920, 1080, 0x88, 0x03, d.claimed);
      // The identifier follows the four-byte size field.
      if (!d.identifier) bad.replace(4, 4, "abcd");
      // Three good frames follow the damage. They must stay out of the index, as the scan does not
      // search ahead for the next identifier.
      std::string bytes = frames(2, 300) + bad + frames(3, 300);
      std::string path = dir.file("z.prores", bytes);
      OpResult r;
      Movie m(openProres(path, r));
      ASSERT_NE(m.get(), nullptr);
      EXPECT_EQ(m.lookup().getNumEntries(), d.entries);
      EXPECT_EQ(m.clip().getLength(), d.entries);
      // The average is rounded down to whole bytes before it is scaled: 622 / 3 = 207, and 207 * 8
      // * 25 = 41400.
      EXPECT_EQ(m.clip().getBitrate(), d.end / d.entries * 8 * 25);
      for (long long n = 0; n < static_cast<long long>(d.entries); ++n) EXPECT_TRUE(ask(m, n).ok) << n;
      // Asked twice, because the damage must be reported on each request and not only on the one
      // that first runs into it.
      for (int again = 0; again < 2; ++again) {
        OpResult why;
        EXPECT_FALSE(ask(m, static_cast<long long>(d.entries), why).ok);
        ASSERT_FALSE(why);
        EXPECT_EQ(why.getType(), OpResult::WarningType);
        EXPECT_EQ(why.getCode(), MediaCoreOpSubsystem::mediaParserError);
        EXPECT_TRUE(vxtest::contains(vxtest::textOf(why), d.why)) << vxtest::textOf(why);
        // Frame numbers count from 0, so two good frames of 300 bytes give "frame 2 at offset
        // 600".
        EXPECT_TRUE(vxtest::contains(vxtest::textOf(why), "frame " + std::to_string(d.entries) + " at offset " +
                                                              std::to_string(d.end)))
            << vxtest::textOf(why);
        why.discard();
      }
    }
    // A last frame cut by the end of the file is no frame until the rest
    // of it arrives.
    std::string path = dir.file("cut.prores", frames(4, 300) + frame(300).substr(0, 100));
    OpResult r;
    Movie m(openProres(path, r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m.clip().getLength(), 4u);
    {
      // Adds the 200 bytes the cut frame lacked and one whole frame after it.
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << frame(300).substr(100) << frame(300);
    }
    // Asking for frame 5 makes the scan go back over frame 4 from its own start at 1200. Had it
    // gone on from the old end of the file, frame 5 would not be found at 1500.
    Answer whole = ask(m, 5);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.sd.chunks[0].offset, 5u * 300);
    EXPECT_EQ(m.lookup().getEntry(4).size(), 300u);
  }
}

TEST(ProresMediaObj, WritersAndRecording) {
  struct Rate {
    MediaVideoRate rate;
    unsigned height;
    unsigned sampleRate, ticks;
    MediaVideoScanType scan;
  } const rates[] = {
      {videoRateUnknown, 1080, 100, 100, scanInterlaced}, {videoRate25, 1080, 25000, 1000, scanInterlaced},
      {videoRate2997, 486, 30000, 1001, scanInterlaced},  {videoRate5994, 720, 60000, 1001, scanProgressive},
  };
  for (Rate const& c : rates) {
    MediaClipParam p;
    // The height is set and the scan is not, since initVideo picks the scan from the height: 720
    // gives progressive, 1080 and 486 interlaced. An unknown rate gives 100 / 100, one frame a
    // second.
    p.height = c.height;
    EXPECT_TRUE(ProresMediaClipDesc::initVideo(p, encodingProres, c.rate));
    EXPECT_EQ(p.sampleRate, c.sampleRate);
    EXPECT_EQ(p.ticksPerSample, c.ticks);
    EXPECT_EQ(p.vscan, c.scan);
    EXPECT_EQ(p.encoding, encodingProres);
  }
  MediaClipParam avc;
  EXPECT_FALSE(ProresMediaClipDesc::initVideo(avc, encodingAvc, videoRate25));
  MediaClipParam off;
  ProresMediaClipDesc::initVideo(off, encodingUnknown, videoRate2997);
  // At 29.97 a frame lasts 1001 ticks of 30000; with 1000 the pair no longer fits the rate, and
  // checkParam refuses it.
  off.ticksPerSample = 1000;
  EXPECT_FALSE(ProresMediaClipDesc::checkParam(off));

  vxtest::TempDir dir;
  std::string out = dir / "out.prores";
  // Three different sizes, so that a wrong offset or a swapped frame shows: the frames start at 0,
  // 500 and 1200.
  std::vector<std::string> written = {frame(500), frame(700), frame(600)};
  OpResult r;
  {
    Movie w(ProresMediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileTypeProres, true,
                                           BasicIOTypes::smStripe, nullptr));
    ASSERT_NE(w.get(), nullptr);
    EXPECT_TRUE(w->getDesc().writable);
    // The time scale is that of the default 29.97 Hz, before any track exists. The 25 Hz clip
    // created below does not change it, which the track length at the end of this block depends
    // on.
    EXPECT_EQ(w->getDesc().timeScale, 2997u);
    std::vector<MediaFileType> types;
    // Nothing is added for audio, so the same vector can be used for the video query after it.
    w->getAllowedFileTypes(dataTypeAudio, types);
    EXPECT_TRUE(types.empty());
    w->getAllowedFileTypes(dataTypeVideo, types);
    EXPECT_EQ(types, std::vector<MediaFileType>{fileTypeProres});
    MediaClipParam p(encodingProres, dataTypeVideo, videoRate25, 1920, 1080, AspectRatio());
    ASSERT_TRUE(ProresMediaClipDesc::initVideo(p, encodingProres, videoRate25));
    ASSERT_NE(w->createTrack(p, r), nullptr);
    // The file takes a single track. The refusal leaves a note in r, which is discarded so that
    // later checks on r see their own result.
    EXPECT_EQ(w->createTrack(p, r), nullptr);
    EXPECT_STREQ(r.getNote()->getText(), "unable to create track");
    r.discard();
    ASSERT_NE(w.track().createClip(p, r), nullptr);
    EXPECT_EQ(w.track().createClip(p, r), nullptr);
    EXPECT_EQ(r.getCode(), 2) << "a second clip";
    r.discard();
    unsigned long long offset = 0;
    for (size_t n = 0; n < written.size(); ++n) {
      // A copy that can be written to, because the buffer takes a non-const pointer. The buffer
      // points into f, which must therefore live until vsWrite returns.
      std::string f = written[n];
      MediaSampleInMovie where;
      // Recording takes two steps: addSamples chooses the place of the frame and enters it in the
      // index, then vsWrite puts the bytes at that place.
      ASSERT_TRUE(w.track().addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, f.size())), where, r));
      EXPECT_EQ(where.chunks[0].offset, offset) << n;
      MediaIoBuf buf(reinterpret_cast<unsigned char*>(f.data()), static_cast<unsigned>(f.size()));
      ASSERT_TRUE(w->vsWrite(where, buf));
      offset += f.size();
      EXPECT_EQ(w.clip().getLength(), n + 1);
    }
    // A frame lasts 1000 / 25000 s, so three make 359.64 units; the division drops the fraction
    // and the + 1 rounds up to 360.
    EXPECT_EQ(w.track().getLength(), 3 * 1000u * 2997 / 25000 + 1) << "3 frames of 40 ms in units of 2997 a second";
  }
  // The writer went out of scope above, so this reads the finished file and builds its index from
  // the frame headers alone.
  Movie back(openProres(out, r));
  ASSERT_NE(back.get(), nullptr);
  EXPECT_EQ(back.lookup().getNumEntries(), 3u);
  EXPECT_EQ(back.lookup().getEntry(1).fileOffset(), 500u);
  EXPECT_EQ(back.lookup().getEntry(2).fileOffset(), 1200u);
  // A movie opened for reading takes neither a new track nor a new clip, even with parameters
  // taken from its own clip.
  EXPECT_EQ(back->createTrack(MediaClipParam(back.clip()), r), nullptr);
  r.discard();
  EXPECT_EQ(back.track().createClip(MediaClipParam(back.clip()), r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::fileNotWritable);
  r.discard();

  // Recorded frames of no size average 0 bytes: the estimate does not
  // divide by it.
  std::string empty = dir / "empty.prores";
  Movie z(ProresMediaObj::openFileWriter(empty.c_str(), r, containmentEmbedded, fileTypeProres, true,
                                         BasicIOTypes::smStripe, nullptr));
  ASSERT_NE(z.get(), nullptr);
  MediaSampleDesc sd;
  EXPECT_TRUE(z.lookup().addSamples(MediaRecordReq(0, 1, SampleInfo(codingI, 0, 0)), sd, r));
  // One byte in the file makes its size nonzero while the average frame stays 0. The estimate is
  // then the one frame recorded.
  vxtest::writeFile(empty, "x");
  EXPECT_EQ(z.lookup().estimateLength(), 1u);
}

TEST(ProresMediaObj, BlackFrames) {
  struct Pick {
    unsigned width, height;
    MediaVideoScanType scan;
    MediaVideoRate rate;
    // Index of the expected row in c_proresBlackFrames, or -1 for no match. Reordering that table
    // changes these numbers. A 576-line picture matches at 25 but not at 29.97, and an unknown
    // scan is accepted for 960 x 720 but not for 1920 x 1080.
    int row;
  } const picks[] = {
      {1920, 1080, scanInterlaced, videoRate2997, 7}, {1280, 720, scanInterlaced, videoRate50, 4},
      {720, 576, scanInterlaced, videoRate2997, -1},  {720, 576, scanInterlaced, videoRate25, 2},
      {720, 486, scanInterlaced, videoRate2997, 1},   {720, 480, scanInterlaced, videoRate25, -1},
      {1920, 1080, scanProgressive, videoRate24, 10}, {1920, 1080, scanUnknown, videoRate25, -1},
      {960, 720, scanUnknown, videoRate60, 3},
  };
  for (Pick const& p : picks) {
    ProresBlackFrame const* row = getProresBlackFrame(p.width, p.height, p.scan, p.rate);
    // The subtraction is valid only for a pointer into the table, hence the null test first.
    EXPECT_EQ(row ? static_cast<int>(row - c_proresBlackFrames) : -1, p.row) << p.width << "x" << p.height;
  }

  // Each stored frame: its header, and ffmpeg decodes it to black.
  bool ffmpeg = codectest::haveFfmpeg();
  vxtest::TempDir dir;
  std::string inputs, maps;   // one run of ffmpeg decodes them all
  std::vector<std::string> outputs;
  for (ProresBlackFrame const& row : c_proresBlackFrames) {
    OpResult r;
    Movie w(ProresMediaObj::openMemWriter(fileTypeProres, r));
    // The lookup finds the 576-line frame at 25 but not at 29.97, so the rate has to follow the
    // height.
    MediaVideoRate rate = row.height == 576 ? videoRate25 : videoRate2997;
    MediaClipParam p(encodingProres, dataTypeVideo, rate, row.width, row.height, AspectRatio());
    ASSERT_TRUE(ProresMediaClipDesc::initVideo(p, encodingProres, rate));
    // Must come after initVideo, which sets the scan from the height and would make a 1080
    // progressive row interlaced.
    p.vscan = row.scan;
    ASSERT_NE(w->createTrack(p, r), nullptr);
    ASSERT_NE(w.track().createClip(p, r), nullptr);
    MediaSampleBuf buf(w.clip());
    // Three frames expressed in ticks: 3000 at 25 Hz, 3003 at 29.97 Hz.
    FixedPoint<16u> three(3 * w.clip().getTicksPerSample());
    ASSERT_TRUE(w.clip().fillBlack(buf, FixedPoint<16u>(), three, false)) << row.width << "x" << row.height;
    ASSERT_EQ(buf.size(), 3 * row.frameSize);
    std::string bytes(reinterpret_cast<char const*>(buf.getMem()), buf.size());
    std::string one = bytes.substr(0, row.frameSize);
    EXPECT_EQ(bytes, one + one + one);
    EXPECT_EQ(one.substr(0, 8), be(row.frameSize, 4) + "icpf");
    EXPECT_EQ(one.substr(8, 2), be(148, 2));
    EXPECT_EQ(one[11], '\0') << "bitstream version 0";
    EXPECT_EQ(one.substr(16, 4), be(row.width, 2) + be(row.height, 2));
    unsigned char b20 = static_cast<unsigned char>(one[20]);
    EXPECT_EQ(b20 >> 6, 2u) << "4:2:2";
    // The scan field tells the field order too: 1 for interlaced 1080, top field first, and 2 for
    // interlaced pictures of fewer lines.
    unsigned mode = row.scan == scanProgressive ? 0 : row.height < 1080 ? 2 : 1;
    EXPECT_EQ(b20 >> 2 & 3u, mode) << row.width << "x" << row.height;
    EXPECT_EQ(one[21], '\0') << "aspect ratio and frame rate code 0";
    if (!ffmpeg) continue;
    std::string in = dir.file("f" + std::to_string(outputs.size()) + ".prores", one);
    // A bare frame has no container to describe it, so ffmpeg must be told the codec and the
    // picture size.
    inputs += " -f rawvideo -c:v prores -s " + std::to_string(row.width) + "x" + std::to_string(row.height) + " -i '" +
              in + "'";
    // The count of outputs so far is also the number of this input on the command line, so the
    // push_back has to stay after this line.
    maps += " -map " + std::to_string(outputs.size()) + " -f rawvideo -pix_fmt yuv422p '" + in + ".yuv'";
    outputs.push_back(in + ".yuv");
  }
  // No frame for the picture of the buffer.
  OpResult r;
  Movie w(ProresMediaObj::openMemWriter(fileTypeProres, r));
  MediaClipParam p(encodingProres, dataTypeVideo, videoRate2997, 720, 576, AspectRatio());
  ASSERT_TRUE(ProresMediaClipDesc::initVideo(p, encodingProres, videoRate2997));
  ASSERT_NE(w->createTrack(p, r), nullptr);
  ASSERT_NE(w.track().createClip(p, r), nullptr);
  MediaSampleBuf buf(w.clip());
  // Picture and rate are a pair without a stored frame, so getBlack reports an error that spells
  // out what it looked for.
  OpResult none = w->getBlack(1, buf);
  ASSERT_NE(none.getNote(), nullptr);
  EXPECT_EQ(none.getType(), OpResult::ErrorType);
  EXPECT_EQ(none.getCode(), 1);
  EXPECT_STREQ(none.getNote()->getText(), "can't find matching Prores black frame (720 x 576, interlaced, 29.97hz)");
  none.discard();
  OpResult zero = w->getBlack(0, buf);
  EXPECT_EQ(zero.getType(), OpResult::ErrorType);
  zero.discard();
  EXPECT_FALSE(w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(1), false)) << "less than one frame";

  if (!ffmpeg) return;
  // The division binds tighter than the additions, so the path of the error file is built first.
  // Standard input is /dev/null to keep ffmpeg from reading the terminal.
  ASSERT_EQ(system(("ffmpeg -v error -y" + inputs + maps + " 2>'" + dir / "errors" + "' </dev/null").c_str()), 0);
  // ffmpeg can complain about a frame and still exit with 0, so its error output has to be empty
  // as well.
  EXPECT_EQ(vxtest::readFile(dir / "errors"), "");
  size_t i = 0;
  // Tests the half-open range from..to. The size check before its first use keeps both ends inside
  // the string.
  auto all = [](std::string const& s, size_t from, size_t to, char c) {
    return std::all_of(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to),
                       [c](char x) { return x == c; });
  };
  for (ProresBlackFrame const& row : c_proresBlackFrames) {
    std::string yuv = vxtest::readFile(outputs[i++]);
    // One byte of luma per pixel. In 4:2:2 the two chroma planes hold half as many each, so the
    // picture takes twice this: 4,147,200 bytes for 1920 x 1080.
    size_t plane = static_cast<size_t>(row.width) * row.height;
    ASSERT_EQ(yuv.size(), plane * 2) << row.width << "x" << row.height;
    // Video range black is luma 16 with both chroma planes at the neutral 128.
    EXPECT_TRUE(all(yuv, 0, plane, '\x10')) << "luma of " << row.width << "x" << row.height;
    EXPECT_TRUE(all(yuv, plane, 2 * plane, '\x80')) << "chroma of " << row.width << "x" << row.height;
  }
}

TEST(ProresMediaObj, FfmpegStream) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // The five profiles of ffmpeg's ProRes encoder, and an interlaced 1080
  // stream: made in QuickTime movies, whose packets ffprobe lists, and
  // copied out as the raw stream this reader reads (the frames back to
  // back). 130 frames cross the 120 indexed at open; read through the
  // framework by path, frame after frame, each at the offset and of the
  // size of its packet, the length exact at the end whatever the estimate
  // said before; then copied through the library's own writer, byte for
  // byte. ffmpeg writes frame rate code 0 (none) into its frames: the
  // reader then clocks them at its default, 29.97 Hz.
  struct Row {
    char const* name;
    // Which generated picture to encode: 0 is the 320 x 240 one, 1 the 1920 x 1080 one.
    int input;
    char const* arguments;
    unsigned frames;
    MediaChromaSample chroma;
    MediaVideoScanType scan;
    // The format ffprobe reports, which need not be the one requested: the 4444 row asks for 10
    // bits and is reported as 12.
    char const* pixFmt;
  } const rows[] = {
      {"proxy", 0, "-profile:v 0 -pix_fmt yuv422p10le", 130, chroma422, scanProgressive, "yuv422p10le"},
      {"lt", 0, "-profile:v 1 -pix_fmt yuv422p10le", 130, chroma422, scanProgressive, "yuv422p10le"},
      {"standard", 0, "-profile:v 2 -pix_fmt yuv422p10le", 130, chroma422, scanProgressive, "yuv422p10le"},
      {"hq", 0, "-profile:v 3 -pix_fmt yuv422p10le", 130, chroma422, scanProgressive, "yuv422p10le"},
      {"4444", 0, "-profile:v 4 -pix_fmt yuv444p10le", 130, chroma444, scanProgressive, "yuv444p12le"},
      {"interlaced", 1, "-profile:v 0 -pix_fmt yuv422p10le -flags +ildct -top 1", 3, chroma422, scanInterlaced,
       "yuv422p10le"},
  };
  std::vector<std::pair<std::string, std::string>> movies;
  for (Row const& row : rows)
    movies.emplace_back(std::string(row.name) + ".mov", "-map " + std::to_string(row.input) + " -frames:v " +
                                                            std::to_string(row.frames) + " -c:v prores_ks " +
                                                            row.arguments + " -f mov");
  // The sources are just long enough: 5.3 s at 25 gives the 130 frames wanted, and 0.12 s gives 3.
  std::vector<std::string> movs = codectest::fixtures(
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=5.3 -f lavfi -i testsrc=size=1920x1080:rate=25:duration=0.12",
      movies);
  ASSERT_EQ(movs.size(), std::size(rows));
  std::string inputs;
  std::vector<std::pair<std::string, std::string>> raws;
  for (size_t i = 0; i < std::size(rows); ++i) {
    inputs += " -i '" + movs[i] + "'";
    // Input i belongs to row i, so the movies must come back in the order of the table. Copying
    // without encoding again keeps each frame the size of its packet.
    raws.emplace_back(std::string(rows[i].name) + ".prores", "-map " + std::to_string(i) + " -c copy -f rawvideo");
  }
  std::vector<std::string> paths = codectest::fixtures(inputs, raws);
  ASSERT_EQ(paths.size(), std::size(rows));
  vxtest::TempDir dir;
  for (size_t i = 0; i < std::size(rows); ++i) {
    Row const& row = rows[i];
    SCOPED_TRACE(row.name);
    std::string const& path = paths[i];
    std::vector<codecrw::Packet> packets = codecrw::probePackets(movs[i], "v:0");
    ASSERT_EQ(packets.size(), row.frames);
    auto stream = codecrw::probeStreams(movs[i], "v:0", "width,height,pix_fmt,field_order");
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0]["pix_fmt"], row.pixFmt);
    EXPECT_EQ(stream[0]["field_order"], row.scan == scanInterlaced ? "tt" : "progressive");
    std::string bytes = vxtest::readFile(path);
    if (row.scan == scanInterlaced) {
      // 0x84 is 10 00 01 00: chroma field 2, scan field 1.
      EXPECT_EQ(static_cast<unsigned char>(bytes[20]), 0x84u) << "4:2:2, top field first";
    }
    {
      codecrw::Opened m(path);
      ASSERT_NE(m.get(), nullptr) << m.why();
      ASSERT_EQ(m->getDesc().fileType, fileTypeProres);
      // The cast is unchecked and holds only because the file type was asserted just before.
      ProresMediaObj& obj = static_cast<ProresMediaObj&>(*m);
      MediaClipDesc const& clip = *m.clip(0);
      EXPECT_EQ(std::to_string(obj.getProresTrack()->getWidth()), stream[0]["width"]);
      EXPECT_EQ(std::to_string(obj.getProresTrack()->getHeight()), stream[0]["height"]);
      EXPECT_EQ(clip.getChroma(), row.chroma);
      EXPECT_EQ(clip.getVscan(), row.scan);
      EXPECT_EQ(clip.getVideoRate(), videoRate2997);
      unsigned long long offset = 0;
      for (size_t n = 0; n < packets.size(); ++n) {
        codecrw::Placed p = codecrw::place(clip, n);
        ASSERT_TRUE(p.ok) << n << p.why;
        EXPECT_EQ(p.where.chunks[0].offset, offset) << n;
        EXPECT_EQ(p.where.chunks[0].size, packets[n].size) << n;
        EXPECT_EQ(p.where.info.getEncoding() == codingI, packets[n].key) << n;
        offset += packets[n].size;
      }
      // The packets add up to the whole file, so there are no bytes between or after the frames.
      EXPECT_EQ(offset, bytes.size());
      // This ask is what takes the scan to the end of the file. The exact length checked below
      // depends on it.
      codecrw::Placed past = codecrw::place(clip, packets.size());
      EXPECT_FALSE(past.ok);
      EXPECT_NE(past.why.find("past the end"), std::string::npos) << "the file ends after its last frame: " << past.why;
      EXPECT_EQ(clip.getLength(), packets.size()) << "exact once the end is met";
    }
    std::string copy = dir / (std::string(row.name) + ".prores");
    EXPECT_EQ(codecrw::copyMovie(path, copy, fileTypeProres, 4), "");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole movies.
    EXPECT_TRUE(vxtest::readFile(copy) == bytes) << "the copy differs from its source";
    codecrw::Opened back(copy);
    ASSERT_NE(back.get(), nullptr) << back.why();
    // Read to the end, the copy has its source's length.
    EXPECT_FALSE(codecrw::place(*back.clip(0), packets.size()).ok);
    EXPECT_EQ(back.clip(0)->getLength(), packets.size());
  }
}

TEST(ProresMediaObj, SharedByReaders) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // A video server shares one open movie between its players: eight
  // threads open one path and read random frames at once, while the index
  // still grows past the 120 frames of the open.
  std::string mov = codectest::fixture(
      "shared.mov", "-f lavfi -i testsrc=size=320x240:rate=25:duration=8 -c:v prores_ks -profile:v 0 -f mov");
  ASSERT_FALSE(mov.empty());
  std::string path = codectest::fixture("shared.prores", "-i '" + mov + "' -c copy -f rawvideo");
  ASSERT_FALSE(path.empty());
  std::vector<codecrw::Packet> packets = codecrw::probePackets(mov, "v:0");
  ASSERT_EQ(packets.size(), 200u);
  // Running sums of the packet sizes: offsets[n] is where frame n starts, and the extra last entry
  // is the size of the stream. Sizes of 10 and 20 would give 0, 10, 30.
  std::vector<unsigned long long> offsets = {0};
  for (codecrw::Packet const& p : packets) offsets.push_back(offsets.back() + p.size);
  // The check returns an empty string when offset and size both match and otherwise says where the
  // frame was placed. It only reads the two vectors, so calls from several threads do not disturb
  // each other.
  EXPECT_EQ(codecrw::sharedReads(path, 0, packets.size(), 8, 60,
                                 [&](unsigned long long n, MediaSampleDesc const& where) -> std::string {
                                   if (where.chunks[0].offset == offsets[n] && where.chunks[0].size == packets[n].size)
                                     return "";
                                   return "placed at " + std::to_string(where.chunks[0].offset);
                                 }),
            "");
}

}  // namespace proresmediafile_test
