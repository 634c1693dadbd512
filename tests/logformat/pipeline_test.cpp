#include "logformat/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "logformat/line_format.h"
#include "testing/memory_stream.h"

namespace geotally {
namespace {

using testing::MemoryStream;

// Collects one field of every record that its parts are given, a part per
// parse worker, and reports the count as its single result once every part
// has finished.
class CollectingReducer : public RecordReducer {
 public:
  class Part : public WorkerReducer {
   public:
    explicit Part(CollectingReducer& owner) : owner_(owner) {}
    void fold(std::span<const LogRecord> records) override {
      EXPECT_EQ(finishes, 0) << "fold after finish";
      for (const LogRecord& record : records) values.emplace_back(*record.GetField(owner_.field_));
      if (batches++ == 0 && owner_.holdFirstBatches) {
        owner_.holding.count_down();
        owner_.released.wait();
      }
      std::this_thread::sleep_for(owner_.pause);
    }
    void finish() override { ++finishes; }

    std::vector<std::string> values;
    int finishes = 0;

   private:
    CollectingReducer& owner_;
    std::size_t batches = 0;
  };

  // partsToHold: how many parts keep their first batch until released.
  explicit CollectingReducer(std::string field, std::ptrdiff_t partsToHold = 0)
      : holdFirstBatches(partsToHold > 0), holding(partsToHold), field_(std::move(field)) {}

  std::unique_ptr<WorkerReducer> makeWorkerReducer() override {
    auto part = std::make_unique<Part>(*this);
    parts.push_back(part.get());
    return part;
  }

  void Reduce(WorkersDone& workersDone, ResultQueue& output) override {
    EXPECT_TRUE(workersDone.waitUntilClosed());
    for (const Part* part : parts) {
      EXPECT_EQ(part->finishes, 1) << "every part is finished once, before Reduce goes on";
      values.insert(values.end(), part->values.begin(), part->values.end());
    }
    LogRecord result;
    result.SetUnsignedField("count", values.size());
    output.put(std::move(result));
    output.close();
  }

  std::vector<Part*> parts;            // owned by the pipeline, in the order made
  std::vector<std::string> values;     // every part's, once Reduce has run
  std::chrono::milliseconds pause{0};  // what each part takes per batch
  const bool holdFirstBatches;
  std::latch holding;
  std::latch released{1};

 private:
  std::string field_;
};

struct RunOutcome {
  std::vector<std::string> values;  // in each part's order, a part after another
  std::vector<std::int64_t> resultCounts;
  Status status;
  std::size_t parts = 0;
  std::uint64_t linesRead = 0;
};

RunOutcome runPipeline(ByteStream& stream, const LineFormat& format, const std::string& field,
                       PipelineLimits limits = {}) {
  CollectingReducer reducer(field);
  std::unique_ptr<ParsePipeline> pipeline = RunParsePipeline(stream, format, reducer, limits);
  RunOutcome outcome;
  while (std::optional<LogRecord> result = pipeline->results().take()) {
    outcome.resultCounts.push_back(*result->GetIntField("count"));
  }
  outcome.status = pipeline->finish();
  outcome.linesRead = pipeline->linesRead();
  outcome.values = reducer.values;
  outcome.parts = reducer.parts.size();
  return outcome;
}

// A template whose one field takes the whole line, as long as the line holds
// no blank: what reaches the field is exactly what the splitter cut.
LineFormat wholeLineFormat() { return *CompileLineFormat("$line"); }

std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

TEST(PipelineLineSplitting, EndsOfLines) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"empty stream", "", {}},
      {"final line end adds no line", "a\nb\n", {"a", "b"}},
      {"final line without end", "a\nb", {"a", "b"}},
      {"crlf removed", "a\r\nb\r\n", {"a", "b"}},
      {"lone cr kept", "a\rb\n", {"a\rb"}},
      {"cr at the very end kept", "a\nb\r", {"a", "b\r"}},
      {"only the cr before the lf goes", "a\r\r\n", {"a\r"}},
      {"empty lines delivered", "\n\n\r\n", {"", "", ""}},
  };
  const LineFormat format = wholeLineFormat();
  for (const Case& c : cases) {
    for (std::size_t chunk : {1, 2, 4096}) {
      MemoryStream stream(c.input, chunk);
      RunOutcome outcome = runPipeline(stream, format, "line", {.workers = 2, .blockBytes = 4});
      EXPECT_EQ(sorted(outcome.values), sorted(c.lines)) << c.name << ", chunk " << chunk;
      EXPECT_TRUE(outcome.status.has_value()) << c.name;
    }
  }
}

