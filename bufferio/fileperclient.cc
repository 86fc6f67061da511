// Per-client file handles.
#include "bufferio/fileperclient.h"

#include <cstdio>
#include <vector>

#include "bufferio/fsfileio.h"
#include "fileio/fileiodebug.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"

namespace {
// Keeps a list of file objects for one file, shared by writers and split by client for readers.
// getWriteFp and getReadFp look a handle up under the mutex, build a missing one from the
// prototype with the mutex dropped, then look again before adding it. The prototype holds the path
// and settings that new handles start from, and answers questions about the file when no handle is
// open. The list changes only under the mutex, and handles are reference counted, so a caller can
// go on using one that has left the list.
typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> ClientGuard;

// The struct lets makeContext return the text by value, which a bare array cannot do. A pointer
// printed as 0x and 16 hex digits gives 23 characters with the letters and brackets, so 32 leaves
// room for the terminator.
struct FpcContext {
  char text[32];
};

class ClientFileEntry {
public:
  ClientFileEntry() : client(nullptr) {}
  ClientFileEntry(AutoRefPtr<BasicFileIO> const& fp, FileIoClientRec* client) : fp(fp), client(client) {}
  void set(AutoRefPtr<BasicFileIO> const& f, FileIoClientRec* c) {
    fp = f;
    client = c;
  }
  FileIoClientRec* getClient() const { return client; }
  AutoRefPtr<BasicFileIO> getFp() const { return fp; }
  BasicFileIO* getFpNoRef() const { return fp.get(); }
  // Decided by the file's mode, not by the client the entry is filed under. An entry without a
  // file is not writable, so callers need no null test once this returned true.
  bool writable() const { return fp.get() && fp->getMode() != BasicIOTypes::ro; }
  // Changes the file object itself, so everyone sharing the handle sees the new mode. After that
  // getWriteFp no longer finds a writer here and adds a fresh one.
  void setReadOnly() {
    if (writable()) fp->setMode(BasicIOTypes::ro);
  }

private:
  AutoRefPtr<BasicFileIO> fp;
  FileIoClientRec* client;
};

bool traced() { return fileioDebug.on(fioDbgFilePerClient); }
}  // namespace

class FilePerClientImpl {
public:
  // The prototype has a null path until setPath, setFp or an assignment gives it one.
  explicit FilePerClientImpl(FilePerClient const* owner)
      : context(makeContext(owner)), proto(context.text, static_cast<char const*>(nullptr), BasicIOTypes::ro) {}

  static FpcContext makeContext(FilePerClient const* owner) {
    FpcContext c;
    snprintf(c.text, sizeof(c.text), "FPC(%p)", static_cast<void const*>(owner));
    return c;
  }

  // The prototype's settings change under the mutex (advise); they are read
  // under it too, while the handle is made and opened outside it.
  AutoRefPtr<BasicFileIO> openNew(BasicIOTypes::Mode mode) {
    // Settling the size advice can make the prototype question the back end, so it comes before
    // the mutex is taken. FsFileIO guards this value with its own lock.
    BasicIOTypes::SizeAdvice size = proto.getSizeAdvice(true);
    BasicIOTypes::PrioAdvice prio;
    BasicIOTypes::CacheAdvice cache;
    bool quiet;
    {
      ClientGuard guard(mutex);
      prio = proto.getPrioAdvice();
      cache = proto.getCacheAdvice();
      quiet = proto.lowLevelMessagesDisabled();
    }
    // Building the object does not open the file; FsFileIO does that on the first read or write.
    // It is made from the identity, and one that OsPathSet does not know leaves the handle without
    // a path.
    FsFileIO* f = new FsFileIO(context.text, proto.getPathId(), mode);
    f->advise(size);
    f->advise(prio);
    f->advise(cache);
    if (quiet) f->disableLowLevelMessages();
    return AutoRefPtr<BasicFileIO>(f);
  }
  AutoPtr<char> path() const { return PathParser::masked(proto.getPath()); }

