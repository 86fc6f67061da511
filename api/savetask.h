// Background saves of movies: one task per save handle in a process-wide
// table, each copying on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/locks.h"
#include "foundation/opresult.h"
#include "vxmovietypes.h"

class MediaCopier;
class MediaObj;
class VxMovie;
class BaseThread;

class SaveTask {
public:
  explicit SaveTask(VxMovie const* movie);
  ~SaveTask();
  SaveTask(SaveTask const&) = delete;
  SaveTask& operator=(SaveTask const&) = delete;

  VxMovie const* getMovie() const { return movie_; }
  // Takes the copier over; start() runs it.
  void setCopier(MediaCopier* copier);
  // Starts the copy thread; false when the task has a thread or no copier
  // already, or the thread could not start (status 1).
  bool start();
  bool isRunning() const;
  bool isDone();
  bool isDoneLocked();
  void cancel();
  void updateProgress();
  void renameTo(char const* path);
  // Takes over the caller's reference on the writer it opened for the
  // copy; the writer is let go when the copy has ended.
  void holdWriter(MediaObj* writer);
  // A final status with the note of the failure, when there is one.
  void finish(VxMovieErr status, OpResult const& result);
  // The status, the result and the progress, taken together.
  VxMovieErr snapshot(OpResult& result, unsigned& total, unsigned& done);
  VxMovieErr getStatus();
  // The temporary file of a save that renames, for failure notes.
  void setTempPath(char const* path) { tempPath_ = path ? path : ""; }

  // The thread's body.
  void copy();

private:

  VxMovie const* movie_;
  VexmarPosix::JMutex lock_;
  VxMovieErr status_ = vxMovieErrInternal;
  OpResult result_;
  unsigned total_ = 0;
  unsigned done_ = 0;
  MediaCopier* copier_ = nullptr;
  std::string renameTarget_;
  bool hasRenameTarget_ = false;
  std::string tempPath_;
  BaseThread* thread_ = nullptr;
  MediaObj* writer_ = nullptr;
};

// Enters a new task of the movie in the table; its handle (never 0).
unsigned saveTableAdd(SaveTask* task);
// Runs fn on the task of a handle with the table locked; false when the
// handle is not in the table.
bool saveTableCall(unsigned handle, std::function<void(SaveTask&)> const& fn);
// Close: drops the movie's finished tasks, cancels the others and waits
// until none is left.
void saveTableEndMovie(VxMovie const* movie);
// Destruction without close: the same as close, so that no save of the
// movie runs on after it.
void saveTableForgetMovie(VxMovie const* movie);
