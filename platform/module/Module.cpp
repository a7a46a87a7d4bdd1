#include "platform/module/Module.h"

#include "platform/common/Text.h"
#include "platform/paths/Paths.h"

#include <dlfcn.h>
#include <filesystem>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;

// The file of `folder` whose name matches `name` ignoring case: the exact
// spelling first, else the first match in name order. Empty when none.
std::string FindInFolder(const std::string& folder, const std::u16string& name) {
    std::error_code error;
    const fs::path exact = fs::path(folder) / ToUtf8(name);
    if (fs::is_regular_file(exact, error)) {
        return exact.string();
    }
    std::string best;
    // Stepped with error codes: a folder that cannot be read ends the search.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string candidate = entry->path().filename().string();
        std::error_code kindError;
        if (EqualsNoCase(FromUtf8(candidate), name) && entry->is_regular_file(kindError) &&
            (best.empty() || candidate < fs::path(best).filename().string())) {
            best = entry->path().string();
        }
    }
    return best;
}

// The folders a bare name is looked for in, in the platform's safe order.
std::vector<std::string> SearchFolders() {
    std::vector<std::string> folders;
    std::string program;
    if (Succeeded(CurrentProgramPath(program))) {
        folders.push_back(fs::path(program).parent_path().string());
    }
    std::string system;
    if (Succeeded(ToLinuxPath(SystemDirectoryPath(), system))) {
        folders.push_back(system);
    }
    std::error_code error;
    const fs::path current = fs::current_path(error);
    if (!error) {
        folders.push_back(current.string());
    }
    return folders;
}

// The Linux file a module name stands for; empty when none is found.
std::string ResolveModuleFile(const std::u16string& name) {
    const bool hasPath = name.find_first_of(u"\\/") != std::u16string::npos;
    if (!hasPath) {
        for (const std::string& folder : SearchFolders()) {
            std::string file = FindInFolder(folder, name);
            if (!file.empty()) {
                return file;
            }
        }
        return {};
    }
    std::string path;
    if (name[0] == u'/') {
        path = ToUtf8(name);
    } else if (!Succeeded(ToLinuxPath(name, path))) {
        return {};
    }
    const fs::path file(path);
    return FindInFolder(file.parent_path().string(), FromUtf8(file.filename().string()));
}

} // namespace

Status Module::Load(const std::u16string& name, Module& module) {
    const std::string file = ResolveModuleFile(name);
    if (file.empty()) {
        return Fail(Status::NotFound);
    }
    // Each library keeps its own symbols, so two libraries built on the same
    // static code never bind to each other's copy.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return Fail(Status::BadFormat);
    }
    module.m_handle = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
    return Status::Success;
}

void* Module::Procedure(const char* name) const {
    void* address = m_handle != nullptr && name != nullptr ? dlsym(m_handle.get(), name) : nullptr;
    if (address == nullptr) {
        Fail(Status::NotFound);
    }
    return address;
}

} // namespace platform
