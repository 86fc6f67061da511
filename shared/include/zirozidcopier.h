// The media copier of the public API: names source movies or tracks, a
// destination, ranges, a copy type and output suffixes, runs the copy on
// the caller's thread and reports its progress and what was written.
// Failures are false, null or zero results; the call log (bit "api calls"
// of the media API's debug variable) tells the calls and their outcomes.
#pragma once

#include "vidfmt.h"
#include "vxmovietypes.h"
#include "zirozidquery.h"

class ZiRozidCopierImpl;
struct ZiRozidCopierRec;

// 0 flatten into discrete media files, 1 flatten with embedded essence,
// 2 reference the source media; any other value acts as 0.
typedef uint32_t ZiRozidCopyType;

class ZiRozidCopier {
public:
  ZiRozidCopier();
  explicit ZiRozidCopier(MediaAPIVersion version);
  ZiRozidCopier(ZiRozidCopier const&) = delete;
  ZiRozidCopier& operator=(ZiRozidCopier const&) = delete;
  virtual ~ZiRozidCopier();

  // The copier behind a C handle, or null when it is not a live copier.
  static ZiRozidCopier* castFrom(ZiRozidCopierRec* handle);
  ZiRozidCopierRec* getRec() { return reinterpret_cast<ZiRozidCopierRec*>(this); }

  // Makes every later call a request to the media server on host, which
  // runs it on a copier of its own; copy() then starts the copy there and
  // follows it until it ends. False, and the copier stays local, when it
  // was already given a local source or destination, is already remote, or
  // the server cannot be reached.
  bool setRemoteHost(char const* host);
  bool initializeRemoteHost();
  void release();

  bool setDestination(wchar_t const* path, bool replace);
  bool setDestination(char const* path, bool replace);
  bool appendTrack(unsigned int dstTrack, unsigned int srcTrack, wchar_t const* path, unsigned int inSrcFrame,
                   unsigned int outSrcFrame);
  bool appendTrack(unsigned int dstTrack, unsigned int srcTrack, char const* path, unsigned int inSrcFrame,
                   unsigned int outSrcFrame);
  bool appendTracks(unsigned int dstTrack, wchar_t const* path, unsigned int inSrcFrame, unsigned int outSrcFrame);
  bool appendTracks(unsigned int dstTrack, char const* path, unsigned int inSrcFrame, unsigned int outSrcFrame);
  bool addSourceTrack(wchar_t const* path, unsigned int track);
  bool addSourceTrack(char const* path, unsigned int track);
  bool addSourceTracks(wchar_t const* path);
  bool addSourceTracks(char const* path);
  bool setRange(unsigned int in, unsigned int out);
  bool setTrackRange(unsigned int track, unsigned int in, unsigned int out);
  void setCopyType(ZiRozidCopyType type);
  void setClipProperties(char const* props);
  void setTrimmedAudio(bool trimmed);
  bool setMaxRecordAge(unsigned int age);
  void setDefaultFrameRate(VxFrameRate rate);
  bool setOutputSuffix(ZiRozidFileType type, wchar_t const* suffix);
  bool setOutputSuffix(ZiRozidFileType type, char const* suffix);

  bool copy();
  void cancel();
  VxCopyProgress getProgress() const;
  void getProgress(VxCopyProgress* p) const;
  bool getDstInfo(ZiRozidInfo& info) const;
  bool getDstTrackInfo(unsigned int track, ZiRozidSummary& s) const;
  bool getDstTrackInfo1(unsigned int track, ZiRozidSummary1& s) const;
  char const* getOutputSuffix(ZiRozidFileType type) const;
  wchar_t const* getOutputSuffixW(ZiRozidFileType type) const;
  static ZiRozidFileType getOutputType(wchar_t const* path);
  static ZiRozidFileType getOutputType(char const* path);

  static bool setDebug(char const* name, unsigned int value);
  static bool setDebug(char const* name, char const* value);
  static bool setDebug(char const* file);

  ZiRozidCopierImpl* getImpl() const { return impl_; }

private:
  ZiRozidCopierImpl* impl_;
};

