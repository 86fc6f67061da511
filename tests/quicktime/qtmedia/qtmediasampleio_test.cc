// Sample reads and writes of the QuickTime media object and the AVC framing
// of its lookups: Annex B samples turned into 4-byte NAL lengths in place
// (or fitted into their placed size where 3-byte start codes leave no room),
// parameter sets taken into "avcC", ADTS headers put ahead of AAC frames
// read from ffmpeg movies (checked against ffprobe's packets and ffmpeg's
// own ADTS stream) and taken off frames written.
#include <gtest/gtest.h>

#include <sys/uio.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fileio/basicfileio.h"
#include "bufferio/fsfileio.h"
#include "media/readcompletionthread.h"
#include "foundation/bridge.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "obuftest.h"
#include "qtassembly_testutil.h"
#include "qtread_testutil.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "streams/obuf.h"
#include "vxtest.h"

namespace qtmediasampleio_test {

using qtassemblytest::TreeObj;
using qttest::atom;
using qttest::be;
using namespace qtreadtest;

std::string hex(std::string const& s) {
  static char const digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Converts text split into segments at the given cut points.
std::string convertSplit(std::string text, std::vector<size_t> const& cuts, bool& found, bool& shortCode) {
  std::vector<iovec> segments;
  size_t from = 0;
  for (size_t cut : cuts) {
    segments.push_back(iovec{&text[from], cut - from});
    from = cut;
  }
  segments.push_back(iovec{&text[from], text.size() - from});
  shortCode = false;
  found = QtMediaLookup::convertPart10To15(static_cast<unsigned>(segments.size()), segments.data(), &shortCode);
  return text;
}

struct ConvertCase {
  char const* name;
  std::string in;
  std::string out;
  bool found;
  bool shortCode = false;   // a 3-byte start code is left in it
};

// Every case whole, then split in two at every byte and in three at every
// pair of bytes: a start code across segments is found and its length
// written across them.
TEST(QtAvcFraming, StartCodesBecomeLengthsInPlace) {
  ConvertCase const cases[] = {
      {"two units", bytes({0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB}),
       bytes({0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 2, 0x68, 0xBB}), true},
      {"three-byte start codes", bytes({0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}),
       bytes({0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}), false, true},
      // An encoder's usual access unit: the first unit behind four bytes,
      // the others behind three.
      {"a three-byte start code after a four-byte one", bytes({0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}),
       bytes({0, 0, 0, 7, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB}), true, true},
      {"zeros ahead of a start code stay in the unit before",
       bytes({0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 0, 1, 0x68}), bytes({0, 0, 0, 3, 0x67, 0xAA, 0, 0, 0, 0, 1, 0x68}),
       true},
      {"a long run of zeros leaves the extra ones in front", bytes({0, 0, 0, 0, 0, 1, 0x65, 0x88}),
       bytes({0, 0, 0, 0, 0, 2, 0x65, 0x88}), true},
      {"no start code", bytes({0x65, 0, 0, 2, 0, 1}), bytes({0x65, 0, 0, 2, 0, 1}), false},
      {"a long unit", bytes({0, 0, 0, 1}) + std::string(300, 'x'), bytes({0, 0, 1, 0x2C}) + std::string(300, 'x'),
       true},
  };
  for (ConvertCase const& c : cases) {
    SCOPED_TRACE(c.name);
    bool found = false, shortCode = false;
    EXPECT_EQ(hex(convertSplit(c.in, {}, found, shortCode)), hex(c.out));
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(shortCode, c.shortCode);
    if (c.in.size() > 40) continue;
    for (size_t a = 1; a < c.in.size(); ++a) {
      EXPECT_EQ(hex(convertSplit(c.in, {a}, found, shortCode)), hex(c.out)) << "cut at " << a;
      EXPECT_EQ(found, c.found);
      EXPECT_EQ(shortCode, c.shortCode) << "cut at " << a;
      for (size_t b = a + 1; b < c.in.size(); ++b)
        EXPECT_EQ(hex(convertSplit(c.in, {a, b}, found, shortCode)), hex(c.out)) << "cuts at " << a << "," << b;
    }
  }
}

// A movie of one video track whose sample description 1 is "avc1" with an
// empty "avcC", over a file with room for samples behind the movie.
struct AvcMovie {
  explicit AvcMovie(char const* encodingName = "avc1", MediaEncodingType encoding = encodingAvc,
                    SequenceCodingType coding = sequenceLongGop, bool avcC = true) {
    qtassemblytest::Trak t;
    t.descs = qtassemblytest::videoDesc(encodingName, 320, 240);
    t.edits = {{20 * 100 * 600 / 2500, 0}};
    path = dir.path() + "/m.mov";
    std::string movie = qtassemblytest::movieBytes({t});
    movie.resize(kMediaAt + 65536, '\0');
    std::ofstream(path, std::ios::binary).write(movie.data(), static_cast<std::streamsize>(movie.size()));
    tree = TreeObj::ofFile(path);
    EXPECT_TRUE(tree->assemble());
    clip = tree->clip(0);
    if (!clip) return;
    clip->setEncoding(encoding);
    clip->setSequenceCoding(coding);
    lookup = clip->getNativeLookup();
    QtSampleTable const* table = lookup ? lookup->getTable() : nullptr;
    video = table && table->valid() && table->getStsd() ? table->getStsd()->getVideoDesc(1) : nullptr;
    if (video && avcC) video->setAvcDecoderInfo();
  }
  MediaSampleInMovie sample(unsigned long long offset, unsigned size, unsigned count = 1) const {
    MediaSampleInMovie s(MediaAgent(), clip->getMediaId(), 0, 0, OsPathId());
    s.set(count, 0, offset, size, 0, false);
    return s;
  }
  std::string fileBytes(unsigned long long offset, size_t n) const {
    // Through the file object the sample was written to.
    OpResult r;
    AutoRefPtr<BasicFileIO> fp = tree->obj().getFp(r, clip->getMediaId(), true, MediaAgent());
    std::string s(n, '\0');
    if (!fp.get() || fp->read(offset, reinterpret_cast<unsigned char*>(&s[0]), static_cast<int>(n)) != static_cast<int>(n))
      ADD_FAILURE() << "read back " << (fp.get() ? fp->getPath() : "no file");
    return s;
  }
  std::string storedSets() const {
    return video && video->getAvcSpsPps()
               ? std::string(reinterpret_cast<char const*>(video->getAvcSpsPps()), video->getAvcSpsPpsLength())
               : std::string();
  }

  static constexpr unsigned long long kMediaAt = 8192;
  vxtest::TempDir dir;
  std::string path;
  std::unique_ptr<TreeObj> tree;
  QtMediaClipDesc* clip = nullptr;
  QtMediaLookup* lookup = nullptr;
  QtVideoSampleDesc const* video = nullptr;
};

std::string lengthPrefixed(std::vector<std::string> const& units) {
  std::string s;
  for (std::string const& u : units) s += be(u.size(), 4) + u;
  return s;
}

std::string annexB(std::vector<std::string> const& units) {
  std::string s;
  for (std::string const& u : units) s += bytes({0, 0, 0, 1}) + u;
  return s;
}

std::string const kSps = bytes({0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9});
std::string const kSps2 = bytes({0x67, 0x4D, 0x40, 0x1E, 0x96, 0x54});
std::string const kPps = bytes({0x68, 0xEB, 0xE3, 0xCB});
std::string const kSlice = bytes({0x65, 0x88, 0x84, 0x00, 0x33});

struct SetsCase {
  char const* name;
  std::string sample;
  bool ok;
  std::string sps, pps;   // stored when ok
};

TEST(QtAvcFraming, ParameterSetsFromALengthPrefixedSample) {
  std::string const overrun = be(40, 4) + kSps;
  SetsCase const cases[] = {
      {"sps pps slice", lengthPrefixed({kSps, kPps, kSlice}), true, kSps, kPps},
      {"the later sps before the pps", lengthPrefixed({kSps, kSps2, kPps}), true, kSps2, kPps},
      {"type 23 is neither", lengthPrefixed({bytes({0x17, 1, 2, 3, 4}), kSps, kPps}), true, kSps, kPps},
      {"pps alone", lengthPrefixed({kPps, kSlice}), false, "", ""},
      {"an sps that runs past the data", lengthPrefixed({kPps}) + overrun, false, "", ""},
      {"a cut length field", lengthPrefixed({kSps}) + bytes({0, 0}), false, "", ""},
  };
  for (SetsCase const& c : cases) {
    SCOPED_TRACE(c.name);
    AvcMovie m;
    ASSERT_NE(m.video, nullptr);
    EXPECT_EQ(m.lookup->setSpsPps(static_cast<unsigned>(c.sample.size()),
                                  reinterpret_cast<unsigned char const*>(c.sample.data())),
              c.ok);
    EXPECT_EQ(hex(m.storedSets()), c.ok ? hex(lengthPrefixed({c.sps, c.pps})) : "");
    EXPECT_EQ(m.lookup->getSpsPpsLength(), c.ok ? 8 + c.sps.size() + c.pps.size() : 0u);
  }
  // Without a video description there is nowhere to keep them.
  AvcMovie sound("mp4a", encodingAvc, sequenceLongGop, false);
  ASSERT_NE(sound.lookup, nullptr);
  std::string const s = lengthPrefixed({kSps, kPps});
  EXPECT_FALSE(sound.lookup->setSpsPps(static_cast<unsigned>(s.size()), reinterpret_cast<unsigned char const*>(s.data())));
  EXPECT_EQ(sound.lookup->getSpsppsObuf(0), nullptr);
}

// Buffers of more than 32 runs of memory: the start codes and parameter sets
// of every run are found.
TEST(QtAvcFraming, BuffersOfManySegments) {
  obuftest::ensurePools();
  std::string filler(1 << 20, 'x');
  std::string annex = annexB({kSlice + filler, kSps, kPps, kSlice});
  vendrix_OBUF* ob = obuftest::obufOf(annex);
  ASSERT_NE(ob, nullptr);
  ASSERT_GT(obufSegmentCount(ob), 32);
  AvcMovie m;
  ASSERT_NE(m.lookup, nullptr);
  EXPECT_TRUE(m.lookup->convertPart10To15(ob));
  std::string const want = lengthPrefixed({kSlice + filler, kSps, kPps, kSlice});
  std::string const got = obuftest::bytesOf(ob);
  EXPECT_TRUE(got == want) << hex(got.substr(got.size() - 40));
  EXPECT_TRUE(m.lookup->setSpsPps(ob));
  EXPECT_EQ(hex(m.storedSets()), hex(lengthPrefixed({kSps, kPps})));
  obufFree(ob);

  // The parameter sets as a buffer, built once and kept.
  vendrix_OBUF* sets = m.lookup->getSpsppsObuf(0);
  ASSERT_NE(sets, nullptr);
  EXPECT_EQ(hex(obuftest::bytesOf(sets)), hex(lengthPrefixed({kSps, kPps})));
  EXPECT_EQ(m.lookup->getSpsppsObuf(0), sets);
}

// Writes of long-GOP AVC: the framing of the first sample decides for the
// clip; the caller's bytes are never changed; the first parameter sets go
// into "avcC".
TEST(QtMediaWrite, AvcFramingDecidedByTheFirstSample) {
  std::string const a = annexB({kSps, kPps, kSlice});
  std::string const l = lengthPrefixed({kSps, kPps, kSlice});
  std::string const later = annexB({kSlice});
  struct Case {
    char const* name;
    std::string first;
    uint32_t state;
    std::string laterWritten;
  } const cases[] = {
      {"start codes", a, 0u, lengthPrefixed({kSlice})},
      {"lengths", l, 4u, later},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    AvcMovie m;
    ASSERT_NE(m.lookup, nullptr);
    for (int va = 0; va < 2; ++va) {
      unsigned long long const at = AvcMovie::kMediaAt + 1000 * va;
      std::string const& bytesIn = c.first;
      OpResult r;
      if (va) {
        r = m.tree->obj().vaWrite(m.sample(at, static_cast<unsigned>(bytesIn.size())), obuftest::obufOf(bytesIn));
      } else {
        std::string copy = bytesIn;
        MediaIoBuf buf(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()));
        r = m.tree->obj().vsWrite(m.sample(at, static_cast<unsigned>(copy.size())), buf);
        EXPECT_EQ(copy, bytesIn) << "the caller's buffer changed";
      }
      ASSERT_TRUE(r) << r.getCode();
      EXPECT_EQ(hex(m.fileBytes(at, l.size())), hex(l));
    }
    EXPECT_EQ(m.lookup->getNalState(), c.state);
    EXPECT_EQ(hex(m.storedSets()), hex(lengthPrefixed({kSps, kPps})));
    std::string copy = later;
    MediaIoBuf buf(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()));
    ASSERT_TRUE(m.tree->obj().vsWrite(m.sample(AvcMovie::kMediaAt + 5000, static_cast<unsigned>(copy.size())), buf));
    EXPECT_EQ(hex(m.fileBytes(AvcMovie::kMediaAt + 5000, later.size())), hex(c.laterWritten));
  }
}

