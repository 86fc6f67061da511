// The read cache of a clip's lookup over the sample tables of movies made
// by ffmpeg, against ffprobe's packets: a clip whose encoding and type are
// set here, over the table of one track of the movie.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "audio/adtsheader.h"
#include "bufferio/fsfileio.h"
#include "foundation/debugger.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtread_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtreadcache.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "vxtest.h"

namespace qtreadcache_test {

using namespace qtreadtest;

// A track whose data type a test sets.
class TypedTrack : public QtMediaTrackDesc {
public:
  TypedTrack(unsigned index, QuicktimeMediaObj& obj, MediaDataType type) : QtMediaTrackDesc(index, obj) {
    takeParams(type, 0, 0, AspectRatio(), videoRateUnknown, nullptr, "test").discard();
  }
};

// The first packet the edit list shows.
size_t firstShown(std::vector<Packet> const& packets) {
  for (size_t i = 0; i < packets.size(); ++i)
    if (packets[i].dts >= 0) return i;
  return packets.size();
}

// The packets the edit list shows, in clip sample order.
std::vector<Packet> shown(std::string const& path, char const* stream) {
  std::vector<Packet> packets = packetsOf(path, stream);
  packets.erase(packets.begin(), packets.begin() + static_cast<long>(firstShown(packets)));
  return packets;
}

// An object holding one track of the given type whose first clip reads the
// media of path; the table is the track's table in the tree read from it.
struct Movie {
  Movie(std::string const& moviePath, unsigned trackIndex, MediaDataType type, MediaEncodingType encoding,
        SequenceCodingType coding = sequenceLongGop, std::string const& mediaPath = "")
      : path(moviePath) {
    OpResult r;
    obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
    track = new TypedTrack(0, *obj, type);
    obj->adoptTrack(track);
    track->createEmptyClips(1);
    clip = track->getQtClip(0);
    clip->setMediaId(obj->allocMediaId((mediaPath.empty() ? moviePath : mediaPath).c_str()));
    clip->setEncoding(encoding);
    clip->setSequenceCoding(coding);
    root = qttest::readTree(qttest::diskFile(moviePath));
    // The object sees the tree read from the file, so the movie reads as
    // another writer's (parameter sets are marked ahead of AVC key frames).
    obj->adoptTree(root.get());
    BaseQtAtom const* trak = root ? QtAtomIO::findTrackAtom(*root, trackIndex) : nullptr;
    mdia = trak ? dynamic_cast<QtAtomHeader const*>(QtAtomIO::findMedia(*trak)) : nullptr;
    table = std::make_unique<QtSampleTable>(mdia);
    // The edits in media samples, as the movie's assembly leaves them.
    // The clip's first sample is the first edit's, in the edit list's
    // count of samples.
    if (table->valid() && table->getElst()) {
      table->getElst()->calcMedia(true);
      if (table->getElst()->size() != 0) clip->setQtOffset((*table->getElst())[0].firstSample);
    }
    cache.init(*clip);
  }
  ~Movie() {
    obj->adoptTree(nullptr);
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
  bool lookup(long long sample, unsigned count, MediaSampleDesc& desc, bool read = true) {
    return cache.lookup(*table, MediaPlayReq(sample, count, MediaAgent(), false), desc, read);
  }

  std::string path;
  QuicktimeMediaObj* obj = nullptr;
  TypedTrack* track = nullptr;
  QtMediaClipDesc* clip = nullptr;
  std::unique_ptr<QtAtomRoot> root;
  QtAtomHeader const* mdia = nullptr;
  std::unique_ptr<QtSampleTable> table;
  QtReadCache cache;
};

std::string fixture(char const* name, char const* args) { return qttest::Fixtures::get().make(name, args); }

char const* const kAvcAac =
    "-f lavfi -i testsrc=s=160x120:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v libx264 -bf 2 -g 12 -c:a aac -b:a 64k "
    "-ac 1";
char const* const kMpegPcm =
    "-f lavfi -i testsrc=s=64x64:r=25 -f lavfi -i sine=r=48000 -t 1 -c:v mpeg2video -g 12 -bf 2 -c:a pcm_s16le "
    "-ac 1";

// Every sample the edit list shows, one lookup each, in order: offsets and
// sizes with the prefixes readers put ahead (AAC: the frame's ADTS header;
// AVC key frames: the stored parameter sets), the chunks where the file
// holds the frames.
TEST(QtReadCache, EverySampleWhereFfprobeFindsIt) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const avc = fixture("rc-avcaac.mov", kAvcAac);
  std::string const mpeg = fixture("rc-mpegpcm.mov", kMpegPcm);
  ASSERT_FALSE(avc.empty());
  ASSERT_FALSE(mpeg.empty());
  unsigned const spsPps = avcParameterBytes(vxtest::readFile(avc));
  ASSERT_GT(spsPps, 8u);
  struct Row {
    char const* name;
    std::string path;
    unsigned track;
    char const* stream;
    MediaDataType type;
    MediaEncodingType encoding;
  } rows[] = {
      {"avc video", avc, 0, "v", dataTypeVideo, encodingAvc},
      {"aac audio", avc, 1, "a", dataTypeAudio, encodingAac},
      {"mpeg-2 video", mpeg, 0, "v", dataTypeVideo, encodingMpeg},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Packet> packets = packetsOf(row.path, row.stream);
    size_t const first = firstShown(packets);
    ASSERT_LT(first + 10, packets.size());
    Movie m(row.path, row.track, row.type, row.encoding);
    ASSERT_TRUE(m.table->valid());
    std::string out = vxtest::captured([&] {
      for (size_t i = 0; first + i < packets.size(); ++i) {
        if (::testing::Test::HasFailure()) break;
        SCOPED_TRACE(i);
        Packet const& p = packets[first + i];
        MediaSampleDesc d;
        ASSERT_TRUE(m.lookup(static_cast<long long>(i), 1, d));
        EXPECT_EQ(d.sampleCount, 1u);
        if (row.encoding == encodingAac) {
          ASSERT_EQ(d.numChunks, 1u);
          EXPECT_EQ(d.chunks[0].offset, p.pos);
          EXPECT_EQ(d.chunks[0].size, p.size);
          EXPECT_EQ(d.info.getSize(), p.size + 7);
          EXPECT_EQ(d.sampleSizes[0], p.size + 7);
          ASSERT_EQ(d.prefixSize, 7u);
          ASSERT_NE(d.prefix, nullptr);
          AdtsHeader header;
          ASSERT_TRUE(header.decode(d.prefix));
          EXPECT_EQ(header.frameLength, p.size + 7);
          EXPECT_EQ(header.getSampleRate(), 48000u);
        } else if (row.encoding == encodingAvc && p.key) {
          // The stored parameter sets are the placement's prefix; the
          // chunk is the frame where the file holds it.
          ASSERT_EQ(d.numChunks, 1u);
          EXPECT_EQ(d.chunks[0].offset, p.pos);
          EXPECT_EQ(d.chunks[0].size, p.size);
          EXPECT_EQ(d.prefixSize, spsPps);
          EXPECT_NE(d.prefix, nullptr);
          EXPECT_EQ(d.info.getSize(), p.size + spsPps);
          EXPECT_EQ(d.info.getEncoding(), codingI);
        } else {
          ASSERT_EQ(d.numChunks, 1u);
          EXPECT_EQ(d.chunks[0].offset, p.pos);
          EXPECT_EQ(d.chunks[0].size, p.size);
        }
        // Key frames are the I pictures.
        if (row.type == dataTypeVideo) {
          EXPECT_EQ(d.info.getEncoding() == codingI, p.key);
        }
      }
      // Far past the last sample nothing is found.
      MediaSampleDesc past;
      EXPECT_FALSE(m.lookup(static_cast<long long>(packets.size() + 100), 1, past));
    });
    EXPECT_EQ(out, "");
  }
}

// PCM in chunks of many samples: any run of samples is one or two byte
// ranges of the chunks ffprobe lists, and never more.
TEST(QtReadCache, SampleRunsAcrossChunks) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const mpeg = fixture("rc-mpegpcm.mov", kMpegPcm);
  ASSERT_FALSE(mpeg.empty());
  std::vector<Packet> chunks = packetsOf(mpeg, "a");
  ASSERT_GT(chunks.size(), 3u);
  // Where sample s lies according to ffprobe (2 bytes a sample).
  std::vector<unsigned long long> firstOf;
  unsigned long long total = 0;
  for (Packet const& c : chunks) {
    firstOf.push_back(total);
    total += c.size / 2;
  }
  auto where = [&](unsigned long long s) {
    size_t k = 0;
    while (k + 1 < firstOf.size() && firstOf[k + 1] <= s) ++k;
    return chunks[k].pos + 2 * (s - firstOf[k]);
  };
  Movie m(mpeg, 1, dataTypeAudio, encodingPcm);
  struct Row {
    char const* name;
    unsigned long long sample;
    unsigned count;
  } rows[] = {
      {"inside the first chunk", 10, 100},
      {"up to a chunk's end", firstOf[1] - 50, 50},
      {"across a chunk boundary", firstOf[1] - 40, 1920},
      {"a whole chunk from its start", firstOf[2], static_cast<unsigned>(firstOf[3] - firstOf[2])},
      {"back to the start", 0, 1},
      {"the last sample", total - 1, 1},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    MediaSampleDesc d;
    ASSERT_TRUE(m.lookup(static_cast<long long>(row.sample), row.count, d));
    ASSERT_GE(d.numChunks, 1u);
    ASSERT_LE(d.numChunks, 2u);
    EXPECT_EQ(d.chunks[0].offset, where(row.sample));
    unsigned long long got = d.chunks[0].size + (d.numChunks == 2 ? d.chunks[1].size : 0);
    EXPECT_EQ(got, 2ull * d.sampleCount);
    EXPECT_LE(d.sampleCount, row.count);
    EXPECT_GT(d.sampleCount, 0u);
    if (d.numChunks == 2) {
      EXPECT_EQ(d.chunks[1].offset, where(row.sample + d.chunks[0].size / 2));
    }
    // What was not answered starts in a chunk the answer did not reach.
    if (d.sampleCount < row.count) {
      unsigned long long next = row.sample + d.sampleCount;
      bool startsChunk = false;
      for (unsigned long long f : firstOf) startsChunk = startsChunk || f == next;
      EXPECT_TRUE(startsChunk) << next;
    }
  }
  MediaSampleDesc none;
  ASSERT_TRUE(m.lookup(5, 0, none));
  EXPECT_EQ(none.numChunks, 1u);
  EXPECT_EQ(none.chunks[0].size, 0u);
  EXPECT_EQ(none.sampleCount, 0u);
}

