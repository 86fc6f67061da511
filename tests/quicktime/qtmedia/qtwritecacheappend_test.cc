// Record requests appended by a clip's write cache: where they fall on the
// track's timeline (empty edits over gaps, the precharge, rewrites), the
// sizes the tables take (AAC without headers, IMX at its fixed frame size,
// the clamp of fixed-size video), the dependency bytes, and refusals that
// leave everything as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../qtframes/qtframes_testutil.h"
#include "fileio/basicfileio.h"
#include "foundation/autorefptr.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtsampleallocators.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsampledepend.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "qtmediaobj_testutil.h"
#include "vxtest.h"

namespace qtwritecacheappend_test_detail {

using qtframestest::full;
using qttest::atom;
using qttest::be;

// One track of n samples of 100 bytes (fixed, or listed) in one chunk, one
// edit over them: 25 samples a second, 600 movie ticks a second.
std::string movieOf(unsigned n, bool fixed, bool sdtp) {
  std::string tkhd = full("tkhd", be(0, 4) + be(0, 4) + be(1, 4) + be(0, 4) + be(n * 24, 4) + std::string(52, '\0') +
                                      be(720u << 16, 4) + be(576u << 16, 4));
  std::string elst = full("elst", be(1, 4) + be(n * 24, 4) + be(0, 4) + be(0x10000, 4));
  std::string mdhd = full("mdhd", be(0, 4) + be(0, 4) + be(25, 4) + be(n, 4) + be(0, 4));
  std::string hdlr = full("hdlr", std::string("mhlr") + "vide" + std::string(13, '\0'));
  std::string stsz = full("stsz", be(fixed ? 100 : 0, 4) + be(n, 4));
  if (!fixed)
    for (unsigned i = 0; i < n; ++i) stsz += be(100, 4);
  stsz = atom("stsz", stsz.substr(8));
  std::string stsc = n ? full("stsc", be(1, 4) + be(1, 4) + be(n, 4) + be(1, 4)) : full("stsc", be(0, 4));
  std::string stco = n ? full("stco", be(1, 4) + be(100, 4)) : full("stco", be(0, 4));
  std::string extra = sdtp ? full("sdtp", std::string(n, '\0')) : std::string();
  std::string stbl = atom("stbl", qtframestest::stsdOfOne() +
                                      (n ? qtframestest::sttsOf(n, 1) : full("stts", be(0, 4))) + stsc + stsz + stco +
                                      extra);
  std::string mdia = atom("mdia", mdhd + hdlr + atom("minf", stbl));
  std::string mvhd = atom("mvhd", be(0, 4) + be(0, 8) + be(600, 4) + be(0, 4) + std::string(80, '\0'));
  return atom("moov", mvhd + atom("trak", tkhd + atom("edts", elst) + mdia));
}

// A writer holding that tree (a file writer when the test reads the file
// back), one clip over the samples, and room in every table.
struct Movie {
  Movie(unsigned n, bool fixed, bool sdtp = false, bool onFile = false) {
    OpResult r;
    path = dir.path() + "/m.mov";
    obj = static_cast<QuicktimeMediaObj*>(
        onFile ? QuicktimeMediaObj::openFileWriter(path.c_str(), r, containmentEmbedded, fileTypeMov, true,
                                                   BasicIOTypes::noStripe, nullptr)
               : QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
    root = qttest::readBytes(movieOf(n, fixed, sdtp)).release();
    track = qtmediaobjtest::trackOverTree(*obj, root, dataTypeVideo, n);
    clip = track->getQtClip(0);
    lookup = clip->getNativeLookup();
    if (onFile) clip->setMediaId(obj->allocMediaId(path.c_str()));
    obj->beginMorph();
    clip->setNumEdits(1);
    obj->endMorph();
    clip->getEdit(0)->set(0, n, false);
    lookup->setSampleCapacity(FixedPoint<16u>(60));
    lookup->addChunkCapacity();
    lookup->addEditCapacity();
    table().getStsz()->setCapacity(n + 20);
    table().getStco()->setCapacity(table().getStco()->getNumEntries() + 20);
    if (table().getSdtp()) table().getSdtp()->setCapacity(n + 20);
  }
  ~Movie() {
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
  Movie(Movie const&) = delete;
  Movie& operator=(Movie const&) = delete;

  QtSampleTable const& table() const { return *lookup->getTable(); }
  bool add(MediaRecordReq const& req, MediaSampleDesc& out, OpResult& result) {
    return lookup->getCache().getWrite().addSamples(table(), req, out, result);
  }
  QtAtomEditList const& elst() const { return *table().getElst(); }
  unsigned tkhdDuration() const { return QtAtomIO::findTrackHeader(*root->findAtom("moov.trak"))->getDuration(); }

  vxtest::TempDir dir;
  std::string path;
  QuicktimeMediaObj* obj = nullptr;
  QtAtomRoot* root = nullptr;
  QtMediaTrackDesc* track = nullptr;
  QtMediaClipDesc* clip = nullptr;
  QtMediaLookup* lookup = nullptr;
};

// The movie's track becomes DV sound, its clip the slave of the clip of a
// new video track.
void pairAsSlave(Movie& m) {
  m.track->setDataType(dataTypeAudio);
  auto* video = new QtMediaTrackDesc(1, *m.obj);
  m.obj->adoptTrack(video);
  video->setDataType(dataTypeVideo);
  video->createEmptyClips(1);
  m.clip->pairWith(*video->getQtClip(0), QtMediaClipDesc::pairSlave);
  video->getQtClip(0)->pairWith(*m.clip, QtMediaClipDesc::pairMaster);
}

}  // namespace qtwritecacheappend_test_detail

// Where requests fall against edits that end at sample 90.
TEST(QtWriteCacheAppend, RequestsAgainstTheEdits) {
  using namespace qtwritecacheappend_test_detail;
  struct Row {
    char const* what;
    unsigned long long at;
    bool ok;
    std::vector<std::string> edits;   // "samples/first/media ticks/movie ticks", "empty n/ticks/movie"
    unsigned stszCount;
    unsigned tkhd;
  } const rows[] = {
      {"right after the edits", 90, true, {"91/0/91/2184"}, 91, 2184},
      {"after a gap: an empty edit, then one at the next media sample",
       100,
       true,
       {"90/0/90/2160", "empty 10/10/240", "1/90/1/24"},
       91,
       2184},
      {"after a gap longer than the tables' room",
       1090,
       true,
       {"90/0/90/2160", "empty 1000/1000/24000", "1/90/1/24"},
       91,
       2184},
      {"inside the edits: a rewrite", 80, false, {"90/0/90/2160"}, 90, 2160},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Movie m(90, false);
    m.elst().calcMedia(true);
    vxtest::LogCapture log;
    MediaSampleDesc out;
    OpResult result;
    EXPECT_EQ(r.ok, m.add(MediaRecordReq(r.at, 1, SampleInfo(codingI, 0, 100)), out, result));
    if (!r.ok) {
      EXPECT_EQ(OpResult::WarningType, result.getType());
      EXPECT_EQ(MediaCoreOpSubsystem::internalError, result.getCode());
      EXPECT_TRUE(vxtest::contains(vxtest::textOf(result), "Qt::addSamples: attempt to rewrite: samples 80-81 in"))
          << vxtest::textOf(result);
    } else {
      EXPECT_EQ(static_cast<long long>(r.at - 90), out.gap);
    }
    result.discard();
    std::vector<std::string> edits;
    for (unsigned i = 0; i < m.elst().size(); ++i) {
      QtAtomEditList::Edit const& e = m.elst()[i];
      edits.push_back(e.empty ? "empty " + std::to_string(e.sampleCount) + "/" + std::to_string(e.mediaDuration) +
                                    "/" + std::to_string(e.duration)
                              : std::to_string(e.sampleCount) + "/" + std::to_string(e.firstSample) + "/" +
                                    std::to_string(e.mediaDuration) + "/" + std::to_string(e.duration));
    }
    EXPECT_EQ(r.edits, edits);
    EXPECT_EQ(r.stszCount, m.table().getStsz()->getNumEntries());
    EXPECT_EQ(r.tkhd, m.tkhdDuration());
  }
}

// A first request inside the precharge only lowers the in point.
TEST(QtWriteCacheAppend, AFirstRequestInsideThePrecharge) {
  using namespace qtwritecacheappend_test_detail;
  Movie m(0, false);
  m.clip->getEdit(0)->set(8, 8, false);
  MediaSampleDesc out;
  OpResult result;
  ASSERT_TRUE(m.add(MediaRecordReq(5, 1, SampleInfo(codingI, 0, 100)), out, result)) << vxtest::textOf(result);
  EXPECT_EQ(3u, m.clip->getEdit(0)->getIn());
  ASSERT_EQ(1u, m.elst().size());
  EXPECT_EQ(1u, m.elst()[0].sampleCount);
  EXPECT_EQ(0u, m.elst()[0].firstSample);
  EXPECT_EQ(1u, m.table().getStsz()->getNumEntries());
}

// A track whose first request comes after a gap (a late start): the gap
// is the track's first edit, an empty one, and the media follows it; no
// edit of no length is left ahead of the gap.
TEST(QtWriteCacheAppend, AFirstRequestAfterAGapStartsWithTheEmptyEdit) {
  using namespace qtwritecacheappend_test_detail;
  Movie m(0, false);
  MediaSampleDesc out;
  OpResult result;
  ASSERT_TRUE(m.add(MediaRecordReq(10, 1, SampleInfo(codingI, 0, 100)), out, result)) << vxtest::textOf(result);
  ASSERT_EQ(2u, m.elst().size());
  EXPECT_TRUE(m.elst()[0].empty);
  EXPECT_EQ(10u, m.elst()[0].sampleCount);
  EXPECT_EQ(240u, m.elst()[0].duration);
  EXPECT_FALSE(m.elst()[1].empty);
  EXPECT_EQ(1u, m.elst()[1].sampleCount);
  EXPECT_EQ(0u, m.elst()[1].firstSample);
  EXPECT_EQ(1u, m.table().getStsz()->getNumEntries());
  EXPECT_EQ(24u, m.tkhdDuration());
}

// What the tables take of a request's sizes, and requests refused whole.
TEST(QtWriteCacheAppend, SizesTheTablesTake) {
  using namespace qtwritecacheappend_test_detail;
  struct Row {
    char const* what;
    MediaEncodingType encoding;
    bool fixed;
    unsigned count, size, first, second;
    bool ok;
    int code;                      // of a refusal
    std::vector<unsigned> stored;  // sizes appended to a variable table
    unsigned outSize;
    char const* log;               // "": nothing
  } const rows[] = {
      {"AAC frames lose their headers", encodingAac, false, 2, 751, 371, 380, true, 0, {364, 373}, 737, ""},
      {"one AAC frame", encodingAac, false, 1, 371, 0, 0, true, 0, {364}, 364, ""},
      // A frame that cannot be one is the source's fault, told as such.
      {"an AAC frame shorter than its header", encodingAac, false, 2, 377, 371, 6, false,
       MediaCoreOpSubsystem::mediaParserError, {}, 0, ""},
      {"sizes that do not fill the request", encodingMpeg, false, 2, 500, 100, 300, false, 1, {}, 0, ""},
      {"three variable samples", encodingMpeg, false, 3, 300, 100, 100, false, 1, {}, 0, ""},
      {"a zero size", encodingMpeg, false, 2, 100, 100, 0, false, 1, {}, 0, ""},
      {"fixed-size video larger than the table's size", encodingDv, true, 1, 150, 0, 0, true, 0, {}, 100,
       ".track0: qt size clamped to 150 --> 100\n"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Movie m(10, r.fixed);
    m.elst().calcMedia(true);
    m.clip->setEncoding(r.encoding);
    // Chunks of four samples: room for a sample larger than the table's.
    m.table().getStsc()->setChunkSize(4, 4, 0);
    vxtest::LogCapture log;
    MediaRecordReq req(10, r.count, SampleInfo(codingI, 0, r.size));
    req.extra[0] = r.first;
    req.extra[1] = r.second;
    MediaSampleDesc out;
    OpResult result;
    EXPECT_EQ(r.ok, m.add(req, out, result)) << vxtest::textOf(result);
    QtAtomSampleSize const& stsz = *m.table().getStsz();
    if (r.ok) {
      EXPECT_EQ(r.outSize, out.info.size);
      for (size_t i = 0; i < r.stored.size(); ++i) {
        EXPECT_EQ(r.stored[i], stsz.getSampleSize(static_cast<unsigned>(10 + i), 1, nullptr)) << i;
        if (r.stored.size() == 2) {
          EXPECT_EQ(r.stored[i], out.sampleSizes[i]);
        }
      }
    } else {
      EXPECT_EQ(OpResult::ErrorType, result.getType());
      EXPECT_EQ(r.code, result.getCode());
      // Nothing changed.
      EXPECT_EQ(10u, stsz.getNumEntries());
      EXPECT_EQ(1u, m.elst().size());
      EXPECT_EQ(10u, m.elst()[0].sampleCount);
    }
    result.discard();
    if (*r.log) {
      EXPECT_EQ(1u, log.count(r.log)) << log.text();
    }
  }
}

// The dependency byte of each coding type.
TEST(QtWriteCacheAppend, DependencyBytes) {
  using namespace qtwritecacheappend_test_detail;
  struct Row {
    char const* what;
    MediaEncodingType encoding;
    SampleCodingType coding;
    unsigned char refType;
    unsigned char expected;
  } const rows[] = {
      {"I", encodingMpeg, codingI, 0, 0x60},
      {"P", encodingMpeg, codingP, 0, 0x40},
      {"B", encodingMpeg, codingB, 0, 0x08},
      {"an AVC B frame others refer to", encodingAvc, codingB, 2, 0x04},
      {"an AVC B frame nothing refers to", encodingAvc, codingB, 1, 0x08},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Movie m(10, false, true);
    m.elst().calcMedia(true);
    m.clip->setEncoding(r.encoding);
    MediaSampleDesc out;
    OpResult result;
    ASSERT_TRUE(m.add(MediaRecordReq(10, 1, SampleInfo(r.coding, r.refType, 100)), out, result))
        << vxtest::textOf(result);
    EXPECT_EQ(r.expected, m.table().getSdtp()->getSampleDepend(10, nullptr));
  }
}

// A chunk-offset table without room refuses the request before any table
// changes, with the warning in the result.
TEST(QtWriteCacheAppend, NoRoomForAChunkRefusesWithAWarning) {
  using namespace qtwritecacheappend_test_detail;
  Movie m(10, false);
  m.elst().calcMedia(true);
  m.table().getStco()->setCapacity(m.table().getStco()->getNumEntries());
  ASSERT_EQ(0u, m.table().getStco()->getHeadroom());
  MediaSampleDesc out;
  OpResult result;
  EXPECT_FALSE(m.add(MediaRecordReq(10, 1, SampleInfo(codingI, 0, 100)), out, result));
  EXPECT_EQ(OpResult::WarningType, result.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::internalError, result.getCode());
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(result), "no room in the sample tables")) << vxtest::textOf(result);
  result.discard();
  EXPECT_EQ(10u, m.table().getStsz()->getNumEntries());
  EXPECT_EQ(1u, m.table().getStco()->getNumEntries());
  EXPECT_EQ(10u, m.elst()[0].sampleCount);
  EXPECT_NE(0u, qtframestest::resizeReasons(*m.root) & QtResizeReq::smpl);
}

// A request whose samples would name a description the track does not
// hold (its only one was refused, or the clip's is missing) is turned away
// before anything changes.
TEST(QtWriteCacheAppend, NoDescriptionToNameRefusesWithAWarning) {
  using namespace qtwritecacheappend_test_detail;
  Movie m(10, false);
  m.elst().calcMedia(true);
  QtAtomSampleDesc const* stsd = m.table().getStsd();
  ASSERT_TRUE(stsd->removeDesc(stsd->getDesc(1)));
  MediaSampleDesc out;
  OpResult result;
  EXPECT_FALSE(m.add(MediaRecordReq(10, 1, SampleInfo(codingI, 0, 100)), out, result));
  EXPECT_EQ(OpResult::WarningType, result.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, result.getCode());
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(result), "mem.mov: track 0 has no sample description to record into"))
      << vxtest::textOf(result);
  result.discard();
  EXPECT_EQ(10u, m.table().getStsz()->getNumEntries());
  EXPECT_EQ(1u, m.table().getStco()->getNumEntries());
  EXPECT_EQ(10u, m.elst()[0].sampleCount);
  EXPECT_EQ(nullptr, m.lookup->getCache().getWrite().getAllocator());
}