  // An entry counts for a query when it has a file and either it is
  // writable and writable ones are asked for, or it belongs to the client.
  static bool counts(ClientFileEntry const& e, FileIoClientRec* client, bool writable) {
    return e.getFpNoRef() && ((writable && e.writable()) || e.getClient() == client);
  }

  // Must stay declared before proto: members are initialised in declaration order, and proto is
  // constructed from this text.
  FpcContext context;
  // Order matters: getWriteFp, getReadFp, getFileSize and getVersion take the first entry that
  // matches.
  std::vector<ClientFileEntry> entries;
  FsFileIO proto;
  VexmarPosix::JMutex mutex;
};

FilePerClient::FilePerClient() : impl(new FilePerClientImpl(this)) {}

// Builds an empty impl first, because operator= locks and fills it. The context text names this
// object, not the one copied.
FilePerClient::FilePerClient(FilePerClient const& other) : impl(new FilePerClientImpl(this)) { *this = other; }

FilePerClient& FilePerClient::operator=(FilePerClient const& other) {
  if (&other == this) return *this;
  // The list is taken out under the other object's mutex and put in under this one's, never with
  // both held. Two threads assigning a to b and b to a therefore cannot block each other on these
  // mutexes. The copy shares the file objects themselves.
  std::vector<ClientFileEntry> copy;
  {
    ClientGuard guard(other.impl->mutex);
    copy = other.impl->entries;
  }
  ClientGuard guard(impl->mutex);
  impl->entries = copy;
  impl->proto.setPath(other.impl->proto.getPath());
  return *this;
}

FilePerClient::~FilePerClient() { delete impl; }

AutoRefPtr<BasicFileIO> FilePerClient::getWriteFp() {
  {
    ClientGuard guard(impl->mutex);
    // Any writable entry serves, since setFp can file a writable file under a client as well as
    // under null.
    for (ClientFileEntry const& e : impl->entries)
      if (e.writable()) return e.getFp();
  }
  if (traced()) debugMsg("%s: open (rw) %s for agent 0\n", impl->context.text, impl->path().get());
  // Opened without the lock, so that a slow open stalls no other client.
  // Another thread may have added the writer meanwhile: then that one is
  // the shared handle, and this one goes (after the lock, being declared
  // before it).
  AutoRefPtr<BasicFileIO> fp = impl->openNew(BasicIOTypes::rw);
  ClientGuard guard(impl->mutex);
  for (ClientFileEntry const& e : impl->entries)
    if (e.writable()) return e.getFp();
  // Filed under null, so getReadFp(nullptr) and close(nullptr) can find the writer too.
  impl->entries.emplace_back(fp, nullptr);
  return fp;
}

// For a null client the first entry filed under null is returned, and that may be the writer.
AutoRefPtr<BasicFileIO> FilePerClient::getReadFp(FileIoClientRec* client) {
  {
    ClientGuard guard(impl->mutex);
    for (ClientFileEntry const& e : impl->entries)
      if (e.getClient() == client && e.getFpNoRef()) return e.getFp();
  }
  if (traced())
    debugMsg("%s: open (ro) %s for agent %p\n", impl->context.text, impl->path().get(), static_cast<void*>(client));
  AutoRefPtr<BasicFileIO> fp = impl->openNew(BasicIOTypes::ro);
  ClientGuard guard(impl->mutex);
  // The client's handle may have been added by another thread meanwhile.
  for (ClientFileEntry const& e : impl->entries)
    if (e.getClient() == client && e.getFpNoRef()) return e.getFp();
  impl->entries.emplace_back(fp, client);
  return fp;
}

AutoRefPtr<BasicFileIO> FilePerClient::getReadFpOwnerLocked(FileIoClientRec* client) {
  for (ClientFileEntry const& e : impl->entries)
    if (e.getClient() == client && e.getFpNoRef()) return e.getFp();
  // A miss takes the mutex after all and adds an entry, so the owner's lock must still be held
  // here.
  return getReadFp(client);
}

int FilePerClient::write(unsigned long long offset, void const* buf, int len) {
  // The reference held in fp keeps the file object alive during the write, even if another thread
  // drops its entry from the list meanwhile.
  AutoRefPtr<BasicFileIO> fp = getWriteFp();
  return fp.get() ? fp->write(offset, buf, len) : -1;
}

