/*
 * Reads the catalogue of an FPGA bundle from a byte stream and hands out the images it lists.
 * Init() checks the header, then ReadEntries() walks the table, building one entry object per
 * record and collecting the codec masks of the images. Text blocks are loaded while the table is
 * read, whereas image data stays in the stream: GetBaseImage() and GetNextPartialImage() only
 * position the stream at it. That stream is shared by all of them, so a caller should read an
 * image before asking for another.
 */
#include "streams/fpgabundle.h"

#include <cstdio>
#include <cstring>

namespace {
// The first character sits in the lowest byte, so "fpga" is 0x61677066.
const uint32_t kMagic1 = 'f' | ('p' << 8) | ('g' << 16) | (uint32_t('a') << 24);
const uint32_t kMagic2 = 'b' | ('u' << 8) | ('n' << 16) | (uint32_t('d') << 24);
const unsigned kHeaderBytes = 16;                  // magic, revision, count
// A table entry is its type word followed by a record of fixed length; Init() uses this to check
// the entry count against the stream size.
const unsigned kEntryBytes = 4 + 4 * FpgaBundle::kRecordWords;
const unsigned kHeads = 3;

// Type values as stored in the table. ReadEntries() picks the entry class by them, and a value not
// listed here ends the reading with an error.
enum EntryType { kBranchInfo = 0, kTargetNames = 1, kBaseImage = 2, kPartialImage = 3 };

struct CodecName {
  FpgaBundle::CodecTypes type;
  const char* name;
};
// Searched by type, so the order of the rows does not matter. A type without a row prints as
// "<unknown>".
const CodecName kCodecNames[] = {
    {FpgaBundle::kCodecNull, "null"},       {FpgaBundle::kCodecMpeg2, "MPEG-2"},
    {FpgaBundle::kCodecDv, "DV"},           {FpgaBundle::kCodecVc3, "VC-3"},
    {FpgaBundle::kCodecProRes, "ProRes"},   {FpgaBundle::kCodecH264, "H.264"},
    {FpgaBundle::kCodecAvcIntra, "AVC-I"},  {FpgaBundle::kCodecProxyScaler, "proxy scaler"},
};

// Assembles the word byte by byte, so the result does not depend on the host's byte order: bytes
// 01 02 00 00 give 0x201.
uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Appends printf-style text at the end of buffer, cut at size.
void appendf(char* buffer, unsigned size, const char* format, const char* a, const char* b) {
  size_t used = strlen(buffer);
  // A full buffer is left as it is; otherwise snprintf cuts the text to the room left and
  // terminates it.
  if (used + 1 < size) snprintf(buffer + used, size - used, format, a, b);
}
}  // namespace

// ---- Entries ----------------------------------------------------------------

FpgaBundle::TableEntry::TableEntry(const char* name, ByteStream::Base* stream, MessageSink::If& sink)
    : m_name(name ? name : "") {
  // The words stay zero when the record cannot be read in full, and m_valid then keeps its initial
  // value. ReadEntries() deletes such an entry and stops.
  memset(m_record, 0, sizeof m_record);
  unsigned char raw[4 * kRecordWords];
  if (stream && stream->Read(raw, sizeof raw) == sizeof raw) {
    for (unsigned i = 0; i < kRecordWords; ++i) m_record[i] = le32(raw + 4 * i);
    m_valid = true;
  } else {
    sink.errorMsg("error reading TableEntry\n");
  }
}

void FpgaBundle::TableEntry::PrintContents(ByteStream::Base*, MessageSink::If&, unsigned) const {}

// Loads the data block that the record points to, with an extra zero byte so that the last text in
// it is always terminated. A block outside the stream or above kMaxBlockBytes is refused before
// anything is allocated, and block is then left untouched.
bool FpgaBundle::TableEntry::ReadBlock(ByteStream::Base* stream, std::vector<char>& block) {
  // The sum is taken in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 with length 0x20
  // would come out as 0x10 and pass the check.
  uint64_t offset = Word(kOffset), length = Word(kLength);
  if (offset + length > stream->GetSize()) return false;
  // Remembered apart from the plain failure, so that ReadEntries() can report an oversized block
  // with its own message.
  m_blockTooLarge = length > kMaxBlockBytes;
  if (m_blockTooLarge) return false;
  // The constructors call this in the middle of the table, so the position must go back to the
  // next entry's type word.
  unsigned back = stream->GetPosition();
  bool ok = stream->Seek(static_cast<unsigned>(offset));
  block.assign(length + 1, '\0');
  ok = ok && stream->Read(block.data(), static_cast<unsigned>(length)) == length;
  stream->Seek(back);
  if (!ok) block.assign(1, '\0');
  return ok;
}

