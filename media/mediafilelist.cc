// The media file list of a movie and the media object's operations on it.
#include "media/mediafilelist.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "bufferio/bufferioposix.h"
#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

char const kSource[] = "mediautil";

OpResult warning(int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::WarningType, code, mediaCoreOpSubsystem, OpCodeLocation(kSource, function, line), text);
}

OpResult error(int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::ErrorType, code, mediaCoreOpSubsystem, OpCodeLocation(kSource, function, line), text);
}

FileIoClientRec* recordOf(MediaAgent const& agent) { return agent; }

// A media id past the list's end: told in the log and in the answer. Kept
// out of the lookup, which every read makes.
__attribute__((noinline, cold)) OpResult idPastEnd(MediaIdRec* id, bool writable, MediaAgent const& agent) {
  FormatStr text("MediaFileList::getFp(id=%d,%s writable,a=%p)-->oob", static_cast<int>(reinterpret_cast<intptr_t>(id)),
                 writable ? "" : "not", static_cast<void*>(recordOf(agent)));
  errorMsg("%s\n", text.get());
  return error(MediaCoreOpSubsystem::internalError, "getFp", __LINE__, text.get());
}

// A lookup that found no handle: the entry is missing (id past the list's
// end) or has no file object. Out of the way of the reads that find one.
__attribute__((noinline, cold)) void noHandle(FilePerClient* e, MediaIdRec* id, bool writable,
                                              MediaAgent const& agent, OpResult& result) {
  if (!e) result = idPastEnd(id, writable, agent);
  else result = warning(MediaCoreOpSubsystem::noFileObject, "getFp", __LINE__);
}

// The handle of entry e (null: id is past the list's end), under the list
// lock: every change of an entry's handles is made under it, so a read
// handle is looked up under it alone. One holder is filled and returned as
// it is, so that a read takes the handle's reference once. In line, since
// every read looks its handle up here.
__attribute__((always_inline)) inline AutoRefPtr<BasicFileIO> handleOf(FilePerClient* e, MediaIdRec* id,
                                                                     bool writable, MediaAgent const& agent,
                                                                     OpResult& result) {
  AutoRefPtr<BasicFileIO> fp = !e         ? AutoRefPtr<BasicFileIO>()
                               : writable ? e->getWriteFp()
                                          : e->getReadFpOwnerLocked(recordOf(agent));
  if (__builtin_expect(!fp.get(), 0)) noHandle(e, id, writable, agent, result);
  else if (result.getNote()) result = OpResult();   // a success is left as it is, without a new result
  return fp;
}

// The buffered bytes of a media file that was written go to the system,
// with the list's lock released around the wait, so that a write the file
// layer could not complete (a full disk) is the operation's failure, named,
// and not only a line in the log: the owner's close, or a header about to
// list the samples.
OpResult flushEntry(FilePerClient& entry, VexmarPosix::JMutex& lock, char const* operation) {
  if (!entry.isOpen(nullptr, true)) return OpResult();
  AutoRefPtr<BasicFileIO> fp = entry.getWriteFp();
  if (!fp.get()) return OpResult();
  lock.unlock();
  int const failed = fp->flush(true);
  lock.lock();
  if (failed <= 0) return OpResult();
  FormatStr text("%s: written data lost: %s", PathParser::masked(entry.getPath()).get(),
                 BasicFileIO::getErrorName(failed));
  return error(MediaCoreOpSubsystem::writeError, operation, __LINE__, text.get());
}

// ---- Where media files may be removed or moved ----

struct AllowedRoots {
  std::mutex lock;
  std::vector<std::string> roots;
};

AllowedRoots& allowedRoots() {
  static AllowedRoots* r = new AllowedRoots;   // outlives static destruction
  return *r;
}

// The real path of an existing folder; false when it cannot be resolved.
bool resolveFolder(std::string const& folder, std::string& out) {
  char buf[PATH_MAX];
  if (!realpath(folder.empty() ? "." : folder.c_str(), buf)) return false;
  out = buf;
  return true;
}

// The canonical place of a directory entry: its folder resolved ("..",
// "." and links), then its own name, which must be a real name. Removing
// or renaming acts on that entry, never on what a link points to.
bool entryLocation(char const* path, std::string& out) {
  if (!path || !*path) return false;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  if (!resolveFolder(folder, out)) return false;
  if (out != "/") out += '/';
  out += name;
  return true;
}

// Whether path lies strictly inside root (both canonical).
bool under(std::string const& path, std::string const& root) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

// ---------------------------------------------------------------------------