int FilePerClient::read(unsigned long long offset, void* buf, int len, FileIoClientRec* client) {
  AutoRefPtr<BasicFileIO> fp = getReadFp(client);
  return fp.get() ? fp->read(offset, buf, len) : -1;
}

// Makes the given file the only entry and lets the prototype take over its identity and advice, so
// that handles made later match it. A null file leaves the prototype as it was and the list with
// one empty entry, which getNumFiles still counts.
bool FilePerClient::setFp(AutoRefPtr<BasicFileIO> fp, FileIoClientRec* client) {
  ClientGuard guard(impl->mutex);
  if (fp.get()) {
    impl->proto.setPath(fp->getPathId());
    impl->proto.advise(fp->getSizeAdvice(true));
    impl->proto.advise(fp->getPrioAdvice());
    impl->proto.advise(fp->getCacheAdvice());
    if (fp->lowLevelMessagesDisabled()) impl->proto.disableLowLevelMessages();
  }
  impl->entries.resize(1);
  impl->entries[0].set(fp, client);
  if (traced())
    debugMsg("%s: setFp (%s) %s for agent %p\n", impl->context.text,
             fp.get() ? BasicFileIO::getName(fp->getMode()) : "?mode", impl->path().get(), static_cast<void*>(client));
  return true;
}

// Shares the other object's handles that are not writable, without reopening them. When the
// identities differ nothing changes.
bool FilePerClient::inheritFileHandles(FilePerClient const& other) {
  ClientGuard guard(impl->mutex);
  if (impl->proto.getPathId() != other.impl->proto.getPathId()) return false;
  for (ClientFileEntry const& r : other.impl->entries) {
    if (r.writable()) continue;
    bool replaced = false;
    for (ClientFileEntry& mine : impl->entries) {
      // An entry of the same client is replaced in place, so inheriting twice from the same object
      // does not lengthen the list.
      if (!mine.writable() && mine.getClient() == r.getClient()) {
        mine.set(r.getFp(), r.getClient());
        replaced = true;
        break;
      }
    }
    if (!replaced) impl->entries.emplace_back(r.getFp(), r.getClient());
  }
  return true;
}

// Walks the list backwards. A client's entries are erased and their files let go, while for a null
// client the entries stay and their files are only closed, ready to open again on the next use.
bool FilePerClient::close(FileIoClientRec* client, VexmarPosix::JMutex* outer) {
  bool released = false;
  int closed = 0;
  int writers = 0, othersOpen = 0, nullOpen = 0;
  impl->mutex.lock();
  // Every close happens with both locks dropped (outer before mutex).
  auto unlocked = [&](auto&& action) {
    // The mutex goes first and comes back last, which keeps the order of outer before mutex. Other
    // threads may change the list meanwhile, so references into it must not be used after this
    // returns.
    impl->mutex.unlock();
    if (outer) {
      outer->unlock();
      released = true;
    }
    action();
    if (outer) outer->lock();
    impl->mutex.lock();
  };
  size_t i = impl->entries.size();
  while (i > 0) {
    // The null-client branch goes on from its old index after the locks were down. If the list
    // shrank in between, the access below would run past its end without this.
    if (i > impl->entries.size()) i = impl->entries.size();
    if (i == 0) break;
    --i;
    ClientFileEntry& e = impl->entries[i];
    if (e.getClient() == client && client) {
      // Copied out first, because erasing the entry destroys its own reference and leaves e
      // invalid.
      AutoRefPtr<BasicFileIO> fp = e.getFp();
      impl->entries.erase(impl->entries.begin() + i);
      if (fp.get()) {
        unlocked([&] { fp.release(); });
        ++closed;
        i = impl->entries.size();   // the list may have changed meanwhile
        // The scan starts again from the end, so entries counted before would otherwise be counted
        // twice.
        writers = othersOpen = nullOpen = 0;
      }
    } else if (e.getClient() == client) {
      AutoRefPtr<BasicFileIO> fp = e.getFp();
      if (fp.get() && fp->isOpen()) {
        unlocked([&] { fp->close(); });
        ++closed;
      }
    } else if (e.getFpNoRef()) {
      // A writer counts even when it is not open, and so holds back the implied close below.
      if (e.writable()) ++writers;
      else if (e.getFpNoRef()->isOpen()) (e.getClient() ? othersOpen : nullOpen)++;
    }
  }
  int implied = 0;
  // Read-only handles under null are closed too once no writer and no other client's open file is
  // left. Take open entries under null and client A: close(A) erases A's, rescans, finds nullOpen
  // at 1 and the others at 0, and closes the null one, so the trace says 2 closed (1 implied). For
  // a null client nullOpen stays 0, since those entries take the branch above.
  if (writers == 0 && othersOpen == 0 && nullOpen > 0) {
    for (size_t j = impl->entries.size(); j > 0; --j) {
      ClientFileEntry& e = impl->entries[j - 1];
      if (e.getFpNoRef() && !e.getClient()) {
        e.getFpNoRef()->close();
        ++implied;
      }
    }
    if (traced())
      debugMsg("%s.close: %s, agent %p, %d closed (%d implied)\n", impl->context.text, impl->path().get(),
               static_cast<void*>(client), closed + implied, implied);
  } else if (traced()) {
    debugMsg("%s.close: %s, agent %p, %d closed\n", impl->context.text, impl->path().get(),
             static_cast<void*>(client), closed);
  }
  impl->mutex.unlock();
  return released;
}

