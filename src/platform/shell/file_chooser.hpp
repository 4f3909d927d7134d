#pragma once
// Private to the shell: the toolkit's file chooser dialogs, modal to a window.
#include <gtk/gtk.h>

#include <string>

#include "platform/shell/shell.hpp"

namespace hushbox::shell {

// The save chooser proposes `suggested_name` and asks before replacing a file. However
// the dialog ends (a button, Escape, its window closed, its parent destroyed), `chosen` runs once.
void show_save_chooser(GtkWindow* parent, const std::string& suggested_name, PathChosen chosen);
void show_open_chooser(GtkWindow* parent, PathChosen chosen);

}  // namespace hushbox::shell
