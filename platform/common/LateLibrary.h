#pragma once

#include <dlfcn.h>

namespace platform {

// A system library opened when a program first needs it rather than at its
// start: programs that never use it do not map it and its dependencies.
// Bind fills a function pointer from the library (false when it lacks it).
class LateLibrary {
public:
    // Null handle when the library cannot be opened.
    explicit LateLibrary(const char* file) : m_handle(dlopen(file, RTLD_NOW | RTLD_LOCAL)) {}
    LateLibrary(const LateLibrary&) = delete;
    LateLibrary& operator=(const LateLibrary&) = delete;

    bool Opened() const { return m_handle != nullptr; }

    template <typename Function> bool Bind(const char* name, Function& function) const {
        function =
            m_handle != nullptr ? reinterpret_cast<Function>(dlsym(m_handle, name)) : nullptr;
        return function != nullptr;
    }

private:
    void* m_handle; // never closed: bound functions stay valid
};

// The table of functions `bindAll(library, table)` fills from `file`, made
// at the first call: null when the library or one of its functions is
// missing. One table per call site.
template <typename Table, typename BindAll>
const Table* LateTable(const char* file, BindAll bindAll) {
    static const Table* const bound = [&]() -> const Table* {
        static const LateLibrary library(file);
        static Table table;
        return bindAll(library, table) ? &table : nullptr;
    }();
    return bound;
}

} // namespace platform
