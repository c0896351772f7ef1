#pragma once
// Growing the process's descriptor table to a size at once. The kernel
// grows it by doubling as descriptors are opened, and in a process of
// several threads each growth first waits for a grace period of RCU (some
// milliseconds), while every thread that opens a file meanwhile waits with
// it. An unpacking that keeps hundreds of folders open would grow it several
// times while its threads work; room made before they start costs one
// growth, and no wait at all while the process has a single thread.
#include <cstddef>

namespace pellora::agent {

// Makes the table hold at least `count` descriptors, or as many as the
// process may open. Nothing is left open; a failure leaves the table as it
// was, to grow as usual.
void MakeDescriptorRoom(size_t count);

}  // namespace pellora::agent