MediaFileList::MediaFileList() = default;

MediaFileList::~MediaFileList() {
  Hold hold(lock_);
  entries_.clear();
}

unsigned MediaFileList::toIndex(MediaIdRec* id) {
  unsigned long long index = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(id)) - 1;
  return index > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(index);
}

MediaIdRec* MediaFileList::toId(unsigned index) {
  return reinterpret_cast<MediaIdRec*>(static_cast<uintptr_t>(index) + 1);
}

unsigned MediaFileList::size() {
  Hold hold(lock_);
  return static_cast<unsigned>(entries_.size());
}

unsigned MediaFileList::getIndex(char const* path) {
  char const* wanted = path ? path : "";
  Hold hold(lock_);
  for (size_t i = 0; i < entries_.size(); ++i)
    if (strcmp(entries_[i]->getPath() ? entries_[i]->getPath() : "", wanted) == 0) return static_cast<unsigned>(i);
  FilePerClient* entry = new FilePerClient;
  entries_.push_back(AutoPtr<FilePerClient>(entry));
  entry->setPath(wanted);
  unsigned index = static_cast<unsigned>(entries_.size() - 1);
  if (index != 0) entry->advise(BasicIOTypes::privateCache);
  return index;
}

unsigned MediaFileList::getIndex(AutoRefPtr<BasicFileIO> file) {
  char const* path = file.get() && file->getPath() ? file->getPath() : "";
  Hold hold(lock_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (strcmp(entries_[i]->getPath() ? entries_[i]->getPath() : "", path) != 0) continue;
    AutoPtr<char> text = file.get() ? file->toString() : AutoPtr<char>();
    objectMsgs_.debug("MO: discard %s\n", text.get() ? text.get() : "(nil)");
    file.release();   // this list keeps no reference; the caller's stay
    return static_cast<unsigned>(i);
  }
  FilePerClient* entry = new FilePerClient;
  entries_.push_back(AutoPtr<FilePerClient>(entry));
  entry->setFp(file, nullptr);
  return static_cast<unsigned>(entries_.size() - 1);
}

char const* MediaFileList::getPath(unsigned index) {
  Hold hold(lock_);
  if (!inRange(index)) return "";
  FilePerClient& e = *entries_[index];
  if (index == 0 && !e.exists()) return "";
  return e.getPath() ? e.getPath() : "";
}

OsPathId MediaFileList::getPathId(unsigned index) {
  Hold hold(lock_);
  return inRange(index) ? entries_[index]->getPathId() : OsPathId(0);
}

unsigned long long MediaFileList::getVersion() {
  Hold hold(lock_);
  return entries_.empty() ? 0 : entries_[0]->getVersion();
}

unsigned long long MediaFileList::getMediaSize(unsigned index) {
  Hold hold(lock_);
  if (!inRange(index)) return 0;
  long long n = entries_[index]->getFileSize();
  return n > 0 ? static_cast<unsigned long long>(n) : 0;
}

BasicIOTypes::SizeAdvice MediaFileList::getSizeAdvice(unsigned index) const {
  Hold hold(lock_);
  if (index < entries_.size()) return entries_[index]->getSizeAdvice();
  // Nobody takes the note: it is delivered as it goes.
  warning(MediaCoreOpSubsystem::internalError, "getSizeAdvice", __LINE__);
  return BasicIOTypes::noStripe;
}

void MediaFileList::advise(unsigned index, BasicIOTypes::SizeAdvice advice) {
  Hold hold(lock_);
  if (inRange(index)) entries_[index]->advise(advice);
}

AutoRefPtr<BasicFileIO> MediaFileList::getFpLocked(MediaIdRec* id, bool writable, MediaAgent agent,
                                                   OpResult& result) {
  return handleOf(entryAt(id), id, writable, agent, result);
}

void MediaFileList::openFirstFileLocked(MediaAgent agent) {
  OpResult first;
  AutoRefPtr<BasicFileIO> fp = getFpLocked(toId(0), false, agent, first);
  if (fp.get()) {
    fp->open();
    firstFile_ = true;
  }
}

AutoRefPtr<BasicFileIO> MediaFileList::getFp(MediaIdRec* id, bool writable, MediaAgent agent, OpResult& result) {
  Hold hold(lock_);
  if (id != toId(0) && !firstFile_ && !writable) openFirstFileLocked(agent);
  return handleOf(entryAt(id), id, writable, agent, result);
}