bool FilePerClient::isOpen(FileIoClientRec* client, bool writable) {
  ClientGuard guard(impl->mutex);
  for (ClientFileEntry const& e : impl->entries)
    if (FilePerClientImpl::counts(e, client, writable) && e.getFpNoRef()->isOpen()) return true;
  return false;
}

// Each entry is tested once, so a writer filed under the client asked for is added once although
// it meets both conditions in counts.
unsigned FilePerClient::getTotalOccupancy(FileIoClientRec* client, bool writable) {
  ClientGuard guard(impl->mutex);
  unsigned sum = 0;
  for (ClientFileEntry const& e : impl->entries)
    if (FilePerClientImpl::counts(e, client, writable)) sum += e.getFpNoRef()->getTotalOccupancy();
  return sum;
}

unsigned FilePerClient::getMaxCacheSize(FileIoClientRec* client, bool writable) {
  ClientGuard guard(impl->mutex);
  unsigned sum = 0;
  for (ClientFileEntry const& e : impl->entries)
    if (FilePerClientImpl::counts(e, client, writable)) sum += e.getFpNoRef()->getMaxCacheSize();
  return sum;
}

unsigned FilePerClient::getDirtyOccupancy() {
  ClientGuard guard(impl->mutex);
  unsigned sum = 0;
  for (ClientFileEntry const& e : impl->entries)
    if (e.writable()) sum += e.getFpNoRef()->getDirtyOccupancy();
  return sum;
}

// Here null means every client, unlike in counts, where it matches the entries filed under null.
int FilePerClient::getNumOpenFiles(FileIoClientRec* client) {
  ClientGuard guard(impl->mutex);
  int n = 0;
  for (ClientFileEntry const& e : impl->entries)
    if (e.getFpNoRef() && (!client || e.getClient() == client) && e.getFpNoRef()->isOpen()) ++n;
  return n;
}

bool FilePerClient::hasClient() {
  ClientGuard guard(impl->mutex);
  for (ClientFileEntry const& e : impl->entries)
    if (e.getClient()) return true;
  return false;
}

unsigned FilePerClient::getNumFiles() const {
  ClientGuard guard(impl->mutex);
  return static_cast<unsigned>(impl->entries.size());
}

// The first open handle answers. With none open the prototype looks the size up without opening
// the file.
long long FilePerClient::getFileSize() {
  ClientGuard guard(impl->mutex);
  for (ClientFileEntry const& e : impl->entries)
    if (e.getFpNoRef() && e.getFpNoRef()->isOpen()) return e.getFpNoRef()->size();
  return impl->proto.size();
}

