// The media query: a light object that opens one media file on this
// machine, reports its movie and track summaries, sample positions,
// properties and timecode, and makes small changes to them. Its methods
// answer false, 0 or null on failure; the only further report is the call
// log (bit "api calls" of the media API's debug variable).
#pragma once

#include <cstdint>

#include "vxmovietypes.h"
#include "zirozidproperty.h"

typedef uint32_t MediaAPIVersion;

class ZiRozidQueryImpl;
class MediaObj;
struct ZiRozidQueryRec;

class ZiRozidQuery {
public:
  ZiRozidQuery();
  explicit ZiRozidQuery(MediaAPIVersion version);
  // Over an open media object (for the copier's destination): version 2,
  // one reference of its own.
  explicit ZiRozidQuery(MediaObj* movie);
  ZiRozidQuery(ZiRozidQuery const&) = delete;
  ZiRozidQuery& operator=(ZiRozidQuery const&) = delete;
  virtual ~ZiRozidQuery();

  // The query behind a C handle, or null when the handle is not a live
  // query.
  static ZiRozidQuery* castFrom(ZiRozidQueryRec* handle);
  ZiRozidQueryRec* getRec() { return reinterpret_cast<ZiRozidQueryRec*>(this); }

  void release();
  bool setFile(wchar_t const* path, bool writable);
  bool setFile(char const* path, bool writable);

  bool getMovieInfo(ZiRozidInfo& info) const;
  bool getTrackInfo(unsigned int track, ZiRozidSummary& s) const;
  bool getTrackInfo1(unsigned int track, ZiRozidSummary1& s) const;
  bool getSampleInfo(unsigned int track, int frame, ZiRozidSample& s) const;
  bool getDropFrame(bool& dropFrame) const;
  bool getStartTimecode(unsigned int& hours, unsigned int& minutes, unsigned int& seconds,
                        unsigned int& frames) const;
  bool getFirstFrame(unsigned int& frame) const;
  // 255 when the track has no active format description, 0 on failure.
  // Track 0xFFFFFFFF is the first video track.
  unsigned int getVideoAfd(unsigned int track) const;
  bool getPath(unsigned long long mediaId, wchar_t* buf, unsigned int size) const;
  bool getPath(unsigned long long mediaId, char* buf, unsigned int size) const;
  unsigned long long getMediaId(unsigned int index) const;
  char const* getUmid() const;
  char const* getSourceUmid() const;
  bool isVexmarMovie() const;
  VxSwVersion getThisSwVersion() const;
  VxSwVersion getVexmarCreateVersion() const;

  // All four refill and return the query's one property list.
  ZiRozidPropertyList const* getAllProperties(unsigned int track) const;
  ZiRozidPropertyList const* getAllProperties() const;
  ZiRozidPropertyList const* getProperties(unsigned int track) const;
  ZiRozidPropertyList const* getProperties() const;

  bool setProperty(unsigned int track, ZiRozidProperty const& p);
  bool setProperty(ZiRozidProperty const& p);
  bool deleteProperty(unsigned int track, ZiRozidProperty const& p);
  bool deleteProperty(ZiRozidProperty const& p);
  bool setDropFrame(bool dropFrame);
  bool setStartTimecode(unsigned int hours, unsigned int minutes, unsigned int seconds, unsigned int frames);
  bool setFirstFrame(unsigned int frame);
  bool setDefaultIn(unsigned int frame);
  bool setDefaultOut(unsigned int frame);
  bool setVideoAfd(unsigned char afd, unsigned int track);
  bool setFrameData(unsigned int track, unsigned int frame, unsigned int count, ZiRozidClipDataType type,
                    unsigned char* data, unsigned int* size);
  bool getFrameData(unsigned int track, unsigned int frame, unsigned int count, ZiRozidClipDataType type,
                    unsigned char* data, unsigned int* size);
  bool rename(wchar_t const* name, bool flag);
  bool rename(char const* name, bool flag);
  bool remove() const;
  bool generateUmid();
  void flush() const;

  ZiRozidQueryImpl* getImpl() const { return impl_; }

private:
  ZiRozidQueryImpl* impl_;
};

class ZiRozidQueryEx : public ZiRozidQuery {
public:
  explicit ZiRozidQueryEx(MediaAPIVersion version) : ZiRozidQuery(version) {}
};

