#pragma once

#include "kelvantab/Invocation.h"
#include "kelvantab/ScheduleChange.h"
#include "platform/common/Status.h"
#include "store/ControlProtocol.h"

#include <memory>
#include <string>
#include <vector>

class TargetComputer;

// A user's own schedule, as crontab lets users keep theirs: a caller who is
// not an administrator of this computer works through the service's
// users' door, which answers on the caller's own account only.

// Decides once per run: no --computer and the caller is not one of this
// computer's administrators. Then the commands' account may be left out
// and is the caller's; the caller's name is put in where it was.
void ChooseOwnScheduleMode(Invocation& invocation);
bool InOwnScheduleMode();

// The control pipe's door for this run: the users' door in that mode.
platform::Status CallService(const std::u16string& computer, const ControlRequest& request,
                             ControlReply& reply);

// One request on the users' door; false after reporting why (the service's
// refusal in its own words).
bool AskOwnSchedule(const std::u16string& computer, const ControlRequest& request,
                    ControlReply& reply);

std::unique_ptr<CCronEntry> EntryFromOwn(const SelfEntry& entry);

// A command's changes to the caller's own schedule, sent as one request:
// the account's entries as they are to be. Its exit status.
int SendOwnChanges(const TargetComputer& target, const std::vector<AccountChange>& changes);