OpResult MediaFileList::close(unsigned index, MediaAgent agent) {
  if (mediaObjDbg.on(mediaObjBits::openTrace)) {
    Hold hold(lock_);
    if (inRange(index))
      debugMsg("MediaFileList: close %s for agent %p\n", PathParser::masked(entries_[index]->getPath()).get(),
               static_cast<void*>(recordOf(agent)));
  }
  Hold hold(lock_);
  if (!inRange(index)) return warning(MediaCoreOpSubsystem::internalError, "close", __LINE__);
  OpResult lost;
  if (!recordOf(agent)) lost = flushEntry(*entries_[index], lock_, "close");
  entries_[index]->close(recordOf(agent), &lock_);
  if (index == 0 && !recordOf(agent)) firstFile_ = false;
  return lost;
}

OpResult MediaFileList::close(MediaAgent agent) {
  if (mediaObjDbg.on(mediaObjBits::openTrace))
    debugMsg("MediaFileList: close all %s for agent %p\n", PathParser::masked(getPath(0)).get(),
             static_cast<void*>(recordOf(agent)));
  Hold hold(lock_);
  // Closing releases the lock, but entries are never removed, so the
  // indexes stay valid. The first file whose bytes were lost is the answer.
  OpResult lost;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!recordOf(agent)) {
      OpResult flushed = flushEntry(*entries_[i], lock_, "close");
      if (!flushed && lost) lost = flushed;
      else flushed.discard();
    }
    entries_[i]->close(recordOf(agent), &lock_);
  }
  if (firstFile_) {
    bool busy = false;
    for (size_t i = 0; i < entries_.size() && !busy; ++i)
      busy = entries_[i]->hasClient() || entries_[i]->isOpen(nullptr, true);
    if (!busy)
      for (size_t i = 0; i < entries_.size(); ++i) entries_[i]->close(nullptr, &lock_);
    firstFile_ = false;
  }
  return lost;
}

void MediaFileList::flush(unsigned index) {
  Hold hold(lock_);
  if (inRange(index)) entries_[index]->flush();
}

OpResult MediaFileList::flushWritten() {
  Hold hold(lock_);
  // The lock is released around each wait; entries are never removed.
  OpResult lost;
  for (size_t i = 0; i < entries_.size(); ++i) {
    OpResult flushed = flushEntry(*entries_[i], lock_, "flushWritten");
    if (!flushed && lost) lost = flushed;
    else flushed.discard();
  }
  return lost;
}

void MediaFileList::purge(unsigned index) {
  Hold hold(lock_);
  if (inRange(index)) entries_[index]->purge();
}

// A media file never replaces what is at its new name. A hard link claims
// the name atomically (it fails when anything, a folder included, is
// there, where a plain rename would replace it); the file layer's rename
// then finds both names on one file, which it leaves as they are while it
// follows the file to its new name, and the old name goes. Where no hard
// link can be made (another back end, a file system without them) the
// name is checked just before the move.
OpResult MediaFileList::rename(unsigned index, char const* path) {
  Hold hold(lock_);
  if (!inRange(index)) return warning(MediaCoreOpSubsystem::internalError, "rename", __LINE__);
  FilePerClient& entry = *entries_[index];
  std::string from = entry.getPath() ? entry.getPath() : "";
  std::string to = path ? path : "";
  std::string fromPart, toPart;
  bool linked = false;
  int linkError = 0;
  if (from != to && posixPathPart(from.c_str(), fromPart) && posixPathPart(to.c_str(), toPart)) {
    linked = ::link(fromPart.c_str(), toPart.c_str()) == 0;
    if (!linked) linkError = errno;
  }
  if (!linked && from != to && (linkError == EEXIST || FsFileIO::exists(to.c_str()))) {
    FormatStr text("can't rename %s --> %s: the destination exists", from.c_str(), to.c_str());
    return warning(MediaCoreOpSubsystem::fileExists, "rename", __LINE__, text.get());
  }
  if (!entry.rename(path)) {
    if (linked) ::unlink(toPart.c_str());
    FormatStr text("can't rename %s --> %s", from.c_str(), to.c_str());
    return warning(MediaCoreOpSubsystem::unknownError, "rename", __LINE__, text.get());
  }
  if (linked && ::unlink(fromPart.c_str()) != 0)
    errorMsg("MediaFileList::rename: %s --> %s left the old name: %s\n", from.c_str(), to.c_str(), strerror(errno));
  return OpResult();
}

