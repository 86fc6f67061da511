#include "streams/filebcp.h"

#include "fileio/basicfileio.h"
#include "foundation/messages.h"

namespace {
// A chunk is one allocation: larger requests are refused.
const unsigned kMaxChunkSize = 1u << 26;
}  // namespace

class FileBcpImpl {
public:
  FileBcpImpl(BasicFileIO& f, unsigned chunkSize)
      : m_file(&f), m_anchor(*this, &FileBcpImpl::bcpCallback), m_parser(f.getPath()),
        m_chunkSize(chunkSize ? chunkSize : FileBitChunkParser::kDefaultChunkSize) {
    if (m_chunkSize > kMaxChunkSize) {
      errorMsg("FileBitChunkParser(%s): chunk size %u is above %u; using %u\n", f.getPath(), m_chunkSize,
               kMaxChunkSize, FileBitChunkParser::kDefaultChunkSize);
      m_chunkSize = FileBitChunkParser::kDefaultChunkSize;
    }
    m_parser.setLowCb(m_anchor);
  }

  // The parser's low-water callback: one more chunk at the read offset.
  bool bcpCallback(BitChunkParser&) {
    if (m_eof) return false;
    DynamicBcp::Buf* b = m_parser.allocBuf(m_chunkSize, nullptr, m_readOffset);
    if (!b || b->size() != m_chunkSize) {
      errorMsg("FileBitChunkParser(%s): can't allocate a chunk of %u bytes at %lld\n", m_parser.getName(),
               m_chunkSize, static_cast<long long>(m_readOffset));
      m_eof = true;
      if (b) m_parser.setSize(*b, 0);
      return false;
    }
    if (!read(*b)) m_parser.setSize(*b, 0);
    return !m_eof;
  }

  // Fills b from the read offset; a short read shrinks it, nothing or a
  // failure ends the input.
  bool read(DynamicBcp::Buf& b) {
    int want = static_cast<int>(b.size());
    int got = m_file->read(m_readOffset, b.getBuf(), want);
    if (got > 0) {
      if (got > want) got = want;
      m_readOffset += static_cast<unsigned long long>(got);
      if (got < want) m_parser.setSize(b, static_cast<unsigned>(got));
    } else {
      m_eof = true;
      if (got < 0) errorMsg("can't read after %lld bytes\n", static_cast<long long>(m_readOffset));
    }
    return !m_eof;
  }

  BasicFileIO* m_file;
  BridgeAnchor<FileBcpImpl, BitChunkParser&, bool> m_anchor;
  DynamicBcp m_parser;
  bool m_eof = false;
  unsigned long long m_readOffset = 0;
  unsigned m_chunkSize;
};

FileBitChunkParser::FileBitChunkParser(BasicFileIO& f, unsigned chunkSize)
    : m_impl(new FileBcpImpl(f, chunkSize)) {
  m_impl->m_parser.nextBits(1);   // the first chunk is read at once
}

FileBitChunkParser::~FileBitChunkParser() { delete m_impl; }

DynamicBcp& FileBitChunkParser::getBcp() { return m_impl->m_parser; }

void FileBitChunkParser::setIo(BasicFileIO& f) { m_impl->m_file = &f; }

void FileBitChunkParser::seek(unsigned long long off) {
  m_impl->m_eof = false;
  m_impl->m_readOffset = off;
  m_impl->m_file->seek(static_cast<long long>(off), BasicIOTypes::atPoint);
  m_impl->m_parser.reset(true);
}
