// Lines longer than the pipeline takes, and stages that cannot go on: the
// run ends with the reason, and no thread is left waiting.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "logformat/line_format.h"
#include "logformat/pipeline.h"
#include "support/usable_cpus.h"

namespace geotally {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, text

// Files of text read one after another, a few bytes a read and never bytes
// of two files in one read, as the combined log reader gives them.
class FilesStream : public ByteStream {
 public:
  explicit FilesStream(Files files) : files_(std::move(files)) {}

  ReadResult Read(std::span<char> buffer) override {
    while (current_ < files_.size() && offset_ == files_[current_].second.size()) {
      ++current_;
      offset_ = 0;
    }
    if (current_ == files_.size()) return {0, ReadStatus::end, std::nullopt};
    lastRead_ = current_;
    const std::string& text = files_[current_].second;
    const std::size_t count = std::min({buffer.size(), std::size_t{3}, text.size() - offset_});
    std::memcpy(buffer.data(), text.data() + offset_, count);
    offset_ += count;
    return {count, ReadStatus::ok, std::nullopt};
  }

  std::string_view currentPath() const override { return files_[lastRead_].first; }

 private:
  Files files_;
  std::size_t current_ = 0;
  std::size_t offset_ = 0;
  std::size_t lastRead_ = 0;
};

// Endless lines; throws std::bad_alloc once it has given failAfter bytes.
class EndlessStream : public ByteStream {
 public:
  explicit EndlessStream(std::size_t failAfter = SIZE_MAX) : failAfter_(failAfter) {}

  ReadResult Read(std::span<char> buffer) override {
    if (given_ >= failAfter_) throw std::bad_alloc();
    for (char& byte : buffer) byte = (given_++ % 4 == 3) ? '\n' : 'x';
    return {buffer.size(), ReadStatus::ok, std::nullopt};
  }

 private:
  std::size_t failAfter_;
  std::size_t given_ = 0;
};

// Keeps the values of the one field of the "$line" template, through a
// part per worker; a part throws std::bad_alloc on the batch numbered failAt
// (from 1, over all parts), as a reducer that runs out of memory halfway
// would.
class LineReducer : public RecordReducer {
 public:
  class Part : public WorkerReducer {
   public:
    explicit Part(LineReducer& owner) : owner_(owner) {}
    void fold(std::span<const LogRecord> records) override {
      if (++owner_.batches == owner_.failAt_) throw std::bad_alloc();
      for (const LogRecord& record : records) lines.emplace_back(*record.GetField("line"));
    }
    std::vector<std::string> lines;

   private:
    LineReducer& owner_;
  };

  explicit LineReducer(std::size_t failAt = 0) : failAt_(failAt) {}

  std::unique_ptr<WorkerReducer> makeWorkerReducer() override {
    auto part = std::make_unique<Part>(*this);
    parts_.push_back(part.get());
    return part;
  }

  void Reduce(WorkersDone& workersDone, ResultQueue& output) override {
    if (workersDone.waitUntilClosed()) {
      for (const Part* part : parts_) {
        lines.insert(lines.end(), part->lines.begin(), part->lines.end());
      }
      output.put(LogRecord());
    }
    output.close();
  }

  std::vector<std::string> lines;  // every part's, once Reduce has run

