// A small file format for the tests of opening, the cache of open objects,
// re-reading and renaming. Its readers are registered under real file type
// names at chosen priorities (into test registrars, see registrar_scope.h):
// each records its call and accepts a file whose first bytes are "PROBE:"
// and its own name ("PROBE:mxf"); anything else it refuses, leaving an
// error note. An accepted file gives a movie of one video track whose
// length is the file's size, so a growing file reads longer; further lines
// of its first 512 bytes name more media files of the movie. Its writers
// create "PROBE:<name>" files, or fail for a path holding "fail". Its
// clips make black and repeated frames of a fixed byte.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/registrar_scope.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "media/nativedesc.h"

namespace probe {

class ProbeObj;
class ProbeTrack;
class ProbeClip;

// The bytes the clips fill with.
unsigned char const kBlack = 0xB1;
unsigned char const kFwd = 0xF0;
unsigned char const kBak = 0xBA;

class ProbeObj : public MediaObj {
public:
  ProbeObj(CacheRefValue ref, MediaFileType type, bool writable);
  ~ProbeObj() override;
  using MediaObj::createTrack;
  using MediaObj::getTrack;

  PrivMovieDesc<ProbeObj>& getDesc() override { return desc_; }
  MediaMovieDesc const& getDesc() const override { return desc_; }
  unsigned getNumTracks() const override { return static_cast<unsigned>(tracks_.size()); }
  MediaTrackDesc const* getTrack(unsigned index) const override;
  MediaTrackDesc* getTrack(unsigned index) override;
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  void getAllowedFileTypes(MediaDataType, std::vector<MediaFileType>& types) const override { types.clear(); }
  unsigned getState() const override { return state; }
  bool acceptReplacement(MediaObj const*) override { return !veto; }
  void flush(MediaTrackDesc const* track, bool media) override;
  // Counts the askings, and those made while the caller held the object's
  // read-state lock.
  unsigned long long getVersion() const override;

  // A track with one clip of n samples; the movie's length follows.
  ProbeTrack& addTrack(unsigned long long samples, MediaEncodingType encoding = encodingDv,
                       MediaDataType type = dataTypeVideo);

  unsigned state = 0;
  bool veto = false;
  std::atomic<int> flushes{0};
  std::function<void()> onFlush;            // run by flush, once, when set
  std::atomic<bool>* destroyed = nullptr;   // set true by the destructor
  mutable std::atomic<int> versionAsked{0};
  mutable std::atomic<int> versionAskedUnderLock{0};

private:
  PrivMovieDesc<ProbeObj> desc_;
  std::vector<std::unique_ptr<ProbeTrack>> tracks_;
};

class ProbeTrack : public NativeTrackDesc<ProbeObj> {
public:
  ProbeTrack(ProbeObj& obj, MediaClipParam const& param) : NativeTrackDesc<ProbeObj>(obj, param) {}
  ~ProbeTrack() override;
  using MediaTrackDesc::createClip;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  unsigned getNumClips() const override { return static_cast<unsigned>(clips_.size()); }
  MediaClipDesc* getClip(unsigned index) override;
  MediaClipDesc const* getClip(unsigned index) const override;
  unsigned indexOf() const override;

  // One more clip like the first, of another encoding when given.
  ProbeClip& addClip(MediaEncodingType encoding = encodingUnknown);

private:
  std::vector<std::unique_ptr<ProbeClip>> clips_;
};

class ProbeClip : public NativeClipDesc<ProbeObj, ProbeTrack, MediaOffsetLookup> {
public:
  ProbeClip(ProbeTrack& track, MediaClipParam const& param);
  ~ProbeClip() override;

  OpResult setParam(MediaClipParam const& param) override { return MediaClipDesc::setParam(param); }
  void setNumEdits(unsigned count) override { edits_.resize(count); }
  unsigned getNumEdits() const override { return static_cast<unsigned>(edits_.size()); }
  MediaEditDesc* getEdit(unsigned index) override { return index < edits_.size() ? &edits_[index] : nullptr; }
  MediaEditDesc const* getEdit(unsigned index) const override {
    return index < edits_.size() ? &edits_[index] : nullptr;
  }
  unsigned indexOf() const override;
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second, bool flag) const override;
  bool fillFwdRepeat(MediaSampleBuf& buffer) const override;
  bool fillBakRepeat(MediaSampleBuf& buffer) const override;

  void setSamples(unsigned long long n);

private:
  std::vector<MediaEditDesc> edits_;
};

// What the readers and writers did, in order: "<name>" for a reader call,
// "new:<name>" and "mem:<name>" for writer calls.
class Journal {
public:
  void add(std::string const& what);
  std::vector<std::string> take();
  int count(std::string const& what);

private:
  std::mutex lock_;
  std::vector<std::string> entries_;
};

// The probe format's settings, read by its readers on any thread.
struct Settings {
  std::atomic<int> readerDelayMs{0};   // each reader call sleeps this long first
  std::atomic<int> failNext{0};        // accepting readers refuse this many times
  std::atomic<bool> moveOffset{false}; // refusing readers read 5 bytes at the position first
  // The first bytes each reader saw, in call order.
  std::mutex headerLock;
  std::vector<std::string> headers;
};

Journal& journal();
Settings& settings();

// Test registrars holding the probe readers "mxf" and "gxf" (priority 0),
// "mov" and "wav" (1), "m2v" and "dv" (10), and the writers "wav" (no
// style), "mxf" (styles "rdd9" and "generic"), "gxf" ("generic") and "dv"
// (a memory writer too), for the scope's life. Settings and the journal
// start afresh.
class Formats {
public:
  Formats();
  ~Formats();
  mediatest::ScopedRegistrars registrars;
};

// One more probe reader, of dv, mov, mxf, gxf, m2v, m4v, avc, wav, 601 or
// hdcam, into the registrars of the Formats in scope.
void addReader(MediaFileType type, int priority, ReaderSearch search = ReaderSearch::bySignature);

// The file type of the probe writers' objects and whether one was made.
MediaFileType typeOf(MediaObj const* obj);

// Opens the file at path for reading; reread forces a fresh reading.
inline MediaObj* openRo(std::string const& path, OpResult& r, bool reread = false) {
  return MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r, fileTypeUnknown, reread);
}

}  // namespace probe
