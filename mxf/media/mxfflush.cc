// Flush and close of the MXF media object: the header metadata, the index
// and the footer reach the file while a writer records and when it ends;
// the files of essence in other MXF files follow; a reader that follows a
// file another writer recorded learns that the writer closed it; and the
// wrapper file's cache is sized for what the object does with it.
//
// Lock order: the locks of every stream's indexer first, in the root's
// order, then the object's own lock, released the other way round (test
// builds check it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bufferio/bufferedioregistry.h"
#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mxf/klv/mxfulpair.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

namespace mxfflush_detail {

// The file name part of a path, for the debug lines.
char const* fileNameOf(char const* path) {
  if (!path) return "";
  char const* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

unsigned idOf(MediaIdRec* id) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(id)); }

// Whether the file at path holds, on the disk, one whole essence element:
// its key, its length and every byte of its value written (no hole of a
// file sized ahead). Bytes are read from the disk itself, not from the
// file layer's cache, and holes are skipped. True when it cannot tell (the
// file cannot be read, or holds more data than is looked through): only a
// file known to hold no frame is given up.
bool holdsEssenceOnDisk(char const* path) {
  constexpr unsigned long long kLookedThrough = 64ull << 20;
  constexpr size_t kChunk = 1u << 20, kKeyAndLength = 16 + 9;
  int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return true;
  }
  unsigned long long const size = static_cast<unsigned long long>(st.st_size);
  // Whether [from, to) is written data throughout.
  auto written = [&](unsigned long long from, unsigned long long to) {
    off_t const hole = ::lseek(fd, static_cast<off_t>(from), SEEK_HOLE);
    return hole < 0 || static_cast<unsigned long long>(hole) >= to;
  };
  std::vector<unsigned char> chunk(kChunk + kKeyAndLength);
  unsigned long long scanned = 0;
  bool found = false, unsure = false;
  for (unsigned long long at = 0; at < size && !found && !unsure;) {
    off_t const data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      // ENXIO: no data after at. Anything else: the system cannot say.
      unsure = errno != ENXIO;
      break;
    }
    at = static_cast<unsigned long long>(data);
    if (scanned >= kLookedThrough) {
      unsure = true;
      break;
    }
    ssize_t const got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(at));
    if (got <= 0) {
      unsure = got < 0;
      break;
    }
    size_t const n = static_cast<size_t>(got);
    // A key may start anywhere in the chunk; it and its length are read in
    // the overlap with the next one.
    size_t const starts = n > kKeyAndLength ? std::min(n - kKeyAndLength + 1, kChunk) : 1;
    for (size_t i = 0; i < starts && i + 17 <= n && !found; ++i) {
      if (chunk[i] != 0x06 || chunk[i + 1] != 0x0E || chunk[i + 2] != 0x2B || chunk[i + 3] != 0x34) continue;
      MxfTypes::ULPair key;
      for (unsigned o = 0; o < 16; ++o) key.setOctet(o, chunk[i + o]);
      if (!key.isEssenceElem()) continue;
      // The BER length after the key.
      unsigned const first = chunk[i + 16];
      unsigned long long length = first;
      size_t lengthBytes = 1;
      if (first >= 0x80) {
        unsigned const k = first & 0x7F;
        if (k == 0 || k > 8 || i + 17 + k > n) continue;
        length = 0;
        for (unsigned b = 0; b < k; ++b) length = (length << 8) | chunk[i + 17 + b];
        lengthBytes += k;
      }
      unsigned long long const valueAt = at + i + 16 + lengthBytes;
      if (length == 0 || valueAt > size || length > size - valueAt) continue;
      found = written(at + i, valueAt + length);
    }
    scanned += starts;
    at += starts;
  }
  ::close(fd);
  return found || unsure;
}

