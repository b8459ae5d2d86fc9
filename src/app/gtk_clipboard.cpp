/*
 * Puts text or files on the GTK clipboard and reads file paths back from it. Each public method
 * hands its work to the main thread through wait_on_main and gets the result when the work calls
 * done, so every path has to end in that call. Copied files stay in a heap list from which GTK
 * asks for bytes later, in whichever format the pasting program wants. Reading is asynchronous
 * too: a request carries its target and callback along until the contents arrive.
 */
#include "app/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include "app/gtk_main_thread.hpp"
#include "files/clipboard_file_list.hpp"

namespace palomir {
namespace {

constexpr const char* kCopyTextFailed = "复制文本到剪贴板失败。";
constexpr const char* kCopyFileFailed = "复制文件到剪贴板失败。";

constexpr const char* kUriListTarget = "text/uri-list";
constexpr const char* kGnomeFilesTarget = "x-special/gnome-copied-files";

// What the clipboard offers while our file list is on it.
enum FileTarget : guint { kUriList, kGnomeFiles, kPlainText };

struct FileList {
  std::vector<std::string> paths;
};

// Runs at paste time, possibly long after copy_files returned, so it reads only the list that the
// clipboard owns.
void give_file_list(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  const auto& paths = static_cast<FileList*>(owner)->paths;
  std::string bytes;
  switch (info) {
    case kUriList:
      bytes = uri_list_for_paths(paths);
      break;
    case kGnomeFiles:
      bytes = gnome_copied_files_for_paths(paths);
      break;
    default:
      // Plain text is one path per line without a trailing newline: /a and /b give "/a\n/b". If
      // GTK cannot store it as text, the raw bytes are set below.
      for (const auto& p : paths) bytes += (bytes.empty() ? "" : "\n") + p;
      if (gtk_selection_data_set_text(data, bytes.c_str(), static_cast<gint>(bytes.size()))) return;
      break;
  }
  // The 8 is the number of bits per unit, which makes the data a plain byte sequence.
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

void drop_file_list(GtkClipboard*, gpointer owner) { delete static_cast<FileList*>(owner); }

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

using Paths = std::vector<std::string>;
using PathsDone = std::function<void(Result<Paths>)>;

// Asks for GNOME's list when the URI list is not offered.
void request_target(const char* target, PathsDone done);

// Takes ownership of the pending request, so it is freed on each return. A negative length means
// the target was not delivered: the URI list then falls back to GNOME's format, and if that is
// missing too, the answer is an empty list rather than an error.
void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer pending) {
  std::unique_ptr<std::pair<std::string, PathsDone>> request(static_cast<std::pair<std::string, PathsDone>*>(pending));
  const gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (length < 0) {
    if (request->first == kUriListTarget) return request_target(kGnomeFilesTarget, std::move(request->second));
    return request->second(Paths{});
  }
  const std::string_view text(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                              static_cast<std::size_t>(length));
  request->second(request->first == kUriListTarget ? paths_from_uri_list(text)
                                                  : paths_from_gnome_copied_files(text));
}

void request_target(const char* target, PathsDone done) {
  auto* pending = new std::pair<std::string, PathsDone>(target, std::move(done));
  gtk_clipboard_request_contents(system_clipboard(), gdk_atom_intern(target, FALSE), on_contents, pending);
}

}  // namespace

Status GtkDesktopServices::copy_text(const std::string& text) {
  return wait_on_main<Status>([&text](std::function<void(Status)> done) {
    GtkClipboard* clipboard = system_clipboard();
    if (!clipboard) return done(Error{kCopyTextFailed});
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    done(Status{});
  });
}

Status GtkDesktopServices::copy_files(const std::vector<std::string>& paths) {
  return wait_on_main<Status>([&paths](std::function<void(Status)> done) {
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>(kUriListTarget), 0, kUriList},
        {const_cast<gchar*>(kGnomeFilesTarget), 0, kGnomeFiles},
        {const_cast<gchar*>("UTF8_STRING"), 0, kPlainText},
        {const_cast<gchar*>("text/plain;charset=utf-8"), 0, kPlainText},
    };
    // The list is a copy, since the clipboard needs it after the caller's paths are gone;
    // drop_file_list frees it when the contents are replaced.
    auto* list = new FileList{paths};
    if (!gtk_clipboard_set_with_data(system_clipboard(), targets, G_N_ELEMENTS(targets), give_file_list,
                                     drop_file_list, list)) {
      // On failure GTK ignores both callbacks, so the list is still ours to free.
      delete list;
      return done(Error{kCopyFileFailed});
    }
    done(Status{});
  });
}

Result<std::vector<std::string>> GtkDesktopServices::clipboard_file_paths() {
  return wait_on_main<Result<Paths>>([](PathsDone done) { request_target(kUriListTarget, std::move(done)); });
}

}  // namespace palomir
