// Writes a small Quillet document of two rows for the package test: make_document PATH.
// The text is ASCII, so its Shift_JIS bytes are the same.
#include <cstdio>
#include <string>

#include "document/archive.h"
#include "document/quillet_doc.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_document PATH\n", stderr);
        return 64;
    }
    quillet::CQuilletDoc doc;
    doc.m_strEnvelopeTemplate = "<mail>";
    doc.m_strToTemplate = "<name> <<mail>>";
    doc.m_strSubjectTemplate = "Invoice for <name>";
    doc.m_strBodyTemplate = "Dear <name>,\r\n\r\nYour invoice is ready.\r\n";
    doc.m_strRows[0] = "name\tmail";
    doc.m_strRows[1] = "Aoki\taoki@example.com";
    doc.m_strRows[2] = "Baba\tbaba@example.com";
    doc.m_nRowCount = 3;
    std::string bytes;
    quillet::CArchive ar = quillet::CArchive::ForStoring(bytes);
    if (!doc.Serialize(ar)) return 1;
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) return 73;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written ? 0 : 73;
}
