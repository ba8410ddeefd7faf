#pragma once
// Libraries that start-up does not need, opened on first use. libcurl, libarchive and
// libsodium bring some forty libraries between them; linked, the loader would map,
// relocate and initialise all of them before main, ahead of the shortcut's grab. Each
// library has a table of the functions the code calls, typed from its own header, and
// one accessor that opens it and resolves the table the first time any thread asks.
#include "platform/result.hpp"

namespace tevu::platform {

// A library opened by the name the dynamic loader knows it by; never closed, as the
// libraries these tables hold keep process-wide state.
class SharedLibrary {
public:
    // The error names the library.
    static Result<SharedLibrary> open(const char* soname);

    // Sets `slot` to the function `name`; the error names the library and the function.
    template <class F>
    Status resolve(const char* name, F*& slot) const {
        void* found = symbol(name);
        if (!found) return missing(name);
        slot = reinterpret_cast<F*>(found);
        return ok();
    }

    const char* soname() const { return soname_; }

private:
    SharedLibrary(const char* soname, void* handle) : soname_(soname), handle_(handle) {}
    void* symbol(const char* name) const;
    Error missing(const char* name) const;

    const char* soname_;
    void* handle_;
};

// Opens `soname` and fills a Table with fill(library, table), which resolves its slots
// and may then initialise the library through them.
template <class Table, class Fill>
Result<Table> load_table(const char* soname, Fill fill) {
    auto library = SharedLibrary::open(soname);
    if (!library) return Error{library.error()};
    Table table{};
    if (Status s = fill(*library, table); !s) return Error{s.error()};
    return table;
}

// The process's one table for a library, or why it could not be loaded. A function's
// static is built once, by the first caller while any other waits, so whatever `fill`
// initialises in the library is done before any thread gets the table.
template <class Table, auto Fill>
Result<const Table*> load_once(const char* soname) {
    static const Result<Table> loaded = load_table<Table>(soname, Fill);
    if (!loaded) return Error{loaded.error()};
    return &*loaded;
}

}  // namespace tevu::platform

// Declares a table's slot for each function of a list, with the function's own type.
#define TEVU_LIBRARY_SLOT(function) decltype(&::function) function = nullptr;
// Inside a Fill given `library` and `table`: resolves one slot, returning the error.
#define TEVU_LIBRARY_RESOLVE(function) \
    if (::tevu::Status s = library.resolve(#function, table.function); !s) return s;
