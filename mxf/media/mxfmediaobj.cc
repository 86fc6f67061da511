// The MXF media object's small operations: its state while a file grows,
// versions and origin, lengths, the essence file types it can carry,
// read-only and replacement rules, and the movie description.
#include <vector>

#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377rip.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "userdata/userdataset.h"

namespace mxfmediaobj_detail {

// The version polling looks again only after this many microseconds, and a
// version unchanged for the second span ends the following of the file.
constexpr long long kRecheckTicks = 4;
constexpr long long kStableTicks = 20000000;

// Which essence file types a movie can carry, by data type and style.
struct AllowedTypes {
  MediaDataType type;        // dataTypeUnknown: this row is for unknown data
  MxfFormatStyle styleBit;   // mxfStyleNone: any style
  bool otherData;            // the row is for every data type but 0 and 1
  std::vector<MediaFileType> list;
};

std::vector<AllowedTypes> const& allowedTypes() {
  static std::vector<AllowedTypes> const rows = {
      {dataTypeUnknown, mxfStyleNone, false,
       {fileTypeM2v, fileTypeHdcam, fileType601, fileTypeVbi, fileType436, fileTypeWav, fileTypeAiff, fileTypeAc3,
        fileTypeData, fileTypeJp2c}},
      {dataTypeVideo, mxfStyleEvtr, false, {fileTypeM2v}},
      {dataTypeVideo, mxfStyleRdd9, false, {fileTypeM2v, fileType436, fileTypeMxf}},
      {dataTypeVideo, mxfStyleNone, false,
       {fileTypeM2v, fileTypeM4v, fileTypeAvc, fileTypeHdcam, fileType601, fileTypeDv, fileTypeDnxhd, fileTypeData,
        fileType436, fileTypeMxf, fileTypeJp2c}},
      {dataTypeUnknown, mxfStyleEvtr, true, {fileTypeAes}},
      {dataTypeUnknown, mxfStyleRdd9, true, {fileTypeWav}},
      {dataTypeUnknown, mxfStyleNone, true,
       {fileTypeWav, fileTypeAiff, fileTypeDv, fileTypeAc3, fileTypeAes, fileTypeAac}},
  };
  return rows;
}

}  // namespace mxfmediaobj_detail

long long (*MxfMediaObj::nowRelative)() = &Clock::nowRelative;
int (*MxfMediaObj::addFileWatch)(OsPathId const&, BridgeHookVoid<bool> const*) = &BasicFileIO::addCb;
bool (*MxfMediaObj::removeFileWatch)(OsPathId const&, BridgeHookVoid<bool> const*) = &BasicFileIO::removeCb;

// ---- the movie description ----

MxfMediaMovieDesc::MxfMediaMovieDesc(MxfMediaObj& obj, MediaFileType type, unsigned timeScale, bool writable)
    : PrivMovieDesc<MxfMediaObj>(obj, type, timeScale, writable, encodingUnknown, videoRateUnknown, 0) {}

OpResult MxfMediaMovieDesc::setSelectIn(unsigned long long in) {
  return static_cast<MxfMediaObj*>(getObj())->setSelectIn(in);
}

OpResult MxfMediaMovieDesc::setSelectOut(unsigned long long out) {
  return static_cast<MxfMediaObj*>(getObj())->setSelectOut(out);
}


// ---- versions, state and origin ----

void MxfMediaObj::setVersion(unsigned long long version, bool force) {
  // The opener's version stands; only a forced one replaces it. A writer
  // whose writes failed keeps a version no file has (all ones): it is
  // never shared.
  if (force) MediaObj::setVersion(writeFailure_.load() != 0 ? ~0ull : version, false);
}

unsigned MxfMediaObj::getState() const {
  // A writer whose writes failed is never shared: it holds what its file lacks.
  if (writeFailure_.load() != 0) return noState;
  return root_.get() && !root_->wantsUpdates() ? (shareableState | liveVersionState) : noState;
}

SwVersion MxfMediaObj::getMediaLayerVersion() const {
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  if (!root_.get()) return MxfIdentNode::getThisSwVersion();
  MxfIdentNode const* ident = root_->getIdent(0);
  if (!ident || !ident->isVexmar()) return SwVersion();
  MxfTypes::ProductVersion const* version = ident->getProductVer();
  return version ? version->getSwVersion() : SwVersion();
}

bool MxfMediaObj::isVexmarMovie() const {
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  // Without a tree: the mark the object was given (objects built directly
  // choose; a reader always has a tree).
  if (!root_.get()) return vexmarMovie_;
  if (desc_.writable && root_->isRecording()) return true;
  MxfIdentNode const* ident = root_->getIdent(0);
  return ident && ident->isVexmar();
}

bool MxfMediaObj::tracksMustBeAligned() const {
  MxfTypes::ULPair const* op = root_.get() ? root_->getOp() : nullptr;
  return op && op->getId() == MxfTypes::op1a;
}