// Lines of every length around the block size and its double, read in chunks
// that cut them anywhere, with "\r\n" pairs falling across blocks.
TEST(PipelineLineSplitting, LinesAcrossBlockBoundaries) {
  const LineFormat format = wholeLineFormat();
  std::vector<std::string> expected;
  std::string input;
  for (std::size_t length : {0, 1, 4094, 4095, 4096, 4097, 8191, 8192, 8193, 10000}) {
    for (const char* end : {"\n", "\r\n"}) {
      std::string line(length, static_cast<char>('a' + expected.size() % 26));
      input += line + end;
      expected.push_back(line);
    }
  }
  const std::string finalLine(8192, 'z');
  input += finalLine;
  expected.push_back(finalLine);

  for (std::size_t chunk : {1000, 4096, 4097, 1 << 20}) {
    MemoryStream stream(input, chunk);
    RunOutcome outcome = runPipeline(stream, format, "line", {.workers = 3, .blockBytes = 4096});
    EXPECT_EQ(sorted(outcome.values), sorted(expected)) << "chunk " << chunk;
  }
}

// A stream of sources, one after another as log files are, that lends
// their bytes in pieces of at most pieceBytes where a source lends, and
// is read where it does not. A cut of the first source acts as a file cut
// under the mapping it is lent from: its bytes past the cut read as zeros,
// its region says so, and reading them again gives only those before it.
class LendingStream : public ByteStream {
 public:
  struct Source {
    std::string text;
    bool lends = true;
  };

  LendingStream(const std::vector<Source>& sources, std::size_t pieceBytes)
      : pieceBytes_(pieceBytes) {
    for (const Source& source : sources) held_.push_back(std::make_unique<Held>(source));
  }

  // Cuts the first source at `at`, now or once the block that `at` lies in
  // has been lent and taken (so under the parse of that block).
  enum class CutWhen { beforeLending, afterLending };
  void cutFirstAt(std::size_t at, CutWhen when, bool rereadsFail) {
    Held& first = *held_.front();
    first.region->rereadsFail = rereadsFail;
    first.cutPending = at;
    if (when == CutWhen::beforeLending) first.cut();
  }

  ReadResult Read(std::span<char> buffer) override {
    for (; current_ < held_.size(); ++current_) {
      Held& source = *held_[current_];
      const std::size_t count = std::min({buffer.size(), pieceBytes_, source.end() - source.at});
      if (count == 0) continue;
      std::memcpy(buffer.data(), source.text.data() + source.at, count);
      source.at += count;
      return {count, ReadStatus::ok, std::nullopt};
    }
    return {0, ReadStatus::end, std::nullopt};
  }

  LentBytes lend(std::size_t maxBytes) override {
    for (; current_ < held_.size(); ++current_) {
      Held& source = *held_[current_];
      if (!source.lends) return {};
      const std::size_t count = std::min({maxBytes, pieceBytes_, source.lent.size() - source.at});
      if (count != 0)
        return {std::span<char>(source.lent).subspan(source.at, count), source.region, false};
    }
    return {};
  }
  void takeLent(std::size_t count) override {
    Held& source = *held_[current_];
    source.at += count;
    if (source.cutPending && source.at > *source.cutPending) source.cut();
  }

