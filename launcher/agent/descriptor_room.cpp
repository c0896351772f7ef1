#include "launcher/agent/descriptor_room.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>

#include "internal/fd/unique_fd.h"

namespace pellora::agent {

void MakeDescriptorRoom(size_t count) {
  struct rlimit limit {};
  if (count == 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t want = static_cast<rlim_t>(count);
  if (limit.rlim_cur != RLIM_INFINITY) want = std::min(want, limit.rlim_cur);
  if (want == 0) return;
  UniqueFd any(::open("/", O_PATH | O_CLOEXEC));
  if (!any.valid()) return;
  // A descriptor at the top of the room: the table grows to hold it in one
  // step, and keeps its size once it is closed again.
  UniqueFd top(::fcntl(any.get(), F_DUPFD_CLOEXEC, static_cast<int>(want - 1)));
}

}  // namespace pellora::agent