// Takes every indexer's lock in the root's order. A thread that holds some
// of them already (a stream that flushes from its own write path) must not
// wait for an earlier one while it holds a later one: when trying them all
// fails, it lets its own go, waits for all in order, and takes its own back
// as deeply as it held them. False without indexers.
bool lockAllIndexers(MxfRootNode& root) {
  unsigned const n = root.getIndexerCount();
  if (n == 0) return false;
  unsigned taken = 0;
  while (taken < n && root.getIndexer(taken)->getLok().trylock()) ++taken;
  if (taken == n) return true;
  while (taken > 0) root.getIndexer(--taken)->getLok().unlock();
  std::vector<unsigned> depth(n, 0);
  for (unsigned i = 0; i < n; ++i) {
    MxfIndexer::Lock& l = root.getIndexer(i)->getLok();
    while (l.isLockedTask()) {
      l.unlock();
      ++depth[i];
    }
  }
  root.lockIndexers();
  for (unsigned i = 0; i < n; ++i)
    for (unsigned d = 0; d < depth[i]; ++d) root.getIndexer(i)->getLok().lock();
  return true;
}

// The locks of a flush or close: the indexers' (when the object has a
// tree) before the object's; on release the tree's freeable memory is
// brought up to date while they are still held.
class FlushLocks {
public:
  // The tree is looked at under the object's lock: another thread may be
  // building it (the first sample of a recording). When it appeared between
  // the look and the locks, its indexers were not taken: all is let go and
  // taken again.
  explicit FlushLocks(MxfMediaObj& obj) : obj_(obj) {
    for (;;) {
      {
        VexmarPosix::ScopeLock<MxfMediaObj::Lock> look(obj_.getLok());
        root_ = obj_.getRoot();
      }
      if (root_) {
        indexers_ = lockAllIndexers(*root_);
        VexmarPosix::lockRanked(obj_.getLok(), MxfIndexer::objectLockRank(*root_));
      } else {
        obj_.getLok().lock();
      }
      if (obj_.getRoot() == root_) return;
      release(false);
    }
  }
  ~FlushLocks() { release(true); }
  FlushLocks(FlushLocks const&) = delete;
  FlushLocks& operator=(FlushLocks const&) = delete;

private:
  // The tree may have been built under the lock: its memory is accounted
  // for (when asked) but only the indexers taken are let go.
  void release(bool account) {
    if (MxfRootNode* now = obj_.getRoot()) {
      if (indexers_ && now == root_) now->unlockIndexers();
      if (account) now->updateFreeableMem();
    }
    indexers_ = false;
    if (root_) VexmarPosix::unlockRanked(obj_.getLok());
    else obj_.getLok().unlock();
  }

  MxfMediaObj& obj_;
  MxfRootNode* root_ = nullptr;
  bool indexers_ = false;
};

}  // namespace mxfflush_detail

void (*MxfMediaObj::forceFileChange)(OsPathId const& id) = &BasicFileIO::forceFileChangeCb;

// ---- flush ----

void MxfMediaObj::flush(MediaTrackDesc const* track, bool wait) {
  ++flushCount_;
  if (isMorphing()) return;
  if (wait && intendedContainment_ != containmentEmbedded) MediaObj::flush(track, wait);
  if (hasExternalMxf_) flushExternalMxf(const_cast<MediaTrackDesc*>(track), wait);
  {
    mxfflush_detail::FlushLocks locks(*this);
    // Only a grown movie, or the whole movie, is worth a look at the header.
    if (lastFlushLength_ < static_cast<long long>(desc_.getLength()) || !track) {
      flushInternalLocked(nullptr, MediaAgent(), track == nullptr);
      lastFlushLength_ = static_cast<long long>(desc_.getLength());
    }
  }
  // A flush the host waits for reaches the file in every style: what the
  // file layer still holds is written before the flush returns, and a
  // write that fails there stops the writer's later writes.
  if (wait && desc_.writable) flushFilesToDisk();
}

void MxfMediaObj::flushFilesToDisk() {
  // The wrapper file first, for the error number of a failed write; the
  // files of essence kept elsewhere after it.
  int error = 0;
  if (MediaIdRec* wrapper = getMediaId(0)) {
    OpResult opened;
    AutoRefPtr<BasicFileIO> file = getFp(opened, wrapper, true, MediaAgent());
    opened.discard();
    // An upload not begun yet keeps the header this writer completes at
    // close: a waited flush would begin it, and could not make the bytes
    // durable before the upload ends anyway. The files keep their bytes in
    // their caches until the close, whose flush writes them in order and
    // reports a loss.
    if (file.get() && BufferedIORegistry::instance().streamWaiting(file->getPathId())) return;
    if (file.get()) error = std::max(0, file->flush(true));
  }
  OpResult rest = getMediaFileList().flushWritten();
  if (!rest) {
    rest.discard();
    if (error == 0) error = EIO;
  }
  if (error != 0) latchWriteFailure(error);
}

