#pragma once
// What the window's strip says during a join and after one that failed.
#include "launcher/session/join_report.h"
#include "launcher/webview/webview_interface.h"

namespace pellora::bridge {

StatusStrip CheckingStatus();
// "Downloading the support agent… 42 %" from the bytes written against the
// announced size; without a size, no figure and a pulsing bar.
StatusStrip DownloadingStatus(long long written, long long announced);
StatusStrip InstallingStatus();
StatusStrip StartingStatus();
// One sentence: what failed and what the customer can do; closable.
StatusStrip FailureStatus(session::JoinFailure failure);

}  // namespace pellora::bridge
