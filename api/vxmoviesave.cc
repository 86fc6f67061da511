// Writing a movie's changes: flush in place, and saves that copy the movie
// on a background thread, followed through save handles of a process-wide
// table.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "api/movieimpl.h"
#include "api/replacedmovie.h"
#include "api/savetask.h"
#include "api/vxmedia.h"
#include "api/vxmovieerror.h"
#include "bufferio/fsfileio.h"
#include "copier/copierfiles.h"
#include "copier/copyreference.h"
#include "copier/mediacopier.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/thread.h"
#include "media/mediaregistrarutil.h"
#include "mediaagent.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "timeline/tlmediaobj.h"
#include "vxmovie.h"

// A macro, so that __func__, __FILE__ and __LINE__ name the place of use and not a helper. It
// needs impl_ in scope and at least one argument after the code.
#define VX_STORE(code, ...) impl_->setLastError(code, __func__, __FILE__, __LINE__, __VA_ARGS__)

namespace {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

// The process's saves by handle. The lock guards both the map and next; it is taken before a
// task's own lock, and SaveTask::copy stays out of it.
struct SaveTable {
  VexmarPosix::JMutex lock;
  std::map<unsigned, SaveTask*> tasks;
  unsigned next = 1;
};

// Never destroyed: save threads may outlive the static destructors.
SaveTable& saveTable() {
  static SaveTable* t = new SaveTable;
  return *t;
}

// The line comes from the caller, since __LINE__ in here would give the same number for every
// refusal.
OpResult apiNote(VxMovieErr code, char const* function, unsigned line, char const* text) {
  return OpResult(OpResult::WarningType, static_cast<int>(code), VxMovieOpSubsystem::getId(),
                  OpCodeLocation(__FILE__, function, line), text);
}

}  // namespace

// ---- SaveTask ----

SaveTask::SaveTask(VxMovie const* movie) : movie_(movie) {}

// saveTableEndMovie() deletes a task after isDone() has answered true, when thread_ and copier_
// are already null. A writer is still here if no copy ran, for example after a thread that would
// not start; copy() takes it otherwise.
SaveTask::~SaveTask() {
  delete thread_;
  delete copier_;
  if (writer_) writer_->release(MediaAgent(), true);
}

// The caller's hold on the writer passes to the task: copy() closes and releases it, or the
// destructor releases it when no copy ran.
void SaveTask::holdWriter(MediaObj* writer) {
  Hold hold(lock_);
  if (writer_) writer_->release(MediaAgent(), true);
  writer_ = writer;
}

// The task owns the copier from here on and deletes it in copy(), in a failed start() or on
// replacement. start() refuses a task that has none.
void SaveTask::setCopier(MediaCopier* copier) {
  Hold hold(lock_);
  delete copier_;
  copier_ = copier;
}

bool SaveTask::start() {
  Hold hold(lock_);
  if (thread_ || !copier_) return false;
  // Set before the thread exists, so that a watcher between here and the first step of copy() sees
  // a save under way and isDone() cannot answer true.
  status_ = vxMovieErrInProgress;
  thread_ = new ThreadMethod<SaveTask>(*this, &SaveTask::copy, "VxMovie Save Thread", 245, 16384);
  // The thread takes the lock to publish its end: let it run.
  hold.unlock();
  if (thread_->start()) return true;
  // The thread did not start, so copy() will not clean up. With a final status and neither copier
  // nor thread, isDone() gives true and the task can be deleted like a finished one.
  hold.lock();
  status_ = vxMovieErrUnknown;
  delete copier_;
  copier_ = nullptr;
  delete thread_;
  thread_ = nullptr;
  return false;
}

bool SaveTask::isRunning() const { return thread_ && thread_->running(); }

// Call with lock_ held. Done means a final status, no copier and a thread that has left copy():
// the status is set while the thread still runs, so the status alone is not enough. The ended
// thread object is deleted here.
bool SaveTask::isDoneLocked() {
  if (status_ == vxMovieErrInProgress || copier_) return false;
  if (!thread_) return true;
  if (thread_->running()) return false;
  delete thread_;
  thread_ = nullptr;
  return true;
}