// IMX frames take the fixed frame size of their bit rate, the essence
// behind its key-length header and a filler after it.
TEST(QtWriteCacheAppend, ImxFramesAreKlvWrapped) {
  using namespace qtwritecacheappend_test_detail;
  struct Row {
    char const* what;
    unsigned essence;
    bool onFile;
    int code;   // 0: recorded
  } const rows[] = {
      {"30 Mb/s at 25 Hz", 120000, true, 0},
      // A picture larger than its class holds is what the source sent.
      {"essence too large for the frame", 150500, true, MediaCoreOpSubsystem::operationUnsupported},
      {"no file to write the headers to", 120000, false, 12},
  };
  // A tree made from bytes is never laid out on the file: the close need
  // not wait for it.
  vxtest::DebugValue quickClose(qtCloseWaitMsec, 1);
  vxtest::LogCapture log;
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Movie m(10, false, false, r.onFile);
    m.elst().calcMedia(true);
    m.clip->setEncoding(encodingMpeg);
    m.clip->setBitrate(30000000);
    m.clip->setKlvPacked(true);
    MediaSampleDesc out;
    OpResult result;
    bool const ok = m.add(MediaRecordReq(10, 1, SampleInfo(codingI, 0, r.essence)), out, result);
    EXPECT_EQ(r.code == 0, ok) << vxtest::textOf(result);
    EXPECT_EQ(r.code, result.getCode());
    result.discard();
    if (!ok) {
      EXPECT_EQ(10u, m.table().getStsz()->getNumEntries());
      continue;
    }
    EXPECT_EQ(150528u, m.table().getStsz()->getSampleSize(10, 1, nullptr));
    EXPECT_EQ(r.essence, out.info.size);
    unsigned long long const at = out.chunks[0].offset - 20;
    // Read back through the media file the frame went to.
    OpResult opened;
    AutoRefPtr<BasicFileIO> media = m.obj->open(m.clip->getMediaId(), MediaAgent(), MediaObj::readOnlyMode, opened);
    ASSERT_TRUE(media.get()) << vxtest::textOf(opened);
    std::string file(at + 20 + r.essence + 20, '\0');
    ASSERT_EQ(40, media->read(at, &file[at], 20) + media->read(at + 20 + r.essence, &file[at + 20 + r.essence], 20));
    unsigned const fill = 150528 - r.essence - 40;
    std::string const essenceHeader = std::string("\x06\x0E\x2B\x34\x01\x02\x01\x01\x0D\x01\x03\x01\x05\x01\x01\x00", 16) +
                                      "\x83" + be(r.essence, 3);
    std::string const fillHeader = std::string("\x06\x0E\x2B\x34\x01\x01\x01\x01\x03\x01\x02\x10\x01\x00\x00\x00", 16) +
                                   "\x83" + be(fill, 3);
    EXPECT_EQ(essenceHeader, file.substr(at, 20));
    EXPECT_EQ(fillHeader, file.substr(at + 20 + r.essence, 20));
  }
}

