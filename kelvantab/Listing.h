#pragma once

#include "store/TabEntry.h"

#include <string>

// The text `list` shows for one account (and `edit` opens): a comment with
// the account, then each line's kelvantab comment and the line. With
// `systemForm` each line carries the account as its user field.
std::string AccountListing(const CTabEntry& account, bool systemForm);

// The account's lines as `export` writes them; what crontab cannot carry is
// warned of on standard error, and lines crontab would run otherwise than
// this service are written commented out.
std::string AccountExport(const CTabEntry& account, bool systemForm);

// The account's entries as a JSON object.
std::string AccountJson(const CTabEntry& account);
