// The bytes an elementary stream's index walk read last.
#include "codecs/common/eswalkwindow.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bufferio/bufferedio.h"
#include "fileio/basicfileio.h"

char const* EsWalkWindow::chunkSourceName() const { return m_file->getPath(); }

int EsWalkWindow::fill() {
  if (!m_ring) {
    m_ring.reset(new (std::nothrow) unsigned char[kRingBytes]);
    if (!m_ring) return -1;
  }
  // A piece never wraps: it ends at the latest where the ring does.
  unsigned const at = static_cast<unsigned>(m_end % kRingBytes);
  unsigned const want = std::min(kPieceBytes, kRingBytes - at);
  int const got = m_file->read(m_end, m_ring.get() + at, static_cast<int>(want));
  if (got <= 0) return got < 0 ? -1 : 0;
  m_end += static_cast<unsigned>(std::min(static_cast<unsigned>(got), want));
  if (m_end - m_start > kRingBytes) m_start = m_end - kRingBytes;
  return got;
}

int EsWalkWindow::readChunk(unsigned long long offset, void* buf, int n) {
  if (n <= 0) return 0;
  // A chunk larger than a piece is read straight; the window starts again
  // behind it.
  if (static_cast<unsigned>(n) > kPieceBytes) {
    int const got = m_file->read(offset, buf, n);
    m_start = m_end = offset + static_cast<unsigned>(std::max(got, 0));
    return got;
  }
  // Bytes about to come from the ring must still be the file's.
  if (offset < m_end) keepWithinFile();
  if (offset < m_start || offset > m_end) m_start = m_end = offset;
  unsigned char* out = static_cast<unsigned char*>(buf);
  unsigned done = 0;
  while (done < static_cast<unsigned>(n)) {
    unsigned long long const at = offset + done;
    if (at < m_end) {
      unsigned const from = static_cast<unsigned>(at % kRingBytes);
      unsigned long long const held = m_end - at;
      unsigned const take = static_cast<unsigned>(
          std::min<unsigned long long>({static_cast<unsigned>(n) - done, held, kRingBytes - from}));
      std::memcpy(out + done, m_ring.get() + from, take);
      done += take;
      continue;
    }
    int const got = fill();
    if (got < 0) {
      if (done != 0) break;
      // No ring to read into: the chunk straight from the file.
      if (!m_ring) return m_file->read(offset, buf, n);
      return -1;
    }
    if (got == 0) break;
  }
  return static_cast<int>(done);
}

void EsWalkWindow::moveChunkSource(unsigned long long offset) {
  m_file->seek(static_cast<long long>(offset), BasicIOTypes::atPoint);
}

void EsWalkWindow::keepWithinFile() {
  long long const size = m_file->size();
  unsigned long long const end = size > 0 ? static_cast<unsigned long long>(size) : 0;
  if (m_end <= end) return;
  m_end = end;
  if (m_start > m_end) m_start = m_end;
}

bool EsWalkWindow::holds(unsigned long long offset, unsigned n) {
  if (!inRing(offset, n)) return false;
  if (n < BufferedIO::kDirectReadMin) return true;
  keepWithinFile();
  return inRing(offset, n);
}

bool EsWalkWindow::copy(unsigned long long offset, unsigned char* buf, unsigned n) const {
  if (!inRing(offset, n)) return false;
  unsigned const from = static_cast<unsigned>(offset % kRingBytes);
  unsigned const first = std::min(n, kRingBytes - from);
  std::memcpy(buf, m_ring.get() + from, first);
  std::memcpy(buf + first, m_ring.get(), n - first);
  return true;
}

void EsWalkWindow::release() {
  m_ring.reset();
  m_start = m_end = 0;
}
