// The MPEG-2 elementary-stream media object: ffmpeg streams open with their
// rates, GOP structure and properties; the picture index against ffprobe's
// packets and the reordering table; requests past the end; streams without
// pictures or sequence headers; writers and clip parameters; the SMPTE 328M
// measurement of the first pictures; damaged files; a stream indexed as it
// is read is read from the file once, and cut while open delivers no
// picture past its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "codecs/common/codecmediautil.h"
#include "codecs/common/eswalkwindow.h"
#include "codecs/mpeg2/mpeges.h"
#include "codecs/mpeg2/mpegmediafile.h"
#include "codecs_testutil.h"
#include "mediaagent.h"
#include "mpeges_testutil.h"
#include "vxtest.h"

namespace mpegmediafile_test_detail {

using mpegestest::Buffer;
using mpegtest::bytes;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the test body running.
#define REQUIRE_FFMPEG() \
  if (!mpegtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed"

// Typed access to the one track, its clip and its picture index. The accessors dereference without
// a check, so a writer's movie may use them only after createTrack and createClip have succeeded.
class Movie : public codectest::OpenedMovie<MpegMediaObj> {
public:
  using OpenedMovie::OpenedMovie;
  MpegMediaTrackDesc& track() const { return *obj_->getMpegTrack(); }
  MpegMediaClipDesc& clip() const { return track().getMpegClip(); }
  MpegMediaLookup& lookup() const { return *track().getMpegLookup(); }
};

MediaObj* open(std::string const& path, OpResult& r) { return MpegMediaObj::openReader(codectest::openReadOnly(path), r); }

// Keeps the refusal's result beside the flag, since running past the end is a plain false with a
// good result while other refusals carry a reason.
struct Answer {
  bool ok;
  MediaSampleDesc sd;
  OpResult result;
};
// Asks the index for one picture in stored order. With adjusted set, the display and temporal
// offsets come back shifted by the decode delay.
Answer ask(Movie const& m, long long n, bool adjusted = false) {
  Answer a;
  a.ok = m.lookup().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false, adjusted), a.sd, a.result);
  return a;
}

// ffprobe's packets: offset and size.
std::vector<std::pair<unsigned long long, unsigned>> packets(std::string const& path) {
  std::string out = mpegtest::run("ffprobe -v error -show_packets -show_entries packet=pos,size -of csv=p=0 " + path);
  std::vector<std::pair<unsigned long long, unsigned>> list;
  for (std::string const& l : vxtest::linesOf(out)) {
    std::istringstream s(l);
    unsigned size = 0;
    unsigned long long pos = 0;
    char comma = 0;
    // ffprobe prints the fields in its own order, size before position, whatever order the command
    // names. The pair is then stored the other way round, offset first. Lines that don't parse are
    // dropped, so callers check the count.
    if (s >> size >> comma >> pos) list.push_back({pos, size});
  }
  return list;
}

using codectest::bytesReadSoFar;

// A 328M block with one ancillary packet of data count dc on a line.
std::string ancUserData(unsigned dc, unsigned line) {
  // Two identifying bytes, the data count, dc data bytes and a closing byte: dc + 4 bytes in all.
  // The measured size grows by ten bits a data word, so 61 words measure 100 bytes and 77 words,
  // 16 more, measure 120.
  std::string p = bytes({0x61, 0x02, static_cast<int>(dc)}) + std::string(dc, '\x42') + "\x11";
  Buffer packet(p);
  Buffer out(std::string(1024, '\0'));
  MpegEs es(out.data(), out.size());
  EXPECT_TRUE(es.Write328Header());
  unsigned written = 0;
  EXPECT_TRUE(es.Write328AncData(line, packet.data(), packet.size(), 0, &written));
  // The buffer is larger than the block, so the result is cut at the writer's offset; otherwise
  // trailing zeros would be spliced into the stream.
  return out.str().substr(0, es.GetOffset(nullptr));
}

}  // namespace mpegmediafile_test_detail

TEST(MpegMediaObj, RatesOfFfmpegStreams) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  struct Case {
    char const* rate;
    // The movie's time scale is in hundredths of a frame per second, while sampleRate / ticks
    // gives the clip's rate: 600 / 24 = 25 and 23976 / 1000 = 23.976. The two need not agree in
    // the last digit: 59.94 has 5993 for the movie and 5994 for the clip.
    unsigned movieRate, sampleRate, ticks;
    MediaVideoRate videoRate;
  } const cases[] = {
      {"25", 2500, 600, 24, videoRate25},
      {"30000/1001", 2997, 2997, 100, videoRate2997},
      {"24000/1001", 2397, 23976, 1000, videoRate23976},
      {"60000/1001", 5993, 5994, 100, videoRate5994},
  };
  // One run of ffmpeg makes the four streams.
  std::vector<mpegestest::Streams::Spec> specs;
  for (Case const& c : cases)
    specs.push_back({std::string("rate") + std::to_string(c.movieRate) + ".m2v",
                     std::string("testsrc=size=176x144:rate=") + c.rate + ":duration=1",
                     "-frames:v 8 -c:v mpeg2video -f mpeg2video"});
  std::vector<std::string> const paths = mpegestest::Streams::get().paths(specs);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.rate);
    // The loop variable is a reference into cases, so the pointer difference is its index, which
    // matches the order in which specs was filled.
    std::string const& path = paths[static_cast<size_t>(&c - cases)];
    ASSERT_FALSE(path.empty());
    OpResult r;
    Movie m(open(path, r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_TRUE(r);
    EXPECT_EQ(m->getDesc().fileType, fileTypeM2v);
    EXPECT_EQ(m->getDesc().timeScale, c.movieRate);
    EXPECT_EQ(m->getDesc().standard, c.videoRate);
    EXPECT_FALSE(m->getDesc().writable);
    EXPECT_EQ(m->getNumTracks(), 1u);
    EXPECT_EQ(m.clip().getSampleRate(), c.sampleRate);
    EXPECT_EQ(m.clip().getTicksPerSample(), c.ticks);
    EXPECT_EQ(m.clip().getEncoding(), encodingMpeg);
    EXPECT_EQ(m.clip().getChroma(), chroma420);
    EXPECT_EQ(m.clip().getVscan(), scanProgressive);
    EXPECT_EQ(m.track().getWidth(), 176u);
    EXPECT_EQ(m.track().getHeight(), 144u);
    EXPECT_EQ(m.clip().getLength(), 8u);
    // The object has a single track, and an index past it still gives that track rather than null.
    EXPECT_EQ(m->getTrack(5u), m->getTrack(0u));
    std::vector<MediaFileType> types;
    m->getAllowedFileTypes(dataTypeAudio, types);
    // For audio the vector must stay empty, and it is then reused for video, so the exact
    // comparison below also shows that nothing was left in it.
    EXPECT_TRUE(types.empty());
    m->getAllowedFileTypes(dataTypeVideo, types);
    EXPECT_EQ(types, std::vector<MediaFileType>{fileTypeM2v});
  }
}

