// The public movie API: one VxMovie opens, inspects and saves one movie,
// either in this process or, when it is made for a host, on a remote media
// API server that runs every call for it. Each call stores its outcome as
// the movie's last error (getLastErrorCode / getLastErrorString).
//
// The C functions take a movie handle, the address of a VxMovie that
// vxMovieCreate or vxMovieCreateEx returned. A handle that is not a live
// movie is answered with the bad-handle value of the function (16, false,
// 0, 3 or "invalid movie handle") without being read.
#pragma once

#include "vxmovietypes.h"

class MovieImpl;
class ZiRozidProperty;
enum ZiRozidPropertyType : uint32_t;

class VxMovie {
public:
  VxMovie();
  explicit VxMovie(VxMovieVersion version);
  // A null or empty host gives a local movie.
  explicit VxMovie(char const* host);
  VxMovie(char const* host, VxMovieVersion version);
  virtual ~VxMovie();
  VxMovie(VxMovie const&) = delete;
  VxMovie& operator=(VxMovie const&) = delete;

  MovieImpl* getImpl() const { return impl_; }
  // The movie at p, or null when p is not a live movie.
  static VxMovie* castFrom(void* p);

  // ---- Library, debug settings and hosts ----
  static VxSwVersion getThisSwVersion();
  static bool init();
  static bool shutdown();
  static bool setDebug(char const* name, unsigned value);
  static bool setDebug(char const* name, char const* bitName);
  // A path sends the log there and turns "api calls" on; null or "" sends
  // it back to standard output and turns the calls off.
  static bool setDebug(char const* logPath);
  static VxMovieErr setRemoteDebug(char const* host, char const* name, unsigned value);
  static VxMovieErr setRemoteDebug(char const* host, char const* name, char const* bitName);
  static VxMovieErr pingRemoteHost(char const* host);
  static VxSwVersion getRemoteSwVersion(char const* host);
  VxMovieErr initializeRemoteHost();

  // ---- Open, state and close ----
  VxMovieErr open(char const* path, VxAccessMode access, VxWrapMode wrap, ZiRozidFileType fileType,
                  char const* style);
  VxMovieErr close();
  bool isOpen();
  bool isDirty();
  bool isWritable();
  bool isGrowing();
  VxDirtyMode getDirtyMode();
  VxMovieErr getMovieInfo(VxMovieInfo& info);
  VxMovieErr getMovieStatus(VxMovieStatus& status);
  unsigned getDuration(bool videoTracks);
  unsigned getDuration();
  VxMovieErr setDefaultVideoRate(VxFrameRate rate);

  // ---- Saves ----
  VxMovieErr flush();
  // Each returns a save handle (0: none) to follow with getSaveProgress
  // until it answers something other than 6.
  unsigned save();
  unsigned saveCopy(char const* path, bool replace, VxWrapMode wrap, char const* style);
  unsigned saveCopyRt(char const* path, bool replace, VxWrapMode wrap, char const* style);
  VxMovieErr abortSave(unsigned saveHandle);
  VxMovieErr getSaveProgress(unsigned saveHandle, unsigned* total, unsigned* done);

