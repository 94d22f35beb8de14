/*
 * Prints an HTML document, or writes it to a PDF file, from a web view that the operator never
 * sees. One heap-allocated Job carries all state and is the user data of each signal handler and
 * timer. start_print begins the load, on_load hands the finished document to print_loaded, and the
 * print operation's signals report the result. Success, failure, cancel, crash and timeout all end
 * in finish, which answers once and has the Job freed from an idle callback.
 */
#include "print.h"


#include <filesystem>
#include <system_error>

namespace vl::shell {
namespace {

// Paper margins; the document's pages are A4 minus these (see ui/print).
constexpr double kMarginMm = 10.0;
// A job that neither finishes nor fails by then is given up, so the desk
// never waits for it for ever (not counted while the print dialog is open).
constexpr guint kGiveUpSeconds = 120;

// Owns itself from start_print until release deletes it. After done is set the Job may still
// receive signals, so handlers must tolerate an already answered job.
struct Job {
  PrintJob job;
  Reply reply;
  GtkWindow* parent = nullptr;
  GtkWidget* holder = nullptr;  // offscreen window that owns the view
  WebKitWebView* view = nullptr;
  bool loaded = false;  // later navigations are refused
  bool done = false;
  guint give_up = 0;  // timeout source
  bool in_dialog = false;  // the print dialog's own loop is running
};

void release(Job* j) {
  // The view may be inside one of its own signal handlers: let it go later.
  g_idle_add([](gpointer p) -> gboolean {
    auto* job = static_cast<Job*>(p);
    // Destroyed before the Job is deleted, because handlers connected to the view still hold this
    // pointer.
    if (job->holder) gtk_widget_destroy(job->holder);
    delete job;
    return G_SOURCE_REMOVE;
  }, j);
}

// The first outcome wins. WebKit emits "finished" after "failed" as well, so a failed print
// arrives here twice and the second call must do nothing.
void finish(Job* j, Answer answer) {
  if (j->done) return;
  j->done = true;
  if (j->give_up) g_source_remove(j->give_up);
  j->give_up = 0;
  Reply reply = std::move(j->reply);
  reply(std::move(answer));
  // While the dialog's loop runs, print_loaded is still on the stack and an idle callback could
  // free the Job under it, so print_loaded releases it instead.
  if (!j->in_dialog) release(j);
}

// The caller owns the returned setup. A4 is 210 x 297 mm, so 10 mm on each side leaves 190 x 277
// mm for the document.
GtkPageSetup* a4_portrait() {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup, a4);
  gtk_paper_size_free(a4);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, kMarginMm, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, kMarginMm, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, kMarginMm, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, kMarginMm, GTK_UNIT_MM);
  return setup;
}