TEST(MpegMediaObj, PictureIndexAgainstFfprobe) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  std::string const stream = mpegestest::smallGop(40);
  ASSERT_FALSE(stream.empty());
  vxtest::TempDir dir;
  std::string const path = dir.file("gop.m2v", stream);
  OpResult r;
  Movie m(open(path, r));
  ASSERT_NE(m.get(), nullptr);
  // GOP structure of I B B P B B P B B P B B: 3 P pictures, 2 B pictures.
  EXPECT_EQ(m.lookup().getNP(), 3u);
  EXPECT_EQ(m.lookup().getNB(), 2u);
  EXPECT_EQ(m.lookup().getDecodeDelay(), 1u);
  // B and P pictures make the clip long GOP; the intra stream further down, with neither, reports
  // sequenceIntra and no decode delay.
  EXPECT_EQ(m.clip().getSequenceCoding(), sequenceLongGop);
  MediaPropertyList const* props = m.track().getProperties();
  ASSERT_NE(props, nullptr);
  EXPECT_EQ(props->get(MediaPropertyEnum::pPictCount).value(), 3u);
  EXPECT_EQ(props->get(MediaPropertyEnum::bPictCount).value(), 2u);
  EXPECT_EQ(props->get(MediaPropertyEnum::levelAndProfile).value(), 0x80004u);
  EXPECT_EQ(props->get(MediaPropertyEnum::decodeDelay).value(), 1u);
  unsigned char nP = 0, nB = 0;
  EXPECT_TRUE(getGopStructure(m.track(), nP, nB));
  EXPECT_EQ(nP, 3);
  EXPECT_EQ(nB, 2);
  // Changes the structure stored with the track, not the index. The rows checked below still
  // follow the stream's own two B pictures.
  EXPECT_TRUE(setGopStructure(m.track(), 5, 1));
  EXPECT_TRUE(getGopStructure(m.track(), nP, nB));
  EXPECT_EQ(nP, 5);
  EXPECT_EQ(nB, 1);
  // The VBI mask is a property this track doesn't take: the set is refused with code 2. The note
  // is then discarded, as the refusal was expected.
  OpResult bad = m.track().getPropertiesForUpd()->set(MediaProperty(MediaPropertyEnum::propVbiMask, 3u));
  EXPECT_EQ(bad.getCode(), 2);
  bad.discard();

  // The stored order I P B B: display and temporal offsets, adjusted or
  // not, and the reference samples.
  struct Row {
    // The display offset is display position minus stored position: P is stored at 1 and shown at
    // 3, so 2. The temporal offset goes the other way, from display position k to the stored
    // picture shown there: position 3 shows the picture stored at 1, so -2.
    SampleCodingType type;
    int display, temporal, adjustedDisplay, adjustedTemporal;
    unsigned long long reference;
  } const rows[] = {
      {codingI, 0, 0, 1, SampleInfo::kUnknownOffset, 0},
      {codingP, 2, 1, 3, -1, 0},
      {codingB, -1, 1, 0, 0, 1},
      {codingB, -1, -2, 0, 0, 1},
  };
  for (unsigned n = 0; n < 4; ++n) {
    Answer plain = ask(m, n), adjusted = ask(m, n, true);
    ASSERT_TRUE(plain.ok && adjusted.ok);
    EXPECT_EQ(plain.sd.info.getEncoding(), rows[n].type) << n;
    EXPECT_EQ(plain.sd.info.getDisplayOffset(), rows[n].display) << n;
    EXPECT_EQ(plain.sd.info.getTemporalOffset(), rows[n].temporal) << n;
    EXPECT_EQ(adjusted.sd.info.getDisplayOffset(), rows[n].adjustedDisplay) << n;
    EXPECT_EQ(adjusted.sd.info.getTemporalOffset(), rows[n].adjustedTemporal) << n;
    EXPECT_EQ(plain.sd.dataSample, rows[n].reference) << n;
    EXPECT_EQ(plain.sd.sample, n);
    EXPECT_EQ(plain.sd.sampleCount, 1u);
  }
  // Every picture's bytes are ffprobe's packet.
  auto const probe = packets(path);
  ASSERT_EQ(probe.size(), 40u);
  for (unsigned n = 0; n < 40; ++n) {
    Answer a = ask(m, n);
    ASSERT_TRUE(a.ok) << n;
    EXPECT_EQ(a.sd.chunks[0].offset, probe[n].first) << n;
    EXPECT_EQ(a.sd.chunks[0].size, probe[n].second) << n;
  }
  EXPECT_EQ(m.lookup().getBaseOffset(), 0u);
  // Zero means that pictures have no common size, so an offset can't be computed by multiplying
  // and has to come from the index.
  EXPECT_EQ(m.lookup().getFixedSize(), 0u);
}

