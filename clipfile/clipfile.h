// The clip file: one movie seen by the server's player and recorder as a
// clip known by its clip name. A handle owns one pooled implementation
// object (clipfileimpl.h) and forwards its operations to it. The static
// functions are the clip-naming services: how a clip name becomes the path
// of its movie and back, the media subdirectory, the suffixes of media
// files, red zones and first frames, and the frame-rate conversions.
//
// Calls on one handle must not overlap; handles may be made and destroyed
// on any thread.
#pragma once

#include "clipfile/clipframeinfo.h"
#include "mediaagent.h"
#include "mediaobj.h"
#include "media/mediapersist.h"
#include "mediatypes.h"
#include "media/playertypes.h"
#include "media/streamchunk.h"

// A path buffer of the clip layer.
typedef char fsPathBuf[4096];

class ClipFileImpl;
struct ClipSummary;
struct ZiRozidSummary1;
class UserDataSet;
struct ClipMediaDesc;
struct ClipRecordReq;
class VxTcData;

class CClipFile {
public:
  // The clip directory: "/clip.dir" until one is set. setDir replaces it
  // (null or empty goes back to the default); the text answered stays valid
  // until the next setDir.
  static char const* getDir();
  static void setDir(char const* dir);
  // "media.dir".
  static char const* getMediaSubdir();
  // Null or empty means ".mov"; a dot is put in front when missing. The
  // text answered stays valid until the next setClipExtension.
  static void setClipExtension(char const* ext);
  static char const* getClipExtension();

  // A name that starts with "/" is a path and is copied (at most 4095
  // characters); any other gives "<dir>/<name><ext>".
  static void clipNameToPath(char const* name, fsPathBuf& path);
  // The last path element, cut to size - 1 characters, then at its last ".".
  static void pathToClipName(char const* path, char* name, unsigned size);
  static void pathToClipName(char const* path, char (&name)[256]) { pathToClipName(path, name, 256); }
  // The part before the last "/" (all of path without one) into dir, which
  // holds size + 1 bytes; its length, or 0 without copying when longer than
  // size.
  static int baseDirName(char const* path, char* dir, int size);
  // The canonical suffix (no dot) of the media file of a kind.
  static char const* getMediaExtension(ZiRozidType type);

  // Whether the file may be copied yet. Only wrappers that can be written
  // while read (and unknown file types above the known ones) are asked;
  // a file that does not exist or is idle is ok at once unless forceCheck.
  static MediaRedZone getRedZone(char const* path, bool forceCheck);
  // Sets the movie's first-frame property; false for no movie or when the
  // movie refuses it.
  static bool setFirstFrame(MediaObj* movie, unsigned frame);

  // ---- Frame rates and video formats ----
  // The movie standard of a player frame rate and back; 0 without one.
  static MediaVideoRate getVideoRate(VxFrameRate rate);
  static VxFrameRate getFrameRate(MediaVideoRate rate);
  // The system's reference field rate: always 3.
  static unsigned getReferenceFieldRate(unsigned unused);
  static VxVideoScan getVideoScan(unsigned lines);
  static VxFrameStruct getFrameStruct(MediaVideoScanType scan);
  // Rewrites a bundle folder name into the path of its default movie:
  // "/clips/news.mxf/" and "/clips/news" give "/clips/news.mxf/news.mxf"
  // and "/clips/news/news.mxf". False (name unchanged but for a trailing
  // "/") when it has no "/" or the result does not fit in size bytes.
  static bool mapBundleNameToDefaultName(char* name, unsigned size);

  // ---- Lifecycle ----
  // adjustedOffsets: the clip's media agent asks for adjusted offsets.
  explicit CClipFile(bool adjustedOffsets);
  // Lets the clip go without closing it: a writer that was not closed
  // keeps its recording host.
  ~CClipFile();
  CClipFile(CClipFile const&) = delete;
  CClipFile& operator=(CClipFile const&) = delete;

  bool create(char const* name, bool embedded, VxFrameRate rate, char const* style, ZiRozidFileType fileType);
  bool load(char const* path, bool readOnly, MediaFileType fileType);
  bool load(OsPathId id, bool readOnly, MediaFileType fileType);
  bool close(bool closeWriter);
  bool del();
  void releaseObj();
  void transferFrom(CClipFile& other);
  bool rename(char const* newName);
  bool flush(bool arg);
  void adviseLength(unsigned long long length);
  bool adviseCapacity(unsigned frames);
  unsigned getNumOpenFiles() const;
  // A counted reference to the movie; empty when no clip is open.
  MediaObj::ScopeHold getObj() const;