bool SaveTask::isDone() {
  Hold hold(lock_);
  return isDoneLocked();
}

// Asks the copier to stop and returns at once; the end shows in the status later. When copy() has
// already dropped the copier, during the rename for instance, there is nothing left to stop and
// the save runs to its end.
void SaveTask::cancel() {
  Hold hold(lock_);
  if (copier_) copier_->cancel();
}

// Reads the counts from the running copier. Once the copier is gone the last counts stay, so a
// finished save still reports them.
void SaveTask::updateProgress() {
  Hold hold(lock_);
  if (copier_ && status_ == vxMovieErrInProgress) {
    MediaCopier::Progress const p = copier_->getProgress();
    total_ = p.total;
    done_ = p.framesDone;
  }
}

// Null means no rename; the flag is kept apart from the text, so an empty path still counts as a
// target. Call it before start(): copy() reads both without the lock.
void SaveTask::renameTo(char const* path) {
  Hold hold(lock_);
  renameTarget_ = path ? path : "";
  hasRenameTarget_ = path != nullptr;
}

// Ends a task that gets no thread, such as a refused save or one with nothing to write. With
// neither copier nor thread, a final status makes isDone() true at once.
void SaveTask::finish(VxMovieErr status, OpResult const& result) {
  Hold hold(lock_);
  status_ = status;
  result_ = result;
}

// One hold of the lock for all four values, so the status, the result and the counts belong to the
// same moment.
VxMovieErr SaveTask::snapshot(OpResult& result, unsigned& total, unsigned& done) {
  Hold hold(lock_);
  result = result_;
  total = total_;
  done = done_;
  return status_;
}

VxMovieErr SaveTask::getStatus() {
  Hold hold(lock_);
  return status_;
}

// The body of the save thread. The order is copy, rename, close of the writer, status; the status
// comes last, so whoever sees the save ended finds its files in their final state. The copying
// itself runs without lock_, which leaves updateProgress() and cancel() free to reach the copier
// meanwhile.
void SaveTask::copy() {
  // The copier is ours until we drop it below; nobody else deletes it.
  MediaCopier* copier = copier_;
  OpResult result = copier->copy(nullptr);
  updateProgress();
  OpResult dstResult;
  // Taken before the copier is deleted, because the rename below still needs the destination.
  // dstResult keeps the reason in case there is none.
  MediaObj::ScopeHold dst = copier->getDstObj(dstResult);
  MediaObj* writer = nullptr;
  {
    // From here cancel() and updateProgress() find no copier. The status is still in progress, so
    // isDone() stays false while the file work goes on.
    Hold hold(lock_);
    delete copier_;
    copier_ = nullptr;
    writer = writer_;
    writer_ = nullptr;
  }
  // VxMovie::save() sets a target when it saves over an existing movie; copies to a path of their
  // own skip this block. A failed copy skips it too, and the old movie keeps its name.
  if (result && hasRenameTarget_) {
    if (!dst.valid()) {
      result = dstResult;
    } else if (dst->getMediaCount() == 1 && !tempPath_.empty()) {
      // One file: the copy replaces the movie in one step, so that a
      // failure leaves the old file where it was.
      if (std::rename(tempPath_.c_str(), renameTarget_.c_str()) != 0)
        result = OpResult(OpResult::WarningType, 2, OpSubsystemDecl::getId("MediaCore"),
                          OpCodeLocation(__FILE__, __func__, __LINE__), std::strerror(errno));
    } else if (FsFileIO::exists(renameTarget_.c_str()) && !FsFileIO::remove(renameTarget_.c_str())) {
      result = OpResult(OpResult::WarningType, 2, OpSubsystemDecl::getId("MediaCore"),
                        OpCodeLocation(__FILE__, __func__, __LINE__), "can't remove the movie before the rename");
    } else {
      // Several files, or no known temporary path: the destination object does the renaming
      // itself, after any old file has been removed to free the name.
      result = dst->rename(renameTarget_.c_str(), false, nullptr);
    }
    if (!result && !tempPath_.empty()) {
      // Say where the copy is: it holds the saved movie.
      OpResult::Note const* note = result.getNote();
      AutoPtr<char> const why = note ? note->toBareString() : AutoPtr<char>();
      FormatStr text("the saved copy stays at %s", tempPath_.c_str());
      if (why.get()) text.format(": %s", why.get());
      result = OpResult(OpResult::WarningType, note ? note->getCode() : 2,
                        note ? note->getSubsystem() : OpSubsystemDecl::getId("MediaCore"),
                        OpCodeLocation(__FILE__, __func__, __LINE__), text.get());
    }
  }
  // The copy is written: the writer this save opened is closed, so that
  // everything it holds reaches the file before the save reports its end,
  // and let go. A copy that did not complete takes its file away instead:
  // nothing partial stays under the name the caller asked for.
  if (writer) {
    if (writer->isMorphing()) writer->endMorph();
    std::string const made = writer->getPath(nullptr) ? writer->getPath(nullptr) : "";
    // A failing close turns a good copy into a failed one. If the copy had failed already, its own
    // reason is kept and that of the close is discarded.
    OpResult closed = writer->close(nullptr, MediaAgent());
    if (result && !closed)
      result = closed;
    else
      closed.discard();
    bool const failed = !result;
    writer->release(MediaAgent(), true);
    if (failed) {
      MediaObj::flushAll(writer);
      if (!made.empty() && std::remove(made.c_str()) != 0 && errno != ENOENT)
        errorMsg("VxMovie: the incomplete copy %s could not be removed: %s\n", made.c_str(), std::strerror(errno));
    }
  }
  // Result and status change under one hold, so snapshot() cannot pair a final status with an old
  // result.
  Hold hold(lock_);
  result_ = result;
  result.deliverNote(false);
  status_ = mapErrorCode(result);
}