// AAC is placed one frame at a time, its ADTS header as the prefix: two
// asked for places one, and the caller moves on by the count. Frames of
// one length share the header's bytes, which stay while the movie is open.
TEST(QtReadCache, AacSamplesOneByOne) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const avc = fixture("rc-avcaac.mov", kAvcAac);
  ASSERT_FALSE(avc.empty());
  std::vector<Packet> packets = packetsOf(avc, "a");
  size_t const first = firstShown(packets);
  Movie m(avc, 1, dataTypeAudio, encodingAac);
  std::map<unsigned, unsigned char const*> headers;
  for (unsigned i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    Packet const& a = packets[first + i];
    MediaSampleDesc d;
    std::string out = vxtest::captured([&] { ASSERT_TRUE(m.lookup(i, 2, d)); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(d.sampleCount, 1u);
    EXPECT_EQ(d.sampleSizes[0], a.size + 7);
    EXPECT_EQ(d.info.getSize(), a.size + 7);
    ASSERT_EQ(d.numChunks, 1u);
    EXPECT_EQ(d.chunks[0].offset, a.pos);
    EXPECT_EQ(d.chunks[0].size, a.size);
    ASSERT_EQ(d.prefixSize, 7u);
    AdtsHeader header;
    ASSERT_TRUE(header.decode(d.prefix));
    EXPECT_EQ(header.frameLength, a.size + 7);
    auto const seen = headers.emplace(a.size, d.prefix);
    EXPECT_EQ(seen.first->second, d.prefix);
  }
}

// A movie whose media file is shorter than its tables say: samples past
// the end are not there (warned once) until the file has grown.
TEST(QtReadCache, SamplesPastAGrowingFilesEnd) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const mpeg = fixture("rc-mpegpcm.mov", kMpegPcm);
  ASSERT_FALSE(mpeg.empty());
  std::vector<Packet> packets = shown(mpeg, "v");
  std::string const bytes = vxtest::readFile(mpeg);
  vxtest::TempDir dir;
  // The media (read by offset) cut in the middle of the sixth frame.
  std::string const media = dir.file("media.mov", bytes.substr(0, packets[5].pos + packets[5].size / 2));
  Movie m(mpeg, 0, dataTypeVideo, encodingMpeg, sequenceLongGop, media);
  MediaSampleDesc d;
  std::string out = vxtest::captured([&] {
    EXPECT_TRUE(m.lookup(4, 1, d));
    EXPECT_FALSE(m.lookup(5, 1, d));   // partly there: not available, not warned
    EXPECT_FALSE(m.lookup(6, 1, d));
    EXPECT_FALSE(m.lookup(7, 1, d));
  });
  EXPECT_EQ(vxtest::countOf(out, "not available"), 1u) << out;
  EXPECT_TRUE(vxtest::contains(out, vxtest::str(FormatStr(": %u byte sample %llu @offset %llu not available; filesz=%llu",
                                                          packets[6].size, 6 + m.clip->getQtOffset(), packets[6].pos,
                                                          packets[5].pos + packets[5].size / 2))))
      << out;
  vxtest::writeFile(media, bytes);
  out = vxtest::captured([&] {
    for (unsigned i = 5; i < 8; ++i) {
      ASSERT_TRUE(m.lookup(i, 1, d)) << i;
      EXPECT_EQ(d.chunks[0].offset, packets[i].pos);
      EXPECT_EQ(d.chunks[0].size, packets[i].size);
    }
  });
  EXPECT_EQ(out, "");
}

