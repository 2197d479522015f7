#pragma once

namespace quillet {

// The program's parts that bring large libraries with them (the ODBC import, the keyring)
// are modules in the folder "modules" beside the executable, loaded the first time they are
// used, so that a start maps none of those libraries. A folder of their own keeps them out
// of the library directories, which ldconfig and the package tools would treat as shared
// libraries of the system.

// The address of `symbol` in the module `file` (a file name, such as "quillet-keyring.so")
// in the running executable's folder "modules"; the module is loaded on the first call and stays
// loaded. Null when it cannot be loaded or lacks the symbol; *error (when not null) then
// gets the loader's message.
void* ModuleSymbol(const char* file, const char* symbol, const char** error = nullptr);

}  // namespace quillet
