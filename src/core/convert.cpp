#include "core/convert.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "core/background.h"
#include "core/codecs.h"
#include "core/file_io.h"
#include "core/image.h"
#include "core/layout.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/pdf_pages.h"
#include "core/photo.h"
#include "core/size_engine.h"

namespace core::convert {

namespace fs = std::filesystem;

namespace {

log::Logger& _log() { return log::get_logger("core.convert"); }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string name_of(const fs::path& p) { return p.filename().string(); }

bool has_quality(std::string_view format) {
  return std::find(std::begin(HAS_QUALITY), std::end(HAS_QUALITY), format) !=
         std::end(HAS_QUALITY);
}

double limit_bytes(double max_kb) { return max_kb * size_engine::KB; }

// Writes bytes to path, raising the system's failure with its number so the safe writer can tell
// a full disk from a blocked folder.
void write_bytes(const fs::path& path, const Bytes& bytes) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) errors::OSError::raise(errno ? errno : EIO, path.string());
  const size_t put = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  const int write_err = put == bytes.size() ? 0 : (errno ? errno : EIO);
  const int close_err = std::fclose(f) == 0 ? 0 : (errno ? errno : EIO);
  if (write_err || close_err) errors::OSError::raise(write_err ? write_err : close_err, path.string());
}

void write_new(const fs::path& dest, const Bytes& bytes, const file_io::VerifyFn& verify) {
  file_io::write_atomic(
      dest, [&](const fs::path& tmp) { write_bytes(tmp, bytes); },
      {.verify = verify, .replace = false});
}

// The bytes a picture format writes for `first` (and, for a PDF, `rest` after it).
Bytes encode_as(const std::vector<cv::Mat>& group, std::string_view pil_name,
                std::optional<int> quality, double pdf_dpi) {
  const cv::Mat& first = group.front();
  if (pil_name == "PDF") {
    codecs::PdfOptions o;
    o.dpi = pdf_dpi;
    if (quality) o.jpeg_quality = *quality;
    return codecs::encode_pdf(group, o);
  }
  if (pil_name == "JPEG") {
    codecs::JpegOptions o;
    o.quality = quality.value_or(92);
    return codecs::encode_jpeg(image::has_alpha(first) ? image::flatten(first, {255, 255, 255})
                                                       : first,
                               o);
  }
  if (pil_name == "PNG") return codecs::encode_png(first);
  if (pil_name == "HEIF") {
    codecs::HeifOptions o;
    if (quality) o.quality = *quality;
    return codecs::encode_heif(first.channels() == 1 ? image::to_rgb(first) : first, o);
  }
  throw errors::ValueError("unknown picture format " + std::string(pil_name));
}

std::string general(double v) { return layout::detail::general(v); }

}  // namespace

// ------------------------------------------------------------------------------ targets

const std::vector<Target>& TARGETS() {
  static const std::vector<Target> table = [] {
    std::vector<Target> t{{"JPG", ".jpg", "JPEG", false},
                          {"JPEG", ".jpeg", "JPEG", false},
                          {"PNG", ".png", "PNG", true},
                          {"PDF", ".pdf", "PDF", false}};
    if (codecs::heif_encoder_available()) t.push_back({"HEIC", ".heic", "HEIF", true});
    return t;
  }();
  return table;
}