// IMX frames wrapped in KLV: the value is read past the key and length,
// never past the stored frame; frame facts describe the whole packet.
TEST(QtReadCache, KlvWrappedFrames) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const mpeg = fixture("rc-mpegpcm.mov", kMpegPcm);
  ASSERT_FALSE(mpeg.empty());
  std::vector<Packet> packets = shown(mpeg, "v");
  std::string bytes = vxtest::readFile(mpeg);
  unsigned char const key[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                 0x0D, 0x01, 0x03, 0x01, 0x05, 0x01, 0x01, 0x00};
  struct Row {
    char const* name;
    unsigned length;       // in the 0x83 length field
    bool keyed;
    unsigned wantSize;     // 0: the stored size minus 20
  } rows[] = {
      {"256-byte value", 256, true, 256},
      {"a length past the stored frame", 0xFFFFFF, true, 0},
      {"no key", 256, false, ~0u},
  };
  vxtest::TempDir dir;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Packet const& p = packets[0];
    ASSERT_GT(p.size, 300u);
    std::string edited = bytes;
    if (row.keyed) std::memcpy(&edited[p.pos], key, 16);
    edited[p.pos + 16] = static_cast<char>(0x83);
    edited[p.pos + 17] = static_cast<char>(row.length >> 16);
    edited[p.pos + 18] = static_cast<char>(row.length >> 8);
    edited[p.pos + 19] = static_cast<char>(row.length);
    std::string const path = dir.file(std::string(row.name).substr(0, 3) + ".mov", edited);
    Movie m(path, 0, dataTypeVideo, encodingMpeg);
    m.clip->setKlvPacked(true);
    MediaSampleDesc d;
    ASSERT_TRUE(m.lookup(0, 1, d));
    ASSERT_EQ(d.numChunks, 1u);
    if (row.wantSize == ~0u) {
      EXPECT_EQ(d.chunks[0].offset, p.pos);
      EXPECT_EQ(d.chunks[0].size, p.size);
    } else {
      EXPECT_EQ(d.chunks[0].offset, p.pos + 20);
      EXPECT_EQ(d.chunks[0].size, row.wantSize ? row.wantSize : p.size - 20);
    }
    // The cursor moves by the stored frame: the next frame is where it is.
    ASSERT_TRUE(m.lookup(1, 1, d));
    EXPECT_EQ(d.chunks[0].offset, packets[1].pos);
    // Frame facts only: the value of unknown size, then the whole packet.
    MediaSampleDesc info;
    ASSERT_TRUE(m.lookup(0, 1, info, false));
    ASSERT_EQ(info.numChunks, 2u);
    EXPECT_EQ(info.chunks[0].offset, p.pos + 20);
    EXPECT_EQ(info.chunks[0].size, MediaSampleDesc::kUnknownSize);
    EXPECT_EQ(info.chunks[1].offset, p.pos);
    EXPECT_EQ(info.chunks[1].size, p.size);
    EXPECT_EQ(info.info.getSize(), MediaSampleDesc::kUnknownSize);
  }
}

