// An AS-02 bundle directory as it is on disk when the object is built: is it
// a bundle (both XML files present, no deeper than the depth limit), every
// file and folder in it in walk order, and the two whole-tree operations
// (write protection of its files, removal). A value object: built, used and
// dropped within one operation; nothing is kept open or cached. The walks
// never follow a symbolic link below the bundle path: a link is listed,
// protected (not at all) and removed as the link it is.
#pragma once

#include <string>
#include <vector>

#include "foundation/opresult.h"

// One listed path of a bundle: its full path and whether it was read-only
// when it was listed.
class MxfBundleEntry {
public:
  MxfBundleEntry(char const* path, bool readOnly);
  MxfBundleEntry(MxfBundleEntry const& other) = default;
  MxfBundleEntry& operator=(MxfBundleEntry const& other) = default;
  virtual ~MxfBundleEntry();
  std::string const& getPath() const { return path_; }
  bool isReadOnly() const { return readOnly_; }

private:
  std::string path_;
  bool readOnly_ = false;
};

class MxfBundle {
public:
  // The deepest level the walks descend to; the bundle directory is level 0.
  static constexpr int maxDepth = 12;

  // Lists the tree when both XML files are there; otherwise the bundle is
  // invalid and nothing is listed.
  explicit MxfBundle(char const* path);
  MxfBundle(MxfBundle const&) = delete;
  MxfBundle& operator=(MxfBundle const&) = delete;

  bool isValidBundle() const { return valid_; }
  std::vector<MxfBundleEntry> const& getFileList() const { return files_; }
  std::string const& getPath() const { return path_; }
  // "shim.xml" and "manifest.xml" both exist directly in the directory.
  bool hasRequiredXmlFiles();
  // Appends the tree's listing (pre-order) to the list; never clears it.
  bool updateFileList();
  bool getDirectoryList(char const* dir, int depth, int maxDepth);
  // Every file of the tree read-only (true) or writable (false); folders
  // keep their permissions.
  OpResult setProtection(bool protect);
  OpResult setProtection(bool protect, char const* dir, int depth, int maxDepth);
  // Removes the whole tree and the bundle directory, depth first.
  OpResult removeBundle();
  OpResult removeDirectory(char const* dir, int depth, int maxDepth);

private:
  // The walks below the path the caller gave: each directory is opened
  // relative to its parent's descriptor (parentFd; AT_FDCWD for the
  // caller's own path), never through a symbolic link, and its entries are
  // examined without following links. dir is the directory's full path.
  bool listTree(int parentFd, char const* name, std::string const& dir, int depth, int maxDepth);
  OpResult protectTree(bool protect, int parentFd, char const* name, std::string const& dir, int depth,
                       int maxDepth);
  OpResult removeTree(int parentFd, char const* name, std::string const& dir, int depth, int maxDepth);

  std::string path_;
  bool valid_ = true;
  std::vector<MxfBundleEntry> files_;
};