// A filler NAL unit of n bytes with its 4-byte length.
std::string fillerUnit(size_t n) { return be(n - 4, 4) + bytes({0x0C}) + std::string(n - 6, '\xFF') + bytes({0x80}); }

// Start-code samples whose later units follow 3-byte start codes keep the
// size they were placed with: the room for their 4-byte lengths comes from
// the parameter sets "avcC" holds (filled by the first sample) and from
// delimiters, and what is left over becomes one filler unit behind the
// picture, ahead of an end of sequence. A sample whose units do not fit is
// refused with its reason and nothing of it is stored. From memory and
// from a buffer, whose blocks the units cross; the caller's memory stays.
TEST(QtMediaWrite, AvcWithThreeByteStartCodesFitsItsPlace) {
  std::string const good = annexB({kSps, kPps, kSlice});
  std::string const sc3 = bytes({0, 0, 1}), sc4 = bytes({0, 0, 0, 1});
  std::string const aud = bytes({0x09, 0xF0}), eos = bytes({0x0A});
  std::string const longSlice = kSlice + std::string(40000, 'x');
  struct Case {
    char const* name;
    bool afterGood;            // a sample with the parameter sets is written first
    std::string sample;
    std::string written;       // empty: refused
    char const* reason;        // of the refusal
  } const cases[] = {
      {"the stored parameter sets make room", true, sc4 + kSps + sc3 + kPps + sc3 + kSlice,
       lengthPrefixed({kSlice}) + fillerUnit(16), nullptr},
      {"the first sample's parameter sets go into avcC", false, sc4 + kSps + sc3 + kPps + sc3 + kSlice,
       lengthPrefixed({kSlice}) + fillerUnit(16), nullptr},
      {"a slice across buffer blocks", false, sc4 + kSps + sc3 + kPps + sc3 + longSlice,
       lengthPrefixed({longSlice}) + fillerUnit(16), nullptr},
      // Six 3-byte start codes take the delimiter's six bytes.
      {"a delimiter makes room, nothing is left over", true,
       sc4 + aud + sc3 + kSlice + sc3 + kSlice + sc3 + kSlice + sc3 + kSlice + sc3 + kSlice + sc3 + kSlice,
       lengthPrefixed({kSlice, kSlice, kSlice, kSlice, kSlice, kSlice}), nullptr},
      {"the filler goes ahead of the end of sequence", true, sc4 + kSps + sc3 + kSlice + sc3 + eos,
       lengthPrefixed({kSlice}) + fillerUnit(8) + lengthPrefixed({eos}), nullptr},
      {"zero bytes that end a unit are the stream's", true, sc4 + kSps + sc3 + kSlice + bytes({0, 0}),
       lengthPrefixed({kSlice}) + fillerUnit(11), nullptr},
      {"a parameter set other than the stored one stays", true, sc4 + kSps2 + sc3 + kSlice, "",
       "its 2 NAL units need 19 bytes with 4-byte lengths, 18 were placed"},
      {"too few bytes for a filler", true, sc4 + aud + sc3 + kSlice + sc3 + kSlice, "",
       "4 bytes would be left over, too few for a filler NAL unit"},
      {"bytes ahead of the first start code", true, bytes({0x09}) + sc4 + kSlice + sc3 + kSlice, "",
       "bytes before its first start code"},
  };
  for (Case const& c : cases) {
    for (int va = 0; va < 2; ++va) {
      SCOPED_TRACE(std::string(c.name) + (va ? ", from a buffer" : ", from memory"));
      AvcMovie m;
      ASSERT_NE(m.lookup, nullptr);
      auto write = [&](unsigned long long at, std::string const& in) {
        if (va) return m.tree->obj().vaWrite(m.sample(at, static_cast<unsigned>(in.size())), obuftest::obufOf(in));
        std::string copy = in;
        MediaIoBuf buf(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()));
        OpResult r = m.tree->obj().vsWrite(m.sample(at, static_cast<unsigned>(copy.size())), buf);
        EXPECT_EQ(copy, in) << "the caller's buffer changed";
        return r;
      };
      if (c.afterGood) {
        ASSERT_TRUE(write(AvcMovie::kMediaAt, good));
      }
      unsigned long long const at = AvcMovie::kMediaAt + 1000;
      OpResult r = write(at, c.sample);
      if (c.written.empty()) {
        EXPECT_FALSE(r);
        std::string const text = vxtest::textOf(r);
        EXPECT_TRUE(vxtest::contains(text, m.path + ": AVC sample 0 with 3-byte start codes")) << text;
        EXPECT_TRUE(vxtest::contains(text, c.reason)) << text;
        EXPECT_EQ(m.fileBytes(at, c.sample.size()), std::string(c.sample.size(), '\0'));
        r.discard();
      } else {
        ASSERT_EQ(c.sample.size(), c.written.size());
        EXPECT_TRUE(r) << vxtest::textOf(r);
        std::string const got = m.fileBytes(at, c.written.size());
        EXPECT_TRUE(got == c.written) << hex(got.substr(0, 64));
      }
      EXPECT_EQ(hex(m.storedSets()), hex(lengthPrefixed({kSps, kPps})));
    }
  }
}

