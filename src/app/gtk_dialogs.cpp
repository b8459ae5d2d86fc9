/*
 * Reads the page's JSON arguments, puts up the GTK file chooser or message box they ask for, and
 * answers through the Responder once the user closes it. Arguments are checked before a dialog
 * exists, so bad ones are rejected with no window shown; otherwise the run functions show the
 * dialog and return without waiting. The responder travels as a raw pointer in the response
 * signal's data, and the handler takes it back, destroys the dialog and resolves. The file
 * choosers share one DialogFolders, which supplies the starting folder and learns from an accepted
 * path.
 */
#include "app/gtk_dialogs.hpp"

#include <optional>
#include <string>

#include "app/dialog_folders.hpp"
#include "base/glib_owners.hpp"
#include "base/result.hpp"

namespace palomir {
namespace {

// The checked form of the page's options. An empty optional means the page gave no value, which
// differs from an empty string. Entries of filters hold an `extensions` array of strings, so
// add_filters reads those without type checks.
struct DialogArgs {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  Json filters = Json::array();
};

// For key "title" and command "plugin:dialog|open" the text reads: invalid args `title` for
// command `plugin:dialog|open`: followed by the reason.
std::string bad_arg(std::string_view op, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(op) + "`: " + std::string(reason);
}

// A missing key and an explicit null both count as not given. A value of another type is an error,
// so a number is not turned into text.
Result<std::optional<std::string>> opt_text(std::string_view op, const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error{bad_arg(op, key, invalid_type(*it, "a string"))};
  return std::optional<std::string>(it->get<std::string>());
}

// Missing and null mean false. Only a JSON boolean is taken: 1 or "true" is refused.
Result<bool> opt_flag(std::string_view op, const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return false;
  if (!it->is_boolean()) return Error{bad_arg(op, key, invalid_type(*it, "a boolean"))};
  return it->get<bool>();
}

Result<DialogArgs> read_dialog_args(std::string_view op, const Json& args) {
  if (!args.is_object()) return Error{bad_arg(op, "options", invalid_type(args, "a map"))};
  DialogArgs a;
  TRY_ASSIGN(a.title, opt_text(op, args, "title"));
  TRY_ASSIGN(a.default_path, opt_text(op, args, "defaultPath"));
  TRY_ASSIGN(a.directory, opt_flag(op, args, "directory"));
  TRY_ASSIGN(a.multiple, opt_flag(op, args, "multiple"));
  // The response handler answers with a single path, so a request for several is refused; an
  // explicit false passes.
  if (a.multiple) return Error{bad_arg(op, "multiple", "only one selection is offered")};
  if (const auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    if (!it->is_array()) return Error{bad_arg(op, "filters", invalid_type(*it, "a sequence"))};
    // The order of the tests matters: a const object may be indexed only with a key it has, so
    // contains comes before the lookup. An empty `extensions` array passes.
    for (const Json& f : *it) {
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
        return Error{bad_arg(op, "filters", "each filter needs `name` and `extensions`")};
      for (const Json& e : f["extensions"])
        if (!e.is_string()) return Error{bad_arg(op, "filters", invalid_type(e, "a string"))};
    }
    a.filters = *it;
  }
  return a;
}

// Relies on the shape read_dialog_args has checked. A filter with no name gets empty text, and one
// with no extensions matches no file.
void add_filters(GtkFileChooser* chooser, const Json& filters) {
  for (const Json& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    const std::string name = f.value("name", std::string());
    gtk_file_filter_set_name(filter, name.c_str());
    for (const Json& e : f["extensions"]) {
      const std::string ext = e.get<std::string>();
      // A bare * has to match names without a dot too; the loop below would turn it into "*.*",
      // which misses them.
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Patterns are case-sensitive; match the extension in either case.
      std::string pattern = "*.";
      // Letters become a two-character set and the rest stays as it is: "mp4" gives "*.[mM][pP]4".
      // Bytes outside ASCII are left unchanged by the g_ascii functions, so UTF-8 extensions stay
      // whole but match only as written.
      for (const char c : ext) {
        const char lo = static_cast<char>(g_ascii_tolower(c)), up = static_cast<char>(g_ascii_toupper(c));
        pattern += lo == up ? std::string(1, c) : std::string("[") + lo + up + "]";
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// One for the run: the folder the user last chose carries over to the next dialog.
DialogFolders& dialog_folders() {
  // Null when no download folder is configured, which is passed on as an empty string. The lookup
  // runs on each call, but the static object is built from the first call's values only.
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  static DialogFolders folders(downloads ? downloads : "", g_get_home_dir());
  return folders;
}

// In the chooser's Recent view a typed character moves the focus to a location entry that is
// realized only at the next layout. A key event that comes in between (the release of that
// first key, the rest of a quick burst) would meet an unrealized widget: GTK drops it with a
// "gtk_widget_event: assertion" on the console, and the character is lost. Realizing the
// focused widget first lets the key reach it.
gboolean realize_focus_before_key(GtkWidget* window, GdkEvent*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (focus && gtk_widget_get_visible(focus) && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
  return FALSE;  // the window hands the key on as usual
}

// Runs once for a chooser: the unique_ptr frees the responder on return, and destroying the dialog
// ends its responses. Cancel, Escape and the window's close button arrive with codes other than
// accept, so they leave the answer null.
void on_chooser_response(GtkDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
  Json answer;  // null when cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The path and the action must be read before the dialog is destroyed below. A null path, when
    // the choice has no local file name, is answered like a cancel and is not remembered.
    const g_str_ptr path(gtk_file_chooser_get_filename(chooser));
    if (path) {
      answer = std::string(path.get());
      dialog_folders().remember(path.get(),
                                gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  responder->resolve(answer);
}

void run_chooser(GtkWindow* parent, std::string_view op, GtkFileChooserAction action, const Json& args,
                 std::unique_ptr<Responder> responder) {
  auto read = read_dialog_args(op, args);
  if (!read) return responder->reject(read.error());
  const DialogArgs& a = read.value();
  // The directory option changes an open dialog only; a save dialog keeps its action.
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN && a.directory) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(a.title ? a.title->c_str() : nullptr, parent, action,
                                                  "取消", GTK_RESPONSE_CANCEL, saving ? "保存" : "选择",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  // Enter accepts, as in every file dialog.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The answer is a file system path, not a URI, so remote locations are kept out of the choice.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Always a folder: an open dialog given none shows the Recent view, and a save dialog the
  // working folder, which means nothing to the user.
  const DialogStart start = dialog_folders().start(a.default_path, saving);
  gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
  // Selecting a file also moves the chooser to that file's folder, so this follows
  // set_current_folder and has the last word.
  if (!start.select.empty()) gtk_file_chooser_set_filename(chooser, start.select.c_str());
  add_filters(chooser, a.filters);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(realize_focus_before_key), nullptr);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(realize_focus_before_key), nullptr);
  // From here the handler owns the responder. The release comes after the only early return, which
  // still needs it for the rejection.
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), responder.release());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_widget_show(dialog);
}

// The response code is ignored: OK and closing the box both answer null.
void on_message_response(GtkDialog* dialog, int, gpointer data) {
  std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  responder->resolve(nullptr);
}

}  // namespace

void run_open_dialog(GtkWindow* parent, const Json& args, std::unique_ptr<Responder> responder) {
  run_chooser(parent, "plugin:dialog|open", GTK_FILE_CHOOSER_ACTION_OPEN, args, std::move(responder));
}

void run_save_dialog(GtkWindow* parent, const Json& args, std::unique_ptr<Responder> responder) {
  run_chooser(parent, "plugin:dialog|save", GTK_FILE_CHOOSER_ACTION_SAVE, args, std::move(responder));
}

void run_message_dialog(GtkWindow* parent, const Json& args, std::unique_ptr<Responder> responder) {
  constexpr std::string_view op = "plugin:dialog|message";
  if (!args.is_object()) return responder->reject(bad_arg(op, "options", invalid_type(args, "a map")));
  const auto message = args.find("message");
  if (message == args.end() || !message->is_string())
    return responder->reject(bad_arg(op, "message", "command plugin:dialog|message missing required key message"));
  auto title = opt_text(op, args, "title");
  if (!title) return responder->reject(title.error());
  auto kind = opt_text(op, args, "kind");
  if (!kind) return responder->reject(kind.error());
  // An absent or unknown kind stays an info box, since an empty optional compares unequal to both
  // words.
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (kind.value() == "warning") type = GTK_MESSAGE_WARNING;
  if (kind.value() == "error") type = GTK_MESSAGE_ERROR;
  // The text goes in as the argument of "%s", so a percent sign in it, as in "50% done", is shown
  // and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_OK, "%s", message->get<std::string>().c_str());
  if (title.value()) gtk_window_set_title(GTK_WINDOW(dialog), title.value()->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), responder.release());
  gtk_widget_show(dialog);
}

}  // namespace palomir
