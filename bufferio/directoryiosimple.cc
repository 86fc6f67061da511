// The directory object of the back ends that reach their file systems
// through a table of three calls (opendir, readdir, closedir).
#include <cstring>

#include "bufferio/bufferioknobs.h"
#include "bufferio/directoryio.h"
#include "fileio/basicfileio.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "foundation/clock.h"
#include "foundation/messages.h"

namespace {

// Implements an open directory on top of the back end's call table. The base class calls the os
// operations with the object's mutex held; opening stores the table's handle and the directory's
// path pair, reading uses that pair to give each name an identity, and closing releases both. The
// table reports a failed open as 0, while this object marks itself closed with -1, so the two
// values must not be mixed up.
constexpr size_t kPathTextSize = 260;

AutoPtr<char> elapsedText(long long start) {
  // A start of 0 means that timing was off when the operation began, so no elapsed text is added.
  if (!start) return FormatStr("%s", "");
  return FormatStr(",elapsed=%s", BufferTypes::timeString(Clock::nowRelative() - start).get());
}

}  // namespace

DirectoryIOSimple::DirectoryIOSimple(DirectoryIOSimplePrimitives* p) : primitives(p) {}

// Closing has to happen here, while the virtual call still reaches this class's osCloseDir.
DirectoryIOSimple::~DirectoryIOSimple() { closeDir(); }

bool DirectoryIOSimple::osOpenDir(char const* path) {
  if (!path || handle != -1) return false;
  long long start = bufferIoDebug.on(bioDbgOpTimes) ? Clock::nowRelative() : 0;
  long h = primitives->opendir(path);
  if (h != 0) {
    handle = h;
    // When the open came by identity, dirPair is already set and is kept; only an open by path
    // adds one.
    if (!dirPair.get()) dirPair = OsPathSet::getRef().add(path);
    if (dirPair.get()) {
      if (dirPair->getCurrentId() == 0ull) OsPathSet::getRef().updateId(dirPair.get(), OsPathId(0));
      id = dirPair->getCurrentId();
    }
    if (id == 0ull) BufferTypes::bioBkpt("rwbuffersimple", __LINE__);
  }
  if (bufferIoDebug.on(bioDbgOpen) || (h == 0 && bufferIoDebug.on(bioDbgError))) {
    debugMsg("DirectoryIO(%p)::openDir(%s) failed,fd=0x%lx %s\n", static_cast<void*>(this),
             PathParser::masked(path).get(), static_cast<long>(handle), elapsedText(start).get());
    if (bufferIoDebug.on(bioDbgStackTrace))
      debugMsg("DirectoryIO(%p)::openDir() %s\n", static_cast<void*>(this), getStackTrace().get());
  }
  return h != 0;
}

bool DirectoryIOSimple::osOpenDir(OsPathId pathId) {
  if (handle != -1) return false;
  // Stored before the path overload runs, so that overload reuses this pair and the path passed to
  // it stays referenced.
  dirPair = OsPathSet::getRef().find(pathId);
  if (!dirPair.get()) return false;
  return osOpenDir(dirPair->getCurrentPath());
}

bool DirectoryIOSimple::osReadDir(FsDirectoryIO::Info& entry) {
  if (handle == -1) return false;
  if (!primitives->readdir(static_cast<long>(handle), entry.name, sizeof entry.name)) return false;
  // The table promises a terminated name; a back end that filled the whole
  // buffer still leaves no unterminated text behind.
  entry.name[sizeof entry.name - 1] = '\0';
  // An entry whose identity cannot be found is still delivered, with id 0.
  entry.id = getPathIdFromDirEntry(entry.name);
  return true;
}

void DirectoryIOSimple::osCloseDir() {
  if (handle == -1) return;
  long long start = bufferIoDebug.on(bioDbgOpTimes) ? Clock::nowRelative() : 0;
  int result = primitives->closedir(static_cast<long>(handle));
  if (bufferIoDebug.on(bioDbgClose) || (result != 0 && bufferIoDebug.on(bioDbgError))) {
    debugMsg("DirectoryIO(%p)::closeDir(%s,0x%lx)==>%s %s\n", static_cast<void*>(this),
             PathParser::masked(getPath().get()).get(), static_cast<long>(handle),
             BasicFileIO::getErrorName(result), elapsedText(start).get());
    if (bufferIoDebug.on(bioDbgStackTrace))
      debugMsg("DirectoryIO(%p)::closeDir() %s\n", static_cast<void*>(this), getStackTrace().get());
  }
  // The object counts as closed whatever closedir returned, so a failed close is not retried. The
  // reset follows the trace, which still prints the old handle; id is kept, and osGetPath can
  // still look it up.
  handle = -1;
  dirPair = nullptr;
}

AutoPtr<char> DirectoryIOSimple::osGetPath() const {
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
  if (!pair.get()) return FormatStr("nonexist,id=0x%llx", id.getId());
  char const* path = pair->getCurrentPath();
  // Longer paths are cut to 259 characters, so the result suits messages rather than reopening the
  // directory.
  return FormatStr("%.*s", static_cast<int>(kPathTextSize - 1), path ? path : "");
}