  // ---- Tracks, assembly, filters and recording ----
  // A new track of a movie being created; the second form names the media
  // file of a referenced track (only its last element counts: the file
  // lands beside the movie).
  VxMovieErr createTrack(VxTrackInfo& trackInfo);
  VxMovieErr createTrack(VxTrackInfo& trackInfo, char const* filename);
  // A media id (from 1) for an existing file that frames recorded by
  // reference lie in; the first form answers 0 on failure.
  unsigned long long addReferencedMedia(char const* filename);
  VxMovieErr addReferencedMedia(char const* filename, unsigned long long& id);
  // Edits of the movie's timeline, made on first use. A negative
  // destination track means a new one, a negative frame none.
  VxMovieErr addTrack(VxMovie const& sourceMovie, int srcTrackNum, int destTrackNum, int destFrameNum);
  VxMovieErr addMovie(VxMovie const& sourceMovie, int destTrackNum, int destFrameNum);
  VxMovieErr removeTrack(int trackNum);
  // A timeline filter ("fade", "vfade", "xfade", "resample") over numFrames
  // frames (0 or less: the timeline chooses) from destFrameNum; arguments
  // are "name=value" items separated by commas.
  VxMovieErr addFilter(int destTrackNum, int destFrameNum, int numFrames, char const* name, char const* arguments);
  VxMovieErr addFilters(ZiRozidType trackEssenceType, int destFrameNum, int numFrames, char const* name,
                        char const* arguments);
  VxMovieErr beginPrecharge();
  VxMovieErr beginRecord();
  VxMovieErr beginRollout();
  // data: the frame's info.size bytes, or null (by reference: always null).
  VxMovieErr writeFrame(int trackNum, VxFrameInfo const& info, char* data);
  VxMovieErr setMaxRecordAge(unsigned int seconds);
  unsigned int getMaxRecordAge() const;
  VxMovieErr setTrimmedAudio(bool trimmed);
  bool getTrimmedAudio() const;

  // ---- The last error ----
  VxMovieErr getLastErrorCode();
  // Valid until the movie's next call.
  char const* getLastErrorString();

  // ---- Frame reads and track information ----
  // Frame numbers are movie frame numbers: the first frame carries the
  // movie's first-frame number. The pointer forms answer memory of the
  // movie, valid until its next call that fills it.
  char* readFrame(int trackNum, int frameNum, int* size) const;
  // With a null buffer or too small a capacity the frame's size comes back
  // in bufferSize (errors 3 and 5).
  VxMovieErr readFrame(int trackNum, int frameNum, char* buffer, int* bufferSize) const;
  VxMovieErr getFrameInfo(int trackNum, int frameNum, VxFrameInfo& info) const;
  // Writes no more of the record than the movie's API version knows.
  VxMovieErr getTrackInfo(int trackNum, VxTrackInfo& info) const;
  unsigned long long getMediaId(int mediaIndex) const;
  char const* getPath(unsigned long long mediaId) const;
  VxMovieErr getPath(unsigned long long mediaId, char* buffer, int* bufferSize) const;
  VxMovieErr remove();
  VxMovieErr rename(char const* newName, bool renameMedia);

  // ---- Properties of the movie and of its tracks ----
  VxMovieErr deleteTrackProperty(int trackNum, ZiRozidProperty const& prop);
  VxMovieErr deleteMovieProperty(ZiRozidProperty const& prop);
  VxMovieErr setTrackProperty(int trackNum, ZiRozidProperty const& prop);
  VxMovieErr setMovieProperty(ZiRozidProperty const& prop);
  VxMovieErr getTrackProperty(int trackNum, char const* name, ZiRozidProperty& prop) const;
  VxMovieErr getMovieProperty(char const* name, ZiRozidProperty& prop) const;
  VxMovieErr getTrackProperty(int trackNum, int index, ZiRozidProperty& prop) const;
  VxMovieErr getMovieProperty(int index, ZiRozidProperty& prop) const;
  // Counts, not codes: 0 on failure, with the last error set.
  int getTrackPropertyCount(int trackNum) const;
  int getMoviePropertyCount() const;

  // ---- Frame data and active format description ----
  VxMovieErr setFrameData(int trackNum, int frameNum, int numFrames, ZiRozidClipDataType dataType, char* buffer,
                          int* bufferSize);
  VxMovieErr getFrameData(int trackNum, int frameNum, int numFrames, ZiRozidClipDataType dataType, char* buffer,
                          int* bufferSize) const;
  char* getFrameData(int trackNum, int frameNum, int numFrames, ZiRozidClipDataType dataType,
                     int* bufferSize) const;
  // trackNum -1: the first video track.
  VxMovieErr setVideoAfd(unsigned char afd, int trackNum);
  VxMovieErr getVideoAfd(unsigned char& afd, int trackNum) const;