const Target* find_target(std::string_view name) {
  for (const Target& t : TARGETS()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

namespace detail {

namespace {
std::mutex memory_lock;
std::function<std::uint64_t()> memory_source;
}  // namespace

std::uint64_t free_memory() {
  std::function<std::uint64_t()> source;
  {
    std::lock_guard<std::mutex> hold(memory_lock);
    source = memory_source;
  }
  return source ? source() : background::available_ram();
}

void set_free_memory(std::function<std::uint64_t()> source) {
  std::lock_guard<std::mutex> hold(memory_lock);
  memory_source = std::move(source);
}

std::string py_suffix(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t i = name.rfind('.');
  if (i == std::string::npos || i == 0 || i + 1 >= name.size()) return "";
  return name.substr(i);
}

std::string py_stem(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string suffix = py_suffix(path);
  return name.substr(0, name.size() - suffix.size());
}

std::int64_t _kb_up(std::int64_t bytes) {
  return (bytes + size_engine::KB - 1) / size_engine::KB;
}

// ------------------------------------------------------------------------------ reading pages

std::vector<cv::Mat> _pages(const fs::path& source, bool flat, std::uint64_t held) {
  if (lower(py_suffix(source)) != ".pdf") {
    return {flat ? photo::open_flat(source) : photo::open_photo(source)};
  }
  const pdf_pages::Document doc(source);
  const int count = doc.pages();
  // Every page's size first: a page too large to draw, or pages that free memory cannot hold,
  // refuse the input before anything is drawn.
  std::uint64_t need = held;
  std::uint64_t largest = 0;
  for (int i = 0; i < count; ++i) {
    const cv::Size px = pdf_pages::pixels_at(doc.page_size(i), PDF_DPI);
    const std::uint64_t pixels = std::uint64_t(px.width) * std::uint64_t(px.height);
    if (pixels > std::uint64_t(codecs::MAX_PIXELS)) {
      throw pdf_pages::PdfError("page " + std::to_string(i + 1) + " is too large to draw");
    }
    need += pixels * 3;
    largest = std::max(largest, pixels * 4);
  }
  if (count > 0 && need + largest > free_memory()) {
    throw errors::MemoryError("the pages of " + name_of(source) + " need " +
                              std::to_string((need + largest) >> 20) +
                              " MB, more than the free memory");
  }
  std::vector<cv::Mat> pages;
  pages.reserve(count);
  for (int i = 0; i < count; ++i) pages.push_back(doc.render(i, PDF_DPI));
  return pages;
}

// ------------------------------------------------------------------------------ writing

bool _reopens(const fs::path& path) {
  Bytes head(5, 0);
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) errors::OSError::raise(ENOENT, path.string());
    in.read(reinterpret_cast<char*>(head.data()), 5);
    head.resize(static_cast<size_t>(in.gcount()));
  }
  if (head.size() == 5 && std::memcmp(head.data(), "%PDF-", 5) == 0) {
    try {
      const pdf_pages::Document doc(path);
      return doc.pages() >= 1;
    } catch (const pdf_pages::PdfError&) {
      _log().exception("the converted PDF did not reopen");
      return false;
    }
  }
  try {
    const Bytes bytes = codecs::read_file(path);
    if (codecs::verify(bytes) == codecs::Format::unknown) {
      (void)codecs::decode(bytes, name_of(path));  // names the fault in the log line below
      throw codecs::DecodeError(codecs::DecodeError::Kind::damaged,
                                "image file is damaged: " + name_of(path));
    }
    return true;
  } catch (const codecs::DecodeError&) {
    _log().exception("the converted file did not reopen");
    return false;
  }
}

std::optional<Bytes> _fit_any(const std::vector<cv::Mat>& group, std::string_view pil_name,
                              double max_kb) {
  std::vector<std::optional<int>> qualities{std::nullopt};
  if (has_quality(pil_name)) qualities = {std::nullopt, 85, 70, 55, 40};
  std::vector<std::pair<std::optional<int>, double>> tries;
  for (const auto& q : qualities) tries.emplace_back(q, 1.0);
  for (double s : {0.8, 0.64, 0.5, 0.35, 0.25}) tries.emplace_back(qualities.back(), s);
  for (const auto& [quality, scale] : tries) {
    std::vector<cv::Mat> pages;
    if (scale == 1.0) {
      pages = group;
    } else {
      for (const cv::Mat& p : group) pages.push_back(size_engine::detail::resized(p, scale));
    }
    Bytes data = encode_as(pages, pil_name, quality, PDF_DPI * scale);
    if (static_cast<double>(data.size()) <= limit_bytes(max_kb)) return data;
  }
  return std::nullopt;
}

std::string _save_group(const std::vector<cv::Mat>& group, const fs::path& dest,
                        std::string_view pil_name, double max_kb) {
  if (group.empty()) throw errors::ValueError("an output needs at least one page");
  if (pil_name == "JPEG" && max_kb != 0) {
    size_engine::FitOptions fit;
    fit.max_kb = max_kb;
    const size_engine::EncodeResult r = size_engine::fit_to_size(group.front(), fit);
    if (r.status == "fail") return r.message;
    write_new(dest, r.data,
              [&](const fs::path& tmp) { return size_engine::verify(tmp, 0, max_kb); });
    return "";
  }
  if (max_kb != 0) {
    const std::optional<Bytes> data = _fit_any(group, pil_name, max_kb);
    if (!data) return std::string(TOO_SMALL);
    write_new(dest, *data, _reopens);
    return "";
  }
  write_new(dest, encode_as(group, pil_name, std::nullopt, PDF_DPI), _reopens);
  return "";
}

ConvertResult _copied(const fs::path& source, const fs::path& dest,
                      const std::vector<fs::path>& inputs) {
  std::vector<fs::path> avoid{source};
  avoid.insert(avoid.end(), inputs.begin(), inputs.end());
  const fs::path out = file_io::output_path(dest, avoid);
  const Bytes bytes = codecs::read_file(source);
  try {
    write_new(out, bytes, _reopens);
  } catch (const errors::OSError& e) {
    _log().exception("copying %s failed", name_of(source));
    return {source, {}, "fail", file_io::saving_message(e, "This file could not be saved.")};
  }
  return {source, {out}, "ok", ""};
}

}  // namespace detail

