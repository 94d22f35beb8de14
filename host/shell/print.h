#pragma once
// Printing a generated document through WebKit's own print operation: the
// document is loaded into a hidden web view of its own (no bridge, no
// scripts), so the desk stays usable and its page is never re-laid-out for
// paper. Paper is A4 portrait; the document lays out its own pages.
#include <webkit2/webkit2.h>

#include <string>

#include "core/command_registry.h"

namespace vl::shell {

struct PrintJob {
  std::string html;
  std::string title;  // job name shown by the print system
  // Empty: run the system print dialog. Otherwise the PDF file written
  // directly, no dialog.
  std::string pdf_path;
  // With the dialog: the file name GTK's file printer proposes.
  std::string file_name;
};

// Starts the job on the main thread; `reply` is called once: the PDF path,
// true when the dialog printed, null when the dialog was cancelled, or an
// error text.
void start_print(WebKitWebContext* context, GtkWindow* parent, PrintJob job, Reply reply);

// The checks before a PDF is written: the folder must exist; answers the
// target path or throws a CommandError.
std::string pdf_target(const std::string& dir, const std::string& file_name);

}  // namespace vl::shell
