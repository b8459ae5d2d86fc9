/*
 * Turns drags that offer text/uri-list into events for the page and leaves other drags to the web
 * view. The first motion requests the list, and on_data announces the enter when it arrives; later
 * motions report drag-over. A drop requests the list again, and on_data, finding dropping set,
 * sends drag-drop and finishes the drag. The handlers share one DropState, used on the GTK main
 * loop, so it needs no lock.
 */
#include "app/gtk_drop.hpp"

#include <string>
#include <vector>

#include "files/clipboard_file_list.hpp"

namespace palomir {
namespace {

struct DropState {
  Host* host = nullptr;
  GtkWidget* view = nullptr;
  bool inside = false;        // between enter and leave/drop
  bool dropping = false;      // data requested for a drop
  guint pending_leave = 0;    // GTK sends leave before drop; the leave waits a turn
  std::vector<std::string> paths;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Atoms are interned, so comparing them as pointers compares the type names.
bool carries_files(GdkDragContext* ctx) {
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  return false;
}

// GTK gives widget coordinates in logical pixels: at scale 2, (100, 40) becomes (200, 80).
Json position(const DropState& s, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(s.view);
  return Json{{"x", x * scale}, {"y", y * scale}};
}

gboolean on_motion(GtkWidget* view, GdkDragContext* ctx, int x, int y, guint time, DropState* s) {
  if (!carries_files(ctx)) return FALSE;
  // Motion after a leave means the drag is still here. Cancelling the waiting leave keeps inside
  // true, so the page sees neither a leave nor a second enter.
  if (s->pending_leave) {
    g_source_remove(s->pending_leave);
    s->pending_leave = 0;
  }
  if (!s->inside) {
    s->inside = true;
    s->dropping = false;
    gtk_drag_get_data(view, ctx, uri_list_atom(), time);  // the enter event follows with the paths
  } else {
    s->host->emit_event("palomir://drag-over", Json{{"position", position(*s, x, y)}});
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drop(GtkWidget* view, GdkDragContext* ctx, int, int, guint time, DropState* s) {
  if (!carries_files(ctx)) return FALSE;
  if (s->pending_leave) {
    g_source_remove(s->pending_leave);
    s->pending_leave = 0;
  }
  s->dropping = true;
  gtk_drag_get_data(view, ctx, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* ctx, int x, int y, GtkSelectionData* data, guint, guint time,
             DropState* s) {
  // Data of another type, or data arriving outside a tracked drag, goes on to the web view; the
  // rest is stopped here so that it is not handled twice.
  if (gtk_selection_data_get_target(data) != uri_list_atom() || !s->inside) return;
  g_signal_stop_emission_by_name(s->view, "drag-data-received");
  const gint length = gtk_selection_data_get_length(data);
  // A failed transfer has a negative length and an empty one zero. Both give an empty list, and
  // the event is still sent.
  s->paths = length > 0 ? paths_from_uri_list(std::string_view(
                              reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                              static_cast<std::size_t>(length)))
                        : std::vector<std::string>{};
  if (s->dropping) {
    s->host->emit_event("palomir://drag-drop", Json{{"paths", s->paths}, {"position", position(*s, x, y)}});
    s->inside = s->dropping = false;
    gtk_drag_finish(ctx, TRUE, FALSE, time);
  } else {
    s->host->emit_event("palomir://drag-enter", Json{{"paths", s->paths}, {"position", position(*s, x, y)}});
  }
}

void on_leave(GtkWidget*, GdkDragContext* ctx, guint, DropState* s) {
  if (!carries_files(ctx) || !s->inside) return;
  g_signal_stop_emission_by_name(s->view, "drag-leave");
  s->pending_leave = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* state = static_cast<DropState*>(data);
        // The source ends on return, so its id must be forgotten before on_motion or on_drop could
        // try to remove it.
        state->pending_leave = 0;
        if (state->inside && !state->dropping) {
          state->inside = false;
          state->host->emit_event("palomir://drag-leave", nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      s);
}

}  // namespace

// The signals keep plain pointers to the view and the host, so the host must stay alive as long as
// the view can emit them.
void forward_file_drops(GtkWidget* view, Host& host) {
  auto* state = new DropState{&host, view};  // lives as long as the window
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
}

}  // namespace palomir
