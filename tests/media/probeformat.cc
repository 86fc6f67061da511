/*
 * Builds small movies of tracks and clips in memory, and supplies the reader and writer callbacks
 * through which the media library creates them. A Formats object empties the shared journal and
 * settings first and then registers the callbacks. An open that reaches openProbe logs the call,
 * reads the header and then either refuses or returns a movie with one track and one clip, while
 * the writer callbacks return writable movies that start without tracks. Movies own their tracks
 * and tracks own their clips. Journal and settings are shared by the whole process, so mutexes and
 * atomics guard them against readers on different threads.
 */
#include "probeformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "bufferio/bufferiobackends.h"
#include "bufferio/fsfileio.h"
#include "media/mediaobjimpl.h"
#include "media/mediacoreerror.h"
#include "media/mediaregistrar.h"
#include "mediatrackdesc.h"

namespace probe {

// ---- Movie, track, clip ----

ProbeObj::ProbeObj(CacheRefValue ref, MediaFileType type, bool writable)
    : MediaObj(0, ref), desc_(*this, type, 25, writable, encodingUnknown, videoRate25, 0) {}

ProbeObj::~ProbeObj() {
  if (destroyed) *destroyed = true;
}

MediaTrackDesc const* ProbeObj::getTrack(unsigned index) const {
  return index < tracks_.size() ? tracks_[index].get() : nullptr;
}

MediaTrackDesc* ProbeObj::getTrack(unsigned index) { return index < tracks_.size() ? tracks_[index].get() : nullptr; }

MediaTrackDesc* ProbeObj::createTrack(MediaClipParam const& param, OpResult& result) {
  result = OpResult();
  // The vector holds owning pointers, so the track itself stays put when the vector grows, and
  // pointers and references handed out earlier remain valid.
  tracks_.push_back(std::make_unique<ProbeTrack>(*this, param));
  return tracks_.back().get();
}

unsigned long long ProbeObj::getVersion() const {
  ++versionAsked;
  if (getImpl().getReadStateLock().isLockedTask()) ++versionAskedUnderLock;
  return MediaObj::getVersion();
}

void ProbeObj::flush(MediaTrackDesc const* track, bool media) {
  ++flushes;
  if (onFlush) {
    std::function<void()> once;
    // The callback is moved out before it runs, so a flush made from inside it finds onFlush empty
    // and does not run it again. It may also set a new onFlush for a later flush.
    once.swap(onFlush);
    once();
  }
  MediaObj::flush(track, media);
}

ProbeTrack& ProbeObj::addTrack(unsigned long long samples, MediaEncodingType encoding, MediaDataType type) {
  MediaClipParam p;
  p.dataType = type;
  p.encoding = encoding;
  p.endian = static_cast<MediaEndian>(1);
  p.videoRate = videoRate25;
  p.sampleRate = 25;
  p.ticksPerSample = 1;
  p.offsetSummary.set(100, 0, 0, 0);
  OpResult r;
  ProbeTrack* track = static_cast<ProbeTrack*>(createTrack(p, r));
  static_cast<ProbeClip*>(track->createClip(p, r))->setSamples(samples);
  track->updateDecodedLength(samples);
  // The length is replaced, not summed: adding a track of 10 samples and then one of 4 leaves the
  // movie at 4.
  desc_.length = samples;
  return *track;
}

// Defined here because destroying the vector of clips needs the full ProbeClip type, which the
// header declares only after ProbeTrack.
ProbeTrack::~ProbeTrack() = default;

MediaClipDesc* ProbeTrack::createClip(MediaClipParam const& param, OpResult& result) {
  result = OpResult();
  clips_.push_back(std::make_unique<ProbeClip>(*this, param));
  return clips_.back().get();
}

MediaClipDesc* ProbeTrack::getClip(unsigned index) { return index < clips_.size() ? clips_[index].get() : nullptr; }

MediaClipDesc const* ProbeTrack::getClip(unsigned index) const {
  return index < clips_.size() ? clips_[index].get() : nullptr;
}

ProbeClip& ProbeTrack::addClip(MediaEncodingType encoding) {
  // Needs an existing clip to copy from, since front() of an empty vector is undefined.
  // ProbeObj::addTrack creates that first clip.
  MediaClipParam p(*clips_.front());
  if (encoding != encodingUnknown) p.encoding = encoding;
  OpResult r;
  return *static_cast<ProbeClip*>(createClip(p, r));
}

unsigned ProbeTrack::indexOf() const {
  ProbeObj const& obj = getNativeObj();
  for (unsigned i = 0; i < obj.getNumTracks(); ++i)
    if (obj.getTrack(i) == this) return i;
  // Reached when the track is not in the movie's list, as during its own construction: createTrack
  // stores the pointer only after the constructor has returned.
  return 0xFFFFFFFFu;
}

// Starts with one edit, so that setSamples has an edit to keep in step with the clip's length.
ProbeClip::ProbeClip(ProbeTrack& track, MediaClipParam const& param)
    : NativeClipDesc<ProbeObj, ProbeTrack, MediaOffsetLookup>(track, containmentEmbedded), edits_(1) {
  lookup_ = new PrivFixedMediaLookup<ProbeClip>(*this, param.offsetSummary);
  setParam(param).discard();
}

ProbeClip::~ProbeClip() = default;

unsigned ProbeClip::indexOf() const {
  ProbeTrack const& track = getNativeTrack();
  for (unsigned i = 0; i < track.getNumClips(); ++i)
    if (track.getClip(i) == this) return i;
  return 0xFFFFFFFFu;
}

namespace {
bool fillWith(MediaSampleBuf& buffer, unsigned char byte) {
  // An empty buffer counts as a failed fill, and the fill methods pass that false on to their
  // caller.
  if (buffer.size() == 0) return false;
  memset(buffer.getMem(), byte, buffer.size());
  return true;
}
}  // namespace

bool ProbeClip::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u>, bool) const {
  return fillWith(buffer, kBlack);
}
bool ProbeClip::fillFwdRepeat(MediaSampleBuf& buffer) const { return fillWith(buffer, kFwd); }
bool ProbeClip::fillBakRepeat(MediaSampleBuf& buffer) const { return fillWith(buffer, kBak); }