TEST(MpegMediaObj, RequestsPastTheEnd) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  std::string const stream = mpegestest::smallGop(100);
  ASSERT_FALSE(stream.empty());
  vxtest::TempDir dir;
  std::string const path = dir.file("long.m2v", stream);
  // Only the first pictures are indexed at open.
  vxtest::DebugValue firstOnly(CodecMediaUtil::esCountAtOpenMiB, 0);
  OpResult r;
  Movie m(open(path, r));
  ASSERT_NE(m.get(), nullptr);
  // Opening indexed through picture 59 and the next anchor.
  EXPECT_GE(m.lookup().getNumEntries(), 60u);
  EXPECT_LT(m.lookup().getNumEntries(), 100u);
  EXPECT_FALSE(m.lookup().endOfData());
  // Picture 150 doesn't exist, so the walk runs to the end of the file and learns the exact count
  // on the way. Meeting the end is not an error: the answer is false but its result stays good.
  Answer past = ask(m, 150);
  EXPECT_FALSE(past.ok);
  EXPECT_TRUE(past.result);
  EXPECT_TRUE(m.lookup().endOfData());
  EXPECT_EQ(m.lookup().getNumEntries(), 100u);
  EXPECT_EQ(m.clip().getLength(), 100u);
  EXPECT_EQ(m->getFrameLength(), 100u);
  // Called between two equal checks to show that asking for the version doesn't disturb a length
  // that is already exact.
  m->getVersion();
  EXPECT_EQ(m->getFrameLength(), 100u);
  Answer last = ask(m, 99);
  ASSERT_TRUE(last.ok);
  // The last picture reaches to the final byte of the stream, so whatever follows its slices
  // belongs to it and a copy by pictures loses nothing.
  EXPECT_EQ(last.sd.chunks[0].offset + last.sd.chunks[0].size, stream.size());
  // Over the whole stream the display orders are a permutation, and the
  // temporal offset of display position k leads to the picture shown there.
  std::vector<int> display(100), temporal(100);
  std::vector<bool> shown(100, false);
  for (unsigned n = 0; n < 100; ++n) {
    Answer a = ask(m, n);
    ASSERT_TRUE(a.ok);
    // Turns the relative offset into an absolute display position. The range checks come before
    // the position is used as an index into shown.
    display[n] = static_cast<int>(n) + a.sd.info.getDisplayOffset();
    temporal[n] = a.sd.info.getTemporalOffset();
    ASSERT_GE(display[n], 0);
    ASSERT_LT(display[n], 100);
    EXPECT_FALSE(shown[display[n]]) << n;
    shown[display[n]] = true;
  }
  for (int k = 0; k < 100; ++k) {
    // The temporal offset must invert the display offset. In a GOP that starts I P B B, k = 3 has
    // offset -2 and leads to stored picture 1, whose display offset 2 gives 1 + 2 = 3 again.
    int const coded = k + temporal[k];
    ASSERT_GE(coded, 0);
    ASSERT_LT(coded, 100);
    EXPECT_EQ(display[coded], k) << k;
  }
}

// A stream indexed as it is read (over the bound of counting at open): a
// host reading every picture gets ffprobe's packets, and the file is read
// about once, not once by the index walk and again by the picture reads.
TEST(MpegMediaObj, StreamIndexedAsItIsReadIsReadOnce) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  struct Case {
    char const* name;
    char const* options;
  };
  Case const cases[] = {
      {"readonce_gop.m2v", "-frames:v 1000 -c:v mpeg2video -g 12 -bf 2 -b:v 4M -minrate 4M -maxrate 4M "
                           "-bufsize 1M -f mpeg2video"},
      {"readonce_intra.m2v", "-frames:v 1000 -c:v mpeg2video -g 1 -b:v 4M -minrate 4M -maxrate 4M -bufsize 1M "
                             "-f mpeg2video"},
  };
  vxtest::DebugValue firstOnly(CodecMediaUtil::esCountAtOpenMiB, 0);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const path = mpegestest::Streams::get().path(c.name, "testsrc=size=352x288:rate=25", c.options);
    ASSERT_FALSE(path.empty());
    std::string const file = vxtest::readFile(path);
    auto const probe = packets(path);
    ASSERT_EQ(probe.size(), 1000u);
    // Taken after the test's own reading of the file and ffprobe's run, so the difference covers
    // the open, the index walk and the picture reads only.
    unsigned long long const before = bytesReadSoFar();
    OpResult r;
    Movie m(open(path, r));
    ASSERT_NE(m.get(), nullptr);
    // Confirms the setup: if the open had walked to the end, the loop would not exercise indexing
    // and reading together.
    EXPECT_FALSE(m.lookup().endOfData());
    MediaIoBuf buf;
    unsigned n = 0;
    // The length is asked again on every turn, because it starts as an estimate and is corrected
    // while the walk goes on. A value saved before the loop could stop too early or run too far.
    for (; n < m.clip().getLength(); ++n) {
      MediaSampleInMovie where;
      ASSERT_TRUE(m.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, r)) << n;
      ASSERT_TRUE(m->vsRead(where, buf).success()) << n;
      // An estimate that is too long must not lead to an index past the end of probe.
      ASSERT_LT(n, probe.size());
      ASSERT_EQ(buf.size(), probe[n].second) << n;
      ASSERT_EQ(std::memcmp(buf.getMem(), file.data() + probe[n].first, buf.size()), 0) << n;
    }
    unsigned long long const read = bytesReadSoFar() - before;
    EXPECT_EQ(n, 1000u);
    // The lower bound shows that the counter really sees this file's reads; without it a counter
    // stuck at 0 would pass. The upper bound leaves a tenth for overlap, far from the twice the
    // size that two passes would cost.
    EXPECT_GE(read, file.size());
    EXPECT_LE(read, file.size() + file.size() / 10) << "bytes read for a file of " << file.size();
  }
}

