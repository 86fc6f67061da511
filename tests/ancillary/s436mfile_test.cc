// The standalone 436M data file: the header record, readers of files made
// here from byte tables, writers and their headers, the split of a sample
// into used bytes and the rest, clips made from parameters and from other
// clips, and a seeded fuzz of hostile and truncated files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ancillary/s436mmediafile.h"
#include "bufferio/fsfileio.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediarecords.h"
#include "rawmovie_testutil.h"
#include "vxtest.h"

namespace s436mfile_test {

// Builds 436M files byte by byte, opens them with S436mMediaObj and checks what comes back, then
// does the same for files the writers make. Header::bytes() and frame() give the two parts of a
// file, a header record and slots of equal size, so sample n lies at header size plus n times slot
// size. placed() looks a sample up and readSample() fetches the bytes of the chunks it got. A
// lookup also walks the frame's lines to find how much of the slot is used. Many calls report
// through an OpResult, which expectNote() checks and discards so that it can be used again.
struct Movie : rawmovie_testutil::OpenedMovie<S436mMediaObj> {
  using OpenedMovie::OpenedMovie;
  S436mMediaTrackDesc& track() const { return *get()->getS436mTrack(); }
  S436mMediaClipDesc& clip() const { return track().getS436mClip(); }
};

using vxtest::subsystemOf;

using vxtest::textOf;

// A note of the "S436M" subsystem of that type, code and text; discarded.
void expectNote(OpResult& r, OpResult::Type type, int code, std::string const& text, std::string const& what) {
  // The type, code, subsystem and text are read before discard, which clears the note for the next
  // use of the same result.
  EXPECT_EQ(r.getType(), type) << what;
  EXPECT_EQ(r.getCode(), code) << what;
  EXPECT_EQ(subsystemOf(r), "S436M") << what;
  EXPECT_EQ(textOf(r), text) << what;
  r.discard();
}

using rawmovie_testutil::openReadOnly;

// The result carries two references, so it belongs in a Movie, which releases both.
MediaObj* open436(std::string const& path, OpResult& r) { return S436mMediaObj::openReader(openReadOnly(path), r); }

// With create true an existing file is refused; with false the writer takes up the file that is
// there.
MediaObj* newWriter(std::string const& path, OpResult& r, bool create = true) {
  return S436mMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileType436, create,
                                       BasicIOTypes::smStripe, nullptr);
}

// Big-endian, and only the low 16 bits are kept: 200 becomes 00 C8. The string must already reach
// at + 2, because nothing here grows it.
void put16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}

void put32(std::string& s, size_t at, unsigned v) {
  put16(s, at, v >> 16);
  put16(s, at + 2, v & 0xFFFF);
}

// The casts to unsigned char matter: where char is signed, a byte such as 0xE9 would otherwise
// turn negative and spoil the upper bits.
unsigned get16(std::string const& s, size_t at) {
  return static_cast<unsigned char>(s[at]) << 8 | static_cast<unsigned char>(s[at + 1]);
}

// A header as a file holds it; headerSize bytes (the record, then zeros).
struct Header {
  std::string magic = "Vexmar 436";
  std::string comment = "\nntsc, 0 lines, mask=0x0\n\f\n";
  unsigned headerSize = 146, major = 1, minor = 0, fourcc = 0x34333656, num = 30000, denom = 1001;
  unsigned frameSize = 8192, mask = 0;

  // The result has at least 146 bytes even when headerSize claims fewer, so a wrong claim can be
  // tested with a complete record. A larger claim is backed by zeros up to that size. Fields are
  // not checked, since tests set bad values on purpose.
  std::string bytes() const {
    std::string s(headerSize > 146 ? headerSize : 146, '\0');
    // The length replaced equals the length inserted, so the string keeps its size and the fields
    // below stay at their offsets. Longer text is cut at 10 and 118 bytes; a comment of 118 bytes
    // leaves no zero at its end.
    s.replace(0, magic.size() < 10 ? magic.size() : 10, magic.substr(0, 10));
    s.replace(10, comment.size() < 118 ? comment.size() : 118, comment.substr(0, 118));
    put16(s, 128, headerSize);
    s[130] = static_cast<char>(major);
    s[131] = static_cast<char>(minor);
    put32(s, 132, fourcc);
    put16(s, 136, num);
    put16(s, 138, denom);
    put16(s, 140, frameSize);
    put32(s, 142, mask);
    return s;
  }
};

// One line element: line 21, field 1, 8-bit luma, the payload as samples.
std::string lineElement(std::string const& payload, unsigned count) {
  // The fixed part is 14 bytes: line number at 0, wrapping at 2, coding at 3, sample count at 4,
  // element count at 6, element size at 10. An element of payload "ABC" therefore takes 17 bytes.
  std::string s(14, '\0');
  put16(s, 0, 21);
  s[2] = 2;
  s[3] = 4;
  put16(s, 4, static_cast<unsigned>(payload.size()));
  put32(s, 6, count);
  put32(s, 10, 1);
  return s + payload;
}

// A frame element of the payloads (each a line whose count is its size),
// with lines as its line count, padded with zeros to size.
std::string frame(std::vector<std::string> const& payloads, unsigned size, int lines = -1) {
  // The line count takes 2 bytes, so the first line starts at offset 2 and its element count at
  // offset 8, the place where later tests overwrite it. A negative lines means the true number of
  // payloads; another value may disagree with them.
  std::string s(2, '\0');
  put16(s, 0, lines < 0 ? static_cast<unsigned>(payloads.size()) : static_cast<unsigned>(lines));
  for (std::string const& p : payloads) s += lineElement(p, static_cast<unsigned>(p.size()));
  // Pads but never cuts: payloads larger than the slot would push every later frame in a test file
  // out of place.
  if (s.size() < size) s.resize(size, '\0');
  return s;
}

MediaClipParam param(MediaEncodingType encoding, MediaVideoRate rate) {
  MediaClipParam p;
  S436mMediaClipDesc::initVideo(p, encoding, rate);
  return p;
}

// Where sample n lies, with the result of the lookup.
MediaSampleInMovie placed(Movie const& m, unsigned long long n, bool& found, OpResult& r) {
  // The found flag and the result are separate answers. A partial slot gives found as true
  // together with an error in r, so callers check both.
  MediaSampleInMovie where;
  found = m.clip().getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, r);
  return where;
}

