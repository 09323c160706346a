#include "core/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "core/errors.h"
#include "core/numeric.h"

namespace core::config {

namespace {

constexpr std::string_view FORMAT_MESSAGE =
    "Enter the size as width x height, e.g. 35x45 or 1.5x2in";
constexpr std::string_view NUMBER_MESSAGE =
    "Width and height must be numbers, e.g. 35x45 or 1.5x2in";
constexpr std::string_view MIXED_UNITS_MESSAGE =
    "Give width and height in the same unit, e.g. 35x45 or 1.5x2in";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The whole piece as a decimal number (optional sign, digits, point, exponent), independent of
// the process's locale.
std::optional<double> read_number(std::string_view s) {
  s = trim(s);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -v : v;
}

// Rounds to two decimals on the exact value of the double, an exact half to the even hundredth.
double round2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);  // glibc rounds the exact binary value correctly
  double r = 0;
  std::string_view s(buf);
  bool neg = !s.empty() && s.front() == '-';
  if (neg) s.remove_prefix(1);
  std::from_chars(s.data(), s.data() + s.size(), r);
  return neg ? -r : r;
}

std::string whole(double v) { return std::to_string(static_cast<long long>(v)); }

}  // namespace

int mm2px(double mm, double dpi) {
  // Divide first: multiplying first differs in the last bit for some lengths.
  return static_cast<int>(numeric::round_int(mm / INCH * dpi));
}

std::pair<double, double> parse_size(std::string_view typed) {
  std::string text(typed);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  replace_all(text, ",", ".");
  replace_all(text, "*", "x");
  bool inches = text.find("in") != std::string::npos || text.find('"') != std::string::npos;
  // A size that names both units is not a size we can read: "35mm x 2in" must not become 889 mm.
  if (inches && text.find("mm") != std::string::npos) {
    throw errors::ValueError(std::string(MIXED_UNITS_MESSAGE));
  }
  for (std::string_view unit : {"inches", "inch", "in", "\"", "mm"}) replace_all(text, unit, "");

  std::vector<std::string_view> pieces;
  std::string_view rest(text);
  for (;;) {
    size_t at = rest.find('x');
    pieces.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  if (pieces.size() != 2) throw errors::ValueError(std::string(FORMAT_MESSAGE));
  auto w = read_number(pieces[0]);
  auto h = read_number(pieces[1]);
  if (!w || !h) throw errors::ValueError(std::string(NUMBER_MESSAGE));
  double width = *w, height = *h;
  // No photo is under 10 mm wide, so two numbers that small can only be inches.
  if (inches || (width > 0 && width < MIN_MM && height > 0 && height < MIN_MM)) {
    width = round2(width * INCH);
    height = round2(height * INCH);
  }
  if (width >= MIN_MM && width <= MAX_MM && height >= MIN_MM && height <= MAX_MM) {
    return {width, height};
  }
  throw errors::ValueError("Width and height must be between " + whole(MIN_MM) + " and " +
                           whole(MAX_MM) + " mm");
}

namespace detail {

std::string support_contact(std::string_view phone, std::string_view email) {
  std::string out;
  for (std::string_view part : {phone, email}) {
    if (part.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += part;
  }
  return out;
}

std::string about_text(std::string_view phone, std::string_view email, std::string_view website) {
  std::vector<std::string> lines{std::string(RELEASE_NAME), "",
                                 "Passport and ID photos, from any photo to a printed sheet, on "
                                 "this PC.",
                                 ""};
  if (DORAVIK_LIVE) {
    lines.push_back("Doravik (document tools): ID card copies and document scans.");
  } else {
    lines.push_back("Doravik (document tools): coming soon.");
  }
  if (!phone.empty()) {
    lines.push_back("");
    lines.push_back("Support desk: " + std::string(phone));
  }
  if (!email.empty()) lines.push_back("Email: " + std::string(email));
  std::string_view site = website;
  if (size_t at = site.find("//"); at != std::string_view::npos) site.remove_prefix(at + 2);
  lines.push_back("Website: " + std::string(site));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace detail

std::string support_contact() { return detail::support_contact(SUPPORT_PHONE, SUPPORT_EMAIL); }

std::string about_text() { return detail::about_text(SUPPORT_PHONE, SUPPORT_EMAIL, WEBSITE); }

std::optional<NamedSize> photo_size(std::string_view name) {
  for (const auto& s : PHOTO_SIZES) {
    if (s.name == name) return s;
  }
  return std::nullopt;
}

std::optional<NamedSize> paper_size(std::string_view name) {
  for (const auto& s : PAPER_SIZES) {
    if (s.name == name) return s;
  }
  return std::nullopt;
}

std::optional<NamedColor> bg_color(std::string_view name) {
  for (const auto& c : BG_COLORS) {
    if (c.name == name) return c;
  }
  return std::nullopt;
}

bool is_whole_frame(std::string_view size_name) {
  return std::find(WHOLE_FRAME_SIZES.begin(), WHOLE_FRAME_SIZES.end(), size_name) !=
         WHOLE_FRAME_SIZES.end();
}

}  // namespace core::config
