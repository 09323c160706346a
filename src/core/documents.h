#pragma once

// Document photo rules (print size, allowed head height and eye line in millimetres), the lookups
// around them, and the fit and verdict of a crop against a rule.

#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/face.h"

namespace core::documents {

// A (minimum, maximum) band or a (width, height) size in millimetres.
using MmPair = std::pair<double, double>;

// One document photo rule. Never modified once built; identified by id.
struct Document {
  std::string id;                        // stable key stored in settings and job files
  std::string label;                     // what people read
  MmPair size_mm;                        // print (width, height)
  std::optional<MmPair> head_mm;         // allowed head height, chin to crown with hair
  std::optional<MmPair> eye_mm;          // allowed eye line above the print's bottom edge
  std::vector<std::string> backgrounds;  // allowed background colours, preferred first
  std::string source;                    // the authority the numbers come from
  std::string country;                   // two-letter code; empty: applies anywhere
  bool whole_frame = false;              // the photo is the whole print, no head framing

  // Print width / height.
  double aspect() const;
  // The head band's midpoint as a share of the print height; 0.7 without a head band.
  double head_fraction() const;
  // The eye band's midpoint as a share of the print height above its bottom; 0.0 without one.
  double eye_fraction() const;
  // The head band as shares of the print height; (0, 1) without a band.
  std::pair<double, double> head_range() const;
  // The eye band as shares of the print height; (0, 1) without a band.
  std::pair<double, double> eye_range() const;

  bool operator==(const Document&) const = default;
};

// The chooser and settings id meaning "no document rule".
inline constexpr const char* NO_RULE = "none";
// The home country: its documents are never foreign.
inline constexpr const char* HOME = "IN";
// Prefix of chooser ids that name a plain photo size.
inline constexpr const char* SIZE = "size:";

// The nine rules, in chooser order.
extern const std::vector<Document> DOCUMENTS;
// Each rule by its id.
extern const std::map<std::string, const Document*> BY_ID;

// The rule with this id, or nullptr (unknown or stale id, NO_RULE, a size id, absent).
const Document* get(const std::optional<std::string>& doc_id);

// True when the rule belongs to a country other than HOME.
bool is_foreign(const Document& doc);

// One chooser entry: (label, id).
using Entry = std::pair<std::string, std::string>;

// The combined chooser: documents (only home and country-less ones unless foreign), then the
// plain sizes in the given order, then the custom size when present and non-empty.
std::vector<Entry> entries(const std::vector<std::string>& sizes, bool foreign = true,
                           const std::optional<std::string>& custom = std::nullopt);

// The plain size name behind a chooser id, or absent when the id names no size.
std::optional<std::string> size_name(const std::optional<std::string>& entry_id);

// --- fit and verdict ------------------------------------------------------------------------

// The verdict on a crop for a rule.
struct Fit {
  face::CropBox box;
  double head_fraction = 0.0;  // head height / crop height
  double eye_fraction = 0.0;   // eye line above the crop's bottom / crop height (0.0 if none)
  bool head_ok = false;
  bool eye_ok = true;
  std::string bound_by = "head";  // "head", "eyes" or the caller's label for its own crop
  bool measured = false;          // the verdict rests on a confident head measurement
  bool limited = false;           // the photo was too small for the wanted head share
  bool eye_line = false;          // the measured head had an eye line

  // Short status text: "head 75% · eyes 62% up", with "estimated" or a too-tight note.
  std::string summary() const;
  bool operator==(const Fit&) const = default;
};

// A problem with a crop: severity "warn" or "bad", and a plain message.
struct Issue {
  std::string severity;
  std::string message;
  bool operator==(const Issue&) const = default;
};

// Crops the photo to the rule from the measured head (the eye line placing the crop when the rule
// has an eye band) and judges the result. Without a confident head it falls back to the face-box
// crop, unmeasured. head_fraction overrides the rule's own wanted share; it must be positive
// (BadGeometry otherwise).
Fit fit(const cv::Mat& img, const Document& document, const std::optional<face::Head>& head = {},
        const std::optional<face::Box>& face = std::nullopt,
        std::optional<double> head_fraction = std::nullopt);

// The verdict on a crop chosen elsewhere (for instance by hand).
Fit judge(const Document& document, const std::optional<face::Head>& head, const face::CropBox& box,
          const std::string& bound_by = "manual", bool limited = false);

// Where the crop breaks the rule, in millimetres; empty when all is well or when either is absent.
std::vector<Issue> issues(const Document* document, const Fit* fit);

}  // namespace core::documents