// A stream indexed as it is read, cut after it opened, while the walk's
// window still held all of it: past the pictures its opening placed, or
// below them, where the host asks for the last picture first (which walks
// on, behind the cut, to its end). Pictures wholly before the cut read as
// ffprobe's packets, none past it is delivered (refused with the reason),
// no picture is placed with more bytes than the file held, and the length
// comes down to the pictures that start before the cut.
TEST(MpegMediaObj, StreamCutWhileOpenRefusesPicturesPastItsData) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  std::string const made = mpegestest::Streams::get().path(
      "cutopen.m2v", "testsrc=size=176x144:rate=25", "-frames:v 100 -c:v mpeg2video -g 12 -bf 2 -b:v 300k -f mpeg2video");
  ASSERT_FALSE(made.empty());
  std::string const file = vxtest::readFile(made);
  // The walk's first piece holds the whole stream.
  ASSERT_LT(file.size(), EsWalkWindow::kPieceBytes);
  auto const probe = packets(made);
  ASSERT_EQ(probe.size(), 100u);
  struct Row {
    char const* name;
    unsigned long long cut;
    // When set, the last picture is asked for before the others, so the walk meets the cut before
    // any picture is read.
    bool lastFirst;
  };
  // Pictures 76 and 85 lie past those placed at open, and 30 and 41 lie among them. Each pair has
  // one cut on a boundary and one halfway through a picture, where a partial picture remains.
  Row const rows[] = {
      {"at a picture's start", probe[76].first, false},
      {"inside a picture", probe[85].first + probe[85].second / 2, false},
      {"below the opening's pictures, at a picture's start", probe[30].first, true},
      {"below the opening's pictures, inside a picture", probe[41].first + probe[41].second / 2, true},
      {"inside the first picture", probe[0].first + probe[0].second / 2, true},
  };
  vxtest::DebugValue firstOnly(CodecMediaUtil::esCountAtOpenMiB, 0);
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    vxtest::TempDir dir;
    std::string const path = dir.file("cut.m2v", file);
    OpResult r;
    Movie m(open(path, r));
    ASSERT_NE(m.get(), nullptr);
    ASSERT_FALSE(m.lookup().endOfData());
    // The cut must follow the open: a file that is short from the start would simply be indexed as
    // a shorter stream.
    vxtest::writeFile(path, file.substr(0, row.cut));
    unsigned long long starting = 0;
    // Counts pictures whose first byte survives. A cut at the start of picture 76 leaves 76 of
    // them (0 to 75); one inside picture 85 leaves 86, the partial one included.
    for (auto const& p : probe) starting += p.first < row.cut ? 1 : 0;
    MediaIoBuf buf;
    unsigned refused = 0;
    // The library's messages are kept quiet; a failure's text shows.
    std::string const said = vxtest::captured([&] {
      if (row.lastFirst) {
        MediaSampleInMovie where;
        OpResult placed;
        EXPECT_FALSE(m.clip().getMediaOffset(MediaPlayReq(static_cast<long long>(probe.size() - 1), 1, MediaAgent(), false),
                                             where, placed));
        placed.discard();
        // The failed request for the last picture must have taken the walk to its end, so the loop
        // below starts with a length already brought down.
        EXPECT_TRUE(m.lookup().endOfData());
      }
      for (unsigned n = 0; n < probe.size(); ++n) {
        SCOPED_TRACE(n);
        // Only such pictures are sure to be delivered. One that straddles the cut may be refused
        // or come back short, and both are accepted below.
        bool const whole = probe[n].first + probe[n].second <= row.cut;
        MediaSampleInMovie where;
        OpResult placed;
        if (!m.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), where, placed)) {
          // First way to refuse: the index itself won't place the picture. That is allowed only
          // for one not wholly before the cut, and the length must by then be no more than n.
          EXPECT_FALSE(whole);
          EXPECT_TRUE(vxtest::contains(vxtest::textOf(placed), "past the end of the media")) << vxtest::textOf(placed);
          EXPECT_LE(m.clip().getLength(), n);
          placed.discard();
          ++refused;
          continue;
        }
        placed.discard();
        ASSERT_EQ(where.numChunks, 1u);
        // Measured against the original size and not the cut, since pictures placed at open keep
        // the extent they had before the file shrank.
        EXPECT_LE(where.chunks[0].offset + where.chunks[0].size, file.size());
        OpResult read = m->vsRead(where, buf);
        if (!read.success()) {
          // Second way to refuse: the index still places the picture but the read fails. The
          // message has to name the file, so the host can tell which one was cut.
          EXPECT_FALSE(whole);
          EXPECT_TRUE(vxtest::contains(vxtest::textOf(read), "cut.m2v")) << vxtest::textOf(read);
          read.discard();
          ++refused;
          continue;
        }
        read.discard();
        // Delivered: the file's bytes where the picture starts, none past
        // the cut.
        ASSERT_LT(probe[n].first, row.cut);
        // buf.size() is what was really delivered. For a straddling picture it may be less than
        // ffprobe's size, but it may not reach past the cut.
        EXPECT_LE(probe[n].first + buf.size(), row.cut);
        if (whole) {
          EXPECT_EQ(buf.size(), probe[n].second);
        }
        // The subtraction is unsigned, so it relies on the assertion above that the picture starts
        // before the cut. The limit keeps the comparison within bytes the file still has.
        size_t const compared = std::min<size_t>(buf.size(), row.cut - probe[n].first);
        EXPECT_EQ(std::memcmp(buf.getMem(), file.data() + probe[n].first, compared), 0);
      }
    });
    // HasFailure looks at the whole test so far, so after one failing row the messages of later
    // rows are shown too.
    if (HasFailure() && !said.empty()) ADD_FAILURE() << said;
    // At least and not equal, because the picture that straddles the cut may have been refused or
    // delivered short. With the cut at picture 76, pictures 76 to 99 alone make 24 refusals.
    EXPECT_GE(refused, probe.size() - starting);
    // The partial picture stays in the length: a cut inside the first picture leaves a length of
    // 1, not 0.
    EXPECT_EQ(m.clip().getLength(), starting);
  }
}

