// Clip names and paths, the clip files' suffix map and the namer of their
// media files.
#include "clipfile/clipnaming.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bufferio/fsfileio.h"
#include "clipfile/clipenums.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "foundation/autorefptr.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediamoviedesc.h"
#include "mediaproperty.h"

namespace {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> SuffixHold;

char const kDefaultClipDir[] = "/clip.dir";
char const kDefaultClipExtension[] = ".mov";
char const kMediaSubdir[] = "media.dir";
unsigned const kClipNamerPasses = 50;
// The largest MediaFileType value the suffix table is grown for.
unsigned const kLastFileType = 31;

// The clip directory and extension are process-wide. A replaced text is
// kept until exit, so a text answered earlier stays valid while another
// thread sets a new one.
struct ClipNameSettings {
  std::mutex lock;
  // Each text sits in its own heap string, so growth of the vector moves the pointers and not the
  // characters.
  std::vector<std::unique_ptr<std::string>> kept;

  // Call with the lock held. Unlike the suffix map, this keeps another copy even when the same
  // text is set again.
  char const* keep(std::string const& text) {
    kept.push_back(std::make_unique<std::string>(text));
    return kept.back()->c_str();
  }
  char const* dirText = nullptr;         // null: the default
  char const* extensionText = nullptr;   // null: the default
};

ClipNameSettings& clipNameSettings() {
  // Not being destroyed at exit, it can still be used by destructors of other static objects.
  static ClipNameSettings* settings = new ClipNameSettings;   // lives until exit
  return *settings;
}

}  // namespace

// ---------------------------------------------------------------------------
// Directories and extension

char const* CClipFile::getDir() {
  ClipNameSettings& s = clipNameSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  // The pointer is used by callers after the lock is gone, which works because replaced texts are
  // kept and the default is a constant.
  return s.dirText ? s.dirText : kDefaultClipDir;
}

// A null or empty text brings back the default. The text is taken as given; clipNameToPath() adds
// the slash after it, so it needs none at its end.
void CClipFile::setDir(char const* dir) {
  ClipNameSettings& s = clipNameSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.dirText = dir && *dir ? s.keep(dir) : nullptr;
}

char const* CClipFile::getMediaSubdir() { return kMediaSubdir; }

// A missing leading dot is added: "mxf" and ".mxf" both end up as ".mxf". Null or empty restores
// the default.
void CClipFile::setClipExtension(char const* ext) {
  ClipNameSettings& s = clipNameSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!ext || !*ext)
    s.extensionText = nullptr;
  else
    s.extensionText = s.keep(ext[0] == '.' ? std::string(ext) : "." + std::string(ext));
}

char const* CClipFile::getClipExtension() {
  ClipNameSettings& s = clipNameSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.extensionText ? s.extensionText : kDefaultClipExtension;
}

// ---------------------------------------------------------------------------
// Names and paths

void CClipFile::clipNameToPath(char const* name, fsPathBuf& path) {
  if (!name) name = "";
  // An absolute name is taken as a complete path, with neither directory nor extension added. With
  // the defaults, "news" becomes "/clip.dir/news.mov". snprintf() cuts a result that is too long
  // and still terminates it.
  if (name[0] == '/')
    snprintf(path, sizeof(path), "%s", name);
  else
    snprintf(path, sizeof(path), "%s/%s%s", getDir(), name, getClipExtension());
}

// Gives the last path component without its extension: "/clip.dir/a.b.mov" becomes "a.b", since
// only the last dot is cut. A null path gives an empty name.
void CClipFile::pathToClipName(char const* path, char* name, unsigned size) {
  if (!name || size == 0) return;
  name[0] = 0;
  if (!path) return;
  char const* slash = strrchr(path, '/');
  char const* last = slash ? slash + 1 : path;
  size_t n = strlen(last);
  // The cut to size happens before the dot is looked for. With size 7, "clip.mov" is copied as
  // "clip.m" and ends as "clip"; with size 4 it is "cli" and no dot is found.
  if (n > size - 1) n = size - 1;
  memcpy(name, last, n);
  name[n] = 0;
  char* dot = strrchr(name, '.');
  if (dot) *dot = 0;
}

