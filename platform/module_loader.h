#pragma once

namespace quillet {

// The program's parts that bring large libraries with them (the ODBC import, the keyring)
// are modules beside the executable, loaded the first time they are used, so that a start
// maps none of those libraries.

// The address of `symbol` in the module `file` (a file name, such as "quillet-keyring.so")
// of the folder modules/ beside the running executable (in the package, a folder below
// lib/quillet, so that no ldconfig run is asked for); the module is loaded on the first call and
// stays loaded. Null when it cannot be loaded or lacks the symbol; *error (when not null) then gets
// the loader's message.
void* ModuleSymbol(const char* file, const char* symbol, const char** error = nullptr);

}  // namespace quillet
