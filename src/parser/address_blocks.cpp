#include "parser/address_blocks.h"

#include <algorithm>

#include "support/decimal.h"
#include "support/whole_file.h"

namespace geotally {
namespace {

Uint128 maskOf(unsigned prefix, unsigned width) {
  if (prefix == 0) return 0;
  const Uint128 all = width == 128 ? ~Uint128{0} : (Uint128{1} << width) - 1;
  return all & ~((Uint128{1} << (width - prefix)) - 1);
}

}  // namespace

Status AddressBlocks::add(std::string_view block) {
  Status added = addOne(block);
  cacheIpv4();
  return added;
}

void AddressBlocks::cacheIpv4() {
  v4First_.clear();
  v4Last_.clear();
  for (const AddressRanges::Range& range : ranges_.of(AddressFamily::ipv4)) {
    v4First_.push_back(static_cast<std::uint32_t>(range.first));
    v4Last_.push_back(static_cast<std::uint32_t>(range.last));
  }
}

Status AddressBlocks::addOne(std::string_view block) {
  const std::size_t slash = block.find('/');
  const std::string_view address = block.substr(0, slash);
  std::optional<unsigned> prefix;
  if (slash != std::string_view::npos) {
    const std::optional<std::uint64_t> length = readDecimal(block.substr(slash + 1));
    if (!length || *length > 128)
      prefix = 255;
    else
      prefix = static_cast<unsigned>(*length);
  }
  const auto none = [&] {
    std::string text = "'";
    text += block;
    text += "' is not an address or CIDR block";
    return std::unexpected(Error(std::move(text)));
  };
  if (const std::optional<std::uint32_t> v4 = parseIpv4(address)) {
    const unsigned length = prefix.value_or(32);
    if (length > 32) return none();
    const Uint128 mask = maskOf(length, 32);
    ranges_.add(AddressFamily::ipv4,
                {Uint128{*v4} & mask, (Uint128{*v4} & mask) | (~mask & 0xffffffffu)});
    return {};
  }
  if (const std::optional<Uint128> v6 = parseIpv6(address)) {
    const unsigned length = prefix.value_or(128);
    if (length > 128) return none();
    const Uint128 mask = maskOf(length, 128);
    ranges_.add(AddressFamily::ipv6, {*v6 & mask, (*v6 & mask) | ~mask});
    return {};
  }
  return none();
}

Status AddressBlocks::addFile(const std::string& path) {
  Result<std::string> text = readWholeFile(path);
  if (!text) return std::unexpected(text.error());
  std::string_view rest = *text;
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (Status added = addOne(line); !added) {
      cacheIpv4();
      return std::unexpected(wrapError(added.error(), path + ":" + std::to_string(number)));
    }
  }
  // Once for the whole file: a list of many blocks stays a linear read.
  cacheIpv4();
  return {};
}

Status AddressBlocks::addBlockOrFile(std::string_view value) {
  if (value.starts_with('@')) return addFile(std::string(value.substr(1)));
  return add(value);
}

std::optional<WrittenAddress> writtenAddress(std::string_view text) {
  if (const std::optional<std::uint32_t> v4 = parseIpv4(text)) {
    return WrittenAddress{text, *v4, AddressFamily::ipv4, true};
  }
  // The usual form, as servers write it, is read faster; the reader of
  // every form is there for the rest.
  if (const std::optional<Uint128> v6 = parseUsualIpv6(text)) {
    return WrittenAddress{text, *v6, AddressFamily::ipv6, true};
  }
  if (const std::optional<Uint128> v6 = parseIpv6(text)) {
    return WrittenAddress{text, *v6, AddressFamily::ipv6};
  }
  return std::nullopt;
}

bool AddressBlocks::contains(std::string_view address) const {
  const std::optional<WrittenAddress> written = writtenAddress(address);
  return written && contains(*written);
}

bool AddressBlocks::containsIpv4(std::uint32_t address) const {
  // The last range that starts at or before address.
  const auto after = std::ranges::upper_bound(v4First_, address);
  if (after == v4First_.begin()) return false;
  return address <= v4Last_[static_cast<std::size_t>(after - v4First_.begin()) - 1];
}

bool AddressBlocks::contains(const WrittenAddress& address) const {
  if (address.family == AddressFamily::ipv4) {
    return containsIpv4(static_cast<std::uint32_t>(address.value));
  }
  return ranges_.contains(address.family, address.value);
}

}  // namespace geotally