TEST(MpegMediaObj, IntraStreams) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  std::string const path = mpegestest::Streams::get().path("intra.m2v", "testsrc=size=176x144:rate=25",
                                                           "-frames:v 12 -c:v mpeg2video -g 1 -f mpeg2video");
  ASSERT_FALSE(path.empty());
  OpResult r;
  Movie m(open(path, r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m.lookup().getNP(), 0u);
  EXPECT_EQ(m.lookup().getNB(), 0u);
  EXPECT_EQ(m.lookup().getDecodeDelay(), 0u);
  EXPECT_EQ(m.clip().getSequenceCoding(), sequenceIntra);
  for (unsigned n = 0; n < 12; ++n) {
    Answer a = ask(m, n);
    ASSERT_TRUE(a.ok);
    // Without prediction each picture is its own starting point, and stored order is display
    // order, so both offsets are 0 throughout.
    EXPECT_EQ(a.sd.dataSample, n);
    EXPECT_EQ(a.sd.info.getDisplayOffset(), 0) << n;
    EXPECT_EQ(a.sd.info.getTemporalOffset(), 0) << n;
  }
}

// ffmpeg's program streams, MPEG-1 and MPEG-2 (DVD), are refused as a kind
// of file not read, rather than read as video with packet headers inside.
TEST(MpegMediaObj, ProgramStreamsAreRefused) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  vxtest::TempDir dir;
  struct Case {
    char const* name;
    char const* args;
  } const cases[] = {
      {"mpeg1.mpg", "-c:v mpeg1video -c:a mp2 -f mpeg"},
      {"mpeg2.vob", "-c:v mpeg2video -c:a mp2 -f vob"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const path = dir.path() + "/" + c.name;
    // ffmpeg's messages are merged into the output and its exit status is echoed last. Exactly 0
    // and a newline therefore means that it succeeded and had nothing to say.
    ASSERT_EQ(mpegtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i "
                            "sine=sample_rate=48000 -t 0.4 " + std::string(c.args) + " " + path + " </dev/null 2>&1; echo $?"),
              "0\n");
    OpResult r;
    EXPECT_EQ(open(path, r), nullptr);
    // Code 8 marks a kind of file that isn't read. A stream that merely lacks its start code or
    // sequence header gets 15 instead, as the table in the next test shows.
    EXPECT_EQ(r.getCode(), 8);
    std::string const text = r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
    EXPECT_EQ(text, "MpegMediaObj: " + path + " is an MPEG program stream, which is not read");
    r.discard();
  }
}

TEST(MpegMediaObj, StreamsWithoutPicturesOrHeaders) {
  using namespace mpegmediafile_test_detail;
  vxtest::TempDir dir;
  // A sequence header and nothing to index: the end comes before any picture.
  {
    // Start code B7 is the sequence end. The header is enough for the object to open, which leaves
    // a valid movie of length 0 rather than a refusal.
    std::string const s = mpegestest::seqHeader(mpegestest::Seq()) + mpegestest::seqExt(mpegestest::SeqExt()) +
                          mpegestest::startCode(0xB7);
    OpResult r;
    Movie m(open(dir.file("nopict.m2v", s), r));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(m.lookup().getNumEntries(), 0u);
    EXPECT_TRUE(m.lookup().endOfData());
    EXPECT_FALSE(ask(m, 0).ok);
    EXPECT_EQ(m.clip().getLength(), 0u);
  }
  // Refusals: the framework then tries the other readers.
  struct Case {
    char const* name;
    std::string data;
    int type, code;
    std::string text;
  };
  std::string pictures;
  // Sixty pictures without a sequence header are more than the 50 after which the search gives up,
  // so the open ends on that limit and not at the end of the file.
  for (int i = 0; i < 60; ++i) pictures += mpegestest::picture(i, 1) + mpegestest::slice(1);
  // Most rows are warnings, which leave other readers free to try the file. The stream of pictures
  // is an error: it was recognised as MPEG video but can't be opened. BA is a pack header and E0 a
  // video packet, the marks of a program stream.
  std::vector<Case> const cases = {
      {"no start code", std::string(600, '\x55'), OpResult::WarningType, 15, ""},
      {"no sequence header", mpegestest::gop(0, 0, 0, 0, false, true, false) + mpegestest::slice(1),
       OpResult::WarningType, 15, "can't find a sequence header"},
      {"pictures only", pictures, OpResult::ErrorType, 15, "MpegMediaObj: cannot find sequence header after 50 frames in "},
      {"program stream", mpegestest::startCode(0xBA) + std::string(10, '\x44') + mpegestest::seqHeader(mpegestest::Seq()),
       OpResult::WarningType, 8, "MpegMediaObj: "},
      {"video packet first", mpegestest::startCode(0xE0) + std::string(4, '\0') + mpegestest::seqHeader(mpegestest::Seq()),
       OpResult::WarningType, 8, "MpegMediaObj: "},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const path = dir.file(std::string(c.name) + ".m2v", c.data);
    OpResult r;
    MediaObj* obj = open(path, r);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(r.getType(), c.type);
    EXPECT_EQ(r.getCode(), c.code);
    std::string const text = r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
    // Compares only as much as the row gives, so a row with empty text checks type and code and
    // says nothing about the message.
    EXPECT_EQ(text.substr(0, c.text.size()), c.text);
    if (!c.text.empty() && c.type == OpResult::ErrorType) {
      // The error's message ends with the path, which is known only here, so the full text is
      // compared separately.
      EXPECT_EQ(text, c.text + path);
    }
    r.discard();
    OpResult any;
    // The same file through the general entry point: with this reader refusing, no other may claim
    // it either, and the caller gets code 8 whatever this reader's own code was.
    MediaObj* other = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, any);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(any.getCode(), 8);
    any.discard();
  }
}

