// Opening MXF files for reading: the opener the media framework tries for
// a file or a bundle directory, and the reader constructor of the object,
// which takes the parsed node tree over, has the tracks assembled, follows
// a file that another writer is still recording, and can repair the footer
// offsets of a finished file.
#include <cstring>

#include "fileio/basicfileio.h"
#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/tree/mxfio.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfsysstream.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"

#include "mxf/klv/smptetypes.h"
#include "mxf/gc/mxfrecords.h"

namespace mxfopen_detail {

// The klvDebug bit that keeps partitions to one use each; readers show the
// file in node paths under it.
constexpr unsigned kUniquePartitionUse = 13;

// The clip properties a reader understands.
constexpr char kSupportedClipProperties[] = "d10,generic,opZeroTypeA,as02";

OpResult warning(int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::WarningType, code, mxfOpSubsystem, OpCodeLocation("mxfopen", where, line), text);
}

char const* textOf(char const* path) { return path ? path : "(nil)"; }

// A bundle directory holds the MXF file named after it: clips/take1 holds
// clips/take1/take1.mxf (or .MXF). A 12-character suffix ending in "_RFD"
// and a suffix "mxf" (any case) are not part of that name. Points the file
// object at the inner file; false when the caller is to return null.
bool pointAtBundleFile(BasicFileIO& file, OpResult& result) {
  PathParser dir(file.getPath());
  PathParser inner = dir + dir.tail(1);
  std::string suffix = inner.getSuffix();
  if (suffix.size() == 12 && suffix.compare(8, 4, "_RFD") == 0) inner.removeSuffix();
  if (strcasecmp(inner.getSuffix(), "mxf") == 0) inner.removeSuffix();
  PathParser candidate = inner;
  candidate.addSuffix(".mxf");
  if (!FsFileIO::exists(candidate.getPath(true))) {
    candidate = inner;
    candidate.addSuffix(".MXF");
    if (!FsFileIO::exists(candidate.getPath(true))) {
      // Goes to the note hooks only: the caller's result stays a success.
      OpResult note = warning(MediaCoreOpSubsystem::operationUnsupported, "MxfMediaObj::openReader", __LINE__,
                              FormatStr("cannot open %s, it is a directory\n", dir.getPath(true)).get());
      return false;
    }
  }
  file.setPath(candidate.getPath(true));
  if (!file.exists()) {
    result = warning(MediaCoreOpSubsystem::fileNotReadable, "MxfMediaObj::openReader", __LINE__);
    return false;
  }
  return true;
}

}  // namespace mxfopen_detail

MediaObj* MxfMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  using namespace mxfopen_detail;
  if (!file.get()) {
    result = warning(MediaCoreOpSubsystem::internalError, "MxfMediaObj::openReader", __LINE__, "no file");
    return nullptr;
  }
  bool viaDir = file->getType() == BasicIOTypes::directoryType;
  if (viaDir && !pointAtBundleFile(*file, result)) return nullptr;
  file->advise(BasicIOTypes::noCacheFill);
  unsigned long long version = file->getVersion();
  file->seek(0, BasicIOTypes::atPoint);
  // The parse has a driver of its own; the object makes its own.
  MxfIo io(file, MediaAgent());
  file->open();
  if (unsigned blocks = file->getCacheBlockCount()) file->setCacheBlockCount(blocks + 2);
  AutoPtr<MxfRootNode> tree(io.readTree(false));
  if (!tree.get() || !tree->getChild()) {
    long long const size = file->size();
    FormatStr why(size <= 0 ? "%s is empty (0 bytes): it holds no MXF partition"
                            : "%s holds no MXF partition that can be read",
                  textOf(file->getPath()));
    result = warning(MediaCoreOpSubsystem::unknownError, "MxfMediaObj::openReader", __LINE__, why.get());
    return nullptr;
  }
  // What a refusal of the assembly names: the header metadata it lacks.
  MxfPartPackNode* smd = tree->getSmdPartition();
  bool metadata = smd != nullptr;
  for (MxfNode* c = tree->getChild(); c && !metadata; c = c->getSibling())
    metadata = c->isPartition() && c->getChild(MxfTypes::PrimerPack) != nullptr;
  char const* lacks = !metadata                        ? "it holds no header metadata"
                      : !smd || !smd->getMaterialPkg() ? "its header metadata has no material package"
                                                       : "its material package describes no movie this reader can read";
  MxfMediaObj* obj = new MxfMediaObj(file, tree.forget(), version, OpenAsReader(), viaDir);
  if (!obj->isAssembled()) {
    FormatStr why("%s cannot be read as a movie: %s", textOf(file->getPath()), lacks);
    result = warning(MediaCoreOpSubsystem::mediaParserError, "MxfMediaObj::openReader", __LINE__, why.get());
    // Both references go: the caller's and the one meant for the cache.
    obj->release();
    obj->release();
    return nullptr;
  }
  obj->setWrapperCacheBlocks(*file, false);
  return obj;
}