AutoPtr<char> MxfMediaObj::toString(bool brief) const {
  AutoPtr<char> base = MediaObj::toString(brief);
  if (!root_.get()) return base;
  FormatStr text("%s,up=%c,scan=%c", base.get() ? base.get() : "", root_->wantsUpdates() ? 't' : 'f',
                 root_->isScanning() ? 't' : 'f');
  return text.releaseString();
}

// ---- lengths ----

unsigned long long MxfMediaObj::getFrameLength() const {
  // A writer builds its tree under the object's lock, perhaps on another
  // thread: the pointer is read under it too.
  MxfRootNode* root = nullptr;
  {
    VexmarPosix::ScopeLock<Lock> hold(lock_);
    root = root_.get();
  }
  if (root && !root->wantsUpdates()) {
    long long now = nowRelative();
    if (now - lastVersionCheck_ > mxfmediaobj_detail::kRecheckTicks) {
      unsigned long long version = getVersion();
      if (version != fileVersion_) {
        if (followsRecording_) nonConst()->readAgain();
        else root->updateDuration(MxfTypes::DurationUpdateScope(1));
        nonConst()->fileVersion_ = version;
        lastVersionCheck_ = now;
      } else if (now - lastVersionCheck_ > mxfmediaobj_detail::kStableTicks) {
        // Nobody has written for long enough: the file is taken as final.
        root->setWantsUpdates();
      }
    }
  }
  return MediaObj::getFrameLength();
}

bool MxfMediaObj::getFinalFrameLength(unsigned long long& length) const {
  length = ~0ull;
  if (isRecording()) return false;
  unsigned long long trackLength = 0;
  {
    VexmarPosix::ScopeLock<Lock> hold(lock_);
    if (tracks_.empty() || !tracks_[0]->getFinalFrameLength(trackLength)) return false;
  }
  unsigned long long precharge = getMoviePrecharge();
  length = precharge < trackLength ? trackLength - precharge : 0;
  return true;
}

bool MxfMediaObj::notifyLength(MediaTrackDesc& track) {
  if (!MediaObj::notifyLength(track)) return false;
  if (!leftToRight_) markModified();
  return true;
}

void MxfMediaObj::updateMovieRate(MxfClipDesc& clip) {
  if (clip.getNativeTrack().getType() == dataTypeVideo && desc_.getLength() == 0)
    desc_.timeScale = clip.getSampleRate();
}

// ---- essence file types ----

void MxfMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  bool other = type != dataTypeUnknown && type != dataTypeVideo;
  for (mxfmediaobj_detail::AllowedTypes const& row : mxfmediaobj_detail::allowedTypes()) {
    if (row.otherData != other || (!other && row.type != type)) continue;
    if (row.styleBit != mxfStyleNone && !(style_ & row.styleBit)) continue;
    types = row.list;
    return;
  }
  types.clear();
}

// ---- read-only ----

void MxfMediaObj::setReadOnly() {
  if (root_.get()) root_->setWantsUpdates();
  modified_ = false;
  readOnly_ = true;
  MediaObj::setReadOnly();
}

bool MxfMediaObj::hasKlv(bool complete) const {
  if (!root_.get()) return false;
  return !complete || rootComplete_ || root_->isComplete();
}

bool MxfMediaObj::acceptReplacement(MediaObj const* other) {
  // This object follows a growing file: the newer one knows more. A writer
  // whose writes failed holds what its file lacks: any reading of the file
  // knows better.
  if (writeFailure_.load() != 0) return true;
  if (root_.get() && root_->isScanning()) return true;
  MxfMediaObj const* newer = dynamic_cast<MxfMediaObj const*>(other);
  if (!newer || !newer->root_.get()) return true;
  if (newer->root_->isScanning()) return false;
  MxfRandomIdxNode const* theirs = newer->root_->getRip();
  if (theirs && theirs->isComplete()) return true;
  MxfRandomIdxNode const* mine = root_.get() ? root_->getRip() : nullptr;
  return !(mine && mine->isComplete());
}

// ---- accessors ----

MediaPropertyList const& MxfMediaObj::getProperties() const { return properties_; }

UserDataSet const* MxfMediaObj::getUserDataMovie() const { return &userData_; }

UserDataSet* MxfMediaObj::getUserDataMovie(bool) { return &userData_; }

void* MxfMediaObj::getParseRoot() { return root_.get(); }

bool MxfMediaObj::mediaIoAllowed() const { return desc_.writable; }

void MxfMediaObj::setHasExternalMxf() {
  hasExternalMxf_ = true;
  showFileInPath_ = true;
}

void MxfMediaObj::endMorphInternal() {
  if (root_.get())
    if (MxfIndexer* indexer = root_->getIndexer(0u)) indexer->endMorphInternal();
  MediaObj::endMorph();
}