unsigned long long FilePerClient::getVersion() {
  ClientGuard guard(impl->mutex);
  for (ClientFileEntry const& e : impl->entries)
    if (e.getFpNoRef() && e.getFpNoRef()->isOpen()) return e.getFpNoRef()->getVersion();
  return impl->proto.getVersion();
}

AutoPtr<char> FilePerClient::toString(FileIoClientRec* client) {
  FormatStr s("client(%p)=", static_cast<void*>(client));
  ClientGuard guard(impl->mutex);
  for (ClientFileEntry const& e : impl->entries) {
    if (e.getClient() == client && e.getFpNoRef()) {
      s += e.getFpNoRef()->toString();
      return s;
    }
  }
  s += "nil";
  return s;
}

AutoPtr<char> FilePerClient::toString() const {
  FormatStr s("FPC(%p)[%d]=", static_cast<void const*>(this), static_cast<int>(impl->entries.size()));
  s += impl->path();
  return s;
}

// Goes to the prototype as well as to the existing handles, so that handles made later start with
// the same advice.
void FilePerClient::advise(BasicIOTypes::SizeAdvice a) {
  ClientGuard guard(impl->mutex);
  impl->proto.advise(a);
  for (ClientFileEntry const& e : impl->entries)
    if (e.getFpNoRef()) e.getFpNoRef()->advise(a);
}

void FilePerClient::advise(BasicIOTypes::CacheAdvice a) {
  ClientGuard guard(impl->mutex);
  impl->proto.advise(a);
  for (ClientFileEntry const& e : impl->entries)
    if (e.getFpNoRef()) e.getFpNoRef()->advise(a);
}

void FilePerClient::disableLowLevelMessages() {
  ClientGuard guard(impl->mutex);
  for (ClientFileEntry const& e : impl->entries)
    if (e.getFpNoRef()) e.getFpNoRef()->disableLowLevelMessages();
  impl->proto.disableLowLevelMessages();
}

void FilePerClient::setReadOnly() {
  ClientGuard guard(impl->mutex);
  for (ClientFileEntry& e : impl->entries) e.setReadOnly();
}

void FilePerClient::flush() {
  ClientGuard guard(impl->mutex);
  // Walks by index because the list may change while the mutex is down, which could leave an
  // iterator dangling. After such a change an entry may be passed over or met twice.
  for (size_t i = 0; i < impl->entries.size(); ++i) {
    if (!impl->entries[i].writable()) continue;
    AutoRefPtr<BasicFileIO> fp = impl->entries[i].getFp();
    guard.unlock();
    fp->flush(false);
    guard.lock();
  }
}

void FilePerClient::purge() {
  ClientGuard guard(impl->mutex);
  for (size_t i = 0; i < impl->entries.size(); ++i) {
    if (!impl->entries[i].writable()) continue;
    AutoRefPtr<BasicFileIO> fp = impl->entries[i].getFp();
    // Dropped so that a slow purge does not hold up other clients; fp keeps the file alive, and
    // the loop reads the list's size again afterwards.
    guard.unlock();
    fp->purge(false);
    guard.lock();
  }
}

// This and the calls below go straight to the prototype without the mutex and leave the list
// alone.
char const* FilePerClient::getPath() const { return impl->proto.getPath(); }
OsPathId FilePerClient::getPathId() const { return impl->proto.getPathId(); }
bool FilePerClient::rename(char const* newPath) { return impl->proto.rename(newPath); }
bool FilePerClient::exists() const { return impl->proto.exists(); }
bool FilePerClient::remove() { return impl->proto.remove(); }
bool FilePerClient::getProtection(bool& p) const { return impl->proto.getProtection(p); }
BasicIOTypes::SizeAdvice FilePerClient::getSizeAdvice() { return impl->proto.getSizeAdvice(true); }

void FilePerClient::setPath(char const* path) {
  ClientGuard guard(impl->mutex);
  // Handles left in the list would still refer to the old file, and getReadFp would go on
  // returning them.
  impl->entries.clear();
  impl->proto.setPath(path);
}