// An ADTS header without CRC for a frame of n payload bytes.
std::string adts(unsigned payload, bool crc = false, int sync = 0xFF) {
  unsigned const len = payload + 7;
  return bytes({sync, crc ? 0xF0 : 0xF1, 0x4C, 0x40 | static_cast<int>(len >> 11), static_cast<int>((len >> 3) & 0xFF),
                static_cast<int>((len & 7) << 5 | 0x1F), 0xFC});
}

// A movie of one AAC sound track over a file with room behind the movie.
struct AacMovie : AvcMovie {
  AacMovie() : AvcMovie("mp4a", encodingAac, sequenceIntra, false) {}
  MediaSampleInMovie frames(unsigned long long offset, unsigned a, unsigned b) const {
    MediaSampleInMovie s = sample(offset, a + b, 2);
    s.sampleSizes[0] = a;
    s.sampleSizes[1] = b;
    return s;
  }
};

TEST(QtMediaWrite, AacFramesLoseTheirHeaders) {
  std::string const p1(364, 'a'), p2(373, 'b');
  struct Case {
    char const* name;
    std::string given;
    int code;   // 0: written
  } const cases[] = {
      {"two frames", adts(364) + p1 + adts(373) + p2, 0},
      {"a CRC header", adts(364, true) + p1 + adts(373) + p2, MediaCoreOpSubsystem::operationUnsupported},
      {"no syncword", adts(364) + p1 + adts(373, false, 0x7F) + p2, MediaCoreOpSubsystem::mediaParserError},
      {"a frame length that is not the sample's", adts(365) + p1 + adts(373) + p2,
       MediaCoreOpSubsystem::mediaParserError},
      {"bytes missing", adts(364) + p1 + adts(373) + p2.substr(1), MediaCoreOpSubsystem::mediaParserError},
      {"frames under 7 bytes", std::string(5, '\xFF'), MediaCoreOpSubsystem::mediaParserError},
  };
  for (Case const& c : cases) {
    for (int va = 0; va < 2; ++va) {
      SCOPED_TRACE(std::string(c.name) + (va ? " vaWrite" : " vsWrite"));
      AacMovie m;
      ASSERT_NE(m.lookup, nullptr);
      unsigned long long const at = AvcMovie::kMediaAt;
      OpResult r;
      if (va) {
        r = m.tree->obj().vaWrite(m.frames(at, 364, 373), obuftest::obufOf(c.given));
      } else {
        MediaIoBuf buf(reinterpret_cast<unsigned char*>(const_cast<char*>(c.given.data())),
                       static_cast<unsigned>(c.given.size()));
        r = m.tree->obj().vsWrite(m.frames(at, 364, 373), buf);
      }
      if (c.code) {
        EXPECT_FALSE(r);
        EXPECT_EQ(r.getCode(), c.code);
        EXPECT_EQ(m.fileBytes(at, 737), std::string(737, '\0'));
      } else {
        EXPECT_TRUE(r) << r.getCode();
        EXPECT_EQ(m.fileBytes(at, 737), p1 + p2);
      }
      r.discard();
    }
  }
  // One frame: the sample size is the frame's.
  AacMovie m;
  std::string const one = adts(364) + p1;
  MediaIoBuf buf(reinterpret_cast<unsigned char*>(const_cast<char*>(one.data())), static_cast<unsigned>(one.size()));
  ASSERT_TRUE(m.tree->obj().vsWrite(m.sample(AvcMovie::kMediaAt, 364), buf));
  EXPECT_EQ(m.fileBytes(AvcMovie::kMediaAt, 364), p1);
  // A sample of no clip is refused.
  MediaSampleInMovie nowhere = m.sample(AvcMovie::kMediaAt, 364);
  nowhere.track = 3;
  OpResult r = m.tree->obj().vsWrite(nowhere, buf);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
  r.discard();
}