// ---- The table ----

unsigned saveTableAdd(SaveTask* task) {
  SaveTable& t = saveTable();
  Hold hold(t.lock);
  unsigned const handle = t.next++;
  // 0 stands for no handle in what save() and saveCopy() return, so the counter steps over it:
  // after 4294967295 comes 1.
  if (t.next == 0) t.next = 1;
  t.tasks[handle] = task;
  return handle;
}

// Runs fn on the task of a handle and gives false for an unknown one. Keep fn short, since calls
// on other saves wait for the same lock.
bool saveTableCall(unsigned handle, std::function<void(SaveTask&)> const& fn) {
  // The table's lock is held throughout, so that no close can delete the
  // task meanwhile; the save thread never takes it.
  SaveTable& t = saveTable();
  Hold hold(t.lock);
  auto it = t.tasks.find(handle);
  if (it == t.tasks.end()) return false;
  fn(*it->second);
  return true;
}

// Cancels the movie's unfinished saves and comes back when the last of them has ended; their
// handles are unknown afterwards. Tasks of other movies are left alone. It must not run on a save
// thread of this movie, as it would wait for itself.
void saveTableEndMovie(VxMovie const* movie) {
  SaveTable& t = saveTable();
  for (;;) {
    bool cancelled = false;
    {
      Hold hold(t.lock);
      for (auto it = t.tasks.begin(); it != t.tasks.end();) {
        SaveTask* task = it->second;
        if (task->getMovie() != movie) {
          ++it;
        } else if (task->isDone()) {
          delete task;
          it = t.tasks.erase(it);
        } else {
          task->cancel();
          cancelled = true;
          ++it;
        }
      }
    }
    if (!cancelled) return;
    // Slept without the table's lock, so other movies can go on using their handles. The next
    // round deletes what has ended by then.
    waitMsec(100);
  }
}

void saveTableForgetMovie(VxMovie const* movie) {
  // A save thread left running could outlive what it copies with (the
  // process's static objects at exit): the movie's saves end with it.
  saveTableEndMovie(movie);
}

// ---- The movie's operations ----

