// Opening MXF writers: the creator of a new MXF file (or of an AS-02 2011
// bundle directory with the MXF file inside it) and the creator of a writer
// without a file, with the two writer constructors of the media object.
//
// A writer starts without a node tree, marked modified; its style is fixed
// here, from the name the caller gave or else from the default style of new
// writers, and the caller may still request one until its first track.
#include <strings.h>

#include <cerrno>

#include <cstring>

#include "fileio/basicfileio.h"
#include "bufferio/fsdirectoryio.h"
#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/genericid.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/media/mxfsysstream.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/klv/smptetypes.h"
#include "userdata/userdataset.h"

namespace mxfwriteropen_detail {

// The klvDebug bit that keeps partitions to one use each; writers also
// show the file in node paths under it.
constexpr unsigned kUniquePartitionUse = 13;

// The creator text of a new bundle's manifest.
constexpr char kCreator[] = "Vexmar Media Subsystem";

OpResult note(OpResult::Type type, int code, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxfwriteropen", "MxfMediaObj::openFileWriter", line),
                  text);
}

bool hasMxfSuffix(PathParser const& path) { return strcasecmp(path.getSuffix(), "mxf") == 0; }

// The file inside a bundle directory: named after the directory, with
// ".mxf" added unless the directory's name already ends in it (take1 holds
// take1/take1.mxf, take1.mxf holds take1.mxf/take1.mxf).
std::string bundleFilePath(char const* dir) {
  PathParser bundle(dir);
  PathParser inner = bundle + bundle.tail(1);
  if (!hasMxfSuffix(bundle)) inner.addSuffix(".mxf");
  return inner.getPath(true);
}

}  // namespace mxfwriteropen_detail

MediaObj* MxfMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                      MediaFileType, bool create, BasicIOTypes::SizeAdvice sizeAdvice,
                                      char const* style) {
  using mxfwriteropen_detail::note;
  if (!path || !*path) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, __LINE__, "no path");
    return nullptr;
  }
  AutoRefPtr<BasicFileIO> file(new FsFileIO("MxfMediaObj", path, BasicIOTypes::rw));
  file->setMode(create ? BasicIOTypes::cr : BasicIOTypes::rw);
  if (containment == containmentByRef)
    file->advise(BasicIOTypes::smStripe);
  else if (containment == containmentEmbedded)
    file->advise(sizeAdvice);
  if (file->exists()) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::fileExists, __LINE__);
    return nullptr;
  }
  bool const bundle = style && std::strcmp(style, "as02_2011") == 0 && containment == containmentByRef;
  if (bundle) {
    if (!FsDirectoryIO::mkdir(path)) {
      FormatStr text("Cannot create directory %s", PathParser::masked(path).get());
      result = note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, __LINE__, text.get());
      return nullptr;
    }
    file->setPath(mxfwriteropen_detail::bundleFilePath(path).c_str());
  } else if (!mxfwriteropen_detail::hasMxfSuffix(PathParser(path))) {
    // Not a file for this writer: no note, the framework tries no further.
    return nullptr;
  }
  if (!file->open()) {
    // The system's reason (a read-only file system, a missing folder, no
    // permission) is the answer's.
    int const cause = errno;
    FormatStr text("%s cannot be created: %s", PathParser::masked(path).get(),
                   cause != 0 ? strerror(cause) : "the file system refused it");
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, __LINE__, text.get());
    return nullptr;
  }
  result = OpResult();
  OsPathId directoryId(0);
  if (bundle) directoryId = file->getInfo().dirId;
  return new MxfMediaObj(file, OpenAsWriter(), containment, directoryId, style);
}

MediaObj* MxfMediaObj::openMemWriter(MediaFileType, OpResult&) { return new MxfMediaObj(OpenAsWriter()); }

MxfMediaObj::MxfMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter, MediaContainment containment,
                         OsPathId directoryId, char const* style)
    : MxfLookupMovie(file.get() ? file->getVersion() : 0, cacheRef),
      desc_(*this, fileTypeMxf, 1000, true),
      style_(mxfStyleGeneric),
      intendedContainment_(containment),
      newClip_(true),
      lastFlushLength_(-1),
      modified_(true),
      assembled_(true),
      uniquePartitionUse_(klvDebug.on(mxfwriteropen_detail::kUniquePartitionUse)),
      showFileInPath_(klvDebug.on(mxfwriteropen_detail::kUniquePartitionUse)),
      writeHeaderEnabled_(true),
      io_(file, MediaAgent()),
      encodeVbeByteCount_(mxfDebug.on(mxfDbgVbeByteCountEncode)),
      encodeExtStartOffset_(mxfDebug.on(mxfDbgExternalStartOffsetEncode)),
      bundle_(directoryId != 0) {
  // A refused request (unknown name, another containment) leaves "generic",
  // which the default style then replaces; the open goes on either way.
  if (style && *style) requestStyle(style, true);
  if (style_ == mxfStyleGeneric) setStyle(mxfDebugWatcher.getStyle());
  setRecording(true);
  if (file.get()) {
    desc_.creationTime = file->getCreateTime();
    desc_.modificationTime = file->getModTime();
  }
  if (style_ == mxfStyleAs02_2011 && file.get()) {
    bundlePath_ = PathParser(file->getPath());
    bundlePath_--;
    PathParser name = bundlePath_.tail(1);
    manifest_.init(name.getPath(false), GenericUuid(GenericUuid::Alloc), mxfwriteropen_detail::kCreator,
                   Clock::getGmtCal(desc_.creationTime));
    // The cache of open objects finds a bundle by its directory.
    setCacheId(directoryId);
  }
  if (file.get()) allocMediaId(file);
}

MxfMediaObj::MxfMediaObj(OpenAsWriter)
    : MxfLookupMovie(0, cacheRef),
      desc_(*this, fileTypeMxf, 1000, true),
      style_(mxfStyleGeneric),
      lastFlushLength_(0),
      modified_(true),
      assembled_(true),
      uniquePartitionUse_(klvDebug.on(mxfwriteropen_detail::kUniquePartitionUse)),
      showFileInPath_(klvDebug.on(mxfwriteropen_detail::kUniquePartitionUse)),
      writeHeaderEnabled_(true),
      io_(static_cast<char const*>(nullptr)),
      encodeVbeByteCount_(mxfDebug.on(mxfDbgVbeByteCountEncode)),
      encodeExtStartOffset_(mxfDebug.on(mxfDbgExternalStartOffsetEncode)) {
  setStyle(mxfDebugWatcher.getStyle());
}