// ---- Reads of a movie made by ffmpeg ----

char const* const kAvcMonoAac =
    "-f lavfi -i testsrc=s=160x120:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v libx264 -bf 2 -g 12 -c:a aac -b:a 64k "
    "-ac 1";

// AAC frames come back behind ADTS headers that agree with ffmpeg's own
// ADTS stream of the track (mono: channel configuration 1) and decode
// cleanly; both reads give the same bytes.
TEST(QtMediaRead, AacFramesGetAdtsHeaders) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  obuftest::ensurePools();
  std::string const movie = qttest::Fixtures::get().make("sio-avcaac.mov", kAvcMonoAac);
  ASSERT_FALSE(movie.empty());
  vxtest::TempDir dir;
  std::string const ref = dir.path() + "/ref.aac";
  vxtest::run("ffmpeg -v error -y -i '" + movie + "' -map 0:a -c copy -f adts '" + ref + "' 2>&1");
  std::string const refHead = fileRange(ref, 0, 4);
  ASSERT_EQ(hex(refHead), "FF F1 4C 40");
  // The clips here start at the media's first sample (no edit applied).
  std::vector<Packet> const packets = packetsOf(movie, "a");
  ASSERT_GT(packets.size(), 20u);
  ReadMovie m(movie);
  std::string all;
  for (unsigned i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    MediaSampleInMovie where;
    ASSERT_TRUE(m.place(1, i, 2, where));
    // One frame a placement: its header is the prefix, the chunk is the
    // frame where the file holds it.
    Packet const& p = packets[i];
    ASSERT_EQ(where.sampleCount, 1u);
    ASSERT_EQ(where.numChunks, 1u);
    EXPECT_EQ(where.chunks[0].offset, p.pos);
    EXPECT_EQ(where.chunks[0].size, p.size);
    ASSERT_EQ(where.prefixSize, 7u);
    std::string const got = m.vs(where);
    ASSERT_EQ(got.size(), p.size + 7u);
    EXPECT_EQ(hex(got.substr(0, 4)), hex(refHead));
    unsigned const length = (got[3] & 3u) << 11 | static_cast<unsigned char>(got[4]) << 3 |
                            static_cast<unsigned char>(got[5]) >> 5;
    EXPECT_EQ(length, p.size + 7);
    // What a host doing its own reads gets: the prefix, then the chunk.
    std::string const host = std::string(reinterpret_cast<char const*>(where.prefix), where.prefixSize) +
                             fileRange(movie, where.chunks[0].offset, where.chunks[0].size);
    EXPECT_TRUE(host == got);
    std::pair<std::string, int> const async = m.va(where);
    EXPECT_EQ(async.second, 0);
    EXPECT_TRUE(async.first == got);
    all += got;
  }
  std::string const ours = dir.path() + "/ours.aac";
  std::ofstream(ours, std::ios::binary).write(all.data(), static_cast<std::streamsize>(all.size()));
  EXPECT_EQ(vxtest::run("ffmpeg -v error -i '" + ours + "' -f null - 2>&1"), "");

  // A size that the bytes read do not match is a read error.
  MediaSampleInMovie bad;
  ASSERT_TRUE(m.place(1, 0, 2, bad));
  bad.info.setSize(bad.info.getSize() + 5);
  int code = 0;
  EXPECT_EQ(m.vs(bad, &code), "");
  EXPECT_EQ(code, MediaCoreOpSubsystem::readError);
  std::pair<std::string, int> const async = m.va(bad);
  EXPECT_NE(async.second, 0);
  EXPECT_EQ(async.first, "");
}