namespace {

// Gives the copier to the task, starts it and waits until its thread runs.
unsigned startTask(SaveTask* task, MediaCopier* copier, unsigned handle) {
  task->setCopier(copier);
  // The answer is not needed: a start that failed has left a final status, which ends the loop
  // below, and the caller learns of it through the handle.
  task->start();
  while (task->getStatus() == vxMovieErrInProgress && !task->isRunning() && !task->isDone()) waitMsec(50);
  return handle;
}

// The copy type and writer settings of a wrap mode; false for preserve on a
// created movie.
bool copySettings(VxWrapMode wrap, bool created, unsigned numMedia, MediaCopier& copier,
                  MediaContainment& containment, BasicIOTypes::SizeAdvice& advice) {
  // What holds unless a case says otherwise. The default case leaves the copier's own copy type as
  // it is.
  containment = containmentEmbedded;
  advice = BasicIOTypes::lgStripe;
  switch (wrap) {
    case vxWrapPreserve:
      if (created) return false;
      // A movie of one media is copied embedded, one of 3 by reference. Containment keeps the
      // embedded default in both cases, unlike under vxWrapReferenced.
      copier.setCopyType(numMedia == 1 ? MediaCopier::flattenedEmbedded : MediaCopier::reference);
      break;
    case vxWrapEmbedded:
      copier.setCopyType(MediaCopier::flattenedEmbedded);
      break;
    case vxWrapDiscrete:
      copier.setCopyType(MediaCopier::flattenedDiscrete);
      containment = containmentByRef;
      advice = BasicIOTypes::noStripe;
      break;
    case vxWrapReferenced:
      copier.setCopyType(MediaCopier::reference);
      containment = containmentByRef;
      advice = BasicIOTypes::noStripe;
      break;
    case vxWrapEmbeddedLowBitrate:
      copier.setCopyType(MediaCopier::flattenedEmbedded);
      advice = BasicIOTypes::smStripe;
      break;
    default:
      break;
  }
  return true;
}

bool isCreated(VxAccessMode a) { return a == vxAccessCreate || a == vxAccessTruncate; }

}  // namespace

// Writes changes in place, for those that need no new file. Structural edits are refused here and
// have to go through save().
VxMovieErr VxMovie::flush() {
  impl_->logFunc("flush", nullptr);
  if (impl_->isRemote()) {
    handle_data h = {impl_->getClientId(), impl_->getRemoteHandle()};
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmovieflush_1, &h, &reply, __func__, __LINE__);
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  MediaObj* obj = impl_->mediaObj().preserve();
  if (!obj) return impl_->setLastError(vxMovieErrBadState);
  // changeState as save() sorts it: 0 no structural change, 1 changes a flush can write, 2
  // structural edits, 3 recording.
  if (impl_->modified) {
    if (impl_->changeState == 2) {
      obj->release();
      return impl_->setLastError(vxMovieErrBadState);
    }
    if (impl_->changeState == 1 || impl_->changeState == 3) obj->flush(nullptr, impl_->changeState == 3);
  }
  obj->release();
  impl_->modified = false;
  return impl_->setLastError(vxMovieErrOk);
}

