#include "streams/filebcp.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/messages.h"

class FileBcpImpl;

namespace filebcp_detail {

// A chunk is one allocation: larger requests are refused.
const unsigned kMaxChunkSize = 1u << 26;
// Chunk memory kept for reuse once the parser has let it go: as much as a
// scan across a NAL unit or picture of up to 1 MiB holds at once (at least
// one chunk).
const size_t kMaxSpareBytes = 1u << 20;

// The parser of a FileBitChunkParser. Its chunks are blocks lent by the
// FileBcpImpl, which takes them back when collection lets them go and when
// the parser is emptied (reset, a new list), so that a long read goes on in
// the same few blocks: a fresh allocation per chunk would cost a page fault
// per page of it, and bytes read into memory not touched for a while.
class FileChunkBcp : public DynamicBcp {
public:
  FileChunkBcp(char const* name, FileBcpImpl& owner) : DynamicBcp(name), m_owner(owner) {}
  // Emptying the parser releases every chunk: all its blocks come back.
  void setList(unsigned n, simpleSgl_s* list) override;

private:
  FileBcpImpl& m_owner;
};

}  // namespace filebcp_detail

class FileBcpImpl {
public:
  FileBcpImpl(std::unique_ptr<ChunkSource> f, unsigned chunkSize)
      : m_file(std::move(f)), m_anchor(*this, &FileBcpImpl::bcpCallback),
        m_freeAnchor(*this, &FileBcpImpl::freeCallback), m_parser(m_file->chunkSourceName(), *this),
        m_chunkSize(chunkSize ? chunkSize : FileBitChunkParser::kDefaultChunkSize) {
    if (m_chunkSize > filebcp_detail::kMaxChunkSize) {
      errorMsg("FileBitChunkParser(%s): chunk size %u is above %u; using %u\n", m_file->chunkSourceName(), m_chunkSize,
               filebcp_detail::kMaxChunkSize, FileBitChunkParser::kDefaultChunkSize);
      m_chunkSize = FileBitChunkParser::kDefaultChunkSize;
    }
    m_parser.setLowCb(m_anchor);
    m_parser.setFreeCb(m_freeAnchor);
  }

  // A block for the next chunk: a spare one, else a new one; null when it
  // cannot be allocated.
  unsigned char* lendBlock() {
    if (m_spare.empty()) {
      std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[m_chunkSize]);
      if (!block) return nullptr;
      m_blocks.push_back(std::move(block));
      return m_blocks.back().get();
    }
    unsigned char* p = m_spare.back();
    m_spare.pop_back();
    return p;
  }

  // A block back from the parser: kept for reuse, or freed when enough are.
  void takeBack(unsigned char* p) {
    auto owned = std::find_if(m_blocks.begin(), m_blocks.end(),
                              [p](std::unique_ptr<unsigned char[]> const& b) { return b.get() == p; });
    if (owned == m_blocks.end()) return;
    if (m_spare.size() < maxSpare()) {
      m_spare.push_back(p);
    } else {
      *owned = std::move(m_blocks.back());
      m_blocks.pop_back();
    }
  }

  size_t maxSpare() const { return std::max<size_t>(1, filebcp_detail::kMaxSpareBytes / m_chunkSize); }

  // The parser let go of every chunk at once.
  void takeBackAll() {
    m_spare.clear();
    if (m_blocks.size() > maxSpare()) m_blocks.resize(maxSpare());
    for (std::unique_ptr<unsigned char[]>& b : m_blocks) m_spare.push_back(b.get());
  }

  // The parser's collection frees a chunk.
  bool freeCallback(DynamicBcp::Buf& b) {
    takeBack(b.getBuf());
    return true;
  }

  // The parser's low-water callback: one more chunk at the read offset.
  bool bcpCallback(BitChunkParser&) {
    if (m_eof) return false;
    unsigned char* block = lendBlock();
    DynamicBcp::Buf* b = block ? m_parser.allocBuf(m_chunkSize, block, m_readOffset) : nullptr;
    if (block && !b) takeBack(block);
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
    int got = m_file->readChunk(m_readOffset, b.getBuf(), want);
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

  std::unique_ptr<ChunkSource> m_file;
  BridgeAnchor<FileBcpImpl, BitChunkParser&, bool> m_anchor;
  BridgeAnchor<FileBcpImpl, DynamicBcp::Buf&, bool> m_freeAnchor;
  // Every block, lent or spare (declared before the parser, which goes
  // first), and the spare ones.
  std::vector<std::unique_ptr<unsigned char[]>> m_blocks;
  std::vector<unsigned char*> m_spare;
  filebcp_detail::FileChunkBcp m_parser;
  bool m_eof = false;
  unsigned long long m_readOffset = 0;
  unsigned m_chunkSize;
};

void filebcp_detail::FileChunkBcp::setList(unsigned n, simpleSgl_s* list) {
  DynamicBcp::setList(n, list);
  m_owner.takeBackAll();
}

FileBitChunkParser::FileBitChunkParser(std::unique_ptr<ChunkSource> source, unsigned chunkSize)
    : m_impl(new FileBcpImpl(std::move(source), chunkSize)) {
  m_impl->m_parser.nextBits(1);   // the first chunk is read at once
}

FileBitChunkParser::~FileBitChunkParser() { delete m_impl; }

DynamicBcp& FileBitChunkParser::getBcp() { return m_impl->m_parser; }

void FileBitChunkParser::setIo(std::unique_ptr<ChunkSource> source) { m_impl->m_file = std::move(source); }

void FileBitChunkParser::seek(unsigned long long off) {
  m_impl->m_eof = false;
  m_impl->m_readOffset = off;
  m_impl->m_file->moveChunkSource(off);
  m_impl->m_parser.reset(true);
}
