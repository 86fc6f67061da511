// Opening QuickTime movies: the reader's refusals, the file writer, the
// media cache of played files, the file types a movie may reference and
// the object's small accessors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "media/mediacoreerror.h"
#include "media/mediafilelist.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtmedia/qtassembly_testutil.h"
#include "qtmediaobj_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtmediaopen_test_detail {

using namespace qtmediaobjtest;

QuicktimeMediaObj* newWriter(std::string const& path, MediaContainment containment, OpResult& result) {
  return static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
      path.c_str(), result, containment, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
}

bool isQt(OpResult const& r) { return OpSubsystemDecl::belongsTo(r.getSubsystem(), "QT"); }

}  // namespace qtmediaopen_test_detail


// Whatever is not a QuickTime movie is refused with a warning, so that the
// framework tries the next reader; a movie the object cannot assemble is
// released with the reason logged.
TEST(QtMediaOpen, ReaderRefusals) {
  using namespace qtmediaopen_test_detail;
  vxtest::TempDir dir;
  std::string const folder = dir.path() + "/sub";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
  // A movie whose only track is a text track has nothing to assemble.
  std::string const movie = dir.file(
      "texttrack.mov", qttest::atom("moov", qttest::atom("trak", qttest::atom("mdia", qttest::atom(
                                                                             "hdlr", std::string(4, '\0') + "mhlrtext" +
                                                                                         std::string(14, '\0'))))));
  struct Row {
    char const* what;
    std::string path;
    unsigned code;
    char const* logged;   // null: nothing logged
  } const rows[] = {
      {"a folder", folder, MediaCoreOpSubsystem::unknownError, nullptr},
      {"an empty file", dir.file("empty.mov", ""), MediaCoreOpSubsystem::unknownError, nullptr},
      {"bytes that form no atom", dir.file("text.mov", "no atoms here"), MediaCoreOpSubsystem::unknownError, nullptr},
      {"atoms without a movie", dir.file("frames.mov", qttest::atom("icpf", std::string(24, 'x')) + qttest::atom("icpf", "")),
       MediaCoreOpSubsystem::internalError, nullptr},
      {"a movie that does not assemble", movie, MediaCoreOpSubsystem::internalError,
       ": can't assemble movie from atoms"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::LogCapture log;
    AutoRefPtr<BasicFileIO> file(new FsFileIO("test", r.path.c_str(), BasicIOTypes::ro));
    OpResult result;
    EXPECT_EQ(nullptr, QuicktimeMediaObj::openReader(file, result));
    ASSERT_FALSE(result.success());
    EXPECT_EQ(OpResult::WarningType, result.getType());
    EXPECT_EQ(r.code, static_cast<unsigned>(result.getCode()));
    EXPECT_TRUE(isQt(result));
    result.discard();
    if (r.logged) {
      EXPECT_EQ(1u, log.count(r.path + r.logged)) << log.text();
    } else {
      EXPECT_EQ("", log.text());
    }
    // The caller's reference is the only one left.
    EXPECT_EQ(1, file->getRefCount());
    // A folder is refused before anything is read from it.
    if (r.path == folder) {
      EXPECT_EQ(0u, file->getIoOpSummary().user.reads);
      EXPECT_EQ(0u, file->getIoOpSummary().os.reads);
    }
  }
}

// A movie header without a time scale is read at 600, the scale the
// tracks are cut at, and says so once: the movie keeps its length instead
// of reading as empty.
TEST(QtMediaOpen, MovieTimeScaleZeroIsReadAs600) {
  using namespace qtmediaopen_test_detail;
  qtassemblytest::Trak t;
  t.descs = qtassemblytest::videoDesc("dvcp", 720, 576);
  t.fixedSize = 144000;
  t.edits = {{480, 0}};   // 20 frames at 25 Hz
  for (unsigned const scale : {600u, 0u}) {
    SCOPED_TRACE(scale);
    vxtest::TempDir dir;
    std::string const path = dir.file("scale.mov", qtassemblytest::movieBytes({t}, scale, 480));
    vxtest::LogCapture log;
    qtassemblytest::ReaderHandle obj = qtassemblytest::openedReader(path);
    ASSERT_TRUE(obj);
    EXPECT_EQ(600u, obj->getDesc().timeScale);
    EXPECT_EQ(480u, obj->getDesc().getLength());
    ASSERT_EQ(1u, obj->getNumTracks());
    EXPECT_EQ(480u, obj->getTrack(0)->getLength());
    EXPECT_EQ(20u, obj->getTrack(0)->getFrameLength());
    EXPECT_EQ(scale ? 0u : 1u, log.count(path + ": movie time scale is 0; taken as 600\n")) << log.text();
    EXPECT_EQ(scale ? 0u : 1u, log.count("movie time scale is 0")) << log.text();
  }
}

// A writer makes a new file only, advised by its containment.
TEST(QtMediaOpen, FileWriter) {
  using namespace qtmediaopen_test_detail;
  struct Row {
    char const* what;
    MediaContainment containment;
    BasicIOTypes::SizeAdvice advice;
  } const rows[] = {
      {"by reference: small", containmentByRef, BasicIOTypes::smStripe},
      {"embedded: large", containmentEmbedded, BasicIOTypes::lgStripe},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::TempDir dir;
    std::string const path = dir.path() + "/new.mov";
    OpResult result;
    QuicktimeMediaObj* obj = newWriter(path, r.containment, result);
    ASSERT_NE(nullptr, obj);
    EXPECT_TRUE(result.success());
    EXPECT_TRUE(FsFileIO::exists(path.c_str()));
    EXPECT_TRUE(obj->isWriter());
    EXPECT_TRUE(obj->getDesc().writable);
    EXPECT_EQ(r.advice, obj->getMediaFileList().getSizeAdvice(0));
    dispose(obj);
  }

  // An existing file is refused and left as it was.
  vxtest::TempDir dir;
  std::string const existing = dir.file("there.mov", "precious bytes");
  OpResult result;
  EXPECT_EQ(nullptr, newWriter(existing, containmentEmbedded, result));
  ASSERT_FALSE(result.success());
  EXPECT_EQ(MediaCoreOpSubsystem::fileExists, result.getCode());
  EXPECT_EQ(OpResult::WarningType, result.getType());
  EXPECT_TRUE(isQt(result));
  result.discard();
  EXPECT_EQ("precious bytes", vxtest::readFile(existing));

  // A file that cannot be made: the refusal says why.
  EXPECT_EQ(nullptr, newWriter(dir.path() + "/missing/dir/x.mov", containmentEmbedded, result));
  EXPECT_EQ(MediaCoreOpSubsystem::fileNotWritable, result.getCode());
  EXPECT_EQ(vxtest::textOf(result), dir.path() + "/missing/dir/x.mov: the file cannot be created: the folder " +
                                        dir.path() + "/missing/dir does not exist");
  result.discard();
}

TEST(QtMediaOpen, AllowedFileTypesByDataType) {
  using namespace qtmediaopen_test_detail;
  struct Row {
    MediaDataType type;
    std::vector<MediaFileType> types;
  } const rows[] = {
      {dataTypeUnknown,
       {fileTypeM2v, fileTypeHdcam, fileType601, fileTypeDnxhd, fileTypeVbi, fileType436, fileTypeWav, fileTypeAiff,
        fileTypeAc3, fileTypeData, fileTypeDv, fileTypeProres}},
      {dataTypeVideo,
       {fileTypeM2v, fileTypeHdcam, fileType601, fileTypeDnxhd, fileTypeData, fileTypeDv, fileTypeVbi, fileType436,
        fileTypeAvc, fileTypeProres}},
      {dataTypeAudio, {fileTypeWav, fileTypeAiff, fileTypeAc3, fileTypeDv, fileTypeAac}},
      {static_cast<MediaDataType>(7), {fileTypeWav, fileTypeAiff, fileTypeAc3, fileTypeDv, fileTypeAac}},
  };
  OpResult r;
  MediaObj* obj = QuicktimeMediaObj::openMemWriter(fileTypeMov, r);
  for (Row const& row : rows) {
    SCOPED_TRACE(row.type);
    std::vector<MediaFileType> types{fileTypeMxf};   // replaced, not appended to
    obj->getAllowedFileTypes(row.type, types);
    EXPECT_EQ(row.types, types);
  }
  dispose(obj);
}

// A played file gets the blocks that the first clips' bit rates fill in
// the media cache duration, at least one per stream plus one; writes,
// references, the null agent and a large enough cache are left alone.
TEST(QtMediaOpen, MediaCacheOfPlayedFiles) {
  using namespace qtmediaopen_test_detail;
  enum Agent { client, nullAgent };
  struct Row {
    char const* what;
    std::vector<unsigned> bitrates;   // one track with one clip each
    MediaContainment clips;
    Agent agent;
    bool forWrite;
    unsigned presetBlocks;            // 0: the file's default
    unsigned wanted;                  // the object's computed count (0: none)
    int blocksAfter;                  // -1: unchanged
  } const rows[] = {
      {"two streams over 1 MiB blocks", {50000000, 1536000}, containmentEmbedded, client, false, 0, 8, 8},
      {"at least the streams", {8000, 0, 0}, containmentEmbedded, client, false, 0, 7, 7},
      {"a file with enough blocks", {50000000, 1536000}, containmentEmbedded, client, false, 9, 8, -1},
      {"media by reference", {50000000, 1536000}, containmentByRef, client, false, 0, 0, -1},
      {"the null agent", {50000000, 1536000}, containmentEmbedded, nullAgent, false, 0, 0, -1},
      {"for writing", {50000000, 1536000}, containmentEmbedded, client, true, 0, 0, -1},
  };
  int const token = 0;
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::DebugValue frag(*DebuggerOn::find("bufferIoLsFragSz"), 131072);
    vxtest::DebugValue bits = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::mediaCache);
    vxtest::TempDir dir;
    OpResult result;
    QuicktimeMediaObj* obj = newWriter(dir.path() + "/played.mov", containmentEmbedded, result);
    ASSERT_NE(nullptr, obj);
    obj->setNumTracks(static_cast<unsigned>(r.bitrates.size()));
    for (unsigned i = 0; i < r.bitrates.size(); ++i) {
      QtMediaTrackDesc* track = obj->getNativeTrack(i);
      track->createEmptyClips(1);
      track->getQtClip(0)->setBitrate(r.bitrates[i]);
      track->getQtClip(0)->setContainer(r.clips);
    }
    MediaAgent const agent = r.agent == client ? MediaAgent(NullMediaAgent(&token)) : MediaAgent();
    AutoRefPtr<BasicFileIO> before = obj->MediaObj::getFp(result, obj->getMediaId(0), r.forWrite, agent);
    ASSERT_NE(nullptr, before.get());
    if (!before->isOpen()) before->open();
    if (r.presetBlocks) before->setCacheBlockCount(r.presetBlocks);
    unsigned const blocksBefore = before->getCacheBlockCount();
    if (!r.forWrite) {
      ASSERT_EQ(1048576u, before->getCacheBlockSize());
    }

    vxtest::LogCapture log;
    AutoRefPtr<BasicFileIO> file = obj->getFp(result, obj->getMediaId(0), r.forWrite, agent);
    EXPECT_TRUE(result.success());
    ASSERT_EQ(before.get(), file.get());
    EXPECT_EQ(r.wanted, obj->getMediaCacheBlocks());
    if (r.blocksAfter < 0) {
      EXPECT_EQ(blocksBefore, file->getCacheBlockCount());
      EXPECT_EQ(0u, log.count("change media cache")) << log.text();
    } else {
      EXPECT_EQ(static_cast<unsigned>(r.blocksAfter), file->getCacheBlockCount());
      std::string const line = "played.mov: change media cache from " + std::to_string(blocksBefore) + " to " +
                               std::to_string(r.blocksAfter) + " blocks (1.000s @ ";
      EXPECT_EQ(1u, log.count(line)) << log.text();
    }
    file = AutoRefPtr<BasicFileIO>();
    before = AutoRefPtr<BasicFileIO>();
    dispose(obj);
  }
}

