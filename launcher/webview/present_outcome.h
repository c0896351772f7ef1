#pragma once
// What became of a request to bring the window forward; the second start
// tells the customer exactly this.
namespace pellora {

enum class PresentOutcome {
  BroughtToFront,     // the window is the active one now
  AskedForAttention,  // the desktop kept it where it was and was asked to point it out
  WindowClosed,       // the window has been closed; the launcher is ending
};

}  // namespace pellora
