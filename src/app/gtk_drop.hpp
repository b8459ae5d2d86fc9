// Files dragged from the desktop onto the web view reach the page as events
// with their paths (a web page alone only sees file contents):
// "palomir://drag-enter" {paths, position}, "palomir://drag-over" {position},
// "palomir://drag-drop" {paths, position} and "palomir://drag-leave" null,
// positions in physical pixels. Other drags stay the web view's.
#pragma once

#include <gtk/gtk.h>

#include "app/invocation.hpp"

namespace palomir {

void forward_file_drops(GtkWidget* view, Host& host);

}  // namespace palomir