// Key frames of long-GOP AVC of another writer come back with the stored
// SPS/PPS in front; other frames as stored.
TEST(QtMediaRead, ForeignAvcKeyFramesGetParameterSets) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  obuftest::ensurePools();
  std::string const movie = qttest::Fixtures::get().make("sio-avcaac.mov", kAvcMonoAac);
  ASSERT_FALSE(movie.empty());
  // The clips here start at the media's first sample (no edit applied).
  std::vector<Packet> const packets = packetsOf(movie, "v");
  ReadMovie m(movie);
  QtMediaLookup* lookup = m.tree->clip(0) ? m.tree->clip(0)->getNativeLookup() : nullptr;
  ASSERT_NE(lookup, nullptr);
  std::string const sets(reinterpret_cast<char const*>(lookup->getSpsppsBuf()), lookup->getSpsPpsLength());
  ASSERT_GT(sets.size(), 8u);
  unsigned keys = 0;
  for (unsigned i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    MediaSampleInMovie where;
    ASSERT_TRUE(m.place(0, i, 1, where));
    std::string const stored = fileRange(movie, packets[i].pos, packets[i].size);
    std::string const want = packets[i].key ? sets + stored : stored;
    keys += packets[i].key;
    std::string const got = m.vs(where);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    std::pair<std::string, int> const async = m.va(where);
    EXPECT_EQ(async.second, 0);
    EXPECT_TRUE(async.first == want);
  }
  EXPECT_GE(keys, 2u);
}

