// H.264 of ffmpeg's MP4 and MOV movies read in requests of any size: a
// sample's bytes are the same however many samples a request asks for,
// and they are ffmpeg's packet, with the movie's SPS/PPS ahead of every key
// frame. Read in order to the end in requests of 1, 2, 16 and 64 pictures,
// synchronously and asynchronously, then one picture at a time at random on
// a fresh object, and from 8 threads sharing one object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtread_testutil.h"
#include "vxtest.h"

namespace qtavcrequestsizes_test {

using namespace qtreadtest;

struct Row {
  char const* name;
  char const* rate;   // of the pictures
  char const* args;   // after the input, before the output
};

// x264 with and without B-frames, GOPs of 1, 12, 50 and x264's default
// (250, with scene cuts), at 23.976 to 59.94 Hz, in both wrappers; tiny
// pictures.
Row const kRows[] = {
    {"g1-bf0.mp4", "25", "-t 2 -c:v libx264 -g 1 -bf 0"},
    {"g12-bf0.mp4", "25", "-t 4 -c:v libx264 -g 12 -bf 0"},
    {"g12-bf2.mp4", "25", "-t 4 -c:v libx264 -g 12 -bf 2"},
    {"g50-bf3.mp4", "25", "-t 5 -c:v libx264 -g 50 -bf 3"},
    {"gdef-bf0.mp4", "25", "-t 12 -c:v libx264 -bf 0"},
    {"gdef-bfdef.mp4", "25", "-t 12 -c:v libx264"},
    {"g1-bf0.mov", "25", "-t 2 -c:v libx264 -g 1 -bf 0"},
    {"g12-bf2.mov", "25", "-t 4 -c:v libx264 -g 12 -bf 2"},
    {"g50-bf0.mov", "25", "-t 5 -c:v libx264 -g 50 -bf 0"},
    {"g50-bf3.mov", "25", "-t 5 -c:v libx264 -g 50 -bf 3"},
    {"gdef-bfdef.mov", "25", "-t 12 -c:v libx264"},
    {"g24-bf2-23976.mp4", "24000/1001", "-t 3 -c:v libx264 -g 24 -bf 2"},
    {"g30-bf3-2997.mov", "30000/1001", "-t 3 -c:v libx264 -g 30 -bf 3"},
    {"g60-bf2-5994.mp4", "60000/1001", "-t 3 -c:v libx264 -g 60 -bf 2"},
    {"gdef-bfdef-5994.mov", "60000/1001", "-t 6 -c:v libx264"},
};

std::string movieOf(Row const& row) {
  return qttest::Fixtures::get().make(std::string("rs-") + row.name,
                                      std::string("-f lavfi -i testsrc2=s=64x48:r=") + row.rate + " " + row.args +
                                          " -pix_fmt yuv420p");
}

// What each shown picture must read as: ffmpeg's packet (its data stream,
// cut by ffprobe's packets), with the stored parameter sets ahead of every
// key frame.
struct Expected {
  std::vector<std::string> bytes;
  std::vector<bool> key;
};

Expected expectedOf(std::string const& movie) {
  Expected e;
  vxtest::TempDir dir;
  std::string const data = dir.path() + "/v.data";
  vxtest::run("ffmpeg -v error -y -i '" + movie + "' -map 0:v -c copy -f data '" + data + "' 2>&1");
  std::string const stream = vxtest::readFile(data);
  std::vector<Packet> const all = packetsOf(movie, "v");
  unsigned long long total = 0, shown = 0;
  for (Packet const& p : all) {
    total += p.size;
    if (!p.discarded) shown += p.size;
  }
  // The data muxer writes the packets ffmpeg keeps: all, or those shown.
  bool const withDiscarded = stream.size() == total;
  EXPECT_TRUE(withDiscarded || stream.size() == shown) << movie << ": " << stream.size() << " bytes of data";
  std::string const sets = avcParameterSets(vxtest::readFile(movie));
  EXPECT_GT(sets.size(), 8u);
  size_t at = 0;
  for (Packet const& p : all) {
    if (p.discarded && !withDiscarded) continue;
    std::string const packet = stream.substr(std::min(at, stream.size()), p.size);
    at += p.size;
    if (p.discarded) continue;
    // The packet is the sample as the file holds it.
    EXPECT_EQ(packet, fileRange(movie, p.pos, p.size)) << movie;
    e.bytes.push_back((p.key ? sets : std::string()) + packet);
    e.key.push_back(p.key);
  }
  return e;
}

// The movie opened through the framework, as a host opens it, under a name
// of its own (a hard link), so that the cache of open objects hands back no
// object read before: its video clip placed and read both ways.
class HostMovie {
public:
  explicit HostMovie(std::string const& path) : m_link(m_dir.path() + "/movie" + extensionOf(path)) {
    EXPECT_EQ(link(path.c_str(), m_link.c_str()), 0);
    OpResult r;
    m_obj = MediaObj::openReader(m_link.c_str(), MediaObj::readOnlyMode, r);
    EXPECT_NE(m_obj, nullptr) << vxtest::textOf(r);
    r.discard();
    for (unsigned t = 0; m_obj && t < m_obj->getNumTracks() && !m_clip; ++t) {
      MediaClipDesc const* c = m_obj->getTrack(t) ? m_obj->getTrack(t)->getClip(0) : nullptr;
      if (c && c->getType() == dataTypeVideo) m_clip = c;
    }
    EXPECT_NE(m_clip, nullptr);
  }
  ~HostMovie() {
    if (m_obj) m_obj->release();
  }
  HostMovie(HostMovie const&) = delete;
  HostMovie& operator=(HostMovie const&) = delete;

