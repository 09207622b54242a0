#include "shell/downloads.h"

#include <glib/gstdio.h>

#include "desktop/download_names.h"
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
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

std::string destination_path(WebKitDownload* download) {
  const char* uri = webkit_download_get_destination(download);
  gchar* path = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
  std::string out = path ? path : (uri ? uri : "");
  g_free(path);
  return out;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  log_line("[ondara/shell] download failed: " + destination_path(download) + ": " +
           (error ? error->message : "unknown error"));
  // "finished" follows "failed"; it must not report a saved file.
  g_object_set_data(G_OBJECT(download), "ondara-failed", GINT_TO_POINTER(1));
}

void on_finished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), "ondara-failed")) return;
  log_line("[ondara/shell] download saved: " + destination_path(download));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void handle_downloads(Shell& shell) {
  g_signal_connect(shell.context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace ondara::shell