 private:
  struct Region : LentRegion {
    Region(const std::string& text, const std::vector<char>& lent) : text(text), lent(lent) {}
    std::size_t offsetOf(std::span<const char> bytes) const {
      return static_cast<std::size_t>(bytes.data() - lent.data());
    }
    bool intact(std::span<const char> bytes) const override {
      return offsetOf(bytes) + bytes.size() <= cutAt;
    }
    ReadResult reread(std::span<const char> bytes, std::span<char> into) const override {
      if (rereadsFail)
        return {0, ReadStatus::failed, Error("error reading log file: a.log: input/output error")};
      const std::size_t from = offsetOf(bytes);
      const std::size_t cut = cutAt;
      const std::size_t count = from >= cut ? 0 : std::min(bytes.size(), cut - from);
      std::memcpy(into.data(), text.data() + from, count);
      return {count, count < bytes.size() ? ReadStatus::end : ReadStatus::ok, std::nullopt};
    }
    const std::string& text;
    const std::vector<char>& lent;
    // Cut by the reader while workers check blocks lent before.
    std::atomic<std::size_t> cutAt = ~std::size_t{0};
    bool rereadsFail = false;
  };
  struct Held {
    explicit Held(const Source& source)
        : text(source.text),
          lends(source.lends),
          lent(text.begin(), text.end()),
          region(std::make_shared<Region>(text, lent)) {}
    // Read, the cut source ends at the cut.
    std::size_t end() const { return std::min(text.size(), region->cutAt.load()); }
    void cut() {
      region->cutAt = *cutPending;
      std::fill(lent.begin() + static_cast<std::ptrdiff_t>(*cutPending), lent.end(), '\0');
      cutPending.reset();
    }
    std::optional<std::size_t> cutPending;
    std::string text;
    bool lends;
    std::vector<char> lent;  // what lending gives: the text, zeros past a cut
    std::shared_ptr<Region> region;
    std::size_t at = 0;
  };

  std::size_t pieceBytes_;
  std::vector<std::unique_ptr<Held>> held_;
  std::size_t current_ = 0;
};

// Lent in blocks where they lie, with the lines across sources, across
// pieces and longer than a block copied, the lines are those a stream that
// is only read gives, and so is a line too long.
TEST(PipelineLending, LentBlocksGiveTheLinesOfReadOnes) {
  const LineFormat format = wholeLineFormat();
  std::string input;
  for (std::size_t length : {0, 1, 4095, 4096, 4097, 8193, 10000, 3, 5}) {
    for (const char* end : {"\n", "\r\n"})
      input += std::string(length, static_cast<char>('a' + input.size() % 26)) + end;
  }
  input += std::string(700, 'z');  // no line end: the stream's last line
  // Cuts between sources: mid-line, between "\r" and "\n", at a line end.
  const std::size_t crlf = input.find("\r\n") + 1;
  const std::size_t midLine = 20000;
  const std::size_t lineEnd = input.find('\n', 30000) + 1;
  const auto sourcesOf = [&](bool middleLends) {
    return std::vector<LendingStream::Source>{{input.substr(0, crlf)},
                                              {input.substr(crlf, midLine - crlf), middleLends},
                                              {input.substr(midLine, lineEnd - midLine)},
                                              {input.substr(lineEnd)}};
  };
  for (std::size_t maxLine : {std::size_t{20000}, std::size_t{9000}}) {
    const PipelineLimits limits{.workers = 3, .blockBytes = 4096, .maxLineBytes = maxLine};
    MemoryStream read(input, 1000);
    const RunOutcome expected = runPipeline(read, format, "line", limits);
    for (bool middleLends : {true, false}) {
      for (std::size_t piece : {1, 4097, 1 << 20}) {
        LendingStream lending(sourcesOf(middleLends), piece);
        const RunOutcome outcome = runPipeline(lending, format, "line", limits);
        const std::string name = "max line " + std::to_string(maxLine) + ", piece " +
                                 std::to_string(piece) + (middleLends ? "" : ", one source read");
        EXPECT_EQ(sorted(outcome.values), sorted(expected.values)) << name;
        EXPECT_EQ(outcome.linesRead, expected.linesRead) << name;
        EXPECT_EQ(outcome.status.has_value(), expected.status.has_value()) << name;
        if (!expected.status) {
          EXPECT_EQ(outcome.status.error().message(), expected.status.error().message()) << name;
        }
      }
    }
  }
}

