// File operations by path and identity: sizes seen by a writer, removal,
// copies, renames of trees, information records, protection, user data and
// log file names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "bufferio/bufferioknobs.h"
#include "fileio/bufferedlayer.h"
#include "bufferio/fsdirectoryio.h"
#include "bufferio/fsfileio.h"
#include "fileio/ospathset.h"
#include "fileio/fileiodebug.h"
#include "vxtest.h"

TEST(FileOps, SizeSeenByTheWriterAndOfMissingFiles) {
  vxtest::TempDir dir;
  std::string path = dir / "growing";
  AutoRefPtr<BasicFileIO> writer(new FsFileIO("writer", path.c_str(), BasicIOTypes::cr));
  std::string block(1000, 'w');
  ASSERT_EQ(writer->write(block.data(), 1000), 1000);
  EXPECT_EQ(FsFileIO::size(path.c_str()), 1000);
  ASSERT_EQ(writer->write(block.data(), 500), 500);
  EXPECT_EQ(FsFileIO::size(path.c_str()), 1500);

  EXPECT_EQ(FsFileIO::size((dir / "missing").c_str()), 0);
  EXPECT_FALSE(FsFileIO::exists((dir / "missing").c_str()));
  EXPECT_FALSE(FsFileIO::getInfo((dir / "missing").c_str()).exists);
  EXPECT_FALSE(FsFileIO::exists("nullfs://x/y"));   // no back end for the scheme
}

// The file layer asks the buffered layer through the calls that layer
// installed as it loaded: each answers as the file and directory objects
// do, for a file, a folder, a missing path and a scheme without back end.
TEST(FileOps, FileLayerCallsAnswerAsTheFileObjects) {
  vxtest::TempDir dir;
  std::string const file = dir.file("five", "12345");
  struct Case {
    std::string path;
    bool exists;
    BasicIOTypes::FileType type;
  } const cases[] = {
      {file, true, BasicIOTypes::fileType},
      {dir.path(), true, BasicIOTypes::directoryType},
      {dir / "missing", false, BasicIOTypes::unknownType},
      {"nullfs://x/y", false, BasicIOTypes::unknownType},
  };
  for (Case const& c : cases) {
    char const* p = c.path.c_str();
    EXPECT_EQ(bufferedlayer::exists(p), c.exists) << c.path;
    EXPECT_EQ(bufferedlayer::exists(p), FsFileIO::exists(p)) << c.path;
    BasicIOTypes::Info const info = bufferedlayer::infoOf(p);
    EXPECT_EQ(info.exists, c.exists) << c.path;
    if (c.exists) {
      EXPECT_EQ(info.type, c.type) << c.path;
    }
    EXPECT_EQ(info.version, FsFileIO::getVersion(p)) << c.path;
    EXPECT_STREQ(bufferedlayer::filePart(p), FsFileIO::filePart(p)) << c.path;
  }
  EXPECT_EQ(bufferedlayer::infoOf(file.c_str()).size, 5);

  // An identity of the file answers by identity as by path.
  unsigned long long mask = 0;
  OsPathId const id = bufferedlayer::idOfPath(file.c_str(), &mask);
  ASSERT_NE(id, 0ull);
  EXPECT_EQ(bufferedlayer::infoOf(id).version, FsFileIO::getVersion(id));
  EXPECT_EQ(bufferedlayer::idOfPath((dir / "missing").c_str(), nullptr), 0ull);

  // A new folder is made once; a file in the way refuses it.
  std::string const made = dir / "made";
  EXPECT_TRUE(bufferedlayer::makeDirectory(made.c_str()));
  EXPECT_EQ(FsFileIO::getType(made.c_str()), BasicIOTypes::directoryType);
  EXPECT_FALSE(bufferedlayer::makeDirectory(file.c_str()));
}

TEST(FileOps, RemoveByPath) {
  vxtest::TempDir dir;
  EXPECT_FALSE(FsFileIO::remove(nullptr));
  vxtest::writeFile(dir / "gone", "x");
  vxtest::DebugValue bits(fileioDebug, 1u << fioDbgRemove);
  vxtest::LogCapture log;
  EXPECT_TRUE(FsFileIO::remove((dir / "gone").c_str()));
  EXPECT_FALSE(vxtest::fileExists(dir / "gone"));
  EXPECT_TRUE(log.has("FIO:rm(gone)==>no error")) << log.text();
  EXPECT_FALSE(FsFileIO::remove((dir / "gone").c_str()));
}

TEST(FileOps, CopiesInSteps) {
  vxtest::TempDir dir;
  std::mt19937 rng(5);
  for (size_t size : {size_t(0), size_t(131072), size_t(131073), size_t(300000)}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::string from = dir / ("a" + std::to_string(size)), to = dir / ("b" + std::to_string(size));
    vxtest::writeFile(from, data);
    EXPECT_TRUE(FsFileIO::copy(from.c_str(), to.c_str())) << size;
    EXPECT_TRUE(vxtest::fileExists(to));
    EXPECT_TRUE(vxtest::readFile(to) == data) << size;
  }
  EXPECT_FALSE(FsFileIO::copy((dir / "missing").c_str(), (dir / "c").c_str()));
  // Bytes that never reach the destination make the copy fail, even when
  // every step was taken by the cache.
  if (access("/dev/full", W_OK) == 0) {
    vxtest::DebugValue stall(bufferIoMaxStall, 200000);
    std::string from = dir / "small";
    vxtest::writeFile(from, std::string(1000, 'x'));
    bool copied = true;
    vxtest::captured([&] { copied = FsFileIO::copy(from.c_str(), "/dev/full"); });
    EXPECT_FALSE(copied);
  }
}