// "/clip.dir/a.mov" gives "/clip.dir" and 9; a path without a slash is copied whole. The answer 0
// stands for a refused call as well as for an empty directory, as with "/a".
int CClipFile::baseDirName(char const* path, char* dir, int size) {
  if (!path || !dir || size < 0) return 0;
  char const* slash = strrchr(path, '/');
  size_t n = slash ? static_cast<size_t>(slash - path) : strlen(path);
  // The length may equal size and the terminator follows it, so dir needs room for size + 1 bytes.
  if (n > static_cast<size_t>(size)) return 0;
  memcpy(dir, path, n);
  dir[n] = 0;
  return static_cast<int>(n);
}

// Just the type is filled in; the rest of the description keeps its defaults. The name comes
// straight from MediaNames, so a suffix configured in the suffix map has no effect here.
char const* CClipFile::getMediaExtension(ZiRozidType type) {
  ClipMediaDesc desc;
  desc.type = type;
  return MediaNames::get(toMediaFileType(desc));
}

// ---------------------------------------------------------------------------
// Red zone and first frame

MediaRedZone CClipFile::getRedZone(char const* path, bool forceCheck) {
  if (!path) return MediaRedZone::okToCopy();
  // Only the wrappers that may be written while they are read need a look.
  MediaFileType type = MediaNames::getFileType(path);
  switch (type) {
    case fileTypeMov:
    case fileTypeMxf:
    case fileTypeGxf:
    case fileTypeRt:
    case fileType436:
    case fileTypeMpg1:
    case fileTypeAac:
    case fileTypeNull:
    case fileTypeFilter:
    case fileTypeTrans:
    case fileTypeProres:
      break;
    default:
      // The other known types, up to 31, are answered without touching the file. A value above
      // that is not a known type and goes on to the full check.
      if (type <= kLastFileType) return MediaRedZone::okToCopy();
      break;
  }
  AutoRefPtr<FsFileIO> file(new FsFileIO("getRedZone", path, BasicIOTypes::ro));
  OsPathId id = file->getPathId();
  if (id == 0) return MediaRedZone::okToCopy();
  // PreReferenced makes the pointer adopt the reference that getOpenObj() returned instead of
  // adding one.
  AutoRefPtr<MediaObj> open(MediaObj::getOpenObj(id), PreReferenced());
  // Unless forced, the movie is left alone when nobody has the file open for writing and this
  // process has either no open object for it or one that is neither recording nor writable.
  if (!forceCheck && !file->getInfo().openForWrite &&
      (!open.get() || (!open->isRecording() && !open->getDesc().writable)))
    return MediaRedZone::okToCopy();
  if (!open.get()) {
    OpResult result;
    open = AutoRefPtr<MediaObj>(MediaObj::openReader(path, MediaObj::readOnlyMode, result, fileTypeUnknown),
                                PreReferenced());
    result.discard();
  }
  // A file that got this far but can't be opened as a movie is reported as not ready, not as free
  // to copy.
  if (!open.get()) return MediaRedZone::notReady();
  return open->getRedZone(forceCheck);
}

bool CClipFile::setFirstFrame(MediaObj* movie, unsigned frame) {
  if (!movie) return false;
  MediaPropertyList::FirstFrameProp property(static_cast<int>(frame));
  OpResult result = movie->setProperty(property);
  bool ok = result.success();
  result.discard();
  return ok;
}

// ---------------------------------------------------------------------------
// The suffix map

ClipFileSuffixMap& ClipFileSuffixMap::getMap() {
  // Made exactly once, whatever number of threads ask first; never freed.
  static ClipFileSuffixMap* map = [] {
    ClipFileSuffixMap* m = new ClipFileSuffixMap;
    // Registering inside the initializer ties it to the single construction, so the callback is
    // registered once.
    registerMMCB(&ClipFileSuffixMap::staticMapCallback);
    return m;
  }();
  return *map;
}

void ClipFileSuffixMap::staticMapCallback(MediaMap* map) { getMap().mapCallback(map); }

ClipFileSuffixMap::~ClipFileSuffixMap() = default;

// A suffix set again reuses its kept text, so the kept texts grow with the
// distinct suffixes only.
char const* ClipFileSuffixMap::keep(char const* suffix) {
  for (std::unique_ptr<char[]> const& text : kept_)
    if (strcmp(text.get(), suffix) == 0) return text.get();
  size_t n = strlen(suffix);
  std::unique_ptr<char[]> copy(new char[n + 1]);
  memcpy(copy.get(), suffix, n + 1);
  kept_.push_back(std::move(copy));
  return kept_.back().get();
}