// A file cut under its lent bytes: the lines before the cut count once
// each, the zeros after it not at all. Cut before it is lent, the file
// ends at the cut, and the piece of a line there joins the next file, as a
// read gives it. Cut under the parse of a lent block, the block is read
// again and parsed anew, and the line the cut goes through is left out. A
// failure to read again ends the run with it.
TEST(PipelineLending, BytesCutUnderTheirUseAreReadAgain) {
  const LineFormat format = wholeLineFormat();
  std::string input;
  std::vector<std::string> lines;
  for (int id = 0; id < 2000; ++id) lines.push_back("line-" + std::to_string(id));
  for (const std::string& line : lines) input += line + "\n";
  const std::size_t cut = input.find("line-1234") + 3;
  const std::vector<std::string> before(lines.begin(), lines.begin() + 1234);
  using CutWhen = LendingStream::CutWhen;
  struct Case {
    CutWhen when;
    std::string joined;  // the line that joins the next file's
  };
  for (const Case& test :
       {Case{CutWhen::beforeLending, "linnext"}, Case{CutWhen::afterLending, "next"}}) {
    const PipelineLimits limits{.workers = 3, .blockBytes = 1024};
    const std::string name =
        test.when == CutWhen::beforeLending ? "cut before lending" : "cut after lending";
    LendingStream lending({{input}, {"next\n"}}, 1 << 20);
    lending.cutFirstAt(cut, test.when, /*rereadsFail=*/false);
    const RunOutcome outcome = runPipeline(lending, format, "line", limits);
    std::vector<std::string> expected = before;
    expected.push_back(test.joined);
    EXPECT_TRUE(outcome.status.has_value()) << name;
    EXPECT_EQ(sorted(outcome.values), sorted(expected)) << name;
    EXPECT_EQ(outcome.linesRead, expected.size()) << name;

    LendingStream failing({{input}, {"next\n"}}, 1 << 20);
    failing.cutFirstAt(cut, test.when, /*rereadsFail=*/true);
    const RunOutcome failed = runPipeline(failing, format, "line", limits);
    ASSERT_FALSE(failed.status.has_value()) << name;
    EXPECT_EQ(failed.status.error().message(), "error reading log file: a.log: input/output error")
        << name;
  }
}

std::string accessLine(int id) {
  return "192.0.2." + std::to_string(id % 250) + " - - [10/Oct/2000:13:55:36 -0700] \"GET /" +
         std::to_string(id) + " HTTP/1.0\" 200 " + std::to_string(id) + " \"-\" \"agent " +
         std::to_string(id) + "\"";
}

// count access lines, and their ids: the values of their body_bytes_sent.
// After every otherEvery-th one (0: none), a line of another shape.
struct AccessLines {
  std::string input;
  std::vector<std::string> ids;
};
AccessLines accessLines(int count, int otherEvery = 0) {
  AccessLines lines;
  for (int id = 0; id < count; ++id) {
    lines.input += accessLine(id) + "\n";
    lines.ids.push_back(std::to_string(id));
    if (otherEvery != 0 && id % otherEvery == 0) {
      lines.input += "a line of another shape " + std::to_string(id) + "\n";
    }
  }
  return lines;
}

// Each record reaches exactly one worker's part once, and the result
// arrives after every part is done (which Reduce checks).
TEST(Pipeline, EveryMatchingLineReachesTheReducerOnce) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  const AccessLines lines = accessLines(1000, 1);
  MemoryStream stream(lines.input, 3000);
  RunOutcome outcome =
      runPipeline(stream, format, "body_bytes_sent", {.workers = 4, .blockBytes = 1024});
  EXPECT_EQ(sorted(outcome.values), sorted(lines.ids));
  EXPECT_EQ(outcome.resultCounts, std::vector<std::int64_t>{1000});
  EXPECT_EQ(outcome.parts, 4u);
}

// A stream that says it decodes, as a compressed log's does.
class DecodingStream : public MemoryStream {
 public:
  using MemoryStream::MemoryStream;
  bool decodes() const override { return true; }
};