// With the history on, a lookup whose bytes do not follow the previous
// one's shows both; a request for status makes every history report once.
TEST(QtReadCache, HistoryShowsDiscontinuitiesAndStatus) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const avc = fixture("rc-avcaac.mov", kAvcAac);
  ASSERT_FALSE(avc.empty());
  std::vector<Packet> packets = packetsOf(avc, "v");
  size_t const first = firstShown(packets);
  // Two consecutive frames that are not next to each other in the file.
  unsigned gap = 0;
  for (size_t i = first + 1; i + 1 < packets.size() && !gap; ++i)
    if (packets[i].pos + packets[i].size != packets[i + 1].pos) gap = static_cast<unsigned>(i - first);
  ASSERT_NE(gap, 0u);
  Movie m(avc, 0, dataTypeVideo, encodingAvc, sequenceLongGop);
  // A second live history, of another clip's cache.
  Movie other(avc, 0, dataTypeVideo, encodingAvc, sequenceLongGop);
  qtLookupDbg.setValue(1u << QtLookupDbg::enabled);
  MediaSampleDesc d;
  std::string out = vxtest::captured([&] {
    ASSERT_TRUE(m.lookup(gap, 1, d));
    ASSERT_TRUE(m.lookup(gap + 1, 1, d));
    ASSERT_TRUE(other.lookup(0, 1, d));
  });
  EXPECT_EQ(vxtest::countOf(out, "dis: ["), 2u) << out;
  EXPECT_TRUE(vxtest::contains(out, "dis: [0]=")) << out;
  EXPECT_TRUE(vxtest::contains(out, "dis: [1]=")) << out;
  EXPECT_EQ(m.cache.getHistory().getCount(), 2u);

  // Each history prints its status line once, at its next lookup.
  out = vxtest::captured([&] {
    ASSERT_TRUE(DebuggerOn::set("qtLookupDbg", (1u << QtLookupDbg::enabled) | (1u << QtLookupDbg::status)));
    ASSERT_TRUE(m.lookup(gap + 1, 1, d));
    ASSERT_TRUE(m.lookup(gap + 1, 1, d));
    ASSERT_TRUE(other.lookup(1, 1, d));
    ASSERT_TRUE(other.lookup(2, 1, d));
  });
  qtLookupDbg.setValue(0);
  EXPECT_EQ(vxtest::countOf(out, " lookups,stsz["), 2u) << out;
  EXPECT_TRUE(vxtest::contains(out, "rc-avcaac.mov(Root.moov.trak[0].mdia.minf.stbl): 3 lookups,stsz[")) << out;
  EXPECT_TRUE(vxtest::contains(out, "rc-avcaac.mov(Root.moov.trak[0].mdia.minf.stbl): 2 lookups,stsz[")) << out;
  // With the history off, lookups record and print nothing.
  out = vxtest::captured([&] { ASSERT_TRUE(m.lookup(gap, 1, d)); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(m.cache.getHistory().getCount(), 4u);
}

// An audio track that starts late: its edit list begins with an empty edit.
// A request that starts inside it is refused with that reason and the
// sample where the media resumes (never answered with media samples under
// the gap's numbers); the media starts right after it, once.
TEST(QtReadCache, EmptyEditsAreGaps) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const late = fixture("rc-late.mp4",
                                   "-f lavfi -i testsrc=s=64x64:r=25 -itsoffset 0.4 -f lavfi -i sine=r=44100 -t 1 "
                                   "-c:v libx264 -bf 2 -c:a aac -ac 1 -b:a 64k");
  ASSERT_FALSE(late.empty());
  std::vector<Packet> packets = packetsOf(late, "a");
  ASSERT_GT(packets.size(), 5u);
  // The empty edit stands for the whole samples before the first packet.
  unsigned long long const empty = static_cast<unsigned long long>(packets[0].dts) / 1024;
  ASSERT_GT(empty, 2u);
  Movie m(late, 1, dataTypeAudio, encodingAac);
  ASSERT_EQ(m.table->getElst()->size(), 2u);
  MediaSampleDesc d;
  std::string const resumes =
      "the sample lies in an empty edit (a gap of the track); the media resumes at sample " + std::to_string(empty);
  EXPECT_FALSE(m.lookup(0, 1, d));
  EXPECT_EQ(resumes, QtReadCache::refusal());
  EXPECT_FALSE(m.lookup(static_cast<long long>(empty - 1), 1, d));
  EXPECT_FALSE(m.lookup(static_cast<long long>(empty - 1), 2, d));
  EXPECT_EQ(resumes, QtReadCache::refusal());
  ASSERT_TRUE(m.lookup(static_cast<long long>(empty), 2, d));
  EXPECT_EQ(d.sampleCount, 1u);
  EXPECT_EQ(d.chunks[0].offset, packets[0].pos);
  EXPECT_EQ(d.sampleSizes[0], packets[0].size + 7);
  EXPECT_EQ(d.prefixSize, 7u);
  ASSERT_TRUE(m.lookup(static_cast<long long>(empty + 1), 1, d));
  EXPECT_EQ(d.chunks[0].offset, packets[1].pos);
}

// The sample displayed at a position, from the composition table: the
// samples it names, taken in display order (ffprobe's times), follow the
// positions one for one.
TEST(QtReadCache, TemporalOffsetsFollowDisplayOrder) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const avc = fixture("rc-avcb.mov", "-f lavfi -i testsrc=s=160x120:r=25 -t 1.2 -c:v libx264 -bf 2 "
                                                  "-g 12 -x264-params b-adapt=0");
  ASSERT_FALSE(avc.empty());
  std::vector<long long> pts;
  std::istringstream in(vxtest::run("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" +
                                    avc + "'"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) pts.push_back(std::stoll(line));
  ASSERT_GT(pts.size(), 20u);
  // Each sample's rank in display order.
  std::vector<long long> sorted = pts;
  std::sort(sorted.begin(), sorted.end());
  std::vector<long long> rank(pts.size());
  for (size_t j = 0; j < pts.size(); ++j)
    rank[j] = std::lower_bound(sorted.begin(), sorted.end(), pts[j]) - sorted.begin();
  Movie m(avc, 0, dataTypeVideo, encodingAvc);
  ASSERT_TRUE(m.table->getCtts());
  bool reordered = false, first = true;
  long long shift = 0;
  unsigned found = 0;
  for (unsigned i = 0; i < pts.size(); ++i) {
    int t = 0;
    if (!m.cache.getTemporalOffset(i, *m.table, nullptr, t)) continue;
    long long const j = static_cast<long long>(i) + t;
    ASSERT_GE(j, 0);
    ASSERT_LT(j, static_cast<long long>(pts.size()));
    reordered = reordered || rank[j] != j;
    if (first) shift = static_cast<long long>(i) - rank[j];
    first = false;
    EXPECT_EQ(static_cast<long long>(i) - rank[j], shift) << i;
    ++found;
  }
  EXPECT_GT(found, pts.size() - 4);
  EXPECT_TRUE(reordered);
}