// A local call gives a handle whatever happens: refusals and saves with nothing to do are finished
// tasks, whose outcome getSaveProgress() can read. 0 comes back when a remote call fails or the
// server gives no handle.
unsigned VxMovie::save() {
  impl_->logFunc("save", nullptr);
  if (impl_->isRemote()) {
    handle_data h = {impl_->getClientId(), impl_->getRemoteHandle()};
    unsigned reply = 0;
    if (impl_->remoteCall(&vxmoviesave_1, &h, &reply, __func__, __LINE__)) return 0;
    VX_STORE(reply ? vxMovieErrOk : vxMovieErrUnknown, "saveHandle=%d", static_cast<int>(reply));
    return reply;
  }
  SaveTask* task = new SaveTask(this);
  unsigned const handle = saveTableAdd(task);
  // Stores one reason in two places, the task for the handle and the movie for its last error, and
  // hands back the handle to return.
  auto fail = [&](OpResult const& note) {
    VxMovieErr const code = mapErrorCode(note);
    task->finish(code, note);
    impl_->setLastError(note, __func__, __FILE__, __LINE__, false);
    return handle;
  };
  if (impl_->accessMode == vxAccessReadOnly)
    return fail(apiNote(vxMovieErrBadState, __func__, __LINE__, "file opened read-only"));
  if (!impl_->modified) {
    task->finish(vxMovieErrOk, OpResult());
    impl_->setLastError(vxMovieErrOk);
    return handle;
  }
  switch (impl_->changeState) {
    case 3:
      return fail(apiNote(vxMovieErrBadState, __func__, __LINE__, "can't save while recording"));
    // Changes that fit the existing file are written on the calling thread, so the task is
    // finished before the handle is returned.
    case 1: {
      if (MediaObj* obj = impl_->mediaObj().preserve()) {
        obj->flush(nullptr, true);
        obj->release();
      }
      task->finish(vxMovieErrOk, OpResult());
      impl_->setLastError(vxMovieErrOk);
      return handle;
    }
    case 0:
      return fail(apiNote(vxMovieErrUnknown, __func__, __LINE__, "no structural changes in movie?"));
    default:
      break;
  }
  // Structural edits: copy the timeline into a new file.
  MediaObj* obj = impl_->mediaObj().preserve();
  Timeline::TlMediaObj* timeline = impl_->getTimeline();
  bool const created = isCreated(impl_->accessMode);
  // Checked before copySettings(), whose answer is not looked at below: this is the one case in
  // which it gives false.
  if (impl_->wrapMode == vxWrapPreserve && created) {
    if (obj) obj->release();
    return fail(apiNote(vxMovieErrBadState, __func__, __LINE__, "Invalid wrap type for newly created clip."));
  }
  if (!timeline || !obj) {
    if (obj) obj->release();
    return fail(apiNote(vxMovieErrBadState, __func__, __LINE__, "no edits to save"));
  }
  MediaCopier* copier = new MediaCopier(nullptr, false);
  MediaContainment containment;
  BasicIOTypes::SizeAdvice advice;
  copySettings(impl_->wrapMode, created, obj->getDesc().numMedia, *copier, containment, advice);
  copier->setNameCb(impl_->namer.getCbInfo());
  copier->setTrimmedAudio(impl_->trimmedAudio);
  (void)copier->setMaxRecordAge(impl_->maxRecordAge);
  (void)copier->setSource(AutoRefPtr<MediaObj>(timeline));
  // The timeline of a newly created movie is copied straight into the movie's own media, without
  // temporary name or rename.
  if (created) {
    (void)copier->setDestination(AutoRefPtr<MediaObj>(obj));
    obj->release();
    return startTask(task, copier, handle);
  }
  bool const single = obj->getDesc().numMedia == 1;
  // For an existing movie the number of its media decides, and replaces what the wrap mode chose
  // above.
  copier->setCopyType(single ? MediaCopier::flattenedEmbedded : MediaCopier::reference);
  containment = single ? containmentEmbedded : containmentByRef;
  std::string const path = obj->getPath(nullptr) ? obj->getPath(nullptr) : "";
  size_t const dot = path.rfind('.');
  size_t const slash = path.rfind('/');
  // A name without a suffix gets the number at its end.
  bool const hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  // /m/clip.mov gives the stem /m/clip and the suffix .mov, so the first name tried is
  // /m/clip.tmp0001.mov. In /m.d/clip the last dot, at 2, lies before the slash at 4: no suffix,
  // and the name becomes /m.d/clip.tmp0001. The copy stays in the movie's directory, which
  // std::rename() needs to replace it in one step.
  std::string const stem = hasExt ? path.substr(0, dot) : path;
  std::string const ext = hasExt ? path.substr(dot) : "";
  // The copy is written as the movie was.
  std::string const style = obj->getStyle() ? obj->getStyle() : "";
  OpResult result;
  MediaObj* writer = nullptr;
  std::string tmp;
  for (unsigned n = 1; n <= 9999 && !writer; ++n) {
    result = OpResult();
    char number[16];
    std::snprintf(number, sizeof number, ".tmp%04u", n);
    tmp = stem + number + ext;
    // A name in use is passed over: it may be the copy of an earlier save whose rename failed.
    if (FsFileIO::exists(tmp.c_str())) continue;
    writer = MediaObj::openWriter(tmp.c_str(), true, result, containment, fileTypeUnknown, style.empty() ? nullptr : style.c_str(),
                                  BasicIOTypes::lgStripe);
  }
  if (!writer) {
    obj->release();
    delete copier;
    return fail(result);
  }
  // The old media is closed and the movie goes on with the writer. obj is not used after this,
  // which is why its path, style and media count were read before.
  MovieImpl::closeObj(obj, MediaAgent());
  impl_->releaseMedia(obj);
  impl_->mediaObj() = writer;
  impl_->mediaIsWriter = true;
  (void)copier->setDestination(AutoRefPtr<MediaObj>(writer));
  // Both are set before startTask(), as the thread reads them without the lock. The task gets no
  // writer to hold: this one belongs to the movie, so copy() does not close it.
  task->renameTo(path.c_str());
  task->setTempPath(tmp.c_str());
  return startTask(task, copier, handle);
}

