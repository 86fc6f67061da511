// Naming media files: the naming request, numbering a clip's media file
// among the movie's files of its suffix, and the default namer.
#include "media/medianamer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "foundation/textutil.h"
#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "media/mediasuffixmap.h"
#include "mediatrackdesc.h"

namespace {

// The text after the last "." of a path's last element ("" for none).
std::string suffixOf(char const* path) { return PathParser(path ? path : "").getSuffix(); }

// The count must stay 36 (10 digits, 26 letters), because createName picks a character with rand()
// % 36.
char const kNameChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";

}  // namespace

// ---------------------------------------------------------------------------
// The request.

MediaObj::NameReq::NameReq(char const* path, int index, MediaFileType type)
    : moviePath(System::copy(path)), index(index), fileType(type) {
  // An empty name marks a request without a proposal; createName tests name[0] to tell the two
  // cases apart.
  name[0] = '\0';
}

MediaObj::NameReq::NameReq(MediaObj const* movie)
    : NameReq(movie ? movie->getPath(nullptr) : nullptr, -1, fileTypeUnknown) {}

MediaObj::NameReq::~NameReq() { delete[] moviePath; }

// Counts runs of clips rather than clips: a clip whose encoding and type equal those of the clip
// before it on its track adds nothing. With two tracks of one mxf clip each, the clip on the
// second track gets index 1, which createName writes as "_2". A proposal that is too long leaves
// index and fileType as they were.
OpResult MediaObj::NameReq::setMedia(MediaObj const& movie, MediaClipDesc const& clip, char const* proposed) {
  name[0] = '\0';
  if (proposed && strlen(proposed) > kNameSize - 1)
    return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError, mediaCoreOpSubsystem,
                    OpCodeLocation("mediautil", "MediaObj::NameReq::setMedia", __LINE__), "new name too long");
  MediaObj const* own = clip.getObj();
  std::string reference = suffixOf((own ? own : &movie)->getPath(clip.getMediaId()));
  int counter = 0;
  int position = -1;
  for (unsigned t = 0; t < movie.getNumTracks(); ++t) {
    MediaTrackDesc const* track = movie.getTrack(t);
    if (!track) continue;
    MediaClipDesc const* previous = nullptr;
    for (unsigned c = 0; c < track->getNumClips(); ++c) {
      MediaClipDesc const* visited = track->getClip(c);
      if (!visited) continue;
      MediaClipDesc const* before = previous;
      // Updated ahead of the skips below, so a clip left out of the count still serves as the
      // predecessor of the next one.
      previous = visited;
      // Audio of DV essence lives in the DV video files.
      if (track->getType() == dataTypeAudio && visited->getEncoding() == encodingDv) continue;
      // Read before the counter moves, so the first counted file has position 0.
      if (visited == &clip) position = counter;
      if (suffixOf(movie.getPath(visited->getMediaId())) != reference) continue;
      bool continuation = before && before->getEncoding() == visited->getEncoding() &&
                          before->getType() == visited->getType();
      if (!continuation) ++counter;
    }
  }
  // With fewer than two files counted, no number is needed to tell them apart, and -1 keeps it out
  // of the name.
  if (counter < 2) position = -1;
  index = position;
  fileType = clip.getFileType();
  if (proposed) pstrncpy(name, proposed, kNameSize);
  return OpResult();
}

// ---------------------------------------------------------------------------
// The default namer.

DefaultMediaNamer::DefaultMediaNamer(char const* subdir, MediaSuffixMap* suffixMap, unsigned passes)
    : anchor_(*this, &DefaultMediaNamer::createName), suffixMap_(suffixMap), passes_(passes) {
  setSubdir(subdir);
}

DefaultMediaNamer::~DefaultMediaNamer() = default;

// Null becomes an empty path; createName then adds no element to the movie's folder.
void DefaultMediaNamer::setSubdir(char const* subdir) { subdir_ = subdir ? subdir : ""; }

char const* DefaultMediaNamer::getSubdir() const { return subdir_.getPath(false); }

bool DefaultMediaNamer::recreateName(MediaObj::NameReq const& request) {
  // With the proposal gone, createName takes the folder from the movie and the subfolder, and the
  // suffix from the file type.
  memset(request.name, 0, sizeof(request.name));
  return createName(request);
}

bool DefaultMediaNamer::createName(MediaObj::NameReq const& request) {
  PathParser movie(request.moviePath ? request.moviePath : "");
  std::string base = movie.tail(1).getPrefix();
  PathParser folder;
  std::string suffix;
  // A proposal gives only its folder and suffix, while the base name stays the movie's:
  // "/x/foo.mxf" proposed for "/m/clip.mov" with index -1 leads to "/x/clip.mxf".
  if (request.name[0]) {
    PathParser proposed(request.name);
    folder = proposed - 1;
    suffix = proposed.getSuffix();
  } else {
    folder = movie - 1;
    if (subdir_.getNumElem() > 0) folder += subdir_;
  }
  if (suffix.empty()) {
    char const* s = suffixMap_ ? suffixMap_->getSuffix(request.fileType) : MediaNames::get(request.fileType);
    suffix = s ? s : "";
  }
  // Widened before the addition so the largest int cannot overflow. Index -1 gives 0 and no
  // number; index 0 gives "_1".
  long long number1 = static_cast<long long>(request.index) + 1;
  if (number1 > 0) {
    char number[24];
    snprintf(number, sizeof(number), "%lld", number1);
    base += "_";
    base += number;
  }
  bool trace = mediaObjDbg.on(mediaObjBits::renameActivity);
  // Pass 0 tries the plain name, and each later pass draws four new random characters, as in
  // "clip_1-x7k2.mxf". With passes_ at 0 nothing is tried and the answer is false.
  for (unsigned pass = 0; pass < passes_; ++pass) {
    std::string element = base;
    if (pass > 0) {
      element += '-';
      for (int i = 0; i < 4; ++i) element += kNameChars[rand() % 36];
    }
    element += '.';
    element += suffix;
    PathParser candidate = folder + element.c_str();
    bool taken = candidate.exists();
    if (trace) debugMsg("createName: %s %s\n", candidate.getMaskedPath().get(), taken ? "preexists" : "ok");
    // Gives up at once, since later passes make the name five characters longer. The test also
    // comes before the copy, so a path cut short is not handed out.
    if (candidate.getLength() > MediaObj::NameReq::kNameSize - 1) return false;
    if (!taken) {
      pstrncpy(request.name, candidate.getPath(true), MediaObj::NameReq::kNameSize);
      return true;
    }
  }
  errorMsg("no available name after %d passes for dir=%s pre=%s suf=%s\n", static_cast<int>(passes_),
           folder.getPath(false), base.c_str(), suffix.c_str());
  return false;
}
