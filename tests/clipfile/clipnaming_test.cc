// Clip names and paths, the clip directory and extension, red zones, the
// suffix map (with its traces, refusals and concurrent use) and the namer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipnaming.h"
#include "vxtest.h"

namespace {

// Puts the process-wide clip settings and suffixes back when a test ends.
class ClipNamingTest : public ::testing::Test {
protected:
  void TearDown() override {
    // In one process these settings outlive each test, and NamesToPathsAndBack expects the
    // defaults on entry. A directory or extension left set would fail a repeated run.
    CClipFile::setDir(nullptr);
    CClipFile::setClipExtension(nullptr);
    ClipFileSuffixMap::getMap().reset();
    // SuffixMapCallback turns the suffix trace on and leaves it on, so this line is what ends it.
    clipFileDebug.setValue(0);
  }
};

std::string clipPathOf(char const* name) {
  fsPathBuf path;
  CClipFile::clipNameToPath(name, path);
  return path;
}

TEST_F(ClipNamingTest, NamesToPathsAndBack) {
  EXPECT_STREQ(CClipFile::getDir(), "/clip.dir");
  EXPECT_STREQ(CClipFile::getClipExtension(), ".mov");
  EXPECT_STREQ(CClipFile::getMediaSubdir(), "media.dir");
  EXPECT_EQ(clipPathOf("news"), "/clip.dir/news.mov");
  EXPECT_EQ(clipPathOf("/a/b.mxf"), "/a/b.mxf");
  // This name has 5001 characters and comes back as its first 4095, the slash and 4094 letters. An
  // overlong path is cut, not refused.
  std::string longPath = "/" + std::string(5000, 'p');
  EXPECT_EQ(clipPathOf(longPath.c_str()), longPath.substr(0, 4095));

  // A missing dot is put in front, and a present one is not doubled. The empty and null entries
  // each follow a real extension, so ".mov" there shows a return to the default and not a
  // leftover.
  struct Extension {
    char const* set;
    char const* ext;
  } const extensions[] = {{"mxf", ".mxf"}, {".gxf", ".gxf"}, {"", ".mov"}, {"a", ".a"}, {nullptr, ".mov"}};
  for (Extension const& e : extensions) {
    CClipFile::setClipExtension(e.set);
    EXPECT_STREQ(CClipFile::getClipExtension(), e.ext);
  }
  CClipFile::setClipExtension("mxf");
  CClipFile::setDir("/srv/clips");
  EXPECT_EQ(clipPathOf("news"), "/srv/clips/news.mxf");
  // An empty directory brings the default back but leaves the extension alone, hence
  // "/clip.dir/news.mxf".
  CClipFile::setDir("");
  EXPECT_EQ(clipPathOf("news"), "/clip.dir/news.mxf");

  // The size counts the terminator, so 4 leaves room for "abc". The cut comes before the suffix is
  // dropped: with size 6, "ab.cd.ef" is first cut to "ab.cd" and then loses ".cd", giving "ab",
  // although "ab.cd" would have fitted. Just the last suffix goes, and a dot in a folder name does
  // not count.
  struct ClipName {
    char const* path;
    unsigned size;
    char const* name;
  } const names[] = {
      {"/clip.dir/news.take.mov", 256, "news.take"}, {"news", 256, "news"},
      {"/clip.dir/", 256, ""},                      {"/a/abcdef.mov", 4, "abc"},
      {"x/ab.cd.ef", 6, "ab"},                      {"/a.b/c", 256, "c"},
  };
  for (ClipName const& c : names) {
    char name[256];
    // The fill leaves no zero byte in the buffer, so a match proves that the call wrote its own
    // terminator, even for the empty name.
    memset(name, 'z', sizeof(name));
    CClipFile::pathToClipName(c.path, name, c.size);
    EXPECT_STREQ(name, c.name) << c.path;
  }
  char name[256];
  CClipFile::pathToClipName("/clip.dir/x.mov", name);
  EXPECT_STREQ(name, "x");

  // Here the size leaves the terminator out: 9 is enough for the nine characters of "/clip.dir",
  // so the buffer needs one byte more than the size passed. A length of 0 has two meanings: a file
  // in the root writes an empty string, while a size that is too small leaves the buffer as it
  // was. A name without a slash comes back whole.
  struct BaseDir {
    char const* path;
    int size;
    char const* dir;
    int length;
  } const dirs[] = {
      {"/clip.dir/news.mov", 255, "/clip.dir", 9}, {"news.mov", 255, "news.mov", 8},
      {"/news.mov", 255, "", 0},                  {"/clip.dir/news.mov", 9, "/clip.dir", 9},
      {"/clip.dir/news.mov", 8, "untouched", 0},
  };
  for (BaseDir const& c : dirs) {
    char dir[256] = "untouched";
    EXPECT_EQ(CClipFile::baseDirName(c.path, dir, c.size), c.length) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
  }
}

TEST_F(ClipNamingTest, RedZones) {
  vxtest::TempDir dir;
  std::string notMovie = dir.path() + "/junk.mov";
  vxtest::writeFile(notMovie, "not a movie at all");
  vxtest::writeFile(dir.path() + "/sound.wav", "not a wav either");
  struct Case {
    std::string path;
    bool force;
    MediaRedZone::ZoneType type;
  } const cases[] = {
      // Sound files are never looked at, whether there or not.
      {dir.path() + "/missing.wav", true, MediaRedZone::zoneBytes},
      {dir.path() + "/sound.wav", true, MediaRedZone::zoneBytes},
      {dir.path() + "/missing.mov", true, MediaRedZone::zoneBytes},
      {notMovie, false, MediaRedZone::zoneBytes},
      // Asked to look, a file that no reader opens is not ready.
      {notMovie, true, MediaRedZone::zoneWholeFile},
  };
  for (Case const& c : cases) {
    vxtest::LogCapture log;
    MediaRedZone zone = CClipFile::getRedZone(c.path.c_str(), c.force);
    EXPECT_EQ(zone.getType(), c.type) << c.path << " " << c.force;
    // The byte count stays 0 for a whole-file zone too, so callers must look at the type first.
    EXPECT_EQ(zone.getBytes(), 0u);
    // Files that need no look, or do not exist, are answered quietly.
    if (c.type == MediaRedZone::zoneBytes) {
      EXPECT_EQ(log.text(), "") << c.path;
    }
  }
  EXPECT_FALSE(CClipFile::setFirstFrame(nullptr, 100));
}

TEST_F(ClipNamingTest, SuffixMapCallback) {
  ClipFileSuffixMap& map = ClipFileSuffixMap::getMap();
  EXPECT_EQ(&map, &ClipFileSuffixMap::getMap());
  AutoPtr<char> list = ClipFileSuffixMap::getListString();
  std::string names = list.get();
  EXPECT_EQ(std::count(names.begin(), names.end(), ',') + 1, 30) << names;
  EXPECT_EQ(names.rfind("dv, mov, mxf, gxf, ts, mps, ?, rt, m2v,", 0), 0u) << names;
  EXPECT_EQ(names.find("null"), std::string::npos) << names;

  // The last three entries lack one half; they are passed over without a message and keep their
  // default suffixes. With the two refusals that leaves mov and wav, the "got 2 mappings" checked
  // below. The refused second entry for mov must not undo the first.
  struct Case {
    MediaMap::Entry entry;
    char const* message;   // null: taken
  } const cases[] = {
      {{"mov", "mp4"}, nullptr},
      {{"wav", "bwf"}, nullptr},
      {{"mov", "mxf"}, "mapping \"mov\" to \"mxf\" would change the basic type\n"},
      {{"qt", "mov"}, "suffix \"qt\" is not canonical: use one of dv, mov, mxf"},
      {{nullptr, "x"}, nullptr},
      {{"mxf", ""}, nullptr},
      {{"aiff", nullptr}, nullptr},
  };
  MediaMap mediaMap = {};
  for (unsigned i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) mediaMap.entries[i] = cases[i].entry;
  clipFileDebug.setBit(clipFileBits::suffix);
  vxtest::LogCapture log;
  ClipFileSuffixMap::staticMapCallback(&mediaMap);
  for (Case const& c : cases) {
    if (c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.text();
    }
  }
  EXPECT_TRUE(log.has("map mov-->mp4\n")) << log.text();
  EXPECT_TRUE(log.has("got 2 mappings\n")) << log.text();

  EXPECT_STREQ(map.getSuffix(fileTypeMov), "mp4");
  EXPECT_EQ(map.getType("mp4"), fileTypeMov);
  EXPECT_STREQ(map.getSuffix(fileTypeWav), "bwf");
  EXPECT_EQ(map.getType("bwf"), fileTypeWav);
  EXPECT_STREQ(map.getSuffix(fileTypeMxf), "mxf");
  EXPECT_STREQ(map.getSuffix(fileTypeAiff), "aiff");
  EXPECT_EQ(map.getType("mxf"), fileTypeMxf);

  // A later callback replaces the table; the text answered before stays.
  char const* before = map.getSuffix(fileTypeMov);
  MediaMap other = {};
  other.entries[0] = {"mxf", "op1a"};
  map.mapCallback(&other);
  EXPECT_STREQ(before, "mp4");
  // The second table does not name mov, so its suffix is the default again and not "mp4": a
  // callback starts from the defaults, not from the table before it.
  EXPECT_STREQ(map.getSuffix(fileTypeMov), "mov");
  EXPECT_STREQ(map.getSuffix(fileTypeMxf), "op1a");
  // Type 40 lies beyond the 30 names of the list, and its suffix must still be kept.
  map.setSuffix(static_cast<MediaFileType>(40), "far");
  EXPECT_STREQ(map.getSuffix(static_cast<MediaFileType>(40)), "far");
  map.reset();
  EXPECT_STREQ(map.getSuffix(fileTypeMxf), "mxf");
  EXPECT_STREQ(map.getSuffix(fileTypeMp4), "?");
}

// In a fresh process: 8 threads that ask for the map at once all get the
// one map, and the clip directory and extension start at their defaults.
TEST_F(ClipNamingTest, FirstUseFromThreads) {
  // The parent process stops here once the child has run the test. In a shared process an earlier
  // test could already have made the map, and no first use would be left to race for.
  if (vxtest::ranInFreshProcess()) return;
  EXPECT_STREQ(CClipFile::getDir(), "/clip.dir");
  EXPECT_STREQ(CClipFile::getClipExtension(), ".mov");
  std::atomic<bool> go{false};
  ClipFileSuffixMap* seen[8] = {};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([t, &go, &seen] {
      while (!go.load()) std::this_thread::yield();
      // Each thread writes just its own slot, and the slots are read after the joins, so the array
      // needs no lock.
      seen[t] = &ClipFileSuffixMap::getMap();
      // Odd and even threads set different texts for one type. Which one stays depends on timing,
      // so neither is checked.
      seen[t]->setSuffix(fileTypeWav, t % 2 ? "bwf" : "wave");
      seen[t]->getSuffix(fileTypeWav);
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  for (ClipFileSuffixMap* m : seen) EXPECT_EQ(m, seen[0]);
}

// Threads that set, read, reset and remap suffixes while others read them:
// every answered text stays readable (AddressSanitizer checks the reads).
TEST_F(ClipNamingTest, SuffixMapUnderThreads) {
  std::atomic<bool> go{false};
  std::atomic<unsigned> bad{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([t, &go, &bad] {
      while (!go.load()) std::this_thread::yield();
      ClipFileSuffixMap& map = ClipFileSuffixMap::getMap();
      char own[16];
      for (unsigned i = 0; i < 2000; ++i) {
        // Types run from 1 to 31, never 0. As 31 and 4 share no factor, every type meets every
        // action within 124 steps.
        MediaFileType type = static_cast<MediaFileType>(1 + (i + t) % 31);
        switch ((i + t) % 4) {
          case 0:
            // The buffer is rewritten at each set and ends with its thread, so the map must hold a
            // copy for the other threads to read.
            snprintf(own, sizeof(own), "s%u", i % 7);
            map.setSuffix(type, own);
            break;
          case 1: {
            MediaMap m = {};
            m.entries[0] = {"mov", "mp4"};
            map.mapCallback(&m);
            break;
          }
          case 2:
            // This case needs i + t to leave 2 when divided by 4, and i % 64 == 2 already gives
            // that 2, so just threads 0 and 4 reset, 32 times each.
            if (i % 64 == 2) map.reset();
            break;
          default:
            break;
        }
        char const* suffix = map.getSuffix(type);
        // Another thread may replace this suffix between the lookup and strlen, which is the
        // moment under test. The texts set here have two or three characters, so more than 8 means
        // a damaged one.
        if (!suffix || strlen(suffix) > 8) ++bad;
        map.getType(suffix);
      }
    });
  }
  go = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0u);
}

TEST_F(ClipNamingTest, NamerUsesMediaDirAndSuffixes) {
  vxtest::TempDir dir;
  ClipFileSuffixMap::getMap().setSuffix(fileTypeWav, "bwf");
  ClipNamer namer;
  EXPECT_STREQ(namer.getSubdir(), "media.dir");
  std::string movie = dir.path() + "/news.mov";
  // The track index counts from 0 but the file name from 1, so index 1 gives "news_2". The index
  // -1 used below leaves the number out.
  MediaObj::NameReq wav(movie.c_str(), 1, fileTypeWav);
  ASSERT_TRUE(namer.getCbInfo()->callCb(wav));
  EXPECT_EQ(std::string(wav.name), dir.path() + "/media.dir/news_2.bwf");
  MediaObj::NameReq mxf(movie.c_str(), -1, fileTypeMxf);
  ASSERT_TRUE(namer.createName(mxf));
  EXPECT_EQ(std::string(mxf.name), dir.path() + "/media.dir/news.mxf");
}

}  // namespace
