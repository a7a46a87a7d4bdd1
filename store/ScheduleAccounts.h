#pragma once

#include <string>
#include <unordered_set>

// A schedule lists the computer's normal accounts, and of its other
// accounts (system accounts such as www-data, nologin shells included) those
// that hold entries or are on the Allow list: an account that is neither
// has nothing to show or run.
//
// The names spelled exactly as a marker value under Entries or a value
// under Allow of `computer`, read at one moment; none when they cannot be
// read. Shows no message.
std::unordered_set<std::u16string> NamesInSchedule(const std::u16string& computer);
