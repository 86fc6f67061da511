/*
 * Connects the FTP client to the buffered-file and directory registries and carries out their
 * path-level requests. Two factories register themselves during static initialization; the
 * registries then ask them whether a path is theirs and have them create file and directory
 * objects. A path operation turns its path into a session and a server-side path, runs one client
 * call through borrow, and gives the session back. Two outcomes stay apart throughout: borrow's
 * bool says whether the call could be made, the rwFtpError_t says how it ended. A directory object
 * keeps a path-table descriptor from open to close, and reading needs that descriptor.
 */
#include "ftp/backend/rwftpinit.h"

#include <cstring>
#include <string>

#include "bufferio/bufferioknobs.h"
#include "bufferio/bufferioposix.h"
#include "fileio/ospathset.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "ftp/backend/rwbufferftp.h"
#include "ftp/backend/rwftppathtable.h"
#include "ftp/backend/rwftpsessions.h"
#include "ftp/client/ftpclientint.h"

char const kRwFtpType[] = "libFtpClnt";

// A static link keeps this file, and so the back end's registrations,
// through the registry's call of this function.
void _rwFtpInit() {}

namespace {

char const* const s_FtpProtocols[] = {"ftp", "ipv"};

// Returns the table's own string, not the argument, so the result outlives the parser that
// supplied the protocol. The comparison is exact and case-sensitive; null gives null.
char const* validProtocol(char const* protocol) {
  if (!protocol) return nullptr;
  for (char const* p : s_FtpProtocols)
    if (strcmp(protocol, p) == 0) return p;
  return nullptr;
}

inline bool rwFtpOn(unsigned bit) { return rwFtpDebug.on(bit); }
inline char const* orNull(char const* s) { return s ? s : "NULL"; }

}  // namespace

// ---- Registration -----------------------------------------------------------------------------------

BufferedIORwFtpInit* BufferedIORwFtpInit::singleton() {
  static BufferedIORwFtpInit* s_slot = nullptr;
  return newSingleton(s_slot);
}

// Registration happens at once through the direct initCb call; the same method is also handed to
// the signals member as a callback.
BufferedIORwFtpInit::BufferedIORwFtpInit()
    : signals("BufferedIORwFtpInit", *this, &BufferedIORwFtpInit::initCb, nullptr, nullptr, nullptr, nullptr, 15) {
  initCb();
}

bool BufferedIORwFtpInit::initCb() {
  BufferedIORegistry::instance().registerBio(this, BufferedIO::cachePolicyDefault);
  return true;
}

DirectoryIORwFtpInit* DirectoryIORwFtpInit::singleton() {
  static DirectoryIORwFtpInit* s_slot = nullptr;
  return newSingleton(s_slot);
}

DirectoryIORwFtpInit::DirectoryIORwFtpInit() { DirectoryIORegistry::instance().registerDio(this); }

namespace {
// The constructor runs when this translation unit's statics are initialized, so both factories
// exist without anyone calling them by name. That only works if the linker keeps the object file,
// which the reference to _rwFtpInit ensures.
struct RwFtpStartup {
  RwFtpStartup() {
    BufferedIORwFtpInit::singleton();
    DirectoryIORwFtpInit::singleton();
  }
} const s_rwFtpStartup;
}  // namespace

// ---- Paths and sessions -----------------------------------------------------------------------------

bool BufferedIORwFtpInit::validPath(char const* path) {
  if (rwFtpOn(kRwFtpDebugBit)) infoMsg("[RwFtp]: fn= %s\n", path ? PathParser::masked(path).get() : "<NULL>");
  if (!path) return false;
  // The registry asks every back end about every path it meets: a path that
  // does not hold "<protocol>://" of one of ours anywhere cannot parse to
  // it, and is turned away without a parse.
  bool named = false;
  for (char const* p : s_FtpProtocols) {
    size_t const n = strlen(p);
    for (char const* at = strstr(path, p); at && !named; at = strstr(at + 1, p))
      named = strncmp(at + n, "://", 3) == 0;
  }
  if (!named) return false;
  PathParser parser(path);
  return validProtocol(parser.getProtocol()) != nullptr;
}

bool BufferedIORwFtpInit::isValidFilename(char const* path) const { return validPath(path); }

void BufferedIORwFtpInit::osShutdown() { RwFtpPathTable::clear(); }

