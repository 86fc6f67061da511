// Lookups over movies whose bytes were damaged one at a time: whatever
// the reader and the assembly make of such a movie, looking up its
// samples, frame N, the frames past a clip's end, sizes and the sequence
// coding never divides by zero nor reads outside the tables (ASan and
// UBSan watch).
#include <gtest/gtest.h>

#include <string>

#include "framenclient.h"
#include "../qtframes/qtframes_testutil.h"
#include "mediaagent.h"
#include "mediarecords.h"
#include "qtmedia/qtassembly_testutil.h"

namespace qthostilelookups_test_detail {

using namespace qtassemblytest;

using FrameNAsker = vxtest::FrameNClient;

// Long-GOP MPEG video of varying sizes with keys, partial keys and
// composition offsets in two chunk runs, and PCM sound.
std::string movie() {
  Trak video;
  video.descs = videoDesc("xd5c", 1920, 1080);
  video.samples = 12;
  video.runs = {{1, 4, 1}, {2, 8, 1}};
  video.chunks = 2;
  video.fixedSize = 0;
  for (unsigned i = 0; i < 12; ++i) video.sizes.push_back(1000 + 10 * i);
  video.edits = {{240, 100}};
  video.stblExtra = qtframestest::syncOf("stss", {1, 7}) + qtframestest::syncOf("stps", {4}) +
                    qtframestest::cttsOf({{1, 200}, {2, 0}, {3, 300}, {6, 100}});
  Trak sound = soundTrak("twos", 19200, {{1, 9600, 1}}, 2, {{240, 0}});
  sound.id = 2;
  return movieBytes({video, sound});
}

}  // namespace qthostilelookups_test_detail

TEST(QtHostileLookups, DamagedMoviesAreLookedUpSafely) {
  using namespace qthostilelookups_test_detail;
  std::string const bytes = movie();
  unsigned char const values[] = {0x00, 0x01, 0x7F, 0xFF};
  FrameNAsker client;
  vxtest::LogCapture log;
  unsigned looked = 0;
  for (size_t at = 8; at < bytes.size(); ++at) {
    for (unsigned char v : values) {
      std::string hostile = bytes;
      hostile[at] = static_cast<char>(v);
      auto tree = TreeObj::ofBytes(hostile, "mem.mov", false);
      if (!tree->root() || !tree->assemble()) continue;
      for (unsigned t = 0; t < tree->obj().getNumTracks(); ++t) {
        QtMediaTrackDesc* track = tree->track(t);
        for (unsigned c = 0; track && c < track->getNumClips(); ++c) {
          QtMediaClipDesc* clip = track->getQtClip(c);
          auto const* lookup = clip ? dynamic_cast<QtMediaLookup const*>(clip->getLookup()) : nullptr;
          if (!lookup) continue;
          ++looked;
          (void)lookup->getSequenceCoding();
          (void)lookup->getFixedSize();
          (void)lookup->getBytesPerSample();
          (void)lookup->getSummary();
          MediaEditDesc const* edit = clip->getNumEdits() ? clip->getEdit(0) : nullptr;
          unsigned long long const in = edit ? edit->getIn() : 0;
          // A few samples at each end of the clip and just past it.
          unsigned long long const length = clip->getLength();
          for (unsigned long long i : {0ull, 1ull, length / 2, length ? length - 1 : 0, length, length + 1}) {
            MediaPlayReq const request(static_cast<long long>(in + i), 1, MediaAgent(&client), false);
            MediaSampleDesc sample;
            MediaSampleInMovie where;
            OpResult r;
            (void)lookup->getMediaOffset(request, sample, r);
            r.discard();
            (void)clip->getFrameInfo(request, where, r);
            r.discard();
            (void)clip->getSampleAndCount(i);
          }
        }
      }
    }
  }
  EXPECT_GT(looked, 0u);
}

namespace qthostilelookups_test_detail {

using qtassemblytest::ReaderHandle;

// "ftyp" at 0, "mdat" at 20 (its bytes from 28), "moov" after them; one
// sound track of 4,800 four-byte samples in one chunk at the offset given.
std::string movieWithChunkAt(char const* format, unsigned long long chunkOffset, size_t& moovAt) {
  std::string const ftyp = atom("ftyp", std::string("qt  ") + be(0, 4) + "qt  ");
  std::string const mdat = atom("mdat", std::string(4096 + 4800 * 4, '\x11'));
  moovAt = ftyp.size() + mdat.size();
  Trak sound = soundTrak(format, 4800, {{1, 4800, 1}}, 1, {{60, 0}});
  std::string bytes = movieBytes({sound}, 600, 60, ftyp + mdat);
  size_t const stco = bytes.find("stco");
  bytes.replace(stco + 12, 4, be(chunkOffset, 4));
  return bytes;
}

}  // namespace qthostilelookups_test_detail

// A chunk-offset table that places a sample over the header of one of the
// movie's own top-level atoms is refused with the track, the sample and
// why; a sample inside "mdat" is placed. DV sound is no exception: its
// frames lie inside the media data, so a DV sound chunk over a header (at
// offset 0, or a few bytes in, as a hostile movie put it) is refused too.
TEST(QtHostileLookups, SamplesOverTheMoviesAtomHeadersAreRefused) {
  using namespace qthostilelookups_test_detail;
  vxtest::TempDir dir;
  size_t moovAt = 0;
  (void)movieWithChunkAt("twos", 0, moovAt);
  struct Row {
    char const* name;
    char const* format;
    unsigned long long offset;
    bool placed;
  } const rows[] = {
      {"inside mdat", "twos", 4096, true},
      {"first byte of mdat's bytes", "twos", 28, true},
      {"over ftyp", "twos", 0, false},
      {"over mdat's header", "twos", 20, false},
      {"running into moov's header", "twos", moovAt - 2, false},
      {"DV sound inside mdat", "dvca", 4096, true},
      {"DV sound over ftyp", "dvca", 0, false},
      {"DV sound inside ftyp's header", "dvca", 3, false},
      {"DV sound over mdat's header", "dvca", 20, false},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = dir.file("chunk.mov", movieWithChunkAt(row.format, row.offset, moovAt));
    ReaderHandle obj = openedReader(path);
    ASSERT_TRUE(obj);
    ASSERT_EQ(obj->getNumTracks(), 1u);
    QtMediaClipDesc* clip = obj->getNativeTrack(0) ? obj->getNativeTrack(0)->getQtClip(0) : nullptr;
    ASSERT_NE(clip, nullptr);
    auto const* lookup = dynamic_cast<QtMediaLookup const*>(clip->getLookup());
    ASSERT_NE(lookup, nullptr);
    MediaEditDesc const* edit = clip->getNumEdits() ? clip->getEdit(0) : nullptr;
    long long const first = edit ? static_cast<long long>(edit->getIn()) : 0;
    MediaSampleDesc sample;
    OpResult r;
    bool const ok = lookup->getMediaOffset(MediaPlayReq(first, 1, MediaAgent(), false), sample, r);
    EXPECT_EQ(ok, row.placed);
    if (row.placed) {
      EXPECT_EQ(sample.chunks[0].offset, row.offset);
    } else {
      ASSERT_NE(r.getNote(), nullptr);
      EXPECT_TRUE(vxtest::contains(r.getNote()->getMessage(),
                                   "track 0 sample " + std::to_string(first) +
                                       ": the chunk-offset table places the sample over the header of one of the "
                                       "movie's top-level atoms"))
          << r.getNote()->getMessage();
    }
    r.discard();
  }
}