void MxfMediaObj::flushInternalLocked(MediaIdRec* mediaId, MediaAgent agent, bool block) {
  OpResult built;
  getRootLocked(built);
  built.discard();
  int passes = 0, writes = 0;
  MediaIdRec* const firstId = getMediaId(0);
  if (desc_.writable && (!mediaId || mediaId == firstId)) {
    // A pass that writes the header clears modified; one that cannot
    // (header writing off, or the tree dirty again) is repeated, blocking,
    // up to 20 passes in all.
    for (passes = 1;; ++passes) {
      if (!modified_ && root_.get()) modified_ = root_->checkForDirty();
      if (modified_) {
        ++writes;
        if (!updateHeaderLocked(nullptr)) break;
      }
      if (!block || passes > 19 || !modified_) break;
    }
    if (firstId && !(root_.get() && leftToRight_ && desc_.recording)) MediaObj::flush(firstId);
  }
  if (mxfDebug.on(mxfDbgFlush0, mxfDbgFlush1) && (writes > 0 || mxfDebug.on(mxfDbgFlush1)))
    debugMsg("%s: flush(id0x%x,agent=%p,%s),@f%lld,%d passes,%d writes\n",
             mxfflush_detail::fileNameOf(shownFirstMediaPath().get()), mxfflush_detail::idOf(mediaId), agent.getToken(),
             block ? "block" : "async", static_cast<long long>(getFrameLength()), passes, writes);
}

void MxfMediaObj::flushExternalMxf(MediaTrackDesc* track, bool wait) {
  if (!hasExternalMxf_) return;
  if (track) {
    if (MxfTrackDesc* mxf = dynamic_cast<MxfTrackDesc*>(track)) mxf->flushExternalMxf(wait);
    return;
  }
  for (MxfTrackDesc* t : tracks_) t->flushExternalMxf(wait);
}

// ---- close ----

OpResult MxfMediaObj::close(MediaIdRec* mediaId, MediaAgent agent) const {
  if (isMorphing()) return OpResult();
  MxfMediaObj& self = *nonConst();
  if (hasExternalMxf_) self.closeExternalMxf(mediaId, agent);
  mxfflush_detail::FlushLocks locks(self);
  return self.closeInternalLocked(mediaId, agent);
}

