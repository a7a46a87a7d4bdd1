/*
 * Gives a fuzz process one temporary folder, made on first use under a name holding its process
 * id, and places both the scratch files and the platform root in it.
 */
#include "fuzz/FuzzInput.h"

#include "platform/root/Root.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = "/tmp/kv-fuzz-" + std::to_string(::getpid()) + "-XXXXXX";
        return std::string(::mkdtemp(pattern.data()));
    }();
    return folder;
}

} // namespace

std::string FuzzScratchFile(const std::string& name, const std::string& content) {
    const std::string path = ScratchFolder() + "/" + name;
    // Truncating lets successive inputs reuse one name; the temporary stream closes when this
    // statement ends, before the path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

const std::string& FuzzRoot() {
    static const std::string root = [] {
        const std::string path = ScratchFolder() + "/root";
        platform::Root::Use(path);
        if (!platform::Succeeded(platform::Root::Initialise(path, u"FUZZ"))) {
            std::abort();
        }
        return path;
    }();
    return root;
}
