#pragma once

#include <map>
#include <string>
#include <vector>

// An installation description: named sections, each listing files of the
// installation medium by name. The text form:
//
//   ; a comment
//   [Service Files]
//   kelvand2.exe
//
// Section names are found ignoring letter case. A file line names one file
// of the source folder, a plain name without any folder; a line that names a
// folder, an unusable name or stands outside any section makes the whole
// description malformed, so a description can never reach beyond the folders
// the script names.
class SetupInf {
public:
    // False when the file cannot be read or is malformed.
    bool Load(const std::string& linuxPath);
    bool Parse(const std::string& text);

    // The files of a section; false when there is no such section.
    bool SectionFiles(const std::string& section, std::vector<std::string>& files) const;

private:
    std::map<std::u16string, std::vector<std::string>> m_sections; // by upper-cased name
};