// A reader that decodes has a CPU of its own; while the workers are behind,
// it parses blocks itself rather than wait. Each record is still reduced
// exactly once, by the reader's part or a worker's.
TEST(Pipeline, ReaderThatDecodesParsesWhileTheWorkersAreBehind) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  const AccessLines lines = accessLines(3000);
  DecodingStream stream(lines.input, 3000);
  CollectingReducer reducer("body_bytes_sent");
  reducer.pause = std::chrono::milliseconds(2);
  std::unique_ptr<ParsePipeline> pipeline =
      RunParsePipeline(stream, format, reducer, {.workers = 1, .blockBytes = 1024});
  while (pipeline->results().take()) {
  }
  ASSERT_TRUE(pipeline->finish().has_value());
  ASSERT_EQ(reducer.parts.size(), 2u);  // the worker's, then the reader's
  EXPECT_FALSE(reducer.parts[0]->values.empty());
  EXPECT_FALSE(reducer.parts[1]->values.empty());
  EXPECT_EQ(sorted(reducer.values), sorted(lines.ids));
}

TEST(Pipeline, CrlfLogGivesTheSameRecordsAsLfLog) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  std::string lf;
  std::string crlf;
  for (int id = 0; id < 300; ++id) {
    lf += accessLine(id) + "\n";
    crlf += accessLine(id) + "\r\n";
  }
  MemoryStream lfStream(lf, 777);
  MemoryStream crlfStream(crlf, 777);
  const PipelineLimits limits{.workers = 2, .blockBytes = 2048};
  EXPECT_EQ(sorted(runPipeline(lfStream, format, "http_user_agent", limits).values),
            sorted(runPipeline(crlfStream, format, "http_user_agent", limits).values));
}

TEST(Pipeline, EmptyStreamStillRunsTheReducer) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  MemoryStream stream("");
  RunOutcome outcome = runPipeline(stream, format, "status");
  EXPECT_TRUE(outcome.values.empty());
  EXPECT_EQ(outcome.resultCounts, std::vector<std::int64_t>{0});
  EXPECT_TRUE(outcome.status.has_value());
}

TEST(Pipeline, ReadFailureEndsTheStreamAndIsKept) {
  const LineFormat format = wholeLineFormat();
  // The failure comes with the byte "d": the lines up to and including that
  // read are delivered, nothing is read afterwards.
  MemoryStream stream("a\nb\nc\nd\ne\n", 3, /*failAt=*/7);
  RunOutcome outcome = runPipeline(stream, format, "line", {.workers = 2, .blockBytes = 4});
  EXPECT_EQ(sorted(outcome.values), (std::vector<std::string>{"a", "b", "c", "d"}));
  ASSERT_FALSE(outcome.status.has_value());
  EXPECT_EQ(outcome.status.error().message(), "read test stream: input/output error");
  EXPECT_EQ(stream.readsAfterEnd(), 0u);
}

// The reader may run ahead of slow workers only by the fixed number of
// batches, whatever the length of the stream.
TEST(Pipeline, SlowReducerBoundsWhatIsReadAhead) {
  const LineFormat format = wholeLineFormat();
  constexpr std::size_t blockBytes = 1024;
  std::string input;
  while (input.size() < 4 * 1024 * 1024) input += "0123456789abcdef\n";
  MemoryStream stream(input, blockBytes);
  CollectingReducer reducer("line", /*partsToHold=*/2);
  std::unique_ptr<ParsePipeline> pipeline =
      RunParsePipeline(stream, format, reducer, {.workers = 2, .blockBytes = blockBytes});
  reducer.holding.wait();
  // Give the reader time to run ahead as far as it can. Each worker holds
  // one batch; the others are with the reader or waiting in the queues,
  // each with at most one block.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t readAhead = stream.bytesGiven();
  EXPECT_LE(readAhead, (pipeline->batchCount() + 1) * blockBytes);
  EXPECT_GE(readAhead, blockBytes);
  reducer.released.count_down();
  while (pipeline->results().take()) {
  }
  EXPECT_TRUE(pipeline->finish().has_value());
  EXPECT_EQ(reducer.values.size(), input.size() / 17);
}

TEST(Pipeline, LongLineIsParsedWhole) {
  const LineFormat format = *CompileLineFormat(accessLogFormat);
  const std::string agent(10000, 'x');
  const std::string line =
      "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 5 \"-\" \"" + agent + "\"";
  MemoryStream stream(line + "\n" + line, 1000);
  RunOutcome outcome =
      runPipeline(stream, format, "http_user_agent", {.workers = 2, .blockBytes = 4096});
  EXPECT_EQ(outcome.values, (std::vector<std::string>{agent, agent}));
}

}  // namespace
}  // namespace geotally
