// Renaming a movie with its media files: every destination is planned and
// checked before anything moves, the movie file waits under a temporary
// name while its media files move, and a failed move is rolled back.
//
// The media paths come from the movie file's own references, so a hostile
// file could name anything: every media file that would move must lie in
// the movie's folder tree or under an allowed root (as for removal), and so
// must its destination; otherwise nothing moves.
#include <cstring>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "media/medianamer.h"

namespace {

char const kRenameSource[] = "mediautil";

OpResult renameNote(OpResult::Type type, int code, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mediaCoreOpSubsystem, OpCodeLocation(kRenameSource, "MediaObj::rename", line), text);
}

bool renameTrace() { return mediaObjDbg.on(mediaObjBits::renameActivity); }

// The plan for one media file.
struct RenamePair {
  explicit RenamePair(char const* source) : source(source) {}
  PathParser source;       // its absolute path now
  PathParser destination;  // empty until planned
  bool stays = false;      // already where it belongs
};

// The absolute form of a path, as the file layer makes it.
std::string absolutePath(char const* path) {
  FsFileIO file("temp", path, BasicIOTypes::rw);
  char const* abs = file.getAbsolutePath();
  return abs ? abs : (path ? path : "");
}

// A path for messages: relative to the working folder under the
// "validation" bit, so that logs of runs compare equal.
std::string shown(PathParser const& path) {
  if (!mediaObjDbg.on(mediaObjBits::validation)) return path.getPath(false);
  PathParser cwd = PathParser::getcwd();
  PathParser p(path);
  p.trimHead(p.compareHead(cwd));
  return p.getPath(false);
}

