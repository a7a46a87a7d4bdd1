#pragma once

#include "store/TabEntry.h"

#include <string>

#include <vector>

// The text `list` shows for one account (and `edit` opens): a comment with
// the account, then for each line the environment lines where its
// environment differs from the line before, its description, its kelvantab
// comment and the line. With `systemForm` each line carries the account as
// its user field. `environment` is the one in force before (the text of
// accounts listed earlier in the same file), and is left as the account's
// last line has it.
std::string AccountListing(const CTabEntry& account, bool systemForm,
                           std::vector<std::u16string>& environment);
std::string AccountListing(const CTabEntry& account, bool systemForm);

// The account's lines as `export` writes them, with their environment lines
// and descriptions; what crontab cannot carry is warned of on standard
// error, and lines crontab would run otherwise than this service are
// written commented out: every line of an account not on the Allow list.
std::string AccountExport(const CTabEntry& account, bool systemForm,
                          std::vector<std::u16string>& environment);

// The account's entries as a JSON object.
std::string AccountJson(const CTabEntry& account);