// Requests naming no track or clip are refused; with every record of the
// registry taken a marked read still ends through its hook, with an error.
TEST(QtMediaRead, RefusalsEndThroughTheHook) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  obuftest::ensurePools();
  std::string const movie = qttest::Fixtures::get().make("sio-avcaac.mov", kAvcMonoAac);
  ASSERT_FALSE(movie.empty());
  ReadMovie m(movie);
  MediaSampleInMovie where;
  ASSERT_TRUE(m.place(1, 0, 2, where));
  MediaSampleInMovie nowhere = where;
  nowhere.track = 7;
  EXPECT_EQ(m.va(nowhere).second, 1000 + MediaCoreOpSubsystem::internalError);
  nowhere = where;
  nowhere.clip = 3;
  EXPECT_EQ(m.va(nowhere).second, 1000 + MediaCoreOpSubsystem::internalError);

  // An inner read past the end of the file.
  MediaSampleInMovie past = where;
  past.chunks[0].offset = 0ull - (1ull << 40);
  std::pair<std::string, int> failed;
  vxtest::captured([&] { failed = m.va(past); });
  EXPECT_NE(failed.second, 0);
  EXPECT_EQ(failed.first, "");

  RedirectedReadHandler& registry = RedirectedReadHandler::getRef();
  Sink held;
  std::vector<void*> handles;
  std::string out = vxtest::captured([&] {
    while (RedirectedReadHandler::Request* r =
               registry.allocRequest(MediaReadReq(held.anchor, 0, nullptr, false, false, where)))
      handles.push_back(registry.getHandle(r));
    std::pair<std::string, int> const full = m.va(where);
    EXPECT_NE(full.second, 0);
    EXPECT_EQ(full.first, "");
  });
  for (void* h : handles) registry.failRequest(h, 1);
  std::pair<std::string, int> const again = m.va(where);
  EXPECT_EQ(again.second, 0);
  EXPECT_EQ(again.first.size(), where.info.getSize());
}