// The sound of a DV pair records the 1600- and 1470-sample frames two
// samples longer; every later request moves by the samples added.
TEST(QtWriteCacheAppend, DvSlaveRequestsArePadded) {
  using namespace qtwritecacheappend_test_detail;
  Movie m(10, true);
  m.elst().calcMedia(true);
  pairAsSlave(m);
  ASSERT_TRUE(m.clip->isSlave());
  QtWriteCache& cache = m.lookup->getCache().getWrite();
  auto* slave = dynamic_cast<QtSlaveSampleAllocator*>(cache.getAllocator(m.table(), 100));
  ASSERT_NE(nullptr, slave);
  // Room for the chunk offsets.
  m.table().getStco()->setCapacity(100);
  // The chunks the master would have reserved.
  slave->notify(QtChunkAllocator::Chunk(1000000, 1000000));
  slave->notify(QtChunkAllocator::Chunk(3000000, 1000000));
  slave->notify(QtChunkAllocator::Chunk(5000000, 1000000));
  struct Step {
    unsigned long long at;
    unsigned count;
    unsigned stszAfter;   // samples in the table
    unsigned long long pad;
  } const steps[] = {
      {10, 1600, 10 + 1602, 2},
      {1610, 1602, 10 + 1602 + 1602, 2},
      {3212, 1470, 10 + 1602 + 1602 + 1472, 4},
  };
  for (Step const& s : steps) {
    SCOPED_TRACE(s.at);
    MediaSampleDesc out;
    OpResult result;
    // Chunks of other sample counts take entries: the room the lookup
    // would make first.
    m.lookup->addChunkCapacity();
    ASSERT_TRUE(m.add(MediaRecordReq(s.at, s.count, SampleInfo(codingI, 0, 100 * s.count)), out, result))
        << vxtest::textOf(result);
    EXPECT_EQ(s.stszAfter, m.table().getStsz()->getNumEntries());
    EXPECT_EQ(s.pad, cache.getSlavePad());
    EXPECT_EQ(0, out.gap);
  }
  // The edit counts the requests' own samples.
  EXPECT_EQ(10u + 1600 + 1602 + 1470, m.elst()[0].sampleCount);
}