TEST(MpegMediaObj, WritersAndParameters) {
  using namespace mpegmediafile_test_detail;
  MediaClipParam p25;
  ASSERT_TRUE(MpegMediaClipDesc::initVideo(p25, encodingMpeg, videoRate25));
  EXPECT_EQ(p25.width, 720u);
  EXPECT_EQ(p25.height, 576u);
  // Writers describe 25 frames a second as 2500 / 100, while the reader of an existing stream
  // reports 600 / 24. The ratio is the same, so compare ratios and not single fields.
  EXPECT_EQ(p25.sampleRate, 2500u);
  EXPECT_EQ(p25.ticksPerSample, 100u);
  EXPECT_EQ(p25.vscan, scanInterlaced);
  EXPECT_EQ(p25.chroma, chroma420);
  MediaClipParam p2997;
  EXPECT_TRUE(MpegMediaClipDesc::initVideo(p2997, encodingMpeg, videoRate2997));
  EXPECT_EQ(p2997.height, 480u);
  EXPECT_EQ(p2997.sampleRate, 2997u);
  MediaClipParam p23976;
  // False for this rate, yet the parameters are filled in all the same, as the next check shows. A
  // caller has to look at the return value and not at the fields.
  EXPECT_FALSE(MpegMediaClipDesc::initVideo(p23976, encodingMpeg, videoRate23976));
  EXPECT_EQ(p23976.sampleRate, 2397u);
  MediaClipParam audio;
  EXPECT_FALSE(MpegMediaClipDesc::initAudio(audio, encodingPcm, videoRate25, 48000, 16, 2));
  {
    // Replaces the default width of 720 that was checked above. The inner scope keeps the change
    // away from the writers below, which use p25.
    vxtest::DebugValue width(defaultMpegWidth, 704);
    MediaClipParam p;
    MpegMediaClipDesc::initVideo(p, encodingMpeg, videoRate25);
    EXPECT_EQ(p.width, 704u);
  }

  vxtest::TempDir dir;
  for (bool inMemory : {true, false}) {
    SCOPED_TRACE(inMemory ? "memory" : "file");
    OpResult r;
    std::string const path = dir / "out.m2v";
    // Both kinds of writer go through the same steps, so the rules on tracks, clips and offsets
    // are held to be the same in memory and on disk.
    MediaObj* obj = inMemory ? MpegMediaObj::openMemWriter(fileTypeM2v, r)
                             : MpegMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeM2v, true,
                                                            BasicIOTypes::lgStripe, nullptr);
    ASSERT_NE(obj, nullptr);
    Movie m(obj);
    EXPECT_TRUE(m->getDesc().writable);
    // A writer starts without a track, unlike a reader. Until createTrack and createClip below
    // have run, Movie's accessors have nothing to refer to.
    EXPECT_EQ(m->getNumTracks(), 0u);
    MediaTrackDesc* track = m->createTrack(p25, r);
    ASSERT_NE(track, nullptr);
    EXPECT_TRUE(r);
    EXPECT_EQ(m->getNumTracks(), 1u);
    OpResult again;
    // An elementary stream holds one track, so the second request returns null with code 1, though
    // its parameters are the same valid ones.
    EXPECT_EQ(m->createTrack(p25, again), nullptr);
    EXPECT_EQ(again.getCode(), 1);
    EXPECT_STREQ(again.getNote()->getText(), "unable to create track");
    again.discard();
    MediaClipDesc* clip = track->createClip(p25, r);
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->getBitsPerUnit(), 0u);
    // Frames go back to back.
    unsigned const sizes[3] = {1000, 300, 250};
    SampleCodingType const types[3] = {codingI, codingP, codingB};
    unsigned long long offset = 0;
    for (unsigned i = 0; i < 3; ++i) {
      MediaSampleDesc sd;
      OpResult ar;
      // Only reserves a place in the index; no picture data is written here. The three sizes give
      // offsets 0, 1000 and 1300.
      ASSERT_TRUE(m.lookup().addSamples(MediaRecordReq(i, 1, SampleInfo(types[i], 0, sizes[i])), sd, ar));
      EXPECT_EQ(sd.sample, i);
      EXPECT_EQ(sd.chunks[0].offset, offset);
      EXPECT_EQ(sd.chunks[0].size, sizes[i]);
      offset += sizes[i];
    }
    EXPECT_EQ(m.lookup().getEntry(2).anchor(), 1u);
    EXPECT_EQ(m.clip().getLength(), 3u);
    OpResult late;
    // One clip to a track as well, refused even though the clip that exists was made from the same
    // parameters.
    EXPECT_EQ(track->createClip(p25, late), nullptr);
    EXPECT_EQ(late.getCode(), 1);
    late.discard();
    Answer a = ask(m, 0);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.sd.chunks[0].size, 1000u);
  }
  // A reader's clip is not writable, and bad parameters are refused.
  MediaClipParam wrong = p25;
  wrong.chroma = chromaNone;
  EXPECT_FALSE(MpegMediaClipDesc::checkParam(wrong));
  wrong = p25;
  // 2600 / 100 is 26 frames a second, which is not among the frame rates MPEG-2 video can state in
  // its header.
  wrong.sampleRate = 2600;
  EXPECT_FALSE(MpegMediaClipDesc::checkParam(wrong));
  wrong = p25;
  wrong.dataType = dataTypeAudio;
  EXPECT_FALSE(MpegMediaClipDesc::checkParam(wrong));
}