  // ---- Identity and timing ----
  char const* getUmid() const;
  // A null buffer with size 0 asks for the size (error 5, umidSize set).
  VxMovieErr getUmid(char* buffer, int bufferSize, int* umidSize) const;
  char const* getSourceUmid() const;
  VxMovieErr getSourceUmid(char* buffer, int bufferSize, int* umidSize) const;
  VxMovieErr generateUmid();
  VxMovieErr setProxyUmid(VxMovie& sourceMovie) const;
  VxMovieErr setFirstFrame(int firstFrame);
  VxMovieErr getFirstFrame(int& firstFrame) const;
  // Keeps numFrames frames from frameNum (to the end when numFrames <= 0).
  VxMovieErr subClip(int frameNum, int numFrames);
  VxMovieErr setStartTimecode(int hour, int min, int sec, int frame, bool drop);
  VxMovieErr getStartTimecode(int& hour, int& min, int& sec, int& frame, bool& drop) const;
  VxMovieErr setDefaultIn(int defaultIn);
  VxMovieErr getDefaultIn(int& defaultIn) const;
  VxMovieErr setDefaultOut(int defaultOut);
  VxMovieErr getDefaultOut(int& defaultOut) const;
  VxSwVersion getVexmarCreateVersion() const;
  bool isVexmarMovie() const;

protected:
  explicit VxMovie(MovieImpl* impl);

private:
  void construct(char const* host, VxMovieVersion version, bool versionGiven);

  MovieImpl* impl_;
};

class VxMovieEx : public VxMovie {
public:
  explicit VxMovieEx(VxMovieVersion version);
  VxMovieEx(char const* host, VxMovieVersion version);
  ~VxMovieEx() override;
};

