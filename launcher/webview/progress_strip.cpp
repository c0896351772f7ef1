#include "launcher/webview/progress_strip.h"

#include <string>

#include "launcher/texts/texts.h"

namespace pellora::webview {

using namespace toolkit;

namespace {

constexpr int kVertical = 1;     // GTK_ORIENTATION_VERTICAL
constexpr int kHorizontal = 0;   // GTK_ORIENTATION_HORIZONTAL
constexpr int kLeftToRight = 1;  // GTK_TEXT_DIR_LTR
constexpr int kRightToLeft = 2;  // GTK_TEXT_DIR_RTL
constexpr guint kApplicationPriority = 600;  // GTK_STYLE_PROVIDER_PRIORITY_APPLICATION
constexpr guint kPulseMs = 120;
constexpr int kTextWidthChars = 30;

// Dark, apart from any page, with a bar in the toolkit's own theme; the
// close button's focus ring is white so it shows on the dark ground.
constexpr const char* kStripCss =
    "box.pellora-strip { background-color: rgb(28, 39, 51); padding: 10px 12px; }"
    "label.pellora-strip-text { color: #ffffff; font-size: 13px; }"
    "button.pellora-strip-close { padding: 2px 10px; }"
    "button.pellora-strip-close:focus { outline-color: #ffffff; outline-style: solid; outline-width: 2px;"
    " outline-offset: 1px; }";

// What a screen reader says for `widget`.
void Name(GtkWidget* widget, const std::string& name) {
  if (!tk_atk_object_set_name) return;
  if (AtkObject* accessible = tk_gtk_widget_get_accessible(widget)) tk_atk_object_set_name(accessible, name.c_str());
}

// A provider added to a style context applies to that widget alone and not to its children, so
// each styled widget needs its own call.
void Style(GtkWidget* widget, GtkCssProvider* css, const char* cssClass) {
  GtkStyleContext* context = tk_gtk_widget_get_style_context(widget);
  tk_gtk_style_context_add_provider(context, reinterpret_cast<GtkStyleProvider*>(css), kApplicationPriority);
  tk_gtk_style_context_add_class(context, cssClass);
}

}  // namespace

ProgressStrip::~ProgressStrip() {
  StopPulse();
  StopHideTimer();
}

GtkWidget* ProgressStrip::Wrap(GtkWidget* page) {
  GtkWidget* column = tk_gtk_box_new(kVertical, 0);
  tk_gtk_box_pack_start(reinterpret_cast<GtkBox*>(column), page, 1, 1, 0);

  GtkCssProvider* css = tk_gtk_css_provider_new();  // kept by the widgets that use it
  (void)tk_gtk_css_provider_load_from_data(css, kStripCss, -1, nullptr);

  box_ = tk_gtk_box_new(kVertical, 6);
  tk_gtk_widget_set_hexpand(box_, 1);
  Style(box_, css, "pellora-strip");

  row_ = tk_gtk_box_new(kHorizontal, 8);
  label_ = tk_gtk_label_new("");
  tk_gtk_label_set_line_wrap(reinterpret_cast<GtkLabel*>(label_), 1);
  // A wrapping label asks for its whole sentence's width on one line, and
  // the fixed-size window would grow to give it that: it asks for less and
  // takes the width the window has.
  tk_gtk_label_set_max_width_chars(reinterpret_cast<GtkLabel*>(label_), kTextWidthChars);
  tk_gtk_label_set_xalign(reinterpret_cast<GtkLabel*>(label_), 0);
  Style(label_, css, "pellora-strip-text");
  tk_gtk_box_pack_start(reinterpret_cast<GtkBox*>(row_), label_, 1, 1, 0);
  close_ = tk_gtk_button_new_with_label("Close");
  Style(close_, css, "pellora-strip-close");
  tk_gtk_box_pack_start(reinterpret_cast<GtkBox*>(row_), close_, 0, 0, 0);
  tk_g_signal_connect_data(close_, "clicked", reinterpret_cast<GCallback>(&ProgressStrip::onClose), this, nullptr, 0);
  tk_gtk_box_pack_start(reinterpret_cast<GtkBox*>(box_), row_, 0, 0, 0);

  bar_ = tk_gtk_progress_bar_new();
  tk_gtk_box_pack_start(reinterpret_cast<GtkBox*>(box_), bar_, 0, 0, 0);

  tk_gtk_box_pack_start(reinterpret_cast<GtkBox*>(column), box_, 0, 0, 0);
  // Showing the window shows everything else; the strip stays hidden until
  // there is something to say.
  tk_gtk_widget_show_all(box_);
  tk_gtk_widget_hide(box_);
  tk_gtk_widget_set_no_show_all(box_, 1);
  return column;
}

void ProgressStrip::Show(const StatusStrip& strip) {
  if (!box_) return;
  tk_gtk_label_set_text(reinterpret_cast<GtkLabel*>(label_), strip.text.c_str());
  // Each widget takes its own direction: a right-to-left strip has its text
  // on the right and its button on the left.
  for (GtkWidget* w : {box_, row_, label_, close_, bar_})
    tk_gtk_widget_set_direction(w, strip.rightToLeft ? kRightToLeft : kLeftToRight);
  // The texts of the language chosen now, which the page may have changed.
  tk_gtk_button_set_label(reinterpret_cast<GtkButton*>(close_), texts::Tr("Close").c_str());
  Name(close_, texts::Tr("Close this message"));
  Name(bar_, texts::Tr("Support agent download"));
  if (strip.closable) tk_gtk_widget_show(close_);
  else tk_gtk_widget_hide(close_);
  StopHideTimer();
  if (strip.hideAfterSeconds > 0)
    hideTimer_ = tk_g_timeout_add(static_cast<guint>(strip.hideAfterSeconds) * 1000, &ProgressStrip::onHideTimer, this);
  auto* bar = reinterpret_cast<GtkProgressBar*>(bar_);
  switch (strip.bar) {
    case StatusStrip::Bar::None:
      StopPulse();
      tk_gtk_widget_hide(bar_);
      break;
    case StatusStrip::Bar::Fraction:
      StopPulse();
      tk_gtk_progress_bar_set_fraction(bar, strip.fraction < 0 ? 0 : strip.fraction > 1 ? 1 : strip.fraction);
      tk_gtk_widget_show(bar_);
      break;
    case StatusStrip::Bar::Pulse:
      if (!pulseTimer_) {
        tk_gtk_progress_bar_pulse(bar);
        pulseTimer_ = tk_g_timeout_add(kPulseMs, &ProgressStrip::onPulse, this);
      }
      tk_gtk_widget_show(bar_);
      break;
  }
  tk_gtk_widget_show(box_);
  shown_ = true;
}

void ProgressStrip::Hide() {
  if (!box_) return;
  StopPulse();
  StopHideTimer();
  tk_gtk_widget_hide(box_);
  shown_ = false;
}

// Clearing the id makes a repeated call harmless, as GLib complains about removing a source that
// no longer exists.
void ProgressStrip::StopPulse() {
  if (pulseTimer_) tk_g_source_remove(pulseTimer_);
  pulseTimer_ = 0;
}

void ProgressStrip::StopHideTimer() {
  if (hideTimer_) tk_g_source_remove(hideTimer_);
  hideTimer_ = 0;
}

gboolean ProgressStrip::onHideTimer(gpointer data) {
  auto* strip = static_cast<ProgressStrip*>(data);
  strip->hideTimer_ = 0;  // this call ends it
  strip->guard_([&] { strip->Hide(); });
  return 0;
}

gboolean ProgressStrip::onPulse(gpointer data) {
  auto* strip = static_cast<ProgressStrip*>(data);
  // Stays false unless the guarded code runs to its end, so a pulse that does not complete also
  // stops the timer.
  bool again = false;
  strip->guard_([&] {
    if (!strip->pulseTimer_) return;
    tk_gtk_progress_bar_pulse(reinterpret_cast<GtkProgressBar*>(strip->bar_));
    again = true;
  });
  // Returning 0 makes GLib drop the source itself; the id is cleared so that StopPulse does not
  // remove it a second time and a later Show can start a new timer.
  if (!again) strip->pulseTimer_ = 0;
  return again ? 1 : 0;
}

void ProgressStrip::onClose(GtkWidget*, gpointer data) {
  auto* strip = static_cast<ProgressStrip*>(data);
  strip->guard_([&] { strip->Hide(); });
}

}  // namespace pellora::webview
