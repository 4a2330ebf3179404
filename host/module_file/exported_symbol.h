// A name a module file defines for others to link against, and how the
// loader binds it: what decides whether it can clash with another library's
// and whether the module can ever be unmapped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class Binding : std::uint8_t {
    Global,  // the module's own definition (ELF STB_GLOBAL; every name a PE file exports)
    // ELF STB_WEAK: of vague linkage (a template instance, an inline
    // function), a definition the loader merges with any other copy.
    Weak,
    // ELF STB_GNU_UNIQUE: one definition in the whole process, which GCC
    // gives an inline function's static and a template's static member; the
    // loader never unmaps a module that defines one.
    Unique,
};

struct ExportedSymbol {
    std::string name;
    Binding binding = Binding::Global;
};

inline bool operator==(const ExportedSymbol &a, const ExportedSymbol &b) { return a.name == b.name && a.binding == b.binding; }
// By name, then binding.
inline bool operator<(const ExportedSymbol &a, const ExportedSymbol &b) {
    return a.name != b.name ? a.name < b.name : a.binding < b.binding;
}

// The names of symbols sorted by name, each once.
inline std::vector<std::string> SymbolNames(const std::vector<ExportedSymbol> &symbols) {
    std::vector<std::string> names;
    for (const ExportedSymbol &symbol : symbols) {
        if (names.empty() || names.back() != symbol.name) names.push_back(symbol.name);
    }
    return names;
}

}  // namespace host
