// A reader of a recording that another process writes in place: the
// writer keeps its footer and random index pack written ahead, leaves the
// header partition open and rewrites its header metadata and index
// segment where they stand at each flush. The reader's own tree keeps what
// the file held when it was opened; when the file's version moves, the
// object reads the file again into a private reading, takes the clip
// lengths from it (they only grow) and places the samples through it. The
// bytes of its own file that it may hold buffered are dropped first: the
// writer rewrote them. Once the writer has closed the file the object
// stops following.
#include "fileio/basicfileio.h"
#include "bufferio/fsfileio.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

bool MxfMediaObj::isRecordedElsewhere() const {
  if (!root_.get() || root_->isRecording() || root_->isScanning()) return false;
  MxfPartPackNode const* header = root_->getPartitionAt(0);
  bool const open = header && header->getType() == MxfPartPackNode::typeHeader &&
                    (header->getStatus() == MxfPartPackNode::openIncomplete ||
                     header->getStatus() == MxfPartPackNode::openComplete);
  if (!open) return false;
  // A file whose footer is closed and complete is finished, whatever its
  // header says: the styles written left to right never go back to it.
  MxfPartPackNode const* last = nullptr;
  for (MxfNode const* c = root_->getChild(); c; c = c->getSibling())
    if (auto const* p = dynamic_cast<MxfPartPackNode const*>(c)) last = p;
  return !(last && last->getType() == MxfPartPackNode::typeFooter &&
           last->getStatus() == MxfPartPackNode::closedComplete);
}

AutoRefPtr<MediaObj> MxfMediaObj::getLatestReading() const {
  if (!hasLatestReading()) return AutoRefPtr<MediaObj>();
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(latestLock_);
  return AutoRefPtr<MediaObj>(latestReading_);
}

void MxfMediaObj::readAgain() {
  // One reading at a time; a caller that finds one under way keeps the
  // lengths as they are.
  if (!rereadLock_.trylock()) return;
  readAgainLocked();
  rereadLock_.unlock();
}

void MxfMediaObj::readAgainLocked() {
  OpResult ignored;
  AutoRefPtr<BasicFileIO> own = getFp(ignored, getMediaId(0), false, MediaAgent());
  ignored.discard();
  if (own.get()) own->purge(true);
  OsPathId const id = own.get() ? own->getPathId() : getPathId();
  if (id == 0) return;
  OpResult result;
  MediaObj* fresh = openReader(AutoRefPtr<BasicFileIO>(new FsFileIO("MxfMediaObj::readAgain", id, BasicIOTypes::ro)),
                               result);
  result.discard();
  // A file caught between two writes: the next change is read again.
  if (!fresh) return;
  // The reference meant for the cache of open objects: this reading is the
  // object's own.
  fresh->release();
  MxfMediaObj* newer = static_cast<MxfMediaObj*>(fresh);
  bool same = newer->tracks_.size() == tracks_.size();
  for (unsigned t = 0; same && t < tracks_.size(); ++t)
    same = newer->tracks_[t]->getNumClips() == tracks_[t]->getNumClips() &&
           newer->tracks_[t]->getType() == tracks_[t]->getType();
  if (!same) {
    fresh->release();
    return;
  }
  {
    VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(latestLock_);
    std::swap(latestReading_, fresh);
    hasLatestReading_.store(true, std::memory_order_release);
  }
  if (fresh) fresh->release();
  for (unsigned t = 0; t < tracks_.size(); ++t)
    for (unsigned c = 0; c < tracks_[t]->getNumClips(); ++c) {
      MediaClipDesc* mine = tracks_[t]->getClip(c);
      MediaClipDesc const* theirs = newer->tracks_[t]->getClip(c);
      MediaEditDesc const* edit0 = mine->getNumEdits() ? mine->getEdit(0) : nullptr;
      unsigned long long const in = edit0 ? edit0->getIn() : 0;
      if (theirs->getLength() > mine->getLength()) mine->updateDecodedLength(theirs->getLength() + in);
    }
  // The writer has closed the file: what it states now is final.
  if (!newer->followsRecording_) {
    followsRecording_ = false;
    root_->setWantsUpdates();
  }
}

namespace mxffollow_detail {

// The clip of the newest reading that stands where this one stands.
MediaClipDesc const* counterpart(MediaObj const& newer, MediaClipDesc const& clip) {
  MediaTrackDesc const* track = clip.getTrack();
  MediaTrackDesc const* theirs = track ? newer.getTrack(track->indexOf()) : nullptr;
  return theirs ? theirs->getClip(clip.indexOf()) : nullptr;
}

}  // namespace mxffollow_detail

__attribute__((noinline)) bool MxfMediaClip::placeThroughLatest(MediaPlayReq const& request,
                                                                MediaSampleInMovie& where, OpResult& result,
                                                                bool offsets, bool& placed) const {
  AutoRefPtr<MediaObj> newer = getNativeObj().getLatestReading();
  MediaClipDesc const* other = newer.get() ? mxffollow_detail::counterpart(*newer, *this) : nullptr;
  if (!other) return false;
  placed = offsets ? other->getMediaOffset(request, where, result) : other->getFrameInfo(request, where, result);
  // The movie part names this clip: the reads go through this object.
  MediaTrackDesc const* track = getTrack();
  if (placed)
    where.set(request.agent, getMediaId(), track->indexOf(), indexOf(), getObj()->getPathId(),
              track->getNumClips() > 1);
  return true;
}

// A movie that has no newer reading (most never have one) places through
// its own clip at once; once one is there, it stays until the object goes.
// The answer of the newer reading is asked for in a block of its own: the
// common call, without one, then keeps no frame of its own. The base's
// fixed-size placement is passed over: no MXF lookup is a fixed-size one.
static_assert(!PlacesAsFixedSize<MxfMediaLookup>::value, "an MXF clip tells no fixed-size lookup");
bool MxfMediaClip::getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const {
  if (__builtin_expect(getNativeObj().hasLatestReading(), 0)) {
    bool placed = false;
    if (placeThroughLatest(request, where, result, true, placed)) return placed;
  }
  return placeByLookup(request, where, result);
}

bool MxfMediaClip::getFrameInfo(MediaPlayReq const& request, MediaSampleInMovie& where, OpResult& result) const {
  bool placed = false;
  if (getNativeObj().hasLatestReading() && placeThroughLatest(request, where, result, false, placed)) return placed;
  return MediaClipDesc::getFrameInfo(request, where, result);
}
