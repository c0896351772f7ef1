#pragma once
// The GTK 3 / WebKitGTK 4.x / JavaScriptCore functions the launcher calls,
// resolved by name at start. Nothing of the toolkit is linked and no toolkit
// header is needed: the few types used are declared opaque here, with the
// C signatures of the GTK 3 and WebKit2GTK 4.x programming interfaces.
#include <cstdint>

namespace pellora::toolkit {

using gboolean = int;
using gulong = unsigned long;
using guint = unsigned int;
using gssize = long;
using gpointer = void*;
using GQuark = std::uint32_t;

struct GtkWidget;
struct GtkWindow;
struct GtkContainer;
struct GtkOverlay;
struct GtkBox;
struct GtkLabel;
struct GtkProgressBar;
struct GtkButton;
struct AtkObject;
struct GtkStyleContext;
struct GtkCssProvider;
struct GtkStyleProvider;
struct WebKitWebView;
struct WebKitSettings;
struct WebKitUserContentManager;
struct WebKitJavascriptResult;
struct JSCValue;
struct GCancellable;
struct WebKitWebContext;
struct WebKitNetworkProxySettings;
struct WebKitUserScript;
struct WebKitPolicyDecision;
struct WebKitDownload;
struct WebKitURIRequest;
struct WebKitNavigationAction;
struct WebKitWebsiteDataManager;

// GLib's GError record.
struct GError {
  GQuark domain;
  int code;
  char* message;
};

using GCallback = void (*)();
using GClosureNotify = void (*)(gpointer data, void* closure);
using GAsyncReadyCallback = void (*)(void* source, void* result, gpointer data);
using GSourceFunc = gboolean (*)(gpointer data);

// GDK 3's GdkGeometry, and the GdkWindowHints bits used with it.
struct GdkGeometry {
  int min_width, min_height, max_width, max_height;
  int base_width, base_height, width_inc, height_inc;
  double min_aspect, max_aspect;
  int win_gravity;
};
inline constexpr int kGdkHintMinSize = 1 << 1;
inline constexpr int kGdkHintMaxSize = 1 << 2;

// GTK 3's GdkEventWindowState, and its fullscreen bit.
struct GdkEventWindowState {
  int type;
  void* window;
  std::int8_t send_event;
  guint changed_mask;
  guint new_window_state;
};
inline constexpr guint kGdkWindowStateFullscreen = 1 << 4;

// The leading fields of GTK 3's GdkEventKey, as laid out on x86-64.
struct GdkEventKeyHead {
  int type;
  void* window;
  std::int8_t send_event;
  std::uint32_t time;
  guint state;
  guint keyval;
};

enum class Library { Gtk, WebKit };

// The one symbol table: X(name, return type, parameter list, library,
// required), resolved in this order. The JavaScriptCore functions are
// reached through the WebKitGTK handle, whose dependency brings them in; the
// GLib ones through the GTK handle.
#define PELLORA_TOOLKIT_SYMBOLS(X)                                                                        \
  /* The checking form of gtk_init, so a missing display is an error, not an abort */                     \
  X(gtk_init_check, gboolean, (int* argc, char*** argv), Gtk, true)                                       \
  X(gtk_main_quit, void, (), Gtk, true)                                                                   \
  X(gtk_window_new, GtkWidget*, (int type), Gtk, true)                                                    \
  X(gtk_widget_show_all, void, (GtkWidget * widget), Gtk, true)                                           \
  X(gtk_main, void, (), Gtk, true)                                                                        \
  X(gtk_container_add, void, (GtkContainer * container, GtkWidget * child), Gtk, true)                    \
  X(gtk_window_set_default_size, void, (GtkWindow * window, int width, int height), Gtk, true)            \
  X(gtk_window_set_resizable, void, (GtkWindow * window, gboolean resizable), Gtk, true)                  \
  X(g_signal_connect_data, gulong,                                                                        \
    (gpointer instance, const char* signal, GCallback handler, gpointer data,                             \
     GClosureNotify destroy, int flags),                                                                  \
    Gtk, true)                                                                                            \
  X(gtk_window_set_title, void, (GtkWindow * window, const char* title), Gtk, true)                       \
  X(webkit_web_view_new, GtkWidget*, (), WebKit, true)                                                    \
  X(webkit_web_view_load_uri, void, (WebKitWebView * view, const char* uri), WebKit, true)                \
  X(webkit_settings_set_enable_javascript, void, (WebKitSettings * s, gboolean on), WebKit, true)         \
  X(webkit_web_view_evaluate_javascript, void,                                                            \
    (WebKitWebView * view, const char* script, gssize length, const char* world,                          \
     const char* source_uri, GCancellable* cancellable, GAsyncReadyCallback callback,                     \
     gpointer data),                                                                                      \
    WebKit, true)                                                                                         \
  X(webkit_web_view_get_settings, WebKitSettings*, (WebKitWebView * view), WebKit, true)                  \
  X(webkit_javascript_result_get_js_value, JSCValue*, (WebKitJavascriptResult * r), WebKit, true)         \
  X(webkit_settings_set_enable_developer_extras, void, (WebKitSettings * s, gboolean on), WebKit, true)   \
  X(webkit_settings_set_enable_write_console_messages_to_stdout, void,                                    \
    (WebKitSettings * s, gboolean on), WebKit, true)                                                      \
  X(webkit_web_view_get_user_content_manager, WebKitUserContentManager*,                                  \
    (WebKitWebView * view), WebKit, true)                                                                 \
  X(webkit_user_content_manager_register_script_message_handler, gboolean,                                \
    (WebKitUserContentManager * manager, const char* name), WebKit, true)                                 \
  X(jsc_value_to_string, char*, (JSCValue * value), WebKit, true)                                         \
  X(jsc_value_is_string, gboolean, (JSCValue * value), WebKit, true)                                      \
  X(webkit_web_view_get_uri, const char*, (WebKitWebView * view), WebKit, true)                           \
  X(webkit_settings_set_enable_webgl, void, (WebKitSettings * s, gboolean on), WebKit, false)             \
  X(webkit_settings_set_enable_media_stream, void, (WebKitSettings * s, gboolean on), WebKit, false)      \
  /* Beyond the core set: freeing the text jsc_value_to_string hands over, */                             \
  /* and telling a cancelled load from a failed one. */                                                   \
  X(g_free, void, (gpointer memory), Gtk, true)                                                           \
  X(webkit_network_error_quark, GQuark, (), WebKit, false)                                                \
  /* The web view's proxy from the environment (environment_proxy.h). */                                  \
  X(webkit_web_context_get_default, WebKitWebContext*, (), WebKit, false)                                 \
  X(webkit_web_context_set_network_proxy_settings, void,                                                  \
    (WebKitWebContext * context, int mode, WebKitNetworkProxySettings* settings), WebKit, false)          \
  X(webkit_network_proxy_settings_new, WebKitNetworkProxySettings*,                                       \
    (const char* default_proxy_uri, const char* const* ignore_hosts), WebKit, false)                      \
  X(webkit_network_proxy_settings_add_proxy_for_scheme, void,                                             \
    (WebKitNetworkProxySettings * settings, const char* scheme, const char* proxy_uri), WebKit, false)    \
  X(webkit_network_proxy_settings_free, void, (WebKitNetworkProxySettings * settings), WebKit, false)     \
  /* Keeping the page's addresses, which carry the token, out of the disk cache. */                       \
  X(webkit_web_context_set_cache_model, void, (WebKitWebContext * context, int model), WebKit, false)     \
  /* The launcher's own JavaScriptCore only holds message values: no compilers. */                        \
  X(jsc_options_set_boolean, gboolean, (const char* option, gboolean value), WebKit, false)               \
  /* The script functions in a script world of their own, reached from the */                             \
  /* top frame only (page_bridge_scripts.h); WebKitGTK 2.22 and later. */                                 \
  X(webkit_user_content_manager_register_script_message_handler_in_world, gboolean,                       \
    (WebKitUserContentManager * manager, const char* name, const char* world_name), WebKit, false)        \
  X(webkit_user_script_new_for_world, WebKitUserScript*,                                                  \
    (const char* source, int injected_frames, int injection_time, const char* world_name,                 \
     const char* const* allow_list, const char* const* block_list),                                       \
    WebKit, false)                                                                                        \
  X(webkit_user_script_new, WebKitUserScript*,                                                            \
    (const char* source, int injected_frames, int injection_time, const char* const* allow_list,          \
     const char* const* block_list),                                                                      \
    WebKit, true)                                                                                         \
  X(webkit_user_content_manager_add_script, void,                                                         \
    (WebKitUserContentManager * manager, WebKitUserScript * script), WebKit, true)                        \
  X(webkit_user_script_unref, void, (WebKitUserScript * script), WebKit, true)                            \
  /* Downloads are refused (download_refusal.cpp). */                                                     \
  X(webkit_policy_decision_ignore, void, (WebKitPolicyDecision * decision), WebKit, true)                 \
  X(webkit_response_policy_decision_is_mime_type_supported, gboolean,                                     \
    (WebKitPolicyDecision * decision), WebKit, true)                                                      \
  X(webkit_response_policy_decision_get_request, WebKitURIRequest*,                                       \
    (WebKitPolicyDecision * decision), WebKit, true)                                                      \
  X(webkit_download_cancel, void, (WebKitDownload * download), WebKit, true)                              \
  X(webkit_download_get_request, WebKitURIRequest*, (WebKitDownload * download), WebKit, true)            \
  X(webkit_uri_request_get_uri, const char*, (WebKitURIRequest * request), WebKit, true)                  \
  /* Work beside the main loop hands its results back through the loop's idle */                          \
  /* queue; a close during a join only hides the window until the join ends. */                           \
  X(g_idle_add, guint, (GSourceFunc function, gpointer data), Gtk, true)                                  \
  X(g_timeout_add, guint, (guint interval, GSourceFunc function, gpointer data), Gtk, true)               \
  X(g_source_remove, gboolean, (guint id), Gtk, true)                                                     \
  X(gtk_widget_hide, void, (GtkWidget * widget), Gtk, true)                                               \
  X(gtk_widget_destroy, void, (GtkWidget * widget), Gtk, true)                                            \
  /* The progress strip over the bottom of the page (progress_strip.h). */                                \
  X(gtk_overlay_new, GtkWidget*, (), Gtk, true)                                                           \
  X(gtk_overlay_add_overlay, void, (GtkOverlay * overlay, GtkWidget * widget), Gtk, true)                 \
  X(gtk_box_new, GtkWidget*, (int orientation, int spacing), Gtk, true)                                   \
  X(gtk_box_pack_start, void,                                                                             \
    (GtkBox * box, GtkWidget * child, gboolean expand, gboolean fill, guint padding), Gtk, true)          \
  X(gtk_label_new, GtkWidget*, (const char* text), Gtk, true)                                             \
  X(gtk_label_set_text, void, (GtkLabel * label, const char* text), Gtk, true)                            \
  X(gtk_label_set_line_wrap, void, (GtkLabel * label, gboolean wrap), Gtk, true)                          \
  X(gtk_label_set_xalign, void, (GtkLabel * label, float xalign), Gtk, true)                              \
  X(gtk_progress_bar_new, GtkWidget*, (), Gtk, true)                                                      \
  X(gtk_progress_bar_set_fraction, void, (GtkProgressBar * bar, double fraction), Gtk, true)              \
  X(gtk_progress_bar_pulse, void, (GtkProgressBar * bar), Gtk, true)                                      \
  X(gtk_button_new_with_label, GtkWidget*, (const char* label), Gtk, true)                                \
  X(gtk_widget_show, void, (GtkWidget * widget), Gtk, true)                                               \
  X(gtk_widget_set_no_show_all, void, (GtkWidget * widget, gboolean no_show_all), Gtk, true)              \
  X(gtk_widget_set_valign, void, (GtkWidget * widget, int align), Gtk, true)                              \
  X(gtk_widget_set_hexpand, void, (GtkWidget * widget, gboolean expand), Gtk, true)                       \
  X(gtk_widget_get_style_context, GtkStyleContext*, (GtkWidget * widget), Gtk, true)                      \
  X(gtk_style_context_add_class, void, (GtkStyleContext * context, const char* name), Gtk, true)          \
  X(gtk_style_context_add_provider, void,                                                                 \
    (GtkStyleContext * context, GtkStyleProvider * provider, guint priority), Gtk, true)                  \
  X(gtk_css_provider_new, GtkCssProvider*, (), Gtk, true)                                                 \
  X(gtk_css_provider_load_from_data, gboolean,                                                            \
    (GtkCssProvider * provider, const char* data, gssize length, GError** error), Gtk, true)              \
  /* The strip in a right-to-left language, named for screen readers, */                                  \
  /* and a long sentence wrapped within the window's width */                                             \
  X(gtk_widget_set_direction, void, (GtkWidget * widget, int direction), Gtk, true)                       \
  X(gtk_button_set_label, void, (GtkButton * button, const char* label), Gtk, true)                       \
  X(gtk_widget_get_accessible, AtkObject*, (GtkWidget * widget), Gtk, true)                               \
  X(atk_object_set_name, void, (AtkObject * object, const char* name), Gtk, false)                        \
  X(gtk_label_set_max_width_chars, void, (GtkLabel * label, int n_chars), Gtk, true)                      \
  /* Clicks through the strip while it only shows progress */                                             \
  X(gtk_overlay_set_overlay_pass_through, void,                                                           \
    (GtkOverlay * overlay, GtkWidget * widget, gboolean pass_through), Gtk, true)                         \
  /* A second start brings the window to the front, with its launch token (window_present.cpp). */        \
  X(gtk_window_present_with_time, void, (GtkWindow * window, std::uint32_t timestamp), Gtk, true)         \
  X(gtk_window_set_startup_id, void, (GtkWindow * window, const char* startup_id), Gtk, true)             \
  X(gtk_window_is_active, gboolean, (GtkWindow * window), Gtk, true)                                      \
  X(gtk_window_set_urgency_hint, void, (GtkWindow * window, gboolean urgent), Gtk, true)                  \
  /* The window's icon and the class a menu entry's StartupWMClass names (window_icon.cpp). */            \
  X(g_set_prgname, void, (const char* name), Gtk, true)                                                   \
  X(gtk_window_set_icon_from_file, gboolean,                                                              \
    (GtkWindow * window, const char* filename, GError** error), Gtk, true)                                \
  X(gtk_window_set_icon_name, void, (GtkWindow * window, const char* name), Gtk, true)                    \
  X(g_error_free, void, (GError * error), Gtk, true)                                                      \
  /* The fixed size, held through a window manager's fullscreen and back. */                              \
  X(gtk_window_set_geometry_hints, void,                                                                  \
    (GtkWindow * window, GtkWidget * geometry_widget, GdkGeometry * geometry, int hints), Gtk, true)      \
  X(gtk_window_resize, void, (GtkWindow * window, int width, int height), Gtk, true)                      \
  /* The top of the window stays on the service's pages (navigation_policy.cpp). */                       \
  X(webkit_navigation_policy_decision_get_navigation_action, WebKitNavigationAction*,                     \
    (WebKitPolicyDecision * decision), WebKit, false)                                                     \
  X(webkit_navigation_action_get_navigation_type, int, (WebKitNavigationAction * action), WebKit, false)  \
  X(webkit_navigation_action_is_user_gesture, gboolean, (WebKitNavigationAction * action), WebKit, false) \
  X(webkit_navigation_action_get_request, WebKitURIRequest*, (WebKitNavigationAction * action),           \
    WebKit, false)                                                                                        \
  X(webkit_response_policy_decision_is_main_frame_main_resource, gboolean,                                \
    (WebKitPolicyDecision * decision), WebKit, false)                                                     \
  /* The page's storage within a bound (page_storage.h). */                                               \
  X(webkit_get_major_version, guint, (), WebKit, false)                                                   \
  X(webkit_get_minor_version, guint, (), WebKit, false)                                                   \
  X(webkit_website_data_manager_new, WebKitWebsiteDataManager*, (const char* first_option, ...),          \
    WebKit, false)                                                                                        \
  X(webkit_web_context_new_with_website_data_manager, WebKitWebContext*,                                  \
    (WebKitWebsiteDataManager * manager), WebKit, false)                                                  \
  X(webkit_web_view_new_with_context, GtkWidget*, (WebKitWebContext * context), WebKit, false)            \
  X(g_object_unref, void, (gpointer object), Gtk, false)

// Typed pointers, prefixed so that nothing calls a real toolkit symbol by
// accident. Empty until LoadToolkit has filled them; never reset.
#define PELLORA_TOOLKIT_POINTER(name, ret, params, lib, required) inline ret(*tk_##name) params = nullptr;
PELLORA_TOOLKIT_SYMBOLS(PELLORA_TOOLKIT_POINTER)
#undef PELLORA_TOOLKIT_POINTER

}  // namespace pellora::toolkit