unsigned MovieImplSaveCopy(VxMovie* movie, MovieImpl* impl_, char const* path, bool replace, VxWrapMode wrap,
                           char const* style, bool realTime);

// Checks the arguments and sends a remote movie's request; local copies share MovieImplSaveCopy()
// with saveCopyRt(). A null path makes no task, so the answer is 0 and the reason is in the last
// error alone.
unsigned VxMovie::saveCopy(char const* path, bool replace, VxWrapMode wrap, char const* style) {
  if (!style) style = "";
  if (!path) {
    impl_->logFunc("saveCopy", ",%s,%s,%s", replace ? "true" : "false", MovieImpl::wrapModeName(wrap), style);
    VX_STORE(vxMovieErrInvalidArgument, "filename");
    return 0;
  }
  if (impl_->isRemote()) {
    impl_->logFunc("saveCopy", "%s,%s,%s,%s", path, replace ? "true" : "false", MovieImpl::wrapModeName(wrap),
                   style);
    saveCopy_data args = {impl_->getClientId(), impl_->getRemoteHandle(), const_cast<char*>(path), replace,
                          static_cast<unsigned>(wrap), const_cast<char*>(style)};
    unsigned reply = 0;
    if (impl_->remoteCall(&vxmoviesavecopy_1, &args, &reply, __func__, __LINE__)) return 0;
    VX_STORE(reply ? vxMovieErrOk : vxMovieErrUnknown, "saveHandle=%d", static_cast<int>(reply));
    return reply;
  }
  return MovieImplSaveCopy(this, impl_, path, replace, wrap, style, false);
}

unsigned VxMovie::saveCopyRt(char const* path, bool replace, VxWrapMode wrap, char const* style) {
  if (!style) style = "";
  if (!path) {
    impl_->logFunc("saveCopyRt", ",%s,%s,%s", replace ? "true" : "false", MovieImpl::wrapModeName(wrap), style);
    VX_STORE(vxMovieErrInvalidArgument, "filename");
    return 0;
  }
  if (impl_->isRemote()) {
    impl_->logFunc("saveCopyRt", "%s,%s,%s,%s", path, replace ? "true" : "false", MovieImpl::wrapModeName(wrap),
                   style);
    // A remote movie refuses real-time copies without asking the server, and no task is made.
    impl_->setLastError(vxMovieErrNotSupported);
    return 0;
  }
  return MovieImplSaveCopy(this, impl_, path, replace, wrap, style, true);
}

