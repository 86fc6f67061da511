// Keeping a new file's header metadata in step with the movie while it is
// written: when the tree is laid out again and rewritten, the root handed
// out on demand (built first when needed), a fresh tree completed track by
// track and clip by clip or dismantled, and the element ids and edit-unit
// item order the essence streams of the file use.
//
// A header that cannot be written, or a new layout that would land on
// essence already in the file, cancels every further update: the movie
// description stops being writable and the file keeps the last header that
// reached it.
#include <memory>
#include <string>

#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/tree/smpte377root.h"
#include "userdata/userdataset.h"

namespace mxfheaderupdate_detail {

OpResult note(int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::WarningType, code, mxfOpSubsystem, OpCodeLocation("mxfheaderupdate", where, line), text);
}

}  // namespace mxfheaderupdate_detail

// ---- the object ----

AutoPtr<char> MxfMediaObj::shownFirstMediaPath() const {
  char const* path = getPath(getMediaId(0));
  return PathParser::masked(path ? path : "");
}

void MxfMediaObj::cancelUpdates(char const* why) {
  noteUnfinished(why);
  desc_.setWritable(false);
  modified_ = false;
}

bool MxfMediaObj::writeHeader() {
  if (!writeHeaderEnabled_) return true;
  if (root_.get() && io_.writeTree(root_.get())) {
    modified_ = false;
    userData_.setDirty(false);
    for (MxfTrackDesc* t : tracks_)
      t->userDataSetDirty(false);
    root_->endFlush();
    return true;
  }
  warningMsg("warning: canceling further updates to %s\n", shownFirstMediaPath().get());
  cancelUpdates("the header metadata could not be written");
  return false;
}

OpResult MxfMediaObj::updateTreeLocked() {
  if (!modified_ || !root_.get()) return OpResult();
  root_->beginFlush();
  // Growth allowed; the root starts at offset 0 with no size of its own.
  MxfTreeSize laid = root_->recalcOffset(MxfTreeSize(true, 0, 0));
  if (!laid.bad) return OpResult();
  // The cause: what of the file's written bytes the new layout would move
  // (the header metadata grown past the room it has before them).
  std::string cause;
  if (laid.refused) {
    AutoPtr<char> const where = laid.refused->getAtomPath();
    FormatStr what("the header metadata no longer fits before %s at byte %llu (it would move to byte %llu), ",
                   where.get() ? where.get() : laid.refused->getNormalName(), laid.refusedAt, laid.refusedTo);
    cause = what.get();
  }
  FormatStr text("update will destroy %s: %scanceling further updates.", shownFirstMediaPath().get(), cause.c_str());
  cancelUpdates(text.get());
  OpResult refused = mxfheaderupdate_detail::note(MediaCoreOpSubsystem::internalError, "MxfMediaObj::updateTreeLocked",
                                            __LINE__, text.get());
  refused.deliverNote(true);
  return refused;
}

OpResult MxfMediaObj::updateAllLocked() { return root_.get() ? updateTreeLocked() : createTreeLocked(); }

bool MxfMediaObj::updateHeaderLocked(MediaTrackDesc const*) {
  OpResult updated = updateAllLocked();
  if (!updated) return false;
  return modified_ ? writeHeader() : true;
}

MxfRootNode* MxfMediaObj::getRootLocked(OpResult& result) const {
  // A reader keeps the tree it was given; only a writer builds one.
  if (!root_.get() && !isMorphing()) result = nonConst()->updateAllLocked();
  return root_.get();
}

OpResult MxfMediaObj::generateKlv(bool forceHeaderWrite) {
  bool changed = false;
  if (forceHeaderWrite && !writeHeaderEnabled_) {
    writeHeaderEnabled_ = true;
    changed = true;
  }
  if (!root_.get()) {
    OpResult built = createTree();
    if (!built) return built;
    changed = true;
  }
  // The header goes out now: at once for a new tree, and as soon as the
  // first samples of a low-latency file exist. A file not written from
  // left to right gets it on the disk before any essence, so that a
  // recording cut short (the process killed before its first flush)
  // leaves a file that begins with its first partition.
  if (changed) {
    flush(nullptr, false);
    if (desc_.writable && !leftToRight_) flushFilesToDisk();
  }
  return OpResult();
}

OpResult MxfMediaObj::createComplete() {
  for (MxfTrackDesc* t : tracks_) {
    OpResult done = t->createComplete();
    if (!done) return done;
  }
  setWrapperCacheBlocks(true);
  return OpResult();
}

void MxfMediaObj::releaseKlv() {
  for (MxfTrackDesc* t : tracks_) t->releaseKlv();
  root_ = AutoPtr<MxfRootNode>();
}

// ---- element ids and the item order ----

MxfElemIdInfo* MxfMediaObj::registerId(MxfTypes::CpSystemScheme1Id id) { return elemIds_.registerSysId(id); }

MxfElemIdInfo* MxfMediaObj::registerId(MxfTypes::GcSystemScheme1Id id) { return elemIds_.registerSysId(id); }

MxfElemIdInfo* MxfMediaObj::registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType first,
                                       MxfTypes::EssenceElemType second) {
  return elemIds_.registerId(item, first, second);
}

MxfElemIdInfo* MxfMediaObj::registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType type) {
  return elemIds_.registerId(item, MxfTypes::EssenceElemType(0), type);
}

MxfElemIdInfo* MxfMediaObj::registerIdVerbatim(MxfTypes::ElemId const& id) {
  return elemIds_.registerIdVerbatim(new MxfElemIdInfo(id));
}

void MxfMediaObj::forceFrameWrap() { elemIds_.forceFrameWrap(); }

bool MxfMediaObj::registerIndexItemOrder(MxfTypes::ItemOrder const& order) {
  bool const first = !itemOrder_;
  itemOrder_ = std::make_unique<MxfTypes::ItemOrder>(order);
  return first;
}

// ---- tracks ----

OpResult MxfTrackDesc::createComplete() {
  if (!getSrcPkgTrk() || !getSrcPkg())
    return mxfheaderupdate_detail::note(MediaCoreOpSubsystem::internalError, "MxfTrackDesc::createComplete", __LINE__);
  for (MxfMediaClip* c : clips_) {
    OpResult done = c->createComplete();
    if (!done) return done;
  }
  return OpResult();
}

void MxfTrackDesc::releaseKlv() {
  if (userData_.get()) userData_->releaseKlv();
  srcPkg_ = nullptr;
  matPkgTrk_ = nullptr;
  srcPkgTrk_ = nullptr;
  for (MxfMediaClip* c : clips_) c->releaseKlv();
}

// ---- clips ----

OpResult MxfMediaClip::createComplete() {
  if (!getSrcPkgClip() || !desc_)
    return mxfheaderupdate_detail::note(MediaCoreOpSubsystem::internalError, "MxfClipDesc::createComplete", __LINE__);
  MxfMediaLookup* lookup = getMxfLookup();
  if (!lookup)
    return mxfheaderupdate_detail::note(MediaCoreOpSubsystem::internalError, "MxfClipDesc::createComplete", __LINE__);
  OpResult done = lookup->createComplete();
  if (!done) return done;
  return acceptPrecharge();
}

void MxfMediaClip::releaseKlv() {
  desc_ = nullptr;
  matPkgClip_ = nullptr;
  srcPkgClip_ = nullptr;
  if (MxfMediaLookup* lookup = getMxfLookup()) lookup->releaseKlv();
}

OpResult MxfMediaClip::generateKlv(bool forceHeaderWrite) { return getNativeObj().generateKlv(forceHeaderWrite); }

