// What the media object asks of a bundle directory's files: the manifest
// that lists them, the removal of a whole bundle, and the side-band files
// ("extra") that one bundle hands to another when a movie is copied. The
// object's bundle path and its shim are its own (mxf/media/mxfbundlepath.cc);
// these are answers to its calls (mxf/media/mxfbundlecalls.h), installed by
// mxfbundleanswers.cc.
//
// Side-band files come from another bundle's directory, named by a list
// that is outside input: every name must lie below the source directory
// and stay below this bundle's "extra" once copied, so names are
// normalised and links are neither followed on the way in nor out, and
// nothing that exists is ever overwritten.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/genericid.h"
#include "foundation/messages.h"
#include "foundation/xmlhelper.h"
#include "mxf/bundle/mxfbundle.h"
#include "mxf/bundle/mxfbundleanswers.h"
#include "mxf/media/mxfmanifest.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfbundleobj_detail {

constexpr char kCreator[] = "Vexmar Media Subsystem";
constexpr char kShimName[] = "shim.xml";
constexpr char kManifestName[] = "manifest.xml";
constexpr char kMediaDir[] = "media";
constexpr char kExtraDir[] = "extra";
// Bytes moved per step when a side-band file is copied.
constexpr size_t kCopyStep = 131072;

OpResult error(int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::ErrorType, code, mxfOpSubsystem, OpCodeLocation("mxfbundleobj", where, line), text);
}

std::string text(PathParser const& path) { return path.getPath(true); }

std::string lastName(PathParser const& path) { return path.tail(1).getPath(false); }

// ---- side-band copies ----

// A descriptor closed when the holder goes.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

private:
  int fd_;
};

// The part of path below srcDir as plain names: path must start with
// srcDir at a name boundary, and what follows must be relative, without
// "..", and name at least one entry. "." and empty names are dropped.
bool relativeNames(std::string const& srcDir, std::string const& path, std::vector<std::string>& names) {
  names.clear();
  if (srcDir.empty() || path.compare(0, srcDir.size(), srcDir) != 0) return false;
  std::string rest = path.substr(srcDir.size());
  if (srcDir.back() != '/') {
    // "/a/extra" leads "/a/extra/x", not "/a/extra2/x".
    if (rest.empty() || rest[0] != '/') return false;
    rest.erase(0, 1);
  }
  if (rest.empty() || rest[0] == '/') return false;
  for (size_t pos = 0; pos <= rest.size();) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    std::string name = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") return false;
    names.push_back(name);
  }
  return !names.empty();
}

