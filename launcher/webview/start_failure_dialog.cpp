#include "launcher/webview/start_failure_dialog.h"

#include <unistd.h>

#include <cstdlib>

#include "internal/dynlib/library.h"
#include "internal/dynlib/symbol_table.h"
#include "launcher/texts/texts.h"

namespace pellora::webview {
namespace {

// The few GTK functions the dialog needs, resolved from GTK alone: the
// failure may well be that WebKitGTK is missing. X(name, return type,
// parameter list).
#define PELLORA_DIALOG_SYMBOLS(X)                                   \
  X(gtk_init_check, int, (int*, char***))                           \
  X(gtk_dialog_new, void*, ())                                      \
  X(gtk_window_set_title, void, (void*, const char*))               \
  X(gtk_window_set_resizable, void, (void*, int))                   \
  X(gtk_window_set_position, void, (void*, int))                    \
  X(gtk_dialog_add_button, void*, (void*, const char*, int))        \
  X(gtk_dialog_set_default_response, void, (void*, int))            \
  X(gtk_dialog_get_content_area, void*, (void*))                    \
  X(gtk_label_new, void*, (const char*))                            \
  X(gtk_label_set_line_wrap, void, (void*, int))                    \
  X(gtk_label_set_max_width_chars, void, (void*, int))              \
  X(gtk_label_set_selectable, void, (void*, int))                   \
  X(gtk_container_set_border_width, void, (void*, unsigned))        \
  X(gtk_container_add, void, (void*, void*))                        \
  X(gtk_widget_show_all, void, (void*))                             \
  X(gtk_dialog_run, int, (void*))                                   \
  X(gtk_widget_destroy, void, (void*))                              \
  X(gtk_events_pending, int, ())                                    \
  X(gtk_main_iteration, int, ())

#define PELLORA_DIALOG_POINTER(name, ret, params) ret(*dlg_##name) params = nullptr;
PELLORA_DIALOG_SYMBOLS(PELLORA_DIALOG_POINTER)
#undef PELLORA_DIALOG_POINTER

#define PELLORA_DIALOG_ENTRY(name, ret, params) PELLORA_DYNLIB_SYMBOL(name, dlg_##name, ret, params, true, 0)
constexpr dynlib::Symbol kTable[] = {PELLORA_DIALOG_SYMBOLS(PELLORA_DIALOG_ENTRY)};
#undef PELLORA_DIALOG_ENTRY

// GTK stays loaded once opened: it keeps its state for the whole process.
bool Load() {
  Result<dynlib::Library> gtk =
      dynlib::Library::Open("libgtk-3.so.0", dynlib::Binding::Lazy, dynlib::Lifetime::Process);
  return gtk && dynlib::ResolveTable({&*gtk}, kTable).ok();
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
  if (!Load() || !dlg_gtk_init_check(nullptr, nullptr)) return false;
  void* dialog = dlg_gtk_dialog_new();
  dlg_gtk_window_set_title(dialog, "Pellora");
  dlg_gtk_window_set_resizable(dialog, 0);
  dlg_gtk_window_set_position(dialog, kPositionCenter);
  // A start this early has often read no record: the desktop's language
  // then chooses the button's (the sentence stays the one of the log).
  if (texts::Language() == "en") texts::UseLanguage("");
  dlg_gtk_dialog_add_button(dialog, texts::Tr("Close").c_str(), kResponseClose);
  dlg_gtk_dialog_set_default_response(dialog, kResponseClose);
  void* label = dlg_gtk_label_new(sentence.c_str());
  dlg_gtk_label_set_line_wrap(label, 1);
  dlg_gtk_label_set_max_width_chars(label, 60);
  // Selectable, so the customer can copy it into a message to support.
  dlg_gtk_label_set_selectable(label, 1);
  dlg_gtk_container_set_border_width(dlg_gtk_dialog_get_content_area(dialog), 12);
  dlg_gtk_container_add(dlg_gtk_dialog_get_content_area(dialog), label);
  dlg_gtk_widget_show_all(dialog);
  (void)dlg_gtk_dialog_run(dialog);
  dlg_gtk_widget_destroy(dialog);
  // Lets the window go from the screen before the process ends.
  while (dlg_gtk_events_pending()) dlg_gtk_main_iteration();
  return true;
}

}  // namespace pellora::webview
