// Timecode edits of an MXF movie: the start timecode, which the timecode
// tracks of the material and other non-source packages latch (the header
// upkeep writes them), and the timecode of one frame, rewritten at once in
// that frame's system item without touching the header metadata.
#include <optional>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediatimecode.h"
#include "mxf/gc/mxfelemnode.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377root.h"

namespace mxftcedit_detail {

using M = MxfTypes;

OpResult note(OpResult::Type type, int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxftcedit", where, line), text);
}

M::S12MTimecode toS12m(MediaTimecode const& tc) {
  M::S12MTimecode s12m(tc.hour(), tc.minute(), tc.second(), tc.frame(), tc.roundedHz(), tc.isDropFrame(),
                       M::S12MTimecode::encodeBGFlags210(tc.bg2(), tc.bg1(), tc.bg0()), tc.isColorFrame());
  s12m.setUserbits(tc.userbits());
  return s12m;
}

}  // namespace mxftcedit_detail

OpResult MxfMediaObj::setTimecode(MediaTimecode const& timecode) {
  using namespace mxftcedit_detail;
  bool const editing = root_.get() && !newClip_;
  // A file's timecode track counts at its own rate: a timecode of another
  // rate or drop flag would change what every frame's timecode means.
  if (editing && timecode.isValid() && startTimecode_.isValid() &&
      (timecode.roundedHz() != startTimecode_.getRoundedTcBase() ||
       timecode.isDropFrame() != startTimecode_.isDropFrame())) {
    FormatStr text("%s: a timecode of %u%s fps does not fit the timecode track of %u%s fps",
                   shownFirstMediaPath().get(), timecode.roundedHz(), timecode.isDropFrame() ? " drop-frame" : "",
                   startTimecode_.getRoundedTcBase(), startTimecode_.isDropFrame() ? " drop-frame" : "");
    return note(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, "MxfMediaObj::setTimecode",
                __LINE__, text.get());
  }
  if (editing && !desc_.writable) {
    return note(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "MxfMediaObj::setTimecode", __LINE__,
                notWritableText("its timecode is not changed").c_str());
  }
  if (timecode.isValid())
    startTimecode_.set(timecode.hour(), timecode.minute(), timecode.second(), timecode.frame(), timecode.roundedHz(),
                       timecode.isDropFrame(), 0, false);
  else
    startTimecode_.invalidate();
  if (MxfRootNode* root = root_.get()) {
    // A timecode that no timecode track took is not in the file: that is a
    // failure, not a success the file would contradict.
    bool const taken = root->setTimecode(startTimecode_) && root->getSystemTimecode().isValid();
    modified_ = true;
    if (!taken && timecode.isValid()) {
      FormatStr text("%s has no timecode track to take the start timecode", shownFirstMediaPath().get());
      return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, mxfOpSubsystem,
                      OpCodeLocation("mxftcedit", "MxfMediaObj::setTimecode", __LINE__), text.get());
    }
    // Every frame's system item carries a timecode of its own: each one
    // follows the new start, frame f reading the start plus f, so that the
    // frames and the timecode track say the same once the edit is made.
    if (editing && timecode.isValid() && hasFrameTimecodes()) {
      OpResult frames = followStartTimecode();
      if (!frames) return frames;
    }
  }
  return OpResult();
}

bool MxfMediaObj::hasFrameTimecodes() const {
  // The indexer's lock comes before the object's: the indexer is found
  // under the object's lock, which is let go before the indexer's is taken.
  MxfIndexer* indexer = nullptr;
  {
    VexmarPosix::ScopeLock<Lock> peek(lock_);
    indexer = root_.get() ? root_->getIndexer(0u) : nullptr;
  }
  if (!indexer) return false;
  VexmarPosix::ScopeLock<MxfIndexer::Lock> indexHold(indexer->getLok());
  return indexer->getElemInfoVec().getTcInfo() != nullptr;
}

MediaTimecode MxfMediaObj::getTimecode() const {
  if (!startTimecode_.isValid()) return MediaTimecode();
  return MediaTimecode(startTimecode_.getCounter(), FixedPoint<16u>(startTimecode_.getRoundedTcBase()),
                       startTimecode_.isDropFrame(), 0);
}