TEST(FileOps, RenamingADirectoryMovesThePathsBelowIt) {
  vxtest::TempDir dir;
  ASSERT_EQ(mkdir((dir / "d1").c_str(), 0700), 0);
  vxtest::writeFile(dir / "d1/f", "x");
  AutoReleasePtr<OsPathPair> file(OsPathSet::getRef().add((dir / "d1/f").c_str()));
  AutoReleasePtr<OsPathPair> later(OsPathSet::getRef().add((dir / "d1/later").c_str()));
  OsPathId id = file->getCurrentId();
  EXPECT_TRUE(FsFileIO::rename((dir / "d1").c_str(), (dir / "d2").c_str()));
  EXPECT_EQ(std::string(file->getCurrentPath()), dir / "d2/f");
  EXPECT_EQ(std::string(later->getCurrentPath()), dir / "d2/later");
  EXPECT_EQ(file->getCurrentId(), id);

  // A plain file keeps its pair.
  vxtest::writeFile(dir / "d2/h", "x");
  AutoReleasePtr<OsPathPair> plain(OsPathSet::getRef().add((dir / "d2/h").c_str()));
  EXPECT_TRUE(FsFileIO::rename((dir / "d2/h").c_str(), (dir / "d2/g").c_str()));
  EXPECT_EQ(std::string(plain->getCurrentPath()), dir / "d2/g");
  EXPECT_FALSE(FsFileIO::rename((dir / "none").c_str(), (dir / "other").c_str()));
}

TEST(FileOps, InformationRecords) {
  vxtest::TempDir dir;
  std::string path = dir / "f";
  vxtest::writeFile(path, "12345");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  long long mtime = st.st_mtim.tv_sec * 1000000LL + st.st_mtim.tv_nsec / 1000;
  BasicIOTypes::Info info = FsFileIO::getInfo(path.c_str());
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.modTime, mtime);
  EXPECT_EQ(info.version, static_cast<unsigned long long>(mtime + 5));
  EXPECT_EQ(FsFileIO::getVersion(path.c_str()), info.version);
  EXPECT_EQ(FsFileIO::getVersion(info.id), info.version);
  EXPECT_EQ(FsFileIO::getModTime(info.id), mtime);
  EXPECT_EQ(FsFileIO::getType(dir.path().c_str()), BasicIOTypes::directoryType);
  EXPECT_EQ(FsFileIO::getType(path.c_str()), BasicIOTypes::fileType);
  EXPECT_FALSE(FsFileIO::getInfo(OsPathId(0x4000000000000001ull)).exists);
  EXPECT_STREQ(FsFileIO::filePart("/a/b/clip.mxf"), "clip.mxf");

  bool prot = true;
  EXPECT_TRUE(FsFileIO::getProtection(prot, path.c_str(), OsPathId(0)));
  EXPECT_FALSE(prot);
  EXPECT_TRUE(FsFileIO::setProtection(true, path.c_str()));
  EXPECT_TRUE(FsFileIO::getInfo(path.c_str()).readOnly);
  EXPECT_TRUE(FsFileIO::setProtection(false, path.c_str()));
}

TEST(FileOps, UserDataSideFiles) {
  vxtest::TempDir dir;
  std::string path = dir / "clip.mxf";
  vxtest::writeFile(path, "x");
  char host[] = "recorder-7";
  EXPECT_TRUE(FsFileIO::setUserData(path.c_str(), BasicIOTypes::UserData(BasicIOTypes::udRec, sizeof(host), host)));
  EXPECT_TRUE(vxtest::fileExists(path + ".rec.fsud"));
  char buf[64] = {};
  BasicIOTypes::UserData ud(BasicIOTypes::udRec, sizeof(buf), buf);
  EXPECT_TRUE(FsFileIO::getUserData(path.c_str(), ud));
  EXPECT_EQ(ud.size, sizeof(host));
  EXPECT_STREQ(buf, host);
  BasicIOTypes::UserData none(BasicIOTypes::udInf, sizeof(buf), buf);
  EXPECT_FALSE(FsFileIO::getUserData(path.c_str(), none));
  EXPECT_FALSE(FsFileIO::setUserData(path.c_str(), BasicIOTypes::UserData(BasicIOTypes::udAti, 4, nullptr)));
}

TEST(FileOps, LogFileNames) {
  AutoPtr<char> name = FsFileIO::createLogfilePath("clipfileCost", "csv");
  unsigned y, mo, d, h, mi, s;
  char ext[8] = {};
  ASSERT_EQ(sscanf(name.get(), "/tmp/clipfileCost_%4u_%2u_%2u_%2u_%2u_%2u.%3s", &y, &mo, &d, &h, &mi, &s, ext), 7)
      << name.get();
  EXPECT_STREQ(ext, "csv");
  EXPECT_EQ(strlen(name.get()), strlen("/tmp/clipfileCost_2013_07_03_14_05_00.csv"));
  EXPECT_TRUE(y >= 2000 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && s < 61);
}