std::string readSample(Movie const& m, MediaSampleInMovie const& where) {
  MediaIoBuf buf;
  OpResult r = m->vsRead(where, buf);
  bool ok = r.success();
  r.discard();
  // A failed read turns into text that no test frame equals, so the comparison in the caller fails
  // with a readable message.
  if (!ok || !buf.getMem()) return "<failed>";
  return std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size());
}

// ---------------------------------------------------------------------------
// The header record

TEST(S436mFileHeader, NewRecordAndRates) {
  // A bare record says "unknown" in its comment, while one wrapped in S436mFileHeader without a
  // rate says "?vrate". Both start with a slot size of 8192, version 1 and rate 0/1, and the bare
  // one already counts as valid.
  S436m::S436mFileHeader_t raw;
  EXPECT_EQ(S436m::S436mFileHeader_t::size(), 146u);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(raw.magic), 10), "Vexmar 436");
  EXPECT_STREQ(raw.comment, "\nunknown, 0 lines, mask=0x0\n\f\n");
  EXPECT_EQ(raw.headerSize(), 146u);
  EXPECT_EQ(raw.versionMajor(), 1u);
  EXPECT_EQ(raw.fourcc(), 0u);
  EXPECT_EQ(raw.vrate_num(), 0u);
  EXPECT_EQ(raw.vrate_denom(), 1u);
  EXPECT_EQ(raw.maxFrameSize(), 8192u);
  EXPECT_EQ(raw.lineMask(), 0u);
  EXPECT_TRUE(raw.isValid());

  struct Case {
    MediaVideoRate rate;
    unsigned num, denom;
    char const* name;
  } const cases[] = {
      {videoRate25, 25, 1, "pal"},          {videoRate2997, 30000, 1001, "ntsc"}, {videoRate23976, 24000, 1001, "23.976hz"},
      {videoRate24, 24, 1, "24hz"},         {videoRate30, 30, 1, "30hz"},         {videoRate50, 50, 1, "50hz"},
      {videoRate5994, 60000, 1001, "59.94hz"}, {videoRate60, 60, 1, "60hz"},    {videoRateUnknown, 0, 1, "?vrate"},
      {static_cast<MediaVideoRate>(42), 0, 1, "?vrate"},
  };
  for (Case const& c : cases) {
    S436m::S436mFileHeader h(c.rate);
    EXPECT_EQ(h->vrate_num(), c.num) << c.name;
    EXPECT_EQ(h->vrate_denom(), c.denom) << c.name;
    EXPECT_EQ(std::string(h->comment), std::string("\n") + c.name + ", 0 lines, mask=0x0\n\f\n");
    // The cast value 42 is no named rate and must come back as unknown, just like the 0/1 that was
    // stored for it.
    EXPECT_EQ(h.getVideoRate(), c.rate <= videoRate60 ? c.rate : videoRateUnknown) << c.name;
  }
  // Read back: denominator 0 is no rate; an odd spelling of a rate is it.
  S436m::S436mFileHeader h(videoRate25);
  h->vrate_num(25);
  h->vrate_denom(0);
  EXPECT_EQ(h.getVideoRate(), videoRateUnknown);
  h->vrate_num(48000);
  h->vrate_denom(2002);
  // 48000/2002 reduces to 24000/1001, so the rate is compared as a fraction and not field by
  // field.
  EXPECT_EQ(h.getVideoRate(), videoRate23976);
  // A copy of a record rewrites its rate fields in their usual form.
  S436m::S436mFileHeader copy(h.hdr());
  EXPECT_EQ(copy->vrate_num(), 24000u);
  EXPECT_EQ(copy->vrate_denom(), 1001u);
  S436m::S436mFileHeader fresh(static_cast<S436m::S436mFileHeader_t const*>(nullptr));
  // A null record is allowed and gives the same defaults as a new header.
  EXPECT_EQ(fresh->maxFrameSize(), 8192u);
  EXPECT_STREQ(fresh->comment, "\n?vrate, 0 lines, mask=0x0\n\f\n");
}

TEST(S436mFileHeader, MaskEncodingAndOffsets) {
  S436m::S436mFileHeader h(videoRate2997);
  struct Mask {
    unsigned mask;
    char const* comment;
    unsigned lines;
  } const masks[] = {
      {0x30000, "\nntsc, 2 lines, mask=0x30000\n\f\n", 2},
      {0x10000, "\nntsc, 1 line, mask=0x10000\n\f\n", 1},
      {0xFFFFFFFFu, "\nntsc, 32 lines, mask=0xffffffff\n\f\n", 32},
  };
  for (Mask const& m : masks) {
    EXPECT_TRUE(h.setLineMask(m.mask));
    EXPECT_EQ(std::string(h->comment), m.comment);
    EXPECT_EQ(h.getNumLines(), m.lines);
    // The second comment is one character shorter than the first, so the rest of the 118 bytes has
    // to be cleared on each change, or the old ending would stay behind.
    EXPECT_EQ(std::string(h->comment + std::strlen(h->comment), 118 - std::strlen(h->comment)),
              std::string(118 - std::strlen(h->comment), '\0'));
  }
  h.setLineMask(0x30000);
  // Bit n of the mask stands for hasLine(n). Index 32 lies past the 32 bits and gives false
  // instead of wrapping round to bit 0.
  EXPECT_TRUE(h.hasLine(16));
  EXPECT_TRUE(h.hasLine(17));
  EXPECT_FALSE(h.hasLine(15));
  EXPECT_FALSE(h.hasLine(32));

  struct Code {
    MediaEncodingType encoding;
    unsigned fourcc;
  } const codes[] = {{encodingS436mAnc, 0x34333641}, {encodingS436mVbi, 0x34333656}, {encodingUnknown, 0}};
  for (Code const& c : codes) {
    EXPECT_TRUE(h.setEncoding(c.encoding));
    EXPECT_EQ(h->fourcc(), c.fourcc);
    EXPECT_EQ(h.getEncoding(), c.encoding);
  }
  // An encoding of another format is refused, whereas encodingUnknown is accepted and stored as 0.
  // In the other direction an unfamiliar code reads as encodingUnknown.
  EXPECT_FALSE(h.setEncoding(encodingRec601));
  h->fourcc(0x34333642);
  EXPECT_EQ(h.getEncoding(), encodingUnknown);

  // 146 + 2 * 8192 = 16530. Further down the same sum uses the changed fields, 200 + 3 * 64 = 392,
  // so the header size is taken from the record and not fixed at 146.
  EXPECT_EQ(h.frameOffset(2), 16530u);
  h.setMaxFrameSize(64);
  h->headerSize(200);
  EXPECT_EQ(h.frameOffset(3), 392u);
}

