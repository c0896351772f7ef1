#pragma once
// What the window's strip says during a join, after one that failed and
// once the agent has started, in the customer's language.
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
// `httpStatus`: the service's error status for ServiceError (0: not known).
StatusStrip FailureStatus(session::JoinFailure failure, int httpStatus = 0);
// The agent has started; closable, and gone by itself after a few seconds.
StatusStrip SuccessStatus();

}  // namespace pellora::bridge
