// report/: the --report page: the measurement's signals, frames and output as one HTML file.
//
// The page's own files and the charting library, embedded at build time
// (tools/host/report, cmake/embed_report_page.cmake).
#pragma once

#include <string_view>

namespace qvhost::report::page {

extern const bool kAvailable;  // false: built without the charting library
extern const std::string_view kHtml;
extern const std::string_view kCss;
extern const std::string_view kJs;
extern const std::string_view kLibraryCss;
extern const std::string_view kLibraryJs;

}  // namespace qvhost::report::page