// Opens the directory name below dir, never through a link; with make, a
// missing one is made first.
Fd openSubdir(int dir, std::string const& name, bool make) {
  if (make && ::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return Fd();
  return Fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool isLink(int dir, std::string const& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Walks names[0 .. n-1] down from dir without following links; link tells
// whether the walk stopped at one.
Fd walk(int dir, std::vector<std::string> const& names, size_t n, bool make, bool& link) {
  link = false;
  Fd at(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < n && at.ok(); ++i) {
    Fd next = openSubdir(at.get(), names[i], make);
    if (!next.ok()) {
      link = isLink(at.get(), names[i]);
      return Fd();
    }
    at = std::move(next);
  }
  return at;
}

bool writeAll(int fd, unsigned char const* bytes, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// Copies an open regular file into a new file name below dir; the new
// file is created exclusively and removed again when the copy fails.
bool copyInto(int src, int dir, std::string const& name) {
  Fd dst(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!dst.ok()) return false;
  std::vector<unsigned char> buf(kCopyStep);
  for (;;) {
    ssize_t n = ::read(src, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0 || !writeAll(dst.get(), buf.data(), static_cast<size_t>(n))) {
      ::unlinkat(dir, name.c_str(), 0);
      return false;
    }
  }
}

enum class Step { done, skipped, failed };

// One side-band entry: names below the source directory src, copied to
// the same names below "extra" of the bundle directory bundle (made when
// missing). A link in the source is left out; a regular file is copied; a
// directory is made (an existing one is kept); anything else fails the
// step.
Step copyEntry(int src, int bundle, std::vector<std::string> const& names) {
  size_t const parents = names.size() - 1;
  std::string const& leaf = names.back();
  bool link = false;
  Fd from = walk(src, names, parents, false, link);
  if (!from.ok()) return link ? Step::skipped : Step::failed;
  struct stat st;
  if (::fstatat(from.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Step::failed;
  if (S_ISLNK(st.st_mode)) return Step::skipped;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Step::failed;
  // A link on the way to the destination fails the step: nothing is
  // written through it.
  std::vector<std::string> there = {kExtraDir};
  there.insert(there.end(), names.begin(), names.end());
  Fd to = walk(bundle, there, there.size() - 1, true, link);
  if (!to.ok()) return Step::failed;
  if (S_ISDIR(st.st_mode)) {
    if (::mkdirat(to.get(), leaf.c_str(), 0777) == 0) return Step::done;
    struct stat made;
    bool const isDir = errno == EEXIST && ::fstatat(to.get(), leaf.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(made.st_mode);
    return isDir ? Step::done : Step::failed;
  }
  // O_NONBLOCK: should the name have turned into a pipe since, opening it
  // must not wait for a writer; the type is checked again on the open file.
  Fd in(::openat(from.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok()) return isLink(from.get(), leaf) ? Step::skipped : Step::failed;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Step::failed;
  return copyInto(in.get(), to.get(), leaf) ? Step::done : Step::failed;
}

}  // namespace mxfbundleobj_detail

namespace mxfbundleanswers {

// ---- manifest ----

OpResult writeManifest(MxfMediaObj& obj) {
  namespace d = mxfbundleobj_detail;
  char const* where = "MxfMediaObj::writeManifest";
  MxfManifestFile& manifest = obj.getManifest();
  if (!manifest.isDirty()) return OpResult();
  if (obj.isBundle()) obj.updateBundlePath();
  PathParser const bundle = obj.getBundlePath();
  PathParser const versionPath(obj.MediaObj::getPath(nullptr));
  std::string const versionName = d::lastName(versionPath);
  std::string const shimPath = d::text(bundle + d::kShimName);
  std::string const manifestPath = d::text(bundle + d::kManifestName);

  if (!FsFileIO::getInfo(shimPath.c_str()).exists) {
    OpResult shim = obj.writeShimFile(true);
    if (!shim) {
      shim.deliverNote(true);
      return shim;
    }
    if (!FsFileIO::getInfo(shimPath.c_str()).exists) return d::error(MediaCoreOpSubsystem::unknownError, where, __LINE__);
  }

  // What the packages name: the version file by the material package, each
  // track's media file (its folder and name) by its source package.
  std::map<std::string, GenericUmid> referenced;
  {
    VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(obj.getLok());
    OpResult rootResult;
    MxfRootNode* root = obj.getRootLocked(rootResult);
    if (!root) {
      rootResult.deliverNote(true);
      return rootResult;
    }
    MxfMaterialPkgNode* material = root->getMaterialPkg();
    if (!material) return d::error(MediaCoreOpSubsystem::internalError, where, __LINE__);
    MxfTypes::UmidPair const* uid = material->getPackageUmid();
    if (!uid) return d::error(MediaCoreOpSubsystem::unknownError, where, __LINE__);
    referenced[versionName] = uid->getId();
  }
  for (unsigned i = 0; i < obj.getNumTracks(); ++i) {
    MxfTrackDesc* track = obj.getNativeTrack(i);
    if (!track) return d::error(MediaCoreOpSubsystem::internalError, where, __LINE__);
    MxfSourcePkgNode* source = track->getSrcPkg();
    if (!source) return d::error(MediaCoreOpSubsystem::internalError, where, __LINE__);
    MxfTypes::UmidPair const* uid = source->getPackageUmid();
    if (!uid) return d::error(MediaCoreOpSubsystem::unknownError, where, __LINE__);
    MxfClipDesc* clip = track->getMxfClip(0);
    if (!clip) return d::error(MediaCoreOpSubsystem::internalError, where, __LINE__);
    char const* media = obj.getPath(clip->getMediaId());
    PathParser mediaPath(media ? media : "");
    if (mediaPath.getNumElem() < 3)
      return d::error(MediaCoreOpSubsystem::internalError, where, __LINE__, media ? media : "");
    referenced[mediaPath.tail(2).getPath(false)] = uid->getId();
  }

  manifest.clearFileList();
  std::string const bundleName = d::lastName(bundle);
  manifest.setBundleName(bundleName.c_str());
  MxfBundle directory(d::text(bundle).c_str());
  // Without "manifest.xml" (as before its first write) the bundle is not
  // valid yet; its files are listed all the same.
  if (!directory.isValidBundle()) directory.updateFileList();
  std::vector<MxfBundleEntry> const entries = directory.getFileList();
  int const depth = static_cast<int>(bundle.getNumElem());
  for (MxfBundleEntry const& entry : entries) {
    PathParser relative(entry.getPath().c_str());
    relative.trimHead(depth);
    std::string const relText = relative.getPath(false);
    GenericUmid identifier(nullptr, 0);
    auto found = referenced.find(relText);
    if (found != referenced.end()) {
      identifier = found->second;
      referenced.erase(found);
    }
    BasicIOTypes::Info const info = FsFileIO::getInfo(entry.getPath().c_str());
    MxfManifestFile::FileElement::Role role = MxfManifestFile::FileElement::file;
    unsigned long long size = 0;
    if (info.type == BasicIOTypes::directoryType) {
      role = MxfManifestFile::FileElement::folder;
    } else {
      size = info.size > 0 ? static_cast<unsigned long long>(info.size) : 0;
      std::string const first = relative.head(1).getPath(false);
      if (first == d::kMediaDir)
        role = MxfManifestFile::FileElement::essenceComponent;
      else if (first == d::kShimName)
        role = MxfManifestFile::FileElement::shim;
      else if (first == versionName)
        role = MxfManifestFile::FileElement::version;
    }
    manifest.addFileElement(new MxfManifestFile::FileElement(relText.c_str(), identifier, role, size));
  }
  if (!referenced.empty()) {
    warningMsg("%s: missing referenced files not included in manifest:\n", bundleName.c_str());
    for (auto const& missing : referenced) warningMsg("  %s", missing.first.c_str());
  }

  AutoPtr<XmlWriter> writer(XmlWriter::createWriter());
  if (!writer.get()) return d::error(MediaCoreOpSubsystem::internalError, where, __LINE__);
  if (!manifest.serialize(writer.get(), nullptr))
    return d::error(MediaCoreOpSubsystem::unknownError, where, __LINE__, "unable to serialize manifest file");
  XmlBuffer document = writer->saveTree();
  OpResult written = obj.writeXmlToFile(document, manifestPath.c_str());
  // Clean only once the file is there: a failed write is tried again by
  // the next call instead of being reported as done.
  if (written) manifest.setDirty(false);
  return written;
}

// ---- removal ----

OpResult removeBundle(MxfMediaObj& obj) {
  namespace d = mxfbundleobj_detail;
  char const* where = "MxfMediaObj::removeBundle";
  std::string const path = obj.getPath(nullptr) ? obj.getPath(nullptr) : "";
  bool readOnly = false;
  if (!FsFileIO::getProtection(readOnly, path.c_str(), obj.getPathId()))
    return d::error(MediaCoreOpSubsystem::internalError, where, __LINE__);
  if (readOnly) return d::error(MediaCoreOpSubsystem::fileNotWritable, where, __LINE__);
  if (obj.isRecording()) {
    FormatStr text("MO(%p) remove of %s not allowed during recording", static_cast<void*>(&obj),
                   PathParser::masked(path.c_str()).get());
    return d::error(MediaCoreOpSubsystem::operationUnsupported, where, __LINE__, text.get());
  }
  OpResult closed = obj.close(nullptr, MediaAgent());
  if (!closed) {
    closed.deliverNote(true);
    return closed;
  }
  obj.setReadOnly();

  obj.updateBundlePath();
  PathParser const bundle = obj.getBundlePath();
  MxfBundle directory(d::text(bundle).c_str());
  if (!directory.isValidBundle()) {
    FormatStr text("%s: appears to be an invalid AS-02 bundle", PathParser::masked(path.c_str()).get());
    return d::error(MediaCoreOpSubsystem::unknownError, where, __LINE__, text.get());
  }
  std::vector<std::string> expected = {obj.MediaObj::getPath(nullptr), d::text(bundle + d::kShimName),
                                       d::text(bundle + d::kManifestName), d::text(bundle + d::kMediaDir),
                                       d::text(bundle + d::kExtraDir)};
  for (unsigned i = 0; i < obj.getNumTracks(); ++i)
    if (MxfTrackDesc* track = obj.getNativeTrack(i))
      if (MxfClipDesc* clip = track->getMxfClip(0))
        if (char const* media = obj.getPath(clip->getMediaId())) expected.push_back(media);

  PathParser const extra = bundle + d::kExtraDir;
  int const extraDepth = static_cast<int>(extra.getNumElem());
  bool anyReadOnly = false;
  for (MxfBundleEntry const& entry : directory.getFileList()) {
    anyReadOnly = anyReadOnly || entry.isReadOnly();
    // Whatever lies in "extra" belongs to the bundle's users.
    if (PathParser(entry.getPath().c_str()).compareHead(extra) == extraDepth) continue;
    bool known = false;
    for (auto it = expected.begin(); it != expected.end(); ++it)
      if (*it == entry.getPath()) {
        expected.erase(it);
        known = true;
        break;
      }
    if (!known) {
      FormatStr text("%s: found unexpected file %s aborting", PathParser::masked(path.c_str()).get(),
                     PathParser::masked(entry.getPath().c_str()).get());
      return d::error(MediaCoreOpSubsystem::internalError, where, __LINE__, text.get());
    }
  }
  if (anyReadOnly && !directory.setProtection(false))
    return d::error(MediaCoreOpSubsystem::fileNotWritable, where, __LINE__);
  return directory.removeBundle();
}

// ---- side-band files ----

void getSideBandFiles(MxfMediaObj& obj, std::string& extraDir, std::list<std::string>& files) {
  if (!obj.isBundle()) return;
  obj.updateBundlePath();
  std::string const bundle = mxfbundleobj_detail::text(obj.getBundlePath());
  MxfBundle directory(bundle.c_str());
  if (!directory.isValidBundle()) errorMsg("MO(%p) is an invalid MXF bundle\n", static_cast<void*>(&obj));
  extraDir = bundle + "/extra/";
  for (MxfBundleEntry const& entry : directory.getFileList())
    if (entry.getPath().find(extraDir) != std::string::npos) files.push_front(entry.getPath());
}

bool acceptSideBandFiles(MxfMediaObj const& obj, char const* srcDir, std::list<std::string> const& files) {
  namespace d = mxfbundleobj_detail;
  if (obj.getMxfStyle() != mxfStyleAs02_2011) return false;
  if (obj.isBundle()) obj.updateBundlePath();
  std::string const source = srcDir ? srcDir : "";
  if (!files.empty()) {
    d::Fd src(source.empty() ? -1 : ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    d::Fd bundle(::open(d::text(obj.getBundlePath()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!logIfFalse(src.ok() && bundle.ok(), "acceptSideBandFiles", "mxfbundleobj", __LINE__)) return false;
    std::vector<std::string> names;
    for (std::string const& file : files) {
      if (!logIfFalse(d::relativeNames(source, file, names), "acceptSideBandFiles", "mxfbundleobj", __LINE__))
        return false;
      d::Step step = d::copyEntry(src.get(), bundle.get(), names);
      if (step == d::Step::skipped)
        warningMsg("MO(%p) side-band link %s not copied\n", static_cast<void const*>(&obj),
                   PathParser::masked(file.c_str()).get());
      if (!logIfFalse(step != d::Step::failed, "acceptSideBandFiles", "mxfbundleobj", __LINE__)) return false;
    }
  }
  std::string const manifestPath = d::text(obj.getBundlePath() + d::kManifestName);
  if (!logIfFalse(FsFileIO::remove(manifestPath.c_str()), "acceptSideBandFiles", "mxfbundleobj", __LINE__))
    return false;
  MxfMediaObj& self = *obj.nonConst();
  self.getManifest().init(d::lastName(self.getBundlePath()).c_str(), GenericUuid(GenericUuid::Alloc), d::kCreator,
                          Clock::getGmtCal(Clock::now()));
  return writeManifest(self).success();
}

}  // namespace mxfbundleanswers