OpResult MxfMediaObj::closeInternalLocked(MediaIdRec* mediaId, MediaAgent agent) {
  OpResult bundle;
  if (agent == nullptr) {
    // The owner's close ends the writer: the header is written now even in
    // the low-latency styles.
    writeHeaderEnabled_ = true;
    if (root_.get()) {
      if (desc_.recording) {
        if (desc_.writable) root_->cauterize();
        MediaObj::setRecording(false).discard();
      }
      root_->close(MediaAgent());
    }
    flushInternalLocked(mediaId, agent, true);
    if (style_ == mxfStyleAs02_2011 && hasExternalMxf_) {
      // The manifest lists the sizes the files have on disk: the version
      // file's last writes reach the disk first (the essence files were
      // closed before the locks were taken).
      bundle = flushToDisk();
      if (bundle) bundle = writeManifest();
      if (!bundle) {
        FormatStr prefix("%s unable to complete AS-02 bundle: ", shownFirstMediaPath().get());
        bundle.prefixNote(prefix.get());
      }
    }
  } else if (root_.get()) {
    root_->close(agent);
  }
  for (MxfTrackDesc* t : tracks_) t->close(mediaId, agent);
  if (mxfDebug.on(mxfDbgClose)) {
    FormatStr state;
    if (!root_.get()) {
      state.cat("null");
    } else {
      state.format("%scauterized,%srecording,%sL2R", root_->isCauterized() ? "" : "!",
                   root_->isRecording() ? "" : "!", root_->isLeftToRight() ? "" : "!");
    }
    debugMsg("%s: close(id0x%x,agent=%p)==>root={%s}\n", mxfflush_detail::fileNameOf(shownFirstMediaPath().get()),
             mxfflush_detail::idOf(mediaId), agent.getToken(), state.get());
  }
  OpResult closed = MediaObj::close(mediaId, agent);
  if (agent == nullptr) removeIfNeverWritten();
  if (agent == nullptr && (!closed || writeFailure_.load() != 0)) {
    // Frames this writer took never reached its file: what it holds is
    // not the file, and no opener of the path may be given it. A version
    // no file has (all ones) keeps the cache from sharing it, and lets a
    // reading of the file take its place.
    int none = 0;
    writeFailure_.compare_exchange_strong(none, EIO);
    desc_.setWritable(false);
    MediaObj::setVersion(~0ull, false);
  }
  // Bytes the file layer could not write (a full disk) are the answer
  // first: they name the cause. A writer that stopped taking updates has a
  // file without the header, index or footer it should have.
  if (!closed) {
    if (!bundle) bundle.deliverNote(true);
    return closed;
  }
  // A write that failed earlier, whose error a flush took from the file
  // layer, still fails the owner's close.
  if (agent == nullptr && writeFailure_.load() != 0) {
    if (!bundle) bundle.deliverNote(true);
    FormatStr text("%s: written data lost: %s", shownFirstMediaPath().get(),
                   BasicFileIO::getErrorName(writeFailure_.load()));
    return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, mxfOpSubsystem,
                    OpCodeLocation("mxfflush", "MxfMediaObj::close", __LINE__), text.get());
  }
  if (agent == nullptr && !unfinishedReason_.empty()) {
    if (!bundle) bundle.deliverNote(true);
    FormatStr text("%s was not finished: %s", shownFirstMediaPath().get(), unfinishedReason_.c_str());
    return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, mxfOpSubsystem,
                    OpCodeLocation("mxfflush", "MxfMediaObj::close", __LINE__), text.get());
  }
  // A bundle without its manifest is not finished: that is the answer,
  // once the tracks and files are closed.
  return bundle ? closed : bundle;
}

void MxfMediaObj::removeIfNeverWritten() {
  // Only a file this writer made, that was refused or failed before its
  // first frame reached the disk: it holds no essence and no reader would
  // take it. A writer that took frames but whose writes failed before any
  // of them was on the disk leaves such a file too.
  if (!newClip_ || bundle_ || hasExternalMxf_) return;
  if (!refusedSetup_.load() && writeFailure_.load() == 0 && unfinishedReason_.empty()) return;
  char const* path = getPath(getMediaId(0));
  if (!path || !*path) return;
  if (desc_.getLength() != 0 && (writeFailure_.load() == 0 || mxfflush_detail::holdsEssenceOnDisk(path))) return;
  std::string const doomed(path);
  desc_.setWritable(false);
  modified_ = false;
  if (::unlink(doomed.c_str()) != 0 && errno != ENOENT)
    warningMsg("%s: the file of a writer that wrote no frame could not be removed\n",
               PathParser::masked(doomed.c_str()).get());
}

OpResult MxfMediaObj::flushToDisk() {
  MediaIdRec* const wrapper = getMediaId(0);
  if (!wrapper) return OpResult();
  OpResult result;
  AutoRefPtr<BasicFileIO> file = getFp(result, wrapper, true, MediaAgent());
  if (!file.get()) return result;
  int const failed = file->flush(true);
  if (failed <= 0) return OpResult();
  FormatStr text("%s: written data lost: %s", shownFirstMediaPath().get(), BasicFileIO::getErrorName(failed));
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, mxfOpSubsystem,
                  OpCodeLocation("mxfflush", "MxfMediaObj::flushToDisk", __LINE__), text.get());
}

void MxfMediaObj::closeExternalMxf(MediaIdRec* mediaId, MediaAgent agent) {
  if (!hasExternalMxf_) return;
  for (MxfTrackDesc* t : tracks_) t->closeExternalMxf(mediaId, agent);
}

// ---- the reader of a file another writer closed ----

bool MxfMediaObj::fileCloseForWriteCb() {
  if (fileWatchInstalled_) {
    VexmarPosix::ScopeLock<Lock> hold(lock_);
    OpResult ignored;
    if (MxfRootNode* root = getRootLocked(ignored)) {
      root->setWantsUpdates();
      forceFileChange(getPathId());
    }
    ignored.discard();
    fileWatchInstalled_ = false;
  }
  return true;
}

