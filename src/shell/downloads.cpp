/*
 * Chooses where each download is saved and tells the pages how it ended. handle_downloads listens
 * on the web context, and each download started there gets its own handlers. The destination is
 * set on the download itself, and the closing handlers read it back from there, so no table of
 * running downloads is kept. The handlers carry the bare address of the shell, which must
 * therefore outlive them.
 */
#include "shell/downloads.h"

#include <glib/gstdio.h>

#include "desktop/download_names.h"
#include "shell/bridge.h"
#include "util/log.h"

namespace ondara::shell {
namespace {

// The desktop's download folder (user-dirs.dirs), else the home folder.
std::filesystem::path download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return folder && *folder ? std::filesystem::path(folder) : std::filesystem::path(g_get_home_dir());
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::filesystem::path folder = download_folder();
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::filesystem::path path = unique_download_path(
      folder, suggested ? suggested : "", [](const std::filesystem::path& p) {
        return g_file_test(p.c_str(), G_FILE_TEST_EXISTS) != FALSE;
      });
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // Without a usable address there is nowhere to save, so the download is cancelled; TRUE still
  // tells WebKit that the decision was handled here.
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The name was free when it was tested, but a file may appear before the download creates its
  // own. With overwriting off, the download fails instead of replacing that file.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

std::string destination_path(WebKitDownload* download) {
  const char* uri = webkit_download_get_destination(download);
  gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
  // Falls back to the address itself when it does not convert to a file name, and to the empty
  // string when no destination was set, as when a download fails early.
  std::string out = path ? path : (uri ? uri : "");
  g_free(path);
  return out;
}

// The page learns where its file went, or why it did not arrive: the
// window shows no download list of its own.
void tell_pages(Shell& shell, const char* event, const std::string& path, const std::string* error) {
  std::string payload = "{\"path\":" + js_string_literal(path);
  // The "error" key is present only for a failure: a saved /tmp/a.txt gives {"path":"/tmp/a.txt"}.
  if (error) payload += ",\"error\":" + js_string_literal(*error);
  deliver_event(shell, event, payload + "}");
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
  const std::string path = destination_path(download);
  const std::string reason = error ? error->message : "unknown error";
  log_line("[ondara/shell] download failed: " + path + ": " + reason);
  // "finished" follows "failed"; it must not report a saved file.
  g_object_set_data(G_OBJECT(download), "ondara-failed", GINT_TO_POINTER(1));
  tell_pages(*static_cast<Shell*>(data), "download-failed", path, &reason);
}

void on_finished(WebKitDownload* download, gpointer data) {
  // The mark is kept on the download object, so it concerns this download alone and goes away with
  // it.
  if (g_object_get_data(G_OBJECT(download), "ondara-failed")) return;
  const std::string path = destination_path(download);
  log_line("[ondara/shell] download saved: " + path);
  tell_pages(*static_cast<Shell*>(data), "download-saved", path, nullptr);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // Choosing the destination needs nothing from the shell, so only the two reporting handlers
  // receive it.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), data);
}

}  // namespace

void handle_downloads(Shell& shell) {
  g_signal_connect(shell.context, "download-started", G_CALLBACK(on_download_started), &shell);
}

}  // namespace ondara::shell