TEST(MpegMediaObj, AncillaryDataOfTheFirstPictures) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  std::string const stream = mpegestest::smallGop(40);
  ASSERT_FALSE(stream.empty());
  // Pictures 0 and 1 measure 100 and 120 bytes on line 9; pictures 2 to 29
  // name line 40; pictures from 30 on would measure 220.
  std::string const spliced = mpegestest::spliceAfterPictExt(stream, [](unsigned i) {
    // The sizes differ on purpose, so that the maximum (120) can be told from the first (100) and
    // from the 220 that shows up if measuring goes on too long.
    if (i == 0) return ancUserData(61, 9);
    if (i == 1) return ancUserData(77, 9);
    if (i < 30) return ancUserData(10, 40);
    return ancUserData(157, 11);
  });
  vxtest::TempDir dir;
  OpResult r;
  Movie m(open(dir.file("anc.m2v", spliced), r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(m.lookup().getAncSize(), 120u);
  // Two different sizes among the measured pictures are enough to lose the fixed mark; the second
  // stream, with equal sizes, keeps it.
  EXPECT_FALSE(m.lookup().isAncSizeFixed());
  EXPECT_EQ(m.lookup().getVbiMask(), 1u << 9);
  MediaOffsetSummary s;
  unsigned lines = 0;
  EXPECT_TRUE(m.lookup().getAncillarySummary(s, lines));
  EXPECT_EQ(s.sampleSize, 120u);
  // The summary hands out the same two values, the largest size and the line mask, so the two ways
  // of asking can't drift apart.
  EXPECT_EQ(lines, 1u << 9);
  // Equal sizes keep the size fixed.
  std::string const same = mpegestest::spliceAfterPictExt(stream, [](unsigned) { return ancUserData(61, 9); });
  Movie fixed(open(dir.file("same.m2v", same), r));
  ASSERT_NE(fixed.get(), nullptr);
  EXPECT_EQ(fixed.lookup().getAncSize(), 100u);
  EXPECT_TRUE(fixed.lookup().isAncSizeFixed());
}

TEST(MpegMediaObj, DamagedFiles) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  std::string const stream = mpegestest::smallGop(30);
  ASSERT_FALSE(stream.empty());
  vxtest::TempDir dir;
  // A fixed seed makes the same twenty damaged files on each run, so a failure can be repeated
  // from its round number.
  std::mt19937 rng(20);
  for (int round = 0; round < 20; ++round) {
    std::string data = stream;
    // Odd rounds are cut short as well as altered. The new length may be 0, which is why the loop
    // below checks for empty data before taking a remainder by its size.
    if (round % 2) data.resize(rng() % data.size());
    unsigned const flips = rng() % 200;
    for (unsigned i = 0; i < flips && !data.empty(); ++i) data[rng() % data.size()] = static_cast<char>(rng());
    std::string const path = dir.file("bad" + std::to_string(round) + ".m2v", data);
    vxtest::captured([&] {
      OpResult r;
      Movie m(open(path, r));
      r.discard();
      // Refusing a damaged file is a valid outcome. The rounds test that nothing crashes and that
      // an opened file keeps its index within bounds.
      if (!m.get()) return;
      for (long long n = 0; n < 40; ++n) {
        Answer a = ask(m, n);
        a.result.discard();
        if (!a.ok) break;
        // The rule that must survive any damage: a placed picture lies wholly inside the file, so
        // a host can size its buffer and read from it.
        EXPECT_LE(a.sd.chunks[0].offset + a.sd.chunks[0].size, data.size());
      }
      m->getVersion();
    });
  }
}

TEST(MpegMediaObj, TinyPicturesGiveTheExactCount) {
  using namespace mpegmediafile_test_detail;
  // 40,000 pictures of 25 bytes behind one sequence header: the estimate
  // from the file's size overshoots; the walk that meets the end makes the
  // length exact, in order and by a jump to the last picture alike.
  unsigned const count = 40000;
  std::string s = mpegestest::seqHeader(mpegestest::Seq()) + mpegestest::seqExt(mpegestest::SeqExt()) +
                  mpegestest::gop(0, 0, 0, 0, false, true, false);
  std::string const tail = mpegestest::pictExt(mpegestest::PictExt()) + mpegestest::slice(1);
  // The temporal reference is a 10-bit field, so the number wraps at 1024. The index must
  // therefore count the pictures it walks rather than rely on that number to tell them apart.
  for (unsigned i = 0; i < count; ++i) s += mpegestest::picture(i % 1024, 1) + tail;
  vxtest::TempDir dir;
  std::string const path = dir.file("tiny.m2v", s);
  {
    OpResult r;
    Movie m(open(path, r));
    ASSERT_NE(m.get(), nullptr);
    unsigned n = 0;
    // The limit is read again each time, so the loop ends properly only if the estimate has come
    // down to the true count by the time the walk reaches the end.
    for (; n < m.clip().getLength(); ++n) ASSERT_TRUE(ask(m, n).ok) << n;
    EXPECT_EQ(n, count);
    EXPECT_EQ(m.clip().getLength(), count);
    m->getVersion();
    EXPECT_EQ(m->getFrameLength(), count);
  }
  OpResult r;
  // A fresh object, since the first one already knows the exact length. Here a single request has
  // to walk across all the pictures before it.
  Movie m(open(path, r));
  ASSERT_NE(m.get(), nullptr);
  ASSERT_TRUE(ask(m, count - 1).ok);
  EXPECT_EQ(m.clip().getLength(), count);
  EXPECT_EQ(m->getFrameLength(), count);
}