// ---------------------------------------------------------------------------
// Readers

TEST(S436mMediaObj, ReaderCountsWholeFrames) {
  vxtest::TempDir dir;
  Header hd;
  hd.mask = 0x30000;
  std::string f0 = frame({"ABC"}, 8192), f1 = frame({"DEFG", "HI"}, 8192), f2 = frame({}, 8192);
  // Three whole slots and 100 bytes more: the length counts whole slots only, so it is 3.
  std::string path = dir.file("three.436", hd.bytes() + f0 + f1 + f2 + std::string(100, 'x'));
  OpResult r;
  Movie m(open436(path, r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_TRUE(r);
  EXPECT_FALSE(m->getDesc().writable);
  EXPECT_EQ(m->getDesc().fileType, fileType436);
  // The time scale is 2997 although the rate in the header is 30000/1001.
  EXPECT_EQ(m->getDesc().timeScale, 2997u);
  EXPECT_EQ(m->getDesc().encoding, encodingS436mVbi);
  EXPECT_EQ(m->getDesc().standard, videoRate2997);
  EXPECT_EQ(m->getType(), fileType436);
  EXPECT_EQ(m->getNumTracks(), 1u);
  EXPECT_EQ(m->getLineMask(), 0x30000u);
  EXPECT_FALSE(m->isEmpty());
  EXPECT_EQ(m.track().getType(), dataTypeVideo);
  EXPECT_EQ(m.track().get(MediaPropertyEnum::vbiMask).value(), 0x30000u);
  EXPECT_EQ(m.track().getProperties()->getPropertyCount(), 1u);
  EXPECT_EQ(m.clip().getLength(), 3u);
  EXPECT_EQ(m.clip().fixedSize(), 8192u);
  EXPECT_EQ(m.clip().getEncoding(), encodingS436mVbi);
  EXPECT_EQ(m.clip().getContainer(), containmentEmbedded);
  EXPECT_GT(m.track().getLength(), 0u);

  std::string const frames[] = {f0, f1, f2};
  for (unsigned n = 0; n < 3; ++n) {
    bool found = false;
    MediaSampleInMovie where = placed(m, n, found, r);
    ASSERT_TRUE(found) << n;
    EXPECT_TRUE(r) << n;
    EXPECT_EQ(where.chunks[0].offset, 146u + 8192u * n) << n;
    // The whole slot comes back, padding included, because Header's default encoding is VBI.
    EXPECT_EQ(readSample(m, where), frames[n]) << n;
  }
  // The partial slot after the last frame is placed at its own size, with
  // an error.
  bool found = false;
  MediaSampleInMovie where = placed(m, 3, found, r);
  EXPECT_TRUE(found);
  // Only 100 bytes follow the third slot, so the chunk is shortened to what the file holds instead
  // of reaching past its end.
  EXPECT_EQ(where.chunks[0].size, 100u);
  expectNote(r, OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "", "partial slot");

  // A reader keeps its header: no mask change, no clip.
  EXPECT_FALSE(m->setLineMask(1));
  EXPECT_EQ(m->getLineMask(), 0x30000u);
  EXPECT_EQ(m.track().createClip(param(encodingS436mVbi, videoRate2997), r), nullptr);
  expectNote(r, OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "", "reader's clip");
  EXPECT_EQ(std::string(vxtest::readFile(path), 0, 146), hd.bytes());

  // A longer header is skipped; frames start where it says.
  Header longer = hd;
  longer.headerSize = 200;
  longer.frameSize = 64;
  std::string small = frame({"Z"}, 64);
  Movie l(open436(dir.file("long.436", longer.bytes() + small + small), r));
  ASSERT_NE(l.get(), nullptr);
  EXPECT_EQ(l.clip().getLength(), 2u);
  where = placed(l, 1, found, r);
  ASSERT_TRUE(found);
  // 200 + 1 * 64 = 264.
  EXPECT_EQ(where.chunks[0].offset, 264u);
}

// A refused header gives the same warning under both file names, but a log line is expected only
// when the name ends in .436. A file with another suffix may simply be of another format, so its
// refusal stays silent.
TEST(S436mMediaObj, InvalidHeadersAreRefused) {
  struct Case {
    char const* name;
    void (*spoil)(Header&);
  } const cases[] = {
      {"major version 2", [](Header& h) { h.major = 2; }},
      {"header size 145", [](Header& h) { h.headerSize = 145; }},
      {"frame size 0", [](Header& h) { h.frameSize = 0; }},
      {"frame size 1", [](Header& h) { h.frameSize = 1; }},
      {"other magic", [](Header& h) { h.magic = "Vexmar 437"; }},
  };
  vxtest::TempDir dir;
  for (Case const& c : cases) {
    Header h;
    c.spoil(h);
    for (char const* name : {"bad.436", "bad.dat"}) {
      std::string path = dir.file(name, h.bytes() + frame({"A"}, 8192));
      vxtest::LogCapture log;
      OpResult r;
      Movie m(open436(path, r));
      EXPECT_EQ(m.get(), nullptr) << c.name;
      expectNote(r, OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError, "", c.name);
      bool suffix = std::string(name) == "bad.436";
      EXPECT_EQ(log.count("S436mMediaObj: header appears invalid in " + path + "\n"), suffix ? 1u : 0u)
          << c.name << " " << name;
    }
  }
  // Sound neighbours of the refused values open.
  Header edge;
  // 2 is the smallest slot, just enough for a line count. The 4 zero bytes are therefore two
  // frames without lines.
  edge.frameSize = 2;
  OpResult r;
  Movie two(open436(dir.file("two.436", edge.bytes() + std::string(4, '\0')), r));
  ASSERT_NE(two.get(), nullptr);
  EXPECT_EQ(two.clip().getLength(), 2u);
  // Nothing to read: the note of the header read; a folder cannot be opened.
  Movie none(open436(dir.file("empty.436", ""), r));
  EXPECT_EQ(none.get(), nullptr);
  // An empty file fails while its header is read and so has a different code from a header that
  // was read and found wrong.
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::readError);
  r.discard();
  std::string folder = dir / "folder.436";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  Movie dirMovie(open436(folder, r));
  EXPECT_EQ(dirMovie.get(), nullptr);
  EXPECT_FALSE(r.success());
  r.discard();
  // A header alone: an empty movie.
  Movie only(open436(dir.file("only.436", Header().bytes()), r));
  ASSERT_NE(only.get(), nullptr);
  EXPECT_EQ(only.clip().getLength(), 0u);
  EXPECT_TRUE(only->isEmpty());
}

// A VBI sample is the bytes its lines use and the rest of the slot; an ANC
// sample only the used bytes.
TEST(S436mMediaObj, SamplesSplitAtTheUsedBytes) {
  struct Case {
    char const* name;
    std::string frame;
    unsigned used;
  } const cases[] = {
      {"one line", frame({std::string("ABC\0", 4)}, 8192), 20},
      {"two lines", frame({"ABC", "DEFGH"}, 8192), 2 + 17 + 19},
      {"no lines", frame({}, 8192), 2},
      {"a line that fills the slot", frame({std::string(8192 - 16, 'L')}, 8192), 8192},
      // Zero bytes read as lines of no payload.
      {"more lines counted than there are", frame({"ABC"}, 8192, 5), 19 + 4 * 14},
      {"a line running past the slot", frame({"AB"}, 8192).replace(8, 4, "\x00\x01\x00\x00", 4), 2},
      {"a count of 2^32 - 1", frame({"AB"}, 8192).replace(8, 4, "\xFF\xFF\xFF\xFF", 4), 2},
  };
  vxtest::TempDir dir;
  // The same frames are read under both encodings, so a difference in chunks comes from the
  // encoding alone.
  for (MediaEncodingType encoding : {encodingS436mVbi, encodingS436mAnc}) {
    Header h;
    h.fourcc = encoding == encodingS436mVbi ? 0x34333656 : 0x34333641;
    std::string body;
    for (Case const& c : cases) body += c.frame;
    std::string path = dir.file(encoding == encodingS436mVbi ? "v.436" : "a.436", h.bytes() + body);
    OpResult r;
    Movie m(open436(path, r));
    ASSERT_NE(m.get(), nullptr);
    ASSERT_EQ(m.clip().getEncoding(), encoding);
    // Broken lines do not affect the number of samples, which depends on the slot size and the
    // file length.
    ASSERT_EQ(m.clip().getLength(), std::size(cases));
    for (unsigned n = 0; n < std::size(cases); ++n) {
      Case const& c = cases[n];
      bool found = false;
      MediaSampleInMovie where = placed(m, n, found, r);
      ASSERT_TRUE(found) << c.name;
      EXPECT_TRUE(r) << c.name;
      unsigned long long offset = 146ull + 8192ull * n;
      EXPECT_EQ(where.chunks[0].offset, offset) << c.name;
      EXPECT_EQ(where.chunks[0].size, c.used) << c.name;
      if (encoding == encodingS436mVbi) {
        // The rest of the slot, when there is one, is the second chunk.
        ASSERT_EQ(where.numChunks, c.used < 8192 ? 2u : 1u) << c.name;
        if (c.used < 8192) {
          EXPECT_EQ(where.chunks[1].offset, offset + c.used) << c.name;
          EXPECT_EQ(where.chunks[1].size, 8192u - c.used) << c.name;
        }
        EXPECT_EQ(where.info.getSize(), 8192u) << c.name;
        // The two chunks adjoin, and the read joins them into the complete slot again.
        EXPECT_EQ(readSample(m, where), c.frame) << c.name;
      } else {
        ASSERT_EQ(where.numChunks, 1u) << c.name;
        EXPECT_EQ(where.info.getSize(), c.used) << c.name;
        EXPECT_EQ(readSample(m, where), c.frame.substr(0, c.used)) << c.name;
      }
    }
  }
  // Without data, or with too few bytes for a line count, nothing can be split off, so the whole
  // size counts as used.
  EXPECT_EQ(S436mMediaLookup::usedBytes(nullptr, 10), 10u);
  unsigned char one = 0;
  EXPECT_EQ(S436mMediaLookup::usedBytes(&one, 1), 1u);
}

// Placing a sample reads its frame; readers on several threads place the
// samples of one clip at once, and each gets its own frame's split.
TEST(S436mMediaObj, ThreadsPlaceSamplesOfOneClipAtOnce) {
  vxtest::TempDir dir;
  Header h;
  std::string body;
  std::vector<unsigned> used;
  for (unsigned n = 0; n < 8; ++n) {
    // Payloads of 1, 38, 75 and so on up to 260 bytes give each frame its own used size. A split
    // taken from another thread's frame therefore cannot pass unnoticed.
    std::string payload(1 + 37 * n, static_cast<char>('A' + n));
    body += frame({payload}, 8192);
    used.push_back(2 + 14 + static_cast<unsigned>(payload.size()));
  }
  OpResult r;
  Movie m(open436(dir.file("t.436", h.bytes() + body), r));
  ASSERT_NE(m.get(), nullptr);
  // The workers only count mismatches in the atomic; the check waits until they are joined.
  std::atomic<unsigned> wrong{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (unsigned i = 0; i < 200; ++i) {
        // Adding t makes the four threads ask for different frames in the same round.
        unsigned const n = (i + t) % 8;
        // Each lookup has its own result object, so the threads share nothing but the movie and
        // the counter.
        OpResult rr;
        bool found = false;
        MediaSampleInMovie where = placed(m, n, found, rr);
        if (!found || where.chunks[0].size != used[n]) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0u);
}

// ---------------------------------------------------------------------------
// Parameters

TEST(S436mMediaClipDesc, InitVideoAndCheckParam) {
  MediaClipParam p;
  ASSERT_TRUE(S436mMediaClipDesc::initVideo(p, encodingS436mAnc, videoRate25));
  EXPECT_EQ(p.encoding, encodingS436mAnc);
  EXPECT_EQ(p.dataType, dataTypeVideo);
  EXPECT_EQ(p.videoRate, videoRate25);
  EXPECT_EQ(p.offsetSummary.sampleSize, 8192u);
  EXPECT_EQ(p.offsetSummary.baseOffset, 146u);
  EXPECT_EQ(p.offsetSummary.numSamples, 0u);
  EXPECT_EQ(p.bitsPerUnit, 8u);
  // 8192 bytes times 8. The bit rate below multiplies this by the sample rate and divides by the
  // ticks, rounded down: 65536 * 30000 / 1001 = 1964115.
  EXPECT_EQ(p.maxBitsPerSample, 65536u);
  EXPECT_EQ(p.channels, 1u);
  EXPECT_EQ(p.sampleRate, 25u);
  EXPECT_EQ(p.ticksPerSample, 1u);
  EXPECT_EQ(p.bitrate, 65536u * 25);
  ASSERT_TRUE(S436mMediaClipDesc::initVideo(p, encodingS436mVbi, videoRate2997));
  EXPECT_EQ(p.bitrate, static_cast<unsigned>(65536ull * 30000 / 1001));
  MediaClipParam audio;
  EXPECT_FALSE(S436mMediaClipDesc::initAudio(audio, encodingS436mAnc, videoRate25, 48000, 24, 2));

  // At 29.97 Hz both 30000/1001 and 2997/100 pass, unlike in the Rec. 601 object, which takes only
  // the exact 2997/100. At 25 Hz the quotient must be 25. The 50 Hz case passes with 7/3, so its
  // time base is not held against the rate, but ticks of 0 are refused there as well.
  struct Case {
    char const* name;
    MediaVideoRate rate;
    unsigned sampleRate, ticks;
    MediaDataType type;
    bool ok;
  } const cases[] = {
      {"ntsc 30000/1001", videoRate2997, 30000, 1001, dataTypeVideo, true},
      {"ntsc 2997/100", videoRate2997, 2997, 100, dataTypeVideo, true},
      {"ntsc 30/1", videoRate2997, 30, 1, dataTypeVideo, false},
      {"pal 25/1", videoRate25, 25, 1, dataTypeVideo, true},
      {"pal 600/24", videoRate25, 600, 24, dataTypeVideo, true},
      {"pal 24/1", videoRate25, 24, 1, dataTypeVideo, false},
      {"50hz at 7/3", videoRate50, 7, 3, dataTypeVideo, true},
      {"no ticks", videoRate50, 50, 0, dataTypeVideo, false},
      {"audio", videoRate25, 25, 1, dataTypeAudio, false},
  };
  for (Case const& c : cases) {
    // param() has to come first, because it fills the fields that are then overwritten.
    MediaClipParam q = param(encodingS436mAnc, c.rate);
    q.sampleRate = c.sampleRate;
    q.ticksPerSample = c.ticks;
    q.dataType = c.type;
    EXPECT_EQ(S436mMediaClipDesc::checkParam(q), c.ok) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Writers

TEST(S436mMediaObj, NewWriterHeaders) {
  vxtest::TempDir dir;
  std::string path = dir / "new.436";
  {
    OpResult r;
    Movie w(newWriter(path, r));
    ASSERT_NE(w.get(), nullptr);
    EXPECT_TRUE(r);
    EXPECT_TRUE(w->getDesc().writable);
    EXPECT_TRUE(w->isEmpty());
  }
  std::string bytes = vxtest::readFile(path);
  ASSERT_EQ(bytes.size(), 146u);
  std::string comment = "\n?vrate, 0 lines, mask=0x0\n\f\n";
  EXPECT_EQ(bytes.substr(0, 10), "Vexmar 436");
  EXPECT_EQ(bytes.substr(10, 118), comment + std::string(118 - comment.size(), '\0'));
  unsigned char const tail[18] = {0x00, 0x92, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x01, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The last 18 bytes of the record, from the header size at 128 to the mask at 142. The length is
  // passed explicitly because the bytes include zeros.
  EXPECT_EQ(bytes.substr(128), std::string(reinterpret_cast<char const*>(tail), 18));

  struct Case {
    char const* name;
    unsigned mask;
    char const* comment;
  } const cases[] = {
      {"ntsc.436", 0x30000, "\nntsc, 2 lines, mask=0x30000\n\f\n"},
      {"one.436", 0x10000, "\nntsc, 1 line, mask=0x10000\n\f\n"},
  };
  for (Case const& c : cases) {
    std::string out = dir / c.name;
    {
      OpResult r;
      Movie w(newWriter(out, r));
      ASSERT_NE(w.get(), nullptr);
      // Rate and mask can be set without a clip, and both show in the comment text as well as in
      // their own fields.
      EXPECT_TRUE(w->setVideoRate(videoRate2997));
      EXPECT_TRUE(w->setLineMask(c.mask));
    }
    std::string b = vxtest::readFile(out);
    ASSERT_EQ(b.size(), 146u) << c.name;
    // 0x7530 is 30000 and 0x03E9 is 1001, stored big-endian at 136 and 138.
    EXPECT_EQ(b.substr(136, 4), std::string("\x75\x30\x03\xE9", 4)) << c.name;
    EXPECT_EQ(std::string(b.c_str() + 10), c.comment) << c.name;
    EXPECT_EQ(get16(b, 140), 8192u);
  }
  // A writer never replaces a file.
  OpResult r;
  // The path still holds the file of the first block, so creating it again must fail.
  Movie again(newWriter(path, r));
  EXPECT_EQ(again.get(), nullptr);
  expectNote(r, OpResult::WarningType, MediaCoreOpSubsystem::fileExists,
             path + ": the file exists; a writer never replaces a file", "existing file");
}

// Written with one encoding, read back with it: header, mask and samples.
TEST(S436mMediaObj, RoundTrip) {
  vxtest::TempDir dir;
  for (MediaEncodingType encoding : {encodingS436mAnc, encodingS436mVbi}) {
    bool anc = encoding == encodingS436mAnc;
    std::string path = dir / (anc ? "anc.436" : "vbi.436");
    std::vector<std::string> frames = {frame({"first"}, 8192), frame({"sec", "ond"}, 8192), frame({}, 8192)};
    {
      OpResult r;
      Movie w(newWriter(path, r));
      ASSERT_NE(w.get(), nullptr);
      MediaClipParam p = param(encoding, videoRate25);
      ASSERT_NE(w->createTrack(p, r), nullptr);
      EXPECT_TRUE(r);
      ASSERT_NE(w.track().createClip(p, r), nullptr);
      EXPECT_TRUE(r);
      // The mask travels as a track property and lands in the header record, where getLineMask()
      // and later the file show it.
      ASSERT_TRUE(w.track().getPropertiesForUpd()->set(MediaPropertyList::VbiMaskProp(0x30000u)));
      EXPECT_EQ(w->getLineMask(), 0x30000u);
      for (unsigned n = 0; n < frames.size(); ++n) {
        MediaSampleInMovie where;
        // The request names 20 bytes, yet a whole slot is handed out. Slots of equal size are what
        // allows a reader to find a frame by multiplication.
        ASSERT_TRUE(w.track().addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, 20)), where, r));
        EXPECT_EQ(where.chunks[0].offset, 146u + 8192u * n);
        EXPECT_EQ(where.chunks[0].size, 8192u) << "a whole slot";
        // The buffer uses the string's own memory, so the frames have to outlive the write.
        MediaIoBuf buf(reinterpret_cast<unsigned char*>(frames[n].data()), 8192);
        ASSERT_TRUE(w->vsWrite(where, buf));
      }
      EXPECT_EQ(w.clip().getLength(), 3u);
      EXPECT_FALSE(w->isEmpty());
      // Frames exist: no new clip.
      EXPECT_EQ(w.track().createClip(p, r), nullptr);
      expectNote(r, OpResult::WarningType, MediaCoreOpSubsystem::internalError, "", "clip after frames");
    }
    std::string bytes = vxtest::readFile(path);
    ASSERT_EQ(bytes.size(), 146u + 3 * 8192u);
    EXPECT_EQ(bytes.substr(132, 4), anc ? "436A" : "436V");
    // 0x0019 is 25 and 0x0001 is 1.
    EXPECT_EQ(bytes.substr(136, 4), std::string("\x00\x19\x00\x01", 4));
    EXPECT_EQ(std::string(bytes.c_str() + 10), "\npal, 2 lines, mask=0x30000\n\f\n");
    OpResult r;
    Movie m(open436(path, r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m->getDesc().encoding, encoding);
    EXPECT_EQ(m->getDesc().standard, videoRate25);
    EXPECT_EQ(m.clip().getEncoding(), encoding);
    EXPECT_EQ(m.clip().getLength(), 3u);
    EXPECT_EQ(m.track().get(MediaPropertyEnum::vbiMask).value(), 0x30000u);
    for (unsigned n = 0; n < frames.size(); ++n) {
      bool found = false;
      MediaSampleInMovie where = placed(m, n, found, r);
      ASSERT_TRUE(found);
      // The used sizes are 2 + 14 + 5 = 21 for "first", 2 + 17 + 17 = 36 for "sec" and "ond", and
      // 2 for no lines. Only the ANC reader cuts at them.
      unsigned used = n == 0 ? 21 : n == 1 ? 36 : 2;
      EXPECT_EQ(readSample(m, where), anc ? frames[n].substr(0, used) : frames[n]) << n;
    }
  }
}

TEST(S436mMediaObj, ClipsOfWriters) {
  vxtest::TempDir dir;
  Header h;
  h.mask = 0x30000;
  // The default comment says 0 lines although the mask is 0x30000. A writer that regenerated the
  // comment would thus change the file, and the comparison after the block would notice.
  std::string held = h.bytes() + frame({"A"}, 8192) + frame({"B"}, 8192);
  std::string source = dir.file("source.436", held);
  MediaClipParam p = param(encodingS436mVbi, videoRate2997);
  OpResult r;

  // A writer taken up over a file with frames: no clip, the file untouched.
  {
    Movie w(newWriter(source, r, false));
    ASSERT_NE(w.get(), nullptr);
    EXPECT_FALSE(w->isEmpty());
    // The track may be created over existing frames; it is the clip that is refused.
    ASSERT_NE(w->createTrack(p, r), nullptr);
    EXPECT_EQ(w.track().createClip(p, r), nullptr);
    expectNote(r, OpResult::WarningType, MediaCoreOpSubsystem::internalError, "", "frames exist");
  }
  EXPECT_EQ(vxtest::readFile(source), held);

  // Frame sizes the header cannot hold, or too small for a line count.
  struct Size {
    unsigned size;
    // The header keeps the slot size in 16 bits, so 65535 is the largest, and a slot needs 2 bytes
    // for its line count. The values on either side of both bounds are tried.
    bool ok;
  } const sizes[] = {{65536, false}, {70000, false}, {0, false}, {1, false}, {2, true}, {65535, true}, {1024, true}};
  for (Size const& s : sizes) {
    Movie w(S436mMediaObj::openMemWriter(fileType436, r));
    ASSERT_NE(w.get(), nullptr);
    ASSERT_NE(w->createTrack(p, r), nullptr);
    MediaClipParam q = p;
    q.offsetSummary.sampleSize = s.size;
    MediaClipDesc* clip = w.track().createClip(q, r);
    EXPECT_EQ(clip != nullptr, s.ok) << s.size;
    if (!s.ok) {
      std::string text = "frame size " + std::to_string(s.size) + " outside 2 to 65535 bytes";
      expectNote(r, OpResult::WarningType, MediaCoreOpSubsystem::internalError, text, "size");
      // The size is checked before the header is touched, so a refusal leaves the default in
      // place.
      EXPECT_EQ(w->fileHdr()->maxFrameSize(), 8192u) << "unchanged";
      continue;
    }
    EXPECT_EQ(w->fileHdr()->maxFrameSize(), s.size);
    EXPECT_EQ(w.clip().fixedSize(), s.size);
    // The product needs 64 bits: 8 * 65535 * 30000 is 15728400000, and only after the division by
    // 1001 does it fit 32 bits.
    EXPECT_EQ(w.clip().getBitrate(), static_cast<unsigned>(8ull * s.size * 30000 / 1001));
  }

  // Parameters refused by the clip: an error of code 1.
  {
    Movie w(S436mMediaObj::openMemWriter(fileType436, r));
    ASSERT_NE(w->createTrack(p, r), nullptr);
    MediaClipParam bad = p;
    // 30/1 does not match 29.97 Hz. Unlike a bad slot size, which is a warning, this is reported
    // as an error.
    bad.sampleRate = 30;
    bad.ticksPerSample = 1;
    EXPECT_EQ(w.track().createClip(bad, r), nullptr);
    expectNote(r, OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "", "refused rate");
  }

  // A clip like another one: "embedded" only, its mask taken over.
  Movie src(open436(source, r));
  ASSERT_NE(src.get(), nullptr);
  std::string copy = dir / "copy.436";
  {
    Movie w(newWriter(copy, r));
    ASSERT_NE(w.get(), nullptr);
    ASSERT_NE(w->createTrack(MediaClipParam(src.clip()), r), nullptr);
    EXPECT_EQ(w.track().createClip(src.clip(), containmentByRef, r), nullptr);
    expectNote(r, OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported,
               "expected embedded containment", "byRef");
    // The refused by-reference attempt does not use up the claim, so the same track can still take
    // an embedded clip.
    ASSERT_NE(w.track().createClip(src.clip(), containmentEmbedded, r), nullptr);
    EXPECT_TRUE(r);
    // The mask was never set on this writer; it came from the source clip.
    EXPECT_EQ(w->getLineMask(), 0x30000u);
    EXPECT_EQ(w.clip().fixedSize(), 8192u);
    EXPECT_EQ(w.clip().getEncoding(), encodingS436mVbi);
  }
  std::string b = vxtest::readFile(copy);
  // Only the header: making a clip like another one copies its parameters and no samples.
  ASSERT_EQ(b.size(), 146u);
  EXPECT_EQ(std::string(b.c_str() + 10), "\nntsc, 2 lines, mask=0x30000\n\f\n");
  EXPECT_EQ(b.substr(132, 4), "436V");
}

TEST(S436mMediaObj, MemoryWriterAndConstants) {
  OpResult r;
  Movie w(S436mMediaObj::openMemWriter(fileType436, r));
  ASSERT_NE(w.get(), nullptr);
  EXPECT_TRUE(r);
  EXPECT_TRUE(w->getDesc().writable);
  EXPECT_EQ(w->getDesc().standard, videoRate2997);
  // A memory writer starts at 30000/1001, whereas a new file writer has the rate 0/1 until one is
  // set.
  EXPECT_EQ(w->fileHdr()->vrate_num(), 30000u);
  EXPECT_EQ(w->getNumTracks(), 0u);
  // The clip is counted before any track has been created, while the movie still reports no
  // tracks.
  EXPECT_EQ(w.track().getNumClips(), 1u);
  EXPECT_EQ(w.track().getClip(3), &w.clip());
  EXPECT_EQ(w->getTrack(5), w->getTrack(0));
  EXPECT_EQ(w.track().indexOf(), 0u);
  EXPECT_EQ(w.clip().indexOf(), 0u);
  EXPECT_EQ(w.clip().getNumEdits(), 1u);
  EXPECT_EQ(w.clip().getEdit(4), w.clip().getEdit(0));
  EXPECT_EQ(w->getType(), fileType436);
  EXPECT_TRUE(w->mediaInHeader());
  EXPECT_TRUE(w->mediaIoAllowed());
  EXPECT_FALSE(w->seek(3));
  std::vector<MediaFileType> types;
  w->getAllowedFileTypes(dataTypeVideo, types);
  EXPECT_EQ(types, (std::vector<MediaFileType>{fileType436, fileTypeMxf}));
  w->getAllowedFileTypes(dataTypeAudio, types);
  EXPECT_TRUE(types.empty());

  // The property: counted once not 0; other names refused.
  S436mMediaProperties& props = w.track().properties();
  // The property is counted only while the mask is not 0, so a new writer has none.
  EXPECT_EQ(props.getPropertyCount(), 0u);
  EXPECT_TRUE(props.set(MediaPropertyList::VbiMaskProp(0x0Fu)));
  EXPECT_EQ(props.getPropertyCount(), 1u);
  EXPECT_EQ(w->getLineMask(), 0x0Fu);
  OpResult other = props.set(MediaPropertyList::DvcProProp(1u));
  expectNote(other, OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, "", "other property");

  // One track, once; another data type never.
  MediaClipParam p = param(encodingS436mAnc, videoRate2997);
  MediaClipParam audio = p;
  audio.dataType = dataTypeAudio;
  // A refused data type does not use up the track; the video request that follows succeeds.
  EXPECT_EQ(w->createTrack(audio, r), nullptr);
  expectNote(r, OpResult::WarningType, MediaCoreOpSubsystem::internalError, "unable to create track", "audio");
  ASSERT_NE(w->createTrack(p, r), nullptr);
  EXPECT_EQ(w->getNumTracks(), 1u);
  // createTrack already puts the encoding into the header, before any clip exists.
  EXPECT_EQ(w->fileHdr().getEncoding(), encodingS436mAnc);
  EXPECT_EQ(w->createTrack(p, r), nullptr);
  expectNote(r, OpResult::WarningType, MediaCoreOpSubsystem::internalError, "unable to create track", "twice");
  ASSERT_NE(w.track().createClip(p, r), nullptr);

  // Black: whole frames of zero slots.
  struct Black {
    double ticks;
    unsigned frames;
  } const blacks[] = {{3003, 3}, {1001, 1}, {1000, 0}, {1001.0 * 1024, 1024}, {1001.0 * 1025, 0}};
  for (Black const& b : blacks) {
    MediaSampleBuf buf(w.clip());
    bool made = w.clip().fillBlack(buf, FixedPoint<16u>(), FixedPoint<16u>(b.ticks), false);
    EXPECT_EQ(made, b.frames != 0) << b.ticks;
    if (!made) continue;
    ASSERT_EQ(buf.size(), b.frames * 8192u);
    // An all-zero slot is a valid frame, since its line count reads as 0.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size()), std::string(buf.size(), '\0'));
  }
  // A memory writer's lookup has no file to read.
  MediaSampleDesc where;
  // Splitting a sample needs the frame's bytes, which a lookup reads from the file.
  EXPECT_FALSE(w.clip().lookup()->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), where, r));
}

// The framework finds the format by its file type and its suffix.
TEST(S436mMediaObj, Registered) {
  MediaClipParam p;
  EXPECT_TRUE(p.initVideo(fileType436, encodingS436mAnc, videoRate25));
  EXPECT_EQ(p.offsetSummary.sampleSize, 8192u);
  EXPECT_EQ(p.encoding, encodingS436mAnc);
  EXPECT_FALSE(p.initAudio(fileType436, encodingS436mAnc, videoRate25, 48000, 24, 2));

  OpResult r;
  MediaObj* mem = MediaObj::openObj(fileType436, r);
  ASSERT_NE(mem, nullptr);
  EXPECT_TRUE(r);
  EXPECT_EQ(mem->getDesc().fileType, fileType436);
  // The framework hands out a single reference, so a plain release is right here; a Movie would
  // release twice.
  mem->release();

  vxtest::TempDir dir;
  std::string path = dir.file("reg.436", Header().bytes() + frame({"A"}, 8192));
  // The file type is not passed, so the framework has to recognise the format from the file; the
  // reader below is released once as well.
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(r);
  EXPECT_EQ(obj->getDesc().fileType, fileType436);
  ASSERT_EQ(obj->getNumTracks(), 1u);
  EXPECT_EQ(obj->getTrack(0u)->getClip(0)->getLength(), 1u);
  obj->release();
}

// ---------------------------------------------------------------------------
// Hostile files

// Seeded mutation and truncation of the header fields and of the frame
// elements' line and element counts: every case ends in a movie whose every
// frame is placed and read inside the file, or in a warning of code 15.
TEST(S436mMediaObj, SeededFuzzOfHostileFiles) {
  // The fixed seed makes each run build the same files. Adding or moving a call of rng changes all
  // later cases and with them the counts checked at the end.
  std::mt19937 rng(0x436u);
  vxtest::TempDir dir;
  unsigned opened = 0, refused = 0;
  for (unsigned i = 0; i < 400; ++i) {
    Header h;
    // i % 3 and i % 9 go together: kinds 0, 3 and 6 start from slots of 8192 bytes, the others
    // from 48. Two lines of "ab" and "cdefgh" need 2 + 16 + 20 = 38 bytes, so they fit the small
    // slot.
    h.frameSize = i % 3 == 0 ? 8192 : 48;
    h.fourcc = i % 2 ? 0x34333656 : 0x34333641;
    h.mask = 0x30000;
    std::string body;
    // The frames are built before the switch changes the header, so in kind 3 the slot size in the
    // header no longer matches the frames in the file.
    for (unsigned n = 0; n < 3; ++n) body += frame({"ab", "cdefgh"}, h.frameSize);
    std::string bytes;
    unsigned kind = i % 9;
    switch (kind) {
      // The mask is 1 to 255 and never 0, so this step really changes a byte of the magic.
      case 0: h.magic[rng() % 10] ^= static_cast<char>(1 + rng() % 255); break;
      // Fills the comment completely, which leaves no terminating zero for a reader to rely on.
      case 1: h.comment = std::string(118, static_cast<char>('a' + rng() % 26)); break;
      // Half of the sizes fall between 140 and 219, close to the limit of 146 on both sides.
      case 2: h.headerSize = rng() % 2 ? rng() & 0xFFFF : 140 + rng() % 80; break;
      // The small values 0 to 3 straddle the smallest valid slot size of 2.
      case 3: h.frameSize = rng() % 2 ? rng() & 0xFFFF : rng() % 4; break;
      case 4: h.mask = static_cast<unsigned>(rng()); break;
      case 5: h.major = rng() & 0xFF; break;
      default: break;
    }
    bytes = h.bytes() + body + std::string(rng() % 40, 'z');
    // Header::bytes() pads in the same way, so base is where the first frame starts even when the
    // claimed header size is too small.
    size_t base = h.headerSize > 146 ? h.headerSize : 146;
    if (kind == 6) {
      // Line counts.
      for (unsigned n = 0; n < 3; ++n)
        if (base + size_t{h.frameSize} * n + 2 <= bytes.size()) put16(bytes, base + size_t{h.frameSize} * n, rng() & 0xFFFF);
    } else if (kind == 7) {
      // Element counts of the lines.
      for (size_t at : {base + 8, base + 2 + 16 + 6})
        if (at + 4 <= bytes.size()) put32(bytes, at, rng() % 3 ? static_cast<unsigned>(rng()) : rng() % 64);
    } else if (kind == 8) {
      // At least one byte remains: an empty file is refused with a read error and not with the
      // parser error expected below. The byte flip after this also needs a length above 0.
      bytes.resize(1 + rng() % bytes.size());
    }
    if (rng() % 4 == 0) bytes[rng() % bytes.size()] ^= static_cast<char>(rng());
    std::string path = dir.file("fuzz.436", bytes);
    vxtest::LogCapture log;
    OpResult r;
    Movie m(open436(path, r));
    if (!m.get()) {
      ++refused;
      EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::mediaParserError) << i;
      r.discard();
      continue;
    }
    ++opened;
    unsigned size = m->fileHdr()->maxFrameSize();
    ASSERT_GE(size, 2u) << i;
    unsigned long long frames = m.clip().getLength();
    // Slots that the file does not hold in full must not be counted, or the reads below would pass
    // its end.
    ASSERT_LE(frames * size, bytes.size()) << i;
    // A slot of 2 bytes makes thousands of frames out of one file, so the walk is limited to 300
    // to keep the test short.
    for (unsigned long long n = 0; n < frames && n < 300; ++n) {
      bool found = false;
      MediaSampleInMovie where = placed(m, n, found, r);
      ASSERT_TRUE(found) << i << " frame " << n;
      ASSERT_TRUE(r) << i;
      unsigned long long total = 0;
      for (unsigned c = 0; c < where.numChunks; ++c) {
        EXPECT_LE(where.chunks[c].offset + where.chunks[c].size, bytes.size()) << i;
        total += where.chunks[c].size;
      }
      EXPECT_LE(total, size) << i;
      if (m.clip().getEncoding() == encodingS436mVbi) {
        // A VBI sample always adds up to its slot, used part and rest together; an ANC sample may
        // be smaller.
        EXPECT_EQ(total, size) << i;
      }
      std::string got = readSample(m, where);
      // One substring is enough for two chunks, because the second begins where the first ends.
      EXPECT_EQ(got, bytes.substr(where.chunks[0].offset, total)) << i;
    }
  }
  // These floors make sure the mutations reach both outcomes; if nearly all files were refused,
  // the checks on placed frames would prove nothing.
  EXPECT_GT(opened, 100u);
  EXPECT_GT(refused, 50u);
}

}  // namespace s436mfile_test
