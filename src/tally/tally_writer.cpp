#include "tally/tally_writer.h"

#include <algorithm>

#include "tally/tally_format.h"

namespace geotally {
namespace {

// A missing instant still takes 12 bytes, so the header fields after it do not shift; the flag
// bits tell it from a real one.
void putInstant(std::string& out, std::optional<Instant> instant) {
  const Instant value = instant.value_or(Instant{});
  putFixed(out, static_cast<std::uint64_t>(value.seconds), 8);
  putFixed(out, static_cast<std::uint32_t>(value.nanoseconds), 4);
}

// The runs in increasing order of their identities, each once, whatever
// order they come in.
void putRuns(std::string& out, const std::vector<LoggedRun>& runs) {
  std::vector<const LoggedRun*> sorted;
  for (const LoggedRun& run : runs) sorted.push_back(&run);
  std::sort(sorted.begin(), sorted.end(),
            [](const LoggedRun* a, const LoggedRun* b) { return a->id < b->id; });
  sorted.erase(std::unique(sorted.begin(), sorted.end(),
                           [](const LoggedRun* a, const LoggedRun* b) { return a->id == b->id; }),
               sorted.end());
  putFixed(out, sorted.size(), 4);
  for (const LoggedRun* run : sorted) {
    out.append(reinterpret_cast<const char*>(run->id.data()), run->id.size());
    putInstant(out, run->start);
    out.push_back(static_cast<char>(run->end ? tallyFormat::kRunHasEnd : 0));
    putInstant(out, run->end);
    // A host name is short; one byte holds its length.
    const std::string_view host = std::string_view(run->host).substr(0, 255);
    out.push_back(static_cast<char>(host.size()));
    out.append(host);
  }
}

void putRanges(std::string& out, const std::vector<AddressRanges::Range>& ranges,
               std::size_t width) {
  for (const AddressRanges::Range& range : ranges) {
    for (const Uint128 value : {range.first, range.last}) {
      putFixed(out, static_cast<std::uint64_t>(value), std::min<std::size_t>(width, 8));
      if (width == 16) putFixed(out, static_cast<std::uint64_t>(value >> 64), 8);
    }
  }
}

void putSettings(std::string& out, const TallySettings& settings) {
  out.push_back(static_cast<char>(
      settings.crawlers == CrawlerSetting::leftOut ? tallyFormat::kCrawlersLeftOut : 0));
  out.push_back(static_cast<char>(settings.ipv6Prefix));
  const auto& v4 = settings.excluded.of(AddressFamily::ipv4);
  const auto& v6 = settings.excluded.of(AddressFamily::ipv6);
  putFixed(out, v4.size(), 4);
  putFixed(out, v6.size(), 4);
  putRanges(out, v4, 4);
  putRanges(out, v6, 16);
}

std::size_t sharedPrefix(std::string_view a, std::string_view b) {
  const auto [at, unused] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<std::size_t>(at - a.begin());
}

// The varints of an encoded run are ours: read without the checks that a
// tally's need.
Uint128 takeVarint(std::string_view bytes, std::size_t& at) {
  Uint128 value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= Uint128{byte & 0x7fu} << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

void skipVarint(std::string_view bytes, std::size_t& at) {
  while ((static_cast<unsigned char>(bytes[at]) & 0x80) != 0) ++at;
  ++at;
}

}  // namespace

TallyWriter::TallyWriter(const TallyRun& run) {
  namespace format = tallyFormat;
  out_.append(format::kMagic);
  putFixed(out_, format::kVersion, 4);
  std::uint8_t flags = 0;
  if (run.end) flags |= format::kHasEnd;
  if (run.firstCounted) flags |= format::kHasFirstCounted;
  if (run.lastCounted) flags |= format::kHasLastCounted;
  out_.push_back(static_cast<char>(flags));
  putInstant(out_, run.start);
  putInstant(out_, run.end);
  putFixed(out_, run.linesRead, 8);
  putFixed(out_, run.counted, 8);
  putInstant(out_, run.firstCounted);
  putInstant(out_, run.lastCounted);
  // A version text is short; one byte holds its length.
  const std::string_view version = std::string_view(run.version).substr(0, 255);
  out_.push_back(static_cast<char>(version.size()));
  out_.append(version);
  putRuns(out_, run.runs);
  putSettings(out_, run.settings);
  putFixed(out_, crc32c(out_), 4);
}

void TallyWriter::add(const TallyEntry& entry) {
  // The size is tested before an entry goes in, so a payload may pass the target by part of its
  // last entry, but no entry is split.
  if (blockEntries_ > 0 &&
      (entry.section != section_ || payload_.size() >= tallyFormat::kBlockTarget)) {
    closeBlock();
  }
  const bool first = blockEntries_ == 0;
  section_ = entry.section;
  if (entry.section == TallySection::text) {
    // The first text of a block is written whole, so that the block names
    // its first key.
    const std::size_t shared = first ? 0 : sharedPrefix(lastText_, entry.text);
    // After "example", the text "exams" is written as 4, 1 and "s".
    putVarint(payload_, shared);
    putVarint(payload_, entry.text.size() - shared);
    payload_.append(entry.text.substr(shared));
    lastText_.assign(entry.text);
  } else {
    // The strictly increasing order keeps this difference above zero; the first number stands
    // whole, so a block decodes without the one before.
    putVarint(payload_, first ? entry.number : entry.number - lastNumber_);
    lastNumber_ = entry.number;
  }
  putVarint(payload_, entry.requests);
  putVarint(payload_, entry.bytes);
  ++blockEntries_;
  ++entries_;
}

void TallyWriter::addRun(const EncodedRun& run) {
  const std::string_view bytes = run.bytes;
  const std::vector<EncodedRun::Mark>& marks = run.marks;
  std::size_t at = 0;
  Uint128 number = 0;
  std::size_t mark = 0;  // the first mark not passed
  for (std::uint64_t taken = 0; taken < run.entries;) {
    if (blockEntries_ > 0 &&
        (run.section != section_ || payload_.size() >= tallyFormat::kBlockTarget)) {
      closeBlock();
    }
    section_ = run.section;
    // The first entry of a block, or of the run, takes a key of its own:
    // whole, or the difference to the entry before it in the block.
    const Uint128 key = takeVarint(bytes, at);
    number = taken == 0 ? key : number + key;
    putVarint(payload_, blockEntries_ == 0 ? number : number - lastNumber_);
    const std::uint64_t first = taken++;
    // From its counts on, the bytes stay as they are up to the end of the
    // block, before the first entry that would start at or past the
    // target: the one that starts at limit or after it.
    const std::size_t before = payload_.size();
    const std::size_t stretch = at;
    skipVarint(bytes, at);
    skipVarint(bytes, at);
    const std::size_t limit =
        stretch + (before < tallyFormat::kBlockTarget ? tallyFormat::kBlockTarget - before : 0);
    // Straight to the last mark before it, then an entry at a time.
    while (mark < marks.size() && marks[mark].offset < at) ++mark;
    std::size_t past = mark;
    while (past < marks.size() && marks[past].offset < limit) ++past;
    if (past > mark) {
      at = marks[past - 1].offset;
      number = marks[past - 1].number;
      taken = past * EncodedRun::kMarkStride + 1;
      mark = past;
      for (int varint = 0; varint < 3; ++varint) skipVarint(bytes, at);
    }
    while (taken < run.entries && at < limit) {
      number += takeVarint(bytes, at);
      skipVarint(bytes, at);
      skipVarint(bytes, at);
      ++taken;
    }
    blockEntries_ += static_cast<std::uint32_t>(taken - first);
    payload_.append(bytes.substr(stretch, at - stretch));
    lastNumber_ = number;
  }
  entries_ += run.entries;
}

EncodedBlocks TallyWriter::takeBlocks(OpenBlock open) {
  if (open == OpenBlock::close && blockEntries_ > 0) closeBlock();
  EncodedBlocks taken{std::move(out_), entries_ - blockEntries_, blocks_};
  out_.clear();
  entries_ = blockEntries_;
  blocks_ = 0;
  return taken;
}

void TallyWriter::addBlocks(const EncodedBlocks& blocks) {
  if (blockEntries_ > 0) closeBlock();
  out_.append(blocks.bytes);
  entries_ += blocks.entries;
  blocks_ += blocks.blocks;
}

void TallyWriter::closeBlock() {
  // Taken afresh for each block, as the caller may have emptied out_ since the last one.
  const std::size_t start = out_.size();
  out_.push_back(static_cast<char>(tallyFormat::kEntriesBlock));
  out_.push_back(static_cast<char>(section_));
  putFixed(out_, blockEntries_, 4);
  putFixed(out_, payload_.size(), 4);
  out_.append(payload_);
  putFixed(out_, crc32c(std::string_view(out_).substr(start)), 4);
  payload_.clear();
  blockEntries_ = 0;
  ++blocks_;
}

void TallyWriter::finish() {
  if (blockEntries_ > 0) closeBlock();
  const std::size_t start = out_.size();
  out_.push_back(static_cast<char>(tallyFormat::kEndRecord));
  putFixed(out_, entries_, 8);
  putFixed(out_, blocks_, 8);
  putFixed(out_, crc32c(std::string_view(out_).substr(start)), 4);
}

Result<std::string> encodeTally(const TallyRun& run, EntrySource& entries) {
  TallyWriter writer(run);
  TallyEntry entry;
  while (true) {
    Result<bool> more = entries.next(entry);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    writer.add(entry);
  }
  writer.finish();
  return std::move(writer.pending());
}

}  // namespace geotally