// Writes to a separate writer, which the task holds, and leaves the movie's own media in place.
// The refusals come before the writer is made, so a refused copy creates no file at the
// destination. Each way out returns a handle.
unsigned MovieImplSaveCopy(VxMovie* movie, MovieImpl* impl_, char const* path, bool replace, VxWrapMode wrap,
                           char const* style, bool realTime) {
  SaveTask* task = new SaveTask(movie);
  unsigned const handle = saveTableAdd(task);
  impl_->logFunc("saveCopy", "%s,%s,%s,%s --> saveHandle=%d", path, replace ? "true" : "false",
                 MovieImpl::wrapModeName(wrap), style, static_cast<int>(handle));
  auto failCode = [&](VxMovieErr code) {
    task->finish(code, OpResult());
    impl_->setLastError(code);
    return handle;
  };
  if (impl_->changeState == 3) return failCode(vxMovieErrBadState);
  MediaObj* obj = impl_->mediaObj().preserve();
  if (!obj) return failCode(vxMovieErrBadState);
  // A replaced file stays until the copy's writer has been made in its
  // place.
  std::optional<ReplacedMovie> replaced;
  if (replace) {
    // Removing or writing the destination must never touch a file the copy
    // reads: the movie's own, or one its edits take samples from. (Without
    // replace, an existing destination is refused as it is below.)
    Timeline::TlMediaObj* timeline = impl_->getTimeline();
    std::string own = copierfiles::sourceFileAt(obj, path);
    if (own.empty() && timeline) own = copierfiles::sourceFileAt(timeline, path);
    if (!own.empty()) {
      obj->release();
      FormatStr text("the destination %s is the movie's own file %s", path, own.c_str());
      OpResult const note = apiNote(vxMovieErrInvalidArgument, "saveCopy", __LINE__, text.get());
      task->finish(vxMovieErrInvalidArgument, note);
      impl_->setLastError(note, "saveCopy", __FILE__, __LINE__, true);
      return handle;
    }
    replaced.emplace(path);
    if (!replaced->ok()) {
      obj->release();
      OpResult const note = apiNote(vxMovieErrFileNotWritable, "saveCopy", __LINE__, "cannot set the old file aside");
      task->finish(vxMovieErrFileNotWritable, note);
      impl_->setLastError(note, "saveCopy", __FILE__, __LINE__, true);
      return handle;
    }
  } else if (FsFileIO::exists(path)) {
    obj->release();
    FormatStr const text("the destination file %s exists", PathParser::masked(path).get());
    OpResult const note = apiNote(vxMovieErrFileExists, "saveCopy", __LINE__, text.get());
    task->finish(vxMovieErrFileExists, note);
    impl_->setLastError(note, "saveCopy", __FILE__, __LINE__, true);
    return handle;
  }
  MediaCopier* copier = new MediaCopier(nullptr, false);
  copier->setRealTimeTransfer(realTime);
  copier->setTrimmedAudio(impl_->trimmedAudio);
  (void)copier->setMaxRecordAge(impl_->maxRecordAge);
  MediaContainment containment;
  BasicIOTypes::SizeAdvice advice;
  if (!copySettings(wrap, isCreated(impl_->accessMode), obj->getDesc().numMedia, *copier, containment, advice)) {
    obj->release();
    // The copier has not gone to the task yet, so it is deleted here; startTask() is what hands it
    // over.
    delete copier;
    return failCode(vxMovieErrBadState);
  }
  if (!(copier->getCopyType() & 1u)) {
    // A reference the destination cannot make is refused before its
    // writer is made: nothing is left at the destination.
    Timeline::TlMediaObj* timeline = impl_->getTimeline();
    MediaObj const& source = timeline ? *static_cast<MediaObj*>(timeline) : *obj;
    OpResult const refused = copyreference::refusal(source, MediaSuffix::mapSuffixToFileType(path), nullptr);
    if (refused.failure()) {
      obj->release();
      delete copier;
      task->finish(mapErrorCode(refused), refused);
      impl_->setLastError(refused, "saveCopy", __FILE__, __LINE__, true);
      return handle;
    }
  }
  // The style asked for wins, then that of the movie; with neither, the writer gets null.
  std::string const ownStyle = *style ? style : (obj->getStyle() ? obj->getStyle() : "");
  OpResult result;
  MediaObj* writer = MediaObj::openWriter(path, true, result, containment, fileTypeUnknown,
                                          ownStyle.empty() ? nullptr : ownStyle.c_str(), advice);
  if (!writer) {
    obj->release();
    delete copier;
    // The writer's reason, with the file it was about.
    AutoPtr<char> const shown = PathParser::masked(path);
    char const* why = result.getNote() ? result.getNote()->getText() : nullptr;
    // The path is put in front unless the reason names it already: "disk full" becomes "cannot
    // write /m/a.mov: disk full".
    if (result.failure() && (!why || !std::strstr(why, shown.get())))
      result.prefixNote((std::string("cannot write ") + shown.get() + ": ").c_str());
    VxMovieErr const code = mapErrorCode(result);
    task->finish(code, result);
    impl_->setLastError(result, "saveCopy", __FILE__, __LINE__, false);
    return handle;
  }
  if (replaced) replaced->removeOld();
  copier->setNameCb(impl_->namer.getCbInfo());
  if (Timeline::TlMediaObj* timeline = impl_->getTimeline())
    (void)copier->setSource(AutoRefPtr<MediaObj>(timeline));
  else
    (void)copier->setSource(AutoRefPtr<MediaObj>(obj));
  (void)copier->setDestination(AutoRefPtr<MediaObj>(writer));
  // The task takes the file away unless the copy completes (see
  // SaveTask::copy): the copier need write no header before the end.
  writer->setUnfinishedDiscarded(true);
  // Has to come before startTask(): a thread that ended without seeing the writer would report the
  // end with the file still open.
  task->holdWriter(writer);
  obj->release();
  // Ok here means that the arguments were accepted and the writer made; how the save ends is read
  // through the handle.
  impl_->setLastError(vxMovieErrOk);
  return startTask(task, copier, handle);
}