BufferedIO* BufferedIORwFtpInit::create(BufferedIORegistry& registry, BufferTypes::BioInstance instance,
                                        BufferedIO::CachePolicy policy) {
  return new BufferedIORwFtp(registry, instance, policy);
}

char const* BufferedIORwFtpInit::filePart(char const* path) { return filePartPosix(path); }

// Returns 0 when there is no session to use: an unknown protocol, a missing or empty host, or a 0
// from the session manager. Callers test for 0 before making a client call.
uint32_t BufferedIORwFtpInit::getSession(char const* path) {
  PathParser parser(path ? path : "");
  char const* protocol = parser.getProtocol();
  char const* host = parser.getHost();
  // Only protocol and host are printed, because the parsed path may also carry a user name and
  // password. Elsewhere paths are logged through PathParser::masked for the same reason.
  if (rwFtpOn(kRwFtpDebugBit)) infoMsg("[RwFtp]: get session url p:%s, h:%s\n", orNull(protocol), orNull(host));
  if (!validProtocol(protocol) || !host || !*host) return 0;
  uint32_t session = BufferedIORwFtpSessionManager::instance().getSession(
      protocol, host, parser.getPort(), nullptr, parser.getUser(), parser.getPassword());
  if (rwFtpOn(kRwFtpDebugBit)) infoMsg("[RwFtp]: BufferedIORwFtpInit::getSession - session 0x%x\n", session);
  return session;
}

// Without close the session stays with the session manager, so a later getSession can find it
// again. The return value is true either way and says nothing about the session.
bool BufferedIORwFtpInit::releaseSession(uint32_t session, bool close) {
  if (rwFtpOn(kRwFtpDebugBit)) infoMsg("[RwFtp]: session - 0x%x close:%s\n", session, close ? "true" : "false");
  if (close) BufferedIORwFtpSessionManager::instance().releaseSession(session);
  return true;
}

// On false, serverPath is left unset and there is no session to give back. On true, each
// successful call must be matched by borrowEnd.
bool BufferedIORwFtpInit::borrowBegin(char const* path, uint32_t& session, char const*& serverPath) {
  session = getSession(path);
  if (!session) return false;
  // serverPath points into this per-thread string, so it stays valid after the return, but only
  // until the next successful borrowBegin on the same thread. A borrow nested inside another would
  // overwrite the outer one's path.
  static thread_local std::string t_serverPath;
  FtpPathParser parser(path);
  t_serverPath = parser.getPath(false);
  serverPath = t_serverPath.c_str();
  return true;
}

void BufferedIORwFtpInit::borrowEnd(uint32_t session, rwFtpError_t result) {
  // Only a bad handle drops the session. Other errors, such as a failed remove, concern the
  // request and leave the session for reuse.
  releaseSession(session, result == rwFtpBadHandle);
}

// ---- Path operations ------------------------------------------------------------------------------

bool BufferedIORwFtpInit::getInfo(char const* path, OsPathId, BasicIOTypes::Info& info) {
  if (rwFtpOn(kRwFtpMarkers)) infoMsg("[RwFtp]: marker@%i\n", __LINE__);
  rwFtpStatInfo_t stat;
  memset(&stat, 0, sizeof stat);
  rwFtpError_t result = rwFtpOk;
  // False means the client could not be asked. A client error still returns true and leaves info
  // as the caller passed it, so callers must set info.exists beforehand and read it afterwards.
  if (!borrow(path, [&](uint32_t s, char const* p) { return rwFtpGetFileInfo(s, p, &stat); }, result)) return false;
  if (result == rwFtpOk) {
    info.exists = true;
    info.size = static_cast<int64_t>(stat.fileSize);
    info.type = stat.flags == 1   ? BasicIOTypes::fileType
                : stat.flags == 2 ? BasicIOTypes::directoryType
                                  : BasicIOTypes::unknownType;
  }
  return true;
}

bool BufferedIORwFtpInit::remove(char const* path, OsPathId, int*) {
  if (rwFtpOn(kRwFtpDebugBit)) infoMsg("[RwFtp]: remove %s\n", path ? PathParser::masked(path).get() : "<NULL>");
  rwFtpError_t result = rwFtpOk;
  return borrow(path, [](uint32_t s, char const* p) { return rwFtpRemove(s, p); }, result) && result == rwFtpOk;
}