FpgaBundle::ImageEntry::ImageEntry(const char* name, ByteStream::Base* stream, MessageSink::If& sink,
                                   bool base)
    : TableEntry(name, stream, sink), m_base(base) {}

void FpgaBundle::ImageEntry::PrintContents(ByteStream::Base*, MessageSink::If& sink,
                                           unsigned verbosity) const {
  sink.infoMsg("image %s (%s):\n", GetName(), GetTypeName());
  uint32_t dir = Word(kDirection);
  // Direction 1 makes the head masks decoders and 2 makes them encoders; no other value is valid.
  if (dir == 1 || dir == 2) {
    for (unsigned head = 0; head < kHeads; ++head) {
      uint32_t mask = Word(kHeadMask0 + head);
      if (!mask) continue;
      char names[120];
      AllCodecNames(names, sizeof names, dir == 1 ? mask : 0, dir == 2 ? mask : 0, verbosity);
      sink.infoMsg("  head %d has %s\n", head, names);
    }
  } else {
    sink.errorMsg("codecDirection is invalid\n");
  }
  // These words are packed. The top bit of build is the dirty flag and the other 31 bits are a
  // number, stamp splits into one 8-bit and four 6-bit fields, and version is four bytes:
  // 0x01020304 prints as 1.2.3.4.
  uint32_t build = Word(kBuild), stamp = Word(kStamp), version = Word(kVersion);
  sink.infoMsg("  CRC = 0x%08x, build info = %d%s %02d%02d%2d%02d%02d %d.%d.%d.%d\n", Word(kCrc),
               static_cast<int>(build & 0x7FFFFFFFu), (build & 0x80000000u) ? "(dirty)" : "",
               stamp >> 24, (stamp >> 18) & 0x3F, (stamp >> 12) & 0x3F, (stamp >> 6) & 0x3F,
               stamp & 0x3F, version >> 24, (version >> 16) & 0xFF, (version >> 8) & 0xFF,
               version & 0xFF);
  if (verbosity >= 2)
    sink.infoMsg("  image starting offset = 0x%x, image length = 0x%x(%d)\n", Word(kOffset),
                 Word(kLength), static_cast<int>(Word(kLength)));
}

FpgaBundle::BranchInfo::BranchInfo(ByteStream::Base* stream, MessageSink::If& sink)
    : TableEntry("BranchInfo", stream, sink) {
  // Holds one zero byte from the start, so that size() - 1 is 0 and not a wrapped value when no
  // block gets loaded.
  m_block.assign(1, '\0');
  if (!m_valid) return;
  m_blockOk = ReadBlock(stream, m_block);
  size_t len = m_block.size() - 1;
  // Each text runs to its zero byte, or to the block's end (the extra zero).
  for (size_t pos = 0; pos < len && m_textCount < kMaxTexts;) {
    // Only start offsets are kept. A 6-byte block "ab", zero, "cd", zero gives 0 and 3, and two
    // zeros in a row give an empty text.
    m_texts[m_textCount++] = static_cast<unsigned>(pos);
    pos += strlen(m_block.data() + pos) + 1;
  }
}

const char* FpgaBundle::BranchInfo::Text(unsigned i) const {
  // An index past the texts found gives an empty string, so FormatSummaryInfo() also works on a
  // block with fewer than five texts.
  return i < m_textCount ? m_block.data() + m_texts[i] : "";
}

char* FpgaBundle::BranchInfo::FormatSummaryInfo(char* buffer, unsigned size) const {
  if (buffer && size) snprintf(buffer, size, "Rev: %s SVN: %s Built: %s", Text(4), Text(3), Text(2));
  return buffer;
}

void FpgaBundle::BranchInfo::PrintContents(ByteStream::Base*, MessageSink::If& sink, unsigned) const {
  size_t len = m_block.size() - 1;
  if (len == 0) return;
  std::string line(m_block.data(), len);
  // Zeros between the texts become spaces so that the whole block prints as one line. The last
  // byte is left alone, as it is normally the final terminator.
  for (size_t i = 0; i + 1 < len; ++i)
    if (line[i] == '\0') line[i] = ' ';
  sink.infoMsg("%s\n", line.c_str());
}

FpgaBundle::TargetNames::TargetNames(ByteStream::Base* stream, MessageSink::If& sink, unsigned count,
                                     std::deque<std::string>& queue)
    : TableEntry("TargetNames", stream, sink) {
  if (!m_valid) return;
  std::vector<char> block;
  // At least two entries are required because count - 2 below is unsigned and would wrap.
  m_blockOk = ReadBlock(stream, block) && count >= 2;
  if (!m_blockOk) return;
  size_t len = block.size() - 1;
  size_t pos = 0;
  // At most count - 2 names are queued, so a table of 5 entries yields up to 3. ReadEntries()
  // hands them to the image entries in table order.
  for (unsigned i = 0; i < count - 2 && pos < len; ++i) {
    queue.push_back(block.data() + pos);
    pos += queue.back().size() + 1;
  }
}