GtkPrintSettings* settings_for(const Job& j) {
  GtkPrintSettings* s = gtk_print_settings_new();
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_print_settings_set_paper_size(s, a4);
  gtk_paper_size_free(a4);
  gtk_print_settings_set_orientation(s, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_print_settings_set_use_color(s, FALSE);
  gtk_print_settings_set_scale(s, 100.0);
  if (!j.job.title.empty()) gtk_print_settings_set(s, "vantlap-title", j.job.title.c_str());
  if (j.job.pdf_path.empty()) {
    // Should the operator choose GTK's file printer in the dialog, it
    // proposes the document's name in the documents folder, not the desk's
    // working folder.
    const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    std::filesystem::path folder = docs ? docs : g_get_home_dir();
    std::string name = j.job.file_name.empty() ? std::string("Vantlap.pdf") : j.job.file_name;
    // The conversion returns null when it fails; the output location is then left unset.
    gchar* uri = g_filename_to_uri((folder / std::filesystem::u8path(name)).c_str(), nullptr, nullptr);
    if (uri) gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
  } else {
    // GTK's file printer, named in GTK's own translation.
    gtk_print_settings_set_printer(s, g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gchar* uri = g_filename_to_uri(j.job.pdf_path.c_str(), nullptr, nullptr);
    if (uri) gtk_print_settings_set(s, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
  }
  return s;
}

void on_finished(WebKitPrintOperation*, gpointer data) {
  auto* j = static_cast<Job*>(data);
  // With the dialog there is no known file to check, so the signal alone counts as success.
  if (j->job.pdf_path.empty()) return finish(j, Answer::success(true));
  std::error_code ec;
  auto size = std::filesystem::file_size(j->job.pdf_path, ec);
  // A "finished" signal does not prove that a file was written: a missing file sets ec, and a file
  // of 0 bytes is reported as having no content.
  if (ec || size == 0)
    return finish(j, Answer::failure("写入文件失败（" + j->job.pdf_path + "）：" +
                                     (ec ? ec.message() : std::string("打印没有产生内容"))));
  finish(j, Answer::success(j->job.pdf_path));
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  auto* j = static_cast<Job*>(data);
  std::string cause = error && error->message ? error->message : "未知错误";
  if (!j->job.pdf_path.empty())
    return finish(j, Answer::failure("写入文件失败（" + j->job.pdf_path + "）：" + cause));
  finish(j, Answer::failure("打印失败：" + cause));
}

// Replaces a running timer, so the full 120 seconds start again from this call.
void arm_give_up(Job* j) {
  if (j->give_up) g_source_remove(j->give_up);
  j->give_up = g_timeout_add_seconds(kGiveUpSeconds, [](gpointer p) -> gboolean {
    auto* job = static_cast<Job*>(p);
    // The source ends through its return value, so its id is cleared before finish would remove
    // it.
    job->give_up = 0;
    finish(job, Answer::failure(job->job.pdf_path.empty() ? "打印失败：排版超时" : "写入文件失败（" + job->job.pdf_path + "）：排版超时"));
    return G_SOURCE_REMOVE;
  }, j);
}

void print_loaded(Job* j) {
  WebKitPrintOperation* op = webkit_print_operation_new(j->view);
  GtkPageSetup* setup = a4_portrait();
  GtkPrintSettings* settings = settings_for(*j);
  webkit_print_operation_set_page_setup(op, setup);
  webkit_print_operation_set_print_settings(op, settings);
  g_object_unref(setup);
  g_object_unref(settings);
  g_signal_connect(op, "finished", G_CALLBACK(on_finished), j);
  g_signal_connect(op, "failed", G_CALLBACK(on_failed), j);
  // The view keeps the operation alive until it has finished.
  g_object_set_data_full(G_OBJECT(j->view), "vantlap-print", op, g_object_unref);
  // The timer from start_print keeps running here, so loading and writing the PDF share one
  // 120-second limit.
  if (!j->job.pdf_path.empty()) {
    webkit_print_operation_print(op);
    return;
  }
  if (j->give_up) g_source_remove(j->give_up);
  j->give_up = 0;
  j->in_dialog = true;
  auto response = webkit_print_operation_run_dialog(op, j->parent);
  j->in_dialog = false;
  // finish has already replied but left the Job alive for this frame, so only the release remains.
  if (j->done) return release(j);  // it ended while the dialog's loop ran
  // A cancel answers null, which the caller can tell from the true of a completed print. Otherwise
  // the job is still under way and gets a fresh time limit.
  if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL)
    finish(j, Answer::success(nullptr));
  else
    arm_give_up(j);
}

// Navigation is allowed until loaded is set, or the document itself could not load. FALSE leaves
// the decision to WebKit's default handling.
gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* j = static_cast<Job*>(data);
  // Only the document itself loads: no link, form or new window leaves it.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE && (j->loaded || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* j = static_cast<Job*>(data);
  if (event != WEBKIT_LOAD_FINISHED || j->loaded || j->done) return;
  // Set before printing, since the dialog's nested loop can deliver more view signals and a second
  // load must not start a second print.
  j->loaded = true;
  print_loaded(j);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* j = static_cast<Job*>(data);
  // Once the document has loaded, the print operation reports the outcome, so a late load error
  // does not end the job.
  if (!j->loaded) finish(j, Answer::failure(std::string("排版打印文档失败：") + (error ? error->message : "未知错误")));
  return TRUE;
}

void on_crashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  finish(static_cast<Job*>(data), Answer::failure("排版打印文档失败：页面进程已退出"));
}

}  // namespace

// Refusing slashes, "." and ".." keeps the target directly inside dir: "/tmp/out" and "a.pdf" give
// "/tmp/out/a.pdf". With ec, a folder that cannot be queried counts as missing.
std::string pdf_target(const std::string& dir, const std::string& file_name) {
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(std::filesystem::u8path(dir), ec))
    throw CommandError("导出目录不存在：" + dir);
  if (file_name.empty() || file_name.find('/') != std::string::npos || file_name == "." || file_name == "..")
    throw CommandError("文件名无效：" + file_name);
  auto target = (std::filesystem::u8path(dir) / std::filesystem::u8path(file_name)).u8string();
  // Copying by iterators works whether u8string returns std::string or C++20's std::u8string.
  return std::string(target.begin(), target.end());
}

// Returns once the load has been requested; the reply follows later from the main loop. Handlers
// and timer are set up before the load so that no outcome is missed.
void start_print(WebKitWebContext* context, GtkWindow* parent, PrintJob job, Reply reply) {
  auto* j = new Job{std::move(job), std::move(reply), parent};
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_print_backgrounds(settings, TRUE);
  j->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  j->holder = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(j->holder), 800, 1100);
  gtk_container_add(GTK_CONTAINER(j->holder), GTK_WIDGET(j->view));
  gtk_widget_show_all(j->holder);
  g_signal_connect(j->view, "decide-policy", G_CALLBACK(on_policy), j);
  g_signal_connect(j->view, "load-changed", G_CALLBACK(on_load), j);
  g_signal_connect(j->view, "load-failed", G_CALLBACK(on_load_failed), j);
  g_signal_connect(j->view, "web-process-terminated", G_CALLBACK(on_crashed), j);
  arm_give_up(j);
  webkit_web_view_load_html(j->view, j->job.html.c_str(), "about:blank");
}

}  // namespace vl::shell