TEST(QtMediaOpen, SampleRateOnlyRisesForVideoBeforeTheTree) {
  using namespace qtmediaopen_test_detail;
  struct Row {
    char const* what;
    MediaDataType type;
    unsigned rate;
    bool tree;
    unsigned timeScale;
  } const rows[] = {
      {"a higher video rate", dataTypeVideo, 2997, false, 2997},
      {"a lower video rate", dataTypeVideo, 25, false, 600},
      {"audio", dataTypeAudio, 48000, false, 600},
      {"once the tree exists", dataTypeVideo, 2997, true, 600},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    OpResult result;
    auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, result));
    if (r.tree) obj->adoptTree(qttest::readBytes(qttest::atom("free", "")).release());
    MediaClipParam param;
    param.dataType = r.type;
    param.sampleRate = r.rate;
    obj->setSampleRate(param);
    EXPECT_EQ(r.timeScale, obj->getDesc().timeScale);
    dispose(obj);
  }
}

// A movie made read-only forgets the changes it had not written: neither
// a header update nor its close writes a byte, where the same movie left
// writable writes its header.
TEST(QtMediaOpen, ReadOnlyObjectsWriteNoHeader) {
  using namespace qtmediaopen_test_detail;
  for (bool const readOnly : {false, true}) {
    SCOPED_TRACE(readOnly ? "read-only" : "writable");
    NewFileMovie m("ro.mov");
    ASSERT_NE(nullptr, m.obj);
    m.obj->beginMorph();
    OpResult made;
    QtMediaTrackDesc* track = newTrack(*m.obj, dataTypeVideo, videoRate25, 720, 576, made);
    ASSERT_NE(nullptr, track) << vxtest::textOf(made);
    addDvClip(*m.obj, *track);
    m.obj->endMorph();
    EXPECT_TRUE(m.obj->markModified());
    ASSERT_TRUE(m.obj->isModified());
    if (readOnly) m.obj->setReadOnly();
    EXPECT_EQ(!readOnly, m.obj->isModified());
    EXPECT_EQ(!readOnly, m.obj->getDesc().writable);
    m.update().discard();
    m.close();
    std::string const bytes = vxtest::readFile(m.path);
    if (readOnly) {
      // Only the empty movie the new file got when it was made: no header
      // of its tracks.
      EXPECT_EQ(std::string::npos, bytes.find("trak"));
    } else {
      EXPECT_NE(std::string::npos, bytes.find("moov"));
    }
  }
}