// ---- The bundle -------------------------------------------------------------

FpgaBundle::FpgaBundle(const char* name) : m_name(name ? name : "") {}

FpgaBundle::~FpgaBundle() { Empty(); }

// The bundle owns its entries. A revision of 0 marks it as invalid for PrintCatalog() until an
// Init() succeeds.
void FpgaBundle::Empty() {
  for (TableEntry* e : m_entries) delete e;
  m_entries.clear();
  m_stream = nullptr;
  m_revision = 0;
  m_decoders = m_encoders = 0;
  m_query = 0;
}

bool FpgaBundle::InsideStream(uint32_t offset, uint32_t length) const {
  // Widened to 64 bits so that the sum cannot wrap. m_stream must be set.
  return uint64_t(offset) + length <= m_stream->GetSize();
}

bool FpgaBundle::Init(ByteStream::Base* stream, MessageSink::If& sink) {
  Empty();
  m_stream = stream;
  if (!stream) return false;
  unsigned magic1 = 0, magic2 = 0;
  if (!stream->Read(magic1) || !stream->Read(magic2) || magic1 != kMagic1 || magic2 != kMagic2) {
    sink.errorMsg("invalid FPGA bundle magic number\n");
    return false;
  }
  unsigned revision = 0, count = 0;
  if (!stream->Read(revision) || !stream->Read(count)) return false;
  unsigned size = stream->GetSize();
  // The size test comes first because the subtraction is unsigned, and dividing avoids the
  // overflow that count * kEntryBytes could have.
  if (size < kHeaderBytes || count > (size - kHeaderBytes) / kEntryBytes) {
    sink.errorMsg("FPGA bundle \"%s\": %u entries do not fit in %u bytes\n", m_name.c_str(), count,
                  size);
    return false;
  }
  bool ok = ReadEntries(count, sink);
  // With the query position at the end, GetNextPartialImage() finds nothing until m_query is moved
  // back.
  m_query = m_entries.size();
  // After a failure the revision stays 0, though the entries read so far remain until the next
  // Empty().
  if (ok) m_revision = revision;
  return ok;
}

bool FpgaBundle::ReadEntries(unsigned count, MessageSink::If& sink) {
  std::deque<std::string> names;
  for (unsigned i = 0; i < count; ++i) {
    unsigned type = 0;
    if (!m_stream->Read(type)) return false;
    TableEntry* entry = nullptr;
    bool consistent = true;
    if (type == kBranchInfo) {
      BranchInfo* b = new BranchInfo(m_stream.get(), sink);
      consistent = b->BlockOk();
      entry = b;
    } else if (type == kTargetNames) {
      TargetNames* t = new TargetNames(m_stream.get(), sink, count, names);
      consistent = t->BlockOk();
      entry = t;
    } else if (type == kBaseImage || type == kPartialImage) {
      std::string name;
      // Names come from a TargetNames entry earlier in the table; an image without one left gets
      // an empty name.
      if (!names.empty()) {
        name = names.front();
        names.pop_front();
      }
      ImageEntry* image = new ImageEntry(name.c_str(), m_stream.get(), sink, type == kBaseImage);
      entry = image;
      if (image->IsValid()) {
        consistent = InsideStream(image->Word(kOffset), image->Word(kLength));
        // Merges the masks of the three heads for the bundle's summary: 0x2, 0 and 0x20 add 0x22
        // to the decoders or encoders.
        unsigned heads = image->Word(kHeadMask0) | image->Word(kHeadMask0 + 1) | image->Word(kHeadMask0 + 2);
        if (image->Word(kDirection) == 1) m_decoders |= heads;
        else if (image->Word(kDirection) == 2) m_encoders |= heads;
      }
    } else {
      sink.errorMsg("unknown entryType = %d\n", type);
      return false;
    }
    if (!entry->IsValid()) {
      delete entry;
      return false;
    }
    // From here on m_entries owns the entry, so the error returns below need not delete it.
    m_entries.push_back(entry);
    // Tested before consistent, since an oversized block also counts as a failed one and would get
    // the wrong message.
    if (entry->BlockTooLarge()) {
      sink.errorMsg("FPGA bundle \"%s\": entry %u (%s) has a %u-byte data block, more than the "
                    "%u bytes a catalogue block may have\n",
                    m_name.c_str(), i, entry->GetTypeName(), entry->Word(kLength), kMaxBlockBytes);
      return false;
    }
    if (!consistent) {
      sink.errorMsg("FPGA bundle \"%s\": entry %u (%s) lies outside the %u-byte stream\n",
                    m_name.c_str(), i, entry->GetTypeName(), m_stream->GetSize());
      return false;
    }
  }
  return true;
}