// A movie of one video track of ten samples laid out by hand: chunks of
// spc samples, each chunk 1000 bytes after the last one's end, sizes as
// given; its media data atom follows the movie atom in the same file.
std::string handMovie(std::vector<unsigned> const& sizes, unsigned spc, int zeroChunk = -1) {
  using qttest::atom;
  using qttest::be;
  unsigned const n = static_cast<unsigned>(sizes.size());
  unsigned const chunks = spc ? (n + spc - 1) / spc : 1;
  std::string stsz = be(0, 4) + be(0, 4) + be(n, 4);
  for (unsigned v : sizes) stsz += be(v, 4);
  std::string stco = be(0, 4) + be(chunks, 4);
  unsigned long long at = 20000;
  for (unsigned c = 0; c < chunks; ++c) {
    stco += be(static_cast<int>(c) == zeroChunk ? 0 : at, 4);
    for (unsigned k = c * spc; k < (c + 1) * spc && k < n; ++k) at += sizes[k];
    at += 1000;
  }
  std::string tkhd = be(0, 4) + be(0, 4) + be(0, 4) + be(1, 4) + be(0, 4) + be(24 * n, 4) + std::string(52, '\0') +
                     be(320u << 16, 4) + be(240u << 16, 4);
  std::string mdhd = be(0, 4) + be(0, 4) + be(0, 4) + be(600, 4) + be(24 * n, 4) + be(0, 4);
  std::string hdlr = be(0, 4) + "mhlrvide" + std::string(13, '\0');
  std::string stbl = atom("stbl", atom("stsd", be(0, 4) + be(0, 4)) + atom("stts", be(0, 4) + be(1, 4) + be(n, 4) +
                                                                                   be(24, 4)) +
                                      atom("stsc", be(0, 4) + be(1, 4) + be(1, 4) + be(spc, 4) + be(1, 4)) +
                                      atom("stsz", stsz) + atom("stco", stco));
  std::string mdia = atom("mdia", atom("mdhd", mdhd) + atom("hdlr", hdlr) + atom("minf", stbl));
  std::string mvhd = be(0, 4) + be(0, 4) + be(0, 4) + be(600, 4) + be(24 * n, 4) + std::string(80, '\0');
  std::string moov = atom("moov", atom("mvhd", mvhd) + atom("trak", atom("tkhd", tkhd) + mdia));
  return moov + atom("mdat", std::string(at + 100 - moov.size(), '\x11'));
}

// Damaged tables: a size of 0, a run without samples per chunk; a request
// that would need a third byte range places the first two.
TEST(QtReadCache, DamagedTables) {
  std::vector<unsigned> sizes = {100, 100, 0, 100, 100, 100, 100, 100, 100, 100};
  struct Row {
    char const* name;
    unsigned spc;
    long long sample;
    unsigned count;
    bool ok;
    char const* log;                 // "" for none
    unsigned long long offset;       // of the first chunk when found
    unsigned samples;
  } rows[] = {
      {"a size of 0 is not a sample", 2, 2, 1, false, "QtReadCache::getInfo: %s: stsz[2]=0", 0, 0},
      {"a size of 0 before the sample counts 0 bytes", 2, 3, 1, true, "QtRdCache::reload: %s: stsz[2]=0",
       20000 + 200 + 1000, 1},
      // Two byte ranges are placed; the caller asks again from sample 8.
      {"a third byte range is left to the next request", 2, 4, 6, true, "", 20000 + 200 + 1000 + 100 + 1000, 4},
      {"two byte ranges", 2, 5, 3, true, "", 20000 + 200 + 1000 + 100 + 1000 + 100, 3},
      {"no samples per chunk", 0, 1, 1, false, "", 0, 0},
  };
  vxtest::TempDir dir;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = dir.file(std::string("spc") + std::to_string(row.spc) + ".mov", handMovie(sizes, row.spc));
    Movie m(path, 0, dataTypeVideo, encodingMpeg, sequenceIntra);
    ASSERT_TRUE(m.table->valid());
    MediaSampleDesc d;
    bool ok = !row.ok;
    std::string out = vxtest::captured([&] { ok = m.lookup(row.sample, row.count, d); });
    EXPECT_EQ(ok, row.ok);
    std::string const want = vxtest::str(FormatStr(row.log, path.c_str()));
    if (*row.log) EXPECT_TRUE(vxtest::contains(out, want)) << out;
    else EXPECT_EQ(out, "");
    if (row.ok) {
      EXPECT_EQ(d.chunks[0].offset, row.offset);
      EXPECT_EQ(d.sampleCount, row.samples);
    } else {
      EXPECT_FALSE(m.cache.getState().hasCursor());
    }
  }
}

// Without a composition table an MPEG picture leans on the one before it,
// anything else (and a self-anchored clip) on itself.
TEST(QtReadCache, AnchorsWithoutCompositionTable) {
  vxtest::TempDir dir;
  std::string const path = dir.file("plain.mov", handMovie(std::vector<unsigned>(10, 100), 2));
  struct Row {
    char const* name;
    MediaEncodingType encoding;
    bool selfAnchored;
    long long sample;
    unsigned long long anchor;
  } rows[] = {
      {"mpeg", encodingMpeg, false, 3, 2},
      {"mpeg, first sample", encodingMpeg, false, 0, 0},
      {"mpeg, self-anchored", encodingMpeg, true, 3, 3},
      {"dv", encodingDv, false, 3, 3},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    Movie m(path, 0, dataTypeVideo, row.encoding);
    m.clip->setIsSelfAnchored(row.selfAnchored);
    MediaSampleDesc d;
    ASSERT_TRUE(m.lookup(row.sample, 1, d));
    EXPECT_EQ(d.dataSample, row.anchor);
  }
}

