// Opening MXF writers: which paths give a file writer (plain file, bundle
// directory or nothing), what a refused open leaves behind, the style each
// writer ends up with, and the state a new file or memory writer starts in.
#include <sys/stat.h>

#include <string>

#include "bufferio/fsfileio.h"
#include "foundation/clock.h"
#include "foundation/genericid.h"
#include "gtest/gtest.h"
#include "media/mediafilelist.h"
#include "mxf/media/mxfmanifest.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/klv/smptetypes.h"
#include "vxtest.h"

namespace mxfwriteropen_test {

// A writer holds the caller's and the cache's reference; a bundle writer
// carries a cache identity, which would leave the deletion to the cache.
void dispose(MediaObj* obj) {
  // Refused opens return null, so the loop in PathsAndStyles can pass its result here without
  // asking which outcome it had.
  if (!obj) return;
  // The identity has to go before the first release. With it still set, the two calls below would
  // not delete a bundle writer.
  obj->setCacheId(OsPathId(0));
  // Two releases match the reference count of 2 that NewWritersStartState expects of a new writer.
  // A test that takes a further reference must drop it itself.
  obj->release();
  obj->release();
}

// Uses lstat, so a symbolic link to a directory does not count as one. A missing path gives false,
// and st is read only after the call has succeeded.
bool isDir(std::string const& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(std::string const& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folds a missing note and a note without text into the same empty string. A check against ""
// therefore says nothing about whether a note exists; the exists branch checks type and code for
// that.
std::string messageOf(OpResult const& r) {
  return r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
}

TEST(MxfWriterOpen, PathsAndStyles) {
  // The ways an open can end: a writer; null with the caller's note untouched; null with a
  // fileExists warning; null with an error that names the directory it could not create.
  enum Outcome { writer, noNote, exists, noDirectory };
  // The last three fields are read only for the writer outcome, so the rows of refused opens leave
  // them null.
  struct Case {
    char const* what;
    char const* path;         // in the test folder
    char const* style;
    MediaContainment containment;
    Outcome outcome;
    char const* file;         // the file written, in the test folder
    char const* bundleDir;    // the bundle directory, or null
    char const* styleName;    // the writer's style
  } const cases[] = {
      {"plain file", "clip.mxf", nullptr, containmentEmbedded, writer, "clip.mxf", nullptr, "generic"},
      {"suffix in capitals", "CLIP.MXF", nullptr, containmentEmbedded, writer, "CLIP.MXF", nullptr, "generic"},
      {"another suffix", "clip.mov", nullptr, containmentEmbedded, noNote, nullptr, nullptr, nullptr},
      {"no suffix", "clip", "generic", containmentEmbedded, noNote, nullptr, nullptr, nullptr},
      {"existing file", "old.mxf", nullptr, containmentEmbedded, exists, nullptr, nullptr, nullptr},
      {"existing directory", "olddir", "as02_2011", containmentByRef, exists, nullptr, nullptr, nullptr},
      {"bundle", "take1", "as02_2011", containmentByRef, writer, "take1/take1.mxf", "take1", "as02_2011"},
      {"bundle named .mxf", "take1.mxf", "as02_2011", containmentByRef, writer, "take1.mxf/take1.mxf", "take1.mxf",
       "as02_2011"},
      {"bundle below a missing folder", "missing/take1", "as02_2011", containmentByRef, noDirectory, nullptr, nullptr,
       nullptr},
      // The request fails on the containment rule: the default style.
      {"as02_2011 embedded", "take1.mxf", "as02_2011", containmentEmbedded, writer, "take1.mxf", nullptr, "generic"},
      {"as02_2011 embedded, no suffix", "take1", "as02_2011", containmentEmbedded, noNote, nullptr, nullptr, nullptr},
      {"d10", "d10.mxf", "d10", containmentEmbedded, writer, "d10.mxf", nullptr, "evtr"},
      {"unknown style", "odd.mxf", "bogus", containmentEmbedded, writer, "odd.mxf", nullptr, "generic"},
      {"explicit generic", "gen.mxf", "generic", containmentEmbedded, writer, "gen.mxf", nullptr, "generic"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each row lets several rows use the same name. For example, take1.mxf is a
    // directory in one row and a plain file in another.
    vxtest::TempDir dir;
    // This file and olddir are the targets of the two exists rows, and are checked again after
    // every row to show that no open disturbed them.
    std::string const old = dir.file("old.mxf", "keep me");
    ASSERT_EQ(::mkdir((dir / "olddir").c_str(), 0755), 0);
    std::string const path = dir / c.path;
    // A note the open must leave alone unless it sets its own.
    OpResult result(OpResult::DebugType, 99, mxfOpSubsystem, "marker");
    // The noNote branch compares this address, not the text, to see that the open did not touch
    // the result.
    OpResult::Note const* marker = result.getNote();
    MediaObj* obj = MxfMediaObj::openFileWriter(path.c_str(), result, c.containment, fileTypeMxf, true,
                                                BasicIOTypes::lgStripe, c.style);
    switch (c.outcome) {
    case writer: {
      // A fatal check, since the lines below dereference obj.
      ASSERT_NE(obj, nullptr);
      EXPECT_TRUE(result.success());
      // Success is expected to clear the marker too, so a caller does not find an older note
      // beside a good writer.
      EXPECT_EQ(result.getNote(), nullptr);
      auto* mxf = static_cast<MxfMediaObj*>(obj);
      EXPECT_TRUE(isFile(dir / c.file));
      EXPECT_STREQ(obj->getStyle(), c.styleName);
      EXPECT_EQ(obj->getMediaCount(), 1u);
      // The qualified call bypasses the override and gives the written file. For the row "bundle"
      // that is take1/take1.mxf, while the virtual getPath further down gives take1.
      EXPECT_EQ(std::string(obj->MediaObj::getPath(nullptr)), dir / c.file);
      EXPECT_EQ(mxf->isBundle(), c.bundleDir != nullptr);
      if (c.bundleDir) {
        std::string const bundle = dir / c.bundleDir;
        EXPECT_TRUE(isDir(bundle));
        // The movie is named by its directory, and cached by it.
        EXPECT_EQ(std::string(obj->getPath(nullptr)), bundle);
        EXPECT_EQ(std::string(mxf->getBundlePath().getPath(true)), bundle);
        EXPECT_EQ(obj->getPathId(), FsFileIO::getInfo(bundle.c_str()).id);
        // A new bundle starts with a manifest marked as changed and already carrying the
        // directory's name, while its shim starts unchanged. A plain file leaves the manifest
        // unchanged as well.
        EXPECT_TRUE(mxf->getManifest().isDirty());
        EXPECT_EQ(mxf->getManifest().getBundleName(), std::string(c.bundleDir));
        EXPECT_FALSE(mxf->getShim().isDirty());
      } else {
        EXPECT_EQ(std::string(obj->getPath(nullptr)), dir / c.file);
        EXPECT_EQ(obj->getPathId(), OsPathId(0));
        EXPECT_FALSE(mxf->getManifest().isDirty());
      }
      break;
    }
    // Nothing in the result tells the caller of this refusal; null is the only sign. The path must
    // not exist afterwards, which holds as a check because these rows name nothing that the setup
    // creates.
    case noNote:
      EXPECT_EQ(obj, nullptr);
      EXPECT_EQ(result.getNote(), marker);
      EXPECT_FALSE(FsFileIO::exists(path.c_str()));
      break;
    case exists:
      EXPECT_EQ(obj, nullptr);
      // An existing target is reported as a warning with a code but no text, unlike the directory
      // failure below, which is an error with a message.
      EXPECT_EQ(result.getType(), OpResult::WarningType);
      EXPECT_EQ(result.getCode(), MediaCoreOpSubsystem::fileExists);
      EXPECT_EQ(result.getSubsystem(), mxfOpSubsystem.getSubsystemId());
      EXPECT_EQ(messageOf(result), "");
      break;
    case noDirectory:
      EXPECT_EQ(obj, nullptr);
      EXPECT_EQ(result.getType(), OpResult::ErrorType);
      EXPECT_EQ(result.getCode(), MediaCoreOpSubsystem::unknownError);
      // The message names the bundle path that was asked for, ending in missing/take1, and not the
      // parent folder that is absent.
      EXPECT_EQ(messageOf(result), "Cannot create directory " + path);
      EXPECT_FALSE(FsFileIO::exists(path.c_str()));
      break;
    }
    result.discard();
    // Whatever was there before stays as it was.
    EXPECT_EQ(vxtest::readFile(old), "keep me");
    EXPECT_TRUE(isDir(dir / "olddir"));
    // This is the file a bundle named olddir would hold, by the pattern of take1/take1.mxf. Its
    // absence shows that the refusal came before anything was written into the directory.
    EXPECT_FALSE(FsFileIO::exists((dir / "olddir/olddir.mxf").c_str()));
    // Runs while dir is still in scope, so the writer is released before the folder object is
    // destroyed.
    dispose(obj);
  }
}

// Pins the differences between the two kinds of new writer. Both start modified, assembled,
// writable and without a root, but only the file writer is recording and counts as a new clip.
TEST(MxfWriterOpen, NewWritersStartState) {
  vxtest::TempDir dir;
  std::string const path = dir / "new.mxf";
  OpResult result;
  MediaObj* obj = MxfMediaObj::openFileWriter(path.c_str(), result, containmentEmbedded, fileTypeMxf, true,
                                              BasicIOTypes::lgStripe, nullptr);
  ASSERT_NE(obj, nullptr);
  auto* file = static_cast<MxfMediaObj*>(obj);
  EXPECT_EQ(file->getRoot(), nullptr);
  EXPECT_TRUE(file->isModified());
  EXPECT_TRUE(file->isAssembled());
  EXPECT_TRUE(file->isNewClip());
  EXPECT_TRUE(obj->isRecording());
  EXPECT_TRUE(obj->getDesc().writable);
  EXPECT_EQ(obj->getDesc().fileType, fileTypeMxf);
  EXPECT_EQ(obj->getDesc().timeScale, 1000u);
  EXPECT_EQ(file->getIntendedContainment(), containmentEmbedded);
  EXPECT_FALSE(file->isBundle());
  EXPECT_FALSE(file->isStyleRequested());
  EXPECT_TRUE(file->getWriteHeaderEnabled());
  // Compared with the file system's own time for the file rather than with the clock, so the check
  // needs no tolerance.
  EXPECT_EQ(static_cast<MxfMediaMovieDesc&>(obj->getDesc()).creationTime, FsFileIO::getCreateTime(path.c_str()));
  // The two releases in dispose rely on this count.
  EXPECT_EQ(obj->getReferenceCount(), 2);
  dispose(obj);

  // The memory writer: no file, nothing to fail, never recording.
  OpResult untouched(OpResult::DebugType, 99, mxfOpSubsystem, "marker");
  OpResult::Note const* marker = untouched.getNote();
  MediaObj* mem = MxfMediaObj::openMemWriter(fileTypeMxf, untouched);
  ASSERT_NE(mem, nullptr);
  // Unlike a successful file open, which clears the note, opening in memory leaves the caller's
  // result as it was.
  EXPECT_EQ(untouched.getNote(), marker);
  untouched.discard();
  auto* memory = static_cast<MxfMediaObj*>(mem);
  EXPECT_EQ(mem->getMediaCount(), 0u);
  EXPECT_EQ(memory->getRoot(), nullptr);
  EXPECT_TRUE(memory->isModified());
  EXPECT_TRUE(memory->isAssembled());
  EXPECT_FALSE(memory->isNewClip());
  EXPECT_FALSE(mem->isRecording());
  EXPECT_TRUE(mem->getDesc().writable);
  // No containment is passed to openMemWriter, so the value stays at zero instead of naming one.
  EXPECT_EQ(memory->getIntendedContainment(), MediaContainment(0));
  EXPECT_STREQ(mem->getStyle(), "generic");
  EXPECT_EQ(mem->getReferenceCount(), 2);
  dispose(mem);
}

// Essence kept elsewhere leaves a small wrapper; embedded essence takes
// the caller's advice.
TEST(MxfWriterOpen, SizeAdviceFollowsTheContainment) {
  // Both rows give lgStripe, so a different answer can come only from the containment and style:
  // by reference it turns into smStripe, embedded it stays.
  struct Case {
    MediaContainment containment;
    char const* style;
    BasicIOTypes::SizeAdvice given, expected;
  } const cases[] = {
      {containmentByRef, "as02_2009", BasicIOTypes::lgStripe, BasicIOTypes::smStripe},
      {containmentEmbedded, nullptr, BasicIOTypes::lgStripe, BasicIOTypes::lgStripe},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.containment));
    vxtest::TempDir dir;
    OpResult result;
    MediaObj* obj = MxfMediaObj::openFileWriter((dir / "a.mxf").c_str(), result, c.containment, fileTypeMxf, true,
                                                c.given, c.style);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->getMediaFileList().getSizeAdvice(0), c.expected);
    dispose(obj);
  }
}

TEST(MxfWriterOpen, KlvDebugUniquePartitionsReachNewWriters) {
  // The shift binds before the or, so this adds 8192 to the current value and keeps the other
  // debug bits. It must be in place before the writers are opened.
  vxtest::DebugValue unique(klvDebug, klvDebug.get() | 1u << 13);
  vxtest::TempDir dir;
  OpResult result;
  MediaObj* obj = MxfMediaObj::openFileWriter((dir / "u.mxf").c_str(), result, containmentEmbedded, fileTypeMxf,
                                              true, BasicIOTypes::lgStripe, nullptr);
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(static_cast<MxfMediaObj*>(obj)->getUniquePartitionUse());
  dispose(obj);
  MediaObj* mem = MxfMediaObj::openMemWriter(fileTypeMxf, result);
  ASSERT_NE(mem, nullptr);
  EXPECT_TRUE(static_cast<MxfMediaObj*>(mem)->getUniquePartitionUse());
  dispose(mem);
}

TEST(MxfWriterOpen, DefaultStyleOfNewWriters) {
  constexpr unsigned kRdd9Bit = 1u << 6;  // mxfDefaultStyle "rdd9"
  // With another default set, asking for "generic" gives that default, just as no style, an empty
  // one or an unknown name does. Only a style with a meaning of its own, here d10, gets past it.
  struct Case {
    char const* what;
    char const* style;
    char const* expected;
  } const cases[] = {
      {"no style", nullptr, "rdd9"},
      {"empty style", "", "rdd9"},
      {"explicit generic", "generic", "rdd9"},
      {"unknown name", "bogus", "rdd9"},
      {"a style of its own", "d10", "evtr"},
  };
  vxtest::DebugValue rdd9(mxfDefaultStyle, kRdd9Bit, vxtest::DebugValue::throughHook);
  // Makes sure the bit has reached the watcher. Otherwise every row below would fail and point at
  // the opener instead of the setup.
  ASSERT_EQ(mxfDebugWatcher.getStyle(), mxfStyleRdd9);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row opens the same name, s.mxf, and an existing file would be refused, so the folder
    // must be new each time.
    vxtest::TempDir dir;
    OpResult result;
    MediaObj* obj = MxfMediaObj::openFileWriter((dir / "s.mxf").c_str(), result, containmentEmbedded, fileTypeMxf,
                                                true, BasicIOTypes::lgStripe, c.style);
    ASSERT_NE(obj, nullptr);
    EXPECT_STREQ(obj->getStyle(), c.expected);
    dispose(obj);
  }
  OpResult result;
  // openMemWriter takes no style argument, so the default is the only source of its style.
  MediaObj* mem = MxfMediaObj::openMemWriter(fileTypeMxf, result);
  ASSERT_NE(mem, nullptr);
  EXPECT_STREQ(mem->getStyle(), "rdd9");
  dispose(mem);
}

}  // namespace mxfwriteropen_test