// An empty edit up to a sample after the edits stands for the samples
// between; one inside them is a rewrite.
TEST(QtWriteCacheAppend, EmptyEdits) {
  using namespace qtwritecacheappend_test_detail;
  Movie m(90, false);
  m.elst().calcMedia(true);
  QtWriteCache& cache = m.lookup->getCache().getWrite();
  vxtest::LogCapture log;
  OpResult rewrite = cache.addEmptyEdit(m.table(), 80);
  EXPECT_EQ(OpResult::WarningType, rewrite.getType());
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(rewrite), "attempt to rewrite: samples 80-80 in"))
      << vxtest::textOf(rewrite);
  rewrite.discard();
  EXPECT_EQ(1u, m.elst().size());
  OpResult result = cache.addEmptyEdit(m.table(), 100);
  EXPECT_TRUE(result) << vxtest::textOf(result);
  ASSERT_EQ(2u, m.elst().size());
  QtAtomEditList::Edit const& e = m.elst()[1];
  EXPECT_TRUE(e.empty);
  EXPECT_EQ(10u, e.sampleCount);
  EXPECT_EQ(10u, e.mediaDuration);
  EXPECT_EQ(240u, e.duration);
  EXPECT_EQ(2400u, m.tkhdDuration());
  // The next request starts an edit after the empty one, at the next
  // media sample; a later gap lengthens the empty edit before it.
  struct Step {
    unsigned long long at;
    std::vector<std::string> edits;   // "samples/first sample", "empty n"
  } const steps[] = {
      {100, {"90/0", "empty 10", "1/90"}},
  };
  for (Step const& s : steps) {
    MediaSampleDesc out;
    ASSERT_TRUE(m.add(MediaRecordReq(s.at, 1, SampleInfo(codingI, 0, 100)), out, result)) << vxtest::textOf(result);
    std::vector<std::string> edits;
    for (unsigned i = 0; i < m.elst().size(); ++i) {
      QtAtomEditList::Edit const& x = m.elst()[i];
      edits.push_back(x.empty ? "empty " + std::to_string(x.sampleCount)
                              : std::to_string(x.sampleCount) + "/" + std::to_string(x.firstSample));
    }
    EXPECT_EQ(s.edits, edits);
  }
  EXPECT_EQ(91u, m.table().getStsz()->getNumEntries());
  EXPECT_EQ(2424u, m.tkhdDuration());
  // After an empty edit and a gap: the empty edit takes the gap.
  Movie g(90, false);
  g.elst().calcMedia(true);
  ASSERT_TRUE(g.lookup->getCache().getWrite().addEmptyEdit(g.table(), 100));
  MediaSampleDesc out;
  ASSERT_TRUE(g.add(MediaRecordReq(105, 1, SampleInfo(codingI, 0, 100)), out, result)) << vxtest::textOf(result);
  ASSERT_EQ(3u, g.elst().size());
  EXPECT_TRUE(g.elst()[1].empty);
  EXPECT_EQ(15u, g.elst()[1].sampleCount);
  EXPECT_EQ(360u, g.elst()[1].duration);
  EXPECT_EQ(90u, g.elst()[2].firstSample);
  EXPECT_EQ(1u, g.elst()[2].sampleCount);
  EXPECT_EQ(91u, g.table().getStsz()->getNumEntries());
}

// The master reserves its first chunk before the slave records anything:
// asking for the slave's allocator makes it then, so that the chunk has
// somewhere to go. A clip that is no slave gets none.
TEST(QtWriteCacheAppend, TheSlavesAllocatorIsMadeWhenTheMasterAsks) {
  using namespace qtwritecacheappend_test_detail;
  Movie single(10, true);
  EXPECT_EQ(nullptr, single.lookup->getSlaveAllocator());
  EXPECT_EQ(nullptr, single.lookup->getCache().getWrite().getAllocator());

  Movie m(10, true);
  pairAsSlave(m);
  QtSlaveSampleAllocator* slave = m.lookup->getSlaveAllocator();
  ASSERT_NE(nullptr, slave);
  EXPECT_EQ(slave, m.lookup->getCache().getWrite().getAllocator());
  EXPECT_EQ(slave, m.lookup->getSlaveAllocator());
}
