#include "core/documents.h"

#include <cmath>
#include <cstdio>

namespace core::documents {

namespace {

// printf-style formatting of one number ("%.1f", "%.0f", "%g"): correctly rounded from the
// double's exact value, ties to even.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string band_text(const MmPair& band) {
  return fmt("%g", band.first) + "\u2013" + fmt("%g", band.second) + "mm";
}

std::vector<Document> build_documents() {
  using V = std::vector<std::string>;
  std::vector<Document> d;
  d.push_back({"icao_35x45",
               "ICAO / general passport 35\u00d745",
               {35, 45},
               MmPair{32, 36},
               std::nullopt,
               V{"White", "Grey"},
               "ICAO 9303 portrait guidance",
               "",
               false});
  d.push_back({"india_passport",
               "India passport 35\u00d745",
               {35, 45},
               MmPair{31.5, 36},
               std::nullopt,
               V{"White"},
               "Passport Seva: face covers 70-80% of the photo",
               "IN",
               false});
  d.push_back({"india_visa_51",
               "India / OCI visa 51\u00d751",
               {51, 51},
               MmPair{35.7, 40.8},
               std::nullopt,
               V{"White"},
               "Passport Seva OCI: 51\u00d751mm, face 70-80%",
               "IN",
               false});
  d.push_back({"us_visa",
               "US passport / visa 51\u00d751",
               {51, 51},
               MmPair{25.4, 34.9},
               MmPair{28.6, 34.9},
               V{"White"},
               "US Dept of State 2\u00d72in photo requirements",
               "US",
               false});
  d.push_back({"schengen",
               "Schengen visa 35\u00d745",
               {35, 45},
               MmPair{31.5, 36},
               std::nullopt,
               V{"White", "Grey"},
               "EU visa code photograph standard",
               "EU",
               false});
  d.push_back({"uk_passport",
               "UK passport 35\u00d745",
               {35, 45},
               MmPair{29, 34},
               std::nullopt,
               V{"White", "Grey"},
               "HM Passport Office digital photo rules",
               "GB",
               false});
  d.push_back({"india_pan",
               "India PAN card 25\u00d735",
               {25, 35},
               MmPair{21, 26.25},
               std::nullopt,
               V{"White"},
               "No published head rule; 60-75% is common practice",
               "IN",
               false});
  d.push_back({"india_exam_postcard",
               "Exam postcard 4\u00d76in (NEET and similar)",
               {101.6, 152.4},
               std::nullopt,
               std::nullopt,
               V{"White"},
               "NTA-style postcard photo: name and date printed below",
               "IN",
               true});
  d.push_back({"stamp_20x25",
               "Stamp 20\u00d725",
               {20, 25},
               std::nullopt,
               std::nullopt,
               V{},
               "No document rule \u2014 a size only",
               "",
               false});
  return d;
}

std::map<std::string, const Document*> build_index(const std::vector<Document>& docs) {
  std::map<std::string, const Document*> m;
  for (const Document& d : docs) m.emplace(d.id, &d);
  return m;
}

}  // namespace

const std::vector<Document> DOCUMENTS = build_documents();
const std::map<std::string, const Document*> BY_ID = build_index(DOCUMENTS);

double Document::aspect() const { return size_mm.first / size_mm.second; }

double Document::head_fraction() const {
  if (!head_mm) return 0.7;
  return ((head_mm->first + head_mm->second) / 2.0) / size_mm.second;
}

double Document::eye_fraction() const {
  if (!eye_mm) return 0.0;
  return ((eye_mm->first + eye_mm->second) / 2.0) / size_mm.second;
}

std::pair<double, double> Document::head_range() const {
  if (!head_mm) return {0.0, 1.0};
  return {head_mm->first / size_mm.second, head_mm->second / size_mm.second};
}

std::pair<double, double> Document::eye_range() const {
  if (!eye_mm) return {0.0, 1.0};
  return {eye_mm->first / size_mm.second, eye_mm->second / size_mm.second};
}

const Document* get(const std::optional<std::string>& doc_id) {
  if (!doc_id) return nullptr;
  const auto it = BY_ID.find(*doc_id);
  return it == BY_ID.end() ? nullptr : it->second;
}

bool is_foreign(const Document& doc) { return !doc.country.empty() && doc.country != HOME; }

std::vector<Entry> entries(const std::vector<std::string>& sizes, bool foreign,
                           const std::optional<std::string>& custom) {
  std::vector<Entry> out;
  for (const Document& d : DOCUMENTS) {
    if (foreign || !is_foreign(d)) out.emplace_back(d.label, d.id);
  }
  auto add_size = [&](const std::string& name) {
    out.emplace_back("By size \u2014 " + name, std::string(SIZE) + name);
  };
  for (const std::string& name : sizes) add_size(name);
  if (custom && !custom->empty()) add_size(*custom);
  return out;
}