MxfMediaObj::MxfMediaObj(AutoRefPtr<BasicFileIO> file, MxfRootNode* tree, unsigned long long version, OpenAsReader,
                         bool viaDir)
    : MxfLookupMovie(file.get() ? file->getVersion() : 0, cacheRef),
      desc_(*this, fileTypeMxf, 1000, file.get() && file->getMode() != BasicIOTypes::ro),
      root_(tree),
      style_(mxfStyleGeneric),
      fileVersion_(version),
      lastVersionCheck_(nowRelative()),
      showFileInPath_(klvDebug.on(mxfopen_detail::kUniquePartitionUse)),
      io_(file, MediaAgent()),
      bundle_(viaDir) {
  if (!file.get() || !root_.get()) {
    assembled_ = false;
    dropTree();
    return;
  }
  char const* path = mxfopen_detail::textOf(file->getPath());
  if (bundle_) {
    bundlePath_ = PathParser(file->getPath());
    bundlePath_--;
  }
  file->advise(BasicIOTypes::lgStripe);
  root_->setFpHook(&fileForAgentAnchor_);
  allocMediaId(file);
  assembled_ = assembleTracks();
  if (!assembled_) {
    errorMsg("%s: can't assemble movie from klv\n", path);
    dropTree();
    return;
  }
  desc_.creationTime = root_->getCreateTime().getTicks();
  desc_.modificationTime = root_->getModTime().getTicks();
  // The movie's user data and each track's descriptive metadata are read
  // from the header metadata once, here; what the movie finds does not
  // decide the open.
  userData_.copyFromKlv();
  for (MxfTrackDesc* t : tracks_) t->copyDmFromKlv();
  if (!clipPropertiesSupported()) {
    assembled_ = false;
    dropTree();
    return;
  }
  setClipProperties(true);
  modified_ = false;
  if (root_->isScanning()) {
    readOnlyWhy_ = "its edit units are found by scanning the essence (its index is not complete), so it is only read";
    followGrowingFile(*file);
  } else if (isRecordedElsewhere()) {
    readOnlyWhy_ = "it is being recorded elsewhere, so it is only read";
    followsRecording_ = true;
    root_->clearWantsUpdates();
    followGrowingFile(*file);
  }
  repairFooterOffsets(*file);
}

bool MxfMediaObj::clipPropertiesSupported() const {
  OpResult supported = isClipSupported(mxfopen_detail::kSupportedClipProperties);
  if (supported) return true;
  supported.discard();
  // The file's own path, also for a bundle.
  char const* path = MediaObj::getPath(nullptr);
  if (!path || !*path) path = getPath(nullptr);
  errorMsg("%s: unrecognized movie format\n", mxfopen_detail::textOf(path));
  return false;
}

void MxfMediaObj::dropTree() {
  // The tracks' lookups point into the tree: they go first.
  for (MxfTrackDesc* t : tracks_) delete t;
  tracks_.clear();
  modified_ = false;
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  root_ = AutoPtr<MxfRootNode>();
}

void MxfMediaObj::followGrowingFile(BasicFileIO& file) {
  switch (addFileWatch(file.getPathId(), &fileCloseForWriteAnchor_)) {
  case 1: fileWatchInstalled_ = true; break;
  case 2:
    // The writer closed the file between the parse and now.
    if (file.getVersion() != fileVersion_) fileCloseForWriteCb();
    break;
  case 3: errorMsg("%s: MO(%p) failed to get a file watch\n", "MxfMediaObj", static_cast<void*>(this)); break;
  default: break;
  }
  // Read-only for callers; the tree keeps following the file.
  readOnly_ = true;
  MediaObj::setReadOnly();
}

void MxfMediaObj::repairFooterOffsets(BasicFileIO& file) {
  if (!mxfDebug.on(mxfDbgFooterOffsetFix) || !file.writable()) return;
  MxfRandomIdxNode* rip = root_->getRip();
  if (!rip || !rip->isComplete() || rip->size() == 0) return;
  MxfPartPackNode* header = rip->getEntry(0).partition;
  MxfPartPackNode* footer = rip->getBack().partition;
  if (!header || !footer || header->getType() != MxfPartPackNode::typeHeader ||
      footer->getType() != MxfPartPackNode::typeFooter || header->getFooterOff() == 0)
    return;
  char const* path = mxfopen_detail::textOf(file.getPath());
  debugMsg("%s: fixing footer offsets\n", path);
  if (!root_->updateFooterOffset(footer->getFileOffset())) debugMsg("%s: fixing footer offsets failure\n", path);
}
