#include "tally/tally_file.h"

namespace geotally {
namespace {

// Written out once this much has gathered.
constexpr std::size_t kDrainSize = std::size_t{1} << 20;

}  // namespace

TallyFile::TallyFile(std::unique_ptr<FileReplacement> file, const TallyRun& run)
    : file_(std::move(file)), writer_(run) {}

Result<std::unique_ptr<TallyFile>> TallyFile::create(const std::string& path, const TallyRun& run) {
  Result<std::unique_ptr<FileReplacement>> file = FileReplacement::begin(path);
  if (!file) return std::unexpected(file.error());
  return std::unique_ptr<TallyFile>(new TallyFile(std::move(*file), run));
}

Status TallyFile::drain() {
  std::string& pending = writer_.pending();
  if (Status written = file_->write(pending); !written) return written;
  file_->startWriteBack();
  pending.clear();
  return {};
}

Status TallyFile::drainIfFull() {
  if (writer_.pending().size() >= kDrainSize) return drain();
  return {};
}

Status TallyFile::addRun(const EncodedRun& run) {
  writer_.addRun(run);
  return drainIfFull();
}

Status TallyFile::addBlocks(const EncodedBlocks& blocks) {
  writer_.addBlocks(blocks);
  return drainIfFull();
}

Status TallyFile::commit() {
  writer_.finish();
  if (Status drained = drain(); !drained) return drained;
  return file_->commit();
}

}  // namespace geotally
