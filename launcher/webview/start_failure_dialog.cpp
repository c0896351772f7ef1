#include "launcher/webview/start_failure_dialog.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "launcher/texts/texts.h"

namespace pellora::webview {
namespace {

// The few GTK functions the dialog needs, resolved from GTK alone: the
// failure may well be that WebKitGTK is missing.
struct Gtk {
  int (*init_check)(int*, char***);
  void* (*dialog_new)();
  void (*window_set_title)(void*, const char*);
  void (*window_set_resizable)(void*, int);
  void (*window_set_position)(void*, int);
  void* (*dialog_add_button)(void*, const char*, int);
  void (*dialog_set_default_response)(void*, int);
  void* (*dialog_get_content_area)(void*);
  void* (*label_new)(const char*);
  void (*label_set_line_wrap)(void*, int);
  void (*label_set_max_width_chars)(void*, int);
  void (*label_set_selectable)(void*, int);
  void (*container_set_border_width)(void*, unsigned);
  void (*container_add)(void*, void*);
  void (*widget_show_all)(void*);
  int (*dialog_run)(void*);
  void (*widget_destroy)(void*);
  int (*events_pending)();
  int (*main_iteration)();
};

template <typename F>
bool Resolve(void* lib, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(lib, name));
  return out != nullptr;
}

bool Load(Gtk& g) {
  void* lib = ::dlopen("libgtk-3.so.0", RTLD_LAZY);
  if (!lib) return false;
  return Resolve(lib, "gtk_init_check", g.init_check) && Resolve(lib, "gtk_dialog_new", g.dialog_new) &&
         Resolve(lib, "gtk_window_set_title", g.window_set_title) &&
         Resolve(lib, "gtk_window_set_resizable", g.window_set_resizable) &&
         Resolve(lib, "gtk_window_set_position", g.window_set_position) &&
         Resolve(lib, "gtk_dialog_add_button", g.dialog_add_button) &&
         Resolve(lib, "gtk_dialog_set_default_response", g.dialog_set_default_response) &&
         Resolve(lib, "gtk_dialog_get_content_area", g.dialog_get_content_area) &&
         Resolve(lib, "gtk_label_new", g.label_new) && Resolve(lib, "gtk_label_set_line_wrap", g.label_set_line_wrap) &&
         Resolve(lib, "gtk_label_set_max_width_chars", g.label_set_max_width_chars) &&
         Resolve(lib, "gtk_label_set_selectable", g.label_set_selectable) &&
         Resolve(lib, "gtk_container_set_border_width", g.container_set_border_width) &&
         Resolve(lib, "gtk_container_add", g.container_add) && Resolve(lib, "gtk_widget_show_all", g.widget_show_all) &&
         Resolve(lib, "gtk_dialog_run", g.dialog_run) && Resolve(lib, "gtk_widget_destroy", g.widget_destroy) &&
         Resolve(lib, "gtk_events_pending", g.events_pending) &&
         Resolve(lib, "gtk_main_iteration", g.main_iteration);
}

bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

constexpr int kResponseClose = -7;   // GTK_RESPONSE_CLOSE
constexpr int kPositionCenter = 1;   // GTK_WIN_POS_CENTER

}  // namespace

bool ShowStartFailureDialog(const std::string& sentence) {
  if (::isatty(STDERR_FILENO) || !HaveDisplay()) return false;
  Gtk g{};
  if (!Load(g) || !g.init_check(nullptr, nullptr)) return false;
  void* dialog = g.dialog_new();
  g.window_set_title(dialog, "Pellora");
  g.window_set_resizable(dialog, 0);
  g.window_set_position(dialog, kPositionCenter);
  // A start this early has often read no record: the desktop's language
  // then chooses the button's (the sentence stays the one of the log).
  if (texts::Language() == "en") texts::UseLanguage("");
  g.dialog_add_button(dialog, texts::Tr("Close").c_str(), kResponseClose);
  g.dialog_set_default_response(dialog, kResponseClose);
  void* label = g.label_new(sentence.c_str());
  g.label_set_line_wrap(label, 1);
  g.label_set_max_width_chars(label, 60);
  // Selectable, so the customer can copy it into a message to support.
  g.label_set_selectable(label, 1);
  g.container_set_border_width(g.dialog_get_content_area(dialog), 12);
  g.container_add(g.dialog_get_content_area(dialog), label);
  g.widget_show_all(dialog);
  (void)g.dialog_run(dialog);
  g.widget_destroy(dialog);
  // Lets the window go from the screen before the process ends.
  while (g.events_pending()) g.main_iteration();
  return true;
}

}  // namespace pellora::webview
