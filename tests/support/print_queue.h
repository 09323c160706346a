// The real CUPS queues that print tests send sheets to: a PDF queue with no unprintable edge and
// a copy of it whose A4 page has the margins of a real printer, plus finding the PDF that lands.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace testsupport {

// The PDF queue of the set-up, and the copy whose A4 printable area is inset by INSET_PT.
inline constexpr const char* PDF_QUEUE = "Quorvel_PDF";
inline constexpr const char* INSET_QUEUE = "Quorvel_PDF_Inset";
inline constexpr double INSET_PT = 12.0;

// Starts cupsd when it is not running and adds both queues when they are missing. Empty when the
// queues are ready, else why they are not (the caller skips with it). Cheap once done.
std::string print_queues_ready();

// The folder where the PDF queue puts what the user running the tests printed (~/PDF).
std::filesystem::path pdf_folder();

// A document name no earlier print used, for finding this print's PDF.
std::string unique_doc_name(const std::string& stem);

// Waits (bounded) until a complete PDF whose name starts with doc_name has landed; its path, or
// empty on timeout.
std::filesystem::path wait_for_pdf(const std::string& doc_name,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

// True when no PDF whose name starts with doc_name lands within `quiet` (a job left out).
bool no_pdf_lands(const std::string& doc_name,
                  std::chrono::milliseconds quiet = std::chrono::seconds(3));

}  // namespace testsupport