TEST(MpegMediaObj, LengthNeverEndsShortOfThePictures) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  // Large pictures first, then small ones: the estimate from the first
  // pictures' average size falls far short of the pictures there are.
  std::vector<std::string> const made = mpegestest::Streams::get().paths(
      {{"noisy.m2v", "'nullsrc=size=352x288:rate=25:duration=3.1,geq=random(1)*255:128:128'",
        "-frames:v 75 -c:v mpeg2video -g 12 -bf 2 -q:v 2 -f mpeg2video"},
       {"calm.m2v", "color=c=gray:size=352x288:rate=25:duration=12.1",
        "-frames:v 300 -c:v mpeg2video -g 12 -bf 2 -f mpeg2video"}});
  ASSERT_FALSE(made[0].empty() || made[1].empty());
  vxtest::TempDir dir;
  // Elementary streams can be joined byte for byte: the second brings its own sequence header, and
  // the index simply goes on through it.
  std::string const path = dir.file("noisy_calm.m2v", vxtest::readFile(made[0]) + vxtest::readFile(made[1]));
  // Nothing is counted at open: the length starts as the estimate.
  vxtest::DebugValue firstOnly(CodecMediaUtil::esCountAtOpenMiB, 0);
  OpResult r;
  Movie m(open(path, r));
  ASSERT_NE(m.get(), nullptr);
  // Checks that the setup does what it is for: the estimate has to fall well below 375, or the
  // loop would prove nothing about growing lengths.
  EXPECT_LT(m.clip().getLength(), 200u) << "the estimate at open";
  unsigned n = 0;
  // Were the length to stay at its estimate, the loop would stop there without any failed request.
  // Reaching 75 + 300 = 375 shows that it grows as the walk finds more pictures.
  for (; n < m.clip().getLength(); ++n) ASSERT_TRUE(ask(m, n).ok) << n;
  EXPECT_EQ(n, 375u);
  EXPECT_EQ(m.clip().getLength(), 375u);
}

TEST(MpegMediaObj, CopyThroughTheWriterIsTheSource) {
  using namespace mpegmediafile_test_detail;
  REQUIRE_FFMPEG();
  std::string const source = mpegestest::smallGop(100);
  ASSERT_FALSE(source.empty());
  vxtest::TempDir dir;
  std::string const in = dir.file("in.m2v", source);
  std::string const out = dir / "out.m2v";
  OpResult r;
  Movie reader(open(in, r));
  ASSERT_NE(reader.get(), nullptr);
  {
    Movie writer(MpegMediaObj::openFileWriter(out.c_str(), r, containmentEmbedded, fileTypeM2v, true,
                                              BasicIOTypes::lgStripe, nullptr));
    ASSERT_NE(writer.get(), nullptr);
    // The writer is set up from the reader's clip, so the copy keeps its size, rate and chroma
    // without their being named here.
    MediaClipParam const param(reader.clip());
    ASSERT_NE(writer->createTrack(param, r), nullptr) << vxtest::textOf(r);
    ASSERT_NE(writer.track().createClip(param, r), nullptr) << vxtest::textOf(r);
    unsigned n = 0;
    for (; n < reader.clip().getLength(); ++n) {
      MediaSampleInMovie from;
      ASSERT_TRUE(reader.clip().getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), from, r)) << n;
      MediaIoBuf buf;
      ASSERT_TRUE(reader->vsRead(from, buf).success()) << n;
      MediaSampleInMovie to;
      // Place first, write after: addSamples takes the type and size from the source's info and
      // fills in to, which vsWrite needs to know where the bytes go.
      ASSERT_TRUE(writer.track().addSamples(MediaRecordReq(n, 1, from.info), to, r)) << n;
      // Frames are laid back to back, so equal offsets also show that the source's pictures leave
      // no gaps; headers between pictures belong to the picture they are stored with.
      EXPECT_EQ(to.chunks[0].offset, from.chunks[0].offset) << n;
      ASSERT_TRUE(writer->vsWrite(to, buf).success()) << n;
      // Every frame counted once.
      ASSERT_EQ(writer.clip().getLength(), n + 1) << n;
      // Checked after the write as well as the placing, because both steps touch the frame;
      // counting in both would give 2 after the first one.
      ASSERT_EQ(writer->getFrameLength(), n + 1) << n;
    }
    EXPECT_EQ(n, 100u);
    writer->getVersion();
    EXPECT_EQ(writer.clip().getLength(), 100u);
    // The track counts time units and not frames: a frame at 25 a second lasts 24 units of 1/600
    // s, so 100 frames are 2400.
    EXPECT_EQ(writer.track().getLength(), 100u * 600 / 25) << "100 frames in the writer's 1/600 s";
  }
  // Read after the inner scope has closed the writer, so that its output is complete. EXPECT_TRUE
  // on the comparison keeps a failure from printing two whole binary streams.
  EXPECT_TRUE(vxtest::readFile(out) == source) << "the copy differs from its source";
  Movie back(open(out, r));
  ASSERT_NE(back.get(), nullptr);
  // Asking for one picture past the last makes the walk reach the end, so the length checked next
  // is a count and not an estimate.
  EXPECT_FALSE(ask(back, 100).ok);
  EXPECT_EQ(back.clip().getLength(), 100u);
}
