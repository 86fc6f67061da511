// The copier's own state, its debug variables, its error subsystem and the
// clock it reads (a seam the tests turn).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "copier/copierwatch.h"
#include "copier/mediacopier.h"
#include "foundation/debugger.h"
#include "media/mediapersist.h"

// Bits of mediaCopierDbg.
namespace copierBits {
enum : unsigned {
  trace0 = 0,
  trace1 = 1,
  tooClose = 2,
  performance = 3,
  validateDebug = 4,
  flushEssence = 5,
  realTime = 6,
  syncIo = 7,
  memoryUsage = 8,
};
}

extern DebuggerOn mediaCopierDbg;
extern DebuggerOn mediaCopierFollowBehind;
extern DebuggerOn mediaCopierSameHostFollowBehind;
extern DebuggerOn mediaCopierFlushInterval;
extern DebuggerOn mediaCopierSameHostMaxAge;
extern DebuggerOn mediaCopierMaxAge;

// The trace level in bits 0 and 1 of mediaCopierDbg.
inline unsigned copierTraceLevel() { return mediaCopierDbg.get() & 3u; }

// A note of the "MediaCopier" subsystem with the operation and the file as
// its place. text may be null.
OpResult copierNote(OpResult::Type type, int code, char const* function, unsigned line, char const* file,
                    char const* text);
// The same with a text formatted from a format and its arguments.
OpResult copierNotef(OpResult::Type type, int code, char const* function, unsigned line, char const* file,
                     char const* format, ...) VX_PRINTF(6, 7);

// The copy's rewrite of an identifier text: characters 32 to 37 become six
// hexadecimal digits derived from the text, character 38 '-'. False (the
// text unchanged) for a text shorter than 39 characters.
bool rewriteCopyUmid(std::string& text);

class MediaCopierImpl;
// Puts a new loop in place of the copier's old one, which is deleted;
// progress readers on other threads never see a deleted loop.
void replaceCopierLoop(MediaCopierImpl& impl, MediaCopierLoop* loop);

class MediaCopierImpl {
public:
  MediaCopierImpl(MediaCopier& owner, MediaCopier::NameHook const* nameCb, bool adjustLongGopRange);
  ~MediaCopierImpl();
  MediaCopierImpl(MediaCopierImpl const&) = delete;
  MediaCopierImpl& operator=(MediaCopierImpl const&) = delete;

  char const* getSrcPath();
  char const* getDstPath() const;
  unsigned nSrcFrames();
  unsigned getSrcTrackCount();
  // Frees the path for a new movie; whether it is free.
  bool remove(char const* path);
  // Lets go of source and destination for the agent and resets the settings.
  void release(MediaAgent agent);
  void releaseDestination(MediaAgent agent, bool announce);
  // A copy that did not complete: the writers it made go without writing
  // more, and the files it created are removed (never a source's file).
  void discardMade();
  // A copy that completed: its discrete media writers are let go.
  void keepMade();
  // After the copy's open of the writer at dstPath: a file there is the
  // copy's own.
  void noteDestinationMade();
  // Steps shared by both forms of setSource once the source is taken.
  void takeWholeSource(MediaObj* src);
  void noteSourceCount() { userDataMode = userDataMode == 0 ? 1 : 2; }
  // Whether a comma-separated list holds a word starting "qt7".
  static bool listsQt7(char const* props);

  // The object as a null media object (one more reference when it is one
  // already); a new one holding a track per track of obj, which takes over
  // the caller's reference on obj; obj unchanged when that fails.
  MediaObj* convertToNullObj(OpResult& result, MediaObj* obj);
  // The same for the object a persistent reference holds: a reference for
  // the caller, or null with the failure.
  MediaObj* convertToNullObj(OpResult& result, MediaObj::Persist& obj);
  // A translation object of the type with a copy of the track, still
  // morphing (the caller ends it); null with the failure.
  MediaObj* convertToTranslationObj(OpResult& result, MediaTrackDesc const* track, MediaFileType type);
  // A movie added to the assembly, opened for the copier's agent.
  MediaObj* openAdded(char const* path, MediaObj::ReadMode mode, OpResult& result);
  // The source turned into the assembly; the source keeps it alive.
  MediaObj* buildAssembly(OpResult& result);
  OpResult addOneSourceTrack(char const* path, MediaObj* opened, MediaTrackDesc* track, MediaObj::ReadMode mode);

  void clampInitRange(MediaCopier::XferState& st);
  void initCopyState(MediaCopier::XferState& st) const;
  // Adds to dst copies of the values of src whose keys dst lacks, never
  // "prechargeCount", "blackCount" or "moov.trak.compressorName", and
  // "umid" only from a whole source.
  void merge(UserDataSet const* src, UserDataSet* dst, bool wholeSource);
  bool setMaxRecordAge(unsigned seconds) {
    lengthWatch.setMaxRecordAge(seconds);
    return true;
  }
  MediaAgent agent() const { return MediaAgent(NullMediaAgent(&owner)); }

  MediaCopier& owner;
  NullMediaAgent ownerToken;
  bool adjustLongGopRange;
  MediaCopier::CopyType copyType = MediaCopier::flattenedDiscrete;
  std::string dstPath;
  bool replace = false;
  bool excludePrecharge = true;
  bool trimmedAudio = false;
  std::string clipProperties;
  Bitset srcMask;
  MediaCopier::CopyRange movieRange;
  MediaCopier::XferList xferList;
  unsigned firstFrame = 0xFFFFFFFFu;
  mutable MediaObj::Persist source;
  mutable MediaObj* destination = nullptr;
  CopierWatch lengthWatch;
  unsigned copierId;
  MediaCopier::NameHook const* nameCb;
  std::string client;
  unsigned long long srcIn = 0;
  unsigned long long srcOut = 0;
  bool inOutConflict = false;
  bool qt7ClipProperties = false;
  bool usesTranslation = false;
  bool realTimeTransfer = false;
  std::atomic<MediaCopierLoop*> copierLoop{nullptr};
  unsigned userDataMode = 0;
  std::string srcPathText;
  // What the current copy created: files (the destination when the copy
  // opened it, discrete media files) and the writers of its media files,
  // each holding one reference.
  std::vector<std::string> madeFiles;
  std::vector<MediaObj*> madeWriters;
  // The copy opened the destination itself, at dstPath.
  bool destinationMade = false;
  // The destination of a failed copy was removed: it is not made again.
  bool destinationDiscarded = false;

  static std::atomic<unsigned> globalCopierId;
};