void ProbeClip::setSamples(unsigned long long n) {
  setLength(n);
  // Only the last edit follows the clip's length; earlier ones keep theirs. After setNumEdits(0)
  // there is no edit to change, and back() would be undefined.
  if (!edits_.empty()) edits_.back().setLength(n);
}

// ---- Journal and settings ----

void Journal::add(std::string const& what) {
  std::lock_guard<std::mutex> g(lock_);
  entries_.push_back(what);
}

std::vector<std::string> Journal::take() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::string> out;
  // Swapping under the lock empties the journal and collects its entries in one step, so an entry
  // added at the same time lands either in this result or in the next one.
  out.swap(entries_);
  return out;
}

int Journal::count(std::string const& what) {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  for (std::string const& e : entries_) n += e == what;
  return n;
}

Journal& journal() {
  // Allocated once and not deleted, so a thread still running while the program exits can go on
  // using it.
  static Journal* j = new Journal;
  return *j;
}

Settings& settings() {
  static Settings* s = new Settings;
  return *s;
}

// ---- Readers and writers ----

namespace {

unsigned const kHeaderBytes = 512;

template <MediaFileType T>
MediaObj* openProbe(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  std::string name = MediaNames::get(T);
  journal().add(name);
  Settings& s = settings();
  OpResult r;
  AutoArrayPtr<char> head = MediaObj::readRawHeader(file, kHeaderBytes, r);
  // Without a header the string stays empty, which the comparison below treats as a refusal.
  std::string seen = head.get() ? std::string(head.get(), 16) : std::string();
  {
    // The lock ends with this block, before the delay, so a sleeping reader does not hold up the
    // others.
    std::lock_guard<std::mutex> g(s.headerLock);
    s.headers.push_back(seen);
  }
  std::string want = "PROBE:" + name;
  // The name must end where the marker ends. For "PROBE:mxf", 9 characters long, the character at
  // index 9 has to be a null or a newline, so "PROBE:mxf2" is refused.
  bool mine = seen.compare(0, want.size(), want) == 0 && (seen.size() == want.size() || seen[want.size()] == '\0' ||
                                                          seen[want.size()] == '\n');
  if (int ms = s.readerDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  // Only a reader that recognises the file uses up a refusal. The old value returned by fetch_sub
  // decides between racing readers: with 1 left, one gets 1 and refuses, the other gets 0 and
  // accepts. The counter may then stand at -1, which the first test treats as none left.
  if (mine && s.failNext.load() > 0 && s.failNext.fetch_sub(1) > 0) mine = false;
  if (!mine) {
    if (s.moveOffset.load()) {
      char skip[5];
      file->read(skip, 5);
    }
    result = OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::mediaParserError, mediaCoreOpSubsystem,
                      OpCodeLocation("probeformat", "openProbe", __LINE__), "probe reader refuses the file");
    return nullptr;
  }
  ProbeObj* obj = new ProbeObj(MediaObj::cacheRef, T, false);
  obj->allocMediaId(file);
  // Further lines name media files of the movie.
  std::string text(head.get(), kHeaderBytes);
  text.resize(strnlen(text.c_str(), kHeaderBytes));
  // Walks from newline to newline. In "PROBE:mov\na.wav\n\nb.wav" the newlines at 9 and 15 enclose
  // "a.wav", those at 15 and 16 enclose an empty line, which is skipped, and the rest after 16 is
  // "b.wav".
  for (size_t at = text.find('\n'); at != std::string::npos;) {
    size_t end = text.find('\n', at + 1);
    std::string media = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    if (!media.empty()) obj->allocMediaId(media.c_str());
    at = end;
  }
  long long size = file->size();
  // A negative size would become a huge sample count in the cast, so it gives 0 samples instead.
  obj->addTrack(size > 0 ? static_cast<unsigned long long>(size) : 0);
  result = OpResult();
  return obj;
}

template <MediaFileType T>
MediaObj* createProbe(char const* path, OpResult& result, MediaContainment, MediaFileType, bool,
                      BasicIOTypes::SizeAdvice, char const*) {
  std::string name = MediaNames::get(T);
  journal().add("new:" + name);
  AutoRefPtr<BasicFileIO> file(new FsFileIO("probe", path, BasicIOTypes::cr));
  std::string text = "PROBE:" + name;
  file->write(0ull, text.data(), static_cast<int>(text.size()));
  file->flush(true);
  // Tested after the marker is written and flushed, so the refusal comes when the file already
  // exists. The search covers the whole path, directories included.
  if (strstr(path, "fail")) {
    result = OpResult(OpResult::WarningType, MediaCoreOpSubsystem::writeError, mediaCoreOpSubsystem,
                      OpCodeLocation("probeformat", "createProbe", __LINE__), "probe writer fails");
    return nullptr;
  }
  ProbeObj* obj = new ProbeObj(MediaObj::cacheRef, T, true);
  obj->allocMediaId(path);
  result = OpResult();
  return obj;
}

template <MediaFileType T>
MediaObj* memoryProbe(MediaFileType, OpResult& result) {
  journal().add(std::string("mem:") + MediaNames::get(T));
  result = OpResult();
  return new ProbeObj(MediaObj::cacheRef, T, true);
}

template <MediaFileType T>
void addReader(int priority) {
  MediaReaderDesc d;
  d.type = T;
  d.open = openProbe<T>;
  MediaObj::registerOpener(d, priority);
}

template <MediaFileType T>
void addWriter(int priority, char const* const* styles, int count) {
  MediaWriterDesc d;
  d.type = T;
  d.createFile = createProbe<T>;
  d.createMemory = memoryProbe<T>;
  d.styles = styles;
  d.styleCount = count;
  MediaObj::registerCreator(d, priority);
}

// The null in the middle counts as an entry: Formats passes a count of 3, so the list's length
// comes from the count and not from a terminator.
char const* const kMxfStyles[] = {"rdd9", nullptr, "generic"};
char const* const kGxfStyles[] = {"generic"};

}  // namespace