std::optional<std::string> size_name(const std::optional<std::string>& entry_id) {
  const std::string prefix = SIZE;
  if (!entry_id || entry_id->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return entry_id->substr(prefix.size());
}

std::string Fit::summary() const {
  std::string s = "head " + fmt("%.0f", head_fraction * 100.0) + "%";
  if (eye_fraction != 0.0) s += " \u00b7 eyes " + fmt("%.0f", eye_fraction * 100.0) + "% up";
  if (limited) s += " \u00b7 photo too tight \u2014 no room to frame it properly";
  if (!measured) s += " \u00b7 estimated";
  return s;
}

Fit fit(const cv::Mat& img, const Document& document, const std::optional<face::Head>& head,
        const std::optional<face::Box>& face, std::optional<double> head_fraction) {
  const bool usable = head && head->confidence >= 0.5;
  if (!usable) {
    Fit f;
    face::CropOptions options;
    options.face = face;
    f.box = face::crop_box(img, document.aspect(), options);
    return f;
  }
  const double wanted = head_fraction ? *head_fraction : document.head_fraction();
  if (!(wanted > 0.0)) {
    throw face::BadGeometry("The head size is zero, so the photo cannot be framed for " +
                            document.label + ".");
  }
  face::CropOptions options;
  options.face = face;
  options.head = head;
  options.head_fraction = wanted;
  face::CropBox box = face::crop_box(img, document.aspect(), options);
  const int crop_h = box.bottom - box.top;
  std::string bound = "head";
  const bool limited = crop_h < head->height() / wanted - 1.0;
  if (document.eye_mm && head->eye_y) {
    const double wanted_top = *head->eye_y - crop_h * (1.0 - document.eye_fraction());
    const double top = std::min(std::max(wanted_top, 0.0), static_cast<double>(img.rows - crop_h));
    box = {box.left, static_cast<int>(std::trunc(top)), box.right,
           static_cast<int>(std::trunc(top + crop_h))};
    bound = "eyes";
  }
  return judge(document, head, box, bound, limited);
}

Fit judge(const Document& document, const std::optional<face::Head>& head, const face::CropBox& box,
          const std::string& bound_by, bool limited) {
  const int crop_h = box.bottom - box.top;
  Fit f;
  f.box = box;
  if (!head || head->confidence < 0.5 || crop_h <= 0) return f;
  f.head_fraction = head->fraction_of(crop_h);
  f.eye_line = head->eye_y.has_value();
  f.eye_fraction = head->eye_y ? (box.bottom - *head->eye_y) / crop_h : 0.0;
  const auto [low, high] = document.head_range();
  f.head_ok = low <= f.head_fraction && f.head_fraction <= high;
  if (document.eye_mm) {
    // Without an eye line the eye rule cannot be confirmed: it is not met, and issues() says
    // that the eye line was not found rather than quoting a height of 0.0 mm.
    const auto [eye_low, eye_high] = document.eye_range();
    f.eye_ok = f.eye_line && eye_low <= f.eye_fraction && f.eye_fraction <= eye_high;
  }
  f.bound_by = bound_by;
  f.measured = true;
  f.limited = limited;
  return f;
}

std::vector<Issue> issues(const Document* document, const Fit* fit) {
  std::vector<Issue> out;
  if (!document || !fit) return out;
  if (!fit->measured) {
    out.push_back({"warn", "Head not measured \u2014 the " + document->label +
                               " framing is estimated, not checked"});
    return out;
  }
  const double print_h = document->size_mm.second;
  if (!fit->head_ok && document->head_mm) {
    out.push_back({"bad", "Head is " + fmt("%.1f", fit->head_fraction * print_h) + "mm where " +
                              document->label + " wants " + band_text(*document->head_mm)});
  }
  if (!fit->eye_ok && document->eye_mm) {
    if (fit->eye_line) {
      out.push_back({"bad", "Eyes sit " + fmt("%.1f", fit->eye_fraction * print_h) +
                                "mm above the bottom where " + document->label + " wants " +
                                band_text(*document->eye_mm)});
    } else {
      out.push_back({"warn", "Eye line not found \u2014 the eyes could not be checked where " +
                                 document->label + " wants " + band_text(*document->eye_mm)});
    }
  }
  if (fit->limited) {
    out.push_back(
        {"bad", "Photo too tight to frame this document \u2014 retake with room above the head"});
  }
  return out;
}

}  // namespace core::documents
