// Compressed-audio detection: the burst preamble search, the AC-3 and Dolby E
// payload parsers and the "AudioParser" error subsystem.
#include "audio/audioparse.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaagent.h"

namespace AudioParse {

namespace {

// Finds a compressed-audio burst in raw sample words and reads enough of its header to give type,
// sample rate and program layout. The sniffer pulls words from its feeder until two successive
// ones match as preamble, switches the feeder to the burst's word size, skips two words and hands
// the next to each parser in turn. A parser that accepts that word as its sync reads on from the
// same feeder, so the order of reads is the format itself. Failures travel in the caller's
// OpResult, which is tested after each read because a word comes back even on error.
char const* const kFile = "audioparse";

// The position in the table is the error code, so a new code needs its text at the same index as
// in the Code enum. Code 0 and codes past the end give null, which getErrorName turns into the
// generic name.
char const* codeToText(int code) {
  static char const* const texts[] = {
      nullptr,
      "Internal error",
      "Unknown error",
      "Invalid bit depth",
      "Buffer overflow",
      "Invalid parser state",
      "Invalid program config",
      "Parse bytes not clean",
  };
  return code > 0 && code < static_cast<int>(sizeof texts / sizeof texts[0]) ? texts[code] : nullptr;
}

// The line is a parameter because __LINE__ in here would give this helper's line instead of the
// place that failed.
OpResult parserError(int code, char const* function, unsigned line, char const* text) {
  return OpResult(OpResult::ErrorType, code, audioParserOpSubsystem, OpCodeLocation(kFile, function, line), text);
}

// The first two preamble words of a burst and the data mode each names
// (0 for none).
unsigned classifyPa(unsigned word, unsigned sampleBytes) {
  // A 16-bit burst in 3-byte samples sits in the upper 16 bits with a zero low byte, hence
  // 0xF87200 beside the plain 0xF872 of 2-byte samples. The wider preambles fill 20 or 24 bits and
  // have one form each.
  if ((sampleBytes == 3 && word == 0xF87200) || (sampleBytes == 2 && word == 0xF872)) return 16;
  if (word == 0x6F8720) return 20;
  if (word == 0x96F872) return 24;
  return 0;
}

// Second half of the preamble test, with the same alignment rule. detectCompressedAudio accepts
// the pair only when both functions return the same mode, so a change to one set of patterns needs
// its counterpart in the other.
unsigned classifyPb(unsigned word, unsigned sampleBytes) {
  if ((sampleBytes == 3 && word == 0x4E1F00) || (sampleBytes == 2 && word == 0x4E1F)) return 16;
  if (word == 0x54E1F0) return 20;
  if (word == 0xA54E1F) return 24;
  return 0;
}

// AC-3 audio coding mode to program sequence; acmod 7 is 5.1 with lfeon.
AudioProgramSequence const kAcmodSequence[8] = {Seq1p1, Seq1, Seq2, Seq3, Seq2_1, Seq4, Seq2_2, Seq3_2};

// The highest bitstream id of the AC-3 frame syntax (8, and the low-rate
// forms 9 and 10).
unsigned const kMaxAc3Bsid = 10;

}  // namespace

AudioParserOpSubsystem::AudioParserOpSubsystem() : decl_("AudioParser", codeToText) {}

char const* AudioParserOpSubsystem::getErrorName(int code) {
  char const* text = codeToText(code);
  return text ? text : OpSubsystemDecl::getUnknownErrorName(code);
}

AudioParserOpSubsystem audioParserOpSubsystem;

DebuggerOn disableAudioParseOnRecord("disableAudioParseOnRecord", 0, DebuggerTypes::Init());
DebuggerOn dolbyEOverride("dolbyEOverride", 0, DebuggerTypes::Init());
DebuggerOn ac3Override("ac3Override", 0, DebuggerTypes::Init());
DebuggerOn recordSimSyncwordLoc("recordSimSyncwordLoc", 0, DebuggerTypes::Init());

// ---------------------------------------------------------------------------
// AC-3

void AC3Parser::init(unsigned word) { valid = word == 0x0B77; }

// Expects init() to have accepted the sync word and the feeder to stand just behind it. The fields
// are stored as they are read, but complete is set only at the very end, so the sniffer takes
// nothing from a parse that stopped halfway.
void AC3Parser::parse(Feeder* feeder, OpResult& result) {
  if (!valid || !feeder) {
    result = parserError(AudioParserOpSubsystem::invalidParserState, "AC3Parser::parse", __LINE__,
                         "isValid() = false");
    return;
  }
  // The checksum is not verified; it is read only to move the feeder on to the word with the rate
  // and bsid.
  unsigned crc1 = feeder->nextWord(result);
  if (!result) return;
  debug0("Parse: 0x%04X => CRC (skip)\n", crc1);

  unsigned word = feeder->nextWord(result);
  if (!result) return;
  // bsid sits in bits 7 to 3 of this word in AC-3 and in E-AC-3 alike.
  // Above 10 the stream is E-AC-3 (bsid 16) or later: another frame syntax,
  // whose sample rate and channel configuration are not where AC-3 keeps
  // them.
  unsigned bsid = (word >> 3) & 0x1F;
  // E-AC-3 starts with the same 0x0B77 sync word, so init() accepts it too and this test is what
  // turns it away. For example, 0x1C40 gives bsid 8 and passes, with fscod 0 for 48000 Hz.
  if (bsid > kMaxAc3Bsid) {
    FormatStr text("AC-3 bsid is %d (E-AC-3 or later, not AC-3)", bsid);
    result = parserError(AudioParserOpSubsystem::invalidParserState, "AC3Parser::parse", __LINE__, text.get());
    return;
  }
  unsigned fscod = (word >> 14) & 3;
  static unsigned const kRates[3] = {48000, 44100, 32000};
  // Must come before the table lookup: kRates has three entries and fscod 3 would index past them.
  if (fscod == 3) {
    FormatStr text("AC-3 sample rate is %d (reserved)", fscod);
    result = parserError(AudioParserOpSubsystem::invalidParserState, "AC3Parser::parse", __LINE__, text.get());
    return;
  }
  sampleRate = kRates[fscod];
  debug0("Parse: 0x%04X => sampling rate = %d (%d), frame size (skip), bsid (skip), bsmod (skip)\n", word, fscod,
         sampleRate);

  word = feeder->nextWord(result);
  if (!result) return;
  debug0("Parse: 0x%04X => channel config word\n", word);
  // acmod is the top three bits of a 16-bit word. The optional 2-bit fields behind it depend on
  // its value, so it has to be known before lfeon can be located.
  acmod = static_cast<uint8_t>((word >> 13) & 7);
  debug0("Parse: 0x%01X => acmod\n", acmod);
  // The variable holds the wanted value plus 1, so that 0 can mean no override. 16 gives 15: acmod
  // 7 from the low three bits, and bit 3 switches lfeon on further down, which makes 5.1.
  unsigned override = ac3Override.get();
  if (override) {
    acmod = static_cast<uint8_t>((override - 1) & 7);
    debug0("Acmod overridden to 0x%01X\n", acmod);
  }
  // The center mix level exists only with a center channel beside other front channels: acmod 3, 5
  // and 7. Each skipped field shifts the word left by 2, so that lfeon ends up at bit 12 whatever
  // came before it.
  if ((acmod & 1) && acmod != 1) {
    debug0("Parse: Skipping cmixlev (2-bit)\n");
    word <<= 2;
  }
  if (acmod & 4) {
    debug0("Parse: Skipping surmixlev (2-bit)\n");
    word <<= 2;
  }
  if (acmod == 2) {
    debug0("Parse: Skipping dsurmod (2-bit)\n");
    word <<= 2;
  }
  // With acmod 7 two fields were skipped, so lfeon was bit 8 of the word read: 0xE100 shifted left
  // by 4 is 0xE1000, whose bit 12 is 1. The bits pushed above bit 15 do no harm, as the mask keeps
  // one bit.
  lfeon = static_cast<uint8_t>((word >> 12) & 1);
  if (lfeon) debug0("Parse: lfeon = true\n");
  if (override) {
    if ((override - 1) & 8) lfeon = 1;
    debug0("lfeon overridden to %s\n", lfeon ? "true" : "false");
  }
  // lfeon changes the outcome only together with acmod 7; for the other modes the table alone
  // decides.
  config = AudioProgramConfig(acmod == 7 && lfeon ? Seq5_1 : kAcmodSequence[acmod]);
  complete = true;
}

// ---------------------------------------------------------------------------
// Dolby E

void DolbyEParser::init(unsigned word) {
  // One sync value for each word size of 16, 20 and 24 bits. The lowest bit tells whether a key
  // word follows, so the E and F forms differ only in keyPresent.
  switch (word) {
    case 0x078E: case 0x0788E: case 0x07888E:
      valid = true;
      keyPresent = false;
      break;
    case 0x078F: case 0x0788F: case 0x07888F:
      valid = true;
      keyPresent = true;
      break;
    default:
      valid = false;
  }
}

// Needs a prior init() that accepted the sync word, since keyPresent decides whether one more word
// is read before the program configuration.
void DolbyEParser::parse(Feeder* feeder, OpResult& result) {
  if (!valid || !feeder) {
    result = parserError(AudioParserOpSubsystem::invalidParserState, "DolbyEParser::parse", __LINE__,
                         "isValid() = false");
    return;
  }
  // Stays 0 when no key is sent, so the XORs below leave the words unchanged and both cases share
  // one path.
  unsigned key = 0;
  if (keyPresent) {
    key = feeder->nextWord(result);
    if (!result) return;
    debug0("Parse: 0x%06X => metadata key (skipped)\n", key);
  }
  unsigned w1 = feeder->nextWord(result) ^ key;
  if (!result) return;
  // The 6-bit program configuration follows 14 other bits, so its place depends on the word size:
  // across two words at 16 bits, the low end of the word at 20, and bits 9 to 4 at 24.
  switch (feeder->getWordSize()) {
    case 16: {
      unsigned w2 = feeder->nextWord(result) ^ key;
      if (!result) return;
      // The low two bits of the first word are the upper part, the top four of the second the
      // lower. With w1 = 0x0001 and w2 = 0x2000 the key is 0x10 | 0x2 = 18, which becomes sequence
      // 19, "4".
      progConfigKey = ((w1 & 0x3) << 4) | (w2 >> 12);
      debug0("Parse: 0x%04X%04X => program config word (x2) (using 0x%02X)\n", w1, w2, progConfigKey);
      break;
    }
    case 20:
      progConfigKey = w1 & 0x3F;
      debug0("Parse: 0x%06X => program config word (using 0x%02X)\n", w1, progConfigKey);
      break;
    case 24:
      progConfigKey = (w1 >> 4) & 0x3F;
      debug0("Parse: 0x%06X => program config word (using 0x%02X)\n", w1, progConfigKey);
      break;
    default:
      // 63 lies above the accepted range, so an unknown word size ends in the error below unless
      // dolbyEOverride supplies a key.
      progConfigKey = 63;
      debug0("Parse: 0x%06X => program config word (using 0x%02X)\n", w1, progConfigKey);
  }
  if (unsigned override = dolbyEOverride.get()) {
    progConfigKey = override - 1;
    debug0("Program Config Word overridden to 0x%02X\n", progConfigKey);
  }
  // Checked after the override, so a forced value is held to the same limit. Keys 0 to 23 map to
  // sequences 1 to 24, and the cast below relies on that.
  if (progConfigKey > 23) {
    FormatStr text("progConfigKey = %d", progConfigKey);
    result = parserError(AudioParserOpSubsystem::invalidProgramConfig, "DolbyEParser::parse", __LINE__, text.get());
    return;
  }
  config = AudioProgramConfig(static_cast<AudioProgramSequence>(progConfigKey + 1));
  complete = true;
}

// ---------------------------------------------------------------------------
// The sniffer

CompressedAudioSniffer::CompressedAudioSniffer(unsigned char bytes, MediaEndian order)
    : feeder(new Feeder(bytes, order)), sampleBytes(bytes) {
  initDebugLevel();
}

// Raises the shared level to this sniffer's without ever lowering it. A failed exchange reloads
// now, so the loop also ends when another thread has meanwhile stored an equal or higher level.
void CompressedAudioSniffer::initDebugLevel() {
  int level = compressedAudioDebug.on(DbgList1) ? 2 : compressedAudioDebug.on(DbgList0) ? 1 : 0;
  int now = debugLevel.load();
  while (now < level && !debugLevel.compare_exchange_weak(now, level)) {
  }
  // Fixed at construction: a sniffer keeps its mode for life, although the simulated byte
  // threshold is read from the variable each time.
  if (recordSimSyncwordLoc.get()) simulate = true;
}

unsigned CompressedAudioSniffer::getMaxBytesNecessary() const {
  // Gives 8024 bytes for 2-byte samples and 12036 for 3-byte ones.
  return simulate ? recordSimSyncwordLoc.get() : sampleBytes * 4012u;
}

bool CompressedAudioSniffer::afterAdd(bool added) {
  if (!added) return false;
  // full is the promise that enough data was seen; detectCompressedAudio needs it before it
  // answers CompressedNone.
  if (feeder->getBufferSize() >= getMaxBytesNecessary()) full = true;
  return true;
}

// Once full, the buffer is ignored and the call still reports success, so a caller may go on
// feeding without treating it as an error.
bool CompressedAudioSniffer::addBuf(MediaIoBuf const& buf) { return full || afterAdd(feeder->addBuf(buf)); }

bool CompressedAudioSniffer::addBuf(vendrix_OBUF* buf) { return full || afterAdd(feeder->addBuf(buf)); }

// Clears full along with the bytes, or later buffers would be ignored. The last detected type,
// rate and configuration stay.
void CompressedAudioSniffer::emptyBuffer() {
  feeder->emptyBuffer();
  full = false;
}

// Stands in for the search without looking at the data: the amount buffered alone decides. Unlike
// the real search it answers CompressedNone at once when there is too little, full or not.
bool CompressedAudioSniffer::simulateDetection() {
  if (recordSimSyncwordLoc.get() <= feeder->getBufferSize()) {
    channelCount = 6;
    type = CompressedDolbyE;
    config = AudioProgramConfig(Seq5_1);
    sampleRate = 48000;
    debug0("Found compressed audio: Dolby-E, 48000 Hz, 5.1\n");
    return true;
  }
  debug0("Did not find compressed audio.\n");
  type = CompressedNone;
  return false;
}

void CompressedAudioSniffer::showResult() const {
  debugMsg("Compressed Audio (%s)\n", getCompressedAudioTypeAsString());
  debugMsg("  Channel count:  %d\n", channelCount);
  debugMsg("  Sample rate:    %d hz\n", sampleRate);
  // A single program has room for its channel names; with several, each gets a line with its
  // format name instead.
  if (config.getProgramCount() == 1) {
    AutoPtr<char> channels = config.getAudioProgram(0).getChannelSequenceAsString();
    debugMsg("  Channel config: %s (%s)\n", config.getSequenceName(), channels.get());
    return;
  }
  debugMsg("  Channel config: %s\n", config.getSequenceName());
  for (unsigned i = 0; i < config.getProgramCount(); ++i)
    debugMsg("    %d: %s\n", i + 1, config.getAudioProgram(i).getAudioFormatAsString());
}

// Returns true only after a parser completed, and the result fields are filled only then. A false
// return leaves type as it was unless the sniffer is full, so the caller can add data and ask
// again.
bool CompressedAudioSniffer::detectCompressedAudio(OpResult& result) {
  if (simulate) return simulateDetection();

  DolbyEParser dolbyE;
  AC3Parser ac3;
  CompressedAudioParser* const parsers[] = {&dolbyE, &ac3};

  // Every pass reads at least one word, so the loop ends when the bytes do.
  for (;;) {
    unsigned word = feeder->nextWord(result);
    if (!result) break;
    if (word == 0) continue;
    unsigned mode = classifyPa(word, sampleBytes);
    if (!mode) continue;
    debug0("Parse: 0x%04X => AES3 %d-bit mode.\n", word, mode);

    unsigned pb = feeder->nextWord(result);
    if (!result) break;
    unsigned pbMode = classifyPb(pb, sampleBytes);
    debug0("Parse: 0x%04X => ", pb);
    if (pbMode == mode) {
      debug0("AES3 %d-bit mode.\n", pbMode);
    } else {
      if (pbMode)
        debug0("Mismatch between two AES3 syncwords (%d-bit vs. %d-bit)\n", mode, pbMode);
      else
        debug0("No AES3 syncword match.\n");
      continue;
    }

    // From here on words must come in the burst's own size, because the parsers compare against
    // sync values of that width: 0x078E, not 0x078E00, for a 16-bit burst in 3-byte samples.
    feeder->setWordSize(static_cast<unsigned char>(mode));
    unsigned pc = feeder->nextWord(result);
    if (!result) break;
    debug0("Parse: 0x%04X => burst_info (skip)\n", pc);
    unsigned pd = feeder->nextWord(result);
    if (!result) break;
    debug0("Parse: 0x%04X => length_code (skip)\n", pd);
    unsigned first = feeder->nextWord(result);
    if (!result) break;

    // Both parsers are offered the same word, since init() only looks at the value and reads
    // nothing. Once one has accepted it, parse() moves the feeder, so the other is not tried after
    // a failure.
    for (CompressedAudioParser* parser : parsers) {
      parser->init(first);
      if (!parser->isValid()) continue;
      debug0("%s syncword.\n", parser->getAudioTypeAsString());
      parser->parse(feeder.get(), result);
      if (!result || !parser->isComplete()) break;
      channelCount = parser->getChannelCount();
      type = parser->getAudioType();
      config = parser->getProgramConfig();
      sampleRate = parser->getSampleRate();
      if (compressedAudioDebug.on(DbgShowChannelConfig)) showResult();
      return true;
    }
    // Not understood: back to words of the sample size. A failed parse ends
    // the search here, so that its error is the one kept.
    feeder->resetWordSize();
    if (!result) break;
  }

  // Running out of bytes also arrives as an error and is the ordinary end of a search without a
  // find, so it is dropped unless diagnostics were asked for.
  if (!compressedAudioDebug.on(DbgError)) result.discard();
  // Short of full, the missing burst may still lie in data to come, so the type is not settled
  // yet.
  if (full) type = CompressedNone;
  return false;
}

}  // namespace AudioParse
