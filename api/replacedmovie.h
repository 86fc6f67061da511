// The file a truncating open or a replacing save is about to replace. It
// is kept under a hidden name beside the new one until the new movie has
// been created in its place, so a refused or failed creation loses nothing;
// then it goes, with the media files it used.
#pragma once

#include <string>

class ReplacedMovie {
public:
  // Sets a file with content aside; an empty or missing file stays where
  // it is (the new movie simply takes its place).
  explicit ReplacedMovie(char const* path);
  // Puts the old file back unless removeOld ran.
  ~ReplacedMovie();
  ReplacedMovie(ReplacedMovie const&) = delete;
  ReplacedMovie& operator=(ReplacedMovie const&) = delete;

  // False when a file with content could not be set aside: nothing was
  // changed, and nothing may be created in its place.
  bool ok() const { return ok_; }
  // The new movie exists: removes the old file, as a movie with every media
  // file it uses when it is one, else as a plain file.
  void removeOld();

private:
  std::string path_;
  std::string aside_;
  bool ok_ = true;
};