// Whether a relative path is made of plain names only.
bool plainNames(PathParser const& relative) {
  std::string text = relative.getPath(false);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    std::string name = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// Whether a destination lies in the folder tree of folder, by plain names.
bool inside(PathParser const& folder, PathParser const& destination) {
  int shared = folder.compareHead(destination);
  int n = static_cast<int>(destination.getNumElem());
  return shared == static_cast<int>(folder.getNumElem()) && n > shared && plainNames(destination.tail(n - shared));
}

// Whether a destination that may not exist yet lies where media of the movie
// at moviePath may go: in the new movie's folder tree, or else the entry
// below its deepest existing folder is checked like a media file and the
// rest must be plain names.
bool destinationAllowed(char const* moviePath, PathParser const& destination) {
  if (inside(PathParser(moviePath) - 1, destination)) return true;
  int n = static_cast<int>(destination.getNumElem());
  for (int keep = n - 1; keep >= 0; --keep) {
    PathParser folder = destination - (n - keep);
    if (keep > 0 && !folder.exists()) continue;
    PathParser entry = destination - (n - keep - 1);
    PathParser rest = destination.tail(n - keep - 1);
    return (keep == n - 1 || plainNames(rest)) && MediaFileList::isContained(moviePath, entry.getPath(true));
  }
  return false;
}

// A path with its "." and ".." elements resolved by their names alone.
std::string collapsed(std::string const& path) {
  std::vector<std::string> kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    std::string name = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!name.empty() && name != ".") {
      kept.push_back(name);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string out = path.empty() || path[0] != '/' ? "" : "/";
  for (size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
  return out;
}

// Destination written relative to a folder: ".." for each of the folder's
// elements beyond those it shares with the destination, then the rest.
std::string relativeTo(PathParser const& folder, PathParser const& destination) {
  int common = folder.compareHead(destination);
  std::string rel;
  for (int i = common; i < static_cast<int>(folder.getNumElem()); ++i) rel += "../";
  rel += destination.tail(static_cast<int>(destination.getNumElem()) - common).getPath(false);
  return rel;
}

}  // namespace

OpResult MediaObj::rename(char const* path, bool force, NameHook* hook) {
  unsigned count = getMediaCount();
  if (count == 0) return renameNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, __LINE__);
  if (!path || !*path) return renameNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, __LINE__, "no path");
  std::string oldText = absolutePath(getPath(getMediaId(0)));
  std::string newText = absolutePath(path);
  PathParser oldAbs(oldText.c_str());
  PathParser newAbs(newText.c_str());
  if (renameTrace())
    debugMsg("MO::rename: srcMoviePath=%s dstMoviePath=%s\n", oldText.c_str(), newText.c_str());
  if (oldAbs == newAbs) {
    if (renameTrace()) debugMsg("MO::rename: rename aborted, src==dst\n");
    return renameNote(OpResult::WarningType, MediaCoreOpSubsystem::fileExists, __LINE__);
  }
  std::string newSuffix = newAbs.getSuffix();
  MediaFileType newType = MediaNames::getFileType(newSuffix.c_str());
  MediaFileType oldType = getDesc().fileType;
  if (!newSuffix.empty() && newType != fileTypeUnknown && newType != oldType) {
    FormatStr text("Rename would change type from %s to %s: %s --> %s", MediaNames::get(oldType),
                   MediaNames::get(newType), oldText.c_str(), path);
    return renameNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, __LINE__, text.get());
  }

  // Nothing is replaced: a taken new path refuses the rename before anything
  // moves (each move checks again, atomically).
  if (FsFileIO::exists(newText.c_str())) {
    FormatStr text("can't rename %s --> %s: the destination exists", oldText.c_str(), path);
    return renameNote(OpResult::WarningType, MediaCoreOpSubsystem::fileExists, __LINE__, text.get());
  }

  // Within one folder only the movie file moves.
  unsigned elems = oldAbs.getNumElem();
  if (elems == newAbs.getNumElem() && static_cast<unsigned>(oldAbs.compareHead(newAbs)) + 1 == elems && !force)
    return renameMediaId(getMediaId(0), path);

  // Plan every media file; nothing moves yet.
  RenameReq request(oldText.c_str(), path, force);
  DefaultMediaNamer defaultNamer(nullptr, nullptr, 50);
  if (!hook) hook = defaultNamer.getCbInfo();
  std::vector<RenamePair> plan;
  for (unsigned i = 1; i < count; ++i) plan.emplace_back(absolutePath(getPath(getMediaId(i))).c_str());
  // Before anything is planned or made: only media of this movie's own
  // places may move.
  for (RenamePair const& pair : plan) {
    if (MediaFileList::isContained(oldText.c_str(), pair.source.getPath(true))) continue;
    FormatStr text("media file %s lies outside the folder of %s and the allowed roots", pair.source.getPath(false),
                   oldText.c_str());
    return renameNote(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, __LINE__, text.get());
  }
  for (unsigned i = 0; i < plan.size(); ++i) {
    RenamePair& pair = plan[i];
    MediaIdRec* id = getMediaId(i + 1);
    unsigned shared = static_cast<unsigned>(pair.source.compareHead(oldAbs));
    if (shared == 0 && (pair.source.getNumElem() > 1 || elems > 1)) {
      FormatStr text("movie (%s) and media (%s) have no common path components", oldText.c_str(),
                     pair.source.getPath(false));
      return renameNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, __LINE__, text.get());
    }
    PathParser tail = pair.source.tail(static_cast<int>(pair.source.getNumElem() - shared));
    if (shared + 1 < elems) {
      unsigned climb = elems - shared;
      if (newAbs.getNumElem() < climb) {
        FormatStr text("relative path from movie (%s) to media (%s) cannot be preserved.", oldText.c_str(),
                       pair.source.getPath(false));
        return renameNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, __LINE__, text.get());
      }
      pair.destination = (newAbs - static_cast<int>(climb)) + tail;
    } else {
      pair.destination = (newAbs - 1) + tail;
    }
    if (pair.destination == pair.source && !force) {
      pair.stays = true;
      continue;
    }
    // A media file keeps its place relative to the movie by plain names.
    if (!plainNames(tail)) {
      FormatStr text("media file %s lies outside the folder of %s and the allowed roots", pair.source.getPath(false),
                     oldText.c_str());
      return renameNote(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, __LINE__, text.get());
    }
    if (!getDesc().writable) {
      FormatStr text("can't get write access to rename and rewrite %s", oldText.c_str());
      return renameNote(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, __LINE__, text.get());
    }
    MediaClipDesc* clip = findClipUsing(id);
    if (!clip) return renameNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, __LINE__);
    OpResult named = request.setMedia(*this, *clip, pair.destination.getPath(true));
    if (!named) {
      named.deliverNote(true);
      return named;
    }
    if (force || FsFileIO::exists(request.name)) {
      if (!hook->callCb(request)) return renameNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, __LINE__);
      pair.destination = request.name;
    }
    if (!destinationAllowed(newText.c_str(), pair.destination)) {
      FormatStr text("media file %s would move outside the folder of %s and the allowed roots",
                     pair.destination.getPath(false), newText.c_str());
      return renameNote(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, __LINE__, text.get());
    }
    if (!pair.destination.mkdirs(true)) {
      FormatStr text("the folder of media file %s cannot be made", pair.destination.getPath(false));
      return renameNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, __LINE__, text.get());
    }
  }
  if (!newAbs.mkdirs(true)) {
    FormatStr text("the folder of %s cannot be made", newText.c_str());
    return renameNote(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, __LINE__, text.get());
  }

  // Move: the movie file waits under a temporary name meanwhile.
  if (count == 1) return renameMediaId(getMediaId(0), path);
  if (strlen(path) + 9 > 4096)
    return renameNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, __LINE__, "temporary name too long");
  std::string parked = std::string(".") + newAbs.tail(1).getPath(false) + ".rename";
  PathParser folder = newAbs - 1;
  std::string temporary = (folder + parked.c_str()).getPath(true);
  OpResult result = renameMediaId(getMediaId(0), temporary.c_str());
  if (!result) return result;
  size_t failed = plan.size();
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].stays) continue;
    std::string rel = relativeTo(folder, plan[i].destination);
    result = renameMediaId(getMediaId(static_cast<unsigned>(i + 1)), rel.c_str());
    if (!result) {
      errorMsg("can't rename: %s --> %s\n", shown(plan[i].source).c_str(), shown(plan[i].destination).c_str());
      failed = i;
      break;
    }
  }
  if (failed == plan.size()) {
    close(nullptr, MediaAgent()).discard();
    OpResult moved = renameMediaId(getMediaId(0), path);
    if (moved) return moved;
    // The movie file cannot take its final name: everything goes back.
    char const* why = moved.getNote() && moved.getNote()->getText() ? moved.getNote()->getText() : "";
    FormatStr text("the movie file cannot move from %s to %s: %s", temporary.c_str(), path, why);
    errorMsg("can't rename: %s --> %s\n", temporary.c_str(), shown(newAbs).c_str());
    result = renameNote(static_cast<OpResult::Type>(moved.getType()), moved.getCode(), __LINE__, text.get());
    moved.discard();
    failed = plan.size() - 1;
  }

  // Roll back, the failed one included, then the movie file.
  errorMsg("rename of movie failed: %s --> %s\n", shown(oldAbs).c_str(), shown(newAbs).c_str());
  for (size_t i = failed + 1; i-- > 0;) {
    RenamePair& pair = plan[i];
    if (pair.stays || pair.destination == pair.source) continue;
    OpResult back = renameMediaId(getMediaId(static_cast<unsigned>(i + 1)), pair.source.getPath(true));
    if (!back) {
      errorMsg("cannot restore %s to %s\n", shown(pair.destination).c_str(), shown(pair.source).c_str());
      back.discard();
    }
  }
  OpResult back = renameMediaId(getMediaId(0), oldText.c_str());
  if (!back) {
    errorMsg("cannot restore %s to %s\n", shown(newAbs).c_str(), shown(oldAbs).c_str());
    back.discard();
  }
  flush(static_cast<MediaTrackDesc const*>(nullptr), false);
  return result;
}

OpResult MediaObj::renameMediaId(MediaIdRec* id, char const* path) {
  unsigned index = MediaFileList::toIndex(id);
  MediaFileList& files = getMediaFileList();
  // A media file's relative path is taken from the movie file's folder; the
  // movie file's own from the working folder.
  std::string target = path ? path : "";
  char const* protocol = PathParser(target.c_str()).getProtocol();
  if (index != 0 && !target.empty() && target[0] != '/' && !(protocol && *protocol)) {
    PathParser movie(files.getPath(0));
    target = collapsed(((movie - 1) + target.c_str()).getPath(true));
  }
  if (renameTrace())
    debugMsg("MO::rename: %s(id=%d) to %s --> ", PathParser::masked(files.getPath(index)).get(),
             static_cast<int>(index + 1), PathParser::masked(target.c_str()).get());
  OpResult result = files.rename(index, target.c_str());
  if (renameTrace()) debugMsg("%s\n", result ? "true" : "false");
  return result;
}

OpResult MediaObj::reviewMediaName(DefaultMediaNamer&, NameReq&, std::string&) { return OpResult(); }