// Asks for the stop without waiting for it. The handle stays known, so getSaveProgress() can tell
// when the save has ended; aborting an ended save changes nothing and is ok.
VxMovieErr VxMovie::abortSave(unsigned saveHandle) {
  impl_->logFunc("abortSave", "%d", static_cast<int>(saveHandle));
  if (impl_->isRemote()) {
    vxSaveHandle_data args = {impl_->getClientId(), impl_->getRemoteHandle(), saveHandle};
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmovieabortsave_1, &args, &reply, __func__, __LINE__);
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  if (!saveTableCall(saveHandle, [](SaveTask& task) { task.cancel(); }))
    return VX_STORE(vxMovieErrInvalidArgument, "saveHandle");
  return impl_->setLastError(vxMovieErrOk);
}

// Either count pointer may be null. While the save runs, or when it ended well, the last error
// gets a text such as "120 of 500".
VxMovieErr VxMovie::getSaveProgress(unsigned saveHandle, unsigned* total, unsigned* done) {
  impl_->logFunc("getSaveProgress", "%d", static_cast<int>(saveHandle));
  if (impl_->isRemote()) {
    vxSaveHandle_data args = {impl_->getClientId(), impl_->getRemoteHandle(), saveHandle};
    getSaveProgress_out reply;
    std::memset(&reply, 0, sizeof reply);
    VxMovieErr const code = impl_->remoteCall(&vxmoviegetsaveprogress_1, &args, &reply, __func__, __LINE__);
    if (code) {
      // A failed call sets the counts to 0, whereas an unknown handle of a local movie leaves them
      // untouched.
      if (total) *total = 0;
      if (done) *done = 0;
      return code;
    }
    if (total) *total = reply.total;
    if (done) *done = reply.done;
    VxMovieErr const status = static_cast<VxMovieErr>(reply.errCode);
    if (status == vxMovieErrOk || status == vxMovieErrInProgress)
      return VX_STORE(status, "%d of %d", static_cast<int>(reply.done), static_cast<int>(reply.total));
    return impl_->setLastError(status);
  }
  OpResult result;
  unsigned t = 0, d = 0;
  VxMovieErr status = vxMovieErrOk;
  if (!saveTableCall(saveHandle, [&](SaveTask& task) {
        // First the counts are refreshed, then the snapshot takes them along with the status.
        task.updateProgress();
        status = task.snapshot(result, t, d);
      }))
    return VX_STORE(vxMovieErrInvalidArgument, "saveHandle");
  if (total) *total = t;
  if (done) *done = d;
  // A copy that ended well but had something to say (sound cut at the
  // pictures' end) says it after the counts.
  if (status == vxMovieErrOk && result.success() && result.getNote()) {
    AutoPtr<char> const said = result.getNote()->toBareString();
    return VX_STORE(status, "%d of %d; %s", static_cast<int>(d), static_cast<int>(t), said.get() ? said.get() : "");
  }
  if (status == vxMovieErrOk || status == vxMovieErrInProgress)
    return VX_STORE(status, "%d of %d", static_cast<int>(d), static_cast<int>(t));
  // A failed save with a note passes it on with its text; without one the bare status has to do.
  if (result.getNote()) {
    impl_->setLastError(result, __func__, __FILE__, __LINE__, true);
    return status;
  }
  return impl_->setLastError(status);
}
