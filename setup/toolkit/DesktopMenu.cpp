#include "setup/toolkit/DesktopMenu.h"

#include "platform/common/Text.h"
#include "platform/paths/Paths.h"
#include "platform/root/Root.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A value of type string or localestring: backslash and line breaks escaped.
std::string EntryText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r' || c == '\t') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One argument of an Exec line, quoted as the desktop entry's command line
// wants it (before the string escape of the whole value).
std::string QuotedArgument(const std::string& argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Writes the whole file beside its place and renames it there, so that a
// desktop reading the folder never sees half an entry.
bool WriteFile(const std::string& path, const std::string& content) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    if (error) {
        return false;
    }
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        if (!out) {
            fs::remove(part, error);
            return false;
        }
    }
    fs::rename(part, path, error);
    return !error;
}

bool IsProgram(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !error && fs::is_regular_file(status) &&
           (status.permissions() & exec) != fs::perms::none;
}

// A document of plain text: no byte that text does not use in its first
// block. Its name may still give it a type no program opens (readme.wri).
bool IsText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char block[4096];
    in.read(block, sizeof block);
    if (in.bad()) {
        return false;
    }
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
        const auto c = static_cast<unsigned char>(block[i]);
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') {
            return false;
        }
    }
    return true;
}

bool HasExtension(const std::string& path, const char* extension) {
    std::string found = fs::path(path).extension().string();
    for (char& c : found) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return found == extension;
}

// The command of an item. A program is started on the root setup installed
// it on: the default root needs no word of it, another one is named. A text
// document whose name says text goes to the desktop's own opener; any other
// text (a .wri that no program opens by its type) is shown as plain text in
// a pager, in a terminal; anything else goes to the opener.
struct ItemCommand {
    std::string exec;
    bool terminal = false;
    const char* icon;
};

ItemCommand CommandFor(const std::string& target) {
    if (IsProgram(target)) {
        const std::string root = platform::Root::Path();
        std::vector<std::string> words;
        if (root != platform::Root::DefaultPath()) {
            words = {"env", "PLATFORM_ROOT=" + root};
        }
        words.push_back(target);
        return {DesktopMenu::ExecLine(words), false, "preferences-system-time"};
    }
    std::error_code error;
    if (fs::is_regular_file(target, error) && IsText(target) && !HasExtension(target, ".txt")) {
        return {DesktopMenu::ExecLine("sensible-pager", target), true, "text-x-generic"};
    }
    return {DesktopMenu::ExecLine("xdg-open", target), false, "text-x-generic"};
}

} // namespace

std::string DesktopMenu::DataFolder() {
    return platform::Root::Setting("desktop.data", platform::Root::Path() + "/desktop/share");
}

std::string DesktopMenu::ConfigFolder() {
    return platform::Root::Setting("desktop.config", platform::Root::Path() + "/desktop/config");
}

std::string DesktopMenu::FileId(const std::string& name) {
    std::string id;
    bool gap = false;
    for (unsigned char c : name) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !id.empty()) {
            id += '-';
        }
        gap = false;
        id += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return id;
}

std::string DesktopMenu::DirectoryFile(const std::string& group) {
    return DataFolder() + "/desktop-directories/" + FileId(group) + ".directory";
}

std::string DesktopMenu::MenuFile(const std::string& group) {
    return ConfigFolder() + "/menus/applications-merged/" + FileId(group) + ".menu";
}

std::string DesktopMenu::EntryFile(const std::string& group, const std::string& item) {
    return DataFolder() + "/applications/" + FileId(group) + "-" + FileId(item) + ".desktop";
}

bool DesktopMenu::CreateGroup(const std::string& group) {
    const std::string id = FileId(group);
    if (id.empty()) {
        return false;
    }
    const std::string directory = "[Desktop Entry]\n"
                                  "Type=Directory\n"
                                  "Name=" +
                                  EntryText(group) + "\nIcon=folder\n";
    // Menu readers need no document type declaration; the root element says
    // what the file is.
    const std::string menu = "<Menu>\n"
                             "  <Name>Applications</Name>\n"
                             "  <Menu>\n"
                             "    <Name>" +
                             XmlText(group) +
                             "</Name>\n"
                             "    <Directory>" +
                             id +
                             ".directory</Directory>\n"
                             "    <Include>\n"
                             "      <Category>X-" +
                             id +
                             "</Category>\n"
                             "    </Include>\n"
                             "  </Menu>\n"
                             "</Menu>\n";
    return WriteFile(DirectoryFile(group), directory) && WriteFile(MenuFile(group), menu);
}

bool DesktopMenu::GroupExists(const std::string& group) {
    std::error_code error;
    return !FileId(group).empty() && fs::is_regular_file(MenuFile(group), error) &&
           fs::is_regular_file(DirectoryFile(group), error);
}

bool DesktopMenu::CreateItem(const std::string& group, const std::string& item,
                             const std::string& command, bool overwrite) {
    if (!GroupExists(group) || FileId(item).empty()) {
        return false;
    }
    const std::string file = EntryFile(group, item);
    std::error_code error;
    if (!overwrite && fs::exists(file, error)) {
        return true;
    }
    std::string target;
    if (!platform::Succeeded(platform::ToLinuxPath(platform::FromUtf8(command), target))) {
        return false;
    }
    const ItemCommand run = CommandFor(target);
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        EntryText(item) + "\nExec=" + EntryText(run.exec) +
        "\nPath=" + EntryText(fs::path(target).parent_path().string()) + "\nIcon=" + run.icon +
        "\nTerminal=" + (run.terminal ? "true" : "false") + "\nCategories=X-" + FileId(group) +
        ";\nX-Setup-Command=" + EntryText(command) + "\n";
    return WriteFile(file, entry);
}

std::string DesktopMenu::ExecLine(const std::string& program, const std::string& argument) {
    std::vector<std::string> words{program};
    if (!argument.empty()) {
        words.push_back(argument);
    }
    return ExecLine(words);
}

std::string DesktopMenu::ExecLine(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + QuotedArgument(word);
    }
    return line;
}