// ---- the wrapper file's cache ----

void MxfMediaObj::setWrapperCacheBlocks(bool forWrite) {
  MediaIdRec* const wrapper = getMediaId(0);
  if (!wrapper) return;
  OpResult result;
  AutoRefPtr<BasicFileIO> file = getFp(result, wrapper, forWrite, MediaAgent());
  result.discard();
  if (file.get()) setWrapperCacheBlocks(*file, forWrite);
}

bool MxfMediaObj::setWrapperCacheBlocks(BasicFileIO& file, bool forWrite) {
  if (!file.isOpen() && !file.open()) return logIfFalse(false, "MxfMediaObj::setWrapperCacheBlocks", "mxfflush", __LINE__);
  unsigned const blockSize = file.getCacheBlockSize();
  if (!logIfFalse(blockSize != 0, "MxfMediaObj::setWrapperCacheBlocks", "mxfflush", __LINE__)) return false;
  unsigned const meta = getMetadataCacheBytes(blockSize, forWrite);
  unsigned const essence = getInternalEssenceCacheBytes();
  wrapperCacheBlocks_ = (meta + essence + blockSize - 1) / blockSize;
  unsigned const current = file.getCacheBlockCount();
  // Never fewer blocks than the file needs at least.
  if (current != wrapperCacheBlocks_ && file.getMinCacheBlocks() < wrapperCacheBlocks_) {
    if (mediaObjDbg.on(mediaObjBits::mediaCache))
      debugMsg("%s: change %s fd cache for %s obj from %d to %d blocks (%d metadata, %d essence)\n",
               shownFirstMediaPath().get(), file.getMode() == BasicIOTypes::ro ? "ro" : "rw",
               isRecording() ? "record" : "play", static_cast<int>(current), static_cast<int>(wrapperCacheBlocks_),
               static_cast<int>(meta), static_cast<int>(essence));
    file.setCacheBlockCount(wrapperCacheBlocks_);
  }
  return true;
}

unsigned MxfMediaObj::getMetadataCacheBytes(unsigned blockSize, bool forWrite) const {
  if (!root_.get() || leftToRight_) return 0;
  if (root_->isRecording() && forWrite) {
    if (root_->hasOneInternalGc()) return 3 * blockSize;
    unsigned bytes = 2 * blockSize;
    for (MxfNode const* c = root_->getChild(); c && c->isPartition(); c = c->getSibling()) {
      auto const* p = dynamic_cast<MxfPartPackNode const*>(c);
      if (!p) break;
      unsigned long long const start = p->getFileOffset(), end = p->getNodeEnd();
      if (end > start) bytes += static_cast<unsigned>(end - start);
    }
    return bytes;
  }
  return forWrite ? blockSize : 2 * blockSize;
}

unsigned MxfMediaObj::getInternalEssenceCacheBytes() const {
  if (getContainment() == containmentByRef) return 0;
  // Seconds of essence in 16.16 fixed point: half a second for a file
  // written left to right, else the framework's cache duration.
  unsigned long long const duration = leftToRight_ ? 0x8000u : mediaCacheDuration.get();
  unsigned long long const bits = duration * getEssenceBitrate();
  // Bytes, rounded to the nearest: bits / 8 / 65536.
  return static_cast<unsigned>((bits + (1ull << 18)) >> 19);
}

unsigned MxfMediaObj::getEssenceBitrate() const {
  unsigned sum = 0;
  for (MxfTrackDesc const* t : tracks_) {
    MxfClipDesc const* first = t->getMxfClip(0);
    if (!first) continue;
    unsigned const rate = first->getBitrate();
    MediaEncodingType const e = first->getEncoding();
    // Long-GOP essence at low rates varies most from frame to frame.
    bool const lowRateLongGop = first->getSequenceCoding() == sequenceLongGop && rate <= 5000000 &&
                                (e == encodingMpeg || e == encodingMpeg4 || e == encodingAvc);
    sum += lowRateLongGop ? 3 * rate : rate;
  }
  return sum;
}
