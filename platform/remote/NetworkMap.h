#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::remote {

// How one computer of the network is reached.
enum class ReachMethod {
    Ssh,   // OpenSSH to a host, which runs the bridge there
    Local, // another root of this machine, served by a local bridge subprocess
};

struct MappedComputer {
    std::u16string name;      // as the map writes it
    std::u16string workgroup; // the workgroup or domain the line belongs to
    ReachMethod method = ReachMethod::Ssh;
    std::string host;          // Ssh: the host to connect to
    std::string user;          // Ssh: the account to log on as; empty: ssh's default
    uint16_t port = 0;         // Ssh: 0 for ssh's default
    std::string bridgeProgram; // Ssh: the far side's platformctl; empty: the setting
    std::string farRoot;       // Ssh: the far side's root; Local: the root itself
};

// A line of the map that was not understood; it is skipped.
struct MapProblem {
    uint32_t line = 0;       // 1-based
    std::string text;        // why
    std::u16string computer; // the computer a computer line names; empty otherwise
};

// The network map: <root>/netmap, a text file the administrator edits.
//
//   # comment
//   workgroup NAME
//   computer NAME ssh HOST [user=USER] [port=PORT] [bridge=PROGRAM] [root=DIR]
//   computer NAME local ROOT
//   computer NAME
//
// A computer line belongs to the workgroup line above it (or to WORKGROUP
// when none came before). A bare `computer NAME` is reached by SSH under its
// own name, as every computer the map does not name is. Names compare
// ignoring letter case.
class NetworkMap {
public:
    // Reads the file. A missing file is an empty map. BadFormat when some
    // lines were skipped (problems lists them); the rest of the map is kept.
    // The file is checked as platform.conf is (ReadRootFile, its folder
    // taken as the root): AccessDenied, or Failed when it cannot be read,
    // gives a map that names nothing and says why in Refusal().
    static Status Load(const std::string& file, NetworkMap& map, std::vector<MapProblem>& problems);
    // The same over the file's text, without any check of where it came from.
    static Status Parse(const std::string& text, NetworkMap& map, std::vector<MapProblem>& problems);
    // The current root's map, skipping bad lines.
    static NetworkMap LoadCurrent();

    // The line that names the computer, or nullptr.
    const MappedComputer* Find(const std::u16string& name) const;
    // The first skipped line that names the computer, or nullptr. Such a
    // computer is not reached at all: falling back to ssh under its name
    // would go somewhere the administrator did not ask for.
    const MapProblem* FindProblem(const std::u16string& name) const;
    // Workgroups in the order the map names them first.
    std::vector<std::u16string> Workgroups() const;
    std::vector<MappedComputer> ComputersOf(const std::u16string& workgroup) const;
    const std::vector<MappedComputer>& Computers() const { return m_computers; }

    // Why the file was not used; empty when it was (or was missing). No
    // computer is reached while the map is refused: going by ssh under its
    // name could go somewhere the map would not have sent it.
    const std::string& Refusal() const { return m_refusal; }

    // Whether a name may be handed to ssh as a host or user: letters, digits
    // and ". _ - :", never starting with '-' (which ssh would read as an option).
    static bool IsSafeHostName(const std::string& name);

private:
    std::vector<std::u16string> m_workgroups; // those named by workgroup lines, in order
    std::vector<MappedComputer> m_computers;  // in file order
    std::vector<MapProblem> m_problems;       // the lines skipped, in file order
    std::string m_refusal;                    // why the file was not used; empty: it was
};

} // namespace platform::remote