// A chunk at offset 0: with the atom errors asked for, the lookup says so
// and shows its history, and the history lists the chunk offsets around it.
TEST(QtReadCache, ChunkAtOffsetZero) {
  vxtest::TempDir dir;
  std::string const path = dir.file("zero.mov", handMovie(std::vector<unsigned>(10, 100), 2, 1));
  Movie m(path, 0, dataTypeVideo, encodingMpeg, sequenceIntra);
  unsigned const before = quicktimeDbg.get();
  quicktimeDbg.setBit(qtDbgAtomErrors);
  qtLookupDbg.setValue(1u << QtLookupDbg::enabled);
  MediaSampleDesc d;
  std::string out = vxtest::captured([&] {
    EXPECT_TRUE(m.lookup(0, 1, d));
    EXPECT_TRUE(m.lookup(2, 1, d));
  });
  qtLookupDbg.setValue(0);
  quicktimeDbg.setValue(before);
  EXPECT_EQ(d.chunks[0].offset, 0u);
  EXPECT_TRUE(vxtest::contains(out, path + ": off=0")) << out;
  EXPECT_TRUE(vxtest::contains(out, "dis: stco[0..4] 100b@0 ={20000,0,22400,23600,24800}")) << out;
  EXPECT_TRUE(vxtest::contains(out, ": 2 lookups,stsz[")) << out;
  EXPECT_TRUE(vxtest::contains(out, "  1: reload,req={1s@2,")) << out;
}

// Two threads looking up samples of one clip take turns on the movie's
// lock: each gets what one thread alone gets.
TEST(QtReadCache, TwoThreadsOneClip) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const avc = fixture("rc-avcaac.mov", kAvcAac);
  ASSERT_FALSE(avc.empty());
  Movie m(avc, 0, dataTypeVideo, encodingAvc);
  struct Seen {
    bool ok = false;
    unsigned long long offset = 0;
    unsigned size = 0;
    bool operator==(Seen const& o) const { return ok == o.ok && offset == o.offset && size == o.size; }
  };
  unsigned const n = 25;
  auto one = [&](unsigned i) {
    MediaSampleDesc d;
    Seen s;
    s.ok = m.lookup(i, 1, d);
    s.offset = d.chunks[0].offset;
    s.size = d.chunks[0].size;
    return s;
  };
  std::vector<Seen> alone;
  for (unsigned i = 0; i < n; ++i) alone.push_back(one(i));
  std::vector<Seen> forwards(3 * n), backwards(3 * n);
  std::thread a([&] {
    for (unsigned k = 0; k < 3 * n; ++k) forwards[k] = one(k % n);
  });
  std::thread b([&] {
    for (unsigned k = 0; k < 3 * n; ++k) backwards[k] = one(n - 1 - k % n);
  });
  a.join();
  b.join();
  for (unsigned k = 0; k < 3 * n; ++k) {
    EXPECT_TRUE(forwards[k] == alone[k % n]) << k;
    EXPECT_TRUE(backwards[k] == alone[n - 1 - k % n]) << k;
  }
  // The lock they take turns on is the track's: while another holds it, a
  // lookup waits and then finds what it finds alone.
  std::atomic<bool> done{false};
  Seen waited;
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(m.track->getLok());
  std::thread c([&] {
    waited = one(7);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  hold.unlock();
  c.join();
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(waited == alone[7]);
}

// AAC samples of a stored size of 200 bytes: each placed alone, 207 bytes
// with its ADTS header as the prefix, the chunk where the file holds it.
TEST(QtReadCache, AacSamplesOfAStoredSize) {
  using namespace qtassemblytest;
  Trak t;
  t.handler = "soun";
  t.mediaScale = 48000;
  t.ticks = 1024;
  t.samples = 4;
  t.descs = soundDesc("mp4a", 1, 16, 48000, 1024, 0);
  t.fixedSize = 200;
  t.runs = {{1, 4, 1}};
  t.width = t.height = 0;
  std::string bytes = movieBytes({t});
  ASSERT_LT(bytes.size() + 8, 4096u);
  // The samples at 4096, in the media data atom after the movie.
  bytes += atom("mdat", std::string(4096 + 4 * 200 - bytes.size() - 8, '\x11'));
  vxtest::TempDir dir;
  std::string const path = dir.file("aac200.mov", bytes);
  Movie m(path, 0, dataTypeAudio, encodingAac);
  for (unsigned first : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(first);
    MediaSampleDesc d;
    ASSERT_TRUE(m.lookup(first, 2, d));
    EXPECT_EQ(d.sampleCount, 1u);
    ASSERT_EQ(d.numChunks, 1u);
    EXPECT_EQ(d.chunks[0].offset, 4096 + 200 * first);
    EXPECT_EQ(d.chunks[0].size, 200u);
    EXPECT_EQ(d.sampleSizes[0], 207u);
    EXPECT_EQ(d.info.getSize(), 207u);
    ASSERT_EQ(d.prefixSize, 7u);
    AdtsHeader header;
    ASSERT_TRUE(header.decode(d.prefix));
    EXPECT_EQ(header.frameLength, 207u);
  }
}

}  // namespace qtreadcache_test

