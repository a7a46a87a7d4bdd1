#pragma once

#include <memory>

class BrowseSession;
class NetworkBrowser;

// The browsing thread's work: fills the select-computer dialog's tree with
// the providers of the network whose name says "Microsoft Windows Network",
// each as "Global Network" with its domains and workgroups and their
// computers, every item in its sorted place. The tree shows "Working . . . ."
// until the top level is open; drawing is suspended while the walk runs.
// Between enumeration calls it looks whether the dialog has stopped it and
// then ends at once. Returns 0 after a walk, 1 when the top level cannot be
// opened (the tree keeps the placeholder).
int BrowseNetwork(NetworkBrowser& network, BrowseSession& session);

// Starts BrowseNetwork on a thread of its own that nobody waits for; the
// thread holds only the two shared objects. False when no thread could be
// started.
bool StartBrowseNetwork(std::shared_ptr<NetworkBrowser> network,
                        std::shared_ptr<BrowseSession> session);