  // ---- Properties and tracks ----
  VxFrameRate getFrameRate() const;
  bool getFrameRate(VxFrameRate* rate) const;
  FixedPoint<16u> getFrameRateHz() const;
  bool getFirstFrame(unsigned* out) const;
  bool setFirstFrame(unsigned frame);
  bool getDefaultIn(unsigned* out) const;
  bool setDefaultIn(unsigned frame);
  bool getDefaultOut(unsigned* out) const;
  bool setDefaultOut(unsigned frame);
  bool getLength(unsigned* out) const;
  bool getMaxFrames(unsigned* out) const;
  MediaFileType getFileType() const;
  bool getCreationTime(unsigned* seconds) const;
  bool getNumVideoTracks(unsigned* n) const;
  bool getNumAudioTracks(unsigned* n) const;
  bool getTimecode(VxTcData& tc) const;
  char const* getUmid() const;
  bool setProxyUmid(CClipFile const& source);
  UserDataSet* getUserData();
  UserDataSet* getUserData() const;
  UserDataSet const* getUserDataTrack(unsigned track) const;
  UserDataSet* getUserDataTrack(unsigned track);
  bool replaceUserDataValue(char const* key, unsigned char const* data, unsigned size);
  bool replaceUserDataValue(char const* key, char const* value);
  bool isVexmarMoviePriorTo(unsigned a, unsigned b, unsigned c, unsigned d) const;
  char const* getPath() const;
  bool isMediaPresent() const;
  MediaTrackDesc* getTrack(VxPlrTrackType type, unsigned n);
  bool getTrackNum(VxPlrTrackType type, unsigned n, unsigned* index) const;
  bool getMediaNum(VxPlrTrackType type, unsigned n, unsigned* media) const;
  bool getMediaPath(VxPlrTrackType type, unsigned n, unsigned clip, fsPathBuf& path, unsigned& numClips) const;
  bool getMediaType(VxPlrTrackType type, unsigned n, ZiRozidType* media, bool* intraMpeg) const;
  bool getMediaType(unsigned media, ZiRozidType* type) const;
  VxFrameStruct getVideoFrameStruct(unsigned n) const;
  VxVideoFormat getVideoFormat(unsigned n) const;
  unsigned char getVideoAfd(unsigned n) const;
  bool setVideoAfd(unsigned n, unsigned char afd);
  bool getKlvTransport(MediaTrackDesc const& track) const;
  bool setKlvTransport(MediaTrackDesc const& track, bool on);
  bool getKlvTransport(VxPlrTrackType type, unsigned n) const;
  bool setKlvTransport(VxPlrTrackType type, unsigned n, bool on);
  bool getClipPathId(OsPathId& id) const;
  bool getClipPath(char* buf, unsigned size) const;
  bool getClipPath(fsPathBuf& path) const;
  bool getClipName(char (&name)[256]) const;

  // ---- Playout ----
  // Where the media of the request's frame lies (frame info or media
  // offset, plus timecode, black and repeat frame ids and the frame really
  // delivered); false when the clip has no such frame or playout cost
  // control refuses it.
  bool getFrameInfo(ClipPlayReq const& request, ClipSampleInMovie& sample) const;
  bool getMediaInfo(ClipPlayReq const& request, ClipSampleInMovie& sample) const;
  // Completes a sample found before and writes the timecode the player
  // shows with it into tc (unchanged for a track without one).
  bool finishFrameInfo(ClipSampleInMovie& sample, PlayRate rate, VxTcData& tc) const;
  // The black frame of the request's track (all ones without one); for
  // MPEG-family media, the repeat frame into repeatId when given.
  ClipUtilFrameId getMediaBlackId(ClipPlayReq const& request, ClipUtilFrameId* repeatId) const;
  // The frame after the last video frame, or after the movie's length; with
  // writing, whether the movie's file is open for writing.
  bool getLastVideoFrame(unsigned* last, bool* writing) const;
  bool getLastFrame(unsigned* last, bool* writing) const;
  // Playout cost control of this clip (on for a new handle).
  bool setClipCost(bool on);
  bool getClipCost(bool* on) const;

  // ---- Recording and adding media ----
  // Tells one track where the recording begins; false when the movie is
  // not writable (the track begins all the same) or the track is unknown.
  bool beginRecord(VxPlrTrackType type, unsigned num, ClipUtilFrameId blackId, int frameZero, VxTcData const& tc,
                   bool startOneEarly);
  // Hands one captured frame to the clip (ClipRecordResult flags). Without
  // RecAdded the buffer belongs to the clip from then on; with it the
  // caller writes the buffer at the place returned in sim.
  unsigned recordSamples(ClipRecordReq const& req, ClipSampleInMovie& sim, bool update, vendrix_OBUF* buf);
  // Places one frame in the movie's index; writes nothing.
  bool addSamples(ClipRecordReq const& req, ClipSampleInMovie& sim, bool update, vendrix_OBUF* buf);
  // Records req.numFrames black (or repeat) frames.
  unsigned addBlack(ClipRecordReq const& req, vendrix_obSourceId_t sourceId, bool repeat);
  bool setTimecode(unsigned long long frame, VxTcData const& tc);
  bool setTimecode(VxTcData const& tc);
  bool addMedia(ClipMediaDesc const& desc, VxPlrTrackType& videoType, unsigned& videoTrack, VxPlrTrackType& audioType,
                unsigned& audioTrack);
  bool addMedia(ClipMediaDesc const& desc);
  void addMediaComplete();

  // ---- Summaries ----
  // How far getClipSummary may go to answer: never open the movie (answer
  // from the stored record even when stale, else a zero summary); share a
  // movie already open, else use a current record, else load; use a
  // current record, else load.
  enum LoadMode : uint32_t { noLoad = 0, shareOrLoad = 1, loadIfStale = 2 };
  // The player's summary of the n-th track of a type; false without one.
  bool getMediaSummary(VxPlrTrackType type, unsigned n, ZiRozidSummary1& summary) const;
  // The clip's summary, on a handle holding the clip (pathId 0) or on an
  // empty handle with the movie file's identity or path. stale, when
  // given, tells whether the answer may be out of date.
  bool getClipSummary(ClipSummary& summary, OsPathId pathId, LoadMode mode, bool* stale);
  bool getClipSummary(ClipSummary& summary, char const* path, LoadMode mode, bool* stale);

  // The implementation object, for the other parts of the clip layer.
  ClipFileImpl& impl() const { return *impl_; }

private:
  ClipFileImpl* const impl_;
};
