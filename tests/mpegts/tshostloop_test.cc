// A host that reads a transport stream's pictures while it asks the length
// again: an H.264 + AC-3 stream whose picture times run past the pictures
// it holds (a run of pictures dropped, their times left out), and a long
// one whose length the opening estimates. A request that finds no such
// picture brings the length down to what the stream holds, so the host
// never meets a refusal inside the length, in order or at random on a
// fresh object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "mediarecords.h"
#include "ts_fixtures.h"
#include "tsmovie_testutil.h"

namespace tshostloop_test {

struct Row {
  char const* name;
  char const* args;            // ffmpeg's arguments before the output path
  unsigned long long pictures;  // the pictures the stream holds
  unsigned long long span;      // the pictures its times span
};

// 8 s at 25 Hz with pictures 100 to 139 dropped: 160 pictures whose times
// span 200. And a long stream, 90 s, whose length the opening can only
// estimate from the part it reads.
Row const kRows[] = {
    {"gap", "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 8 "
            "-vf \"select='not(between(n\\,100\\,139))'\" -fps_mode passthrough -c:v libx264 -g 25 -bf 2 -threads 1 "
            "-c:a ac3",
     160, 200},
    {"long", "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 90 -c:v libx264 "
             "-preset ultrafast -g 25 -bf 2 -threads 1 -c:a ac3",
     2250, 2250},
};

// The row's file, made once per run; "" when ffmpeg failed.
std::string const& fileOf(Row const& row) {
  static vxtest::TempDir dir;
  static std::map<std::string, std::string> made;
  auto it = made.find(row.name);
  if (it != made.end()) return it->second;
  std::string p = dir / (std::string(row.name) + ".ts");
  std::string cmd = "ffmpeg -v error -y " + std::string(row.args) + " -f mpegts '" + p + "' </dev/null";
  return made[row.name] = system(cmd.c_str()) == 0 ? p : std::string();
}

unsigned long long probedPictures(std::string const& path) {
  std::string n = vxtest::run("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                              "stream=nb_read_packets -of csv=p=0 '" + path + "'");
  return std::strtoull(n.c_str(), nullptr, 10);
}

bool place(tstest::OpenedMovie const& m, unsigned long long s, std::string& why) {
  MediaSampleInMovie where;
  OpResult q;
  bool const ok = m.clip(0).getMediaOffset(MediaPlayReq(static_cast<long long>(s), 1, MediaAgent(), false), where, q);
  why = vxtest::textOf(q);
  q.discard();
  return ok;
}

}  // namespace tshostloop_test

TEST(TsHostLoop, TheLengthComesDownToThePicturesTheStreamHolds) {
  using namespace tshostloop_test;
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (Row const& row : kRows) {
    SCOPED_TRACE(row.name);
    std::string const& path = fileOf(row);
    ASSERT_FALSE(path.empty());
    unsigned long long const pictures = probedPictures(path);
    ASSERT_EQ(row.pictures, pictures);
    {
      // In order, the length asked again before each picture.
      tstest::OpenedMovie m(path);
      ASSERT_NE(nullptr, m.get()) << m.note();
      ASSERT_EQ(dataTypeVideo, m->getTrack(0u)->getType());
      unsigned long long s = 0, read = 0;
      std::string why;
      while (s < m.length(0)) {
        if (!place(m, s, why)) {
          EXPECT_GE(s, m.length(0)) << "picture " << s << " refused inside the length: " << why;
          break;
        }
        ++read;
        ++s;
      }
      EXPECT_EQ(pictures, read);
      EXPECT_EQ(pictures, m.length(0));
    }
    {
      // At random on a fresh object: a refusal leaves the picture outside
      // the length it brings.
      tstest::OpenedMovie m(path);
      ASSERT_NE(nullptr, m.get()) << m.note();
      std::mt19937 pick(7);
      std::string why;
      for (unsigned k = 0; k < 60; ++k) {
        unsigned long long const s = pick() % m.length(0);
        if (place(m, s, why)) continue;
        EXPECT_GE(s, m.length(0)) << "picture " << s << " refused inside the length: " << why;
      }
      EXPECT_GE(m.length(0), 1u);
      EXPECT_LE(m.length(0), row.span);
    }
  }
}