// Clearing starts at the atom given: earlier siblings keep their flag.
TEST(QtMediaOpen, ClearDirtyCoversFollowingSiblingsAndDescendants) {
  using namespace qtmediaopen_test_detail;
  std::unique_ptr<QtAtomRoot> root = qttest::readBytes(qttest::atom("free", "") + qttest::atom("skip", ""));
  ASSERT_TRUE(root);
  BaseQtAtom const* first = root->getChild();
  ASSERT_NE(nullptr, first);
  BaseQtAtom const* moov = new QtAtomMoov(root.get(), qtFourCC("moov"));
  first->write();
  ASSERT_TRUE(first->isDirty());
  ASSERT_TRUE(moov->isDirty());
  QuicktimeMediaObj::clearDirty(first->getSibling());
  EXPECT_TRUE(first->isDirty());
  EXPECT_FALSE(moov->isDirty());
  QuicktimeMediaObj::clearDirty(root.get());
  EXPECT_FALSE(root->checkForDirty());
}

TEST(QtMediaOpen, BadParseNamesTheFileAndTheReason) {
  vxtest::TempDir dir;
  std::string const path = dir.file("x.mov", "");
  AutoRefPtr<BasicFileIO> file(new FsFileIO("test", path.c_str(), BasicIOTypes::ro));
  vxtest::LogCapture log;
  EXPECT_EQ(nullptr, QuicktimeMediaObj::badParse(file.get(), "no movie atom"));
  EXPECT_EQ(1u, log.count(path + ": no movie atom.\n")) << log.text();
}
