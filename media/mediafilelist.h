// The media files of one movie: the movie file itself, or the essence files
// the movie refers to. Each entry is a FilePerClient (one writable handle and
// one read handle per client, opened on first use); an entry's media id is
// its index plus one. Entries are only appended, never removed or
// reordered while the list lives.
//
// Every operation takes the list lock (not recursive) for its whole run;
// closing a file object releases it meanwhile. The list lock comes before
// an entry's own lock, and every change of an entry's handles is made under
// it, so a handle is looked up under the list lock alone.
#pragma once

#include <string>
#include <vector>

#include "fileio/basicfileio.h"
#include "bufferio/fileperclient.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/locks.h"
#include "foundation/msgclamp.h"
#include "foundation/opresult.h"

class MediaAgent;
class MediaIdRec;
class MediaIoBuf;
class MediaReadReq;
class MediaSampleInMovie;

class MediaFileList {
public:
  MediaFileList();
  ~MediaFileList();
  MediaFileList(MediaFileList const&) = delete;
  MediaFileList& operator=(MediaFileList const&) = delete;

  unsigned size();
  // The index of the media file with this path, appending an entry when
  // none has it (later files get cache advice 0).
  unsigned getIndex(char const* path);
  // The index of an open file object's media file; a file whose path is
  // listed already is not kept.
  unsigned getIndex(AutoRefPtr<BasicFileIO> file);
  // The empty text out of range, and for index 0 when that file is missing.
  char const* getPath(unsigned index);
  OsPathId getPathId(unsigned index);
  unsigned long long getVersion();
  unsigned long long getMediaSize(unsigned index);
  BasicIOTypes::SizeAdvice getSizeAdvice(unsigned index) const;
  void advise(unsigned index, BasicIOTypes::SizeAdvice advice);

  // The agent's read handle or the writable handle of a media id. A read
  // handle of another id than 1 first opens id 1 for the agent, once.
  AutoRefPtr<BasicFileIO> getFp(MediaIdRec* id, bool writable, MediaAgent agent, OpResult& result);
  // The same without the first-file rule; the caller holds the lock.
  AutoRefPtr<BasicFileIO> getFpLocked(MediaIdRec* id, bool writable, MediaAgent agent, OpResult& result);

  OpResult close(unsigned index, MediaAgent agent);
  OpResult close(MediaAgent agent);
  void flush(unsigned index);
  // Waits until the bytes written to every file open for writing are with
  // the system; the first file whose bytes were lost is the answer.
  OpResult flushWritten();
  void purge(unsigned index);
  OpResult rename(unsigned index, char const* path);
  // Deletes every media file, or none: a write-protected file, or one that
  // lies outside the movie's folder tree and the configured roots, refuses
  // the whole removal with code 5.
  OpResult remove();
  void setReadOnly();
  void disableLowLevelMessages();
  bool inheritFileHandles(unsigned index, MediaFileList& other);
  bool allFilesOpen(MediaAgent agent, bool writable);
  unsigned getDirtyOccupancy();
  unsigned getTotalOccupancy(MediaAgent agent, bool flag);
  unsigned getCacheSize(MediaAgent agent, bool flag);
  unsigned getNumOpenFiles(MediaAgent agent);

  // ---- Sample reads and writes (media/mediasampleio.cc) ----

  // Synchronous read of every chunk, back to back, from the given file.
  OpResult read(MediaSampleInMovie const& sample, MediaIoBuf& buffer, AutoRefPtr<BasicFileIO> const& file);
  // Asynchronous read: one chunk straight from the file object, two chunks
  // (or any read while validation is on) through a chunk handler.
  OpResult read(MediaReadReq const& request, AutoRefPtr<BasicFileIO> const& file, bool recording);
  // Writes through the media file's writable handle; the descriptor passes
  // to the callee in every case.
  OpResult write(MediaSampleInMovie const& sample, MediaIoBuf const& buffer);
  OpResult write(MediaSampleInMovie const& sample, vendrix_OBUF* buffer);

  VexmarPosix::JMutex& getLock() { return lock_; }
  // The first-file flag: id 1 was opened for reading on another id's behalf.
  bool firstFileOpened() const { return firstFile_; }

  // ---- Where media files may be deleted or moved ----

  // Adds a folder (canonicalised; it must exist) inside which media files
  // of any movie may be removed or renamed, besides the movie's own
  // folder tree. False for a folder that cannot be resolved.
  static bool addAllowedRoot(char const* folder);
  static void clearAllowedRoots();
  // Whether mediaPath, canonicalised, lies in the folder tree of moviePath
  // or under an allowed root. A path whose folder cannot be resolved lies
  // nowhere.
  static bool isContained(char const* moviePath, char const* mediaPath);

  // A media id's index, id - 1: 0xFFFFFFFF (out of range) for null or an
  // id beyond 32 bits. And back: index + 1.
  static unsigned toIndex(MediaIdRec* id);
  static MediaIdRec* toId(unsigned index);

private:
  bool inRange(unsigned long long index) const { return index < entries_.size(); }
  // The entry of a media id; null past the end.
  FilePerClient* entryAt(MediaIdRec* id) const {
    unsigned index = toIndex(id);
    return inRange(index) ? entries_[index].get() : nullptr;
  }
  // Opens id 1 for the agent's reads and notes it, under the lock.
  void openFirstFileLocked(MediaAgent agent);

  // What every handle lookup reads sits together, ahead of the message clamps.
  std::vector<AutoPtr<FilePerClient>> entries_;
  bool firstFile_ = false;
  mutable VexmarPosix::JMutex lock_;
  MsgClamp objectMsgs_;
  MsgClamp readMsgs_;
  MsgClamp cacheMsgs_;
};