// Template arguments must be known at compile time, so a table maps the runtime type to its
// openProbe instance. A type outside the table registers nothing and fails the running test.
void addReader(MediaFileType type, int priority, ReaderSearch search) {
  struct Opener {
    MediaFileType type;
    MediaReaderDesc::OpenFn open;
  };
  static Opener const kOpeners[] = {
      {fileTypeDv, openProbe<fileTypeDv>},       {fileTypeMov, openProbe<fileTypeMov>},
      {fileTypeMxf, openProbe<fileTypeMxf>},     {fileTypeGxf, openProbe<fileTypeGxf>},
      {fileTypeM2v, openProbe<fileTypeM2v>},     {fileTypeM4v, openProbe<fileTypeM4v>},
      {fileTypeAvc, openProbe<fileTypeAvc>},     {fileTypeWav, openProbe<fileTypeWav>},
      {fileType601, openProbe<fileType601>},     {fileTypeHdcam, openProbe<fileTypeHdcam>},
  };
  for (Opener const& o : kOpeners) {
    if (o.type != type) continue;
    MediaReaderDesc d;
    d.type = type;
    d.open = o.open;
    d.byTypeOnly = search == ReaderSearch::byTypeOnly;
    MediaObj::registerOpener(d, priority);
    return;
  }
  ADD_FAILURE() << "no probe reader of type " << type;
}

// The registrars member is constructed before this body runs, so the registrations below go into
// it.
Formats::Formats() {
  _posixInit();   // keeps the local-file back end in the test program
  journal().take();
  Settings& s = settings();
  s.readerDelayMs = 0;
  s.failNext = 0;
  s.moveOffset = false;
  {
    std::lock_guard<std::mutex> g(s.headerLock);
    s.headers.clear();
  }
  // Registered out of priority order on purpose.
  addReader<fileTypeDv>(10);
  addReader<fileTypeMov>(1);
  addReader<fileTypeMxf>(0);
  addReader<fileTypeM2v>(10);
  addReader<fileTypeWav>(1);
  addReader<fileTypeGxf>(0);
  addWriter<fileTypeWav>(0, nullptr, 0);
  addWriter<fileTypeMxf>(0, kMxfStyles, 3);
  addWriter<fileTypeGxf>(0, kGxfStyles, 1);
  addWriter<fileTypeDv>(10, nullptr, 0);
}

Formats::~Formats() = default;

MediaFileType typeOf(MediaObj const* obj) { return obj ? obj->getDesc().fileType : fileTypeUnknown; }

}  // namespace probe