OpResult MediaFileList::remove() {
  Hold hold(lock_);
  // Nothing is deleted unless every file may go.
  for (size_t i = 0; i < entries_.size(); ++i) {
    bool isProtected = false;
    if (entries_[i]->getProtection(isProtected) && isProtected)
      return warning(MediaCoreOpSubsystem::fileNotWritable, "remove", __LINE__);
  }
  char const* movie = entries_.empty() ? nullptr : entries_[0]->getPath();
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (isContained(movie, entries_[i]->getPath())) continue;
    FormatStr text("media file %s lies outside the folder of %s and the allowed roots",
                   entries_[i]->getPath() ? entries_[i]->getPath() : "(nil)", movie ? movie : "(nil)");
    return warning(MediaCoreOpSubsystem::fileNotWritable, "remove", __LINE__, text.get());
  }
  OpResult result;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (!entries_[i]->remove()) result = warning(MediaCoreOpSubsystem::unknownError, "remove", __LINE__);
  return result;
}

void MediaFileList::setReadOnly() {
  Hold hold(lock_);
  for (AutoPtr<FilePerClient>& e : entries_) e->setReadOnly();
}

void MediaFileList::disableLowLevelMessages() {
  Hold hold(lock_);
  for (AutoPtr<FilePerClient>& e : entries_) e->disableLowLevelMessages();
}

bool MediaFileList::inheritFileHandles(unsigned index, MediaFileList& other) {
  Hold hold(lock_);
  if (!inRange(index) || index >= other.entries_.size()) return false;
  bool inherited = entries_[index]->inheritFileHandles(*other.entries_[index]);
  if (index == 0) firstFile_ = false;
  return inherited;
}

bool MediaFileList::allFilesOpen(MediaAgent agent, bool writable) {
  Hold hold(lock_);
  for (AutoPtr<FilePerClient>& e : entries_)
    if (!e->isOpen(recordOf(agent), writable)) return false;
  return true;
}

unsigned MediaFileList::getDirtyOccupancy() {
  Hold hold(lock_);
  unsigned n = 0;
  for (AutoPtr<FilePerClient>& e : entries_) n += e->getDirtyOccupancy();
  return n;
}

unsigned MediaFileList::getTotalOccupancy(MediaAgent agent, bool flag) {
  Hold hold(lock_);
  unsigned n = 0;
  for (AutoPtr<FilePerClient>& e : entries_) n += e->getTotalOccupancy(recordOf(agent), flag);
  return n;
}

unsigned MediaFileList::getCacheSize(MediaAgent agent, bool flag) {
  Hold hold(lock_);
  unsigned n = 0;
  for (AutoPtr<FilePerClient>& e : entries_) n += e->getMaxCacheSize(recordOf(agent), flag);
  return n;
}

unsigned MediaFileList::getNumOpenFiles(MediaAgent agent) {
  Hold hold(lock_);
  unsigned n = 0;
  for (AutoPtr<FilePerClient>& e : entries_) n += static_cast<unsigned>(e->getNumOpenFiles(recordOf(agent)));
  return n;
}

// ---- Allowed roots ----

bool MediaFileList::addAllowedRoot(char const* folder) {
  std::string root;
  if (!folder || !*folder || !resolveFolder(folder, root)) return false;
  AllowedRoots& r = allowedRoots();
  std::lock_guard<std::mutex> guard(r.lock);
  for (std::string const& known : r.roots)
    if (known == root) return true;
  r.roots.push_back(root);
  return true;
}

void MediaFileList::clearAllowedRoots() {
  AllowedRoots& r = allowedRoots();
  std::lock_guard<std::mutex> guard(r.lock);
  r.roots.clear();
}