// The destination goes to the client as given: it is the new name on the
// same server.
bool BufferedIORwFtpInit::rename(char const* path, OsPathId, char const* newPath, int*) {
  if (rwFtpOn(kRwFtpDebugBit))
    infoMsg("[RwFtp]: rename %s to %s\n", path ? PathParser::masked(path).get() : "<NULL>",
            newPath ? PathParser::masked(newPath).get() : "<NULL>");
  rwFtpError_t result = rwFtpOk;
  return borrow(path, [&](uint32_t s, char const* p) { return rwFtpRename(s, p, newPath); }, result) &&
         result == rwFtpOk;
}

bool BufferedIORwFtpInit::exists(char const* path) {
  if (rwFtpOn(kRwFtpDebugBit)) infoMsg("[RwFtp]: exists %s\n", path ? PathParser::masked(path).get() : "<NULL>");
  // A path that is open here counts as existing without a server call. The client starts an upload
  // only with the first write, so the server may not yet know a file that was just created.
  if (RwFtpPathTable::isOpen(path)) return true;
  rwFtpError_t result = rwFtpOk;
  return borrow(path, [](uint32_t s, char const* p) { return rwFtpFileExists(s, p); }, result) && result == rwFtpOk;
}

bool BufferedIORwFtpInit::mkdir(char const* path) {
  if (rwFtpOn(kRwFtpDebugBit)) infoMsg("[RwFtp]: mkdir %s\n", path ? PathParser::masked(path).get() : "<NULL>");
  rwFtpError_t result = rwFtpOk;
  return borrow(path, [](uint32_t s, char const* p) { return rwFtpMkdir(s, p); }, result) && result == rwFtpOk;
}

// ---- Directory factory -------------------------------------------------------------------------------

DirectoryIO* DirectoryIORwFtpInit::create() { return new DirectoryIORwFtp; }

bool DirectoryIORwFtpInit::mkdir(char const* path) {
  if (rwFtpOn(kRwFtpInfo)) infoMsg("[RwFtp]: mkdir path:%s\n", path ? PathParser::masked(path).get() : "<NULL>");
  rwFtpError_t result = rwFtpOk;
  return BufferedIORwFtpInit::borrow(path, [](uint32_t s, char const* p) { return rwFtpMkdir(s, p); }, result) &&
         result == rwFtpOk;
}

// No client call is made; the constant false goes to logIfFalse, which records the request.
bool DirectoryIORwFtpInit::rmdir(char const*, int*) { return logIfFalse(false, "rmdir", __FILE__, __LINE__); }

// One client call fetches both figures and total picks one. A failure also returns 0, so callers
// cannot tell it from a full server.
unsigned long long DirectoryIORwFtpInit::space(char const* path, bool total) {
  if (rwFtpOn(kRwFtpInfo))
    infoMsg(total ? "[RwFtp]: get total space path:%s\n" : "[RwFtp]: get avalible space path:%s\n",
            path ? PathParser::masked(path).get() : "<NULL>");
  uint64_t all = 0, avail = 0;
  rwFtpError_t result = rwFtpOk;
  if (!BufferedIORwFtpInit::borrow(
          path, [&](uint32_t s, char const* p) { return rwFtpGetSpace(s, p, &all, &avail); }, result) ||
      result != rwFtpOk)
    return 0;
  return total ? all : avail;
}

unsigned long long DirectoryIORwFtpInit::getTotalSpace(char const* path) { return space(path, true); }
unsigned long long DirectoryIORwFtpInit::getAvailableSpace(char const* path) { return space(path, false); }

// ---- Directory object ------------------------------------------------------------------------------

DirectoryIORwFtp::~DirectoryIORwFtp() { osCloseDir(); }

