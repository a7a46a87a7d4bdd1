#pragma once

#include "kelvantab/CrontabLine.h"

#include <string>
#include <vector>

// What apply shows and reads besides crontab lines.

// The lines of `before` and `after` as a unified diff with three lines of
// context, headed by the two names; empty when they are the same.
std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& beforeName, const std::string& afterName);

// The entries of a `list --json` text as the lines of a system crontab
// (each with its account as the user field). False with `why` when the
// text is not such a listing.
bool LinesFromListJson(const std::string& text, std::vector<CrontabLine>& lines, std::string& why);