MediaFileType ClipFileSuffixMap::getType(char const* suffix) const {
  if (!suffix) return fileTypeUnknown;
  {
    SuffixHold guard(lock_);
    // If two types share a suffix, the lower type number wins. The lock covers just the table; the
    // fallback by canonical name runs after it is released.
    for (size_t i = 0; i < suffixes_.size(); ++i)
      if (suffixes_[i] && strcmp(suffixes_[i], suffix) == 0) return static_cast<MediaFileType>(i);
  }
  return MediaNames::getFileType(suffix);
}

char const* ClipFileSuffixMap::getSuffix(MediaFileType type) const {
  {
    SuffixHold guard(lock_);
    // A type beyond the end of the table counts as not set, since the table reaches no further
    // than the highest type it was grown for.
    if (type < suffixes_.size() && suffixes_[type]) return suffixes_[type];
  }
  return MediaNames::get(type);
}

void ClipFileSuffixMap::setSuffix(MediaFileType type, char const* suffix) {
  SuffixHold guard(lock_);
  // Growing fills the gap with nulls: setting type 5 in an empty table makes six entries, five of
  // them unset. A null suffix puts the type back to its canonical name.
  if (type >= suffixes_.size()) suffixes_.resize(static_cast<size_t>(type) + 1, nullptr);
  suffixes_[type] = suffix ? keep(suffix) : nullptr;
}

void ClipFileSuffixMap::reset() {
  SuffixHold guard(lock_);
  // kept_ is left as it is, because texts answered earlier may still be in use.
  suffixes_.clear();
}

void ClipFileSuffixMap::mapCallback(MediaMap* map) {
  bool trace = isClipFileDebugSuffixOn();
  SuffixHold guard(lock_);
  // Cleared before the null test, so a null map acts like reset(). The lock is held until the new
  // entries are in, so other threads don't see a half-filled table.
  suffixes_.clear();
  if (!map) return;
  int mappings = 0;
  for (MediaMap::Entry const& entry : map->entries) {
    if (!entry.canonical || !entry.canonical[0]) continue;
    MediaFileType type = MediaNames::getFileType(entry.canonical);
    if (type == fileTypeUnknown) {
      AutoPtr<char> list = getListString();
      errorMsg("suffix \"%s\" is not canonical: use one of %s\n", entry.canonical, list.get());
      continue;
    }
    // An entry without a suffix maps nothing: files never get a bare dot.
    if (!entry.suffix || !entry.suffix[0]) continue;
    char const* suffix = entry.suffix;
    MediaFileType named = MediaNames::getFileType(suffix);
    // A suffix that names no file type is accepted, and so is one naming the same type; one that
    // belongs to a different type would make names ambiguous for getType().
    if (named != fileTypeUnknown && named != type) {
      errorMsg("mapping \"%s\" to \"%s\" would change the basic type\n", entry.canonical, suffix);
      continue;
    }
    ++mappings;
    if (trace) debugMsg("map %s-->%s\n", entry.canonical, suffix);
    if (type >= suffixes_.size()) suffixes_.resize(static_cast<size_t>(type) + 1, nullptr);
    // If two entries name the same type, the later one replaces the earlier, though both are
    // counted.
    suffixes_[type] = keep(suffix);
  }
  if (trace) debugMsg("got %d mappings\n", mappings);
}

AutoPtr<char> ClipFileSuffixMap::getListString() {
  std::string list;
  // Starts at 1 to leave out type 0. mapCallback() calls this with lock_ held, which is fine as it
  // reads no table of the map.
  for (unsigned t = 1; t <= kLastFileType; ++t) {
    if (t == fileTypeNull) continue;
    if (!list.empty()) list += ", ";
    list += MediaNames::get(static_cast<MediaFileType>(t));
  }
  char* text = new char[list.size() + 1];
  memcpy(text, list.c_str(), list.size() + 1);
  return AutoPtr<char>(text);
}

// ---------------------------------------------------------------------------
// The namer

ClipNamer::ClipNamer() : DefaultMediaNamer(kMediaSubdir, &ClipFileSuffixMap::getMap(), kClipNamerPasses) {}

ClipNamer::~ClipNamer() = default;