 private:
  std::size_t failAt_;
  std::atomic<std::size_t> batches = 0;
  std::vector<Part*> parts_;  // owned by the pipeline
};

struct Outcome {
  std::vector<std::string> lines;
  std::size_t results = 0;
  Status status;
};

Outcome run(ByteStream& stream, PipelineLimits limits, std::size_t reducerFailsAt = 0) {
  const LineFormat format = *CompileLineFormat("$line");
  LineReducer reducer(reducerFailsAt);
  Outcome outcome;
  {
    std::unique_ptr<ParsePipeline> pipeline = RunParsePipeline(stream, format, reducer, limits);
    while (pipeline->results().take()) ++outcome.results;
    outcome.status = pipeline->finish();
  }
  outcome.lines = reducer.lines;
  std::sort(outcome.lines.begin(), outcome.lines.end());
  return outcome;
}

TEST(PipelineLineLimit, LongestLineIsReadAndOneByteMoreEndsTheStream) {
  const std::string a16(16, 'a');
  struct Case {
    const char* name;
    Files files;
    std::vector<std::string> lines;  // when the stream reads through
    std::string failure;             // otherwise
  };
  const Case cases[] = {
      {"at the limit", {{"one.log", "b\n" + a16 + "\nc\n"}}, {a16, "b", "c"}, ""},
      {"carriage return counts, line feed does not",
       {{"one.log", a16.substr(1) + "\r\n"}},
       {a16.substr(1)},
       ""},
      {"last line without a line feed", {{"one.log", "b\n" + a16}}, {a16, "b"}, ""},
      {"one past", {{"one.log", "b\n" + a16 + "a\nc\n"}}, {}, "one.log"},
      {"one past with a carriage return", {{"one.log", a16 + "\r\n"}}, {}, "one.log"},
      {"one past, last line", {{"one.log", a16 + "a"}}, {}, "one.log"},
      // A line joined across files counts as one, and the file that the
      // byte too many came from is named.
      {"joined across files",
       {{"one.log", "b\n" + a16.substr(8)}, {"two.log", a16.substr(7) + "\n"}},
       {},
       "two.log"},
      {"too long before the next file", {{"one.log", a16 + "a"}, {"two.log", "\n"}}, {}, "one.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t blockBytes : {std::size_t{4}, std::size_t{16}, std::size_t{1000}}) {
      FilesStream stream(c.files);
      const Outcome outcome =
          run(stream, {.workers = 2, .blockBytes = blockBytes, .maxLineBytes = 16});
      if (c.failure.empty()) {
        ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error().message();
        EXPECT_EQ(outcome.lines, c.lines) << "block " << blockBytes;
      } else {
        ASSERT_FALSE(outcome.status.has_value()) << "block " << blockBytes;
        EXPECT_EQ(outcome.status.error().message(),
                  "error reading log file: " + c.failure + ": line longer than 16 bytes");
        EXPECT_EQ(std::count(outcome.lines.begin(), outcome.lines.end(), a16 + "a"), 0);
      }
    }
  }
}

// A failing stage ends the run with its reason, every thread ends, and the
// result queue closes, so that the caller taking results is never stuck.
TEST(PipelineFailure, AnyStageOutOfMemoryStopsTheRun) {
  {
    EndlessStream stream(/*failAfter=*/10000);
    const Outcome outcome = run(stream, {.workers = 2, .blockBytes = 64});
    ASSERT_FALSE(outcome.status.has_value());
    EXPECT_EQ(outcome.status.error().message(), "cannot allocate memory");
  }
  {
    // The stream never ends: only the stop ends the reader.
    EndlessStream stream;
    const Outcome outcome = run(stream, {.workers = 2, .blockBytes = 64}, /*reducerFailsAt=*/3);
    ASSERT_FALSE(outcome.status.has_value());
    EXPECT_EQ(outcome.status.error().message(), "cannot allocate memory");
    EXPECT_EQ(outcome.results, 0u);
  }
}

TEST(PipelineFailure, CallerThatStopsTakingResultsEndsEveryThread) {
  EndlessStream stream;
  const LineFormat format = *CompileLineFormat("$line");
  LineReducer reducer;
  std::unique_ptr<ParsePipeline> pipeline =
      RunParsePipeline(stream, format, reducer, {.workers = 2, .blockBytes = 64});
  pipeline.reset();  // would wait forever on the endless stream unless it stops every stage
  SUCCEED();
}

// Run in a child that may start no thread at all: unprivileged, with a
// process limit of 0.
TEST(PipelineFailure, ThreadThatCannotStartFailsTheRun) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    const rlimit none = {0, 0};
    if ((geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) ||
        setrlimit(RLIMIT_NPROC, &none) != 0) {
      _exit(3);
    }
    FilesStream stream(Files{{"one.log", "a\nb\n"}});
    const Outcome outcome = run(stream, {.workers = 2});
    const std::string text = outcome.status ? "no failure" : outcome.status.error().message();
    _exit(write(pipeFds[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 4);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t count; (count = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, count);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot limit the child's threads";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, "cannot start thread: resource temporarily unavailable");
}

TEST(PipelineWorkers, FollowTheCpusTheProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t cpus = usableCpus();
  FilesStream stream(Files{{"one.log", "a\n"}});
  const LineFormat format = *CompileLineFormat("$line");
  LineReducer reducer;
  std::size_t workers = 0;
  {
    std::unique_ptr<ParsePipeline> pipeline = RunParsePipeline(stream, format, reducer);
    workers = pipeline->workerCount();
    while (pipeline->results().take()) {
    }
    EXPECT_TRUE(pipeline->finish().has_value());
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(cpus, 1u);
  EXPECT_EQ(workers, 1u);
  EXPECT_EQ(reducer.lines, std::vector<std::string>{"a"});
}

// A reader that decodes keeps a CPU busy on its own: the workers take the
// others, and are never none. The tally on the workers' threads must give
// the same lines as before.
TEST(PipelineWorkers, LeaveACpuToAReaderThatDecodes) {
  class DecodingStream : public FilesStream {
   public:
    using FilesStream::FilesStream;
    bool decodes() const override { return true; }
  };
  DecodingStream stream(Files{{"one.gz", "a\nb\n"}});
  const LineFormat format = *CompileLineFormat("$line");
  LineReducer reducer;
  const std::size_t cpus = usableCpus();
  std::unique_ptr<ParsePipeline> pipeline = RunParsePipeline(stream, format, reducer);
  while (pipeline->results().take()) {
  }
  EXPECT_TRUE(pipeline->finish().has_value());
  EXPECT_EQ(pipeline->workerCount(), std::clamp<std::size_t>(cpus - 1, 1, 10));
  EXPECT_EQ(reducer.lines, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace geotally
