#include "logformat/apache_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace geotally {
namespace {

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The variable of a directive without an argument, by its letter.
struct PlainDirective {
  char letter;
  std::string_view variable;
};

constexpr std::array<PlainDirective, 20> kPlainDirectives = {{
    {'h', "$remote_addr"},  {'a', "$remote_addr"},     {'l', "$remote_logname"},
    {'u', "$remote_user"},  {'t', "[$time_local]"},    {'r', "$request"},
    {'s', "$status"},       {'b', "$body_bytes_sent"}, {'B', "$body_bytes_sent"},
    {'O', "$bytes_sent"},   {'I', "$bytes_received"},  {'v', "$server_name"},
    {'V', "$host"},         {'p', "$server_port"},     {'D', "$request_time_us"},
    {'T', "$request_time"}, {'m', "$request_method"},  {'U', "$uri"},
    {'q', "$query_string"}, {'H', "$server_protocol"},
}};

// The variable for the times %{FORMAT}t writes, for the forms that can be
// read back.
std::optional<std::string_view> timeVariable(std::string_view format) {
  for (std::string_view prefix : {"begin:", "end:"}) {
    if (format.starts_with(prefix)) format.remove_prefix(prefix.size());
  }
  if (format == "sec" || format == "%s") return "$msec";
  if (format == "msec") return "$time_epoch_ms";
  if (format == "usec") return "$time_epoch_us";
  if (format == "%d/%b/%Y:%H:%M:%S %z") return "$time_local";
  for (std::string_view iso : {"%Y-%m-%dT%H:%M:%S%z", "%FT%T%z", "%Y-%m-%d %H:%M:%S%z", "%F %T%z",
                               "%Y-%m-%dT%H:%M:%S %z"}) {
    if (format == iso) return "$time_iso8601";
  }
  return std::nullopt;
}

// "X-Forwarded-For" as the name of its variable: lower case, '-' as '_'.
std::string headerVariable(std::string_view prefix, std::string_view header) {
  std::string name(prefix);
  for (char c : header) {
    name += c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

class ApacheTranslator {
 public:
  explicit ApacheTranslator(std::string_view text) : text_(text) {}

  Result<std::string> translate() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\\' && i_ + 1 < text_.size()) {
        addLiteral(unescaped(text_[i_ + 1]));
        i_ += 2;
      } else if (c == '%') {
        if (Status added = addDirective(); !added) return std::unexpected(added.error());
      } else {
        addLiteral(c);
        ++i_;
      }
    }
    return out_;
  }

 private:
  static char unescaped(char c) { return c == 't' ? '\t' : c == 'n' ? '\n' : c; }

  void addLiteral(char c) { out_ += c; }

  // One %-directive from i_: modifiers (status codes, '!', '<', '>'), an
  // optional {argument}, and the letter.
  Status addDirective() {
    const std::size_t start = i_++;
    if (i_ < text_.size() && text_[i_] == '%') {
      out_ += '%';
      ++i_;
      return {};
    }
    while (i_ < text_.size() &&
           std::string_view("!<>,0123456789").find(text_[i_]) != std::string_view::npos) {
      ++i_;
    }
    std::string_view argument;
    if (i_ < text_.size() && text_[i_] == '{') {
      const std::size_t close = text_.find('}', i_);
      if (close == std::string_view::npos) {
        i_ = text_.size();
        return fail(start, "has no closing '}'");
      }
      argument = text_.substr(i_ + 1, close - i_ - 1);
      i_ = close + 1;
    }
    if (i_ >= text_.size()) return fail(start, "has no directive letter");
    const char letter = text_[i_++];
    Result<std::string> variable = variableOf(letter, argument, start);
    if (!variable) return std::unexpected(variable.error());
    addVariable(*variable);
    return {};
  }

  Result<std::string> variableOf(char letter, std::string_view argument, std::size_t start) {
    if (!argument.empty()) {
      switch (letter) {
        case 'i':
          return headerVariable("$http_", argument);
        case 'o':
          return headerVariable("$sent_http_", argument);
        case 'a':
          return std::string(argument == "c" ? "$realip_remote_addr" : "$remote_addr");
        case 't':
          if (const std::optional<std::string_view> time = timeVariable(argument)) {
            return std::string(*time);
          }
          return fail(start,
                      "writes times that cannot be read back; use %t, %{sec}t, "
                      "%{msec}t, %{usec}t or %{%Y-%m-%dT%H:%M:%S%z}t");
        default:
          return skipped();
      }
    }
    for (const PlainDirective& directive : kPlainDirectives) {
      if (directive.letter == letter) return std::string(directive.variable);
    }
    if (std::isalpha(static_cast<unsigned char>(letter)) == 0) {
      return fail(start, "is not a directive");
    }
    return skipped();
  }

  // A variable that no role reads.
  std::string skipped() { return "$apache_field_" + std::to_string(++skippedCount_); }

  // A variable whose name is taken already stands for the same value again
  // (as %h and %a often do), so it is matched and skipped.
  void addVariable(std::string_view variable) {
    const std::size_t dollar = variable.find('$');
    std::size_t nameEnd = dollar + 1;
    while (nameEnd < variable.size() && isNameChar(variable[nameEnd])) ++nameEnd;
    const std::string name(variable.substr(dollar + 1, nameEnd - dollar - 1));
    if (std::ranges::find(names_, name) != names_.end()) {
      out_ += variable.substr(0, dollar);
      out_ += skipped();
      out_ += variable.substr(nameEnd);
      return;
    }
    names_.push_back(name);
    out_ += variable;
  }

  std::unexpected<Error> fail(std::size_t start, std::string_view reason) const {
    std::size_t end = i_;
    if (end <= start) end = start + 1;
    return std::unexpected(Error("the directive " + std::string(text_.substr(start, end - start)) +
                                 " " + std::string(reason)));
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::string out_;
  std::vector<std::string> names_;
  int skippedCount_ = 0;
};

}  // namespace

bool looksLikeApacheFormat(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '$' && isNameChar(text[i + 1])) return false;
  }
  return text.find('%') != std::string_view::npos;
}

Result<std::string> translateApacheFormat(std::string_view text) {
  return ApacheTranslator(text).translate();
}

}  // namespace geotally