bool MediaFileList::isContained(char const* moviePath, char const* mediaPath) {
  std::string media;
  if (!entryLocation(mediaPath, media)) return false;
  std::string movie;
  if (entryLocation(moviePath, movie)) {
    std::string folder = movie.substr(0, movie.rfind('/'));
    if (folder.empty()) folder = "/";
    if (under(media, folder)) return true;
  }
  AllowedRoots& r = allowedRoots();
  std::lock_guard<std::mutex> guard(r.lock);
  for (std::string const& root : r.roots)
    if (under(media, root)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The media object's operations on its list.

AutoRefPtr<BasicFileIO> MediaObj::open(MediaIdRec* id, MediaAgent agent, ReadMode mode, OpResult& result) const {
  if (!id) return AutoRefPtr<BasicFileIO>();
  return getFp(result, id, mode == readWriteMode, agent);
}

OpResult MediaObj::close(MediaIdRec* id, MediaAgent agent) const {
  if (id) return getMediaFileList().close(MediaFileList::toIndex(id), agent);
  for (unsigned i = 0; i < getNumTracks(); ++i)
    if (MediaTrackDesc const* t = getTrack(i)) t->close();
  return getMediaFileList().close(agent);
}

void MediaObj::purge() const {
  MediaFileList& files = getMediaFileList();
  unsigned n = files.size();
  for (unsigned i = 0; i < n; ++i) files.purge(i);
}

OpResult MediaObj::remove() {
  setReadOnly();
  return getMediaFileList().remove();
}

char const* MediaObj::getPath(MediaIdRec* id) const {
  return getMediaFileList().getPath(id ? MediaFileList::toIndex(id) : 0);
}

unsigned long long MediaObj::getMediaSize(MediaIdRec* id) const {
  return getMediaFileList().getMediaSize(id ? MediaFileList::toIndex(id) : 0);
}

MediaIdRec* MediaObj::getMediaId(unsigned index) const {
  return index < getMediaFileList().size() ? MediaFileList::toId(index) : nullptr;
}

unsigned MediaObj::getMediaIndex(MediaIdRec* id) const {
  unsigned index = MediaFileList::toIndex(id);
  return index < getMediaFileList().size() ? index : 0xFFFFFFFFu;
}

unsigned MediaObj::getMediaCount() const { return getMediaFileList().size(); }

AutoRefPtr<BasicFileIO> MediaObj::getFp(OpResult& result, MediaIdRec* id, MediaAgent agent) const {
  return getFp(result, id, false, agent);
}

// The list's lookup in line (flatten): every read looks its handle up here,
// so that it costs one call, not two.
__attribute__((flatten)) AutoRefPtr<BasicFileIO> MediaObj::getFp(OpResult& result, MediaIdRec* id, bool writable,
                                                                 MediaAgent agent) const {
  return getImpl().getFileList().getFp(id, writable, agent, result);
}

namespace {

// The size advice of a newly counted media file, by how it was allocated;
// only a file that still says "no stripe" takes it.
void adviseNewMedia(MediaObj& obj, unsigned index, bool byFile) {
  MediaMovieDesc& desc = obj.getDesc();
  if (desc.numMedia > index) return;
  desc.setNumMedia(index + 1);
  MediaFileList& files = obj.getMediaFileList();
  if (files.getSizeAdvice(index) != BasicIOTypes::noStripe) return;
  BasicIOTypes::SizeAdvice advice = byFile ? (index == 0 ? BasicIOTypes::smStripe : BasicIOTypes::lgStripe)
                                           : (index == 0 ? BasicIOTypes::noStripe : BasicIOTypes::smStripe);
  files.advise(index, advice);
}

}  // namespace

MediaIdRec* MediaObj::allocMediaId(char const* path) {
  unsigned index = getMediaFileList().getIndex(path);
  adviseNewMedia(*this, index, false);
  return MediaFileList::toId(index);
}

MediaIdRec* MediaObj::allocMediaId(AutoRefPtr<BasicFileIO> file) {
  unsigned index = getMediaFileList().getIndex(file);
  adviseNewMedia(*this, index, true);
  return MediaFileList::toId(index);
}

MediaClipDesc* MediaObj::findClipUsing(MediaIdRec* id) const {
  for (unsigned t = 0; t < getNumTracks(); ++t) {
    MediaTrackDesc const* track = getTrack(t);
    if (!track) continue;
    for (unsigned c = 0; c < track->getNumClips(); ++c) {
      MediaClipDesc const* clip = track->getClip(c);
      if (clip && clip->getMediaId() == id) return const_cast<MediaClipDesc*>(clip);
    }
  }
  return nullptr;
}

void MediaObj::flush(MediaIdRec* id) { getMediaFileList().flush(MediaFileList::toIndex(id)); }

bool MediaObj::allFilesOpen(MediaAgent agent, bool writable) const {
  return getMediaFileList().allFilesOpen(agent, writable);
}

unsigned MediaObj::getNumOpenFiles(MediaAgent agent) const { return getMediaFileList().getNumOpenFiles(agent); }
unsigned MediaObj::getDirtyOccupancy() const { return getMediaFileList().getDirtyOccupancy(); }

unsigned MediaObj::getTotalOccupancy(MediaAgent agent, bool flag) const {
  return getMediaFileList().getTotalOccupancy(agent, flag);
}

unsigned MediaObj::getCacheSize(MediaAgent agent, bool flag) const {
  return getMediaFileList().getCacheSize(agent, flag);
}

void MediaObj::disableLowLevelMessages() { getMediaFileList().disableLowLevelMessages(); }