bool DirectoryIORwFtp::osOpenDir(char const* path) {
  if (rwFtpOn(kRwFtpInfo)) infoMsg("[RwFtp]: path:%s\n", path ? PathParser::masked(path).get() : "<NULL>");
  // A handle of -1 means closed. An object that is already open refuses a second open, which would
  // otherwise overwrite the descriptor and leak the client's directory.
  if (!path || handle != -1) return false;
  uint32_t dir = 0;
  rwFtpError_t result = rwFtpOk;
  // A failed borrow is turned into a client error code, so the logging and the return value below
  // need to test only result.
  if (!BufferedIORwFtpInit::borrow(path, [&](uint32_t s, char const* p) { return rwFtpOpenDir(s, p, &dir); },
                                   result))
    result = rwFtpSessionNotFound;
  if (result == rwFtpOk) {
    // The object keeps the table's descriptor, not the client's handle; reading and closing
    // translate it back with fdToHandle.
    handle = RwFtpPathTable::addHandle(path, dir);
    // When the open came in by path id, dirPair is already set and is kept; only an open by path
    // adds a pair to the set.
    if (!dirPair.get()) dirPair = OsPathSet::getRef().add(path);
    if (dirPair.get()) {
      // The id is brought up to date before it is copied, since osGetPath later finds the path by
      // this id alone.
      if (dirPair->getCurrentId() == 0ull) OsPathSet::getRef().updateId(dirPair.get(), OsPathId(0));
      id = dirPair->getCurrentId();
    }
    if (id == 0ull) BufferTypes::bioBkpt(__FILE__, __LINE__);
  }
  if (bufferIoDebug.on(bioDbgOpen) || (result != rwFtpOk && bufferIoDebug.on(bioDbgError)))
    debugMsg("DIORwFtp(%p)::openDir(%s)==>%s,fd=0x%lx\n", static_cast<void*>(this), PathParser::masked(path).get(),
             rwFtpErrorString(result), static_cast<long>(handle));
  return result == rwFtpOk;
}

bool DirectoryIORwFtp::osOpenDir(OsPathId pathId) {
  if (rwFtpOn(kRwFtpInfo)) infoMsg("[RwFtp]: pathid:0x%llx\n", pathId.getId());
  if (handle != -1) return false;
  // dirPair must be set before the call below: it holds the pair whose path string is passed on,
  // and it tells the other overload not to add a new one.
  dirPair = OsPathSet::getRef().find(pathId);
  if (!dirPair.get()) return false;
  return osOpenDir(dirPair->getCurrentPath());
}

bool DirectoryIORwFtp::osReadDir(FsDirectoryIO::Info& entry) {
  if (rwFtpOn(kRwFtpMarkers)) infoMsg("[RwFtp]: marker@%i\n", __LINE__);
  if (handle == -1) return false;
  struct {
    char name[256];
  } clientEntry;
  memset(&clientEntry, 0, sizeof clientEntry);
  // End of directory and a client error both return false, and entry is then untouched.
  if (rwFtpReadDir(RwFtpPathTable::fdToHandle(static_cast<int>(handle)), &clientEntry) != rwFtpOk) return false;
  static_assert(sizeof entry.name >= sizeof clientEntry.name, "entry names hold the client's");
  memcpy(entry.name, clientEntry.name, sizeof clientEntry.name);
  // The last byte is forced to zero, so a name that fills all 256 bytes is cut to 255 characters.
  // This must come before the id lookup, which reads the name as a string.
  entry.name[sizeof clientEntry.name - 1] = '\0';
  entry.id = getPathIdFromDirEntry(entry.name);
  return true;
}

void DirectoryIORwFtp::osCloseDir() {
  // Makes closing repeatable: the destructor calls this again after an explicit close, and also
  // for an object that was never opened.
  if (handle == -1) return;
  if (rwFtpOn(kRwFtpMarkers)) infoMsg("[RwFtp]: marker@%i\n", __LINE__);
  // The client's handle is looked up before removeFd drops the table entry. A failed close is only
  // logged; the descriptor is given up regardless, so the object can be opened again.
  rwFtpError_t result = rwFtpCloseDir(RwFtpPathTable::fdToHandle(static_cast<int>(handle)));
  RwFtpPathTable::removeFd(static_cast<int>(handle));
  if (bufferIoDebug.on(bioDbgClose) || (result != rwFtpOk && bufferIoDebug.on(bioDbgError)))
    debugMsg("DIORwFtp(%p)::closeDir(%s,0x%lx)==>%s\n", static_cast<void*>(this),
             PathParser::masked(getPath().get()).get(), static_cast<long>(handle), rwFtpErrorString(result));
  handle = -1;
  dirPair = nullptr;
}

AutoPtr<char> DirectoryIORwFtp::osGetPath() const {
  // The local pair holds its reference while the path is copied into the returned string. An id
  // the set does not know gives a readable text such as "nonexist,id=0x2a" instead of null, so log
  // lines can print it directly.
  AutoReleasePtr<OsPathPair> pair(OsPathSet::getRef().find(id));
  if (!pair.get()) return FormatStr("nonexist,id=0x%llx", id.getId());
  char const* path = pair->getCurrentPath();
  return FormatStr("%.*s", static_cast<int>(kPathTextSize - 1), path ? path : "");
}