OpResult MxfMediaObj::followStartTimecode() {
  using namespace mxftcedit_detail;
  MxfIndexer* indexer = nullptr;
  {
    VexmarPosix::ScopeLock<Lock> peek(lock_);
    indexer = root_.get() ? root_->getIndexer(0u) : nullptr;
  }
  if (!indexer) return OpResult();
  long long frames = 0;
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> indexHold(indexer->getLok());
    frames = indexer->getDuration();
  }
  unsigned const fps = startTimecode_.getRoundedTcBase();
  bool const drop = startTimecode_.isDropFrame();
  unsigned long long const first = startTimecode_.getCounter();
  for (long long f = 0; f < frames; ++f) {
    OpResult one = setFrameTimecode(MediaAgent(), static_cast<unsigned long long>(f),
                                    M::S12MTimecode(first + static_cast<unsigned long long>(f), fps, drop));
    if (!one) return one;
  }
  // Answers kept from before the edit hold the old timecodes.
  VexmarPosix::ScopeLock<MxfIndexer::Lock> indexHold(indexer->getLok());
  indexer->invalidateLookupCache();
  return OpResult();
}

OpResult MxfMediaObj::setTimecode(MediaAgent agent, unsigned long long frame, MediaTimecode const& timecode) {
  using namespace mxftcedit_detail;
  return setFrameTimecode(agent, frame, toS12m(timecode));
}

OpResult MxfMediaObj::setFrameTimecode(MediaAgent agent, unsigned long long frame, MxfTypes::S12MTimecode const& s12m) {
  using namespace mxftcedit_detail;
  // A movie opened read-only is not written, even where the file layer
  // would hand out a writable file.
  if (!desc_.writable)
    return note(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "MxfMediaObj::setTimecode", __LINE__,
                notWritableText("the timecode of its frames is not changed").c_str());
  OpResult result;
  AutoRefPtr<BasicFileIO> file = getFp(result, getMediaId(0), true, agent);
  if (!file.get()) {
    // A missing file is never a success.
    if (result.success())
      result = note(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "MxfMediaObj::setTimecode", __LINE__);
    result.deliverNote(false);
    return result;
  }
  // Indexer locks come before the object's lock (as a flush takes them):
  // the first indexer is found under the object's lock, and both are then
  // taken in that order. The indexer belongs to the tree, which lives as
  // long as the object does.
  MxfIndexer* indexer = nullptr;
  {
    VexmarPosix::ScopeLock<Lock> peek(lock_);
    OpResult built;
    MxfRootNode* root = getRootLocked(built);
    built.discard();
    if (root) indexer = root->getIndexer(0u);
  }
  std::optional<VexmarPosix::ScopeLock<MxfIndexer::Lock>> indexHold;
  if (indexer) indexHold.emplace(indexer->getLok());
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  return setTimecodeLocked(file, frame, s12m, hold);
}

OpResult MxfMediaObj::setTimecodeLocked(AutoRefPtr<BasicFileIO>& file, unsigned long long frame,
                                        MxfTypes::S12MTimecode const& timecode, VexmarPosix::ScopeLock<Lock>& lock) {
  using namespace mxftcedit_detail;
  char const* const where = "MxfMediaObj::setTimecodeLocked";
  OpResult result;
  MxfRootNode* root = getRootLocked(result);
  if (!root) {
    if (result.success()) result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, where, __LINE__);
    result.deliverNote(false);
    return result;
  }
  MxfIndexer* indexer = root->getIndexer(0u);
  if (!indexer) {
    // A file that only refers to the files of its essence (an AS-02
    // version file among them) has no frames of its own to carry one.
    FormatStr text("%s holds no essence of its own, so no system item carries a timecode per frame",
                   shownFirstMediaPath().get());
    return note(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, where, __LINE__, text.get());
  }
  AutoPtr<MxfContentElemNode> copy;
  SizeAndOff place;
  {
    // Recursive: setTimecode holds it already, before the object's lock.
    VexmarPosix::ScopeLock<MxfIndexer::Lock> indexHold(indexer->getLok());
    M::ElemInfoXtra const* info = indexer->getElemInfoVec().getTcInfo();
    if (!info) {
      FormatStr text("%s has no system item that carries a timecode per frame", shownFirstMediaPath().get());
      return note(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, where, __LINE__, text.get());
    }
    SizeAndOffReq request(MediaAgent(), info->id, frame, 1, 0, 0, 0, false);
    if (!indexer->findLokd(request, true)) {
      FormatStr text("%s: the system item of frame %llu cannot be located", shownFirstMediaPath().get(), frame);
      return note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, where, __LINE__, text.get());
    }
    if (!info->node.get()) return note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, where, __LINE__);
    copy = AutoPtr<MxfContentElemNode>(info->node->clone());
    if (!copy.get()) return note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, where, __LINE__);
    place = request.result;
  }
  // The file is written without the object's lock; the element written is
  // a copy, not a node of the tree.
  lock.unlock();
  if (!copy->writeUserTimecode(timecode, file, place)) {
    FormatStr text("%s: the timecode of frame %llu could not be written into its system item",
                   shownFirstMediaPath().get(), frame);
    return note(OpResult::WarningType, MediaCoreOpSubsystem::writeError, where, __LINE__, text.get());
  }
  return OpResult();
}