extern "C" {
bool ziRozidInit();
bool ziRozidShutdown();
ZiRozidQueryRec* ziRozidQueryCreate();
ZiRozidQueryRec* ziRozidQueryCreateEx(MediaAPIVersion version);
void ziRozidQueryDestroy(ZiRozidQueryRec* q);
void ziRozidQueryRelease(ZiRozidQueryRec* q);
void ziRozidFlush(ZiRozidQueryRec* q);
bool ziRozidSetFile(ZiRozidQueryRec* q, char const* path, bool writable);
bool ziRozidSetFileW(ZiRozidQueryRec* q, wchar_t const* path, bool writable);
bool ziRozidGetMovieInfo(ZiRozidQueryRec* q, ZiRozidInfo* info);
bool ziRozidGetTrackInfo(ZiRozidQueryRec* q, unsigned int track, ZiRozidSummary* s);
bool ziRozidGetTrackInfo1(ZiRozidQueryRec* q, unsigned int track, ZiRozidSummary1* s);
bool ziRozidGetSampleInfo(ZiRozidQueryRec* q, unsigned int track, int frame, ZiRozidSample* s);
bool ziRozidSetVideoAfd(ZiRozidQueryRec* q, unsigned int afd, unsigned int track);
unsigned int ziRozidGetVideoAfd(ZiRozidQueryRec* q, unsigned int track);
bool generateUmid(ZiRozidQueryRec* q);
char const* getUmid(ZiRozidQueryRec* q);
bool ziRozidRemove(ZiRozidQueryRec* q);
bool ziRozidRename(ZiRozidQueryRec* q, char const* name, bool flag);
bool ziRozidRenameW(ZiRozidQueryRec* q, wchar_t const* name, bool flag);
bool ziRozidSetTrackPropertyAndType(ZiRozidQueryRec* q, unsigned int track, char const* name, void const* value,
                                    unsigned int length, ZiRozidPropertyType type);
bool ziRozidSetTrackProperty(ZiRozidQueryRec* q, unsigned int track, char const* name, char const* text);
bool ziRozidSetPropertyAndType(ZiRozidQueryRec* q, char const* name, void const* value, unsigned int length,
                               ZiRozidPropertyType type);
bool ziRozidSetProperty(ZiRozidQueryRec* q, char const* name, char const* text);
bool ziRozidDeleteTrackProperty(ZiRozidQueryRec* q, unsigned int track, char const* name);
bool ziRozidDeleteProperty(ZiRozidQueryRec* q, char const* name);
// The property readers: false, and no buffer touched, when there is no
// property at index. The name (and a text value) is always terminated
// within its buffer; the answer is false when it had to be cut. The typed
// forms copy what fits of the value and set valueSize to its full length.
bool ziRozidGetTrackPropertyAndType(ZiRozidQueryRec* q, unsigned int track, unsigned int index, char* name,
                                    unsigned int nameSize, void* value, unsigned int* valueSize,
                                    ZiRozidPropertyType* type);
unsigned int ziRozidGetTrackAllPropertyCount(ZiRozidQueryRec* q, unsigned int track);
bool ziRozidGetTrackProperty(ZiRozidQueryRec* q, unsigned int track, unsigned int index, char* name,
                             unsigned int nameSize, char* text, unsigned int textSize);
unsigned int ziRozidGetTrackPropertyCount(ZiRozidQueryRec* q, unsigned int track);
bool ziRozidGetPropertyAndType(ZiRozidQueryRec* q, unsigned int index, char* name, unsigned int nameSize,
                               void* value, unsigned int* valueSize, ZiRozidPropertyType* type);
unsigned int ziRozidGetAllPropertyCount(ZiRozidQueryRec* q);
bool ziRozidGetProperty(ZiRozidQueryRec* q, unsigned int index, char* name, unsigned int nameSize, char* text,
                        unsigned int textSize);
unsigned int ziRozidGetPropertyCount(ZiRozidQueryRec* q);
bool ziRozidSetDropFrame(ZiRozidQueryRec* q, bool dropFrame);
bool ziRozidGetDropFrame(ZiRozidQueryRec* q, bool* dropFrame);
bool ziRozidSetStartTimecode(ZiRozidQueryRec* q, unsigned int hours, unsigned int minutes, unsigned int seconds,
                             unsigned int frames);
bool ziRozidGetStartTimecode(ZiRozidQueryRec* q, unsigned int* hours, unsigned int* minutes,
                             unsigned int* seconds, unsigned int* frames);
bool ziRozidSetFirstFrame(ZiRozidQueryRec* q, unsigned int frame);
bool ziRozidGetFirstFrame(ZiRozidQueryRec* q, unsigned int* frame);
bool ziRozidSetDefaultIn(ZiRozidQueryRec* q, unsigned int frame);
bool ziRozidSetDefaultOut(ZiRozidQueryRec* q, unsigned int frame);
bool ziRozidGetPathW(ZiRozidQueryRec* q, unsigned long long mediaId, wchar_t* buf, unsigned int size);
bool ziRozidGetPath(ZiRozidQueryRec* q, unsigned long long mediaId, char* buf, unsigned int size);
unsigned long long ziRozidGetMediaId(ZiRozidQueryRec* q, unsigned int index);
bool setFrameData(ZiRozidQueryRec* q, unsigned int track, unsigned int frame, unsigned int count,
                  ZiRozidClipDataType type, unsigned char* data, unsigned int* size);
bool getFrameData(ZiRozidQueryRec* q, unsigned int track, unsigned int frame, unsigned int count,
                  ZiRozidClipDataType type, unsigned char* data, unsigned int* size);
}