class ZiRozidCopierEx : public ZiRozidCopier {
public:
  explicit ZiRozidCopierEx(MediaAPIVersion version) : ZiRozidCopier(version) {}
};

extern "C" {
ZiRozidCopierRec* ziRozidCopierCreate();
ZiRozidCopierRec* ziRozidCopierCreateEx(MediaAPIVersion version);
void ziRozidCopierDestroy(ZiRozidCopierRec* c);
bool ziRozidSetRemoteHost(ZiRozidCopierRec* c, char const* host);
bool ziRozidCopy(ZiRozidCopierRec* c);
void ziRozidCopyCancel(ZiRozidCopierRec* c);
void ziRozidCopyRelease(ZiRozidCopierRec* c);
VxCopyProgress ziRozidGetProgress(ZiRozidCopierRec* c);
void ziRozidGetProgressPtr(ZiRozidCopierRec* c, VxCopyProgress* p);
bool ziRozidSetDestination(ZiRozidCopierRec* c, char const* path, bool replace);
bool ziRozidSetDestinationW(ZiRozidCopierRec* c, wchar_t const* path, bool replace);
bool ziRozidAppendTrack(ZiRozidCopierRec* c, unsigned int dstTrack, unsigned int srcTrack, char const* path,
                        unsigned int inSrcFrame, unsigned int outSrcFrame);
bool ziRozidAppendTrackW(ZiRozidCopierRec* c, unsigned int dstTrack, unsigned int srcTrack, wchar_t const* path,
                         unsigned int inSrcFrame, unsigned int outSrcFrame);
bool ziRozidAppendTracks(ZiRozidCopierRec* c, unsigned int dstTrack, char const* path, unsigned int inSrcFrame,
                         unsigned int outSrcFrame);
bool ziRozidAppendTracksW(ZiRozidCopierRec* c, unsigned int dstTrack, wchar_t const* path,
                          unsigned int inSrcFrame, unsigned int outSrcFrame);
bool ziRozidAddSourceTrack(ZiRozidCopierRec* c, char const* path, unsigned int track);
bool ziRozidAddSourceTrackW(ZiRozidCopierRec* c, wchar_t const* path, unsigned int track);
bool ziRozidAddSourceTracks(ZiRozidCopierRec* c, char const* path);
bool ziRozidAddSourceTracksW(ZiRozidCopierRec* c, wchar_t const* path);
bool ziRozidSetRange(ZiRozidCopierRec* c, unsigned int in, unsigned int out);
bool ziRozidSetTrackRange(ZiRozidCopierRec* c, unsigned int track, unsigned int in, unsigned int out);
void ziRozidSetCopyType(ZiRozidCopierRec* c, ZiRozidCopyType type);
void ZiRozidSetClipProperties(ZiRozidCopierRec* c, char const* props);
void ziRozidSetTrimmedAudio(ZiRozidCopierRec* c, bool trimmed);
bool ziRozidSetMaxRecordAge(ZiRozidCopierRec* c, unsigned int age);
void ziRozidSetDefaultFrameRate(ZiRozidCopierRec* c, VxFrameRate rate);
bool ziRozidSetOutputSuffix(ZiRozidCopierRec* c, ZiRozidFileType type, char const* suffix);
bool ziRozidSetOutputSuffixW(ZiRozidCopierRec* c, ZiRozidFileType type, wchar_t const* suffix);
char const* ziRozidGetOutputSuffix(ZiRozidCopierRec* c, ZiRozidFileType type);
wchar_t const* ziRozidGetOutputSuffixW(ZiRozidCopierRec* c, ZiRozidFileType type);
ZiRozidFileType ziRozidGetOutputType(char const* path);
ZiRozidFileType ziRozidGetOutputTypeW(wchar_t const* path);
bool ziRozidGetDstInfo(ZiRozidCopierRec* c, ZiRozidInfo* info);
bool ziRozidGetDstTrackInfo(ZiRozidCopierRec* c, unsigned int track, ZiRozidSummary* s);
bool ziRozidGetDstTrackInfo1(ZiRozidCopierRec* c, unsigned int track, ZiRozidSummary1* s);
}