  // Shown picture i on: the edit's in-point + i.
  bool place(unsigned long long i, unsigned count, MediaSampleInMovie& where) const {
    if (!m_clip) return false;
    MediaEditDesc const* edit = m_clip->getEdit(0);
    OpResult r;
    bool const ok = m_clip->getMediaOffset(
        MediaPlayReq(static_cast<long long>((edit ? edit->getIn() : 0) + i), count, MediaAgent(), false), where, r);
    r.discard();
    return ok;
  }
  std::string vs(MediaSampleInMovie const& where) const {
    MediaIoBuf buf;
    OpResult r = m_obj->vsRead(where, buf);
    bool const ok = r.success();
    r.discard();
    return ok ? std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size()) : std::string();
  }
  // An asynchronous read of one placement at a time.
  std::pair<std::string, int> va(MediaSampleInMovie const& where) {
    OpResult r = m_obj->vaRead(MediaReadReq(m_sink.anchor, 0, nullptr, false, false, where));
    if (!r) {
      int const code = r.getCode();
      r.discard();
      return {"", code + 1000};
    }
    return m_sink.next();
  }

private:
  static std::string extensionOf(std::string const& path) {
    size_t const dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot);
  }
  vxtest::TempDir m_dir;
  std::string m_link;
  MediaObj* m_obj = nullptr;
  MediaClipDesc const* m_clip = nullptr;
  Sink m_sink;
};

// The pictures [i, i + n) as one expected run of bytes.
std::string joined(Expected const& e, size_t i, size_t n) {
  std::string s;
  for (size_t k = i; k < i + n && k < e.bytes.size(); ++k) s += e.bytes[k];
  return s;
}

// Reads the movie to the end in requests of per pictures; the pictures
// whose placement did not give their expected bytes. Asynchronous reads
// too when asked.
std::vector<size_t> readInOrder(HostMovie& movie, Expected const& e, unsigned per, bool async) {
  std::vector<size_t> wrong;
  for (size_t i = 0; i < e.bytes.size();) {
    MediaSampleInMovie where;
    unsigned const ask = static_cast<unsigned>(std::min<size_t>(per, e.bytes.size() - i));
    if (!movie.place(i, ask, where) || where.sampleCount == 0 || where.sampleCount > ask) {
      wrong.push_back(i);
      ++i;
      continue;
    }
    std::string const want = joined(e, i, where.sampleCount);
    if (movie.vs(where) != want || (async && movie.va(where) != std::make_pair(want, 0))) wrong.push_back(i);
    i += where.sampleCount;
  }
  return wrong;
}

class QtAvcRequestSizes : public ::testing::TestWithParam<Row> {
protected:
  void SetUp() override {
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    obuftest::ensurePools();
    path = movieOf(GetParam());
    ASSERT_FALSE(path.empty());
    expected = expectedOf(path);
    ASSERT_GT(expected.bytes.size(), 24u);
  }
  std::string path;
  Expected expected;
};

// Every request size gives every sample the same bytes, ffmpeg's packet
// with the sets ahead of each key frame; a placement never holds a key
// frame after its first sample.
TEST_P(QtAvcRequestSizes, EverySampleReadsAlikeInEveryRequestSize) {
  unsigned const keys = static_cast<unsigned>(std::count(expected.key.begin(), expected.key.end(), true));
  EXPECT_GE(keys, 2u) << "a row needs key frames inside the movie";
  for (unsigned per : {1u, 2u, 16u, 64u}) {
    SCOPED_TRACE(per);
    HostMovie movie(path);
    std::vector<size_t> const wrong = readInOrder(movie, expected, per, per != 2);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " placements wrong, the first at picture " << wrong[0];
  }
}

// One picture at a time at random on a fresh object: the same bytes.
TEST_P(QtAvcRequestSizes, RandomPicturesOnAFreshObject) {
  HostMovie movie(path);
  std::vector<size_t> order(expected.bytes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  unsigned wrong = 0;
  for (size_t i : order) {
    MediaSampleInMovie where;
    if (!movie.place(i, 1, where) || where.sampleCount != 1 || movie.vs(where) != expected.bytes[i]) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, QtAvcRequestSizes, ::testing::ValuesIn(kRows),
                         [](::testing::TestParamInfo<Row> const& info) {
                           std::string n = info.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

// Eight threads share one object, each reading the whole movie in its own
// request size (1, 2, 16 or 64, two threads each), synchronously: no
// sample reads otherwise than alone.
TEST(QtAvcRequestSizesThreads, EightThreadsOfMixedRequestSizes) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (Row const& row : {kRows[3], kRows[10]}) {
    SCOPED_TRACE(row.name);
    std::string const path = movieOf(row);
    ASSERT_FALSE(path.empty());
    Expected const expected = expectedOf(path);
    HostMovie movie(path);
    std::atomic<unsigned> wrong{0};
    std::vector<std::thread> threads;
    unsigned const sizes[] = {1, 2, 16, 64};
    for (unsigned t = 0; t < 8; ++t)
      threads.emplace_back([&, t] { wrong += static_cast<unsigned>(readInOrder(movie, expected, sizes[t % 4], false).size()); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0u);
  }
}

}  // namespace qtavcrequestsizes_test
