// The key frames and frame types of movies made by ffmpeg, compared with
// ffprobe's packets and pictures sample by sample in decode order; the same
// types recorded again give the same runs and answers.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "qtframes_testutil.h"

using namespace qtframestest;

namespace qtframesffmpeg_test_detail {

struct Probed {
  std::string types;  // pict_type per sample in decode order
  std::string keys;   // 'K' or '_' per sample
};

// Packets (file order is decode order for a movie of one track) and the
// picture type ffprobe decodes from each packet, matched by position.
Probed probe(std::string const& path) {
  std::map<std::string, char> typeAt;
  std::istringstream frames(
      vxtest::run("ffprobe -v error -show_entries frame=pkt_pos,pict_type -of csv=p=0 '" + path + "'"));
  std::string line;
  while (std::getline(frames, line)) {
    size_t comma = line.find(',');
    if (comma == std::string::npos || comma + 1 >= line.size()) continue;
    typeAt[line.substr(0, comma)] = line[comma + 1];
  }
  Probed p;
  std::istringstream packets(vxtest::run("ffprobe -v error -show_entries packet=pos,flags -of csv=p=0 '" + path + "'"));
  while (std::getline(packets, line)) {
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    auto it = typeAt.find(line.substr(0, comma));
    p.types += it == typeAt.end() ? '?' : it->second;
    p.keys += line.find('K', comma) != std::string::npos ? 'K' : '_';
  }
  return p;
}

bool keyIn(QtAtomCompTime const& ctts, unsigned n) {
  QtAtomSampleSync const* stss = ctts.getStss();
  QtAtomSampleSync const* stps = ctts.getStps();
  return (stss && stss->isKey(n, nullptr)) || (stps && stps->isKey(n, nullptr));
}

}  // namespace qtframesffmpeg_test_detail

using namespace qtframesffmpeg_test_detail;

TEST(QtFramesFfmpeg, TypesAndKeysEqualFfprobesInDecodeOrder) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Row {
    char const* name;
    char const* args;
    char const* tables;  // the sync tables ffmpeg writes
  } const rows[] = {
      {"m2v-longgop.mov",
       "-f lavfi -i testsrc=s=320x240:r=25 -t 2 -c:v mpeg2video -g 12 -bf 2 -flags +ildct+ilme", "stss+stps"},
      {"avc-nopyramid.mov",
       "-f lavfi -i testsrc=s=320x240:r=25 -t 2 -c:v libx264 -bf 2 -g 25 -x264-params b-pyramid=none", "stss"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string path = qttest::Fixtures::get().make(r.name, r.args);
    ASSERT_FALSE(path.empty());
    Probed want = probe(path);
    ASSERT_EQ(50u, want.types.size());
    EXPECT_NE(std::string::npos, want.types.find("PBB"));  // long GOP with B-frames
    // A valid movie is read, and its keys looked up, without a message.
    std::unique_ptr<QtAtomRoot> root;
    std::string quiet = vxtest::captured([&] { root = qttest::readTree(qttest::diskFile(path)); });
    ASSERT_TRUE(root);
    auto const* ctts = tableIn<QtAtomCompTime>(*root, "ctts");
    ASSERT_TRUE(ctts);
    EXPECT_TRUE(ctts->isPaged());  // 34 runs: read from the file
    EXPECT_EQ(std::string(r.tables).find("stps") != std::string::npos, ctts->getStps() != nullptr);
    unsigned const n = static_cast<unsigned>(want.types.size());
    std::string keys;
    quiet += vxtest::captured([&] {
      for (unsigned i = 0; i < n; ++i) keys += keyIn(*ctts, i) ? 'K' : '_';
    });
    EXPECT_EQ("", quiet);
    EXPECT_EQ(want.keys, keys);
    EXPECT_EQ(want.types, typesOf(*ctts, n));

    // The older lookup agrees on every sample.
    {
      DebugBits legacy(quicktimeLegacyDbg, 1u << qtLegacyOldCttsLookup);
      std::string out = vxtest::captured([&] {
        for (unsigned i = 0; i < n; ++i) (void)ctts->getSample(i, qttabletest::client(3));
      });
      EXPECT_EQ(0u, vxtest::countOf(out, "old={")) << out;
    }

    // Recording the same types gives ffmpeg's runs and the same answers.
    unsigned const t = ctts->getTicksPerSample();
    EXPECT_EQ(512u, t);
    std::unique_ptr<QtAtomRoot> copy;
    QtAtomSampleSync* stss = nullptr;
    QtAtomCompTime* redo = nullptr;
    quiet = vxtest::captured([&] {
      copy = trackWith(stszOf(n) + sttsOf(n, t));
      stss = new QtAtomSampleSync(stblOf(*copy), true, qtFourCC("stss"));
      redo = new QtAtomCompTime(stblOf(*copy));
      stss->setCapacity(n, 0);
      redo->setCapacity(n);
    });
    EXPECT_EQ("", quiet);
    for (unsigned i = 0; i < n; ++i) {
      QtAtomCompTime::Sample s = ctts->getSample(i, nullptr);
      if (s.type == codingI) {
        ASSERT_TRUE(stss->appendKey(i));
      }
      SampleInfo info;
      info.setEncoding(s.type);
      QtAtomCompTime::Sample rec = redo->appendSample(i, info, t, nullptr);
      EXPECT_EQ(s.anchor, rec.anchor) << i;
    }
    EXPECT_EQ(runsOf(*ctts), runsOf(*redo));
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(ctts->getSample(i, nullptr), redo->getSample(i, qttabletest::client(5))) << i;
  }
}