namespace qtreadcache_test {

// A movie that refers to its media through an alias record: the size that
// says which samples are there is the media file's, found at the path the
// movie resolved when it was read. A sample past its end is not there
// (the warning gives the media file's size, not the movie's) until the
// media file has grown.
TEST(QtReadCache, ReferencedMediaSizedAtTheResolvedPath) {
  using namespace qtassemblytest;
  vxtest::TempDir dir;
  std::string const folder = dir.path().substr(dir.path().rfind('/') + 1);
  Trak t;
  t.descs = videoDesc("apcn", 128, 96);
  t.samples = 20;
  t.runs = {{1, 20, 1}};
  t.fixedSize = 1000;
  t.edits = {{480, 0}};
  t.minfExtra =
      dinfWithAlias(aliasRecord(1, 1, "essence.bin", {{2, "NONAME:" + folder + ":essence.bin"}, {-1, ""}}), 0);
  std::string const movie = dir.file("movie.mov", movieBytes({t}));
  // The samples at 4096 of the media file, cut in the middle of sample 10.
  std::string const media = dir.file("essence.bin", std::string(4096 + 10500, '\x22'));
  auto tree = TreeObj::ofFile(movie);
  ASSERT_TRUE(tree->assemble());
  QtMediaClipDesc* clip = tree->clip(0);
  ASSERT_EQ(containmentByRef, clip->getContainer());
  ASSERT_EQ(media, tree->obj().getPath(clip->getMediaId()));
  auto at = [&](long long s, MediaSampleDesc& d) {
    OpResult r;
    bool const ok = clip->getLookup()->getMediaOffset(MediaPlayReq(s, 1, MediaAgent(), false), d, r);
    r.discard();
    return ok;
  };
  MediaSampleDesc d;
  vxtest::LogCapture log;
  // Far past the movie file's own end, inside the media file's.
  ASSERT_TRUE(at(9, d));
  EXPECT_EQ(d.chunks[0].offset, 4096u + 9000);
  EXPECT_EQ(d.chunks[0].size, 1000u);
  EXPECT_FALSE(at(10, d));
  EXPECT_FALSE(at(11, d));
  EXPECT_EQ(1u, log.count("not available")) << log.text();
  EXPECT_TRUE(log.has("byte sample 11 @offset 15096 not available; filesz=14596")) << log.text();
  vxtest::writeFile(media, std::string(4096 + 20000, '\x22'));
  for (long long s : {10, 11, 19}) {
    ASSERT_TRUE(at(s, d)) << s;
    EXPECT_EQ(d.chunks[0].offset, 4096u + 1000 * static_cast<unsigned long long>(s));
  }
  EXPECT_EQ(1u, log.count("not available")) << log.text();
}

}  // namespace qtreadcache_test

namespace qtreadcache_test {

// Every frame of an intra MPEG-2 stream made by ffmpeg, wrapped in KLV by
// python3 (the 16-byte key, 0x83 and a 24-bit length ahead of each frame)
// and described by a movie of IMX format: each frame is read past its key
// and length, the cursor steps over the whole packets, and frame facts
// describe the value of unknown size and the whole packet.
TEST(QtReadCache, KlvWrappedMovieFrameByFrame) {
  using namespace qtassemblytest;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const source = fixture("rc-intra.mov", "-f lavfi -i testsrc=s=64x64:r=25 -t 0.4 -c:v mpeg2video -g 1");
  ASSERT_FALSE(source.empty());
  std::vector<Packet> const packets = packetsOf(source, "v");
  ASSERT_GT(packets.size(), 5u);
  vxtest::TempDir dir;
  std::string list;
  for (Packet const& p : packets) list += std::to_string(p.pos) + " " + std::to_string(p.size) + "\n";
  std::string const listPath = dir.file("frames.txt", list);
  std::string const script = dir.file("wrap.py",
                                      "import sys\n"
                                      "src=open(sys.argv[1],'rb').read()\n"
                                      "key=bytes([6,14,43,52,1,2,1,1,13,1,3,1,5,1,1,0])\n"
                                      "out=open(sys.argv[3],'wb')\n"
                                      "for line in open(sys.argv[2]):\n"
                                      "  pos,size=map(int,line.split())\n"
                                      "  out.write(key+bytes([0x83])+size.to_bytes(3,'big')+src[pos:pos+size])\n");
  std::string const essence = dir / "essence.klv";
  std::string const out = vxtest::run("python3 " + script + " '" + source + "' " + listPath + " " + essence);
  ASSERT_EQ("", out);
  Trak t;
  t.descs = videoDesc("mx5p", 720, 608);
  t.samples = static_cast<unsigned>(packets.size());
  t.runs = {{1, t.samples, 1}};
  t.fixedSize = 0;
  for (Packet const& p : packets) t.sizes.push_back(p.size + 20);
  std::string bytes = movieBytes({t});
  ASSERT_LT(bytes.size() + 8, 4096u);
  // The packets from 4096 on, in the media data atom after the movie.
  bytes += atom("mdat", std::string(4096 - bytes.size() - 8, '\0') + vxtest::readFile(essence));
  ReadMovie movie(dir.file("imx.mov", bytes));
  QtMediaClipDesc* clip = movie.tree->clip(0);
  ASSERT_TRUE(clip);
  ASSERT_TRUE(clip->getKlvPacked());
  unsigned long long at = 4096;
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    MediaSampleInMovie where;
    ASSERT_TRUE(movie.place(0, i, 1, where));
    ASSERT_EQ(1u, where.numChunks);
    EXPECT_EQ(at + 20, where.chunks[0].offset);
    EXPECT_EQ(packets[i].size, where.chunks[0].size);
    EXPECT_EQ(fileRange(source, packets[i].pos, packets[i].size), movie.vs(where));
    MediaSampleInMovie info;
    OpResult r;
    ASSERT_TRUE(clip->getFrameInfo(MediaPlayReq(static_cast<long long>(i), 1, MediaAgent(), false), info, r));
    r.discard();
    ASSERT_EQ(2u, info.numChunks);
    EXPECT_EQ(at + 20, info.chunks[0].offset);
    EXPECT_EQ(MediaSampleDesc::kUnknownSize, info.chunks[0].size);
    EXPECT_EQ(at, info.chunks[1].offset);
    EXPECT_EQ(packets[i].size + 20, info.chunks[1].size);
    at += packets[i].size + 20;
  }
}

}  // namespace qtreadcache_test

