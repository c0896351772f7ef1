#pragma once
// What the page sends while a join runs, kept for after the join within
// fixed bounds: a page that keeps posting cannot grow the launcher's memory.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace pellora::bridge {

// A join page sends a handful of messages during a join; these leave room
// for many times that.
inline constexpr std::size_t kHeldMessagesMax = 100;
inline constexpr std::size_t kHeldBytesMax = std::size_t{1} << 20;

class HeldQueue {
 public:
  struct Call {
    std::string name;        // the script function
    bool latestOnly = false;  // only the last one of its name matters (title, details)
    bool answers = false;     // answers the page that asked
    std::uint64_t document = 0;  // the document that sent it
    std::size_t bytes = 0;       // the text it keeps
    std::function<void()> run;
  };

  // Keeps `call`, replacing an earlier call of its name when it is latest
  // only. False, with nothing kept, when it would pass either bound.
  bool Push(Call call);
  // The calls kept, in arrival order (a replacing call takes the place of
  // the last), leaving the queue empty.
  std::deque<Call> TakeAll();
  bool Empty() const { return calls_.empty(); }

 private:
  std::deque<Call> calls_;
  std::size_t bytes_ = 0;
};

}  // namespace pellora::bridge