// ------------------------------------------------------------------------------ one input

namespace {

bool starts_as_jpeg(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[3] = {0, 0, 0};
  in.read(reinterpret_cast<char*>(head), 3);
  return in.gcount() == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

}  // namespace

ConvertResult convert_file(const fs::path& source, const fs::path& dest_dir,
                           std::string_view target, double max_kb,
                           const std::vector<fs::path>& inputs) {
  const Target* t = find_target(target);
  if (!t) throw errors::ValueError("no such target type: " + std::string(target));
  const std::string pil_name(t->format);
  const std::string ending(t->ending);
  _log().info(log::stage("convert", source), "converting to %s", std::string(target));

  std::vector<fs::path> avoid{source};
  avoid.insert(avoid.end(), inputs.begin(), inputs.end());
  const std::string suffix = lower(detail::py_suffix(source));
  const std::string stem = detail::py_stem(source);

  // A JPEG already under the limit goes out as it is. Only what the first bytes call a JPEG: a
  // PNG or PDF named .jpg would otherwise land as a ".jpg" that is no JPEG.
  if (pil_name == "JPEG" && max_kb != 0 && (suffix == ".jpg" || suffix == ".jpeg") &&
      static_cast<double>(fs::file_size(source)) <= limit_bytes(max_kb) &&
      starts_as_jpeg(source)) {
    return detail::_copied(source, dest_dir / (stem + ending), inputs);
  }

  std::int64_t smallest = 0;
  const bool pdf_to_pdf = pil_name == "PDF" && suffix == ".pdf";
  if (pdf_to_pdf) {
    auto [file, least] = detail::_pdf_squeezed(source, max_kb);
    smallest = least;
    if (file) {
      const fs::path out = file_io::output_path(dest_dir / (stem + ".pdf"), avoid);
      try {
        write_new(out, *file, detail::_reopens);
      } catch (const std::exception& e) {
        _log().exception("saving %s failed", name_of(source));
        return {source, {}, "fail", file_io::saving_message(e, "This file could not be saved.")};
      }
      return {source, {out}, "ok", ""};
    }
  }

  std::vector<cv::Mat> pages;
  try {
    pages = detail::_pages(source, !t->keeps_alpha);
  } catch (const std::exception&) {
    _log().exception("could not read %s", name_of(source));
    return {source, {}, "fail", std::string(OPEN_FAILED)};
  }

  std::vector<std::vector<cv::Mat>> groups;
  if (pil_name == "PDF") {
    if (!pages.empty()) groups.push_back(pages);
  } else {
    for (cv::Mat& p : pages) groups.push_back({p});
  }
  pages.clear();

  std::vector<fs::path> written;
  try {
    for (size_t i = 0; i < groups.size(); ++i) {
      std::string name = stem;
      if (groups.size() > 1) name += "_page" + std::to_string(i + 1);
      name += ending;
      const fs::path out = file_io::output_path(dest_dir / name, avoid);
      std::string reason = detail::_save_group(groups[i], out, pil_name, max_kb);
      if (!reason.empty()) {
        if (pdf_to_pdf && smallest != 0) {
          reason = "This PDF cannot be made " + general(max_kb) +
                   " KB. With its text kept sharp the smallest it can be is about " +
                   std::to_string(detail::_kb_up(smallest)) +
                   " KB \u2014 pick that size or bigger, or save as JPG.";
        }
        return {source, written, "fail", reason};
      }
      written.push_back(out);
    }
  } catch (const std::exception& e) {
    _log().exception("saving %s as %s failed", name_of(source), std::string(target));
    return {source, written, "fail",
            file_io::saving_message(e, "This file could not be saved in that type.")};
  }
  std::string note;
  if (pdf_to_pdf && smallest != 0) {
    note = "Saved, but to fit " + general(max_kb) +
           " KB the text is now a picture and looks a little soft. Kept sharp, the smallest is "
           "about " +
           std::to_string(detail::_kb_up(smallest)) + " KB.";
  }
  return {source, written, "ok", note};
}

// ------------------------------------------------------------------------------ the list

std::vector<ConvertResult> one_pdf(const std::vector<fs::path>& sources, const fs::path& dest_dir,
                                   double max_kb, const Progress& on_progress,
                                   const StopAsked& should_stop) {
  std::vector<cv::Mat> pages;
  std::vector<ConvertResult> results;
  std::uint64_t held = 0;
  const auto total = static_cast<std::int64_t>(sources.size());
  for (std::int64_t n = 1; n <= total; ++n) {
    if (should_stop && should_stop()) break;
    const fs::path& source = sources[static_cast<size_t>(n - 1)];
    try {
      std::vector<cv::Mat> got = detail::_pages(source, true, held);
      for (cv::Mat& p : got) {
        held += p.total() * p.elemSize();
        pages.push_back(std::move(p));
      }
      results.push_back({source, {}, "ok", ""});
    } catch (const std::exception&) {
      _log().exception("could not read %s", name_of(source));
      results.push_back({source, {}, "fail", std::string(OPEN_FAILED)});
    }
    if (on_progress) on_progress(n, total);
  }
  if (pages.empty()) return results;

  size_t first = 0;
  while (results[first].status != "ok") ++first;
  const fs::path wanted =
      dest_dir / (detail::py_stem(results[first].source) + "_all.pdf");
  const fs::path out = file_io::output_path(wanted, sources);
  std::string reason;
  try {
    reason = detail::_save_group(pages, out, "PDF", max_kb);
  } catch (const std::exception& e) {
    _log().exception("saving one PDF from %s files failed", sources.size());
    reason = file_io::saving_message(e, "These files could not be made into one PDF.");
  }
  if (!reason.empty()) {
    std::vector<ConvertResult> failed;
    for (const ConvertResult& r : results) failed.push_back({r.source, {}, "fail", reason});
    return failed;
  }
  results[first] = {results[first].source, {out}, "ok", ""};
  return results;
}

std::vector<ConvertResult> convert_files(const std::vector<fs::path>& sources,
                                         const fs::path& dest_dir, const RunOptions& options) {
  if (options.together && options.target == "PDF") {
    return one_pdf(sources, dest_dir, options.max_kb, options.on_progress, options.should_stop);
  }
  std::vector<ConvertResult> results;
  const auto total = static_cast<std::int64_t>(sources.size());
  for (std::int64_t n = 1; n <= total; ++n) {
    if (options.should_stop && options.should_stop()) break;
    results.push_back(convert_file(sources[static_cast<size_t>(n - 1)], dest_dir, options.target,
                                   options.max_kb, sources));
    if (options.on_progress) options.on_progress(n, total);
  }
  return results;
}

}  // namespace core::convert