namespace qtreadcache_test {

// The cache keeps runs of sizes and chunk offsets read from the tables;
// a change of either table reaches the next lookup.
TEST(QtReadCache, TableChangesReachTheNextLookup) {
  vxtest::TempDir dir;
  std::string const path = dir.file("changes.mov", handMovie(std::vector<unsigned>(10, 100), 2));
  Movie m(path, 0, dataTypeVideo, encodingMpeg, sequenceIntra);
  MediaSampleDesc d;
  ASSERT_TRUE(m.lookup(0, 1, d));
  EXPECT_EQ(d.chunks[0].offset, 20000u);
  ASSERT_TRUE(m.lookup(9, 1, d));
  EXPECT_EQ(d.chunks[0].offset, 24900u);
  EXPECT_EQ(d.chunks[0].size, 100u);
  // The last sample grows; chunk 4 moves onto chunk 1's bytes.
  ASSERT_TRUE(m.table->getStsz()->addSamples(9, 1, 150));
  ASSERT_TRUE(m.table->getStco()->assignAt(4, 21200));
  ASSERT_TRUE(m.lookup(9, 1, d));
  EXPECT_EQ(d.chunks[0].offset, 21300u);
  EXPECT_EQ(d.chunks[0].size, 150u);
  ASSERT_TRUE(m.lookup(8, 2, d));
  EXPECT_EQ(d.chunks[0].offset, 21200u);
  EXPECT_EQ(d.chunks[0].size, 250u);
}

}  // namespace qtreadcache_test

namespace qtreadcache_test {

// The chunks of one track as python3's struct module reads them straight
// from the file's "stsc", "stco"/"co64" and "stsz": "first offset count"
// per chunk, first being the chunk's first sample.
std::vector<std::array<unsigned long long, 3>> pythonChunks(std::string const& path, unsigned track) {
  static std::string const script = std::string(qttest::kPyAtomWalk) +
      "def find(s,e,path):\n"
      "  for t,o,n in kids(s,e):\n"
      "    if t==path[0]:\n"
      "      return (o,n) if len(path)==1 else find(o+8,o+n,path[1:])\n"
      "moov=[(o,n) for t,o,n in kids(0,len(d)) if t==b'moov'][0]\n"
      "trak=[(o,n) for t,o,n in kids(moov[0]+8,moov[0]+moov[1]) if t==b'trak'][int(sys.argv[2])]\n"
      "o,n=find(trak[0]+8,trak[0]+trak[1],[b'mdia',b'minf',b'stbl'])\n"
      "tab={t:(to,tn) for t,to,tn in kids(o+8,o+n)}\n"
      "so,sn=tab[b'stsc']; runs=[struct.unpack('>III',d[so+16+12*i:so+28+12*i]) for i in range(struct.unpack('>I',d[so+12:so+16])[0])]\n"
      "if b'co64' in tab:\n"
      "  co,cn=tab[b'co64']; offs=[struct.unpack('>Q',d[co+16+8*i:co+24+8*i])[0] for i in range(struct.unpack('>I',d[co+12:co+16])[0])]\n"
      "else:\n"
      "  co,cn=tab[b'stco']; offs=[struct.unpack('>I',d[co+16+4*i:co+20+4*i])[0] for i in range(struct.unpack('>I',d[co+12:co+16])[0])]\n"
      "first=0\n"
      "for c in range(len(offs)):\n"
      "  spc=[r[1] for r in runs if r[0]<=c+1][-1]\n"
      "  print(first,offs[c],spc)\n"
      "  first+=spc\n";
  vxtest::TempFile py("qtchunks");
  py.write(script);
  std::vector<std::array<unsigned long long, 3>> out;
  std::istringstream in(vxtest::run("python3 " + py.path() + " '" + path + "' " + std::to_string(track)));
  for (std::array<unsigned long long, 3> c; in >> c[0] >> c[1] >> c[2];) out.push_back(c);
  return out;
}

// PCM samples in ffmpeg's chunks, against the chunks python3 reads from
// the tables: each chunk whole is one byte range at its offset, and two
// samples across a chunk boundary are two ranges (one when the chunks
// touch).
TEST(QtReadCache, ChunkRunsAsTheTablesSay) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const mpeg = fixture("rc-mpegpcm.mov", kMpegPcm);
  ASSERT_FALSE(mpeg.empty());
  std::vector<std::array<unsigned long long, 3>> const chunks = pythonChunks(mpeg, 1);
  ASSERT_GT(chunks.size(), 3u);
  Movie m(mpeg, 1, dataTypeAudio, encodingPcm);
  ASSERT_EQ(0u, m.clip->getQtOffset());
  for (size_t c = 0; c < chunks.size(); ++c) {
    SCOPED_TRACE(c);
    unsigned long long const first = chunks[c][0], offset = chunks[c][1], count = chunks[c][2];
    MediaSampleDesc d;
    ASSERT_TRUE(m.lookup(static_cast<long long>(first), static_cast<unsigned>(count), d));
    ASSERT_EQ(1u, d.numChunks);
    EXPECT_EQ(offset, d.chunks[0].offset);
    EXPECT_EQ(2 * count, d.chunks[0].size);
    EXPECT_EQ(count, d.sampleCount);
    if (c + 1 == chunks.size()) continue;
    ASSERT_TRUE(m.lookup(static_cast<long long>(first + count - 1), 2, d));
    EXPECT_EQ(2u, d.sampleCount);
    EXPECT_EQ(offset + 2 * (count - 1), d.chunks[0].offset);
    bool const touching = offset + 2 * count == chunks[c + 1][1];
    ASSERT_EQ(touching ? 1u : 2u, d.numChunks);
    if (!touching) {
      EXPECT_EQ(chunks[c + 1][1], d.chunks[1].offset);
      EXPECT_EQ(2u, d.chunks[1].size);
    }
  }
}

}  // namespace qtreadcache_test