ByteStream::Base* FpgaBundle::GetNextPartialImage(unsigned& head, bool& isEncoder,
                                                  unsigned& codecMask, unsigned& crc,
                                                  unsigned& length) {
  // Each call resumes after the last entry examined and skips base images, invalid directions and
  // images outside the stream. The outputs are written only when an image is returned.
  while (m_query < m_entries.size()) {
    const ImageEntry* image = dynamic_cast<const ImageEntry*>(m_entries[m_query++]);
    if (!image || image->IsBaseImage()) continue;
    uint32_t dir = image->Word(kDirection);
    if (dir != 1 && dir != 2) continue;
    if (!InsideStream(image->Word(kOffset), image->Word(kLength))) continue;
    // The first head with a nonzero mask is the one reported. When the seek fails, the break moves
    // on to the next entry.
    for (unsigned h = 0; h < kHeads; ++h) {
      uint32_t mask = image->Word(kHeadMask0 + h);
      if (!mask) continue;
      if (!m_stream->Seek(image->Word(kOffset))) break;
      head = h;
      isEncoder = dir == 2;
      codecMask = mask;
      crc = image->Word(kCrc);
      length = image->Word(kLength);
      return m_stream.get();
    }
  }
  return nullptr;
}

const FpgaBundle::ImageEntry* FpgaBundle::FindBaseImage() const {
  for (const TableEntry* e : m_entries) {
    const ImageEntry* image = dynamic_cast<const ImageEntry*>(e);
    if (image && image->IsBaseImage()) return image;
  }
  return nullptr;
}

ByteStream::Base* FpgaBundle::GetBaseImage(unsigned& length) const {
  const ImageEntry* base = FindBaseImage();
  // Without a base image the test stops here, so m_stream is not touched on an empty bundle.
  if (!base || !InsideStream(base->Word(kOffset), base->Word(kLength)) ||
      !m_stream->Seek(base->Word(kOffset)))
    return nullptr;
  length = base->Word(kLength);
  return m_stream.get();
}

unsigned FpgaBundle::GetBaseImageCodecs(unsigned head, bool& isEncoder) {
  const ImageEntry* base = FindBaseImage();
  // A result of 0 can also mean a bad head, no base image or an invalid direction; isEncoder is
  // left unset in those cases.
  if (head >= kHeads || !base) return 0;
  uint32_t dir = base->Word(kDirection);
  if (dir != 1 && dir != 2) return 0;
  isEncoder = dir == 2;
  return base->Word(kHeadMask0 + head);
}

const char* FpgaBundle::GetCodecTypeName(CodecTypes type) {
  for (const CodecName& c : kCodecNames)
    if (c.type == type) return c.name;
  return "<unknown>";
}

char* FpgaBundle::AllCodecNames(char* buffer, unsigned size, unsigned decoders, unsigned encoders,
                                unsigned verbosity) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = '\0';
  struct Group {
    unsigned mask;
    const char* label;
  } groups[] = {{decoders, "decoders: "}, {encoders, "encoders: "}};
  for (Group& g : groups) {
    // At verbosity 0 the codec of value 0 is left out: mask 0x5 becomes 0x4 and lists only type 2.
    if (verbosity == 0) g.mask &= ~1u;
    bool first = true;
    // The bit number is the codec type. The group's label goes before its first name, so an empty
    // mask prints nothing.
    for (unsigned bit = 0; bit < 32; ++bit) {
      if (!(g.mask & (1u << bit))) continue;
      appendf(buffer, size, "%s%s", first ? g.label : ", ",
              GetCodecTypeName(static_cast<CodecTypes>(bit)));
      first = false;
    }
  }
  return buffer;
}

void FpgaBundle::PrintCatalog(MessageSink::If& sink, unsigned verbosity) {
  if (m_revision == 0) {
    sink.errorMsg("bundle was invalid\n");
    return;
  }
  if (verbosity == 0) {
    // The summary stays empty when the bundle has no BranchInfo entry; only the first one is used.
    char summary[80] = "", codecs[80];
    for (const TableEntry* e : m_entries) {
      if (const BranchInfo* b = dynamic_cast<const BranchInfo*>(e)) {
        b->FormatSummaryInfo(summary, sizeof summary);
        break;
      }
    }
    AllCodecNames(codecs, sizeof codecs, m_decoders, m_encoders, 0);
    sink.infoMsg("%s %s, contains %s\n", m_name.c_str(), summary, codecs);
    return;
  }
  // The revision holds two 16-bit halves: 0x00020005 prints as 2.5.
  sink.infoMsg("bundle \"%s\", revision number: %d.%d\n", m_name.c_str(), m_revision >> 16,
               m_revision & 0xFFFF);
  for (const TableEntry* e : m_entries) e->PrintContents(m_stream.get(), sink, verbosity);
}
