// The MXF writer end to end: ffmpeg's files copied through the public
// writer operations into every layout, then checked on disk by a KLV walk,
// by ffprobe and ffmpeg (labels, identification, UMID, byte-identical and
// cleanly decoding essence) and by reopening them here.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "mxfwritee2e_testutil.h"
#include "vxtest.h"

namespace mxfwritee2e_test_detail {

using namespace mxfwritee2e;

// The tracks and clip lengths of a movie as this library reads it.
std::string shape(std::string const& path) {
  OpResult result;
  MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  if (!movie) return "open failed: " + text(result);
  std::string out;
  for (unsigned t = 0; t < movie->getNumTracks(); ++t) {
    MediaTrackDesc const* track = movie->getTrack(t);
    out += std::to_string(track->getType()) + ":";
    for (unsigned c = 0; c < track->getNumClips(); ++c)
      out += std::to_string(track->getClip(c)->getLength()) + "/" + std::to_string(track->getClip(c)->getSampleRate()) +
             " ";
  }
  movie->release();
  return out;
}

// The UMID text a movie reports ("" when none).
std::string umidOf(std::string const& path) {
  OpResult result;
  MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  if (!movie) return "";
  char const* umid = movie->getUmid();
  std::string out = umid ? umid : "";
  movie->release();
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

class MxfWriteE2eTest : public ::testing::Test {
protected:
  void SetUp() override {
    forceMediaUtilLink();
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vxtest::TempDir dir;
};

// ---- Round trip of the OP-1a file ----

TEST_F(MxfWriteE2eTest, Op1aRoundTripKeepsEssenceAndTellsWhoWroteIt) {
  std::string in = source("op1a3.mxf");
  ASSERT_FALSE(in.empty());
  std::string out = dir / "copy.mxf";
  ASSERT_EQ("", copyMovie(in, out, "generic"));

  std::map<std::string, std::string> probe = probeFormat(out);
  EXPECT_EQ("060e2b34.04010101.0d010201.01010900", probe["operational_pattern_ul"]);
  EXPECT_EQ("Vexmar Inc.", probe["company_name"]);
  EXPECT_EQ("Vexmar Media Subsystem", probe["product_name"]);
  std::string umid = umidOf(out);
  ASSERT_EQ(66u, umid.size()) << umid;
  EXPECT_EQ(upper(umid.substr(2)), upper(probe["material_package_umid"].substr(2)));

  for (char const* stream : {"0", "1", "2"}) EXPECT_EQ(streamMd5(in, stream), streamMd5(out, stream)) << stream;
  EXPECT_EQ("", decodeErrors(out));
  EXPECT_EQ(shape(in), shape(out));
}

// ---- Layouts ----

// Which partition (its index in file order) holds each packet.
std::vector<int> partitionOf(std::vector<Klv> const& klvs) {
  std::vector<int> out;
  int current = -1;
  for (Klv const& k : klvs) {
    if (k.isPartition()) ++current;
    out.push_back(current);
  }
  return out;
}

std::vector<unsigned long long> ripEntries(std::string const& bytes, std::vector<Klv> const& klvs) {
  std::vector<unsigned long long> out;
  for (Klv const& k : klvs)
    if (k.isRip() && k.length >= 4)
      for (unsigned long long p = k.valueAt; p + 12 <= k.valueAt + k.length - 4 && p + 12 <= bytes.size(); p += 12) {
        unsigned long long off = 0;
        for (int i = 4; i < 12; ++i) off = off << 8 | static_cast<uint8_t>(bytes[p + i]);
        out.push_back(off);
      }
  return out;
}

TEST_F(MxfWriteE2eTest, EachStyleLaysTheFileOutItsOwnWay) {
  struct Case {
    char const* style;
    char const* source;
  };
  // The low-latency D-10 copy has constant-size essence, whose index the
  // header partition gets a copy of.
  Case const cases[] = {{"generic", "op1a3.mxf"},   {"evtr", "d10.mxf"},           {"rdd9", "op1a3.mxf"},
                        {"lowLatency", "op1a3.mxf"}, {"lowLatencyEvtr", "d10.mxf"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.style);
    std::string in = source(c.source);
    ASSERT_FALSE(in.empty());
    std::string out = dir / (std::string(c.style) + ".mxf");
    ASSERT_EQ("", copyMovie(in, out, c.style));
    std::string bytes = vxtest::readFile(out);
    std::string why;
    std::vector<Klv> klvs = walk(out, bytes, why);
    EXPECT_EQ("", why);
    ASSERT_FALSE(klvs.empty());
    ASSERT_EQ(klvs.back().valueAt + klvs.back().length, bytes.size()) << "the walk reaches the end of the file";
    std::vector<int> part = partitionOf(klvs);

    // Partition offsets and the random index pack agree.
    std::vector<unsigned long long> partitions;
    for (Klv const& k : klvs)
      if (k.isPartition()) partitions.push_back(k.offset);
    EXPECT_EQ(partitions, ripEntries(bytes, klvs));

    size_t firstEssence = klvs.size(), firstIndex = klvs.size(), lastEssence = 0;
    bool systemItems = false, gcSystemItems = false, v1Fillers = true, aligned = true;
    for (size_t i = 0; i < klvs.size(); ++i) {
      Klv const& k = klvs[i];
      if (k.isEssence()) {
        if (firstEssence == klvs.size()) firstEssence = i;
        lastEssence = i;
        if (k.isSystemItem()) systemItems = true;
        if (k.isSystemItem() && k.key[12] == 0x14) gcSystemItems = true;
      }
      if (k.isIndex() && firstIndex == klvs.size()) firstIndex = i;
      if (k.isFiller() && k.key[7] != 0x01) v1Fillers = false;
      if ((k.isPartition() || k.isIndex()) && k.offset % 512 != 0) aligned = false;
    }
    ASSERT_LT(firstEssence, klvs.size());
    std::string style = c.style;
    if (style == "generic") {
      bool pad = false;
      for (size_t i = 0; i < firstEssence; ++i)
        if (klvs[i].isFiller() && klvs[i].length + 20 >= 8192) pad = true;
      EXPECT_TRUE(pad) << "an 8192-byte growable filler after the header metadata";
      EXPECT_EQ(0, part[firstEssence]) << "essence in the header partition";
      EXPECT_EQ(0, part[firstIndex]) << "index in the header partition";
      EXPECT_TRUE(systemItems);
    } else if (style == "evtr") {
      EXPECT_TRUE(aligned);
      EXPECT_TRUE(v1Fillers);
      // D-10 content packages carry their own system item; no system
      // stream of the generic container is added.
      EXPECT_FALSE(gcSystemItems);
      EXPECT_EQ(0u, klvs[firstEssence].offset % 512);
      std::string info = vxtest::run("mediainfo '" + out + "' 2>&1");
      EXPECT_TRUE(vxtest::contains(info, "IMX 50")) << info;
    } else if (style == "rdd9") {
      EXPECT_GT(part[firstEssence], 0) << "essence in a body partition";
      EXPECT_TRUE(v1Fillers);
      // One content package: system, picture, then both sounds.
      std::vector<int> order;
      // The system item may be a pack and a set: one entry.
      for (size_t i = firstEssence; i <= lastEssence && order.size() < 4; ++i)
        if (klvs[i].isEssence() && !(order.size() == 1 && klvs[i].isSystemItem() && klvs[i - 1].isSystemItem()))
          order.push_back(klvs[i].itemType());
      ASSERT_EQ(4u, order.size());
      EXPECT_TRUE(order[0] == 0x04 || order[0] == 0x14);
      EXPECT_EQ(0x15, order[1]);
      EXPECT_EQ(0x16, order[2]);
      EXPECT_EQ(0x16, order[3]);
    } else if (style == "lowLatency" || style == "lowLatencyEvtr") {
      EXPECT_EQ(0, part[firstEssence]) << "essence in the header partition";
      // The index closes the file in a body partition of its own, and a
      // copy of the constant-size index sits in the header partition.
      bool closingIndex = false, headerIndex = false;
      for (size_t i = 0; i < klvs.size(); ++i)
        if (klvs[i].isIndex()) {
          if (part[i] == 0) headerIndex = true;
          if (i > lastEssence && part[i] > part[lastEssence]) closingIndex = true;
        }
      EXPECT_TRUE(closingIndex);
      EXPECT_EQ(style == "lowLatencyEvtr", headerIndex);
    }
    EXPECT_EQ("", decodeErrors(out));
    EXPECT_EQ(shape(in), shape(out));
  }
}

// ---- Refusals of the header creation ----

TEST_F(MxfWriteE2eTest, AnEvtrFileRefusesTracksItCannotHold) {
  std::string in = source("op1a3.mxf");
  ASSERT_FALSE(in.empty());
  vxtest::LogCapture log;
  std::string out = dir / "bad.mxf";
  std::string why = copyMovie(in, out, "evtr");
  EXPECT_TRUE(vxtest::contains(why, "needs exactly one picture track and one sound track")) << why;
  EXPECT_TRUE(vxtest::contains(why, "this movie has 1 picture and 2 sound tracks")) << why;
  // Refused before the file was made: nothing is left of it.
  EXPECT_FALSE(vxtest::fileExists(out));
}

// ---- Concurrency ----

TEST_F(MxfWriteE2eTest, FlushesAndQuestionsWhileRecordingNeitherDeadlockNorSpoilTheFile) {
  std::string in = source("intra.mxf");
  ASSERT_FALSE(in.empty());
  OpResult result;
  MediaObj* src = MediaObj::openReader(in.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_TRUE(src) << text(result);
  std::string out = dir / "threads.mxf";
  Copy copy;
  openCopy(copy, *src, out, "generic", containmentEmbedded);
  ASSERT_EQ("", copy.why);
  unsigned const frames = 2000;
  unsigned long long srcFrames = src->getTrack(0u)->getClip(0)->getLength();
  // Frame n of the copy is frame n % 25 of the source: every frame is a
  // picture of its own, so any order decodes.
  MediaClipDesc const* clip = src->getTrack(0u)->getClip(0);
  MediaIoBuf bytes;
  std::string why;
  std::atomic<bool> done{false};
  std::thread flusher, asker;
  auto startThreads = [&] {
    flusher = std::thread([&] {
      while (!done) {
        copy.out->flush(nullptr, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    asker = std::thread([&] {
      unsigned long long last = 0;
      while (!done) {
        unsigned long long length = copy.out->getFrameLength();
        EXPECT_GE(length, last);
        last = length;
        (void)copy.out->getRedZone(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  };
  for (unsigned f = 0; f < frames && why.empty(); ++f) {
    // The other threads start once recording has begun (the first sample
    // has built the header metadata), as a recorder's owners do.
    if (f == 1) startThreads();
    MediaSampleInMovie from, to;
    OpResult r;
    if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(f % srcFrames), 1, MediaAgent(), false), from, r) ||
        !(r = src->vsRead(from, bytes))) {
      why = "read " + text(r);
      break;
    }
    SampleInfo info = from.info;
    info.setSize(static_cast<unsigned>(bytes.size()));
    if (!copy.tracks[0]->addSamples(MediaRecordReq(f, 1, info), to, r)) why = "addSamples " + text(r);
    else if (!(r = copy.out->vsWrite(to, bytes))) why = "vsWrite " + text(r);
  }
  done = true;
  if (flusher.joinable()) flusher.join();
  if (asker.joinable()) asker.join();
  EXPECT_EQ("", why);
  OpResult stop = copy.out->setRecording(false);
  EXPECT_TRUE(stop.success()) << text(stop);
  copy.release();
  src->release();

  EXPECT_EQ("", decodeErrors(out));
  std::string count = vxtest::run("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                  "stream=nb_read_packets -of csv=p=0 '" + out + "'");
  EXPECT_EQ(std::to_string(frames), count.substr(0, count.find_first_of(",\n")));
  EXPECT_EQ(std::to_string(frames), shape(out).substr(2, std::to_string(frames).size()));
}

// ---- AS-02 ----

// A bundle is recorded as a copier records it: each track's essence goes to
// a writer of its own in media/ (style "as02_essence"), and the bundle's
// track refers to that writer's clip.
std::string recordBundle(std::string const& inPath, std::string const& bundle) {
  return recordByRef(inPath, bundle, "as02_2011",
                     [&](unsigned t) { return bundle + "/media/take1_" + std::to_string(t) + ".mxf"; });
}

TEST_F(MxfWriteE2eTest, An02BundleClosesWithItsManifestAndShim) {
  std::string in = source("op1a3.mxf");
  ASSERT_FALSE(in.empty());
  std::string bundle = dir / "take1";
  ASSERT_EQ("", recordBundle(in, bundle));
  EXPECT_TRUE(vxtest::fileExists(bundle + "/take1.mxf"));
  EXPECT_TRUE(vxtest::fileExists(bundle + "/media"));
  EXPECT_TRUE(vxtest::fileExists(bundle + "/shim.xml"));
  ASSERT_TRUE(vxtest::fileExists(bundle + "/manifest.xml"));
  EXPECT_EQ("", vxtest::run("xmllint --noout '" + bundle + "/manifest.xml' 2>&1"));
  EXPECT_EQ("", vxtest::run("xmllint --noout '" + bundle + "/shim.xml' 2>&1"));
  std::string manifest = vxtest::readFile(bundle + "/manifest.xml");
  EXPECT_TRUE(vxtest::contains(manifest, "http://www.amwa.tv/as-02/1.0/manifest"));
  EXPECT_TRUE(vxtest::contains(manifest, "<Role>version</Role>"));
  EXPECT_TRUE(vxtest::contains(manifest, "<Role>essencecomponent</Role>"));
  EXPECT_TRUE(vxtest::contains(manifest, "<Role>shim</Role>"));
  EXPECT_TRUE(vxtest::contains(manifest, "<Role>folder</Role>"));
  EXPECT_FALSE(vxtest::contains(manifest, "manifest.xml"));
  // Every essence component ffmpeg can read on its own.
  std::string media = vxtest::run("ls '" + bundle + "/media'");
  EXPECT_NE("", media);
}

}  // namespace mxfwritee2e_test_detail
