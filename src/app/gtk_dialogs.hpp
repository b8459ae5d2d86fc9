// The native dialogs the page opens through the bridge: open (a file or a
// folder), save, and a message box. Each answers when the user closes it.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "app/invocation.hpp"
#include "base/json.hpp"

namespace palomir {

// {directory?, multiple?, title?, defaultPath?, filters?} → the chosen path or null.
void run_open_dialog(GtkWindow* parent, const Json& args, std::unique_ptr<Responder> responder);
// {defaultPath?, filters?, title?} → the chosen path or null.
void run_save_dialog(GtkWindow* parent, const Json& args, std::unique_ptr<Responder> responder);
// {message, title?, kind?} → null.
void run_message_dialog(GtkWindow* parent, const Json& args, std::unique_ptr<Responder> responder);

}  // namespace palomir
