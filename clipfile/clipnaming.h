// The clip files' suffix map (which suffix each media file type gets, as a
// host configures it) and the namer of new media files of clips.
#pragma once

#include <memory>
#include <vector>

#include "foundation/autoptr.h"
#include "foundation/locks.h"
#include "media/medianamer.h"
#include "media/mediasuffixmap.h"
#include "mediatypes.h"

// A host's mapping of canonical file-type names to suffixes: up to 8
// entries; an entry without a canonical name is empty.
struct MediaMap {
  static unsigned const kEntries = 8;
  struct Entry {
    char const* canonical;
    char const* suffix;
  };
  Entry entries[kEntries];
};

// The process's suffix map. The texts it answers stay valid until the
// process ends, whatever later changes replace them.
class ClipFileSuffixMap : public MediaSuffixMap {
public:
  // The one map, made on first use (any number of threads may ask).
  static ClipFileSuffixMap& getMap();
  static void staticMapCallback(MediaMap* map);

  ~ClipFileSuffixMap() override;

  // The first type whose set suffix is suffix, else the type the suffix
  // names by itself.
  MediaFileType getType(char const* suffix) const override;
  // The set suffix of the type, else its canonical name.
  char const* getSuffix(MediaFileType type) const override;
  void setSuffix(MediaFileType type, char const* suffix) override;
  // Every type back to its canonical name.
  void reset() override;

  // Replaces the table by the map's entries; an entry whose canonical name
  // is not a file type's name, or whose suffix names another type, is
  // reported and skipped.
  void mapCallback(MediaMap* map);

  // The canonical names of file types 1 to 31 but 27, joined by ", ".
  static AutoPtr<char> getListString();

private:
  ClipFileSuffixMap() = default;

  char const* keep(char const* suffix);

  mutable VexmarPosix::JMutex lock_;
  // Indexed by file type; null for a type never set.
  std::vector<char const*> suffixes_;
  // Every suffix text ever stored, so an answered text outlives a change.
  std::vector<std::unique_ptr<char[]>> kept_;
};

// The namer of a clip's new media files: in "media.dir" beside the movie,
// suffixes from the process's map, at most 50 tries.
class ClipNamer : public DefaultMediaNamer {
public:
  ClipNamer();
  ~ClipNamer() override;
};
