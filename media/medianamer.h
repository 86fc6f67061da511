// Naming media files: the request that says whose media file is named and
// how, and the default namer, which finds a free name beside the movie (or
// in a subfolder of its folder). A naming hook is called with a request,
// writes the chosen path into its name and returns true, or returns false
// when it found none.
#pragma once

#include "fileio/pathparser.h"
#include "foundation/bridge.h"
#include "foundation/opresult.h"
#include "mediaobj.h"

class MediaClipDesc;
class MediaSuffixMap;

struct MediaObj::NameReq {
  static unsigned const kNameSize = 256;

  // A request for a movie path, an index and a file type; no name yet.
  NameReq(char const* moviePath, int index, MediaFileType type);
  // For the movie's own first media file: index -1, type 0.
  explicit NameReq(MediaObj const* movie);
  ~NameReq();
  NameReq(NameReq const&) = delete;
  NameReq& operator=(NameReq const&) = delete;

  // Index, file type and proposed name (may be null) for the media file of
  // a clip of movie. Index: the clip's place among the movie's media files
  // of its suffix, -1 when it is the only one. "new name too long" (code
  // 1) for a proposal of more than 255 characters.
  OpResult setMedia(MediaObj const& movie, MediaClipDesc const& clip, char const* proposed);

  char* moviePath;   // owned copy; null for none
  int index;         // -1: no number
  MediaFileType fileType;
  // On entry a proposed path (empty for none), on return the chosen one;
  // a namer writes it through the const request it is handed.
  mutable char name[kNameSize];
};

struct MediaObj::RenameReq : MediaObj::NameReq {
  RenameReq(char const* oldMoviePath, char const* newMoviePath, bool force)
      : NameReq(newMoviePath, -1, fileTypeUnknown), oldMoviePath(oldMoviePath), force(force) {}

  char const* oldMoviePath;   // not owned
  bool force;
};

class DefaultMediaNamer {
public:
  // Subfolder for new media files (null: the movie's folder), suffix map
  // (null: the file type's own name), candidate names to try.
  DefaultMediaNamer(char const* subdir, MediaSuffixMap* suffixMap, unsigned passes);
  virtual ~DefaultMediaNamer();
  DefaultMediaNamer(DefaultMediaNamer const&) = delete;
  DefaultMediaNamer& operator=(DefaultMediaNamer const&) = delete;

  // The first free path of "<movie>[_<index+1>][-xxxx].<suffix>"; false when
  // every pass found its name taken or a name would exceed 255 characters.
  virtual bool createName(MediaObj::NameReq const& request);
  // The same after forgetting the request's proposed name.
  virtual bool recreateName(MediaObj::NameReq const& request);

  void setSubdir(char const* subdir);
  char const* getSubdir() const;
  void setSuffixMap(MediaSuffixMap* suffixMap) { suffixMap_ = suffixMap; }
  // The naming hook, bound to createName (overrides included).
  MediaObj::NameHook* getCbInfo() { return &anchor_; }

private:
  BridgeAnchor<DefaultMediaNamer, MediaObj::NameReq const&, bool> anchor_;
  PathParser subdir_;
  MediaSuffixMap* suffixMap_;
  unsigned passes_;
};
