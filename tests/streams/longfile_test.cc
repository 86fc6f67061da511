/*
 * Checks two file wrappers on files in a temporary directory: LongFile for opening by mode string,
 * reading, writing and removal, and ByteStream::File for reading values in either byte order. Each
 * wrapper keeps a position that reads and writes advance, so the expected values follow from the
 * order of the calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "streams/bytestream.h"
#include "streams/longfile.h"
#include "vxtest.h"

using vxtest::captured;
using vxtest::contains;
using vxtest::readFile;
using vxtest::writeFile;

TEST(LongFile, ModesTable) {
  vxtest::TempDir dir;
  // umask can only be read by setting it, so it is put back at once. A created file must have mode
  // 0744 less these bits, for example 0700 under a mask of 077.
  mode_t mask = umask(0);
  umask(mask);
  struct Case {
    const char* mode;
    bool exists, ok;
    const char* message;
  } cases[] = {
      {"x", false, false, "GetFileFlags: can't find \"x\"\n"},
      {"a", false, false, "LongFile::Open: can't open"},
      {"a+", false, false, "LongFile::Open: can't open"},
      {"r", false, false, "LongFile::Open: can't open"},
      {"w", false, true, nullptr},
      {"w+", false, true, nullptr},
      {"r+", true, true, nullptr},
      {"a", true, true, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string path = dir / "m" + std::to_string(n++);
    if (c.exists) writeFile(path, "abc");
    LongFile f;
    bool ok = false;
    std::string out = captured([&] { ok = f.Open(path.c_str(), c.mode); });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(f.IsOpen(), c.ok);
    if (c.message) {
      EXPECT_TRUE(contains(out, c.message)) << out;
    }
    if (!c.exists && !c.ok) {
      EXPECT_FALSE(LongFile::Exists(path.c_str()));   // nothing touched
    }
    if (!c.exists && c.ok) {
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0744u & ~mask);
    }
    if (c.ok && c.mode[0] == 'a') {
      EXPECT_EQ(f.GetOffset(), 3u);
      EXPECT_TRUE(f.Write("de"));
      f.Close();
      EXPECT_EQ(readFile(path), "abcde");
    }
  }
}

TEST(LongFile, ReadsWritesAndOffsets) {
  vxtest::TempDir dir;
  std::string path = dir / "rw.bin";
  LongFile f;
  ASSERT_TRUE(f.Open(path.c_str(), "w+"));
  EXPECT_STREQ(f.GetName(), path.c_str());
  EXPECT_EQ(f.GetSize(), 0u);
  // The count picks how many low bytes are written, lowest first: 08 07 06, then A2 A1, then 88
  // down to 11, 13 bytes in all. Nine is more than the value holds and is refused without changing
  // the size.
  EXPECT_TRUE(f.WriteLe(0x0102030405060708ull, 3));
  EXPECT_TRUE(f.WriteLe(0xA1A2, 2));
  EXPECT_TRUE(f.WriteLe(0x1122334455667788ull, 8));
  std::string out = captured([&] { EXPECT_FALSE(f.WriteLe(1, 9)); });
  EXPECT_TRUE(contains(out, "LongFile::WriteLe")) << out;
  EXPECT_EQ(f.GetSize(), 13u);
  EXPECT_FALSE(f.Write(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(f.Seek(0));
  unsigned char b[13];
  EXPECT_TRUE(f.Read(b, 3));
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(b[1], 0x07);
  EXPECT_EQ(b[2], 0x06);
  unsigned short s = 0;
  EXPECT_TRUE(f.ReadLe(&s));
  EXPECT_EQ(s, 0xA1A2);
  unsigned v = 0;
  EXPECT_TRUE(f.ReadLe(&v));
  EXPECT_EQ(v, 0x55667788u);
  EXPECT_EQ(f.Tell(), 9u);
  // Four bytes remain after offset 9. Without a count pointer a short read is a failure and the
  // position is put back; with one it succeeds and reports 4.
  out = captured([&] { EXPECT_FALSE(f.Read(b, 10)); });
  EXPECT_TRUE(contains(out, "LongFile::Read: can't read 10 bytes from \"" + path + "\"\n")) << out;
  EXPECT_EQ(f.GetOffset(), 9u);             // put back where the read began
  unsigned got = 0;
  EXPECT_TRUE(f.Read(b, 10, &got));
  EXPECT_EQ(got, 4u);
  f.Close();
  EXPECT_FALSE(f.Seek(0));
  EXPECT_EQ(f.GetOffset(), 0u);
  EXPECT_FALSE(f.Read(b, 1));

  EXPECT_TRUE(LongFile::Exists(path.c_str()));
  EXPECT_TRUE(LongFile::Remove(path.c_str()));
  EXPECT_FALSE(LongFile::Exists(path.c_str()));
  EXPECT_TRUE(LongFile::Remove(path.c_str()));   // a missing path is fine
  EXPECT_FALSE(LongFile::Exists(nullptr));
}

TEST(ByteStream, FileReadsValues) {
  vxtest::TempDir dir;
  std::string path = dir / "bs.bin";
  // The explicit length keeps the leading zero bytes, at which a plain C string would end.
  writeFile(path, std::string("\x00\x00\x01\x02\x03\x04\x05", 7));
  ByteStream::File f(path.c_str());
  ASSERT_TRUE(f.IsOpen());
  EXPECT_TRUE(f.IsSeekable());
  EXPECT_EQ(f.GetSize(), 7u);
  unsigned v = 0;
  EXPECT_TRUE(f.ReadBe(v));
  EXPECT_EQ(v, 258u);
  EXPECT_EQ(f.GetPosition(), 4u);
  unsigned short s = 0;
  EXPECT_TRUE(f.Read(s));
  EXPECT_EQ(s, 0x0403);
  EXPECT_TRUE(f.ReadBe(s));                 // one byte left: a short read still counts
  // The last byte, 05, lands in the high half and the missing one counts as 0; the old value of s
  // doesn't show through.
  EXPECT_EQ(s, 0x0500);
  EXPECT_FALSE(f.Read(v));
  EXPECT_EQ(f.GetSize(), 7u);
  EXPECT_TRUE(f.Seek(2));
  EXPECT_TRUE(f.Read(v));
  EXPECT_EQ(v, 0x04030201u);

  ByteStream::File missing((dir / "none.bin").c_str());
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.GetSize(), 0u);
  EXPECT_FALSE(missing.Read(v));
  EXPECT_FALSE(missing.ReadBe(s));
}
