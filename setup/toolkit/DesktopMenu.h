#pragma once

#include <string>
#include <vector>

// Program groups and items as the desktop's application menu keeps them
// (freedesktop desktop entries and menus): a group is a menu folder, an item
// an entry in it that starts a program or opens a document.
//
// The files go below two folders, settings of the platform root:
//   desktop.data    default <root>/desktop/share  (an XDG data folder)
//   desktop.config  default <root>/desktop/config (an XDG config folder)
// namely <data>/desktop-directories/<group>.directory,
// <config>/menus/applications-merged/<group>.menu and
// <data>/applications/<group>-<item>.desktop, where <group> and <item> are
// the names in lower case with every other run of characters a '-'. For a
// system-wide menu set them to /usr/local/share and /etc/xdg.
class DesktopMenu {
public:
    static std::string DataFolder();
    static std::string ConfigFolder();

    // The file-name form of a group or item name; empty when nothing of it
    // is left.
    static std::string FileId(const std::string& name);
    static std::string DirectoryFile(const std::string& group);
    static std::string MenuFile(const std::string& group);
    static std::string EntryFile(const std::string& group, const std::string& item);

    // Creates or replaces the group's folder.
    static bool CreateGroup(const std::string& group);
    static bool GroupExists(const std::string& group);
    // Creates an entry for a command, a Windows path of a program or a
    // document of this computer; an existing entry is replaced only when
    // `overwrite` is set (otherwise it is left and the call succeeds). A
    // program starts on this process's platform root (PLATFORM_ROOT in its
    // command unless that is the default root); a text document whose name
    // gives it another type than text opens as plain text in a pager.
    static bool CreateItem(const std::string& group, const std::string& item,
                           const std::string& command, bool overwrite);

    // The Exec line of a desktop entry for a program and its arguments, each
    // quoted and escaped as desktop entries need.
    static std::string ExecLine(const std::string& program, const std::string& argument = {});
    static std::string ExecLine(const std::vector<std::string>& words);
};