// AAC reads of several threads at once share the object's ADTS header pool;
// every read gets its own headers.
TEST(QtMediaRead, AacReadsOnSeveralThreads) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  obuftest::ensurePools();
  std::string const movie = qttest::Fixtures::get().make("sio-avcaac.mov", kAvcMonoAac);
  ASSERT_FALSE(movie.empty());
  ReadMovie m(movie);
  std::vector<MediaSampleInMovie> places(20);
  std::vector<std::string> want(places.size());
  for (unsigned i = 0; i < places.size(); ++i) {
    ASSERT_TRUE(m.place(1, 2 * i, 2, places[i]));
    want[i] = m.vs(places[i]);
    ASSERT_FALSE(want[i].empty());
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (unsigned t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      Sink sink;
      for (unsigned round = 0; round < 5; ++round)
        for (unsigned i = 0; i < places.size(); ++i) {
          OpResult r = m.tree->obj().vaRead(MediaReadReq(sink.anchor, 0, nullptr, false, false, places[i]));
          std::pair<std::string, int> const got = r ? sink.next() : std::pair<std::string, int>("", -2);
          r.discard();
          if (got.second != 0 || got.first != want[i]) ++wrong[t];
        }
    });
  for (std::thread& t : threads) t.join();
  for (unsigned t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace qtmediasampleio_test