extern "C" {
typedef void* VxMovieHandle;

VxMovieHandle vxMovieCreate(char const* host);
VxMovieHandle vxMovieCreateEx(char const* host, VxMovieVersion version);
void vxMovieDestroy(VxMovieHandle movie);

int vxMovieGetThisSwVersion(unsigned char* major, unsigned char* minor, unsigned char* service,
                            unsigned char* hotfix);
uint32_t vxMovieGetThisSwVersionAsScalar(void);
bool vxMovieSetDebugValue(char const* name, unsigned value);
bool vxMovieSetDebugBitName(char const* name, char const* bitName);
bool vxMovieSetDebugLog(char const* logPath);
VxMovieErr vxMovieSetRemoteDebugValue(char const* host, char const* name, unsigned value);
VxMovieErr vxMovieSetRemoteDebugBitName(char const* host, char const* name, char const* bitName);
VxMovieErr vxMoviePingRemoteHost(char const* host);
uint32_t vxMovieGetRemoteSwVersionAsScalar(char const* host);
int vxMovieGetRemoteSwVersion(char const* host, unsigned char* major, unsigned char* minor,
                              unsigned char* service, unsigned char* hotfix);
VxMovieErr vxMovieInitializeRemoteHost(VxMovieHandle movie);

VxMovieErr vxMovieOpen(VxMovieHandle movie, char const* path, VxAccessMode access, VxWrapMode wrap,
                       ZiRozidFileType fileType, char const* style);
VxMovieErr vxMovieClose(VxMovieHandle movie);
bool vxMovieIsOpen(VxMovieHandle movie);
bool vxMovieIsDirty(VxMovieHandle movie);
bool vxMovieIsWritable(VxMovieHandle movie);
bool vxMovieIsGrowing(VxMovieHandle movie);
VxDirtyMode vxMovieGetDirtyMode(VxMovieHandle movie);
VxMovieErr vxMovieGetMovieInfo(VxMovieHandle movie, VxMovieInfo* info);
VxMovieErr vxMovieGetMovieStatus(VxMovieHandle movie, VxMovieStatus* status);
unsigned vxMovieGetDuration(VxMovieHandle movie, int videoTracks);
VxMovieErr vxMovieSetDefaultVideoRate(VxMovieHandle movie, VxFrameRate rate);

VxMovieErr vxMovieFlush(VxMovieHandle movie);
unsigned vxMovieSave(VxMovieHandle movie);
unsigned vxMovieSaveCopy(VxMovieHandle movie, char const* path, bool replace, VxWrapMode wrap,
                         char const* style);
VxMovieErr vxMovieAbortSave(VxMovieHandle movie, unsigned saveHandle);
VxMovieErr vxMovieGetSaveProgress(VxMovieHandle movie, unsigned saveHandle, unsigned* total, unsigned* done);

VxMovieErr vxMovieCreateTrack(VxMovieHandle movie, VxTrackInfo* trackInfo);
VxMovieErr vxMovieCreateReferencedTrack(VxMovieHandle movie, VxTrackInfo* trackInfo, char const* filename);
VxMovieErr vxMovieAddReferencedMedia(VxMovieHandle movie, char const* filename, unsigned long long* id);
VxMovieErr vxMovieAddTrack(VxMovieHandle movie, VxMovieHandle sourceMovie, int srcTrackNum, int destTrackNum,
                           int destFrameNum);
VxMovieErr vxMovieAddMovie(VxMovieHandle movie, VxMovieHandle sourceMovie, int destTrackNum, int destFrameNum);
VxMovieErr vxMovieRemoveTrack(VxMovieHandle movie, int trackNum);
VxMovieErr vxMovieAddFilter(VxMovieHandle movie, int destTrackNum, int destFrameNum, int numFrames, char const* name,
                            char const* arguments);
VxMovieErr vxMovieAddFilters(VxMovieHandle movie, ZiRozidType trackEssenceType, int destFrameNum, int numFrames,
                             char const* name, char const* arguments);
VxMovieErr vxMovieBeginPrecharge(VxMovieHandle movie);
VxMovieErr vxMovieBeginRecord(VxMovieHandle movie);
VxMovieErr vxMovieBeginRollout(VxMovieHandle movie);
VxMovieErr vxMovieWriteFrame(VxMovieHandle movie, int trackNum, VxFrameInfo* info, char* data);
VxMovieErr vxMovieSetMaxRecordAge(VxMovieHandle movie, unsigned seconds);
unsigned vxMovieGetMaxRecordAge(VxMovieHandle movie);
VxMovieErr vxMovieSetTrimmedAudio(VxMovieHandle movie, int trimmed);
bool vxMovieGetTrimmedAudio(VxMovieHandle movie);

VxMovieErr vxMovieGetLastErrorCode(VxMovieHandle movie);
char const* vxMovieGetLastErrorString(VxMovieHandle movie);

VxMovieErr vxMovieReadFrame(VxMovieHandle movie, int trackNum, int frameNum, char* buffer, int* bufferSize);
VxMovieErr vxMovieGetFrameInfo(VxMovieHandle movie, int trackNum, int frameNum, VxFrameInfo* info);
VxMovieErr vxMovieGetTrackInfo(VxMovieHandle movie, int trackNum, VxTrackInfo* info);
unsigned long long vxMovieGetMediaId(VxMovieHandle movie, int mediaIndex);
VxMovieErr vxMovieGetPath(VxMovieHandle movie, unsigned long long mediaId, char* buffer, int* bufferSize);
VxMovieErr vxMovieRemove(VxMovieHandle movie);
VxMovieErr vxMovieRename(VxMovieHandle movie, char const* newName, int renameMedia);

VxMovieErr vxMovieDeleteTrackProperty(VxMovieHandle movie, int trackNum, char const* name);
VxMovieErr vxMovieDeleteMovieProperty(VxMovieHandle movie, char const* name);
VxMovieErr vxMovieSetTrackProperty(VxMovieHandle movie, int trackNum, char const* name, char const* value);
VxMovieErr vxMovieSetMovieProperty(VxMovieHandle movie, char const* name, char const* value);
VxMovieErr vxMovieSetTrackPropertyAndType(VxMovieHandle movie, int trackNum, char const* name, void const* value,
                                          unsigned valueLength, ZiRozidPropertyType type);
VxMovieErr vxMovieSetMoviePropertyAndType(VxMovieHandle movie, char const* name, void const* value,
                                          unsigned valueLength, ZiRozidPropertyType type);
VxMovieErr vxMovieGetTrackPropertyByName(VxMovieHandle movie, int trackNum, char const* name, void* value,
                                         int* valueSize, ZiRozidPropertyType* type);
VxMovieErr vxMovieGetMoviePropertyByName(VxMovieHandle movie, char const* name, void* value, int* valueSize,
                                         ZiRozidPropertyType* type);
VxMovieErr vxMovieGetTrackProperty(VxMovieHandle movie, int trackNum, int index, char* name, int* nameSize,
                                   void* value, int* valueSize, ZiRozidPropertyType* type);
VxMovieErr vxMovieGetMovieProperty(VxMovieHandle movie, int index, char* name, int* nameSize, void* value,
                                   int* valueSize, ZiRozidPropertyType* type);
int vxMovieGetTrackPropertyCount(VxMovieHandle movie, int trackNum);
int vxMovieGetMoviePropertyCount(VxMovieHandle movie);

VxMovieErr vxMovieSetFrameData(VxMovieHandle movie, int trackNum, int frameNum, int numFrames,
                               ZiRozidClipDataType dataType, char* buffer, int* bufferSize);
VxMovieErr vxMovieGetFrameData(VxMovieHandle movie, int trackNum, int frameNum, int numFrames,
                               ZiRozidClipDataType dataType, char* buffer, int* bufferSize);
VxMovieErr vxMovieSetVideoAfd(VxMovieHandle movie, int afd, int trackNum);
VxMovieErr vxMovieGetVideoAfd(VxMovieHandle movie, unsigned char* afd, int trackNum);

VxMovieErr vxMovieGetUmid(VxMovieHandle movie, char* buffer, int* bufferSize);
VxMovieErr vxMovieGetSourceUmid(VxMovieHandle movie, char* buffer, int* bufferSize);
VxMovieErr vxMovieGenerateUmid(VxMovieHandle movie);
VxMovieErr vxMovieSetProxyUmid(VxMovieHandle movie, VxMovieHandle sourceMovie);
VxMovieErr vxMovieSetFirstFrame(VxMovieHandle movie, int firstFrame);
VxMovieErr vxMovieGetFirstFrame(VxMovieHandle movie, int* firstFrame);
VxMovieErr vxMovieSubClip(VxMovieHandle movie, int frameNum, int numFrames);
VxMovieErr vxMovieSetStartTimecode(VxMovieHandle movie, int hour, int min, int sec, int frame, int drop);
VxMovieErr vxMovieGetStartTimecode(VxMovieHandle movie, int* hour, int* min, int* sec, int* frame, bool* drop);
VxMovieErr vxMovieSetDefaultIn(VxMovieHandle movie, int defaultIn);
VxMovieErr vxMovieGetDefaultIn(VxMovieHandle movie, int* defaultIn);
VxMovieErr vxMovieSetDefaultOut(VxMovieHandle movie, int defaultOut);
VxMovieErr vxMovieGetDefaultOut(VxMovieHandle movie, int* defaultOut);
VxMovieErr vxMovieGetVexmarCreateVersion(VxMovieHandle movie, unsigned char* major, unsigned char* minor,
                                         unsigned char* service, unsigned char* hotfix);
uint32_t vxMovieGetVexmarCreateVersionAsScalar(VxMovieHandle movie);
bool vxMovieIsVexmarMovie(VxMovieHandle movie);
}
