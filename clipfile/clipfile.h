// The clip file: one movie seen by the server's player and recorder as a
// clip known by its clip name. This header holds the clip-naming services:
// how a clip name becomes the path of its movie and back, the media
// subdirectory, the suffixes of media files, red zones and first frames.
#pragma once

#include "mediaagent.h"
#include "mediaobj.h"
#include "mediatypes.h"
#include "playertypes.h"
#include "streamchunk.h"

// A path buffer of the clip layer.
typedef char fsPathBuf[4096];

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

  CClipFile() = delete;
};
